/*
 * Runs either the one child scenario that was asked for or the GoogleTest tests, and returns the
 * exit status.
 */
#include "TestMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ChildScenario.h"

int orvtest::RunTestProgram(int argc, char** argv) {
    // The 0 keeps a value the environment already has.
    setenv("ODBCSYSINI", ORV_TEST_ODBCSYSINI, 0);
    const char* name = nullptr;
    if (orvtest::ScenarioFunction scenario = orvtest::RequestedScenario(&name)) {
        const int status = scenario();
        std::fflush(nullptr);
        return status;
    }
    if (name) {
        std::fprintf(stderr, "unknown child scenario: %s\n", name);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
