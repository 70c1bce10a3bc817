# morvane_host_headers(<target> <folder under /usr/include>): an imported target whose include
# folder holds a copy of that one folder of the build machine's headers, so that a cross build
# uses a header-only package without seeing the build machine's C library headers.
function(morvane_host_headers target folder)
    if(TARGET ${target})
        return()
    endif()
    set(staged ${CMAKE_BINARY_DIR}/host-headers/${folder})
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing (install its Debian package)")
    endif()
    file(COPY /usr/include/${folder} DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)
endfunction()
