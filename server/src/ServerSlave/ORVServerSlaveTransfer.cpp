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

// Pauses the action's stopwatch and writes the summary on every way out, once it is built.
class TransferSummary {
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

}  // namespace

ORVStatus ORVServerSlave::ExecuteDataTransferAction(ServerCfg::DataTfrAction& action, ServerCfg::CompInstCouple& couple,
                                                    ORVPropertyCollection& deltaProperties, bool& deltaChanged,
                                                    uint32_t& resumeCounter, IORVConnection* repository) {
    ORVStatus status;
    if (!userExitCache_) {
        return ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__);
    }
    ServerCfg::CompInstance* source = action.SourceInstance(couple);
    ServerCfg::CompInstance* destination = action.DestinationInstance(couple);
    if (!source || !destination) {
        return ORVServerStatus(ORV::Fatal, 5163, __FILE__, __LINE__, KXString());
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
    if (exits.IsError()) {
        return exits;
    }
    if (ORVAdapter::gHasError() && ORVAdapter::gGetError(false).IsFatal()) {
        return exits;  // CheckStatus reports the library's failure
    }
    if (!source->connection) {
        return ORVServerStatus(ORV::Fatal, 5163, __FILE__, __LINE__, source->name);
    }
    if (!destination->connection) {
        return ORVServerStatus(ORV::Fatal, 5164, __FILE__, __LINE__, destination->name);
    }
    const ServerCfg::ClassCouple& classCouple = *action.classCouple;
    ORVClass* sourceClass = source->connection->GetClassP(classCouple.sourceClass, true);
    ORVClass* destinationClass = destination->connection->GetClassP(classCouple.destinationClass, true);
    if (!sourceClass) {
        status.Add(ORVServerStatus(ORV::Warning, 5165, __FILE__, __LINE__, classCouple.sourceClass));
    }
    if (!destinationClass) {
        status.Add(ORVServerStatus(ORV::Warning, 5165, __FILE__, __LINE__, classCouple.destinationClass));
    }
    if (!status.IsOk()) {
        status.Add(exits);
        return status;
    }
    status = exits;

    ORVAlgorithm algorithm(static_cast<uint32_t>(classCouple.readBatchSize),
                           static_cast<uint32_t>(classCouple.writeBatchSize), resumeCounter);
    currentAlgorithm_ = &algorithm;
    struct ClearAlgorithm {
        ORVAlgorithm*& current;
        ~ClearAlgorithm() { current = nullptr; }
    } clearAlgorithm{currentAlgorithm_};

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
            if (crcEnabled_ && source->connection->GetAdapter().vHasObjectCrcSupport()) {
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
    if (!status.IsError()) {
        BuildNetChangeCrcPath(algorithm, source->name, destination->name, classCouple.sourceClass,
                              classCouple.destinationClass, repository);
    }
    if (ORVCurrentVerboseMode == 2) {
        KXStringStream classes;
        classes << ORVServerText(5170) << u": " << *sourceClass << u"\n" << ORVServerText(5171) << u": "
                << *destinationClass << u"\n";
        OutStream << classes.GetStr();
    }
    // The mapping script's calls, only with an exit; withdrawn before the algorithm goes.
    std::unique_ptr<ORVServerCallBackAlgorithm> exitCalls;
    if (!status.IsError()) {
        int32_t exitId = -1;
        const ORVStatus found = userExitCache_->FindClassCoupleExit(*sourceClass, destinationClass, exitId);
        if (!found.IsOk()) {
            status.Add(found);
        }
        if (!found.IsError() && exitId != -1) {
            exitCalls = std::make_unique<ORVServerCallBackAlgorithm>(*userExitCache_, exitId);
            algorithm.UE().Advise(exitCalls.get());
        }
    }
    auto report = std::make_unique<ORVServerReportAlgorithm>(*userExitCache_, algorithm);
    algorithm.UE().Advise(report.get());
    destination->connection->UE().Advise(report.get());
    if (status.IsError()) {
        return status;
    }

    {
        TransferSummary summary(*this, algorithm, *report);
        orvcom::ComPtr<IORVClasses> classes;
        orvcom::ComPtr<IORVClass> deferredTable;
        CheckDeferred(repository ? repository->get_Classes(classes.Put()) : E_POINTER);
        CheckDeferred(classes->get_Item(orvcom::Variant::Str(std::u16string_view(u"ORV_DEFERREDACTION")),
                                        deferredTable.Put()));
        const DeferredActionCouple deferredCouple{couple.id, classCouple.id};
        DeferredActionSet before;
        for (bool again = true; again;) {
            again = false;
            CheckDeferred(LoadDeferredActions(deferredTable.Get(), deferredCouple.instanceCoupleId,
                                              deferredCouple.classCoupleId, before));
            if (mode == ORVAlgorithm::NetChange && before.size() == 1 && before.begin()->second.condition.IsNull()) {
                // The whole couple is due anyway.
                mode = ORVAlgorithm::FullTransfer;
            }
            if (scriptHost_) {
                // In a net-change pass a major change asks for a full pass instead of failing.
                scriptHost_->SetMajorChangeIsFatal(mode != ORVAlgorithm::NetChange);
            }
            algorithm.SetDataTransferMode(mode);
            const KXSmartPtr<ORVPropertyCollection> delta(new ORVPropertyCollection(deltaProperties));
            ORVStatus transfer = algorithm.DataTransfer(*sourceClass, *destinationClass, delta, deltaChanged);
            if (deltaChanged) {
                deltaProperties = *delta;
            }
            if (mode == ORVAlgorithm::NetChange && transfer.Is(3111) && !IsAbortRequested()) {
                // A major change in the net-change pass: everything again, as a job action of its own.
                again = true;
                mode = ORVAlgorithm::FullTransfer;
                summary.WriteIntermediate();
                CheckStatus(transfer);
                transfer.Clear();
                const orvcom::ComPtr<IORVServerSlaveCallback2> callback = GetMainCallback();
                const HRESULT hr = callback ? callback->StartANewLogJobAction(slaveId_) : E_UNEXPECTED;
                if (FAILED(hr)) {
                    throw ORVCOMExceptionWithStack(orvcom::ComError(hr));
                }
            } else if (transfer.IsFatal() || IsAbortRequested()) {
                if (mode != ORVAlgorithm::NetChange) {
                    DropRowsAddedByThePass(deferredTable.Get(), deferredCouple, before);
                }
            } else {
                BuildNetChangeCrcPath(algorithm, source->name, destination->name, classCouple.sourceClass,
                                      classCouple.destinationClass, repository);
                ReplayDeferredActions(*this, algorithm, *sourceClass, *destinationClass, deferredTable.Get(),
                                      deferredCouple, before, mode, transfer);
            }
            // A transfer that the abort stopped did not finish: its action must not read as a success.
            const bool stoppedByAbort = transfer.Is(ORVStatusNumber::StopTransfer) && IsAbortRequested();
            RemoveUnwantedStatus(transfer);
            if (stoppedByAbort) {
                transfer.Add(ORVServerStatus(ORV::Error, 5257, __FILE__, __LINE__));
            }
            if (!status.IsError()) {
                status.Add(transfer);
            }
            before.clear();
        }
    }
    // Before the algorithm and the connection take their lists away.
    report.reset();
    exitCalls.reset();
    return status;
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
