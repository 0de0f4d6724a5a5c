// The server's hook objects on the library's hook lists: the family of ORVServerCallBackBase. Each is
// made for a UserExitCache, which keeps it until Clear; destroying one un-advises it from every list.
//
// - ORVServerCallBackAdapterManager (the adapter manager's list): gives each adapter that loads the
//   configuration's SERVER_LANGUAGE and an ORVServerCallBackAdapter.
// - ORVServerCallBackAdapter (an adapter's list): for each opened connection but the server's own
//   ("ORVSlaveConnection_…", "ORVLockDB", "ORVConfig"), the connection line, its exit's
//   OnOpenConnection, OnCloseConnection and OnCommunicationFailure, one
//   ORVServerCallBackClassObjectDeleteUnref on the object lists of its classes and an
//   ORVServerCallBackClassObject on those of the classes that have a class exit.
// - ORVServerCallBackClassObject: a class exit around each save (Insert or Update by the object's
//   is-new flag before the save) and each delete.
// - ORVServerCallBackClassObjectDeleteUnref: counts the saves of the running transfer's target
//   objects in the slave and keeps them from the pass that deletes unreferenced targets.
// - ORVServerCallBackMatchContainer (the match container's list): matches the class couple's field
//   couples before a match is built, and gives a match whose couple has an exit its
//   ORVServerCallBackMatch (OnBeforeCopy, OnAfterCopy) and the exit's match hooks.
// - ORVServerCallBackAlgorithm (a transfer's algorithm, only when its class couple has an exit): the
//   mapping script around the transfer and each of its objects, and the deferred actions it asks for.
// - ORVServerReportAlgorithm (a transfer's algorithm and its destination connection): the class
//   couple's filters (a filter expression computed by script), the exit's filters and order, the
//   progress line, the abort check after each object and the transaction rows of each ended write
//   transaction by the profile's log level.
// At verbose mode 2 each hook prints its line before it calls its exit.
#pragma once

#include <cstdint>

#include "ORVServerExport.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "hooks/ORVClassHooks.h"
#include "hooks/ORVUserExit.h"

class ORVServerUserExit;
class UserExitCache;

// The hook objects of a new host of the cache: the adapter manager's and the match container's; the
// adapters loaded already get theirs as if they loaded now. The cache's HookObjectsAdvise.
ORV_SERVER_API void AdviseServerCallBacks(UserExitCache& cache);

// An object deletes itself once the last list it was advised on is gone (an adapter, a class).
class ORV_SERVER_API ORVServerCallBackBase : public virtual ORVUserExit {
public:
    explicit ORVServerCallBackBase(UserExitCache& owner);
    ~ORVServerCallBackBase() override;

protected:
    void ProviderRemove(ORVUserExitListBase* list) override;
    // Unless the status holds an error: the call on the cache's host (held while it runs), its
    // status added when it is not OK.
    template <class Call>
    void Invoke(ORVStatus& status, const Call& call);

    UserExitCache& owner_;
};

class ORV_SERVER_API ORVServerCallBackAdapterManager : public ORVServerCallBackBase, public ORVAdapterManagerUE {
public:
    using ORVServerCallBackBase::ORVServerCallBackBase;
    void OnAfterGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter) override;
    void OnBeforeDeleteAdapter(ORVStatus& status, ORVAdapter* adapter) override;
};

class ORV_SERVER_API ORVServerCallBackAdapter : public ORVServerCallBackBase, public ORVAdapterUE {
public:
    using ORVServerCallBackBase::ORVServerCallBackBase;
    void OnAfterOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection) override;
    void OnBeforeClose(ORVStatus& status, ORVConnection* connection) override;
    void OnCommFailure(ORVStatus& status, const ORVStatus& failure, ORVConnection* connection, bool& flag,
                       KXString& text) override;

    // The server's own connections, which no exit sees.
    static bool IsInternalConnection(const KXString& name);
};

class ORV_SERVER_API ORVServerCallBackClassObject : public ORVServerCallBackBase, public ORVClassObjectUE {
public:
    ORVServerCallBackClassObject(UserExitCache& owner, int32_t id) : ORVServerCallBackBase(owner), id_(id) {}
    void OnBeforeSave(ORVStatus& status, ORVClass& owner, ORVObject& object) override;
    void OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object) override;
    void OnBeforeDelete(ORVStatus& status, ORVClass& owner, ORVObject& object) override;
    void OnAfterDelete(ORVStatus& status, ORVClass& owner, ORVObject& object) override;

private:
    const int32_t id_;
};

class ORV_SERVER_API ORVServerCallBackClassObjectDeleteUnref : public ORVServerCallBackBase, public ORVClassObjectUE {
public:
    using ORVServerCallBackBase::ORVServerCallBackBase;
    void OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object) override;
};

class ORV_SERVER_API ORVServerCallBackMatchContainer : public ORVServerCallBackBase, public ORVMatchContainerUE {
public:
    using ORVServerCallBackBase::ORVServerCallBackBase;
    void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override;
    void OnAfterCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override;

private:
    // The exit of the couple of the match being built.
    int32_t id_ = -1;
};

class ORV_SERVER_API ORVServerCallBackMatch : public ORVServerCallBackBase, public ORVMatchUE {
public:
    ORVServerCallBackMatch(UserExitCache& owner, int32_t id) : ORVServerCallBackBase(owner), id_(id) {}
    void OnBeforeCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target) override;
    void OnAfterCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target) override;

private:
    const int32_t id_;
};

// Owned by the transfer, which lets it go before the algorithm.
class ORV_SERVER_API ORVServerCallBackAlgorithm : public ORVServerCallBackBase, public ORVAlgorithmUE {
public:
    ORVServerCallBackAlgorithm(UserExitCache& owner, int32_t id) : ORVServerCallBackBase(owner), id_(id) {}

    void OnBeginTransfer(ORVStatus& status, ORVAlgorithm& algorithm) override;
    void OnEndTransfer(ORVStatus& status, ORVAlgorithm& algorithm) override;
    void OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                ORVObject& target) override;
    void OnAfterTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                               ORVObject& target) override;
    void OnManualMatch(ORVStatus& status, ORVAlgorithm& algorithm, const ORVObject& source,
                       ORVObject& target) override;
    void OnChangedObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& entry, ORVObject& source,
                         ORVObject& target) override;
    void OnBeforeSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target) override;
    void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target) override;
    // Recorded through the Application object, as a script's own would be.
    void OnAddDeferredAction(ORVStatus& status, int32_t actionStatus, const KXString& note,
                             const KXString& sourceClass, const KXString& destinationClass,
                             const KXString& condition) override;
    void OnGetDeferredActionCondition(ORVStatus& status, const ORVObject& source, KXString& condition) override;
    void OnAfterLastObject(ORVStatus& status) override;
    void OnGetTargetClass(ORVStatus& status, const ORVObject& source, KXString& className) override;

private:
    const int32_t id_;
};

class ORV_SERVER_API ORVServerReportAlgorithm : public ORVServerCallBackBase,
                                                public ORVAlgorithmUE,
                                                public ORVConnectionUE {
public:
    ORVServerReportAlgorithm(UserExitCache& owner, ORVAlgorithm& algorithm);

    void OnGetFilters(ORVStatus& status, ORVClass& source, ORVClass& target, KXString& sourceFilter,
                      KXString& targetFilter) override;
    void OnGetSourceOrderBy(ORVStatus& status, ORVClass& source, KXString& orderBy) override;
    void OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                ORVObject& target) override;
    void OnAfterTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                               ORVObject& target) override;
    void OnAfterEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit) override;

    // Replaces the expression by what it computes for the class: the text of a function
    // "InternalFunction<n>(currentClass)" of the module "InternalSlaveFunctions", n counting every
    // evaluation of the process. Without the class's script objects an error 5091, the text kept.
    ORVStatus EvaluateExpression(KXString& expression, ORVClass& cls);

    // An ended transaction's status was not OK; the highest severity (0 to 4) of those.
    bool NonOkSeen() const noexcept { return nonOkSeen_; }
    int32_t HighestSeverity() const noexcept { return highestSeverity_; }

private:
    ORVAlgorithm& algorithm_;
    int32_t id_ = -2;
    bool nonOkSeen_ = false;
    int32_t highestSeverity_ = 0;
};
