// The main of the manager's test programs: windows draw on the offscreen platform, on a screen of a
// common desktop's size, unless the caller names another platform, and the run keeps its registry
// stores and runtime folder to itself, removed at the end (the shared servers listening there
// ended first), so that no test reads or writes the user's own settings. Every box is answered by the test's
// scripted prompts.
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "OffscreenScreen.h"
#include "OwnedTempFolder.h"
#include "ScriptedPrompt.h"
#include "TestMain.h"
#include "WinRegistry.h"

int main(int argc, char** argv) {
    const std::string folder = orvtest::MakeTempFolder("orv-manager-tests");
    if (folder.empty()) {
        return 2;
    }
    std::filesystem::create_directories(folder + "/runtime");
    std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", orvtest::OffscreenPlatform(folder + "/runtime", 1920, 1080).c_str(), 0);
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    orvwin::RegSetStoreFolders(folder + "/machine", folder + "/user");
    int status = 0;
    {
        QApplication application(argc, argv);
        orvtest::InstallScriptedPrompts();
        status = orvtest::RunTestProgram(argc, argv);
    }
    orvtest::EndListenersIn(folder + "/runtime");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
