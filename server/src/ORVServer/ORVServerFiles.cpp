/*
 * Finds the folder for the server's own files: the program's folder if this process may write
 * there, else "orv23" under XDG_STATE_HOME or, without that, under .local/state in the home
 * folder.
 */
#include "ORVServer/ORVServerFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KXError.h"
#include "WinModulePath.h"

namespace {

KXString FolderText(const std::string& folder) {
    KXString text;
    // The closing slash lets callers append a file name directly.
    text.SetFromUTF8(folder.ends_with('/') ? folder : folder + "/");
    return text;
}

}  // namespace

KXString ORVServerFilesFolder() {
    const std::string program = orvwin::DirectoryOf(orvwin::ExecutablePath());
    // New files need both rights on the folder, write and search.
    if (access(program.c_str(), W_OK | X_OK) == 0) {
        return FolderText(program);
    }
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = state && *state
                                           ? std::filesystem::path(state)
                                           : std::filesystem::path(home ? home : "") / ".local" / "state";
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    const std::filesystem::path folder = base / "orv23";
    // Open to the owner alone; a folder that already exists keeps its mode.
    mkdir(folder.c_str(), 0700);
    return FolderText(folder.string());
}
