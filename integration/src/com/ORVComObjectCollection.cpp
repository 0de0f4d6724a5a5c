/*
 * Exposes one vector attribute of an owner object as a COM collection. Init binds the collection
 * to the owner and the attribute and has to succeed before the other methods are used. Reads fetch
 * native elements from the owner each time, and Wrapper turns them into COM objects through
 * cache_, which Append, Remove and Clear keep in step with the native vector. Callers count from 1
 * and the native calls from 0; Position converts between the two.
 */
#include "com/ORVComObjectCollection.h"

#include <vector>

#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVVector.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

namespace {

// Reads of a whole vector, from the first element.
constexpr uint32_t kAllElements = 0xFFFFFFFF;

}  // namespace

CORVCOMCollection::CORVCOMCollection() = default;

CORVCOMCollection::~CORVCOMCollection() {
    // The destructor body runs before the members are destroyed, so the cache is emptied while the
    // owner and the class object still exist.
    cache_.ClearCache();
}

// Everything is checked before the first member is set, so a refused context leaves the collection
// as it was, without a parent.
HRESULT CORVCOMCollection::Init(const _Context& context) {
    const ORVClass* ownerClass = context.owner.GetClassP();
    const ORVAttribute* attribute = ownerClass ? ownerClass->GetAttributeP(context.attribute) : nullptr;
    if (!attribute || !context.elementClass)
        return E_INVALIDARG;
    InitParent(context.parent, 1);
    owner_ = context.owner;
    attribute_ = context.attribute;
    elementClassObject_ = ComPtr<IDispatch>(context.elementClass);
    elementClass_ = attribute->vGetRelatedClassP();
    return S_OK;
}

HRESULT CORVCOMCollection::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVCollection, Via<IDispatch, IORVCollection>, ISupportErrorInfo>(this, riid, ppv);
}

// Only VT_I2 and VT_I4 count as positions; a string or a floating-point number gives E_INVALIDARG.
// Index 1 becomes position 0, index 5 becomes 4, and index 0 gives error 3081. The upper end is
// not checked here: ElementAt notices it when the read brings no element.
HRESULT CORVCOMCollection::Position(const VARIANT& index, uint32_t& position) {
    const VARTYPE type = CORVCOMUtil::VariantGetType(index);
    if (type != VT_I2 && type != VT_I4)
        return E_INVALIDARG;
    Variant number;
    if (FAILED(VariantChangeType(&number, &index, VARIANT_NOVALUEPROP, VT_I4)))
        return E_INVALIDARG;
    // No position before the first: the native calls read 0 and below as "every element".
    if (number.lVal < 1)
        return ReportError(3081);
    position = static_cast<uint32_t>(number.lVal - 1);
    return S_OK;
}

// The result of gGetError before the read is dropped; only the one after it is tested. A read
// without an error that yields no vector, or an empty one, gives the same 3081 as an index below
// 1.
HRESULT CORVCOMCollection::ElementAt(uint32_t position, ORVObject& element) {
    ORVAdapter::gGetError(true);
    const ORVData read = owner_.GetData(attribute_, position, 1);
    if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
        return ReportStatusError(failure);
    if (read.GetType() != ORV::ORVVector || read.AsVector().empty())
        return ReportError(3081);
    element = read.AsVector().front();
    return S_OK;
}

HRESULT CORVCOMCollection::Wrapper(const ORVObject& element, IDispatch** out) {
    if (!element.IsValid())
        return ReportError(3021);
    ComPtr<IDispatch> classObject = elementClassObject_;
    const KXString& name = element.GetClassP()->GetName();
    // An element may be of another class than the one the attribute relates to. Its class object
    // is then looked up by name, so that the wrapper goes with the element's own class; an equal
    // name spares the lookup.
    if (!elementClass_ || name != elementClass_->GetName()) {
        ComPtr<IORVClass> found;
        const HRESULT hr = CORVCOMUtil::GetClass(name, elementClassObject_.Get(), found.Put());
        if (FAILED(hr))
            return hr;
        classObject = ComPtr<IDispatch>(found.Get());
    }
    return cache_.GetInstance(CORVCOMObject::_Context{element, classObject.Get(), 0}, element, out);
}

HRESULT CORVCOMCollection::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    return Guard([&] {
        *count = static_cast<int32_t>(owner_.GetCount(attribute_));
        return S_OK;
    });
}

HRESULT CORVCOMCollection::get_Item(VARIANT index, IDispatch** item) {
    if (!item)
        return E_POINTER;
    *item = nullptr;
    return Guard([&] {
        const VARTYPE type = CORVCOMUtil::VariantGetType(index);
        // An object as index selects by key: it is turned into key data for the element class, so
        // elementClass_ must be known. If the lookup yields an invalid object without an error,
        // Wrapper reports 3021. Other types take the path by position below.
        if (type == VT_DISPATCH || type == VT_UNKNOWN) {
            if (!elementClass_)
                return ReportError(3024);
            uint32_t key = 0;
            bool foreign = false;
            std::vector<ORVData> values;
            HRESULT hr = CORVCOMUtil::VARIANT2ORVKeyData(key, foreign, values, index, *elementClass_);
            if (FAILED(hr))
                return hr;
            ORVAdapter::gGetError(true);
            const ORVObject found = owner_.GetVectorData(attribute_, key, values);
            if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
                return ReportStatusError(failure);
            return Wrapper(found, item);
        }
        uint32_t position = 0;
        ORVObject element;
        HRESULT hr = Position(index, position);
        if (SUCCEEDED(hr))
            hr = ElementAt(position, element);
        return FAILED(hr) ? hr : Wrapper(element, item);
    });
}

HRESULT CORVCOMCollection::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    return Guard([&] {
        ORVAdapter::gGetError(true);
        const ORVData read = owner_.GetData(attribute_, 0, kAllElements);
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
            return ReportStatusError(failure);
        std::vector<Variant> elements;
        if (read.GetType() == ORV::ORVVector) {
            const ORVVector& vector = read.AsVector();
            elements.reserve(vector.size());
            for (const ORVObject& element : vector) {
                IDispatch* wrapper = nullptr;
                const HRESULT hr = Wrapper(element, &wrapper);
                if (FAILED(hr))
                    return hr;
                // The slot takes over the reference that Wrapper returned, so no AddRef follows.
                Variant& slot = elements.emplace_back();
                slot.vt = VT_DISPATCH;
                slot.pdispVal = wrapper;
            }
        }
        return ORVComNewEnum(elements, enumerator);
    });
}

HRESULT CORVCOMCollection::Append(IDispatch* object) {
    return Guard([&] {
        const ORVObject native = CORVCOMUtil::GetORVObjectFromIUnknown(object);
        if (!native.IsValid())
            return E_INVALIDARG;
        const ORVStatus status = owner_.AddVectorData(attribute_, native, kAllElements);
        if (status.IsError())
            return ReportStatusError(status);
        // Cached only once the owner has accepted the element, so a failed append leaves no entry
        // behind.
        cache_.AddCache(native, object);
        return S_OK;
    });
}

HRESULT CORVCOMCollection::Remove(VARIANT index) {
    return Guard([&] {
        uint32_t position = 0;
        ORVObject element;
        HRESULT hr = Position(index, position);
        // The element is read before the deletion because its cache entry is found by the element,
        // and afterwards the position no longer leads to it. Remove(3) reads and deletes position
        // 2.
        if (SUCCEEDED(hr))
            hr = ElementAt(position, element);
        if (FAILED(hr))
            return hr;
        const ORVStatus status = owner_.DelVectorData(attribute_, position);
        if (status.IsError())
            return ReportStatusError(status);
        cache_.RemoveFromCache(element);
        return S_OK;
    });
}

HRESULT CORVCOMCollection::Clear() {
    return Guard([&] {
        const ORVStatus status = owner_.DelVectorData(attribute_, kAllElements);
        // A failed deletion returns before the cache is touched, since the wrappers may still
        // stand for elements of the vector.
        if (status.IsError())
            return ReportStatusError(status);
        cache_.ClearCache();
        return S_OK;
    });
}
