/*
 * Runs the user exits held by a UserExitCache around the engine's work on adapters, connections,
 * objects and matches. AdviseServerCallBacks installs the first hooks and others follow as things
 * appear: a fetched adapter gets connection hooks, an opened connection gets object hooks on its
 * classes, a new match gets copy hooks. A hook usually tests the incoming status, finds or already
 * holds an exit id (-1 means no exit), then goes through Invoke, which calls the cache's host and
 * adds a result that is not OK to the caller's status.
 */
#include "ServerCallBack/ORVServerCallBack.h"

#include <vector>

#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBackCommon.h"
#include "ServerConfig/ORVSlaveRun.h"
#include "ServerConfig/ServerCfg.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVObjectsStatus.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVObject.h"
#include "output/ORVOutStream.h"

using callback::AfterHookRuns;
using callback::Failed;
using callback::HookRuns;
using callback::Verbose2;

// ---- The family -------------------------------------------------------------------------------------

void AdviseServerCallBacks(UserExitCache& cache) {
    auto* manager = new ORVServerCallBackAdapterManager(cache);
    ORVAdapter::gGetManager().Advise(manager);
    std::vector<ORVAdapter*> adapters;
    ORVStatus listed = ORVAdapter::gGetAdapterList(adapters);
    // The listed adapters go through the same hook by hand, which gives them the configured
    // language and their connection hooks. If the listing failed, each call returns at its first
    // test.
    for (ORVAdapter* adapter : adapters) {
        manager->OnAfterGetAdapter(listed, adapter->GetName(), adapter);
    }
    ORVMatchContainer::UE().Advise(new ORVServerCallBackMatchContainer(cache));
}

// Registers with the cache until the destructor takes the registration back. Since owner_ is a
// reference, the cache has to outlive its hook objects.
ORVServerCallBackBase::ORVServerCallBackBase(UserExitCache& owner) : owner_(owner) {
    owner_.AddCallback(this);
}

ORVServerCallBackBase::~ORVServerCallBackBase() {
    owner_.RemoveCallback(this);
}

// Ends the object's life: once the base class has dropped the list and no provider is left, the
// object deletes itself. It must therefore be made with new, and a caller must not touch it after
// this call. An object advised on several lists survives until the last of them lets go.
void ORVServerCallBackBase::ProviderRemove(ORVUserExitListBase* list) {
    ORVUserExit::ProviderRemove(list);
    if (GetNbProvider() == 0) {
        delete this;
    }
}

// ---- Adapters -----------------------------------------------------------------------------------------

void ORVServerCallBackAdapterManager::OnAfterGetAdapter(ORVStatus& status, const KXString& name,
                                                         ORVAdapter*& adapter) {
    if (Failed(status) || !adapter) {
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
    if (!Failed(status) && Verbose2() && adapter) {
        OutStream << ORVServerText(5185, adapter->GetName()) << std::endl;
    }
}

// The slave connections are known by the start of their name, so ORVSlaveConnection_3 qualifies;
// the other two names must match in full.
bool ORVServerCallBackAdapter::IsInternalConnection(const KXString& name) {
    return name.Find(u"ORVSlaveConnection_") == 0 || name == u"ORVLockDB" || name == u"ORVConfig";
}

void ORVServerCallBackAdapter::OnAfterOpen(ORVStatus& status, ORVAdapter*, ORVConnection*& connection) {
    if (Failed(status) || !connection || IsInternalConnection(connection->GetName())) {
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
    // A warning from the lookup does not hold the exit back here, unlike in OnBeforeClose; a
    // failed status does, inside Invoke.
    if (id != -1) {
        ORVConnection* opened = connection;
        Invoke(status, [&](ORVServerUserExit& host) { return host.OnOpenConnection(id, opened); });
    }
    // One counter serves all classes of the connection, with each class as a provider, and
    // ProviderRemove deletes it when the last one goes. The classes get their hooks even if the
    // open exit has failed.
    auto* counter = new ORVServerCallBackClassObjectDeleteUnref(owner_);
    std::vector<ORVClass*> classes;
    const ORVStatus listed = connection->vGetClassList(classes, 7);
    if (!listed.IsError()) {
        for (ORVClass* cls : classes) {
            cls->ObjectUE().Advise(counter);
            int32_t classExit = -1;
            const ORVStatus lookup = owner_.FindClassCoupleExit(*cls, nullptr, classExit);
            // Without a slave run a lookup that is not OK is passed over in silence, and classExit
            // alone decides whether the class gets a hook.
            if (owner_.GetSlave() && !lookup.IsOk()) {
                status.Add(lookup);
            }
            if (classExit != -1) {
                cls->ObjectUE().Advise(new ORVServerCallBackClassObject(owner_, classExit));
            }
        }
    }
    // ProviderRemove normally deletes the counter, but it is not called for an object that was
    // advised nowhere, so an empty or failed class list would leak it.
    if (counter->GetNbProvider() == 0) {
        delete counter;  // no class to count on
    }
    if (!listed.IsOk()) {
        status.Add(listed);
    }
}

void ORVServerCallBackAdapter::OnBeforeClose(ORVStatus& status, ORVConnection* connection) {
    if (Failed(status) || !connection || IsInternalConnection(connection->GetName())) {
        return;
    }
    if (ORVCurrentVerboseMode != 0) {
        OutStream << ORVServerText(5187, connection->GetName()) << std::endl;
    }
    int32_t id = -1;
    const ORVStatus found = owner_.FindConnectionExitByConnection(*connection, id);
    if (!found.IsOk()) {
        status.Add(found);
    }
    // A warning keeps the exit from running.
    if (id != -1 && status.IsOk()) {
        Invoke(status, [&](ORVServerUserExit& host) { return host.OnCloseConnection(id, connection); });
    }
}

void ORVServerCallBackAdapter::OnCommFailure(ORVStatus& status, const ORVStatus& failure, ORVConnection* connection,
                                             bool& flag, KXString& text) {
    if (!HookRuns(status, 5217)) {
        return;
    }
    int32_t id = -1;
    // With no connection the id stays -1: the failure is traced but reaches no exit.
    if (connection) {
        const ORVStatus found = owner_.FindConnectionExitByConnection(*connection, id);
        if (!found.IsOk()) {
            status.Add(found);
        }
    }
    if (id != -1 && status.IsOk()) {
        Invoke(status, [&](ORVServerUserExit& host) {
            return host.OnCommunicationFailure(id, failure, connection, flag, text);
        });
    }
}

// ---- A class exit around saves and deletes ------------------------------------------------------------

void ORVServerCallBackClassObject::OnBeforeSave(ORVStatus& status, ORVClass&, ORVObject& object) {
    if (!HookRuns(status, 5188, &object)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) {
        ORVStatus result = host.OnBeforeSave(id_, object);
        // The general exit comes first, then the one for an insert or an update, so a new object
        // gets OnBeforeSave and then OnBeforeInsert. A failure of the first skips the second; a
        // result of HookHandled does not count as one.
        if (!Failed(result) && !Failed(status)) {
            result.Add(host.RecordedIsNew(kOnBeforeSaveObject, object) ? host.OnBeforeInsert(id_, object)
                                                                        : host.OnBeforeUpdate(id_, object));
        }
        return result;
    });
}

void ORVServerCallBackClassObject::OnAfterSave(ORVStatus& status, ORVClass&, ORVObject& object) {
    if (!AfterHookRuns(owner_, status, kOnBeforeSaveObject, object, 5189, &object)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& exits) {
        // Chosen by what the object was before its save.
        const bool wasNew = exits.RecordedIsNew(kOnBeforeSaveObject, object);
        // wasNew is read before this call, so the choice below does not depend on what the exit
        // leaves recorded or does to the object.
        ORVStatus result = exits.OnAfterSave(id_, object);
        if (!Failed(result) && !Failed(status)) {
            result.Add(wasNew ? exits.OnAfterInsert(id_, object) : exits.OnAfterUpdate(id_, object));
        }
        return result;
    });
}

void ORVServerCallBackClassObject::OnBeforeDelete(ORVStatus& status, ORVClass&, ORVObject& object) {
    if (!HookRuns(status, 5190, &object)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnBeforeDelete(id_, object); });
}

void ORVServerCallBackClassObject::OnAfterDelete(ORVStatus& status, ORVClass&, ORVObject& object) {
    if (!HookRuns(status, 5191, &object)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnAfterDelete(id_, object); });
}

// ---- Objects saved by a transfer ----------------------------------------------------------------------

void ORVServerCallBackClassObjectDeleteUnref::OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    ORVSlaveRun* slave = owner_.GetSlave();
    ORVAlgorithm* algorithm = slave ? slave->GetCurrentAlgorithm() : nullptr;
    // This tests IsError and not Failed, so a save that ended in HookHandled is neither counted
    // nor put on the referenced list.
    if (status.IsError() || !algorithm) {
        return;
    }
    const ORVClass* target = algorithm->GetTargetClassP();
    if (target && (&owner == target || owner.vIsDescendentOf(target, true))) {
        // The two arguments are independent: a save with a plain warning passes 0 and 2, a clean
        // one 0 and 0. Objects of classes outside the target's family are not counted.
        slave->CountObjectStatus(status.Is(ORVStatusNumber::TechnicalMarker) ? 1 : 0, status.IsWarning() ? 2 : 0);
    }
    // Unlike the count above, this does not look at the class: valid objects of other classes are
    // listed too, unless the mode is DeleteAll.
    if (algorithm->GetDeleteMode() != ORVAlgorithm::DeleteAll && object.IsValid()) {
        algorithm->AddObjectToReferencedList(object);
    }
}

// ---- Matches ------------------------------------------------------------------------------------------

void ORVServerCallBackMatchContainer::OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) {
    if (!HookRuns(status, 5202)) {
        return;
    }
    ORVClass& source = builder.GetSource();
    ORVClass& target = builder.GetTarget();
    // The id is kept in the member because OnAfterCreateMatch does no lookup of its own and relies
    // on this one.
    const ORVStatus found = owner_.FindClassCoupleExit(source, &target, id_);
    if (!found.IsOk()) {
        status.Add(found);
    }
    if (id_ != -1) {
        builder.GetMatchP()->UE().Advise(new ORVServerCallBackMatch(owner_, id_));
        const int32_t id = id_;
        Invoke(status, [&](ORVServerUserExit& host) { return host.OnBeforeCreateMatch(id, &source, &target); });
    }
    // The configured field couples are applied whether or not the couple has an exit, and after
    // that exit has run. A field that fails to match adds its status and the loop goes on with the
    // next.
    const ServerCfg::ClassCouple* couple = owner_.GetConfiguration()->FindClassCouple(source, target);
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

void ORVServerCallBackMatchContainer::OnAfterCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) {
    if (!HookRuns(status, 5203)) {
        return;
    }
    if (id_ == -1) {
        return;
    }
    const int32_t id = id_;
    Invoke(status, [&](ORVServerUserExit& host) {
        return host.OnAfterCreateMatch(id, &builder.GetSource(), &builder.GetTarget());
    });
}

// ---- The copy through a match whose couple has an exit --------------------------------------------------

void ORVServerCallBackMatch::OnBeforeCopy(ORVStatus& status, ORVMatch&, const ORVObject& source, ORVObject& target) {
    if (!HookRuns(status, 5204, &source)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) { return host.OnBeforeCopy(id_, source, target); });
}

void ORVServerCallBackMatch::OnAfterCopy(ORVStatus& status, ORVMatch&, const ORVObject& source, ORVObject& target) {
    // The recorded flag belongs to the target, while the trace line shows the key of the source.
    if (!AfterHookRuns(owner_, status, kOnBeforeCopy, target, 5205, &source)) {
        return;
    }
    Invoke(status, [&](ORVServerUserExit& host) {
        const ORVStatus copied = host.OnAfterCopy(id_, source, target);
        // Invoke drops a result that is OK, and the warning-messages flag with it, so the flag is
        // carried over here.
        if (copied.HasWarningMessages()) {
            status.SetHasWarningMessages(true);
        }
        return copied;
    });
}
