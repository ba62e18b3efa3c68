# Headers that nearly every source includes; precompiled once per target.
set(VARN_COMMON_HEADERS <nlohmann/json.hpp> <string> <vector> <map> <optional> <filesystem>
    <functional> <memory> <mutex>)

# The sources of a library and the test files of a binary compile in batches of this many, each
# batch as one source (CMake's unity build): most of a file's compile time goes to what every
# file instantiates again (JSON, the containers, GoogleTest's assertions in the tests), and a
# batch does that once. Batches of 16 take a fifth less processor time than batches of 8 and
# still give 8 cores enough to do. 0 puts all sources of a target in one batch; 1 compiles each
# alone, which is quicker while one file is being edited. scripts/check-layering.py keeps the
# file-scope names of one target's sources apart, so any batching compiles.
set(VARN_UNITY_BATCH 16 CACHE STRING "Sources of a library or test binary compiled as one")

# varn_unity(<target>): compile the target's sources in batches of VARN_UNITY_BATCH.
function(varn_unity target)
    if(NOT VARN_UNITY_BATCH EQUAL 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                              UNITY_BUILD_BATCH_SIZE ${VARN_UNITY_BATCH})
    endif()
endfunction()

# CTest runs each test binary as this many shards (GoogleTest's GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), a process each. Four keeps 8 cores busy (the clips binary alone takes
# about half of the GoogleTest time) while a shard's start (1-2 CPU seconds for the big
# sanitized binaries) stays small beside its tests; on 2 cores the count hardly matters.
set(VARN_TEST_SHARDS 4 CACHE STRING "Shards per GoogleTest binary under CTest")

# varn_module(<name> [DEPS <targets>...] [EXCLUDE <sources>...] [TEST_DEPS <targets>...])
# One library per top-level folder: sources from src/, public headers from include/,
# tests from tests/*.cpp into one GoogleTest binary <name>_tests, which links the module's own
# test support (varn_testsupport) where it has one. EXCLUDE leaves sources of src/
# (paths relative to the folder) to a second library of the folder (varn_module_part); the
# tests link TEST_DEPS as well, so they reach that library too.
function(varn_module name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;TEST_DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    list(TRANSFORM ARG_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
    if(sources)
        varn_library(${name} ${sources})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        # A module with headers only (or nothing yet).
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    if(VARN_TESTS)
        file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
        if(tests)
            add_executable(${name}_tests ${tests})
            target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                             ${CMAKE_CURRENT_SOURCE_DIR}/src)
            target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS}
                                  $<TARGET_NAME_IF_EXISTS:${name}_testsupport_gtest>
                                  $<TARGET_NAME_IF_EXISTS:${name}_testsupport>
                                  platform_testsupport_gtest GTest::gmock GTest::gtest_main)
            target_precompile_headers(${name}_tests PRIVATE ${VARN_COMMON_HEADERS} <gtest/gtest.h>)
            varn_unity(${name}_tests)
            if(VARN_SANITIZE)
                # Pull in the leak report suppressions of the test support library.
                target_link_options(${name}_tests PRIVATE
                                    "LINKER:--undefined=__lsan_default_suppressions")
            endif()
            target_compile_definitions(${name}_tests PRIVATE
                VARN_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
            varn_shard_tests(${name}_tests)
        endif()
    endif()
endfunction()

# varn_library(<name> <sources>...): a static library of the current folder, its public headers
# in include/ and its private ones in src/.
function(varn_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_precompile_headers(${name} PRIVATE ${VARN_COMMON_HEADERS})
    varn_unity(${name})
endfunction()

# varn_module_part(<name> SOURCES <sources>... DEPS <targets>...)
# A second library in a module's folder, for the sources its varn_module leaves out (EXCLUDE)
# because they need libraries the rest of the module must not bring to its users, or because a
# program must not carry them (varn_forbid_links names the part). It links the module (DEPS),
# never the other way; the outside library it needs is its own link. Its headers are in the
# module's include/, its tests are the module's (TEST_DEPS there).
function(varn_module_part name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    varn_library(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# varn_shard_tests(<target>)
# Registers a GoogleTest binary as CTest tests <target>.shard<i>, each running every
# VARN_TEST_SHARDS-th test of the binary in one process: a process per test case spent more
# system time starting sanitized binaries than running tests. A failing shard's output names
# the failing test.
function(varn_shard_tests target)
    math(EXPR last "${VARN_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
        add_test(NAME ${target}.shard${index} COMMAND ${target})
        set_tests_properties(${target}.shard${index} PROPERTIES ENVIRONMENT
            "GTEST_TOTAL_SHARDS=${VARN_TEST_SHARDS};GTEST_SHARD_INDEX=${index};ASAN_OPTIONS=detect_leaks=1")
    endforeach()
endfunction()

# varn_testsupport(<module> [DEPS <targets>...] [GTEST <sources>...])
# The module's test support in testsupport/: the factories of its domain values and the helpers
# that start what tests need, for the module's own tests, the tests of the modules above it
# (their TEST_DEPS) and the benchmarks. Headers in testsupport/include/varn/testing/, sources in
# testsupport/src/. <module>_testsupport links the module and DEPS (the test support of the
# modules below) and never GoogleTest, so a benchmark can link it; the sources named in GTEST
# (paths relative to the folder) are fixtures and checks built on GoogleTest and build as
# <module>_testsupport_gtest, which only test binaries link. Built for the tests and for the
# benchmarks; the GoogleTest part for the tests only. Each source compiles on its own (no unity
# batches): test support is small, and its helpers keep file-scope names the batches would join.
function(varn_testsupport module)
    if(NOT VARN_TESTS AND NOT VARN_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "DEPS;GTEST" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testsupport/src/*.cpp)
    list(TRANSFORM ARG_GTEST PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM sources ${ARG_GTEST})
    add_library(${module}_testsupport STATIC ${sources})
    target_include_directories(${module}_testsupport PUBLIC
                               ${CMAKE_CURRENT_SOURCE_DIR}/testsupport/include)
    target_link_libraries(${module}_testsupport PUBLIC ${module} ${ARG_DEPS})
    target_precompile_headers(${module}_testsupport PRIVATE ${VARN_COMMON_HEADERS})
    if(ARG_GTEST AND VARN_TESTS)
        add_library(${module}_testsupport_gtest STATIC ${ARG_GTEST})
        target_link_libraries(${module}_testsupport_gtest PUBLIC ${module}_testsupport GTest::gtest)
        target_precompile_headers(${module}_testsupport_gtest PRIVATE ${VARN_COMMON_HEADERS})
    endif()
endfunction()
