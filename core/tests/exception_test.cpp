// Exceptions with their stacks, and the stack-dump engine behind them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "KXException.h"
#include "KXLockedCOUT.h"
#include "KXMessageSource.h"
#include "KXStackDump.h"
#include "KXStringPrint.h"
#include "KXStringStream.h"

namespace {

using namespace std::chrono_literals;

// Two overloads, because exceptions give their stacks as KXString while dumps and child output
// arrive as std::string.
bool Holds(const KXString& text, const char16_t* part) {
    return text.Find(part) != KXString::npos;
}

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The first frame of a stack text.
std::string FirstLine(const std::string& text) {
    // Without a line break find returns npos, and substr then gives the whole text.
    return text.substr(0, text.find('\n'));
}

std::string FirstLine(const KXString& text) {
    return FirstLine(text.AsUTF8());
}

// Volatile, so the compiler must read it and cannot treat ThrowFromHere as a function that never
// returns.
volatile bool glbFail = true;

// Kept out of line so that it has a frame and a name of its own in the stack; the tests look for
// that name.
__attribute__((noinline)) void ThrowFromHere(const char16_t* message) {
    if (glbFail) {
        throw KXException(KXString(message));
    }
}

// Returns a copy of the caught exception, so the stack taken at the throw has to survive copying.
// The last line is reached only if nothing was thrown, and its exception has no stack.
__attribute__((noinline)) KXException CaughtFromHere(const char16_t* message) {
    try {
        ThrowFromHere(message);
    } catch (const KXException& e) {
        return e;
    }
    return KXException(KXString(), true);
}

// Keeps a call from becoming a tail call, so that the caller's frame stays on the stack.
template <class T>
void Keep(const T& value) {
    // The empty assembler statement takes the value as input and claims to touch memory, so the
    // caller still has work to do after the call whose result it passes in.
    asm volatile("" : : "r,m"(value) : "memory");
}

TEST(KXException, StackBeginsAtTheThrowingFunction) {
    const KXException e = CaughtFromHere(u"failed");
    const KXString& stack = e.Stack();
    // An assertion, since the checks below index the last character, and a null text has none.
    ASSERT_FALSE(stack.IsNull());
    // The first line is the function that built the exception; the capturing machinery is hidden.
    EXPECT_TRUE(Holds(FirstLine(stack), "\t(anonymous namespace)::ThrowFromHere(char16_t const*)"))
        << stack.AsUTF8();
    EXPECT_TRUE(Holds(stack, u"CaughtFromHere"));
    EXPECT_FALSE(Holds(stack, u"KXException::KXException"));
    EXPECT_FALSE(Holds(stack, u"KXStackDumpEngine"));
    EXPECT_EQ(stack[stack.Length() - 1], u'\n');
    EXPECT_STREQ(e.what(), "failed");
    EXPECT_EQ(std::u16string(e.What()), u"failed");
}

TEST(KXException, MessagesAndTheirReports) {
    // The second constructor argument, true, leaves the stack out. The accented letter is one
    // UTF-16 unit in What() but the two bytes C3 A9 in what().
    const KXException plain(KXString(u"caf\u00e9"), true);
    EXPECT_TRUE(plain.Stack().IsNull());
    EXPECT_STREQ(plain.what(), "caf\xC3\xA9");
    EXPECT_EQ(std::u16string(plain.What()), u"caf\u00e9");

    // The report in front of the marker is not part of the message proper.
    const KXException reported(KXString(u"A###***###B"), true);
    EXPECT_STREQ(reported.what(), "B");
    EXPECT_EQ(std::u16string(reported.What()), u"B");

    const KXException copy(reported);
    EXPECT_STREQ(copy.what(), "B");
    KXException assigned(KXString(u"x"), true);
    assigned = plain;
    EXPECT_EQ(std::u16string(assigned.What()), u"caf\u00e9");

    // Read through the standard base class, what() must still drop the report and give only "B".
    const std::exception& standard = reported;
    EXPECT_STREQ(standard.what(), "B");
}

TEST(KXException, SystemErrorsAndMessageSources) {
    // The constructor without a code reads errno, so it must follow this assignment directly. The
    // one below takes EBUSY from its argument instead.
    errno = ENOENT;
    const KXWindowsLastErrorException last;
    EXPECT_EQ(last.GetErrorCode(), ENOENT);
    EXPECT_EQ(std::u16string(last.What()), u"No such file or directory\r\n");
    EXPECT_FALSE(Holds(last.Stack(), u"KXWindowsLastErrorException::"));

    const KXWindowsLastErrorException given(EBUSY);
    EXPECT_EQ(given.GetErrorCode(), EBUSY);
    EXPECT_EQ(std::u16string(given.What()), u"Device or resource busy\r\n");

    const KXMsgException message(15, glbKXCOREMsgSourceP);
    EXPECT_EQ(std::u16string(message.What()), u"The thread is already started.");
    EXPECT_FALSE(message.Stack().IsNull());
}

// Another thread builds exceptions while this one holds the engine's lock: the exceptions' captures
// do not wait for it.
TEST(KXException, CapturesDoNotWaitForTheEngine) {
    // Lives until the end of the test, and the lock is held as long as it does.
    KXStackDump held;
    // The async policy forces a second thread; a deferred task would run in this thread at get(),
    // and wait_for would not report it ready.
    auto done = std::async(std::launch::async, [] {
        int built = 0;
        for (int i = 0; i < 20; ++i) {
            // Counts the exceptions that did get a stack, so a result of 20 also shows that no
            // capture gave up because the lock was taken.
            built += CaughtFromHere(u"x").Stack().IsNull() ? 0 : 1;
        }
        return built;
    });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(done.get(), 20);
}

ORV_CHILD_SCENARIO(disabled_stack) {
    const KXException e = CaughtFromHere(u"x");
    std::printf("stack=%s\n", e.Stack().AsUTF8().c_str());
    return 0;
}

// The first exception makes the process read the switch. Setting the variable afterwards changes
// nothing, so both captures still find ThrowFromHere.
ORV_CHILD_SCENARIO(stack_switch_read_once) {
    const KXException before = CaughtFromHere(u"x");
    setenv("KX_DISABLE_STACK", "1", 1);
    const KXException after = CaughtFromHere(u"x");
    std::printf("before=%d\nafter=%d\n", before.Stack().Find(u"ThrowFromHere") != KXString::npos,
                after.Stack().Find(u"ThrowFromHere") != KXString::npos);
    return 0;
}

TEST(KXException, DisabledStackIsReadOncePerProcess) {
    // Set at all, whatever its value.
    const orvtest::ChildResult disabled = orvtest::RunScenario("disabled_stack", {"KX_DISABLE_STACK="});
    ASSERT_EQ(disabled.exitCode, 0) << disabled.err;
    EXPECT_EQ(disabled.Values().at("stack"), "(Stack disabled - KX_DISABLE_STACK is defined)");

    // The child has to start without the variable, or even the first capture would lack its stack.
    const orvtest::ChildResult late = orvtest::RunScenario("stack_switch_read_once", {"-KX_DISABLE_STACK"});
    ASSERT_EQ(late.exitCode, 0) << late.err;
    EXPECT_EQ(late.Values().at("before"), "1");
    EXPECT_EQ(late.Values().at("after"), "1");
}

// Runs in a child, so the switch of the test process itself stays untouched. With recording off
// the stack is null, unlike the explanatory text that the environment variable leaves.
ORV_CHILD_SCENARIO(stack_recording_off) {
    KXException::SetStackRecording(false);
    const KXException off = CaughtFromHere(u"x");
    KXException::SetStackRecording(true);
    const KXException on = CaughtFromHere(u"x");
    std::printf("off=%d\non=%d\n", off.Stack().IsNull(), on.Stack().Find(u"ThrowFromHere") != KXString::npos);
    return 0;
}

TEST(KXException, StackRecordingSwitchesAtRunTime) {
    EXPECT_TRUE(KXException::StackRecording());
    const orvtest::ChildResult result = orvtest::RunScenario("stack_recording_off", {"-KX_DISABLE_STACK"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("off"), "1");
    EXPECT_EQ(result.Values().at("on"), "1");
}

// Of the four calls for plain-message two write: the first LogOnce and the LogAlways. The second
// LogOnce finds it already written, and so does the call on the copy.
ORV_CHILD_SCENARIO(log_exceptions) {
    // The part in front of the marker is a finished report and is what goes to the log; the
    // message behind it is left out.
    const KXException reported(KXString(u"REPORT-A\n###***###message-B"), true);
    reported.LogInErrorFile();
    const KXException plain = CaughtFromHere(u"plain-message");
    plain.LogInErrorFile(KXException::LogOnce);
    plain.LogInErrorFile(KXException::LogOnce);
    plain.LogInErrorFile(KXException::LogAlways);
    // A copy remembers that it was written.
    const KXException copy(plain);
    copy.LogInErrorFile();
    return 0;
}

TEST(KXException, LogInErrorFileWritesTheReportOnce) {
    const orvtest::ChildResult result = orvtest::RunScenario("log_exceptions");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    EXPECT_TRUE(Holds(out, "REPORT-A\n")) << out;
    EXPECT_FALSE(Holds(out, "message-B"));

    size_t reports = 0;
    // Stepping one past each match lets the next search go on instead of finding the same place
    // again.
    for (size_t at = 0; (at = out.find("EXCEPTION: plain-message\n", at)) != std::string::npos; ++at) {
        ++reports;
    }
    EXPECT_EQ(reports, 2u) << out;
    // The date and the thread number differ from run to run, so the record is checked by its
    // labels and their order.
    const size_t report = out.find(
        "The application encountered an unexpected situation. Please contact "
        "technical support for assistance.\nDATE:      ");
    ASSERT_NE(report, std::string::npos) << out;
    const size_t thread = out.find("\nTHREAD:    ", report);
    const size_t exception =
        out.find("\nEXCEPTION: plain-message\nSTACK:\n\t(anonymous namespace)::ThrowFromHere", report);
    // A missing THREAD line gives npos, the largest value, and fails here. A missing EXCEPTION
    // line would pass, which is why it has its own check below.
    EXPECT_LT(thread, exception);
    EXPECT_NE(exception, std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------------
// Stack dumps

TEST(KXStackDump, ExceptionNames) {
    EXPECT_STREQ(KXExceptionName(0), "KX_STATUS WAIT 0");
    EXPECT_STREQ(KXExceptionName(0xC0000005), "ACCESS VIOLATION");
    EXPECT_STREQ(KXExceptionName(0xC0000094), "INTEGER DIVIDE BY ZERO");
    EXPECT_STREQ(KXExceptionName(0xC00000FD), "STACK OVERFLOW");
    EXPECT_STREQ(KXExceptionName(0xC000013A), "CONTROL C EXIT");
    // An unknown code gets a placeholder name rather than a null pointer, so the result can be
    // printed as it is.
    EXPECT_STREQ(KXExceptionName(0x12345678), "<Undefined exception>");
}

__attribute__((noinline)) std::string DumpHere(bool* repeated) {
    const KXStackDump dump;
    *repeated = dump.IsRepeated();
    // Copies the text while the dump still exists; the caller gets a string that does not depend
    // on it.
    std::string text = dump.GetStackText();
    Keep(text);
    return text;
}

TEST(KXStackDump, RepeatedCapturesOfOnePlace) {
    std::string texts[2];
    bool repeated[2];
    // The loop calls DumpHere from one place in the code, so both stacks agree down to the return
    // addresses. The call further below stands elsewhere and counts as another place.
    for (int i = 0; i < 2; ++i) {
        texts[i] = DumpHere(&repeated[i]);
    }
    EXPECT_FALSE(repeated[0]);
    EXPECT_TRUE(repeated[1]);
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_TRUE(Holds(FirstLine(texts[0]), "DumpHere")) << texts[0];

    // Another place, or a capture in between, is no repetition.
    bool other;
    DumpHere(&other);
    EXPECT_FALSE(other);
    CaughtFromHere(u"between");
    DumpHere(&other);
    EXPECT_FALSE(other);
}

__attribute__((noinline)) std::vector<KXStackSymbolInfo> CurrentStackHere() {
    std::vector<KXStackSymbolInfo> records;
    // The records begin with the function that calls GetCurrentStack, not with GetCurrentStack
    // itself.
    GetCurrentStack(records);
    Keep(records);
    return records;
}

TEST(KXStackDump, CurrentStackAsRecords) {
    const std::vector<KXStackSymbolInfo> first = CurrentStackHere();
    const std::vector<KXStackSymbolInfo> second = CurrentStackHere();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::string(first[0].text), "(anonymous namespace)::CurrentStackHere()");
    // Equal sizes are asserted first, because the loop runs over one vector and indexes both.
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_STREQ(first[i].text, second[i].text);
        EXPECT_EQ(first[i].reserved1, 0);
    }

    KXStringStream out;
    KXDumpStackToStream(out, first);
    // Each record becomes a tab, its text and a line break; offset 0 means that no heading comes
    // before the first frame.
    EXPECT_EQ(out.GetStr().Find(u"\t(anonymous namespace)::CurrentStackHere()\n"), 0u);
    EXPECT_EQ(KXDebug::dumpStackToStreamFnP, nullptr);
}

// A frame with a long name, many times over: a stack text past 32 KB.
template <class T>
__attribute__((noinline)) std::string DeepStack(int depth, T* tag) {
    // The dump is taken at the innermost level, so a depth of 400 gives 401 frames of this
    // function. The tag only selects T, whose long name swells each line, and may be null.
    if (depth == 0) {
        const KXStackDump dump;
        return dump.GetStackText();
    }
    std::string text = DeepStack(depth - 1, tag);
    Keep(text);
    return text;
}

using LongName = std::vector<std::vector<std::vector<std::pair<std::string, std::vector<std::wstring>>>>>;

TEST(KXStackDump, LongStacksKeepTheirEnds) {
    const std::string text = DeepStack<LongName>(400, nullptr);
    EXPECT_LE(text.size(), KXStackDumpEngine::kTextSize);
    const size_t dots = text.find("\n...\n");
    ASSERT_NE(dots, std::string::npos);
    // The marker takes five characters, so 16379 + 5 = 16384: the front part and the marker
    // together fill exactly 16 KB.
    EXPECT_EQ(dots, 16379u);
    // The innermost frames stay in front, the outermost (this test) at the end.
    EXPECT_TRUE(Holds(FirstLine(text), "(anonymous namespace)::DeepStack<")) << text.substr(0, 200);
    // The search starts at the marker, so the name has to stand in the part kept from the end.
    EXPECT_NE(text.find("LongStacksKeepTheirEnds", dots), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

__attribute__((noinline)) std::string RecordHere(uint32_t code, const char* file, const char* message) {
    // The zeros and the null context stand for the calling thread at this point: the printed
    // record carries its thread id and a stack that begins here.
    const KXStackDump dump(0, 0, nullptr, code, file, 42, message);
    KXStringStream out;
    dump.Print(out);
    EXPECT_STREQ(dump.GetExceptionName(), KXExceptionName(code));
    EXPECT_EQ(dump.GetExceptionCode(), code);
    return out.GetStr().AsUTF8();
}

TEST(KXStackDump, PrintedRecords) {
    const std::string error = RecordHere(0xC0000094, "C:\\src\\deep\\place.cpp", "went wrong");
    EXPECT_EQ(error.find("\nThe application encountered an unexpected situation. Please contact technical "
                         "support for assistance.\nDATE:      "),
              0u)
        << error;
    // Skips the date, which changes from run to run; the text before it was compared above, and
    // the rest is compared from here on.
    const std::string tail = error.substr(error.find("\nEXCEPTION: "));
    const std::string expected =
        "\nEXCEPTION: INTEGER DIVIDE BY ZERO (0xC0000094)\nERROR:     went wrong\n"
        "FILE:      place.cpp\nLINE:      42\nTHREAD:    " +
        std::to_string(gettid()) + "\nSTACK:\n\t(anonymous namespace)::RecordHere";
    EXPECT_EQ(tail.substr(0, expected.size()), expected);

    // An event has neither the notice nor the place and the stack.
    const std::string event = RecordHere(0, nullptr, "** STARTED **");
    EXPECT_TRUE(Holds(event, "\nEVENT:     ** STARTED **\n")) << event;
    EXPECT_FALSE(Holds(event, "THREAD:"));
    EXPECT_FALSE(Holds(event, "technical support"));
    // Code 0 has a name in KXExceptionName, yet in a record it means that there is no exception,
    // so the line is left out.
    EXPECT_FALSE(Holds(event, "EXCEPTION:"));

    // Without a file of its own, a record names the place that asked for it.
    const KXStackDump dump;
    EXPECT_STREQ(dump.GetSourceFile(), "exception_test.cpp");
    EXPECT_GT(dump.GetSourceLine(), 0);
}

TEST(KXStackDump, AnotherThreadsStack) {
    // Hands over the thread's id. Waiting for it also ensures that the thread is running before
    // its stack is asked for.
    std::promise<pid_t> started;
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        started.set_value(gettid());
        // Keeps the thread, and with it the stack to be read, alive until the dump is done.
        while (!stop.load()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    const pid_t tid = started.get_future().get();
    std::string text;
    {
        // The inner block ends the dump, and with it the hold on the engine's lock, before the
        // thread is told to stop and joined.
        const KXStackDump dump(tid, tid);
        text = dump.GetStackText();
    }
    stop = true;
    waiter.join();
    // The lambda's symbol contains the name of the function it is written in, which puts the
    // test's name into the waiting thread's frames.
    EXPECT_TRUE(Holds(text, "AnotherThreadsStack")) << text;
    EXPECT_FALSE(Holds(text, "Stack trace not available"));
}

// A fault's own context: the stack begins at the faulting instruction.
void OnFault(int, siginfo_t*, void* context) {
    {
        // The context passed to the handler holds the registers at the fault; with it the stack
        // starts there and not in this handler.
        const KXStackDump dump(gettid(), gettid(), context, 0xC0000005);
        std::printf("first=%s\nfile=%s\n", FirstLine(dump.GetStackText()).c_str(), dump.GetSourceFile());
        KXStringStream record;
        dump.Print(record);
        std::printf("exception=%d\n", Holds(record.GetStr(), u"EXCEPTION: ACCESS VIOLATION (0xC0000005)\n"));
    }
    // _exit does not flush stdio, so the output must be written out first. Returning instead would
    // run the faulting write again.
    std::fflush(stdout);
    _exit(0);
}

// The pointer itself is volatile, so the compiler must load it at the write and cannot reason
// about where it points.
int* volatile glbNowhere = nullptr;

__attribute__((noinline)) void WriteNowhere() {
    *glbNowhere = 1;
}

ORV_CHILD_SCENARIO(fault_context) {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // Without this flag the handler would not be given the context as its third argument.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    // A page that may not be touched: a fault that no sanitizer reports first.
    glbNowhere = static_cast<int*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    WriteNowhere();
    // Reached only if the write did not fault; the parent expects 0, the exit code of the handler.
    return 1;
}

TEST(KXStackDump, FromAFaultsContext) {
    const orvtest::ChildResult result = orvtest::RunScenario("fault_context");
    ASSERT_EQ(result.exitCode, 0) << result.err << result.out;
    EXPECT_TRUE(Holds(result.Values().at("first"), "WriteNowhere")) << result.out;
    // The dump was given no file, so it names the place that built it, the handler in this source,
    // and not the faulting line.
    EXPECT_EQ(result.Values().at("file"), "exception_test.cpp");
    EXPECT_EQ(result.Values().at("exception"), "1");
}

ORV_CHILD_SCENARIO(signal_exception) {
    try {
        KXStackDump dump(gettid(), gettid(), nullptr, 0xC0000005, nullptr, 0, nullptr);
        throw KXSignalException(dump);
    } catch (const KXSignalException& e) {
        // The leading line break puts "number=" on a line of its own after the record, where the
        // parent can read it as a value. %X prints the code as C0000005, without a prefix.
        std::printf("\nnumber=%X\nwhat=%s\n", e.GetSeHNumber(), e.what());
        std::fflush(stdout);
        // Written already: a second, plain call writes nothing more.
        e.LogInErrorFile();
    }
    return 0;
}

TEST(KXSignalException, CarriesTheRecordOfItsCapture) {
    const orvtest::ChildResult result = orvtest::RunScenario("signal_exception");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("number"), "C0000005");
    EXPECT_EQ(result.Values().at("what"), "ACCESS VIOLATION");
    const std::string& out = result.out;
    const size_t record = out.find("EXCEPTION: ACCESS VIOLATION (0xC0000005)\n");
    EXPECT_NE(record, std::string::npos) << out;
    // Searching on from just behind the first match shows that neither the throw nor the later
    // LogInErrorFile wrote a second record.
    EXPECT_EQ(out.find("EXCEPTION: ", record + 1), std::string::npos) << out;
    EXPECT_TRUE(Holds(out, "STACK:\n\t(anonymous namespace)::OrvChildScenario_signal_exception")) << out;
}

}  // namespace
