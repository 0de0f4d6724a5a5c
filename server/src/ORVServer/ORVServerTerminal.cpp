/*
 * Handles the waits at the terminal: the pause for a debugger and the countdown before the console
 * closes. The countdown switches the terminal to single keys through KeyByKey, which saves the old
 * settings in globals because a signal handler must reach them too. It then alternates between
 * writing the remaining time and polling briefly for a key. With the settings in globals, one
 * KeyByKey at a time may be active.
 */
#include "ORVServerTerminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "KXDateTime.h"
#include "ORVServer/ORVServerMessage.h"
#include "output/ORVOutStream.h"

namespace {

constexpr int64_t kCountdownSeconds = 30;
constexpr int kPollMilliseconds = 100;
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The settings to restore, for the signal handler as well.
termios glbSavedTerminal;
// Of this type because both the handler and the normal code read and write it.
volatile sig_atomic_t glbTerminalChanged = 0;

void RestoreTerminal() {
    if (glbTerminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &glbSavedTerminal);
        glbTerminalChanged = 0;
    }
}

// Puts the terminal back, then lets the signal take its default effect. The signal is blocked
// while its handler runs, so the raised one arrives on return and the process ends with that
// signal as its cause.
extern "C" void RestoreAndResignal(int signal) {
    RestoreTerminal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// Standard input a key at a time without echo while it lives.
class KeyByKey {
public:
    KeyByKey() {
        // Without readable settings nothing is changed, and active_ stays false so that Restore
        // does nothing either.
        if (tcgetattr(STDIN_FILENO, &glbSavedTerminal) != 0) {
            return;
        }
        struct sigaction handler {};
        handler.sa_handler = RestoreAndResignal;
        sigemptyset(&handler.sa_mask);
        // The handlers go in before the terminal changes; otherwise a signal in between would
        // leave it without echo.
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], &handler, &previous_[i]);
        }
        termios raw = glbSavedTerminal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Set before the call for the same reason: a signal between the two lines merely restores
        // settings that still hold.
        glbTerminalChanged = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        active_ = true;
    }
    KeyByKey(const KeyByKey&) = delete;
    KeyByKey& operator=(const KeyByKey&) = delete;
    ~KeyByKey() { Restore(); }

    void Restore() {
        // Makes a second call harmless, as when the countdown restores early and the destructor
        // follows.
        if (!active_) {
            return;
        }
        // The terminal comes first, while the handlers still cover a signal that arrives now.
        RestoreTerminal();
        for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
            sigaction(kRestoredSignals[i], &previous_[i], nullptr);
        }
        active_ = false;
    }

private:
    bool active_ = false;
    struct sigaction previous_[std::size(kRestoredSignals)]{};
};

// One byte of standard input; false at its end or on an error.
bool ReadKey(char& key) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &key, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

// Whether a key waits, within the poll's time.
bool KeyWaiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, kPollMilliseconds);
    // A hangup or error counts as a waiting key, so that ReadKey meets it and the countdown ends
    // instead of polling on.
    return ready > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void WaitForEnter() {
    char key = 0;
    while (ReadKey(key) && key != '\n' && key != '\r') {
    }
}

}  // namespace

bool InputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

void PauseForDebugger() {
    const bool terminal = InputIsTerminal();
    std::fprintf(stderr, "Paused: attach to process %d, then %s\n", static_cast<int>(getpid()),
                 terminal ? "press Enter" : "send it SIGCONT");
    std::fflush(stderr);
    if (terminal) {
        WaitForEnter();
    } else {
        raise(SIGSTOP);
    }
}

void RunClosingCountdown() {
    KeyByKey keys;
    OutStream << u'\n';
    const KXRealStopWatch watch(true);
    // After 12 seconds the line shows 18; at 30 the loop ends, so 0 is not shown. The line is
    // rewritten after each poll, at least about ten times a second.
    for (int64_t elapsed = watch.Elapsed(); elapsed < kCountdownSeconds; elapsed = watch.Elapsed()) {
        OutStream << ORVServerText(5119) << u": " << static_cast<int32_t>(kCountdownSeconds - elapsed)
                  << u" sec   \r" << std::flush;
        if (!KeyWaiting()) {
            continue;
        }
        char key = 0;
        if (!ReadKey(key) || key == ' ') {
            break;
        }
        if (key == 's' || key == 'S') {
            OutStream << u'\n' << ORVServerText(5120) << std::endl;
            // Needed before the wait, not just at the end of the scope: the person gets echo and
            // line input back while the console stays open.
            keys.Restore();
            WaitForEnter();
            break;
        }
    }
    OutStream << std::flush;
}
