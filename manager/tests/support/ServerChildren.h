// The processes a test started, read from /proc: to see that a window's server ended with it.
//
//   main.reset();
//   EXPECT_TRUE(Within(30, [] { return managertest::ServerChildren().empty(); }));
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace managertest {

// A file's bytes; what could be read of it when it goes away meanwhile (a /proc entry of a process
// that ended).
std::string FileText(const std::string& path);
// The processes this process started that still run (not ended and waiting to be reaped), with
// their program names.
std::vector<std::pair<pid_t, std::string>> LiveChildren();
// Those of them that run orv-server.
std::vector<pid_t> ServerChildren();

// A running process below this one, however deep (a program an sshd of the test started, say).
struct Descendant {
    pid_t pid = 0;
    std::string program;
    std::vector<std::string> ancestors;  // its parents' programs up to this process's child
};
std::vector<Descendant> LiveDescendants();

}  // namespace managertest
