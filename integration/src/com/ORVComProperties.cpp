/*
 * Implements COM property collections over a shared ORVPropertyCollection, among them a bag whose
 * properties can be added and removed. A delegate stands for one property by collection and name
 * and looks it up again at each write. The bag builds a new property object on each access, after
 * Position has turned the caller's index into a slot. FromProperties copies another collection by
 * reading it whole, then running Clear and Add on this one.
 */
#include "com/ORVComProperties.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

namespace {

// Types listed here are read as a one-based position by CORVCOMDynamicProperties::Position. The
// others, VT_BOOL for example, are converted to text and looked up as a property name.
bool IsNumber(VARTYPE type) {
    switch (type) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// The text of an index of type VT_BSTR: held directly, by reference, or in a VARIANT by reference.
const BSTR* TextIndex(const VARIANT& index) {
    const VARIANT* v = &index;
    // Only one level of VARIANT reference is followed. The returned pointer leads into the
    // caller's data, so it is valid no longer than the index itself.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal)
        v = v->pvarVal;
    if (v->vt == VT_BSTR)
        return &v->bstrVal;
    if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal)
        return v->pbstrVal;
    return nullptr;
}

}  // namespace

// Explicit instantiation emits the members of these templates here, so other source files can link
// to them.
template class CORVCOMStaticCollection<IORVProperties2, CORVCOMDefaultProperty>;
template class CORVCOMPropertyCollection<CDefaultPropertyDelegate>;

// Appends one option in command line form, with a trailing space as separator. The name Path with
// the value a"b becomes /Path:"a""b" followed by a space. A value whose type maps to cUndefined
// adds nothing, not even its name.
void ORVComAppendOption(KXString& options, const KXString& name, const ORVData& value) {
    if (CORVCOMUtil::ORVDataType2DataTypeEnum(value.GetType()) == cUndefined)
        return;
    // Doubled, a quote stays inside the value for the command line that reads it.
    KXString rendered(value.AsCharP(u""));
    rendered.Replace(u"\"", u"\"\"");
    options += u"/";
    options += name;
    options += u":\"";
    options += rendered;
    options += u"\" ";
}

// The result is a zero-based array of strings owned by the caller. VariantInit comes first, so a
// failure leaves an empty VARIANT and not an undefined one.
HRESULT ORVComChoiceArray(const std::vector<KXString>& choices, VARIANT* out) {
    VariantInit(out);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<uint32_t>(choices.size()));
    if (!array)
        return E_FAIL;
    for (size_t i = 0; i < choices.size(); ++i) {
        const int32_t position = static_cast<int32_t>(i);
        orvcom::Bstr text(std::u16string_view(choices[i].c_str(), choices[i].Length()));
        // SafeArrayPutElement stores its own copy of the string, so text can free its string at
        // the end of each round. On failure SafeArrayDestroy also frees the strings stored so far.
        if (FAILED(SafeArrayPutElement(array, &position, text.Get()))) {
            SafeArrayDestroy(array);
            return E_FAIL;
        }
    }
    // Set only when the array is complete, because from here on whoever clears the VARIANT frees
    // the array.
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = array;
    return S_OK;
}

// ---- Delegate ------------------------------------------------------------------------------------

CDefaultPropertyDelegate::CDefaultPropertyDelegate(const KXSmartPtr<ORVPropertyCollection>& collection,
                                                   const KXString& name)
    : collection_(collection), name_(name) {}

CDefaultPropertyDelegate::~CDefaultPropertyDelegate() = default;

ORVStatus CDefaultPropertyDelegate::SetPropertyValue(const ORVData& value) {
    // The name is looked up at each write and no pointer is kept between calls, so a property
    // deleted in the meantime gives error 3032 and not an access to freed memory.
    ORVProperty* property = collection_->Find(name_);
    if (!property)
        return ORVErrorAt(__FILE__, __LINE__, 3032);
    return property->Set(value);
}

HRESULT CDefaultPropertyDelegate::CreatePropertyCollection(
    IDispatch* parent, const KXSmartPtr<ORVPropertyCollection>& collection, IORVProperties** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (collection.IsNull())
        return E_INVALIDARG;
    // Each pair joins a delegate with the name it stands for. The set of names is fixed at this
    // moment: a property added to the native collection later does not appear in the COM
    // collection made here.
    CORVCOMDefaultProperties::Base::Pairs pairs;
    pairs.reserve(collection->size());
    for (const ORVProperty& property : *collection)
        pairs.emplace_back(new CDefaultPropertyDelegate(collection, property.Name()), property.Name());
    // Nobody keeps this collection in a member: it holds its parent while it lives.
    IORVProperties2* made = nullptr;
    const HRESULT hr = CORVCOMDefaultProperties::Factory::CreateInstance({parent, &pairs, 0}, &made);
    *out = made;
    return hr;
}

// ---- The bag -------------------------------------------------------------------------------------

CORVCOMDynamicProperties::CORVCOMDynamicProperties() : collection_(new ORVPropertyCollection) {}

CORVCOMDynamicProperties::~CORVCOMDynamicProperties() = default;

HRESULT CORVCOMDynamicProperties::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVDynamicProperties, Via<IORVProperties2, IORVDynamicProperties>,
                           Via<IORVProperties, IORVDynamicProperties>, Via<IDispatch, IORVDynamicProperties>,
                           ISupportErrorInfo>(this, riid, ppv);
}

// The bag shares the given collection and does not copy it, so changes made through either side
// show in both. Null is replaced by a new empty collection, which lets the other methods use
// collection_ without a check.
void CORVCOMDynamicProperties::InternalSetValues(const KXSmartPtr<ORVPropertyCollection>& collection) {
    collection_ =
        collection.IsNull() ? KXSmartPtr<ORVPropertyCollection>(new ORVPropertyCollection) : collection;
}

// Turns an index into a zero-based slot: the number 1 gives slot 0, and a name gives the slot
// where Find locates it. A number of 0, one beyond the size, or an unknown name gives
// E_INVALIDARG, and *position is then left unset.
HRESULT CORVCOMDynamicProperties::Position(const VARIANT& index, size_t* position) {
    const VARTYPE type = CORVCOMUtil::VariantGetType(index);
    int64_t found = -1;
    if (IsNumber(type)) {
        Variant number;
        const HRESULT hr = VariantChangeType(&number, &index, 0, VT_I4);
        if (FAILED(hr))
            return hr;
        // Widened before the subtraction, so the smallest 32-bit number cannot overflow and simply
        // ends up below 0.
        found = int64_t{number.lVal} - 1;
    } else {
        // Declared outside the inner branch because text may point into it until Find has run.
        Variant changed;
        const BSTR* text = nullptr;
        if (type == VT_BSTR) {
            text = TextIndex(index);
            if (!text)
                return E_INVALIDARG;
        } else {
            const HRESULT hr = VariantChangeType(&changed, &index, 0, VT_BSTR);
            if (FAILED(hr))
                return hr;
            text = &changed.bstrVal;
        }
        const ORVProperty* property = collection_->Find(ORVComText(*text));
        if (!property)
            return E_INVALIDARG;
        // The distance from the first element is the slot; for the third property it is 2. This
        // needs Find to return a pointer into the collection's contiguous storage.
        found = property - collection_->data();
    }
    if (found < 0 || found >= static_cast<int64_t>(collection_->size()))
        return E_INVALIDARG;
    *position = static_cast<size_t>(found);
    return S_OK;
}

HRESULT CORVCOMDynamicProperties::NewProperty(size_t position, IORVProperty** out) {
    // The slot is used only now, to read the name. The delegate goes on by name, so a later
    // removal that shifts the slots does not turn the object to another property.
    const KXSmartPtr<CDefaultPropertyDelegate> delegate(
        new CDefaultPropertyDelegate(collection_, (*collection_)[position].Name()));
    CORVCOMDefaultProperty::Factory::Object* object = nullptr;
    IORVProperty2* made = nullptr;
    const HRESULT hr = CORVCOMDefaultProperty::Factory::CreateInstance(delegate, &made, &object);
    if (FAILED(hr))
        return hr;
    // The bag keeps no property object, so each holds the bag for its whole life.
    object->InitParent(static_cast<IDispatch*>(static_cast<IORVDynamicProperties*>(this)), 0);
    *out = made;
    return S_OK;
}

HRESULT CORVCOMDynamicProperties::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = static_cast<int32_t>(collection_->size());
    return S_OK;
}

HRESULT CORVCOMDynamicProperties::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    *enumerator = nullptr;
    return Guard([&] {
        // The enumerator gets a snapshot: properties added after this call are not in it. Each
        // item takes over the reference NewProperty returned.
        std::vector<Variant> items(collection_->size());
        for (size_t i = 0; i < items.size(); ++i) {
            IORVProperty* property = nullptr;
            const HRESULT hr = NewProperty(i, &property);
            if (FAILED(hr))
                return hr;
            items[i].vt = VT_DISPATCH;
            items[i].pdispVal = property;
        }
        return ORVComNewEnum(items, enumerator);
    });
}

HRESULT CORVCOMDynamicProperties::get_Parent(IDispatch** parent) {
    if (!parent)
        return E_POINTER;
    *parent = nullptr;
    return E_NOTIMPL;
}

HRESULT CORVCOMDynamicProperties::get_Item(VARIANT index, IORVProperty** item) {
    if (!item)
        return E_POINTER;
    *item = nullptr;
    return Guard([&] {
        size_t position = 0;
        const HRESULT hr = Position(index, &position);
        return FAILED(hr) ? hr : NewProperty(position, item);
    });
}

HRESULT CORVCOMDynamicProperties::ToString(BSTR* text) {
    if (!text)
        return E_POINTER;
    *text = nullptr;
    return Guard([&] {
        KXString options;
        // Properties are written in collection order. If options is still null afterwards, the
        // result is a null BSTR, which by COM convention stands for an empty string.
        for (const ORVProperty& property : *collection_)
            ORVComAppendOption(options, property.Name(), property.Value());
        *text = options.IsNull() ? nullptr : ORVComNewBstr(options);
        return S_OK;
    });
}

// A value that cannot be converted does not refuse the property: it is added with an empty
// ORVData. There is no Guard here, as AddNewProperty and FromProperties call it from inside
// theirs.
HRESULT CORVCOMDynamicProperties::Add(const KXString& name, const VARIANT& value, const KXString& caption) {
    ORVData data;
    if (!CORVCOMUtil::VARIANT2ORVData(data, value))
        data = ORVData();
    const ORVStatus status =
        collection_->Add(ORVProperty(name, data, ORVProperty::Read | ORVProperty::Write, caption));
    return status.IsError() ? ReportStatusError(status) : S_OK;
}

HRESULT CORVCOMDynamicProperties::AddNewProperty(BSTR name, VARIANT value, BSTR caption, int32_t, VARIANT) {
    return Guard([&] { return Add(ORVComText(name), value, ORVComText(caption)); });
}

HRESULT CORVCOMDynamicProperties::Remove(VARIANT index) {
    return Guard([&] {
        size_t position = 0;
        const HRESULT hr = Position(index, &position);
        if (FAILED(hr))
            return hr;
        // Kept in a variable of its own, because Delete removes the property the name comes from.
        const KXString name = (*collection_)[position].Name();
        const ORVStatus status = collection_->Delete(name);
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMDynamicProperties::Clear() {
    return Guard([&] {
        // Deletes from the front by name until nothing is left, which relies on each successful
        // Delete shortening the collection. The first failure ends the loop, and the properties
        // not yet reached stay.
        while (!collection_->empty()) {
            const KXString name = collection_->front().Name();
            const ORVStatus status = collection_->Delete(name);
            if (status.IsError())
                return ReportStatusError(status);
        }
        return S_OK;
    });
}

HRESULT CORVCOMDynamicProperties::FromProperties(IORVProperties* source) {
    if (!source)
        return E_INVALIDARG;
    return Guard([&] {
        struct Copied {
            KXString name;
            Variant value;
            KXString caption;
        };
        // Read whole before anything is cleared: a bag copied from itself, or from one sharing its
        // collection, keeps its properties.
        int32_t count = 0;
        HRESULT hr = source->get_Count(&count);
        if (FAILED(hr))
            return hr;
        std::vector<Copied> copies;
        // Collections count from 1, so a count of 3 reads the items 1, 2 and 3.
        for (int32_t i = 1; i <= count; ++i) {
            ComPtr<IORVProperty> item;
            hr = source->get_Item(Variant::I4(i), item.Put());
            if (FAILED(hr))
                return hr;
            if (!item)
                return E_FAIL;
            Copied copy;
            orvcom::Bstr name;
            DataTypeEnum type = cUndefined;
            if (FAILED(hr = item->get_Name(name.Put())) || FAILED(hr = item->get_Type(&type)))
                return hr;
            copy.name = ORVComText(name.Get());
            // A property of undefined type has no value to ask for; its copy keeps the empty
            // Variant, and asking could fail the whole call.
            if (type != cUndefined && FAILED(hr = item->get_Value(&copy.value)))
                return hr;
            ComPtr<IORVProperty2> withCaption;
            // The caption exists only on IORVProperty2. A source that offers just IORVProperty is
            // still copied, with an empty caption.
            if (SUCCEEDED(item.As(withCaption)) && withCaption) {
                orvcom::Bstr caption;
                if (FAILED(hr = withCaption->get_Caption(caption.Put())))
                    return hr;
                copy.caption = ORVComText(caption.Get());
            }
            copies.push_back(std::move(copy));
        }
        // From here on the old content is gone: if an Add fails, the bag keeps the properties
        // added before it and the error is returned.
        if (FAILED(hr = Clear()))
            return hr;
        for (const Copied& copy : copies) {
            if (FAILED(hr = Add(copy.name, copy.value, copy.caption)))
                return hr;
        }
        return S_OK;
    });
}
