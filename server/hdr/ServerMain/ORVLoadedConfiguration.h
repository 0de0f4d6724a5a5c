// The main's part that holds the loaded configuration and what it was loaded from: the repository's
// adapter and connect properties, the repository connection "ORVConfig", the configuration with its
// user exits, the installation's user properties with the service that saves them, and what decides
// whether an argument line loads it again (the load key and the schema versions).
// It guards the adapter and the connect properties with adapterLock (held while the repository opens
// and the configuration before is unloaded); the connection and the user properties with
// RepositoryLock (ORVIdAllocation.h) as they change; the load key and the schema versions with
// ServerLock, which every load holds. The configuration is counted: a reader holding it keeps it
// through a reload.
//
//   const ORVStatus opened = loaded.OpenRepository(arguments, true, main);   // under ServerLock
//   loaded.Adopt(repository, service, std::move(config));
//   if (loaded.NeedsReload(key, false, readVersion)) ...
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "KXCommandLine.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"
#include "ServerConfig/ServerCfg.h"
#include "data/ORVCollection.h"
#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"
#include "model/ORVService.h"
#include "status/ORVStatus.h"

class ORVServerMain;
class UserExitCache;

class ORV_SERVER_API ORVLoadedConfiguration {
public:
    ORVLoadedConfiguration();
    ~ORVLoadedConfiguration();
    ORVLoadedConfiguration(const ORVLoadedConfiguration&) = delete;
    ORVLoadedConfiguration& operator=(const ORVLoadedConfiguration&) = delete;

    // ---- The repository
    void SetAdapter(ORVAdapter* adapter, const ORVPropertyCollection& connectProperties);
    // The adapter with a copy of its connect properties; null before a load found one.
    ORVAdapter* Adapter(ORVPropertyCollection& connectProperties);
    ORVPropertyCollection ConnectProperties();
    // RepositoryName of the connect properties.
    KXString RepositoryName();
    // The repository connection "ORVConfig" of the adapter ADAPTER names ("OleDB"), opened with the
    // adapter's connect properties taken from the arguments in the adapter's order; a secure one left
    // out is taken from ORV_REPOSITORY_PASSWORD, read once and then removed from the environment. The
    // main's configuration is unloaded first, and a connection opened before closed. `announce` prints
    // which repository opens.
    ORVStatus OpenRepository(const KXCommandLine& arguments, bool announce, ORVServerMain& main);
    // Closes the connection when OpenRepository opened it.
    void CloseRepository();
    const KXSmartPtr<ORVConnection>& Repository() const noexcept { return repository_; }

    // ---- The configuration
    // The connection, the service that saves the user properties and the configuration, whose user
    // properties become the installation's; FORCE_STOP_SERVER_DELAY and COM_STACK (the stack-dump
    // switch, unchanged without one) take the configuration's values.
    void Adopt(const KXSmartPtr<ORVConnection>& connection, const KXSmartPtr<ORVService>& service,
               std::unique_ptr<ServerCfg::Cfg> config);
    // The user exits first, then the configuration with its image stream.
    void Unload();
    ServerCfg::Cfg* Config() const noexcept { return config_.GetPtr(); }
    KXSmartPtr<ServerCfg::Cfg> Held() const { return config_; }
    // Reads the configuration: made after it, gone before it.
    void SetUserExitCache(std::unique_ptr<UserExitCache> cache);
    UserExitCache* UserExits() const noexcept { return userExitCache_.get(); }
    // Read and changed under RepositoryLock.
    ORVPropertyCollection& UserProperties() noexcept { return userProperties_; }
    const KXSmartPtr<ORVService>& UserParamService() const noexcept { return userParamService_; }
    // The first FORCE_STOP_SERVER_DELAY of the configuration in its stored order, -1 without one.
    int32_t ForceStopDelay() const noexcept { return forceStopDelay_; }

    // ---- The reload check (under ServerLock)
    // What decides which configuration an argument line loads.
    static KXString LoadKey(const KXCommandLine& arguments);
    // Nothing to load when the loaded configuration has this key, the SCHEMA_VERSION that `readVersion`
    // reads and, with `checkMetaVersion`, its SCHEMA_METAVERSION; the versions are read only when
    // asked for.
    bool NeedsReload(const KXString& key, bool checkMetaVersion,
                     const std::function<int32_t(const char16_t*)>& readVersion) const;
    int32_t SchemaVersion() const noexcept { return schemaVersion_; }
    // Unknown: the next check loads again.
    void ForgetSchemaVersion() noexcept { schemaVersion_ = -1; }
    void SetSchemaVersions(int32_t schemaVersion, int32_t schemaMetaVersion);
    void SetLoadKey(const KXString& key) { loadKey_ = key; }

private:
    ORVOrderedLock adapterLock_{ORVLockPlace::Adapter, "adapterLock"};
    // Counted: an adapter nobody holds is never freed.
    KXSmartPtr<ORVAdapter> adapter_;
    ORVPropertyCollection connectProperties_;
    KXSmartPtr<ORVConnection> repository_;
    bool ownsRepository_ = false;
    KXSmartPtr<ServerCfg::Cfg> config_;
    std::unique_ptr<UserExitCache> userExitCache_;
    ORVPropertyCollection userProperties_;
    KXSmartPtr<ORVService> userParamService_;
    std::atomic<int32_t> forceStopDelay_{-1};
    int32_t schemaVersion_ = -1;
    int32_t schemaMetaVersion_ = -1;
    KXString loadKey_;
};
