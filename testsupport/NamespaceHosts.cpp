/*
 * Builds a small network out of namespaces with the ip tool: Start makes a client namespace
 * holding a bridge, then for each host a namespace, a veth pair into that bridge and an sshd on
 * the host's address. A host's name enters made_ before its namespace is created, so the
 * destructor also clears up after a Start that stopped among the hosts. Failed steps leave their
 * text in problem_ through Fail; skipReason_ is filled where the machine lacks what the fixture
 * needs. Kill, Restart and Sshd need a host that Start has given an sshd, while InClient and
 * RemoteCommand only put words together from client_ and dir_.
 */
#include "NamespaceHosts.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "Eventually.h"
#include "OwnedTempFolder.h"

namespace orvtest {

namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kNetnsFolder = "/run/netns";
// Every namespace of this fixture starts so, followed by its process's id.
constexpr const char* kPrefix = "orvhost-";
constexpr const char* kClientAddress = "198.18.0.1";

std::string Decimal(long value) {
    return std::to_string(value);
}

}  // namespace

NamespaceHosts::NamespaceHosts(int hosts) : hosts_(static_cast<size_t>(hosts)) {
    // Counts the fixtures of this process, so that two of them never share names: process 4321
    // gets "orvhost-4321-1-client" and "orvhost-4321-1-h0" first, then "orvhost-4321-2-client".
    static std::atomic<int> made{0};
    prefix_ = kPrefix + Decimal(getpid()) + "-" + Decimal(++made) + "-";
    client_ = prefix_ + "client";
    for (size_t i = 0; i < hosts_.size(); ++i) {
        hosts_[i].name = prefix_ + "h" + Decimal(static_cast<long>(i));
    }
}

std::string NamespaceHosts::Address(int i) const {
    // Host 2 gets 198.18.0.13. The vacant address ends in 250, so it stays vacant only while i is
    // below 239.
    return "198.18.0." + Decimal(11 + i);
}

std::string NamespaceHosts::VacantAddress() {
    return "198.18.0.250";
}

bool NamespaceHosts::Fail(const std::string& problem) {
    problem_ = problem;
    return false;
}

bool NamespaceHosts::Ip(const std::vector<std::string>& args) {
    const ChildResult r = RunChild(kIp, args);
    if (r.exitCode == 0) {
        return true;
    }
    // The problem text repeats the failed command, followed by what ip wrote to its error output.
    std::string words = "ip";
    for (const std::string& a : args) {
        words += " " + a;
    }
    return Fail(words + ": " + r.err);
}

std::vector<pid_t> NamespaceHosts::ProcessesIn(const std::string& netns) {
    std::vector<pid_t> pids;
    // A network namespace is known by the inode and device of its file: the name under /run/netns
    // and /proc/<pid>/ns/net show the same pair when the process is in it. An unknown name gives
    // an empty list.
    struct stat wanted {};
    if (stat((std::string(kNetnsFolder) + "/" + netns).c_str(), &wanted) != 0) {
        return pids;
    }
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        // Entries that are not processes, such as "self", turn into 0 and are passed over. A
        // process that ends during the listing fails the stat and is left out too.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        struct stat net {};
        if (pid > 0 && stat(("/proc/" + std::string(entry->d_name) + "/ns/net").c_str(), &net) == 0 &&
            net.st_ino == wanted.st_ino && net.st_dev == wanted.st_dev) {
            pids.push_back(pid);
        }
    }
    if (proc) {
        closedir(proc);
    }
    return pids;
}

void NamespaceHosts::Remove(const std::string& netns) {
    // Its links go with it once no process holds it.
    for (const pid_t pid : ProcessesIn(netns)) {
        kill(pid, SIGKILL);
    }
    // A killed process can hold the namespace a moment longer, so its name is deleted after the
    // wait. The delete is tried even when the wait runs out.
    Within(20, [&] { return ProcessesIn(netns).empty(); });
    RunChild(kIp, {"netns", "delete", netns});
}

bool NamespaceHosts::Start() {
    if (geteuid() != 0) {
        skipReason_ = "making network namespaces needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN)";
        return false;
    }
    if (access(kIp, X_OK) != 0) {
        skipReason_ = "no ip (iproute2)";
        return false;
    }
    if (!TestSshd::Available()) {
        skipReason_ = "no sshd (openssh-server)";
        return false;
    }
    // What a killed run of this fixture left.
    std::error_code ec;
    // With ec, a missing /run/netns gives no entries instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(kNetnsFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        char* end = nullptr;
        // For "orvhost-4321-1-h0" this reads 4321 and stops at the dash. Signal 0 only asks
        // whether the process exists, and ESRCH alone means that it does not; another user's
        // process gives EPERM, and its namespaces stay.
        const long owner = std::strtol(name.c_str() + std::char_traits<char>::length(kPrefix), &end, 10);
        if (owner > 0 && *end == '-' && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
            Remove(name);
        }
    }

    // The switch: a bridge in the client namespace.
    made_.push_back(client_);
    // The chain stops at the first command that fails, so problem_ tells of that one.
    if (!Ip({"netns", "add", client_}) || !Ip({"-n", client_, "link", "set", "lo", "up"}) ||
        !Ip({"-n", client_, "link", "add", "br0", "type", "bridge"})) {
        made_.pop_back();
        skipReason_ = "this machine does not let the test make network namespaces: " + problem_;
        return false;
    }
    // Namespaces have worked by now, so a failure here leaves skipReason_ empty and counts as a
    // failed test.
    if (!Ip({"-n", client_, "addr", "add", std::string(kClientAddress) + "/24", "dev", "br0"}) ||
        !Ip({"-n", client_, "link", "set", "br0", "up"})) {
        return false;
    }
    dir_ = MakeTempFolder("orv-test-hosts");
    if (dir_.empty()) {
        return Fail("no temporary folder");
    }
    // One key pair serves all hosts: each sshd gets client.pub as its authorized key, and
    // RemoteCommand names the private half.
    const ChildResult key =
        RunChild("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/client"});
    if (key.exitCode != 0) {
        return Fail(key.err);
    }
    std::ofstream known(dir_ + "/known_hosts");
    for (size_t i = 0; i < hosts_.size(); ++i) {
        const std::string& name = hosts_[i].name;
        const std::string port = "h" + Decimal(static_cast<long>(i));
        made_.push_back(name);
        // The pair is made in the client namespace as "h0" and its peer lands directly in the
        // host's namespace. The peer can be called eth0 for every host, since each namespace has
        // its own interface names.
        if (!Ip({"netns", "add", name}) || !Ip({"-n", client_, "link", "add", port, "type", "veth", "peer",
                                                "name", "eth0", "netns", name})) {
            skipReason_ = "this machine does not let the test make network namespaces: " + problem_;
            return false;
        }
        if (!Ip({"-n", client_, "link", "set", port, "master", "br0", "up"}) ||
            !Ip({"-n", name, "link", "set", "lo", "up"}) ||
            !Ip({"-n", name, "addr", "add", Address(static_cast<int>(i)) + "/24", "dev", "eth0"}) ||
            !Ip({"-n", name, "link", "set", "eth0", "up"})) {
            return false;
        }
        // Stored before it starts, so that the destructor also ends an sshd whose Start failed.
        hosts_[i].sshd = std::make_unique<TestSshd>();
        TestSshd::Place place;
        place.netns = name;
        place.address = Address(static_cast<int>(i));
        // Every host can use port 22 because each has its own namespace. RemoteCommand names no
        // port and relies on this.
        place.port = 22;
        place.authorizedKey = dir_ + "/client.pub";
        if (!hosts_[i].sshd->Start(place)) {
            return Fail("the sshd of " + place.address + ": " + hosts_[i].sshd->Problem());
        }
        // The host key exists only once the sshd's Start has made it.
        known << hosts_[i].sshd->KnownName() << " " << hosts_[i].sshd->HostKey() << "\n";
    }
    known.close();
    // A stream keeps its error state, so this one check covers the opening, every write and the
    // close.
    return known.good() || Fail("the known-hosts file is not written");
}

std::vector<std::string> NamespaceHosts::InClient(const std::vector<std::string>& command) const {
    std::vector<std::string> words = {kIp, "netns", "exec", client_};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

std::string NamespaceHosts::RemoteCommand() const {
    // HOST, PROGRAM and ROLE stay in the text as they are. With strict checking and no global
    // file, only the keys Start wrote count, so ssh refuses a host restarted with a new key.
    return "ssh -T -F /dev/null -o BatchMode=yes -o ConnectTimeout=5 -o AddressFamily=inet -i " + dir_ +
           "/client -o UserKnownHostsFile=" + dir_ + "/known_hosts -o GlobalKnownHostsFile=/dev/null " +
           "-o StrictHostKeyChecking=yes HOST PROGRAM ROLE --stdio";
}

std::vector<pid_t> NamespaceHosts::Processes(int i) const {
    return ProcessesIn(HostNamespace(i));
}

void NamespaceHosts::Kill(int i) {
    // The sessions die before Stop is called, because Stop waits for the log pipe to close and an
    // open session could still hold it.
    for (const pid_t pid : Processes(i)) {
        kill(pid, SIGKILL);
    }
    // Reaps it.
    Sshd(i).Stop();
    Within(20, [&] { return Processes(i).empty(); });
}

bool NamespaceHosts::Restart(int i, bool newHostKey) {
    if (!Sshd(i).Restart(newHostKey)) {
        return Fail("the sshd of " + Address(i) + ": " + Sshd(i).Problem());
    }
    return true;
}

NamespaceHosts::~NamespaceHosts() {
    // As in Kill, the processes end before the sshd object goes, whose destructor joins its log
    // thread.
    for (Host& host : hosts_) {
        if (host.sshd) {
            for (const pid_t pid : ProcessesIn(host.name)) {
                kill(pid, SIGKILL);
            }
            host.sshd.reset();
        }
    }
    // Hosts first: their ends of the links leave the bridge with them.
    for (auto name = made_.rbegin(); name != made_.rend(); ++name) {
        Remove(*name);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

}  // namespace orvtest
