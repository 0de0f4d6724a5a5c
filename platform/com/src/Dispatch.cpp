/*
 * Implements late-bound calls: a table describes the members of an interface, names are turned
 * into DISPIDs, and a call is routed to the thunk of the chosen member. The DispatchInterface
 * constructor builds the lookup tables that GetIDsOfNames and Invoke then read. Invoke finds the
 * member, has Resolve put the arguments into declaration order, and runs the thunk; LoadIn and
 * LoadOut convert single arguments to the type a parameter needs. Errors travel back as HRESULTs,
 * with the index of the offending argument where one is known.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "ComDispatch.h"
#include "WinText.h"

namespace orvcom {

namespace {

bool IsPut(MemberKind k) {
    return k == MemberKind::PropertyPut || k == MemberKind::PropertyPutRef;
}

// An argument can be left out explicitly by passing VT_ERROR with DISP_E_PARAMNOTFOUND. LoadIn
// treats that like an empty slot.
bool IsMissingMarker(const VARIANT* arg) {
    return arg && arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND;
}

// ASCII is folded without a table lookup. The result must equal what FoldCase gives for the same
// unit: names are stored through FoldCase but looked up through Folded, and a difference would
// make a name unfindable.
char16_t Folded(char16_t unit) {
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
    return orvwin::detail::UpperUnit(unit);
}

// FNV-1a over the folded units.
constexpr uint32_t kHashBasis = 2166136261u;
constexpr uint32_t kHashPrime = 16777619u;

// Mixes in whole 16-bit units, not bytes. FindName repeats the same steps while reading, so the
// two must change together.
uint32_t HashFolded(std::u16string_view folded) {
    uint32_t h = kHashBasis;
    for (const char16_t c : folded)
        h = (h ^ c) * kHashPrime;
    return h;
}

std::atomic<uint64_t> lastSerial{0};

// Places the arguments of DISPPARAMS into declaration order.
HRESULT Resolve(const MemberDesc& m, const DISPPARAMS& dp, CallArgs& args, uint32_t* puArgErr) {
    const bool put = IsPut(m.kind);
    const uint32_t count = m.visible;
    const uint32_t total = dp.cArgs;
    const uint32_t named = dp.cNamedArgs;
    if (named == 0 && !put) {
        // The common call: positional arguments only, no more than `count` (checked before).
        if (total < m.required)
            return DISP_E_BADPARAMCOUNT;
        VARIANT* const argv = dp.rgvarg;
        // DISPPARAMS holds arguments last to first. With three of them, parameter 0 comes from
        // rgvarg[2] and parameter 2 from rgvarg[0]. position keeps the rgvarg index for error
        // reports.
        for (uint32_t p = 0; p < total; ++p) {
            args.slot[p] = argv + (total - 1 - p);
            args.position[p] = total - 1 - p;
        }
        for (uint32_t p = total; p < count; ++p) {
            args.slot[p] = nullptr;
            args.position[p] = 0;
        }
        return S_OK;
    }
    for (uint32_t p = 0; p < count; ++p) {
        args.slot[p] = nullptr;
        args.position[p] = 0;
    }
    bool valueNamed = false;
    for (uint32_t i = 0; i < named; ++i) {
        const DISPID id = dp.rgdispidNamedArgs[i];
        uint32_t s = 0;
        // The new value of a property sits in the last slot and can be named just by
        // DISPID_PROPERTYPUT; the range test below excludes that slot for ordinary ids. MakeMember
        // guarantees a put has at least one parameter, so count - 1 cannot wrap.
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
        // The same parameter named twice is refused.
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
        // Named arguments fill the front of rgvarg, so rgvarg[named] is the last positional one.
        // For Item(5) = 7 without names, rgvarg is {7, 5}: 7 goes to slot 1, and 5 is left as the
        // one positional argument for slot 0.
        args.slot[count - 1] = &dp.rgvarg[named];
        args.position[count - 1] = named;
        --positional;
    }
    if (positional > (put ? count - 1 : count))
        return DISP_E_BADPARAMCOUNT;
    for (uint32_t p = 0; p < positional; ++p) {
        // A positional argument may not land on a slot that a name has already filled.
        if (args.slot[p])
            return DISP_E_BADPARAMCOUNT;
        args.slot[p] = &dp.rgvarg[total - 1 - p];
        args.position[p] = total - 1 - p;
    }
    for (uint32_t s = 0; s < count; ++s) {
        const ParamSpec* spec = m.Spec(s);
        // A parameter without a ParamSpec counts as required. An explicit missing marker passes
        // here, since its slot is filled, and is judged in LoadIn.
        if (!args.slot[s] && !(spec && spec->optional))
            return DISP_E_BADPARAMCOUNT;
    }
    return S_OK;
}

}  // namespace

// Returns DISP_E_EXCEPTION when the details were stored, but hr itself when the caller gave no
// structure, so the code is not lost. Old contents are overwritten without being freed: a reused
// structure must go through ClearExcepInfo first.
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

// Frees the three strings and zeroes the structure, so a second call finds null strings and does
// no harm.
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
    // A trailing out parameter of a method or property get becomes the call's result and is hidden
    // from callers. With three C++ parameters, the last one out, visible is 2.
    m.retval =
        (kind == MemberKind::Method || kind == MemberKind::PropertyGet) && lastIsOut && !options.noRetval;
    m.visible = cppParams - (m.retval ? 1 : 0);
    // Walks back from the end to the last parameter that is not optional; required is its 1-based
    // position. For (a, optional b, optional c) it is 1, for (optional a, b) it is 2. Zero means
    // all can be omitted.
    for (uint32_t i = m.visible; i > 0 && m.required == 0; --i) {
        if (!(i <= m.params.size() && m.params[i - 1].optional))
            m.required = i;
    }
    m.thunk = thunk;
    // CallArgs has room for kMax slots, and Resolve writes up to visible of them without checking
    // again.
    if (m.visible > CallArgs::kMax || m.params.size() > m.visible || (IsPut(kind) && m.visible == 0)) {
        throw std::invalid_argument("dispatch member description does not fit its signature");
    }
    return m;
}

// The type must match exactly and the pointer must not be null; a VARIANT by reference to another
// type does not count.
bool IsByRefOf(const VARIANT* arg, VARTYPE vt) {
    return arg && arg->vt == (VT_BYREF | vt) && arg->byref;
}

// Delivers one input argument in one of two ways: direct points at the caller's own VARIANT when
// no conversion is needed, otherwise the value is placed in storage. direct is left alone in the
// second case.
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
                // Tagged after the allocation, so on failure storage stays empty instead of
                // claiming a string.
                storage.vt = VT_BSTR;
                break;
            default:
                // Without a default, a VARIANT parameter receives the missing marker so that the
                // member can tell it was omitted. Other types start from an empty value, which the
                // conversion below turns into, for example, 0 for VT_I4.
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
        // The default's type need not be the parameter's: an Int default of 5 for a VT_R8
        // parameter is stored as VT_I4 and becomes 5.0 here.
        return VariantChangeTypeEx(&storage, &storage, args.lcid, 0, vt);
    }
    if (vt == VT_VARIANT || arg->vt == vt) {
        direct = arg;
        return S_OK;
    }
    // Numbers held in place, by reference or widened exactly, the caller read itself (ReadInPlace).
    // A string or an object by reference is copied: the caller's code could free it while the
    // member still uses it.
    HRESULT hr = VariantChangeTypeEx(&storage, arg, args.lcid, 0, vt);
    if (hr == E_NOINTERFACE)
        hr = DISP_E_TYPEMISMATCH;  // an object of the wrong kind
    if (FAILED(hr) && argErr)
        *argErr = args.position[index];
    return hr;
}

// Loads the starting value of a by-reference argument. Accepted are a reference to a VARIANT and a
// reference to exactly vt.
HRESULT LoadOut(CallArgs& args, uint32_t index, VARTYPE vt, VARIANT& storage, uint32_t* argErr) {
    VARIANT* arg = args.slot[index];
    if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) {
        if (vt == VT_VARIANT)
            return VariantCopy(&storage, arg->pvarVal);
        // A value that cannot be converted is no error here: the member simply starts from an
        // empty one.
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

// Copies the base's members, then lets each new member replace one with the same DISPID and kind
// or join the list. Everything after that is built from the sorted result, so the list must not
// change later: the tables hold positions in it.
DispatchInterface::DispatchInterface(std::u16string_view name, const IID& iid, const DispatchInterface* base,
                                     std::vector<MemberDesc> members)
    : name_(name), iid_(iid), serial_(lastSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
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
    // Positions are stored as index + 1 in 16 bits, with 0 meaning none.
    if (members_.size() >= UINT16_MAX)
        throw std::invalid_argument("dispatch interface with too many members");

    // Which member serves each combination of call flags, as the type-library dispatcher chooses.
    for (size_t first = 0; first < members_.size();) {
        // Sorting has put members with equal DISPIDs side by side, so one pass gathers the up to
        // four kinds of each id.
        uint16_t byKind[4] = {};
        size_t next = first;
        for (; next < members_.size() && members_[next].dispid == members_[first].dispid; ++next)
            byKind[static_cast<int>(members_[next].kind)] = static_cast<uint16_t>(next + 1);
        const uint16_t method = byKind[static_cast<int>(MemberKind::Method)];
        const uint16_t get = byKind[static_cast<int>(MemberKind::PropertyGet)];
        const uint16_t put = byKind[static_cast<int>(MemberKind::PropertyPut)];
        const uint16_t putRef = byKind[static_cast<int>(MemberKind::PropertyPutRef)];
        ById entry;
        entry.id = members_[first].dispid;
        for (uint16_t flags = 0; flags < kFlagCombinations; ++flags) {
            uint16_t chosen = 0;
            // Put flags outrank the others, and a plain put is tried before a put by reference.
            // Method and get stand in for each other: with both flags set the method wins, while a
            // get flag alone prefers the property get.
            if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                if ((flags & DISPATCH_PROPERTYPUT) && put)
                    chosen = put;
                else if ((flags & DISPATCH_PROPERTYPUTREF) && putRef)
                    chosen = putRef;
            } else if (flags & DISPATCH_METHOD) {
                chosen = method ? method : get;
            } else if (flags & DISPATCH_PROPERTYGET) {
                chosen = get ? get : method;
            }
            entry.member[flags] = chosen;
        }
        ids_.push_back(entry);
        first = next;
    }
    // Small non-negative DISPIDs, the usual ones, are found by index.
    constexpr DISPID kDenseLimit = 1024;
    DISPID highest = -1;
    for (const ById& e : ids_) {
        // ids_ is in ascending order, so the last assignment is the largest. For ids -4, 0, 3 and
        // 2000, highest is 3 and denseIds_ becomes {2, 0, 0, 3}; -4 and 2000 are left to the
        // binary search.
        if (e.id >= 0 && e.id < kDenseLimit)
            highest = e.id;
    }
    denseIds_.assign(static_cast<size_t>(highest + 1), 0);
    for (size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i].id >= 0 && ids_[i].id <= highest)
            denseIds_[static_cast<size_t>(ids_[i].id)] = static_cast<uint16_t>(i + 1);
    }

    // The names; a name given twice keeps the last member's DISPID.
    for (const MemberDesc& m : members_) {
        std::u16string folded = orvwin::detail::FoldCase(m.name);
        auto same = std::find_if(names_.begin(), names_.end(), [&](const ByName& n) { return n.folded == folded; });
        if (same != names_.end()) {
            same->id = m.dispid;
        } else {
            const uint32_t hash = HashFolded(folded);
            names_.push_back({std::move(folded), hash, m.dispid});
        }
    }
    // A power of two lets the mask replace a division. The size exceeds twice the number of names,
    // so free slots remain and the probing loops end: three names give 8 slots, no names give 1.
    nameSlots_.assign(std::bit_ceil(names_.size() * 2 + 1), -1);
    const size_t mask = nameSlots_.size() - 1;
    for (size_t i = 0; i < names_.size(); ++i) {
        size_t slot = names_[i].hash & mask;
        while (nameSlots_[slot] >= 0)
            slot = (slot + 1) & mask;
        nameSlots_[slot] = static_cast<int32_t>(i);
    }
}

const DispatchInterface::ById* DispatchInterface::FindSparseId(DISPID id) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), id, [](const ById& e, DISPID d) { return e.id < d; });
    return it != ids_.end() && it->id == id ? &*it : nullptr;
}

// A null name is looked up as an empty one. Hash and length are compared first, so the text is
// folded again just for likely matches.
const DispatchInterface::ByName* DispatchInterface::FindName(const OLECHAR* name) const {
    // Folded and hashed as it is read, then compared folded: no copy of the name.
    uint32_t hash = kHashBasis;
    size_t length = 0;
    if (name) {
        for (; name[length]; ++length)
            hash = (hash ^ Folded(name[length])) * kHashPrime;
    }
    const size_t mask = nameSlots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const int32_t i = nameSlots_[slot];
        if (i < 0)
            return nullptr;
        const ByName& n = names_[static_cast<size_t>(i)];
        if (n.hash != hash || n.folded.size() != length)
            continue;
        size_t k = 0;
        while (k < length && Folded(name[k]) == n.folded[k])
            ++k;
        if (k == length)
            return &n;
    }
}

// An id inside the dense range is answered from that table alone; other ids, negative ones
// included, use the binary search. Flag bits beyond the table are masked off.
inline const MemberDesc* DispatchInterface::FindMember(DISPID id, uint16_t flags) const {
    const ById* e = nullptr;
    if (id >= 0 && static_cast<size_t>(id) < denseIds_.size()) {
        const uint16_t i = denseIds_[static_cast<size_t>(id)];
        e = i ? &ids_[i - 1] : nullptr;
    } else {
        e = FindSparseId(id);
    }
    const uint16_t i = e ? e->member[flags & (kFlagCombinations - 1)] : 0;
    return i ? &members_[i - 1] : nullptr;
}

const MemberDesc* DispatchInterface::Find(DISPID id, uint16_t flags) const {
    return FindMember(id, flags);
}

// The first name selects the member, the others are names of its parameters. A parameter's id is
// its position in the declaration, which is what Resolve expects for a named argument.
HRESULT DispatchInterface::GetIDsOfNames(const OLECHAR* const* rgszNames, uint32_t cNames,
                                         DISPID* rgDispId) const {
    if (cNames == 0)
        return S_OK;
    if (!rgszNames)
        return E_INVALIDARG;
    if (!rgDispId)
        return E_POINTER;
    const ByName* found = FindName(rgszNames[0]);
    if (!found) {
        // Parameter names mean nothing without their member, so every id is marked unknown.
        for (uint32_t i = 0; i < cNames; ++i)
            rgDispId[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    rgDispId[0] = found->id;
    HRESULT hr = S_OK;
    for (uint32_t i = 1; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
        const std::u16string_view name =
            rgszNames[i] ? std::u16string_view(rgszNames[i]) : std::u16string_view();
        // Members sharing the DISPID, such as a property's get and put, are all searched, because
        // their parameters may be named differently. The first match wins.
        for (const MemberDesc& m : members_) {
            if (m.dispid != found->id)
                continue;
            for (size_t p = 0; p < m.params.size() && rgDispId[i] == DISPID_UNKNOWN; ++p) {
                if (orvwin::detail::EqualNoCase(m.params[p].name, name))
                    rgDispId[i] = static_cast<DISPID>(p);
            }
        }
        // The loop goes on after an unknown name, so the caller still gets the ids of the
        // remaining ones.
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
    // Reset before any later failure can return. The old contents are not freed, so the caller
    // must not pass a VARIANT that still owns something.
    if (pVarResult)
        *pVarResult = VARIANT{};  // as VariantInit, in line
    const MemberDesc* m = FindMember(id, wFlags);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    const DISPPARAMS dp = params ? *params : DISPPARAMS{nullptr, nullptr, 0, 0};
    if (dp.cNamedArgs > dp.cArgs || (dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    // Must come before Resolve, whose short path writes one slot per argument without checking the
    // count.
    if (dp.cArgs > m->visible)
        return DISP_E_BADPARAMCOUNT;
    CallArgs args;
    args.lcid = lcid;
    HRESULT hr = Resolve(*m, dp, args, puArgErr);
    if (FAILED(hr))
        return hr;
    // Stale information from an earlier call must not be taken for this call's.
    SetErrorInfo(0, nullptr);
    // C++ exceptions must not cross the COM boundary, so they end here as HRESULTs.
    try {
        hr = m->thunk(self, *m, args, pVarResult, puArgErr);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    // A failure with args.called set is reported as an exception with its details; others, such as
    // a type mismatch from LoadIn, go back unchanged.
    if (FAILED(hr) && args.called)
        return FillExcepInfo(hr, pExcepInfo);
    return hr;
}

}  // namespace orvcom
