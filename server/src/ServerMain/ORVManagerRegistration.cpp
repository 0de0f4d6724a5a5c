/*
 * Keeps an instance registered with the server manager for as long as this object lives. The
 * constructor creates the manager and advises it, the destructor withdraws the instance. If either
 * step of the constructor fails, manager_ stays null and the destructor does nothing.
 */
#include "ServerMain/ORVManagerRegistration.h"

#include <mutex>

#include "RpcActivation.h"
#include "RpcChannel.h"

ORVManagerRegistration::ORVManagerRegistration(IORVServerInstance* instance) : instance_(instance) {
    static std::once_flag activator;
    std::call_once(activator, [] { orvrpc::InstallActivator(); });
    if (FAILED(ORVCreateServerManager(manager_.Put())) || !manager_) {
        manager_.Reset();
        return;
    }
    // Kept separately, because End needs the channel after the manager is gone.
    channel_ = orvrpc::ChannelOf(manager_.Get());
    if (FAILED(manager_->Advise(instance_.Get()))) {
        End();
    }
}

ORVManagerRegistration::~ORVManagerRegistration() {
    if (manager_) {
        manager_->Unadvise(instance_.Get());
        End();
    }
}

void ORVManagerRegistration::End() {
    // The manager is released while its channel is still open; only then is the channel closed.
    manager_.Reset();
    if (channel_) {
        channel_->Close("the run ended");
        channel_.reset();
    }
}
