#include "ServerCache/UserExitCache.h"

#include <memory>
#include <vector>

#include "ORVServer/ORVServerMessage.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerSlave/ORVServerSlave.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

UserExitCache::UserExitCache(ORVServerMain& main, ServerCfg::Cfg& configuration)
    : configuration_(configuration), main_(&main) {}

UserExitCache::UserExitCache(ORVServerSlave& slave, ServerCfg::Cfg& configuration)
    : configuration_(configuration), slave_(&slave) {}

UserExitCache::~UserExitCache() {
    Clear();
}

ORVStatus UserExitCache::CreateUserExit(bool force) {
    if (registered_ && !force) {
        return ORVStatus();
    }
    Clear();
    RegisterServerCallbacks();
    registered_ = true;
    return ORVStatus();
}

void UserExitCache::Clear() {
    // Each destructor takes its object out of the set.
    const std::vector<ORVServerCallBackBase*> made(callbacks_.begin(), callbacks_.end());
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (callbacks_.count(*it) != 0) {
            delete *it;
        }
    }
    callbacks_.clear();
    exitIds_.clear();
    serviceExitIds_.clear();
    registered_ = false;
}

void UserExitCache::RegisterServerCallbacks() {
    auto* manager = new ORVServerCallBackAdapterManager(*this);
    ORVAdapter::gGetManager().Advise(manager);
    std::vector<ORVAdapter*> adapters;
    ORVStatus listed = ORVAdapter::gGetAdapterList(adapters);
    for (ORVAdapter* adapter : adapters) {
        manager->OnAfterGetAdapter(listed, adapter->GetName(), adapter);
    }
    ORVMatchContainer::UE().Advise(new ORVServerCallBackMatchContainer(*this));
}

void UserExitCache::AddCallback(ORVServerCallBackBase* callback) {
    callbacks_.insert(callback);
}

void UserExitCache::RemoveCallback(ORVServerCallBackBase* callback) {
    callbacks_.erase(callback);
}

ORVStatus UserExitCache::Refuse(const KXString& module) const {
    return ORVServerStatus(ORV::Fatal, 5236, __FILE__, __LINE__, module);
}

ORVStatus UserExitCache::FindConnectionExit(const ServerCfg::CompInstance& instance, int32_t& id) {
    id = -1;
    const ServerCfg::CompType* type = instance.compType;
    if (!type || exitIds_.count(type) != 0) {
        return ORVStatus();
    }
    exitIds_[type] = -1;
    return type->connectionScript ? Refuse(type->name + u".Connection") : ORVStatus();
}

ORVStatus UserExitCache::FindConnectionExitByConnection(const ORVConnection& connection, int32_t& id) {
    id = -1;
    const ServerCfg::CompInstance* instance = configuration_.FindCompInstanceByConnection(connection);
    return instance ? FindConnectionExit(*instance, id) : ORVStatus();
}

ORVStatus UserExitCache::FindServiceExit(const ServerCfg::CompType& type, const KXString& serviceName, int32_t& id) {
    id = -1;
    const auto key = std::make_pair(&type, serviceName);
    if (serviceExitIds_.count(key) != 0) {
        return ORVStatus();
    }
    serviceExitIds_[key] = -1;
    return type.serviceScripts.count(serviceName) != 0 ? Refuse(type.name + u"." + serviceName)
                                                       : ORVStatus();
}

ORVStatus UserExitCache::FindClassCoupleExit(const ORVClass& source, const ORVClass* destination, int32_t& id) {
    id = -1;
    if (destination) {
        const ServerCfg::ClassCouple* couple = configuration_.FindClassCouple(source, *destination);
        const void* key = couple;
        if (exitIds_.count(key) != 0) {
            return ORVStatus();
        }
        exitIds_[key] = -1;
        if (!couple || !couple->script) {
            return ORVStatus();
        }
        return Refuse(couple->sourceType->name + u"." + couple->sourceClass + u"-" +
                                               couple->destinationType->name + u"." + couple->destinationClass);
    }
    const ServerCfg::CompInstance* instance = configuration_.FindCompInstanceByConnection(source.GetConnection());
    if (!instance) {
        return ORVStatus();
    }
    if (exitIds_.count(&source) != 0) {
        return ORVStatus();
    }
    exitIds_[&source] = -1;
    return instance->compType->classScripts.count(source.GetName()) != 0
               ? Refuse(instance->compType->name + u"." + source.GetName())
               : ORVStatus();
}

ORVStatus UserExitCache::CheckGlobalScripts() const {
    for (const auto& [id, script] : configuration_.scripts) {
        if (script->scriptType == 4) {
            return Refuse(script->name);
        }
    }
    return ORVStatus();
}

void UserExitCache::RequestAbort() {
    if (main_) {
        main_->AbortAllSlaves();
    } else if (slave_) {
        slave_->AbortAndNotifyMain();
    }
}
