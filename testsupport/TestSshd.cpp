/*
 * Runs a private sshd for a test from a temporary folder that holds its keys, configuration and
 * known-hosts file. Start prepares the folder and settles the port, and Launch starts the process
 * and waits until it listens. From then on the drain_ thread gathers the log, which it shares with
 * Log under logLock_. Stop ends the process and then the thread; Restart is Stop followed by
 * Launch with the same folder, port and place.
 */
#include "TestSshd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // The port is still 0 here, which lets the kernel choose a free one; getsockname then reads
    // the choice.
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
    return Start(Place{});
}

bool TestSshd::Start(const Place& place) {
    // Kept because Launch needs the namespace again at every Restart.
    place_ = place;
    dir_ = MakeTempFolder("orv-test-sshd");
    if (dir_.empty()) {
        return Fail("no temporary folder");
    }
    // Start authorizes no "stranger" key, so RemoteCommand with that name gives a login that is
    // turned down.
    for (const char* key : {"client", "stranger"}) {
        const ChildResult r =
            RunChild("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key});
        if (r.exitCode != 0) {
            return Fail(r.err);
        }
    }
    // Comes before the known-hosts file is written, since HostKey reads the host.pub made here.
    if (!MakeHostKey()) {
        return false;
    }
    std::error_code copied;
    std::filesystem::copy_file(place_.authorizedKey.empty() ? dir_ + "/client.pub" : place_.authorizedKey,
                               dir_ + "/authorized", copied);
    if (copied) {
        return Fail("no authorized key: " + copied.message());
    }
    // KnownName depends on port_, so the port is settled before the files below are written.
    port_ = place_.port > 0 ? place_.port : FreePort();
    {
        // The block closes both files before Launch, so that sshd finds them complete.
        std::ofstream config(dir_ + "/sshd_config");
        config << "ListenAddress " << place_.address << ":" << port_ << "\nHostKey " << dir_
               << "/host\nPidFile none\n"
               << "UsePAM no\nAuthorizedKeysFile " << dir_ << "/authorized\nPasswordAuthentication no\n"
               << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
               // The keys lie under /tmp, which is open to all: the private folder is what counts.
               << "StrictModes no\nLogLevel INFO\n";
        // The "other host" uses the test run's driver settings (libpq's password file among them) and
        // runtime folder, as they stand when the sshd starts (one line: sshd takes the first SetEnv only).
        std::string variables;
        for (const char* name : {"ODBCSYSINI", "PGPASSFILE", "XDG_RUNTIME_DIR"}) {
            // The equals sign makes the whole name count: an entry "PGPASSFILE=/x" in the place
            // replaces the process's own value, an entry "PGPASSFILE2=/x" does not.
            const std::string given = std::string(name) + "=";
            const bool replaced = std::any_of(place_.environment.begin(), place_.environment.end(),
                                              [&](const std::string& entry) { return entry.starts_with(given); });
            if (const char* value = std::getenv(name); value != nullptr && !replaced) {
                variables += " " + given + value;
            }
        }
        for (const std::string& entry : place_.environment) {
            variables += " " + entry;
        }
        if (!variables.empty()) {
            // Each variable brings its own leading space, giving for example "SetEnv A=1 B=2".
            config << "SetEnv" << variables << "\n";
        }
        std::ofstream known(dir_ + "/known_hosts");
        known << KnownName() << " " << HostKey() << "\n";
    }
    return Launch();
}

bool TestSshd::MakeHostKey() {
    std::error_code ignored;
    // ssh-keygen asks before it overwrites a key, so the old pair goes first. At the first start
    // there is none, and the error is ignored.
    std::filesystem::remove(dir_ + "/host", ignored);
    std::filesystem::remove(dir_ + "/host.pub", ignored);
    const ChildResult r =
        RunChild("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host"});
    return r.exitCode == 0 || Fail(r.err);
}

std::string TestSshd::KnownName() const {
    return port_ == 22 ? place_.address : "[" + place_.address + "]:" + std::to_string(port_);
}

std::string TestSshd::HostKey() const {
    std::ifstream hostKey(dir_ + "/host.pub");
    std::string key;
    std::getline(hostKey, key);
    return key;
}

bool TestSshd::Launch() {
    // -D keeps sshd in the foreground, so it stays the process that was spawned, and -e sends its
    // log to the error output, which the pipe below catches.
    const std::string sshd = "/usr/sbin/sshd -D -e -f " + dir_ + "/sshd_config";
    // sshd ends with the test process, also when a signal or a time-out ends that.
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL"};
    if (!place_.netns.empty()) {
        // Each wrapper replaces itself with the next command, so sshd_ ends up as the id of the
        // sshd itself, which Stop signals and waits for.
        argv.insert(argv.end(), {"/usr/sbin/ip", "netns", "exec", place_.netns});
    }
    if (geteuid() == 0) {
        // Root's sshd wants /run/sshd: a private, empty /run in a mount namespace of its own.
        argv.insert(argv.end(), {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                 "mount -t tmpfs tmpfs /run && mkdir -m 0755 /run/sshd && exec " + sshd});
    } else {
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec " + sshd});
    }
    int err[2];
    // Close-on-exec keeps both ends out of other programs the test starts; the copy made as
    // descriptor 2 stays open in the child.
    if (pipe2(err, O_CLOEXEC) != 0) {
        return Fail("no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) {
        // The pointers lead into argv's strings, so argv must not change from here until the
        // spawn.
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const int spawned = posix_spawn(&sshd_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, reading would never come to an end and neither would
    // drain_.
    close(err[1]);
    if (spawned != 0) {
        close(err[0]);
        sshd_ = -1;
        return Fail("sshd did not start");
    }
    // Ready once it says so; then its log is collected until it ends.
    std::string said;
    char buffer[512];
    // The message can arrive in pieces, so the search covers all the text so far.
    while (said.find("Server listening") == std::string::npos) {
        pollfd p{err[0], POLLIN, 0};
        // A wait of 20 seconds without output gives 0, just as the end of the pipe does, and both
        // count as a failed start. The limit applies to each read, not to the whole start.
        const ssize_t n = poll(&p, 1, 20000) > 0 ? read(err[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            close(err[0]);
            // drain_ is not running yet, so this only ends and reaps the process.
            Stop();
            return Fail("sshd is not ready: " + said);
        }
        said.append(buffer, static_cast<size_t>(n));
    }
    {
        const std::lock_guard<std::mutex> hold(logLock_);
        log_ += said;
    }
    // Reading goes on after the start because a full pipe would block sshd when it logs. The
    // thread owns the descriptor and closes it.
    drain_ = std::thread([this, fd = err[0]] {
        char sink[512];
        ssize_t n = 0;
        while ((n = read(fd, sink, sizeof sink)) > 0) {
            const std::lock_guard<std::mutex> hold(logLock_);
            log_.append(sink, static_cast<size_t>(n));
        }
        close(fd);
    });
    return true;
}

std::string TestSshd::Log() const {
    const std::lock_guard<std::mutex> hold(logLock_);
    return log_;
}

void TestSshd::Stop() {
    if (sshd_ > 0) {
        kill(sshd_, SIGTERM);
        int status = 0;
        waitpid(sshd_, &status, 0);
        // Makes a second Stop, such as the destructor's, pass over the process that is already
        // reaped.
        sshd_ = -1;
    }
    // Sessions it started may hold the log's pipe a little longer.
    if (drain_.joinable()) {
        drain_.join();
    }
}

bool TestSshd::Restart(bool newHostKey) {
    // This must come before Launch: the port has to be free again, and giving drain_ a new thread
    // while the old one is not joined would end the program.
    Stop();
    if (newHostKey && !MakeHostKey()) {
        return false;
    }
    return Launch();
}

// The port may differ from the sshd's own, as with a forwarded one: HostKeyAlias makes ssh look up
// the key under KnownName all the same.
std::string TestSshd::RemoteCommand(const std::string& key, int port) const {
    return "ssh -T -o BatchMode=yes -F /dev/null -o AddressFamily=inet -p " + std::to_string(port) + " -i " +
           dir_ + "/" + key + " -o UserKnownHostsFile=" + dir_ +
           "/known_hosts -o StrictHostKeyChecking=yes -o " + "HostKeyAlias=" + KnownName() +
           " HOST PROGRAM ROLE --stdio";
}

TestSshd::~TestSshd() {
    // The process and the log thread end before their folder is removed.
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

}  // namespace orvtest
