// The main of every component's test program: a child started for a scenario runs only that. Test
// programs use the build tree's ODBC driver configuration unless the environment names one
// (ODBCSYSINI=/etc runs them with the machine's), and the build tree's runtime folder, which their
// children and scenarios share.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ChildScenario.h"

int main(int argc, char** argv) {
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
    setenv("XDG_RUNTIME_DIR", ORV_TEST_RUNTIME_DIR, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
