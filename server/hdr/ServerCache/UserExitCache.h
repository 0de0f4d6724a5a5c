// UserExitCache: a server process's one entry to user exits. It registers the server's hook objects
// on the library's hook lists (the adapter manager, each adapter, the classes of each opened
// connection, the match container) and keeps every one alive until Clear, finds the exit scripts of
// connections, services, class couples and classes, and routes a script's abort request to its
// process.
//
//   UserExitCache cache(slave, configuration);
//   status.Add(cache.CreateUserExit(false));     // the hook objects, once
//   int32_t id = -1;
//   status.Add(cache.FindClassCoupleExit(source, &target, id));
//
// This server runs no scripts yet: every lookup answers -1, and one that finds a script answers a
// fatal status naming it (5236), so that an action whose exits would run fails instead of running
// without them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "KXString.h"
#include "ORVServerExport.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVClass;
class ORVConnection;
class ORVServerCallBackBase;
class ORVServerMain;
class ORVServerSlave;
namespace ServerCfg {
class Cfg;
struct CompInstance;
struct CompType;
}  // namespace ServerCfg

class ORV_SERVER_API UserExitCache {
public:
    UserExitCache(ORVServerMain& main, ServerCfg::Cfg& configuration);
    UserExitCache(ORVServerSlave& slave, ServerCfg::Cfg& configuration);
    ~UserExitCache();
    UserExitCache(const UserExitCache&) = delete;
    UserExitCache& operator=(const UserExitCache&) = delete;

    // Registers the hook objects the first time (force: again, after Clear); later calls leave
    // everything in place.
    ORVStatus CreateUserExit(bool force);
    // Destroys every hook object (last made first) and forgets the exits found.
    void Clear();
    // The hook objects of the adapter manager and the match container; the adapters loaded already
    // get theirs as if they loaded now.
    void RegisterServerCallbacks();

    ORVStatus FindConnectionExit(const ServerCfg::CompInstance& instance, int32_t& id);
    ORVStatus FindConnectionExitByConnection(const ORVConnection& connection, int32_t& id);
    ORVStatus FindServiceExit(const ServerCfg::CompType& type, const KXString& serviceName, int32_t& id);
    // With a destination the class couple's exit, without one the class's.
    ORVStatus FindClassCoupleExit(const ORVClass& source, const ORVClass* destination, int32_t& id);
    // Fatal 5236 for the global scripts, which would run in every process.
    ORVStatus CheckGlobalScripts() const;

    void RequestAbort();

    ServerCfg::Cfg& GetConfiguration() const noexcept { return configuration_; }
    ORVServerMain* GetMain() const noexcept { return main_; }
    ORVServerSlave* GetSlave() const noexcept { return slave_; }

    // Called by the hook objects' constructors and destructors.
    void AddCallback(ORVServerCallBackBase* callback);
    void RemoveCallback(ORVServerCallBackBase* callback);

private:
    // Fatal 5236 for the exit of that module name.
    ORVStatus Refuse(const KXString& module) const;

    ServerCfg::Cfg& configuration_;
    ORVServerMain* main_ = nullptr;
    ORVServerSlave* slave_ = nullptr;
    bool registered_ = false;
    std::map<const void*, int32_t> exitIds_;
    std::map<std::pair<const ServerCfg::CompType*, KXString>, int32_t> serviceExitIds_;
    std::set<ORVServerCallBackBase*> callbacks_;
};
