/*
 * Forks a child that takes on another user, connects to a Unix socket and reports what happened
 * through its exit status, which the parent turns back into a ForeignPeerOutcome.
 */
#include "ForeignPeer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace orvtest {

ForeignPeerOutcome ConnectAsUser(const std::string& path, uid_t uid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the zeroed array holds keeps the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const pid_t child = fork();
    if (child < 0)
        return ForeignPeerOutcome::Failed;
    // The group changes first, since the user id given up by setuid carries the right to change
    // it.
    if (child == 0) {
        // Only calls that are safe after forking a process with threads.
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(static_cast<int>(ForeignPeerOutcome::NotSwitched));
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(static_cast<int>(ForeignPeerOutcome::Unreachable));
        char byte;
        _exit(static_cast<int>(read(fd, &byte, 1) > 0 ? ForeignPeerOutcome::Answered
                                                      : ForeignPeerOutcome::Dropped));
    }
    int status = 0;
    // A wait interrupted by a signal is repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return ForeignPeerOutcome::Failed;
    }
    // A signal or a status beyond the enum's last value counts as Failed, so the cast below stays
    // in range.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > static_cast<int>(ForeignPeerOutcome::Failed))
        return ForeignPeerOutcome::Failed;
    return static_cast<ForeignPeerOutcome>(WEXITSTATUS(status));
}

}  // namespace orvtest
