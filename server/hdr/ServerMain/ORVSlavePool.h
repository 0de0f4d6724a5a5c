// The main's part that keeps its slaves: the slaves of one execution call, one per host, each taken
// from the idle-slave cache or started and bound by Init3; the idle-slave cache that the calls leave
// their slaves in for the next run; and the callback of each execution call with the repository
// connection its slaves share. It guards the Init3 of a newly started slave with SlaveInitLock, in the
// main's lock order; the idle cache has a lock of its own, a leaf (ORVInactiveSlavesCache.h). A call
// and its slaves belong to the one thread that walks it. What it asks of its main is ORVSlaveOwner.
//
//   ORVSlavePool::Call call;
//   call.callback = pool.CreateCallback(status);     // null, with the status, when it cannot connect
//   call.planInstances = call.toClose = {4, 7};      // the instances the call's records touch
//   IORVServerSlave5* slave = pool.Acquire(record, call, host, outputId, lastAttempt);
//   ...
//   pool.EndCall(call, true);                        // to the idle cache, or their instances closed
//   call.callback->Close();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ComObject.h"
#include "KXIPAddress.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ServerMain/ORVInactiveSlavesCache.h"
#include "status/ORVStatus.h"

class ORVLoadedConfiguration;
class ORVMainRun;
class ORVServerOutput;
class ORVServerSlaveCallback;
struct ExecutionAction;

// Init3 calls on newly made slaves.
ORV_SERVER_API ORVOrderedLock& SlaveInitLock();

// What the slave pool asks of the main that owns it. Each member takes the main's locks as the main's
// header states them.
class ORVSlaveOwner {
public:
    // A new output id for a slave's lines, and the name they show.
    virtual int32_t NewThreadId() = 0;
    virtual void SetThreadDisplayName(int32_t id, const KXString& name) = 0;
    // The abort object of a slave in use, registered while the slave serves a call.
    virtual void RegisterRunningSlave(IUnknown* slave, IORVAbortObject* abortObject) = 0;
    virtual void UnregisterRunningSlave(IUnknown* slave) = 0;

    // What a new slave takes of the main's init line: the console file it also writes to (none:
    // null) and whether /NoTimeout is given.
    struct StartLine {
        KXString consoleFile;
        bool noTimeout = false;
    };
    virtual StartLine SlaveStartLine() = 0;

protected:
    ~ORVSlaveOwner() = default;
};

// A slave taken for a run: its abort object is registered with the main while the record lives.
class ORV_SERVER_API RunningSlaveEntry {
public:
    RunningSlaveEntry(int32_t outputId, ORVSlaveOwner& owner, IUnknown* slave, IORVAbortObject* abortObject);
    ~RunningSlaveEntry();
    RunningSlaveEntry(const RunningSlaveEntry&) = delete;
    RunningSlaveEntry& operator=(const RunningSlaveEntry&) = delete;

    void AddRef() const noexcept { ++references_; }
    void Release() const noexcept {
        if (--references_ == 0) {
            delete this;
        }
    }

    int32_t OutputId() const noexcept { return outputId_; }
    IUnknown* Slave() const noexcept { return slave_.Get(); }
    IORVAbortObject* AbortObject() const noexcept { return abortObject_.Get(); }

private:
    int32_t outputId_;
    ORVSlaveOwner& owner_;
    orvcom::ComPtr<IUnknown> slave_;
    orvcom::ComPtr<IORVAbortObject> abortObject_;
    mutable KXSafeCounter references_;
};

class ORV_SERVER_API ORVSlavePool {
public:
    // The host a slave runs on: its address, and its name when the name does not resolve here, so
    // that two such hosts never share one slave.
    struct Host {
        KXIPAddress address;
        KXString unresolvedName;

        // The host of that name, this computer for none.
        static Host Of(const KXString& hostName, bool remote);
        bool operator<(const Host& other) const;
    };

    // The slaves of one execution call, one per host, and what they share.
    struct Call {
        struct Slave {
            int32_t outputId = -1;
            orvcom::ComPtr<IORVServerSlave5> slave;
            // Registers the slave's abort object with the main while the slave serves the call.
            KXSmartPtr<RunningSlaveEntry> running;
        };
        orvcom::ComPtr<ORVServerSlaveCallback> callback;
        std::map<Host, Slave> slaves;
        // The instances the call's records touch, in the order first met, and those a slave of the
        // call has open: the needed ones, and what an idle slave brought with it.
        std::vector<int32_t> planInstances;
        std::vector<int32_t> toClose;
    };

    // The idle cache runs from here on.
    ORVSlavePool(ORVSlaveOwner& owner, ORVMainRun& run, ORVServerOutput& output,
                 ORVLoadedConfiguration& loaded);
    ORVSlavePool(const ORVSlavePool&) = delete;
    ORVSlavePool& operator=(const ORVSlavePool&) = delete;

    // The idle slaves runs leave behind for their CONNECTIONTIMEOUT.
    InactiveSlavesCache& IdleSlaves() noexcept { return *idle_; }

    // The callback of one execution call: the main's writer and the repository connection
    // "ORVSlaveConnection_<n>" (n counts per process) opened for it, which its slaves use. None, with
    // the status, when the connection does not open.
    orvcom::ComPtr<ORVServerSlaveCallback> CreateCallback(ORVStatus& status);

    // The slave of the record's host: the call's own, an idle one, or a new one bound by Init3 with
    // the configuration's image. A new one gets a new output id named "<type>.<instance>" (the host
    // added when remote). None (or one whose Init3 failed) on an earlier attempt; on the last one
    // the failure is thrown (5106, or 5107 for another host).
    IORVServerSlave5* Acquire(const ExecutionAction& record, Call& call, Host& host, int32_t& outputId,
                              bool lastAttempt);
    // The call's slaves go to the idle-slave cache, or have the call's instances closed.
    void EndCall(Call& call, bool cache);

private:
    // The name Init3 hands a new slave (its display name, then the console file after a NUL) and its
    // language word (the catalogue's language, then "/NoTimeout" after a NUL when the main has it).
    void InitTexts(const KXString& displayName, std::u16string& slaveName, std::u16string& language);

    ORVSlaveOwner& owner_;
    ORVMainRun& run_;
    ORVServerOutput& output_;
    ORVLoadedConfiguration& loaded_;

    struct CacheRelease {
        void operator()(InactiveSlavesCache* cache) const noexcept { cache->Release(); }
    };
    std::unique_ptr<InactiveSlavesCache, CacheRelease> idle_;
};
