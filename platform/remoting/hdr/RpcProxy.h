// Proxies of remote objects, and how an interface is made to cross processes.
//
// An interface other than IUnknown and IDispatch crosses through its dispatch description. Declare
// a typed proxy whose methods forward, one line each, and register it in one .cpp file of every
// program that uses the interface across processes (both ends):
//
//   class FooProxy final : public orvrpc::TypedProxy<IFoo> {
//   public:
//       using TypedProxy::TypedProxy;
//       HRESULT get_Name(BSTR* name) override { return Forward<&IFoo::get_Name>(name); }
//       HRESULT Notify(int32_t id, BSTR text) override { return Forward<&IFoo::Notify>(id, text); }
//   };
//   ORV_RPC_INTERFACE(IFoo, FooProxy, {.oneWay = {7}});  // Notify (DISPID 7) returns at once
//
// - Arguments go as the described types; a pointer is an [out] (or [in, out]) argument whose
//   current value travels and is replaced by what the member wrote, as in-process dispatch does;
//   the last pointer of a member with a retval receives the result.
// - A one-way member returns S_OK as soon as the call is sent; the receiver handles one-way calls
//   in order on a thread of their own.
// - A proxy answers QueryInterface for IUnknown, IDispatch, ISupportErrorInfo and every registered
//   interface the remote object answers (asked once, then kept); other interfaces E_NOINTERFACE.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "RpcChannel.h"

namespace orvrpc {

// Answered by a proxy only: finds the Proxy behind an interface pointer.
inline constexpr IID IID_IRpcProxy = orvcom::Guid("6F2C1E90-5A37-4B7E-9D1C-7A0B3C2E8F41");

class ProxyFacet {
public:
    virtual ~ProxyFacet() = default;
    virtual IUnknown* Interface() = 0;
};

using ProxyFactory = std::unique_ptr<ProxyFacet> (*)(Proxy* owner);

struct InterfaceOptions {
    std::vector<DISPID> oneWay;
};

struct InterfaceInfo {
    const orvcom::DispatchInterface* description = nullptr;
    ProxyFactory factory = nullptr;
    InterfaceOptions options;
    bool IsOneWay(DISPID id) const;
};

void RegisterInterface(const IID& iid, InterfaceInfo info);
// Takes back the registration of `iid` while it still holds `description` (the library that made it
// unloads); other registrations are left alone.
void UnregisterInterface(const IID& iid, const orvcom::DispatchInterface* description);
// The registration of `iid`, or null.
const InterfaceInfo* FindInterface(const IID& iid);

class Proxy final : public IDispatch, public ISupportErrorInfo {
public:
    Proxy(std::shared_ptr<Channel> channel, uint64_t id) : channel_(std::move(channel)), id_(id) {}
    ~Proxy();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    uint32_t AddRef() override { return static_cast<uint32_t>(refs_.fetch_add(1) + 1); }
    uint32_t Release() override;

    HRESULT GetTypeInfoCount(uint32_t* pctinfo) override;
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, const OLECHAR* const* rgszNames, uint32_t cNames, LCID lcid,
                          DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, uint32_t* puArgErr) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    IUnknown* Identity() { return static_cast<IDispatch*>(this); }
    uint64_t Id() const { return id_; }
    Channel& Owner() const { return *channel_; }
    const std::shared_ptr<Channel>& OwnerPtr() const { return channel_; }

    // Counts, changed under the channel's lock only.
    uint64_t held = 1;  // references of the remote object this proxy stands for
    // Adds a reference unless the count already reached 0.
    bool TryAddRef();

private:
    std::shared_ptr<Channel> channel_;
    const uint64_t id_;
    std::atomic<int32_t> refs_{1};
    std::mutex facetsMutex_;
    std::vector<std::pair<IID, std::unique_ptr<ProxyFacet>>> facets_;
    std::vector<IID> refused_;
};

namespace detail {

template <class Itf, auto Pmf>
const orvcom::MemberDesc& MemberOf() {
    static const orvcom::MemberDesc* const m = [] {
        const orvcom::Thunk thunk = &orvcom::detail::MemberThunk<Pmf>::Call;
        const orvcom::MemberDesc* found = orvcom::DispatchTraits<Itf>::Description().FindByThunk(thunk);
        if (!found)
            std::abort();  // a forwarded member missing from the description: a programming error
        return found;
    }();
    return *m;
}

uint16_t FlagsOf(const orvcom::MemberDesc& m);

// One argument of a forwarded call, made from (value, whether it is sent).
template <class T, bool Out = orvcom::detail::kIsOut<T>>
struct ForwardArg {
    using Traits = orvcom::detail::ArgTraits<T>;
    VARIANT arg{};
    explicit ForwardArg(std::pair<T, bool> init) { Traits::Put(arg, init.first); }  // borrowed
    VARIANT Arg() { return arg; }
    void Finish(bool) {}
};

template <class U>
struct ForwardArg<U*, true> {
    using Traits = orvcom::detail::ArgTraits<U>;
    U* target = nullptr;
    orvcom::Variant value;  // the current value out, what the member wrote back
    explicit ForwardArg(std::pair<U*, bool> init) {
        if (!init.second)
            return;  // the retval: nothing to read
        target = init.first;
        if (target) {
            VARIANT view;
            VariantInit(&view);
            Traits::Put(view, *target);
            VariantCopy(&value, &view);
        }
    }
    ForwardArg(const ForwardArg&) = delete;
    VARIANT Arg() {
        VARIANT v;
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = &value;
        return v;
    }
    void Finish(bool ok) {
        if (!ok || !target)
            return;
        if (Traits::vt != VT_VARIANT && value.vt != Traits::vt && FAILED(value.ChangeType(Traits::vt)))
            return;
        Traits::Free(*target);
        Traits::Take(value, *target);
    }
};

// An id goes as a string of its own, freed once sent.
template <>
struct ForwardArg<GUID, false> {
    VARIANT arg{};
    explicit ForwardArg(std::pair<GUID, bool> init) { orvcom::detail::ArgTraits<GUID>::Put(arg, init.first); }
    ForwardArg(const ForwardArg&) = delete;
    ~ForwardArg() { VariantClear(&arg); }
    VARIANT Arg() { return arg; }
    void Finish(bool) {}
};

template <class U>
HRESULT TakeResult(VARIANT& result, U* out) {
    using Traits = orvcom::detail::ArgTraits<U>;
    if (!out) {
        VariantClear(&result);
        return S_OK;
    }
    if (Traits::vt != VT_VARIANT && result.vt != Traits::vt) {
        const HRESULT hr = VariantChangeType(&result, &result, 0, Traits::vt);
        if (FAILED(hr)) {
            VariantClear(&result);
            return hr;
        }
    }
    return Traits::Take(result, *out);
}

}  // namespace detail

// The part of a typed proxy that every interface needs; IDispatch-based interfaces get its members
// served by the interface's description.
template <class Itf, bool = std::is_base_of_v<IDispatch, Itf>>
class TypedProxyBase : public Itf, public ProxyFacet {
public:
    explicit TypedProxyBase(Proxy* owner) : owner_(owner) {}
    IUnknown* Interface() override { return static_cast<Itf*>(this); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }

protected:
    Proxy* owner_;
};

template <class Itf>
class TypedProxyBase<Itf, true> : public TypedProxyBase<Itf, false> {
public:
    using TypedProxyBase<Itf, false>::TypedProxyBase;
    HRESULT GetTypeInfoCount(uint32_t* pctinfo) override { return this->owner_->GetTypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(uint32_t i, LCID lcid, ITypeInfo** pp) override {
        return this->owner_->GetTypeInfo(i, lcid, pp);
    }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* names, uint32_t count, LCID, DISPID* ids) override {
        return orvcom::DispatchTraits<Itf>::Description().GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, uint32_t* argErr) override {
        const InterfaceInfo* info = FindInterface(Itf::iid);
        return this->owner_->Owner().Call(this->owner_->Id(), Itf::iid, id, flags, lcid, params, result,
                                          excepInfo, argErr, info && info->IsOneWay(id));
    }
};

template <class Itf>
class TypedProxy : public TypedProxyBase<Itf> {
public:
    using TypedProxyBase<Itf>::TypedProxyBase;

protected:
    template <auto Pmf, class... A>
    HRESULT Forward(A... args) {
        return ForwardWith<Pmf>(std::index_sequence_for<A...>{}, args...);
    }

private:
    template <auto Pmf, size_t... I, class... A>
    HRESULT ForwardWith(std::index_sequence<I...>, A... args) {
        const orvcom::MemberDesc& m = detail::MemberOf<Itf, Pmf>();
        constexpr size_t n = sizeof...(A);
        const size_t sent = m.retval ? n - 1 : n;
        [[maybe_unused]] std::tuple<detail::ForwardArg<A>...> boxes(std::pair<A, bool>(args, I < sent)...);
        std::array<VARIANT, n + 1> rgvarg{};
        ((I < sent ? (rgvarg[sent - 1 - I] = std::get<I>(boxes).Arg(), 0) : 0), ...);
        DISPID put = DISPID_PROPERTYPUT;
        const uint16_t flags = detail::FlagsOf(m);
        const bool isPut = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        DISPPARAMS dp{rgvarg.data(), isPut ? &put : nullptr, static_cast<uint32_t>(sent), isPut ? 1u : 0u};
        VARIANT result;
        VariantInit(&result);
        const InterfaceInfo* info = FindInterface(Itf::iid);
        HRESULT hr = this->owner_->Owner().Call(this->owner_->Id(), Itf::iid, m.dispid, flags,
                                                LOCALE_USER_DEFAULT, &dp, m.retval ? &result : nullptr,
                                                nullptr, nullptr, info && info->IsOneWay(m.dispid));
        ((I < sent ? std::get<I>(boxes).Finish(SUCCEEDED(hr)) : void()), ...);
        if constexpr (n > 0) {
            using Last = std::tuple_element_t<n - 1, std::tuple<A...>>;
            if constexpr (orvcom::detail::kIsOut<Last>) {
                if (m.retval && SUCCEEDED(hr)) {
                    const HRESULT taken =
                        detail::TakeResult(result, std::get<n - 1>(std::forward_as_tuple(args...)));
                    if (FAILED(taken))
                        hr = taken;
                }
            }
        }
        VariantClear(&result);
        return hr;
    }
};

template <class Itf, class ProxyClass>
struct InterfaceRegistrar {
    explicit InterfaceRegistrar(InterfaceOptions options = {}) {
        InterfaceInfo info;
        info.description = &orvcom::DispatchTraits<Itf>::Description();
        info.factory = [](Proxy* owner) -> std::unique_ptr<ProxyFacet> {
            return std::make_unique<ProxyClass>(owner);
        };
        info.options = std::move(options);
        RegisterInterface(Itf::iid, std::move(info));
    }
    // The description and the factory lie in the registering library, which may be unloaded.
    ~InterfaceRegistrar() { UnregisterInterface(Itf::iid, &orvcom::DispatchTraits<Itf>::Description()); }
    InterfaceRegistrar(const InterfaceRegistrar&) = delete;
    InterfaceRegistrar& operator=(const InterfaceRegistrar&) = delete;
};

#define ORV_RPC_CONCAT2(a, b) a##b
#define ORV_RPC_CONCAT(a, b) ORV_RPC_CONCAT2(a, b)
#define ORV_RPC_INTERFACE(Itf, ProxyClass, ...)                                                 \
    static const ::orvrpc::InterfaceRegistrar<Itf, ProxyClass> ORV_RPC_CONCAT(orvRpcInterface_, \
                                                                              __COUNTER__)(__VA_ARGS__)

}  // namespace orvrpc
