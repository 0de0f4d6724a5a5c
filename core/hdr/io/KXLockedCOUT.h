// Console output of the process: one wide stream that writes UTF-8 to file descriptor 1 (never
// std::wcout, whose orientation glibc fixes once per stream), and the process-wide console lock under
// which writers put whole lines, so that lines of different threads never mix.
#pragma once

#include <cstdint>
#include <ostream>

#include "KXStringStream.h"  // UTF-16 and 8-bit text into the wide stream

// Holds the console lock from construction to destruction. The lock is recursive: a holder may call
// code that takes it again.
class KXLockedCOUT {
public:
    KXLockedCOUT();
    ~KXLockedCOUT();
    KXLockedCOUT(const KXLockedCOUT&) = delete;
    KXLockedCOUT& operator=(const KXLockedCOUT&) = delete;

    // The application's console stream at that message level; without an application, the process
    // console (KXApplication::GetAppCout).
    static std::wostream& GetCout(uint32_t level);
};

// The process console. Text is written at each line end and flush, and at process exit; a write
// takes the console lock itself, so the stream may be used from any thread. A UTF-16 surrogate pair
// written unit by unit becomes one character; a lone surrogate becomes U+FFFD.
std::wostream& KXConsoleOut();
// The same for standard error (file descriptor 2), under the same console lock.
std::wostream& KXConsoleErr();

// The trace level of the process: 0 silent, 1 normal, 2 maximum; 1 without an application.
uint32_t GlbGetTraceLevel();
