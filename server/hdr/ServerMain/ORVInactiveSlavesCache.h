// InactiveSlavesCache: the slaves a run left running, with their connections open, for a later run
// on the same host within the run's CONNECTIONTIMEOUT. One thread counts the idle seconds down once
// per second while no run uses the cache; at 0 (or when the cache goes) every idle slave has its
// connections closed, last entry first, and is released, which ends its process.
//
//   cache->SetTimeout(5);                                      // each run, from CONNECTIONTIMEOUT
//   InactiveSlavesCache::BusyScope run(cache);                 // for the length of the run
//   std::vector<int32_t> open;
//   orvcom::ComPtr<IORVServerSlave> slave = cache->TakeSlave(host, {4, 7}, open);   // or null
//   ...
//   cache->PutSlave(slave.Get(), host, open);                  // when the run ends, not aborted
//
// TakeSlave chooses, on the host, the entry that has the longest run of the needed instances open
// from the first one on (never an entry with none of them), the one with fewer open instances on a
// tie, and adds that entry's instances to `alreadyOpen`. PutSlave merges the instances of a slave
// put back twice. No slave is called under the cache's lock: entries are taken out under it and
// closed after.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ComBase.h"
#include "KXIPAddress.h"
#include "KXRefCount.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"

class ORV_SERVER_API InactiveSlavesCache {
public:
    struct Entry {
        orvcom::ComPtr<IORVServerSlave> slave;
        KXIPAddress host;
        std::vector<int32_t> openInstances;
    };

    // Holds the cache busy while it lives.
    class BusyScope {
    public:
        explicit BusyScope(InactiveSlavesCache* cache) : cache_(cache) {
            if (cache_) {
                cache_->AddBusy();
            }
        }
        ~BusyScope() {
            if (cache_) {
                cache_->RemoveBusy();
            }
        }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        InactiveSlavesCache* cache_;
    };

    // With one reference; the idle thread runs.
    InactiveSlavesCache();
    InactiveSlavesCache(const InactiveSlavesCache&) = delete;
    InactiveSlavesCache& operator=(const InactiveSlavesCache&) = delete;

    void AddRef() noexcept { ++references_; }
    // The references left; at 0 the cache closes its slaves and is gone.
    int32_t Release();

    void SetTimeout(int32_t seconds);
    int32_t GetTimeout() const;
    void AddBusy();
    void RemoveBusy();

    orvcom::ComPtr<IORVServerSlave> TakeSlave(const KXIPAddress& host, const std::vector<int32_t>& needed,
                                              std::vector<int32_t>& alreadyOpen);
    void PutSlave(IORVServerSlave* slave, const KXIPAddress& host, const std::vector<int32_t>& open);
    // Closes every idle slave's connections (last entry first) and releases it.
    void ReleaseAll();
    // The entries as they stand, for tests.
    std::vector<Entry> Entries() const;

private:
    ~InactiveSlavesCache();
    void IdleThread();
    static void Close(std::vector<Entry>& entries);

    mutable std::mutex lock_;
    std::condition_variable stopChanged_;
    int32_t countdown_ = 0;
    int32_t busy_ = 0;
    std::vector<Entry> entries_;
    bool stop_ = false;
    KXSafeCounter references_;
    std::thread thread_;
};
