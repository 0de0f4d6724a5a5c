// The Iterator object over a native iterator, and its enumerator: three ways over one position.
//
//   Set it = orders.GetObjects()
//   While it.Next: WScript.Echo it.CurrentObject.GetAttr("ORDERNO"): Wend
//   For Each order In orders.GetObjects("CUSTID = 7"): ... : Next
//   rows = orders.GetObjects().FetchArray(-1)         ' rows(column, row), both from 0
//
// - Next with CurrentObject, For Each through _NewEnum, and FetchArray share the iterator's
//   position: five Next, then a For Each, continue with the sixth object. Every object handed out
//   is a new data object, whose parent is the iterator's class object (or, for an object of
//   another class, that class's object from the connection's Classes).
// - CurrentObject before the first Next, or after Next answered False, answers 0xA0400BCD (3021).
// - FetchArray(rows): the attribute values of the next `rows` objects (-1: all that are left; below
//   -1: E_INVALIDARG) in a VT_ARRAY | VT_VARIANT of bounds (0..attributes-1, 0..read-1), exactly
//   as many rows as were read; at most 1,024 rows are set aside at first, more as rows come. A
//   value without a VARIANT form is Empty. When a step fails the status error is reported and the
//   rows read so far stay in the result for an early-bound caller (who owns it); through IDispatch
//   the dispatcher frees a failed member's result.
// - The end of the objects is no error: Next answers False, the enumerator S_FALSE, FetchArray the
//   rows read. A failed step is also added to the accumulated error.
// - The enumerator's Next(n) answers S_FALSE with what was left when fewer than n were; Skip
//   S_FALSE when the end came first; Clone E_NOTIMPL.
#pragma once

#include <cstdint>

#include "com/ORVComObject.h"
#include "model/ORVIterator.h"

ORV_LIB_API inline constexpr ORVComErrorSource kIteratorErrors{&IORVIterator::iid, u"Iterator object"};
ORV_LIB_API inline constexpr ORVComErrorSource kEnumeratorErrors{&IEnumVARIANT::iid,
                                                                 u"Enumerator of Iterator object"};

class ORV_LIB_API CComEnumOnORVIterator : public CORVCComObjectRoot,
                                          public IEnumVARIANT,
                                          public CORVCOMSupportErrorInfo<IEnumVARIANT>,
                                          public CORVCOMReporting<kEnumeratorErrors> {
public:
    struct _Context {
        ORVIterator* iterator = nullptr;  // taken over
        IORVClass* owner = nullptr;       // the class object of the iterator's class
    };
    using Factory = CORVCOMFactory<_Context, CComEnumOnORVIterator, IEnumVARIANT>;

    CComEnumOnORVIterator();
    ~CComEnumOnORVIterator() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    ORVIterator& Native() noexcept { return iterator_; }

    HRESULT Next(uint32_t count, VARIANT* elements, uint32_t* fetched) override;
    HRESULT Skip(uint32_t count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumVARIANT** clone) override;

private:
    ORVIterator iterator_;
    orvcom::ComPtr<IORVClass> owner_;
    KXString ownerName_;
};

class ORV_LIB_API CORVCOMIterator : public CORVCComObjectRootEx,
                                    public orvcom::DispatchImpl<IORVIterator>,
                                    public CORVCOMSupportErrorInfo<IORVIterator>,
                                    public CORVCOMReporting<kIteratorErrors> {
public:
    struct _Context {
        ORVIterator* iterator = nullptr;  // taken over
        IDispatch* parent = nullptr;      // the class object of the iterator's class
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMIterator, IORVIterator>;

    CORVCOMIterator();
    ~CORVCOMIterator() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The enumerator's once there is one.
    ORVIterator& GetORVIterator() noexcept { return enumerator_ ? enumerator_->Native() : iterator_; }

    HRESULT get__NewEnum(IUnknown** enumerator) override;
    HRESULT Next(VARIANT_BOOL* more) override;
    HRESULT get_CurrentObject(IDispatch** object) override;
    HRESULT FetchArray(int32_t rows, VARIANT fields, VARIANT* values) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT Reset() override;

private:
    // Made on first use, over the native iterator from then on.
    HRESULT Enumerator();

    ORVIterator iterator_;
    orvcom::ComPtr<IEnumVARIANT> enumeration_;
    CComEnumOnORVIterator* enumerator_ = nullptr;
    orvcom::Variant current_;
    bool currentValid_ = false;
    orvcom::ComPtr<IORVClass> owner_;
};
