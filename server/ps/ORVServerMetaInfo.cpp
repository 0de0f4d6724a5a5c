/*
 * Turns ORVMetaInfo into nested VARIANT arrays and back, so that one VARIANT carries the class and
 * service descriptions. A structure becomes an array whose slots are told apart by position alone,
 * and a vector becomes a count slot followed by an array slot. The Of overloads write and the Read
 * overloads check and take back, so the order, number and types of the slots must agree in both
 * halves. The two public functions at the end drive these helpers and turn std::bad_alloc into
 * E_OUTOFMEMORY; a VARIANT of the wrong shape is refused with E_INVALIDARG.
 */
#include "ORVServerMetaInfo.h"

#include <new>
#include <utility>

#include "ComObject.h"
#include "OleAuto.h"

namespace {

using orvcom::Variant;

// ---- Writing -------------------------------------------------------------------------------------

// Every maker throws std::bad_alloc when memory runs out.
Variant Text(const std::u16string& text) {
    return Variant::Str(text);
}

Variant Long(int32_t value) {
    return Variant::I4(value);
}

// A flag travels as VT_I2 holding 1 or 0, not as VT_BOOL, whose true is -1; the bool Read refuses
// both -1 and VT_BOOL.
Variant Flag(bool value) {
    return Variant::I2(value ? 1 : 0);
}

Variant Count(const auto& items) {
    return Long(static_cast<int32_t>(items.size()));
}

// The array is made before any item is detached, so when creation fails the items still hold their
// strings and nested arrays. After Detach the slots own them, and the returned Variant owns the
// array.
Variant Array(std::vector<Variant> items) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(items.size()));
    if (!array) {
        throw std::bad_alloc();
    }
    auto* slots = static_cast<VARIANT*>(array->pvData);
    for (size_t i = 0; i < items.size(); ++i) {
        slots[i] = items[i].Detach();
    }
    Variant value;
    value.vt = VT_ARRAY | VT_VARIANT;
    value.parray = array;
    return value;
}

// ListOf calls Of on its template type, and overloads in this unnamed namespace are found there
// only if declared above it.
Variant Of(const ORVAttributeInfo& attribute);
Variant Of(const ORVForeignKeyInfo& key);
Variant Of(const ORVWriteKeyInfo& node);
Variant Of(const ORVClassInfo& info);
Variant Of(const ORVServiceParamInfo& parameter);
Variant Of(const ORVServiceInfo& service);

// VT_EMPTY for no items unless an empty array is asked for.
template <class Item>
Variant ListOf(const std::vector<Item>& items, bool keepEmpty = false) {
    if (items.empty() && !keepEmpty) {
        return Variant();
    }
    std::vector<Variant> made;
    made.reserve(items.size());
    for (const Item& item : items) {
        made.push_back(Of(item));
    }
    return Array(std::move(made));
}

Variant Of(const ORVAttributeInfo& attribute) {
    return Array(
        {Text(attribute.Name), Text(attribute.Type), Long(attribute.Access), Text(attribute.VectorClass)});
}

Variant Of(const ORVForeignKeyInfo& key) {
    return Array({Text(key.Name), Text(key.ForeignClass)});
}

Variant Of(const ORVWriteKeyInfo& node) {
    return Array({Text(node.Title), Text(node.Name), Text(node.Type), Long(node.ParentIndex)});
}

// Slot 4 is a constant false that the reader checks but drops, and slots 7 to 12 are three pairs
// of count and list. A class with two attributes and no keys has 2 and a two-element array in
// slots 7 and 8, then 0 and VT_EMPTY in 9 and 10 and again in 11 and 12.
Variant Of(const ORVClassInfo& info) {
    return Array({Text(info.Name), Long(info.Level), Long(info.Type), Flag(info.Abstract), Flag(false),
                  Long(info.Access), Long(info.Capability), Count(info.AttributesInfo),
                  ListOf(info.AttributesInfo), Count(info.ForeignKeysInfo), ListOf(info.ForeignKeysInfo),
                  Count(info.WriteKeysInfo), ListOf(info.WriteKeysInfo)});
}

Variant Of(const ORVServiceParamInfo& parameter) {
    return Array(
        {Text(parameter.Name), Text(parameter.Value), Long(parameter.Type), Long(parameter.Direction)});
}

Variant Of(const ORVServiceInfo& service) {
    return Array({Text(service.Name), Flag(service.Asynchronous), Flag(false), Count(service.ParamsInfo),
                  ListOf(service.ParamsInfo)});
}

// ---- Reading -------------------------------------------------------------------------------------

// The elements of a one-dimensional VARIANT array of `size` elements, or null.
const VARIANT* Elements(const VARIANT& value, size_t size) {
    // The match is exact: a by-reference variant, a second dimension or one element too many gives
    // null, so callers can index up to size - 1 without further checks.
    if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray || value.parray->cDims != 1 ||
        value.parray->rgsabound[0].cElements != size || (size > 0 && !value.parray->pvData)) {
        return nullptr;
    }
    // With size 0 there may be no data to point at, so &value serves as a non-null answer;
    // ReadList then loops zero times and does not dereference it.
    return size > 0 ? static_cast<const VARIANT*>(value.parray->pvData) : &value;
}

bool Read(const VARIANT& value, std::u16string& text) {
    if (value.vt != VT_BSTR) {
        return false;
    }
    text = std::u16string(orvcom::BstrView(value.bstrVal));
    return true;
}

bool Read(const VARIANT& value, int32_t& number) {
    if (value.vt != VT_I4) {
        return false;
    }
    number = value.lVal;
    return true;
}

bool Read(const VARIANT& value, bool& flag) {
    // Other numbers are refused rather than taken as true, so a 2 here fails the whole read.
    if (value.vt != VT_I2 || (value.iVal != 0 && value.iVal != 1)) {
        return false;
    }
    flag = value.iVal == 1;
    return true;
}

bool Filler(const VARIANT& value) {
    bool ignored = false;
    return Read(value, ignored);
}

bool Read(const VARIANT& value, ORVAttributeInfo& attribute);
bool Read(const VARIANT& value, ORVForeignKeyInfo& key);
bool Read(const VARIANT& value, ORVWriteKeyInfo& node);
bool Read(const VARIANT& value, ORVClassInfo& info);
bool Read(const VARIANT& value, ORVServiceParamInfo& parameter);
bool Read(const VARIANT& value, ORVServiceInfo& service);

// A count and its array: VT_EMPTY for a count of 0, else an array of that many structures.
// `present` tells whether an array was there.
template <class Item>
bool ReadList(const VARIANT& count, const VARIANT& list, std::vector<Item>& items, bool* present = nullptr) {
    int32_t size = 0;
    // A negative count has to be refused before the casts to size_t below, where -1 would become a
    // huge size.
    if (!Read(count, size) || size < 0) {
        return false;
    }
    // Set before the early return so that the caller can tell VT_EMPTY from an array of no
    // elements; both pass with a count of 0.
    if (present) {
        *present = list.vt != VT_EMPTY;
    }
    if (list.vt == VT_EMPTY) {
        return size == 0;
    }
    const VARIANT* elements = Elements(list, static_cast<size_t>(size));
    if (!elements) {
        return false;
    }
    // The resize comes after Elements has matched the count with the real array, so a count of
    // 1000000 beside a two-element array fails without allocating.
    items.resize(static_cast<size_t>(size));
    for (size_t i = 0; i < items.size(); ++i) {
        if (!Read(elements[i], items[i])) {
            return false;
        }
    }
    return true;
}

bool Read(const VARIANT& value, ORVAttributeInfo& attribute) {
    const VARIANT* f = Elements(value, 4);
    return f && Read(f[0], attribute.Name) && Read(f[1], attribute.Type) && Read(f[2], attribute.Access) &&
           Read(f[3], attribute.VectorClass);
}

bool Read(const VARIANT& value, ORVForeignKeyInfo& key) {
    const VARIANT* f = Elements(value, 2);
    return f && Read(f[0], key.Name) && Read(f[1], key.ForeignClass);
}

bool Read(const VARIANT& value, ORVWriteKeyInfo& node) {
    const VARIANT* f = Elements(value, 4);
    return f && Read(f[0], node.Title) && Read(f[1], node.Name) && Read(f[2], node.Type) &&
           Read(f[3], node.ParentIndex);
}

// The && chain stops at the first bad slot and leaves info partly filled, so a caller must discard
// it on false.
bool Read(const VARIANT& value, ORVClassInfo& info) {
    const VARIANT* f = Elements(value, 13);
    return f && Read(f[0], info.Name) && Read(f[1], info.Level) && Read(f[2], info.Type) &&
           Read(f[3], info.Abstract) && Filler(f[4]) && Read(f[5], info.Access) &&
           Read(f[6], info.Capability) && ReadList(f[7], f[8], info.AttributesInfo) &&
           ReadList(f[9], f[10], info.ForeignKeysInfo) && ReadList(f[11], f[12], info.WriteKeysInfo);
}

bool Read(const VARIANT& value, ORVServiceParamInfo& parameter) {
    const VARIANT* f = Elements(value, 4);
    return f && Read(f[0], parameter.Name) && Read(f[1], parameter.Value) && Read(f[2], parameter.Type) &&
           Read(f[3], parameter.Direction);
}

bool Read(const VARIANT& value, ORVServiceInfo& service) {
    const VARIANT* f = Elements(value, 5);
    return f && Read(f[0], service.Name) && Read(f[1], service.Asynchronous) && Filler(f[2]) &&
           ReadList(f[3], f[4], service.ParamsInfo);
}

}  // namespace

HRESULT ORVMetaInfoToVariant(const ORVMetaInfo& info, VARIANT* out) {
    if (!out) {
        return E_POINTER;
    }
    // Clearing releases what the caller's VARIANT held, so it must come in initialised; it stays
    // VT_EMPTY if building fails.
    VariantClear(out);
    try {
        // Used when there are no classes; being const, it lets the conditional below pick a
        // reference without copying the list. Absent classes give VT_EMPTY, while a present but
        // empty list gives an array of no elements.
        const std::vector<ORVClassInfo> none;
        Variant value =
            Array({Long(info.SizeClasses()),
                   ListOf(info.ClassesInfo ? *info.ClassesInfo : none, info.ClassesInfo.has_value()),
                   Count(info.ServicesInfo), ListOf(info.ServicesInfo)});
        *out = value.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ORVMetaInfoFromVariant(const VARIANT& in, ORVMetaInfo& info) {
    try {
        const VARIANT* f = Elements(in, 4);
        // Everything is read into locals and moved to info at the end, so a refused or failed read
        // leaves the caller's info as it was.
        ORVMetaInfo read;
        std::vector<ORVClassInfo> classes;
        bool classesPresent = false;
        if (!f || !ReadList(f[0], f[1], classes, &classesPresent) ||
            !ReadList(f[2], f[3], read.ServicesInfo)) {
            return E_INVALIDARG;
        }
        // An empty array still sets ClassesInfo, to an empty list; VT_EMPTY leaves it without a
        // value.
        if (classesPresent) {
            read.ClassesInfo = std::move(classes);
        }
        info = std::move(read);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
