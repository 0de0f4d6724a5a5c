// The DataObject over one native business object, as class objects, iterators and the host hand it
// out: its fixed members (Parent, GetAttr, SetAttr, DeepLoad, Delete, CopyFrom, CopyFrom2,
// SaveObject) late and early bound, and the native object for callers of this process.
//
//   Set order = orders.NewObject()
//   order.SetAttr "ORDERNO", 4711
//   order.SaveObject
//   WScript.Echo order.GetAttr("ORDERNO"), order.Parent.Name  ' its class object
//
//   // The host: a data object whose class object is found from `start` up (CORVCOMUtil::GetClass).
//   orvcom::ComPtr<IDispatch> wrapper;
//   CORVCOMUtil::CreateDataObject(object, start, wrapper.Put());
//
// - Its parent is its class object (held for the object's whole life): a caller of the factory
//   gives the class object of the object's class, because the class look-ups walk through it.
// - GetAttr reads an attribute or a foreign key by name, without regard to case (3070 for neither):
//   a value without a VARIANT form answers 3062; an object-valued attribute or a foreign key gives a
//   data object of the referenced object, the same object each time for the same member (Nothing
//   for none). Vector attributes answer E_NOTIMPL until their Collection objects come.
// - SetAttr writes an attribute (3070 for anything else, DISP_E_BADVARTYPE for a value without a
//   data-model form). DeepLoad, Delete and SaveObject report the native call's error status.
// - CopyFrom2 copies another data object of this process (E_INVALIDARG for anything else): with
//   automatic match the classes' default match, else the match registered for the two classes.
//   CopyFrom is CopyFrom2 with automatic match.
// - The members of the object's class are not yet answered by name: the dynamic dispatch comes with
//   its own issue.
#pragma once

#include <map>

#include "com/ORVComObject.h"
#include "model/ORVObject.h"

ORV_LIB_API inline constexpr ORVComErrorSource kDataObjectErrors{&IORVDataObject2::iid, u"DataObject object"};

class ORV_LIB_API CORVCOMObject : public CORVCComObjectRootEx,
                                  public orvcom::DispatchImpl<IORVDataObject2>,
                                  public CORVCOMSupportErrorInfo<IORVDataObject>,
                                  public IORVObjectPrivate,
                                  public CORVCOMReporting<kDataObjectErrors> {
public:
    struct _Context {
        ORVObject object;
        IDispatch* parent = nullptr;  // the class object of the object's class
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMObject, IDispatch>;

    CORVCOMObject();
    ~CORVCOMObject() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The class object for an object an owner (a class object, the class `ownerName`) hands out:
    // the owner itself for an object of its class or of a delta, else the class object of the
    // object's own class found from the owner up.
    static HRESULT ClassObjectOf(const ORVObject& object, IDispatch* owner, const KXString& ownerName,
                                 orvcom::ComPtr<IDispatch>& classObject);
    // A new data object of `object` under its class object, as IDispatch.
    static HRESULT New(const ORVObject& object, IDispatch* classObject, IDispatch** out);

    const ORVObject& GetObject() const noexcept { return object_; }

    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT GetAttr(BSTR name, VARIANT* value) override;
    HRESULT SetAttr(BSTR name, VARIANT value) override;
    HRESULT DeepLoad() override;
    HRESULT Delete() override;
    HRESULT CopyFrom(IDispatch* source, VARIANT_BOOL deepCopy) override;
    HRESULT SaveObject() override;
    HRESULT CopyFrom2(IDispatch* source, VARIANT_BOOL deepCopy, VARIANT_BOOL autoMatch) override;

    HRESULT GetORVObject(ORVObject* object) override;

private:
    // The data object of an object that a member (attribute number, foreign keys after the
    // attributes) refers to, made once per member.
    HRESULT MemberObject(const ORVObject& referenced, int32_t member, VARIANT* out);
    HRESULT StatusResult(const ORVStatus& status);

    ORVObject object_;
    orvcom::ComPtr<IDispatch> parentClass_;
    std::map<int32_t, orvcom::ComPtr<IDispatch>> memberObjects_;
};
