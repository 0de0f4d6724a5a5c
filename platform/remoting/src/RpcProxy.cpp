/*
 * Keeps the process-wide table of interfaces that can be remoted, and implements the client-side
 * object that stands for a remote one. A proxy holds its channel and the remote object's id, and
 * passes the IDispatch calls that need the object to that channel. QueryInterface joins the two
 * halves: it looks an interface up in the table, asks the remote object for it, and then has the
 * table's factory build a facet. Facets and refusals are remembered in the proxy, so a repeated
 * query needs no round trip.
 */
#include "RpcProxy.h"

#include <algorithm>
#include <map>
#include <shared_mutex>

namespace orvrpc {

namespace {

struct Interfaces {
    std::shared_mutex mutex;
    std::map<IID, InterfaceInfo> byIid;
};

// Created on first use, so a registration running during static initialisation finds a constructed
// table whatever the order of the source files.
Interfaces& AllInterfaces() {
    static Interfaces interfaces;
    return interfaces;
}

}  // namespace

bool InterfaceInfo::IsOneWay(DISPID id) const {
    return std::find(options.oneWay.begin(), options.oneWay.end(), id) != options.oneWay.end();
}

void RegisterInterface(const IID& iid, InterfaceInfo info) {
    Interfaces& all = AllInterfaces();
    std::unique_lock lock(all.mutex);
    all.byIid[iid] = std::move(info);
}

// Takes an entry back only if it still carries the caller's description; a later registration of
// the same IID with another description stays in place.
void UnregisterInterface(const IID& iid, const orvcom::DispatchInterface* description) {
    Interfaces& all = AllInterfaces();
    std::unique_lock lock(all.mutex);
    auto it = all.byIid.find(iid);
    if (it != all.byIid.end() && it->second.description == description)
        it->second = InterfaceInfo{};
}

const InterfaceInfo* FindInterface(const IID& iid) {
    Interfaces& all = AllInterfaces();
    std::shared_lock lock(all.mutex);
    auto it = all.byIid.find(iid);
    // Entries are never removed, so the pointer stays valid; a taken-back one has no description.
    return it == all.byIid.end() || !it->second.description ? nullptr : &it->second;
}

namespace detail {
uint16_t FlagsOf(const orvcom::MemberDesc& m) {
    switch (m.kind) {
        case orvcom::MemberKind::PropertyGet:
            return DISPATCH_PROPERTYGET;
        case orvcom::MemberKind::PropertyPut:
            return DISPATCH_PROPERTYPUT;
        case orvcom::MemberKind::PropertyPutRef:
            return DISPATCH_PROPERTYPUTREF;
        default:
            return DISPATCH_METHOD;
    }
}
}  // namespace detail

Proxy::~Proxy() = default;

// Takes a reference only while one still exists, so a proxy already on its way out is not revived.
// If the count falls from 1 to 0 between load and exchange, the exchange fails, n becomes 0 and
// the answer is false.
bool Proxy::TryAddRef() {
    int32_t n = refs_.load();
    while (n > 0) {
        if (refs_.compare_exchange_weak(n, n + 1))
            return true;
    }
    return false;
}

uint32_t Proxy::Release() {
    const int32_t n = refs_.fetch_sub(1) - 1;
    if (n == 0) {
        // delete destroys channel_, so this copy keeps the channel alive to the end of the block.
        // ProxyGone comes first, while the proxy pointer is still valid.
        std::shared_ptr<Channel> keep = channel_;
        keep->ProxyGone(this);
        delete this;
    }
    return static_cast<uint32_t>(n);
}

HRESULT Proxy::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Both ids give the same pointer, as COM identity requires of IUnknown.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *ppv = static_cast<IDispatch*>(this);
    } else if (riid == IID_IRpcProxy) {
        *ppv = this;
    } else if (riid == IID_ISupportErrorInfo) {
        *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
        {
            // Held only for the lookup, not across the remote query below, so a slow peer does not
            // block other threads' lookups.
            std::lock_guard lock(facetsMutex_);
            for (auto& [iid, facet] : facets_) {
                if (iid == riid)
                    *ppv = facet->Interface();
            }
            if (!*ppv && std::find(refused_.begin(), refused_.end(), riid) != refused_.end())
                return E_NOINTERFACE;
        }
        if (!*ppv) {
            const InterfaceInfo* info = FindInterface(riid);
            if (!info)
                return E_NOINTERFACE;
            const HRESULT hr = channel_->Query(id_, riid);
            std::lock_guard lock(facetsMutex_);
            if (FAILED(hr)) {
                // Only a plain refusal is remembered; another failure, such as a lost call, may
                // not recur, so the next query asks again.
                if (hr == E_NOINTERFACE)
                    refused_.push_back(riid);
                return hr;
            }
            // Another thread may have added the facet while the lock was free; using it keeps one
            // pointer for each IID.
            for (auto& [iid, facet] : facets_) {
                if (iid == riid)
                    *ppv = facet->Interface();
            }
            if (!*ppv) {
                facets_.emplace_back(riid, info->factory(this));
                *ppv = facets_.back().second->Interface();
            }
        }
    }
    // The reference is counted on the proxy, also when the pointer handed out belongs to a facet.
    AddRef();
    return S_OK;
}

HRESULT Proxy::GetTypeInfoCount(uint32_t* pctinfo) {
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT Proxy::GetTypeInfo(uint32_t, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT Proxy::GetIDsOfNames(REFIID, const OLECHAR* const* rgszNames, uint32_t cNames, LCID lcid,
                             DISPID* rgDispId) {
    return channel_->GetIDsOfNames(id_, rgszNames, cNames, lcid, rgDispId);
}

HRESULT Proxy::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, uint32_t* puArgErr) {
    // IDispatch reserves riid, which must be IID_NULL; anything else is refused without a remote
    // call.
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    return channel_->Call(id_, IID_IDispatch, dispIdMember, wFlags, lcid, pDispParams, pVarResult, pExcepInfo,
                          puArgErr, false);
}

HRESULT Proxy::InterfaceSupportsErrorInfo(REFIID riid) {
    return channel_->SupportsErrorInfo(id_, riid);
}

}  // namespace orvrpc
