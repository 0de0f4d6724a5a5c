// The server-instance manager's identifiers and interfaces (type library ORVSVRMGRLib), kept in
// libORV23-ServerPS with their descriptions and proxies, so that the manager, the server's main
// process and any client share one copy of them.
//
//   orvcom::ComPtr<IORVServerManager> manager;
//   ORVCreateServerManager(manager.Put());       // starts the user's manager when none runs
//   manager->Advise(instance);                   // an object answering IORVServerInstance
//   ...                                          // the run
//   manager->Unadvise(instance);
//
// - `IORVServerManager` is dual (DISPIDs 1-4). Advise and Unadvise answer S_OK whatever the object
//   is, except that Advise refuses with CONNECT_E_ADVISELIMIT once 512 instances are registered.
//   RunningServers gives a VT_ARRAY | VT_BSTR of the names of the instances whose IsRunning is
//   true, in registration order; KillServer calls AbortExecution on every instance whose
//   ServerName equals the name without regard to case. Instances that fail a call are skipped.
// - ORVCreateServerManager creates the class as its registration says (the activator of
//   RpcActivation.h installed); without a registration the orv-instance-manager beside this
//   process's program serves the user, started on demand as a registered one is, so that servers
//   and listings find each other out of the box. No such program: REGDB_E_CLASSNOTREG.
// - `IORVServerInstance` is IUnknown-based and crosses processes through its description. The
//   manager holds one reference per registration; an instance whose process ended leaves the table
//   at once.
//
// All identifiers share the suffix -A733-11D2-AD73-0008C7E0E2C0.
#pragma once

#include "ComBase.h"
#include "ComDispatch.h"

#define ORV_SVRMGR_PS_API __attribute__((visibility("default")))

// {C42196B3-...}, version 1.0, "ORVSvrMgr 1.0 Type Library".
extern "C" ORV_SVRMGR_PS_API const GUID LIBID_ORVSVRMGRLib;
// {C42196B4-...}, "ORVServerManager Class".
extern "C" ORV_SVRMGR_PS_API const CLSID CLSID_ORVServerManager;
// {C42196B0-...}: the application id of the manager's program.
extern "C" ORV_SVRMGR_PS_API const GUID APPID_ORVSvrMgr;

inline constexpr const char16_t* kORVServerManagerProgId = u"ORVServer.ORVServerManager.1";
inline constexpr const char16_t* kORVServerManagerIndependentProgId = u"ORVServer.ORVServerManager";
inline constexpr const char16_t* kORVServerManagerDescription = u"ORVServerManager Class";

// What a server main process shows of itself to the manager.
struct IORVServerInstance : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C42196B6-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_ServerName(BSTR* prmServerName) = 0;     // 1
    virtual HRESULT get_IsRunning(VARIANT_BOOL* prmRetVal) = 0;  // 2
    virtual HRESULT AbortExecution() = 0;                        // 3

protected:
    ~IORVServerInstance() = default;
};

struct IORVServerManager : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196B5-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_RunningServers(VARIANT* prmRetVal) = 0;  // 1
    virtual HRESULT KillServer(BSTR prmServerName) = 0;          // 2
    virtual HRESULT Advise(IUnknown* prmServer) = 0;             // 3
    virtual HRESULT Unadvise(IUnknown* prmServer) = 0;           // 4

protected:
    ~IORVServerManager() = default;
};

ORV_SVRMGR_PS_API HRESULT ORVCreateServerManager(IORVServerManager** manager);

inline constexpr IID IID_IORVServerInstance = IORVServerInstance::iid;
inline constexpr IID IID_IORVServerManager = IORVServerManager::iid;

namespace orvcom {
template <>
struct ORV_SVRMGR_PS_API DispatchTraits<IORVServerInstance> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SVRMGR_PS_API DispatchTraits<IORVServerManager> {
    static const DispatchInterface& Description();
};
}  // namespace orvcom
