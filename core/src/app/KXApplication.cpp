/*
 * Gives a program its options, its log output and its usage text. Construction finds the
 * configuration file, reads the first options from it and the command line, opens a log channel
 * and then makes the object the current application. Applications form a stack linked through
 * previousApp_, whose head is shared by the whole process and guarded by one lock; the static
 * functions look there for the current one. Options are looked up on the command line first, then
 * in the configuration file, then in the caller's default. Output goes to a log channel, or to the
 * console when no application exists.
 */
#include "KXApplication.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "KXDebug.h"
#include "KXDirectory.h"
#include "KXFile.h"
#include "KXPath.h"
#include "KXStringConverter.h"
#include "WinModulePath.h"

// Head of the stack of live applications. Read and change it only while holding glbLastAppPCS_.
KXApplication* KXApplication::glbLastAppP_ = nullptr;
// Atomic because a signal handler sets it while other threads poll it.
std::atomic<bool> KXApplication::glbExitRequested_{false};

namespace {

constexpr char16_t kCoreSection[] = u"KXCore";

KXString FromNative(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

// A Latin-1 byte has the same value as its code point. The step through unsigned char keeps bytes
// above 0x7F from being sign-extended: 0xE9 becomes U+00E9, not U+FFE9. A null pointer gives an
// empty string.
KXString FromLatin1(const char* text) {
    KXString result;
    for (const char* p = text ? text : ""; *p; ++p) {
        result += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    return result;
}

KXString CurrentDirectory() {
    char buffer[PATH_MAX];
    // An empty string stands for a folder that can't be read or whose path doesn't fit the buffer.
    return getcwd(buffer, sizeof buffer) ? FromNative(buffer) : KXString();
}

// The first of the variables that names an existing folder.
KXString ExistingFolderOf(std::initializer_list<const char*> variables) {
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (value && *value && KXDirectory::IsPathExists(FromNative(value))) {
            return FromNative(value);
        }
    }
    return KXString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Usage

void KXUsageInfo::AddCmdLineArgDesc(const KXString& name, const KXString& description, bool flag) {
    descriptions_.push_back(Description{name, description, flag});
}

void KXUsageInfo::AddCmdLineArgDesc(const char* name, const char* description, bool flag) {
    AddCmdLineArgDesc(FromLatin1(name), FromLatin1(description), flag);
}

// Returning false past the last entry is what ends the loop in PrintUsageInfo, and the outputs are
// then left as they were.
bool KXUsageInfo::GetCmdLineArgDesc(uint32_t index, KXString& name, KXString& description, bool& flag) const {
    if (index >= descriptions_.size()) {
        return false;
    }
    name = descriptions_[index].name;
    description = descriptions_[index].description;
    flag = descriptions_[index].flag;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Construction

KXApplication::KXApplication(int argc, const char16_t* const* argv, KXLogSubscriberI* subscriber)
    : commandLine_(static_cast<uint32_t>(argc), argv, u"/-", u":", false) {
    CTor(subscriber);
}

KXApplication::KXApplication(const KXString& commandLine, KXLogSubscriberI* subscriber)
    : commandLine_(commandLine, u"/-", u":", false) {
    CTor(subscriber);
}

// The file named by /config, else the program's name with the extension "ini", beside the program or
// in the current folder; empty when there is none.
KXString KXApplication::ConfigFileName() const {
    // A name given with /config is returned unchecked, with no fallback to the ini files.
    if (commandLine_.ArgPresent(u"config")) {
        return commandLine_.GetArg(u"config", KXString());
    }
    KXPath path(commandLine_.GetAppName());
    path.SetExtension(u"ini");
    // Existing is not enough: a file that can't be opened for reading is passed over. For a
    // program /opt/x/tool, the candidates are /opt/x/tool.ini and then tool.ini in the current
    // folder.
    const auto opens = [](const KXString& name) {
        KXFile file;
        return KXFile::Exists(name) &&
               file.Open(name, KXFile::GENERIC_READ, KXFile::FILE_SHARE_READ | KXFile::FILE_SHARE_WRITE,
                         KXFile::OPEN_EXISTING, KXFile::FILE_ATTRIBUTE_NORMAL);
    };
    if (opens(path.GetCompletePath())) {
        return path.GetCompletePath();
    }
    if (opens(path.GetFilename())) {
        return path.GetFilename();
    }
    return KXString();
}

// Shared by both constructors, and the order matters. The configuration must be loaded before the
// first GetArg, the trace level read before a console or file subscriber is made with it, and the
// channel opened before anything subscribes to it or the object becomes visible to GetAppCout.
void KXApplication::CTor(KXLogSubscriberI* subscriber) {
    const KXString configName = ConfigFileName();
    if (!configName.IsNull()) {
        configFile_ = KXConfigFile::Load(configName);
    }
    if (!configFile_) {
        KXConsoleOut() << "\nWARNING: attempting to run without a configuration file!\n" << std::flush;
    }
    consoleSubscribed_ = false;
    traceLevel_ = static_cast<uint32_t>(GetArg(kCoreSection, u"trace", int32_t{1}));
    tmpDirectory_.Clear();
    previousApp_ = nullptr;
    const bool noConsole = GetArg(kCoreSection, u"NoConsole", false);
    startPath_ = CurrentDirectory();

    KXLogManager& manager = GetLogManager();
    manager.Init();
    logChannel_ = manager.AddChannel(u"KXApplicationChannel");
    // A null subscriber asks AddLogSubscriber for the console. NoConsole therefore suppresses just
    // that default; a subscriber passed by the caller is added regardless.
    if (subscriber || !noConsole) {
        AddLogSubscriber(subscriber);
    }
    {
        // From here other threads can find this application, so its log channel has to be ready by
        // now. The former head is kept as the next one down the stack.
        const CriticalSectionScope scope(&glbLastAppPCS_);
        previousApp_ = glbLastAppP_;
        glbLastAppP_ = this;
    }

    // With a configuration file, the TMP variables are not consulted: a file without DebugPath
    // gives the current folder.
    if (configFile_) {
        tmpDirectory_ = configFile_->GetString(kCoreSection, u"DebugPath", u".");
    } else {
        tmpDirectory_ = ExistingFolderOf({"TMP", "TMPDIR"});
        if (tmpDirectory_.IsNull()) {
            tmpDirectory_ = u".";
        }
    }

    // Named after the program file, whatever its extension.
    const KXPath program(FromNative(orvwin::ExecutablePath()));
    KXDebug::ChangeErrorLogFileName(tmpDirectory_, program.GetBase() + u"-ERROR.LOG");

    // An empty name is allowed here, and StartLoggingToFile then makes one up from the program's
    // name.
    if (IsArgPresent(kCoreSection, u"ConsoleToFile")) {
        StartLoggingToFile(GetArg(kCoreSection, u"ConsoleToFile", KXString()), !noConsole);
    }
    // The thread that builds the application is taken to be the main one.
    mainThreadId_ = static_cast<uint32_t>(gettid());
}

KXApplication::~KXApplication() {
    // Also out of its turn: no application, current or stacked, may keep pointing at this one.
    const CriticalSectionScope scope(&glbLastAppPCS_);
    // Walking the links rather than the objects lets the head and an inner entry be unhooked the
    // same way. With C on top of B on top of A, destroying B makes C's previousApp_ point to A,
    // and destroying C makes A or B the head, whichever is next.
    for (KXApplication** link = &glbLastAppP_; *link; link = &(*link)->previousApp_) {
        if (*link == this) {
            *link = previousApp_;
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Options

bool KXApplication::IsArgPresent(const KXString& section, const KXString& key) const {
    // The section matters for the configuration file alone; on the command line the key stands by
    // itself.
    return commandLine_.ArgPresent(key) || (configFile_ && configFile_->IsLinePresent(section, key));
}

// The command line overrides the configuration file, so a single run can differ without an edit to
// the file.
KXString KXApplication::GetArg(const KXString& section, const KXString& key,
                               const KXString& defaultValue) const {
    if (commandLine_.ArgPresent(key)) {
        return commandLine_.GetArg(key, defaultValue);
    }
    return configFile_ ? configFile_->GetString(section, key, defaultValue) : defaultValue;
}

int32_t KXApplication::GetArg(const KXString& section, const KXString& key, int32_t defaultValue) const {
    if (commandLine_.ArgPresent(key)) {
        return commandLine_.GetArg(key, defaultValue);
    }
    return configFile_ ? configFile_->GetLong(section, key, defaultValue) : defaultValue;
}

bool KXApplication::GetArg(const KXString& section, const KXString& key, bool defaultValue) const {
    if (commandLine_.ArgPresent(key)) {
        return commandLine_.GetArg(key, int32_t{0}) != 0;
    }
    return configFile_ ? configFile_->GetBool(section, key, defaultValue) : defaultValue;
}

// For /opt/x/tool.bin, path and extension give the whole name, path alone gives /opt/x/tool,
// extension alone gives tool.bin, and neither gives tool.
KXString KXApplication::GetAppName(bool withPath, bool withExtension) const {
    KXPath path(commandLine_.GetAppName());
    if (withPath) {
        if (!withExtension) {
            path.RemoveExtension();
        }
        return path.GetCompletePath();
    }
    // A program without an extension gets its bare name, not one with a trailing separator.
    if (!withExtension || !path.HasExtension()) {
        return path.GetBase();
    }
    return path.GetBase() + KXPath::GetExtensionSeparator() + path.GetExtension();
}

KXString KXApplication::GetAppPath() const {
    return KXPath(commandLine_.GetAppName()).GetDirectory();
}

// ---------------------------------------------------------------------------------------------
// Output

KXLogManager& KXApplication::GetLogManager() {
    // Never destroyed: the channels' streams may be written to while the process ends.
    static KXLogManager* manager = new KXLogManager;
    return *manager;
}

std::wostream& KXApplication::GetCout() const {
    return GetLogManager().GetChannelP(logChannel_)->GetStream();
}

// The lock covers the lookup and not the caller's writing. With no application the console is
// returned and the level is ignored.
std::wostream& KXApplication::GetAppCout(uint32_t level) {
    // The channel, not the application, is kept: the application may go while its stream is used,
    // the channel lives as long as the process.
    KXLogChannel* channel = nullptr;
    {
        const CriticalSectionScope scope(&glbLastAppPCS_);
        if (glbLastAppP_) {
            channel = GetLogManager().GetChannelP(glbLastAppP_->logChannel_);
        }
    }
    if (!channel) {
        return KXConsoleOut();
    }
    // The level is set on the shared stream itself, so it must be set before the caller writes.
    channel->GetStream().SetLoggingLevel(static_cast<int32_t>(level));
    return channel->GetStream();
}

// The lock protects the reading of the pointer, not the object: the caller must make sure the
// application outlives its use.
KXApplication* KXApplication::GetApp() {
    const CriticalSectionScope scope(&glbLastAppPCS_);
    return glbLastAppP_;
}

// Applies to the subscribers added through this application, and new console or file subscribers
// start with the stored value.
void KXApplication::SetTraceLevel(uint32_t level) {
    traceLevel_ = level;
    for (const KXSmartPtr<KXLogSubscriberI>& subscriber : subscribers_) {
        GetLogManager().ChangeSubscriptionLevel(logChannel_, subscriber, static_cast<int32_t>(level));
    }
}

// Null stands for the console, which is subscribed once at most; asking again adds nothing and
// still succeeds while the stream is good.
bool KXApplication::AddLogSubscriber(KXLogSubscriberI* subscriber) {
    bool subscribed = true;
    if (subscriber) {
        subscribed = GetLogManager().Subscribe(logChannel_, subscriber);
        subscribers_.push_back(subscriber);
    } else if (!consoleSubscribed_) {
        KXSmartPtr<KXLogSubscriberI> console(
            new KXConsoleLogSubscriber(static_cast<int32_t>(traceLevel_.load())));
        subscribed = GetLogManager().Subscribe(logChannel_, console);
        subscribers_.push_back(console);
        consoleSubscribed_ = true;
    }
    return subscribed && GetCout().good();
}

bool KXApplication::StartLoggingToFile(const KXString& fileName, bool alsoConsole) {
    // The default lies beside the program: /opt/x/tool.bin logs to /opt/x/tool.log.
    const KXString name = fileName.IsNull() ? GetAppName(true, false) + u".log" : fileName;
    // The console comes first, so a failure there returns before the log file object is made.
    if (alsoConsole && !AddLogSubscriber(nullptr)) {
        return false;
    }
    KXSmartPtr<KXFileLogSubscriber> file(
        new KXFileLogSubscriber(name, static_cast<int32_t>(traceLevel_.load()), true, true));
    // A subscriber whose file could not be opened is not added to the channel.
    return file->IsValid() && AddLogSubscriber(file);
}

// A plain application has nothing to pass the request to; KXApplicationWithPlugIns has its own
// version, which tells its plug-ins.
void KXApplication::RequestExit(bool) {}

// The folder goes in front, so it is searched first: adding /a to "/b:/c" gives "/a:/b:/c". The
// change holds for the whole process and is inherited by programs it starts later.
void KXApplication::AddToPath(const char16_t* directory) {
    const char* old = std::getenv("PATH");
    std::string path = KXString(directory ? directory : u"").AsUTF8();
    if (old) {
        path += ':';
        path += old;
    }
    setenv("PATH", path.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Usage text

KXUsageInfo KXApplication::GetUsageInfo() const {
    KXUsageInfo info;
    info.AddCmdLineArgDesc(u"config:{filename}",
                           u"Force the application to use a specific config file. If this option is ommited, "
                           u"then a config file which has the same file name than the application (+.ini) "
                           u"will be loaded.",
                           false);
    info.AddCmdLineArgDesc(u"trace:{tracelevel}",
                           u"Set the trace level of the application. 0-Silent, 1-Normal, 2-Maximum.", false);
    info.AddCmdLineArgDesc(
        u"consoleToFile[:filename]",
        u"Redirect the console to the specified file. If no filename is specified, then the "
        u"application filename with the .log extension will be used.",
        false);
    info.AddCmdLineArgDesc(
        u"noConsole",
        u"When used with /consoleToFile option, this option will prevent the display to the "
        u"console. Display will only be redirected to the log file.",
        false);
    return info;
}

// True tells the caller that the usage was shown, so that it can stop there.
bool KXApplication::DisplayUsageIfNecessary(std::wostream* stream) const {
    if (commandLine_.ArgPresent(u"help") || commandLine_.ArgPresent(u"?")) {
        DisplayUsage(stream);
        return true;
    }
    return false;
}

void KXApplication::DisplayUsage(std::wostream* stream) const {
    std::wostream& out = stream ? *stream : GetAppCout(1);
    const KXString stars(u'*', 78);
    out << stars << std::endl << stars << std::endl;
    out << u"USAGE: " << GetAppName(false, true) << u" [options list] " << std::endl;
    out << stars << std::endl << u"Options list: " << std::endl;
    PrintUsageInfo(out, GetUsageInfo());
    // These are the blocks added with AddCustomUsageInfo, for example by plug-ins when they are
    // registered.
    for (const KXUsageInfo& info : customUsageInfos_) {
        PrintUsageInfo(out, info);
    }
}

void KXApplication::PrintUsageInfo(std::wostream& out, const KXUsageInfo& info) const {
    constexpr uint32_t kNameWidth = 20;
    constexpr uint32_t kTextWidth = 54;
    if (!info.GetGeneralInfo().IsNull()) {
        out << info.GetGeneralInfo() << std::endl;
    }
    // The piece of text that starts at `from` ends at the last blank within the column, where the
    // next piece starts after it, or at the text's end; a text without a blank there is cut at the
    // column's width.
    struct Cut {
        uint32_t end;
        uint32_t next;
    };
    // A blank just past the column still counts, because the piece ends before it: with `from` 0
    // and a blank at 54, the piece is the full 54 characters and the next starts at 55. In every
    // case `next` is greater than `from`, which is what makes the loop below end.
    const auto cutOf = [&](const KXString& text, uint32_t from) {
        if (text.Length() <= from + kTextWidth) {
            // A `next` beyond the end stops the caller's loop.
            return Cut{text.Length(), text.Length() + 1};
        }
        const uint32_t blank = text.RFind(u' ', from + kTextWidth);
        // A blank before `from` belongs to an earlier piece and would send the text backwards.
        if (blank != KXString::npos && blank >= from) {
            return Cut{blank, blank + 1};
        }
        return Cut{from + kTextWidth, from + kTextWidth};
    };
    KXString name;
    KXString text;
    bool flag = false;
    for (uint32_t i = 0; info.GetCmdLineArgDesc(i, name, text, flag); ++i) {
        KXString line;
        uint32_t position = 0;
        // A name wider than its column gets a line to itself and its text starts on the next one.
        // "config:{filename}" has 17 characters and shares its line; "consoleToFile[:filename]"
        // has 24 and does not.
        if (name.Length() > kNameWidth) {
            out << line.Format(u"   /%s", name) << std::endl;
        } else {
            const Cut cut = cutOf(text, 0);
            out << line.Format(u"   /%-20s %-54s", name, text.SubStr(0, cut.end)) << std::endl;
            position = cut.next;
        }
        while (position < text.Length()) {
            const Cut cut = cutOf(text, position);
            // Four blanks take the place of the "   /" in front of a name, so that continued text
            // lines up with the first line.
            out << line.Format(u"    %20s %-54s", u"", text.SubStr(position, cut.end - position))
                << std::endl;
            position = cut.next;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Without an application object

uint32_t GlbGetTraceLevel() {
    // The lock is held across the call so that the application can't unhook itself in between.
    // Without one, the level is 1, the same default the constructor uses.
    const CriticalSectionScope scope(&KXApplication::glbLastAppPCS_);
    return KXApplication::glbLastAppP_ ? KXApplication::glbLastAppP_->GetTraceLevel() : 1;
}

std::wostream& GlbGetCout(uint32_t level) {
    return KXApplication::GetAppCout(level);
}

std::wostream& KXLockedCOUT::GetCout(uint32_t level) {
    return KXApplication::GetAppCout(level);
}
