// The application object of a console program built on the core library. Its construction parses
// the command line, loads the program's configuration file, fixes the trace level, creates the
// application's log channel with a console subscriber (and, on request, a log file), chooses the
// folder for diagnostics and names the error log there. It then becomes the process's current
// application, so that library code reaches its command line and its output without being handed
// the object.
//
// Options, on the command line ("/" or "-", value after ":", names without regard to case) and in
// the configuration file's section [KXCore]: config, trace (0 silent, 1 normal, 2 maximum),
// NoConsole, DebugPath (file only), ConsoleToFile, help and ?.
//
// A program without an application still gets trace level 1 and the process console as its output.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <vector>

#include "KXCommandLine.h"
#include "KXConfigFile.h"
#include "KXLock.h"
#include "KXLockedCOUT.h"
#include "KXLog.h"
#include "KXSmartPtr.h"
#include "KXString.h"

// The description of a program's command-line options, printed by KXApplication::DisplayUsage.
class KXUsageInfo {
public:
    const KXString& GetGeneralInfo() const noexcept { return generalInfo_; }
    void SetGeneralInfo(const KXString& text) { generalInfo_ = text; }
    void AddCmdLineArgDesc(const KXString& name, const KXString& description, bool flag);
    // The texts are Latin-1.
    void AddCmdLineArgDesc(const char* name, const char* description, bool flag);
    uint32_t GetCmdLineArgDescCount() const noexcept { return static_cast<uint32_t>(descriptions_.size()); }
    // False, and the outputs unchanged, for an index at or past the count.
    bool GetCmdLineArgDesc(uint32_t index, KXString& name, KXString& description, bool& flag) const;

private:
    struct Description {
        KXString name;
        KXString description;
        bool flag;
    };
    std::vector<Description> descriptions_;
    KXString generalInfo_;
};

class KXApplication {
public:
    // A subscriber, when given, takes the console subscriber's place and is subscribed whatever
    // NoConsole says.
    KXApplication(int argc, const char16_t* const* argv, KXLogSubscriberI* subscriber = nullptr);
    explicit KXApplication(const KXString& commandLine, KXLogSubscriberI* subscriber = nullptr);
    // The application that was current before this one becomes current again. The subscribers stay
    // on the channel.
    virtual ~KXApplication();
    KXApplication(const KXApplication&) = delete;
    KXApplication& operator=(const KXApplication&) = delete;

    virtual KXUsageInfo GetUsageInfo() const;
    // On `stream`, or on the application's output at level 1 when null.
    virtual void DisplayUsage(std::wostream* stream) const;
    // Prints the usage when the command line holds "help" or "?".
    virtual bool DisplayUsageIfNecessary(std::wostream* stream) const;
    virtual void RequestExit(bool wait);
    virtual bool IsAppWithPlugIn() const { return false; }

    const KXCommandLine& GetCmdLine() const noexcept { return commandLine_; }
    // Null when the program runs without a configuration file.
    KXSmartPtr<KXConfigFile> GetConfigFile() const { return configFile_; }
    uint32_t GetTraceLevel() const noexcept { return traceLevel_.load(); }
    const KXString& GetStartPath() const noexcept { return startPath_; }
    // The folder for diagnostics, where the error log lies.
    const KXString& GetTmpDirectory() const noexcept { return tmpDirectory_; }

    // True when the command line holds the option or the configuration file the key in that section.
    bool IsArgPresent(const KXString& section, const KXString& key) const;
    // The command line's value first (an int read in base 10, so a bare switch gives 0; a bool
    // whether that int is not 0), then the configuration file's, then the default.
    KXString GetArg(const KXString& section, const KXString& key, const KXString& defaultValue) const;
    KXString GetArg(const KXString& section, const KXString& key, const char16_t* defaultValue) const {
        return GetArg(section, key, KXString(defaultValue));
    }
    int32_t GetArg(const KXString& section, const KXString& key, int32_t defaultValue) const;
    bool GetArg(const KXString& section, const KXString& key, bool defaultValue) const;

    // The program name of the command line: with or without its folder, with or without its
    // extension.
    KXString GetAppName(bool withPath, bool withExtension) const;
    // The folder of the program name.
    KXString GetAppPath() const;
    // The application's output stream: its log channel's stream.
    std::wostream& GetCout() const;

    // Also the level of every subscriber the application subscribed.
    void SetTraceLevel(uint32_t level);
    void AddCustomUsageInfo(const KXUsageInfo& info) { customUsageInfos_.push_back(info); }
    // Appends the output to the file (by default the program name without extension plus ".log"),
    // keeping the console subscriber when `alsoConsole`. False when a subscription failed.
    bool StartLoggingToFile(const KXString& fileName, bool alsoConsole);
    bool StartLoggingToFile(bool alsoConsole) { return StartLoggingToFile(KXString(), alsoConsole); }
    // Sets the process's exit request, which stays set.
    void PostExitRequest() noexcept { glbExitRequested_ = true; }
    // The application's message loop: runs the application timers (KXAppTimer) on the calling
    // thread until the exit request is set.
    void RunMessageLoop();

    // The current application, or null.
    static KXApplication* GetApp();
    // The process's log manager; it lives until the process ends.
    static KXLogManager& GetLogManager();
    // The current application's output stream at that level, or the process console without one.
    static std::wostream& GetAppCout(uint32_t level);
    // Puts the folder in front of the search path PATH.
    static void AddToPath(const char16_t* directory);
    static bool IsExitRequested() noexcept { return glbExitRequested_.load(); }

    // The process's exit request: set by PostExitRequest and by the handlers of the console's
    // interrupt signal, never cleared.
    static std::atomic<bool> glbExitRequested_;

protected:
    friend uint32_t GlbGetTraceLevel();

    // The start-up that both constructors share.
    void CTor(KXLogSubscriberI* subscriber);
    // Subscribes the subscriber, or the console subscriber for null (once), to the application's
    // channel; false when that failed or the output stream is not good.
    bool AddLogSubscriber(KXLogSubscriberI* subscriber);

    static KXCriticalSection glbLastAppPCS_;
    static KXApplication* glbLastAppP_;

private:
    KXString ConfigFileName() const;
    void PrintUsageInfo(std::wostream& out, const KXUsageInfo& info) const;

    KXString startPath_;
    KXString tmpDirectory_;
    KXCommandLine commandLine_;
    KXSmartPtr<KXConfigFile> configFile_;
    std::vector<KXUsageInfo> customUsageInfos_;
    std::atomic<uint32_t> traceLevel_{1};
    uint32_t mainThreadId_ = 0;
    uint32_t logChannel_ = 0;
    KXSmartPtrVector<KXSmartPtr<KXLogSubscriberI>> subscribers_;
    bool consoleSubscribed_ = false;
    KXApplication* previousApp_ = nullptr;
};

// KXApplication::GetAppCout. GlbGetTraceLevel (KXLockedCOUT.h) gives the current application's trace
// level, or 1 without an application.
std::wostream& GlbGetCout(uint32_t level);
