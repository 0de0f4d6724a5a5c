// What a client sees when the process behind a proxy dies, and what a server does when its client
// dies while it calls back.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "RpcActivation.h"
#include "RpcTestEnv.h"

namespace {

using orvcom::ComPtr;

TEST(RpcPeerLoss, AKilledServerFailsTheCallInFlightThenEveryCall) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    auto process = orvrpc::ProcessOf(service.Get());
    auto channel = orvrpc::ChannelOf(service.Get());
    ASSERT_TRUE(process && channel);
    // Something of ours held there.
    ComPtr<IRpcTestCallback> callback;
    ASSERT_EQ(orvcom::CreateInstance<rpctest::TestCallback>(callback.Put()), S_OK);
    ASSERT_EQ(service->Keep(callback.Get()), S_OK);
    EXPECT_EQ(channel->ExportCount(), 1u);

    std::atomic<HRESULT> inFlight{S_OK};
    std::thread call([&] { inFlight = service->BlockIn(nullptr); });
    ASSERT_TRUE(rpctest::Eventually([&] {
        int32_t n = 0;
        return SUCCEEDED(service->Entered(&n)) && n == 1;
    }));
    ASSERT_EQ(kill(process->Pid(), SIGKILL), 0);
    call.join();
    EXPECT_EQ(inFlight.load(), orvrpc::RPC_S_CALL_FAILED_HR);
    int32_t r = 0;
    EXPECT_EQ(service->Twice(1, &r), RPC_E_DISCONNECTED);
    EXPECT_EQ(channel->ExportCount(), 0u);
    EXPECT_EQ(callback->AddRef(), 2u);  // ours alone
    callback->Release();
    const auto status = process->WaitExit(20000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

// Client -> middle -> peer, the peer calling back into the middle when the middle is killed: the
// peer's pending callback fails, it lets go of what it exported and ends by itself.
TEST(RpcPeerLoss, APeerWhoseMiddleDiesEndsByItself) {
    // The peer is the middle's child: reparented to us when the middle dies, so that we reap it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ComPtr<IRpcTestService> middle = rpctest::StartService();
    ASSERT_TRUE(middle);
    auto process = orvrpc::ProcessOf(middle.Get());
    std::atomic<HRESULT> relayed{S_OK};
    int32_t peerPid = 0;
    std::thread call([&] { relayed = middle->Relay(&peerPid); });
    int32_t pid = 0;
    ASSERT_TRUE(rpctest::Eventually([&] {
        int32_t entered = 0;
        return SUCCEEDED(middle->PeerPid(&pid)) && pid != 0 && SUCCEEDED(middle->Entered(&entered)) && entered == 1;
    }));
    ASSERT_EQ(kill(process->Pid(), SIGKILL), 0);
    call.join();
    EXPECT_EQ(relayed.load(), orvrpc::RPC_S_CALL_FAILED_HR);
    int status = 0;
    ASSERT_TRUE(rpctest::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    middle.Reset();
    process->WaitExit(20000);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
