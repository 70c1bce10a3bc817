# Helpers shared by every Morvane library: one call declares a shared library with its
# alias, export header, hidden visibility, version/SONAME and install rules.
include(GenerateExportHeader)
include(CMakePackageConfigHelpers)

set_property(GLOBAL PROPERTY MORVANE_EXPORTED_TARGETS "")

# The warnings that the project's own code is built with. They are GCC's and Clang's flags:
# MSVC (and clang-cl) would take each as unknown, once per file, so it keeps its defaults.
if(MSVC)
    set(MORVANE_WARNINGS)
    set(MORVANE_COMMON_WARNINGS)
    set(MORVANE_NO_MISSING_INITIALIZER_WARNING)
else()
    set(MORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wno-sign-conversion)
    set(MORVANE_COMMON_WARNINGS -Wall -Wextra)
    # For tests that fill a few fields of big structures by name.
    set(MORVANE_NO_MISSING_INITIALIZER_WARNING -Wno-missing-field-initializers)
endif()

# morvane_add_library(<Name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#   <Name> is the part after "Morvane." (CLRCore, Data, BIN, ...). The target is
#   Morvane.<Name>, its alias Morvane::<Name>, its file libMorvane.<Name>.so, its
#   headers include/Morvane/<Name>/ and include/Morvane/<Name>.h beside the call.
function(morvane_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    set(target Morvane.${name})
    string(TOUPPER ${name} upper)
    add_library(${target} SHARED ${ARG_SOURCES})
    add_library(Morvane::${name} ALIAS ${target})
    set(export_header ${CMAKE_CURRENT_BINARY_DIR}/include/Morvane/${name}/Export.h)
    generate_export_header(${target}
        BASE_NAME MORVANE_${upper}
        EXPORT_MACRO_NAME MORVANE_${upper}_API
        EXPORT_FILE_NAME ${export_header})
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
        $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES
        EXPORT_NAME ${name}
        OUTPUT_NAME Morvane.${name}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON
        # Installed side by side: each library finds the others it links in its own folder.
        INSTALL_RPATH "$ORIGIN")
    if(MORVANE_TOP_LEVEL)
        target_compile_options(${target} PRIVATE ${MORVANE_WARNINGS})
    endif()
    if(ARG_PUBLIC_DEPS)
        target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS})
    endif()
    if(ARG_PRIVATE_DEPS)
        target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
    if(MORVANE_INSTALL)
        install(TARGETS ${target} EXPORT MorvaneTargets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
        install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ ${CMAKE_CURRENT_BINARY_DIR}/include/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
    endif()
    set_property(GLOBAL APPEND PROPERTY MORVANE_EXPORTED_TARGETS ${target})
endfunction()

# morvane_add_test(<name> SOURCES ... LIBS ...): one GoogleTest program, its cases known to CTest.
function(morvane_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Morvane_Fixtures GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${name} PRIVATE ${MORVANE_COMMON_WARNINGS})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# morvane_add_pytest_modules(<prefix> RUNNER <command...> ENVIRONMENT <list> [PROPERTIES ...]):
# each test_*.py beside the call becomes one CTest test, <prefix>.<module name>, run by
# `<command> -q -p no:cacheprovider <file>` in the build folder.
function(morvane_add_pytest_modules prefix)
    cmake_parse_arguments(ARG "" "" "RUNNER;ENVIRONMENT;PROPERTIES" ${ARGN})
    file(GLOB modules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
    foreach(module ${modules})
        get_filename_component(name ${module} NAME_WE)
        string(REPLACE "test_" "" name ${name})
        add_test(NAME ${prefix}.${name}
            COMMAND ${ARG_RUNNER} -q -p no:cacheprovider ${module}
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${prefix}.${name} PROPERTIES
            ENVIRONMENT "${ARG_ENVIRONMENT};PYTHONDONTWRITEBYTECODE=1" TIMEOUT 300 ${ARG_PROPERTIES})
    endforeach()
endfunction()

function(morvane_install_package)
    set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Morvane)
    install(EXPORT MorvaneTargets NAMESPACE Morvane:: DESTINATION ${cmake_dir} COMPONENT development)
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MorvaneConfig.cmake.in
        ${PROJECT_BINARY_DIR}/MorvaneConfig.cmake INSTALL_DESTINATION ${cmake_dir})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/MorvaneConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/MorvaneConfig.cmake ${PROJECT_BINARY_DIR}/MorvaneConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)
    # The build tree works as a package too.
    export(EXPORT MorvaneTargets NAMESPACE Morvane:: FILE ${PROJECT_BINARY_DIR}/MorvaneTargets.cmake)
endfunction()
