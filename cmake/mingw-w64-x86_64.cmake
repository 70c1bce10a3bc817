# Cross build for Windows x86-64 with Debian's MinGW-w64 compiler (the POSIX thread model,
# which std::thread and std::mutex need), run under Wine: tests, and the discovery of their
# cases, go through wine64 as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLE}-windres)

# Libraries and headers from the cross compiler's own root only (zlib: libz-mingw-w64-dev),
# programs from the build machine; CMake packages from there or from CMAKE_PREFIX_PATH (a
# Windows install of Morvane that a project builds against).
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Packages of the build machine through files of our own: GoogleTest built from its sources,
# the tool's header-only libraries with only their own headers on the include path.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/googletest CACHE PATH "")
foreach(package CLI11 nlohmann_json)
    set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "")
endforeach()
# After project(): the compiler's run-time DLLs beside the programs.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows/Runtime.cmake)

# Debian installs wine64 in its own library folder, off the path.
find_program(MORVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(MORVANE_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANE_WINE64})
endif()
