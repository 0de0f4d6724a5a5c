// Other hosts on this machine for a test: network namespaces of the test's own, each running an sshd
// of its own on its own address, joined by a bridge to a "client" namespace from which the test
// runs the programs that reach them. The addresses come from 198.18.0.0/24 (a range kept for
// tests); nothing is added to this machine's own network namespace, its kernel settings stay as
// they are, and nothing listens outside the namespaces.
//
//   orvtest::NamespaceHosts hosts(3);
//   if (!hosts.Start()) {
//       if (!hosts.SkipReason().empty()) GTEST_SKIP() << hosts.SkipReason();
//       FAIL() << hosts.Problem();
//   }
//   SetRemoteCommand(hosts.RemoteCommand());                 // the remoting setting
//   run(hosts.InClient({program, args...}));                 // a program in the client namespace
//   hosts.Kill(1);                                           // host 1's sshd and sessions end
//
// One client key is authorized on every host; the known-hosts file holds every host's key as the
// hosts first started. Names carry this process's id, so parallel test runs never meet; a run that
// was killed leaves namespaces that the next fixture removes when their process is gone. Everything
// (namespaces with their links, processes, files) goes with the object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSshd.h"

namespace orvtest {

class NamespaceHosts {
public:
    explicit NamespaceHosts(int hosts);
    ~NamespaceHosts();
    NamespaceHosts(const NamespaceHosts&) = delete;
    NamespaceHosts& operator=(const NamespaceHosts&) = delete;

    // False when the hosts are not ready: SkipReason() tells why when this machine cannot make
    // network namespaces (a reason to skip), Problem() otherwise (a failure).
    bool Start();
    const std::string& SkipReason() const { return skipReason_; }
    const std::string& Problem() const { return problem_; }

    int Count() const { return static_cast<int>(hosts_.size()); }
    // Host i's address ("198.18.0.11" for host 0).
    std::string Address(int i) const;
    // An address on the bridge that no host has: connections to it find nobody.
    static std::string VacantAddress();
    const std::string& ClientNamespace() const { return client_; }
    const std::string& HostNamespace(int i) const { return hosts_[static_cast<size_t>(i)].name; }
    // The words that run `command` in the client namespace.
    std::vector<std::string> InClient(const std::vector<std::string>& command) const;
    // The remoting setting RemoteCommand that logs in to these hosts with the client key, in batch
    // mode, knowing their keys, and giving up a connection after a few seconds.
    std::string RemoteCommand() const;

    TestSshd& Sshd(int i) { return *hosts_[static_cast<size_t>(i)].sshd; }
    // The processes in host i's namespace (its sshd, its sessions and what they run).
    std::vector<pid_t> Processes(int i) const;
    // Ends every process of host i at once, its sshd with them; the namespace and its address stay.
    void Kill(int i);
    // Starts host i's sshd again (with a new host key when asked: the known-hosts file then holds
    // the old one).
    bool Restart(int i, bool newHostKey = false);

private:
    struct Host {
        std::string name;
        std::unique_ptr<TestSshd> sshd;
    };
    bool Ip(const std::vector<std::string>& args);
    bool Fail(const std::string& problem);
    static std::vector<pid_t> ProcessesIn(const std::string& netns);
    static void Remove(const std::string& netns);

    std::string prefix_;
    std::string client_;
    std::vector<Host> hosts_;
    std::vector<std::string> made_;
    std::string dir_;
    std::string skipReason_;
    std::string problem_;
};

}  // namespace orvtest
