/*
 * Hands out output ids from a counter and keeps a name for each under one lock; Reset gives id 0
 * to the main output and lets new ids start at 1.
 */
#include "ServerMain/ORVOutputIds.h"

int32_t ORVOutputIds::NewId() {
    const ORVOrderedGuard held(lock_);
    return nextId_++;
}

void ORVOutputIds::SetName(int32_t id, const KXString& name) {
    const ORVOrderedGuard held(lock_);
    names_[id] = name;
}

KXString ORVOutputIds::Name(int32_t id) {
    const ORVOrderedGuard held(lock_);
    const auto found = names_.find(id);
    // An unknown id yields an empty name, and find, unlike the index operator, adds no entry for
    // it.
    return found == names_.end() ? KXString() : found->second;
}

void ORVOutputIds::Reset(const KXString& mainName) {
    const ORVOrderedGuard held(lock_);
    names_.clear();
    names_[0] = mainName;
    nextId_ = 1;
}
