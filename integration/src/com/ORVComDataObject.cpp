#include "com/ORVComDataObject.h"

#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "model/ORVClass.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

CORVCOMObject::CORVCOMObject() = default;

CORVCOMObject::~CORVCOMObject() = default;

HRESULT CORVCOMObject::Init(const _Context& context) {
    InitParent(context.parent, context.refType);
    object_ = context.object;
    parentClass_ = ComPtr<IDispatch>(context.parent);
    return S_OK;
}

HRESULT CORVCOMObject::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVDataObject2, Via<IORVDataObject, IORVDataObject2>, IORVObjectPrivate,
                           Via<IDispatch, IORVDataObject2>, ISupportErrorInfo>(this, riid, ppv);
}

HRESULT CORVCOMObject::ClassObjectOf(const ORVObject& object, IDispatch* owner, const KXString& ownerName,
                                     ComPtr<IDispatch>& classObject) {
    const ORVClass* objectClass = object.GetClassP();
    if (!objectClass)
        return E_FAIL;
    const KXString& name = objectClass->GetName();
    if (name == ownerName || name == KXString(u"_delta")) {
        classObject = ComPtr<IDispatch>(owner);
        return owner ? S_OK : E_FAIL;
    }
    ComPtr<IORVClass> found;
    const HRESULT hr = CORVCOMUtil::GetClass(name, owner, found.Put());
    if (FAILED(hr))
        return hr;
    classObject = ComPtr<IDispatch>(found.Get());
    return S_OK;
}

HRESULT CORVCOMObject::New(const ORVObject& object, IDispatch* classObject, IDispatch** out) {
    return Factory::CreateInstance({object, classObject, 0}, out);
}

HRESULT CORVCOMObject::StatusResult(const ORVStatus& status) {
    return status.IsError() ? ReportStatusError(status) : S_OK;
}

HRESULT CORVCOMObject::MemberObject(const ORVObject& referenced, int32_t member, VARIANT* out) {
    out->vt = VT_DISPATCH;
    out->pdispVal = nullptr;
    if (const auto made = memberObjects_.find(member); made != memberObjects_.end()) {
        out->pdispVal = ComPtr<IDispatch>(made->second).Detach();
        return S_OK;
    }
    if (!referenced.IsValid())
        return S_OK;
    // The class object of the referenced object's class, from this object's Classes collection.
    ComPtr<IORVClass> owner;
    HRESULT hr = parentClass_.As(owner);
    if (FAILED(hr))
        return hr;
    ComPtr<IDispatch> listing;
    if (FAILED(hr = owner->get_Parent(listing.Put())))
        return hr;
    ComPtr<IORVClasses> classes;
    if (!listing || FAILED(hr = listing.As(classes)))
        return FAILED(hr) ? hr : E_NOINTERFACE;
    const KXString& name = referenced.GetClassP()->GetName();
    ComPtr<IORVClass> referencedClass;
    hr = classes->get_Item(Variant::Str(std::u16string_view(name.c_str(), name.Length())),
                           referencedClass.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IDispatch> made;
    if (FAILED(hr = New(referenced, referencedClass.Get(), made.Put())))
        return hr;
    memberObjects_[member] = made;
    out->pdispVal = made.Detach();
    return S_OK;
}

HRESULT CORVCOMObject::GetAttr(BSTR name, VARIANT* value) {
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return Guard([&] {
        const ORVClass* owner = object_.GetClassP();
        const KXString member = ORVComText(name);
        const int32_t attribute = owner ? owner->GetAttributeOrder(member) : -1;
        const int32_t foreignKey = owner && attribute < 0 ? owner->GetForeignKeyOrder(member) : -1;
        if (attribute < 0 && foreignKey < 0)
            return ReportError(3070);
        ORVAdapter::gGetError(true);
        if (foreignKey >= 0) {
            const ORVObject referenced = object_.GetForeignObject(static_cast<uint32_t>(foreignKey));
            if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
                return ReportStatusError(failure);
            return MemberObject(referenced, static_cast<int32_t>(owner->GetNbAttribute()) + foreignKey,
                                value);
        }
        const ORV::DataType type = owner->GetAttribute(static_cast<uint32_t>(attribute)).GetType();
        if (type == ORV::ORVVector)
            return E_NOTIMPL;
        const ORVData data = object_.GetData(static_cast<uint32_t>(attribute), 0, 0xFFFFFFFF);
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
            return ReportStatusError(failure);
        // An object attribute without an object (Null included) is Nothing.
        if (type == ORV::ORVObject)
            return MemberObject(data.AsObject(), attribute, value);
        return CORVCOMUtil::ORVData2VARIANT(*value, data) ? S_OK : ReportError(3062);
    });
}

HRESULT CORVCOMObject::SetAttr(BSTR name, VARIANT value) {
    return Guard([&] {
        const ORVClass* owner = object_.GetClassP();
        const int32_t attribute = owner ? owner->GetAttributeOrder(ORVComText(name)) : -1;
        if (attribute < 0)
            return ReportError(3070);
        ORVData data;
        if (!CORVCOMUtil::VARIANT2ORVData(data, value))
            return DISP_E_BADVARTYPE;
        return StatusResult(object_.SetData(static_cast<uint32_t>(attribute), data));
    });
}

HRESULT CORVCOMObject::DeepLoad() {
    return Guard([&] { return StatusResult(object_.DeepLoad()); });
}

HRESULT CORVCOMObject::Delete() {
    return Guard([&] { return StatusResult(object_.Delete()); });
}

HRESULT CORVCOMObject::SaveObject() {
    return Guard([&] { return StatusResult(object_.Save()); });
}

HRESULT CORVCOMObject::CopyFrom(IDispatch* source, VARIANT_BOOL deepCopy) {
    return CopyFrom2(source, deepCopy, VARIANT_TRUE);
}

HRESULT CORVCOMObject::CopyFrom2(IDispatch* source, VARIANT_BOOL deepCopy, VARIANT_BOOL autoMatch) {
    return Guard([&] {
        const ORVObject native = CORVCOMUtil::GetORVObjectFromIUnknown(source);
        if (!native.IsValid())
            return E_INVALIDARG;
        const ORVMatch* match =
            autoMatch != VARIANT_FALSE
                ? nullptr
                : ORVMatchContainer::gMatchClass(native.GetClassP(), object_.GetClassP(), false);
        return StatusResult(object_.CopyFrom(native, deepCopy != VARIANT_FALSE, match));
    });
}

HRESULT CORVCOMObject::GetORVObject(ORVObject* object) {
    if (!object)
        return E_POINTER;
    *object = object_;
    return S_OK;
}
