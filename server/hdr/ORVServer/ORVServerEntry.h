// The server's entry: what the host program orv-server calls with its command line, the start-up
// switches and modes, and the console operations that the main and slave processes share.
//
//   int main(int argc, char** argv) { return ORVServer_WinMain(lineOf(argc, argv)); }
//
// ServerEntry, in this order:
// - names the error log "ORVSERVER-2.3.0-ERROR.TXT" in the server's files folder (ORVServerFiles.h);
// - opens the catalogue "ORVServerMsgFile" in English;
// - reads the switches (a leading "-" or "/", a value after ":" or "=", names without regard to
//   case): Pause (one line on standard error with the process id; then it waits for Enter when
//   standard input is a terminal, else the process stops itself until it gets SIGCONT), Debug and
//   NoDebug (ORVActivateStack on or off, NoDebug winning), VERBOSE:n (ORVCurrentVerboseMode, 1
//   without the switch);
// - picks the first mode that applies: Embedding (2), RegServer (0), UnregServer (1, exit code 0
//   whatever happens), Version (the console opened, GetVersionInfoText written, exit code 0), else
//   the command-line run (3). A mode whose RunServer fails is reported on the error stream as
//   message 5108, "0x%08X (%d)" of the code and its text, and the exit code is 4;
// - closes the console log, and when the console is open and standard input is a terminal, counts
//   down 30 seconds on one line (message 5119): a blank ends it, 's' waits for Enter; NoTimeout on the
//   command line or in the extra switches skips it. The terminal is restored on every path.
#pragma once

#include <atomic>
#include <cstdint>

#include "KXString.h"
#include "ORVServerExport.h"

// The first argument of RunServer (ORVServerModule.h).
enum ServerStartMode : int32_t {
    RegisterServer = 0,
    UnregisterServer = 1,
    Embedding = 2,
    CommandLine = 3,
};

// The export: sets the locale from the environment with numbers in the C form, then runs
// ServerEntry; the result is the process's exit code.
extern "C" ORV_SERVER_API int ORVServer_WinMain(const char16_t* commandLine);

ORV_SERVER_API int32_t ServerEntry(const void* module, const KXString& commandLine);

// An address inside libORV23-Server: the module whose file the server reads its version from.
ORV_SERVER_API const void* ORVServerModuleHandle();

// Switches a slave receives from its main with the language; only the closing countdown reads them.
ORV_SERVER_API void SetExtraSwitches(const KXString& switches);
ORV_SERVER_API KXString GetExtraSwitches();
// False only in the command-line mode.
ORV_SERVER_API extern std::atomic<bool> glbComServerMode;

// Opens the server catalogue in the language, or switches it to the language; the library's
// catalogue follows.
ORV_SERVER_API void InitServerMessageFile(const KXString& language);

// Appends the console output to "<folder>/<fileName>.log": the folder given, else the one
// ORVCONSOLETOFILE names, else "ORVConsoleToFile" in the server's files folder, made when missing.
// The file gets a line with the date and time between 29 '<' and 30 '>'. A file that cannot be
// opened is skipped without a word. The file name is one name of that folder: "/", "\" and NUL in
// `fileName` become "_".
ORV_SERVER_API void OpenConsoleLog(const KXString& fileName, const KXString& folder);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts from now on,
// so that only the console's signal thread (started once) receives them: call it before the process
// starts threads. Until the console opens, that thread gives each signal the effect it would have
// had: its handler, else its default.
ORV_SERVER_API void BlockConsoleSignals();
// Opens the process console, once: from then on, while the process has a main object, the first
// console signal aborts its run (message 5225); a second one, or one without a main object, has its
// default effect.
ORV_SERVER_API void OpenConsole();
// What a first console signal does once the console is open: the main's room sets it as it makes a
// main object (the process's main aborts its run). False, or none set, gives the signal its default
// effect.
using ConsoleAbort = bool (*)();
ORV_SERVER_API void SetConsoleAbort(ConsoleAbort abort);

// The server's name and version, the library's version and the build's date and time, on OutStream.
ORV_SERVER_API void PrintBanner();

// One record per component (the server, its interface library, libORV23-Lib and the adapter
// plug-ins): 31 '-' and a line "key = value" for each of FixedFileName, FixedProductVersion,
// FixedFileVersion, ProductName, ORVVersion, BuildUser and BuildHostName that it has. What cannot be
// read is reported on ErrStream and left out.
ORV_SERVER_API KXString GetVersionInfoText();
