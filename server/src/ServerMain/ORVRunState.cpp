/*
 * Holds the state of the current run behind two locks. ServerLock(), shared with other server
 * code, guards the count of running profiles, and errorLevelLock_ guards the error level.
 * SetErrorLevel() overwrites the level, while RaiseErrorLevel() can only lift it, so the worst
 * result wins.
 */
#include "ServerMain/ORVRunState.h"

#include <algorithm>

ORVOrderedLock& ServerLock() {
    static ORVOrderedLock lock{ORVLockPlace::ServerState, "ServerLock"};
    return lock;
}

void ORVRunState::ChangeRunningCount(bool up) {
    const ORVOrderedGuard state(ServerLock());
    runningCount_ += up ? 1 : -1;
}

bool ORVRunState::HasRunningProfile() {
    const ORVOrderedGuard state(ServerLock());
    return runningCount_ != 0;
}

void ORVRunState::SetErrorLevel(int32_t level) {
    const ORVOrderedGuard held(errorLevelLock_);
    errorLevel_ = level;
}

void ORVRunState::RaiseErrorLevel(int32_t level) {
    const ORVOrderedGuard held(errorLevelLock_);
    errorLevel_ = std::max(errorLevel_, level);
}

int32_t ORVRunState::ErrorLevel() {
    const ORVOrderedGuard held(errorLevelLock_);
    return errorLevel_;
}
