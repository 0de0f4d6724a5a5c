/*
 * Keeps the script host of a main or slave run and remembers which script procedure belongs to
 * which configuration object. CreateUserExit must come before the lookups that load scripts; it
 * makes the host and loads the global scripts. The Find methods then load a script at its first
 * use and cache its id, with -1 for "no exit". Clear drops the script objects and the cached ids
 * together, since the ids came from the host. The last part tells scripts which adapters and
 * connections the slave is working on.
 */
#include "ServerCache/UserExitCache.h"

#include <memory>
#include <vector>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVMainRun.h"
#include "ServerConfig/ORVSlaveRun.h"
#include "ServerConfig/ServerCfg.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "output/ORVOutStream.h"

namespace {

constexpr const char* kCacheSource = "src\\ServerCache";

}  // namespace

// Leaves slave_ unset, so the source and destination queries at the end give null for a main.
UserExitCache::UserExitCache(ORVMainRun& main, ServerCfg::Cfg& configuration, HookObjectsAdvise adviseHooks)
    : configuration_(configuration), main_(&main), adviseHooks_(adviseHooks) {}

UserExitCache::UserExitCache(ORVSlaveRun& slave, ServerCfg::Cfg& configuration, HookObjectsAdvise adviseHooks)
    : configuration_(configuration), slave_(&slave), adviseHooks_(adviseHooks) {}

UserExitCache::~UserExitCache() {
    Clear();
}

// ---- The script host ---------------------------------------------------------------------------------

ORVStatus UserExitCache::CreateUserExit(bool force) {
    // An existing host is kept with its loaded scripts and cached ids, and just its application
    // object is reset. Callers pass force when the scripts have to be loaded anew.
    if (!force && userExit_) {
        userExit_->ResetApplicationObject();
        return ORVStatus();
    }
    Clear();
    // While the new host is being constructed with this cache as its argument, userExit_ must not
    // name the old one.
    userExit_ = nullptr;
    userExit_ = new ORVServerUserExit(this, slave_, u"VBScript", -1);
    // The hook objects are connected before any script text is loaded into the new host.
    adviseHooks_(*this);
    return LoadGlobalScripts();
}

ORVStatus UserExitCache::LoadGlobalScripts() {
    ORVStatus status;
    for (const auto& [scriptId, script] : configuration_.scripts) {
        if (script->scriptType != ServerCfg::GlobalScript) {
            continue;
        }
        // The ids of global scripts are not kept: they are loaded for what they define, not looked
        // up as exits.
        int32_t id = -1;
        status = userExit_->LoadScript(id, script->text, u"Global");
        if (!status.IsOk()) {
            // The first script that fails ends the loading, and its name goes into the status as
            // context.
            status.SetContext(ORVServerText(5114), ORVData(script->name));
            break;
        }
    }
    return status;
}

// Unlike LoadGlobalScripts, this goes through scripts of each type and carries on after a failure,
// so one run reports all the faulty ones. It does not use userExit_, so no host has to exist.
ORVStatus UserExitCache::ValidateAllScripts() {
    ORVStatus status;
    for (const auto& [scriptId, script] : configuration_.scripts) {
        if (ORVCurrentVerboseMode != 0) {
            OutStream << ORVServerText(5147) << u": " << script->name << std::endl;
        }
        const ORVStatus checked = ValidateUserExitScript(script->text, script->name);
        if (!checked.IsOk()) {
            status.Add(checked);
        }
    }
    return status;
}

void UserExitCache::Clear() {
    // Each destructor takes its object out of the set.
    const std::vector<ORVUserExit*> made(callbacks_.begin(), callbacks_.end());
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        // Deleting one object may destroy others of the copied list, whose destructors take them
        // out of the set. The test keeps those from being deleted twice.
        if (callbacks_.count(*it) != 0) {
            delete *it;
        }
    }
    callbacks_.clear();
    // The ids were handed out by the host's LoadScript and would be wrong for the scripts of a new
    // host.
    exitIds_.clear();
    serviceExitIds_.clear();
}

void UserExitCache::AddCallback(ORVUserExit* callback) {
    callbacks_.insert(callback);
}

void UserExitCache::RemoveCallback(ORVUserExit* callback) {
    callbacks_.erase(callback);
}

// ---- Exits -------------------------------------------------------------------------------------------

ORVStatus UserExitCache::LoadExit(const KXString& code, const KXString& moduleName, int32_t& id) {
    // Set before anything can fail, so the caller reads "no exit" if there is no host.
    id = -1;
    if (!userExit_) {
        return ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__);
    }
    ORVStatus status = userExit_->LoadScript(id, code, moduleName);
    return status;
}

// The cache key is the type, not the instance: two instances of one type share a single loaded
// script. For a type named "T" the module is called "T.Connection".
ORVStatus UserExitCache::FindConnectionExit(const ServerCfg::CompInstance& instance, int32_t& id) {
    id = -1;
    const ServerCfg::CompType* type = instance.compType;
    const auto found = exitIds_.find(type);
    if (found != exitIds_.end()) {
        id = found->second;
        return ORVStatus();
    }
    ORVStatus status;
    int32_t loaded = -1;
    if (type->connectionScript) {
        status = LoadExit(type->connectionScript->text, type->name + u".Connection", loaded);
    }
    // Stored even when it is -1, so a type without a script is looked at once. A load that fails
    // is therefore reported by the first call, while later calls return the cached id with an
    // empty status.
    exitIds_[type] = loaded;
    id = loaded;
    return status;
}

ORVStatus UserExitCache::FindConnectionExitByConnection(const ORVConnection& connection, int32_t& id) {
    id = -1;
    const ServerCfg::CompInstance* instance = configuration_.FindCompInstanceByConnection(connection);
    // A connection that belongs to no configured instance is not an error; the id stays -1.
    return instance ? FindConnectionExit(*instance, id) : ORVStatus();
}

ORVStatus UserExitCache::BeforeOpenConnection(const ServerCfg::CompInstance& instance,
                                              const KXSmartPtr<ORVPropertyCollection>& properties) {
    ORVStatus exit;
    int32_t procedure = -1;
    const ORVStatus found = FindConnectionExit(instance, procedure);
    if (!found.IsOk()) {
        exit.Add(found);
    }
    // The hook runs when there is an exit and the lookup brought no error. A status that is
    // neither OK nor an error is kept in the result but does not stop the hook.
    if (procedure != -1 && !exit.IsError()) {
        // The hook table says which results this hook may return; the same index picks both the
        // hook and its accepted results.
        const int32_t accepted = UserExitHookTable[kOnBeforeOpenConnection].acceptedResults;
        const ORVStatus ran = GetUserExit()->InvokeOpenConnectionHook(procedure, kOnBeforeOpenConnection,
                                                                      accepted, instance.name, properties);
        if (!ran.IsOk()) {
            exit.Add(ran);
        }
    }
    return exit;
}

ORVStatus UserExitCache::FindServiceExit(const ServerCfg::CompType& type, const KXString& serviceName,
                                         int32_t& id) {
    id = -1;
    // Type and service name together form the key, as one type can have a script for each of
    // several services. The pair does not fit exitIds_, which is keyed by a single address, hence
    // the second map.
    const auto key = std::make_pair(&type, serviceName);
    const auto found = serviceExitIds_.find(key);
    if (found != serviceExitIds_.end()) {
        id = found->second;
        return ORVStatus();
    }
    ORVStatus status;
    int32_t loaded = -1;
    const auto script = type.serviceScripts.find(serviceName);
    if (script != type.serviceScripts.end()) {
        status = LoadExit(script->second->text, type.name + u"." + serviceName, loaded);
    }
    // A service without a script is remembered as -1, like a type in FindConnectionExit.
    serviceExitIds_[key] = loaded;
    id = loaded;
    return status;
}

ORVStatus UserExitCache::FindClassCoupleExit(const ORVClass& source, const ORVClass* destination,
                                             int32_t& id) {
    id = -1;
    ORVStatus status;
    int32_t loaded = -1;
    // Couples, classes and component types share exitIds_ through their addresses, so these
    // objects must stay in place while their entries are cached.
    const void* key = nullptr;
    if (destination) {
        const ServerCfg::ClassCouple* couple = configuration_.FindClassCouple(source, *destination);
        // Null if the two classes are not coupled. All such pairs then share the entry under the
        // null key, which holds -1 because nothing is loaded for them.
        key = couple;
        const auto found = exitIds_.find(key);
        if (found != exitIds_.end()) {
            id = found->second;
            return ORVStatus();
        }
        if (couple && couple->script) {
            // Source class "Order" of type "A" and destination class "Invoice" of type "B" give
            // "A.Order-B.Invoice".
            const KXString module = couple->sourceType->name + u"." + couple->sourceClass + u"-" +
                                    couple->destinationType->name + u"." + couple->destinationClass;
            // An empty script is accepted if the couple has field couples. With neither, a fatal
            // status naming the module is added, and the status of the load below joins it.
            if (couple->script->text.IsNull() && couple->fieldCouples.empty()) {
                status.Add(ORVErrorCondition(ORV::Fatal, ORVStatusNumber::FreeText, kCacheSource, 143,
                                             ORVServerText(5227) + module));
            }
            status.Add(LoadExit(couple->script->text, module, loaded));
        }
    } else {
        const ServerCfg::CompInstance* instance =
            configuration_.FindCompInstanceByConnection(source.GetConnection());
        if (!instance) {
            return status;  // searched again: the connection may belong to an instance later
        }
        // The key is this very class object, not its name: another object for a class of the same
        // name gets its own entry.
        key = &source;
        const auto found = exitIds_.find(key);
        if (found != exitIds_.end()) {
            id = found->second;
            return ORVStatus();
        }
        // The script is found by class name within the type of the instance that owns the
        // connection, so instances of one type use the same script text.
        const auto script = instance->compType->classScripts.find(source.GetName());
        if (script != instance->compType->classScripts.end()) {
            status =
                LoadExit(script->second->text, instance->compType->name + u"." + source.GetName(), loaded);
        }
    }
    exitIds_[key] = loaded;
    id = loaded;
    return status;
}

// ---- Script objects ----------------------------------------------------------------------------------

orvcom::ComPtr<IDispatch> UserExitCache::GetAdapterObject(ORVAdapter* adapter) const {
    // Script objects hang on the host's application object, so without a host there is nothing to
    // return.
    return userExit_ ? NewAdapterObject(adapter, userExit_->GetApplicationDispatch()) : nullptr;
}

orvcom::ComPtr<IDispatch> UserExitCache::GetConnectionObject(ORVConnection* connection,
                                                             IDispatch* adapterObject) const {
    return userExit_ ? userExit_->GetConnectionObject(connection, adapterObject) : nullptr;
}

// ---- The owner's side --------------------------------------------------------------------------------

void UserExitCache::RequestAbort() {
    // A main stops all its slaves; a slave stops itself and lets the main know.
    if (main_) {
        main_->AbortAllSlaves();
    } else if (slave_) {
        slave_->AbortAndNotifyMain();
    }
}

namespace {

ServerCfg::CompInstance* SourceInstanceOf(const ORVSlaveRun* slave) {
    if (!slave) {
        return nullptr;
    }
    const ServerCfg::Action* action = slave->GetCurrentAction();
    const ServerCfg::CompInstCouple* couple = slave->GetCurrentInstanceCouple();
    // While an action works on a couple, the action decides which of the two instances is the
    // source. Outside of that, the slave's current instance serves as the source.
    return action && couple ? action->SourceInstance(*couple) : slave->GetCurrentInstance();
}

ServerCfg::CompInstance* DestinationInstanceOf(const ORVSlaveRun* slave) {
    const ServerCfg::Action* action = slave ? slave->GetCurrentAction() : nullptr;
    const ServerCfg::CompInstCouple* couple = slave ? slave->GetCurrentInstanceCouple() : nullptr;
    // There is no fall-back here as there is for the source: without both an action and a couple,
    // the destination is null.
    return action && couple ? action->DestinationInstance(*couple) : nullptr;
}

ORVConnection* ConnectionOf(const ServerCfg::CompInstance* instance) {
    return instance ? instance->connection.GetPtr() : nullptr;
}

// Passes null along from each earlier step, so callers get null whether the slave, the instance or
// the connection is absent.
ORVAdapter* AdapterOf(const ServerCfg::CompInstance* instance) {
    ORVConnection* connection = ConnectionOf(instance);
    return connection ? &connection->GetAdapter() : nullptr;
}

}  // namespace

ORVAdapter* UserExitCache::GetSourceAdapter() const {
    return AdapterOf(SourceInstanceOf(slave_));
}

ORVConnection* UserExitCache::GetSourceConnection() const {
    return ConnectionOf(SourceInstanceOf(slave_));
}

ORVAdapter* UserExitCache::GetDestinationAdapter() const {
    return AdapterOf(DestinationInstanceOf(slave_));
}

ORVConnection* UserExitCache::GetDestinationConnection() const {
    return ConnectionOf(DestinationInstanceOf(slave_));
}
