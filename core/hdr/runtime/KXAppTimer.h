// Periodic application timers: a function called every `seconds` on the application's message-loop
// thread, the thread that runs KXApplication::RunMessageLoop (or that SetMsgLoopThreadID names),
// until the timer is destroyed. A period of 0 calls it about every 10 milliseconds.
//
// The timer is armed when it is made. Destroying it from another thread while its function runs
// waits for the function to return; the function may destroy its own timer.
#pragma once

#include <chrono>
#include <cstdint>

class KXAppTimer {
public:
    using Function = void (*)(void*);

    KXAppTimer(uint32_t seconds, Function function, void* argument);
    ~KXAppTimer();
    KXAppTimer(const KXAppTimer&) = delete;
    KXAppTimer& operator=(const KXAppTimer&) = delete;

    static uint32_t GetMsgLoopThreadID();
    static void SetMsgLoopThreadID(uint32_t threadId);

private:
    friend class KXApplication;

    // Calls the due timers' functions, on the calling thread, until the process's exit request is
    // set.
    static void RunMessageLoop();

    using Clock = std::chrono::steady_clock;

    KXAppTimer* next_ = nullptr;
    const Clock::duration period_;
    Function function_;
    void* argument_;
    Clock::time_point due_;
};
