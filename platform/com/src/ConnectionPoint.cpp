/*
 * Keeps the event sinks that clients register for one interface, and lets a container hand out its
 * connection points by that interface. Advise stores a counted sink under a new cookie and
 * Unadvise removes it by the same cookie. The mutex guards the sink list and the cookie counter,
 * and the code is arranged so that sinks are queried and released while it is not held.
 */
#include "ComConnectionPoint.h"

#include <algorithm>

namespace orvcom {

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Both accepted interfaces yield the same pointer, which keeps the IUnknown identity of the
    // point stable.
    if (riid != IUnknown::iid && riid != IConnectionPoint::iid)
        return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID)
        return E_POINTER;
    *pIID = sinkIid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC)
        return E_POINTER;
    *ppCPC = &container_;
    // The caller receives a counted pointer and must release it.
    container_.AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, uint32_t* pdwCookie) {
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    void* sink = nullptr;
    // Asking for sinkIid_ runs the sink's own code, so it happens before the lock is taken.
    if (FAILED(pUnkSink->QueryInterface(sinkIid_, &sink)) || !sink)
        return CONNECT_E_CANNOTCONNECT;
    // The answer is an interface pointer, which begins with its IUnknown.
    auto held = ComPtr<IUnknown>::Adopt(reinterpret_cast<IUnknown*>(sink));
    // Declared after held, the lock is destroyed first: on the early return below, the sink is
    // released with the mutex already free.
    std::lock_guard lock(mutex_);
    if (nextCookie_ == 0)
        return CONNECT_E_CANNOTCONNECT;  // every cookie has been used
    *pdwCookie = nextCookie_++;
    sinks_.emplace_back(*pdwCookie, std::move(held));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t dwCookie) {
    ComPtr<IUnknown> released;  // let go outside the lock: the sink may call back
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& e) { return e.first == dwCookie; });
        if (it == sinks_.end())
            return CONNECT_E_NOCONNECTION;
        // Moving the pointer out makes the erase below release nothing while the lock is held.
        released = std::move(it->second);
        sinks_.erase(it);
    }
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

size_t ConnectionPoint::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

// Swaps the whole list out under the lock and releases the sinks after it. The cookie counter is
// not reset, so an old cookie cannot match a later sink.
void ConnectionPoint::UnadviseAll() {
    std::vector<std::pair<uint32_t, ComPtr<IUnknown>>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(sinks_);
    }
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP)
        return E_POINTER;
    *ppCP = FindPoint(riid);
    if (!*ppCP)
        return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
}

// Each point has its own heap allocation, so the returned reference stays valid when points_
// grows.
ConnectionPoint& ConnectionPointContainerImpl::AddConnectionPoint(const IID& sinkIid) {
    points_.push_back(std::make_unique<ConnectionPoint>(*this, sinkIid));
    return *points_.back();
}

// Returns a borrowed pointer to the first match; FindConnectionPoint adds the reference for its
// caller.
ConnectionPoint* ConnectionPointContainerImpl::FindPoint(const IID& sinkIid) const {
    for (const auto& p : points_) {
        if (p->SinkIid() == sinkIid)
            return p.get();
    }
    return nullptr;
}

}  // namespace orvcom
