/*
 * Lets COM clients work with one class of the data model: read, count, create, find and delete its
 * objects, and extend it with keys and vector attributes. Arguments are first converted to native
 * texts, key numbers and values; the native class then does the work, and its objects and
 * iterators are handed out wrapped in COM objects. Native failures arrive either as a returned
 * ORVStatus or through the error status of ORVAdapter, which must be reset right before the call
 * and read after it. The attribute and key collections are built on first request and kept until a
 * method here adds to them.
 */
#include "com/ORVComClass.h"

#include <vector>

#include "com/ORVComDataObject.h"
#include "com/ORVComIterator.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVDelta.h"
#include "model/ORVIterator.h"
#include "model/ORVVector.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

template class CORVCOMStaticCollection<IORVClasses, CORVCOMClass>;

namespace {

// An omitted optional VARIANT argument.
bool IsMissing(const VARIANT& argument) {
    // COM marks an omitted optional argument with this pair. Both parts are tested, because a
    // VT_ERROR with another code is a value that the caller did pass.
    return argument.vt == VT_ERROR && argument.scode == DISP_E_PARAMNOTFOUND;
}

// The names of a one-dimensional array of texts, or of VARIANTs that change to texts, held directly
// or by reference; E_INVALIDARG for any other shape, the conversion's failure for an element. The
// array is unlocked on every way out.
HRESULT AttributeNames(const VARIANT& argument, std::vector<KXString>& names) {
    const VARIANT* held = &argument;
    // A variable passed by reference may arrive as a VARIANT pointing to another one. One such
    // level is followed; a second one matches no array type below and gives E_INVALIDARG.
    if (held->vt == (VT_BYREF | VT_VARIANT)) {
        if (!held->pvarVal)
            return E_INVALIDARG;
        held = held->pvarVal;
    }
    SAFEARRAY* array = nullptr;
    // The type word holds flags above the element type: VT_ARRAY is 0x2000 and VT_BYREF is 0x4000.
    // An array of BSTR (8) is therefore 0x2008, and 0x6008 when held by reference, where one more
    // pointer has to be followed.
    if (held->vt >= 0x6000 && held->vt <= 0x6FFF)
        array = held->pparray ? *held->pparray : nullptr;
    else if (held->vt >= 0x2000 && held->vt <= 0x2FFF)
        array = held->parray;
    else
        return E_INVALIDARG;
    if (!array || FAILED(SafeArrayLock(array)))
        return E_INVALIDARG;
    // Declared only after the lock has succeeded, so the returns above never unlock an array that
    // was not locked.
    struct Unlock {
        SAFEARRAY* array;
        ~Unlock() { SafeArrayUnlock(array); }
    } unlock{array};
    VARTYPE element = VT_EMPTY;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &element)) ||
        (element != VT_BSTR && element != VT_VARIANT))
        return E_INVALIDARG;
    // The start values describe an empty range, so the loop does not run if a bound is left unset.
    // An empty array has the same shape, such as 0 to -1, and gives no names with S_OK.
    int32_t lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // The lower bound need not be 0: an array from 1 to 3 is read at 1, 2 and 3.
    for (int32_t i = lower; i <= upper; ++i) {
        void* cell = nullptr;
        HRESULT hr = SafeArrayPtrOfIndex(array, &i, &cell);
        if (FAILED(hr))
            return hr;
        if (element == VT_BSTR) {
            names.push_back(ORVComText(*static_cast<BSTR*>(cell)));
            continue;
        }
        // The conversion goes into a separate VARIANT, which leaves the caller's array as it was.
        // If an element fails, the names before it are already in `names`, so a caller must not
        // use the list after a failure.
        Variant text;
        if (FAILED(hr = VariantChangeType(&text, static_cast<VARIANT*>(cell), 0, VT_BSTR)))
            return hr;
        names.push_back(ORVComText(text.bstrVal));
    }
    return S_OK;
}

}  // namespace

CORVCOMClass::CORVCOMClass() = default;
CORVCOMClass::~CORVCOMClass() = default;

HRESULT CORVCOMClass::Init(ORVClass* nativeClass) {
    // The other methods use class_ without testing it, so a null class must not get past this
    // point.
    if (!nativeClass)
        return E_INVALIDARG;
    class_ = nativeClass;
    return S_OK;
}

bool CORVCOMClass::HasConnection() const {
    return class_->GetConnectionP() != nullptr;
}

HRESULT CORVCOMClass::InternalQueryInterface(REFIID riid, void** ppv) {
    // IORVClass and IDispatch are both answered through IORVClass2, so clients of either interface
    // work with the same object.
    return QueryInterfaces<IORVClass2, Via<IORVClass, IORVClass2>, Via<IDispatch, IORVClass2>,
                           ISupportErrorInfo>(this, riid, ppv);
}

// Takes a function that opens the iterator, not a finished iterator, because the error status has
// to be reset before the opening starts: arguments evaluated by the caller would run too early,
// and the reset would wipe out their errors.
template <class Open>
HRESULT CORVCOMClass::NewIterator(const Open& open, bool load, IORVIterator** out) {
    ORVAdapter::gGetError(true);
    ORVIterator native = open();
    // With `load`, the iterator handed out is an ORVVectorIterator made from the opened one. It is
    // made before the status is read, so an error noted meanwhile is reported as well.
    if (load && native.IsValid())
        native = ORVIterator(new ORVVectorIterator(native, *class_));
    const ORVStatus failure = ORVAdapter::gGetError(false);
    if (failure.IsError())
        return ReportStatusError(failure);
    // Reached only when no error was noted: a specific failure takes precedence over the general
    // 3020.
    if (!native.IsValid())
        return ReportError(3020);
    return CORVCOMIterator::Factory::CreateInstance({&native, Self(), 0}, out);
}

// The common path of GetObjects and LoadObjects, which differ only in `load`.
HRESULT CORVCOMClass::ReadObjects(BSTR condition, BSTR orderBy, int32_t batchSize, bool load,
                                  IORVIterator** iterator) {
    if (!iterator)
        return E_POINTER;
    *iterator = nullptr;
    return Connected([&] {
        return NewIterator(
            [&] {
                return class_->GetIterator(ORVComText(condition), ORVComText(orderBy),
                                           static_cast<uint32_t>(batchSize));
            },
            load, iterator);
    });
}

HRESULT CORVCOMClass::GetObjects(BSTR condition, BSTR orderBy, int32_t batchSize, IORVIterator** iterator) {
    return ReadObjects(condition, orderBy, batchSize, false, iterator);
}

HRESULT CORVCOMClass::LoadObjects(BSTR condition, BSTR orderBy, int32_t batchSize, IORVIterator** iterator) {
    return ReadObjects(condition, orderBy, batchSize, true, iterator);
}

// Finds the native delta behind a COM delta by way of the private interface IORVDeltaPrivate. A
// delta object without that interface gives E_NOINTERFACE, and one that has no native delta gives
// E_INVALIDARG. S_OK therefore guarantees a non-null *native, which the callers dereference
// without a further test.
HRESULT CORVCOMClass::DeltaOf(IORVDelta* delta, ORVDelta** native) {
    *native = nullptr;
    if (!delta)
        return E_INVALIDARG;
    ComPtr<IORVDeltaPrivate> behind;
    if (FAILED(delta->QueryInterface(IORVDeltaPrivate::iid, behind.PutVoid())) || !behind)
        return E_NOINTERFACE;
    behind->GetORVDelta(native);
    return *native ? S_OK : E_INVALIDARG;
}

HRESULT CORVCOMClass::GetObjectsFromDelta(IORVDelta* delta, BSTR condition, BSTR orderBy, int32_t batchSize,
                                          IORVIterator** iterator) {
    if (!iterator)
        return E_POINTER;
    *iterator = nullptr;
    return Connected([&] {
        ORVDelta* native = nullptr;
        // Resolved before NewIterator, so an unusable delta ends the call before the native class
        // is asked for anything.
        const HRESULT hr = DeltaOf(delta, &native);
        if (FAILED(hr))
            return hr;
        return NewIterator(
            [&] {
                return class_->GetIterator(*native, ORVComText(condition), ORVComText(orderBy),
                                           static_cast<uint32_t>(batchSize));
            },
            false, iterator);
    });
}

HRESULT CORVCOMClass::FlushObjects(IORVDelta* delta, BSTR condition) {
    return Connected([&] {
        ORVDelta* native = nullptr;
        const HRESULT hr = DeltaOf(delta, &native);
        if (FAILED(hr))
            return hr;
        const ORVStatus status = class_->FlushObjects(*native, ORVComText(condition));
        // Status 3011 counts as success here. Any other status that is not ok is reported, a test
        // by IsOk where the delete methods below ask IsError.
        return status.IsOk() || status.Is(3011) ? S_OK : ReportStatusError(status);
    });
}

// Wraps an object that was looked up. Its class object comes from ClassObjectOf, which gets this
// class and its name to go by, whereas NewObject passes Self() directly for an object that this
// class has just made.
HRESULT CORVCOMClass::Answer(const ORVObject& object, IDispatch** out) {
    ComPtr<IDispatch> classObject;
    const HRESULT hr = CORVCOMObject::ClassObjectOf(object, Self(), class_->GetName(), classObject);
    if (FAILED(hr))
        return hr;
    return CORVCOMObject::New(object, classObject.Get(), out);
}

HRESULT CORVCOMClass::OwnKeyOf(VARIANT keyFields, uint32_t& key, std::vector<ORVData>& values) {
    bool foreign = false;
    if (const HRESULT hr = CORVCOMUtil::VARIANT2ORVKeyData(key, foreign, values, keyFields, *class_);
        FAILED(hr))
        return hr;
    // A foreign key is refused with 3024, because its number counts among the foreign keys: taken
    // as an own key's number, it would pick an unrelated key.
    return foreign ? ReportError(3024) : S_OK;
}

HRESULT CORVCOMClass::NewObject(VARIANT keyFields, VARIANT_BOOL native, IDispatch** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return Connected([&] {
        ORVObject made;
        // Without key fields the native class makes the object on its own; `native` matters only
        // when key fields are given.
        if (IsMissing(keyFields)) {
            ORVAdapter::gGetError(true);
            made = class_->NewObject();
        } else {
            uint32_t key = 0;
            std::vector<ORVData> values;
            if (const HRESULT hr = OwnKeyOf(keyFields, key, values); FAILED(hr))
                return hr;
            // Reset after the key fields are converted, not before, so that the status read below
            // speaks for the creation alone.
            ORVAdapter::gGetError(true);
            made = class_->NewObject(key, values, 3, native != VARIANT_FALSE);
        }
        const ORVStatus failure = ORVAdapter::gGetError(false);
        if (failure.IsError())
            return ReportStatusError(failure);
        // No error was noted, yet there is no object: the caller gets 3002 with the class name
        // rather than an empty wrapper.
        if (!made.IsValid())
            return ReportError1(3002, class_->GetName());
        return CORVCOMObject::New(made, Self(), object);
    });
}

HRESULT CORVCOMClass::FindObject(VARIANT keyFields, IDispatch** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return Connected([&] {
        ORVObject found;
        ORVData text;
        // An argument that converts to a single value must be a text, which is looked up directly;
        // a value of another type is E_INVALIDARG. Whatever does not convert is read as key
        // fields.
        if (CORVCOMUtil::VARIANT2ORVData(text, keyFields)) {
            if (text.GetType() != ORV::String)
                return E_INVALIDARG;
            ORVAdapter::gGetError(true);
            found = class_->GetObject(text.AsString(), false, 3);
        } else {
            uint32_t key = 0;
            std::vector<ORVData> values;
            if (const HRESULT hr = OwnKeyOf(keyFields, key, values); FAILED(hr))
                return hr;
            ORVAdapter::gGetError(true);
            found = class_->GetObject(key, values, false, 3);
        }
        if (!found.IsValid()) {
            // A look-up that failed is not an object that is missing.
            const ORVStatus failure = ORVAdapter::gGetError(false);
            // Both 3085 and an invalid object without any error mean "not found" and go on to the
            // S_FALSE answer; other errors fail the call.
            if (failure.IsError() && !failure.Is(3085))
                return ReportStatusError(failure);
            // The error is recorded but its result is dropped: S_FALSE passes COM's SUCCEEDED test
            // while *object stays null. Callers must compare with S_OK or test the pointer.
            ReportError(3085);
            return S_FALSE;
        }
        return Answer(found, object);
    });
}

HRESULT CORVCOMClass::DeleteObject(VARIANT keyFields) {
    return Connected([&] {
        uint32_t key = 0;
        std::vector<ORVData> values;
        if (const HRESULT hr = OwnKeyOf(keyFields, key, values); FAILED(hr))
            return hr;
        // The outcome comes back as a status, so the error status of ORVAdapter is neither reset
        // nor read here.
        const ORVStatus status = class_->DeleteObject(key, values);
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMClass::DeleteObjects(BSTR condition) {
    return Connected([&] {
        const ORVStatus status = class_->DeleteObjects(ORVComText(condition));
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMClass::AddKey(BSTR name, VARIANT attributes, BSTR hint) {
    return Connected([&] {
        std::vector<KXString> names;
        HRESULT hr = AttributeNames(attributes, names);
        if (FAILED(hr))
            return hr;
        const KXString keyName = ORVComText(name);
        const ORVStatus status =
            class_->AddKey(keyName, names.data(), static_cast<uint32_t>(names.size()), false);
        if (status.IsError())
            return ReportStatusError(status);
        // The class's own key, reached through its const look-up.
        if (const ORVKey* added = class_->GetKeyP(keyName))
            const_cast<ORVKey*>(added)->SetHint(ORVComText(hint));
        // Drops the kept collection so that the next get_Keys builds one with the new key in it.
        // The failing paths return earlier and keep it, as no key was added.
        keys_.Reset();
        return S_OK;
    });
}

HRESULT CORVCOMClass::AddForeignKey(BSTR name, VARIANT attributes, BSTR relatedClass, BSTR relatedKey) {
    return Connected([&] {
        std::vector<KXString> names;
        HRESULT hr = AttributeNames(attributes, names);
        if (FAILED(hr))
            return hr;
        const KXString relatedName = ORVComText(relatedClass);
        ORVConnection* connection = class_->GetConnectionP();
        const ORVClass* related = connection ? connection->GetClassP(relatedName, true) : nullptr;
        // A class without a connection ends here too, with the same 3005 as an unknown class name.
        if (!related)
            return ReportError1(3005, relatedName);
        const int32_t key = related->GetKeyOrder(ORVComText(relatedKey));
        // AddForeignKey receives a bare pointer to the names without their number, so the count
        // must match the related key first: two names for a key of three attributes give 3024. The
        // sign test comes first, because a negative order must not be cast to an index.
        if (key < 0 || related->GetKeyP(static_cast<uint32_t>(key))->GetNbAttribute() != names.size())
            return ReportError(3024);
        const ORVStatus status =
            class_->AddForeignKey(ORVComText(name), *related, static_cast<uint32_t>(key), names.data());
        if (status.IsError())
            return ReportStatusError(status);
        keys_.Reset();
        return S_OK;
    });
}

HRESULT CORVCOMClass::AddVectorAttribute(BSTR attributeName, BSTR className, BSTR attributeClass,
                                         BSTR attributeVector) {
    return Connected([&] {
        const ORVStatus status =
            class_->vAddVectorAttribute(ORVComText(attributeName), ORVComText(className),
                                        ORVComText(attributeClass), ORVComText(attributeVector));
        if (status.IsError())
            return ReportStatusError(status);
        // The class has a new attribute, so the collection built earlier is out of date;
        // get_Attributes makes a new one when next asked.
        attributes_.Reset();
        return S_OK;
    });
}

HRESULT CORVCOMClass::AddVectorCondition(BSTR attributeName, BSTR attributeClass, BSTR attributeVector) {
    return Connected([&] {
        ORVAttribute* attribute = class_->GetAttributeP(ORVComText(attributeName));
        if (!attribute)
            return ReportError(3071);
        // Its status is the attribute's business.
        attribute->vAddVectorCondition(ORVComText(attributeClass), ORVComText(attributeVector));
        // S_OK says only that the attribute exists. The kept collection stays, as no attribute was
        // added.
        return S_OK;
    });
}

HRESULT CORVCOMClass::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Connected([&] {
        *name = ORVComNewBstr(class_->GetName());
        return S_OK;
    });
}

HRESULT CORVCOMClass::GetCount(BSTR condition, int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return Connected([&] {
        // vGetCount returns a bare number, so a failure can be seen only in the error status. It
        // is tested before the number is stored, and *count stays 0 when the call fails.
        ORVAdapter::gGetError(true);
        const int32_t counted = class_->vGetCount(ORVComText(condition));
        const ORVStatus failure = ORVAdapter::gGetError(false);
        if (failure.IsError())
            return ReportStatusError(failure);
        *count = counted;
        return S_OK;
    });
}

HRESULT CORVCOMClass::get_Attributes(IORVAttributes** attributes) {
    if (!attributes)
        return E_POINTER;
    *attributes = nullptr;
    return Connected([&] {
        // Built on the first request and reused until AddVectorAttribute drops it. If creation
        // fails, nothing is kept and the next call tries again.
        if (!attributes_) {
            CORVCOMAttributes::Pairs pairs;
            for (uint32_t i = 0; i < class_->GetNbAttribute(); ++i) {
                ORVAttribute* attribute = class_->GetAttributeP(i);
                pairs.emplace_back(attribute, attribute->GetName());
            }
            CORVCOMAttributes::Factory::Object* made = nullptr;
            IORVAttributes* collection = nullptr;
            const HRESULT hr =
                CORVCOMAttributes::Factory::CreateInstance({Self(), &pairs}, &collection, &made);
            if (FAILED(hr))
                return hr;
            attributes_.Attach(collection, made);
        }
        return attributes_.CopyTo(attributes);
    });
}

HRESULT CORVCOMClass::get_Keys(IORVKeys** keys) {
    if (!keys)
        return E_POINTER;
    *keys = nullptr;
    return Connected([&] {
        if (!keys_) {
            CORVCOMKeys::Pairs pairs;
            // Own keys come first, then foreign keys, and each kind counts from 0. Two own keys
            // and one foreign key give the contexts (0, false), (1, false) and (0, true); the flag
            // is what keeps the first and the last apart.
            for (uint32_t i = 0; i < class_->GetNbKey(); ++i)
                pairs.emplace_back(CORVCOMKey::_Context{class_.GetPtr(), i, false},
                                   class_->GetKey(i).GetName());
            for (uint32_t i = 0; i < class_->GetNbForeignKey(); ++i)
                pairs.emplace_back(CORVCOMKey::_Context{class_.GetPtr(), i, true},
                                   class_->GetForeignKey(i).GetName());
            CORVCOMKeys::Factory::Object* made = nullptr;
            IORVKeys* collection = nullptr;
            const HRESULT hr = CORVCOMKeys::Factory::CreateInstance({Self(), &pairs}, &collection, &made);
            if (FAILED(hr))
                return hr;
            keys_.Attach(collection, made);
        }
        return keys_.CopyTo(keys);
    });
}

HRESULT CORVCOMClass::get_Capabilities(int32_t* capabilities) {
    if (!capabilities)
        return E_POINTER;
    return Connected([&] {
        // Gathered in a local first, so the caller's variable is written once, with the full set.
        // A class with iterator and filter support gives cIteratorSupport | cFilterSupport, one
        // with none of the features 0.
        int32_t bits = 0;
        bits |= class_->vHasIteratorSupport() ? cIteratorSupport : 0;
        bits |= class_->vHasOrderBySupport() ? cOrderBySupport : 0;
        bits |= class_->vHasPerformantCustomIteratorSupport() ? cPerformantCustomIteratorSupport : 0;
        bits |= class_->vHasNetChangeIteratorSupport() ? cNetChangeIteratorSupport : 0;
        bits |= class_->vHasFilterSupport() ? cFilterSupport : 0;
        bits |= class_->vHasFastCountSupport() ? cFastCountSupport : 0;
        *capabilities = bits;
        return S_OK;
    });
}

HRESULT CORVCOMClass::get_IsInternalKeyAvailableOnNewObject(VARIANT_BOOL* available) {
    if (!available)
        return E_POINTER;
    // The result is not preset, unlike in the methods that return pointers, so a failed call
    // leaves the caller's variable as it was.
    return Connected([&] {
        *available = class_->vIsInternalKeyAvailableOnNewObject() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
