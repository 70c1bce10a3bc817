# Copies the DLLs that MinGW-w64 programs load (the C++ run time, the thread library, zlib)
# into the folder where the build puts its programs and DLLs, so that they run from there
# under Wine or on Windows with nothing else on the search path; an install puts them beside
# the installed DLLs too.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}")
        find_file(found_${dll} ${dll} PATHS ${CMAKE_FIND_ROOT_PATH}/lib ${CMAKE_FIND_ROOT_PATH}/bin
            NO_DEFAULT_PATH)
        set(found ${found_${dll}})
    endif()
    if(found AND EXISTS "${found}")
        file(COPY ${found} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
        install(FILES ${found} DESTINATION bin COMPONENT runtime)
    else()
        message(WARNING "${dll} not found: programs need it on their search path")
    endif()
endforeach()
