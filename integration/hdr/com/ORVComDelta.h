// The Delta object over a native delta (the changed objects of net change): its properties, and
// the removal of objects committed to the target.
//
//   Set delta = connection.CreateNewDelta(properties)         ' cNetChange by default
//   For Each change In orders.GetObjectsFromDelta(delta): ... : delta.Delete change: Next
//   Set next = delta.Reset                                    ' the properties the delta set
//
//   // The host hands the delta of a running transfer to scripts, read-only.
//   CORVCOMDelta::Factory::CreateInstance({&native, true}, wrapper.Put());
//
// - It has no parent. Properties, Reset and Flush answer a new static property collection over a
//   copy: changing it does not reach the delta.
// - Delete (of a data object of this process; E_INVALIDARG for none or any other object),
//   DeleteAll, Reset and Flush report the native status; 3011 (not supported) counts as success.
//   A read-only delta object refuses all four with E_FAIL and no error information.
#pragma once

#include "KXSmartPtr.h"
#include "com/ORVComObject.h"

class ORVConnection;
class ORVDelta;

ORV_LIB_API inline constexpr ORVComErrorSource kDeltaErrors{&IORVDelta::iid, u"Delta object"};

class ORV_LIB_API CORVCOMDelta : public CORVCComObjectRootEx,
                                 public orvcom::DispatchImpl<IORVDelta>,
                                 public IORVDeltaPrivate,
                                 public CORVCOMSupportErrorInfo<IORVDelta>,
                                 public CORVCOMReporting<kDeltaErrors> {
public:
    struct _Context {
        ORVDelta* delta = nullptr;
        bool readOnly = false;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMDelta, IORVDelta>;

    CORVCOMDelta();
    ~CORVCOMDelta() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Parent(IDispatch** parent) override;
    HRESULT get_Properties(IORVProperties** properties) override;
    HRESULT get_HasDeleteSupport(VARIANT_BOOL* supported) override;
    HRESULT Delete(IORVDataObject* object) override;
    HRESULT DeleteAll() override;
    HRESULT Reset(IORVProperties** properties) override;
    HRESULT Flush(IORVProperties** properties) override;

    HRESULT GetORVDelta(ORVDelta** delta) override;

private:
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IORVDelta*>(this)); }
    // OK and 3011 are success.
    HRESULT Result(const ORVStatus& status);
    // Reset or Flush: the delta writes its new properties into a copy of its properties.
    template <class Change>
    HRESULT Renew(const Change& change, IORVProperties** properties);

    // The delta reaches its connection by a plain pointer: kept alive (and let go after the delta).
    KXSmartPtr<ORVConnection> connection_;
    KXSmartPtr<ORVDelta> delta_;
    bool readOnly_ = false;
};
