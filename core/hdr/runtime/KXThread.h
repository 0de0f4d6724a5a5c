// Threads that run one callback each. Every started thread is kept in a process-wide registry, so
// that it can be waited for, looked up and flagged by its id (the kernel's thread id) until somebody
// waits for it. A thread catches and logs whatever its callback throws, then runs its exit callbacks.
//
// Ownership: a thread held through KXSmartPtr keeps itself alive while its body runs and is deleted
// by its last reference (its destructor waits for the thread to end). A thread held by a plain
// pointer (count 0) is deleted by its owner after it ended, or deletes itself when it ends if
// SetDeleteOnEnd(true) was asked; a thread that somebody holds is never deleted under them.
//
// Priorities are the Windows thread priorities (-15, -2 ... 2, 15), mapped to nice values relative
// to the process's; a change the process is not permitted (raising above the process) is ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KXCallback.h"
#include "KXError.h"
#include "KXLock.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"

// What a Windows thread handle was: the thread's system object, signalled when the thread ends.
// Opaque; the registry owns it from Start until the thread is waited for.
struct KXThreadHandleData;
using KXThreadHandle = KXThreadHandleData*;

// A thread's id and handle. Equality and order look at the id alone.
struct KXThread_t {
    constexpr KXThread_t() noexcept = default;
    constexpr KXThread_t(uint32_t threadId, KXThreadHandle threadHandle) noexcept
        : id(threadId), handle(threadHandle) {}

    constexpr operator unsigned long() const noexcept { return id; }
    constexpr bool operator==(const KXThread_t& other) const noexcept { return id == other.id; }
    constexpr bool operator<(const KXThread_t& other) const noexcept { return id < other.id; }

    uint32_t id = 0;
    KXThreadHandle handle = nullptr;
};

namespace KXThreadPriority {
inline constexpr int Idle = -15;
inline constexpr int Lowest = -2;
inline constexpr int BelowNormal = -1;
inline constexpr int Normal = 0;
inline constexpr int AboveNormal = 1;
inline constexpr int Highest = 2;
inline constexpr int TimeCritical = 15;
// What GetThreadPriority answers when it cannot read the priority.
inline constexpr int ErrorReturn = 0x7FFFFFFF;
}  // namespace KXThreadPriority

class KXThread : public KXCountedImpl<KXRefCountI> {
public:
    // The COM mode of a thread, in the low four bits of its flags.
    enum ComModel { ComNone = 0, ComSingleThreaded = 1, ComMultiThreaded = 2 };

    // Takes a reference to the callback; the flags start with the class's COM mode.
    explicit KXThread(const KXSmartPtr<KXCallback>& callback);
    // Waits for the thread to end (unless it is the calling thread).
    ~KXThread() override;
    KXThread(const KXThread&) = delete;
    KXThread& operator=(const KXThread&) = delete;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // Starts the thread, with that priority when it is not 0. Core error 15 when it was started
    // already; a priority that cannot be set is the result (KXWinLastError) and nothing starts. A
    // thread the system cannot create throws KXException.
    KXErrorID Start(int priority = 0);
    // Waits until the thread has ended; nothing for a thread never started or already joined.
    void Join();
    // While the registry marks the thread running: from Start until its callback has ended.
    bool Exists() const;
    bool IsStarted() const;
    bool IsRunning() const { return IsStarted() && Exists(); }
    KXThread_t GetThreadId() const;

    void SetDeleteOnEnd(bool deleteOnEnd) noexcept { deleteOnEnd_ = deleteOnEnd; }
    bool GetDeleteOnEnd() const noexcept { return deleteOnEnd_; }
    // Exit callbacks run in the order added, on the thread, after its callback.
    void AddExitFunction(const KXSmartPtr<KXCallback>& callback);

    void SetFlag(int flag) noexcept { flags_.fetch_or(flag); }
    bool IsFlagSet(int flag) const noexcept { return (flags_.load() & flag) == flag; }

    bool SetThreadPriority(int priority) const { return SetThreadPriority(GetThreadId(), priority); }
    int GetThreadPriority() const { return GetThreadPriority(GetThreadId()); }

    // The calling thread's id, with a handle that stands for the calling thread.
    static KXThread_t GetCurrentThreadID();
    // The thread registered for the calling thread while its callback runs, else null.
    static KXThread* GetCurrentThreadP();
    // Waits until the thread has ended, in slices of `milliseconds`, then forgets it. A thread that
    // is not registered (never started, or already waited for) throws KXException "Invalid Thread
    // ID". The thread itself does not wait: it is forgotten at once.
    static void WaitForThread(KXThread_t thread, int milliseconds);
    // The flag operations of the thread registered under that id; nothing (false) without one.
    static void SetFlag(unsigned long id, int flag);
    static bool IsFlagSet(unsigned long id, int flag);
    // True when set, or when the process may not raise its thread that far (ignored); false with
    // errno for an invalid priority or a thread that does not exist.
    static bool SetThreadPriority(KXThread_t thread, int priority);
    static int GetThreadPriority(KXThread_t thread);

    // The COM mode of threads made from now on: true is the single-threaded apartment. Returns
    // whether a mode was set before.
    static bool InitializeCOM(bool initialize);
    // Returns the mode set before.
    static ComModel InitializeCOM(ComModel model);
    // Whether the calling thread is in a single-threaded apartment.
    static bool IsSingleThreadedCOMApartment();

    static void Sleep(unsigned seconds);
    static void Milli_sleep(unsigned milliseconds);
    static void yield();

    // Thread-local slots; 0xFFFFFFFF when none is left.
    static uint32_t AllocateThreadKey();
    static void ReleaseThreadKey(uint32_t key);
    static bool Set(uint32_t key, void* value);
    static void* Get(uint32_t key);

protected:
    // The body: runs on the new thread.
    static void StartThreadWrapper(KXThread* thread, bool holdsReference);

private:
    friend struct KXThreadStart;

    std::atomic<bool> deleteOnEnd_{false};
    bool joined_ = false;
    std::mutex exitLock_;
    std::vector<KXSmartPtr<KXCallback>> exitFunctions_;
    KXSmartPtr<KXCallback> callback_;
    std::atomic<int32_t> flags_;
    // Set once, under the registry's lock, by Start.
    std::atomic<uint32_t> id_{0};
    std::atomic<KXThreadHandle> handle_{nullptr};
    // Guards the joined flag; Join holds it while it waits, so that joins wait one after another.
    KXCriticalSection section_;
};

// Writes the stack of every registered thread into the error log, framed by two lines.
void KXDumpAllStacks();
// Names a thread of this process for debuggers and tools (at most 15 bytes are kept); 0xFFFFFFFF is
// the calling thread. Threads not started through KXThread can name only themselves.
void SetThreadName(unsigned long threadId, const char* name);
