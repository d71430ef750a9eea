# One QtTest executable per unit or behaviour group, run through CTest.
#
#   ko_add_test(NAME test_x SOURCES a.cpp b.cpp LIBS kocommon [LABELS slow] [TIMEOUT 120])
#
# Every test runs offscreen, with the project's sanitizer suppressions, in its own
# temporary HOME and XDG folders so that no test touches the user's files, and with nothing of
# the user's session or the machine's sound set-up (see ko_set_test_environment). Tests and the
# programs they start on Xvfb never load a GL driver (QT_XCB_GL_INTEGRATION=none): neither
# program draws with OpenGL, and Mesa's software driver leaks at load and is unloaded before
# LeakSanitizer looks, so its leak could not even be named in a suppression.

# ENVIRONMENT_MODIFICATION, which unsets the user's variables for every test.
if(CMAKE_VERSION VERSION_LESS 3.22)
    message(FATAL_ERROR "the tests need CMake 3.22 or later")
endif()

set(KO_SANITIZER_DIR ${PROJECT_SOURCE_DIR}/tests/sanitizer)
set(KO_TEST_SOUND_DIR ${PROJECT_SOURCE_DIR}/tests/support/sound)
set_property(GLOBAL PROPERTY KO_TSAN_TESTS "")

# What a test takes from its environment, the same on a bare CI machine and on a user's desktop.
# Its own HOME, XDG folders and runtime folder (HOME, XDG_*) under home; ALSA's set-up and the
# sound-server client's of the project's own (tests/support/sound): no sound card of the
# machine's, only the PulseAudio a test starts in its runtime folder; no JACK server of the
# user's, none started on demand. Unset: the user's display and session (a test that needs a
# display starts an Xvfb of its own), sound server, session bus, desktop and Qt look, the
# programs' own variables, and TMPDIR (the system's temporary folder, short enough for sockets).
# Every Jinglebay a test starts is in an instance scope of that test's own, so a board the user
# runs (one per user, whatever the environment) neither stops it nor is stopped by it.
function(ko_set_test_environment test home)
    file(MAKE_DIRECTORY ${home}/.config ${home}/.local/share ${home}/.local/state ${home}/.cache
        ${home}/runtime)
    # Qt refuses a runtime folder that others can read.
    file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_STATE_HOME=${home}/.local/state;XDG_CACHE_HOME=${home}/.cache;XDG_RUNTIME_DIR=${home}/runtime;ALSA_CONFIG_PATH=${KO_TEST_SOUND_DIR}/alsa.conf;PULSE_CLIENTCONFIG=${KO_TEST_SOUND_DIR}/pulse-client.conf;JACK_DEFAULT_SERVER=ko-test-no-jack;JACK_NO_START_SERVER=1;DBUS_SESSION_BUS_ADDRESS=unix:path=${home}/runtime/no-session-bus;JINGLEBAY_INSTANCE=${home};LC_ALL=C.UTF-8;KO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KO_BINARY_DIR=${PROJECT_BINARY_DIR}")
    set(unset "")
    foreach(variable
            DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER
            XDG_SESSION_TYPE XDG_SESSION_DESKTOP XDG_CURRENT_DESKTOP DESKTOP_SESSION
            KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID XDG_DATA_DIRS XDG_CONFIG_DIRS
            PULSE_SERVER PULSE_SINK PULSE_SOURCE PULSE_COOKIE PULSE_PROP PULSE_LATENCY_MSEC
            PULSE_RUNTIME_PATH PULSE_STATE_PATH PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
            ALSA_CARD ALSA_CTL_CARD ALSA_PCM_CARD ALSA_PCM_DEVICE
            QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
            QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI QT_PLUGIN_PATH
            QT_IM_MODULE XMODIFIERS FONTCONFIG_FILE FONTCONFIG_PATH LANGUAGE TMPDIR
            APPDATA AppData appdata KO_API_BASE_URL KO_DEMO_DIR TONALIS_DESKTOP TONALIS_DESKTOP_LOG)
        list(APPEND unset "${variable}=unset:")
    endforeach()
    set_property(TEST ${test} PROPERTY ENVIRONMENT_MODIFICATION ${unset})
endfunction()

function(ko_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    ko_warnings(${T_NAME})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # A test function that hangs (an audio start stuck in the JACK client's lock, left behind in
    # /dev/shm/jack_db-<uid> by a process killed while starting) is stopped by QtTest's own
    # watchdog before CTest's time limit: it names the function and prints where it hung.
    math(EXPR function_timeout_ms "(${T_TIMEOUT} - 10) * 1000")
    if(function_timeout_ms LESS 10000)
        set(function_timeout_ms 10000)
    endif()
    ko_set_test_environment(${T_NAME} ${PROJECT_BINARY_DIR}/test-home/${T_NAME})
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_XCB_GL_INTEGRATION=none;QTEST_FUNCTION_TIMEOUT=${function_timeout_ms};LSAN_OPTIONS=suppressions=${KO_SANITIZER_DIR}/lsan.supp:print_suppressions=0;TSAN_OPTIONS=suppressions=${KO_SANITIZER_DIR}/tsan.supp:halt_on_error=1:second_deadlock_stack=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;ASAN_OPTIONS=detect_leaks=1")
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
        if("tsan" IN_LIST T_LABELS)
            set_property(GLOBAL APPEND PROPERTY KO_TSAN_TESTS ${T_NAME})
        endif()
    endif()
endfunction()
