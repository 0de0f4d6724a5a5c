// The main of the test programs that need nothing before their tests. Their runs keep the user's
// runtime folder (XDG_RUNTIME_DIR) in the build tree, where the instance managers that they start
// meet them; a scenario's child keeps the one its test gave it.
#include <cstdlib>

#include "ChildScenario.h"
#include "TestMain.h"

int main(int argc, char** argv) {
    const char* scenario = nullptr;
    orvtest::RequestedScenario(&scenario);
    if (!scenario) {
        setenv("XDG_RUNTIME_DIR", ORV_TEST_RUNTIME_DIR, 1);
    }
    return orvtest::RunTestProgram(argc, argv);
}
