/*
 * Exposes a native transaction to COM callers and turns its outcomes into HRESULTs. Init must
 * succeed before anything else is called, because the properties and operations use transaction_
 * without a null check. Restart, Commit, Rollback and End all pass through Run, which records the
 * outcome in the status object, when one is set, and reports an error status to the caller.
 */
#include "com/ORVComTransaction.h"

#include "model/ORVTransaction.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Via;

CORVCOMTransaction::CORVCOMTransaction() = default;

CORVCOMTransaction::~CORVCOMTransaction() {
    // An active transaction ends with its default action while its connection is still there.
    transaction_.reset();
    status_.Reset();
    connection_.Reset();
}

// Takes ownership of context.transaction. When that is null the call fails before any member has
// changed.
HRESULT CORVCOMTransaction::Init(const _Context& context) {
    if (!context.transaction)
        return E_INVALIDARG;
    transaction_.reset(context.transaction);
    InitParent(context.parent, context.refType);
    connection_ = ComPtr<IDispatch>(context.parent);
    return S_OK;
}

HRESULT CORVCOMTransaction::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVTransaction, Via<IDispatch, IORVTransaction>, ISupportErrorInfo>(this, riid, ppv);
}

// Both members refer to one object: status_ holds it as an interface, statusObject_ gives Run its
// native methods. Null is accepted, and Run then records nothing.
void CORVCOMTransaction::SetStatusObject(CORVCOMStatus::Factory::Object* status) {
    status_ = ComPtr<IORVStatus>(status);
    statusObject_ = status;
}

HRESULT CORVCOMTransaction::get_AutoCommit(VARIANT_BOOL* autoCommit) {
    if (!autoCommit)
        return E_POINTER;
    *autoCommit = transaction_->GetDefaultAction() == ORV::Commit ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CORVCOMTransaction::put_AutoCommit(VARIANT_BOOL autoCommit) {
    transaction_->SetDefaultAction(autoCommit != VARIANT_FALSE ? ORV::Commit : ORV::Rollback);
    return S_OK;
}

HRESULT CORVCOMTransaction::get_Active(VARIANT_BOOL* active) {
    if (!active)
        return E_POINTER;
    *active = transaction_->IsActive() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The status object gets a new ORVStatus first. Should the operation throw, SetStatus is skipped
// and no outcome of an earlier call remains visible.
template <class Operation>
HRESULT CORVCOMTransaction::Run(const Operation& operation) {
    return Guard([&] {
        if (statusObject_)
            statusObject_->ChangeStatus(ORVStatus());
        const ORVStatus status = operation(*transaction_);
        if (statusObject_)
            statusObject_->SetStatus(status);
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMTransaction::Restart() {
    return Run([](ORVTransaction& transaction) { return transaction.Restart(); });
}

HRESULT CORVCOMTransaction::Commit() {
    return Run([](ORVTransaction& transaction) { return transaction.Commit(); });
}

HRESULT CORVCOMTransaction::Rollback() {
    return Run([](ORVTransaction& transaction) { return transaction.Rollback(); });
}

HRESULT CORVCOMTransaction::End(VARIANT_BOOL autoCommit) {
    // VARIANT_TRUE is -1, yet any nonzero value, such as 1, means commit.
    const ORV::TransactionType action = autoCommit != VARIANT_FALSE ? ORV::Commit : ORV::Rollback;
    return Run([action](ORVTransaction& transaction) { return transaction.End(action); });
}
