// The manager's table in this process: registration order, what is listed and what is stopped,
// Unadvise, objects that are no server, failing instances, and the table's limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "ComClassRegistry.h"
#include "ORVServerManager.h"
#include "RpcChannel.h"

namespace {

using orvcom::ComPtr;

// Stands in for a server in the table. The fields are public so that a test can set what the
// manager sees, and aborts records whether a stop reached this object.
class Instance : public orvcom::ObjectRoot, public IORVServerInstance {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerInstance>(this, riid, ppv);
    }
    // On success the caller gets a new BSTR that it owns, because Detach gives up the wrapper's
    // hold on it. On failure *name stays unwritten, so there is nothing to free.
    HRESULT get_ServerName(BSTR* name) override {
        if (failName)
            return E_FAIL;
        *name = orvcom::Bstr(this->name).Detach();
        return S_OK;
    }
    HRESULT get_IsRunning(VARIANT_BOOL* value) override {
        *value = running ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Only counts: running stays as it was, so a test can tell that a stop arrived but not that
    // the instance ended.
    HRESULT AbortExecution() override {
        aborts.fetch_add(1);
        return S_OK;
    }
    std::u16string name;
    bool running = true;
    bool failName = false;
    std::atomic<int> aborts{0};
};

// Something that is no server instance.
class Stranger : public orvcom::ObjectRoot, public IErrorInfo {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        // IErrorInfo is the one interface named here, so a query for IORVServerInstance finds
        // nothing.
        return orvcom::QueryInterfaces<IErrorInfo>(this, riid, ppv);
    }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(uint32_t*) override { return E_NOTIMPL; }
};

// Returns the concrete object rather than the interface, so that tests can reach the fields and
// RefCount. The returned pointer accounts for exactly one reference, the base from which the
// reference counts below are reckoned.
ComPtr<orvcom::Object<Instance>> MakeInstance(const std::u16string& name, bool running = true) {
    orvcom::Object<Instance>* made = nullptr;
    EXPECT_EQ(orvcom::CreateObject(&made), S_OK);
    made->name = name;
    made->running = running;
    return ComPtr<orvcom::Object<Instance>>(made);
}

// Each call makes a separate manager with an empty table, so entries of one test cannot show up in
// another. The manager shared by the process comes from ORVServerManager::Instance instead.
ComPtr<IORVServerManager> MakeManager() {
    orvcom::Object<ORVServerManager>* made = nullptr;
    EXPECT_EQ(orvcom::CreateObject(&made), S_OK);
    return ComPtr<IORVServerManager>(made);
}

// Reads the names through the interface, as a client would, and checks on the way that the answer
// is an array of BSTR with lower bound 0.
std::vector<std::u16string> Listed(IORVServerManager* manager) {
    orvcom::Variant names;
    EXPECT_EQ(manager->get_RunningServers(&names), S_OK);
    EXPECT_EQ(names.vt, VT_ARRAY | VT_BSTR);
    std::vector<std::u16string> out;
    // An empty array has the bounds 0 and -1, so the loop below does not run. The same start
    // values keep it from running when the upper bound cannot be read.
    int32_t lower = 0, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(names.parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    SafeArrayGetUBound(names.parray, 1, &upper);
    for (int32_t i = lower; i <= upper; ++i) {
        // SafeArrayGetElement hands out a copy of the string, so each round needs its own Bstr to
        // release it.
        orvcom::Bstr name;
        EXPECT_EQ(SafeArrayGetElement(names.parray, &i, name.Put()), S_OK);
        out.emplace_back(name.View());
    }
    return out;
}

TEST(InstanceManagerTable, ListsRunningInstancesInRegistrationOrderAndStopsEveryMatch) {
    const auto manager = MakeManager();
    EXPECT_TRUE(Listed(manager.Get()).empty());
    const auto db1 = MakeInstance(u"DB1"), other = MakeInstance(u"other"), idle = MakeInstance(u"db1", false),
               broken = MakeInstance(u"db1");
    // Set before Advise, so that the name already fails whenever the table asks for it.
    broken->failName = true;
    for (IUnknown* server : {static_cast<IUnknown*>(db1.Get()), static_cast<IUnknown*>(other.Get()),
                             static_cast<IUnknown*>(idle.Get()), static_cast<IUnknown*>(broken.Get())})
        EXPECT_EQ(manager->Advise(server), S_OK);
    // Not running, or no name: not listed.
    EXPECT_EQ(Listed(manager.Get()), (std::vector<std::u16string>{u"DB1", u"other"}));

    // Every instance of the name in any case, running or not; one whose name fails is skipped.
    EXPECT_EQ(manager->KillServer(orvcom::Bstr(u"db1").Get()), S_OK);
    EXPECT_EQ(db1->aborts, 1);
    EXPECT_EQ(idle->aborts, 1);
    EXPECT_EQ(other->aborts, 0);
    EXPECT_EQ(broken->aborts, 0);
    // A name that matches no entry and a null name both count as success, not as an error.
    EXPECT_EQ(manager->KillServer(orvcom::Bstr(u"nobody").Get()), S_OK);
    EXPECT_EQ(manager->KillServer(nullptr), S_OK);

    EXPECT_EQ(manager->get_RunningServers(nullptr), E_POINTER);
}

TEST(InstanceManagerTable, UnadviseRemovesTheFirstEntryOfThatInstanceOnly) {
    const auto manager = MakeManager();
    const auto a = MakeInstance(u"a"), b = MakeInstance(u"b");
    for (IUnknown* server :
         {static_cast<IUnknown*>(a.Get()), static_cast<IUnknown*>(b.Get()), static_cast<IUnknown*>(a.Get())})
        EXPECT_EQ(manager->Advise(server), S_OK);
    // The pointer a holds one reference and its two entries one each, which makes 3.
    EXPECT_EQ(a->RefCount(), 3);  // one reference per entry
    EXPECT_EQ(manager->Unadvise(a.Get()), S_OK);
    // The order shows which entry went: from a, b, a the first a is removed, leaving b, a.
    // Removing the last one would have left a, b.
    EXPECT_EQ(Listed(manager.Get()), (std::vector<std::u16string>{u"b", u"a"}));
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(manager->Unadvise(a.Get()), S_OK);
    EXPECT_EQ(manager->Unadvise(a.Get()), S_OK);  // no longer there: nothing changes
    EXPECT_EQ(Listed(manager.Get()), (std::vector<std::u16string>{u"b"}));
    // Only the test's own pointer is left, so the table gave back the reference of each removed
    // entry, and the extra Unadvise released nothing.
    EXPECT_EQ(a->RefCount(), 1);

    // Objects that are no server instance, and none at all, change nothing and succeed.
    orvcom::Object<Stranger>* stranger = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&stranger), S_OK);
    // Keeps the object alive across both calls, whatever references the manager takes and releases
    // meanwhile.
    const ComPtr<IErrorInfo> held(stranger);
    EXPECT_EQ(manager->Advise(held.Get()), S_OK);
    EXPECT_EQ(manager->Unadvise(held.Get()), S_OK);
    EXPECT_EQ(manager->Advise(nullptr), S_OK);
    EXPECT_EQ(manager->Unadvise(nullptr), S_OK);
    EXPECT_EQ(Listed(manager.Get()), (std::vector<std::u16string>{u"b"}));
}

// One instance fills the whole table, since repeated registrations each take a place.
TEST(InstanceManagerTable, AFullTableRefusesTheNextAdvise) {
    const auto manager = MakeManager();
    const auto one = MakeInstance(u"one");
    // ASSERT ends the test at the first refusal, and the streamed index tells how many places
    // there were.
    for (size_t i = 0; i < ORVServerManager::kMaxInstances; ++i)
        ASSERT_EQ(manager->Advise(one.Get()), S_OK) << i;
    EXPECT_EQ(manager->Advise(one.Get()), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(static_cast<uint32_t>(CONNECT_E_ADVISELIMIT), 0x80040201u);
    // One reference per entry plus the test's own: the refused Advise kept none.
    EXPECT_EQ(one->RefCount(), static_cast<int32_t>(ORVServerManager::kMaxInstances) + 1);
    // A place freed is a place again.
    EXPECT_EQ(manager->Unadvise(one.Get()), S_OK);
    EXPECT_EQ(manager->Advise(one.Get()), S_OK);
    // Unadvise freed a single place and the Advise before this one took it, so the table is full
    // again.
    EXPECT_EQ(manager->Advise(one.Get()), CONNECT_E_ADVISELIMIT);
}

// An instance of another process reaches the table as a proxy; when its channel closes, the entry
// goes with the next DropDisconnected (the serving loop calls it for every closed channel), while
// instances of this process stay.
TEST(InstanceManagerTable, InstancesWhoseChannelClosedAreDropped) {
    const auto manager = MakeManager();
    const auto remote = MakeInstance(u"remote"), local = MakeInstance(u"local");
    orvrpc::UniqueFd a, b;
    ASSERT_TRUE(orvrpc::MakeSocketPair(a, b).ok());
    // Each end of a channel takes two descriptors and owns both, so the socket is duplicated
    // rather than passed twice, which would close one descriptor twice.
    orvrpc::UniqueFd a2(dup(a.Get())), b2(dup(b.Get()));
    // The class source ignores the class asked for and answers with remote, so any class id would
    // do in the CreateObject call below. It captures remote by reference, which is declared
    // earlier and so outlives the channel.
    const auto serving = orvrpc::Channel::Open(std::move(b), std::move(b2), {}, [&](orvrpc::Channel& c) {
        c.SetClassSource(
            [&](REFCLSID, REFIID riid, void** ppv) { return remote->QueryInterface(riid, ppv); });
    });
    const auto calling = orvrpc::Channel::Open(std::move(a), std::move(a2), {});
    ComPtr<IORVServerInstance> proxy;
    ASSERT_EQ(calling->CreateObject(CLSID_ORVServerManager, IORVServerInstance::iid, proxy.PutVoid()), S_OK);
    // A different pointer proves that the table will hold a proxy and not the object itself.
    ASSERT_NE(static_cast<IUnknown*>(proxy.Get()), static_cast<IUnknown*>(remote.Get()));
    EXPECT_EQ(manager->Advise(proxy.Get()), S_OK);
    EXPECT_EQ(manager->Advise(local.Get()), S_OK);
    EXPECT_EQ(Listed(manager.Get()), (std::vector<std::u16string>{u"remote", u"local"}));
    // The cast is valid because MakeManager creates exactly this type; the interface pointer alone
    // does not give the table's own methods.
    ORVServerManager& table = *static_cast<orvcom::Object<ORVServerManager>*>(manager.Get());
    table.DropDisconnected();
    EXPECT_EQ(table.InstanceCount(), 2u);  // nothing closed yet
    serving->Close("the server process ended");
    // The other end learns of the close on its own time, so the test waits for it before expecting
    // the proxy to count as disconnected.
    ASSERT_TRUE(calling->WaitClosed(20000));
    table.DropDisconnected();
    // The count is checked besides the list, because an entry whose name call fails would be
    // missing from the list while still taking a place.
    EXPECT_EQ(table.InstanceCount(), 1u);
    EXPECT_EQ(Listed(manager.Get()), (std::vector<std::u16string>{u"local"}));
    proxy.Reset();
}

// The class object must be registered first, so that creation in this process finds it. Both
// creations then yield the object that Instance returns.
TEST(InstanceManagerTable, EveryCreationGetsTheOneManagerOfTheProcess) {
    ASSERT_EQ(ORVServerManager::RegisterClassObject(), S_OK);
    ComPtr<IORVServerManager> a, b;
    ASSERT_EQ(CoCreateInstance(CLSID_ORVServerManager, nullptr, CLSCTX_LOCAL_SERVER, IORVServerManager::iid,
                               a.PutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ORVServerManager, nullptr, CLSCTX_LOCAL_SERVER, IORVServerManager::iid,
                               b.PutVoid()),
              S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get(), static_cast<IORVServerManager*>(&ORVServerManager::Instance()));
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ORVServerManager, CLSCTX_LOCAL_SERVER, nullptr, IClassFactory::iid,
                               factory.PutVoid()),
              S_OK);
    ComPtr<IUnknown> aggregated;
    // Any outer object is refused, since a shared manager cannot become part of one caller's
    // object.
    EXPECT_EQ(factory->CreateInstance(a.Get(), IUnknown::iid, aggregated.PutVoid()), CLASS_E_NOAGGREGATION);
    // Through its description, as scripts and other processes call it.
    DISPID id = 0;
    const OLECHAR* name = u"KillServer";
    EXPECT_EQ(a->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    // Late-bound callers invoke by this number, so it has to stay the same.
    EXPECT_EQ(id, 2);
}

}  // namespace
