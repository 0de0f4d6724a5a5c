// Calling the library's built-ins and objects as the engine does, without the engine: a test host,
// calls of table entries by name with VARIANT arguments, and IDispatch calls with a script's
// argument conventions. Results are compared as "TYPE:value" texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Com.h"
#include "VbsBuiltin.h"

namespace vbstest {

using orvcom::Variant;

struct Case;

class TestHost : public orvvbs::BuiltinHost {
public:
    bool AllowUI() const override { return allowUI; }
    bool UseSafeSubset() const override { return safeSubset; }
    orvvbs::RandomState& Random() override { return random; }
    void CheckTimeout() override {}
    bool TimeIsUp() override { return false; }

    bool allowUI = false;
    bool safeSubset = false;
    orvvbs::RandomState random;

    // Calls each case's function and compares the result's description.
    void Run(const std::vector<Case>& cases);
};

inline std::string Utf8(const VARIANT& v) {
    return orvcom::ToUtf8(orvcom::BstrView(v.bstrVal));
}

// A value as "TYPE:value"; dates as their en-US text, arrays as their elements.
inline std::string Describe(const VARIANT& v) {
    char buffer[64];
    if (v.vt == (VT_ARRAY | VT_VARIANT)) {
        std::string out = "ARRAY[";
        int32_t lower = 0, upper = -1;
        SafeArrayGetLBound(v.parray, 1, &lower);
        SafeArrayGetUBound(v.parray, 1, &upper);
        for (int32_t i = lower; i <= upper; ++i) {
            Variant element;
            SafeArrayGetElement(v.parray, &i, &element);
            out += (i > lower ? "," : "") + Describe(element);
        }
        return out + "]";
    }
    switch (v.vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_NULL:
            return "NULL";
        case VT_I2:
            return "I2:" + std::to_string(v.iVal);
        case VT_I4:
            return "I4:" + std::to_string(v.lVal);
        case VT_UI1:
            return "UI1:" + std::to_string(v.bVal);
        case VT_BOOL:
            return std::string("BOOL:") + (v.boolVal ? "True" : "False");
        case VT_R4:
            std::snprintf(buffer, sizeof buffer, "R4:%.7g", v.fltVal);
            return buffer;
        case VT_R8:
            std::snprintf(buffer, sizeof buffer, "R8:%.15g", v.dblVal);
            return buffer;
        case VT_CY:
            return "CY:" + std::to_string(v.cyVal.int64);
        case VT_DATE: {
            Variant text;
            VariantChangeType(&text, &v, 0, VT_BSTR);
            return "DATE:" + Utf8(text);
        }
        case VT_BSTR:
            return "BSTR:" + Utf8(v);
        case VT_DISPATCH:
            return v.pdispVal ? "DISPATCH" : "NOTHING";
        default:
            return "vt " + std::to_string(v.vt);
    }
}

inline Variant S(std::u16string_view text) {
    return Variant::Str(text);
}
inline Variant I2(int16_t v) {
    return Variant::I2(v);
}
inline Variant I4(int32_t v) {
    return Variant::I4(v);
}
inline Variant R8(double v) {
    return Variant::R8(v);
}
inline Variant B(bool v) {
    return Variant::Bool(v);
}
inline Variant Dt(std::u16string_view text) {
    Variant v = Variant::Str(text);
    EXPECT_EQ(v.ChangeType(VT_DATE), S_OK) << orvcom::ToUtf8(text);
    return v;
}
inline Variant Null() {
    return Variant::Null();
}
inline Variant Missing() {
    return Variant::Missing();
}

// Calls the library's built-in `name` (found without regard to case) as the engine does: the
// argument count checked against the entry, arguments in source order. Gives the result's
// description, "ERR:<number>" for a raised error, or "ARGC" for a count the entry refuses.
inline std::string CallBuiltin(TestHost& host, std::u16string_view name, std::vector<Variant> args,
                               Variant* result = nullptr) {
    for (const orvvbs::BuiltinEntry& e : orvvbs::LibraryBuiltinFunctions()) {
        const std::u16string_view entry(e.Name);
        if (entry.size() != name.size() ||
            !std::equal(entry.begin(), entry.end(), name.begin(),
                        [](char16_t a, char16_t b) { return (a | 0x20) == (b | 0x20); }))
            continue;
        const auto count = static_cast<int32_t>(args.size());
        if (count < e.MinArgs || count > e.MaxArgs)
            return "ARGC";
        std::vector<VARIANT> raw(args.begin(), args.end());
        Variant out;
        orvvbs::BuiltinCall call{host, raw.data(), count, &out};
        try {
            e.Function(call);
        } catch (const orvvbs::ScriptError& error) {
            return "ERR:" + std::to_string(error.Number);
        }
        const std::string text = Describe(out);
        if (result)
            *result = std::move(out);
        return text;
    }
    return "NO SUCH FUNCTION";
}

struct Case {
    const char16_t* function;
    std::vector<Variant> args;
    const char* expected;
};

inline void TestHost::Run(const std::vector<Case>& cases) {
    TestHost& host = *this;
    for (const Case& c : cases) {
        std::string args;
        for (const Variant& a : c.args)
            args += (args.empty() ? "" : ", ") + Describe(a);
        EXPECT_EQ(CallBuiltin(host, c.function, c.args), c.expected)
            << orvcom::ToUtf8(c.function) << "(" << args << ")";
    }
}

// Late-bound calls as a script makes them: names looked up at each call, arguments reversed,
// puts with the value named DISPID_PROPERTYPUT. The outcome is the result's description or
// "ERR:<number>" (a script run-time error's number, else the HRESULT in hex).
class Script {
public:
    explicit Script(IDispatch* object) : object_(object) {}

    std::string Get(std::u16string_view member, std::vector<Variant> args = {}) {
        return Invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), false);
    }
    std::string Put(std::u16string_view member, std::vector<Variant> args, Variant value,
                    bool byRef = false) {
        args.push_back(std::move(value));
        return Invoke(member, byRef ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, std::move(args), true);
    }
    // The last result, for reading objects and arrays.
    Variant& Result() { return result_; }
    // For Each: the values IEnumVARIANT gives, described and comma-separated.
    std::string ForEach() {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant enumerator;
        if (FAILED(object_->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                   &enumerator, nullptr, nullptr)))
            return "NO ENUM";
        orvcom::ComPtr<IEnumVARIANT> items;
        enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, items.PutVoid());
        std::string out;
        Variant item;
        while (items->Next(1, &item, nullptr) == S_OK) {
            out += (out.empty() ? "" : ",") + Describe(item);
            item.Clear();
        }
        return out;
    }

private:
    std::string Invoke(std::u16string_view member, uint16_t flags, std::vector<Variant> args, bool put) {
        const std::u16string name(member);
        const OLECHAR* names[] = {name.c_str()};
        DISPID id = 0;
        if (HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id); FAILED(hr))
            return Failure(hr);
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS dp{reversed.data(), put ? &named : nullptr, static_cast<uint32_t>(reversed.size()),
                      put ? 1u : 0u};
        EXCEPINFO excep{};
        result_.Clear();
        HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &dp, put ? nullptr : &result_, &excep, nullptr);
        if (hr == DISP_E_EXCEPTION)
            hr = excep.scode;
        orvcom::ClearExcepInfo(&excep);
        return FAILED(hr) ? Failure(hr) : put ? "OK" : Describe(result_);
    }
    static std::string Failure(HRESULT hr) {
        if (HRESULT_FACILITY(hr) == 10)
            return "ERR:" + std::to_string(HRESULT_CODE(hr));
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "ERR:%08X", static_cast<uint32_t>(hr));
        return buffer;
    }

    IDispatch* object_;
    Variant result_;
};

}  // namespace vbstest
