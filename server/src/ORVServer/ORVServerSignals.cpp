// The process console and its signals: a thread that waits for SIGINT, SIGTERM and SIGHUP, which
// every other thread keeps blocked, and takes them as the process would without it until the
// console opens.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <thread>

#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerMessage.h"
#include "output/ORVOutStream.h"

namespace {

// The console's signals that the process did not get ignored from whoever started it: a program
// started in the background (or under nohup) leaves those to its shell, as it was meant to.
sigset_t ConsoleSignals() {
    static const sigset_t signals = [] {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
                sigaddset(&set, signal);
            }
        }
        return set;
    }();
    return signals;
}

// The signal as the process would take it without this thread: its handler, else its default.
void TakeAsIfUnhandled(int signal) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

// Set once the console is open: until then the signals keep the effect they have without one.
std::atomic<bool> glbConsoleOpen{false};
std::atomic<ConsoleAbort> glbConsoleAbort{nullptr};

bool AbortFromConsole() {
    const ConsoleAbort abort = glbConsoleAbort.load();
    return abort && abort();
}

[[noreturn]] void WaitForSignals() {
    const sigset_t signals = ConsoleSignals();
    bool aborted = false;
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        if (!glbConsoleOpen || aborted || !AbortFromConsole()) {
            TakeAsIfUnhandled(signal);
            continue;
        }
        aborted = true;
        // Told on a thread of its own: output may wait for the repository, and this thread must be
        // back at once for a second signal.
        std::thread([] { OutStream << ORVServerText(5225) << std::endl; }).detach();
    }
}

}  // namespace

void SetConsoleAbort(ConsoleAbort abort) {
    glbConsoleAbort = abort;
}

void BlockConsoleSignals() {
    const sigset_t signals = ConsoleSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    static std::once_flag started;
    std::call_once(started, [] { std::thread(WaitForSignals).detach(); });
}

void OpenConsole() {
    static std::once_flag opened;
    std::call_once(opened, [] {
        if (!StdConsole.IsOpen()) {
            StdConsole.Open();
        }
        BlockConsoleSignals();
        glbConsoleOpen = true;
    });
}
