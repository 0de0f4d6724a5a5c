// The main's part that aborts a run: the abort flag, the sleeps it ends at once, and the abort objects
// of the slaves in use. It guards the abort objects with runningSlavesLock and the sleeps with
// abortWakeLock (a leaf), in the main's lock order; the flag is atomic, set from any thread.
//
//   abort.Register(slave, abortObject);    // while the slave runs a record
//   abort.AbortAll(forceStopDelay);        // the flag up, then SetAbort on each abort object
//   if (!abort.SleepUnlessAborted(10)) ... // woken by an abort
//
// No abort object is called while the lock is held: AbortAll copies them and calls them once
// released, side by side, so that the run waits for one grace period rather than one per slave.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "ComObject.h"
#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"

class ORV_SERVER_API ORVRunAbort {
public:
    // Raising the flag wakes every sleeper.
    void SetRequested(bool requested);
    bool IsRequested() const noexcept { return requested_; }
    // Sleeps that many seconds unless the run is aborted, which wakes it at once; false when it was.
    bool SleepUnlessAborted(int32_t seconds);

    void Register(IUnknown* slave, IORVAbortObject* abortObject);
    void Unregister(IUnknown* slave);
    // Raises the flag and calls SetAbort(delay) on every registered abort object, all at once, with no
    // lock held; never fails.
    void AbortAll(int32_t delay);

private:
    std::atomic<bool> requested_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    ORVOrderedLock slavesLock_{ORVLockPlace::RunningSlaves, "runningSlavesLock"};
    std::map<IUnknown*, orvcom::ComPtr<IORVAbortObject>> slaves_;
};
