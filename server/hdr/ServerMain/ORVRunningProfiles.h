// The main's part that knows which profiles and groups run now, by key, so that one never runs twice
// at once (side by side, or in two groups). It guards them with runningProfilesLock, in the main's
// lock order.
//
//   const ORVRunningProfiles::Scope running(runningProfiles, profile.id);
//   if (!running.Entered()) { ... fatal 5112: it runs already ... }
#pragma once

#include <cstdint>
#include <set>

#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"

class ORV_SERVER_API ORVRunningProfiles {
public:
    // The key is running while the scope lives, unless it was running already.
    class ORV_SERVER_API Scope {
    public:
        Scope(ORVRunningProfiles& profiles, int32_t key);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        bool Entered() const noexcept { return entered_; }

    private:
        ORVRunningProfiles& profiles_;
        const int32_t key_;
        bool entered_;
    };

private:
    ORVOrderedLock lock_{ORVLockPlace::RunningProfiles, "runningProfilesLock"};
    std::set<int32_t> keys_;
};
