// Locks, events and semaphores: value classes created and destroyed with their owner, never copied.
// Failures of the system objects are thrown as KXWindowsLastErrorException; timed waits answer the
// Windows wait results (KXWait).
//
// Named mutexes and events are shared by the processes of the same user that use the same name; an
// empty name makes the object private to its owner.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "KXString.h"

namespace KXWait {
inline constexpr uint32_t Signaled = 0;
inline constexpr uint32_t Abandoned = 0x80;
inline constexpr uint32_t Timeout = 0x102;
inline constexpr uint32_t Failed = 0xFFFFFFFF;
// As a time-out: wait without limit.
inline constexpr uint32_t Infinite = 0xFFFFFFFF;
}  // namespace KXWait

class KXObjectBlock;

// The in-process lock, recursive for its owner. Lock and Unlock cost one uncontended mutex operation.
class KXCriticalSection {
public:
    explicit KXCriticalSection(bool lockNow = false) {
        if (lockNow) {
            Lock();
        }
    }
    KXCriticalSection(const KXCriticalSection&) = delete;
    KXCriticalSection& operator=(const KXCriticalSection&) = delete;

    void Lock() {
        const pthread_t self = pthread_self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++count_;
            return;
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        count_ = 1;
    }
    // Leaves once; a thread that does not hold the section changes nothing.
    void Unlock() {
        if (owner_.load(std::memory_order_relaxed) != pthread_self()) {
            return;
        }
        if (--count_ == 0) {
            owner_.store(0, std::memory_order_relaxed);
            mutex_.unlock();
        }
    }
    // True when the section was entered without waiting.
    bool TryLock() {
        const pthread_t self = pthread_self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++count_;
            return true;
        }
        if (!mutex_.try_lock()) {
            return false;
        }
        owner_.store(self, std::memory_order_relaxed);
        count_ = 1;
        return true;
    }
    // 0 while another thread holds the section; else how often the caller would hold it after one more
    // entry (1 when it is free). Leaves the section as it found it.
    uint32_t IsLocked() {
        if (!TryLock()) {
            return 0;
        }
        const uint32_t count = count_;
        Unlock();
        return count;
    }

    void lock() { Lock(); }
    void unlock() { Unlock(); }
    void obtain() { Lock(); }
    void release() { Unlock(); }

private:
    std::mutex mutex_;
    // Written only by the owner, so a thread reads its own id here only while it holds the section.
    std::atomic<pthread_t> owner_{0};
    uint32_t count_ = 0;
};

// A manual-reset event. Post wakes every waiter and stays visible until Reset; Pulse wakes the threads
// waiting at that moment and leaves the event clear.
class KXEventSemaphore {
public:
    explicit KXEventSemaphore(const KXString& name = defaultValue, bool posted = false);
    ~KXEventSemaphore();
    KXEventSemaphore(const KXEventSemaphore&) = delete;
    KXEventSemaphore& operator=(const KXEventSemaphore&) = delete;

    void post();
    void Post() { post(); }
    void reset();
    void Reset() { reset(); }
    void pulse();
    void Pulse() { pulse(); }
    // KXWait::Signaled when set, KXWait::Timeout when the time ran out, KXWait::Failed on failure.
    uint32_t wait(uint32_t milliseconds = KXWait::Infinite);
    uint32_t Wait(uint32_t milliseconds = KXWait::Infinite) { return wait(milliseconds); }
    // Whether the event is set, without waiting.
    bool posted() const;
    bool Posted() const { return posted(); }

    struct State;

private:
    static const KXString defaultValue;

    std::unique_ptr<KXObjectBlock> block_;
    State* state_;
};

// A critical section with an event, for hand-offs: a consumer leaves the lock and sleeps until a
// producer posts.
class KXSynchronizedCriticalSection {
public:
    KXSynchronizedCriticalSection() = default;

    void Lock() { section_.Lock(); }
    void lock() { section_.Lock(); }
    void Unlock() { section_.Unlock(); }
    void unlock() { section_.Unlock(); }
    // Posts the event, then leaves the section. The caller holds it.
    void PostUnlock() {
        event_.post();
        section_.Unlock();
    }
    // Leaves the section and waits for a post made after that; returns without the section. The
    // caller holds it.
    void UnlockWait() {
        event_.reset();
        section_.Unlock();
        event_.wait();
        event_.reset();
    }

private:
    KXCriticalSection section_;
    KXEventSemaphore event_;
};

// A mutex with a timed lock, recursive for its owner. When an owner ends without releasing it, the
// next thread to lock it owns it (the Windows wait said "abandoned": the lock succeeds).
class KXMutex {
public:
    explicit KXMutex(const KXString& name = defaultValue, bool initiallyOwned = false);
    ~KXMutex();
    KXMutex(const KXMutex&) = delete;
    KXMutex& operator=(const KXMutex&) = delete;

    // True when the calling thread now owns the mutex, false when the time ran out.
    bool lock(uint32_t milliseconds = KXWait::Infinite);
    bool Lock(uint32_t milliseconds = KXWait::Infinite) { return lock(milliseconds); }
    void obtain() { lock(KXWait::Infinite); }
    // Releases once; throws when the caller does not own the mutex.
    void unlock();
    void Unlock() { unlock(); }
    void release() { unlock(); }

    struct State;

private:
    static const KXString defaultValue;

    std::unique_ptr<KXObjectBlock> block_;
    State* state_;
};

// A counter of units up to a maximum; taking units waits until enough are there.
class KXCountingSemaphore {
public:
    explicit KXCountingSemaphore(uint32_t initial = 1) : KXCountingSemaphore(initial, 0x7FFFFFFF) {}
    // Throws when the maximum is below the initial count.
    KXCountingSemaphore(uint32_t initial, uint32_t maximum);
    KXCountingSemaphore(const KXCountingSemaphore&) = delete;
    KXCountingSemaphore& operator=(const KXCountingSemaphore&) = delete;

    // Takes n units, waiting as long as needed; more than the maximum can never come and throws.
    void Lock(uint32_t n = 1);
    void wait(uint32_t n = 1) { Lock(n); }
    // Gives n units back; throws "KXCountingSemaphore overflow" beyond the maximum, the count unchanged.
    void Unlock(uint32_t n = 1);
    void post(uint32_t n = 1) { Unlock(n); }
    bool TryLock(uint32_t n = 1);
    uint32_t GetCount() const;
    uint32_t GetSize() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    uint32_t count_;
    uint32_t maximum_;
};

// Ordered turns, numbered from 1: turn n is granted once turn n-1 was, and the holder of a turn holds
// the baton until it unlocks. A turn already passed is granted at once without the baton.
class KXBaton {
public:
    KXBaton() = default;
    ~KXBaton();
    KXBaton(const KXBaton&) = delete;
    KXBaton& operator=(const KXBaton&) = delete;

    void Lock(uint32_t turn);
    void Unlock();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pthread_t owner_ = 0;
    uint32_t depth_ = 0;
    std::atomic<uint32_t> number_{0};
};

class CriticalSectionScope {
public:
    explicit CriticalSectionScope(KXCriticalSection* section) : section_(section) { section_->Lock(); }
    ~CriticalSectionScope() { section_->Unlock(); }
    CriticalSectionScope(const CriticalSectionScope&) = delete;
    CriticalSectionScope& operator=(const CriticalSectionScope&) = delete;

private:
    KXCriticalSection* section_;
};

class MutexScope {
public:
    explicit MutexScope(KXMutex& mutex) : mutex_(&mutex) { mutex_->lock(KXWait::Infinite); }
    // A failed release throws, unless an exception is already on its way.
    ~MutexScope() noexcept(false) {
        if (std::uncaught_exceptions() == 0) {
            mutex_->unlock();
        } else {
            try {
                mutex_->unlock();
            } catch (...) {
            }
        }
    }
    MutexScope(const MutexScope&) = delete;
    MutexScope& operator=(const MutexScope&) = delete;

private:
    KXMutex* mutex_;
};
