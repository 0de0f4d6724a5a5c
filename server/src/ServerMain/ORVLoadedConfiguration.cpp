/*
 * Opens the configuration repository from command line arguments and holds the configuration
 * loaded from it. OpenRepository picks the adapter, fills its connect properties and opens the
 * connection; Adopt then takes over the connection, the service and the finished configuration,
 * and Unload lets the configuration go. LoadKey, the stored schema versions and NeedsReload decide
 * whether a later run can keep what is loaded. The adapter and its properties are guarded by one
 * lock, the repository connection and user properties set by Adopt by another.
 */
#include "ServerMain/ORVLoadedConfiguration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "AdoConnection.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVPropertyText.h"
#include "ServerMain/ORVServerMain.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "util/ORVNoCase.h"

namespace {

using Guard = ORVOrderedGuard;

// Passed to GetArg as the default, so that an argument that was not given can be told from an
// empty one. An argument with exactly this text counts as not given.
constexpr char16_t kAbsent[] = u"__NULL";
// The adapter opens the connection under this name and gClose finds it by the same name, so both
// must use this constant.
constexpr char16_t kRepositoryConnection[] = u"ORVConfig";
constexpr char kPasswordVariable[] = "ORV_REPOSITORY_PASSWORD";

// Whether the text lies in the environment block the process started with, which other processes of
// the user read in /proc/<pid>/environ whatever the process later does with its variables.
bool InInitialEnvironment(const char* text) {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so only the last one marks its end.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(close + 2));
    std::vector<uintptr_t> numbers;
    for (std::string field; fields >> field;) {
        // The state letter in field 3 converts to 0 but still takes its place in the list, which
        // keeps the positions right: field n lies at index n - 3, so 50 is at 47 and 51 at 48.
        numbers.push_back(std::strtoull(field.c_str(), nullptr, 10));
    }
    // Fields 50 and 51 of the line (env_start, env_end); the list starts at field 3.
    if (numbers.size() < 49) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(text);
    // The end address is exclusive: it is the first byte after the block.
    return address >= numbers[47] && address < numbers[48];
}

// The repository password from the environment, read once; the variable is then removed, and its
// text wiped from the process's first environment block, so that neither a child nor a reader of
// /proc sees it.
const std::optional<KXString>& EnvironmentPassword() {
    // The static runs the lambda once, even with several threads calling. A missing variable is
    // remembered too, so one set later is not noticed.
    static const std::optional<KXString> password = [] {
        std::optional<KXString> value;
        const size_t nameLength = std::strlen(kPasswordVariable);
        char* entry = nullptr;
        for (char** variable = environ; variable && *variable; ++variable) {
            if (std::strncmp(*variable, kPasswordVariable, nameLength) == 0 &&
                (*variable)[nameLength] == '=') {
                entry = *variable;
                break;
            }
        }
        if (!entry) {
            return value;
        }
        KXString read;
        // The text is copied before the lines below remove the variable and overwrite the memory
        // it is read from.
        read.SetFromUTF8(entry + nameLength + 1);
        value = read;
        unsetenv(kPasswordVariable);
        // unsetenv takes the entry out of the list but leaves its text in the initial block, so
        // that text is overwritten separately. Text stored elsewhere is left alone.
        if (InInitialEnvironment(entry)) {
            std::memset(entry, 0, std::strlen(entry));
        }
        return value;
    }();
    return password;
}

// The SQLite file that the repository's connection string names when that file does not exist:
// opening it would make an empty database, which is never a repository.
std::optional<KXString> MissingRepositoryFile(ORVPropertyCollection& connectProperties) {
    if (!ORVNoCaseEqual(PropertyText(connectProperties, u"Provider"), u"Other")) {
        return std::nullopt;
    }
    const KXString text = PropertyText(connectProperties, u"ConnectionString");
    const std::u16string_view string(text.c_str(), text.Length());
    const std::optional<std::u16string> driver = orvado::ConnectionStringAttribute(string, u"Driver");
    const std::optional<std::u16string> file = orvado::ConnectionStringAttribute(string, u"Database");
    // A database in memory has no file to look for, and without a driver or database attribute
    // there is nothing to check.
    if (!driver || !file || file->empty() || *file == u":memory:") {
        return std::nullopt;
    }
    std::u16string upper = *driver;
    for (char16_t& c : upper) {
        // Only the letters a to z are raised, which is enough to find the driver in any case:
        // "sqlite3" becomes "SQLITE3" and matches.
        c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    if (upper.find(u"SQLITE") == std::u16string::npos) {
        return std::nullopt;
    }
    struct stat info {};
    if (stat(orvado::ToUtf8(*file).c_str(), &info) == 0) {
        return std::nullopt;
    }
    return KXString(*file);
}

}  // namespace

ORVLoadedConfiguration::ORVLoadedConfiguration() = default;

ORVLoadedConfiguration::~ORVLoadedConfiguration() = default;

void ORVLoadedConfiguration::SetAdapter(ORVAdapter* adapter, const ORVPropertyCollection& connectProperties) {
    const Guard hold(adapterLock_);
    adapter_ = adapter;
    connectProperties_ = connectProperties;
}

ORVAdapter* ORVLoadedConfiguration::Adapter(ORVPropertyCollection& connectProperties) {
    const Guard hold(adapterLock_);
    // Adapter and properties are copied under one hold of the lock, so a caller gets a pair that
    // belongs together.
    connectProperties = connectProperties_;
    return adapter_;
}

ORVPropertyCollection ORVLoadedConfiguration::ConnectProperties() {
    const Guard hold(adapterLock_);
    return connectProperties_;
}

KXString ORVLoadedConfiguration::RepositoryName() {
    const Guard hold(adapterLock_);
    return ::RepositoryName(connectProperties_);
}

// Holds the adapter lock from choosing the adapter to the end, so that other threads never see
// properties half filled in. Each failure returns before ownsRepository_ is set, so
// CloseRepository then has nothing to close.
ORVStatus ORVLoadedConfiguration::OpenRepository(const KXCommandLine& arguments, bool announce,
                                                 ORVServerMain& main) {
    const KXString adapterName = arguments.GetArg(u"ADAPTER", u"OleDB");
    const Guard adapter(adapterLock_);
    adapter_ = ORVAdapter::gGetInstance(adapterName);
    if (!adapter_) {
        ORVStatus status = ORVServerStatus(ORV::Fatal, 5085, __FILE__, __LINE__, adapterName);
        status.Add(ORVAdapter::gGetError(true));
        return status;
    }
    // The old configuration is unloaded before the connection it came from is closed.
    main.UnloadConfiguration();
    if (repository_ && ownsRepository_) {
        ORVAdapter::gClose(kRepositoryConnection);
    }
    repository_ = nullptr;
    ownsRepository_ = false;
    // Starts from the adapter's own set, so no value from an earlier opening carries over.
    connectProperties_ = adapter_->vGetConnectProperties();
    // Set in the adapter's order: a dynamic property (the provider) changes which of the later ones
    // the adapter reads.
    for (size_t i = 0; i < connectProperties_.size(); ++i) {
        ORVProperty& property = connectProperties_[i];
        KXString value = arguments.GetArg(property.Name(), kAbsent);
        // An argument takes precedence; the environment is consulted only for a secure property
        // that was not given.
        if (value == kAbsent && property.IsSecure() && EnvironmentPassword()) {
            value = *EnvironmentPassword();
        }
        // A property that cannot be written is skipped before the mandatory test, so it is never
        // reported as missing.
        if (!property.IsWritable()) {
            continue;
        }
        if (value != kAbsent) {
            ORVStatus set = property.Set(ORVData(value));
            if (set.IsOk() && property.IsDynamic()) {
                // This may change the collection, which is why the loop reads the size and the
                // element anew on each pass.
                set = adapter_->vEvalConnectProperties(connectProperties_);
            }
            if (!set.IsOk()) {
                return set;
            }
        } else if (property.IsMandatory()) {
            // The same text goes to the error stream, ahead of the usage, and into the status
            // returned to the caller.
            const KXString missing = ORVServerText(5021) + u": " + property.Name();
            ErrStream << missing << std::endl;
            main.PrintUsage(connectProperties_);
            return ORVErrorCondition(ORV::Error, 5084, __FILE__, __LINE__, missing);
        }
    }
    // SQL Server without a named server means this machine. It is filled in before the
    // announcement, so that the line shows the host really used.
    if (ORVNoCaseEqual(PropertyText(connectProperties_, u"Provider"), u"SQLServer") &&
        PropertyText(connectProperties_, u"Server").IsNull()) {
        if (ORVProperty* server = connectProperties_.Find(u"Server")) {
            server->Set(ORVData(LocalHostName()));
        }
    }
    if (announce) {
        OutStream << ORVServerText(5160) << u" '" << ::RepositoryName(connectProperties_) << u"'";
        if (ORVNoCaseEqual(PropertyText(connectProperties_, u"Provider"), u"SQLServer")) {
            OutStream << u" (" << PropertyText(connectProperties_, u"Server") << u")";
        }
        OutStream << u"..." << std::endl;
    }
    if (const std::optional<KXString> missing = MissingRepositoryFile(connectProperties_)) {
        ErrStream << ORVServerText(5012) << std::endl;
        return ORVServerStatus(ORV::Error, 5256, __FILE__, __LINE__, missing->c_str());
    }
    repository_ = adapter_->Open(kRepositoryConnection, connectProperties_);
    if (!repository_) {
        ErrStream << ORVServerText(5012) << std::endl;
        ORVStatus status = ORVServerStatus(ORV::Error, 5086, __FILE__, __LINE__);
        status.Add(ORVAdapter::gGetError(true));
        return status;
    }
    ownsRepository_ = true;
    return ORVStatus();
}

void ORVLoadedConfiguration::CloseRepository() {
    if (ownsRepository_ && repository_) {
        // The reference held here is dropped before the adapter closes the connection by name.
        repository_ = nullptr;
        ORVAdapter::gClose(kRepositoryConnection);
    }
}

void ORVLoadedConfiguration::Adopt(const KXSmartPtr<ORVConnection>& connection,
                                   const KXSmartPtr<ORVService>& service,
                                   std::unique_ptr<ServerCfg::Cfg> config) {
    const ServerCfg::SysParam* delay = FindSystemParameter(*config, u"FORCE_STOP_SERVER_DELAY");
    // -1 stands for a delay that is not configured.
    forceStopDelay_ = delay ? delay->value.AsInteger(-1) : -1;
    // Without this parameter the static flag keeps the value it had before.
    if (const ServerCfg::SysParam* stacks = FindSystemParameter(*config, u"COM_STACK")) {
        ORVCOMExceptionWithStack::dumpStack_ = SystemParameterFlag(stacks->value);
    }
    {
        const Guard repository(RepositoryLock());
        repository_ = connection;
        userParamService_ = service;
        userProperties_ = *config->GetProperties(KXString(), 0);
    }
    // Ownership passes on last, because the lines above still read through config.
    config_ = config.release();
}

void ORVLoadedConfiguration::Unload() {
    // The user exit cache goes first, while the configuration still exists.
    userExitCache_.reset();
    if (config_) {
        delete config_->stream;
        // Set to null on the configuration itself, so that whoever still holds that object finds
        // no pointer to the deleted stream.
        config_->stream = nullptr;
        config_ = nullptr;
    }
}

void ORVLoadedConfiguration::SetUserExitCache(std::unique_ptr<UserExitCache> cache) {
    userExitCache_ = std::move(cache);
}

// Builds one text from everything that selects a repository, for NeedsReload to compare. Without
// arguments it starts with LANGUAGE=ENU and ADAPTER=OleDB, one per line, followed by a line for
// each connect property; those not given appear as __NULL. If the adapter cannot be had, the key
// ends after the first two lines.
KXString ORVLoadedConfiguration::LoadKey(const KXCommandLine& arguments) {
    const KXString adapterName = arguments.GetArg(u"ADAPTER", u"OleDB");
    KXString language = arguments.GetArg(u"LANGUAGE", u"ENU");
    KXString key = u"LANGUAGE=" + language.Upper() + u"\nADAPTER=" + adapterName;
    const KXSmartPtr<ORVAdapter> adapter = ORVAdapter::gGetInstance(adapterName);
    if (!adapter) {
        ORVAdapter::gGetError(true);
        return key;
    }
    for (const ORVProperty& property : adapter->vGetConnectProperties()) {
        key += u"\n" + property.Name() + u"=" + arguments.GetArg(property.Name(), kAbsent);
    }
    return key;
}

// The tests that need no repository come first, so readVersion is called only when something is
// loaded under the same key. A schema version of -1 means that none is recorded and forces a
// reload. The meta version is read only on request and only when the schema version still matches.
bool ORVLoadedConfiguration::NeedsReload(const KXString& key, bool checkMetaVersion,
                                         const std::function<int32_t(const char16_t*)>& readVersion) const {
    if (schemaVersion_ == -1 || !config_ || key != loadKey_) {
        return true;
    }
    if (readVersion(u"SCHEMA_VERSION") != schemaVersion_) {
        return true;
    }
    return checkMetaVersion && readVersion(u"SCHEMA_METAVERSION") != schemaMetaVersion_;
}

void ORVLoadedConfiguration::SetSchemaVersions(int32_t schemaVersion, int32_t schemaMetaVersion) {
    schemaVersion_ = schemaVersion;
    schemaMetaVersion_ = schemaMetaVersion;
}
