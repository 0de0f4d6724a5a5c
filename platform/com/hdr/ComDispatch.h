// Late binding from a description of each interface, in place of type libraries. A description
// lists the members with their DISPIDs, kinds and parameters (names, optional ones, defaults); the
// parameter and result types come from the C++ signature of the member function:
//
//   template <> struct orvcom::DispatchTraits<IFoo> {
//       static const orvcom::DispatchInterface& Description() {
//           static const orvcom::DispatchInterface d(u"IFoo", IFoo::iid, nullptr, {
//               orvcom::PropGet<&IFoo::get_Name>(1, u"Name"),
//               orvcom::Method<&IFoo::Fetch>(2, u"Fetch", {orvcom::Opt(u"rows", -1),
//               orvcom::Opt(u"fields")}),
//           });
//           return d;
//       }
//   };
//   class Foo : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IFoo> { ... };
//
// C++ parameter types and the Automation types they stand for: int16_t VT_I2, int32_t and 32-bit
// enumerations VT_I4, uint8_t VT_UI1, uint16_t VT_UI2, uint32_t VT_UI4, int64_t VT_I8, float VT_R4,
// double VT_R8, VARIANT_BOOL VT_BOOL, CY VT_CY, DECIMAL VT_DECIMAL, BSTR VT_BSTR, VARIANT as given,
// and interface pointers (VT_DISPATCH for IDispatch-based ones, else VT_UNKNOWN; other interfaces
// are asked for by QueryInterface). A pointer to any of these is an [out] parameter; the last one of
// a method or property get is its [out, retval] unless the member says kNoRetval.
//
// Invoke behaves as the type-library dispatcher scripts were written against:
// - arguments arrive in reverse order; named arguments (DISPIDs are parameter positions, and
//   DISPID_PROPERTYPUT names the value of a property put) come first;
// - METHOD and PROPERTYGET are served alike by a method or a property get of that DISPID; PUT and
//   PUTREF only by a member of that kind;
// - each argument is changed to the declared type (VariantChangeTypeEx with the call's locale, an
//   object giving its default value); a failure answers that result with *puArgErr = its index;
// - an omitted optional argument (absent, or VT_ERROR DISP_E_PARAMNOTFOUND) takes its default, and
//   a VARIANT one without default arrives as VT_ERROR DISP_E_PARAMNOTFOUND; an omitted required one
//   answers DISP_E_BADPARAMCOUNT (absent) or DISP_E_PARAMNOTOPTIONAL (marked missing);
// - [out] arguments must be by reference (to the declared type or to a VARIANT) and are written back;
// - the thread's error information is cleared before the member runs; a member's failure is
//   returned as DISP_E_EXCEPTION with EXCEPINFO {scode, and source, description and help from the
//   thread's error information} when an EXCEPINFO is given, else as it is; success codes other
//   than S_OK pass unchanged;
// - an exception escaping a member becomes E_OUTOFMEMORY (std::bad_alloc) or E_FAIL.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ComObject.h"

namespace orvcom {

enum class MemberKind : uint8_t { Method, PropertyGet, PropertyPut, PropertyPutRef };

struct DefaultValue {
    enum Kind : uint8_t { None, Missing, Int, Real, Bool, Text } kind = None;
    int64_t i = 0;
    double d = 0;
    std::u16string_view text;
};

struct ParamSpec {
    std::u16string_view name;
    bool optional = false;
    DefaultValue def;
};

inline ParamSpec Arg(std::u16string_view name) {
    return {name, false, {}};
}
inline ParamSpec Opt(std::u16string_view name) {
    return {name, true, {DefaultValue::Missing, 0, 0, {}}};
}
inline ParamSpec Opt(std::u16string_view name, int32_t v) {
    return {name, true, {DefaultValue::Int, v, 0, {}}};
}
inline ParamSpec Opt(std::u16string_view name, double v) {
    return {name, true, {DefaultValue::Real, 0, v, {}}};
}
inline ParamSpec Opt(std::u16string_view name, bool v) {
    return {name, true, {DefaultValue::Bool, v ? 1 : 0, 0, {}}};
}
inline ParamSpec Opt(std::u16string_view name, const char16_t* v) {
    return {name, true, {DefaultValue::Text, 0, 0, v}};
}

struct MemberOptions {
    bool noRetval = false;
};
inline constexpr MemberOptions kNoRetval{true};

struct MemberDesc;

// Arguments of one call, in declaration order. Only the entries of the member's parameters are set
// (Invoke fills them, null for an argument not given): the rest are never read.
struct CallArgs {
    static constexpr uint32_t kMax = 32;
    std::array<VARIANT*, kMax> slot;      // null when not given
    std::array<uint32_t, kMax> position;  // index in rgvarg, for puArgErr
    LCID lcid = 0;
    bool called = false;  // the member itself ran
};

using Thunk = HRESULT (*)(IUnknown* self, const MemberDesc& m, CallArgs& args, VARIANT* result,
                          uint32_t* argErr);

struct MemberDesc {
    DISPID dispid = 0;
    std::u16string_view name;
    MemberKind kind = MemberKind::Method;
    std::vector<ParamSpec> params;  // the visible parameters; missing trailing specs are required
    uint32_t visible = 0;           // parameters a caller passes (the retval excluded)
    uint32_t required = 0;          // the leading parameters that must be given (the last required + 1)
    bool retval = false;
    Thunk thunk = nullptr;

    const ParamSpec* Spec(uint32_t i) const { return i < params.size() ? &params[i] : nullptr; }
};

class DispatchInterface {
public:
    // `base` (may be null) contributes its members; a member of the same DISPID and kind here wins.
    DispatchInterface(std::u16string_view name, const IID& iid, const DispatchInterface* base,
                      std::vector<MemberDesc> members);

    std::u16string_view Name() const { return name_; }
    const IID& Iid() const { return iid_; }
    // A number no other description of the process has, ever: unlike an address, it is not reused
    // when a library unloads and another one loads, so a DISPID kept for it cannot go stale.
    uint64_t Serial() const { return serial_; }

    // The member serving a call with these flags, or null.
    const MemberDesc* Find(DISPID id, uint16_t flags) const;
    // The member a C++ member function serves (its thunk), or null; typed proxies use it.
    const MemberDesc* FindByThunk(Thunk thunk) const;

    HRESULT GetIDsOfNames(const OLECHAR* const* rgszNames, uint32_t cNames, DISPID* rgDispId) const;
    // `self` is the described interface of the object; it need not derive from IDispatch, so that
    // IUnknown-based interfaces are served by their description too (the object RPC does so).
    HRESULT Invoke(IUnknown* self, DISPID id, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* params,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, uint32_t* puArgErr) const;

private:
    static constexpr uint16_t kFlagCombinations = 16;  // METHOD, PROPERTYGET, PROPERTYPUT, PROPERTYPUTREF

    // The members of one DISPID, chosen once for every combination of call flags (index + 1 in
    // members_, 0 for none): a call finds its member with two reads.
    struct ById {
        DISPID id = 0;
        std::array<uint16_t, kFlagCombinations> member{};
    };
    // A member name, case-folded, in an open-addressed table hashed as the name is read.
    struct ByName {
        std::u16string folded;
        uint32_t hash = 0;
        DISPID id = 0;
    };

    const MemberDesc* FindMember(DISPID id, uint16_t flags) const;  // Find, in line in Invoke
    const ById* FindSparseId(DISPID id) const;                      // a DISPID outside denseIds_
    const ByName* FindName(const OLECHAR* name) const;

    std::u16string name_;
    IID iid_;
    uint64_t serial_;
    std::vector<MemberDesc> members_;  // sorted by DISPID, then kind
    std::vector<ById> ids_;            // sorted by DISPID
    std::vector<uint16_t> denseIds_;   // DISPIDs 0..n-1: index + 1 in ids_, 0 for none
    std::vector<ByName> names_;
    std::vector<int32_t> nameSlots_;   // index in names_, -1 for an empty slot; a power of two long
};

// Specialised for each described interface.
template <class Itf>
struct DispatchTraits;

// An IDispatch-derived interface that serves no type information: GetTypeInfoCount gives 0 and
// GetTypeInfo E_NOTIMPL.
template <class Itf>
class WithoutTypeInfo : public Itf {
public:
    HRESULT GetTypeInfoCount(uint32_t* pctinfo) override {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
};

// IDispatch of an interface from its description. Its names are the description's and never change
// (FixedNames): an object that answers names of its own derives from WithoutTypeInfo instead.
template <class Itf>
class DispatchImpl : public WithoutTypeInfo<Itf> {
public:
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* rgszNames, uint32_t cNames, LCID,
                          DISPID* rgDispId) final {
        return Described().GetIDsOfNames(rgszNames, cNames, rgDispId);
    }
    const DispatchInterface* FixedNames() final { return &Described(); }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* params,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, uint32_t* puArgErr) override {
        return Described().Invoke(static_cast<IDispatch*>(static_cast<Itf*>(this)), id, riid, lcid, wFlags, params,
                                  pVarResult, pExcepInfo, puArgErr);
    }

private:
    // A reference kept beside the description: reaching it costs a test of the guard, where calling
    // Description() itself costs a whole function frame on every call.
    static const DispatchInterface& Described() {
        static const DispatchInterface& d = DispatchTraits<Itf>::Description();
        return d;
    }
};

// Fills an EXCEPINFO for a failed call: status code `hr`, and source, description and help from
// the thread's error information when there is some (taking it). Returns DISP_E_EXCEPTION, or
// `hr` unchanged when no EXCEPINFO is given.
HRESULT FillExcepInfo(HRESULT hr, EXCEPINFO* pExcepInfo);
void ClearExcepInfo(EXCEPINFO* pExcepInfo);

// ---- Argument marshalling ------------------------------------------------------------------------

namespace detail {

template <class T>
struct IsInterfacePtr : std::false_type {};
template <class I>
struct IsInterfacePtr<I*> : std::bool_constant<std::is_base_of_v<IUnknown, I>> {};

template <class T>
inline constexpr bool kIsOut = std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !IsInterfacePtr<T>::value;

template <class T, class = void>
struct ArgTraits;

// A value narrower than eight bytes is stored as all eight bytes beside vt, in one store: a reader
// that copies a plain value takes the eight bytes at once, and would otherwise wait until the
// processor had merged a narrow store with an older one.
template <class T>
void PutScalar(VARIANT& v, T value) {
    static_assert(sizeof(T) < sizeof(uint64_t));
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    v.ullVal = bits;
}

#define ORV_SCALAR_ARG(Type, Vt, Member)                          \
    template <>                                                   \
    struct ArgTraits<Type> {                                      \
        static constexpr VARTYPE vt = Vt;                         \
        static HRESULT Take(VARIANT& v, Type& out) {              \
            out = v.Member;                                       \
            VariantInit(&v);                                      \
            return S_OK;                                          \
        }                                                         \
        static Type Borrow(const VARIANT& v) { return v.Member; } \
        static void Put(VARIANT& v, Type value) {                 \
            v.vt = Vt;                                            \
            if constexpr (sizeof(Type) < sizeof(uint64_t))        \
                PutScalar(v, value);                              \
            else                                                  \
                v.Member = value;                                 \
        }                                                         \
        static void Free(Type&) {}                                \
    };
ORV_SCALAR_ARG(int16_t, VT_I2, iVal)
ORV_SCALAR_ARG(int32_t, VT_I4, lVal)
ORV_SCALAR_ARG(uint8_t, VT_UI1, bVal)
ORV_SCALAR_ARG(uint16_t, VT_UI2, uiVal)
ORV_SCALAR_ARG(uint32_t, VT_UI4, ulVal)
ORV_SCALAR_ARG(int64_t, VT_I8, llVal)
ORV_SCALAR_ARG(float, VT_R4, fltVal)
ORV_SCALAR_ARG(double, VT_R8, dblVal)
ORV_SCALAR_ARG(VARIANT_BOOL, VT_BOOL, boolVal)
ORV_SCALAR_ARG(CY, VT_CY, cyVal)
ORV_SCALAR_ARG(DECIMAL, VT_DECIMAL, decVal)
#undef ORV_SCALAR_ARG

template <class E>
struct ArgTraits<E,
                 std::enable_if_t<std::is_enum_v<E> && !std::is_same_v<E, VARIANT_BOOL> && sizeof(E) == 4>> {
    static constexpr VARTYPE vt = VT_I4;
    static HRESULT Take(VARIANT& v, E& out) {
        out = static_cast<E>(v.lVal);
        VariantInit(&v);
        return S_OK;
    }
    static E Borrow(const VARIANT& v) { return static_cast<E>(v.lVal); }
    static void Put(VARIANT& v, E value) {
        v.vt = VT_I4;
        PutScalar(v, static_cast<int32_t>(value));
    }
    static void Free(E&) {}
};

template <>
struct ArgTraits<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static HRESULT Take(VARIANT& v, BSTR& out) {
        out = v.bstrVal;
        VariantInit(&v);
        return S_OK;
    }
    static BSTR Borrow(const VARIANT& v) { return v.bstrVal; }
    static void Put(VARIANT& v, BSTR value) {
        v.vt = VT_BSTR;
        v.bstrVal = value;
    }
    static void Free(BSTR& s) {
        SysFreeString(s);
        s = nullptr;
    }
};

template <>
struct ArgTraits<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static HRESULT Take(VARIANT& v, VARIANT& out) {
        out = v;
        VariantInit(&v);
        return S_OK;
    }
    static VARIANT Borrow(const VARIANT& v) { return v; }
    static void Put(VARIANT& v, VARIANT value) { v = value; }
    static void Free(VARIANT& v) { VariantClear(&v); }
};

// An interface or class id (REFIID in a member's signature) crosses as its text "{...}"; a text
// that is no id reads as GUID_NULL. Put makes a string the VARIANT owns.
template <>
struct ArgTraits<GUID> {
    static constexpr VARTYPE vt = VT_BSTR;
    static HRESULT Take(VARIANT& v, GUID& out) {
        out = Borrow(v);
        VariantClear(&v);
        return S_OK;
    }
    static GUID Borrow(const VARIANT& v) {
        GUID id{};
        if (v.vt != VT_BSTR || !ParseGuid(BstrView(v.bstrVal), id))
            return GUID{};
        return id;
    }
    static void Put(VARIANT& v, const GUID& value) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(GuidToString(value).c_str());
    }
    static void Free(GUID&) {}
};

template <class I>
struct ArgTraits<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
    static constexpr bool kDispatch = std::is_base_of_v<IDispatch, I>;
    static constexpr VARTYPE vt = kDispatch ? VT_DISPATCH : VT_UNKNOWN;
    static HRESULT Take(VARIANT& v, I*& out) {
        IUnknown* p = v.punkVal;
        VariantInit(&v);
        if constexpr (std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>) {
            out = static_cast<I*>(p);
            return S_OK;
        } else {
            out = nullptr;
            if (!p)
                return S_OK;
            const HRESULT hr = p->QueryInterface(I::iid, reinterpret_cast<void**>(&out));
            p->Release();
            return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
        }
    }
    static constexpr bool kBorrowable = std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>;
    static I* Borrow(const VARIANT& v) { return static_cast<I*>(v.punkVal); }
    static void Put(VARIANT& v, I* value) {
        v.vt = vt;
        if constexpr (kDispatch) {
            v.pdispVal = value;
        } else {
            v.punkVal = value;
        }
    }
    static void Free(I*& p) {
        if (p)
            p->Release();
        p = nullptr;
    }
};

template <class T>
inline constexpr bool kBorrowable = true;
template <class I>
inline constexpr bool kBorrowable<I*> =
    !IsInterfacePtr<I*>::value || std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>;

// Common steps of the marshalling, out of line.
// The argument (or its default) changed to `vt` in `storage`; `direct` set when the argument is
// already of that type and may be used in place.
HRESULT LoadIn(const MemberDesc& m, CallArgs& args, uint32_t index, VARTYPE vt, VARIANT& storage,
               VARIANT*& direct, uint32_t* argErr);
// Checks an [out] argument and fetches its current value changed to `vt` into `storage` (left
// empty when it has none of that type).
HRESULT LoadOut(CallArgs& args, uint32_t index, VARTYPE vt, VARIANT& storage, uint32_t* argErr);
bool IsByRefOf(const VARIANT* arg, VARTYPE vt);

// A type that a VARIANT holds by value and that owns nothing: read straight out of the argument.
template <class T>
inline constexpr bool kPlainScalar = !std::is_same_v<T, BSTR> && !std::is_same_v<T, VARIANT> && !IsInterfacePtr<T>::value;

// The argument read in place when it holds the declared type, or one that widens to it exactly
// (Integer to Long or Double, Long to Double), itself or through a variable passed by reference;
// false for everything else, which LoadIn changes as the call's rules say.
template <class T>
bool ReadInPlace(const VARIANT* arg, T& value) {
    using Traits = ArgTraits<T>;
    if (!arg)
        return false;
    const VARIANT& v = arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal ? *arg->pvarVal : *arg;
    if (v.vt == Traits::vt) {
        value = Traits::Borrow(v);
        return true;
    }
    if constexpr (Traits::vt == VT_I4) {
        if (v.vt == VT_I2) {
            value = static_cast<T>(v.iVal);
            return true;
        }
    } else if constexpr (Traits::vt == VT_R8) {
        if (v.vt == VT_I2 || v.vt == VT_I4) {
            value = v.vt == VT_I2 ? v.iVal : v.lVal;
            return true;
        }
    }
    return false;
}

template <class T>
struct InSlot {
    using Traits = ArgTraits<T>;
    T value{};
    bool owned = false;

    HRESULT Load(const MemberDesc& m, CallArgs& args, uint32_t index, bool, uint32_t* argErr) {
        if constexpr (kPlainScalar<T>) {
            if (ReadInPlace(args.slot[index], value))
                return S_OK;
        }
        // Changed in storage that only lives here: Take moves the value out of it.
        Variant storage;
        VARIANT* direct = nullptr;
        HRESULT hr = LoadIn(m, args, index, Traits::vt, storage, direct, argErr);
        if (FAILED(hr))
            return hr;
        if (direct && kBorrowable<T>) {
            value = Traits::Borrow(*direct);
            return S_OK;
        }
        if (direct) {
            hr = VariantCopy(&storage, direct);
            if (FAILED(hr))
                return hr;
        }
        owned = true;
        hr = Traits::Take(storage, value);
        if (FAILED(hr) && argErr)
            *argErr = args.position[index];
        return hr;
    }
    T Pass() { return value; }
    void Finish(bool, CallArgs&, uint32_t, VARIANT*, bool) {
        if (owned)
            Traits::Free(value);
    }
};

// A REFIID parameter is given the id read from its text.
template <>
struct InSlot<const GUID&> : InSlot<GUID> {};

// A VARIANT parameter is given the argument itself, or the value it was changed to.
template <>
struct InSlot<VARIANT> {
    Variant storage;
    VARIANT value{};

    HRESULT Load(const MemberDesc& m, CallArgs& args, uint32_t index, bool, uint32_t* argErr) {
        VARIANT* direct = nullptr;
        const HRESULT hr = LoadIn(m, args, index, VT_VARIANT, storage, direct, argErr);
        if (SUCCEEDED(hr))
            value = direct ? *direct : static_cast<VARIANT&>(storage);
        return hr;
    }
    VARIANT Pass() { return value; }
    void Finish(bool, CallArgs&, uint32_t, VARIANT*, bool) {}
};

template <class T>
struct OutSlot;
template <class U>
struct OutSlot<U*> {
    using Traits = ArgTraits<U>;
    U value{};

    HRESULT Load(const MemberDesc&, CallArgs& args, uint32_t index, bool retval, uint32_t* argErr) {
        if (retval || !args.slot[index])
            return S_OK;
        Variant current;
        const HRESULT hr = LoadOut(args, index, Traits::vt, current, argErr);
        if (FAILED(hr))
            return hr;
        if (current.vt != VT_EMPTY || Traits::vt == VT_VARIANT)
            Traits::Take(current, value);
        return S_OK;
    }
    U* Pass() { return &value; }
    void Finish(bool ok, CallArgs& args, uint32_t index, VARIANT* result, bool retval) {
        if (ok && retval && result) {
            Traits::Put(*result, value);
            return;
        }
        VARIANT* arg = retval ? nullptr : args.slot[index];
        if (ok && arg && arg->vt == (VT_BYREF | VT_VARIANT)) {
            VariantClear(arg->pvarVal);
            Traits::Put(*arg->pvarVal, value);
            return;
        }
        if (ok && arg && IsByRefOf(arg, Traits::vt)) {
            U* target = static_cast<U*>(arg->byref);
            Traits::Free(*target);
            *target = value;
            return;
        }
        Traits::Free(value);
    }
};

template <class T>
using Slot = std::conditional_t<kIsOut<T>, OutSlot<T>, InSlot<T>>;

template <auto Pmf>
struct MemberThunk;

template <class C, class... A, HRESULT (C::*Pmf)(A...)>
struct MemberThunk<Pmf> {
    static constexpr uint32_t kCount = sizeof...(A);
    static constexpr bool kLastIsOut = [] {
        if constexpr (sizeof...(A) == 0) {
            return false;
        } else {
            return kIsOut<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
        }
    }();

    static HRESULT Call(IUnknown* self, const MemberDesc& m, CallArgs& args, VARIANT* result,
                        uint32_t* argErr) {
        return CallWith(static_cast<C*>(self), m, args, result, argErr, std::index_sequence_for<A...>{});
    }

    template <size_t... I>
    static HRESULT CallWith(C* obj, [[maybe_unused]] const MemberDesc& m, CallArgs& args,
                            [[maybe_unused]] VARIANT* result, [[maybe_unused]] uint32_t* argErr,
                            std::index_sequence<I...>) {
        // Not named "slots": Qt defines that word as a macro, and the manager includes both.
        std::tuple<Slot<A>...> argumentSlots;
        HRESULT hr = S_OK;
        [[maybe_unused]] const auto isRetval = [&](size_t i) { return m.retval && i + 1 == sizeof...(A); };
        // A member without parameters has nothing to load or finish.
        if constexpr (sizeof...(A) > 0) {
            ((SUCCEEDED(hr) &&
              FAILED(hr = std::get<I>(argumentSlots).Load(m, args, static_cast<uint32_t>(I), isRetval(I), argErr))) ||
             ...);
        }
        if (SUCCEEDED(hr)) {
            args.called = true;
            hr = (obj->*Pmf)(std::get<I>(argumentSlots).Pass()...);
        }
        if constexpr (sizeof...(A) > 0) {
            (std::get<I>(argumentSlots).Finish(args.called && SUCCEEDED(hr), args, static_cast<uint32_t>(I), result,
                                       isRetval(I)),
             ...);
        }
        return hr;
    }
};

MemberDesc MakeMember(DISPID id, std::u16string_view name, MemberKind kind,
                      std::initializer_list<ParamSpec> params, uint32_t cppParams, bool lastIsOut,
                      MemberOptions options, Thunk thunk);

}  // namespace detail

namespace detail {
template <auto Pmf>
MemberDesc Describe(DISPID id, std::u16string_view name, MemberKind kind,
                    std::initializer_list<ParamSpec> params, MemberOptions options) {
    using T = MemberThunk<Pmf>;
    return MakeMember(id, name, kind, params, T::kCount, T::kLastIsOut, options, &T::Call);
}
}  // namespace detail

template <auto Pmf>
MemberDesc Method(DISPID id, std::u16string_view name, std::initializer_list<ParamSpec> params = {},
                  MemberOptions options = {}) {
    return detail::Describe<Pmf>(id, name, MemberKind::Method, params, options);
}

template <auto Pmf>
MemberDesc PropGet(DISPID id, std::u16string_view name, std::initializer_list<ParamSpec> params = {},
                   MemberOptions options = {}) {
    return detail::Describe<Pmf>(id, name, MemberKind::PropertyGet, params, options);
}

// The value is the last parameter; the others are indices.
template <auto Pmf>
MemberDesc PropPut(DISPID id, std::u16string_view name, std::initializer_list<ParamSpec> params = {}) {
    return detail::Describe<Pmf>(id, name, MemberKind::PropertyPut, params, kNoRetval);
}

template <auto Pmf>
MemberDesc PropPutRef(DISPID id, std::u16string_view name, std::initializer_list<ParamSpec> params = {}) {
    return detail::Describe<Pmf>(id, name, MemberKind::PropertyPutRef, params, kNoRetval);
}

}  // namespace orvcom
