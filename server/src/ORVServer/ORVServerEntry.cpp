/*
 * Takes the process from its command line to its exit code. ServerEntry first sets up the error
 * log and the message language, so that later failures can be reported, then applies the debugging
 * switches and runs one start mode. Afterwards it closes the log file and may hold the console
 * open for a countdown. Switches added during the run through SetExtraSwitches take part in that
 * last decision.
 */
#include "ORVServer/ORVServerEntry.h"

#include <clocale>
#include <mutex>
#include <ostream>

#include "ComError.h"
#include "KXCommandLine.h"
#include "KXDebug.h"
#include "ORVServer/ORVServerFiles.h"
#include "ORVServer/ORVServerMessage.h"
#include "ORVServer/ORVServerModule.h"
#include "ORVServerTerminal.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "util/ORVTexts.h"

std::atomic<bool> glbComServerMode{true};

namespace {

constexpr char16_t kErrorLogName[] = u"ORVSERVER-2.3.0-ERROR.TXT";
constexpr int32_t kStartFailed = 4;

// The address that stands for the library's module.
const char glbModuleMarker = 0;

// The text is read and replaced under the lock, because one thread may set it while another asks
// for it.
struct ExtraSwitches {
    std::mutex lock;
    KXString text;
};
ExtraSwitches& TheExtraSwitches() {
    static ExtraSwitches switches;
    return switches;
}

// Both parses of ServerEntry go through here, so the closing check reads switches by the same
// rules as the start.
KXCommandLine ParseSwitches(const KXString& line) {
    return KXCommandLine(line, u"-/", u":=", false);
}

// COM-lite's text of the code, or "Unknown error: 0x... (...)." for a code it has no text for.
KXString SystemText(HRESULT hr) {
    if (hr == 0) {
        return KXString();
    }
    const std::u16string text = orvcom::ComError(hr).ErrorMessage();
    if (text.starts_with(u"Unknown error 0x")) {
        return KXString(u"Unknown error: ") + ORVFormatErrorCode(hr) + u".";
    }
    return KXString(text);
}

void ReportStartFailure(HRESULT hr) {
    // A start can fail before anything has opened the console, so it is opened here for the
    // message.
    if (!StdConsole.IsOpen()) {
        StdConsole.Open();
    }
    ErrStream << ORVServerText(5108) << ORVFormatErrorCode(hr) << u' ' << SystemText(hr) << std::endl;
}

}  // namespace

const void* ORVServerModuleHandle() {
    return &glbModuleMarker;
}

void SetExtraSwitches(const KXString& switches) {
    ExtraSwitches& extra = TheExtraSwitches();
    const std::lock_guard<std::mutex> guard(extra.lock);
    extra.text = switches;
}

KXString GetExtraSwitches() {
    ExtraSwitches& extra = TheExtraSwitches();
    const std::lock_guard<std::mutex> guard(extra.lock);
    return extra.text;
}

extern "C" int ORVServer_WinMain(const char16_t* commandLine) {
    std::setlocale(LC_ALL, "");
    // This must follow the LC_ALL call, which would overwrite it. It keeps the decimal point a "."
    // whatever the user's locale says.
    std::setlocale(LC_NUMERIC, "C");
    return ServerEntry(ORVServerModuleHandle(), KXString(commandLine));
}

int32_t ServerEntry(const void* module, const KXString& commandLine) {
    KXDebug::ChangeErrorLogFileName(ORVServerFilesFolder(), kErrorLogName);
    InitServerMessageFile(u"ENU");

    const KXCommandLine switches = ParseSwitches(commandLine);
    if (switches.ArgPresent(u"Pause")) {
        PauseForDebugger();
    }
    if (switches.ArgPresent(u"Debug")) {
        ORVActivateStack = true;
    }
    // Tested after Debug, so NoDebug wins when both are given; with neither, ORVActivateStack
    // keeps its value.
    if (switches.ArgPresent(u"NoDebug")) {
        ORVActivateStack = false;
    }
    ORVCurrentVerboseMode = switches.GetArg(u"VERBOSE", 1);

    int32_t exitCode = 0;
    HRESULT hr = 0;
    // The first switch that matches decides: with Embedding and RegServer together, Embedding
    // runs. A line with none of the four is a command-line run, the one mode that can set exitCode
    // itself.
    if (switches.ArgPresent(u"Embedding")) {
        hr = RunServer(Embedding, module, switches, nullptr);
    } else if (switches.ArgPresent(u"RegServer")) {
        hr = RunServer(RegisterServer, module, switches, nullptr);
    } else if (switches.ArgPresent(u"UnregServer")) {
        RunServer(UnregisterServer, module, switches, nullptr);
    } else if (switches.ArgPresent(u"Version")) {
        StdConsole.Open();
        OutStream << GetVersionInfoText() << std::endl;
    } else {
        hr = RunServer(CommandLine, module, switches, &exitCode);
    }
    // Just negative codes are failures. A command-line run that returns S_FALSE (1) keeps its own
    // exit code, while E_UNEXPECTED turns it into 4.
    if (hr < 0) {
        ReportStartFailure(hr);
        exitCode = kStartFailed;
    }

    // Read after the run, so that a NoTimeout set meanwhile counts as well; the blank keeps the
    // last extra switch apart from the first one of the command line.
    const KXCommandLine closing = ParseSwitches(GetExtraSwitches() + u" " + commandLine);
    StdConsoleToFile.Close();
    if (StdConsole.IsOpen() && !closing.ArgPresent(u"NoTimeout") && InputIsTerminal()) {
        RunClosingCountdown();
    }
    return exitCode;
}
