// The console unit-test framework that programs built on the core offer: menus driven through
// standard input, scopes with their lines, failures and baselines.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildScenario.h"
#include "KMMemoryPool.h"
#include "KXApplication.h"
#include "KXException.h"
#include "KXUnitTest.h"
#include "TempFolder.h"
#include "TextChecks.h"

namespace {

// A case that says that it ran.
template <const char* name>
void Say() {
    std::printf("ran %s\n", name);
    std::fflush(stdout);
}
// A string literal cannot be a template argument, so the names are arrays with static storage;
// each Say<...> is then a plain function.
constexpr char kA[] = "A";
constexpr char kB1[] = "B1";
constexpr char kB2[] = "B2";
constexpr char kC[] = "C";
void Throw() {
    throw KXException(u"broken on purpose", true);
}

// A menu of A, B (with B1 and B2), C and a case that throws, run from standard input.
int RunMenu() {
    // Copied out because the menu is gone when the last line is printed; that line thus follows
    // whatever the end of the menu prints.
    int failures = 0;
    {
        KXUnitTest menu("Menu");
        menu.Add(new KXFnTestCase("A", Say<kA>));
        KXSmartPtr<KXTestCase> b(new KXTestCase("B"));
        b->AddSubTestCase(new KXFnTestCase("B1", Say<kB1>));
        b->AddSubTestCase(new KXFnTestCase("B2", Say<kB2>));
        menu.Add(b);
        menu.Add(new KXFnTestCase("C", Say<kC>));
        menu.Add(new KXFnTestCase("Thrower", Throw));
        menu.DisplayMenuAndExecuteUserChoice();
        failures = menu.GetFailureCount();
        std::printf("executed=%u\n", menu.GetTestCaseCount());
    }
    std::printf("failures=%d\n", failures);
    std::fflush(stdout);
    // The exit code says that the child ran to its end, not that its cases passed; failures are
    // reported in the output.
    return 0;
}

// Runs in a child process of this same program, chosen by the ORV_CHILD_SCENARIO environment
// variable, so it has its own standard input and output.
ORV_CHILD_SCENARIO(menu) {
    return RunMenu();
}

// The application's command line is "prog" and what KXTEST_ARGS holds.
KXString CommandLine() {
    KXString line;
    // Building a std::string from a null pointer is undefined, so an unset variable is replaced by
    // an empty text.
    line.SetFromUTF8(std::string("prog ") + (std::getenv("KXTEST_ARGS") ? std::getenv("KXTEST_ARGS") : ""));
    return line;
}

ORV_CHILD_SCENARIO(menu_with_application) {
    const KXApplication app(CommandLine());
    return RunMenu();
}

TEST(KXUnitTest, NinetyNineRunsEveryCase) {
    const orvtest::ChildResult result = orvtest::RunScenario("menu", {}, "99\n0\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    // The menu's name is spaced out between six stars and three blanks on either side, and the
    // rows of stars are as long as this line: 25 characters here.
    const std::string title = "******   M e n u   ******";
    EXPECT_TRUE(Holds(out, "\n" + std::string(title.size(), '*') + "\n" + title + "\n" +
                               std::string(title.size(), '*') +
                               "\n      1- A\n      2+ B\n      3- C\n      4- Thrower\n"
                               "     99- *ALL*\n"))
        << out;
    EXPECT_TRUE(Holds(out, "\n  Enter # (0-Quit/Return): 99\n")) << out;
    // One unbroken text checks the order too: 99 descends into B, and the exception thrown by the
    // last case is caught and reported, not passed on.
    EXPECT_TRUE(Holds(out, "ran A\nran B1\nran B2\nran C\n*** CATCH !! broken on purpose\n")) << out;
    EXPECT_EQ(result.Values().at("executed"), "4");
    EXPECT_EQ(result.Values().at("failures"), "1");
    EXPECT_TRUE(Holds(out, "*** 1 ERRORS ***\n")) << out;
    EXPECT_EQ(Count(out, "Enter #"), 2u);
}

// The input is glued from pieces because a hex escape swallows the hex digits behind it: "\x7f3"
// would be read as a single escape.
TEST(KXUnitTest, KeysEditTheNumberAndSubMenusOpen) {
    // 5, backspace, 3: case 3. Return alone: no number. Escape clears. 2 opens B, where 2 runs B2 and 0
    // goes back; 0 quits.
    const orvtest::ChildResult result =
        orvtest::RunScenario("menu", {}, std::string("5\x7f") + "3\n\n9\x1b" + "1\r\n2\n2\n0\n0\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    // Erasing a digit on the screen takes three characters: step back, overwrite with a blank,
    // step back again.
    EXPECT_TRUE(Holds(out, "5\b \b3\nran C\n")) << out;
    // The bare Return is the one invalid entry; the 9 was wiped by Escape before Return could
    // submit it.
    EXPECT_EQ(Count(out, "Invalid menu number. Please try again.\n"), 1u) << out;
    EXPECT_TRUE(Holds(out, "9\b \b1\nran A\n")) << out;
    EXPECT_TRUE(Holds(
        out, "******   B   ******\n" + std::string(19, '*') + "\n      1- B1\n      2- B2\n     99- *ALL*\n"))
        << out;
    EXPECT_TRUE(Holds(out, "ran B2\n")) << out;
    // Choosing 2 opens B's menu instead of running B, unlike 99, which runs B1 and B2 straight
    // away.
    EXPECT_FALSE(Holds(out, "ran B1\n")) << out;
    EXPECT_EQ(result.Values().at("executed"), "3");
}

TEST(KXUnitTest, TheEndOfTheInputQuits) {
    // No 0 follows, so a menu that did not take the end of the input as quitting would go on
    // prompting.
    const orvtest::ChildResult result = orvtest::RunScenario("menu", {}, "1\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Holds(result.out, "ran A\n"));
    EXPECT_EQ(result.Values().at("executed"), "1");
}

// On a terminal the keys are read one by one without the terminal's echo, and the terminal is left
// as it was.
TEST(KXUnitTest, OnATerminalKeysAreReadWithoutEcho) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ORV_CHILD_SCENARIO", "menu", 1);
        execl("/proc/self/exe", "core_tests", static_cast<char*>(nullptr));
        // Reached if execl fails. _exit avoids running the exit handlers and flushing the buffers
        // copied from the parent.
        _exit(127);
    }
    std::string out;
    const auto readUntil = [&](const std::string& part) {
        char buffer[4096];
        // Up to 500 polls of 20 ms each bound the wait to about 10 seconds of silence. The whole
        // of out is searched, so a text split across two reads is still found.
        for (int i = 0; i < 500 && out.find(part) == std::string::npos; ++i) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                // Reading the master fails once the child has closed its side, which ends the loop
                // early.
                if (n <= 0) {
                    break;
                }
                out.append(buffer, static_cast<size_t>(n));
            }
        }
        return out.find(part) != std::string::npos;
    };
    ASSERT_TRUE(readUntil("Enter #")) << out;
    ASSERT_EQ(write(master, "1", 1), 1);
    // Waiting for the digit to appear before Return is sent catches the program in the middle of
    // its input, which is when the terminal's flags have to be off.
    ASSERT_TRUE(readUntil("): 1")) << out;
    termios during{};
    ASSERT_EQ(tcgetattr(master, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(write(master, "\n", 1), 1);
    ASSERT_TRUE(readUntil("ran A")) << out;
    ASSERT_TRUE(readUntil("Enter #")) << out;
    ASSERT_EQ(write(master, "0\n", 2), 2);
    ASSERT_TRUE(readUntil("failures=")) << out;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Our echo only: the digit once, not twice.
    EXPECT_TRUE(Holds(out, "(0-Quit/Return): 1\r\nran A")) << out;
    termios after{};
    // The child has been waited for, so these are the settings it left behind; a new
    // pseudo-terminal starts with both flags on.
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    close(master);
}

class KXUnitTestFolder : public TempFolderTest {
protected:
    std::vector<std::string> Environment(const std::string& arguments) const {
        return {"TMPDIR=" + root_.string(), "-TMP", "KXTEST_ARGS=" + arguments};
    }
};

TEST_F(KXUnitTestFolder, TheFirstChoiceMayComeFromTheCommandLine) {
    const orvtest::ChildResult result =
        orvtest::RunScenario("menu_with_application", Environment("/Execute:3"), "0\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Holds(result.out, "ran C\n")) << result.out;
    EXPECT_EQ(result.Values().at("executed"), "1");
    EXPECT_EQ(Count(result.out, "Enter #"), 1u);
}

ORV_CHILD_SCENARIO(scopes) {
    const KXApplication app(CommandLine());
    {
        KXUnitTest outer("Outer");
        {
            KXTestScope inner("Inner", true, true);
            inner.LogError(u"a", u"b", u"==", u"1", u"2", u"src\\dir/check.cpp", 12, u"they differ");
            inner.LogSuccess(u"x", u"y", u"<");
            {
                KXTestScope quiet("Quiet", false, false);
                // A null error pointer has to be logged and counted like another failure; its text
                // becomes the "<Unknown KXError }" line.
                quiet.LogError(KXSmartPtrToConst<KXErrorI>(), u"q.cpp", 3);
            }
            // Counts inner's own error and the one passed up by quiet, 1 + 1 = 2; outer then shows
            // the same 2 without an error of its own.
            std::printf("inner=%d\n", inner.GetFailureCount());
        }
        std::printf("outer=%d\n", outer.GetFailureCount());
        std::printf("interactive=%d\ndiff=%d\nassertOnError=%d\n", KXUnitTest::IsInteractive(),
                    KXUnitTest::IsInDiffMode(), KXUnitTest::GetAssertOnError());
    }
    std::fflush(stdout);
    return 0;
}

TEST_F(KXUnitTestFolder, ScopesPrintTheirLinesAndPassFailuresUp) {
    const orvtest::ChildResult result = orvtest::RunScenario("scopes", Environment(""));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    EXPECT_TRUE(Holds(out, "\nBeginning menu: \"Outer\":\n\n Beginning menu: \"Inner\":\n")) << out;
    EXPECT_TRUE(Holds(out,
                      "  a == b... *FAILED*\n"
                      " *************** ERROR INFO: **************************************************\n"
                      " Source File: check.cpp\n Source line: 12\n Expression that failed: a == b\n"
                      " they differ\n Variables resolved: \n   a = 1\n   b = 2\n"
                      " ******************************************************************************\n"))
        << out;
    EXPECT_TRUE(Holds(out, " Source File: q.cpp\n Source line: 3\n <Unknown KXError }\n")) << out;
    // Successes show at trace level 2 only.
    EXPECT_FALSE(Holds(out, "Succeeded")) << out;
    EXPECT_TRUE(Holds(out, " End of menu:    \"Inner\" (Duration: CPU/Real: ")) << out;
    // The runner's count comes before its scope's end.
    EXPECT_TRUE(Holds(out, "*** 2 ERRORS ***\nEnd of menu:    \"Outer\".\n")) << out;
    EXPECT_EQ(result.Values().at("inner"), "2");
    EXPECT_EQ(result.Values().at("outer"), "2");
    EXPECT_EQ(result.Values().at("interactive"), "1");
    EXPECT_EQ(result.Values().at("diff"), "0");
    EXPECT_EQ(result.Values().at("assertOnError"), "0");

    // The same scenario with other arguments: together, /Automatic and /trace:2 turn the successes
    // on, hide the durations and flip the three settings printed at the end.
    const orvtest::ChildResult automatic = orvtest::RunScenario("scopes", Environment("/Automatic /trace:2"));
    ASSERT_EQ(automatic.exitCode, 0) << automatic.err;
    EXPECT_TRUE(Holds(automatic.out, "  x < y... Succeeded.\n")) << automatic.out;
    EXPECT_TRUE(Holds(automatic.out, " (Duration: CPU/Real: (*hidden with /Automatic or /ExecuteAll*)).\n"))
        << automatic.out;
    EXPECT_EQ(automatic.Values().at("interactive"), "0");
    EXPECT_EQ(automatic.Values().at("diff"), "1");
    EXPECT_EQ(automatic.Values().at("assertOnError"), "1");
}

// The baseline check with the milliseconds a test chooses.
class MeasuredScope : public KXTestScope {
public:
    MeasuredScope(const char* name, int16_t tolerance) : KXTestScope(name, false, false) {
        SetPerfTolerance(tolerance);
    }
    using KXTestScope::CheckPerfStats;
    using KXTestScope::PerfFileName;
};

// Decodes a 32-bit number with the low byte first. The bytes start as zero, so a file that is
// missing reads as 0.
int32_t ReadBaseline(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), 4);
    return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24);
}

void WriteBaseline(const std::filesystem::path& path, int32_t value) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // 1000 is 0x3E8 and is written as E8 03 00 00, whatever the byte order of the machine.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

ORV_CHILD_SCENARIO(baselines) {
    const KXApplication app(CommandLine());
    {
        // A first timed run creates the baseline, at least 64 milliseconds.
        KXTestScope first("My \"fast\": test <1>", true, true);
        first.SetPerfTolerance(10);
    }
    const std::string folder = std::getenv("TMPDIR");
    // Blanks, quotes, the colon and the angle brackets of the name each turn into an underscore,
    // so a quote next to a blank gives two.
    std::printf("created=%d\n", ReadBaseline(folder + "/My__fast___test__1_.PRF"));
    // Has to name the same file as folder + "/slow.PRF": the lambda writes and reads through one
    // path and the scope works through the other.
    const KXString path = KXString(app.GetTmpDirectory()) + u"/slow.PRF";
    const auto check = [&](int32_t baseline, int64_t milliseconds) {
        WriteBaseline(folder + "/slow.PRF", baseline);
        MeasuredScope scope("slow", 10);
        scope.CheckPerfStats(path, milliseconds);
        std::printf("%d-%d=%d,%d\n", baseline, static_cast<int>(milliseconds), scope.GetFailureCount(),
                    ReadBaseline(folder + "/slow.PRF"));
    };
    // The deviation is taken from the larger of the two times: 300 / 1300 is 23 %, while for 700
    // it is 300 / 1000 = 30 %.
    check(1000, 1300);  // 23 % slower
    check(1000, 1050);  // within the tolerance: the mean
    check(1000, 700);   // 30 % faster
    check(1000, 1000);
    std::fflush(stdout);
    return 0;
}

TEST_F(KXUnitTestFolder, BaselinesAreCreatedCheckedAndAveraged) {
    const orvtest::ChildResult result = orvtest::RunScenario("baselines", Environment(""));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("created"), "64");
    // A failed check, too slow or too fast, leaves the baseline as it was; a passed one replaces
    // it by the mean, (1000 + 1050) / 2 = 1025.
    EXPECT_EQ(values.at("1000-1300"), "1,1000");
    EXPECT_EQ(values.at("1000-1050"), "0,1025");
    EXPECT_EQ(values.at("1000-700"), "1,1000");
    EXPECT_EQ(values.at("1000-1000"), "0,1000");
    EXPECT_TRUE(Holds(result.out,
                      " Source File: KXCOREUnitTest\n Source line: 583\n The test named <slow> failed "
                      "its benchmark's tolerance of 10%. Before this test, the average time was 1.000000 "
                      "secs and for this one, it tooks 1.300000 secs. The absolute difference is 23%."))
        << result.out;
}

TEST(KXTestScope, WarnsAboutPoolMemoryNotGivenBack) {
    if (KMMemoryPool::GetUsedMemory() == 0) {
        GTEST_SKIP() << "the memory pools are off";
    }
    KXTestScope scope("leaky", false, false);
    scope.CheckpointMem(false);
    // Allocated between the two checkpoints and freed after the second, so the vector's memory
    // counts as still in use when they are compared.
    std::vector<int>* kept = new std::vector<int>(100);
    testing::internal::CaptureStdout();
    scope.CheckpointMem(true);
    const std::string out = testing::internal::GetCapturedStdout();
    delete kept;
    EXPECT_TRUE(Holds(out, "**** WARNING: POTENTIAL MEMORY LEAKS IN TEST \"leaky\".\n**** ")) << out;
    EXPECT_TRUE(Holds(out, " Bytes leaked.\n")) << out;
}

}  // namespace
