#include <cstdio>

#include "ComObject.h"

namespace orvcom {

bool ParseGuid(std::u16string_view text, GUID& out) {
    GUID g{};
    if (!detail::ParseGuid(text, g)) {
        return false;
    }
    out = g;
    return true;
}

std::string GuidToUtf8(const GUID& g) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return buffer;
}

std::u16string GuidToString(const GUID& g) {
    const std::string text = GuidToUtf8(g);
    return std::u16string(text.begin(), text.end());
}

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
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80           ? 0
                          : (b >> 5) == 0x6  ? 1
                          : (b >> 4) == 0xE  ? 2
                          : (b >> 3) == 0x1E ? 3
                                             : -1;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            ok = (n & 0xC0) == 0x80;
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

Bstr::Bstr(std::u16string_view text)
    : s_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {
    if (!s_) {
        throw std::bad_alloc();
    }
}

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
