// Diagnostics: the process's error log, assertions, the record of a fatal signal, and environment
// look-ups that fall back to the registry.
//
// The error log is a text file of dated records (exceptions, errors and events, each with its
// thread and stack) that stays closed until a program names it; while it is closed no record is
// written. In a folder that others may write to (the temporary folder) it is created without
// following links and readable by its owner only.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) in any thread writes a record with the
// Windows name of the fault and the thread's stack, then ends the process through the signal. The
// handlers are installed when the core library is loaded; a thread started through KXThread also
// gets an alternate signal stack, so that a stack overflow is recorded too. Faults are never turned
// into exceptions, and floating-point traps stay masked.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "KXString.h"

namespace KXDebug {
// Closes the error log and opens the new one: `fileName` in `directory`, or in $TMP, $TEMP or
// $TMPDIR (in that order) when `directory` is empty; an empty `fileName` makes `directory` the whole
// name. Writes the banner into the opened log, and on the first call arranges for a shutdown record
// at process exit. Returns whether the log opened.
bool ChangeErrorLogFileName(const KXString& directory, const KXString& fileName);
// The path of the open error log; empty while it is closed.
KXString GetErrorLogFileName();
// The application's output stream at level 1.
std::wostream& GetErrorStream();
}  // namespace KXDebug

// Writes a record of the calling thread with the message into the error log and prints it on the
// console. The last argument has no effect.
void KXLogStackAndInfo(const char16_t* file, int line, const char16_t* message, bool unused = false);

// A failed assertion: reports "Assertion failed: "<expression>"" through KXReportError, unless the
// user chose to ignore this file and line always. Returns 0; throws what KXReportError throws.
int KX_Assert(const char16_t* expression, const char16_t* file, int line);
// The failed assertions counted so far (those ignored always are not counted).
int32_t KXGetAssertionFailureCount();

// Reports an unexpected situation: writes a record into the error log and onto the application's
// output, and hands it to the active unit-test scope when the tests assert on error. In a
// development environment (KXDEVENV set) or under a debugger it asks the user what to do: the
// optional library libKXAssert.so (entry KXAssertBox) or, on a terminal, a prompt on standard error;
// without a terminal the question is one line on standard error and the answer is "ignore". The
// result is true when the user chose to ignore this place always. Elsewhere it throws KXException
// with the message. With `exitAfter` an interactive report ends the process with status 1 (after
// "Press return" on a terminal).
bool KXReportError(const char16_t* file, int line, const char16_t* message, bool exitAfter,
                   bool* debugRequested);

// Prepares the calling thread for fatal signals: its alternate signal stack and its stack bounds,
// and the process's handlers when they are not installed yet. Every KXThread calls it.
void KXInitCatchSignal();

class KXDebugInit {
public:
    KXDebugInit() { KXInitCatchSignal(); }
};

// The environment variable `name` when it is set (also when empty); else the string value `valueName`
// (or `name` when null) of the machine key "Software\Vorn\Flowline\<subkey>" of the registry store
// (subkey "TessaroCore" when null), read without asking for write access; else nothing.
std::optional<KXString> KXGetEnv(const char16_t* name, const char16_t* valueName = nullptr,
                                 const char16_t* subkey = nullptr);
