# One GoogleTest executable per component, registered with CTest under the component's label.
if(ORV_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# Test programs read the ODBC drivers from a file of this build tree (the main of every test program
# sets ODBCSYSINI unless the environment names a folder), so that they find the drivers on any
# machine. It turns the PostgreSQL driver's communication log on, as Debian's /etc/odbcinst.ini
# does: the data-access layer keeps it off, and a test run that left a psqlodbc_*.log in /tmp
# would show that it did not.
set(ORV_TEST_ODBCSYSINI ${CMAKE_BINARY_DIR}/odbc)
file(WRITE ${ORV_TEST_ODBCSYSINI}/odbcinst.ini
    "[SQLite3]\nDriver=libsqlite3odbc.so\n\n"
    "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=0\nCommLog=1\n")

# The per-user runtime folder (XDG_RUNTIME_DIR) of the tests that are scripts: the instance managers
# that their runs start live there, not in the user's session. (A test program keeps one of its own.)
set(ORV_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/run)
file(MAKE_DIRECTORY ${ORV_TEST_RUNTIME_DIR})
file(CHMOD ${ORV_TEST_RUNTIME_DIR} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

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
# build tree's ODBC drivers and runtime folder, the database adapter's leak suppressions for the
# drivers' own allocations, and KX_NO_MEMPOOL in the sanitizer build, as the test programs have them.
function(orv_program_test_environment variable)
    set(env ODBCSYSINI=${ORV_TEST_ODBCSYSINI} XDG_RUNTIME_DIR=${ORV_TEST_RUNTIME_DIR}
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
