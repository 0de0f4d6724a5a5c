/*
 * Turns GUIDs, texts, byte blocks, VARIANTs and SAFEARRAYs into a flat byte stream and back.
 * WriteVariant and ReadVariant handle the outermost type tag and references, then hand over to
 * WriteValue and ReadValue, which recurse through arrays and nested variants. Writer and reader
 * must stay mirror images: field order, tags and the depth limit have to change on both sides
 * together. Reading treats each count and tag as doubtful, and a refusal marks the reader as
 * failed, which callers test as well as the HRESULT.
 */
#include "RpcWire.h"

#include "ComObject.h"
#include "RpcIo.h"

namespace orvrpc {

void WireWriter::PutGuid(const GUID& g) {
    Put(g.Data1);
    Put(g.Data2);
    Put(g.Data3);
    PutBytes(g.Data4, sizeof g.Data4);
}

// The length counts UTF-16 units, so "abc" becomes 3 followed by 6 bytes. A null BSTR gets the
// marker 0xFFFFFFFF, which keeps it distinct from an empty text of length 0.
void WireWriter::PutText(BSTR text) {
    if (!text) {
        Put(uint32_t{0xFFFFFFFF});
        return;
    }
    const uint32_t units = SysStringLen(text);
    Put(units);
    PutBytes(text, size_t{units} * sizeof(char16_t));
}

void WireWriter::PutBlock(const void* data, size_t size) {
    if (!inPlaceAllowed_ || size < kInPlaceAbove) {
        PutBytes(data, size);
        return;
    }
    // Only the pointer is kept, with the offset in bytes_ where the block belongs. The caller's
    // memory must therefore stay alive and unchanged until the writer's content has been consumed.
    inPlace_.push_back({bytes_.size(), static_cast<const uint8_t*>(data), size});
    inPlaceBytes_ += size;
}

GUID WireReader::GetGuid() {
    GUID g{};
    g.Data1 = Get<uint32_t>();
    g.Data2 = Get<uint16_t>();
    g.Data3 = Get<uint16_t>();
    if (const uint8_t* at = Take(sizeof g.Data4))
        std::memcpy(g.Data4, at, sizeof g.Data4);
    return g;
}

// The caller owns the returned BSTR. Null means either a transmitted null or a failure, so
// Failed() has to be asked to tell them apart.
BSTR WireReader::GetText() {
    const uint32_t units = Get<uint32_t>();
    if (failed_ || units == 0xFFFFFFFF)
        return nullptr;
    // Checked before allocating, so a made-up length cannot request more memory than the remaining
    // bytes justify.
    if (!CanHold(units, sizeof(char16_t)))
        return nullptr;
    const uint8_t* at = Take(size_t{units} * sizeof(char16_t));
    BSTR s = SysAllocStringLen(nullptr, units);
    if (!s) {
        Fail();
        return nullptr;
    }
    std::memcpy(s, at, size_t{units} * sizeof(char16_t));
    return s;
}

bool WireReader::CanHold(uint64_t count, size_t itemSize) {
    // Dividing avoids the overflow that count * itemSize could have. With 10 bytes left and items
    // of 4, 10 / 4 gives 2, so a count of 3 is refused.
    if (failed_ || (itemSize && count > Left() / itemSize)) {
        Fail();
        return false;
    }
    return true;
}

namespace {

// Bytes an element takes on the wire: its own size for scalars, at least this much otherwise.
size_t MinWireSize(VARTYPE vt) {
    if (size_t n = orvcom::ScalarSize(vt))
        return n;
    // These minimums match the writers: 2+1+1+4+8 bytes for a decimal, the length field of a text,
    // the single null byte of an object, the type tag of a variant.
    switch (vt) {
    case VT_DECIMAL:
        return 16;
    case VT_BSTR:
        return 4;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return 1;
    case VT_VARIANT:
        return 2;
    default:
        return 0;  // not carried
    }
}

void PutDecimal(WireWriter& w, const DECIMAL& d) {
    w.Put(d.wReserved);
    w.Put(d.scale);
    w.Put(d.sign);
    w.Put(d.Hi32);
    w.Put(d.Lo64);
}

DECIMAL GetDecimal(WireReader& r) {
    DECIMAL d{};
    d.wReserved = r.Get<uint16_t>();
    d.scale = r.Get<uint8_t>();
    d.sign = r.Get<uint8_t>();
    d.Hi32 = r.Get<uint32_t>();
    d.Lo64 = r.Get<uint64_t>();
    // A decimal allows at most 28 decimal places and two sign values; other bit patterns must not
    // reach arithmetic code.
    if (d.scale > 28 || (d.sign != 0 && d.sign != DECIMAL_NEG))
        r.Fail();
    return d;
}

// A null object is a single zero byte and needs no marshaler; a real object without one is
// refused.
HRESULT WriteObject(WireWriter& w, IUnknown* object, ObjectMarshaler* objects) {
    if (!object) {
        w.Put(uint8_t{0});
        return S_OK;
    }
    return objects ? objects->WriteObject(w, object) : DISP_E_BADVARTYPE;
}

HRESULT ReadObject(WireReader& r, VARTYPE vt, IUnknown** out, ObjectMarshaler* objects) {
    *out = nullptr;
    IUnknown* p = nullptr;
    HRESULT hr = S_OK;
    if (!objects) {
        // Without a marshaler only the null byte can be understood.
        if (r.Get<uint8_t>() != 0)
            r.Fail();
    } else {
        hr = objects->ReadObject(r, &p);
    }
    if (FAILED(hr) || r.Failed()) {
        if (p)
            p->Release();
        r.Fail();
        return FAILED(hr) ? hr : RPC_X_BAD_STUB_DATA_HR;
    }
    // The slot will be used as an IDispatch pointer, so the marshaler's IUnknown must be exchanged
    // for that interface, not merely cast. The first reference is released whether or not the
    // query succeeds.
    if (p && vt == VT_DISPATCH) {
        IDispatch* d = nullptr;
        hr = p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        p->Release();
        if (FAILED(hr))
            return hr;
        p = d;
    }
    *out = p;
    return S_OK;
}

HRESULT WriteValue(WireWriter& w, VARTYPE vt, const void* value, ObjectMarshaler* objects, int depth);
HRESULT ReadValue(WireReader& r, VARTYPE vt, void* value, ObjectMarshaler* objects, int depth);

HRESULT WriteArray(WireWriter& w, SAFEARRAY* psa, ObjectMarshaler* objects, int depth) {
    if (!psa)
        return E_INVALIDARG;
    const VARTYPE vt = psa->vt;
    if (!MinWireSize(vt) || psa->cDims == 0 || psa->cDims > kMaxDims)
        return DISP_E_BADVARTYPE;
    w.Put(psa->cDims);
    uint64_t count = 1;
    for (uint32_t d = 1; d <= psa->cDims; ++d) {
        // rgsabound holds the dimensions in reverse. For two dimensions, d = 1 picks index 1 and d
        // = 2 picks index 0, so the wire carries them first to last, the order SafeArrayCreate
        // takes in ReadArray.
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - d];
        w.Put(b.cElements);
        w.Put(b.lLbound);
        count *= b.cElements;
    }
    const auto* data = static_cast<const uint8_t*>(psa->pvData);
    // Byte arrays go out as one block, which PutBlock may reference instead of copying; the array
    // then has to outlive the writer's use of it.
    if (vt == VT_UI1 || vt == VT_I1) {
        w.PutBlock(data, count);
        return S_OK;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const HRESULT hr = WriteValue(w, vt, data + i * psa->cbElements, objects, depth);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT ReadArray(WireReader& r, VARTYPE vt, SAFEARRAY** out, ObjectMarshaler* objects, int depth) {
    *out = nullptr;
    const size_t minSize = MinWireSize(vt);
    const uint16_t dims = r.Get<uint16_t>();
    // Each dimension occupies 8 bytes: a 4-byte element count and a 4-byte lower bound.
    if (!minSize || dims == 0 || dims > kMaxDims || !r.CanHold(dims, 8)) {
        r.Fail();
        return RPC_X_BAD_STUB_DATA_HR;
    }
    SAFEARRAYBOUND bounds[kMaxDims];
    uint64_t count = 1;
    for (uint32_t d = 0; d < dims; ++d) {
        bounds[d].cElements = r.Get<uint32_t>();
        bounds[d].lLbound = r.Get<int32_t>();
        count *= bounds[d].cElements;
        // Checked at every step, so the product cannot overflow before it is refused.
        if (!r.CanHold(count, minSize))
            return RPC_X_BAD_STUB_DATA_HR;
    }
    SAFEARRAY* psa = SafeArrayCreate(vt, dims, bounds);
    if (!psa) {
        r.Fail();
        return E_OUTOFMEMORY;
    }
    auto* data = static_cast<uint8_t*>(psa->pvData);
    HRESULT hr = S_OK;
    if (vt == VT_UI1 || vt == VT_I1) {
        if (const uint8_t* at = r.Take(count))
            std::memcpy(data, at, count);
    } else {
        for (uint64_t i = 0; i < count && SUCCEEDED(hr) && !r.Failed(); ++i)
            hr = ReadValue(r, vt, data + i * psa->cbElements, objects, depth);
    }
    if (FAILED(hr) || r.Failed()) {
        // Destroying the array also frees the elements already read into it.
        SafeArrayDestroy(psa);
        r.Fail();
        return FAILED(hr) ? hr : RPC_X_BAD_STUB_DATA_HR;
    }
    *out = psa;
    return S_OK;
}

// `value` points at the bare storage for `vt`, not at a VARIANT, unless `vt` is VT_VARIANT. Only
// that case writes a tag; otherwise the caller has already done so.
HRESULT WriteValue(WireWriter& w, VARTYPE vt, const void* value, ObjectMarshaler* objects, int depth) {
    if (vt & VT_ARRAY)
        return WriteArray(w, *static_cast<SAFEARRAY* const*>(value), objects, depth);
    if (const size_t n = orvcom::ScalarSize(vt)) {
        w.PutBytes(value, n);
        return S_OK;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_DECIMAL:
        PutDecimal(w, *static_cast<const DECIMAL*>(value));
        return S_OK;
    case VT_BSTR:
        w.PutText(*static_cast<const BSTR*>(value));
        return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return WriteObject(w, *static_cast<IUnknown* const*>(value), objects);
    case VT_VARIANT: {
        // Only variants deepen the nesting. For a variant holding an array of variants, the outer
        // one is checked at depth 0 and the elements at depth 1.
        if (depth >= kMaxDepth)
            return DISP_E_BADVARTYPE;
        const VARIANT& v = *static_cast<const VARIANT*>(value);
        if (v.vt & VT_BYREF)
            return DISP_E_BADVARTYPE;  // only a call's own arguments refer to values
        w.Put(v.vt);
        // A DECIMAL overlays the whole VARIANT, including the tag, while other values begin at the
        // union behind it.
        return WriteValue(w, v.vt, v.vt == VT_DECIMAL ? static_cast<const void*>(&v.decVal) : &v.llVal,
                          objects, depth + 1);
    }
    default:
        return DISP_E_BADVARTYPE;
    }
}

// Says which tags may stand inside a variant. VT_ARRAY | VT_VARIANT passes, but a bare VT_VARIANT
// does not, and an array tag with a further flag such as VT_BYREF is refused.
bool Carried(VARTYPE vt) {
    if (vt & VT_ARRAY)
        return MinWireSize(vt & VT_TYPEMASK) != 0 && (vt & ~(VT_ARRAY | VT_TYPEMASK)) == 0;
    return vt == VT_EMPTY || vt == VT_NULL || (MinWireSize(vt) && vt != VT_VARIANT);
}

HRESULT ReadValue(WireReader& r, VARTYPE vt, void* value, ObjectMarshaler* objects, int depth) {
    if (vt & VT_ARRAY)
        return ReadArray(r, vt & VT_TYPEMASK, static_cast<SAFEARRAY**>(value), objects, depth);
    if (const size_t n = orvcom::ScalarSize(vt)) {
        if (const uint8_t* at = r.Take(n))
            std::memcpy(value, at, n);
        return r.Failed() ? RPC_X_BAD_STUB_DATA_HR : S_OK;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_DECIMAL:
        *static_cast<DECIMAL*>(value) = GetDecimal(r);
        return r.Failed() ? RPC_X_BAD_STUB_DATA_HR : S_OK;
    case VT_BSTR:
        *static_cast<BSTR*>(value) = r.GetText();
        return r.Failed() ? RPC_X_BAD_STUB_DATA_HR : S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return ReadObject(r, vt, static_cast<IUnknown**>(value), objects);
    case VT_VARIANT: {
        VARIANT& v = *static_cast<VARIANT*>(value);
        const VARTYPE inner = r.Get<uint16_t>();
        if (depth >= kMaxDepth || !Carried(inner)) {
            r.Fail();
            return RPC_X_BAD_STUB_DATA_HR;
        }
        // Reading into a temporary leaves the target untouched on failure. On success the target
        // is overwritten without being cleared, so it must not own anything beforehand.
        VARIANT tmp;
        VariantInit(&tmp);
        const HRESULT hr =
            ReadValue(r, inner, inner == VT_DECIMAL ? static_cast<void*>(&tmp.decVal) : &tmp.llVal, objects,
                      depth + 1);
        if (FAILED(hr) || r.Failed()) {
            r.Fail();
            return FAILED(hr) ? hr : RPC_X_BAD_STUB_DATA_HR;
        }
        // The tag is set last because reading a decimal overwrites these same bytes with
        // wReserved.
        tmp.vt = inner;
        v = tmp;
        return S_OK;
    }
    default:
        r.Fail();
        return RPC_X_BAD_STUB_DATA_HR;
    }
}

}  // namespace

// Size in memory, not on the wire: a text counts as one pointer here. Zero is returned for types
// without a size of their own here, VT_VARIANT among them.
size_t ValueSize(VARTYPE vt) {
    if (vt & VT_ARRAY)
        return sizeof(SAFEARRAY*);
    if (const size_t n = orvcom::ScalarSize(vt))
        return n;
    switch (vt) {
    case VT_DECIMAL:
        return sizeof(DECIMAL);
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    default:
        return 0;
    }
}

HRESULT WriteVariant(WireWriter& w, const VARIANT& v, ObjectMarshaler* objects, bool keepByRef) {
    if (!(v.vt & VT_BYREF))
        return WriteValue(w, VT_VARIANT, &v, objects, 0);
    const VARTYPE target = v.vt & ~VT_BYREF;
    if (!v.byref)
        return E_INVALIDARG;
    if (target == VT_VARIANT) {
        // A kept reference to a variant yields two tags, VT_BYREF | VT_VARIANT and then the tag of
        // the variant it points to.
        if (keepByRef)
            w.Put(v.vt);
        return WriteValue(w, VT_VARIANT, v.pvarVal, objects, 0);
    }
    if (!Carried(target))
        return DISP_E_BADVARTYPE;
    // For a referenced VT_I4, keepByRef sends VT_BYREF | VT_I4, otherwise plain VT_I4; the value
    // bytes are the same. Depth starts at 1 because the tag written here stands for the outer
    // variant.
    w.Put(static_cast<VARTYPE>(keepByRef ? v.vt : target));
    return WriteValue(w, target, v.byref, objects, 1);
}

HRESULT ReadVariant(WireReader& r, VARIANT& out, ObjectMarshaler* objects, VARTYPE* byRefType) {
    if (byRefType)
        *byRefType = 0;
    VARTYPE vt = r.Get<uint16_t>();
    if (r.Failed())
        return RPC_X_BAD_STUB_DATA_HR;
    if (vt & VT_BYREF) {
        // Callers that pass no byRefType accept plain values only. Others get the value itself in
        // `out` and the original tag separately, from which they can rebuild the reference.
        if (!byRefType) {
            r.Fail();
            return RPC_X_BAD_STUB_DATA_HR;
        }
        *byRefType = vt;
        vt &= ~VT_BYREF;
        if (vt == VT_VARIANT)
            return ReadValue(r, VT_VARIANT, &out, objects, 0);
    }
    if (!Carried(vt)) {
        r.Fail();
        return RPC_X_BAD_STUB_DATA_HR;
    }
    VARIANT tmp;
    VariantInit(&tmp);
    const HRESULT hr =
        ReadValue(r, vt, vt == VT_DECIMAL ? static_cast<void*>(&tmp.decVal) : &tmp.llVal, objects, 1);
    if (FAILED(hr) || r.Failed()) {
        r.Fail();
        return FAILED(hr) ? hr : RPC_X_BAD_STUB_DATA_HR;
    }
    tmp.vt = vt;
    out = tmp;
    return S_OK;
}

}  // namespace orvrpc
