// An sshd of a test's own on a free loopback port, with a temporary host key, the keys "client"
// (authorized) and "stranger" (not), and a known-hosts file; the machine's ssh set-up is not touched
// (run as root, sshd gets a private /run in a mount namespace of its own). It ends with the object,
// or with the test process when that is killed.
//
//   orvtest::TestSshd sshd;
//   if (!sshd.Available()) GTEST_SKIP() << "no sshd (openssh-server)";
//   ASSERT_TRUE(sshd.Start()) << sshd.Problem();
//   setting = sshd.RemoteCommand("client", sshd.Port());   // a RemoteCommand template
//
// Started with a `Place`, it listens in a network namespace of the caller's on the address given
// (NamespaceHosts.h), and may authorize a key of the caller's instead of its own "client".
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvtest {

class TestSshd {
public:
    TestSshd() = default;
    ~TestSshd();
    TestSshd(const TestSshd&) = delete;
    TestSshd& operator=(const TestSshd&) = delete;

    static bool Available();
    // A loopback port nobody listens on (at the time of the call).
    static int FreePort();

    // Where it listens, and whom it lets in.
    struct Place {
        std::string netns;  // empty: this process's network namespace
        std::string address = "127.0.0.1";
        int port = 0;               // 0: a free loopback port
        std::string authorizedKey;  // a public key file; empty: this sshd's own "client" key
        // "NAME=value" entries its sessions get beside the test run's driver settings (a registry
        // store of the other host's own, say); no blanks in a value.
        std::vector<std::string> environment;
    };

    // False, with Problem() telling why, when it cannot be made ready.
    bool Start();
    bool Start(const Place& place);
    // Ends the sshd (it is reaped); its keys and folder stay for a Restart.
    void Stop();
    // Starts it again where it was, with a new host key when asked (its known-hosts file then
    // holds the old one).
    bool Restart(bool newHostKey);
    const std::string& Problem() const { return problem_; }
    int Port() const { return port_; }
    const std::string& Folder() const { return dir_; }
    // The host key's public line ("ssh-ed25519 AAAA..."), for a known-hosts file.
    std::string HostKey() const;
    // The name ssh looks the host key up by: "address", or "[address]:port" off port 22.
    std::string KnownName() const;
    // What sshd wrote on its standard error since it first started.
    std::string Log() const;
    // The remoting setting RemoteCommand that logs in with `key` at `port` and knows this sshd's host
    // key.
    std::string RemoteCommand(const std::string& key, int port) const;

private:
    bool Fail(const std::string& problem);
    bool MakeHostKey();
    bool Launch();

    Place place_;
    std::string dir_;
    std::string problem_;
    int port_ = 0;
    pid_t sshd_ = -1;
    std::thread drain_;
    mutable std::mutex logLock_;
    std::string log_;
};

}  // namespace orvtest
