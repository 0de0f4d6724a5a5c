// The two hook objects of one data transfer: the mapping script's calls around the transfer and
// each object, and the report (filters, progress line, abort check, transaction rows).
#include <ctime>

#include "ComError.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerMessage.h"
#include "ORVServerLib.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerCallBack/ORVServerCallBackCommon.h"
#include "ServerConfig/ORVSlaveRun.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerUserExit/ORVApplicationInfo.h"
#include "com/ORVComUtil.h"
#include "engine/ORVObjectsStatus.h"

using callback::AfterHookRuns;
using callback::Failed;
using callback::HookRuns;
using callback::KeyText;
using orvcom::Bstr;

namespace {

// Where the statuses these objects make say they come from.
constexpr const char* kCallBackSource = "src\\ServerCallBack";

void AddIfNotOk(ORVStatus& status, const ORVStatus& added) {
    if (!added.IsOk()) {
        status.Add(added);
    }
}

Bstr TextBstr(const KXString& text) {
    return Bstr(std::u16string_view(text.c_str(), text.Length()));
}

orvcom::Variant Text(const KXString& text) {
    return orvcom::Variant::Str(std::u16string_view(text.c_str(), text.Length()));
}

// An OK status gives an empty text, which leaves the message of a successful transaction row
// blank.
KXString StreamedText(const ORVStatus& status) {
    if (status.IsOk()) {
        return KXString();
    }
    return ORVStatusText(status);
}

// A recorded name wins over the object. Without one the object is streamed to text, and an object
// that is no longer valid gives an empty text.
KXString ObjectText(const KXString& name, const ORVObject& object) {
    if (!name.IsNull()) {
        return name;
    }
    if (!object.IsValid()) {
        return KXString();
    }
    KXStringStream text;
    text << object;
    return text.GetStr();
}

// The codes must rise with the severity, because OnAfterEndTransaction keeps the highest one by
// comparing them. The transaction rows use the same values: 4, 3, 2, and 0 for the rest.
int32_t SeverityCode(const ORVStatus& status) {
    switch (status.GetSeverity()) {
        case ORV::Fatal:
            return 4;
        case ORV::Error:
            return 3;
        case ORV::Warning:
            return 2;
        default:
            return 0;
    }
}


}  // namespace

// ---- The mapping script around a transfer ---------------------------------------------------------------

void ORVServerCallBackAlgorithm::OnBeginTransfer(ORVStatus& status, ORVAlgorithm& algorithm) {
    if (!HookRuns(status, 5192)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) {
        return host.OnStartDataTransfer(id_, algorithm.GetSourceClassP(), algorithm.GetTargetClassP());
    });
}

void ORVServerCallBackAlgorithm::OnEndTransfer(ORVStatus& status, ORVAlgorithm& algorithm) {
    if (ORVCurrentVerboseMode != 0) {
        OutStream << ORVServerText(5193) << std::endl;
    }
    // After a failed transfer too.
    const KXSmartPtr<ORVServerUserExit> host = owner_.GetUserExit();
    // The host is called directly because Invoke returns at once on a failed status, which would
    // leave a started transfer without its terminating exit.
    if (host) {
        AddIfNotOk(status,
                   host->OnTerminateDataTransfer(id_, algorithm.GetSourceClassP(), algorithm.GetTargetClassP()));
    }
}

void ORVServerCallBackAlgorithm::OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm&, ORVObject& source,
                                                        ORVObject& target) {
    if (!HookRuns(status, 5194)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnBeforeDataTransferObject(id_, source, target); });
}

void ORVServerCallBackAlgorithm::OnAfterTransferObject(ORVStatus& status, ORVAlgorithm&, ORVObject& source,
                                                       ORVObject& target) {
    ORVSlaveRun* slave = owner_.GetSlave();
    // The report object makes the same check, so the test for StopTransfer keeps the status from
    // being added twice when both see it. It comes before AfterHookRuns so that a status turned
    // into a failure by the abort skips the exit and drops the flag recorded for the target.
    if (slave && slave->IsAbortRequested() && !status.Is(ORVStatusNumber::StopTransfer)) {
        status.Add(ORVErrorFromMessage(ORVStatusNumber::StopTransfer));
    }
    if (!AfterHookRuns(owner_, status, kOnBeforeDataTransferObject, target, 5195)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnAfterDataTransferObject(id_, source, target); });
}

void ORVServerCallBackAlgorithm::OnManualMatch(ORVStatus& status, ORVAlgorithm&, const ORVObject& source,
                                               ORVObject& target) {
    if (!HookRuns(status, 5198)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnManualMatch(id_, source, target); });
}

void ORVServerCallBackAlgorithm::OnChangedObject(ORVStatus& status, ORVAlgorithm&, ORVObject& entry,
                                                 ORVObject& source, ORVObject& target) {
    if (!HookRuns(status, 5199)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnChangedObject(id_, entry, source, target); });
}

void ORVServerCallBackAlgorithm::OnBeforeSave(ORVStatus& status, ORVAlgorithm&, ORVObject& source,
                                              ORVObject& target) {
    if (!HookRuns(status, 5196)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnBeforeSave(id_, source, target); });
}

void ORVServerCallBackAlgorithm::OnAfterSave(ORVStatus& status, ORVAlgorithm&, ORVObject& source,
                                             ORVObject& target) {
    // The flag is looked up under kOnBeforeSave, while the class hooks use kOnBeforeSaveObject, so
    // the two levels of save hooks do not share a row.
    if (!AfterHookRuns(owner_, status, kOnBeforeSave, target, 5197)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnAfterSave(id_, source, target); });
}

// Hands the action to the host's application object instead of calling an exit procedure. This is
// why a missing host is a Fatal status here, where Invoke would return quietly.
void ORVServerCallBackAlgorithm::OnAddDeferredAction(ORVStatus& status, int32_t actionStatus, const KXString& note,
                                                     const KXString& sourceClass, const KXString& destinationClass,
                                                     const KXString& condition) {
    if (Failed(status)) {
        return;
    }
    const KXSmartPtr<ORVServerUserExit> host = owner_.GetUserExit();
    if (!host) {
        status.Add(ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__));
        return;
    }
    IORVApplicationInfo2& application = host->GetApplication();
    // The variants are named locals so that they stay alive for the whole call.
    const orvcom::Variant source = Text(sourceClass);
    const orvcom::Variant destination = Text(destinationClass);
    const HRESULT hr = application.AddDeferredAction(static_cast<ORVUEActionStatusEnum>(actionStatus),
                                                     TextBstr(note).Get(), source, destination, TextBstr(condition).Get(),
                                                     nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        return;
    }
    orvcom::ComPtr<ISupportErrorInfo> supports;
    orvcom::ComPtr<IErrorInfo> info;
    orvcom::Bstr description;
    // The COM rules for error details are followed in order: the object must support error info
    // for this very interface before the thread's error object may be taken as its own.
    // GetErrorInfo is compared with S_OK because it returns S_FALSE, which SUCCEEDED accepts, when
    // there is no error object.
    if (SUCCEEDED(application.QueryInterface(ISupportErrorInfo::iid, supports.PutVoid())) &&
        supports->InterfaceSupportsErrorInfo(IORVApplicationInfo2::iid) == S_OK &&
        GetErrorInfo(0, info.Put()) == S_OK && info && SUCCEEDED(info->GetDescription(description.Put()))) {
        status.Add(ORVErrorCondition(ORV::Fatal, ORVStatusNumber::FreeText, kCallBackSource, 764,
                                     ORVComText(description.Get()) + u"\n"));
    } else {
        // Without a usable description the status carries the general message 5091.
        status.Add(ORVErrorCondition(ORV::Fatal, 5091, kCallBackSource, 769, ORVServerText(5091)));
    }
}

// The condition keeps the caller's value when the status has failed or there is no host.
void ORVServerCallBackAlgorithm::OnGetDeferredActionCondition(ORVStatus& status, const ORVObject& source,
                                                              KXString& condition) {
    if (!HookRuns(status, 5208)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnGetSourceCondition(id_, source, condition); });
}

void ORVServerCallBackAlgorithm::OnAfterLastObject(ORVStatus& status) {
    if (!HookRuns(status, 5209)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnAfterLastObject(id_); });
}

// The class name stays as the caller passed it when the status has failed, there is no host or the
// mapping lacks the procedure.
void ORVServerCallBackAlgorithm::OnGetTargetClass(ORVStatus& status, const ORVObject& source, KXString& className) {
    if (!HookRuns(status, 5213)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) {
        // Without the procedure the host answers Warning 3110, which the transfer reads as no class
        // named, as it reads OK: that status is not made for every new target.
        return host.HasHookProcedure(id_, kOnGetTargetClass) ? host.OnGetTargetClass(id_, source, className)
                                                               : ORVStatus();
    });
}

// ---- The transfer's report ----------------------------------------------------------------------------

ORVServerReportAlgorithm::ORVServerReportAlgorithm(UserExitCache& owner, ORVAlgorithm& algorithm)
    : ORVServerCallBackBase(owner), algorithm_(algorithm) {}

void ORVServerReportAlgorithm::OnGetFilters(ORVStatus& status, ORVClass& source, ORVClass& target,
                                            KXString& sourceFilter, KXString& targetFilter) {
    if (!HookRuns(status, 5201)) {
        return;
    }
    ORVSlaveRun* slave = owner_.GetSlave();
    // The cast gives null both for a missing action and for one that is not a data transfer; the
    // filters then keep the values they came with.
    auto* transfer = dynamic_cast<ServerCfg::DataTfrAction*>(slave ? slave->GetCurrentAction() : nullptr);
    if (transfer && transfer->classCouple) {
        const ServerCfg::ClassCouple& couple = *transfer->classCouple;
        sourceFilter = couple.filterSrc;
        targetFilter = couple.filterDst;
        // An empty expression computes nothing: the filter stays empty.
        if (couple.filterExpSrc && !sourceFilter.IsNull() && !Failed(status)) {
            // The filter text is the script expression on the way in and its result on the way
            // out. The source filter is evaluated with the source class, the target filter with
            // the target class.
            AddIfNotOk(status, EvaluateExpression(sourceFilter, source));
        }
        if (couple.filterExpDst && !targetFilter.IsNull() && !Failed(status)) {
            AddIfNotOk(status, EvaluateExpression(targetFilter, target));
        }
    }
    // An id of -2 means the lookup is still to be done. The member is shared with
    // OnGetSourceOrderBy, so once either hook has found an id the other reuses it; this one looks
    // for the couple, the other for the source class alone.
    if (id_ == -2 && !Failed(status)) {
        AddIfNotOk(status, owner_.FindClassCoupleExit(source, &target, id_));
    }
    // This covers both -1, no exit, and -2, a lookup that was skipped or set nothing. The
    // configured filters stand in either case.
    if (id_ < 0) {
        return;
    }
    // The exits get the filters after configuration and evaluation and so have the last word. If
    // the source exit fails, Invoke skips the target one.
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnGetSourceFilter(id_, &source, sourceFilter); });
    // The exit sees the source class with the target's filter too.
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnGetTargetFilter(id_, &source, targetFilter); });
}

void ORVServerReportAlgorithm::OnGetSourceOrderBy(ORVStatus& status, ORVClass& source, KXString& orderBy) {
    if (!HookRuns(status, 5210)) {
        return;
    }
    if (id_ == -2 && !Failed(status)) {
        AddIfNotOk(status, owner_.FindClassCoupleExit(source, nullptr, id_));
    }
    if (id_ < 0) {
        return;
    }
    // The incoming order is cleared only once an exit is known, so without one it is kept. If the
    // exit then cannot run, the order stays empty.
    orderBy = KXString();
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnGetSourceOrderBy(id_, &source, orderBy); });
}

// Wraps the expression in a script function, loads it and calls it with the class's script object
// as its argument. The result replaces the expression; when a step before the call fails, the
// expression still holds its script text and the returned status tells so.
ORVStatus ORVServerReportAlgorithm::EvaluateExpression(KXString& expression, ORVClass& cls) {
    // Every evaluation of the process makes a function of its own, never a name used before.
    static uint64_t evaluations = 0;
    // The first evaluation is named InternalFunction0, the next InternalFunction1.
    const KXString name = KXString(u"InternalFunction") + KXString().Format(u"%llu", evaluations++);
    const KXSmartPtr<ORVServerUserExit> host = owner_.GetUserExit();
    if (!host) {
        return ORVServerStatus(ORV::Fatal, 5241, __FILE__, __LINE__);
    }
    int32_t module = -1;
    // The function returns by assigning to its own name, as Basic scripts do. The expression "ID >
    // " & 5 becomes InternalFunction0 = "ID > " & 5 and yields the filter ID > 5; inside it,
    // currentClass stands for the class.
    ORVStatus status = host->LoadScript(module,
                                        u"Public Function " + name + u"(currentClass)\n" + name + u" = " +
                                            expression + u"\nEnd Function\n",
                                        u"InternalSlaveFunctions");
    if (!status.IsOk()) {
        return status;
    }
    // The class object is made from its connection's object, so the connection comes first, and
    // either one missing ends the evaluation with an error.
    const orvcom::ComPtr<IDispatch> connectionObject = owner_.GetConnectionObject(cls.GetConnectionP(), nullptr);
    if (!connectionObject) {
        return ORVErrorCondition(ORV::Error, 5091, kCallBackSource, 85, ORVServerText(5091));
    }
    const orvcom::ComPtr<IDispatch> classObject = GetClassObject(&cls, connectionObject.Get());
    if (!classObject) {
        return ORVErrorCondition(ORV::Error, 5091, kCallBackSource, 87, ORVServerText(5091));
    }
    orvcom::Variant argument = orvcom::Variant::Dispatch(classObject.Get());
    return host->CallUserExitProcedure(module, name, kResultText, {&argument}, {&expression, nullptr});
}

void ORVServerReportAlgorithm::OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                                      ORVObject&) {
    if (Failed(status) || ORVCurrentVerboseMode == 0) {
        return;
    }
    KXString line;
    // In a replay the objects have been read before, so the line has its own message and no
    // position.
    if (algorithm.GetReplayingOneByOne()) {
        line = ORVServerText(5218);
    } else {
        line = ORVServerText(5194);
        // With 120 source objects known the third one shows (3/120); with a count below 1 only the
        // number read, 3, is shown.
        if (algorithm.GetNbSourceObject() >= 1) {
            line += KXString().Format(u" (%u/%d)", algorithm.GetNbRead(), algorithm.GetNbSourceObject());
        } else {
            line += KXString().Format(u" %u", algorithm.GetNbRead());
        }
    }
    OutStream << line << KeyText(source, u" : ") << std::endl;
}

void ORVServerReportAlgorithm::OnAfterTransferObject(ORVStatus& status, ORVAlgorithm&, ORVObject&, ORVObject&) {
    // Every transfer stops at the next object once an abort is asked, with or without an exit.
    ORVSlaveRun* slave = owner_.GetSlave();
    if (slave && slave->IsAbortRequested() && !status.Is(ORVStatusNumber::StopTransfer)) {
        status.Add(ORVErrorFromMessage(ORVStatusNumber::StopTransfer));
    }
}

// Takes the outcome of a transaction, keeps the worst severity seen so far and writes one row for
// each object result that the profile's log level lets through.
void ORVServerReportAlgorithm::OnAfterEndTransaction(ORVStatus& status, ORVTransaction*, bool commit) {
    const int32_t severity = SeverityCode(status);
    // This is recorded before the early returns, so a failed batch counts towards the highest
    // severity even if its replay succeeds.
    if (!status.IsOk()) {
        nonOkSeen_ = true;
        if (severity > highestSeverity_) {
            highestSeverity_ = severity;
        }
    }
    // Only code 3 waits for the replay. With a batch size of 50 an Error returns here, while a
    // Fatal (4), a batch size of 1 or a replay already under way goes on to the rows.
    if (severity == 3 && !algorithm_.GetReplayingOneByOne() && algorithm_.GetWriteBatchSize() != 1) {
        return;  // the failed batch is replayed one object at a time, and each of those is logged
    }
    ORVSlaveRun* slave = owner_.GetSlave();
    if (!slave) {
        return;
    }
    const ServerCfg::ProfileAction* profile = slave->GetCurrentProfile();
    // Level 0, also used without a profile, logs errors and fatals; level 1 adds warnings; level 2
    // adds the successful objects.
    const int32_t logLevel = profile ? profile->logLevelType : 0;
    const bool logAll = logLevel == 2;
    ORVObjectsStatus& results = algorithm_.GetObjectsStatus();
    for (const auto& [pair, record] : results.Get()) {
        ORVStatus copy = record.status;
        // These numbers are read before RemoveUnwantedStatus, which may take them out and leave
        // the copy OK. The row would then pass for a plain success, so special keeps it out even
        // at level 2.
        const bool special = copy.Is(3049) || copy.Is(ORVStatusNumber::StopTransfer) ||
                             copy.Is(ORVStatusNumber::HookHandled);
        RemoveUnwantedStatus(copy);
        bool logged = false;
        int32_t code = 0;
        if (copy.IsOk()) {
            logged = logAll && !special;
        } else if (copy.IsFatal()) {
            logged = true;
            code = 4;
        } else if (copy.IsError()) {
            logged = true;
            code = 3;
        } else if (copy.IsWarning()) {
            logged = logAll || logLevel == 1;
            code = 2;
        } else {
            logged = logAll;
        }
        if (!logged) {
            continue;
        }
        // The row types are 0 for a delete, 1 for an insert, 2 for an update and 3 for no action.
        // The starting value 1 also stands for an action that matches no case.
        int32_t type = 1;
        switch (record.action) {
            case ORV::Insert:
                type = 1;
                break;
            case ORV::Update:
                type = 2;
                break;
            case ORV::Delete:
                type = 0;
                break;
            case ORV::NoAction:
                type = 3;
                break;
        }
        // The time is that of the logging, after the transaction has ended, and commit tells
        // whether the object's work was kept.
        slave->LogTransaction(commit, time(nullptr), type, code, StreamedText(copy),
                              ObjectText(record.sourceName, record.source),
                              ObjectText(record.targetName, record.target));
    }
    // The results are emptied once their rows are written, or the next transaction would log them
    // again.
    if (results.Count() != 0) {
        results.Clear();
    }
}
