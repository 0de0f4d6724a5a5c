// Connection points: the way an object calls back the clients that listen to it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ComObject.h"

namespace orvcom {

// One outgoing interface of a container. It lives inside the container and shares its count.
// Cookies start at 1 and are never handed out twice by one point.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer& container, const IID& sinkIid)
        : container_(container), sinkIid_(sinkIid) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint() { UnadviseAll(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    uint32_t AddRef() override { return container_.AddRef(); }
    uint32_t Release() override { return container_.Release(); }

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // The sink is asked for the connection's interface: CONNECT_E_CANNOTCONNECT when it refuses.
    HRESULT Advise(IUnknown* pUnkSink, uint32_t* pdwCookie) override;
    HRESULT Unadvise(uint32_t dwCookie) override;  // CONNECT_E_NOCONNECTION for an unknown cookie
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;  // E_NOTIMPL

    const IID& SinkIid() const { return sinkIid_; }
    size_t ConnectionCount() const;

    // Counted references to the sinks connected now, for calling them outside any lock. Each is
    // the pointer the sink answered for the connection's interface.
    template <class Sink>
    std::vector<ComPtr<Sink>> Sinks() const {
        std::vector<ComPtr<Sink>> out;
        std::lock_guard lock(mutex_);
        out.reserve(sinks_.size());
        for (const auto& entry : sinks_)
            out.emplace_back(static_cast<Sink*>(entry.second.Get()));
        return out;
    }

    void UnadviseAll();

private:
    IConnectionPointContainer& container_;
    IID sinkIid_;
    mutable std::mutex mutex_;
    uint32_t nextCookie_ = 1;
    std::vector<std::pair<uint32_t, ComPtr<IUnknown>>> sinks_;
};

// For a class that offers connection points: derive from it, add the points in the constructor
// and answer IConnectionPointContainer in the interface table.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;  // E_NOTIMPL
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

protected:
    ConnectionPoint& AddConnectionPoint(const IID& sinkIid);
    ConnectionPoint* FindPoint(const IID& sinkIid) const;

private:
    std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

}  // namespace orvcom
