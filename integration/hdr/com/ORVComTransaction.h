// The Transaction object over one native transaction of a connection, from the connection object's
// BeginTransaction, which has started it.
//
//   Set t = connection.BeginTransaction("edit")        ' rolls back by default
//   ... c.SaveObject ...
//   t.Commit                                            ' or t.Rollback, t.End(True), t.Restart
//   If connection.Status.Severity > 0 Then ...          ' what the last of them gave
//
// - AutoCommit is the default action: True commits, False (BeginTransaction's default) rolls back.
//   It is what Restart ends with, and what a release does to a transaction still active: releasing
//   the last reference of an active transaction with AutoCommit True commits what was saved in it,
//   also when the script that held it stopped on an error.
// - Commit, Rollback, End and Restart empty the connection's Status collection and put their own
//   status there, successes and warnings too; an error (0xA0400BE2, 3042, for a transaction no longer
//   active) is also the call's failure. End(True) commits and End(False) rolls back, whatever
//   AutoCommit says. Active tells whether the transaction is still open.
#pragma once

#include <memory>

#include "com/ORVComObject.h"
#include "com/ORVComStatus.h"

class ORVTransaction;

ORV_LIB_API inline constexpr ORVComErrorSource kTransactionErrors{&IORVTransaction::iid, u"Transaction object"};

class ORV_LIB_API CORVCOMTransaction : public CORVCComObjectRootEx,
                                       public orvcom::DispatchImpl<IORVTransaction>,
                                       public CORVCOMSupportErrorInfo<IORVTransaction>,
                                       public CORVCOMReporting<kTransactionErrors> {
public:
    struct _Context {
        ORVTransaction* transaction = nullptr;  // taken over: ended with its default action and freed
        IDispatch* parent = nullptr;            // the connection object, held
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMTransaction, IORVTransaction>;

    CORVCOMTransaction();
    ~CORVCOMTransaction() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);
    // Where each operation's status goes from now on (the connection's collection); held.
    void SetStatusObject(CORVCOMStatus::Factory::Object* status);

    HRESULT get_AutoCommit(VARIANT_BOOL* autoCommit) override;
    HRESULT put_AutoCommit(VARIANT_BOOL autoCommit) override;
    HRESULT get_Active(VARIANT_BOOL* active) override;
    HRESULT Restart() override;
    HRESULT Commit() override;
    HRESULT Rollback() override;
    HRESULT End(VARIANT_BOOL autoCommit) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

private:
    template <class Operation>
    HRESULT Run(const Operation& operation);

    std::unique_ptr<ORVTransaction> transaction_;
    // Held beside the parent until the transaction has ended: ending it may still need the
    // connection, and the root lets its parent go before the destructor runs.
    orvcom::ComPtr<IDispatch> connection_;
    orvcom::ComPtr<IORVStatus> status_;
    CORVCOMStatus* statusObject_ = nullptr;
};
