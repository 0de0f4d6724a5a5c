/*
 * Calls timer functions one at a time on the thread that runs the message loop. Constructing a
 * timer links it into a shared list and destroying it unlinks it, both under one lock. The loop
 * sleeps until the nearest due time or the next exit check, runs a due timer's function with the
 * lock released, and then sets its next due time.
 */
#include "KXAppTimer.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "KXApplication.h"

namespace {

// The shortest period, as the window system had it.
constexpr auto kShortestPeriod = std::chrono::milliseconds(10);
// How often the loop looks at the exit request, which a signal handler may have set.
constexpr auto kExitPoll = std::chrono::milliseconds(100);

struct AppTimers {
    std::mutex lock;
    std::condition_variable changed;
    KXAppTimer* first = nullptr;
    // The timer whose function the loop runs, or null.
    const KXAppTimer* running = nullptr;
};

AppTimers& Timers() {
    // Built on first use and complete before the first timer's constructor ends, so it outlives
    // timers that are static objects themselves.
    static AppTimers timers;
    return timers;
}

std::atomic<uint32_t> glbMsgLoopThreadId{0};

uint32_t CallingThreadId() {
    return static_cast<uint32_t>(gettid());
}

}  // namespace

// The first call comes one period after construction. The initial due_ is computed from period_,
// so period_ must be declared before it in the class.
KXAppTimer::KXAppTimer(uint32_t seconds, Function function, void* argument)
    : period_(seconds == 0 ? Clock::duration(kShortestPeriod) : Clock::duration(std::chrono::seconds(seconds))),
      function_(function),
      argument_(argument),
      due_(Clock::now() + period_) {
    AppTimers& timers = Timers();
    {
        std::lock_guard hold(timers.lock);
        next_ = timers.first;
        timers.first = this;
    }
    // Wakes a sleeping loop to count the new timer in; otherwise a 10 ms timer could be held up by
    // the 100 ms poll.
    timers.changed.notify_all();
}

KXAppTimer::~KXAppTimer() {
    AppTimers& timers = Timers();
    std::unique_lock hold(timers.lock);
    if (timers.running == this) {
        // The loop thread must not wait, since it is the one that clears running. Another thread
        // does wait, so the function has returned before the timer goes away.
        if (CallingThreadId() == glbMsgLoopThreadId.load()) {
            timers.running = nullptr;  // destroyed by its own function: the loop forgets it
        } else {
            timers.changed.wait(hold, [&] { return timers.running != this; });
        }
    }
    for (KXAppTimer** link = &timers.first; *link; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
}

uint32_t KXAppTimer::GetMsgLoopThreadID() {
    return glbMsgLoopThreadId.load();
}

void KXAppTimer::SetMsgLoopThreadID(uint32_t threadId) {
    glbMsgLoopThreadId = threadId;
}

void KXAppTimer::RunMessageLoop() {
    SetMsgLoopThreadID(CallingThreadId());
    AppTimers& timers = Timers();
    std::unique_lock hold(timers.lock);
    while (!KXApplication::IsExitRequested()) {
        const Clock::time_point now = Clock::now();
        KXAppTimer* due = nullptr;
        Clock::time_point wakeUp = now + kExitPoll;
        for (KXAppTimer* timer = timers.first; timer; timer = timer->next_) {
            if (timer->due_ <= now) {
                due = timer;
                break;
            }
            wakeUp = std::min(wakeUp, timer->due_);
        }
        if (!due) {
            timers.changed.wait_until(hold, wakeUp);
            continue;
        }
        timers.running = due;
        // The function may create or destroy timers, which takes this same lock. The list can
        // change meanwhile, so each pass runs one timer and then searches afresh.
        hold.unlock();
        due->function_(due->argument_);
        hold.lock();
        // Unless the function destroyed its own timer.
        if (timers.running == due) {
            // Counted from the end of the function: a 1 s timer whose function takes 400 ms starts
            // about every 1.4 s, and calls do not pile up.
            due->due_ = Clock::now() + due->period_;
            timers.running = nullptr;
        }
        timers.changed.notify_all();
    }
}

void KXApplication::RunMessageLoop() {
    KXAppTimer::RunMessageLoop();
}
