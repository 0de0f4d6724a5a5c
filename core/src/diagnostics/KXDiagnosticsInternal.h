// What the stack dumps, the error log and the fatal-signal handler share.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KXString.h"

// The local time in the 24-character form of ctime, without its line end (Wed Jan 02 02:03:55 1980),
// into `out`, NUL-terminated. Allocates nothing and takes no lock of ours, so that a fatal-signal
// handler may use it.
void KXFormatCTime(time_t when, char (&out)[32]) noexcept;

// The engine's side of the error log: the file that records go to.
class KXErrorLog {
public:
    // Under the engine's lock: closes the open log, opens the file of that path for appending and
    // writes the banner into it. False when it does not open; the log is then closed.
    static bool Reopen(const std::string& path);
    // The descriptor of the open log, or -1; read without a lock by the fatal-signal handler.
    static int Descriptor() noexcept;
    // The path of the open log; empty while it is closed.
    static std::string Name();
};

// The assertions counted and those the user chose to ignore always, under the assertion lock.
struct KXAssertionState {
    // Recursive: a report may run into a further assertion.
    std::recursive_mutex lock;
    int32_t failures = 0;
    std::vector<std::pair<KXString, int>> ignored;
};
extern KXAssertionState glbAssertionState;

// Installs the process's handlers of fatal signals, once.
void KXInstallFatalSignalHandlers();
