/*
 * Hands texts from pushing threads to one taker through a single mutex and condition variable.
 * Pushers wait on it for room and WaitUntilEmpty for an empty queue, so Take and Close both signal
 * it. drainDue_ rises with a push and falls when Take leaves nothing behind; only its rise calls
 * the wake-up.
 */
#include "UNTOutputQueue.h"

bool TOutputQueue::Push(TOutputText text) {
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return closed_ || texts_.size() < capacity_; });
        if (closed_) {
            return false;
        }
        texts_.push_back(std::move(text));
        wake = !drainDue_;
        drainDue_ = true;
    }
    // Called after the lock is released, because the wake-up may call back into the queue and the
    // mutex is not recursive.
    if (wake) {
        wake_();
    }
    return true;
}

std::vector<TOutputText> TOutputQueue::Take(size_t most) {
    std::vector<TOutputText> taken;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const size_t count = std::min(most, texts_.size());
        taken.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            taken.push_back(std::move(texts_.front()));
            texts_.pop_front();
        }
        drainDue_ = !texts_.empty();
    }
    // Wakes all, since a single wake could reach a waiter whose condition still fails.
    changed_.notify_all();
    return taken;
}

bool TOutputQueue::DrainDue() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return drainDue_;
}

void TOutputQueue::WaitUntilEmpty() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return closed_ || texts_.empty(); });
}

void TOutputQueue::Close() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool TOutputQueue::Closed() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return closed_;
}

size_t TOutputQueue::Size() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return texts_.size();
}
