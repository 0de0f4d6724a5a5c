// The instance manager's identifiers, descriptions and proxies.
#include "ORVSvrMgrLib.h"

#include "ORVServerProxy.h"

extern "C" {
// The three values differ only in the last digit of the first group, so they are easy to mix up. A
// const object is local to its file in C++ unless declared extern before, which is why the header
// has to come first for other files to link to these.
const GUID LIBID_ORVSVRMGRLib = orvcom::Guid("{C42196B3-A733-11D2-AD73-0008C7E0E2C0}");
const CLSID CLSID_ORVServerManager = orvcom::Guid("{C42196B4-A733-11D2-AD73-0008C7E0E2C0}");
const GUID APPID_ORVSvrMgr = orvcom::Guid("{C42196B0-A733-11D2-AD73-0008C7E0E2C0}");
}

namespace orvcom {

// Both properties are read-only, having a PropGet and no setter, and their out pointers are return
// values, so no argument is named.
const DispatchInterface& DispatchTraits<IORVServerInstance>::Description() {
    using I = IORVServerInstance;
    static const DispatchInterface d(u"IORVServerInstance", I::iid, nullptr,
                                     {
                                         PropGet<&I::get_ServerName>(1, u"ServerName"),
                                         PropGet<&I::get_IsRunning>(2, u"IsRunning"),
                                         Method<&I::AbortExecution>(3, u"AbortExecution"),
                                     });
    return d;
}

// Not derived from IORVServerInstance, so it has no base description and its DISPIDs start at 1 as
// well.
const DispatchInterface& DispatchTraits<IORVServerManager>::Description() {
    using M = IORVServerManager;
    static const DispatchInterface d(u"IORVServerManager", M::iid, nullptr,
                                     {
                                         PropGet<&M::get_RunningServers>(1, u"RunningServers"),
                                         Method<&M::KillServer>(2, u"KillServer", {Arg(u"prmServerName")}),
                                         Method<&M::Advise>(3, u"Advise", {Arg(u"prmServer")}),
                                         Method<&M::Unadvise>(4, u"Unadvise", {Arg(u"prmServer")}),
                                     });
    return d;
}

}  // namespace orvcom

namespace {


// The inherited constructors are enough, as the proxy keeps no state of its own; a null name or
// running pointer is refused by Forward.
class ServerInstanceProxy final : public ORVServerProxy<IORVServerInstance> {
public:
    using I = IORVServerInstance;
    using ORVServerProxy::ORVServerProxy;
    HRESULT get_ServerName(BSTR* name) override { return Forward<&I::get_ServerName>(name); }
    HRESULT get_IsRunning(VARIANT_BOOL* running) override { return Forward<&I::get_IsRunning>(running); }
    HRESULT AbortExecution() override { return Forward<&I::AbortExecution>(); }
};

class ServerManagerProxy final : public ORVServerProxy<IORVServerManager> {
public:
    using M = IORVServerManager;
    using ORVServerProxy::ORVServerProxy;
    HRESULT get_RunningServers(VARIANT* names) override { return Forward<&M::get_RunningServers>(names); }
    HRESULT KillServer(BSTR name) override { return Forward<&M::KillServer>(name); }
    // Unlike the Advise of COM connection points, this returns no cookie, so Unadvise is given the
    // server object itself.
    HRESULT Advise(IUnknown* server) override { return Forward<&M::Advise>(server); }
    HRESULT Unadvise(IUnknown* server) override { return Forward<&M::Unadvise>(server); }
};

}  // namespace

// Neither interface lists a one-way method, so a caller of KillServer or AbortExecution gets the
// result of the call.
ORV_RPC_INTERFACE(IORVServerInstance, ServerInstanceProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IORVServerManager, ServerManagerProxy, orvrpc::InterfaceOptions{});
