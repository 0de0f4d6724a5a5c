// The slave role of orv-server: the class object of ORVServerSlave on the channel of the command
// line, the console's signals, and the end of a slave whose main went away.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <thread>

#include "ComClassRegistry.h"
#include "KXDebug.h"
#include "KXLockedCOUT.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerFiles.h"
#include "ORVServer/ORVServerMessage.h"
#include "ORVServer/ORVSingleObjectFactory.h"
#include "RpcServe.h"
#include "ServerSlave/ORVServerSlave.h"

namespace {

constexpr char16_t kErrorLogName[] = u"ORVSERVER-2.3.0-ERROR.TXT";
// A slave whose main is gone ends this long after it noticed, whatever its action does.
constexpr uint32_t kLostMainGraceMs = 9000;

std::atomic<bool> glbConsoleHandler{false};

sigset_t ConsoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Signals arrive here, never on a thread that holds a lock: this thread waits for them. Without the
// console handler a signal ends the process as it would have without the thread.
void WatchConsoleSignals() {
    const sigset_t set = ConsoleSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            continue;
        }
        ORVServerSlave* slave = ORVServerSlave::GetCurrentSlave();
        if (glbConsoleHandler && slave) {
            OutStream << ORVServerText(5225) << std::endl;
            slave->AbortAndNotifyMain();
            continue;
        }
        ::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal);
    }
}

void EndForLostMain() {
    if (ORVServerSlave* slave = ORVServerSlave::GetCurrentSlave()) {
        slave->RequestAbort();
        // The action stops at its next object and ends its batch; then the process goes.
        slave->ActionDoneEvent().Wait(kLostMainGraceMs);
    }
    KXConsoleOut().flush();
    _exit(4);
}

}  // namespace

void InstallSlaveConsoleHandler() {
    glbConsoleHandler = true;
}

int ORVServerSlave_Main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask.
    const sigset_t set = ConsoleSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread(WatchConsoleSignals).detach();

    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    glbComServerMode = true;
    KXDebug::ChangeErrorLogFileName(ORVServerFilesFolder(), kErrorLogName);
    InitServerMessageFile(u"ENU");

    orvcom::ComPtr<IClassFactory> factory;
    // One slave per process.
    HRESULT hr = orvcom::CreateInstance<ORVSingleObjectFactory<ORVServerSlave, E_ACCESSDENIED>>(factory.Put());
    uint32_t cookie = 0;
    if (SUCCEEDED(hr)) {
        hr = CoRegisterClassObject(CLSID_ORVServerSlave, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie);
    }
    if (FAILED(hr) || !orvrpc::IsServerCommandLine(argc, argv)) {
        std::fprintf(stderr, "orv-server -slave: started without a channel to its main\n");
        return 4;
    }

    std::atomic<bool> released{false};
    orvrpc::ServeOptions options;
    // Ends once the main released everything it held; a channel that closes before is a lost main.
    options.endWhenUnused = false;
    options.onChannel = [&released](const std::shared_ptr<orvrpc::Channel>& channel) {
        std::weak_ptr<orvrpc::Channel> weak = channel;
        channel->SetOnLastExportReleased([weak, &released] {
            // A channel that breaks releases every object too: that main is lost.
            if (const std::shared_ptr<orvrpc::Channel> open = weak.lock(); open && open->IsOpen()) {
                released = true;
                open->Close("the main released the slave");
            }
        });
        channel->SetOnClosed([&released](const std::string&) {
            if (!released) {
                std::thread(EndForLostMain).detach();
            }
        });
    };
    const int rc = orvrpc::Serve(argc, argv, options);
    if (!released) {
        // EndForLostMain ends the process.
        for (;;) {
            pause();
        }
    }
    std::fflush(nullptr);
    KXConsoleOut().flush();
    // Calls may still run on the channel's threads; nothing is left to tidy.
    _exit(rc == 0 ? 0 : 4);
}
