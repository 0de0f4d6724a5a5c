/*
 * Presents the attributes of a key as a collection of values that can be read and written by
 * number or by name. Setting a key rebuilds the collection: each attribute gets an empty value,
 * and its name is mapped to that value's position. Reads and writes both go through one lookup
 * that turns the caller's index into a checked position. The values live only in this object;
 * writing one does not touch the key.
 */
#include "com/ORVComKeyFields.h"

#include "com/ORVComUtil.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

CORVCOMKeyFields::CORVCOMKeyFields() = default;

CORVCOMKeyFields::~CORVCOMKeyFields() {
    Clear();
}

HRESULT CORVCOMKeyFields::Init(IORVKey* key) {
    if (!key)
        return E_INVALIDARG;
    InitParent(key, 0);
    return put_Key(key);
}

HRESULT CORVCOMKeyFields::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVKeyFields, Via<IDispatch, IORVKeyFields>>(this, riid, ppv);
}

// The three members go together, because names_ holds positions in values_ and both describe the
// attributes of key_.
void CORVCOMKeyFields::Clear() {
    key_.Reset();
    values_.clear();
    names_.clear();
}

HRESULT CORVCOMKeyFields::get_Count(int32_t* count) {
    if (!count)
        return E_POINTER;
    *count = static_cast<int32_t>(values_.size());
    return S_OK;
}

HRESULT CORVCOMKeyFields::get__NewEnum(IUnknown** enumerator) {
    if (!enumerator)
        return E_POINTER;
    return Guard([&] { return ORVComNewEnum(values_, enumerator); });
}

// Turns a one-based number or an attribute name into a zero-based position. With three values, 3
// gives position 2, while 0 and 4 report 3081, as an unknown name does. Types other than VT_I2,
// VT_I4 and VT_BSTR are refused with E_INVALIDARG.
HRESULT CORVCOMKeyFields::Position(const VARIANT& index, size_t& position) const {
    const VARTYPE type = CORVCOMUtil::VariantGetType(index);
    int64_t found = -1;
    if (type == VT_I2 || type == VT_I4) {
        Variant number;
        if (FAILED(VariantChangeType(&number, &index, VARIANT_NOVALUEPROP, VT_I4)))
            return E_INVALIDARG;
        // Widening before the subtraction keeps the smallest 32-bit number from overflowing; it
        // becomes a negative position and is rejected below.
        found = int64_t{number.lVal} - 1;
    } else if (type == VT_BSTR) {
        Variant text;
        if (FAILED(VariantChangeType(&text, &index, VARIANT_NOVALUEPROP, VT_BSTR)))
            return E_INVALIDARG;
        const auto named = names_.find(ORVComText(text.bstrVal));
        if (named == names_.end())
            return ReportError(3081);
        found = static_cast<int64_t>(named->second);
    } else {
        return E_INVALIDARG;
    }
    if (found < 0 || found >= static_cast<int64_t>(values_.size()))
        return ReportError(3081);
    position = static_cast<size_t>(found);
    return S_OK;
}

HRESULT CORVCOMKeyFields::get_Value(VARIANT index, VARIANT* value) {
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return Guard([&] {
        size_t position = 0;
        const HRESULT hr = Position(index, position);
        return FAILED(hr) ? hr : VariantCopy(value, &values_[position]);
    });
}

HRESULT CORVCOMKeyFields::put_Value(VARIANT index, VARIANT value) {
    return Guard([&] {
        size_t position = 0;
        const HRESULT hr = Position(index, position);
        // VariantCopy frees the old value and stores a copy of its own, so the caller keeps
        // ownership of the argument.
        return FAILED(hr) ? hr : VariantCopy(&values_[position], &value);
    });
}

HRESULT CORVCOMKeyFields::get_Key(IORVKey** key) {
    if (!key)
        return E_POINTER;
    *key = ComPtr<IORVKey>(key_).Detach();
    return S_OK;
}

// Replaces the key and discards all values entered so far, even when the same key is set again. If
// reading the attributes fails at any point, the collection ends up empty with no key.
HRESULT CORVCOMKeyFields::put_Key(IORVKey* key) {
    if (!key)
        return E_INVALIDARG;
    return Guard([&] {
        // The new key is held before the old one may go: it can be the only reference to it.
        const ComPtr<IORVKey> next(key);
        Clear();
        ComPtr<IORVAttributes> attributes;
        HRESULT hr = next->get_Attributes(attributes.Put());
        int32_t count = 0;
        if (SUCCEEDED(hr))
            hr = attributes ? attributes->get_Count(&count) : E_POINTER;
        // Attribute numbers start at 1, while the stored positions start at 0.
        for (int32_t i = 1; SUCCEEDED(hr) && i <= count; ++i) {
            ComPtr<IORVAttribute> attribute;
            orvcom::Bstr name;
            hr = attributes->get_Item(Variant::I4(i), attribute.Put());
            if (SUCCEEDED(hr))
                hr = attribute ? attribute->get_Name(name.Put()) : E_POINTER;
            if (SUCCEEDED(hr)) {
                // The first of two equal names keeps the place.
                names_.emplace(ORVComText(name.Get()), values_.size());
                values_.emplace_back();
            }
        }
        if (FAILED(hr)) {
            Clear();
            return hr;
        }
        key_ = next;
        return S_OK;
    });
}
