// The server's hook objects on the library's hook lists: the family of ORVServerCallBackBase. Each is
// made for a UserExitCache, which keeps it until Clear; destroying one un-advises it from every list.
//
// - ORVServerCallBackAdapterManager (the adapter manager's list): gives each adapter that loads the
//   configuration's SERVER_LANGUAGE and an ORVServerCallBackAdapter.
// - ORVServerCallBackAdapter (an adapter's list): for each opened connection but the server's own
//   ("ORVSlaveConnection_…", "ORVLockDB", "ORVConfig"), the connection line, its exit, and one
//   ORVServerCallBackClassObjectDeleteUnref on the object lists of its classes.
// - ORVServerCallBackClassObjectDeleteUnref: counts the saves of the running transfer's target
//   objects in the slave and keeps them from the pass that deletes unreferenced targets.
// - ORVServerCallBackMatchContainer (the match container's list): matches the class couple's field
//   couples before a match is built.
// - ORVServerReportAlgorithm (a transfer's algorithm and its destination connection): the class
//   couple's filters, the progress line, the abort check after each object and the transaction rows
//   of each ended write transaction by the profile's log level.
#pragma once

#include <cstdint>

#include "ORVServerExport.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "hooks/ORVClassHooks.h"
#include "hooks/ORVUserExit.h"

class UserExitCache;

// An object deletes itself once the last list it was advised on is gone (an adapter, a class).
class ORV_SERVER_API ORVServerCallBackBase : public virtual ORVUserExit {
public:
    explicit ORVServerCallBackBase(UserExitCache& owner);
    ~ORVServerCallBackBase() override;

protected:
    void ProviderRemove(ORVUserExitListBase* list) override;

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
    int32_t id_ = -1;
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

    // An ended transaction's status was not OK; the highest severity (0 to 4) of those.
    bool NonOkSeen() const noexcept { return nonOkSeen_; }
    int32_t HighestSeverity() const noexcept { return highestSeverity_; }

private:
    ORVAlgorithm& algorithm_;
    int32_t id_ = -2;
    bool nonOkSeen_ = false;
    int32_t highestSeverity_ = 0;
};
