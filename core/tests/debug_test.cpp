// The error log, assertions and reports, the records of fatal signals and KXGetEnv.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "ChildScenario.h"
#include "KXCoreInit.h"
#include "KXDebug.h"
#include "KXError.h"
#include "KXException.h"
#include "KXRegistryKey.h"
#include "KXStackDump.h"
#include "KXStringPrint.h"
#include "KXThread.h"
#include "KXUnitTest.h"
#include "TempFolder.h"
#include "TextChecks.h"

namespace {

// Runs a function on a KXThread and waits for it.
class FunctionCallback : public KXCallback {
public:
    explicit FunctionCallback(std::function<void()> function) : function_(std::move(function)) {}
    void Call(void*) override { function_(); }

private:
    std::function<void()> function_;
};

// Returns only after the function has run, so a caller may capture its locals by reference, as
// FloatingPointTrapsStayMasked does with its result.
void RunInThread(std::function<void()> function) {
    KXSmartPtr<KXThread> thread(new KXThread(new FunctionCallback(std::move(function))));
    thread->Start();
    thread->Join();
}

// The folder that the parent gave the child.
std::string Folder() {
    // An unset variable gives a null pointer, which std::string must not be built from; the
    // current folder stands in for it.
    const char* folder = std::getenv("KXTEST_FOLDER");
    return folder ? folder : ".";
}

class KXDebugTest : public TempFolderTest {
protected:
    // In the lists given to RunScenario, an entry "NAME=value" sets a variable for the child and
    // "-NAME" takes it out.
    std::string FolderVariable() const { return "KXTEST_FOLDER=" + root_.string(); }
};

// ---------------------------------------------------------------------------------------------
// The error log and assertions

volatile int glbAfter = 0;

// Kept out of line so that it has a frame of its own: the parent looks for its name in the stack,
// right below KX_Assert.
__attribute__((noinline)) void FailAnAssertion() {
    KX_Assert(u"1 == 2", u"src/place.cpp", 42);
    glbAfter = 1;  // no tail call: this frame stays on the stack
}

// The child's half of the next test. It prints name=value lines, which the parent reads through
// Values(); exit code 2 means that the log did not open.
ORV_CHILD_SCENARIO(assertion_record) {
    if (!KXDebug::ChangeErrorLogFileName(Native(Folder()), u"run-ERROR.LOG")) {
        return 2;
    }
    // The record names the thread by this number, which the parent could not know otherwise.
    std::printf("thread=%d\n", static_cast<int>(gettid()));
    try {
        FailAnAssertion();
        // Reached only if the assertion returns instead of throwing.
        std::printf("thrown=0\n");
    } catch (const KXException& exception) {
        std::printf("thrown=%s\n", exception.what());
    }
    std::printf("count=%d\n", KXGetAssertionFailureCount());
    // The path has a backslash and the last argument is false: the parent expects the message
    // under EVENT and no FILE line for other.cpp.
    KXLogStackAndInfo(u"dir\\other.cpp", 7, u"** A REMARK", false);
    std::fflush(stdout);
    return 0;
}

TEST_F(KXDebugTest, AnAssertionThrowsAndLeavesItsRecordBetweenTheBannerAndTheShutdown) {
    // KXDEVENV is taken out because with it set an assertion asks what to do, as in
    // reports_without_terminal, and would not throw here.
    const orvtest::ChildResult result =
        orvtest::RunScenario("assertion_record", {FolderVariable(), "-KXDEVENV"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("thrown"), "Assertion failed: \"1 == 2\"");
    EXPECT_EQ(values.at("count"), "1");

    const std::string log = Get("run-ERROR.LOG");
    const std::string banner = "\n" + std::string(80, '#') + "\n\nDATE:      ";
    // rfind from position 0 can match only there, so this is a test of how the log begins.
    ASSERT_EQ(log.rfind(banner, 0), 0u) << log;
    // The 24 characters skipped are the date, whose text is not checked. The 34 after it are the
    // line break that ends the date and the whole startup line with its own.
    EXPECT_EQ(log.substr(banner.size() + 24, 34), "\nEVENT:     ** PROCESS STARTUP **\n") << log;

    const size_t record = log.find("ERROR:     Assertion failed: \"1 == 2\"\n");
    ASSERT_NE(record, std::string::npos) << log;
    // Checked as one run of text, so that no line may come between these. FILE holds the bare
    // name: src/place.cpp becomes place.cpp.
    EXPECT_EQ(
        log.substr(record).rfind(
            "ERROR:     Assertion failed: \"1 == 2\"\nFILE:      place.cpp\nLINE:      42\nTHREAD:    " +
                values.at("thread") + "\nSTACK:\n\t",
            0),
        0u)
        << log;
    // The stack begins at the code that asserted.
    EXPECT_TRUE(Holds(log.substr(record),
                      "STACK:\n\tKX_Assert(char16_t const*, char16_t const*, int)\n\t"
                      "(anonymous namespace)::FailAnAssertion()\n"))
        << log;
    // The record was also printed on the console, with the note for the reader.
    EXPECT_TRUE(Holds(result.out, "The application encountered an unexpected situation.")) << result.out;
    EXPECT_TRUE(Holds(result.out, "ERROR:     Assertion failed: \"1 == 2\"\n")) << result.out;

    // An event record ends after its message; the shutdown record comes at exit.
    const size_t remark = log.find("EVENT:     ** A REMARK\n");
    ASSERT_NE(remark, std::string::npos) << log;
    EXPECT_EQ(log.find("FILE:      other.cpp"), std::string::npos) << log;
    const size_t shutdown = log.find("EVENT:     ** REQUEST TO SHUTDOWN **\n");
    // A missing shutdown record would pass this check, since npos is greater than any position.
    // The next one catches that: npos + 37 wraps around to 36, which is not the size of the log.
    EXPECT_GT(shutdown, remark);
    // The line is 37 characters long with its line break, so nothing may follow it in the log.
    EXPECT_EQ(shutdown + 37, log.size()) << log;
}

// A terminate handler must not return. std::exit still runs the exit handlers, which the default
// handler's abort would skip, so the shutdown record is written while the throw is on the stack.
// Code 3 tells this end from the 2 of a log that did not open.
[[noreturn]] void ExitFromTerminate() {
    std::exit(3);
}

ORV_CHILD_SCENARIO(exit_while_throwing) {
    if (!KXDebug::ChangeErrorLogFileName(Native(Folder()), u"throw-ERROR.LOG")) {
        return 2;
    }
    std::printf("thread=%d\n", static_cast<int>(gettid()));
    std::fflush(stdout);
    // Must be set before the throw; otherwise the process would end by SIGABRT and not with code
    // 3.
    std::set_terminate(ExitFromTerminate);
    // Not caught anywhere: the throw calls terminate, which ends the process from inside it.
    throw 1;
}

// The shutdown record at a plain exit is an event, with no stack; when the process ends from inside a
// throw, the same record is an error that shows where.
TEST_F(KXDebugTest, AShutdownInsideAThrowShowsItsStack) {
    const orvtest::ChildResult result = orvtest::RunScenario("exit_while_throwing", {FolderVariable()});
    ASSERT_EQ(result.exitCode, 3) << result.err;
    const std::string log = Get("throw-ERROR.LOG");
    const size_t record = log.find("ERROR:     ** REQUEST TO SHUTDOWN **\n");
    ASSERT_NE(record, std::string::npos) << log;
    const std::string rest = log.substr(record);
    EXPECT_TRUE(Holds(rest, "THREAD:    " + result.Values().at("thread") + "\nSTACK:\n\t")) << rest;
    // __cxa_throw is the function of the C++ runtime that a throw expression calls. Its frame
    // shows that the exit came from inside the throw, and the handler's frame shows the way it
    // took.
    EXPECT_TRUE(Holds(rest, "__cxa_throw")) << rest;
    EXPECT_TRUE(Holds(rest, "ExitFromTerminate")) << rest;
}

// Returns how many frames were captured, so that the caller can compare the depth of two captures.
// It stays out of line because the test counts its name at the top of a stack in the log.
__attribute__((noinline)) size_t StackRecordsHere() {
    std::vector<KXStackSymbolInfo> records;
    GetCurrentStack(records);
    glbAfter = 1;
    return records.size();
}

// Not known to the compiler, which would otherwise make two call sites of a loop of two.
volatile int glbTwice = 2;

ORV_CHILD_SCENARIO(repeated_captures) {
    if (!KXDebug::ChangeErrorLogFileName(Native(Folder()), u"repeat-ERROR.LOG")) {
        return 2;
    }
    std::vector<size_t> frames;
    // Both captures must come from the same call in this loop. Two separate calls would have
    // different return addresses, and so two different stacks.
    for (int i = 0; i < glbTwice; ++i) {
        frames.push_back(StackRecordsHere());
    }
    // The count must also be above zero: two empty captures would be equal too and would prove
    // nothing about repetitions.
    std::printf("same=%d\n", frames.size() == 2 && frames[0] == frames[1] && frames[0] > 0);
    return 0;
}

// Two captures from one place at one depth: the second is a repetition and leaves no record.
TEST_F(KXDebugTest, TwoCapturesOfOnePlaceLeaveOneRecord) {
    const orvtest::ChildResult result = orvtest::RunScenario("repeated_captures", {FolderVariable()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("same"), "1");
    const std::string log = Get("repeat-ERROR.LOG");
    EXPECT_EQ(Count(log, "STACK:\n\t(anonymous namespace)::StackRecordsHere()\n"), 1u) << log;
}

ORV_CHILD_SCENARIO(log_names) {
    const KXString folder = Native(Folder());
    // With an empty folder the variables choose it; an empty file name takes the folder as the name.
    std::printf("tmp=%d\n", KXDebug::ChangeErrorLogFileName(u"", u"a.log"));
    std::printf("tmpName=%s\n", KXDebug::GetErrorLogFileName().AsUTF8().c_str());
    // Here the first argument is already the whole path, and the empty second one adds nothing to
    // it.
    std::printf("whole=%d\n", KXDebug::ChangeErrorLogFileName(folder + u"/b.log", u""));
    std::printf("wholeName=%s\n", KXDebug::GetErrorLogFileName().AsUTF8().c_str());
    // A log that does not open says so, and nothing is written while it is closed.
    std::printf("missing=%d\n", KXDebug::ChangeErrorLogFileName(folder + u"/none", u"c.log"));
    // The failed change also closes the log that was open before: the parent expects an empty name
    // here, and neither the lost line nor a shutdown record in b.log.
    std::printf("missingName=%s\n", KXDebug::GetErrorLogFileName().AsUTF8().c_str());
    WriteToErrorLog("lost");
    std::fflush(stdout);
    return 0;
}

TEST_F(KXDebugTest, TheLogIsNamedAfterTheFolderOrTheVariables) {
    for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
        // All three variables are taken out first, so that the ones of the machine running the
        // test cannot choose the folder. For TEMP, the child then sees TMP empty, TEMP naming
        // root_ and no TMPDIR.
        std::vector<std::string> environment = {FolderVariable(), "-TMP", "-TEMP", "-TMPDIR"};
        environment.push_back(std::string(variable) + "=" + root_.string());
        if (std::string(variable) != "TMP") {
            environment.push_back("TMP=");  // empty: the next one counts
        }
        const orvtest::ChildResult result = orvtest::RunScenario("log_names", environment);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto values = result.Values();
        EXPECT_EQ(values.at("tmp"), "1") << variable;
        EXPECT_EQ(values.at("tmpName"), (root_ / "a.log").string()) << variable;
        EXPECT_EQ(values.at("whole"), "1");
        EXPECT_EQ(values.at("wholeName"), (root_ / "b.log").string());
        EXPECT_EQ(values.at("missing"), "0");
        EXPECT_EQ(values.at("missingName"), "");
    }
    EXPECT_TRUE(Holds(Get("a.log"), "EVENT:     ** PROCESS STARTUP **"));
    // b.log was closed before the process ended: no shutdown record, nothing lost into it.
    const std::string closed = Get("b.log");
    EXPECT_FALSE(Holds(closed, "SHUTDOWN")) << closed;
    EXPECT_FALSE(Holds(closed, "lost")) << closed;
}

// Returns 0 whether or not the log opened, because the parent also runs it where the opening has
// to fail and reads the outcome from "opened".
ORV_CHILD_SCENARIO(shared_folder_log) {
    const bool opened = KXDebug::ChangeErrorLogFileName(Native(Folder()), u"shared-ERROR.LOG");
    std::printf("opened=%d\n", opened);
    std::fflush(stdout);
    return 0;
}

TEST_F(KXDebugTest, InASharedFolderTheLogIsPrivateAndNoLinkIsFollowed) {
    const std::filesystem::path shared = root_ / "shared";
    std::filesystem::create_directory(shared);
    // Writable by everyone, with the sticky bit, as /tmp usually is. The mode is set by chmod
    // because create_directory leaves it to the umask, which would normally take the write bits
    // away.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // The child gets the shared folder and not root_, so FolderVariable() does not serve here.
    const std::vector<std::string> environment = {"KXTEST_FOLDER=" + shared.string()};

    orvtest::ChildResult result = orvtest::RunScenario("shared_folder_log", environment);
    ASSERT_EQ(result.Values().at("opened"), "1") << result.err;
    struct stat status;
    ASSERT_EQ(stat((shared / "shared-ERROR.LOG").c_str(), &status), 0);
    // The mask drops the file type. What remains must be reading and writing for the owner and
    // nothing for others, although the folder is open to all.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A link planted under the log's name must not receive the log.
    std::filesystem::remove(shared / "shared-ERROR.LOG");
    {
        // The inner block closes the stream, so the text is in the file before the child starts.
        std::ofstream victim(root_ / "victim");
        victim << "untouched";
    }
    // The target lies outside the shared folder, so a log written through the link would show up
    // in victim.
    std::filesystem::create_symlink(root_ / "victim", shared / "shared-ERROR.LOG");
    result = orvtest::RunScenario("shared_folder_log", environment);
    // The opening is refused as a whole, and the file behind the link is neither emptied nor added
    // to.
    EXPECT_EQ(result.Values().at("opened"), "0");
    EXPECT_EQ(Get("victim"), "untouched");
}

// ---------------------------------------------------------------------------------------------
// Fatal signals

int* volatile glbNull = nullptr;
// Volatile, so that the compiler cannot see the zero, and the division is carried out at run time.
volatile int glbZero = 0;
volatile int glbOne = 1;

// Without the attribute, the undefined behaviour sanitizer would check the pointer before the
// store. Staying out of line gives the function the frame that the record must name.
__attribute__((noinline, no_sanitize("undefined"))) void DereferenceNull() {
    *glbNull = 1;
}

// Printing the quotient keeps the division from being dropped as unused. On x86 an integer
// division by zero raises SIGFPE.
__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() {
    std::printf("quotient=%d\n", glbOne / glbZero);
}

// Deeper than any stack, as far as the compiler can tell.
volatile int glbDepthLimit = 1 << 30;

// Each call takes at least the 1024 bytes of room, so a stack of 8 MB is gone before 8192 calls,
// far below the limit of 1 << 30. Adding room[0] after the inner call prevents a tail call, which
// could turn the recursion into a loop that uses no stack.
__attribute__((noinline)) int Recurse(int depth) {
    volatile char room[1024];
    room[0] = static_cast<char>(depth);
    return depth < glbDepthLimit ? Recurse(depth + 1) + room[0] : 0;
}

// Runs the fault on a KXThread, as the server's threads run their work.
int FaultInThread(void (*fault)()) {
    if (!KXDebug::ChangeErrorLogFileName(Native(Folder()), u"fault-ERROR.LOG")) {
        return 2;
    }
    RunInThread([fault] {
        // Asked inside the thread, since the record must name the one that faulted and not the
        // main thread.
        std::printf("thread=%d\n", static_cast<int>(gettid()));
        // A process killed by a signal does not write out its stdio buffer; without the flush, the
        // parent would never see the thread number.
        std::fflush(stdout);
        fault();
    });
    // Reached only if the fault did not end the process. The parent takes exit code 0 as a
    // failure.
    return 0;
}

ORV_CHILD_SCENARIO(null_in_thread) {
    return FaultInThread(DereferenceNull);
}

ORV_CHILD_SCENARIO(division_in_thread) {
    return FaultInThread(DivideByZero);
}

// A signal handler cannot run on the stack that has just been used up, so this record depends on
// the thread having an alternate signal stack.
ORV_CHILD_SCENARIO(overflow_in_thread) {
    // The lambda captures nothing, so it converts to the plain function pointer that FaultInThread
    // takes.
    return FaultInThread([] { std::printf("depth=%d\n", Recurse(0)); });
}

// The one case on the main thread, which shows that the records do not depend on the fault
// happening in a KXThread.
ORV_CHILD_SCENARIO(abort_in_main) {
    if (!KXDebug::ChangeErrorLogFileName(Native(Folder()), u"fault-ERROR.LOG")) {
        return 2;
    }
    std::printf("thread=%d\n", static_cast<int>(gettid()));
    // abort does not flush stdio, so the number has to go out before it.
    std::fflush(stdout);
    std::abort();
}

TEST_F(KXDebugTest, AFatalSignalLeavesItsRecordAndEndsTheProcess) {
    struct Case {
        const char* scenario;
        int signal;
        std::string exception;
        const char* frame;
    };
    // SIGSEGV appears twice with different texts: the record has to tell a bad address from an
    // exhausted stack, though the signal is the same.
    const Case cases[] = {
        {"null_in_thread", SIGSEGV, "EXCEPTION: ACCESS VIOLATION (0xC0000005)\n", "DereferenceNull"},
        {"division_in_thread", SIGFPE, "EXCEPTION: INTEGER DIVIDE BY ZERO (0xC0000094)\n", "DivideByZero"},
        {"overflow_in_thread", SIGSEGV, "EXCEPTION: STACK OVERFLOW (0xC00000FD)\n", "Recurse"},
        {"abort_in_main", SIGABRT, "ERROR:     Fatal signal SIGABRT\n", "abort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The cases share one file name, so a record of the case before must not be there to
        // satisfy this one.
        std::filesystem::remove(root_ / "fault-ERROR.LOG");
        const orvtest::ChildResult result = orvtest::RunScenario(c.scenario, {FolderVariable()});
        // The sanitizers' own report ends the process where they handle the signal.
        EXPECT_TRUE(result.signal == c.signal || result.exitCode > 0) << result.exitCode << " " << result.err;
        EXPECT_NE(result.exitCode, 0);
        const std::string log = Get("fault-ERROR.LOG");
        const size_t record = log.find(c.exception);
        ASSERT_NE(record, std::string::npos) << log;
        const std::string rest = log.substr(record + c.exception.size());
        // The addresses come directly after the exception's line, for the abort too.
        EXPECT_EQ(rest.rfind("ADDRESSES: 0x", 0), 0u) << rest;
        const size_t thread = rest.find("THREAD:    " + result.Values().at("thread") + "\nSTACK:\n\t");
        ASSERT_NE(thread, std::string::npos) << rest;
        // Searched from the THREAD line on, so that the name has to come from the stack of this
        // record.
        EXPECT_TRUE(Holds(rest.substr(thread), c.frame)) << rest;
        // A fatal signal ends the process without the normal exit, so the record of a shutdown
        // must not appear.
        EXPECT_FALSE(Holds(log, "REQUEST TO SHUTDOWN")) << log;
    }
}

TEST(KXInitCatchSignal, FloatingPointTrapsStayMasked) {
    double result = 0;
    RunInThread([&] {
        // Volatile keeps the compiler from working out the results itself; the operations have to
        // run in the thread.
        volatile double zero = 0;
        // Infinity plus the NaN of the square root gives NaN. With traps enabled, either operation
        // would raise SIGFPE and end the test program.
        result = 1.0 / zero + std::sqrt(-1.0 + zero);
    });
    EXPECT_TRUE(std::isnan(result));
    // The floating-point environment belongs to each thread, so this asks about the main thread,
    // while the calculation above tried out the KXThread.
    EXPECT_EQ(fegetexcept(), 0);
}

// ---------------------------------------------------------------------------------------------
// Reports in a development environment

ORV_CHILD_SCENARIO(reports_without_terminal) {
    // Nobody to ask: one line on standard error, and the report is ignored.
    KX_Assert(u"x > 0", u"a.cpp", 1);
    // The same place again: being ignored once does not silence it, so both calls count.
    KX_Assert(u"x > 0", u"a.cpp", 1);
    std::printf("count=%d\n", KXGetAssertionFailureCount());
    std::printf("report=%d\n", KXReportError(u"b.cpp", 2, u"odd", false, nullptr));
    std::fflush(stdout);
    return 0;
}

TEST(KXReportError, WithoutATerminalTheQuestionIsOneLineAndTheReportIsIgnored) {
    // KXDEVENV turns the throw into a question; the scenario catches nothing, so an exception
    // would end it.
    const orvtest::ChildResult result = orvtest::RunScenario("reports_without_terminal", {"KXDEVENV=1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("count"), "2");
    EXPECT_EQ(result.Values().at("report"), "0");
    EXPECT_TRUE(Holds(result.err,
                      "Unexpected situation at a.cpp:1: Assertion failed: \"x > 0\" (ignored: nobody to "
                      "ask)\n"))
        << result.err;
    EXPECT_TRUE(Holds(result.err, "Unexpected situation at b.cpp:2: odd")) << result.err;
}

ORV_CHILD_SCENARIO(always_ignore) {
    for (int i = 0; i < 3; ++i) {
        KX_Assert(u"once", u"a.cpp", 10);
    }
    KX_Assert(u"elsewhere", u"a.cpp", 11);
    std::printf("count=%d\n", KXGetAssertionFailureCount());
    std::fflush(stdout);
    return 0;
}

TEST(KX_Assert, AlwaysIgnoreSilencesThatPlaceOnly) {
    // The loader looks in LD_LIBRARY_PATH before the default folders. KXASSERT_BOX_DIR must be a
    // string literal, as it is joined to the text before it.
    const orvtest::ChildResult result = orvtest::RunScenario(
        "always_ignore", {"KXDEVENV=1", "LD_LIBRARY_PATH=" KXASSERT_BOX_DIR, "KXASSERT_BOX_ANSWER=6"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("count"), "2");
    // The outside dialog was asked for both places, with the choices.
    EXPECT_EQ(result.Values().at("box"), "Abort, Debug, Ignore, Always ignore this assertion");
    // Values() gives one text for a name, so the number of questions has to be counted in the raw
    // output.
    EXPECT_EQ(Count(result.out, "box="), 2u) << result.out;
}

ORV_CHILD_SCENARIO(assert_to_test_scope) {
    KXUnitTest::SetAssertOnError(true);
    int32_t failures = 0;
    {
        KXTestScope scope("scope", false, false);
        try {
            KX_Assert(u"ready", u"x/y.cpp", 5);
        } catch (const KXException&) {
            std::printf("thrown=1\n");
        }
        // Read while the scope still exists; the block then ends the scope before the result is
        // printed.
        failures = scope.GetFailureCount();
    }
    std::printf("failures=%d\n", failures);
    std::fflush(stdout);
    return 0;
}

TEST(KXReportError, HandsTheAssertionToTheActiveTestScope) {
    // Asserting on error turns even a development environment's question into an exception.
    const orvtest::ChildResult result = orvtest::RunScenario("assert_to_test_scope", {"KXDEVENV=1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("thrown"), "1");
    EXPECT_EQ(result.Values().at("failures"), "1");
    // As in the log, the folder is cut off: x/y.cpp is shown as y.cpp.
    EXPECT_TRUE(Holds(result.out, " Source File: y.cpp\n Source line: 5\n")) << result.out;
    EXPECT_TRUE(Holds(result.out, " Unhandled ASSERT:\n")) << result.out;
}

// ---------------------------------------------------------------------------------------------
// Environment

ORV_CHILD_SCENARIO(get_env) {
    // The key that KXGetEnv reads when no subkey is named. KXTEST_BOTH is stored here and also set
    // in the environment, with different texts, so the answer tells which one wins.
    KXRegistryKey machine;
    KXRegistryKey(orvwin::HKEY_LOCAL_MACHINE, u"")
        .CreateSubKey(u"Software\\Vorn\\Flowline\\TessaroCore", machine);
    machine.SetValue(u"KXTEST_BOTH", u"from registry");
    machine.SetValue(u"KXTEST_REGISTRY", u"registry only");
    machine.SetValue(u"Other", u"by value name");
    KXRegistryKey other;
    // A sibling of TessaroCore, not a key below it; the third argument of KXGetEnv selects it.
    KXRegistryKey(orvwin::HKEY_LOCAL_MACHINE, u"").CreateSubKey(u"Software\\Vorn\\Flowline\\Mine", other);
    other.SetValue(u"KXTEST_MINE", u"in a subkey");
    // Stored as a number: the parent expects no answer for it, as if the value were absent.
    machine.SetValue(u"KXTEST_NUMBER", int32_t{5});

    // Prints an absent value as "(none)", so that it differs from a variable that is set but
    // empty.
    const auto show = [](const char* key, const std::optional<KXString>& value) {
        std::printf("%s=%s\n", key, value ? value->AsUTF8().c_str() : "(none)");
    };
    show("both", KXGetEnv(u"KXTEST_BOTH"));
    show("empty", KXGetEnv(u"KXTEST_EMPTY"));
    show("registry", KXGetEnv(u"KXTEST_REGISTRY"));
    show("valueName", KXGetEnv(u"KXTEST_NOWHERE", u"Other"));
    show("subkey", KXGetEnv(u"KXTEST_MINE", nullptr, u"Mine"));
    show("number", KXGetEnv(u"KXTEST_NUMBER"));
    show("missing", KXGetEnv(u"KXTEST_MISSING"));
    // The key is only read, so a store that cannot be written still answers. Root may write anything,
    // so there the process first becomes a user who may only read the store.
    namespace fs = std::filesystem;
    const bool root = geteuid() == 0;
    // Takes the write permission from everyone, the owner too. The execute bits stay, because
    // without them the files in the folder could not be reached.
    fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (root) {
        const uid_t nobody = 65534;
        // The order matters: once the user is changed, the process no longer has the right to
        // change its groups. Setting the real, effective and saved ids together leaves no way back
        // to root.
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            return 4;
        }
        // Changing the user clears this flag, and other processes may then not inspect this one.
        prctl(PR_SET_DUMPABLE, 1);  // so that the leak checker of the sanitizer build may still look
    }
    show("readOnly", KXGetEnv(u"KXTEST_REGISTRY"));
    if (!root) {
        // Gives the owner write access again, without which the folder's contents could not be
        // deleted. A process that gave up root could not do this, and a parent running as root
        // does not need it.
        fs::permissions(Folder(), fs::perms::owner_all);
    }
    std::fflush(stdout);
    return 0;
}

TEST_F(KXDebugTest, GetEnvPrefersTheEnvironmentThenReadsTheMachineKeys) {
    // ORV_ETC puts the registry store into the test's own folder, the same one whose permissions
    // the child changes. The names with a minus must be absent, or the environment would answer
    // before the registry.
    const orvtest::ChildResult result = orvtest::RunScenario(
        "get_env", {FolderVariable(), "ORV_ETC=" + root_.string(), "KXTEST_BOTH=from environment",
                    "KXTEST_EMPTY=", "-KXTEST_REGISTRY", "-KXTEST_MINE", "-KXTEST_NOWHERE", "-KXTEST_NUMBER",
                    "-KXTEST_MISSING"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("both"), "from environment");
    // A variable that is set but empty is an answer, not a reason to go on to the registry.
    EXPECT_EQ(values.at("empty"), "");
    EXPECT_EQ(values.at("registry"), "registry only");
    EXPECT_EQ(values.at("valueName"), "by value name");
    EXPECT_EQ(values.at("subkey"), "in a subkey");
    EXPECT_EQ(values.at("number"), "(none)");
    EXPECT_EQ(values.at("missing"), "(none)");
    EXPECT_EQ(values.at("readOnly"), "registry only");
}

ORV_CHILD_SCENARIO(development_switch) {
    // Asked before the variable is removed. Only then does the second call show whether the first
    // answer is remembered.
    const bool first = KXIsInDevelopmentEnvironment();
    unsetenv("KXDEVENV");
    std::printf("first=%d\nlater=%d\n", first, KXIsInDevelopmentEnvironment());
    KXInitVar();
    std::printf("pool=%d\nfactory=%d\n", KXUseMemoryPool_, KXUseFactory_);
    std::fflush(stdout);
    return 0;
}

TEST(KXIsInDevelopmentEnvironment, KeepsItsFirstAnswer) {
    // KXDEVENV and KX_NO_FACTORY are set but empty, and their mere presence counts: the first
    // answer is 1 and the factory is off. KX_NO_MEMPOOL is absent, so the pool stays on.
    const orvtest::ChildResult result =
        orvtest::RunScenario("development_switch", {"KXDEVENV=", "KX_NO_FACTORY=", "-KX_NO_MEMPOOL"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("first"), "1");
    EXPECT_EQ(result.Values().at("later"), "1");
    EXPECT_EQ(result.Values().at("pool"), "1");
    EXPECT_EQ(result.Values().at("factory"), "0");
}

}  // namespace
