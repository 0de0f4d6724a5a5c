#include "VbsStack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orvvbs {

namespace {

uintptr_t ComputeLimit() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 1;  // unknown: the guard is off
    void* base = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !base)
        return 1;  // unknown: the guard is off
    const size_t reserve = std::clamp<size_t>(size / 4, 64 * 1024, 1024 * 1024);
    return reinterpret_cast<uintptr_t>(base) + reserve;
}

}  // namespace

uintptr_t NativeStackLimit() {
    // Constant-initialised, so that reading it costs no initialisation check.
    thread_local uintptr_t limit = 0;
    if (limit == 0)
        limit = ComputeLimit();
    return limit;
}

bool NativeStackLow() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < NativeStackLimit();
}

}  // namespace orvvbs
