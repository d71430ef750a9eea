# One QtTest executable per unit or behaviour group, run through CTest.
#
#   ko_add_test(NAME test_x SOURCES a.cpp b.cpp LIBS kocommon [LABELS slow] [TIMEOUT 120])
#
# Every test runs offscreen, with the project's sanitizer suppressions, in its own
# temporary HOME and XDG folders so that no test touches the user's files. Tests and the
# programs they start on Xvfb never load a GL driver (QT_XCB_GL_INTEGRATION=none): neither
# program draws with OpenGL, and Mesa's software driver leaks at load and is unloaded before
# LeakSanitizer looks, so its leak could not even be named in a suppression.

set(KO_SANITIZER_DIR ${PROJECT_SOURCE_DIR}/tests/sanitizer)
set_property(GLOBAL PROPERTY KO_TSAN_TESTS "")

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
    set(home ${PROJECT_BINARY_DIR}/test-home/${T_NAME})
    file(MAKE_DIRECTORY ${home}/.config ${home}/.local/share ${home}/.cache ${home}/runtime)
    # Qt refuses a runtime folder that others can read.
    file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_CACHE_HOME=${home}/.cache;XDG_RUNTIME_DIR=${home}/runtime;QT_QPA_PLATFORM=offscreen;QT_XCB_GL_INTEGRATION=none;QTEST_FUNCTION_TIMEOUT=${function_timeout_ms};KO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KO_BINARY_DIR=${PROJECT_BINARY_DIR};LSAN_OPTIONS=suppressions=${KO_SANITIZER_DIR}/lsan.supp:print_suppressions=0;TSAN_OPTIONS=suppressions=${KO_SANITIZER_DIR}/tsan.supp:halt_on_error=1:second_deadlock_stack=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;ASAN_OPTIONS=detect_leaks=1")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
        if("tsan" IN_LIST T_LABELS)
            set_property(GLOBAL APPEND PROPERTY KO_TSAN_TESTS ${T_NAME})
        endif()
    endif()
endfunction()
