// The server's interfaces through their proxies, as a client or the other process reaches them: a
// null out pointer gets E_POINTER before anything is sent, as the object answers in process.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>

#include "ORVSvrMgrLib.h"
#include "RpcChannel.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "SlaveFixture.h"

namespace {

using orvcom::Bstr;
using orvcom::ComPtr;

// A proxy of an object of this process, over a socket pair: the call crosses the interface's proxy
// and the peer's dispatch as between two processes.
class LocalProxy {
public:
    explicit LocalProxy(IUnknown* object) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const ComPtr<IUnknown> served(object);
        serving_ = orvrpc::Channel::Open(orvrpc::UniqueFd(fds[0]), orvrpc::UniqueFd(dup(fds[0])),
                                         orvrpc::DefaultOptions(), [served](orvrpc::Channel& channel) {
                                             channel.SetClassSource([served](REFCLSID, REFIID riid, void** ppv) {
                                                 return served->QueryInterface(riid, ppv);
                                             });
                                         });
        client_ = orvrpc::Channel::Open(orvrpc::UniqueFd(fds[1]), orvrpc::UniqueFd(dup(fds[1])),
                                        orvrpc::DefaultOptions());
    }
    ~LocalProxy() {
        client_->Close("test over");
        serving_->Close("test over");
        serving_->WaitClosed(20000);
        // The source holds the served object; dropped here, its last release is the test's and never
        // a detached channel thread's while the process exits.
        serving_->SetClassSource({});
    }
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    template <class Itf>
    ComPtr<Itf> As() {
        ComPtr<Itf> proxy;
        EXPECT_EQ(client_->CreateObject(CLSID_ORVServerMain, Itf::iid, proxy.PutVoid()), S_OK);
        return proxy;
    }

private:
    std::shared_ptr<orvrpc::Channel> serving_;
    std::shared_ptr<orvrpc::Channel> client_;
};

// Each case calls one member with one out pointer null; the rest are valid.
using Case = std::pair<const char*, std::function<HRESULT()>>;

void ExpectRefused(const std::vector<Case>& cases) {
    for (const auto& [name, call] : cases) {
        EXPECT_EQ(call(), E_POINTER) << name;
    }
}

TEST(ProxyPointers, TheMainRefusesNullOutPointersThroughItsProxies) {
    orvcom::Object<ORVServerMain>* main = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    const ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
    LocalProxy remote(hold.Get());
    const ComPtr<IORVServerMain6> proxy = remote.As<IORVServerMain6>();
    const ComPtr<IORVServerInstance> instance = remote.As<IORVServerInstance>();
    ASSERT_TRUE(proxy && instance);
    VARIANT_BOOL flag = VARIANT_FALSE;
    int32_t number = 0;
    const Bstr line(u"/PROFILE:Daily");
    ExpectRefused({
        {"GetMetaInformation", [&] { return proxy->GetMetaInformation(1, nullptr); }},
        {"GetMetaInformationByName", [&] { return proxy->GetMetaInformationByName(line.Get(), nullptr); }},
        {"ThreadName", [&] { return proxy->get_ThreadName(0, nullptr); }},
        {"ValidateScript", [&] { return proxy->ValidateScript(line.Get(), nullptr, line.Get()); }},
        {"ValidateScriptEx", [&] { return proxy->ValidateScriptEx(line.Get(), line.Get(), nullptr); }},
        {"GetVersionInfo", [&] { return proxy->GetVersionInfo(nullptr); }},
        {"IsRunning", [&] { return proxy->IsRunning(nullptr); }},
        {"GetJobId", [&] { return proxy->GetJobId(nullptr); }},
        {"GetInternalVersion", [&] { return proxy->GetInternalVersion(nullptr); }},
        {"Execute2 aborted", [&] { return proxy->Execute2(line.Get(), nullptr, &number); }},
        {"Execute2 level", [&] { return proxy->Execute2(line.Get(), &flag, nullptr); }},
        {"IsAProfileRunningOnThisDB", [&] { return proxy->IsAProfileRunningOnThisDB(nullptr); }},
        {"IsRunning of the instance", [&] { return instance->get_IsRunning(nullptr); }},
        {"ServerName", [&] { return instance->get_ServerName(nullptr); }},
    });
    // What is answered with valid pointers still crosses.
    int32_t job = -5;
    EXPECT_EQ(proxy->GetJobId(&job), S_OK);
    EXPECT_EQ(job, -1);  // no job yet
    Bstr version;
    EXPECT_EQ(proxy->GetVersionInfo(version.Put()), S_OK);
    EXPECT_FALSE(version.View().empty());
}

// A slave process of its own (an in-process slave would end this process once it lost its main),
// and the main's callback of this process through a proxy.
class SlaveProxyPointers : public servertest::SlaveTest {};

TEST_F(SlaveProxyPointers, ASlaveAndTheMainsCallbackRefuseNullOutPointersThroughTheirProxies) {
    ComPtr<IORVServerSlave5> proxy;
    ASSERT_EQ(CreateSlaveProcess(u"", proxy.Put()), S_OK);
    Track(proxy.Get());
    LocalProxy remoteCallback(static_cast<IORVServerSlaveCallback3*>(callback.Get()));
    const ComPtr<IORVServerSlaveCallback3> callbackProxy = remoteCallback.As<IORVServerSlaveCallback3>();
    ASSERT_TRUE(callbackProxy);

    ORVCommFailureEnum replay = ORV_NOCOMMFAILURE;
    Bstr param;
    int32_t skip = 0, deltaSize = 0, userSize = 0;
    orvcom::Variant delta, user;
    const orvcom::Variant image;
    const Bstr text(u"x");
    const auto execute4 = [&](ORVCommFailureEnum* r, BSTR* p, int32_t* s, int32_t* ds, VARIANT* d, int32_t* us,
                              VARIANT* u) {
        return proxy->ExecuteAction4(1, 0, 0, 0, text.Get(), 0, r, p, s, 4096, ds, d, 4096, us, u);
    };
    ExpectRefused({
        {"Init3", [&] { return proxy->Init3(1, text.Get(), nullptr, 0, image, text.Get(), 0, VARIANT_FALSE,
                                            VARIANT_FALSE, VARIANT_FALSE, nullptr); }},
        {"Init2", [&] { return proxy->Init2(1, nullptr, 0, image, text.Get(), 0, VARIANT_FALSE, VARIANT_FALSE,
                                            nullptr); }},
        {"ExecuteAction4 replay", [&] { return execute4(nullptr, param.Put(), &skip, &deltaSize, &delta, &userSize, &user); }},
        {"ExecuteAction4 param", [&] { return execute4(&replay, nullptr, &skip, &deltaSize, &delta, &userSize, &user); }},
        {"ExecuteAction4 skip", [&] { return execute4(&replay, param.Put(), nullptr, &deltaSize, &delta, &userSize, &user); }},
        {"ExecuteAction4 delta size", [&] { return execute4(&replay, param.Put(), &skip, nullptr, &delta, &userSize, &user); }},
        {"ExecuteAction4 delta", [&] { return execute4(&replay, param.Put(), &skip, &deltaSize, nullptr, &userSize, &user); }},
        {"ExecuteAction4 user size", [&] { return execute4(&replay, param.Put(), &skip, &deltaSize, &delta, nullptr, &user); }},
        {"ExecuteAction4 user", [&] { return execute4(&replay, param.Put(), &skip, &deltaSize, &delta, &userSize, nullptr); }},
        {"ExecuteAction3", [&] { return proxy->ExecuteAction3(1, 0, 0, 0, text.Get(), 0, &replay, param.Put(), &skip,
                                                              4096, nullptr, &delta); }},
        {"ExecuteAction2", [&] { return proxy->ExecuteAction2(1, 0, 0, 0, text.Get(), 4096, &deltaSize, nullptr); }},
        {"GetORVDBConnection", [&] { return callbackProxy->GetORVDBConnection(nullptr); }},
    });
    // Without a main bound the slave answers as it does in process.
    EXPECT_EQ(execute4(&replay, param.Put(), &skip, &deltaSize, &delta, &userSize, &user), E_UNEXPECTED);
}

}  // namespace
