/*
 * Wraps section_ with an optional guard against deadlock. Under ORV_LOCK_ORDER_CHECK a per-thread
 * record lets a thread take a new lock when its place_ exceeds that of each lock it holds, and the
 * process aborts otherwise. Without the macro, lock and unlock just pass through to section_.
 */
#include "ORVServer/ORVOrderedLock.h"

#ifdef ORV_LOCK_ORDER_CHECK

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Held {
    const ORVOrderedLock* lock;
    uint32_t count;
};

// The ordered locks this thread holds, in the order it took them.
std::vector<Held>& HeldByThisThread() {
    thread_local std::vector<Held> held;
    return held;
}

}  // namespace

void ORVOrderedLock::lock() {
    std::vector<Held>& held = HeldByThisThread();
    const auto own = std::find_if(held.begin(), held.end(), [this](const Held& h) { return h.lock == this; });
    // A repeated lock skips the order check, which its own place_ would fail.
    if (own != held.end()) {
        section_.Lock();
        ++own->count;
        return;
    }
    for (const Held& h : held) {
        // Equal places fail too: with place 3 held, another lock of place 3 aborts and one of
        // place 4 passes.
        if (h.lock->place_ >= place_) {
            std::fprintf(stderr, "lock order violated: %s taken while %s is held\n", name_, h.lock->name_);
            std::fflush(stderr);
            std::abort();
        }
    }
    section_.Lock();
    held.push_back({this, 1});
}

void ORVOrderedLock::unlock() {
    std::vector<Held>& held = HeldByThisThread();
    const auto own = std::find_if(held.begin(), held.end(), [this](const Held& h) { return h.lock == this; });
    // Taken twice, the count goes from 2 to 1 and the entry stays until it reaches 0.
    if (own != held.end() && --own->count == 0) {
        held.erase(own);
    }
    section_.Unlock();
}

bool ORVOrderedLock::Checked() noexcept {
    return true;
}

#else

void ORVOrderedLock::lock() {
    section_.Lock();
}

void ORVOrderedLock::unlock() {
    section_.Unlock();
}

bool ORVOrderedLock::Checked() noexcept {
    return false;
}

#endif
