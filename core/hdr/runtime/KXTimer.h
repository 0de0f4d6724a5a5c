// Callbacks run at scheduled times.
//
// A schedule (KXScheduleI) yields entries, each saying how long to wait: KXScheduleBase is an optional
// first delay (seconds, or until a date-time) followed by an interval repeated `count` times (0: for
// ever). An entry that waits 0 seconds is skipped; an interval of 0 ends the schedule.
//
// A KXTimer follows a schedule on a KXTimerWnd: a timer thread of its own with a deadline queue. All
// state changes of a window's timers run on that thread; other threads hand them over and wait until
// they were handled. One arm lasts at most an hour; longer waits are re-armed. Entries given as a
// date-time are re-examined when the system clock is set. Due callbacks run on a small thread pool of
// the window, made when first needed, or with KXTimer::OnWindowThread on the timer thread itself, one
// run at a time per timer. A timer whose schedule ends deletes itself: its owner must not delete it
// once its last entry has come due.
//
// The default window "DefTimerWnd" is made, and its thread started, with the first timer put on it;
// a program that makes no timer starts no thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <chrono>
#include <utility>
#include <vector>

#include "KXCallback.h"
#include "KXDateTime.h"
#include "KXLock.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXThread;
class KXThreadPool;

class KXScheduleEntry {
public:
    // Relative, 0 seconds.
    KXScheduleEntry() = default;
    // Due at that instant; its relative seconds are those left from now (0 when it has passed).
    explicit KXScheduleEntry(const KXDateTime& at);
    KXScheduleEntry(uint32_t seconds, uint32_t count);

    bool IsRelative() const noexcept { return relative_; }
    // Seconds from the moment the entry was made until it is due.
    uint32_t GetRelative() const noexcept { return relativeSeconds_; }
    // Now plus the seconds of a relative entry; the instant of an absolute one.
    KXDateTime GetAbsolute() const;
    uint32_t GetCount() const noexcept { return count_; }

private:
    bool relative_ = true;
    int64_t value_ = 0;  // seconds, or the instant of an absolute entry
    uint32_t relativeSeconds_ = 0;
    uint32_t count_ = 0;
};

class KXScheduleItrI;

class KXScheduleI {
public:
    virtual ~KXScheduleI() = default;
    // A new iterator over the schedule; the caller owns it.
    virtual KXScheduleItrI* GetItr() = 0;
    virtual KXString AsString() const = 0;
};

class KXScheduleItrI {
public:
    explicit KXScheduleItrI(KXScheduleI* schedule) : schedule_(schedule) {}
    virtual ~KXScheduleItrI() = default;

    // Makes the next entry current; false when the schedule has no more.
    virtual bool Next() = 0;
    virtual void Reset() { state_ = 0; }
    const KXScheduleEntry& GetCurrent() const noexcept { return current_; }

protected:
    KXScheduleI* schedule_;
    int32_t state_ = 0;
    KXScheduleEntry current_;
};

class KXScheduleBase : public KXScheduleI {
public:
    // Every `interval` seconds, `count` times (0: for ever), the first after `firstDelay` seconds when
    // that is not 0.
    KXScheduleBase(uint32_t interval, uint32_t firstDelay, uint32_t count);
    // The first at `start` when it lies ahead, then every `interval` seconds `count` times.
    KXScheduleBase(const KXDateTime& start, uint32_t interval, uint32_t count);

    KXScheduleItrI* GetItr() override;
    // "Every 60 seconds for 3 times, Starting in 10 seconds" (each part only when it applies; a start
    // date-time in the default form of the local zone).
    KXString AsString() const override;

    const KXScheduleEntry& GetFirst() const noexcept { return first_; }
    const KXScheduleEntry& GetInterval() const noexcept { return interval_; }

private:
    KXScheduleEntry first_;
    KXScheduleEntry interval_;
};

class KXScheduleBaseItr : public KXScheduleItrI {
public:
    explicit KXScheduleBaseItr(KXScheduleBase* schedule);
    bool Next() override;

private:
    bool WithinLimit();

    KXScheduleBase* base_;
    uint32_t limit_;
    uint32_t done_ = 0;
};

class KXTimer;

class KXTimerWnd {
public:
    // Makes no thread: ThreadInit or Main does.
    KXTimerWnd(const KXString& name, int poolSize);
    // Delete.
    ~KXTimerWnd();
    KXTimerWnd(const KXTimerWnd&) = delete;
    KXTimerWnd& operator=(const KXTimerWnd&) = delete;

    // The process's default window, made at the first call.
    static KXTimerWnd& GetDefault();

    // Starts the timer thread (named after the window) and returns once it runs its loop; nothing
    // when the loop runs already.
    void ThreadInit();
    // Runs the loop on the calling thread until Delete.
    void Main();
    // Ends the loop and waits for it, waits for the callbacks that run in the pool, then deletes the
    // pool and every timer left, the last first. Not to be called from one of the window's callbacks.
    void Delete();
    // What a change of the system clock does: every armed timer whose current entry is a date-time is
    // woken up and runs when that date-time has come. Called by the loop when the clock is set.
    void TimeChange();

    // The timer of that id, or null.
    KXTimer* FindTimer(uint32_t id);
    const KXString& GetName() const noexcept { return name_; }
    // Null until a callback first needs the pool.
    KXSmartPtr<KXThreadPool> GetPool() const;
    // The id of the thread that runs the loop; 0 while none does.
    uint32_t GetLoopThreadId() const noexcept { return loopThreadId_.load(); }

    // The clock that date-time entries are compared with; null is the system clock. For tests and
    // simulations.
    static void SetWallClock(int64_t (*now)());
    static int64_t WallClockNow();

private:
    friend class KXTimer;

    enum class Request { Arm, Disarm, TimeChange, Quit };
    struct Pending {
        Request request;
        KXTimer* timer;
        bool done = false;
    };
    using Clock = std::chrono::steady_clock;

    // Runs the request on the loop thread and returns once it was handled; at once, on the calling
    // thread, when that is the loop thread; ignored while no loop runs.
    void Send(Request request, KXTimer* timer);
    void Handle(Request request, KXTimer* timer);
    // The body of the thread of ThreadInit.
    void ThreadMain();
    void Pump();
    // Wakes up every timer whose arm has run out.
    void FireDueTimers();
    // Milliseconds until the earliest deadline, -1 for none.
    int NextWait();
    void Arm(KXTimer& timer);
    void Disarm(KXTimer& timer);
    void WakeUp(KXTimer& timer);
    void Remove(KXTimer* timer);
    KXThreadPool& Pool();
    void WakeLoop();

    const KXString name_;
    const int poolSize_;
    std::atomic<uint32_t> timerCounter_{0};
    KXSmartPtr<KXThread> thread_;
    KXSmartPtr<KXThreadPool> pool_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KXTimer*> timers_;
    std::deque<Pending*> requests_;
    // The deadline queue: arm deadlines with the ids of their timers.
    std::set<std::pair<Clock::time_point, uint32_t>> deadlines_;
    bool running_ = false;
    bool loopEnded_ = false;  // a loop ran and ended, or could not start
    std::atomic<uint32_t> loopThreadId_{0};
    int wakeFd_ = -1;
    int clockFd_ = -1;
};

class KXTimer {
public:
    // Flag bit 0: the callback runs on the window's thread, and the pool is not used.
    static constexpr uint32_t OnWindowThread = 1;

    // Takes ownership of the schedule and a reference to the callback; gets id counter + 1 of the
    // window. Puts the timer on the window, unarmed; a timer on the default window starts its thread.
    KXTimer(KXTimerWnd& window, KXScheduleI* schedule, const KXSmartPtr<KXCallback>& callback,
            uint32_t flags = 0);
    // Waits for a running callback, disarms, and leaves the window. A timer whose schedule has ended
    // has deleted itself already.
    virtual ~KXTimer();
    KXTimer(const KXTimer&) = delete;
    KXTimer& operator=(const KXTimer&) = delete;

    // Arms for the schedule's first entry (a schedule without entries fires once at once).
    void Start();
    uint32_t GetId() const noexcept { return id_; }
    // Now plus the seconds left, as of the last arm that followed a disarm.
    KXDateTime GetNextRunTime() const { return KXDateTime(nextRunTime_.load()); }
    // The length of the current arm in seconds (at most 3600); 0 while not armed.
    uint32_t GetArmSeconds() const noexcept { return armSeconds_.load(); }

protected:
    // On the window's thread: the first arm; every arm that follows a disarm; the due entry (runs the
    // callback); the disarm of the deletion.
    virtual void OnNew() {}
    virtual void OnSet();
    virtual void OnCall();
    virtual void OnDel() {}

    // Runs the callback, then arms for the next entry or deletes the timer at the end of the schedule.
    void WrapperCallback();

private:
    friend class KXTimerWnd;

    // What a posted run holds on to: the timer's lock, and the timer while it exists.
    struct Link : KXCallbackArgs {
        KXCriticalSection lock;
        KXTimer* timer = nullptr;
        void Run();
    };

    // Makes the iterator's next entry current; false at the end of the schedule.
    bool NextEntry();

    KXTimerWnd& window_;
    const uint32_t id_;
    bool firstArm_ = true;
    bool armed_ = false;
    std::atomic<bool> deleting_{false};
    KXSmartPtr<KXCallback> callback_;
    const uint32_t flags_;
    const int64_t creationTime_;
    KXScheduleI* schedule_;
    KXScheduleItrI* itr_;
    std::atomic<uint32_t> secondsLeft_{0};
    std::atomic<int64_t> nextRunTime_{0};
    std::atomic<uint32_t> armSeconds_{0};
    KXTimerWnd::Clock::time_point deadline_{};
    KXSmartPtr<Link> link_;
};
