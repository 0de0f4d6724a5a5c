#include "WinStackWalk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "WinModulePath.h"

#if !defined(__x86_64__)
#error "the stack walker reads x86-64 signal contexts"
#endif

namespace orvwin {
namespace {

// ---------------------------------------------------------------------------------------------
// Capture

// Frames walked inside a signal handler before the interrupted frame; more means the signal frame
// was lost, and the walk gives up rather than record the handler.
constexpr size_t kMaxHandlerFrames = 64;

struct Walk {
    uintptr_t* frames;
    size_t max;
    size_t skip = 0;
    size_t count = 0;
    // From a signal context: nothing is kept before the interrupted frame, which resumes at
    // `resumeAt`; the unwinder marks it as exact (the signal frame before it says so).
    bool fromSignal = false;
    bool resumeIsReturn = false;  // `resumeAt` is a return address put there by us
    uintptr_t resumeAt = 0;
    bool found = false;
    size_t handlerFrames = 0;
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* context, void* argument) {
    Walk& walk = *static_cast<Walk*>(argument);
    int exact = 0;
    const uintptr_t pc = _Unwind_GetIPInfo(context, &exact);
    if (walk.fromSignal && !walk.found) {
        if (!(exact && pc == walk.resumeAt)) {
            return ++walk.handlerFrames < kMaxHandlerFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
        }
        walk.found = true;
        exact = !walk.resumeIsReturn;
    } else if (walk.skip > 0) {
        --walk.skip;
        return _URC_NO_REASON;
    }
    if (pc == 0) {
        return _URC_END_OF_STACK;
    }
    walk.frames[walk.count++] = exact ? pc : pc - 1;
    return walk.count < walk.max ? _URC_NO_REASON : _URC_END_OF_STACK;
}

bool InLoadedModule(uintptr_t address) {
    dl_find_object found;
    return _dl_find_object(reinterpret_cast<void*>(address), &found) == 0;
}

// Reads one word that may lie in unmapped memory; a signal handler cannot afford a second fault.
bool ReadWord(uintptr_t address, uintptr_t& value) {
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void*>(address), sizeof value};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value);
}

// ---------------------------------------------------------------------------------------------
// Another thread's stack: the requester fills the request and signals the thread; the thread's
// handler captures into the requester's buffer. A request that times out is withdrawn under the
// same compare-and-swap the handler must win to write, so a late answer never touches the buffer.

enum : uint32_t { kIdle, kPending, kCapturing, kDone };

struct CaptureRequest {
    std::atomic<uint32_t> state{kIdle};
    std::atomic<uint32_t> sequence{0};
    std::atomic<pid_t> target{0};
    uintptr_t* frames = nullptr;
    size_t max = 0;
    size_t count = 0;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Static storage: the handler must reach it without any lazy construction.
constinit CaptureRequest glbCaptureRequest;

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec& relative) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr,
            0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// A thread that has ended can still take a signal for a moment (its id outlives pthread_join by a
// little; an ended main thread stays a zombie until the process ends), and never answers it.
bool ThreadEnded(pid_t threadId) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(threadId));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return n == 0;
    }
    text[n] = '\0';
    // "tid (name) S ...": the name may hold blanks and parentheses itself.
    const char* close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

void OnCaptureSignal(int, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    CaptureRequest& request = glbCaptureRequest;
    // Only this process may ask; anyone else's signal is ignored.
    const bool ours = info && info->si_code == SI_QUEUE && info->si_pid == getpid();
    const auto sequence = ours ? static_cast<uint32_t>(info->si_value.sival_int) : 0;
    const auto matches = [&] {
        return request.sequence.load(std::memory_order_acquire) == sequence &&
               request.target.load(std::memory_order_acquire) == gettid();
    };
    uint32_t expected = kPending;
    if (ours && matches() &&
        request.state.compare_exchange_strong(expected, kCapturing, std::memory_order_acq_rel)) {
        // The request may have been withdrawn and replaced between the check and the swap.
        if (matches()) {
            request.count = CaptureStackFromSignal(context, request.frames, request.max);
            request.state.store(kDone, std::memory_order_release);
        } else {
            request.state.store(kPending, std::memory_order_release);
        }
        FutexWake(request.state);
    }
    errno = savedErrno;
}

std::mutex& CaptureRequestMutex() {
    static std::mutex mutex;
    return mutex;
}

bool Prepare() {
    static const bool ready = [] {
        // Bind, before any handler needs them, the unwinder's one-time set-up and every function
        // the capture paths call through the procedure linkage table.
        uintptr_t warm[4];
        CaptureStack(warm, 4);
        uintptr_t word = 0;
        ReadWord(reinterpret_cast<uintptr_t>(&warm[0]), word);
        InLoadedModule(reinterpret_cast<uintptr_t>(&Prepare));
        (void)gettid();
        std::atomic<uint32_t> futexWord{1};
        FutexWake(futexWord);

        struct sigaction action {};
        action.sa_sigaction = OnCaptureSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return sigaction(StackCaptureSignal(), &action, nullptr) == 0;
    }();
    return ready;
}

// ---------------------------------------------------------------------------------------------
// Symbols

// The readable name of a symbol table entry, without its version ("@@GLIBC_2.34").
std::string Demangle(const char* symbol) {
    const std::string name(symbol, std::strcspn(symbol, "@"));
    // Only C++ function names: the demangler also reads type names, and "i" would become "int".
    if (name.compare(0, 2, "_Z") != 0) {
        return name;
    }
    int status = 0;
    std::unique_ptr<char, decltype(&free)> plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                 &free);
    return status == 0 && plain ? std::string(plain.get()) : name;
}

// Separate debug files only from the local build-id folder: a crash report must not wait on a
// debug-information server.
int FindLocalDebuginfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr, const char*, const char*,
                       GElf_Word, char** debuginfoFileName) {
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr = 0;
    const int length = dwfl_module_build_id(module, &bits, &vaddr);
    if (length < 2 || !bits) {
        return -1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string path = "/usr/lib/debug/.build-id/";
    for (int i = 0; i < length; ++i) {
        path += kHex[bits[i] >> 4];
        path += kHex[bits[i] & 0xF];
        if (i == 0) {
            path += '/';
        }
    }
    path += ".debug";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        *debuginfoFileName = strdup(path.c_str());
    }
    return fd;
}

const Dwfl_Callbacks kDwflCallbacks = {dwfl_linux_proc_find_elf, FindLocalDebuginfo, nullptr, nullptr};

struct LoadCounts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const LoadCounts&) const = default;
};

// How many modules the process has loaded and unloaded so far; changes when the set changes.
LoadCounts CurrentLoadCounts() {
    LoadCounts counts;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                *static_cast<LoadCounts*>(data) = {info->dlpi_adds, info->dlpi_subs};
            }
            return 1;
        },
        &counts);
    return counts;
}

// Set while this thread is inside a look-up: a signal handler that symbolises on the same thread
// must not wait for locks the interrupted look-up holds.
__attribute__((tls_model("initial-exec"))) thread_local bool tlsInSymbolizer = false;

struct ReentryGuard {
    ReentryGuard() { tlsInSymbolizer = true; }
    ~ReentryGuard() { tlsInSymbolizer = false; }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
};

constexpr size_t kMaxCachedAddresses = 1 << 16;

// Which loaded module an answer was found in; a module unloaded or replaced since no longer matches.
struct ModuleKey {
    const void* map = nullptr;
    const void* start = nullptr;
    const void* ehFrame = nullptr;
    bool operator==(const ModuleKey&) const = default;
};

ModuleKey KeyOf(const dl_find_object& object) {
    return {object.dlfo_link_map, object.dlfo_map_start, object.dlfo_eh_frame};
}

std::string_view FileNameOf(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Each thread keeps the answers it was given last, so that threads symbolising the same stacks
// never write to memory they share.
struct LocalEntry {
    uint64_t owner = 0;  // the symbolizer's id, never reused
    uint64_t generation = 0;
    uintptr_t address = 0;
    ModuleKey module;
    FrameSymbol symbol;
};
constexpr size_t kLocalEntries = 256;
// Set when the thread's answers are gone: a thread may still symbolise after its thread-local
// objects were destroyed (the main thread in the process's exit handlers).
__attribute__((tls_model("initial-exec"))) thread_local bool tlsLocalAnswersGone = false;
struct LocalAnswers {
    std::unique_ptr<std::array<LocalEntry, kLocalEntries>> entries;
    ~LocalAnswers() { tlsLocalAnswersGone = true; }
};
thread_local LocalAnswers tlsLocalAnswers;

// Null once the thread's answers are gone.
LocalEntry* LocalSlot(uintptr_t address) {
    if (tlsLocalAnswersGone) {
        return nullptr;
    }
    if (!tlsLocalAnswers.entries) {
        tlsLocalAnswers.entries = std::make_unique<std::array<LocalEntry, kLocalEntries>>();
    }
    return &(*tlsLocalAnswers.entries)[(address * 0x9E3779B97F4A7C15ull) >> 56];
}

std::atomic<uint64_t> glbNextSymbolizerId{1};

}  // namespace

// ---------------------------------------------------------------------------------------------

void PrepareStackWalk() {
    Prepare();
}

__attribute__((noinline)) size_t CaptureStack(uintptr_t* frames, size_t max, size_t skip) noexcept {
    if (!frames || max == 0) {
        return 0;
    }
    Walk walk{frames, max};
    walk.skip = skip < SIZE_MAX ? skip + 1 : skip;  // and this function's own frame
    _Unwind_Backtrace(OnFrame, &walk);
    return walk.count;
}

size_t CaptureStackFromSignal(void* context, uintptr_t* frames, size_t max) noexcept {
    if (!context || !frames || max == 0) {
        return 0;
    }
    // The unwinder reads the interrupted registers from this very context.
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const auto pc = static_cast<uintptr_t>(registers[REG_RIP]);
    Walk walk{frames, max};
    walk.fromSignal = true;
    walk.resumeAt = pc;
    if (InLoadedModule(pc)) {
        _Unwind_Backtrace(OnFrame, &walk);
        if (!walk.found) {
            frames[0] = pc;
            return 1;
        }
        return walk.count;
    }

    // Outside every module the unwinder would fault reading the code at pc. Most such faults are
    // calls through a null or stale pointer, whose return address is on top of the stack: walk on
    // from there as if that call had already returned.
    frames[0] = pc;
    uintptr_t returnAddress = 0;
    const auto sp = static_cast<uintptr_t>(registers[REG_RSP]);
    if (max == 1 || !ReadWord(sp, returnAddress) || returnAddress == 0 || !InLoadedModule(returnAddress)) {
        return 1;
    }
    const greg_t savedPc = registers[REG_RIP];
    const greg_t savedSp = registers[REG_RSP];
    registers[REG_RIP] = static_cast<greg_t>(returnAddress);
    registers[REG_RSP] = static_cast<greg_t>(sp + sizeof(uintptr_t));
    asm volatile("" ::: "memory");
    walk.frames = frames + 1;
    walk.max = max - 1;
    walk.resumeAt = returnAddress;
    walk.resumeIsReturn = true;
    _Unwind_Backtrace(OnFrame, &walk);
    asm volatile("" ::: "memory");
    registers[REG_RIP] = savedPc;
    registers[REG_RSP] = savedSp;
    if (!walk.found) {
        frames[1] = returnAddress - 1;
        return 2;
    }
    return 1 + walk.count;
}

const char* DescribeThreadStackResult(ThreadStackResult result) noexcept {
    switch (result) {
        case ThreadStackResult::Captured:
            return "captured";
        case ThreadStackResult::NoSuchThread:
            return "no such thread in this process";
        case ThreadStackResult::TimedOut:
            return "the thread did not answer in time (it may block the capture signal)";
        case ThreadStackResult::Unavailable:
            return "the capture signal could not be sent";
    }
    return "unknown result";
}

int StackCaptureSignal() noexcept {
    return SIGRTMIN + 3;
}

ThreadStackResult CaptureThreadStack(pid_t threadId, uintptr_t* frames, size_t max, size_t& count,
                                     std::chrono::milliseconds timeout) {
    count = 0;
    if (threadId <= 0) {
        return ThreadStackResult::NoSuchThread;
    }
    if (!frames) {
        max = 0;
    }
    if (threadId == gettid()) {
        count = CaptureStack(frames, max, 1);
        return ThreadStackResult::Captured;
    }
    if (!Prepare()) {
        return ThreadStackResult::Unavailable;
    }

    std::lock_guard lock(CaptureRequestMutex());
    CaptureRequest& request = glbCaptureRequest;
    const uint32_t sequence = request.sequence.load(std::memory_order_relaxed) + 1;
    request.frames = frames;
    request.max = max;
    request.count = 0;
    request.target.store(threadId, std::memory_order_relaxed);
    request.sequence.store(sequence, std::memory_order_relaxed);
    request.state.store(kPending, std::memory_order_release);

    siginfo_t info{};
    info.si_signo = StackCaptureSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = static_cast<int>(sequence);
    if (syscall(SYS_rt_tgsigqueueinfo, getpid(), threadId, info.si_signo, &info) != 0) {
        const int error = errno;
        request.state.store(kIdle, std::memory_order_release);
        return error == ESRCH ? ThreadStackResult::NoSuchThread : ThreadStackResult::Unavailable;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    for (;;) {
        uint32_t state = request.state.load(std::memory_order_acquire);
        if (state == kDone) {
            break;
        }
        const auto now = Clock::now();
        const bool ended = state == kPending && ThreadEnded(threadId);
        if (state == kPending && (ended || now >= deadline)) {
            if (request.state.compare_exchange_strong(state, kIdle, std::memory_order_acq_rel)) {
                return ended ? ThreadStackResult::NoSuchThread : ThreadStackResult::TimedOut;
            }
            continue;
        }
        // A capture under way always ends (the handler takes no lock): wait for it past the
        // deadline, since it writes into the caller's buffer. A pending one is looked at now and
        // then, in case its thread has ended.
        auto wait = state == kPending
                        ? std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(10))
                        : std::chrono::nanoseconds(std::chrono::milliseconds(1));
        const timespec relative{static_cast<time_t>(wait.count() / 1000000000),
                                static_cast<long>(wait.count() % 1000000000)};
        FutexWait(request.state, state, relative);
    }
    count = request.count;
    request.state.store(kIdle, std::memory_order_release);
    return ThreadStackResult::Captured;
}

// ---------------------------------------------------------------------------------------------

struct StackSymbolizer::Impl {
    struct Cached {
        FrameSymbol symbol;
        ModuleKey module;
    };

    const uint64_t id = glbNextSymbolizerId.fetch_add(1);
    const std::string executable = ExecutablePath();
    // Moves on when the set of modules changes, which retires every thread's kept answers.
    std::atomic<uint64_t> generation{0};

    std::shared_mutex cacheMutex;
    std::unordered_map<uintptr_t, Cached> cache;

    std::mutex dwflMutex;  // libdwfl is not thread-safe; also guards the texts
    Dwfl* dwfl = nullptr;
    LoadCounts reported;
    std::unordered_set<std::string> texts;  // every text handed out, kept for the symbolizer's life

    ~Impl() {
        if (dwfl) {
            dwfl_end(dwfl);
        }
    }

    std::string_view Intern(std::string text) { return *texts.insert(std::move(text)).first; }

    // Without any lock or allocation: for a look-up that interrupted another on the same thread.
    // The module's name is the loader's own text, valid while the module stays loaded.
    FrameSymbol ModuleOnly(uintptr_t address, const dl_find_object& object) const {
        FrameSymbol symbol;
        symbol.address = address;
        const link_map* map = object.dlfo_link_map;
        symbol.modulePath = map && map->l_name && *map->l_name ? std::string_view(map->l_name) : executable;
        symbol.moduleName = FileNameOf(symbol.modulePath);
        symbol.moduleBase = reinterpret_cast<uintptr_t>(object.dlfo_map_start);
        return symbol;
    }

    // Under dwflMutex: the module of `address`, re-reading the process's modules when libraries
    // were loaded or unloaded since they were last read.
    Dwfl_Module* ModuleOf(uintptr_t address) {
        const LoadCounts now = CurrentLoadCounts();
        if (!dwfl || !(now == reported)) {
            if (!dwfl) {
                dwfl = dwfl_begin(&kDwflCallbacks);
                if (!dwfl) {
                    return nullptr;
                }
            }
            dwfl_report_begin(dwfl);
            dwfl_linux_proc_report(dwfl, getpid());
            dwfl_report_end(dwfl, nullptr, nullptr);
            reported = now;
            generation.fetch_add(1, std::memory_order_release);
        }
        return dwfl_addrmodule(dwfl, address);
    }

    FrameSymbol Resolve(uintptr_t address, const dl_find_object& object) {
        FrameSymbol symbol = ModuleOnly(address, object);
        std::lock_guard lock(dwflMutex);
        std::string path(symbol.modulePath);
        if (path[0] != '/') {
            std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
            if (resolved) {
                path = resolved.get();
            }
        }
        symbol.modulePath = Intern(std::move(path));
        symbol.moduleName = FileNameOf(symbol.modulePath);
        if (Dwfl_Module* module = ModuleOf(address)) {
            GElf_Off offset = 0;
            GElf_Sym elfSymbol;
            if (const char* name =
                    dwfl_module_addrinfo(module, address, &offset, &elfSymbol, nullptr, nullptr, nullptr)) {
                symbol.function = Intern(Demangle(name));
                symbol.offset = offset;
            }
            if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
                int number = 0;
                if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                    symbol.sourceFile = Intern(file);
                    symbol.line = number > 0 ? static_cast<uint32_t>(number) : 0;
                }
            }
        }
        if (symbol.function.empty()) {
            // The dynamic symbol table still names exported functions when the file cannot be read.
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_sname && info.dli_saddr) {
                symbol.function = Intern(Demangle(info.dli_sname));
                symbol.offset = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
            }
        }
        return symbol;
    }
};

StackSymbolizer::StackSymbolizer() : impl_(std::make_unique<Impl>()) {}

StackSymbolizer::~StackSymbolizer() = default;

StackSymbolizer& StackSymbolizer::Process() {
    // Never destroyed: threads may still symbolise while the process exits.
    static StackSymbolizer* const instance = new StackSymbolizer;
    return *instance;
}

FrameSymbol StackSymbolizer::Symbolize(uintptr_t address) {
    dl_find_object object;
    if (_dl_find_object(reinterpret_cast<void*>(address), &object) != 0) {
        FrameSymbol unknown;
        unknown.address = address;
        return unknown;
    }
    if (tlsInSymbolizer) {
        return impl_->ModuleOnly(address, object);
    }
    ReentryGuard guard;
    const ModuleKey module = KeyOf(object);
    const uint64_t generation = impl_->generation.load(std::memory_order_acquire);
    LocalEntry* local = LocalSlot(address);
    if (local && local->owner == impl_->id && local->generation == generation && local->address == address &&
        local->module == module) {
        return local->symbol;
    }

    FrameSymbol symbol;
    bool cached = false;
    {
        std::shared_lock lock(impl_->cacheMutex);
        const auto found = impl_->cache.find(address);
        if (found != impl_->cache.end() && found->second.module == module) {
            symbol = found->second.symbol;
            cached = true;
        }
    }
    if (!cached) {
        symbol = impl_->Resolve(address, object);
        std::unique_lock lock(impl_->cacheMutex);
        if (impl_->cache.size() >= kMaxCachedAddresses) {
            impl_->cache.clear();
        }
        impl_->cache.insert_or_assign(address, Impl::Cached{symbol, module});
    }
    if (local) {
        *local =
            LocalEntry{impl_->id, impl_->generation.load(std::memory_order_acquire), address, module, symbol};
    }
    return symbol;
}

std::vector<FrameSymbol> StackSymbolizer::Symbolize(const uintptr_t* frames, size_t count) {
    std::vector<FrameSymbol> symbols;
    symbols.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        symbols.push_back(Symbolize(frames[i]));
    }
    return symbols;
}

// ---------------------------------------------------------------------------------------------

StackBounds CurrentThreadStackBounds() {
    StackBounds bounds;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return bounds;
    }
    void* low = nullptr;
    size_t size = 0;
    size_t guard = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        bounds.low = reinterpret_cast<uintptr_t>(low);
        bounds.high = bounds.low + size;
    }
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    bounds.guardSize = std::max(guard, page);
    if (getpid() == gettid()) {
        // The main thread's stack grows on demand up to its limit; the kernel keeps a gap of
        // 256 pages below it that nothing else is mapped into.
        bounds.guardSize = std::max(bounds.guardSize, 256 * page);
    }
    return bounds;
}

uint32_t ExceptionCodeOfSignal(int signal, int code, uintptr_t faultAddress,
                               const StackBounds& stack) noexcept {
    switch (signal) {
        case SIGSEGV: {
            // A fault address is only meaningful when the kernel raised the signal.
            const uintptr_t guardLow = stack.low > stack.guardSize ? stack.low - stack.guardSize : 0;
            const bool inGuard =
                code > 0 && stack.low != 0 && faultAddress < stack.low && faultAddress >= guardLow;
            return inGuard ? 0xC00000FD : 0xC0000005;
        }
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV:
                    return 0xC0000094;
                case FPE_INTOVF:
                    return 0xC0000095;
                case FPE_FLTDIV:
                    return 0xC000008E;
                case FPE_FLTOVF:
                    return 0xC0000091;
                case FPE_FLTUND:
                    return 0xC0000093;
                case FPE_FLTRES:
                    return 0xC000008F;
                case FPE_FLTSUB:
                    return 0xC000008C;
                default:  // FPE_FLTINV, and a SIGFPE that no instruction raised
                    return 0xC0000090;
            }
        case SIGILL:
            return code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        case SIGBUS:
            return code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGTRAP:
            return 0x80000003;
        default:
            return 0;
    }
}

}  // namespace orvwin
