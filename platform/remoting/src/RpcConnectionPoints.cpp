// Connection points across processes: a client finds an object's point and advises its sink there,
// as in process. The enumerations are not offered (COM-lite has none).
#include "ComConnectionPoint.h"
#include "RpcProxy.h"

namespace orvcom {

// Of the container's methods only FindConnectionPoint is described, under id 2; ContainerProxy
// answers the enumeration locally.
template <>
struct DispatchTraits<IConnectionPointContainer> {
    static const DispatchInterface& Description() {
        using C = IConnectionPointContainer;
        // Built once on first use and returned by reference, so every caller sees the same
        // address; UnregisterInterface tells registrations apart by that address.
        static const DispatchInterface d(
            u"IConnectionPointContainer", C::iid, nullptr,
            {Method<&C::FindConnectionPoint>(2, u"FindConnectionPoint", {Arg(u"riid")})});
        return d;
    }
};

template <>
struct DispatchTraits<IConnectionPoint> {
    static const DispatchInterface& Description() {
        using P = IConnectionPoint;
        // Ids 3 and 4 cover the two calls that PointProxy forwards; its other three methods need
        // no entry, as they return E_NOTIMPL without a call.
        static const DispatchInterface d(u"IConnectionPoint", P::iid, nullptr,
                                         {
                                             Method<&P::Advise>(3, u"Advise", {Arg(u"pUnkSink")}),
                                             Method<&P::Unadvise>(4, u"Unadvise", {Arg(u"dwCookie")}),
                                         });
        return d;
    }
};

}  // namespace orvcom

namespace {

class ContainerProxy final : public orvrpc::TypedProxy<IConnectionPointContainer> {
public:
    using TypedProxy::TypedProxy;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        // A null out pointer is refused here, before any call goes to the channel.
        if (!point) {
            return E_POINTER;
        }
        return Forward<&IConnectionPointContainer::FindConnectionPoint>(riid, point);
    }
};

class PointProxy final : public orvrpc::TypedProxy<IConnectionPoint> {
public:
    using TypedProxy::TypedProxy;
    HRESULT GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    // Only the cookie is checked locally; the sink, null or not, is handed to Forward as it is.
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
        if (!cookie) {
            return E_POINTER;
        }
        return Forward<&IConnectionPoint::Advise>(sink, cookie);
    }
    // The cookie is the one Advise returned. It is not checked here, so an unknown one is for the
    // other side to judge.
    HRESULT Unadvise(uint32_t cookie) override { return Forward<&IConnectionPoint::Unadvise>(cookie); }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
};

}  // namespace

// At global scope, because the macro names the proxy classes of the unnamed namespace above.
ORV_RPC_INTERFACE(IConnectionPointContainer, ContainerProxy, orvrpc::InterfaceOptions{});
ORV_RPC_INTERFACE(IConnectionPoint, PointProxy, orvrpc::InterfaceOptions{});
