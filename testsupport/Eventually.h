// Waiting in tests for what other threads bring about, with a generous limit instead of a guess.
#pragma once

#include <chrono>
#include <thread>

// True as soon as the condition holds; false when it still does not after about five seconds.
template <class F>
bool Eventually(F condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// The same with a limit of `seconds`, for what takes processes or a database longer.
template <class F>
bool EventuallyWithin(int seconds, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
