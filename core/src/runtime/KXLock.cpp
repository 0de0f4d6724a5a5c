/*
 * Provides a mutex and an event on POSIX threads, with their state in a KXObjectBlock that can be
 * shared between processes, and a counting semaphore and a baton on the standard mutex and
 * condition variable. The helpers at the top serve the first two: they measure timeouts on the
 * monotonic clock and take over a lock whose owner died. Running out of time is a return value,
 * while other errors are thrown, except in the event's wait, which returns Failed.
 */
#include "KXLock.h"

#include <time.h>

#include <cerrno>
#include <ctime>

#include "KXException.h"
#include "KXObjectBlock.h"

namespace {

// Takes the error number a pthread call returned. Being noreturn, it lets a function such as
// KXMutex::lock end with this call and no return value.
[[noreturn]] void Fail(int code) {
    throw KXWindowsLastErrorException(code);
}

// The moment `milliseconds` from now on the monotonic clock.
timespec Deadline(uint32_t milliseconds) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += milliseconds / 1000;
    // For 2500 ms this adds 2 s above and 500000000 ns here. If the clock stood at 700000000 ns,
    // the sum of 1200000000 carries one second and leaves 200000000. One carry is enough, as both
    // parts are below a second.
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000;
    }
    return at;
}

// A robust mutex: the lock of a thread or process that ended while holding it passes to the next
// one, which makes the state consistent again.
void InitMutex(pthread_mutex_t* mutex, bool shared, bool recursive) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (recursive) {
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    }
    if (shared) {
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    }
    const int result = pthread_mutex_init(mutex, &attributes);
    // Done before the result is checked, so the attributes are released on the failing path too.
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        Fail(result);
    }
}

// The result of a lock call: 0 acquired, ETIMEDOUT or EBUSY not; an abandoned lock is acquired.
int Acquired(pthread_mutex_t* mutex, int result) {
    // The caller already owns the mutex in this case. Unlocking it without marking it consistent
    // would make it unusable for everyone from then on.
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
        return 0;
    }
    return result;
}

int LockMutex(pthread_mutex_t* mutex, uint32_t milliseconds) {
    if (milliseconds == KXWait::Infinite) {
        return Acquired(mutex, pthread_mutex_lock(mutex));
    }
    if (milliseconds == 0) {
        return Acquired(mutex, pthread_mutex_trylock(mutex));
    }
    // The deadline is an absolute time on the same clock that the lock call names, so setting the
    // wall clock neither shortens nor stretches the wait.
    const timespec deadline = Deadline(milliseconds);
    return Acquired(mutex, pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline));
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Mutex

struct KXMutex::State {
    pthread_mutex_t mutex;
};

// The mutex is recursive: its owner may lock it again, and needs one unlock for each lock. The
// pointer state_ comes from block_, so block_ must be declared first in the class.
KXMutex::KXMutex(const KXString& name, bool initiallyOwned)
    : block_(std::make_unique<KXObjectBlock>(
          "mutex", name, sizeof(State),
          [](void* object, bool shared) { InitMutex(&static_cast<State*>(object)->mutex, shared, true); },
          [](void* object) { pthread_mutex_destroy(&static_cast<State*>(object)->mutex); })),
      state_(static_cast<State*>(block_->Object())) {
    // A name that existed before gives no ownership, as with Windows.
    if (initiallyOwned && block_->Created()) {
        lock(KXWait::Infinite);
    }
}

KXMutex::~KXMutex() = default;

bool KXMutex::lock(uint32_t milliseconds) {
    const int result = LockMutex(&state_->mutex, milliseconds);
    if (result == 0) {
        return true;
    }
    if (result == ETIMEDOUT || result == EBUSY) {
        return false;
    }
    // What is left are real errors, such as a mutex that can no longer be recovered.
    Fail(result);
}

// A thread that does not own the mutex gets an exception here, because a robust or recursive mutex
// reports that as an error.
void KXMutex::unlock() {
    const int result = pthread_mutex_unlock(&state_->mutex);
    if (result != 0) {
        Fail(result);
    }
}

// -------------------------------------------------------------------------------------------------
// Event

struct KXEventSemaphore::State {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    // Counts posts and pulses: a waiter wakes when it changes, even if the event is clear again.
    uint64_t generation;
    bool set;
};

namespace {

void InitEvent(KXEventSemaphore::State* state, bool shared) {
    InitMutex(&state->mutex, shared, false);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must be the clock Deadline reads. By default a condition variable uses the wall clock,
    // against which a monotonic deadline would normally be long past, and timed waits would end at
    // once.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (shared) {
        pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    }
    const int result = pthread_cond_init(&state->changed, &attributes);
    pthread_condattr_destroy(&attributes);
    if (result != 0) {
        Fail(result);
    }
    state->generation = 0;
    state->set = false;
}

// Holds the event's own mutex; a process that died holding it left the state as it was.
class EventLock {
public:
    // If this throws, the destructor does not run, so a mutex that was not acquired is not
    // unlocked.
    explicit EventLock(KXEventSemaphore::State* state) : state_(state) {
        const int result = Acquired(&state_->mutex, pthread_mutex_lock(&state_->mutex));
        if (result != 0) {
            Fail(result);
        }
    }
    ~EventLock() { pthread_mutex_unlock(&state_->mutex); }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

private:
    KXEventSemaphore::State* state_;
};

}  // namespace

// The state is given at creation; opening an existing event leaves it as it is.
KXEventSemaphore::KXEventSemaphore(const KXString& name, bool posted)
    : block_(std::make_unique<KXObjectBlock>(
          "event", name, sizeof(State),
          [posted](void* object, bool shared) {
              InitEvent(static_cast<State*>(object), shared);
              // Must follow InitEvent, which clears the flag.
              static_cast<State*>(object)->set = posted;
          },
          [](void* object) {
              pthread_cond_destroy(&static_cast<State*>(object)->changed);
              pthread_mutex_destroy(&static_cast<State*>(object)->mutex);
          })),
      state_(static_cast<State*>(block_->Object())) {}

KXEventSemaphore::~KXEventSemaphore() = default;

// The event stays set until reset or pulse, so it releases the present waiters and lets later ones
// through without waiting.
void KXEventSemaphore::post() {
    EventLock lock(state_);
    state_->set = true;
    ++state_->generation;
    pthread_cond_broadcast(&state_->changed);
}

// The generation stays as it is, so waiters already released by a post still get through if the
// reset comes before they wake.
void KXEventSemaphore::reset() {
    EventLock lock(state_);
    state_->set = false;
}

// Releases those waiting now and leaves the event clear. If the generation goes from 7 to 8,
// waiters that noted 7 go on, while one arriving afterwards notes 8 and blocks.
void KXEventSemaphore::pulse() {
    EventLock lock(state_);
    state_->set = false;
    ++state_->generation;
    pthread_cond_broadcast(&state_->changed);
}

uint32_t KXEventSemaphore::wait(uint32_t milliseconds) {
    if (Acquired(&state_->mutex, pthread_mutex_lock(&state_->mutex)) != 0) {
        return KXWait::Failed;
    }
    uint32_t outcome = KXWait::Signaled;
    const uint64_t generation = state_->generation;
    // Computed once before the loop, so spurious wakeups do not lengthen the wait. With 0 ms the
    // deadline is now, which makes the call a mere test of the event. An infinite wait does not
    // use it.
    const timespec deadline = Deadline(milliseconds == KXWait::Infinite ? 0 : milliseconds);
    // A condition variable may wake without cause, so both conditions are tested again after each
    // wakeup.
    while (!state_->set && state_->generation == generation) {
        int result;
        if (milliseconds == KXWait::Infinite) {
            result = pthread_cond_wait(&state_->changed, &state_->mutex);
        } else {
            result = pthread_cond_timedwait(&state_->changed, &state_->mutex, &deadline);
        }
        // Waiting takes the mutex again on return and can find that its last owner died. The mutex
        // is held then, so it is repaired and the loop goes on.
        if (result == EOWNERDEAD) {
            pthread_mutex_consistent(&state_->mutex);
        } else if (result == ETIMEDOUT) {
            outcome = KXWait::Timeout;
            break;
        } else if (result != 0) {
            outcome = KXWait::Failed;
            break;
        }
    }
    pthread_mutex_unlock(&state_->mutex);
    return outcome;
}

// The answer is a snapshot: another thread may post or reset the event as soon as the lock is
// released.
bool KXEventSemaphore::posted() const {
    EventLock lock(state_);
    return state_->set;
}

// -------------------------------------------------------------------------------------------------
// Counting semaphore

KXCountingSemaphore::KXCountingSemaphore(uint32_t initial, uint32_t maximum)
    : count_(initial), maximum_(maximum) {
    if (maximum < initial) {
        throw KXException(KXString(u"KXCountingSemaphore exception: initial greater than the maximum"));
    }
}

void KXCountingSemaphore::Lock(uint32_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count cannot rise above the maximum, so such a request would wait forever.
    if (n > maximum_) {
        throw KXException(KXString(u"KXCountingSemaphore exception: more units asked than the maximum"));
    }
    // The units are taken all at once or not at all; a waiter holds none while it waits, and
    // smaller requests can pass a larger one.
    available_.wait(lock, [&] { return count_ >= n; });
    count_ -= n;
}

void KXCountingSemaphore::Unlock(uint32_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Added in 64 bits because a 32-bit sum could wrap: 4294967295 + 1 would give 0 and pass
        // the check. The exception leaves the count unchanged.
        if (uint64_t{count_} + n > maximum_) {
            throw KXException(KXString(u"KXCountingSemaphore overflow"));
        }
        count_ += n;
    }
    // Waiters may want different amounts. Waking just one could pick a thread that needs 5 units
    // when 2 are free, while another that needs 1 sleeps on.
    available_.notify_all();
}

// Does not wait, and a request above the maximum gives false here, not an exception as in Lock.
bool KXCountingSemaphore::TryLock(uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ < n) {
        return false;
    }
    count_ -= n;
    return true;
}

uint32_t KXCountingSemaphore::GetCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

uint32_t KXCountingSemaphore::GetSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maximum_;
}

// -------------------------------------------------------------------------------------------------
// Baton

KXBaton::~KXBaton() {
    const pthread_t self = pthread_self();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return owner_ == 0 || pthread_equal(owner_, self); });
}

void KXBaton::Lock(uint32_t turn) {
    // A turn already taken returns at once, without the mutex and without ownership. It may still
    // be in progress, since number_ is stored when a turn begins, not when it ends.
    if (number_.load(std::memory_order_acquire) >= turn) {
        return;
    }
    const pthread_t self = pthread_self();
    std::unique_lock<std::mutex> lock(mutex_);
    // The baton free (or already ours) and the turn before taken.
    changed_.wait(lock, [&] {
        // With number_ at 4, Lock(5) needs only a free baton, while Lock(6) also waits until turn
        // 5 has been taken. The owner passes the first test and can go on to its next turn, one
        // level deeper.
        return (owner_ == 0 || pthread_equal(owner_, self)) &&
               number_.load(std::memory_order_relaxed) + 1 >= turn;
    });
    owner_ = self;
    ++depth_;
    number_.store(turn, std::memory_order_release);
}

void KXBaton::Unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A call from a thread that does not hold the baton changes nothing, which suits a caller
        // whose Lock returned early. The owner gives it up when depth_ reaches 0.
        if (owner_ != 0 && pthread_equal(owner_, pthread_self()) && --depth_ == 0) {
            owner_ = 0;
        }
    }
    // All waiters are woken, because they may wait for different turns and a single one woken
    // might not be next.
    changed_.notify_all();
}
