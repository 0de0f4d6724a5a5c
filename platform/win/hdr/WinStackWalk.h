// Stack walks: the stand-in for the Windows debug-help library. Captures the program counters of
// the calling thread, of a signal's interrupted context and of another thread; turns a program
// counter into module, function and source line; maps fatal signals to Windows exception codes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orvwin {

// Readies the walker for use from signal handlers: binds what the unwinder resolves lazily and
// installs the handler that answers thread-capture requests. Cheap after the first call. Call it
// before a signal handler first captures (capturing another thread calls it itself).
void PrepareStackWalk();

// Captured addresses lie inside the instruction of their frame: the call instruction (the return
// address minus one) or, for the frame a signal interrupted, the interrupted instruction itself.
// That keeps a call at the end of a function attributed to that function and its line.

// The calling thread's stack, innermost first. Frame 0 is the caller of CaptureStack; `skip` drops
// that many further frames. Returns how many addresses were stored (at most `max`). Allocates
// nothing and takes no lock, so it does not serialise threads.
size_t CaptureStack(uintptr_t* frames, size_t max, size_t skip = 0) noexcept;

// From a signal handler: the stack as it was when the signal came, the interrupted (faulting)
// instruction first, without the handler's own frames. `context` is the `ucontext_t*` that the
// handler received as its third argument, never a copy: the walk finds the interrupted frame
// through it and, after a wild jump, adjusts it while it walks. A fault at an address outside
// every loaded module (a call through a null or wild pointer) gives that address first, then the
// caller it would have returned to. Allocates nothing, takes no lock, works on an alternate signal
// stack; returns 0 for a null context. Call PrepareStackWalk once before.
size_t CaptureStackFromSignal(void* context, uintptr_t* frames, size_t max) noexcept;

enum class ThreadStackResult {
    Captured,
    NoSuchThread,  // no thread of this process has that id
    TimedOut,      // the thread did not answer in time (it blocks the capture signal or is stuck)
    Unavailable,   // the capture signal could not be sent or installed
};

// Text for a result, for error logs.
const char* DescribeThreadStackResult(ThreadStackResult result) noexcept;

// The real-time signal through which other threads are asked for their stacks; reserved by this
// layer. A thread that blocks it cannot be captured. A thread that receives it continues where it
// was (the handler restarts interrupted system calls where the kernel allows it; calls that are
// never restarted, such as poll or nanosleep, may return EINTR).
int StackCaptureSignal() noexcept;

// The stack of thread `threadId` (a kernel thread id of this process) at the moment it received
// the capture signal, the interrupted instruction first, in `frames`; `count` receives how many.
// Requests are answered one at a time. After a time-out the buffer is never written again.
ThreadStackResult CaptureThreadStack(pid_t threadId, uintptr_t* frames, size_t max, size_t& count,
                                     std::chrono::milliseconds timeout);

// What is known of one program counter. An address that belongs to no loaded module (anonymous
// memory, null, the kernel) has only `address` set. The texts belong to the symbolizer that gave
// them and stay valid as long as it lives (the process's symbolizer: until the process ends).
struct FrameSymbol {
    uintptr_t address = 0;
    std::string_view modulePath;  // full path of the program or shared library; empty when unknown
    std::string_view moduleName;  // its file name
    uintptr_t moduleBase = 0;
    std::string_view function;    // demangled; empty when no symbol covers the address
    uintptr_t offset = 0;         // of the address from the function's start
    std::string_view sourceFile;  // from the DWARF line tables; empty without debug information
    uint32_t line = 0;

    bool HasModule() const { return !modulePath.empty(); }
};

// Turns program counters into symbols. Keeps the modules it has read and the answers it has given,
// so symbolising the same modules again is cheap; answers already given are found again without
// any lock shared between threads. Notices libraries loaded or unloaded since. Thread-safe. Debug
// information is read from the modules themselves or from the local build-id folder; nothing is
// fetched over the network.
class StackSymbolizer {
public:
    StackSymbolizer();
    ~StackSymbolizer();
    StackSymbolizer(const StackSymbolizer&) = delete;
    StackSymbolizer& operator=(const StackSymbolizer&) = delete;

    // The instance the process shares; it lives until the process ends.
    static StackSymbolizer& Process();

    FrameSymbol Symbolize(uintptr_t address);
    std::vector<FrameSymbol> Symbolize(const uintptr_t* frames, size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline FrameSymbol SymbolizeAddress(uintptr_t address) {
    return StackSymbolizer::Process().Symbolize(address);
}

// A thread's stack: [low, high) is usable, the `guardSize` bytes below `low` are its guard area.
struct StackBounds {
    uintptr_t low = 0;
    uintptr_t high = 0;
    size_t guardSize = 0;
};

// The calling thread's stack bounds. Not for signal handlers (it allocates): read it when a thread
// starts and keep it for the handler.
StackBounds CurrentThreadStackBounds();

// The Windows exception code of a fatal signal, from its number, its si_code, the fault address and
// the faulting thread's stack bounds; 0 for a signal that has none (SIGABRT, for one).
uint32_t ExceptionCodeOfSignal(int signal, int code, uintptr_t faultAddress,
                               const StackBounds& stack) noexcept;

}  // namespace orvwin
