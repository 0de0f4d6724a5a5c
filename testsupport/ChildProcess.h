// Runs a program as a child process and collects what it writes, for tests whose cases depend on
// process-wide state (environment switches read once, signal handlers, exit paths).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvtest {

struct ChildResult {
    int exitCode = -1;  // the status passed to exit, or -1 when a signal ended the child
    int signal = 0;     // the signal that ended the child, else 0
    std::string out;
    std::string err;

    // The "key=value" lines of the output.
    std::map<std::string, std::string> Values() const;
};

// Whether the process is gone, or a zombie that its parent has not reaped: it runs no more.
bool ProcessGone(int pid);

// This process's environment with the changes: "NAME=value" entries added, "-NAME" ones removed.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes);

// Runs `program` with `args`; `environment` entries ("NAME=value") are added to this process's
// environment, and names given as "-NAME" are removed from it. Standard input is /dev/null unless
// `input` is given. The child is killed after `timeoutSeconds`.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {}, const std::string& input = {},
                     int timeoutSeconds = 60);

}  // namespace orvtest
