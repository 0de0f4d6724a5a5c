#include "ServerCallBack/ORVServerCallBack.h"

#include <ctime>

#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerSlave/ORVServerSlave.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVObjectsStatus.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVObject.h"
#include "output/ORVOutStream.h"

namespace {

bool Verbose2() {
    return ORVCurrentVerboseMode == 2;
}

// The text of an object's first key ("-" between the values), after " : " or ": ".
KXString KeyText(const ORVObject& object, const char16_t* lead) {
    const ORVClass* cls = object.GetClassP();
    if (!cls || cls->GetNbKey() == 0) {
        return KXString();
    }
    return KXString(lead) + object.GetUniqueKey(0, u"-");
}

KXString StreamedText(const ORVStatus& status) {
    if (status.IsOk()) {
        return KXString();
    }
    return ORVStatusText(status);
}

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

// ---- The family -------------------------------------------------------------------------------------

ORVServerCallBackBase::ORVServerCallBackBase(UserExitCache& owner) : owner_(owner) {
    owner_.AddCallback(this);
}

ORVServerCallBackBase::~ORVServerCallBackBase() {
    owner_.RemoveCallback(this);
}

void ORVServerCallBackBase::ProviderRemove(ORVUserExitListBase* list) {
    ORVUserExit::ProviderRemove(list);
    if (GetNbProvider() == 0) {
        delete this;
    }
}

// ---- Adapters -----------------------------------------------------------------------------------------

void ORVServerCallBackAdapterManager::OnAfterGetAdapter(ORVStatus& status, const KXString& name,
                                                         ORVAdapter*& adapter) {
    if (status.IsError() || !adapter) {
        return;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(5183, name) << std::endl;
    }
    if (const ServerCfg::SysParam* language = FindSystemParameter(*owner_.GetConfiguration(), u"SERVER_LANGUAGE")) {
        const KXString value = language->value.AsString(u"");
        adapter->vSetLanguage(value);
        if (Verbose2()) {
            OutStream << ORVServerText(5184, value) << std::endl;
        }
    }
    adapter->UE().Advise(new ORVServerCallBackAdapter(owner_));
}

void ORVServerCallBackAdapterManager::OnBeforeDeleteAdapter(ORVStatus& status, ORVAdapter* adapter) {
    if (!status.IsError() && Verbose2() && adapter) {
        OutStream << ORVServerText(5185, adapter->GetName()) << std::endl;
    }
}

bool ORVServerCallBackAdapter::IsInternalConnection(const KXString& name) {
    return name.Find(u"ORVSlaveConnection_") == 0 || name == u"ORVLockDB" || name == u"ORVConfig";
}

void ORVServerCallBackAdapter::OnAfterOpen(ORVStatus& status, ORVAdapter*, ORVConnection*& connection) {
    if (status.IsError() || !connection || IsInternalConnection(connection->GetName())) {
        return;
    }
    if (ORVCurrentVerboseMode != 0) {
        OutStream << ORVServerText(5186, connection->GetName()) << std::endl;
    }
    int32_t id = -1;
    const ORVStatus found = owner_.FindConnectionExitByConnection(*connection, id);
    if (!found.IsOk()) {
        status.Add(found);
    }
    auto* counter = new ORVServerCallBackClassObjectDeleteUnref(owner_);
    std::vector<ORVClass*> classes;
    const ORVStatus listed = connection->vGetClassList(classes, 7);
    if (!listed.IsError()) {
        for (ORVClass* cls : classes) {
            cls->ObjectUE().Advise(counter);
            int32_t classExit = -1;
            const ORVStatus lookup = owner_.FindClassCoupleExit(*cls, nullptr, classExit);
            if (owner_.GetSlave() && !lookup.IsOk()) {
                status.Add(lookup);
            }
        }
    }
    if (counter->GetNbProvider() == 0) {
        delete counter;  // no class to count on
    }
    if (!listed.IsOk()) {
        status.Add(listed);
    }
}

void ORVServerCallBackAdapter::OnBeforeClose(ORVStatus& status, ORVConnection* connection) {
    if (status.IsError() || !connection || IsInternalConnection(connection->GetName())) {
        return;
    }
    if (ORVCurrentVerboseMode != 0) {
        OutStream << ORVServerText(5187, connection->GetName()) << std::endl;
    }
}

void ORVServerCallBackAdapter::OnCommFailure(ORVStatus& status, const ORVStatus&, ORVConnection* connection, bool&,
                                             KXString&) {
    if (status.IsError()) {
        return;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(5217) << std::endl;
    }
    int32_t id = -1;
    if (connection) {
        const ORVStatus found = owner_.FindConnectionExitByConnection(*connection, id);
        if (!found.IsOk()) {
            status.Add(found);
        }
    }
}

// ---- Objects saved by a transfer ----------------------------------------------------------------------

void ORVServerCallBackClassObjectDeleteUnref::OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    ORVServerSlave* slave = owner_.GetSlave();
    ORVAlgorithm* algorithm = slave ? slave->GetCurrentAlgorithm() : nullptr;
    if (status.IsError() || !algorithm) {
        return;
    }
    const ORVClass* target = algorithm->GetTargetClassP();
    if (target && (&owner == target || owner.vIsDescendentOf(target, true))) {
        slave->CountObjectStatus(status.Is(ORVStatusNumber::TechnicalMarker) ? 1 : 0, status.IsWarning() ? 2 : 0);
    }
    if (algorithm->GetDeleteMode() != ORVAlgorithm::DeleteAll && object.IsValid()) {
        algorithm->AddObjectToReferencedList(object);
    }
}

// ---- Matches ------------------------------------------------------------------------------------------

void ORVServerCallBackMatchContainer::OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) {
    if (status.IsError()) {
        return;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(5202) << std::endl;
    }
    const ORVStatus found = owner_.FindClassCoupleExit(builder.GetSource(), &builder.GetTarget(), id_);
    if (!found.IsOk()) {
        status.Add(found);
    }
    const ServerCfg::ClassCouple* couple =
        owner_.GetConfiguration()->FindClassCouple(builder.GetSource(), builder.GetTarget());
    if (!couple) {
        return;
    }
    for (const ServerCfg::FieldCouple& field : couple->fieldCouples) {
        const ORVStatus matched = builder.Match(field.sourceField, field.destinationField, ORVMatch::Matched,
                                                field.editMode, ORVMatch::Sync);
        if (!matched.IsOk()) {
            status.Add(matched);
        }
    }
}

void ORVServerCallBackMatchContainer::OnAfterCreateMatch(ORVStatus& status, ORVMatchBuilder&) {
    if (!status.IsError() && Verbose2()) {
        OutStream << ORVServerText(5203) << std::endl;
    }
}

// ---- The transfer's report ----------------------------------------------------------------------------

ORVServerReportAlgorithm::ORVServerReportAlgorithm(UserExitCache& owner, ORVAlgorithm& algorithm)
    : ORVServerCallBackBase(owner), algorithm_(algorithm) {}

void ORVServerReportAlgorithm::OnGetFilters(ORVStatus& status, ORVClass& source, ORVClass& target,
                                            KXString& sourceFilter, KXString& targetFilter) {
    if (status.IsError()) {
        return;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(5201) << std::endl;
    }
    ORVServerSlave* slave = owner_.GetSlave();
    auto* transfer = dynamic_cast<ServerCfg::DataTfrAction*>(slave ? slave->GetCurrentAction() : nullptr);
    if (transfer && transfer->classCouple) {
        const ServerCfg::ClassCouple& couple = *transfer->classCouple;
        sourceFilter = couple.filterSrc;
        targetFilter = couple.filterDst;
        // A filter expression is a script: it is refused, never read as a plain filter.
        if ((couple.filterExpSrc && !couple.filterSrc.IsNull()) ||
            (couple.filterExpDst && !couple.filterDst.IsNull())) {
            status.Add(ORVServerStatus(ORV::Fatal, 5238, __FILE__, __LINE__, couple.name));
            return;
        }
    }
    if (id_ == -2) {
        const ORVStatus found = owner_.FindClassCoupleExit(source, &target, id_);
        if (!found.IsOk()) {
            status.Add(found);
        }
    }
}

void ORVServerReportAlgorithm::OnGetSourceOrderBy(ORVStatus& status, ORVClass& source, KXString&) {
    if (status.IsError()) {
        return;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(5210) << std::endl;
    }
    if (id_ == -2) {
        const ORVStatus found = owner_.FindClassCoupleExit(source, nullptr, id_);
        if (!found.IsOk()) {
            status.Add(found);
        }
    }
}

void ORVServerReportAlgorithm::OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                                      ORVObject&) {
    if (status.IsError() || ORVCurrentVerboseMode == 0) {
        return;
    }
    KXString line;
    if (algorithm.GetReplayingOneByOne()) {
        line = ORVServerText(5218);
    } else {
        line = ORVServerText(5194);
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
    ORVServerSlave* slave = owner_.GetSlave();
    if (slave && slave->IsAbortRequested() && !status.Is(ORVStatusNumber::StopTransfer)) {
        status.Add(ORVErrorFromMessage(ORVStatusNumber::StopTransfer));
    }
}

void ORVServerReportAlgorithm::OnAfterEndTransaction(ORVStatus& status, ORVTransaction*, bool commit) {
    const int32_t severity = SeverityCode(status);
    if (!status.IsOk()) {
        nonOkSeen_ = true;
        if (severity > highestSeverity_) {
            highestSeverity_ = severity;
        }
    }
    if (severity == 3 && !algorithm_.GetReplayingOneByOne() && algorithm_.GetWriteBatchSize() != 1) {
        return;  // the failed batch is replayed one object at a time, and each of those is logged
    }
    ORVServerSlave* slave = owner_.GetSlave();
    if (!slave) {
        return;
    }
    const ServerCfg::ProfileAction* profile = slave->GetCurrentProfile();
    const int32_t logLevel = profile ? profile->logLevelType : 0;
    const bool logAll = logLevel == 2;
    ORVObjectsStatus& results = algorithm_.GetObjectsStatus();
    for (const auto& [pair, record] : results.Get()) {
        ORVStatus copy = record.status;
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
        slave->LogTransaction(commit, time(nullptr), type, code, StreamedText(copy),
                              ObjectText(record.sourceName, record.source),
                              ObjectText(record.targetName, record.target));
    }
    if (results.Count() != 0) {
        results.Clear();
    }
}
