// The slave's data transfer: the couple's connections and classes, the algorithm with the action's
// modes, the server's hook objects, the net-change pass that turns into a full one, the deferred
// actions around each pass, and the summary.
#include <sys/stat.h>

#include <memory>

#include "ComError.h"
#include "KXDateTime.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerFiles.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerConfig/ORVPropertyText.h"
#include "ServerSlave/ORVServerSlave.h"
#include "ServerSlave/ORVServerSlaveDeferred.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComInterfaces.h"
#include "com/ORVComObject.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "status/ORVExceptions.h"

namespace {

// A property of the repository connection as text; empty when it has none.
KXString RepositoryProperty(IORVConnection* repository, const char16_t* name) {
    if (!repository) {
        return KXString();
    }
    orvcom::ComPtr<IORVProperties> properties;
    if (FAILED(repository->get_Properties(properties.Put())) || !properties) {
        return KXString();
    }
    orvcom::ComPtr<IORVProperty> property;
    if (FAILED(properties->get_Item(orvcom::Variant::Str(std::u16string_view(name)), property.Put())) || !property) {
        return KXString();
    }
    orvcom::Variant value;
    if (FAILED(property->get_Value(&value)) || FAILED(value.ChangeType(VT_BSTR))) {
        return KXString();
    }
    return ORVComText(value.bstrVal);
}

// A name may not leave the folder or end the file's name early.
bool IsSafeFileNamePart(const KXString& name) {
    if (name == u"." || name == u"..") {
        return false;
    }
    for (uint32_t i = 0; i < name.Length(); ++i) {
        const char16_t c = name[i];
        if (c == u'/' || c == u'\\' || c == u'\0') {
            return false;
        }
    }
    return true;
}

// The algorithm's target match, delete and transfer modes from the action; 5167, 5168 or 5169 for a
// type it does not know (the first of them only). A CRC transfer needs the option and the source's
// support.
ORVAlgorithm::DataTransferMode SetTransferModes(const ServerCfg::DataTfrAction& action, ORVConnection& source,
                                                bool crcEnabled, ORVAlgorithm& algorithm, ORVStatus& status) {
    if (action.matchType >= 0 && action.matchType <= 3) {
        algorithm.SetTargetMatchMode(static_cast<ORVAlgorithm::TargetMatchMode>(action.matchType));
    } else {
        status.Add(ORVServerStatus(ORV::Fatal, 5167, __FILE__, __LINE__, action.matchType));
    }
    switch (action.deleteType) {
        case 0:
            algorithm.SetDeleteMode(ORVAlgorithm::NoDelete);
            break;
        case 1:
            algorithm.SetDeleteMode(ORVAlgorithm::DeleteUnreferenced);
            break;
        case 3:
            algorithm.SetDeleteMode(ORVAlgorithm::DeleteAll);
            break;
        default:
            if (!status.IsError()) {
                status.Add(ORVServerStatus(ORV::Fatal, 5168, __FILE__, __LINE__, action.deleteType));
            }
    }
    ORVAlgorithm::DataTransferMode mode = ORVAlgorithm::FullTransfer;
    switch (action.transferType) {
        case 1:
            mode = ORVAlgorithm::FullTransfer;
            break;
        case 2:
            mode = ORVAlgorithm::NetChange;
            break;
        case 3:
            if (crcEnabled && source.GetAdapter().vHasObjectCrcSupport()) {
                mode = ORVAlgorithm::CrcSkip;
                break;
            }
            [[fallthrough]];
        default:
            if (!status.IsError()) {
                status.Add(ORVServerStatus(ORV::Fatal, 5169, __FILE__, __LINE__, action.transferType));
            }
    }
    algorithm.SetDataTransferMode(mode);
    return mode;
}

}  // namespace

// One data transfer of the slave: the couple's instances and classes, the mode of its next pass, and
// the net-change values and repository of the call.
struct ORVServerSlave::Transfer {
    ServerCfg::DataTfrAction& action;
    ServerCfg::CompInstCouple& couple;
    ORVPropertyCollection& deltaProperties;
    bool& deltaChanged;
    IORVConnection* repository;
    ServerCfg::CompInstance* source = nullptr;
    ServerCfg::CompInstance* destination = nullptr;
    ORVClass* sourceClass = nullptr;
    ORVClass* destinationClass = nullptr;
    ORVAlgorithm::DataTransferMode mode = ORVAlgorithm::FullTransfer;
};

// The hook objects of one transfer, withdrawn before the algorithm and the connection take their lists
// away: the report first, then the mapping script's calls.
struct ORVServerSlave::TransferHooks {
    std::unique_ptr<ORVServerCallBackAlgorithm> exitCalls;
    std::unique_ptr<ORVServerReportAlgorithm> report;
};

// Pauses the action's stopwatch and writes the summary on every way out, once it is built.
class ORVServerSlave::TransferSummary {
public:
    TransferSummary(ORVServerSlave& slave, ORVAlgorithm& algorithm, ORVServerReportAlgorithm& report)
        : slave_(slave), algorithm_(algorithm), report_(report) {}
    ~TransferSummary() { Write(); }
    TransferSummary(const TransferSummary&) = delete;
    TransferSummary& operator=(const TransferSummary&) = delete;

    // The summary so far, and a new stopwatch.
    void WriteIntermediate() {
        Write();
        watch_.Start();
    }

private:
    void Write() {
        watch_.Pause();
        slave_.WriteActionSummary(watch_, &algorithm_, &report_);
    }

    ORVServerSlave& slave_;
    ORVAlgorithm& algorithm_;
    ORVServerReportAlgorithm& report_;
    KXRealStopWatch watch_;
};

// What the passes of one transfer share: the summary, and the deferred actions' table with the rows of
// the couple as they stood before the pass.
struct ORVServerSlave::TransferPass {
    TransferSummary& summary;
    IORVClass* deferredTable;
    const DeferredActionCouple& deferredCouple;
    DeferredActionSet& before;
};

ORVStatus ORVServerSlave::ExecuteDataTransferAction(ServerCfg::DataTfrAction& action,
                                                    ServerCfg::CompInstCouple& couple,
                                                    ORVPropertyCollection& deltaProperties,
                                                    bool& deltaChanged, uint32_t& resumeCounter,
                                                    IORVConnection* repository) {
    if (!userExitCache_) {
        return ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__);
    }
    Transfer transfer{action, couple, deltaProperties, deltaChanged, repository};
    ORVStatus status;
    if (!OpenTransfer(transfer, status)) {
        return status;
    }
    const ServerCfg::ClassCouple& classCouple = *action.classCouple;
    ORVAlgorithm algorithm(static_cast<uint32_t>(classCouple.readBatchSize),
                           static_cast<uint32_t>(classCouple.writeBatchSize), resumeCounter);
    currentAlgorithm_ = &algorithm;
    struct ClearAlgorithm {
        ORVAlgorithm*& current;
        ~ClearAlgorithm() { current = nullptr; }
    } clearAlgorithm{currentAlgorithm_};
    transfer.mode = SetTransferModes(action, *transfer.source->connection, crcEnabled_, algorithm, status);
    if (!status.IsError()) {
        BuildNetChangeCrcPath(algorithm, transfer.source->name, transfer.destination->name,
                              classCouple.sourceClass, classCouple.destinationClass, repository);
    }
    if (ORVCurrentVerboseMode == 2) {
        KXStringStream classes;
        classes << ORVServerText(5170) << u": " << *transfer.sourceClass << u"\n"
                << ORVServerText(5171) << u": " << *transfer.destinationClass << u"\n";
        OutStream << classes.GetStr();
    }
    const TransferHooks hooks = AdviseTransferHooks(transfer, algorithm, status);
    if (!status.IsError()) {
        RunTransferPasses(transfer, algorithm, *hooks.report, status);
    }
    return status;
}

bool ORVServerSlave::OpenTransfer(Transfer& transfer, ORVStatus& status) {
    ServerCfg::CompInstance* source = transfer.action.SourceInstance(transfer.couple);
    ServerCfg::CompInstance* destination = transfer.action.DestinationInstance(transfer.couple);
    if (!source || !destination) {
        status = ORVServerStatus(ORV::Fatal, 5163, __FILE__, __LINE__, KXString());
        return false;
    }
    // What the connection exits report is not the library's: it is kept, unlike the opens' statuses.
    ORVStatus exits;
    if (destination->compType->adapterName == u"Kellmarsh.NET") {
        destination->OpenConnection(*config_, userExitCache_.get(), &exits);
        source->OpenConnection(*config_, userExitCache_.get(), &exits);
    } else {
        source->OpenConnection(*config_, userExitCache_.get(), &exits);
        destination->OpenConnection(*config_, userExitCache_.get(), &exits);
    }
    if (exits.IsError() || (ORVAdapter::gHasError() && ORVAdapter::gGetError(false).IsFatal())) {
        status = exits;  // for the library's failure, CheckStatus reports it
        return false;
    }
    if (!source->connection) {
        status = ORVServerStatus(ORV::Fatal, 5163, __FILE__, __LINE__, source->name);
        return false;
    }
    if (!destination->connection) {
        status = ORVServerStatus(ORV::Fatal, 5164, __FILE__, __LINE__, destination->name);
        return false;
    }
    const ServerCfg::ClassCouple& classCouple = *transfer.action.classCouple;
    transfer.sourceClass = source->connection->GetClassP(classCouple.sourceClass, true);
    transfer.destinationClass = destination->connection->GetClassP(classCouple.destinationClass, true);
    if (!transfer.sourceClass) {
        status.Add(ORVServerStatus(ORV::Warning, 5165, __FILE__, __LINE__, classCouple.sourceClass));
    }
    if (!transfer.destinationClass) {
        status.Add(ORVServerStatus(ORV::Warning, 5165, __FILE__, __LINE__, classCouple.destinationClass));
    }
    if (!status.IsOk()) {
        status.Add(exits);
        return false;
    }
    status = exits;
    transfer.source = source;
    transfer.destination = destination;
    return true;
}

ORVServerSlave::TransferHooks ORVServerSlave::AdviseTransferHooks(Transfer& transfer, ORVAlgorithm& algorithm,
                                                                  ORVStatus& status) {
    TransferHooks hooks;
    // The mapping script's calls, only with an exit.
    if (!status.IsError()) {
        int32_t exitId = -1;
        const ORVStatus found =
            userExitCache_->FindClassCoupleExit(*transfer.sourceClass, transfer.destinationClass, exitId);
        if (!found.IsOk()) {
            status.Add(found);
        }
        if (!found.IsError() && exitId != -1) {
            hooks.exitCalls = std::make_unique<ORVServerCallBackAlgorithm>(*userExitCache_, exitId);
            algorithm.UE().Advise(hooks.exitCalls.get());
        }
    }
    hooks.report = std::make_unique<ORVServerReportAlgorithm>(*userExitCache_, algorithm);
    algorithm.UE().Advise(hooks.report.get());
    transfer.destination->connection->UE().Advise(hooks.report.get());
    return hooks;
}

void ORVServerSlave::RunTransferPasses(Transfer& transfer, ORVAlgorithm& algorithm,
                                       ORVServerReportAlgorithm& report, ORVStatus& status) {
    TransferSummary summary(*this, algorithm, report);
    orvcom::ComPtr<IORVClasses> classes;
    orvcom::ComPtr<IORVClass> deferredTable;
    CheckDeferred(transfer.repository ? transfer.repository->get_Classes(classes.Put()) : E_POINTER);
    CheckDeferred(classes->get_Item(orvcom::Variant::Str(std::u16string_view(u"ORV_DEFERREDACTION")),
                                    deferredTable.Put()));
    const DeferredActionCouple deferredCouple{transfer.couple.id, transfer.action.classCouple->id};
    DeferredActionSet before;
    for (bool again = true; again;) {
        CheckDeferred(LoadDeferredActions(deferredTable.Get(), deferredCouple.instanceCoupleId,
                                          deferredCouple.classCoupleId, before));
        if (transfer.mode == ORVAlgorithm::NetChange && before.size() == 1 &&
            before.begin()->second.condition.IsNull()) {
            // The whole couple is due anyway.
            transfer.mode = ORVAlgorithm::FullTransfer;
        }
        if (scriptHost_) {
            // In a net-change pass a major change asks for a full pass instead of failing.
            scriptHost_->SetMajorChangeIsFatal(transfer.mode != ORVAlgorithm::NetChange);
        }
        algorithm.SetDataTransferMode(transfer.mode);
        const KXSmartPtr<ORVPropertyCollection> delta(new ORVPropertyCollection(transfer.deltaProperties));
        ORVStatus pass = algorithm.DataTransfer(*transfer.sourceClass, *transfer.destinationClass, delta,
                                                transfer.deltaChanged);
        if (transfer.deltaChanged) {
            transfer.deltaProperties = *delta;
        }
        TransferPass shared{summary, deferredTable.Get(), deferredCouple, before};
        again = FinishTransferPass(transfer, algorithm, shared, pass);
        if (!status.IsError()) {
            status.Add(pass);
        }
        before.clear();
    }
}

bool ORVServerSlave::FinishTransferPass(Transfer& transfer, ORVAlgorithm& algorithm, TransferPass& shared,
                                        ORVStatus& pass) {
    bool again = false;
    if (transfer.mode == ORVAlgorithm::NetChange && pass.Is(3111) && !IsAbortRequested()) {
        // A major change in the net-change pass: everything again, as a job action of its own.
        again = true;
        transfer.mode = ORVAlgorithm::FullTransfer;
        shared.summary.WriteIntermediate();
        CheckStatus(pass);
        pass.Clear();
        const orvcom::ComPtr<IORVServerSlaveCallback2> callback = GetMainCallback();
        const HRESULT hr = callback ? callback->StartANewLogJobAction(slaveId_) : E_UNEXPECTED;
        if (FAILED(hr)) {
            throw ORVCOMExceptionWithStack(orvcom::ComError(hr));
        }
    } else if (pass.IsFatal() || IsAbortRequested()) {
        if (transfer.mode != ORVAlgorithm::NetChange) {
            DropRowsAddedByThePass(shared.deferredTable, shared.deferredCouple, shared.before);
        }
    } else {
        const ServerCfg::ClassCouple& classCouple = *transfer.action.classCouple;
        BuildNetChangeCrcPath(algorithm, transfer.source->name, transfer.destination->name,
                              classCouple.sourceClass, classCouple.destinationClass, transfer.repository);
        ReplayDeferredActions(*this, algorithm, *transfer.sourceClass, *transfer.destinationClass,
                              shared.deferredTable, shared.deferredCouple, shared.before, transfer.mode,
                              pass);
    }
    // A transfer that the abort stopped did not finish: its action must not read as a success.
    const bool stoppedByAbort = pass.Is(ORVStatusNumber::StopTransfer) && IsAbortRequested();
    RemoveUnwantedStatus(pass);
    if (stoppedByAbort) {
        pass.Add(ORVServerStatus(ORV::Error, 5257, __FILE__, __LINE__));
    }
    return again;
}

void ORVServerSlave::BuildNetChangeCrcPath(ORVAlgorithm& algorithm, const KXString& sourceInstance,
                                           const KXString& destinationInstance, const KXString& sourceClass,
                                           const KXString& destinationClass, IORVConnection* repository) {
    algorithm.crcFilePath = KXString();
    if (!crcEnabled_ || algorithm.GetDataTransferMode() == ORVAlgorithm::NetChange) {
        return;
    }
    // Named by its repository, so that two repositories of one machine never read each other's
    // files; a repository named by a path (an SQLite file) keeps it with its separators as "_".
    KXString repositoryName =
        RepositoryName([&](const char16_t* name) { return RepositoryProperty(repository, name); });
    repositoryName.Replace(u"/", u"_");
    repositoryName.Replace(u"\\", u"_");
    const KXString names[] = {repositoryName, sourceInstance, destinationInstance, sourceClass, destinationClass};
    KXString file;
    for (const KXString& name : names) {
        if (!IsSafeFileNamePart(name)) {
            throw ORVServerStatus(ORV::Fatal, 5239, __FILE__, __LINE__, name);
        }
        file += (&name == &names[0] ? KXString() : KXString(u"-")) + name;
    }
    const KXString folder = ORVServerFilesFolder() + u"/ORVCRC";
    mkdir(folder.AsUTF8().c_str(), 0700);
    algorithm.crcFilePath = folder + u"/" + file + u".crc";
}
