/*
 * Answers which processes run below this one by reading /proc. RunningProcesses takes a snapshot
 * of ids, parents and program names; the public functions filter it by parent or climb it towards
 * this process. Nothing is kept between calls, so a test can poll them until a process is gone.
 */
#include "ServerChildren.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace managertest {

std::string FileText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    // Reads block by block to the end, since /proc files report a size of 0.
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

namespace {

struct ProcessEntry {
    pid_t parent = 0;
    std::string program;
};

// Every running process (not ended and waiting to be reaped) by its id.
std::map<pid_t, ProcessEntry> RunningProcesses() {
    std::map<pid_t, ProcessEntry> processes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = FileText(entry.path().string() + "/stat");
        // A program name may itself hold spaces and parentheses, so it runs from the first "(" to
        // the last ")". In "42 (a) b) S 7" that gives "a) b", and the text from close + 2 on reads
        // state S, parent 7. A process that ended meanwhile gives an empty text and is skipped.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (state != "Z") {
            processes[std::stoi(name)] = {parent, stat.substr(open + 1, close - open - 1)};
        }
    }
    return processes;
}

}  // namespace

std::vector<std::pair<pid_t, std::string>> LiveChildren() {
    std::vector<std::pair<pid_t, std::string>> children;
    for (const auto& [pid, process] : RunningProcesses()) {
        if (process.parent == getpid()) {
            children.emplace_back(pid, process.program);
        }
    }
    return children;
}

std::vector<Descendant> LiveDescendants() {
    const std::map<pid_t, ProcessEntry> processes = RunningProcesses();
    std::vector<Descendant> descendants;
    for (const auto& [pid, process] : processes) {
        Descendant descendant{pid, process.program, {}};
        // Climbs from parent to parent. With this process 100, its child sshd 200, sh 300 below
        // that and sleep 400 below sh, the entry for 400 gets the ancestors sh, sshd: nearest
        // first. A chain that reaches process 1 or a parent absent from the snapshot is dropped.
        for (pid_t parent = process.parent; parent > 1; ) {
            if (parent == getpid()) {
                descendants.push_back(descendant);
                break;
            }
            const auto found = processes.find(parent);
            if (found == processes.end()) {
                break;
            }
            descendant.ancestors.push_back(found->second.program);
            parent = found->second.parent;
        }
    }
    return descendants;
}

std::vector<pid_t> ServerChildren() {
    std::vector<pid_t> servers;
    for (const auto& [pid, program] : LiveChildren()) {
        if (program == "orv-server") {
            servers.push_back(pid);
        }
    }
    return servers;
}

}  // namespace managertest
