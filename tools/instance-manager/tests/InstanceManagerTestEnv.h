// What the instance manager's tests share: a registry store and a runtime folder of the test run
// (made before anything reads the environment) with the manager registered in it, the program's
// runs, and stand-in servers.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerProcess.h"

namespace imtest {

const std::string& RunFolder();

// orv-instance-manager with these arguments, run to its end.
orvtest::ChildResult RunManager(const std::vector<std::string>& args);
// The names "/ListRunningServers" prints, in its order; `ok` false when the text is not a listing.
std::vector<std::string> ListedServers(bool* ok = nullptr);

// The process of the user's manager (0 when none listens), in the rendezvous folder `folder`
// (empty: the one of this process). Asking opens a connection of its own.
pid_t ManagerPid(const std::string& folder = {});
// Waits until no manager process of this test run (in `folder`) is left.
bool WaitForNoManager(const std::string& folder = {});

// A stand-in server: a process that advises an instance of the given name to the manager.
class StandIn {
public:
    // `environment`: changes to this process's, as for orvtest::RunChild.
    explicit StandIn(const std::string& name, bool running = true,
                     const std::vector<std::string>& environment = {});
    // Sends one command and waits for its answer line, returned as "key=value".
    std::string Command(const std::string& command, const std::string& answerKey);
    std::string Advise() { return Command("advise", "advise"); }
    std::string Unadvise() { return Command("unadvise", "unadvise"); }
    // Whether the instance was aborted (new "aborted" lines since the last call).
    bool WaitAborted();
    // Whether no "aborted" line arrived since the last WaitAborted.
    bool NotAborted() const;
    // Ends the process: "quit", or SIGKILL.
    void Quit();
    void Kill();
    pid_t Pid() const { return process_->Pid(); }
    bool Started() const { return started_; }

private:
    std::unique_ptr<servertest::ServerProcess> process_;
    size_t seen_ = 0;
    size_t abortsSeen_ = 0;
    bool started_ = false;
};

}  // namespace imtest
