// Running test code on a thread with a stack of a given size, as the system's smaller threads have.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace orvtest {

// Runs `body` on a new thread whose stack is `bytes` long and waits for it.
inline void RunOnStack(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            (*static_cast<const std::function<void()>*>(arg))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
}

}  // namespace orvtest
