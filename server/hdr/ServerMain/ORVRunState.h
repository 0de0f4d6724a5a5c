// The main's part that knows the state of its runs: how many profiles and groups run now, whether an
// asynchronous run is about to start, the aborts of a run (counted for a client's AbortExecution,
// flagged for a console signal) and the run's error level. It guards the running count with
// ServerLock, which a load holds while it checks that nothing runs, and the error level with
// errorLevelLock, in the main's lock order; the rest is atomic, set from any thread.
//
//   state.ChangeRunningCount(true);         // a profile or group starts
//   if (state.InProgress()) ... 5112        // a second run is refused
//   state.RaiseErrorLevel(2);               // an ended job's level
#pragma once

#include <atomic>
#include <cstdint>

#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"

// The process's run state, verbosity changes, configuration loads and the running count.
ORV_SERVER_API ORVOrderedLock& ServerLock();

class ORV_SERVER_API ORVRunState {
public:
    // Under ServerLock.
    void ChangeRunningCount(bool up);
    bool HasRunningProfile();
    // A run is going on, or an asynchronous one is about to start.
    bool InProgress() { return asyncPending_ || HasRunningProfile(); }
    void SetAsyncPending(bool pending) noexcept { asyncPending_ = pending; }

    void CountAbort() noexcept { ++abortCount_; }
    void ResetAbortCount() noexcept { abortCount_ = 0; }
    int32_t AbortCount() const noexcept { return abortCount_; }
    void SetConsoleAbort(bool aborted) noexcept { consoleAbort_ = aborted; }
    // Aborted by a client or by a console signal.
    bool Aborted() const noexcept { return abortCount_ != 0 || consoleAbort_; }

    void SetErrorLevel(int32_t level);
    // The level stays when it is higher already.
    void RaiseErrorLevel(int32_t level);
    int32_t ErrorLevel();

private:
    int32_t runningCount_ = 0;
    std::atomic<bool> asyncPending_{false};
    std::atomic<int32_t> abortCount_{0};
    std::atomic<bool> consoleAbort_{false};
    ORVOrderedLock errorLevelLock_{ORVLockPlace::ErrorLevel, "errorLevelLock"};
    int32_t errorLevel_ = 0;
};
