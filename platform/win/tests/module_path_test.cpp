/*
 * Checks that an address leads to the file that holds it, be it the program or the platform
 * library, and that DirectoryOf cuts a path at its last slash.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "WinModulePath.h"

namespace {

// Lies in the test program's own data, so its address must lead to the executable.
int gInProgram = 0;

TEST(ModulePath, ProgramAndLibrariesAreFoundByAddress) {
    const std::string exe = orvwin::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    EXPECT_EQ(access(exe.c_str(), X_OK), 0);
    EXPECT_EQ(orvwin::ModulePathOf(&gInProgram), exe);

    const std::string library = orvwin::ModulePathOf(reinterpret_cast<const void*>(&orvwin::DirectoryOf));
    EXPECT_NE(library.find("libORVPlatform.so"), std::string::npos) << library;
    EXPECT_EQ(orvwin::ModulePathOf(nullptr), "");
}

TEST(ModulePath, DirectoryOf) {
    struct Case {
        const char* path;
        const char* directory;
    };
    for (const Case& c : {Case{"/usr/lib/libx.so", "/usr/lib"}, Case{"/libx.so", "/"}, Case{"libx.so", "."},
                          Case{"a/b/", "a/b"}}) {
        EXPECT_EQ(orvwin::DirectoryOf(c.path), c.directory) << c.path;
    }
}

}  // namespace
