#include "KXThread.h"

#include <cxxabi.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ComObject.h"
#include "KXDebug.h"
#include "KXException.h"
#include "KXLockedCOUT.h"
#include "KXMessageSource.h"
#include "KXStackDump.h"

// The thread's system object. The registry holds one reference from Start until the thread is waited
// for, the thread one until it has ended, and a waiter one while it waits.
struct KXThreadHandleData {
    pthread_t thread{};
    pid_t tid = 0;
    std::atomic<int> references{2};

    std::mutex mutex;
    std::condition_variable changed;
    // The start hand-shake, which stands in for a thread created suspended.
    KXThread* owner = nullptr;
    bool holdsReference = false;
    bool published = false;
    bool resume = false;
    bool abandon = false;
    bool ended = false;

    void AddRef() noexcept { references.fetch_add(1); }
    void Release() noexcept {
        if (references.fetch_sub(1) == 1) {
            delete this;
        }
    }
    // True when the thread ended within the time; a negative time waits without limit.
    bool WaitEnded(int milliseconds) {
        std::unique_lock<std::mutex> lock(mutex);
        if (milliseconds < 0) {
            changed.wait(lock, [&] { return ended; });
            return true;
        }
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return ended; });
    }
    bool HasEnded() {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }
};

namespace {

struct RegistryEntry {
    KXThreadHandle handle;
    bool running;
    KXThread* thread;  // null once the callback has ended
};

// Keyed by the kernel's thread id. The kernel may give the id of a thread that ended to a new one
// while the old entry waits to be waited for, so an id may have several entries; the handle tells
// them apart.
struct Registry {
    std::mutex mutex;
    std::multimap<uint32_t, RegistryEntry> entries;
};

Registry& TheRegistry() {
    // Never destroyed: threads may end while the process exits.
    static Registry* registry = new Registry;
    return *registry;
}

using EntryIterator = std::multimap<uint32_t, RegistryEntry>::iterator;

// The entry of that handle; for a handle that is none of them (the calling thread's stand-in), the
// latest entry of the id.
EntryIterator Find(Registry& registry, uint32_t id, KXThreadHandle handle) {
    auto [it, last] = registry.entries.equal_range(id);
    EntryIterator latest = registry.entries.end();
    for (; it != last; ++it) {
        if (it->second.handle == handle) {
            return it;
        }
        latest = it;
    }
    return latest;
}

// The live entry of the calling thread.
EntryIterator FindCurrent(Registry& registry) {
    const pthread_t self = pthread_self();
    auto [it, last] = registry.entries.equal_range(static_cast<uint32_t>(gettid()));
    for (; it != last; ++it) {
        if (pthread_equal(it->second.handle->thread, self)) {
            return it;
        }
    }
    return registry.entries.end();
}

// What stands for the calling thread in GetCurrentThreadID; never dereferenced.
const KXThreadHandle kCurrentThreadHandle = reinterpret_cast<KXThreadHandle>(~uintptr_t{1});

std::atomic<int> glbComModel{KXThread::ComNone};

// KX_THREAD_STACKSIZE, read at the first start: a decimal number of bytes, or the system's default
// (0) when it is not set or not a positive number.
size_t ThreadStackSize() {
    static const size_t size = [] {
        const char* value = std::getenv("KX_THREAD_STACKSIZE");
        if (!value) {
            return size_t{0};
        }
        const long n = std::strtol(value, nullptr, 10);
        if (n <= 0) {
            return size_t{0};
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t wanted =
            std::max(static_cast<size_t>(std::min<long>(n, INT_MAX)), static_cast<size_t>(PTHREAD_STACK_MIN));
        return (wanted + page - 1) / page * page;
    }();
    return size;
}

// The nice value of the process's threads at normal priority: the main thread's.
int BaseNice() {
    static const int base = [] {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno ? 0 : nice;
    }();
    return base;
}

constexpr int kPriorities[] = {KXThreadPriority::Normal,      KXThreadPriority::BelowNormal,
                               KXThreadPriority::AboveNormal, KXThreadPriority::Lowest,
                               KXThreadPriority::Highest,     KXThreadPriority::Idle,
                               KXThreadPriority::TimeCritical};

// The nice value of a Windows priority, or false for a value that is none.
bool NiceOf(int priority, int& nice) {
    int offset;
    switch (priority) {
        case KXThreadPriority::Idle:
            offset = 19;
            break;
        case KXThreadPriority::Lowest:
            offset = 10;
            break;
        case KXThreadPriority::BelowNormal:
            offset = 5;
            break;
        case KXThreadPriority::Normal:
            offset = 0;
            break;
        case KXThreadPriority::AboveNormal:
            offset = -5;
            break;
        case KXThreadPriority::Highest:
            offset = -10;
            break;
        case KXThreadPriority::TimeCritical:
            offset = -20;
            break;
        default:
            return false;
    }
    nice = std::clamp(BaseNice() + offset, -20, 19);
    return true;
}

void Report(const char* text) {
    if (GlbGetTraceLevel() >= 1) {
        KXLockedCOUT console;
        KXLockedCOUT::GetCout(1) << text << std::endl;
    }
}

// Calls the callback; true when it returned. What it throws is logged and ends here.
bool CallGuarded(const KXSmartPtr<KXCallback>& callback) {
    try {
        if (callback) {
            callback->Call();
        }
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must unwind
    } catch (const KXException& exception) {
        exception.LogInErrorFile(KXException::LogOnce);
    } catch (const std::exception& exception) {
        if (GlbGetTraceLevel() >= 1) {
            KXLockedCOUT console;
            KXLockedCOUT::GetCout(1) << "std::exception: " << exception.what() << std::endl;
        }
    } catch (...) {
        Report("unhandled exception");
    }
    return false;
}

}  // namespace

// The start routine of every thread: waits until Start resumes it, runs the body, and signals the
// end last of all, so that a waiter never sees the thread ended while it still runs our code.
struct KXThreadStart {
    static void* Run(void* argument) {
        KXThreadHandleData* handle = static_cast<KXThreadHandleData*>(argument);
        struct Ending {
            KXThreadHandleData* handle;
            ~Ending() {
                {
                    std::lock_guard<std::mutex> lock(handle->mutex);
                    handle->ended = true;
                }
                handle->changed.notify_all();
                handle->Release();
            }
        } ending{handle};

        KXThread* thread;
        bool holdsReference;
        {
            std::unique_lock<std::mutex> lock(handle->mutex);
            handle->tid = gettid();
            handle->published = true;
            handle->changed.notify_all();
            handle->changed.wait(lock, [&] { return handle->resume || handle->abandon; });
            if (handle->abandon) {
                return nullptr;
            }
            thread = handle->owner;
            holdsReference = handle->holdsReference;
        }
        KXThread::StartThreadWrapper(thread, holdsReference);
        return nullptr;
    }
};

KXThread::KXThread(const KXSmartPtr<KXCallback>& callback)
    : callback_(callback), flags_(glbComModel.load()) {}

KXThread::~KXThread() {
    Join();
}

KXErrorID KXThread::Start(int priority) {
    const size_t stackSize = ThreadStackSize();
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> registryLock(registry.mutex);
    if (IsStarted()) {
        return KXErrorID(new KXError(glbKXCOREMsgSourceP, 15));
    }

    KXThreadHandleData* handle = new KXThreadHandleData;
    handle->owner = this;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize) {
        pthread_attr_setstacksize(&attributes, stackSize);
    }
    const int created = pthread_create(&handle->thread, &attributes, &KXThreadStart::Run, handle);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete handle;
        throw KXException(KXString(u"_beginthreadex failed in KXThread::Start()"));
    }
    {
        std::unique_lock<std::mutex> lock(handle->mutex);
        handle->changed.wait(lock, [&] { return handle->published; });
    }
    const KXThread_t started(static_cast<uint32_t>(handle->tid), handle);

    if (priority != 0 && !SetThreadPriority(started, priority)) {
        // The thread ends without running anything; this object stays unstarted.
        const KXErrorID error(new KXWinLastError(errno));
        {
            std::lock_guard<std::mutex> lock(handle->mutex);
            handle->abandon = true;
        }
        handle->changed.notify_all();
        pthread_join(handle->thread, nullptr);
        handle->Release();  // the reference the registry would have had
        return error;
    }

    registry.entries.emplace(started.id, RegistryEntry{handle, true, this});
    // Under the registry's lock, so that a second Start sees the thread started.
    id_.store(started.id);
    handle_.store(handle);
    registryLock.unlock();

    // A counted thread keeps itself alive while its body runs.
    const bool holdsReference = deleteOnEnd_ || CurrentCount() > 0;
    if (holdsReference) {
        AddRef();
    }
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        handle->holdsReference = holdsReference;
        handle->resume = true;
    }
    handle->changed.notify_all();
    return KXErrorID::Success;
}

void KXThread::StartThreadWrapper(KXThread* thread, bool holdsReference) {
    KXInitCatchSignal();
    const int comModel = thread->flags_.load() & 15;
    if (comModel == ComSingleThreaded) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    } else if (comModel == ComMultiThreaded) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }

    const bool returned = CallGuarded(thread->callback_);
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const EntryIterator entry = Find(registry, thread->id_.load(), thread->handle_.load());
        if (entry != registry.entries.end() && entry->second.handle == thread->handle_.load()) {
            entry->second.running = false;
            entry->second.thread = nullptr;
        }
    }

    std::vector<KXSmartPtr<KXCallback>> exitFunctions;
    {
        std::lock_guard<std::mutex> lock(thread->exitLock_);
        exitFunctions = thread->exitFunctions_;
    }
    for (const KXSmartPtr<KXCallback>& exitFunction : exitFunctions) {
        CallGuarded(exitFunction);
    }
    exitFunctions.clear();

    if (comModel == ComSingleThreaded || comModel == ComMultiThreaded) {
        CoUninitialize();
    }
    if (!returned) {
        Report("unhandled exception in KXThread");
    }
    // The last reference deletes the object, here or wherever it is still held.
    if (thread->deleteOnEnd_) {
        if (!holdsReference) {
            thread->AddRef();
        }
        thread->Release();
    } else if (holdsReference) {
        thread->Release();
    }
}

void KXThread::Join() {
    CriticalSectionScope scope(&section_);
    const uint32_t id = id_.load();
    const KXThreadHandle handle = handle_.load();
    if (id == 0 || handle == nullptr || joined_) {
        return;
    }
    try {
        WaitForThread(KXThread_t(id, handle), -1);
    } catch (const KXException&) {
        // Somebody waited for it by its id already: it has ended.
    }
    joined_ = true;
}

bool KXThread::Exists() const {
    const uint32_t id = id_.load();
    const KXThreadHandle handle = handle_.load();
    if (id == 0) {
        return false;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const EntryIterator entry = Find(registry, id, handle);
    return entry != registry.entries.end() && entry->second.handle == handle && entry->second.running;
}

bool KXThread::IsStarted() const {
    return id_.load() != 0;
}

KXThread_t KXThread::GetThreadId() const {
    return KXThread_t(id_.load(), handle_.load());
}

void KXThread::AddExitFunction(const KXSmartPtr<KXCallback>& callback) {
    std::lock_guard<std::mutex> lock(exitLock_);
    exitFunctions_.push_back(callback);
}

KXThread_t KXThread::GetCurrentThreadID() {
    return KXThread_t(static_cast<uint32_t>(gettid()), kCurrentThreadHandle);
}

KXThread* KXThread::GetCurrentThreadP() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const EntryIterator entry = FindCurrent(registry);
    return entry == registry.entries.end() ? nullptr : entry->second.thread;
}

void KXThread::WaitForThread(KXThread_t thread, int milliseconds) {
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    EntryIterator entry = Find(registry, thread.id, thread.handle);
    if (entry == registry.entries.end() || entry->second.handle == nullptr) {
        throw KXException(KXString(u"Invalid Thread ID"));
    }
    KXThreadHandleData* handle = entry->second.handle;
    const bool self = pthread_equal(handle->thread, pthread_self());
    if (!self) {
        // Kept alive while the lock is left: another waiter may forget the thread meanwhile.
        handle->AddRef();
        struct Held {
            KXThreadHandleData* handle;
            ~Held() { handle->Release(); }
        } held{handle};
        const auto lookAgain = [&] {
            entry = Find(registry, thread.id, handle);
            if (entry == registry.entries.end() || entry->second.handle != handle) {
                throw KXException(KXString(u"Invalid Thread ID"));
            }
        };
        const int slice = milliseconds < 0 ? -1 : std::max(milliseconds, 1);
        while (entry->second.running) {
            lock.unlock();
            const bool ended = handle->WaitEnded(slice);
            lock.lock();
            lookAgain();
            if (ended) {
                entry->second.running = false;
            }
        }
        lock.unlock();
        handle->WaitEnded(-1);
        lock.lock();
        lookAgain();
    }
    registry.entries.erase(entry);
    lock.unlock();
    // The thread's resources go with its handle: at once when it has ended, else when it ends.
    if (self) {
        pthread_detach(handle->thread);
    } else {
        pthread_join(handle->thread, nullptr);
    }
    handle->Release();
}

void KXThread::SetFlag(unsigned long id, int flag) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto [it, last] = registry.entries.equal_range(static_cast<uint32_t>(id));
    for (; it != last; ++it) {
        if (it->second.thread) {
            it->second.thread->SetFlag(flag);
            return;
        }
    }
}

bool KXThread::IsFlagSet(unsigned long id, int flag) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto [it, last] = registry.entries.equal_range(static_cast<uint32_t>(id));
    for (; it != last; ++it) {
        if (it->second.thread) {
            return it->second.thread->IsFlagSet(flag);
        }
    }
    return false;
}

bool KXThread::SetThreadPriority(KXThread_t thread, int priority) {
    int nice;
    if (!NiceOf(priority, nice)) {
        errno = EINVAL;
        return false;
    }
    if (thread.id == 0) {
        errno = ESRCH;
        return false;
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread.id), nice) == 0) {
        return true;
    }
    // Raising a thread above what the process may have is ignored, as the system would not allow it.
    return errno == EACCES || errno == EPERM;
}

int KXThread::GetThreadPriority(KXThread_t thread) {
    if (thread.id == 0) {
        return KXThreadPriority::ErrorReturn;
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.id));
    if (nice == -1 && errno != 0) {
        return KXThreadPriority::ErrorReturn;
    }
    // The priority whose nice value is nearest; on a tie the one nearer to normal.
    int best = KXThreadPriority::Normal;
    int bestDistance = INT_MAX;
    for (const int priority : kPriorities) {
        int candidate;
        NiceOf(priority, candidate);
        const int distance = std::abs(candidate - nice);
        if (distance < bestDistance) {
            best = priority;
            bestDistance = distance;
        }
    }
    return best;
}

bool KXThread::InitializeCOM(bool initialize) {
    return glbComModel.exchange(initialize ? ComSingleThreaded : ComNone) != ComNone;
}

KXThread::ComModel KXThread::InitializeCOM(ComModel model) {
    return static_cast<ComModel>(glbComModel.exchange(model));
}

bool KXThread::IsSingleThreadedCOMApartment() {
    constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106u);
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result == kChangedMode) {
        return true;
    }
    if (SUCCEEDED(result)) {
        CoUninitialize();
    }
    return false;
}

void KXThread::Sleep(unsigned seconds) {
    timespec remaining{static_cast<time_t>(seconds), 0};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

void KXThread::Milli_sleep(unsigned milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

void KXThread::yield() {
    sched_yield();
}

uint32_t KXThread::AllocateThreadKey() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(key);
}

void KXThread::ReleaseThreadKey(uint32_t key) {
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

bool KXThread::Set(uint32_t key, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

void* KXThread::Get(uint32_t key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

void KXDumpAllStacks() {
    WriteToErrorLog("\n\n****** Dumping call stack for all threads ******\n");
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        try {
            for (const auto& [id, entry] : registry.entries) {
                // An ended thread has no stack, and its id may be another thread's by now.
                if (entry.handle->HasEnded()) {
                    continue;
                }
                const pid_t tid = static_cast<pid_t>(id);
                const KXStackDump capture(tid, tid);
            }
        } catch (...) {
        }
    }
    WriteToErrorLog("\n****** Call stacks dumped ******\n\n");
}

void SetThreadName(unsigned long threadId, const char* name) {
    if (!name) {
        return;
    }
    // At most 15 bytes, not cutting a UTF-8 sequence.
    size_t n = std::min<size_t>(std::strlen(name), 15);
    while (n > 0 && n < std::strlen(name) && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) {
        --n;
    }
    const std::string shortName(name, n);
    if (threadId == 0xFFFFFFFF || threadId == static_cast<unsigned long>(gettid())) {
        pthread_setname_np(pthread_self(), shortName.c_str());
        return;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto [it, last] = registry.entries.equal_range(static_cast<uint32_t>(threadId));
    for (; it != last; ++it) {
        // The system thread stays valid while its entry is registered.
        if (!it->second.handle->HasEnded()) {
            pthread_setname_np(it->second.handle->thread, shortName.c_str());
            return;
        }
    }
}
