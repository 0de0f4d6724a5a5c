#include <atomic>
#include <mutex>

#include "engine/ORVAdapter.h"

namespace {

struct AccumulatedError {
    std::mutex lock;
    // Never handed out: readers get a new list of the same members.
    ORVStatus container;
};

// False while nothing was added since the last clear: the transfer and the scripts' reads ask several
// times per object, nearly always of an empty container, and then take no lock. Constant-initialized
// and never destroyed, so that asking costs one load.
constinit std::atomic<bool> gAdded{false};

AccumulatedError& TheError() {
    // Never destroyed: adapters and their threads may still report while the process exits.
    static AccumulatedError* error = new AccumulatedError;
    return *error;
}

ORVStatus CopyOfMembers(const ORVStatus& container) {
    ORVStatus copy;
    copy.Add(container);
    return copy;
}

}  // namespace

ORVStatus ORVAdapter::gAddError(const ORVStatus& status) {
    AccumulatedError& error = TheError();
    std::lock_guard<std::mutex> guard(error.lock);
    error.container.Add(status);
    gAdded.store(true, std::memory_order_release);
    return status;
}

ORVStatus ORVAdapter::gAddError(int32_t number) {
    return gAddError(ORVErrorFromMessage(number));
}

ORVStatus ORVAdapter::gAddError(const char* file, uint32_t line, int32_t number) {
    return gAddError(ORVErrorAt(file, line, number));
}

bool ORVAdapter::gHasError() noexcept {
    return gAdded.load(std::memory_order_acquire);
}

ORVStatus ORVAdapter::gGetError(bool clear) {
    AccumulatedError& error = TheError();
    if (!gAdded.load(std::memory_order_acquire)) {
        return ORVStatus();
    }
    std::lock_guard<std::mutex> guard(error.lock);
    if (clear) {
        ORVStatus taken = std::move(error.container);
        error.container.Clear();
        gAdded.store(false, std::memory_order_relaxed);
        return taken;
    }
    return CopyOfMembers(error.container);
}
