// A client of another user at a Unix socket, for tests of a server's peer check (they need root to
// switch users).
#pragma once

#include <sys/types.h>

#include <string>

namespace orvtest {

enum class ForeignPeerOutcome {
    Dropped,      // connected, and the stream ended before the server said anything
    Answered,     // the server sent something
    Unreachable,  // the connection failed (the folder or socket is closed to that user)
    NotSwitched,  // the child could not become that user
    Failed,       // the child could not be started or waited for
};

// Forks a child that becomes `uid` (and its group), connects to `path` and reads one byte.
ForeignPeerOutcome ConnectAsUser(const std::string& path, uid_t uid);

}  // namespace orvtest
