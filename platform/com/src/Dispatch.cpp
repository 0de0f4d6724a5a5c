#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ComDispatch.h"
#include "WinText.h"

namespace orvcom {

namespace {

bool IsPut(MemberKind k) {
    return k == MemberKind::PropertyPut || k == MemberKind::PropertyPutRef;
}

bool IsMissingMarker(const VARIANT* arg) {
    return arg && arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND;
}

char16_t Folded(char16_t unit) {
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
    return orvwin::detail::UpperUnit(unit);
}

// FNV-1a over the units.
template <class Unit>
size_t HashUnits(std::u16string_view s, Unit unit) {
    uint64_t h = 14695981039346656037ull;
    for (const char16_t c : s) {
        h ^= unit(c);
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

// The conversions that cannot fail or round (Integer to Long or Double, Long to Double), done here
// instead of by VariantChangeTypeEx; false for every other pair. `storage` is empty.
bool WidenExactly(const VARIANT& value, VARTYPE vt, VARIANT& storage) {
    if (vt == VT_I4 && value.vt == VT_I2) {
        storage.vt = VT_I4;
        storage.lVal = value.iVal;
        return true;
    }
    if (vt == VT_R8 && (value.vt == VT_I2 || value.vt == VT_I4)) {
        storage.vt = VT_R8;
        storage.dblVal = value.vt == VT_I2 ? value.iVal : value.lVal;
        return true;
    }
    return false;
}

// Places the arguments of DISPPARAMS into declaration order.
HRESULT Resolve(const MemberDesc& m, const DISPPARAMS& dp, CallArgs& args, uint32_t* puArgErr) {
    const bool put = IsPut(m.kind);
    const uint32_t count = m.visible;
    const uint32_t total = dp.cArgs;
    const uint32_t named = dp.cNamedArgs;
    bool valueNamed = false;
    for (uint32_t i = 0; i < named; ++i) {
        const DISPID id = dp.rgdispidNamedArgs[i];
        uint32_t s = 0;
        if (put && id == DISPID_PROPERTYPUT) {
            s = count - 1;
            valueNamed = true;
        } else if (id >= 0 && static_cast<uint32_t>(id) < (put ? count - 1 : count)) {
            s = static_cast<uint32_t>(id);
        } else {
            if (puArgErr)
                *puArgErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        if (args.slot[s]) {
            if (puArgErr)
                *puArgErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        args.slot[s] = &dp.rgvarg[i];
        args.position[s] = i;
    }
    uint32_t positional = total - named;
    if (put && !valueNamed) {
        // Without the named DISPID_PROPERTYPUT the value is the last argument in script order.
        if (positional == 0)
            return DISP_E_BADPARAMCOUNT;
        args.slot[count - 1] = &dp.rgvarg[named];
        args.position[count - 1] = named;
        --positional;
    }
    if (positional > (put ? count - 1 : count))
        return DISP_E_BADPARAMCOUNT;
    for (uint32_t p = 0; p < positional; ++p) {
        if (args.slot[p])
            return DISP_E_BADPARAMCOUNT;
        args.slot[p] = &dp.rgvarg[total - 1 - p];
        args.position[p] = total - 1 - p;
    }
    for (uint32_t s = 0; s < count; ++s) {
        const ParamSpec* spec = m.Spec(s);
        if (!args.slot[s] && !(spec && spec->optional))
            return DISP_E_BADPARAMCOUNT;
    }
    return S_OK;
}

}  // namespace

HRESULT FillExcepInfo(HRESULT hr, EXCEPINFO* pExcepInfo) {
    if (!pExcepInfo)
        return hr;
    std::memset(static_cast<void*>(pExcepInfo), 0, sizeof(EXCEPINFO));
    pExcepInfo->scode = hr;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        info->GetSource(&pExcepInfo->bstrSource);
        info->GetDescription(&pExcepInfo->bstrDescription);
        info->GetHelpFile(&pExcepInfo->bstrHelpFile);
        info->GetHelpContext(&pExcepInfo->dwHelpContext);
    }
    return DISP_E_EXCEPTION;
}

void ClearExcepInfo(EXCEPINFO* pExcepInfo) {
    if (!pExcepInfo)
        return;
    SysFreeString(pExcepInfo->bstrSource);
    SysFreeString(pExcepInfo->bstrDescription);
    SysFreeString(pExcepInfo->bstrHelpFile);
    std::memset(static_cast<void*>(pExcepInfo), 0, sizeof(EXCEPINFO));
}

namespace detail {

MemberDesc MakeMember(DISPID id, std::u16string_view name, MemberKind kind,
                      std::initializer_list<ParamSpec> params, uint32_t cppParams, bool lastIsOut,
                      MemberOptions options, Thunk thunk) {
    MemberDesc m;
    m.dispid = id;
    m.name = name;
    m.kind = kind;
    m.params.assign(params.begin(), params.end());
    m.retval =
        (kind == MemberKind::Method || kind == MemberKind::PropertyGet) && lastIsOut && !options.noRetval;
    m.visible = cppParams - (m.retval ? 1 : 0);
    m.thunk = thunk;
    if (m.visible > CallArgs::kMax || m.params.size() > m.visible || (IsPut(kind) && m.visible == 0)) {
        throw std::invalid_argument("dispatch member description does not fit its signature");
    }
    return m;
}

bool IsByRefOf(const VARIANT* arg, VARTYPE vt) {
    return arg && arg->vt == (VT_BYREF | vt) && arg->byref;
}

HRESULT LoadIn(const MemberDesc& m, CallArgs& args, uint32_t index, VARTYPE vt, VARIANT& storage,
               VARIANT*& direct, uint32_t* argErr) {
    VARIANT* arg = args.slot[index];
    const ParamSpec* spec = m.Spec(index);
    if (!arg || IsMissingMarker(arg)) {
        if (!spec || !spec->optional) {
            if (argErr)
                *argErr = args.position[index];
            return DISP_E_PARAMNOTOPTIONAL;
        }
        VariantClear(&storage);
        switch (spec->def.kind) {
            case DefaultValue::Int:
                storage.vt = VT_I4;
                storage.lVal = static_cast<int32_t>(spec->def.i);
                break;
            case DefaultValue::Real:
                storage.vt = VT_R8;
                storage.dblVal = spec->def.d;
                break;
            case DefaultValue::Bool:
                storage.vt = VT_BOOL;
                storage.boolVal = spec->def.i ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case DefaultValue::Text:
                storage.bstrVal =
                    SysAllocStringLen(spec->def.text.data(), static_cast<uint32_t>(spec->def.text.size()));
                if (!storage.bstrVal)
                    return E_OUTOFMEMORY;
                storage.vt = VT_BSTR;
                break;
            default:
                if (vt == VT_VARIANT) {
                    storage.vt = VT_ERROR;
                    storage.scode = DISP_E_PARAMNOTFOUND;
                } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
                    storage.vt = vt;  // a null object
                }
                break;
        }
        if (vt == VT_VARIANT || storage.vt == vt)
            return S_OK;
        return VariantChangeTypeEx(&storage, &storage, args.lcid, 0, vt);
    }
    if (vt == VT_VARIANT || arg->vt == vt) {
        direct = arg;
        return S_OK;
    }
    // A script's variable passed by reference, holding the declared type: read in place. Not for
    // a string or an object, which the caller's code could free while the member still uses it.
    const VARIANT& value = arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal ? *arg->pvarVal : *arg;
    if (value.vt == vt && vt != VT_BSTR && vt != VT_DISPATCH && vt != VT_UNKNOWN) {
        direct = const_cast<VARIANT*>(&value);
        return S_OK;
    }
    if (storage.vt == VT_EMPTY && WidenExactly(value, vt, storage))
        return S_OK;
    HRESULT hr = VariantChangeTypeEx(&storage, arg, args.lcid, 0, vt);
    if (hr == E_NOINTERFACE)
        hr = DISP_E_TYPEMISMATCH;  // an object of the wrong kind
    if (FAILED(hr) && argErr)
        *argErr = args.position[index];
    return hr;
}

HRESULT LoadOut(CallArgs& args, uint32_t index, VARTYPE vt, VARIANT& storage, uint32_t* argErr) {
    VARIANT* arg = args.slot[index];
    if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) {
        if (vt == VT_VARIANT)
            return VariantCopy(&storage, arg->pvarVal);
        if (FAILED(VariantChangeTypeEx(&storage, arg->pvarVal, args.lcid, 0, vt)))
            VariantClear(&storage);
        return S_OK;
    }
    if (IsByRefOf(arg, vt))
        return VariantCopyInd(&storage, arg);
    if (argErr)
        *argErr = args.position[index];
    return DISP_E_TYPEMISMATCH;
}

}  // namespace detail

DispatchInterface::DispatchInterface(std::u16string_view name, const IID& iid, const DispatchInterface* base,
                                     std::vector<MemberDesc> members)
    : name_(name), iid_(iid) {
    if (base)
        members_ = base->members_;
    for (MemberDesc& m : members) {
        auto same = std::find_if(members_.begin(), members_.end(), [&](const MemberDesc& o) {
            return o.dispid == m.dispid && o.kind == m.kind;
        });
        if (same != members_.end()) {
            *same = std::move(m);
        } else {
            members_.push_back(std::move(m));
        }
    }
    std::sort(members_.begin(), members_.end(), [](const MemberDesc& a, const MemberDesc& b) {
        return a.dispid != b.dispid ? a.dispid < b.dispid : a.kind < b.kind;
    });
    for (const MemberDesc& m : members_)
        ids_[orvwin::detail::FoldCase(m.name)] = m.dispid;
}

size_t DispatchInterface::NameHash::operator()(const std::u16string& folded) const {
    return HashUnits(folded, [](char16_t c) { return c; });
}

size_t DispatchInterface::NameHash::operator()(NameToFold n) const {
    return HashUnits(n.name, [](char16_t c) { return Folded(c); });
}

bool DispatchInterface::NameEqual::operator()(NameToFold n, const std::u16string& folded) const {
    if (n.name.size() != folded.size())
        return false;
    for (size_t i = 0; i < folded.size(); ++i) {
        if (Folded(n.name[i]) != folded[i])
            return false;
    }
    return true;
}

const MemberDesc* DispatchInterface::Find(DISPID id, uint16_t flags) const {
    auto lo = std::lower_bound(members_.begin(), members_.end(), id,
                               [](const MemberDesc& m, DISPID d) { return m.dispid < d; });
    const MemberDesc* byKind[4] = {};
    for (auto it = lo; it != members_.end() && it->dispid == id; ++it) {
        byKind[static_cast<int>(it->kind)] = &*it;
    }
    const MemberDesc* method = byKind[static_cast<int>(MemberKind::Method)];
    const MemberDesc* get = byKind[static_cast<int>(MemberKind::PropertyGet)];
    const MemberDesc* put = byKind[static_cast<int>(MemberKind::PropertyPut)];
    const MemberDesc* putRef = byKind[static_cast<int>(MemberKind::PropertyPutRef)];
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if ((flags & DISPATCH_PROPERTYPUT) && put)
            return put;
        if ((flags & DISPATCH_PROPERTYPUTREF) && putRef)
            return putRef;
        return nullptr;
    }
    if (flags & DISPATCH_METHOD)
        return method ? method : get;
    if (flags & DISPATCH_PROPERTYGET)
        return get ? get : method;
    return nullptr;
}

HRESULT DispatchInterface::GetIDsOfNames(const OLECHAR* const* rgszNames, uint32_t cNames,
                                         DISPID* rgDispId) const {
    if (cNames == 0)
        return S_OK;
    if (!rgszNames)
        return E_INVALIDARG;
    if (!rgDispId)
        return E_POINTER;
    HRESULT hr = S_OK;
    const std::u16string_view first =
        rgszNames[0] ? std::u16string_view(rgszNames[0]) : std::u16string_view();
    const auto found = ids_.find(NameToFold{first});
    if (found == ids_.end()) {
        for (uint32_t i = 0; i < cNames; ++i)
            rgDispId[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    rgDispId[0] = found->second;
    for (uint32_t i = 1; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
        const std::u16string_view name =
            rgszNames[i] ? std::u16string_view(rgszNames[i]) : std::u16string_view();
        for (const MemberDesc& m : members_) {
            if (m.dispid != found->second)
                continue;
            for (size_t p = 0; p < m.params.size() && rgDispId[i] == DISPID_UNKNOWN; ++p) {
                if (orvwin::detail::EqualNoCase(m.params[p].name, name))
                    rgDispId[i] = static_cast<DISPID>(p);
            }
        }
        if (rgDispId[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

const MemberDesc* DispatchInterface::FindByThunk(Thunk thunk) const {
    for (const MemberDesc& m : members_) {
        if (m.thunk == thunk)
            return &m;
    }
    return nullptr;
}

HRESULT DispatchInterface::Invoke(IUnknown* self, DISPID id, REFIID riid, LCID lcid, uint16_t wFlags,
                                  DISPPARAMS* params, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                  uint32_t* puArgErr) const {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (pVarResult)
        VariantInit(pVarResult);
    const MemberDesc* m = Find(id, wFlags);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& dp = params ? *params : none;
    if (dp.cNamedArgs > dp.cArgs || (dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    if (dp.cArgs > m->visible)
        return DISP_E_BADPARAMCOUNT;
    CallArgs args;
    std::fill_n(args.slot.begin(), m->visible, nullptr);
    std::fill_n(args.position.begin(), m->visible, 0u);
    args.lcid = lcid;
    HRESULT hr = Resolve(*m, dp, args, puArgErr);
    if (FAILED(hr))
        return hr;
    // Stale information from an earlier call must not be taken for this call's.
    SetErrorInfo(0, nullptr);
    try {
        hr = m->thunk(self, *m, args, pVarResult, puArgErr);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr) && args.called)
        return FillExcepInfo(hr, pExcepInfo);
    return hr;
}

}  // namespace orvcom
