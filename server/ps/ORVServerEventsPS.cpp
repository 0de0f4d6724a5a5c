// The descriptions and proxies of the main object's event interfaces and of the abort object.
#include "ORVServerLib.h"
#include "ORVServerProxy.h"

namespace orvcom {

// The table is a function-local static: the first call builds it, C++ guarantees that this happens
// once even when threads arrive together, and the returned reference stays good until the program
// exits. The null stands where a derived interface names its base's description.
const DispatchInterface& DispatchTraits<IORVServerMainEvents>::Description() {
    using E = IORVServerMainEvents;
    static const DispatchInterface d(u"IORVServerMainEvents", E::iid, nullptr,
                                     {Method<&E::OnOutput>(1, u"OnOutput",
                                                           {Arg(u"prmId"), Arg(u"prmType"), Arg(u"prmText")})});
    return d;
}

// OnOutput is listed again under number 1 instead of being taken from a base description, so a
// change to its number or arguments has to be made in both event tables.
const DispatchInterface& DispatchTraits<IORVServerMainEvents2>::Description() {
    using E = IORVServerMainEvents2;
    static const DispatchInterface d(
        u"IORVServerMainEvents2", E::iid, nullptr,
        {
            Method<&E::OnOutput>(1, u"OnOutput", {Arg(u"prmId"), Arg(u"prmType"), Arg(u"prmText")}),
            Method<&E::OnAsyncExecTerminated>(2, u"OnAsyncExecTerminated",
                                              {Arg(u"prmAborted"), Arg(u"prmErrorLevel"), Arg(u"prmErrorText")}),
        });
    return d;
}

const DispatchInterface& DispatchTraits<IORVAbortObject>::Description() {
    using A = IORVAbortObject;
    static const DispatchInterface d(u"IORVAbortObject", A::iid, nullptr,
                                     {Method<&A::SetAbort>(1, u"SetAbort", {Arg(u"prmTimeoutBeforeKilling")})});
    return d;
}

}  // namespace orvcom

namespace {

// The override passes its arguments on unchanged; the member pointer given to Forward tells it
// which method of the interface is called.
class MainEventsProxy final : public ORVServerProxy<IORVServerMainEvents> {
public:
    using ORVServerProxy::ORVServerProxy;
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override {
        return Forward<&IORVServerMainEvents::OnOutput>(id, type, text);
    }
};

class MainEvents2Proxy final : public ORVServerProxy<IORVServerMainEvents2> {
public:
    using E = IORVServerMainEvents2;
    using ORVServerProxy::ORVServerProxy;
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override { return Forward<&E::OnOutput>(id, type, text); }
    HRESULT OnAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR errorText) override {
        return Forward<&E::OnAsyncExecTerminated>(aborted, errorLevel, errorText);
    }
};

class AbortObjectProxy final : public ORVServerProxy<IORVAbortObject> {
public:
    using ORVServerProxy::ORVServerProxy;
    HRESULT SetAbort(int32_t timeout) override { return Forward<&IORVAbortObject::SetAbort>(timeout); }
};

}  // namespace

// OnOutput (DISPID 1) is one-way: the main never waits for a client to show a line.
ORV_RPC_INTERFACE(IORVServerMainEvents, MainEventsProxy, {.oneWay = {1}});
// The 1 is OnOutput's number in the description, so the two must change together.
// OnAsyncExecTerminated, number 2, is not in the one-way list.
ORV_RPC_INTERFACE(IORVServerMainEvents2, MainEvents2Proxy, {.oneWay = {1}});
// SetAbort's HRESULT comes back through Forward; no method is named one-way here.
ORV_RPC_INTERFACE(IORVAbortObject, AbortObjectProxy, orvrpc::InterfaceOptions{});
