// The slave's script and service actions: a repository script run as RunScript with the action's
// connections, and a connection's service run between OnStartService and OnTerminateService, each in
// a named transaction of its own and closed by the action's summary.
#include <unistd.h>

#include <optional>
#include <vector>

#include "KXDateTime.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerSlave/ORVServerSlave.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComInterfaces.h"
#include "com/ORVComService.h"
#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"
#include "model/ORVService.h"
#include "model/ORVTransaction.h"

namespace {

// Pauses the action's stopwatch and writes its summary (no transfer figures) on every way out.
class ActionSummary {
public:
    explicit ActionSummary(ORVServerSlave& slave) : slave_(slave) {}
    ~ActionSummary() {
        watch_.Pause();
        slave_.WriteActionSummary(watch_, nullptr, nullptr);
    }
    ActionSummary(const ActionSummary&) = delete;
    ActionSummary& operator=(const ActionSummary&) = delete;

private:
    ORVServerSlave& slave_;
    KXRealStopWatch watch_;
};

// The transaction's name for this process: the prefix and the process id in decimal.
KXString TransactionName(const char16_t* prefix) {
    KXStringStream name;
    name << prefix << static_cast<int64_t>(getpid());
    return name.GetStr();
}

// What the library left in its process-wide error, taken, while the action holds no error.
void TakePendingError(ORVStatus& status) {
    if (!status.IsError() && ORVAdapter::gHasError()) {
        const ORVStatus pending = ORVAdapter::gGetError(true);
        if (!pending.IsOk()) {
            status.Add(pending);
        }
    }
}

void AddUnlessOk(ORVStatus& status, const ORVStatus& added) {
    if (!added.IsOk()) {
        status.Add(added);
    }
}

}  // namespace

ORVStatus ORVServerSlave::ExecuteScriptAction(ServerCfg::ScriptAction& action, ServerCfg::CompInstance* source,
                                              ServerCfg::CompInstance* destination) {
    const KXSmartPtr<ORVServerUserExit> userExit = userExitCache_ ? userExitCache_->GetUserExit() : nullptr;
    if (userExit.IsNull()) {
        return ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__);
    }
    ORVStatus status;
    // What the connection exits report is kept, unlike the opens' own statuses.
    ORVStatus exits;
    for (ServerCfg::CompInstance* instance : {source, destination}) {
        if (!instance) {
            continue;
        }
        instance->OpenConnection(*config_, userExitCache_.get(), &exits);
        if (!instance->connection) {
            status.Add(ORVServerStatus(ORV::Fatal, 5172, __FILE__, __LINE__, instance->name));
        }
    }
    if (exits.IsError()) {
        status.Add(exits);
        return status;
    }
    if (!status.IsOk()) {
        return status;
    }

    const KXString module = KXString(u"ORVInternalSpecific") + action.script->name;
    int32_t moduleIndex = userExit->GetModuleIndex(module);
    if (moduleIndex == -1) {
        status = userExit->LoadScript(moduleIndex, action.script->text, module);
        if (moduleIndex == -1) {
            return status;
        }
    }
    AddUnlessOk(status, exits);

    ActionSummary summary(*this);
    // Run type 1 gives the script no connections, although they were opened.
    ORVConnection* sourceConnection = source && action.runType != 1 ? source->connection.GetPtr() : nullptr;
    ORVConnection* destinationConnection =
        destination && action.runType != 1 ? destination->connection.GetPtr() : nullptr;
    {
        std::optional<ORVTransaction> sourceTransaction;
        std::optional<ORVTransaction> destinationTransaction;
        if (sourceConnection) {
            sourceTransaction.emplace(TransactionName(u"ExecuteScript CNC1-"), sourceConnection, ORV::Commit, &status);
            TakePendingError(status);
        }
        if (destinationConnection) {
            destinationTransaction.emplace(TransactionName(u"ExecuteScript CNC2-"), destinationConnection,
                                           ORV::Commit, &status);
            TakePendingError(status);
        }
        if (!status.IsError()) {
            AddUnlessOk(status, userExit->InvokeConnectionHook(moduleIndex, kRunScript, kResultNothing,
                                                               sourceConnection, destinationConnection, true));
        }
        // The destination's transaction ends first; each commits as it ends.
        destinationTransaction.reset();
        sourceTransaction.reset();
    }
    RemoveUnwantedStatus(status);
    return status;
}

ORVStatus ORVServerSlave::ExecuteServiceAction(ServerCfg::ServiceAction& action, ServerCfg::CompInstance& instance) {
    const KXSmartPtr<ORVServerUserExit> userExit = userExitCache_ ? userExitCache_->GetUserExit() : nullptr;
    if (userExit.IsNull()) {
        return ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__);
    }
    ORVStatus exits;
    instance.OpenConnection(*config_, userExitCache_.get(), &exits);
    if (exits.IsError()) {
        return exits;
    }
    const KXSmartPtr<ORVConnection> connection = instance.connection;
    if (connection.IsNull()) {
        return ORVServerStatus(ORV::Fatal, 5164, __FILE__, __LINE__, instance.name);
    }

    ORVStatus status = exits;
    {
        ActionSummary summary(*this);
        std::optional<ORVTransaction> transaction;
        transaction.emplace(TransactionName(u"ExecuteService-"), connection.GetPtr(), ORV::Commit, &status);
        RunService(action, instance, *connection, *userExit, status);
        transaction.reset();
    }
    // The hooks' protocol entries stay inside the action: a start that answered 1 skipped the service
    // by the script's choice; what a script raised keeps its text and severity.
    RemoveUnwantedStatus(status);
    return status;
}

void ORVServerSlave::RunService(ServerCfg::ServiceAction& action, ServerCfg::CompInstance& instance,
                                ORVConnection& connection, ORVServerUserExit& userExit, ORVStatus& status) {
    const KXSmartPtr<ORVService> service = connection.vCreateServiceInstance(action.name);
    if (service.IsNull()) {
        status.Add(ORVServerStatus(ORV::Fatal, 5173, __FILE__, __LINE__, action.name));
        return;
    }
    const KXSmartPtr<ORVParameterCollection> parameters(new ORVParameterCollection);
    bool asynchronous = false;
    connection.vGetServiceInfo(action.name, asynchronous, *parameters);
    // The action's configured values over the service's own.
    for (const ORVProperty& configured : action.parameters) {
        if (ORVParameter* parameter = parameters->Find(configured.Name())) {
            parameter->Set(configured.Value());
        }
    }

    int32_t procedure = -1;
    const ORVStatus found = userExitCache_->FindServiceExit(*instance.compType, action.name, procedure);
    if (!found.IsOk()) {
        status.Add(found);
        return;  // neither the hooks nor the service run, after a warning too
    }
    orvcom::ComPtr<IORVParameters> wrapped;
    if (procedure != -1) {
        std::vector<KXString> names;
        names.reserve(parameters->size());
        for (const ORVParameter& parameter : *parameters) {
            names.push_back(parameter.Name());
        }
        if (FAILED(CORVCOMParameter::NewCollection(parameters, names, userExit.GetApplicationDispatch(),
                                                   wrapped.Put()))) {
            status.Add(ORVServerStatus(ORV::Error, 5091, __FILE__, __LINE__));
            return;
        }
        AddUnlessOk(status, userExit.InvokeServiceHook(procedure, kOnStartService,
                                                       kResultNothing | kResultZero | kResultOne, action.name,
                                                       &connection, wrapped.Get()));
    }
    if (!status.IsError()) {
        service->Parameters() = *parameters;
        AddUnlessOk(status, service->vStart(false));
    }
    if (procedure != -1) {
        // Also after a failed start: the script may undo what OnStartService did.
        AddUnlessOk(status, userExit.InvokeServiceHook(procedure, kOnTerminateService, kResultNothing, action.name,
                                                       &connection, wrapped.Get()));
    }
}
