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

// A command line becomes the configuration in use: under the server lock, LoadConfigFromArguments
// decides whether a load is needed and allowed, and LoadLocked opens the repository, reads the
// rows, adopts them and builds a new user exit cache. LoadLocked calls itself again once scripts
// were deleted or imported, and this counter tells the outer pass from the inner ones.
// RunFromCommandLine loads, runs the profile, settles the exit code and then reports the status.
std::atomic<int32_t> glbLoadNesting{0};

// The replay settings have a lock of their own, so a reader need not wait for ServerLock, which is
// held through a whole load. ApplyReplaySettings takes this one while ServerLock is held; taking
// them in the opposite order elsewhere could deadlock.
std::mutex& ReplayLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference to the shared object, so the caller must hold ReplayLock for as long as it
// uses it.
ORVReplaySettings& TheReplaySettings() {
    static ORVReplaySettings settings;
    return settings;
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
    // "ENU" passes; an empty text, nine letters or "EN_US" with its underscore do not.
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

// The configuration read from the repository in one transaction, its rows recorded in an image for
// new slaves, listed at verbose mode 2 (other output held back while it loads), and its unopened
// sealed values warned of; none, with the error in `status` and the image gone, when it does not load.
std::unique_ptr<ServerCfg::Cfg> ReadConfiguration(ORVConnection* repository, const KXString& repositoryName,
                                                  ORVStatus& status) {
    auto config = std::make_unique<ServerCfg::Cfg>();
    // The configuration carries a bare pointer to the image. The failure paths delete it by hand,
    // here and in LoadLocked when adoption fails.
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
        // The block ends the transaction before output resumes and before the status is judged
        // below.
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

ORVReplaySettings ReplaySettings() {
    // The return value is copied while the lock is held, so a caller gets settings from one
    // moment, not a mix from before and after a load.
    const std::lock_guard<std::mutex> hold(ReplayLock());
    return TheReplaySettings();
}

void ORVServerMain::SetInitString(const KXString& line) {
    const Guard state(ServerLock());
    // LoadConfigFromArguments parses this line when it is called without arguments of its own.
    initString_ = line;
}

KXString ORVServerMain::GetInitString() {
    const Guard state(ServerLock());
    return initString_;
}

int32_t ORVServerMain::GetSchemaVersion() {
    const Guard state(ServerLock());
    return loaded_.SchemaVersion();
}

bool ORVServerMain::NeedsConfigReload(bool checkMetaVersion, const KXCommandLine& arguments) {
    // LoadConfigFromArguments calls this with ServerLock already held, so the guard must let the
    // same thread enter again.
    const Guard state(ServerLock());
    return loaded_.NeedsReload(
        ORVLoadedConfiguration::LoadKey(arguments), checkMetaVersion,
        [this](const char16_t* name) { return LoadSystemParameters(name, false).AsInteger(-1); });
}

ORVStatus ORVServerMain::LoadConfigFromArguments(bool checkMetaVersion, const KXCommandLine* arguments) {
    const Guard state(ServerLock());
    // Built even when arguments are given, because the reference below needs an object that lives
    // until the method returns.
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
            // A refusal returns early below and keeps the known schema version, since the
            // configuration in use was not touched. A load that failed makes the main forget it.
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
        loaded_.ForgetSchemaVersion();
    }
    return status;
}

ORVStatus ORVServerMain::LoadLocked(const KXCommandLine& arguments) {
    KXString language = arguments.GetArg(u"LANGUAGE", u"ENU");
    // Checked before anything is released or replaced, so a bad language leaves the inactive
    // slaves and the message file as they were.
    if (!ValidLanguage(language)) {
        return ORVServerStatus(ORV::Error, 5234, __FILE__, __LINE__, language);
    }
    // The repository's type rows hold the code in capitals, and its databases compare case.
    language.Upper();
    // They hold the configuration this load replaces.
    InactiveSlaves().ReleaseAll();
    loaded_.ForgetSchemaVersion();
    InitServerMessageFile(language);
    ResetThreadNames();

    // The first pass counts 1 and passes true to OpenRepository; a pass started from within it
    // counts 2 and passes false. The destructor of the local struct lowers the count on each of
    // the many returns.
    glbLoadNesting++;
    struct Nesting {
        ~Nesting() { glbLoadNesting--; }
    } nesting;
    ORVStatus status = loaded_.OpenRepository(arguments, glbLoadNesting == 1, *this);
    if (status.IsError()) {
        return status;
    }

    std::unique_ptr<ServerCfg::Cfg> config =
        ReadConfiguration(loaded_.Repository().GetPtr(), loaded_.RepositoryName(), status);
    if (!config) {
        return status;
    }
    // Kept aside because the configuration is moved away on the next line, and the image must
    // still be deleted if adoption fails.
    KXBinaryStream* image = config->stream;
    const ORVStatus adopted = AdoptConfiguration(loaded_.Repository(), std::move(config));
    if (adopted.IsError()) {
        delete image;
        status.Add(adopted);
        return status;
    }
    status.Add(adopted);
    // The cache is given a reference to the configuration just adopted, so it has to be made after
    // the adoption and anew for each load.
    loaded_.SetUserExitCache(std::make_unique<UserExitCache>(*this, *GetConfig(), &AdviseServerCallBacks));
    status.Add(GetUserExitCache()->CreateUserExit(false));

    // The delete finds the scripts' links through the loaded configuration, which then lacks them.
    if (arguments.ArgPresent(u"DELETESCRIPT") && !deleteScriptsDone_ && !status.IsError()) {
        // Set before the delete, so neither the nested load nor a later one deletes again, even if
        // this attempt fails. importDone_ is set only after an import succeeded. With both
        // switches present, the first pass deletes, the second imports and the third completes the
        // load.
        deleteScriptsDone_ = true;
        status.Add(GetConfig()->DeleteAllScripts());
        if (!status.IsError()) {
            status.Add(LoadLocked(arguments));
            return status;
        }
    }
    if (arguments.ArgPresent(u"IMPORTSCRIPT") && !importDone_ && !status.IsError()) {
        // An empty folder is the default one (ORVSCRIPTS, else the server's).
        status.Add(GetConfig()->ImportDevEnvScripts(arguments.GetArg(u"IMPORTSCRIPT", u""),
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
    // A pass that started a nested load has returned by now, so the export works on the
    // configuration read after any delete or import.
    if (arguments.ArgPresent(u"EXPORTSCRIPT") && !status.IsError()) {
        status.Add(GetConfig()->ExportScriptFiles(arguments.GetArg(u"EXPORTSCRIPT", u"")));
    }

    const int32_t schemaVersion = LoadSystemParameters(u"SCHEMA_VERSION", false).AsInteger(-1);
    loaded_.SetSchemaVersions(schemaVersion,
                              LoadSystemParameters(u"SCHEMA_METAVERSION", false).AsInteger(-1));
    CheckRepositoryVersion();
    ApplyReplaySettings();
    // Stricter than the IsError tests above: a status that is no error but not OK either also
    // skips the validation.
    if (status.IsOk() && arguments.ArgPresent(u"VALIDATE")) {
        status.Add(GetUserExitCache()->ValidateAllScripts());
    }
    // Stored last, so a load that returned early does not leave its own key behind.
    loaded_.SetLoadKey(ORVLoadedConfiguration::LoadKey(arguments));
    return status;
}

void ORVServerMain::ApplyReplaySettings() {
    const std::lock_guard<std::mutex> hold(ReplayLock());
    ORVReplaySettings& settings = TheReplaySettings();
    // A parameter without a row keeps the value of the previous load, as the settings outlive the
    // configuration.
    for (const auto& [id, parameter] : GetConfig()->sysParams) {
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
    for (const ORVProperty& property : loaded_.ConnectProperties()) {
        // Only the property's name goes into the warning, not the value given on the line.
        if (property.IsSecure() && commandLine.ArgPresent(property.Name())) {
            WrnStream << ORVServerText(5235, property.Name()) << std::endl;
        }
    }
    const KXString profile = commandLine.GetArg(u"PROFILE", u"");
    const KXString argument = commandLine.GetArg(u"ARG", u"");
    const KXString instances = commandLine.GetArg(u"INSTANCES", u"");
    const InactiveSlavesCache::BusyScope busy(&InactiveSlaves());
    // A missing or negative timeout becomes 0.
    InactiveSlaves().SetTimeout(std::max(commandLine.GetArg(u"CONNECTIONTIMEOUT", u"0").AsInt(), 0));
    // The level starts at 3 after a failed load. Without a PROFILE no run follows, and the load
    // alone decides the exit code.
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
        // Raises the code without lowering it: level 1 with an abort gives 3, while level 4 stays
        // 4.
        exitCode = std::max(exitCode, 3);
    }
    // The exit code is already settled, so an adapter error added while reporting changes the
    // status but not the code.
    ReportStatusToCaller(status);
    return status;
}

HRESULT ORVServerMain::ReportStatusToCaller(ORVStatus& status, KXString* text) {
    KXBaseFactory::CompressAllFactories();
    status.Add(ORVAdapter::gGetError(true));
    // A status that is not OK is printed and described to the caller even when it is no error, yet
    // E_FAIL is returned for errors alone. A caller that passes `text` gets the description there;
    // otherwise it goes into the COM error info.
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
