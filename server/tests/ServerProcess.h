// The server's programs as child processes of a test: orv-server (or this test program, for a
// scenario) copied into a folder of its own, so that the files it writes beside itself stay there,
// and run with its standard input on /dev/null, a pipe or a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace servertest {

// A temporary folder with a program folder "bin" that holds copies of orv-server, of this test
// program and of other programs, each made on first use; removed with everything in it.
class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Bin() const { return path_ + "/bin"; }
    std::string Server();
    std::string Tests();
    // A copy of the program `from` named `name`, made on first use.
    std::string Copy(const std::string& from, const std::string& name);
    // A folder for the given user to write in ("state" as the state folder's base).
    std::string WritableFolder(const std::string& name, std::optional<uid_t> user);
    // Makes the program folder unwritable for `user`: read-only for others, and for everyone when
    // no user is given.
    void ProtectBin();

private:
    std::string path_;
};

// A user other than this one, to run a child that cannot write the program folder: nobody when
// this process runs as root, else none (the folder's mode then stops this user itself).
std::optional<uid_t> OtherUser();

enum class Input { Null, Pipe, Terminal };

// The whole text of a file; empty when it cannot be read.
std::string FileText(const std::string& path);

// The processes whose command line (its words joined by blanks) starts with `start` and holds
// `part`.
std::vector<pid_t> ProcessesOf(const std::string& start, const std::string& part);
// The live processes (zombies left out) other than this one whose environment holds `marker`
// ("NAME=value") as one entry; with `slavesOnly`, only those run as slaves ("-slave" a word of their
// command line).
std::vector<pid_t> MarkedProcesses(const std::string& marker, bool slavesOnly = false);

// A running child. On a terminal its standard output and error are the terminal, read as `out`.
class ServerProcess {
public:
    static constexpr std::chrono::seconds kPatience{20};

    // `environment` entries are added to this process's ("NAME=value") or removed ("-NAME"). With
    // `user` set (a uid), the child runs as that user and group.
    ServerProcess(const std::string& program, const std::vector<std::string>& args, Input input,
                  const std::vector<std::string>& environment = {}, std::optional<uid_t> user = std::nullopt);
    // Kills the child if it still runs, and reaps it.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Writes to the child's standard input (a pipe or the terminal).
    void Write(const std::string& text);
    // Closes a pipe on standard input.
    void CloseInput();
    // Reads what the child wrote so far without waiting, so that a talkative child never blocks on
    // a full pipe while the test waits for something else.
    void ReadAvailable();
    // Whether the text appears in the output (from `from` on) within the patience.
    bool WaitForOutput(const std::string& text, size_t from = 0);
    // Whether the child stopped (SIGSTOP) within the patience.
    bool WaitUntilStopped();
    void Continue();
    // The exit code, or 128 + the signal that ended it; nullopt when it still runs after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = kPatience);
    // The terminal's settings' local flags as the child left them.
    unsigned TerminalLocalFlags() const;
    // The most memory the child's program was seen to hold at once (its own, not its children's), in
    // KB: its high-water mark, read while the child runs.
    long PeakMemoryKB() const { return peakMemoryKB_; }

    std::string out;
    std::string err;

private:
    // Reads what the child wrote within `milliseconds` (whether anything was read); checks whether
    // it ended or stopped.
    bool Pump(int milliseconds);
    // Reads what is left once the child has ended.
    void Drain();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int terminal_ = -1;
    bool terminalEnded_ = false;
    bool exited_ = false;
    bool stopped_ = false;
    int status_ = 0;
    std::string program_;
    long peakMemoryKB_ = 0;
};

}  // namespace servertest
