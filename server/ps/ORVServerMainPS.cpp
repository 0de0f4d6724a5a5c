// The descriptions and proxies of the main object's interfaces.
#include "ORVServerLib.h"
#include "ORVServerProxy.h"

namespace orvcom {

// Numbers 1 to 11 belong to this interface, and the later versions continue from 12 through their
// base descriptions. The names follow the C++ parameter order. With kNoRetval every parameter is
// named, out pointers included; without it a trailing out pointer stays unnamed, as in
// get_ThreadName, which has two parameters but lists only prmId.
const DispatchInterface& DispatchTraits<IORVServerMain>::Description() {
    using M = IORVServerMain;
    static const DispatchInterface d(
        u"IORVServerMain", M::iid, nullptr,
        {
            Method<&M::Init>(1, u"Init", {Arg(u"InitStr")}),
            Method<&M::Execute>(2, u"Execute", {Arg(u"Profile")}),
            Method<&M::GetMetaInformation>(3, u"GetMetaInformation",
                                           {Arg(u"CompInstanceId"), Arg(u"MetaInfo")}, kNoRetval),
            Method<&M::GetMetaInformationByName>(4, u"GetMetaInformationByName",
                                                 {Arg(u"CompInstanceName"), Arg(u"MetaInfo")}, kNoRetval),
            PropGet<&M::get_ThreadName>(5, u"ThreadName", {Arg(u"prmId")}),
            Method<&M::AbortExecution>(6, u"AbortExecution"),
            Method<&M::ValidateScript>(7, u"ValidateScript",
                                       {Arg(u"prmCode"), Arg(u"prmError"), Arg(u"prmFileName")}, kNoRetval),
            Method<&M::GetVersionInfo>(8, u"GetVersionInfo", {Arg(u"prmVersionInfo")}, kNoRetval),
            Method<&M::IsRunning>(9, u"IsRunning", {Arg(u"prmIsRunning")}, kNoRetval),
            Method<&M::GetJobId>(10, u"GetJobId", {Arg(u"prmJobId")}, kNoRetval),
            Method<&M::GetInternalVersion>(11, u"GetInternalVersion", {Arg(u"prmVersionId")}, kNoRetval),
        });
    return d;
}

// Asking for the base's description here builds that table first, so the stored pointer refers to
// a finished static that is also destroyed after this one. The chain runs back version by version:
// a first request for IORVServerMain6 builds all six tables, beginning with IORVServerMain. Only
// the added method is listed, under the next free number.
const DispatchInterface& DispatchTraits<IORVServerMain2>::Description() {
    using M = IORVServerMain2;
    static const DispatchInterface d(
        u"IORVServerMain2", M::iid, &DispatchTraits<IORVServerMain>::Description(),
        {Method<&M::Execute2>(12, u"Execute2", {Arg(u"Profile"), Arg(u"Aborted"), Arg(u"ErrorLevel")},
                              kNoRetval)});
    return d;
}

const DispatchInterface& DispatchTraits<IORVServerMain3>::Description() {
    using M = IORVServerMain3;
    static const DispatchInterface d(u"IORVServerMain3", M::iid,
                                     &DispatchTraits<IORVServerMain2>::Description(),
                                     {Method<&M::Init2>(13, u"Init2", {Arg(u"InitStr")})});
    return d;
}

// The method's one parameter, the out pointer for the answer, has no Arg and the entry no
// kNoRetval, so it is described as the result, unlike IsRunning, which names its pointer as an
// argument.
const DispatchInterface& DispatchTraits<IORVServerMain4>::Description() {
    using M = IORVServerMain4;
    static const DispatchInterface d(
        u"IORVServerMain4", M::iid, &DispatchTraits<IORVServerMain3>::Description(),
        {Method<&M::IsAProfileRunningOnThisDB>(14, u"IsAProfileRunningOnThisDB")});
    return d;
}

const DispatchInterface& DispatchTraits<IORVServerMain5>::Description() {
    using M = IORVServerMain5;
    static const DispatchInterface d(u"IORVServerMain5", M::iid,
                                     &DispatchTraits<IORVServerMain4>::Description(),
                                     {Method<&M::AsyncExecute>(15, u"AsyncExecute", {Arg(u"Profile")})});
    return d;
}

// The error pointer comes last here, while ValidateScript has it between the code and the file
// name. The names must keep each method's own order.
const DispatchInterface& DispatchTraits<IORVServerMain6>::Description() {
    using M = IORVServerMain6;
    static const DispatchInterface d(
        u"IORVServerMain6", M::iid, &DispatchTraits<IORVServerMain5>::Description(),
        {Method<&M::ValidateScriptEx>(16, u"ValidateScriptEx",
                                      {Arg(u"prmCode"), Arg(u"prmFileName"), Arg(u"prmError")}, kNoRetval)});
    return d;
}

}  // namespace orvcom

namespace {


// One set of forwarders serves every version of the interface: Itf is the interface the proxy
// stands for, while M stays IORVServerMain, which declares these methods. Each later template
// derives from the one before and adds its version's method, so a change here reaches all six
// proxies.
template <class Itf>
class MainProxyOf : public ORVServerProxy<Itf> {
public:
    using ORVServerProxy<Itf>::ORVServerProxy;
    using M = IORVServerMain;
    // The base class depends on Itf, so the compiler looks up Forward only through this->, and
    // needs the word template to read the following < as the start of template arguments.
    HRESULT Init(BSTR line) override { return this->template Forward<&M::Init>(line); }
    HRESULT Execute(BSTR profile) override { return this->template Forward<&M::Execute>(profile); }
    HRESULT GetMetaInformation(int32_t id, VARIANT* info) override {
        return this->template Forward<&M::GetMetaInformation>(id, info);
    }
    HRESULT GetMetaInformationByName(BSTR name, VARIANT* info) override {
        return this->template Forward<&M::GetMetaInformationByName>(name, info);
    }
    HRESULT get_ThreadName(uint32_t id, BSTR* name) override {
        return this->template Forward<&M::get_ThreadName>(id, name);
    }
    HRESULT AbortExecution() override { return this->template Forward<&M::AbortExecution>(); }
    // The out pointer is the middle argument; it must be forwarded in this order to match the
    // description's prmCode, prmError, prmFileName.
    HRESULT ValidateScript(BSTR code, BSTR* error, BSTR fileName) override {
        return this->template Forward<&M::ValidateScript>(code, error, fileName);
    }
    HRESULT GetVersionInfo(BSTR* text) override { return this->template Forward<&M::GetVersionInfo>(text); }
    HRESULT IsRunning(VARIANT_BOOL* running) override {
        return this->template Forward<&M::IsRunning>(running);
    }
    HRESULT GetJobId(int32_t* id) override { return this->template Forward<&M::GetJobId>(id); }
    HRESULT GetInternalVersion(int32_t* version) override {
        return this->template Forward<&M::GetInternalVersion>(version);
    }
};

// Stays a template although it adds one method, because the proxies of the later versions inherit
// it with their own Itf.
template <class Itf>
class Main2ProxyOf : public MainProxyOf<Itf> {
public:
    using MainProxyOf<Itf>::MainProxyOf;
    HRESULT Execute2(BSTR profile, VARIANT_BOOL* aborted, int32_t* errorLevel) override {
        return this->template Forward<&IORVServerMain2::Execute2>(profile, aborted, errorLevel);
    }
};

template <class Itf>
class Main3ProxyOf : public Main2ProxyOf<Itf> {
public:
    using Main2ProxyOf<Itf>::Main2ProxyOf;
    HRESULT Init2(BSTR line) override { return this->template Forward<&IORVServerMain3::Init2>(line); }
};

template <class Itf>
class Main4ProxyOf : public Main3ProxyOf<Itf> {
public:
    using Main3ProxyOf<Itf>::Main3ProxyOf;
    HRESULT IsAProfileRunningOnThisDB(VARIANT_BOOL* running) override {
        return this->template Forward<&IORVServerMain4::IsAProfileRunningOnThisDB>(running);
    }
};

template <class Itf>
class Main5ProxyOf : public Main4ProxyOf<Itf> {
public:
    using Main4ProxyOf<Itf>::Main4ProxyOf;
    HRESULT AsyncExecute(BSTR profile) override {
        return this->template Forward<&IORVServerMain5::AsyncExecute>(profile);
    }
};

// The end of the chain is an ordinary class: its base is a concrete type, so Forward is found
// without this->template. A further version would need this class turned into a template like the
// others.
class Main6Proxy final : public Main5ProxyOf<IORVServerMain6> {
public:
    using Main5ProxyOf::Main5ProxyOf;
    HRESULT ValidateScriptEx(BSTR code, BSTR fileName, BSTR* error) override {
        return Forward<&IORVServerMain6::ValidateScriptEx>(code, fileName, error);
    }
};

using MainProxy = MainProxyOf<IORVServerMain>;
using Main2Proxy = Main2ProxyOf<IORVServerMain2>;
using Main3Proxy = Main3ProxyOf<IORVServerMain3>;
using Main4Proxy = Main4ProxyOf<IORVServerMain4>;
using Main5Proxy = Main5ProxyOf<IORVServerMain5>;

}  // namespace

// Each version is registered on its own, with the proxy built for exactly that interface. None
// names a one-way method, unlike the event interfaces with OnOutput. A new version needs its
// description, its proxy and its line here.
ORV_RPC_INTERFACE(IORVServerMain, MainProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerMain2, Main2Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerMain3, Main3Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerMain4, Main4Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerMain5, Main5Proxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerMain6, Main6Proxy, orvrpc::InterfaceOptions{});
