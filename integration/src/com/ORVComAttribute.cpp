/*
 * Presents the attributes and keys of a class to COM clients. Both objects copy their names and
 * most descriptive values from the native model in Init and answer from those copies, while the
 * stripped flag and an attribute's related class are asked of the native attribute on each call. A
 * key also builds the collection of its attributes in Init. A related class is found by name, by
 * walking up the COM parents to the collection of classes, so that look-up depends on the item's
 * place in the object tree.
 */
#include "com/ORVComAttribute.h"

#include "com/ORVComKeyFields.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVKey.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

// These explicit instantiations generate the code of both collections in this file, where the item
// classes' headers are included.
template class CORVCOMStaticCollection<IORVAttributes, CORVCOMAttribute>;
template class CORVCOMStaticCollection<IORVKeys, CORVCOMKey>;

namespace {

// The class object of that name, walked to from an item's collection (`Collection`) by COM calls:
// the collection, its class object, that object's classes collection.
template <class Collection>
HRESULT RelatedClassOf(IDispatch* itemParent, const KXString& name, IORVClass** out) {
    // A failing call ends the walk with its own result. A parent that is null although the call
    // succeeded ends it with E_NOINTERFACE, so no step works on a null pointer.
    ComPtr<IDispatch> link(itemParent);
    if (!link)
        return E_NOINTERFACE;
    ComPtr<Collection> collection;
    HRESULT hr = link.As(collection);
    if (FAILED(hr))
        return hr;
    ComPtr<IDispatch> owner;
    if (FAILED(hr = collection->get_Parent(owner.Put())))
        return hr;
    if (!owner)
        return E_NOINTERFACE;
    ComPtr<IORVClass> classObject;
    if (FAILED(hr = owner.As(classObject)))
        return hr;
    ComPtr<IDispatch> listing;
    if (FAILED(hr = classObject->get_Parent(listing.Put())))
        return hr;
    if (!listing)
        return E_NOINTERFACE;
    ComPtr<IORVClasses> classes;
    if (FAILED(hr = listing.As(classes)))
        return hr;
    // The look-up's result goes back unchanged, so a name that the collection does not know fails
    // in the collection's own way.
    return classes->get_Item(Variant::Str(std::u16string_view(name.c_str(), name.Length())), out);
}

}  // namespace

// ---- Attribute -----------------------------------------------------------------------------------

CORVCOMAttribute::CORVCOMAttribute() = default;
CORVCOMAttribute::~CORVCOMAttribute() = default;

HRESULT CORVCOMAttribute::Init(ORVAttribute* attribute) {
    if (!attribute)
        return E_INVALIDARG;
    attribute_ = attribute;
    // Copies, taken once: a later change of these values in the native attribute does not show in
    // the getters.
    name_ = attribute->GetName();
    type_ = CORVCOMUtil::ORVDataType2DataTypeEnum(attribute->GetType());
    length_ = attribute->GetLength();
    // A set of bits: an attribute that can only be read gives cAttrRead, one that can be read and
    // written gives cAttrRead | cAttrWrite, and one with neither gives 0.
    access_ = (attribute->vIsReadable() ? cAttrRead : 0) | (attribute->vIsWritable() ? cAttrWrite : 0);
    return S_OK;
}

HRESULT CORVCOMAttribute::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVAttribute, Via<IDispatch, IORVAttribute>>(this, riid, ppv);
}

HRESULT CORVCOMAttribute::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        *name = ORVComNewBstr(name_);
        return S_OK;
    });
}

HRESULT CORVCOMAttribute::get_Type(DataTypeEnum* type) {
    if (!type)
        return E_POINTER;
    *type = type_;
    return S_OK;
}

HRESULT CORVCOMAttribute::get_Length(int32_t* length) {
    if (!length)
        return E_POINTER;
    *length = length_;
    return S_OK;
}

HRESULT CORVCOMAttribute::get_Access(int32_t* access) {
    if (!access)
        return E_POINTER;
    *access = access_;
    return S_OK;
}

HRESULT CORVCOMAttribute::get_Stripped(VARIANT_BOOL* stripped) {
    if (!stripped)
        return E_POINTER;
    // Read from the native attribute rather than from a copy, because put_Stripped can change it
    // after Init.
    return Guard([&] {
        *stripped = attribute_->vIsStripped() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CORVCOMAttribute::put_Stripped(VARIANT_BOOL stripped) {
    return Guard([&] {
        // Success is judged by the error status alone, so it is reset first; otherwise an earlier
        // failure could be taken for one of this call.
        ORVAdapter::gGetError(true);
        // Any value but VARIANT_FALSE (0) switches the flag on, so a caller's 1 counts like
        // VARIANT_TRUE (-1).
        attribute_->vSetIsStripped(stripped != VARIANT_FALSE);
        const ORVStatus failure = ORVAdapter::gGetError(false);
        return failure.IsError() ? ReportStatusError(failure) : S_OK;
    });
}

HRESULT CORVCOMAttribute::get_RelatedClass(IORVClass** related) {
    if (!related)
        return E_POINTER;
    *related = nullptr;
    return Guard([&] {
        const ORV::DataType type = attribute_->GetType();
        // Only object and vector attributes refer to a class. For the other types the answer is
        // S_OK with a null pointer, not an error.
        if (type != ORV::ORVObject && type != ORV::ORVVector)
            return S_OK;
        const ORVClass* relatedClass = attribute_->vGetRelatedClassP();
        return RelatedClassOf<IORVAttributes>(GetParent(),
                                              relatedClass ? relatedClass->GetName() : KXString(), related);
    });
}

// ---- Key -----------------------------------------------------------------------------------------

const ORVKey* CORVCOMKey::_Context::Key() const {
    // Own and foreign keys are numbered separately, each from 0, so an index means nothing without
    // the flag: {owner, 0, false} and {owner, 0, true} are two different keys. The cast gives both
    // branches one pointer type.
    if (!owner)
        return nullptr;
    return foreign ? static_cast<const ORVKey*>(owner->GetForeignKeyP(index)) : owner->GetKeyP(index);
}

CORVCOMKey::CORVCOMKey() = default;
CORVCOMKey::~CORVCOMKey() = default;

HRESULT CORVCOMKey::Init(const _Context& context) {
    const ORVKey* key = context.Key();
    if (!key)
        return E_INVALIDARG;
    // The downcast rests on Key() having taken the pointer from the foreign keys under this same
    // flag. A foreign key thus records its related class and an own key its hint, never both.
    if (context.foreign)
        relatedClass_ = static_cast<const ORVForeignKey*>(key)->GetForeignClass().GetName();
    else
        hint_ = key->GetHint();
    foreign_ = context.foreign;
    name_ = key->GetName();
    internal_ = key->IsInternal();
    // Built once: if Init runs again, the existing collection stays.
    if (!attributes_) {
        CORVCOMAttributes::Pairs pairs;
        for (uint32_t i = 0; i < key->GetNbAttribute(); ++i) {
            // A position without an attribute is skipped, so the collection can be shorter than
            // GetNbAttribute().
            if (ORVAttribute* attribute = key->GetAttributeP(i))
                pairs.emplace_back(attribute, attribute->GetName());
        }
        CORVCOMAttributes::Factory::Object* made = nullptr;
        IORVAttributes* collection = nullptr;
        const HRESULT hr = CORVCOMAttributes::Factory::CreateInstance(
            {static_cast<IDispatch*>(static_cast<IORVKey2*>(this)), &pairs}, &collection, &made);
        // On failure attributes_ stays empty and Init fails with it, since get_Attributes has no
        // way to build the collection later.
        if (FAILED(hr))
            return hr;
        attributes_.Attach(collection, made);
    }
    return S_OK;
}

HRESULT CORVCOMKey::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVKey2, Via<IORVKey, IORVKey2>, Via<IDispatch, IORVKey2>>(this, riid, ppv);
}

HRESULT CORVCOMKey::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        *name = ORVComNewBstr(name_);
        return S_OK;
    });
}

HRESULT CORVCOMKey::get_Foreign(VARIANT_BOOL* foreign) {
    if (!foreign)
        return E_POINTER;
    *foreign = foreign_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CORVCOMKey::get_Attributes(IORVAttributes** attributes) {
    if (!attributes)
        return E_POINTER;
    return attributes_.CopyTo(attributes);
}

HRESULT CORVCOMKey::get_RelatedClass(IORVClass** related) {
    if (!related)
        return E_POINTER;
    *related = nullptr;
    // An own key has no related class, which is a normal answer: S_OK and null.
    if (!foreign_)
        return S_OK;
    return Guard([&] { return RelatedClassOf<IORVKeys>(GetParent(), relatedClass_, related); });
}

HRESULT CORVCOMKey::CreateKeyFields(IORVKeyFields** keyFields) {
    if (!keyFields)
        return E_POINTER;
    *keyFields = nullptr;
    return Guard([&] { return CORVCOMKeyFields::Factory::CreateInstance(static_cast<IORVKey2*>(this), keyFields); });
}

HRESULT CORVCOMKey::get_Hint(BSTR* hint) {
    if (!hint)
        return E_POINTER;
    *hint = nullptr;
    // Foreign keys carry no hint. The null BSTR returned with S_OK reads as an empty text by COM
    // convention.
    if (foreign_)
        return S_OK;
    return Guard([&] {
        *hint = ORVComNewBstr(hint_);
        return S_OK;
    });
}

HRESULT CORVCOMKey::get_IsInternal(VARIANT_BOOL* internal) {
    if (!internal)
        return E_POINTER;
    *internal = internal_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
