// Objects on "another host" through the default ssh command, against an sshd of the test's own:
// a free loopback port, a temporary host key, authorized key and known-hosts file. The machine's
// ssh set-up is not touched (run as root, sshd gets a private /run in a mount namespace of its own).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "RpcTestEnv.h"

extern char** environ;

namespace {

using orvcom::ComPtr;

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

class RpcSsh : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/sbin/sshd", X_OK) != 0)
            GTEST_SKIP() << "no sshd (openssh-server)";
        dir_ = orvtest::MakeTempFolder("orv-rpc-ssh");
        ASSERT_FALSE(dir_.empty());
        for (const char* key : {"host", "client", "stranger"}) {
            auto r = orvtest::RunChild("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        std::filesystem::copy_file(dir_ + "/client.pub", dir_ + "/authorized");
        port_ = FreePort();
        {
            std::ofstream config(dir_ + "/sshd_config");
            config << "ListenAddress 127.0.0.1:" << port_ << "\nHostKey " << dir_ << "/host\nPidFile none\n"
                   << "UsePAM no\nAuthorizedKeysFile " << dir_ << "/authorized\nPasswordAuthentication no\n"
                   << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                   // The keys lie under /tmp, which is open to all: the private folder is what counts.
                   << "StrictModes no\nLogLevel INFO\n";
            std::ifstream hostKey(dir_ + "/host.pub");
            std::string key;
            std::getline(hostKey, key);
            std::ofstream known(dir_ + "/known_hosts");
            known << "[127.0.0.1]:" << port_ << " " << key << "\n";
        }
        StartSshd();
    }

    void StartSshd() {
        const std::string sshd = "/usr/sbin/sshd -D -e -f " + dir_ + "/sshd_config";
        // sshd ends with the test process, also when a signal or a time-out ends that.
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL"};
        if (geteuid() == 0) {
            // Root's sshd wants /run/sshd: a private, empty /run in a mount namespace of its own.
            argv.insert(argv.end(), {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                     "mount -t tmpfs tmpfs /run && mkdir -m 0755 /run/sshd && exec " + sshd});
        } else {
            argv.insert(argv.end(), {"/bin/sh", "-c", "exec " + sshd});
        }
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&sshd_, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        // Ready once it says so; then its log is drained until it ends.
        std::string said;
        char buffer[512];
        while (said.find("Server listening") == std::string::npos) {
            pollfd p{err[0], POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 20000), 0) << said;
            const ssize_t n = read(err[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0) << "sshd ended: " << said;
            said.append(buffer, static_cast<size_t>(n));
        }
        drain_ = std::thread([fd = err[0]] {
            char sink[512];
            while (read(fd, sink, sizeof sink) > 0) {
            }
            close(fd);
        });
    }

    void TearDown() override {
        rpctest::DeleteSetting(u"RemoteCommand");
        if (sshd_ > 0) {
            kill(sshd_, SIGTERM);
            int status = 0;
            waitpid(sshd_, &status, 0);
        }
        if (drain_.joinable())
            drain_.join();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    void UseCommand(const std::string& key, int port) {
        rpctest::SetSetting(u"RemoteCommand",
                            "ssh -T -o BatchMode=yes -F /dev/null -o AddressFamily=inet -p " + std::to_string(port) +
                                " -i " + dir_ + "/" + key + " -o UserKnownHostsFile=" + dir_ +
                                "/known_hosts -o StrictHostKeyChecking=yes -o HostKeyAlias=[127.0.0.1]:" +
                                std::to_string(port_) + " HOST PROGRAM ROLE --stdio");
    }

    HRESULT Create(IRpcTestService** out) {
        COSERVERINFO server{0, u"localhost", nullptr, 0};
        MULTI_QI qi{&IRpcTestService::iid, nullptr, S_OK};
        const HRESULT hr = CoCreateInstanceEx(CLSID_RpcTestService, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &qi);
        *out = static_cast<IRpcTestService*>(qi.pItf);
        return FAILED(hr) ? hr : qi.hr;
    }

    std::string dir_;
    int port_ = 0;
    pid_t sshd_ = -1;
    std::thread drain_;
};

TEST_F(RpcSsh, CallsCallbacksAndAKilledProgramBehaveAsLocally) {
    UseCommand("client", port_);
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
    ASSERT_TRUE(rpctest::Eventually([&] {
        int32_t n = 0;
        return SUCCEEDED(remote->Entered(&n)) && n == 1;
    }));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    call.join();
    EXPECT_EQ(inFlight.load(), orvrpc::RPC_S_CALL_FAILED_HR);
    EXPECT_EQ(remote->Twice(1, &r), RPC_E_DISCONNECTED);
    auto ssh = orvrpc::ProcessOf(remote.Get());
    ASSERT_TRUE(ssh);
    EXPECT_TRUE(ssh->WaitExit(20000).has_value());
    remote.Reset();
    EXPECT_EQ(callback->AddRef(), 2u);
    callback->Release();
}

TEST_F(RpcSsh, ARefusedLoginAndAnUnreachableHostHaveTheirResults) {
    UseCommand("stranger", port_);
    ComPtr<IRpcTestService> remote;
    EXPECT_EQ(Create(remote.Put()), E_ACCESSDENIED);
    UseCommand("client", FreePort());
    EXPECT_EQ(Create(remote.Put()), orvrpc::RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_FALSE(remote);
}

}  // namespace
