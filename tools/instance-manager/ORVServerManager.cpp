/*
 * Keeps the process-wide table of advised server instances and answers listing, kill and advise
 * calls on it. Clients reach the one object through the class factory. Advise, Unadvise and
 * DropDisconnected change the table under mutex_, while listing and killing walk a copy made by
 * Snapshot, so no call into another process holds the lock. The copy owns references: an instance
 * removed meanwhile stays valid until the walk ends and may still be called.
 */
#include "ORVServerManager.h"

#include "ComClassRegistry.h"
#include "KXString.h"
#include "RpcChannel.h"

namespace {

using orvcom::ComPtr;

// Answers the one manager of the process to every creation.
class ORVServerManagerFactory : public orvcom::ObjectRoot, public IClassFactory {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IClassFactory>(this, riid, ppv);
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        // Cleared before the aggregation check, so a refused caller finds null rather than an old
        // pointer.
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        return ORVServerManager::Instance().QueryInterface(riid, ppv);
    }
    // Counts nothing: a client's lock has no effect on how long the process lives.
    HRESULT LockServer(bool) override { return S_OK; }
};

// Gives an empty pointer for null and for an object without the interface; Advise and Unadvise
// answer both with S_OK and change nothing.
ComPtr<IORVServerInstance> InstanceOf(IUnknown* server) {
    ComPtr<IORVServerInstance> instance;
    if (server)
        server->QueryInterface(IORVServerInstance::iid, instance.PutVoid());
    return instance;
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return KXString(std::u16string(a)).IsEqual(KXString(std::u16string(b)), KXString::kIgnoreCase);
}

}  // namespace

ORVServerManager& ORVServerManager::Instance() {
    // Never released: clients of every channel share it until the process ends.
    static ORVServerManager* const one = [] {
        orvcom::Object<ORVServerManager>* made = nullptr;
        if (FAILED(orvcom::CreateObject(&made)))
            std::abort();
        // This reference has no matching Release, so the releases of clients cannot bring the
        // count to zero.
        made->AddRef();
        return made;
    }();
    return *one;
}

HRESULT ORVServerManager::RegisterClassObject() {
    ComPtr<IClassFactory> factory;
    HRESULT hr = orvcom::CreateInstance<ORVServerManagerFactory>(factory.Put());
    uint32_t cookie = 0;
    // The cookie is not kept, so the class object stays registered until the process ends.
    if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(CLSID_ORVServerManager, factory.Get(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
    return hr;
}

std::vector<ORVServerManager::Entry> ORVServerManager::Snapshot() const {
    std::lock_guard lock(mutex_);
    return instances_;
}

size_t ORVServerManager::InstanceCount() const {
    std::lock_guard lock(mutex_);
    return instances_.size();
}

HRESULT ORVServerManager::get_RunningServers(VARIANT* prmRetVal) {
    if (!prmRetVal)
        return E_POINTER;
    // Names are gathered before the array is made, so its size counts just the running instances
    // that gave a name.
    std::vector<orvcom::Bstr> names;
    for (const Entry& instance : Snapshot()) {
        VARIANT_BOOL running = VARIANT_FALSE;
        if (FAILED(instance->get_IsRunning(&running)) || running == VARIANT_FALSE)
            continue;
        orvcom::Bstr name;
        if (SUCCEEDED(instance->get_ServerName(name.Put())))
            names.push_back(std::move(name));
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<uint32_t>(names.size()));
    if (!array)
        return E_OUTOFMEMORY;
    for (int32_t i = 0; i < static_cast<int32_t>(names.size()); ++i) {
        const HRESULT hr = SafeArrayPutElement(array, &i, names[i].Get());
        if (FAILED(hr)) {
            // Frees the array together with the strings already copied into it; `names` frees its
            // own.
            SafeArrayDestroy(array);
            return hr;
        }
    }
    // The caller's VARIANT is first touched here, so a failure above leaves it unchanged. From now
    // on the caller owns the array.
    VariantInit(prmRetVal);
    prmRetVal->vt = VT_ARRAY | VT_BSTR;
    prmRetVal->parray = array;
    return S_OK;
}

// Aborts each match, running or not: with DB1, db1 and "other db" in the table, "db1" aborts the
// first two. The answer is S_OK even when nothing matches or an abort fails.
HRESULT ORVServerManager::KillServer(BSTR prmServerName) {
    const std::u16string_view wanted = orvcom::BstrView(prmServerName);
    for (const Entry& instance : Snapshot()) {
        orvcom::Bstr name;
        if (SUCCEEDED(instance->get_ServerName(name.Put())) && SameTextIgnoringCase(name.View(), wanted))
            instance->AbortExecution();
    }
    return S_OK;
}

HRESULT ORVServerManager::Advise(IUnknown* prmServer) {
    Entry instance = InstanceOf(prmServer);
    if (!instance)
        return S_OK;
    std::lock_guard lock(mutex_);
    // With 511 entries one more is taken; at 512 the next is refused.
    if (instances_.size() >= kMaxInstances)
        return CONNECT_E_ADVISELIMIT;
    instances_.push_back(std::move(instance));
    return S_OK;
}

HRESULT ORVServerManager::Unadvise(IUnknown* prmServer) {
    const Entry instance = InstanceOf(prmServer);
    if (!instance)
        return S_OK;
    Entry removed;  // released outside the lock: its last Release may cross to its process
    // Declared after `removed`, so it is destroyed first and the mutex is free when the reference
    // goes.
    std::lock_guard lock(mutex_);
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        // Entries are matched by interface pointer, and one call removes at most one entry.
        if (it->Get() == instance.Get()) {
            removed = std::move(*it);
            instances_.erase(it);
            break;
        }
    }
    return S_OK;
}

void ORVServerManager::DropDisconnected() {
    // Outlives the lock's block, so the dropped references are released after the mutex is free.
    std::vector<Entry> gone;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(instances_, [&](Entry& instance) {
            const std::shared_ptr<orvrpc::Channel> channel = orvrpc::ChannelOf(instance.Get());
            // An instance without a channel has no connection that could close, so it stays.
            if (!channel || channel->IsOpen())
                return false;
            gone.push_back(std::move(instance));
            return true;
        });
    }
}
