// The idle-slave cache: which entry a run takes back, how entries merge, and their release once the
// idle time ran out or the cache went, each slave's connections closed first.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Eventually.h"
#include "ServerMain/ORVInactiveSlavesCache.h"

namespace {

using orvcom::ComPtr;

// What the fake slaves were asked to close, "<slave>:<instance>", in order.
struct CloseLog {
    // Guards closes, because the test polls the log while the cache may still be closing slaves on
    // another thread.
    std::mutex mutex;
    std::vector<std::string> closes;
    void Add(const std::string& text) {
        const std::lock_guard<std::mutex> hold(mutex);
        closes.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can count or compare it while further
    // closes are added.
    std::vector<std::string> Closes() {
        const std::lock_guard<std::mutex> hold(mutex);
        return closes;
    }
};

class FakeSlave : public orvcom::ObjectRoot, public IORVServerSlave {
public:
    FakeSlave(CloseLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerSlave>(this, riid, ppv);
    }
    HRESULT Init(int32_t, IORVServerSlaveCallback*, int32_t, VARIANT, BSTR, int32_t, VARIANT_BOOL,
                 VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT OpenConnection(int32_t) override { return E_NOTIMPL; }
    HRESULT CloseConnection(int32_t id) override {
        // Logged before the result is chosen, so instance 99, which answers E_FAIL, still shows up
        // as an attempted close.
        log_.Add(name_ + ":" + std::to_string(id));
        return id == 99 ? E_FAIL : S_OK;
    }
    HRESULT ExecuteAction(int32_t, uint32_t, int32_t, int32_t) override { return E_NOTIMPL; }
    HRESULT SetAbort() override { return E_NOTIMPL; }

private:
    // Held by reference: the log must outlive every slave, so the tests declare it before the
    // cache that releases them.
    CloseLog& log_;
    std::string name_;
};

ComPtr<IORVServerSlave> Fake(CloseLog& log, const std::string& name) {
    orvcom::Object<FakeSlave>* made = nullptr;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one. After a failed creation the caller gets whatever made holds.
    EXPECT_EQ(orvcom::CreateObject(&made, log, name), S_OK);
    return ComPtr<IORVServerSlave>(made);
}

// Owns the one reference a new cache starts with and gives it back even when an ASSERT leaves the
// test early.
struct CacheHolder {
    InactiveSlavesCache* cache = new InactiveSlavesCache;
    ~CacheHolder() {
        if (cache) {
            cache->Release();
        }
    }
};

const KXIPAddress kHere(0x7F000001);
const KXIPAddress kThere(0x0A000002);

TEST(InactiveSlavesCache, TakesTheLongestRunOfNeededInstancesOnTheHost) {
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> entries;  // on kHere, except an entry starting with -1 (kThere)
        std::vector<int32_t> needed;
        int taken;  // the entry's index, -1 for none
        std::vector<int32_t> alreadyOpenAfter;
    };
    // An entry's score is how many needed instances it has open, counted from the front of the
    // needed list up to the first gap. For needed 4, 7, 9 the entry {7, 4} scores 2, whatever its
    // own order; the entry {7, 9} scores 0 because 4 is missing, and is not taken. Between {1, 5,
    // 6} and {1} for needed 1, 2 both score 1, and the one with fewer open instances wins.
    const Case cases[] = {
        {"count 2 beats 1", {{1, 2, 3}, {1}}, {1, 2}, 0, {1, 2, 3}},
        {"equal counts: fewer open instances", {{1, 5, 6}, {1}}, {1, 2}, 1, {1}},
        {"leading run only", {{7, 4}}, {4, 7, 9}, 0, {7, 4}},
        {"first needed missing", {{7, 9}}, {4, 7, 9}, -1, {}},
        {"another host never", {{-1, 1, 2}}, {1, 2}, -1, {}},
        {"nothing needed takes nothing", {{1}}, {}, -1, {}},
    };
    for (const Case& c : cases) {
        CloseLog log;
        CacheHolder holder;
        std::vector<ComPtr<IORVServerSlave>> slaves;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            std::vector<int32_t> open = c.entries[i];
            // The leading -1 only marks the host in the table and is removed before the entry
            // reaches the cache.
            const bool far = !open.empty() && open[0] == -1;
            if (far) {
                open.erase(open.begin());
            }
            slaves.push_back(Fake(log, std::to_string(i)));
            holder.cache->PutSlave(slaves.back().Get(), far ? kThere : kHere, open);
        }
        std::vector<int32_t> alreadyOpen;
        const ComPtr<IORVServerSlave> taken = holder.cache->TakeSlave(kHere, c.needed, alreadyOpen);
        // The slaves vector keeps a reference of its own to each slave, so the pointers stay
        // comparable after the cache gave one up.
        EXPECT_EQ(taken.Get(), c.taken < 0 ? nullptr : slaves[static_cast<size_t>(c.taken)].Get()) << c.name;
        EXPECT_EQ(alreadyOpen, c.alreadyOpenAfter) << c.name;
        EXPECT_EQ(holder.cache->Entries().size(), c.entries.size() - (c.taken < 0 ? 0 : 1)) << c.name;
    }
}

TEST(InactiveSlavesCache, PuttingASlaveTwiceMergesItsInstances) {
    CloseLog log;
    CacheHolder holder;
    const ComPtr<IORVServerSlave> slave = Fake(log, "a");
    holder.cache->PutSlave(slave.Get(), kHere, {1, 2});
    holder.cache->PutSlave(slave.Get(), kHere, {2, 3});
    // Entries merge by slave and host together: the same slave on the other host gets an entry of
    // its own, while the repeated instance 2 above is kept once.
    holder.cache->PutSlave(slave.Get(), kThere, {4});
    const std::vector<InactiveSlavesCache::Entry> entries = holder.cache->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].openInstances, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(entries[1].openInstances, (std::vector<int32_t>{4}));
}

TEST(InactiveSlavesCache, IdleSlavesGoWhenTheTimeRunsOutLastEntryFirst) {
    CloseLog log;
    CacheHolder holder;
    InactiveSlavesCache& cache = *holder.cache;
    cache.SetTimeout(1);
    {
        // While the scope lives the cache is busy and releases nothing, so both slaves are in it
        // when the idle time starts and one release takes them together.
        const InactiveSlavesCache::BusyScope run(&cache);
        cache.PutSlave(Fake(log, "a").Get(), kHere, {1, 99});
        cache.PutSlave(Fake(log, "b").Get(), kHere, {3, 4});
    }
    // The entries leave the cache first and are closed after, outside its lock; a failing close does
    // not keep a slave.
    EXPECT_TRUE(Eventually([&] { return log.Closes().size() == 4; }));
    EXPECT_TRUE(cache.Entries().empty());
    // The entries go in reverse order of their arrival, but the instances within an entry are
    // closed in the order they were put.
    EXPECT_EQ(log.Closes(), (std::vector<std::string>{"b:3", "b:4", "a:1", "a:99"}));
    EXPECT_EQ(cache.GetTimeout(), 0);
}

TEST(InactiveSlavesCache, ABusyCacheKeepsItsSlavesAndTheLastReleaseClosesThem) {
    CloseLog log;
    auto* cache = new InactiveSlavesCache;
    cache->SetTimeout(0);
    // Never taken back in this test: the last Release closes the slaves although the cache still
    // counts as busy.
    cache->AddBusy();
    cache->PutSlave(Fake(log, "a").Get(), kHere, {5});
    // The count goes from 1 to 2 here, so the next Release answers 1 and leaves the entry alone;
    // only the one that reaches 0 closes it.
    cache->AddRef();
    EXPECT_EQ(cache->Release(), 1);
    EXPECT_EQ(cache->Entries().size(), 1u) << "busy: nothing is released";
    EXPECT_EQ(cache->Release(), 0);
    EXPECT_EQ(log.Closes(), (std::vector<std::string>{"a:5"}));
}

}  // namespace
