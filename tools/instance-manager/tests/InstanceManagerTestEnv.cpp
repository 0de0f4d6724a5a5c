#include "InstanceManagerTestEnv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ORVSvrMgrLib.h"
#include "ChildProcess.h"
#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "RpcIo.h"
#include "WinRegistry.h"

namespace imtest {

namespace {

std::string MakeRunFolder() {
    const std::string folder = orvtest::MakeTempFolder("orv-im-test");
    // Going on without a folder would let the tests work on the user's own store.
    if (folder.empty())
        std::abort();
    setenv("ORV_ETC", (folder + "/etc").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    // The libraries may have read the store's folders before: they follow the environment's now.
    orvwin::RegSetStoreFolders(folder + "/etc", folder + "/config/orv23");
    return folder;
}

void MakeSubfolders(const std::string& folder) {
    for (const char* sub : {"/etc", "/config", "/run"})
        std::filesystem::create_directories(folder + sub);
    // create_directories leaves the mode to the umask, so the runtime folder is closed to other
    // users explicitly.
    chmod((folder + "/run").c_str(), 0700);
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        MakeSubfolders(RunFolder());
        orvrpc::InstallActivator();
        const orvtest::ChildResult registered = RunManager({"/RegServer"});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
    }
    void TearDown() override {
        // A manager lingers for five seconds after its last client, so its end is awaited before
        // its folder is deleted.
        EXPECT_TRUE(WaitForNoManager());
        std::filesystem::remove_all(RunFolder());
    }
};
// Runs during static initialization, ahead of the tests; googletest owns the object and deletes
// it.
const auto* const glbEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Tests the condition at least once, and by the steady clock, so a change of the system time
// neither shortens nor stretches the limit.
template <class F>
bool Within(std::chrono::seconds limit, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

const std::string& RunFolder() {
    static const std::string folder = MakeRunFolder();
    return folder;
}

orvtest::ChildResult RunManager(const std::vector<std::string>& args) {
    return orvtest::RunChild(ORV_INSTANCE_MANAGER_PROGRAM, args);
}

std::vector<std::string> ListedServers(bool* ok) {
    const orvtest::ChildResult listed = RunManager({"/ListRunningServers"});
    std::istringstream lines(listed.out);
    std::string line;
    std::vector<std::string> names;
    const bool header = std::getline(lines, line) && line == "ORV Servers running a profile:";
    while (std::getline(lines, line)) {
        // Strips the four blanks of the indent: "    DB 1" gives "DB 1".
        if (line.rfind("    ", 0) == 0 && line != "    (None)")
            names.push_back(line.substr(4));
    }
    if (ok)
        *ok = header && listed.exitCode == 0;
    return names;
}

pid_t ManagerPid(const std::string& folder) {
    std::string dir = folder;
    if (dir.empty() && !orvrpc::RendezvousDirectory(&dir).ok())
        return 0;
    orvrpc::UniqueFd fd;
    if (!orvrpc::ConnectUnix(orvrpc::RendezvousPath(dir, CLSID_ORVServerManager), &fd).ok())
        return 0;
    ucred cred{};
    socklen_t size = sizeof cred;
    // The kernel supplies the process id for the connection, so the manager need not answer
    // anything.
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return 0;
    return cred.pid;
}

bool WaitForNoManager(const std::string& folder) {
    // The pid is asked for once and then just the process is watched, because each ManagerPid call
    // connects and could keep the manager from going idle. Thirty seconds leave ample room for its
    // five idle ones.
    const pid_t pid = ManagerPid(folder);
    return pid == 0 || Within(std::chrono::seconds(30), [&] { return orvtest::ProcessGone(pid); });
}

StandIn::StandIn(const std::string& name, bool running, const std::vector<std::string>& environment)
    : process_(std::make_unique<servertest::ServerProcess>(
          ORV_TEST_SERVER_INSTANCE, std::vector<std::string>{name, running ? "1" : "0"},
          servertest::Input::Pipe, environment)) {
    started_ = process_->WaitForOutput("created=0x00000000\n");
    seen_ = process_->out.size();
}

std::string StandIn::Command(const std::string& command, const std::string& answerKey) {
    process_->Write(command + "\n");
    const std::string key = answerKey + "=";
    // Output may arrive in pieces, so the key is awaited first and then the end of its line; the
    // value may still be on its way.
    if (!process_->WaitForOutput(key, seen_))
        return "no answer";
    const size_t at = process_->out.find(key, seen_);
    if (!process_->WaitForOutput("\n", at))
        return "no answer";
    const size_t end = process_->out.find('\n', at);
    // Moves past this answer so that it is not found again: "unadvise=0x00000000" contains
    // "advise=", which a later Advise would otherwise take for its own answer.
    seen_ = end + 1;
    return process_->out.substr(at, end - at);
}

bool StandIn::WaitAborted() {
    // Searched from abortsSeen_, not seen_, because an "aborted" line may come before an answer
    // that Command has already passed.
    const size_t at = process_->out.find("aborted\n", abortsSeen_);
    if (at == std::string::npos && !process_->WaitForOutput("aborted\n", abortsSeen_))
        return false;
    // Searched again because `at` is still npos after a wait. The 8 is the length of "aborted" and
    // its newline, so each call uses up one abort.
    abortsSeen_ = process_->out.find("aborted\n", abortsSeen_) + 8;
    return true;
}

// Looks at the output collected so far and waits for nothing, so an abort still on its way goes
// unnoticed.
bool StandIn::NotAborted() const {
    return process_->out.find("aborted\n", abortsSeen_) == std::string::npos;
}

void StandIn::Quit() {
    process_->Write("quit\n");
    EXPECT_EQ(process_->WaitForExit(), 0);
}

// SIGKILL leaves no chance to call Unadvise, so the manager learns of the death from the closed
// channel. Unlike in Quit, no particular exit code is expected.
void StandIn::Kill() {
    kill(process_->Pid(), SIGKILL);
    EXPECT_TRUE(process_->WaitForExit().has_value());
}

}  // namespace imtest
