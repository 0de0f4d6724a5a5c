/*
 * Fires timers from one loop thread per window and runs their callbacks on a pool or on the loop
 * thread itself. Other threads pass requests through Send, which waits until the loop has handled
 * them; the loop sleeps in poll until the nearest deadline, a request or a change of the system
 * clock. When an entry is due the timer is disarmed, its callback runs, and the next entry of its
 * schedule is armed, or the timer deletes itself when there is none. mutex_ guards the window's
 * lists, and the lock in a timer's link keeps callback and deletion apart.
 */
#include "KXTimer.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "KXThread.h"
#include "KXThreadPool.h"

namespace {

// One arm of a timer never lasts longer; longer waits are armed again.
constexpr uint32_t kLongestArm = 3600;

std::atomic<int64_t (*)()> glbWallClock{nullptr};
std::atomic<KXTimerWnd*> glbDefaultWindow{nullptr};

uint32_t CallingThreadId() {
    return static_cast<uint32_t>(gettid());
}

// A realtime timer that never expires: setting the system clock cancels it, and reading it then
// fails with ECANCELED. Arm it again after each such read.
void WatchClock(int fd) {
    itimerspec never{};
    never.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr);
}

// True when the system clock was set since the last call.
bool ClockWasSet(int fd) {
    uint64_t expirations;
    if (read(fd, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
        WatchClock(fd);
        return true;
    }
    return false;
}

void Drain(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window

KXTimerWnd::KXTimerWnd(const KXString& name, int poolSize) : name_(name), poolSize_(poolSize) {}

KXTimerWnd::~KXTimerWnd() {
    Delete();
}

KXTimerWnd& KXTimerWnd::GetDefault() {
    static KXTimerWnd window(u"DefTimerWnd", 2);
    glbDefaultWindow.store(&window);
    return window;
}

void KXTimerWnd::SetWallClock(int64_t (*now)()) {
    glbWallClock.store(now);
}

int64_t KXTimerWnd::WallClockNow() {
    const auto now = glbWallClock.load();
    return now ? now() : KXDateTime::GetCurrentDateTime().GetTime_t();
}

void KXTimerWnd::ThreadInit() {
    std::unique_lock lock(mutex_);
    if (!running_ && thread_.IsNull()) {
        KXSmartPtr<KXThread> thread(new KXThread(KXSmartPtr<KXCallback>(
            new KXCallbackMethVoid<KXTimerWnd>(this, &KXTimerWnd::ThreadMain, u"KXTimerWnd::Main"))));
        thread->Start(0);
        thread_ = thread;
    }
    // Waits until the loop can take requests, since Send drops them while none is running;
    // loopEnded_ releases the wait when Main could not set itself up.
    changed_.wait(lock, [this] { return running_ || loopEnded_; });
}

void KXTimerWnd::ThreadMain() {
    SetThreadName(0xFFFFFFFF, name_.AsUTF8().c_str());
    Main();
}

void KXTimerWnd::Main() {
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int clockFd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        if (running_ || wakeFd < 0 || clockFd < 0) {
            loopEnded_ = !running_;
            if (wakeFd >= 0) {
                close(wakeFd);
            }
            if (clockFd >= 0) {
                close(clockFd);
            }
            changed_.notify_all();
            return;
        }
        WatchClock(clockFd);
        wakeFd_ = wakeFd;
        clockFd_ = clockFd;
        running_ = true;
        loopEnded_ = false;
        loopThreadId_ = CallingThreadId();
    }
    changed_.notify_all();
    Pump();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        loopEnded_ = true;
        loopThreadId_ = 0;
        // Requests left over are not carried out; marking them done lets their senders, on whose
        // stacks they lie, return.
        for (Pending* pending : requests_) {
            pending->done = true;
        }
        requests_.clear();
        close(wakeFd_);
        close(clockFd_);
        wakeFd_ = clockFd_ = -1;
    }
    changed_.notify_all();
}

void KXTimerWnd::Pump() {
    for (;;) {
        Pending* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!requests_.empty()) {
                next = requests_.front();
                requests_.pop_front();
            }
        }
        if (next) {
            if (next->request == Request::Quit) {
                return;
            }
            Handle(next->request, next->timer);
            {
                std::lock_guard lock(mutex_);
                // The request lies on the sender's stack and may be gone once the sender sees
                // this, so it is not touched afterwards.
                next->done = true;
            }
            changed_.notify_all();
            continue;
        }
        FireDueTimers();
        // A request queued after the look above has written to the wake descriptor: poll returns.
        pollfd watched[2] = {{wakeFd_, POLLIN, 0}, {clockFd_, POLLIN, 0}};
        if (poll(watched, 2, NextWait()) <= 0) {
            continue;
        }
        if (watched[0].revents) {
            Drain(wakeFd_);
        }
        if (watched[1].revents && ClockWasSet(clockFd_)) {
            Handle(Request::TimeChange, nullptr);
        }
    }
}

// Needs mutex_ held and the loop running: Main closes wakeFd_ under the same mutex.
void KXTimerWnd::WakeLoop() {
    const uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void KXTimerWnd::Send(Request request, KXTimer* timer) {
    // The loop thread would wait for itself, so it handles its own requests at once.
    if (loopThreadId_.load() == CallingThreadId()) {
        Handle(request, timer);
        return;
    }
    Pending pending{request, timer};
    std::unique_lock lock(mutex_);
    if (!running_) {
        return;
    }
    requests_.push_back(&pending);
    WakeLoop();
    changed_.wait(lock, [&pending] { return pending.done; });
}

void KXTimerWnd::Handle(Request request, KXTimer* timer) {
    switch (request) {
        case Request::Arm:
            Arm(*timer);
            break;
        case Request::Disarm:
            Disarm(*timer);
            break;
        case Request::TimeChange: {
            std::vector<uint32_t> ids;
            {
                std::lock_guard lock(mutex_);
                for (const KXTimer* each : timers_) {
                    ids.push_back(each->id_);
                }
            }
            // Callbacks run on this thread may delete timers: each is looked up again.
            for (const uint32_t id : ids) {
                KXTimer* each = FindTimer(id);
                // Relative entries do not depend on the clock, and WakeUp would charge them a
                // whole arm. Timers whose callback is waiting or running are not armed, and those
                // with 0 seconds left fire by their deadline anyway.
                if (each && each->armed_ && !each->itr_->GetCurrent().IsRelative() && each->secondsLeft_ != 0) {
                    WakeUp(*each);
                }
            }
            break;
        }
        case Request::Quit:
            break;
    }
}

void KXTimerWnd::FireDueTimers() {
    // Read once for the whole pass, so that a timer armed again with 0 seconds normally falls due
    // in the next pass, after waiting requests had their turn.
    const Clock::time_point now = Clock::now();
    for (;;) {
        uint32_t id;
        {
            std::lock_guard lock(mutex_);
            if (deadlines_.empty() || deadlines_.begin()->first > now) {
                return;
            }
            id = deadlines_.begin()->second;
            deadlines_.erase(deadlines_.begin());
        }
        if (KXTimer* timer = FindTimer(id)) {
            WakeUp(*timer);
        }
    }
}

int KXTimerWnd::NextWait() {
    std::lock_guard lock(mutex_);
    if (deadlines_.empty()) {
        return -1;
    }
    // Rounded up: 0.4 ms left gives 1, where 0 would spin until the deadline. The longest arm,
    // 3600 s, is 3,600,000 ms and fits an int.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    return static_cast<int>(std::max<int64_t>(wait.count(), 0));
}

void KXTimerWnd::Arm(KXTimer& timer) {
    // armed_ stays true across the arms of one long wait, so OnSet runs once per entry, and
    // firstArm_ lets OnNew run once per timer.
    if (!timer.armed_) {
        if (timer.firstArm_) {
            timer.firstArm_ = false;
            timer.OnNew();
        }
        timer.OnSet();
        timer.armed_ = true;
    }
    // A relative entry of 9000 s is armed for 3600, 3600 and 1800 s.
    const uint32_t seconds = std::min(timer.secondsLeft_.load(), kLongestArm);
    std::lock_guard lock(mutex_);
    // The set is ordered by deadline, so the old pair must go before deadline_ changes.
    deadlines_.erase({timer.deadline_, timer.id_});
    timer.armSeconds_ = seconds;
    timer.deadline_ = Clock::now() + std::chrono::seconds(seconds);
    deadlines_.insert({timer.deadline_, timer.id_});
}

void KXTimerWnd::Disarm(KXTimer& timer) {
    if (timer.deleting_.exchange(false)) {
        timer.OnDel();
        Remove(&timer);
    }
    timer.armed_ = false;
    std::lock_guard lock(mutex_);
    deadlines_.erase({timer.deadline_, timer.id_});
    timer.armSeconds_ = 0;
}

// When the arm has run out, or the clock was set: an entry is due when its seconds are used up, or
// when its date-time has come.
void KXTimerWnd::WakeUp(KXTimer& timer) {
    uint32_t left = timer.secondsLeft_;
    bool due = left == 0;
    if (!due) {
        const KXScheduleEntry& entry = timer.itr_->GetCurrent();
        if (entry.IsRelative()) {
            left -= std::min(left, timer.armSeconds_.load());
        } else {
            // Worked out anew from the wall clock at each wake-up, so that a changed clock is
            // followed. A date-time 5000 s ahead is armed for 3600 s, then for about 1400; one
            // that is 100 s past gives -100, clamped to 0, and is due.
            const int64_t remaining = entry.GetAbsolute().GetTime_t() - WallClockNow();
            left = static_cast<uint32_t>(std::clamp<int64_t>(remaining, 0, UINT32_MAX));
        }
        due = left == 0;
    }
    timer.secondsLeft_ = left;
    if (due) {
        timer.OnCall();
    } else {
        Arm(timer);
    }
}

void KXTimerWnd::Remove(KXTimer* timer) {
    std::lock_guard lock(mutex_);
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    deadlines_.erase({timer->deadline_, timer->id_});
}

KXThreadPool& KXTimerWnd::Pool() {
    std::lock_guard lock(mutex_);
    if (pool_.IsNull()) {
        pool_ = new KXThreadPool(poolSize_, nullptr, nullptr, true, true, 0);
    }
    return *pool_;
}

KXSmartPtr<KXThreadPool> KXTimerWnd::GetPool() const {
    std::lock_guard lock(mutex_);
    return pool_;
}

KXTimer* KXTimerWnd::FindTimer(uint32_t id) {
    std::lock_guard lock(mutex_);
    for (KXTimer* timer : timers_) {
        if (timer->id_ == id) {
            return timer;
        }
    }
    return nullptr;
}

void KXTimerWnd::TimeChange() {
    // Serves a clock put in by SetWallClock, whose jumps the clock descriptor does not report.
    Send(Request::TimeChange, nullptr);
}

// Must not run on the loop thread, which would wait for itself. The loop goes first, so that no
// timer fires while the pool is taken down; Pump never marks the quit request done, hence the wait
// on running_.
void KXTimerWnd::Delete() {
    {
        std::unique_lock lock(mutex_);
        if (running_) {
            Pending quit{Request::Quit, nullptr};
            requests_.push_back(&quit);
            WakeLoop();
            changed_.wait(lock, [this] { return !running_; });
        }
    }
    KXSmartPtr<KXThread> thread;
    KXSmartPtr<KXThreadPool> pool;
    {
        // Both are moved out under the lock but let go without it, as running callbacks may still
        // need mutex_ to finish.
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
        pool = std::move(pool_);
    }
    thread = 0;  // waits for the thread to end
    pool = 0;    // waits for the callbacks that run
    for (;;) {
        KXTimer* last;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty()) {
                return;
            }
            last = timers_.back();
        }
        delete last;
    }
}

// ---------------------------------------------------------------------------------------------
// The timer

KXTimer::KXTimer(KXTimerWnd& window, KXScheduleI* schedule, const KXSmartPtr<KXCallback>& callback,
                 uint32_t flags)
    : window_(window),
      id_(window.timerCounter_.fetch_add(1) + 1),
      callback_(callback),
      flags_(flags),
      creationTime_(KXTimerWnd::WallClockNow()),
      schedule_(schedule),
      itr_(schedule->GetItr()),
      link_(new Link) {
    // The timer owns the schedule and its iterator and deletes both. The counted link can outlive
    // the timer, for callbacks still waiting in the pool.
    link_->timer = this;
    if (&window == glbDefaultWindow.load()) {
        window.ThreadInit();
    }
    std::lock_guard lock(window.mutex_);
    window.timers_.push_back(this);
}

KXTimer::~KXTimer() {
    // Waits for a running callback; runs posted after this find the timer gone.
    link_->lock.Lock();
    link_->timer = nullptr;
    deleting_ = true;
    // Left before Send: the loop thread may be waiting for this lock to run the callback, and
    // could not serve the request meanwhile.
    link_->lock.Unlock();
    window_.Send(KXTimerWnd::Request::Disarm, this);
    // Disarm has done this already if the loop handled it; without a running loop only this line
    // does.
    window_.Remove(this);
    delete itr_;
    delete schedule_;
}

bool KXTimer::NextEntry() {
    if (!itr_->Next()) {
        return false;
    }
    secondsLeft_ = itr_->GetCurrent().GetRelative();
    return true;
}

void KXTimer::Start() {
    link_->lock.Lock();
    NextEntry();
    link_->lock.Unlock();
    window_.Send(KXTimerWnd::Request::Arm, this);
}

void KXTimer::OnSet() {
    nextRunTime_ = KXTimerWnd::WallClockNow() + secondsLeft_.load();
}

void KXTimer::OnCall() {
    // Disarmed first, so that a clock change does not fire the same entry again while its callback
    // waits or runs.
    window_.Send(KXTimerWnd::Request::Disarm, this);
    if (flags_ & OnWindowThread) {
        WrapperCallback();
        return;
    }
    window_.Pool().Post(KXSmartPtr<KXCallback>(
        new KXCallbackMethVoid<Link>(link_, &Link::Run, u"KXTimer::WrapperCallback", link_)));
}

void KXTimer::WrapperCallback() {
    link_->Run();
}

void KXTimer::Link::Run() {
    // The callback may delete the timer and with it the timer's reference to this link, whose lock
    // is still needed below.
    const KXSmartPtr<Link> keep(this);
    // Held through the callback, which makes a destructor on another thread wait. A callback that
    // deletes its own timer enters the lock again on the same thread, so it has to allow that.
    lock.Lock();
    KXTimer* owner = timer;
    if (owner && !owner->callback_.IsNull()) {
        owner->callback_->Call();
    }
    // The callback may have deleted the timer.
    if (!timer) {
        lock.Unlock();
        return;
    }
    if (owner->NextEntry()) {
        owner->window_.Send(KXTimerWnd::Request::Arm, owner);
        lock.Unlock();
        return;
    }
    lock.Unlock();
    // The schedule is used up and the timer deletes itself, so it has to come from new. The lock
    // is left first because the destructor waits for the loop.
    delete owner;
}
