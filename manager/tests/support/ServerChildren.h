// The processes a test started: which still run, and the orv-server processes among them.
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
std::vector<pid_t> ServerChildren();

}  // namespace managertest
