#include "ServerMain/ORVRunAbort.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

void ORVRunAbort::SetRequested(bool requested) {
    requested_ = requested;
    if (requested) {
        // Taken once, so that a sleeper between its check and its wait cannot miss the news.
        { const std::lock_guard<std::mutex> wake(wakeLock_); }
        wake_.notify_all();
    }
}

bool ORVRunAbort::SleepUnlessAborted(int32_t seconds) {
    std::unique_lock<std::mutex> wake(wakeLock_);
    return !wake_.wait_for(wake, std::chrono::seconds(std::max(seconds, 0)),
                           [this] { return IsRequested(); });
}

void ORVRunAbort::Register(IUnknown* slave, IORVAbortObject* abortObject) {
    const ORVOrderedGuard held(slavesLock_);
    slaves_[slave] = abortObject;
}

void ORVRunAbort::Unregister(IUnknown* slave) {
    const ORVOrderedGuard held(slavesLock_);
    slaves_.erase(slave);
}

void ORVRunAbort::AbortAll(int32_t delay) {
    SetRequested(true);
    std::vector<orvcom::ComPtr<IORVAbortObject>> abortObjects;
    {
        const ORVOrderedGuard held(slavesLock_);
        for (const auto& [slave, abortObject] : slaves_) {
            if (abortObject) {
                abortObjects.push_back(abortObject);
            }
        }
    }
    // Each call may wait out its slave's grace period: side by side, the run waits for one of them.
    std::vector<std::thread> calls;
    for (size_t i = 1; i < abortObjects.size(); ++i) {
        calls.emplace_back([&abortObjects, i, delay] { abortObjects[i]->SetAbort(delay); });
    }
    if (!abortObjects.empty()) {
        abortObjects.front()->SetAbort(delay);
    }
    for (std::thread& call : calls) {
        call.join();
    }
}
