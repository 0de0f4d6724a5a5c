// Starting servers: one process per creation, one shared process per user, the rendezvous folder
// and its peer check, the remote command and the surrogate, and servers that never answer.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "ForeignPeer.h"
#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "RpcServe.h"
#include "RpcTestEnv.h"

namespace {

using orvcom::ComPtr;
using orvcom::Variant;

int32_t PidOf(IRpcTestService* service) {
    int32_t pid = 0;
    EXPECT_EQ(service->Pid(&pid), S_OK);
    return pid;
}

HRESULT CreateOn(REFCLSID clsid, const char16_t* host, IRpcTestService** out) {
    COSERVERINFO server{0, host, nullptr, 0};
    MULTI_QI qi{&IRpcTestService::iid, nullptr, S_OK};
    const HRESULT hr = CoCreateInstanceEx(clsid, nullptr, CLSCTX_REMOTE_SERVER | CLSCTX_LOCAL_SERVER, &server, 1, &qi);
    *out = static_cast<IRpcTestService*>(qi.pItf);
    return FAILED(hr) ? hr : qi.hr;
}

TEST(RpcActivation, EachCreationOfASingleUseClassStartsAProcess) {
    ComPtr<IRpcTestService> a, b;
    ASSERT_EQ(CoCreateInstance(CLSID_RpcTestService, nullptr, CLSCTX_LOCAL_SERVER, IRpcTestService::iid, a.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_RpcTestService, nullptr, CLSCTX_LOCAL_SERVER, IRpcTestService::iid, b.PutVoid()), S_OK);
    const int32_t pa = PidOf(a.Get()), pb = PidOf(b.Get());
    EXPECT_NE(pa, pb);
    EXPECT_NE(pa, getpid());
    auto processA = orvrpc::ProcessOf(a.Get()), processB = orvrpc::ProcessOf(b.Get());
    a.Reset();
    b.Reset();
    EXPECT_TRUE(processA->WaitExit(20000).has_value());
    EXPECT_TRUE(processB->WaitExit(20000).has_value());
}

TEST(RpcActivation, ClientsOfASharedClassMeetInOneProcessStartedOnDemand) {
    std::string dir;
    ASSERT_TRUE(orvrpc::RendezvousDirectory(&dir).ok());
    const std::string socketPath = orvrpc::RendezvousPath(dir, CLSID_RpcTestShared);
    ASSERT_FALSE(std::filesystem::exists(socketPath));
    ComPtr<IRpcTestService> a, b;
    std::thread other([&] {
        EXPECT_EQ(CoCreateInstance(CLSID_RpcTestShared, nullptr, CLSCTX_LOCAL_SERVER, IRpcTestService::iid, b.PutVoid()), S_OK);
    });
    ASSERT_EQ(CoCreateInstance(CLSID_RpcTestShared, nullptr, CLSCTX_LOCAL_SERVER, IRpcTestService::iid, a.PutVoid()), S_OK);
    other.join();
    ASSERT_TRUE(a && b);
    const int32_t pid = PidOf(a.Get());
    EXPECT_EQ(PidOf(b.Get()), pid);
    EXPECT_NE(orvrpc::ChannelOf(a.Get()), orvrpc::ChannelOf(b.Get()));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The server ends with its last client and takes its socket with it.
    a.Reset();
    b.Reset();
    EXPECT_TRUE(rpctest::Eventually([&] { return orvtest::ProcessGone(pid); }));
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST(RpcActivation, ARendezvousFolderOpenToOthersIsRefused) {
    const std::string runtime = rpctest::RunFolder() + "/open-runtime";
    std::filesystem::create_directories(runtime + "/orv23");
    chmod((runtime + "/orv23").c_str(), 0755);
    const std::string saved = getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string dir;
    const orvrpc::IoStatus s = orvrpc::RendezvousDirectory(&dir);
    ComPtr<IRpcTestService> shared;
    const HRESULT hr =
        CoCreateInstance(CLSID_RpcTestShared, nullptr, CLSCTX_LOCAL_SERVER, IRpcTestService::iid, shared.PutVoid());
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.ToHresult(), E_ACCESSDENIED);
    EXPECT_EQ(hr, E_ACCESSDENIED);
    std::filesystem::remove_all(runtime);
}

// Run as root: a peer switched to another user is dropped before it sees a greeting.
TEST(RpcActivation, APeerOfAnotherUserIsDropped) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch a child to another user";
    // Outside the run folder, which only we may enter.
    const std::string folder = orvtest::MakeTempFolder("orv-rpc-peer");
    ASSERT_FALSE(folder.empty());
    chmod(folder.c_str(), 0755);
    const std::string path = folder + "/s.sock";
    orvrpc::UniqueFd listener;
    ASSERT_TRUE(orvrpc::ListenUnix(path, &listener).ok());
    chmod(path.c_str(), 0666);  // reachable, so that only the uid check stands in the way
    orvrpc::SharedListener shared(std::move(listener), path, folder + "/s.lock", {});
    std::thread serving([&] { shared.Run(false); });
    EXPECT_EQ(orvtest::ConnectAsUser(path, 65534), orvtest::ForeignPeerOutcome::Dropped);
    shared.Stop();
    serving.join();
    std::filesystem::remove_all(folder);
}

// A shared server learns of a client that left, and ends once its linger passed quietly.
TEST(RpcActivation, ASharedServerHearsOfClosedChannelsAndEndsAfterItsLinger) {
    const std::string folder = rpctest::RunFolder() + "/linger";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/s.sock";
    orvrpc::UniqueFd listener;
    ASSERT_TRUE(orvrpc::ListenUnix(path, &listener).ok());
    std::atomic<int> closed{0};
    orvrpc::ServeOptions options;
    options.onChannelClosed = [&] { closed.fetch_add(1); };
    options.idleLingerMs = 50;
    orvrpc::SharedListener shared(std::move(listener), path, folder + "/s.lock", options);
    // Connected before the server runs: one that no client reaches within its linger ends.
    orvrpc::UniqueFd in;
    ASSERT_TRUE(orvrpc::ConnectUnix(path, &in).ok());
    std::atomic<bool> ended{false};
    std::thread serving([&] {
        shared.Run(true);
        ended = true;
    });
    orvrpc::UniqueFd out(dup(in.Get()));
    auto channel = orvrpc::Channel::Open(std::move(in), std::move(out), orvrpc::DefaultOptions());
    ASSERT_TRUE(channel->WaitGreeting(20000));
    channel->Close("done");
    EXPECT_TRUE(rpctest::Eventually([&] { return closed.load() == 1; }));
    EXPECT_TRUE(rpctest::Eventually([&] { return ended.load(); }));
    serving.join();
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(folder);
}

// A shared server that no client ever reaches ends once its linger after the start passed.
TEST(RpcActivation, ASharedServerThatNoClientReachesEndsAfterItsLinger) {
    const std::string folder = rpctest::RunFolder() + "/unreached";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/s.sock";
    orvrpc::UniqueFd listener;
    ASSERT_TRUE(orvrpc::ListenUnix(path, &listener).ok());
    orvrpc::ServeOptions options;
    options.idleLingerMs = 50;
    orvrpc::SharedListener shared(std::move(listener), path, folder + "/s.lock", options);
    shared.Run(true);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(folder);
}

TEST(RpcActivation, TheRemoteCommandIsBuiltWithoutAShell) {
    std::vector<std::string> argv;
    ASSERT_EQ(orvrpc::BuildRemoteCommand("", u"db-1.example.com", {"/opt/orv 2.3/bin/ORV23-Server", "-slave"}, &argv),
              S_OK);
    const std::vector<std::string> expected = {"ssh", "-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=20", "--",
                                               "db-1.example.com",
                                               "'/opt/orv 2.3/bin/ORV23-Server'", "'-slave'", "'-Embedding'",
                                               "'--stdio'"};
    EXPECT_EQ(argv, expected);
    ASSERT_EQ(orvrpc::BuildRemoteCommand("run \"with blank\" HOST PROGRAM", u"h", {"it's"}, &argv), S_OK);
    EXPECT_EQ(argv, (std::vector<std::string>{"run", "with blank", "--", "h", "'it'\\''s'"}));
    for (const char16_t* host : {u"-oProxyCommand=touch x", u"-h", u"a b", u"", u"host;reboot", u"$(id)", u"a\tb"}) {
        EXPECT_EQ(orvrpc::BuildRemoteCommand("", host, {"p"}, &argv), E_INVALIDARG) << orvcom::ToUtf8(host);
        ComPtr<IRpcTestService> none;
        EXPECT_EQ(CreateOn(CLSID_RpcTestService, host[0] ? host : u"-", none.Put()), E_INVALIDARG);
        EXPECT_FALSE(none);
    }
}

// The remote command through a local shell in place of ssh: a library class runs in the surrogate.
TEST(RpcActivation, ALibraryClassOnAnotherHostRunsInTheSurrogate) {
    const std::string wrapper = rpctest::RunFolder() + "/fake-ssh";
    {
        std::ofstream script(wrapper);
        // Drops "--" and the host, then hands the rest to a shell as ssh hands it to the remote one.
        script << "#!/bin/sh\nshift 2\nexec /bin/sh -c \"$*\"\n";
    }
    chmod(wrapper.c_str(), 0700);
    rpctest::SetSetting(u"RemoteCommand", wrapper + " HOST PROGRAM ROLE --stdio");
    ComPtr<IRpcTestService> remote, local;
    const HRESULT hr = CreateOn(CLSID_RpcTestLibrary, u"other-host", remote.Put());
    const HRESULT server = CreateOn(CLSID_RpcTestService, u"other-host", local.Put());
    rpctest::DeleteSetting(u"RemoteCommand");
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(server, S_OK);
    int32_t r = 0;
    EXPECT_EQ(remote->Twice(4, &r), S_OK);
    EXPECT_EQ(r, 8);
    const int32_t pid = PidOf(remote.Get());
    EXPECT_NE(pid, getpid());
    std::ifstream exe("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline;
    std::getline(exe, cmdline, '\0');
    EXPECT_NE(cmdline.find("orv23-surrogate"), std::string::npos) << cmdline;
    // A server program started the same way answers as locally.
    EXPECT_EQ(local->Twice(5, &r), S_OK);
    EXPECT_EQ(r, 10);
    auto p1 = orvrpc::ProcessOf(remote.Get()), p2 = orvrpc::ProcessOf(local.Get());
    remote.Reset();
    local.Reset();
    EXPECT_TRUE(p1->WaitExit(20000).has_value());
    EXPECT_TRUE(p2->WaitExit(20000).has_value());
}

// A starter whose server never answers, or never starts.
class SilentStarter : public orvrpc::Starter {
public:
    HRESULT StartLocal(const std::vector<std::string>& argv, orvrpc::Connection* out) override {
        started = argv;
        if (refuse)
            return CO_E_SERVER_EXEC_FAILURE;
        orvrpc::UniqueFd theirs;
        orvrpc::MakeSocketPair(out->in, theirs);
        out->out = orvrpc::UniqueFd(dup(out->in.Get()));
        silent = std::move(theirs);  // held open, never greeting
        return S_OK;
    }
    HRESULT StartCommand(const std::vector<std::string>& argv, orvrpc::Connection* out) override {
        return StartLocal(argv, out);
    }
    HRESULT ConnectShared(REFCLSID, const std::vector<std::string>& argv, orvrpc::Connection* out) override {
        return StartLocal(argv, out);
    }
    bool refuse = false;
    std::vector<std::string> started;
    orvrpc::UniqueFd silent;
};

TEST(RpcActivation, AServerThatNeverAnswersFailsTheCreation) {
    rpctest::SetSetting(u"ActivationTimeout", 200u);
    SilentStarter starter;
    ComPtr<IRpcTestService> none;
    EXPECT_EQ(orvrpc::ActivateRemote(starter, CLSID_RpcTestService, u"", IRpcTestService::iid, none.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(starter.started,
              (std::vector<std::string>{RPC_TEST_SERVER, "-Embedding", "--rpc-fd", "3"}));
    starter.refuse = true;
    EXPECT_EQ(orvrpc::ActivateRemote(starter, CLSID_RpcTestService, u"", IRpcTestService::iid, none.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(orvrpc::ActivateRemote(starter, orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C00FF}"), u"",
                                     IRpcTestService::iid, none.PutVoid()),
              REGDB_E_CLASSNOTREG);
    rpctest::DeleteSetting(u"ActivationTimeout");
    EXPECT_FALSE(none);
}

// A server started by the system starter, on a channel of the test's own.
struct Started {
    std::shared_ptr<orvrpc::Channel> channel;
    std::shared_ptr<orvrpc::ServerProcess> process;
    ComPtr<IRpcTestService> service;

    explicit Started(orvrpc::Connection connection) : process(connection.process) {
        channel = orvrpc::Channel::Open(std::move(connection.in), std::move(connection.out), orvrpc::DefaultOptions());
        EXPECT_EQ(channel->CreateObject(CLSID_RpcTestService, IRpcTestService::iid, service.PutVoid()), S_OK);
    }
    // Lets the server go; it ends by itself.
    void Finish() {
        service.Reset();
        const auto status = process->WaitExit(20000);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        channel->Close("done");
    }
};

// Whatever the starting thread blocks and this process ignores, a server starts with no signal
// blocked and SIGPIPE at its default. A shell in front of the server reports what it inherited,
// with builtins only: the shell blocks signals itself while it waits for a child.
TEST(RpcActivation, AStartedServerBeginsWithDefaultSignals) {
    const std::string report = rpctest::RunFolder() + "/inherited-signals";
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ignore {}, oldPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    orvrpc::Connection connection;
    const HRESULT hr = orvrpc::SystemStarter()->StartLocal(
        {"/bin/sh", "-c", "while read -r k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; done </proc/$$/status >\"$0\"; "
         "exec \"$@\"", report, RPC_TEST_SERVER,
         "-Embedding", "--rpc-fd", "3"},
        &connection);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(hr, S_OK);
    Started server(std::move(connection));
    ASSERT_TRUE(server.service);
    EXPECT_EQ(PidOf(server.service.Get()), server.process->Pid());
    server.Finish();
    std::ifstream file(report);
    std::string name, hex;
    std::map<std::string, uint64_t> masks;
    while (file >> name >> hex)
        masks[name] = std::stoull(hex, nullptr, 16);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks["SigBlk:"], 0u);
    EXPECT_EQ(masks["SigIgn:"] & (uint64_t{1} << (SIGPIPE - 1)), 0u);
}

// A server on standard input and output (as ssh runs it) takes the channel off them at once: what
// it prints goes to standard error and the channel stays in step.
TEST(RpcActivation, AServerOnStandardInputAndOutputKeepsItsPrintingOffTheChannel) {
    orvrpc::Connection connection;
    ASSERT_EQ(orvrpc::SystemStarter()->StartCommand({RPC_TEST_SERVER, "-Embedding", "--stdio"}, &connection), S_OK);
    Started server(std::move(connection));
    ASSERT_TRUE(server.service);
    orvcom::Bstr line(u"a line printed on standard output");
    ASSERT_EQ(server.service->Print(line.Get()), S_OK);
    Variant back;
    ASSERT_EQ(server.service->Echo(Variant::Str(u"still in step"), &back), S_OK);
    EXPECT_EQ(orvcom::BstrView(back.bstrVal), u"still in step");
    const std::string fds = "/proc/" + std::to_string(server.process->Pid()) + "/fd/";
    EXPECT_EQ(std::filesystem::read_symlink(fds + "0").string(), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fds + "1"), std::filesystem::read_symlink(fds + "2"));
    server.Finish();
    EXPECT_NE(server.process->ErrorTail(20000).find("a line printed on standard output"), std::string::npos);
}

}  // namespace
