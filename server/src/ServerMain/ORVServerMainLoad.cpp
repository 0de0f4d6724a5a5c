// The configuration loaded from an argument line, the in-process command-line run and the report of a
// call's status.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "AdoConnection.h"
#include "KXBinaryStream.h"
#include "KXFactory.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerGuarded.h"
#include "ORVServer/ORVServerMessage.h"
#include "SecretKeyFile.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerConfig/ORVPropertyText.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVServerMain.h"
#include "com/ORVComUtil.h"
#include "model/ORVTransaction.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "util/ORVNoCase.h"

namespace {

using Guard = ORVOrderedGuard;

constexpr char16_t kAbsent[] = u"__NULL";
constexpr char16_t kRepositoryConnection[] = u"ORVConfig";
constexpr char kPasswordVariable[] = "ORV_REPOSITORY_PASSWORD";

std::atomic<int32_t> glbLoadNesting{0};

std::mutex& ReplayLock() {
    static std::mutex lock;
    return lock;
}
ORVReplaySettings& TheReplaySettings() {
    static ORVReplaySettings settings;
    return settings;
}

// Whether the text lies in the environment block the process started with, which other processes of
// the user read in /proc/<pid>/environ whatever the process later does with its variables.
bool InInitialEnvironment(const char* text) {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(close + 2));
    std::vector<uintptr_t> numbers;
    for (std::string field; fields >> field;) {
        numbers.push_back(std::strtoull(field.c_str(), nullptr, 10));
    }
    // Fields 50 and 51 of the line (env_start, env_end); the list starts at field 3.
    if (numbers.size() < 49) {
        return false;
    }
    const auto address = reinterpret_cast<uintptr_t>(text);
    return address >= numbers[47] && address < numbers[48];
}

// The repository password from the environment, read once; the variable is then removed, and its
// text wiped from the process's first environment block, so that neither a child nor a reader of
// /proc sees it.
const std::optional<KXString>& EnvironmentPassword() {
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
        read.SetFromUTF8(entry + nameLength + 1);
        value = read;
        unsetenv(kPasswordVariable);
        if (InInitialEnvironment(entry)) {
            std::memset(entry, 0, std::strlen(entry));
        }
        return value;
    }();
    return password;
}

// Once a load: each sealed value the load could not open, with the reason, which the slaves that
// refuse its connection do not know.
void WarnOfUnopenedValues(const ServerCfg::Cfg& config) {
    for (const auto& [id, instance] : config.compInstances) {
        for (const auto& [property, reason] : instance->unopened) {
            WrnStream << ORVServerText(5283, property, instance->ConnectionName(), reason) << std::endl;
        }
    }
    for (const KXSmartPtr<ServerCfg::PropertyRow>& row : config.properties) {
        if (!row->unopened.IsNull()) {
            KXString owner;
            owner.Format(u"%s %d", row->tableName.IsNull() ? ORVServerText(5102) : row->tableName, row->recordId);
            WrnStream << ORVServerText(5287, row->name, owner, row->unopened) << std::endl;
        }
    }
}

// A catalogue's language names its files and enters a condition: letters only.
bool ValidLanguage(const KXString& language) {
    if (language.Length() < 1 || language.Length() > 8) {
        return false;
    }
    for (uint32_t i = 0; i < language.Length(); ++i) {
        const char16_t c = language[i];
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
            return false;
        }
    }
    return true;
}

// The leading decimal number of a value, 0 without one; a null value keeps `current`; never below 0.
int32_t ReplayNumber(const ORVData& value, int32_t current) {
    if (value.IsNull()) {
        return current;
    }
    const int32_t number = value.AsString().AsInt();
    return number < 0 ? 0 : number;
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
    if (!driver || !file || file->empty() || *file == u":memory:") {
        return std::nullopt;
    }
    std::u16string upper = *driver;
    for (char16_t& c : upper) {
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

// The configuration read from the repository in one transaction, its rows recorded in an image for
// new slaves, listed at verbose mode 2 (other output held back while it loads), and its unopened
// sealed values warned of; none, with the error in `status` and the image gone, when it does not load.
std::unique_ptr<ServerCfg::Cfg> ReadConfiguration(ORVConnection* repository, const KXString& repositoryName,
                                                  ORVStatus& status) {
    auto config = std::make_unique<ServerCfg::Cfg>();
    KXBinaryStream* image = new KXBinaryStream(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    config->stream = image;
    config->connection = repository;
    try {
        config->secretKeyFile = orvsecret::KeyFilePath(repositoryName.AsUTF8());
    } catch (const orvsecret::SecretError&) {
        // No name to find it by: a sealed value then says so where it is used.
    }
    const bool listing = ORVCurrentVerboseMode == 2;
    if (!listing) {
        OutStream.Pause();
    }
    {
        ORVTransaction load(u"LoadConfig", repository, ORV::Rollback, &status);
        if (!load.IsActive()) {
            status.Add(ORVAdapter::gGetError(true));
        }
        if (!status.IsError()) {
            status.Add(config->LoadConfiguration());
        }
    }
    if (!listing) {
        OutStream.UnPause();
    } else if (!status.IsError()) {
        KXStringStream listing;
        config->Print(listing);
        OutStream << listing.GetStr() << std::endl;
    }
    if (status.IsError()) {
        delete image;
        return nullptr;
    }
    WarnOfUnopenedValues(*config);
    return config;
}

}  // namespace

KXString LocalHostName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return KXString();
    }
    std::u16string name;
    for (const char* c = buffer; *c; ++c) {
        name += static_cast<char16_t>(static_cast<unsigned char>(*c));  // ISO-8859-1
    }
    return KXString(name);
}

ORVReplaySettings ReplaySettings() {
    const std::lock_guard<std::mutex> hold(ReplayLock());
    return TheReplaySettings();
}

void ORVServerMain::SetInitString(const KXString& line) {
    const Guard state(ServerLock());
    initString_ = line;
}

KXString ORVServerMain::GetInitString() {
    const Guard state(ServerLock());
    return initString_;
}

int32_t ORVServerMain::GetSchemaVersion() {
    const Guard state(ServerLock());
    return schemaVersion_;
}

KXString ORVServerMain::LoadKey(const KXCommandLine& arguments) {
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

bool ORVServerMain::NeedsConfigReload(bool checkMetaVersion, const KXCommandLine& arguments) {
    const Guard state(ServerLock());
    if (schemaVersion_ == -1 || !config_ || LoadKey(arguments) != loadKey_) {
        return true;
    }
    if (LoadSystemParameters(u"SCHEMA_VERSION", false).AsInteger(-1) != schemaVersion_) {
        return true;
    }
    return checkMetaVersion &&
           LoadSystemParameters(u"SCHEMA_METAVERSION", false).AsInteger(-1) != schemaMetaVersion_;
}

ORVStatus ORVServerMain::LoadConfigFromArguments(bool checkMetaVersion, const KXCommandLine* arguments) {
    const Guard state(ServerLock());
    const KXCommandLine initLine(initString_, u"/-", u":", false);
    const KXCommandLine& line = arguments ? *arguments : initLine;
    ORVStatus status;
    bool refused = false;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        if (!NeedsConfigReload(checkMetaVersion, line)) {
            return;
        }
        // Nothing changes during a run.
        if (runState_.HasRunningProfile()) {
            status = ORVServerStatus(ORV::Fatal, 5112, __FILE__, __LINE__);
            refused = true;
            return;
        }
        status = LoadLocked(line);
    });
    if (refused) {
        return status;
    }
    RemoveUnwantedStatus(status);
    if (status.IsError()) {
        schemaVersion_ = -1;
    }
    return status;
}

ORVStatus ORVServerMain::LoadLocked(const KXCommandLine& arguments) {
    KXString language = arguments.GetArg(u"LANGUAGE", u"ENU");
    if (!ValidLanguage(language)) {
        return ORVServerStatus(ORV::Error, 5234, __FILE__, __LINE__, language);
    }
    // The repository's type rows hold the code in capitals, and its databases compare case.
    language.Upper();
    // They hold the configuration this load replaces.
    inactiveSlaves_->ReleaseAll();
    schemaVersion_ = -1;
    InitServerMessageFile(language);
    ResetThreadNames();

    glbLoadNesting++;
    struct Nesting {
        ~Nesting() { glbLoadNesting--; }
    } nesting;
    ORVStatus status = OpenRepository(arguments);
    if (status.IsError()) {
        return status;
    }

    std::unique_ptr<ServerCfg::Cfg> config =
        ReadConfiguration(repository_.GetPtr(), RepositoryName(connectProperties_), status);
    if (!config) {
        return status;
    }
    KXBinaryStream* image = config->stream;
    const ORVStatus adopted = AdoptConfiguration(repository_, std::move(config));
    if (adopted.IsError()) {
        delete image;
        status.Add(adopted);
        return status;
    }
    status.Add(adopted);
    userExitCache_ = std::make_unique<UserExitCache>(*this, *config_, &AdviseServerCallBacks);
    status.Add(userExitCache_->CreateUserExit(false));

    // The delete finds the scripts' links through the loaded configuration, which then lacks them.
    if (arguments.ArgPresent(u"DELETESCRIPT") && !deleteScriptsDone_ && !status.IsError()) {
        deleteScriptsDone_ = true;
        status.Add(config_->DeleteAllScripts());
        if (!status.IsError()) {
            status.Add(LoadLocked(arguments));
            return status;
        }
    }
    if (arguments.ArgPresent(u"IMPORTSCRIPT") && !importDone_ && !status.IsError()) {
        // An empty folder is the default one (ORVSCRIPTS, else the server's).
        status.Add(config_->ImportDevEnvScripts(arguments.GetArg(u"IMPORTSCRIPT", u""),
                                                arguments.ArgPresent(u"FORCE"),
                                                arguments.ArgPresent(u"DATABASEEDIT")));
        if (!status.IsError()) {
            LoadSystemParameters(u"SCHEMA_VERSION", true);
            importDone_ = true;
            // The configuration read before the import lacks its scripts.
            status.Add(LoadLocked(arguments));
            return status;
        }
    }
    if (arguments.ArgPresent(u"EXPORTSCRIPT") && !status.IsError()) {
        status.Add(config_->ExportScriptFiles(arguments.GetArg(u"EXPORTSCRIPT", u"")));
    }

    schemaVersion_ = LoadSystemParameters(u"SCHEMA_VERSION", false).AsInteger(-1);
    schemaMetaVersion_ = LoadSystemParameters(u"SCHEMA_METAVERSION", false).AsInteger(-1);
    CheckRepositoryVersion();
    ApplyReplaySettings();
    if (status.IsOk() && arguments.ArgPresent(u"VALIDATE")) {
        status.Add(userExitCache_->ValidateAllScripts());
    }
    loadKey_ = LoadKey(arguments);
    return status;
}

ORVStatus ORVServerMain::OpenRepository(const KXCommandLine& arguments) {
    const KXString adapterName = arguments.GetArg(u"ADAPTER", u"OleDB");
    const Guard adapter(adapterLock_);
    repositoryAdapter_ = ORVAdapter::gGetInstance(adapterName);
    if (!repositoryAdapter_) {
        ORVStatus status = ORVServerStatus(ORV::Fatal, 5085, __FILE__, __LINE__, adapterName);
        status.Add(ORVAdapter::gGetError(true));
        return status;
    }
    UnloadConfiguration();
    if (repository_ && ownsRepository_) {
        ORVAdapter::gClose(kRepositoryConnection);
    }
    repository_ = nullptr;
    ownsRepository_ = false;
    connectProperties_ = repositoryAdapter_->vGetConnectProperties();
    // Set in the adapter's order: a dynamic property (the provider) changes which of the later ones
    // the adapter reads.
    for (size_t i = 0; i < connectProperties_.size(); ++i) {
        ORVProperty& property = connectProperties_[i];
        KXString value = arguments.GetArg(property.Name(), kAbsent);
        if (value == kAbsent && property.IsSecure() && EnvironmentPassword()) {
            value = *EnvironmentPassword();
        }
        if (!property.IsWritable()) {
            continue;
        }
        if (value != kAbsent) {
            ORVStatus set = property.Set(ORVData(value));
            if (set.IsOk() && property.IsDynamic()) {
                set = repositoryAdapter_->vEvalConnectProperties(connectProperties_);
            }
            if (!set.IsOk()) {
                return set;
            }
        } else if (property.IsMandatory()) {
            const KXString missing = ORVServerText(5021) + u": " + property.Name();
            ErrStream << missing << std::endl;
            PrintUsage(connectProperties_);
            return ORVErrorCondition(ORV::Error, 5084, __FILE__, __LINE__, missing);
        }
    }
    if (ORVNoCaseEqual(PropertyText(connectProperties_, u"Provider"), u"SQLServer") &&
        PropertyText(connectProperties_, u"Server").IsNull()) {
        if (ORVProperty* server = connectProperties_.Find(u"Server")) {
            server->Set(ORVData(LocalHostName()));
        }
    }
    if (glbLoadNesting == 1) {
        OutStream << ORVServerText(5160) << u" '" << RepositoryName(connectProperties_) << u"'";
        if (ORVNoCaseEqual(PropertyText(connectProperties_, u"Provider"), u"SQLServer")) {
            OutStream << u" (" << PropertyText(connectProperties_, u"Server") << u")";
        }
        OutStream << u"..." << std::endl;
    }
    if (const std::optional<KXString> missing = MissingRepositoryFile(connectProperties_)) {
        ErrStream << ORVServerText(5012) << std::endl;
        return ORVServerStatus(ORV::Error, 5256, __FILE__, __LINE__, missing->c_str());
    }
    repository_ = repositoryAdapter_->Open(kRepositoryConnection, connectProperties_);
    if (!repository_) {
        ErrStream << ORVServerText(5012) << std::endl;
        ORVStatus status = ORVServerStatus(ORV::Error, 5086, __FILE__, __LINE__);
        status.Add(ORVAdapter::gGetError(true));
        return status;
    }
    ownsRepository_ = true;
    return ORVStatus();
}

void ORVServerMain::ApplyReplaySettings() {
    const std::lock_guard<std::mutex> hold(ReplayLock());
    ORVReplaySettings& settings = TheReplaySettings();
    for (const auto& [id, parameter] : config_->sysParams) {
        const KXString name = ServerCfg::TypeNameText(ServerCfg::SysParamTypeTable, parameter->paramNumber);
        if (name == u"REPLAY_MAX_NUMBER") {
            settings.maxNumber = ReplayNumber(parameter->value, settings.maxNumber);
        } else if (name == u"REPLAY_DELAY") {
            settings.delaySeconds = ReplayNumber(parameter->value, settings.delaySeconds);
        } else if (name == u"REPLAY_ENABLE_SKIP_FIRST_N") {
            settings.skipFirstN = SystemParameterFlag(parameter->value);
        }
    }
}

// ---- The command-line run -------------------------------------------------------------------------

ORVStatus ORVServerMain::RunFromCommandLine(const KXCommandLine& commandLine, int32_t& exitCode) {
    ORVStatus status;
    SetAbortRequested(false);
    bool opened = false;
    if (commandLine.ArgPresent(u"CONSOLETOFILE")) {
        consoleFileName_ = commandLine.GetArg(u"CONSOLETOFILE", u"");
        OpenConsoleLog(u"Main", consoleFileName_);
        opened = true;
    }
    if (!commandLine.ArgPresent(u"NOCONSOLE")) {
        OpenConsole();
        opened = true;
    }
    if (opened) {
        PrintBanner();
    }
    if (HasRunningProfile()) {
        status = ORVServerStatus(ORV::Fatal, 5112, __FILE__, __LINE__);
    } else {
        status.Add(LoadConfigFromArguments(false, &commandLine));
    }
    {
        const Guard adapter(adapterLock_);
        for (const ORVProperty& property : connectProperties_) {
            if (property.IsSecure() && commandLine.ArgPresent(property.Name())) {
                WrnStream << ORVServerText(5235, property.Name()) << std::endl;
            }
        }
    }
    const KXString profile = commandLine.GetArg(u"PROFILE", u"");
    const KXString argument = commandLine.GetArg(u"ARG", u"");
    const KXString instances = commandLine.GetArg(u"INSTANCES", u"");
    const InactiveSlavesCache::BusyScope busy(inactiveSlaves_.get());
    inactiveSlaves_->SetTimeout(std::max(commandLine.GetArg(u"CONNECTIONTIMEOUT", u"0").AsInt(), 0));
    SetErrorLevel(status.IsError() ? 3 : 0);
    bool ranNothing = status.IsError();
    if (!profile.IsNull()) {
        SetInitString(commandLine.GetCompleteCmdLine());
        SetUserId(commandLine.GetArg(u"USERID", u""));
        if (!status.IsError()) {
            const ORVStatus run = RunProfileRegistered(profile, argument, instances);
            // A run whose error no job recorded ran nothing its caller could see.
            ranNothing = run.IsError() && !run.Is(5162);
            status.Add(run);
        }
    }
    exitCode = GetErrorLevel();
    if (ranNothing || runState_.Aborted()) {
        exitCode = std::max(exitCode, 3);
    }
    ReportStatusToCaller(status);
    return status;
}

HRESULT ORVServerMain::ReportStatusToCaller(ORVStatus& status, KXString* text) {
    KXBaseFactory::CompressAllFactories();
    status.Add(ORVAdapter::gGetError(true));
    const bool failed = status.IsError();
    if (!status.IsOk()) {
        PrintUnlessRecorded(status);
    }
    if (text) {
        *text = status.IsOk() ? KXString() : ORVStatusText(status);
    } else if (!status.IsOk()) {
        CORVCOMUtil::SetErrorInfo(CLSID_ORVServerMain, E_FAIL, ORVStatusText(status), kORVServerMainProgId);
    }
    OutStream.flush();
    return failed ? E_FAIL : S_OK;
}
