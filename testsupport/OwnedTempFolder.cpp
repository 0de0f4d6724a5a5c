/*
 * Keeps temporary folders and the servers in them from piling up. The name of a folder carries the
 * id of the process that made it, which lets a later MakeTempFolder with the same prefix tell
 * leftovers from folders in use. EndListenersIn connects to each .sock file below a folder to
 * learn from the kernel which process to end.
 */
#include "OwnedTempFolder.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "ChildProcess.h"

namespace orvtest {

namespace {

// The process that listens on the Unix socket `path`; 0 when none does.
pid_t ListenerOf(const std::string& path) {
    sockaddr_un address{};
    // The path must fit with its ending zero: sun_path has 108 bytes on Linux, so 107 characters
    // are the longest.
    if (path.size() >= sizeof address.sun_path)
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            pid = peer.pid;
    }
    if (fd >= 0)
        close(fd);
    return pid;
}

}  // namespace

void EndListenersIn(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        // A socket file that nobody listens on any more refuses the connection and gives 0.
        const pid_t pid = entry.path().extension() == ".sock" ? ListenerOf(entry.path()) : 0;
        if (pid > 0 && kill(pid, SIGTERM) == 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!ProcessGone(pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

std::string MakeTempFolder(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    // The dash belongs to the comparison, so the prefix "a" does not match a folder "ab-12-x".
    const std::string owned = prefix + "-";
    for (const fs::directory_entry& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, owned.size(), owned) != 0)
            continue;
        char* end = nullptr;
        const long owner = std::strtol(name.c_str() + owned.size(), &end, 10);
        if (owner > 0 && *end == '-' && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    std::string pattern = (base / (owned + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X characters of pattern itself.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace orvtest
