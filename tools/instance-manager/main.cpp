// orv-instance-manager: registers the server-instance manager, lists and stops the servers of this
// user that run a profile, and serves the manager's class (started on demand by the activator, or
// by hand without switches) until it has had no client for five seconds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ComClassRegistry.h"
#include "ORVInstanceManagerCommandLine.h"
#include "ORVInstanceManagerRegistration.h"
#include "ORVServerManager.h"
#include "RpcActivation.h"
#include "RpcServe.h"
#include "WinModulePath.h"

namespace {

constexpr int kIdleMs = 5000;
constexpr const char* kUsage = "Usage:\n  /ListRunningServers\n  /KillServer:\"server_name\"\n";

void Complain(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "orv-instance-manager: %s (0x%08X)\n", what.c_str(), static_cast<unsigned>(hr));
}

// Shared by both ways of serving, so dead entries and the idle end are handled alike whether the
// activator or a user started the program.
orvrpc::ServeOptions ManagerServeOptions() {
    orvrpc::ServeOptions options;
    options.onChannelClosed = [] { ORVServerManager::Instance().DropDisconnected(); };
    options.idleLingerMs = kIdleMs;
    return options;
}

// Started by hand: becomes the user's manager on the rendezvous socket, unless one already serves.
int ServeOnRendezvous() {
    std::string dir;
    const orvrpc::IoStatus folder = orvrpc::RendezvousDirectory(&dir);
    if (!folder.ok()) {
        Complain(folder.Text(), folder.ToHresult());
        return 1;
    }
    const std::string path = orvrpc::RendezvousPath(dir, CLSID_ORVServerManager);
    const std::string lockPath = orvrpc::RendezvousLockPath(path);
    // The lock makes the probe and the listen below one step. Without it, two managers started
    // together could both find nobody listening and both try to take the path.
    orvrpc::UniqueFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A signal can interrupt the wait for the lock; only that case is tried again.
    while (lock && flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    orvrpc::UniqueFd probe;
    // Connecting, rather than looking for the socket's file, tells a live manager from a file left
    // behind by a dead one.
    if (orvrpc::ConnectUnix(path, &probe).ok()) {
        std::fprintf(stderr, "orv-instance-manager: a manager already serves this user\n");
        return 0;
    }
    orvrpc::UniqueFd listener;
    const orvrpc::IoStatus listening = orvrpc::ListenUnix(path, &listener);
    if (!listening.ok()) {
        Complain(listening.Text(), listening.ToHresult());
        return 1;
    }
    // Released only once the socket listens, so a second manager that was waiting for the lock
    // finds this one with its probe.
    lock.Reset();
    orvrpc::SharedListener shared(std::move(listener), path, lockPath, ManagerServeOptions());
    shared.Run(true);
    return 0;
}

int Serve(int argc, char** argv) {
    // Comes before any serving, so the first client's creation already finds the class.
    if (const HRESULT hr = ORVServerManager::RegisterClassObject(); FAILED(hr)) {
        Complain("the class object cannot be registered", hr);
        return 1;
    }
    // Both paths of main lead here, so the command line is examined again. "-Embedding" typed by
    // hand, for example, matches no switch in Parse and, unless the activator's form is
    // recognized, goes to the rendezvous socket.
    const int rc = orvrpc::IsServerCommandLine(argc, argv) ? orvrpc::Serve(argc, argv, ManagerServeOptions())
                                                           : ServeOnRendezvous();
    // _exit runs no destructors and flushes no streams, hence the explicit flush.
    std::fflush(nullptr);
    _exit(rc);  // calls may still run on the channels' threads; nothing is left to tidy
}

// The activator is installed first because the creation may have to start the manager. On failure
// the complaint is already printed and the pointer is empty, so callers just return.
orvcom::ComPtr<IORVServerManager> CreateManager() {
    orvrpc::InstallActivator();
    orvcom::ComPtr<IORVServerManager> manager;
    const HRESULT hr = ORVCreateServerManager(manager.Put());
    if (FAILED(hr))
        Complain("the instance manager cannot be reached", hr);
    return manager;
}

void ListRunningServers() {
    const orvcom::ComPtr<IORVServerManager> manager = CreateManager();
    if (!manager)
        return;
    orvcom::Variant names;
    const HRESULT hr = manager->get_RunningServers(&names);
    // The type is checked before parray is read, since a union member means nothing under another
    // type. A successful call with the wrong shape is reported as E_UNEXPECTED.
    if (FAILED(hr) || names.vt != (VT_ARRAY | VT_BSTR) || !names.parray) {
        Complain("the instance manager did not list its servers", FAILED(hr) ? hr : E_UNEXPECTED);
        return;
    }
    // Starts as an empty range. An array of no names has bounds 0 and -1 and prints "(None)"; two
    // names give 0 and 1.
    int32_t lower = 0, upper = -1;
    SafeArrayGetLBound(names.parray, 1, &lower);
    SafeArrayGetUBound(names.parray, 1, &upper);
    std::string text = "ORV Servers running a profile:";
    if (upper < lower)
        text += "\n    (None)";
    for (int32_t i = lower; i <= upper; ++i) {
        orvcom::Bstr name;
        // A name that cannot be fetched is left out, and the listing goes on.
        if (SUCCEEDED(SafeArrayGetElement(names.parray, &i, name.Put())))
            text += "\n    " + name.Utf8();
    }
    std::printf("%s\n", text.c_str());
}

// An empty name, as from a bare "/KillServer:", is passed on like any other and matches just
// instances whose name is empty.
void KillServer(const std::u16string& name) {
    const orvcom::ComPtr<IORVServerManager> manager = CreateManager();
    if (!manager)
        return;
    const orvcom::Bstr text(name);
    if (const HRESULT hr = manager->KillServer(text.Get()); FAILED(hr))
        Complain("the instance manager did not stop the servers", hr);
}

}  // namespace

int main(int argc, char** argv) {
    // Asked before Parse, whose scan matches inside words too: a "?" in the activator's own
    // arguments would otherwise show the usage instead of serving.
    if (orvrpc::IsServerCommandLine(argc, argv))
        return Serve(argc, argv);
    const ORVManagerCommand command =
        ORVManagerCommand::Parse(std::vector<std::string>(argv + 1, argv + argc));
    std::string problem;
    switch (command.mode) {
        case ORVManagerMode::RegServer:
            // The path of the running executable is what gets registered, so a program moved
            // elsewhere has to be registered again.
            if (const HRESULT hr = ORVRegisterServerManager(orvwin::ExecutablePath(), &problem); FAILED(hr)) {
                Complain(problem, hr);
                return 1;
            }
            return 0;
        case ORVManagerMode::UnregServer:
            if (const HRESULT hr = ORVUnregisterServerManager(&problem); FAILED(hr)) {
                Complain(problem, hr);
                return 1;
            }
            return 0;
        // Listing and killing return nothing to main: their failures show on stderr, while the
        // exit code stays 0.
        case ORVManagerMode::ListRunningServers:
            ListRunningServers();
            return 0;
        case ORVManagerMode::KillServer:
            KillServer(command.serverName);
            return 0;
        case ORVManagerMode::Usage:
            std::fputs(kUsage, stdout);
            return 0;
        case ORVManagerMode::Serve:
            break;
    }
    // Serve ends the process itself and comes back here only when the class object could not be
    // registered.
    return Serve(argc, argv);
}
