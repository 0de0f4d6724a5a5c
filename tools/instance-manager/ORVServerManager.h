// The table of the server instances of this user that run a profile, and the class object that
// hands every client of the process the one table.
//
//   ORVServerManager::RegisterClassObject();   // before serving
//   orvrpc::ServeOptions options;
//   options.onChannelClosed = [] { ORVServerManager::Instance().DropDisconnected(); };
//
// - Entries keep the order of their Advise; at most kMaxInstances at once, past which Advise
//   answers CONNECT_E_ADVISELIMIT and adds nothing.
// - Instances are called outside the table's lock, one after the other in table order; one whose
//   call fails is skipped.
// - An instance of another process whose channel closed (its process ended or was killed) is
//   dropped by DropDisconnected, which the serving loop calls whenever a client's channel closes.
#pragma once

#include <mutex>
#include <vector>

#include "ComDispatch.h"
#include "ORVSvrMgrLib.h"

class ORVServerManager : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVServerManager> {
public:
    static constexpr size_t kMaxInstances = 512;

    // The object of this process, made on first use and kept until the process ends.
    static ORVServerManager& Instance();
    // Registers the class object for CLSID_ORVServerManager, which answers Instance() to every
    // creation and refuses aggregation.
    static HRESULT RegisterClassObject();

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerManager, orvcom::Via<IDispatch, IORVServerManager>>(
            this, riid, ppv);
    }

    HRESULT get_RunningServers(VARIANT* prmRetVal) override;
    HRESULT KillServer(BSTR prmServerName) override;
    HRESULT Advise(IUnknown* prmServer) override;
    HRESULT Unadvise(IUnknown* prmServer) override;

    void DropDisconnected();
    size_t InstanceCount() const;

private:
    using Entry = orvcom::ComPtr<IORVServerInstance>;
    std::vector<Entry> Snapshot() const;

    mutable std::mutex mutex_;
    std::vector<Entry> instances_;
};
