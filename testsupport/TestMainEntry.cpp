// The main of the test programs that need nothing before their tests. A run keeps a runtime folder
// (XDG_RUNTIME_DIR) of its own, where the instance managers that its servers start meet them, never
// in the user's session or another test's; the shared servers that listen there end with the run. A
// scenario's child keeps the folder of its test.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "ChildScenario.h"
#include "OwnedTempFolder.h"
#include "TestMain.h"

namespace {

// The process that listens on the Unix socket `path`; 0 when none does.
pid_t ListenerOf(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return 0;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
            pid = peer.pid;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return pid;
}

class RuntimeFolder {
public:
    RuntimeFolder() : path_(orvtest::MakeTempFolder("orv-test-runtime")) {
        if (!path_.empty()) {
            setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        }
    }
    ~RuntimeFolder() {
        if (path_.empty()) {
            return;
        }
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            const pid_t pid = entry.path().extension() == ".sock" ? ListenerOf(entry.path()) : 0;
            if (pid > 0 && kill(pid, SIGTERM) == 0) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!orvtest::ProcessGone(pid) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        }
        std::filesystem::remove_all(path_, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    const char* scenario = nullptr;
    orvtest::RequestedScenario(&scenario);
    if (scenario) {
        return orvtest::RunTestProgram(argc, argv);
    }
    const RuntimeFolder runtime;
    return orvtest::RunTestProgram(argc, argv);
}
