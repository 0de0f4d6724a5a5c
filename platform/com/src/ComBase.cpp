/*
 * Converts GUIDs and strings between forms, compares COM objects and builds tagged VARIANT values.
 * The Variant factories set the tag together with the union field it selects, and they differ in
 * ownership: a string is copied, an object gains a reference, and a by-reference target is merely
 * borrowed. The COM start and stop calls at the end keep no state, so they need no pairing here.
 */
#include <cstdio>

#include "ComObject.h"
#include "WinText.h"

namespace orvcom {

// Parses into a local first, so out keeps its old value when the text is malformed.
bool ParseGuid(std::u16string_view text, GUID& out) {
    GUID g{};
    if (!detail::ParseGuid(text, g)) {
        return false;
    }
    out = g;
    return true;
}

std::string GuidToUtf8(const GUID& g) {
    // The text is 38 characters (32 digits, 4 hyphens, 2 braces), so 39 bytes with the terminator.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return buffer;
}

std::u16string GuidToString(const GUID& g) {
    const std::string text = GuidToUtf8(g);
    // Widening char by char is enough because the text is pure ASCII.
    return std::u16string(text.begin(), text.end());
}

// COM identity: two interface pointers of one object may differ, but their IUnknown answers must
// match. Two nulls count as the same, one null does not.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) {
        return a == b;
    }
    ComPtr<IUnknown> ua;
    ComPtr<IUnknown> ub;
    if (FAILED(a->QueryInterface(IUnknown::iid, ua.PutVoid())) ||
        FAILED(b->QueryInterface(IUnknown::iid, ub.PutVoid()))) {
        return false;
    }
    return ua.Get() == ub.Get();
}

Module& DefaultModule() {
    static Module module;
    return module;
}

std::string ToUtf8(std::u16string_view text) {
    return orvwin::detail::ToUtf8(text);
}

std::u16string FromUtf8(std::string_view text) {
    // Lenient: each byte that starts no valid sequence becomes U+FFFD.
    std::u16string out;
    std::u16string part;
    size_t bad = 0;
    // bad is the offset of the first invalid byte. For "a", 0xFF, "b" it is 1: "a" and U+FFFD are
    // appended, two bytes are dropped, and "b" then converts whole into part.
    while (!orvwin::detail::FromUtf8(text, part, &bad)) {
        std::u16string good;
        orvwin::detail::FromUtf8(text.substr(0, bad), good);
        out += good;
        out += u'\xFFFD';
        text.remove_prefix(bad + 1);
    }
    return out + part;
}

Bstr::Bstr(std::u16string_view text)
    : s_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {
    if (!s_) {
        throw std::bad_alloc();
    }
}

// A null source gives a null copy without an error; a null result from a non-null source means the
// allocation failed.
Bstr::Bstr(const Bstr& o) : s_(o.Copy()) {
    if (o.s_ && !s_) {
        throw std::bad_alloc();
    }
}

Bstr Bstr::FromUtf8(std::string_view text) {
    return Bstr(orvcom::FromUtf8(text));
}

std::string Bstr::Utf8() const {
    return ToUtf8(View());
}

Variant Variant::I2(int16_t v) {
    Variant r;
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}

Variant Variant::I4(int32_t v) {
    Variant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

Variant Variant::R8(double v) {
    Variant r;
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}

Variant Variant::Bool(bool v) {
    Variant r;
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

Variant Variant::Date(DATE v) {
    Variant r;
    r.vt = VT_DATE;
    r.date = v;
    return r;
}

Variant Variant::Str(std::u16string_view text) {
    Variant r;
    // The tag follows the allocation, so a throw here leaves r not yet marked as a string.
    r.bstrVal = Bstr(text).Detach();
    r.vt = VT_BSTR;
    return r;
}

Variant Variant::Null() {
    Variant r;
    r.vt = VT_NULL;
    return r;
}

Variant Variant::Error(SCODE code) {
    Variant r;
    r.vt = VT_ERROR;
    r.scode = code;
    return r;
}

Variant Variant::Dispatch(IDispatch* p) {
    Variant r;
    r.vt = VT_DISPATCH;
    r.pdispVal = p;
    if (p)
        p->AddRef();
    return r;
}

Variant Variant::Unknown(IUnknown* p) {
    Variant r;
    r.vt = VT_UNKNOWN;
    r.punkVal = p;
    if (p)
        p->AddRef();
    return r;
}

// No copy and no reference is taken: target must outlive each use of the result.
Variant Variant::ByRef(VARIANT* target) {
    Variant r;
    r.vt = VT_BYREF | VT_VARIANT;
    r.pvarVal = target;
    return r;
}

}  // namespace orvcom

HRESULT CoInitialize(void*) {
    return S_OK;
}

HRESULT CoInitializeEx(void*, uint32_t) {
    return S_OK;
}

void CoUninitialize() {}
