// The main of the test programs that need nothing before their tests. A run keeps a runtime folder
// (XDG_RUNTIME_DIR) of its own, where the instance managers that its servers start meet them, never
// in the user's session or another test's; the shared servers that listen there end with the run. A
// scenario's child keeps the folder of its test.
#include <cstdlib>
#include <filesystem>

#include "ChildScenario.h"
#include "OwnedTempFolder.h"
#include "TestMain.h"

namespace {

class RuntimeFolder {
public:
    RuntimeFolder() : path_(orvtest::MakeTempFolder("orv-test-runtime")) {
        if (!path_.empty()) {
            setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        }
    }
    ~RuntimeFolder() {
        if (path_.empty()) {
            return;
        }
        orvtest::EndListenersIn(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    const char* scenario = nullptr;
    orvtest::RequestedScenario(&scenario);
    if (scenario) {
        return orvtest::RunTestProgram(argc, argv);
    }
    const RuntimeFolder runtime;
    return orvtest::RunTestProgram(argc, argv);
}
