/*
 * Exposes a native ORVDelta to COM clients through IORVDelta, passing calls on to the delta and
 * turning the ORVStatus that comes back into an HRESULT. Init has to succeed first, because the
 * methods that reach the delta use delta_ without checking it. Work on the delta's contents runs
 * inside Guard, after the pointer and read-only checks. A read-only object still answers queries
 * but refuses to delete, reset or flush, and property collections are handed out as wrapped
 * copies.
 */
#include "com/ORVComDelta.h"

#include "com/ORVComProperties.h"
#include "com/ORVComUtil.h"
#include "model/ORVConnection.h"
#include "model/ORVDelta.h"

using orvcom::QueryInterfaces;
using orvcom::Via;

namespace {

KXSmartPtr<ORVPropertyCollection> CopyOfProperties(const ORVDelta& delta) {
    return KXSmartPtr<ORVPropertyCollection>(new ORVPropertyCollection(delta.GetProperties()));
}

}  // namespace

CORVCOMDelta::CORVCOMDelta() = default;
CORVCOMDelta::~CORVCOMDelta() = default;

HRESULT CORVCOMDelta::Init(const _Context& context) {
    if (!context.delta)
        return E_INVALIDARG;
    delta_ = context.delta;
    connection_ = &context.delta->GetConnection();
    readOnly_ = context.readOnly;
    return S_OK;
}

HRESULT CORVCOMDelta::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVDelta, Via<IDispatch, IORVDelta>, IORVDeltaPrivate, ISupportErrorInfo>(
        this, riid, ppv);
}

// Status 3011 counts as success next to IsOk, so Delete and DeleteAll return S_OK for both. Renew
// repeats this test on its own, so a change to the accepted statuses has to be made in both
// places.
HRESULT CORVCOMDelta::Result(const ORVStatus& status) {
    return status.IsOk() || status.Is(3011) ? S_OK : ReportStatusError(status);
}

HRESULT CORVCOMDelta::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    *parent = nullptr;
    return S_OK;
}

HRESULT CORVCOMDelta::get_Properties(IORVProperties** properties) {
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    return Guard([&] {
        const KXSmartPtr<ORVPropertyCollection> copy = CopyOfProperties(*delta_);
        return CDefaultPropertyDelegate::CreatePropertyCollection(Self(), copy, properties);
    });
}

HRESULT CORVCOMDelta::get_HasDeleteSupport(VARIANT_BOOL* supported) {
    if (!supported)
        return E_POINTER;
    return Guard([&] {
        *supported = delta_->vHasDeleteSupport() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CORVCOMDelta::Delete(IORVDataObject* object) {
    if (!object)
        return E_INVALIDARG;
    // A null object has already been answered with E_INVALIDARG here, even on a read-only delta.
    if (readOnly_)
        return E_FAIL;
    return Guard([&] {
        const ORVObject native = CORVCOMUtil::GetORVObjectFromIUnknown(object);
        if (!native.IsValid())
            return E_INVALIDARG;
        return Result(delta_->vDelete(native));
    });
}

HRESULT CORVCOMDelta::DeleteAll() {
    if (readOnly_)
        return E_FAIL;
    return Guard([&] { return Result(delta_->vDeleteAll()); });
}

// Shared body of Reset and Flush. The change receives a fresh copy of the delta's properties by
// non-const reference, and that same copy is wrapped as the result. On a failing status the
// wrapping is skipped, so *properties stays null; on 3011 the client still gets a collection.
template <class Change>
HRESULT CORVCOMDelta::Renew(const Change& change, IORVProperties** properties) {
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    if (readOnly_)
        return E_FAIL;
    return Guard([&] {
        const KXSmartPtr<ORVPropertyCollection> copy = CopyOfProperties(*delta_);
        const ORVStatus status = change(*copy);
        if (!status.IsOk() && !status.Is(3011))
            return ReportStatusError(status);
        return CDefaultPropertyDelegate::CreatePropertyCollection(Self(), copy, properties);
    });
}

HRESULT CORVCOMDelta::Reset(IORVProperties** properties) {
    return Renew([&](ORVPropertyCollection& renewed) { return delta_->vReset(renewed); }, properties);
}

HRESULT CORVCOMDelta::Flush(IORVProperties** properties) {
    return Renew([&](ORVPropertyCollection& renewed) { return delta_->vFlush(renewed); }, properties);
}

HRESULT CORVCOMDelta::GetORVDelta(ORVDelta** delta) {
    if (!delta)
        return E_POINTER;
    *delta = delta_.GetPtr();
    return S_OK;
}
