// The record of a fatal signal. The handler runs on the thread's alternate stack, one thread at a
// time. It first writes what needs no allocation and no lock of ours (date, fault, the raw
// addresses of the stack), then, under a watchdog alarm, what needs the symbol engine, which
// allocates and may meet a lock that the faulting code held. Then the process ends through the
// signal, or through the handler that was installed before ours (the sanitizers' report).
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "KXDebug.h"
#include "KXDiagnosticsInternal.h"
#include "KXStackDump.h"
#include "WinStackWalk.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr unsigned kWatchdogSeconds = 20;
// Room for the symbol engine, which runs on it.
constexpr size_t kAltStackSize = 512 * 1024;
constexpr size_t kMaxRawFrames = 128;

struct sigaction glbPrevious[std::size(kFatalSignals)];
std::atomic<pid_t> glbReporter{0};
std::atomic<int> glbSignal{0};

// Read by the handler: a thread's stack bounds tell a stack overflow from another fault.
thread_local orvwin::StackBounds tlsStackBounds __attribute__((tls_model("initial-exec")));

// The thread's alternate signal stack while it has ours; the one it had before comes back when the
// thread ends, through a key's destructor: a thread_local destructor would keep the library mapped
// after its last dlclose (the library loader unloads it).
struct AltStack {
    void* memory = nullptr;
    size_t size = 0;
    stack_t previous{};
};

thread_local AltStack* tlsAltStack = nullptr;
pthread_key_t glbAltStackKey;
bool glbAltStackKeyMade = false;
std::once_flag glbAltStackKeyOnce;

void ReleaseAltStack(void* p) {
    auto* stack = static_cast<AltStack*>(p);
    stack_t current{};
    if (stack->previous.ss_flags & SS_DISABLE) {
        current.ss_flags = SS_DISABLE;
    } else {
        current = stack->previous;
        current.ss_flags = 0;
    }
    sigaltstack(&current, nullptr);
    munmap(stack->memory, stack->size);
    std::free(stack);
    tlsAltStack = nullptr;
}

void InstallAltStack() {
    if (tlsAltStack) {
        return;
    }
    std::call_once(glbAltStackKeyOnce,
                   [] { glbAltStackKeyMade = pthread_key_create(&glbAltStackKey, ReleaseAltStack) == 0; });
    if (!glbAltStackKeyMade) {
        return;
    }
    auto* stack = static_cast<AltStack*>(std::calloc(1, sizeof(AltStack)));
    if (!stack) {
        return;
    }
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = kAltStackSize + page;
    void* mapped =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        std::free(stack);
        return;
    }
    // A guard page below, so that an overflow of the handler itself faults.
    mprotect(mapped, page, PROT_NONE);
    stack_t alternate{};
    alternate.ss_sp = static_cast<char*>(mapped) + page;
    alternate.ss_size = kAltStackSize;
    if (sigaltstack(&alternate, &stack->previous) != 0 || pthread_setspecific(glbAltStackKey, stack) != 0) {
        sigaltstack(&stack->previous, nullptr);
        munmap(mapped, size);
        std::free(stack);
        return;
    }
    stack->memory = mapped;
    stack->size = size;
    tlsAltStack = stack;
}

void OnFatalSignal(int signal, siginfo_t* info, void* context);

// When the library unloads (or the process ends), the signals go back to the handlers that were
// installed before ours, and the unloading thread gets its earlier alternate stack back. Another
// thread that still has one of ours keeps it: it stays mapped, as it cannot be taken from under it.
struct Uninstall {
    ~Uninstall() {
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            struct sigaction current {};
            if (sigaction(kFatalSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
                current.sa_sigaction == OnFatalSignal) {
                sigaction(kFatalSignals[i], &glbPrevious[i], nullptr);
            }
        }
        if (glbAltStackKeyMade) {
            if (tlsAltStack) {
                pthread_setspecific(glbAltStackKey, nullptr);
                ReleaseAltStack(tlsAltStack);
            }
            pthread_key_delete(glbAltStackKey);
        }
    }
};
const Uninstall glbUninstall;

// Text built in a fixed buffer, for the handler.
class RawText {
public:
    void Put(std::string_view text) noexcept {
        const size_t n = std::min(text.size(), sizeof buffer_ - length_);
        std::memcpy(buffer_ + length_, text.data(), n);
        length_ += n;
    }
    void PutDecimal(uint64_t value) noexcept {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (n) {
            Put(std::string_view(&digits[--n], 1));
        }
    }
    void PutHex(uint64_t value) noexcept {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        char digits[16];
        size_t n = 0;
        do {
            digits[n++] = kDigits[value & 15];
            value >>= 4;
        } while (value);
        while (n) {
            Put(std::string_view(&digits[--n], 1));
        }
    }
    void WriteTo(int fd) noexcept {
        const char* p = buffer_;
        size_t left = length_;
        while (left) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        length_ = 0;
    }

private:
    char buffer_[4096];
    size_t length_ = 0;
};

RawText glbRawText;

const char* SignalName(int signal) noexcept {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        default:
            return "SIGABRT";
    }
}

// The handler for the signal, which the calling thread then receives.
void HandleAndUnblock(int signal, void (*handler)(int)) noexcept {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] void Die(int signal) noexcept {
    HandleAndUnblock(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
}

void OnWatchdog(int) {
    Die(glbSignal.load());
}

// DATE, EXCEPTION (or, without a Windows code, the signal as the error) and the raw addresses.
void WriteRawPart(int fd, int signal, uint32_t code, void* context) noexcept {
    static uintptr_t frames[kMaxRawFrames];
    const size_t count = orvwin::CaptureStackFromSignal(context, frames, kMaxRawFrames);
    char now[32];
    KXFormatCTime(time(nullptr), now);
    RawText& text = glbRawText;
    text.Put("\nDATE:      ");
    text.Put(now);
    text.Put("\n");
    if (code != 0) {
        text.Put("EXCEPTION: ");
        text.Put(KXExceptionName(code));
        text.Put(" (0x");
        text.PutHex(code);
        text.Put(")\n");
    } else {
        text.Put("ERROR:     Fatal signal ");
        text.Put(SignalName(signal));
        text.Put("\n");
    }
    text.Put("ADDRESSES:");
    for (size_t i = 0; i < count; ++i) {
        text.Put(" 0x");
        text.PutHex(frames[i]);
    }
    text.Put("\n");
    text.WriteTo(fd);
}

// FILE, LINE, THREAD and the stack with its symbols.
void WriteSymbolPart(int fd, pid_t thread, uint32_t code, void* context) {
    const KXStackDump dump(0, thread, context, code);
    std::string record;
    if (dump.GetSourceFile()[0]) {
        record += std::string("FILE:      ") + dump.GetSourceFile() +
                  "\nLINE:      " + std::to_string(dump.GetSourceLine()) + "\n";
    }
    record += "THREAD:    " + std::to_string(thread) + "\nSTACK:\n" + dump.GetStackText();
    if (record.back() != '\n') {
        record += '\n';
    }
    RawText& text = glbRawText;
    for (size_t at = 0; at < record.size(); at += 2048) {
        text.Put(std::string_view(record).substr(at, 2048));
        text.WriteTo(fd);
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    const pid_t self = gettid();
    pid_t expected = 0;
    if (!glbReporter.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            Die(glbSignal.load());  // a fault inside the report itself
        }
        for (;;) {
            pause();  // the report under way ends the process
        }
    }
    glbSignal = signal;

    HandleAndUnblock(SIGALRM, OnWatchdog);
    alarm(kWatchdogSeconds);

    const int fd = KXErrorLog::Descriptor();
    if (fd >= 0) {
        const uint32_t code = orvwin::ExceptionCodeOfSignal(
            signal, info ? info->si_code : 0, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0,
            tlsStackBounds);
        WriteRawPart(fd, signal, code, context);
        WriteSymbolPart(fd, self, code, context);
    }

    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != signal) {
            continue;
        }
        const struct sigaction& previous = glbPrevious[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) {
                alarm(0);
                previous.sa_sigaction(signal, info, context);
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            alarm(0);
            previous.sa_handler(signal);
        }
    }
    Die(signal);
}

}  // namespace

void KXInstallFatalSignalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Whatever the handler would do for the first time is done here: binding the unwinder and
        // reading the time zone.
        orvwin::PrepareStackWalk();
        tzset();
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            sigaction(kFatalSignals[i], &action, &glbPrevious[i]);
        }
    });
}

void KXInitCatchSignal() {
    tlsStackBounds = orvwin::CurrentThreadStackBounds();
    InstallAltStack();
    KXInstallFatalSignalHandlers();
}
