/*
 * Keeps the state and status of a reference-counted service under one lock and passes state
 * changes on to its connection, if it has one, which registers or unregisters the service.
 */
#include "model/ORVService.h"

#include "model/ORVConnection.h"

ORVService::ORVService(const KXString& name, ORVConnection* connection) : connection_(connection), name_(name) {}

ORVService::ORVService(const ORVService& other)
    : connection_(other.connection_), name_(other.name_), parameters_(other.parameters_) {
    // Another thread may be changing other, so its state and status are read together under its
    // lock. The reference count is not copied.
    std::lock_guard<std::mutex> guard(other.lock_);
    state_ = other.state_;
    status_ = other.status_;
}

ORVService::~ORVService() = default;

uint32_t ORVService::Release() const {
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

ORV::ServiceState ORVService::GetState() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

ORVStatus ORVService::GetStatus() const {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

void ORVService::SetStatus(const ORVStatus& status) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
}

void ORVService::SetState(ORV::ServiceState state) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        state_ = state;
    }
    // The lock is released by now, so the connection can call GetState or GetStatus on this
    // service without deadlock.
    if (connection_.IsNull()) {
        return;
    }
    if (state == ORV::ServiceRunning) {
        connection_->RegisterService(*this);
    } else {
        connection_->UnregisterService(*this);
    }
}
