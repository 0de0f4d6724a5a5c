// A lock of the main process with its place in the lock order (ORVServerMain.h states the order and
// what each lock guards). Recursive for its owner, like KXCriticalSection, which it wraps.
//
//   ORVOrderedLock jobs{ORVLockPlace::Jobs, "jobLock"};
//   const std::lock_guard<ORVOrderedLock> held(jobs);
//
// In the checked builds (ORV_LOCK_ORDER_CHECK: the sanitizer builds) a thread that enters one while
// it holds another of the same or a later place aborts the process, naming both; elsewhere the place
// is only a number.
#pragma once

#include <cstdint>
#include <mutex>

#include "KXLock.h"
#include "ORVServerExport.h"

// Outermost first: a thread takes them in this order only.
enum class ORVLockPlace : uint8_t {
    ServerState = 1,
    SlaveInit,
    Adapter,
    OpenJobAction,
    RunningProfiles,
    Jobs,
    ErrorLevel,
    RunningSlaves,
    ThreadNames,
    Repository,
};

class ORV_SERVER_API ORVOrderedLock {
public:
    ORVOrderedLock(ORVLockPlace place, const char* name) noexcept : place_(place), name_(name) {}
    ORVOrderedLock(const ORVOrderedLock&) = delete;
    ORVOrderedLock& operator=(const ORVOrderedLock&) = delete;

    void lock();
    void unlock();

    ORVLockPlace Place() const noexcept { return place_; }
    const char* Name() const noexcept { return name_; }

    // Whether this build checks the order.
    static bool Checked() noexcept;

private:
    KXCriticalSection section_;
    const ORVLockPlace place_;
    const char* const name_;
};

using ORVOrderedGuard = std::lock_guard<ORVOrderedLock>;
