// Objects on "another host" through the default ssh command, against an sshd of the test's own
// (TestSshd.h).
#include <signal.h>

#include <atomic>
#include <thread>

#include "RpcActivation.h"
#include "RpcTestEnv.h"
#include "TestSshd.h"

namespace {

using orvcom::ComPtr;

// Runs the activation and peer loss checks through ssh, with localhost as the other host. Each
// test starts its own sshd, writes a RemoteCommand setting that selects a key and a port, and then
// creates the service through CoCreateInstanceEx. The setting must be written before Create, and
// TearDown deletes it, also after a skipped SetUp, so that it does not reach later tests.
class RpcSsh : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orvtest::TestSshd::Available())
            GTEST_SKIP() << "no sshd (openssh-server)";
        ASSERT_TRUE(sshd_.Start()) << sshd_.Problem();
    }

    void TearDown() override { rpctest::DeleteSetting(u"RemoteCommand"); }

    void UseCommand(const std::string& key, int port) {
        rpctest::SetSetting(u"RemoteCommand", sshd_.RemoteCommand(key, port));
    }

    // A failure of the whole call comes first; otherwise the result is that of the single
    // interface asked for.
    HRESULT Create(IRpcTestService** out) {
        COSERVERINFO server{0, u"localhost", nullptr, 0};
        MULTI_QI qi{&IRpcTestService::iid, nullptr, S_OK};
        const HRESULT hr = CoCreateInstanceEx(CLSID_RpcTestService, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &qi);
        *out = static_cast<IRpcTestService*>(qi.pItf);
        return FAILED(hr) ? hr : qi.hr;
    }

    orvtest::TestSshd sshd_;
};

TEST_F(RpcSsh, CallsCallbacksAndAKilledProgramBehaveAsLocally) {
    UseCommand("client", sshd_.Port());
    ComPtr<IRpcTestService> remote;
    ASSERT_EQ(Create(remote.Put()), S_OK);
    int32_t r = 0;
    EXPECT_EQ(remote->Twice(21, &r), S_OK);
    EXPECT_EQ(r, 42);
    ComPtr<IRpcTestCallback> callback;
    ASSERT_EQ(orvcom::CreateInstance<rpctest::TestCallback>(callback.Put()), S_OK);
    EXPECT_EQ(remote->CallBack(callback.Get(), 5, &r), S_OK);
    EXPECT_EQ(r, 6);
    int32_t pid = 0;
    ASSERT_EQ(remote->Pid(&pid), S_OK);
    std::atomic<HRESULT> inFlight{S_OK};
    std::thread call([&] { inFlight = remote->BlockIn(nullptr); });
    // Killing the program before BlockIn has entered could give another result than that of a call
    // in flight.
    ASSERT_TRUE(rpctest::Eventually([&] {
        int32_t n = 0;
        return SUCCEEDED(remote->Entered(&n)) && n == 1;
    }));
    // The pid is the server program's own, and it can be signalled from here because the other
    // host is this machine.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    call.join();
    EXPECT_EQ(inFlight.load(), orvrpc::RPC_S_CALL_FAILED_HR);
    EXPECT_EQ(remote->Twice(1, &r), RPC_E_DISCONNECTED);
    auto ssh = orvrpc::ProcessOf(remote.Get());
    ASSERT_TRUE(ssh);
    EXPECT_TRUE(ssh->WaitExit(20000).has_value());
    remote.Reset();
    // One reference is ours and one is from this AddRef; a higher count would mean that the dead
    // connection still holds the callback.
    EXPECT_EQ(callback->AddRef(), 2u);
    callback->Release();
}

TEST_F(RpcSsh, ARefusedLoginAndAnUnreachableHostHaveTheirResults) {
    UseCommand("stranger", sshd_.Port());
    ComPtr<IRpcTestService> remote;
    EXPECT_EQ(Create(remote.Put()), E_ACCESSDENIED);
    // The key is good this time, but no sshd of ours listens on the port, so the connection fails
    // before any login.
    UseCommand("client", orvtest::TestSshd::FreePort());
    EXPECT_EQ(Create(remote.Put()), orvrpc::RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_FALSE(remote);
}

}  // namespace
