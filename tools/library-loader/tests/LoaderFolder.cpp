/*
 * Sets up a temporary folder of built libraries for a loader test and removes it afterwards. The
 * constructor places the installed set except the names in `without`; Install and WriteIni then
 * add to it. Environment describes the finished folder to a process under test.
 */
#include "LoaderFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "OwnedTempFolder.h"

namespace loadertest {

namespace {

namespace fs = std::filesystem;

// A hard link where the build lies on the same file system, else a copy: either way a file of
// this folder, which the loader's own path then names.
void Place(const std::string& name, const std::string& target) {
    const std::string built = std::string(ORV_TEST_BUILT_LIBRARIES) + "/" + name;
    std::error_code error;
    fs::create_hard_link(built, target, error);
    if (error) {
        fs::copy_file(built, target, error);
    }
    // A successful copy clears the link's error, so this fails only when both ways failed.
    ASSERT_FALSE(error) << built << ": " << error.message();
}

}  // namespace

LoaderFolder::LoaderFolder(const std::vector<std::string>& without)
    : path_(orvtest::MakeTempFolder("orv-loader")) {
    EXPECT_FALSE(path_.empty());
    for (const std::string& name : kInstalled) {
        if (std::find(without.begin(), without.end(), name) == without.end()) {
            Place(name, File(name));
        }
    }
}

// The error_code overload reports failure without throwing, which a destructor must not do.
LoaderFolder::~LoaderFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string LoaderFolder::Install(const std::string& name, const std::string& folder) const {
    fs::create_directories(File(folder));
    const std::string target = File(folder + "/" + name);
    Place(name, target);
    return target;
}

// The temporary stream closes at the end of its statement, so the text is written before chmod,
// even when mode forbids writing.
void LoaderFolder::WriteIni(const std::string& text, unsigned mode) const {
    const std::string ini = File("ORV23.ini");
    std::ofstream(ini) << text;
    ASSERT_EQ(chmod(ini.c_str(), mode), 0);
}

std::vector<std::string> LoaderFolder::Environment() const {
    return {"ORV_TEST_LOADER=" + Loader(), "ORV_ETC=" + File("etc"), "XDG_CONFIG_HOME=" + File("config")};
}

}  // namespace loadertest
