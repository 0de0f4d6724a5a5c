// The identifiers of the server's type library ORVSERVERLib, its classes and its interfaces, kept in
// libORV23-ServerPS so that the server's processes and their clients share one copy of them.
//
//   if (clsid == CLSID_ORVServerSlave) { ... }
//
// All share the suffix -A733-11D2-AD73-0008C7E0E2C0.
#pragma once

#include "ComBase.h"
#include "ComDispatch.h"

#define ORV_SERVER_PS_API __attribute__((visibility("default")))

// {C42196C0-...}
extern "C" ORV_SERVER_PS_API const GUID LIBID_ORVSERVERLib;
// {C42196C3-...}: the main process, which runs profiles.
extern "C" ORV_SERVER_PS_API const CLSID CLSID_ORVServerMain;
// {C42196D2-...}: a slave process, which runs one action at a time.
extern "C" ORV_SERVER_PS_API const CLSID CLSID_ORVServerSlave;

// ---- The main object's events and the slave's abort object ---------------------------------------
// Described for late binding and carried between processes by the proxies of libORV23-ServerPS; an
// OnOutput call is one-way: it returns as soon as it is sent, and the sink's calls keep their order.

// Output of the main process to its clients: prmId 0 for the main's own text, else the output id of
// a slave (its name through ThreadName); prmType 0 normal, 1 warning, 2 error.
struct ORV_SERVER_PS_API IORVServerMainEvents : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196C2-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT OnOutput(int32_t prmId, int32_t prmType, BSTR prmText) = 0;

protected:
    ~IORVServerMainEvents() = default;
};

// The same output, and the end of an asynchronous run. Sinks of IORVServerMainEvents are called
// before those of this interface.
struct ORV_SERVER_PS_API IORVServerMainEvents2 : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196C8-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT OnOutput(int32_t prmId, int32_t prmType, BSTR prmText) = 0;
    virtual HRESULT OnAsyncExecTerminated(VARIANT_BOOL prmAborted, int32_t prmErrorLevel, BSTR prmErrorText) = 0;

protected:
    ~IORVServerMainEvents2() = default;
};

// A slave's way to stop the action it runs: below 0 at its next check, 0 at once (the slave process
// ends with 1), else after that many seconds of grace.
struct ORV_SERVER_PS_API IORVAbortObject : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C42196D5-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT SetAbort(int32_t prmTimeoutBeforeKilling) = 0;

protected:
    ~IORVAbortObject() = default;
};

namespace orvcom {
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMainEvents> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMainEvents2> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVAbortObject> {
    static const DispatchInterface& Description();
};
}  // namespace orvcom
