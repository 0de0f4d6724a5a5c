/*
 * Runs programs as child processes on pipes or a pseudo-terminal, from copies in a temporary
 * folder, and finds processes through /proc. After the fork the parent follows its child through
 * Pump alone, which reads output, samples memory and notices a stop or an exit; the waiting
 * methods call it in short steps until their condition or a deadline is met. The recorded state
 * therefore changes only while some method is pumping. Nothing here locks, so one thread at a time
 * should use a process object.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"

namespace servertest {

namespace fs = std::filesystem;

namespace {

// The message takes its reason from errno, so no other call may come between the failing one and
// this.
void Require(bool done, const char* what) {
    if (!done) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

// The pointers borrow the strings' storage: the vector must stay alive and unchanged until execve
// has used them. The closing null marks the end of the list, as execve expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Setting -1 makes a second call harmless, and poll skips a negative descriptor.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

constexpr uid_t kNobody = 65534;
constexpr fs::perms kOpenForAll = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

}  // namespace

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<pid_t> ProcessesOf(const std::string& start, const std::string& part) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command = FileText(entry.path() / "cmdline");
        // The arguments are separated by NULs; with spaces instead, `start` and `part` can span
        // several of them, as in "orv-server -slave".
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.starts_with(start) && command.find(part) != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

std::vector<pid_t> MarkedProcesses(const std::string& marker, bool slavesOnly) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) {
            continue;
        }
        std::string environment = FileText(entry.path() / "environ");
        // Each entry now ends in a newline, so the marker must reach an entry's end: "RUN=1" does
        // not match "RUN=12".
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (environment.find(marker + "\n") == std::string::npos) {
            continue;
        }
        // The NULs are kept here, so "-slave" has to end an argument and "-slaves" does not count.
        if (slavesOnly && FileText(entry.path() / "cmdline").find(std::string("-slave") + '\0') == std::string::npos) {
            continue;
        }
        // A zombie waits only for its parent.
        if (FileText(entry.path() / "stat").find(") Z ") == std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// Only root can start a child as another user; without a value the child keeps the current one.
std::optional<uid_t> OtherUser() {
    return geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt;
}

ProgramFolder::ProgramFolder() : path_(orvtest::MakeTempFolder("orv-server-tests")) {
    Require(!path_.empty(), "temporary folder");
    fs::create_directory(Bin());
    // Another user may run the copies.
    fs::permissions(path_, kOpenForAll);
    fs::permissions(Bin(), kOpenForAll);
}

ProgramFolder::~ProgramFolder() {
    std::error_code ignored;
    // After ProtectBin the folder refuses the removal of its files, so the owner's rights come
    // back first. Errors are ignored because a destructor must not throw.
    fs::permissions(Bin(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string ProgramFolder::Copy(const std::string& from, const std::string& name) {
    const std::string to = Bin() + "/" + name;
    // A later call reuses the first copy, which also works once the folder is protected.
    if (!fs::exists(to)) {
        fs::copy_file(from, to);
    }
    return to;
}

std::string ProgramFolder::Server() {
    return Copy(ORV_SERVER_PROGRAM, "orv-server");
}

std::string ProgramFolder::Tests() {
    // The link names the test program that is running now.
    return Copy(fs::read_symlink("/proc/self/exe"), "server_tests");
}

std::string ProgramFolder::WritableFolder(const std::string& name, std::optional<uid_t> user) {
    const std::string folder = path_ + "/" + name;
    fs::create_directories(folder);
    if (user) {
        Require(chown(folder.c_str(), *user, *user) == 0, "chown");
    }
    return folder;
}

void ProgramFolder::ProtectBin() {
    fs::permissions(Bin(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args, Input input,
                             const std::vector<std::string>& environment, std::optional<uid_t> user) {
    std::error_code unknown;
    // Pump compares this with the /proc exe link, which holds the resolved path; a relative path
    // or one through a symbolic link would never match.
    program_ = std::filesystem::weakly_canonical(program, unknown).string();
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = orvtest::MergedEnvironment(environment);
    std::vector<char*> argv = Pointers(argStrings);
    // Both lists are complete before the fork, because allocating memory in the child could
    // deadlock on a lock another thread held.
    std::vector<char*> envp = Pointers(envStrings);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    std::string terminalPath;
    if (input == Input::Terminal) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        Require(terminal_ >= 0 && grantpt(terminal_) == 0 && unlockpt(terminal_) == 0, "pseudo-terminal");
        terminalPath = ptsname(terminal_);
    } else {
        // Close-on-exec keeps the pipe ends from the started program; the copies dup2 makes on 0
        // to 2 lack the flag and stay open.
        Require(pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0, "pipe");
        if (input == Input::Pipe) {
            Require(pipe2(inPipe, O_CLOEXEC) == 0, "pipe");
        }
    }
    // Writing to a child that has gone then fails with EPIPE, which Write turns into an exception,
    // instead of killing the tests. An ignored signal stays ignored through execve, hence the
    // reset in the child.
    signal(SIGPIPE, SIG_IGN);

    pid_ = fork();
    Require(pid_ >= 0, "fork");
    if (pid_ == 0) {
        // Only what is safe between fork and exec.
        if (input == Input::Terminal) {
            // A new session has no controlling terminal, so the terminal opened next becomes it,
            // and its control keys raise signals in the child.
            setsid();
            const int slave = open(terminalPath.c_str(), O_RDWR);
            if (slave < 0) {
                _exit(126);
            }
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            // A descriptor that is already 0, 1 or 2 is a standard stream itself and must stay
            // open.
            if (slave > 2) {
                close(slave);
            }
        } else {
            const int in = input == Input::Pipe ? inPipe[0] : open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
        }
        if (user) {
            // The user changes last: once root is given up, the groups can no longer be set.
            if (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0) {
                _exit(126);
            }
        }
        // As a user's shell starts a program in the foreground, whatever started the tests.
        for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
            ::signal(signal, SIG_DFL);
        }
        // The mask of blocked signals survives execve too, so it is emptied.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and buffers inherited from
        // the parent.
        _exit(127);
    }
    if (input != Input::Terminal) {
        // While the parent held a writing end, its reads would never see the end of the output.
        close(outPipe[1]);
        close(errPipe[1]);
        output_ = outPipe[0];
        errors_ = errPipe[0];
        if (input == Input::Pipe) {
            close(inPipe[0]);
            input_ = inPipe[1];
        }
    }
}

ServerProcess::~ServerProcess() {
    // Once the exit has been collected the pid may belong to another process, so it is not
    // signalled. Otherwise SIGKILL ends even a stopped child, and waitpid leaves no zombie.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseFd(input_);
    CloseFd(output_);
    CloseFd(errors_);
    CloseFd(terminal_);
}

// Blocks while the pipe or terminal is full; a partial write goes on from where it ended.
void ServerProcess::Write(const std::string& text) {
    const int fd = terminal_ >= 0 ? terminal_ : input_;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        Require(n > 0, "write to the child");
        written += static_cast<size_t>(n);
    }
}

void ServerProcess::CloseInput() {
    CloseFd(input_);
}

void ServerProcess::ReadAvailable() {
    while (Pump(0)) {
    }
}

// One step: waits up to the given time, reads at most one buffer from each stream, then updates
// the process state. The result tells whether bytes came, not whether the child lives.
bool ServerProcess::Pump(int milliseconds) {
    const int first = terminal_ >= 0 ? (terminalEnded_ ? -1 : terminal_) : output_;
    pollfd fds[2] = {{first, POLLIN, 0}, {errors_, POLLIN, 0}};
    bool read = false;
    if (poll(fds, 2, milliseconds) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
                read = true;
            } else if (fds[i].fd == terminal_) {
                terminalEnded_ = true;  // no one holds the terminal any more
            } else {
                // An ended pipe would report a hangup at every poll, and the waits would spin.
                CloseFd(i == 0 ? output_ : errors_);
            }
        }
    }
    if (!exited_) {
        // The high-water mark of the program's own memory, once it runs: before its exec the child
        // still holds this process's pages (and the kernel's ru_maxrss counts them).
        char running[4096];
        const std::string proc = "/proc/" + std::to_string(pid_);
        // readlink adds no terminating NUL, so the length bounds the text.
        const ssize_t length = readlink((proc + "/exe").c_str(), running, sizeof running);
        if (length > 0 && std::string(running, static_cast<size_t>(length)) == program_) {
            std::ifstream memory(proc + "/status");
            for (std::string line; std::getline(memory, line);) {
                if (line.rfind("VmHWM:", 0) == 0) {
                    // The number follows the six characters of the label: "VmHWM:   5120 kB" gives
                    // 5120.
                    peakMemoryKB_ = std::max(peakMemoryKB_, std::strtol(line.c_str() + 6, nullptr, 10));
                }
            }
        }
        int status = 0;
        // WUNTRACED reports stops as well as exits, and WNOHANG returns at once when nothing
        // changed.
        if (waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_) {
            if (WIFSTOPPED(status)) {
                stopped_ = true;
            } else {
                exited_ = true;
                status_ = status;
            }
        }
    }
    return read;
}

// Ends after three empty steps in a row; a step that reads something starts the count again.
void ServerProcess::Drain() {
    // The child has ended or stopped: what it wrote is all there already.
    for (int idle = 0; idle < 3;) {
        idle = Pump(0) ? 0 : idle + 1;
    }
}

// Searches standard output from offset `from`, so a caller can skip earlier matches. After an exit
// the rest is drained before the final answer.
bool ServerProcess::WaitForOutput(const std::string& text, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (out.find(text, from) == std::string::npos) {
        if (exited_) {
            Drain();
            return out.find(text, from) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Pump(5);
    }
    return true;
}

// False when the child exits or the time runs out first.
bool ServerProcess::WaitUntilStopped() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!stopped_ && !exited_ && std::chrono::steady_clock::now() < deadline) {
        Pump(5);
    }
    // What it wrote before it stopped.
    Drain();
    return stopped_;
}

void ServerProcess::Continue() {
    // Cleared so that the next wait needs a new stop.
    stopped_ = false;
    kill(pid_, SIGCONT);
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) {
        Pump(5);
    }
    if (!exited_) {
        // The child is still running and can be waited for again.
        return std::nullopt;
    }
    Drain();
    // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Asked on the parent's side of the pseudo-terminal, which on Linux shows the settings the child
// made on its side; 0 if the query fails.
unsigned ServerProcess::TerminalLocalFlags() const {
    termios settings{};
    tcgetattr(terminal_, &settings);
    return settings.c_lflag;
}

}  // namespace servertest
