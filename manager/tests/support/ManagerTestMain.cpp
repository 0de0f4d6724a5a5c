// The main of the manager's test programs: windows draw on the offscreen platform unless the caller
// names another, and the run keeps its registry stores and runtime folder to itself, removed at the
// end, so that no test reads or writes the user's own settings.
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "OwnedTempFolder.h"
#include "TestMain.h"
#include "WinRegistry.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string folder = orvtest::MakeTempFolder("orv-manager-tests");
    if (folder.empty()) {
        return 2;
    }
    std::filesystem::create_directories(folder + "/runtime");
    std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    orvwin::RegSetStoreFolders(folder + "/machine", folder + "/user");
    int status = 0;
    {
        QApplication application(argc, argv);
        status = orvtest::RunTestProgram(argc, argv);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
