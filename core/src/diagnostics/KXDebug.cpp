/*
 * Keeps the error log file, writes stack records on request, and turns failed assertions and
 * reported errors into a question, an exception or the end of the process. KX_Assert filters and
 * counts a failure and passes it to KXReportError, which dumps the stack, prints it and acts on
 * the environment and the answer. The log's stream and name change under the engine's lock, while
 * its descriptor is an atomic that can be read without one. Assertions and reports each have a
 * recursive lock of their own.
 */
#include "KXDebug.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "KXApplication.h"
#include "KXCoreInit.h"
#include "KXDiagnosticsInternal.h"
#include "KXException.h"
#include "KXFileSystem.h"
#include "KXPath.h"
#include "KXRegistryKey.h"
#include "KXStackDump.h"
#include "KXStringStream.h"
#include "KXTextInternal.h"
#include "KXUnitTest.h"
#include "WinModulePath.h"

namespace {

// Withdrawn before the log is closed and set only after the banner is written; -1 means that no
// log is open.
std::atomic<int> glbErrorLogFd{-1};
// Under the engine's lock; never destroyed, as the engine is not.
std::string& glbErrorLogName = *new std::string;
// Set before abort or exit is called. A report that finds it set asks nobody and does not call
// abort again.
std::atomic<bool> glbAborting{false};

// The answers of the assertion dialog.
constexpr int kNotShown = -1;
// The answer of the outside dialog library goes unmapped into the switch of KXReportError, so
// these numbers are shared with that library.
constexpr int kAbort = 3;
constexpr int kDebug = 4;
constexpr int kIgnore = 5;
constexpr int kAlwaysIgnore = 6;
// The report is ignored this once; KXReportError treats it like kIgnore.
constexpr int kNo = 7;

// Null and empty text both give an empty string, so callers that must tell them apart test the
// original pointer.
std::string Narrow(const char16_t* text) {
    return text ? KXString(text).AsUTF8() : std::string();
}

KXString FromNative(const char* text) {
    KXStringWriter units;
    KXText::DecodeMixed(text, std::strlen(text), [&](char32_t c) { units.PutCodePoint(c); });
    return units.Finish();
}

// Runs at process exit. Building the dump is the whole task; the object is not used afterwards.
void WriteShutdownRecord() {
    if (KXErrorLog::Descriptor() < 0) {
        return;  // nowhere to write: no stack to take
    }
    const pid_t self = gettid();
    const KXStackDump dump(self, self, nullptr, 0, __FILE__, __LINE__, "** REQUEST TO SHUTDOWN **");
}

// The kernel gives the tracing process in the TracerPid line, or 0 when there is none. The label
// is 10 characters long, so "TracerPid:\t1234" leaves "\t1234", and atoi skips the tab. If the
// file cannot be read, the answer is false.
bool IsDebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("TracerPid:")) {
            return std::atoi(line.c_str() + 10) != 0;
        }
    }
    return false;
}

// An attached debugger stops here; without one the default action of SIGTRAP ends the process.
void BreakIntoDebugger() {
    raise(SIGTRAP);
}

// A person can be asked only on a terminal, and only in a development environment.
bool CanAskUser() {
    return KXIsInDevelopmentEnvironment() && isatty(STDIN_FILENO);
}

// One answer line from standard input: its first character, or 0 at its end.
char ReadAnswer() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return 0;
    }
    const size_t first = line.find_first_not_of(" \t");
    // A blank line gives a line end, which matches no answer, so AskConsole asks again. " Retry"
    // gives 'r'.
    return first == std::string::npos ? '\n' : static_cast<char>(std::tolower(line[first]));
}

// The outside dialog library, when one is installed.
int AskAssertLibrary(const KXString& text) {
    // A library that does not load and one without KXAssertBox both give kNotShown, which sends
    // the caller on to the console.
    void* library = dlopen("libKXAssert.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return kNotShown;
    }
    int answer = kNotShown;
    using AssertBox = int (*)(const char16_t*, const char16_t*);
    if (auto box = reinterpret_cast<AssertBox>(dlsym(library, "KXAssertBox"))) {
        answer = box(text.c_str(), u"Abort, Debug, Ignore, Always ignore this assertion");
    }
    dlclose(library);
    return answer;
}

// The message boxes: a question on a terminal; elsewhere one line, and the report is ignored.
int AskConsole(const KXString& text, const char16_t* file, int line, const char16_t* message) {
    if (!CanAskUser()) {
        std::cerr << "Unexpected situation at " << Narrow(file) << ':' << line << ": " << Narrow(message)
                  << " (ignored: nobody to ask)" << std::endl;
        return kIgnore;
    }
    std::cerr << text.AsUTF8() << "\nAbort = abort pgm, Retry = debug pgm, Ignore = continue pgm [a/r/i] "
              << std::flush;
    for (;;) {
        switch (ReadAnswer()) {
            case 'a':
                return kAbort;
            case 'r':
                return kDebug;
            // The end of the input counts as ignore; otherwise the loop would never finish. The
            // second question then meets the end too and gives kNo.
            case 0:
            case 'i': {
                std::cerr << "Ignore always ? [y/n] " << std::flush;
                return ReadAnswer() == 'y' ? kAlwaysIgnore : kNo;
            }
            default:
                std::cerr << "[a/r/i] " << std::flush;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The error log

bool KXErrorLog::Reopen(const std::string& path) {
    KXStackDumpEngine& engine = KXStackDumpEngine::Instance();
    const std::lock_guard<std::recursive_mutex> lock(engine.lock_);
    if (engine.errorLog_) {
        // The descriptor goes first, so that a lock-free reader does not pick up the number of a
        // file already closed.
        glbErrorLogFd = -1;
        std::fclose(engine.errorLog_);
        engine.errorLog_ = nullptr;
        glbErrorLogName.clear();
    }
    if (path.empty()) {
        return false;
    }
    // The directory only decides how the file is opened. A bare name such as kx.log is treated as
    // ./kx.log, so that it has a directory part.
    const std::string directory =
        orvwin::DirectoryOf(path.find('/') == std::string::npos ? "./" + path : path);
    const int fd =
        kxfs::IsSharedFolder(directory) ? kxfs::OpenPrivateForAppend(path) : kxfs::OpenForAppend(path);
    if (fd < 0) {
        return false;
    }
    engine.errorLog_ = fdopen(fd, "a");
    if (!engine.errorLog_) {
        // fdopen takes over the descriptor only when it succeeds, so after a failure it must be
        // closed here.
        close(fd);
        return false;
    }
    // Without a buffer each record reaches the file at once, so it is not lost in a crash and
    // keeps its order with writes made straight to the descriptor.
    std::setvbuf(engine.errorLog_, nullptr, _IONBF, 0);
    glbErrorLogName = path;
    char now[32];
    KXFormatCTime(time(nullptr), now);
    const std::string banner =
        "\n" + std::string(80, '#') + "\n\nDATE:      " + now + "\nEVENT:     ** PROCESS STARTUP **\n";
    std::fwrite(banner.data(), 1, banner.size(), engine.errorLog_);
    glbErrorLogFd = fd;
    return true;
}

int KXErrorLog::Descriptor() noexcept {
    return glbErrorLogFd.load(std::memory_order_relaxed);
}

std::string KXErrorLog::Name() {
    const std::lock_guard<std::recursive_mutex> lock(KXStackDumpEngine::Instance().lock_);
    return glbErrorLogName;
}

// Without a file name, the directory argument is taken as the whole path. With one, a missing
// directory is replaced by the first usable value of TMP, TEMP and TMPDIR: if only TEMP is set, to
// /var/tmp, then kx.log is placed there. If none helps, the bare file name is used.
bool KXDebug::ChangeErrorLogFileName(const KXString& directory, const KXString& fileName) {
    KXString fullName = directory;
    if (!fileName.IsNull()) {
        KXString folder = directory;
        for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
            if (!folder.IsNull()) {
                break;
            }
            if (const char* value = std::getenv(variable)) {
                folder = FromNative(value);
            }
        }
        fullName = folder.IsNull() ? fileName : KXPath(folder, fileName).GetCompletePath();
    }
    static std::once_flag registered;
    // Registered once however often the log changes; whether a log is open is checked at exit.
    std::call_once(registered, [] { std::atexit(WriteShutdownRecord); });
    std::string native;
    if (fullName.IsNull() || !kxfs::NativePath(fullName, native)) {
        // An empty path closes the current log and opens none, so after a name that cannot be used
        // nothing more goes to the old file.
        KXErrorLog::Reopen(std::string());
        return false;
    }
    return KXErrorLog::Reopen(native);
}

KXString KXDebug::GetErrorLogFileName() {
    return FromNative(KXErrorLog::Name().c_str());
}

std::wostream& KXDebug::GetErrorStream() {
    return KXApplication::GetAppCout(1);
}

// ---------------------------------------------------------------------------------------------
// Records on request

void KXLogStackAndInfo(const char16_t* file, int line, const char16_t* message, bool) {
    const std::string narrowFile = Narrow(file);
    const std::string narrowMessage = Narrow(message);
    const pid_t self = gettid();
    const KXStackDump dump(self, self, nullptr, 0, file ? narrowFile.c_str() : nullptr, line,
                           message ? narrowMessage.c_str() : nullptr);
    // Taken after the dump is built, so the console is held only for the printing.
    const KXLockedCOUT console;
    dump.Print(KXLockedCOUT::GetCout(1));
}

// An assertion is known by its file and line, and one the user chose to ignore always returns
// before it is counted. The lock is held through the whole report, so assertions of other threads
// wait until this one is answered.
int KX_Assert(const char16_t* expression, const char16_t* file, int line) {
    const std::lock_guard<std::recursive_mutex> guard(glbAssertionState.lock);
    const KXString place(file ? file : u"");
    for (const auto& [ignoredFile, ignoredLine] : glbAssertionState.ignored) {
        if (ignoredLine == line && ignoredFile == place) {
            return 0;
        }
    }
    ++glbAssertionState.failures;
    const KXString message =
        KXString(u"Assertion failed: \"") + KXString(expression ? expression : u"").SubStr(0, 256) + u"\"";
    bool debug = false;
    if (KXReportError(file, line, message.c_str(), false, &debug)) {
        glbAssertionState.ignored.emplace_back(place, line);
    }
    // The break comes after KXReportError has returned, so its lock is free and its in-progress
    // flag is cleared when the debugger stops.
    if (debug) {
        BreakIntoDebugger();
    }
    return 0;
}

int32_t KXGetAssertionFailureCount() {
    const std::lock_guard<std::recursive_mutex> guard(glbAssertionState.lock);
    return glbAssertionState.failures;
}

// Returns true only when the user chose to ignore this report always. With debugRequested given,
// the wish to debug is passed back instead of breaking here.
bool KXReportError(const char16_t* file, int line, const char16_t* message, bool exitAfter,
                   bool* debugRequested) {
    static std::recursive_mutex reportLock;
    static bool inProgress = false;  // by the thread that holds the lock
    const std::lock_guard<std::recursive_mutex> guard(reportLock);
    // The recursive lock lets the same thread in again, and this flag then turns away a report
    // raised while making a report. Other threads wait at the lock.
    if (inProgress) {
        return false;
    }
    inProgress = true;
    // Clears the flag on return and also when the exception below is thrown. It is declared after
    // the guard, so it runs while the lock is still held.
    struct Done {
        ~Done() { inProgress = false; }
    } done;

    KXString text;
    {
        const std::string narrowFile = Narrow(file);
        const std::string narrowMessage = Narrow(message);
        const pid_t self = gettid();
        const KXStackDump dump(self, self, nullptr, 0, file ? narrowFile.c_str() : nullptr, line,
                               message ? narrowMessage.c_str() : nullptr);
        KXStringStream printed;
        dump.Print(printed);
        text = printed.GetStr();
    }
    {
        const KXLockedCOUT console;
        KXApplication::GetAppCout(1) << text << std::endl;
    }
    if (KXTestScope::stackP && KXUnitTest::GetAssertOnError()) {
        KXTestScope::stackP->OnAssert(file ? file : u"", line, message ? message : u"");
    }

    // A question is reached only under a debugger, or in a development environment with
    // GetAssertOnError off. In every other case the caller gets an exception, and exitAfter has no
    // effect.
    if (!(KXIsInDevelopmentEnvironment() && !KXUnitTest::GetAssertOnError()) && !IsDebuggerAttached()) {
        throw KXException(KXString(message ? message : u""));
    }
    bool ignoreAlways = false;
    // Stays 0 when glbAborting is set. That value falls to the default case, where exchange finds
    // the flag set and abort is not called a second time.
    int answer = 0;
    if (!glbAborting.load()) {
        answer = AskAssertLibrary(text);
        if (answer == kNotShown) {
            answer = AskConsole(text, file, line, message);
        }
    }
    switch (answer) {
        case kDebug:
            if (debugRequested) {
                *debugRequested = true;
            } else {
                BreakIntoDebugger();
            }
            break;
        case kIgnore:
        case kNo:
            break;
        case kAlwaysIgnore:
            ignoreAlways = true;
            break;
        default:
            if (!glbAborting.exchange(true)) {
                std::abort();
            }
    }
    if (exitAfter) {
        glbAborting = true;
        if (CanAskUser()) {
            std::cerr << "\nPress return\n" << std::flush;
            std::cin.get();
        }
        // Unlike std::abort, std::exit runs the exit handlers, so a registered WriteShutdownRecord
        // still gets its turn.
        std::exit(1);
    }
    return ignoreAlways;
}

// ---------------------------------------------------------------------------------------------
// Environment

std::optional<KXString> KXGetEnv(const char16_t* name, const char16_t* valueName, const char16_t* subkey) {
    if (!name) {
        return std::nullopt;
    }
    std::string variable;
    // The environment wins over the registry, and a variable that is set but empty counts as
    // found. A name that cannot be converted is looked up in the registry only.
    if (kxfs::NativePath(KXString(name), variable)) {
        if (const char* value = std::getenv(variable.c_str())) {
            return FromNative(value);
        }
    }
    const KXRegistryKey key(orvwin::HKEY_LOCAL_MACHINE,
                            KXString(u"Software\\Vorn\\Flowline\\") + (subkey ? subkey : u"TessaroCore"),
                            orvwin::KEY_READ);
    KXString value;
    // Without valueName the registry value goes by the name of the variable. The empty optional
    // means that neither place had it.
    if (key.GetValue(valueName ? valueName : name, value)) {
        return value;
    }
    return std::nullopt;
}
