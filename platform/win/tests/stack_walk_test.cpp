/*
 * The tests check that stack capture, symbol lookup and the mapping of signals to Windows
 * exception codes work on real threads and real faults. Fatal faults cannot be survived in the
 * test process, so the program starts itself again with a scenario name in the environment; the
 * child faults, its handler prints key=value lines and exits with 70, and the parent reads them
 * back. Captures of other threads use BlockedThread, which parks a thread in a pipe read and must
 * be released before its read result is looked at. Many checks depend on exact frames, so the
 * helpers are kept out of line and do something after their calls to stay on the stack.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ChildScenario.h"
#include "WinModulePath.h"
#include "WinStackWalk.h"

using orvwin::CaptureStack;
using orvwin::CaptureThreadStack;
using orvwin::FrameSymbol;
using orvwin::SymbolizeAddress;
using orvwin::ThreadStackResult;

namespace {

using namespace std::chrono_literals;

// Keeps a value alive and a call from becoming a tail call, so that its frame stays on the stack.
template <typename T>
void Keep(const T& value) {
    // The template is empty, so no instruction is added. The operand forces the value to exist in
    // a register or in memory at this point, and the memory clobber keeps the compiler from moving
    // memory accesses across it.
    asm volatile("" : : "r,m"(value) : "memory");
}

// Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text comes back.
// For "/a/b.cpp" the last slash is at 2 and the result starts at 3: "b.cpp".
std::string FileName(std::string_view path) {
    return std::string(path.substr(path.find_last_of('/') + 1));
}

// A part of the name is enough, so callers can leave out namespaces and parameter lists that the
// symbol may carry.
bool Names(const FrameSymbol& symbol, const char* function) {
    return symbol.function.find(function) != std::string::npos;
}

bool AnyFrameNames(const std::vector<FrameSymbol>& symbols, const char* function) {
    for (const FrameSymbol& symbol : symbols) {
        if (Names(symbol, function)) {
            return true;
        }
    }
    return false;
}

// Uses the symbolizer shared by the process. Tests that depend on when the modules were read
// create a StackSymbolizer of their own instead. Callers rely on entry i of the result describing
// frames[i].
std::vector<FrameSymbol> Symbolize(const uintptr_t* frames, size_t count) {
    return orvwin::StackSymbolizer::Process().Symbolize(frames, count);
}

// ---------------------------------------------------------------------------------------------
// Scenarios run in a child process of this program: a fatal signal caught by a handler that
// prints the exception code and the first frames, as the error log will.

constexpr size_t kChildFrames = 64;
// One per thread, because the handler runs on the thread that faulted and has to compare the fault
// address with that thread's own stack. PrepareThreadForFaults fills it; before that it holds the
// default bounds.
thread_local orvwin::StackBounds tlsBounds;

// Captures from the interrupted context, not from the handler's own position, so frame 0 is the
// faulting place. The lines go out through dprintf, which writes straight to descriptor 1, so no
// stdio buffer is lost when the process ends with _exit.
void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    uintptr_t frames[kChildFrames];
    const size_t count = orvwin::CaptureStackFromSignal(context, frames, kChildFrames);
    // The bounds decide between two codes for the same SIGSEGV: an address in the guard area just
    // below the stack is a stack overflow, another one an access violation.
    const uint32_t code = orvwin::ExceptionCodeOfSignal(
        signal, info->si_code, reinterpret_cast<uintptr_t>(info->si_addr), tlsBounds);
    dprintf(1, "code=0x%08X\nframes=%zu\n", code, count);
    // Three frames are enough for the parent, which looks at frame0 and frame1. The function name
    // is printed with its length, so it needs no terminator. A frame without symbols gives an
    // empty name before the '|'.
    for (size_t i = 0; i < count && i < 3; ++i) {
        const FrameSymbol symbol = SymbolizeAddress(frames[i]);
        const std::string file = FileName(symbol.sourceFile);
        dprintf(1, "frame%zu=%.*s|%s:%u\n", i, static_cast<int>(symbol.function.size()),
                symbol.function.data(), file.c_str(), symbol.line);
    }
    // Returning would run the faulting instruction again. The status 70 tells the parent that the
    // handler was reached, as opposed to the 2 that RunScenario returns when nothing faulted.
    _exit(70);
}

// Every thread that may fault gets an alternate stack, so that an overflow can still be reported.
void PrepareThreadForFaults() {
    tlsBounds = orvwin::CurrentThreadStackBounds();
    // The kernel keeps the address of this buffer after the function has returned, so it must live
    // as long as the thread does. A plain local would leave the handler running on dead stack
    // memory, and a shared buffer would be used by two threads at once.
    static thread_local std::vector<char> alternate(256 * 1024);
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    sigaltstack(&stack, nullptr);
}

// The handlers count for the whole process, but the bounds and the alternate stack belong to one
// thread. This call therefore covers only the calling thread; the thread-overflow scenario
// prepares its own thread again.
void InstallFatalHandler() {
    orvwin::PrepareStackWalk();
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_SIGINFO gives the handler the fault address and the context it captures from. SA_ONSTACK
    // moves it to the alternate stack; without it an overflowed stack has no room for the handler
    // and the kernel kills the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGFPE, SIGBUS, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
    PrepareThreadForFaults();
}

// The store through the null pointer must stay exactly three lines below this one, so nothing may
// be inserted in between, not even a comment. The pointer itself is volatile so that the compiler
// cannot see that it is null, and the sanitizers are switched off there so that the signal arrives
// instead of their report.
constexpr int kNullWriteLine = __LINE__ + 3;
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

// The jump to address 0 succeeds and the fetch there faults, so the interrupted address is in no
// function. The return address on the stack leads back here, which is why Keep has to follow the
// call: a tail call would leave no frame of this function.
__attribute__((noinline)) void CallThroughNull() {
    void (*volatile function)() = nullptr;
    function();
    Keep(function);
}

// The division is the x86 instruction itself: cltd extends eax into edx, and idivl with a zero
// divisor raises the processor's divide error, which Linux delivers as SIGFPE with FPE_INTDIV.
__attribute__((noinline)) int DivideByZero(int dividend) {
    int divisor = 0;
    Keep(divisor);
    int quotient;
    // In assembly so that the division is really executed, also under the sanitizers.
    asm volatile("cltd\n\tidivl %[divisor]"
                 : "=a"(quotient)
                 : "a"(dividend), [divisor] "r"(divisor)
                 : "rdx", "cc");
    return quotient;
}

// Volatile, so the compiler must read it at every level and cannot assume that the recursion has
// no end. Depth counts up from 0 and so does not meet -1 before the stack is used up.
volatile int glbRecursionEnd = -1;  // never reached: the stack overflows first

__attribute__((noinline)) int Recurse(int depth) {
    if (depth == glbRecursionEnd) {
        return 0;
    }
    // Makes every frame at least 512 bytes, so the 512 KB stack of the thread scenario is used up
    // within 1024 calls. Adding pad[0] after the recursive call keeps the compiler from turning
    // the recursion into a loop that would use no stack.
    volatile char pad[512];
    pad[depth % sizeof pad] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}

// The handler goes in before the scenario is chosen. In the expected run no branch returns,
// because the handler ends the process; an unknown name, or a scenario that comes back without a
// fault, ends in a status other than 70. Kept out of line because it is the expected frame1 of two
// scenarios.
__attribute__((noinline)) int RunScenario(const std::string& scenario) {
    InstallFatalHandler();
    if (scenario == "null-write") {
        WriteThroughNull();
    } else if (scenario == "null-call") {
        CallThroughNull();
    } else if (scenario == "divide") {
        const int quotient = DivideByZero(7);
        Keep(quotient);  // no tail call: RunScenario stays on the stack
        return quotient;
    } else if (scenario == "main-overflow") {
        return Recurse(0);
    } else if (scenario == "thread-overflow") {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 512 * 1024);
        pthread_t thread;
        pthread_create(
            &thread, &attributes,
            [](void*) -> void* {
                // Needed here although InstallFatalHandler has already run: without this thread's
                // own bounds the fault would not be recognised as an overflow, and without its own
                // alternate stack the handler could not start.
                PrepareThreadForFaults();
                Recurse(0);
                return nullptr;
            },
            nullptr);
        // Keeps the main thread waiting while the other one overflows. The handler's _exit ends
        // the whole process, so in the expected run this does not return.
        pthread_join(thread, nullptr);
    }
    return 2;
}

// A child started with ORV_STACKWALK_SCENARIO runs its scenario instead of the tests.
const int glbScenarioExit = [] {
    // Runs during the initialisation of statics, before main, so the test framework does not start
    // and adds nothing to the child's output. Objects of other source files that need dynamic
    // initialisation may not exist yet, which a new scenario has to bear in mind.
    const char* scenario = getenv("ORV_STACKWALK_SCENARIO");
    if (scenario) {
        _exit(RunScenario(scenario));
    }
    return 0;
}();

// Each case starts this same executable as a child and checks the exit status, the code and the
// first two frames. Frame 1 shows that the walk got past the faulting function.
TEST(StackWalkSignals, FatalSignalsGiveTheirCodeAndStartAtTheFault) {
    struct Case {
        const char* scenario;
        const char* code;
        const char* frame0;  // the function the first frame must name ("" none)
        const char* frame1;
    };
    for (const Case& c : {
             Case{"null-write", "0xC0000005", "WriteThroughNull", "RunScenario"},
             // The fault lies outside every module; the walk goes on from the caller.
             Case{"null-call", "0xC0000005", "", "CallThroughNull"},
             Case{"divide", "0xC0000094", "DivideByZero", "RunScenario"},
             Case{"thread-overflow", "0xC00000FD", "Recurse", "Recurse"},
             Case{"main-overflow", "0xC00000FD", "Recurse", "Recurse"},
         }) {
        const auto result = orvtest::RunChild(orvwin::ExecutablePath(), {},
                                              {std::string("ORV_STACKWALK_SCENARIO=") + c.scenario});
        auto values = result.Values();
        EXPECT_EQ(result.exitCode, 70) << c.scenario << "\n" << result.out << result.err;
        EXPECT_EQ(values["code"], c.code) << c.scenario;
        const std::string frame0 = values["frame0"];
        // A frame line reads "function|file:line", so the text up to the '|' is the function
        // alone. For the null call the line begins with '|' and the result is empty.
        const std::string function0 = frame0.substr(0, frame0.find('|'));
        if (*c.frame0) {
            EXPECT_NE(function0.find(c.frame0), std::string::npos) << c.scenario << ": " << frame0;
        } else {
            EXPECT_EQ(function0, "") << c.scenario;
        }
        EXPECT_NE(values["frame1"].find(c.frame1), std::string::npos)
            << c.scenario << ": " << values["frame1"];
    }
}

// Checks that frame 0 is given the line of the faulting store itself, and not the one after it as
// could happen if the address were treated like a return address. It depends on the line count
// kept at kNullWriteLine.
TEST(StackWalkSignals, FaultingLineIsNamed) {
    const auto result =
        orvtest::RunChild(orvwin::ExecutablePath(), {}, {"ORV_STACKWALK_SCENARIO=null-write"});
    EXPECT_NE(result.Values()["frame0"].find("|stack_walk_test.cpp:" + std::to_string(kNullWriteLine)),
              std::string::npos)
        << result.out;
}

// ---------------------------------------------------------------------------------------------

TEST(StackWalk, CaptureNamesTheCallerWithFileAndLine) {
    uintptr_t frames[64];
    // Names the line of the capture call, which must directly follow; an inserted line would make
    // the expected number wrong.
    const uint32_t line = __LINE__ + 1;
    const size_t count = CaptureStack(frames, 64);
    ASSERT_GT(count, 2u);
    const auto symbols = Symbolize(frames, count);
    EXPECT_TRUE(Names(symbols[0], "CaptureNamesTheCallerWithFileAndLine")) << symbols[0].function;
    EXPECT_EQ(FileName(symbols[0].sourceFile), "stack_walk_test.cpp");
    EXPECT_EQ(symbols[0].line, line);
    EXPECT_EQ(symbols[0].modulePath, orvwin::ExecutablePath());
    EXPECT_EQ(symbols[0].moduleName, FileName(orvwin::ExecutablePath()));
    // The capture happens somewhere inside this function, so the address lies above the start of
    // the module and at least one byte past the start of the function.
    EXPECT_LE(symbols[0].moduleBase, frames[0]);
    EXPECT_GT(symbols[0].offset, 0u);
    // The walk runs through the test framework's library down to main.
    EXPECT_TRUE(AnyFrameNames(symbols, "testing::Test::Run")) << count;
    EXPECT_TRUE(AnyFrameNames(symbols, "main"));
}

// Skip counts from the function that calls CaptureStack: 0 starts here, 1 at CaptureInOuter, 2 at
// the test. Inlining or a tail call in either helper would remove a frame and shift that count,
// hence noinline and the Keep after each call.
__attribute__((noinline)) size_t CaptureInInner(uintptr_t* frames, size_t max, size_t skip) {
    const size_t count = CaptureStack(frames, max, skip);
    Keep(count);
    return count;
}

__attribute__((noinline)) size_t CaptureInOuter(uintptr_t* frames, size_t max, size_t skip) {
    const size_t count = CaptureInInner(frames, max, skip);
    Keep(count);
    return count;
}

// A start depth of n puts n + 1 frames of this function on the stack, since the call with depth 0
// makes the capture. Keep after the call prevents a loop in place of the recursion.
__attribute__((noinline)) size_t RecurseAndCapture(int depth, uintptr_t* frames, size_t max) {
    const size_t count = depth == 0 ? CaptureStack(frames, max) : RecurseAndCapture(depth - 1, frames, max);
    Keep(count);
    return count;
}

TEST(StackWalk, SkipAndMaximum) {
    uintptr_t frames[16];
    struct Case {
        size_t skip;
        size_t max;
        const char* frame0;
    };
    // The last case has a maximum of 1, far below the real depth, and must still give the
    // innermost frame rather than the outermost.
    for (const Case& c : {Case{0, 16, "CaptureInInner"}, Case{1, 16, "CaptureInOuter"},
                          Case{2, 16, "SkipAndMaximum"}, Case{0, 1, "CaptureInInner"}}) {
        const size_t count = CaptureInOuter(frames, c.max, c.skip);
        ASSERT_GE(count, 1u);
        EXPECT_LE(count, c.max);
        EXPECT_TRUE(Names(SymbolizeAddress(frames[0]), c.frame0))
            << c.skip << ": " << SymbolizeAddress(frames[0]).function;
    }
    // A skip beyond the end of the stack gives no frames. SIZE_MAX is the hardest such value,
    // because adding anything to it would wrap round to a small skip. No room and no buffer also
    // give 0.
    EXPECT_EQ(CaptureInOuter(frames, 16, SIZE_MAX), 0u);
    EXPECT_EQ(CaptureInOuter(frames, 0, 0), 0u);
    EXPECT_EQ(CaptureInOuter(nullptr, 16, 0), 0u);

    // The walk stops at the maximum the core asks for, however deep the stack.
    std::vector<uintptr_t> deep(1000);
    // Depth 1200 makes 1201 frames of the recursion, more than the 1000 slots, so the first,
    // middle and last slot must all name it. The assertion comes first because a shorter capture
    // would leave slots at 0.
    ASSERT_EQ(RecurseAndCapture(1200, deep.data(), deep.size()), 1000u);
    for (uintptr_t frame : {deep.front(), deep[500], deep.back()}) {
        EXPECT_TRUE(Names(SymbolizeAddress(frame), "RecurseAndCapture"));
    }
}

// ---------------------------------------------------------------------------------------------
// Other threads

__attribute__((noinline)) ssize_t BlockInPipeRead(int fd) {
    char byte = 0;
    const ssize_t result = read(fd, &byte, 1);
    // Work left to do after read, so that this function's frame is still on the stack while the
    // thread is blocked.
    Keep(result);
    return result;
}

// A thread blocked in BlockInPipeRead until Release; optionally with the capture signal blocked.
class BlockedThread {
public:
    // Returns only when the thread has published its id, so Tid() is usable at once. The thread
    // may still be short of the read at that moment; CaptureWhileBlocked waits for that.
    explicit BlockedThread(bool blockCaptureSignal = false) {
        EXPECT_EQ(pipe(pipe_), 0);
        thread_ = std::thread([this, blockCaptureSignal] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, orvwin::StackCaptureSignal());
            if (blockCaptureSignal) {
                // Comes before the id is published, so no request can reach this thread while the
                // signal is still open.
                pthread_sigmask(SIG_BLOCK, &set, nullptr);
            }
            // The kernel's thread id, the same kind that gettid gives the callers of
            // CaptureThreadStack, not a pthread_t.
            tid_.store(gettid());
            readResult_ = BlockInPipeRead(pipe_[0]);
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // a pending request arrives late here
            readErrno_ = errno;
        });
        while (tid_.load() == 0) {
            std::this_thread::yield();
        }
    }
    // Release joins the thread before the pipe is closed, so the blocked read does not lose its
    // descriptor.
    ~BlockedThread() {
        Release();
        close(pipe_[0]);
        close(pipe_[1]);
    }
    pid_t Tid() const { return tid_.load(); }
    // May be called again: after the join the thread is no longer joinable, so the destructor does
    // nothing more when a test has already released it. The single byte lets the read return 1.
    void Release() {
        if (thread_.joinable()) {
            EXPECT_EQ(write(pipe_[1], "x", 1), 1);
            thread_.join();
        }
    }
    // The thread writes this and the errno as plain fields. Read them only after Release, whose
    // join makes the writes visible; the errno means something only when the result is -1.
    ssize_t ReadResult() const { return readResult_; }
    int ReadErrno() const { return readErrno_; }

    // Captures until the thread is inside the read (it may still be on its way there).
    std::vector<FrameSymbol> CaptureWhileBlocked() {
        // Gives up after 500 tries with 2 ms between them, at least a second in all, and then
        // returns an empty list that the callers treat as failure.
        for (int attempt = 0; attempt < 500; ++attempt) {
            uintptr_t frames[64];
            size_t count = 0;
            EXPECT_EQ(CaptureThreadStack(Tid(), frames, 64, count, 5s), ThreadStackResult::Captured);
            auto symbols = Symbolize(frames, count);
            // The function must be in the stack but not on top. If it is on top the thread is
            // still before or after its call to read; if another function is above it, the thread
            // has gone into the C library.
            if (AnyFrameNames(symbols, "BlockInPipeRead") && !Names(symbols[0], "BlockInPipeRead")) {
                return symbols;
            }
            std::this_thread::sleep_for(2ms);
        }
        return {};
    }

private:
    int pipe_[2] = {-1, -1};
    // 0 means that the thread has not started yet; the constructor waits for another value.
    std::atomic<pid_t> tid_{0};
    ssize_t readResult_ = 0;
    int readErrno_ = 0;
    std::thread thread_;
};

// The thread waits in a system call made by the C library, so the first frame must be in that
// module. The search with rfind at position 0 matches only a prefix, so "libc.so.6" passes.
TEST(StackWalkThreads, AnotherThreadsStackNamesWhereItBlocks) {
    BlockedThread blocked;
    const auto symbols = blocked.CaptureWhileBlocked();
    ASSERT_FALSE(symbols.empty()) << "the thread was never seen blocked";
    // The stack starts at the interrupted instruction: no frame of the capture's own handler.
    EXPECT_EQ(symbols[0].moduleName.rfind("libc.so", 0), 0u) << symbols[0].moduleName;
    for (const FrameSymbol& symbol : symbols) {
        EXPECT_FALSE(Names(symbol, "OnCaptureSignal") || Names(symbol, "CaptureStackFromSignal"))
            << symbol.function;
    }
    // The read goes on after the capture instead of failing with EINTR.
    blocked.Release();
    EXPECT_EQ(blocked.ReadResult(), 1) << strerror(blocked.ReadErrno());
}

// A thread that asks for its own stack must see its caller as frame 0, with no frame of the
// capture functions before it.
TEST(StackWalkThreads, OwnThreadIsCapturedDirectly) {
    uintptr_t frames[16];
    size_t count = 0;
    ASSERT_EQ(CaptureThreadStack(gettid(), frames, 16, count, 1s), ThreadStackResult::Captured);
    ASSERT_GT(count, 0u);
    EXPECT_TRUE(Names(SymbolizeAddress(frames[0]), "OwnThreadIsCapturedDirectly"));
}

TEST(StackWalkThreads, UnansweredRequestsFailCleanly) {
    uintptr_t frames[16];
    // Starts at a value that no failure may leave behind, so the check for 0 shows that the count
    // was really reset.
    size_t count = 99;

    // A thread that blocks the signal: a time-out, and its late answer writes nothing.
    BlockedThread deaf(true);
    // Fills the buffer with a pattern so that a write by the late answer would show.
    std::fill(std::begin(frames), std::end(frames), 0xABABu);
    EXPECT_EQ(CaptureThreadStack(deaf.Tid(), frames, 16, count, 200ms), ThreadStackResult::TimedOut);
    EXPECT_EQ(count, 0u);
    // The thread leaves the read, unblocks the signal and so receives the pending request before
    // it ends. Since Release joins it, the buffer is checked after the late answer has had its
    // chance.
    deaf.Release();
    for (uintptr_t frame : frames) {
        EXPECT_EQ(frame, 0xABABu);
    }

    // A thread that is gone, and a thread of another process.
    EXPECT_EQ(CaptureThreadStack(deaf.Tid(), frames, 16, count, 1s), ThreadStackResult::NoSuchThread);
    // The parent's id belongs to a live process, but not to a thread of this one, so it must be
    // refused like an id that is gone. 0 is no thread id at all.
    EXPECT_EQ(CaptureThreadStack(getppid(), frames, 16, count, 1s), ThreadStackResult::NoSuchThread);
    EXPECT_EQ(CaptureThreadStack(0, frames, 16, count, 1s), ThreadStackResult::NoSuchThread);

    // Requests work again afterwards.
    BlockedThread listening;
    EXPECT_FALSE(listening.CaptureWhileBlocked().empty());
    EXPECT_STRNE(orvwin::DescribeThreadStackResult(ThreadStackResult::TimedOut), "");
}

// The main thread ends first and stays a zombie while the process runs on: a thread that has ended,
// however soon after, has no stack to give.
ORV_CHILD_SCENARIO(capture_an_ended_main_thread) {
    // The main thread hands the work to a second thread and ends itself. That thread is detached
    // because nobody is left to join it; it ends the process with _exit.
    const pid_t mainThread = gettid();
    std::thread([mainThread] {
        // In this file the second field is the thread's name in parentheses and the state letter
        // follows. The name may contain ')' itself, so the last one is searched; after it come a
        // space and the letter, hence close[2], with 'Z' for a zombie.
        const std::string stat = "/proc/self/task/" + std::to_string(mainThread) + "/stat";
        // Waits up to about five seconds for the main thread to end. After that the capture is
        // tried anyway and its printed result decides the test.
        for (int i = 0; i < 5000; ++i) {
            char text[512] = {};
            if (FILE* file = std::fopen(stat.c_str(), "r")) {
                const size_t n = std::fread(text, 1, sizeof text - 1, file);
                std::fclose(file);
                const char* close = std::strrchr(text, ')');
                if (n > 0 && close != nullptr && close[2] == 'Z') {
                    break;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        uintptr_t frames[16];
        size_t count = 99;
        const auto result = CaptureThreadStack(mainThread, frames, 16, count, 3s);
        std::printf("result=%s\ncount=%zu\n", orvwin::DescribeThreadStackResult(result), count);
        // _exit does not flush stdio, and stdout is normally fully buffered when it is no
        // terminal, so the lines would be lost without this.
        std::fflush(stdout);
        _exit(0);
    }).detach();
    // Ends only this thread; the process goes on until the detached thread leaves. Returning from
    // here instead could end the process before the capture was made.
    pthread_exit(nullptr);
}

TEST(StackWalkThreads, AThreadThatHasEndedIsNoSuchThread) {
    const auto result = orvtest::RunScenario("capture_an_ended_main_thread");
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.Values()["result"], orvwin::DescribeThreadStackResult(ThreadStackResult::NoSuchThread));
    EXPECT_EQ(result.Values()["count"], "0");
}

// Four requesters make 50 captures each over the same four targets. In one round they aim at
// different threads, as (r + i) % 4 differs for each r, but they run at their own pace and so also
// meet at one target.
TEST(StackWalkThreads, ConcurrentRequestersGetTheirOwnAnswers) {
    std::vector<std::unique_ptr<BlockedThread>> targets;
    for (int i = 0; i < 4; ++i) {
        targets.push_back(std::make_unique<BlockedThread>());
        // Waits until the target sits in its read. From then on each capture of it has to contain
        // BlockInPipeRead, so a missing name means a lost or mixed-up answer.
        ASSERT_FALSE(targets.back()->CaptureWhileBlocked().empty());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> requesters;
    for (int r = 0; r < 4; ++r) {
        // The number r is copied because the loop goes on changing it while the thread runs; the
        // rest outlives the threads, which are joined below.
        requesters.emplace_back([&, r] {
            for (int i = 0; i < 50; ++i) {
                uintptr_t frames[64];
                size_t count = 0;
                const auto result = CaptureThreadStack(targets[(r + i) % 4]->Tid(), frames, 64, count, 5s);
                if (result != ThreadStackResult::Captured ||
                    !AnyFrameNames(Symbolize(frames, count), "BlockInPipeRead")) {
                    ++failures;
                }
            }
        });
    }
    for (auto& requester : requesters) {
        requester.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (auto& target : targets) {
        target->Release();
        // The read was interrupted many times by captures and must still end with its one byte.
        EXPECT_EQ(target->ReadResult(), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Symbols

TEST(StackWalkSymbols, AddressesOfNoModuleAreUnknown) {
    // Executable memory without a file behind it: it could hold code, yet it belongs to no module.
    void* anonymous = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anonymous, MAP_FAILED);
    int onStack = 0;
    // The list also takes 0 and the highest address, where an address less or plus one would wrap
    // round. The result must keep the address asked for even when nothing else is known.
    for (uintptr_t address : {reinterpret_cast<uintptr_t>(anonymous), reinterpret_cast<uintptr_t>(&onStack),
                              uintptr_t{0}, uintptr_t{1}, ~uintptr_t{0}, uintptr_t{0xffffffffff600000}}) {
        const FrameSymbol symbol = SymbolizeAddress(address);
        EXPECT_EQ(symbol.address, address);
        EXPECT_FALSE(symbol.HasModule()) << std::hex << address << " " << symbol.modulePath;
        EXPECT_EQ(symbol.function, "");
        EXPECT_EQ(symbol.sourceFile, "");
        EXPECT_EQ(symbol.line, 0u);
    }
    munmap(anonymous, 4096);
}

TEST(StackWalkSymbols, LibrariesLoadedAndUnloadedLater) {
    uintptr_t frames[8];
    const size_t count = CaptureStack(frames, 8);
    ASSERT_GT(count, 0u);
    // A fresh symbolizer, so that its view of the loaded modules is known to date from before the
    // dlopen below.
    orvwin::StackSymbolizer symbolizer;
    symbolizer.Symbolize(frames, count);  // reads the modules loaded so far

    // A stripped system library loaded afterwards: module and exported name, no line.
    void* library = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto crypt = reinterpret_cast<uintptr_t>(dlsym(library, "crypt"));
    ASSERT_NE(crypt, 0u);
    // One byte into the function, so the offset can be told from a default of 0. The path must be
    // absolute although dlopen was given only a file name.
    const FrameSymbol loaded = symbolizer.Symbolize(crypt + 1);
    EXPECT_EQ(loaded.moduleName, "libcrypt.so.1");
    EXPECT_EQ(loaded.modulePath[0], '/');
    EXPECT_EQ(loaded.function, "crypt");
    EXPECT_EQ(loaded.offset, 1u);
    EXPECT_EQ(loaded.line, 0u);
    dlclose(library);
    // The same address again: an answer remembered from before the dlclose would wrongly still
    // name the library. This needs the library to be really unloaded, so nothing else in the
    // process may hold it.
    EXPECT_FALSE(symbolizer.Symbolize(crypt + 1).HasModule());
}

TEST(StackWalkSymbols, ExitHandlersStillSymbolise) {
    // The main thread's thread-local objects are gone before the exit handlers run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uintptr_t frames[4];
        // Used once before atexit on purpose. Exit handlers and static destructors run in reverse
        // order, so whatever the first use registers is destroyed after the handler below has run.
        SymbolizeAddress(frames[0] = reinterpret_cast<uintptr_t>(&FileName));
        atexit([] {
            // The handler cannot capture anything, since atexit takes a plain function, so it
            // works out the address again.
            const FrameSymbol symbol = SymbolizeAddress(reinterpret_cast<uintptr_t>(&FileName) + 1);
            if (symbol.function.find("FileName") == std::string_view::npos) {
                _exit(3);
            }
        });
        // Has to be exit and not _exit, which would skip the handler. The status stays 0 unless
        // the handler replaces it with 3; a crash shows in the parent as WIFEXITED being false.
        exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StackWalkSymbols, ConcurrentLookUpsAgree) {
    uintptr_t frames[64];
    const size_t count = CaptureStack(frames, 64);
    // Shared by eight threads without any earlier use, so their first look-ups compete to read the
    // modules.
    orvwin::StackSymbolizer symbolizer;
    std::vector<std::vector<FrameSymbol>> answers(8);
    std::vector<std::thread> threads;
    for (auto& answer : answers) {
        // Each thread writes only its own element, and the outer vector has its full size already,
        // so the elements do not move.
        threads.emplace_back([&] { answer = symbolizer.Symbolize(frames, count); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto expected = symbolizer.Symbolize(frames, count);
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.size(), count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(answer[i].function, expected[i].function);
            EXPECT_EQ(answer[i].sourceFile, expected[i].sourceFile);
            EXPECT_EQ(answer[i].line, expected[i].line);
            EXPECT_EQ(answer[i].modulePath, expected[i].modulePath);
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(StackWalkCodes, SignalsMapToWindowsExceptionCodes) {
    // A stack from 0x100000 up to 0x200000 with a guard of 0x1000 bytes below it. The guard covers
    // 0x100000 - 0x1000 = 0xFF000 to 0xFFFFF; the cases test both of its ends and the next address
    // on either side, 0xFEFFF and 0x100000.
    const orvwin::StackBounds stack{0x100000, 0x200000, 0x1000};
    struct Case {
        int signal;
        int code;
        uintptr_t address;
        uint32_t expected;
    };
    // A signal that stands for no exception, such as SIGABRT here, gives 0.
    for (const Case& c : {
             Case{SIGSEGV, SEGV_MAPERR, 0, 0xC0000005},
             Case{SIGSEGV, SEGV_ACCERR, 0x150000, 0xC0000005},
             Case{SIGSEGV, SEGV_MAPERR, 0xFF000, 0xC00000FD},  // the guard area below the stack
             Case{SIGSEGV, SEGV_ACCERR, 0xFFFFF, 0xC00000FD},
             Case{SIGSEGV, SEGV_MAPERR, 0xFEFFF, 0xC0000005},  // below the guard area
             Case{SIGSEGV, SEGV_MAPERR, 0x100000, 0xC0000005},
             Case{SIGSEGV, SI_USER, 0xFF000, 0xC0000005},  // sent, not faulted: no address
             Case{SIGFPE, FPE_INTDIV, 0, 0xC0000094},
             Case{SIGFPE, FPE_INTOVF, 0, 0xC0000095},
             Case{SIGFPE, FPE_FLTDIV, 0, 0xC000008E},
             Case{SIGFPE, FPE_FLTOVF, 0, 0xC0000091},
             Case{SIGFPE, FPE_FLTUND, 0, 0xC0000093},
             Case{SIGFPE, FPE_FLTRES, 0, 0xC000008F},
             Case{SIGFPE, FPE_FLTINV, 0, 0xC0000090},
             Case{SIGILL, ILL_ILLOPC, 0, 0xC000001D},
             Case{SIGILL, ILL_PRVOPC, 0, 0xC0000096},
             Case{SIGILL, ILL_PRVREG, 0, 0xC0000096},
             Case{SIGBUS, BUS_ADRALN, 0, 0x80000002},
             Case{SIGBUS, BUS_ADRERR, 0, 0xC0000006},
             Case{SIGBUS, BUS_OBJERR, 0, 0xC0000006},
             Case{SIGTRAP, TRAP_BRKPT, 0, 0x80000003},
             Case{SIGABRT, SI_TKILL, 0, 0},
         }) {
        EXPECT_EQ(orvwin::ExceptionCodeOfSignal(c.signal, c.code, c.address, stack), c.expected)
            << c.signal << "/" << c.code << " at " << std::hex << c.address;
    }
    // Without known bounds a fault is an access violation.
    EXPECT_EQ(orvwin::ExceptionCodeOfSignal(SIGSEGV, SEGV_MAPERR, 0x10, orvwin::StackBounds{}), 0xC0000005u);
}

TEST(StackWalkCodes, CurrentThreadBoundsHoldItsStack) {
    int local = 0;
    const auto address = reinterpret_cast<uintptr_t>(&local);
    // The first run looks at the test's own thread, the second at a new one, whose stack is set up
    // differently. In both, the address of a local variable must lie from low, inclusive, to high,
    // exclusive.
    for (int run = 0; run < 2; ++run) {
        orvwin::StackBounds bounds;
        uintptr_t inside = 0;
        if (run == 0) {
            bounds = orvwin::CurrentThreadStackBounds();
            inside = address;
        } else {
            std::thread([&] {
                int threadLocal = 0;
                bounds = orvwin::CurrentThreadStackBounds();
                inside = reinterpret_cast<uintptr_t>(&threadLocal);
            }).join();
        }
        EXPECT_LE(bounds.low, inside) << run;
        EXPECT_GT(bounds.high, inside) << run;
        EXPECT_GE(bounds.guardSize, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
}

}  // namespace
