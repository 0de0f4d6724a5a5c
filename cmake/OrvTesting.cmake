# One GoogleTest executable per component, registered with CTest under the component's label.
if(ORV_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# Test programs read the ODBC drivers from a file of this build tree, not /etc/odbcinst.ini (the
# main of every test program sets ODBCSYSINI): Debian's turns on the PostgreSQL driver's
# communication log, which leaves a world-readable file in /tmp for every process that connects.
set(ORV_TEST_ODBCSYSINI ${CMAKE_BINARY_DIR}/odbc)
file(WRITE ${ORV_TEST_ODBCSYSINI}/odbcinst.ini
    "[SQLite3]\nDriver=libsqlite3odbc.so\n\n"
    "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=0\nCommLog=0\n")

# orv_add_gtest(<target> COMPONENT <label> SOURCES ... [LIBRARIES ...] [ENVIRONMENT ...] [PROPERTIES ...]
#               [POOLED] [OWN_MAIN])
# PROPERTIES are further CTest properties of every test (for example FIXTURES_REQUIRED). OWN_MAIN: the
# sources hold the program's main, which calls orvtest::RunTestProgram (testsupport/TestMain.h).
# In the sanitizer builds the pools would hide heap errors and races from the sanitizer, so tests run
# with KX_NO_MEMPOOL unless the component says POOLED (the memory pool's own tests).
function(orv_add_gtest target)
    if(NOT ORV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "POOLED;OWN_MAIN" "COMPONENT" "SOURCES;LIBRARIES;ENVIRONMENT;PROPERTIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} OrvTestSupport GTest::gtest)
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${target} PRIVATE OrvTestMain)
    endif()
    set(env ${ARG_ENVIRONMENT})
    if((ORV_SANITIZE OR ORV_TSAN) AND NOT ARG_POOLED)
        list(APPEND env KX_NO_MEMPOOL=1)
    endif()
    # The test discovery of CMake 3.25 splits a list-valued ENVIRONMENT property, so the variables are
    # set by starting each test through env(1) instead.
    if(env)
        set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
    endif()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${ARG_COMPONENT} ${ARG_PROPERTIES})
endfunction()

# orv_program_test_environment(<variable>)
# The environment of a test script that runs the system's programs (add_test with cmake -E env): the
# build tree's ODBC drivers, the database adapter's leak suppressions for the drivers' own
# allocations, and KX_NO_MEMPOOL in the sanitizer build, as the test programs have them.
function(orv_program_test_environment variable)
    set(env ODBCSYSINI=${ORV_TEST_ODBCSYSINI}
        LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/adapters/database/tests/lsan.supp)
    if(ORV_SANITIZE)
        list(APPEND env KX_NO_MEMPOOL=1)
    endif()
    set(${variable} ${env} PARENT_SCOPE)
endfunction()

# orv_add_benchmark(<target> SOURCES ... [LIBRARIES ...])
# Benchmark sources live in bench/; the component that a benchmark measures declares it.
if(ORV_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
function(orv_add_benchmark target)
    if(NOT ORV_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark)
endfunction()
