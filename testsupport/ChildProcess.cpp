/*
 * Runs a program with its standard streams on pipes and returns what it wrote and how it ended.
 * RunChild builds the arguments and environment, spawns the child, writes the input, then polls
 * both output pipes until they end or the time is up, and finally reaps the child. The order of
 * the closes matters, since each side sees end of file only when the last copy of a pipe's write
 * end is gone.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvtest {

std::map<std::string, std::string> ChildResult::Values() const {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

namespace {

// The posix_spawn functions return the error number instead of setting errno, hence strerror on
// rc.
void Check(int rc, const char* what) {
    if (rc != 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
    }
}

}  // namespace

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Keyed by name, so that a change replaces the inherited entry instead of adding a second
        // one. An entry without '=' is its own name, as substr then takes the whole string.
        env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& change : changes) {
        // Changes apply in order, so the last one for a name wins; removing a name that is not set
        // does nothing.
        if (!change.empty() && change[0] == '-') {
            env.erase(change.substr(1));
        } else {
            env[change.substr(0, change.find('='))] = change;
        }
    }
    std::vector<std::string> merged;
    for (auto& [name, entry] : env) {
        merged.push_back(entry);
    }
    return merged;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, const std::string& input,
                     int timeoutSeconds) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec leaves the child only the copies that dup2 makes at 0, 1 and 2. Otherwise it
    // would inherit the write end of its own input and never see that input end.
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argStrings is complete, because growing the vector could move
    // the strings. It must also outlive the spawn call.
    for (auto& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = MergedEnvironment(environment);
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid;
    Check(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), "posix_spawn");
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while it held the write ends, its reads would not reach
    // end of file after the child exits.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    // Feed the input in one go; a child that does not read it gets EPIPE on our side, ignored.
    signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    // A write may take only part of the data, so fed marks where the next one goes on.
    while (fed < input.size()) {
        const ssize_t n = write(inPipe[1], input.data() + fed, input.size() - fed);
        if (n <= 0) {
            break;
        }
        fed += static_cast<size_t>(n);
    }
    // Ends the child's input; with an empty input it reads end of file at once.
    close(inPipe[1]);

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        // Worked out anew each round, so output that keeps arriving does not extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A poll interrupted by a signal just starts the next round. One that times out returns 0,
        // leaves no events set, and the next round kills the child.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN; the read then returns 0 and the stream is closed.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other stream can be watched alone.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // The note tells a timeout from a SIGKILL that came from elsewhere.
    if (killed) {
        result.err += "\n[killed after " + std::to_string(timeoutSeconds) + " s]";
    }
    return result;
}

bool ProcessGone(int pid) {
    // Signal 0 delivers nothing and only checks that the process can be signalled.
    if (kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name stands in parentheses and may itself hold spaces or ')', so the last one
    // counts. In "12 (a b) Z 1" it is at 7, and the state letter at 9.
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

}  // namespace orvtest
