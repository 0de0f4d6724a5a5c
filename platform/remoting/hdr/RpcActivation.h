// Creating objects of classes that other processes serve: the activator installed into COM-lite's
// ClassRegistry.
//
// A class is found by its registration in the registry store, under Software\Classes\CLSID\{...}
// of the user keys, then of the machine keys:
//   LocalServer32 (default value)  the program and its role switches ("program -slave"); words are
//                                  split at blanks, "..." keeps blanks in a word
//   InprocServer32 (default value) a library; created on another host it runs in the surrogate
//   Instancing                     "PerUser": one shared process per user (else one per creation)
//
// - On this machine a program starts with `posix_spawn` and its switches, "-Embedding" and
//   "--rpc-fd 3": descriptor 3 is its end of a socketpair and it inherits no other descriptor
//   beyond 0, 1 and 2. It is reaped, and its exit status is kept (ProcessOf).
// - On another host the command of the setting RemoteCommand (default
//   `ssh -T -o BatchMode=yes -o ConnectTimeout=20 HOST PROGRAM ROLE --stdio`) runs with a socketpair as its standard
//   input and output. The template is split into words once and never handed to a local shell.
//   HOST becomes "--" and the host, which must consist of letters, digits, '.', '-', '_' and ':'
//   and not start with '-' (else E_INVALIDARG); PROGRAM the program (the surrogate for a library
//   class), ROLE its switches and "-Embedding"; every word after the host is quoted for the shell
//   that runs it there. An unreachable host gives 0x800706BA, a refused login or a host key that is
//   not the known one E_ACCESSDENIED; the error information says which, with ssh's last line.
// - A "PerUser" class is reached through $XDG_RUNTIME_DIR/orv23/{CLSID}.sock (without
//   XDG_RUNTIME_DIR, or with one too deep for a Unix socket's path, which is said once on standard
//   error, /tmp/orv23-<uid>); the folder is made 0700 and must be ours, 0700 and no link, the peer
//   must run as our user. When nobody listens, the program is started detached with
//   "--rpc-listen PATH" under a lock file, and waited for up to the activation timeout.
// - The peer must greet within ActivationTimeout milliseconds (default 60000), else the creation
//   fails with CO_E_SERVER_EXEC_FAILURE. Settings live under
//   SOFTWARE\Vorn\Flowline\ORV\2.3\Remoting (user keys before machine keys).
// - Nothing secret is put on a command line or into a child's environment: everything an object
//   needs travels through the channel.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ComClassRegistry.h"
#include "RpcChannel.h"

namespace orvrpc {

struct ClassRegistration {
    std::vector<std::string> localServer;  // program, then its switches
    std::string library;
    bool perUser = false;
};
HRESULT ReadClassRegistration(REFCLSID clsid, ClassRegistration* out);

// A process this one started, reaped by a thread of its own.
class ServerProcess : public std::enable_shared_from_this<ServerProcess> {
public:
    explicit ServerProcess(pid_t pid);
    pid_t Pid() const { return pid_; }
    // The status as waitpid gives it, once the process ended; waits up to `timeoutMs` (negative:
    // no limit).
    std::optional<int> WaitExit(int timeoutMs) const;
    // Copies what the process writes to `fd` (its standard error) to ours, keeping the last few KB
    // for the owner; ErrorTail waits up to `timeoutMs` for that stream to end.
    void CaptureErrors(UniqueFd fd);
    std::string ErrorTail(int timeoutMs) const;

private:
    void Reap();
    std::string errors_;
    bool errorsOpen_ = false;
    const pid_t pid_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::optional<int> status_;
    friend std::shared_ptr<ServerProcess> StartReaped(pid_t pid);
};
std::shared_ptr<ServerProcess> StartReaped(pid_t pid);

// The process behind a proxy's channel, when this process started it.
std::shared_ptr<ServerProcess> ProcessOf(IUnknown* proxy);

struct Connection {
    UniqueFd in;
    UniqueFd out;
    std::shared_ptr<ServerProcess> process;  // null for a shared server
};

// The seam between activation and the operating system; tests put a fake in its place.
class Starter {
public:
    virtual ~Starter() = default;
    // Starts `argv` (a program and its arguments) with its channel on descriptor 3.
    virtual HRESULT StartLocal(const std::vector<std::string>& argv, Connection* out) = 0;
    // Runs a command whose standard input and output are the channel (ssh).
    virtual HRESULT StartCommand(const std::vector<std::string>& argv, Connection* out) = 0;
    // Connects to the shared server of `clsid`, starting `argv` when nobody listens.
    virtual HRESULT ConnectShared(REFCLSID clsid, const std::vector<std::string>& argv, Connection* out) = 0;
};

// The starter of this machine.
std::shared_ptr<Starter> SystemStarter();

// The words of the command that creates an object on `host`; E_INVALIDARG for a host that does not
// look like a host name. `commandTemplate` empty: the RemoteCommand setting.
HRESULT BuildRemoteCommand(std::string_view commandTemplate, std::u16string_view host,
                           const std::vector<std::string>& server, std::vector<std::string>* argv);
// `word` quoted for a POSIX shell (single quotes).
std::string ShellQuote(std::string_view word);
// Splits a command at blanks; "..." and '...' keep blanks inside a word. No other shell syntax.
std::vector<std::string> SplitCommand(std::string_view command);

// The program that serves library classes on another host (beside this library, in ../bin).
std::string SurrogatePath();

// Creates an object of a class served by another process (`host` empty: this machine), as its
// registration in the registry store says.
HRESULT ActivateRemote(Starter& starter, REFCLSID clsid, std::u16string_view host, REFIID riid, void** ppv);
// The same from a registration the caller gives: a program that serves a class of its own without
// a registration (a build tree) names itself.
HRESULT ActivateRegistered(Starter& starter, REFCLSID clsid, const ClassRegistration& registration,
                           std::u16string_view host, REFIID riid, void** ppv);

// Creates an object of a class served by another process through COM as its registration says
// (CoCreateInstance, or CoCreateInstanceEx on `host`); a class that is not registered is served as
// `unregistered` says, so that a program finds the servers installed beside it without one.
HRESULT CreateRegisteredOr(REFCLSID clsid, const ClassRegistration& unregistered, std::u16string_view host,
                           REFIID riid, void** ppv);
// The path of the program `name` in the folder of this process's program.
std::string ProgramBeside(std::string_view name);

// Installs the activator into the ClassRegistry (the system starter when `starter` is null).
void InstallActivator(std::shared_ptr<Starter> starter = nullptr);

// The folder of the per-user rendezvous sockets, made and checked (0700, ours, no link).
IoStatus RendezvousDirectory(std::string* dir);
// The socket path of a shared class.
std::string RendezvousPath(const std::string& dir, REFCLSID clsid);
// The lock file beside a shared server's socket: shared while a client connects, exclusive while a
// server starts or ends.
std::string RendezvousLockPath(const std::string& socketPath);
// The uid of a connected Unix socket's peer.
IoStatus PeerUid(int fd, uid_t* uid);

}  // namespace orvrpc
