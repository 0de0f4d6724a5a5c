// The process console and its redirection to a file, each case in a child process of its own, since
// they change the process's standard descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ChildScenario.h"
#include "KXConsoleInfo.h"
#include "KXLockedCOUT.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// text comparison. Binary mode keeps the bytes as they were written.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using ConsoleTest = TempFolderTest;

ORV_CHILD_SCENARIO(console_to_file) {
    // Close without an Open before it must leave the output alone: the parent later finds before=1
    // in the child's standard output.
    KXConsoleInfo console;
    console.Close();
    std::printf("before=1\n");
    // Flushed while descriptor 1 is still the parent's, so the check does not depend on what Open
    // does with text waiting in the buffer.
    std::fflush(stdout);
    // A line the console writer has begun belongs to the output it was begun on.
    KXConsoleOut() << L"begun";
    console.Open(std::getenv("CONSOLE_FILE"));
    std::printf("printf\n");
    KXConsoleOut() << L"writer" << std::endl;
    // write bypasses the stdio buffer. The file must show this line after "printf" and "writer",
    // so those have to reach descriptor 1 without waiting for a flush.
    if (write(1, "write\n", 6) != 6) {
        return 2;
    }
    std::cout << "cout" << '\n';
    std::fprintf(stderr, "stderr\n");
    std::cerr << "cerr\n";
    // While the console is open, input must be at its end although the parent has supplied a line.
    // A character consumed here would be missing from the line read after Close.
    const int input = std::getchar();
    // A second Open changes nothing.
    console.Open(std::getenv("OTHER_FILE"));
    std::printf("more\n");
    console.Close();
    console.Close();
    // Completes the line begun before Open. The parent finds begun=1 only if "begun" went to the
    // old output and not into the file.
    KXConsoleOut() << L"=1" << std::endl;

    std::printf("nullinput=%d\n", input == EOF);
    char line[64] = {};
    // The end of input met above must not stick to stdin. The line read brings its own newline,
    // which is why the format has none and the fallback text does.
    std::printf("restored=%s", std::fgets(line, sizeof line, stdin) ? line : "none\n");
    // Prints 1 when stdout is fully buffered again: not line buffered, and with a buffer of more
    // than one byte.
    std::printf("buffered=%d\n", !__flbf(stdout) && __fbufsize(stdout) > 1);
    return 0;
}

TEST_F(ConsoleTest, RedirectsEveryKindOfOutputToAFileAndBack) {
    const fs::path file = root_ / "console.log";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // child starts. Open must append to it.
    std::ofstream(file) << "kept\n";
    const auto result = orvtest::RunScenario(
        "console_to_file", {"CONSOLE_FILE=" + file.string(), "OTHER_FILE=" + (root_ / "other.log").string()},
        "from the parent\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Read(file), "kept\nprintf\nwriter\nwrite\ncout\nstderr\ncerr\nmore\n");
    EXPECT_FALSE(fs::exists(root_ / "other.log"));
    EXPECT_EQ(result.err, "");
    const auto values = result.Values();
    EXPECT_EQ(values.at("before"), "1");
    EXPECT_EQ(values.at("begun"), "1");
    EXPECT_EQ(values.at("nullinput"), "1");
    EXPECT_EQ(values.at("restored"), "from the parent");
    EXPECT_EQ(values.at("buffered"), "1");
    EXPECT_EQ(result.out.find("printf"), std::string::npos);
}

ORV_CHILD_SCENARIO(console_kept) {
    // Read before SetDefaultFileName replaces it. The parent expects a name in the folder given by
    // TMPDIR.
    std::printf("default=%s\n", KXConsoleInfo::GetDefaultFileName().c_str());
    KXConsoleInfo::SetDefaultFileName(std::getenv("DEFAULT_FILE"));
    KXConsoleInfo console;
    console.Open();
    std::printf("shown=1\n");
    std::fprintf(stderr, "error shown\n");
    console.Close();
    return 0;
}

TEST_F(ConsoleTest, TheConsoleOfAProcessIsItsOwnOutput) {
    const fs::path file = root_ / "default.log";
    const auto result =
        orvtest::RunScenario("console_kept", {"TMPDIR=" + root_.string(), "DEFAULT_FILE=" + file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("default"), (root_ / "core_tests-console.log").string());
    EXPECT_EQ(result.Values().at("shown"), "1");
    EXPECT_EQ(result.err, "error shown\n");
    EXPECT_FALSE(fs::exists(file));
}

// Without a console (standard output and error closed, or the null device) the output goes to the
// default file.
ORV_CHILD_SCENARIO(console_default_file) {
    KXConsoleInfo::SetDefaultFileName(std::getenv("DEFAULT_FILE"));
    // The duplicates keep the parent's two outputs reachable while descriptors 1 and 2 are closed
    // or replaced.
    const int out = dup(1);
    const int err = dup(2);
    const bool closed = std::string(std::getenv("NO_CONSOLE")) == "closed";
    if (closed) {
        close(1);
        close(2);
    } else {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    {
        // The inner block ends the console's life without a call to Close, so its destructor has
        // to restore the descriptors.
        KXConsoleInfo console;
        console.Open();
        std::printf("to the file\n");
        std::fprintf(stderr, "error to the file\n");
    }
    const bool closedAgain = fcntl(1, F_GETFD) < 0 && fcntl(2, F_GETFD) < 0;
    std::printf("lost\n");
    // Flushed before descriptor 1 is the parent's again, otherwise the buffered line could still
    // arrive there.
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
    // In the closed case the failed write leaves the error flag set on stdout.
    std::clearerr(stdout);
    std::printf("closedagain=%d\n", closedAgain);
    return 0;
}

TEST_F(ConsoleTest, WithoutAConsoleOutputGoesToAPrivateFile) {
    for (const char* kind : {"null", "closed"}) {
        SCOPED_TRACE(kind);
        const fs::path file = root_ / (std::string(kind) + ".log");
        const auto result = orvtest::RunScenario(
            "console_default_file", {"DEFAULT_FILE=" + file.string(), std::string("NO_CONSOLE=") + kind});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(Read(file), "to the file\nerror to the file\n");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // The comparison of the whole output also proves that "lost" did not get through.
        EXPECT_EQ(result.out, std::string("closedagain=") + (kind == std::string("closed") ? "1\n" : "0\n"));
    }
}

TEST_F(ConsoleTest, TheDefaultFileIsNeverALink) {
    const fs::path target = root_ / "target";
    std::ofstream(target) << "";
    fs::create_symlink(target, root_ / "link.log");
    const auto result = orvtest::RunScenario(
        "console_default_file", {"DEFAULT_FILE=" + (root_ / "link.log").string(), "NO_CONSOLE=null"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Nothing may be written through the link, and the child still has to end normally.
    EXPECT_EQ(Read(target), "");
    EXPECT_EQ(result.out, "closedagain=0\n");
}

}  // namespace

ORV_CHILD_SCENARIO(console_error_twin) {
    KXConsoleErr() << u"Fehler: Größe" << std::endl;
    KXConsoleOut() << L"out" << std::endl;
    // No std::endl follows, so this text has to be written out when the process ends.
    KXConsoleErr() << L"pending at exit";
    return 0;
}

TEST(ConsoleError, WritesUtf8ToStandardError) {
    const auto result = orvtest::RunScenario("console_error_twin");
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "Fehler: Größe\npending at exit");
    EXPECT_EQ(result.out, "out\n");
}
