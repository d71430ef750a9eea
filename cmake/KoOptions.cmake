# Build-wide switches: warnings for our own targets and the sanitizer builds.

option(KO_WERROR "Treat warnings in our own code as errors" OFF)
set(KO_SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, 'address,undefined' or 'thread'")

if(KO_SANITIZE)
    add_compile_options(-fsanitize=${KO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${KO_SANITIZE})
endif()

# Applied to every target whose sources are ours; generated protocol code is left alone.
function(ko_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual)
    if(KO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
