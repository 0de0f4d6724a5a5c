/*
 * Registers a profile key for the lifetime of a Scope; a Scope that finds the key taken leaves it
 * alone when it ends.
 */
#include "ServerMain/ORVRunningProfiles.h"

ORVRunningProfiles::Scope::Scope(ORVRunningProfiles& profiles, int32_t key) : profiles_(profiles), key_(key) {
    const ORVOrderedGuard held(profiles_.lock_);
    entered_ = profiles_.keys_.insert(key_).second;
}

ORVRunningProfiles::Scope::~Scope() {
    if (entered_) {
        const ORVOrderedGuard held(profiles_.lock_);
        profiles_.keys_.erase(key_);
    }
}
