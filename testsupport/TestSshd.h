// An sshd of a test's own on a free loopback port, with a temporary host key, the keys "client"
// (authorized) and "stranger" (not), and a known-hosts file; the machine's ssh set-up is not touched
// (run as root, sshd gets a private /run in a mount namespace of its own). It ends with the object,
// or with the test process when that is killed.
//
//   orvtest::TestSshd sshd;
//   if (!sshd.Available()) GTEST_SKIP() << "no sshd (openssh-server)";
//   ASSERT_TRUE(sshd.Start()) << sshd.Problem();
//   setting = sshd.RemoteCommand("client", sshd.Port());   // a RemoteCommand template
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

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

    // False, with Problem() telling why, when it cannot be made ready.
    bool Start();
    const std::string& Problem() const { return problem_; }
    int Port() const { return port_; }
    const std::string& Folder() const { return dir_; }
    // The remoting setting RemoteCommand that logs in with `key` at `port` and knows this sshd's host
    // key.
    std::string RemoteCommand(const std::string& key, int port) const;

private:
    bool Fail(const std::string& problem);

    std::string dir_;
    std::string problem_;
    int port_ = 0;
    pid_t sshd_ = -1;
    std::thread drain_;
};

}  // namespace orvtest
