// UserExitCache: a server process's one entry to user exits. It owns the process's script host,
// registers the server's hook objects on the library's hook lists (the adapter manager, each
// adapter, the classes of each opened connection, the match container) and keeps every one alive
// until Clear, loads the exit scripts of connections, services, class couples and classes lazily,
// one module each, loads the global scripts, and routes a script's abort request to its process.
//
//   UserExitCache cache(slave, configuration, &AdviseServerCallBacks);
//   status.Add(cache.CreateUserExit(false));     // the host, the hook objects, the global scripts
//   int32_t id = -1;
//   status.Add(cache.FindConnectionExit(instance, id));
//   if (id != -1) status.Add(cache.GetUserExit()->InvokeOpenConnectionHook(id, ...));
//
// - A lookup caches what it found, -1 (no exit) included, so a script is loaded, and its failure
//   reported, once per host; only a class whose connection belongs to no component instance is
//   searched again.
// - One thread at a time (the one that runs the process's actions).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ServerConfig/ServerCfgRecords.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "hooks/ORVUserExit.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVClass;
class ORVConnection;
class ORVMainRun;
class ORVSlaveRun;
namespace ServerCfg {
class Cfg;
struct CompInstance;
struct CompType;
}  // namespace ServerCfg

class ORV_SERVER_API UserExitCache : public ORVUserExitOwner, public ServerCfg::ConnectionExit {
public:
    // Advises the server's hook objects for a new host on the library's hook lists (the adapter
    // manager's, the match container's): AdviseServerCallBacks (ORVServerCallBack.h).
    using HookObjectsAdvise = void (*)(UserExitCache& cache);

    UserExitCache(ORVMainRun& main, ServerCfg::Cfg& configuration, HookObjectsAdvise adviseHooks);
    UserExitCache(ORVSlaveRun& slave, ServerCfg::Cfg& configuration, HookObjectsAdvise adviseHooks);
    ~UserExitCache();
    UserExitCache(const UserExitCache&) = delete;
    UserExitCache& operator=(const UserExitCache&) = delete;

    // Without force, once a host exists, only resets its Application object (a slave after each
    // action). Otherwise a new host with its hook objects, then the global scripts; a host that
    // cannot be made throws as ORVServerUserExit's constructor does.
    ORVStatus CreateUserExit(bool force);
    // Empty before the first CreateUserExit.
    KXSmartPtr<ORVServerUserExit> GetUserExit() const { return userExit_; }
    // Checks every script of the configuration without running any; never stops early.
    ORVStatus ValidateAllScripts();
    // Destroys every hook object (last made first) and forgets the exits found.
    void Clear();

    ORVStatus FindConnectionExit(const ServerCfg::CompInstance& instance, int32_t& id);
    ORVStatus FindConnectionExitByConnection(const ORVConnection& connection, int32_t& id);
    ORVStatus FindServiceExit(const ServerCfg::CompType& type, const KXString& serviceName, int32_t& id);
    // With a destination the class couple's exit, without one the class's.
    ORVStatus FindClassCoupleExit(const ORVClass& source, const ORVClass* destination, int32_t& id);

    // Script objects under the host's Application object, new at every call; empty without a host
    // or a native.
    orvcom::ComPtr<IDispatch> GetAdapterObject(ORVAdapter* adapter) const;
    orvcom::ComPtr<IDispatch> GetConnectionObject(ORVConnection* connection, IDispatch* adapterObject) const;

    ORVMainRun* GetMain() const noexcept { return main_; }
    ORVSlaveRun* GetSlave() const noexcept { return slave_; }

    // ---- What the host asks of its owner
    const ServerCfg::Cfg* GetConfiguration() const override { return &configuration_; }
    // Every slave from the main; the slave and its main from a slave.
    void RequestAbort() override;
    ORVAdapter* GetSourceAdapter() const override;
    ORVConnection* GetSourceConnection() const override;
    ORVAdapter* GetDestinationAdapter() const override;
    ORVConnection* GetDestinationConnection() const override;

    // ServerCfg::ConnectionExit: the instance's connection exit found (FindConnectionExit) and run.
    ORVStatus BeforeOpenConnection(const ServerCfg::CompInstance& instance,
                                   const KXSmartPtr<ORVPropertyCollection>& properties) override;

    // Called by the hook objects' constructors and destructors.
    void AddCallback(ORVUserExit* callback);
    void RemoveCallback(ORVUserExit* callback);

private:
    ORVStatus LoadGlobalScripts();
    // Loads the module into the host.
    ORVStatus LoadExit(const KXString& code, const KXString& moduleName, int32_t& id);

    ServerCfg::Cfg& configuration_;
    ORVMainRun* main_ = nullptr;
    ORVSlaveRun* slave_ = nullptr;
    KXSmartPtr<ORVServerUserExit> userExit_;
    std::map<const void*, int32_t> exitIds_;
    std::map<std::pair<const ServerCfg::CompType*, KXString>, int32_t> serviceExitIds_;
    HookObjectsAdvise adviseHooks_;
    std::set<ORVUserExit*> callbacks_;
};
