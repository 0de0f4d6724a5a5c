// Objects that scripts call in the tests: a host object that records how each call arrived and
// answers as the system's objects do, and helpers around the control.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Com.h"
#include "ScriptControl.h"

namespace vbstest {

using orvcom::Bstr;
using orvcom::ComPtr;
using orvcom::Variant;
using orvvbs::IScriptControl;
using orvvbs::IScriptError;
using orvvbs::IScriptModule;
using orvvbs::IScriptModuleCollection;
using orvvbs::IScriptProcedure;
using orvvbs::IScriptProcedureCollection;

// How one Invoke arrived.
struct Call {
    DISPID id = 0;
    uint16_t flags = 0;
    std::vector<VARTYPE> argTypes;   // in source order
    // Runs parallel to argTypes, one entry per positional argument. An argument of another type
    // leaves VT_EMPTY here, and so does a reference to an Empty variant, so read the matching
    // argTypes entry first.
    std::vector<VARTYPE> refTypes;   // for VT_BYREF|VT_VARIANT arguments, the type referred to
    // DISPIDs of the named arguments in the order they came. For a property put this holds
    // DISPID_PROPERTYPUT; the value put is left out of argTypes and refTypes.
    std::vector<DISPID> named;
};

// Members: Value (DISPID_VALUE, indexed by a text key, get and put), Add(a, [b]) -> a + b,
// Fail -> E_FAIL without error information, LibFail -> an error with EXCEPINFO, Quiet -> S_FALSE
// (leaving a text in the result, which means nothing), Shared -> a reference to `shared`,
// Child (get, put, putref), Items (DISPID_NEWENUM over 1, 2, 3), Run -> calls the callback,
// Echo(x) -> x, SetArg(x) assigns 42 to a by-reference argument. Any other name is unknown.
class HostObject : public orvcom::ObjectRoot, public IDispatch {
public:
    // Numbering starts at 1 because 0 is DISPID_VALUE. The enumerator has the negative
    // DISPID_NEWENUM, so neither of these fixed ids meets one of ours.
    enum : DISPID { kAdd = 1, kFail, kLibFail, kQuiet, kChild, kRun, kEcho, kSetArg, kShared };

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv);
    }
    // A count of 0 tells callers that there is no type information, which agrees with GetTypeInfo
    // failing. Members can be reached by name and DISPID alone.
    HRESULT GetTypeInfoCount(uint32_t* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Resolves names[0] and writes ids[0], whatever count is asked for, so names of arguments are
    // not looked up.
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* names, uint32_t, LCID, DISPID* ids) override {
        // The keys must be lower case, since the name is folded before the search. A new member
        // needs an entry here, an id in the enum and a case in Invoke.
        static const std::map<std::u16string, DISPID> table = {
            {u"value", DISPID_VALUE}, {u"add", kAdd},     {u"fail", kFail},   {u"libfail", kLibFail},
            {u"quiet", kQuiet},       {u"child", kChild}, {u"run", kRun},     {u"echo", kEcho},
            {u"setarg", kSetArg},     {u"items", DISPID_NEWENUM}, {u"shared", kShared},
        };
        std::u16string n(names[0]);
        // Folds ASCII letters alone, independent of locale: "LibFail" becomes "libfail".
        for (auto& ch : n) {
            if (ch >= u'A' && ch <= u'Z')
                ch = static_cast<char16_t>(ch + 32);
        }
        const auto it = table.find(n);
        if (it == table.end())
            return DISP_E_UNKNOWNNAME;
        ids[0] = it->second;
        return S_OK;
    }

    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info,
                   uint32_t*) override {
        Call c;
        c.id = id;
        c.flags = flags;
        for (uint32_t i = 0; i < p->cNamedArgs; ++i)
            c.named.push_back(p->rgdispidNamedArgs[i]);
        // rgvarg holds the arguments last first, with the named ones at the front. For Value("k")
        // = 7, cArgs is 2 and cNamedArgs is 1: one positional argument, "k" at rgvarg[1], while
        // the 7 sits at rgvarg[0].
        const uint32_t positional = p->cArgs - p->cNamedArgs;
        std::vector<VARIANT*> args;  // source order, positional only
        for (uint32_t i = 0; i < positional; ++i) {
            VARIANT* a = &p->rgvarg[p->cArgs - 1 - i];
            args.push_back(a);
            c.argTypes.push_back(a->vt);
            c.refTypes.push_back(a->vt == (VT_BYREF | VT_VARIANT) ? a->pvarVal->vt : VARTYPE{VT_EMPTY});
        }
        // Recorded before the member runs, so calls that are refused or fail are listed too, and a
        // call that re-enters through the callback comes after the one that caused it.
        calls.push_back(c);
        // Looks through one level of VT_BYREF|VT_VARIANT, the form refTypes also reports, so a key
        // can be given as a variable or as a value.
        auto value = [](VARIANT* v) -> VARIANT& {
            if (v->vt == (VT_BYREF | VT_VARIANT))
                return *v->pvarVal;
            return *v;
        };
        switch (id) {
            case DISPID_VALUE: {
                if (args.size() != 1)
                    return DISP_E_BADPARAMCOUNT;
                // The key has to be a text: bstrVal is read without conversion. Unlike member
                // names, keys are compared with regard to case.
                const std::u16string key(orvcom::BstrView(value(args[0]).bstrVal));
                if (flags & DISPATCH_PROPERTYPUT) {
                    // In a put the assigned value is the named argument and stands first in
                    // rgvarg; args does not contain it.
                    values[key] = Variant(p->rgvarg[0]);
                    return S_OK;
                }
                // Reading a key that was never put gives Empty, and operator[] leaves an Empty
                // entry for it in values.
                if (result)
                    VariantCopy(result, &values[key]);
                return S_OK;
            }
            case kAdd: {
                if (args.empty() || args.size() > 2)
                    return DISP_E_BADPARAMCOUNT;
                Variant a, b;
                if (FAILED(VariantChangeType(&a, args[0], 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                int32_t sum = a.lVal;
                // An omitted argument can arrive as VT_ERROR with DISP_E_PARAMNOTFOUND instead of
                // being absent. It counts as not given, so Add(3, ) gives 3, as Add(3) does.
                if (args.size() == 2 && !(args[1]->vt == VT_ERROR && args[1]->scode == DISP_E_PARAMNOTFOUND)) {
                    if (FAILED(VariantChangeType(&b, args[1], 0, VT_I4)))
                        return DISP_E_TYPEMISMATCH;
                    sum += b.lVal;
                }
                if (result) {
                    result->vt = VT_I4;
                    result->lVal = sum;
                }
                return S_OK;
            }
            case kFail:
                return E_FAIL;
            case kLibFail:
                // With an EXCEPINFO the details travel in it and the return value is
                // DISP_E_EXCEPTION. A caller that passed none gets the same error code directly.
                if (info) {
                    info->scode = orvcom::OrvErrorHr(3024);
                    // Detach gives up ownership: the caller frees the strings in the EXCEPINFO.
                    info->bstrSource = Bstr(u"ORV library").Detach();
                    info->bstrDescription = Bstr(u"The object is locked").Detach();
                    return DISP_E_EXCEPTION;
                }
                return orvcom::OrvErrorHr(3024);
            case kQuiet:
                if (result) {
                    result->vt = VT_BSTR;
                    result->bstrVal = Bstr(u"ignored").Detach();
                }
                return S_FALSE;
            case kShared:
                if (result) {
                    // The result points into this object, so it can be read only while the object
                    // lives, and it shows the value `shared` has at the time of reading.
                    result->vt = VT_BYREF | VT_I4;
                    result->plVal = &shared;
                }
                return S_OK;
            case kChild:
                // Set and plain assignment are stored alike; the recorded flags tell a test which
                // of them the script used.
                if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                    child = Variant(p->rgvarg[0]);
                    return S_OK;
                }
                if (result)
                    VariantCopy(result, &child);
                return S_OK;
            case kRun:
                // The callback's HRESULT becomes the result of the call. Tests use it to enter the
                // script control again from inside a running script; without a callback Run just
                // succeeds.
                if (callback)
                    return callback();
                return S_OK;
            case kEcho:
                if (args.size() != 1)
                    return DISP_E_BADPARAMCOUNT;
                // Follows a reference, so the result holds the value itself and not a pointer to
                // the caller's variable.
                if (result)
                    VariantCopyInd(result, args[0]);
                return S_OK;
            case kSetArg:
                if (args.size() != 1 || args[0]->vt != (VT_BYREF | VT_VARIANT))
                    return DISP_E_TYPEMISMATCH;
                // The old content is released before the type is overwritten; otherwise a text or
                // object held by the variable would leak.
                VariantClear(args[0]->pvarVal);
                args[0]->pvarVal->vt = VT_I4;
                args[0]->pvarVal->lVal = 42;
                return S_OK;
            case DISPID_NEWENUM: {
                // Checked before the enumerator is made, as there would be nowhere to hand over
                // its reference.
                if (!result)
                    return E_POINTER;
                std::vector<Variant> items = {Variant::I4(1), Variant::I4(2), Variant::I4(3)};
                std::vector<VARIANT> raw(items.begin(), items.end());
                IUnknown* e = nullptr;
                const HRESULT hr = orvcom::CreateEnumVariant(raw, IID_IUnknown, reinterpret_cast<void**>(&e));
                if (FAILED(hr))
                    return hr;
                result->vt = VT_UNKNOWN;
                // The reference obtained from CreateEnumVariant passes to the result, and the
                // caller releases it.
                result->punkVal = e;
                return S_OK;
            }
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

    // In order of arrival. Nothing in this class clears it, so a test that reuses a host sees the
    // earlier calls as well.
    std::vector<Call> calls;
    std::map<std::u16string, Variant> values;
    Variant child;
    int32_t shared = 5;
    std::function<HRESULT()> callback;
};

inline ComPtr<IScriptControl> NewControl() {
    ComPtr<IScriptControl> c;
    // A failed creation is reported but does not stop the test, since ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(orvvbs::CreateScriptControl(c.Put()), S_OK);
    return c;
}

inline ComPtr<IScriptModule> ModuleOf(IScriptControl* c, std::u16string_view name) {
    ComPtr<IScriptModuleCollection> modules;
    EXPECT_EQ(c->get_Modules(modules.Put()), S_OK);
    ComPtr<IScriptModule> m;
    Variant key = Variant::Str(name);
    // A module that cannot be fetched is added under that name, so callers need not know whether
    // it exists yet.
    if (FAILED(modules->get_Item(key, m.Put()))) {
        EXPECT_EQ(modules->Add(Bstr(name).Get(), nullptr, m.Put()), S_OK);
    }
    return m;
}

// The HRESULT is returned unchecked, because many tests expect the code to fail.
inline HRESULT AddCode(IScriptControl* c, std::u16string_view code, std::u16string_view module = u"Global") {
    return ModuleOf(c, module)->AddCode(Bstr(code).Get());
}

// Without `hr` a failure counts as a test failure; with it the caller judges the outcome and
// nothing is reported here.
inline Variant Eval(IScriptControl* c, std::u16string_view expr, HRESULT* hr = nullptr) {
    Variant r;
    const HRESULT h = c->Eval(Bstr(expr).Get(), &r);
    if (hr)
        *hr = h;
    else
        EXPECT_EQ(h, S_OK) << orvcom::ToUtf8(expr);
    return r;
}

struct ErrorView {
    int32_t number = 0, line = 0, column = 0;
    std::u16string source, description, text;
};

inline ErrorView LastError(IScriptControl* c) {
    ComPtr<IScriptError> e;
    EXPECT_EQ(c->get_Error(e.Put()), S_OK);
    ErrorView v;
    Bstr s, d, t;
    // The getters' results are not checked: a field whose getter writes nothing keeps its zero or
    // empty start value.
    e->get_Number(&v.number);
    e->get_Line(&v.line);
    e->get_Column(&v.column);
    e->get_Source(s.Put());
    e->get_Description(d.Put());
    e->get_Text(t.Put());
    // Copied into strings of their own, because s, d and t are freed on return.
    v.source = s.View();
    v.description = d.View();
    v.text = t.View();
    return v;
}

inline bool IsEmpty(const VARIANT& v) {
    return v.vt == VT_EMPTY;
}

// The value as text (Booleans as True / False), for comparing with a table.
inline std::string Show(const VARIANT& v) {
    // Null and Empty are named before the conversion: Empty would turn into an empty text, and
    // Null has no text form.
    if (v.vt == VT_NULL)
        return "Null";
    if (v.vt == VT_EMPTY)
        return "Empty";
    if (v.vt == VT_DISPATCH)
        return v.pdispVal ? "Object" : "Nothing";
    Variant s;
    // VARIANT_ALPHABOOL gives True and False where the plain conversion gives -1 and 0. A value
    // without a text form shows as "?".
    if (FAILED(VariantChangeType(&s, &v, VARIANT_ALPHABOOL, VT_BSTR)))
        return "?";
    return orvcom::ToUtf8(orvcom::BstrView(s.bstrVal));
}

// Statements added to Global (after a prelude; may be empty), then an expression evaluated: its value
// with its subtype.
struct SnippetCase {
    const char16_t* code;
    const char16_t* expr;
    VARTYPE vt;
    const char* value;
};

// Each row gets a new control, so no row sees another's variables. A failed ASSERT leaves this
// function and skips the remaining rows, but the calling test goes on.
inline void RunSnippets(const SnippetCase* cases, size_t n, std::u16string_view prelude = {}) {
    for (size_t i = 0; i < n; ++i) {
        const SnippetCase& c = cases[i];
        auto control = NewControl();
        SCOPED_TRACE(orvcom::ToUtf8(c.code) + " | " + orvcom::ToUtf8(c.expr));
        const std::u16string code = std::u16string(prelude) + c.code;
        if (!code.empty()) {
            const HRESULT hr = AddCode(control.Get(), code);
            ASSERT_EQ(hr, S_OK) << orvcom::ToUtf8(LastError(control.Get()).description);
        }
        HRESULT hr = S_OK;
        Variant r = Eval(control.Get(), c.expr, &hr);
        ASSERT_EQ(hr, S_OK) << orvcom::ToUtf8(LastError(control.Get()).description);
        // The subtype is compared apart from the text, since the number 2 and the text "2" both
        // show as "2".
        EXPECT_EQ(r.vt, c.vt);
        EXPECT_EQ(Show(r), c.value);
    }
}

// `raw` receives the same object for access to calls, callback and the other fields. It holds no
// reference of its own, so keep the returned pointer for as long as it is used.
inline ComPtr<HostObject> MakeHost(orvcom::Object<HostObject>** raw = nullptr) {
    orvcom::Object<HostObject>* p = nullptr;
    EXPECT_EQ(orvcom::CreateObject<HostObject>(&p), S_OK);
    ComPtr<HostObject> h(p);
    if (raw)
        *raw = p;
    return h;
}

}  // namespace vbstest
