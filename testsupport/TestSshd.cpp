#include "TestSshd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"

extern char** environ;

namespace orvtest {

bool TestSshd::Available() {
    return access("/usr/sbin/sshd", X_OK) == 0;
}

int TestSshd::FreePort() {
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

bool TestSshd::Fail(const std::string& problem) {
    problem_ = problem;
    return false;
}

bool TestSshd::Start() {
    dir_ = MakeTempFolder("orv-test-sshd");
    if (dir_.empty()) {
        return Fail("no temporary folder");
    }
    for (const char* key : {"host", "client", "stranger"}) {
        const ChildResult r = RunChild("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key});
        if (r.exitCode != 0) {
            return Fail(r.err);
        }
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
        // The "other host" uses the test run's driver settings, which keep the drivers' logs off.
        if (const char* drivers = std::getenv("ODBCSYSINI")) {
            config << "SetEnv ODBCSYSINI=" << drivers << "\n";
        }
        std::ifstream hostKey(dir_ + "/host.pub");
        std::string key;
        std::getline(hostKey, key);
        std::ofstream known(dir_ + "/known_hosts");
        known << "[127.0.0.1]:" << port_ << " " << key << "\n";
    }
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
    if (pipe2(err, O_CLOEXEC) != 0) {
        return Fail("no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const int spawned = posix_spawn(&sshd_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (spawned != 0) {
        close(err[0]);
        sshd_ = -1;
        return Fail("sshd did not start");
    }
    // Ready once it says so; then its log is drained until it ends.
    std::string said;
    char buffer[512];
    while (said.find("Server listening") == std::string::npos) {
        pollfd p{err[0], POLLIN, 0};
        const ssize_t n = poll(&p, 1, 20000) > 0 ? read(err[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            close(err[0]);
            return Fail("sshd is not ready: " + said);
        }
        said.append(buffer, static_cast<size_t>(n));
    }
    drain_ = std::thread([fd = err[0]] {
        char sink[512];
        while (read(fd, sink, sizeof sink) > 0) {
        }
        close(fd);
    });
    return true;
}

std::string TestSshd::RemoteCommand(const std::string& key, int port) const {
    return "ssh -T -o BatchMode=yes -F /dev/null -o AddressFamily=inet -p " + std::to_string(port) + " -i " + dir_ +
           "/" + key + " -o UserKnownHostsFile=" + dir_ + "/known_hosts -o StrictHostKeyChecking=yes -o " +
           "HostKeyAlias=[127.0.0.1]:" + std::to_string(port_) + " HOST PROGRAM ROLE --stdio";
}

TestSshd::~TestSshd() {
    if (sshd_ > 0) {
        kill(sshd_, SIGTERM);
        int status = 0;
        waitpid(sshd_, &status, 0);
    }
    if (drain_.joinable()) {
        drain_.join();
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

}  // namespace orvtest
