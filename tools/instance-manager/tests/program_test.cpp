// orv-instance-manager as a user meets it: registration in the registry store, the manager started
// on demand and shared by the user's processes, listing and stopping stand-in servers, servers that
// die, the end after the last client, and the per-user socket.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Eventually.h"
#include "ForeignPeer.h"
#include "InstanceManagerTestEnv.h"
#include "ORVSvrMgrLib.h"
#include "RpcActivation.h"
#include "WinRegistry.h"

namespace {

using imtest::ListedServers;
using imtest::RunManager;
using imtest::StandIn;

const std::u16string kClassKey = u"Software\\Classes\\CLSID\\{C42196B4-A733-11D2-AD73-0008C7E0E2C0}";

// A text value of the user keys, or "<absent>".
std::string UserText(const std::u16string& key, const char16_t* name = nullptr) {
    using namespace orvwin;
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<absent>";
    uint32_t type = 0, size = 0;
    std::u16string text;
    if (RegQueryValueExW(k, name, &type, nullptr, &size) == ERROR_SUCCESS) {
        text.resize(size / 2);
        RegQueryValueExW(k, name, &type, reinterpret_cast<uint8_t*>(text.data()), &size);
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
    } else {
        text = u"<no value>";
    }
    RegCloseKey(k);
    return orvcom::ToUtf8(text);
}

TEST(InstanceManagerProgram, RegistersAndUnregistersInTheUsersStore) {
    for (const char* registration : {"/RegServer", "/regserver", "-RegServerX"}) {
        ASSERT_EQ(RunManager({"/UnregServer"}).exitCode, 0);
        EXPECT_EQ(UserText(kClassKey), "<absent>");
        const orvtest::ChildResult done = RunManager({registration});
        ASSERT_EQ(done.exitCode, 0) << registration << ": " << done.err;
        EXPECT_EQ(UserText(kClassKey), "ORVServerManager Class");
        EXPECT_EQ(UserText(kClassKey + u"\\LocalServer32"), ORV_INSTANCE_MANAGER_PROGRAM);
        EXPECT_EQ(UserText(kClassKey, u"Instancing"), "PerUser");
        EXPECT_EQ(UserText(kClassKey, u"AppID"), "{C42196B0-A733-11D2-AD73-0008C7E0E2C0}");
        EXPECT_EQ(UserText(kClassKey + u"\\ProgID"), "ORVServer.ORVServerManager.1");
        EXPECT_EQ(UserText(kClassKey + u"\\VersionIndependentProgID"), "ORVServer.ORVServerManager");
        EXPECT_EQ(UserText(kClassKey + u"\\Programmable"), "<no value>");
        EXPECT_EQ(UserText(u"Software\\Classes\\ORVServer.ORVServerManager.1\\CLSID"),
                  "{C42196B4-A733-11D2-AD73-0008C7E0E2C0}");
        EXPECT_EQ(UserText(u"Software\\Classes\\ORVServer.ORVServerManager\\CurVer"),
                  "ORVServer.ORVServerManager.1");
    }
    ASSERT_EQ(RunManager({"-UnregServer"}).exitCode, 0);
    EXPECT_EQ(UserText(u"Software\\Classes\\ORVServer.ORVServerManager"), "<absent>");
    EXPECT_EQ(UserText(u"Software\\Classes\\ORVServer.ORVServerManager.1"), "<absent>");
    // Unregistered, a client finds the manager beside its own program.
    ASSERT_TRUE(imtest::WaitForNoManager());
    const orvtest::ChildResult unregistered = RunManager({"/ListRunningServers"});
    EXPECT_EQ(unregistered.exitCode, 0);
    EXPECT_EQ(unregistered.out, "ORV Servers running a profile:\n    (None)\n") << unregistered.err;
    ASSERT_EQ(RunManager({"/RegServer"}).exitCode, 0);
}

// "?" anywhere, with a mark or without, shows the usage and ends at once.
TEST(InstanceManagerProgram, ShowsItsUsage) {
    for (const char* word : {"/?", "?", "help?"}) {
        const orvtest::ChildResult usage =
            orvtest::RunChild(ORV_INSTANCE_MANAGER_PROGRAM, {word}, {}, {}, 10);
        EXPECT_EQ(usage.exitCode, 0) << word;
        EXPECT_EQ(usage.out, "Usage:\n  /ListRunningServers\n  /KillServer:\"server_name\"\n") << word;
    }
}

// Started by hand, a manager that no client reaches ends by itself after its idle time.
TEST(InstanceManagerProgram, StartedByHandWithoutAClientItEnds) {
    ASSERT_TRUE(imtest::WaitForNoManager());
    const orvtest::ChildResult alone = orvtest::RunChild(ORV_INSTANCE_MANAGER_PROGRAM, {}, {}, {}, 30);
    EXPECT_EQ(alone.signal, 0);
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
}

TEST(InstanceManagerProgram, ListsNoneWhenNoServerRuns) {
    const orvtest::ChildResult listed = RunManager({"/ListRunningServers"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "ORV Servers running a profile:\n    (None)\n");
}

TEST(InstanceManagerProgram, ListsAndStopsStandInServersByName) {
    StandIn upper("DB1"), lower("db1"), other("other db"), idle("db1", false);
    for (StandIn* s : {&upper, &lower, &other, &idle}) {
        ASSERT_TRUE(s->Started());
        ASSERT_EQ(s->Advise(), "advise=0x00000000");
    }
    bool ok = false;
    EXPECT_EQ(ListedServers(&ok), (std::vector<std::string>{"DB1", "db1", "other db"}));
    EXPECT_TRUE(ok);

    // Quoted, every case, running or not.
    EXPECT_EQ(RunManager({"/KillServer:\"db1\""}).exitCode, 0);
    EXPECT_TRUE(upper.WaitAborted());
    EXPECT_TRUE(lower.WaitAborted());
    EXPECT_TRUE(idle.WaitAborted());
    // Unquoted, the name ends at the blank: "other" is nobody.
    EXPECT_EQ(RunManager({"/KillServer:other", "db"}).exitCode, 0);
    EXPECT_EQ(RunManager({"/KillServer:\"other db\""}).exitCode, 0);
    EXPECT_TRUE(other.WaitAborted());
    EXPECT_TRUE(upper.NotAborted());

    // Unadvised, a server leaves the list; a second Unadvise changes nothing.
    EXPECT_EQ(lower.Unadvise(), "unadvise=0x00000000");
    EXPECT_EQ(lower.Unadvise(), "unadvise=0x00000000");
    EXPECT_EQ(ListedServers(), (std::vector<std::string>{"DB1", "other db"}));
    EXPECT_EQ(idle.Command("running 1", "running"), "running=1");
    EXPECT_EQ(ListedServers(), (std::vector<std::string>{"DB1", "other db", "db1"}));
    for (StandIn* s : {&upper, &lower, &other, &idle})
        s->Quit();
    EXPECT_EQ(ListedServers(), std::vector<std::string>{});
}

TEST(InstanceManagerProgram, AKilledServerLeavesTheListAtOnce) {
    StandIn doomed("doomed"), kept("kept");
    ASSERT_EQ(doomed.Advise(), "advise=0x00000000");
    ASSERT_EQ(kept.Advise(), "advise=0x00000000");
    EXPECT_EQ(ListedServers(), (std::vector<std::string>{"doomed", "kept"}));
    doomed.Kill();
    EXPECT_EQ(ListedServers(), (std::vector<std::string>{"kept"}));
    // A server advised later takes the next place: the dead entry left no hole.
    StandIn later("later");
    ASSERT_EQ(later.Advise(), "advise=0x00000000");
    EXPECT_EQ(ListedServers(), (std::vector<std::string>{"kept", "later"}));
    kept.Quit();
    later.Quit();
}

TEST(InstanceManagerProgram, EndsByItselfAfterItsLastClientLeft) {
    pid_t manager = 0;
    {
        StandIn server("short");
        ASSERT_EQ(server.Advise(), "advise=0x00000000");
        manager = imtest::ManagerPid();
        ASSERT_GT(manager, 0);
        // Killed without Unadvise: its entry keeps nobody's manager alive.
        server.Kill();
    }
    EXPECT_TRUE(imtest::WaitForNoManager());
    std::string dir;
    ASSERT_TRUE(orvrpc::RendezvousDirectory(&dir).ok());
    EXPECT_NE(access(orvrpc::RendezvousPath(dir, CLSID_ORVServerManager).c_str(), F_OK), 0);
    // The next client starts a new one.
    EXPECT_EQ(RunManager({"/ListRunningServers"}).out, "ORV Servers running a profile:\n    (None)\n");
    const pid_t next = imtest::ManagerPid();
    EXPECT_GT(next, 0);
    EXPECT_NE(next, manager);
}

TEST(InstanceManagerProgram, StartedByHandItServesTheUsersClients) {
    ASSERT_TRUE(imtest::WaitForNoManager());
    servertest::ServerProcess manager(ORV_INSTANCE_MANAGER_PROGRAM, {}, servertest::Input::Null);
    ASSERT_TRUE(Eventually([] { return imtest::ManagerPid() != 0; }));
    EXPECT_EQ(imtest::ManagerPid(), manager.Pid());
    // A second one leaves the user to the first.
    const orvtest::ChildResult second = RunManager({"-Embedding"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.err.find("already serves"), std::string::npos) << second.err;
    {
        StandIn server("by hand");
        ASSERT_EQ(server.Advise(), "advise=0x00000000");
        EXPECT_EQ(ListedServers(), (std::vector<std::string>{"by hand"}));
        server.Quit();
    }
    EXPECT_EQ(manager.WaitForExit(std::chrono::seconds(30)), 0);
}

// A runtime folder too deep for a socket's path: servers and listings meet their manager in
// /tmp/orv23-<uid>, a folder of this user closed to others, and each program says so once.
TEST(InstanceManagerProgram, ARuntimeFolderTooDeepForASocketFallsBackToAShortOne) {
    ASSERT_TRUE(imtest::WaitForNoManager());
    const std::string deep = "XDG_RUNTIME_DIR=" + imtest::RunFolder() + "/" + std::string(120, 'd');
    const std::string shortFolder = "/tmp/orv23-" + std::to_string(geteuid());
    const bool existed = std::filesystem::exists(shortFolder);
    {
        StandIn server("deep", true, {deep});
        ASSERT_TRUE(server.Started());
        ASSERT_EQ(server.Advise(), "advise=0x00000000");
        const orvtest::ChildResult listed =
            orvtest::RunChild(ORV_INSTANCE_MANAGER_PROGRAM, {"/ListRunningServers"}, {deep});
        EXPECT_EQ(listed.out, "ORV Servers running a profile:\n    deep\n");
        const size_t told = listed.err.find("too deep for a socket");
        EXPECT_NE(told, std::string::npos) << listed.err;
        EXPECT_EQ(listed.err.find("too deep for a socket", told + 1), std::string::npos) << listed.err;
        struct stat st {};
        ASSERT_EQ(lstat(shortFolder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        server.Quit();
    }
    EXPECT_TRUE(imtest::WaitForNoManager(shortFolder));
    if (!existed) {
        std::filesystem::remove_all(shortFolder);
    }
}

// Run as root: another user can neither enter the folder nor, given the socket, get an answer.
TEST(InstanceManagerProgram, OnlyItsUserReachesTheManager) {
    ASSERT_EQ(RunManager({"/ListRunningServers"}).exitCode, 0);  // one listens
    std::string dir;
    ASSERT_TRUE(orvrpc::RendezvousDirectory(&dir).ok());
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch a child to another user";
    const std::string path = orvrpc::RendezvousPath(dir, CLSID_ORVServerManager);
    // Opened for the test only: the check of the peer's user is what stands in the way.
    chmod(imtest::RunFolder().c_str(), 0755);
    chmod((imtest::RunFolder() + "/run").c_str(), 0755);
    chmod(dir.c_str(), 0755);
    chmod(path.c_str(), 0666);
    const orvtest::ForeignPeerOutcome outcome = orvtest::ConnectAsUser(path, 65534);
    chmod(path.c_str(), 0600);
    chmod(dir.c_str(), 0700);
    chmod((imtest::RunFolder() + "/run").c_str(), 0700);
    chmod(imtest::RunFolder().c_str(), 0700);
    EXPECT_EQ(outcome, orvtest::ForeignPeerOutcome::Dropped);
    // Closed again, the folder keeps that user out before any check.
    EXPECT_EQ(orvtest::ConnectAsUser(path, 65534), orvtest::ForeignPeerOutcome::Unreachable);
}

}  // namespace
