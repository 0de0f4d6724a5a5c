// The main object's interface to its clients: Init with its background load, the runs (Execute2,
// AsyncExecute), aborts, the output ids' names, meta information, script validation and the run
// state, each ending in ReportStatusToCaller.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>

#include "KXFactory.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerGuarded.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVMetaInformation.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComObject.h"
#include "output/ORVOutStream.h"

namespace {

using Guard = ORVOrderedGuard;

// A load that has not begun after this long is not waited for.
constexpr auto kBackgroundLoadWait = std::chrono::seconds(10);

// Switches start with a slash or a dash and carry their value after a colon, as in /PROFILE:Name.
KXCommandLine ParseLine(const KXString& text) {
    return KXCommandLine(text, u"/-", u":", false);
}

// Ownership passes to the receiver, which has to free the string; this suits the out parameters of
// the interface methods.
BSTR NewBstr(const KXString& text) {
    return orvcom::Bstr(std::u16string_view(text.c_str(), text.Length())).Detach();
}

// Looked up once per process and only for presence: the variable's content does not matter, and
// setting it later has no effect.
bool ConsoleFromEnvironment() {
    static const bool set = getenv("ORVCONSOLE") != nullptr;
    return set;
}

ORVStatus RunInProgress() {
    return ORVServerStatus(ORV::Fatal, 5112, __FILE__, __LINE__);
}

// How long the run's idle slaves wait for the next run: the run's line, else the init string's.
int32_t ConnectionTimeout(const KXCommandLine& run, const KXString& initString) {
    // With 30 on the run's line and 60 in the init string the result is 30; with the switch on
    // neither it is 0. Negative values are lifted to 0.
    const KXString timeout = run.ArgPresent(u"CONNECTIONTIMEOUT")
                                 ? run.GetArg(u"CONNECTIONTIMEOUT", u"0")
                                 : ParseLine(initString).GetArg(u"CONNECTIONTIMEOUT", u"0");
    return std::max(timeout.AsInt(), 0);
}

}  // namespace

HRESULT ORVServerMain::InternalQueryInterface(REFIID riid, void** ppv) {
    // The older interface versions are all served through the newest one, IORVServerMain6.
    return orvcom::QueryInterfaces<
        IConnectionPointContainer, IORVServerMain6, orvcom::Via<IORVServerMain5, IORVServerMain6>,
        orvcom::Via<IORVServerMain4, IORVServerMain6>, orvcom::Via<IORVServerMain3, IORVServerMain6>,
        orvcom::Via<IORVServerMain2, IORVServerMain6>, orvcom::Via<IORVServerMain, IORVServerMain6>,
        IORVServerInstance, ISupportErrorInfo>(this, riid, ppv);
}

HRESULT ORVServerMain::InterfaceSupportsErrorInfo(REFIID riid) {
    // Only the IORVServerMain family is listed; IORVServerInstance, although it can be queried, is
    // answered with S_FALSE.
    for (const IID* iid : {&IORVServerMain::iid, &IORVServerMain2::iid, &IORVServerMain3::iid,
                           &IORVServerMain4::iid, &IORVServerMain5::iid, &IORVServerMain6::iid}) {
        if (riid == *iid) {
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT ORVServerMain::Answer(ORVStatus& status) {
    // Calls answered during a run leave the library's pending errors to that run.
    return status.IsOk() ? S_OK : ReportStatusToCaller(status);
}

// ---- Init and the background load ----------------------------------------------------------------

bool ORVServerMain::TakeInitString(BSTR line, ORVStatus& status) {
    // Refused before anything is touched, so a run in progress keeps the init string and console
    // it started with.
    if (runState_.InProgress()) {
        status = RunInProgress();
        return false;
    }
    const KXString text = ORVComText(line);
    SetInitString(text);
    const KXCommandLine arguments = ParseLine(text);
    bool opened = false;
    if (arguments.ArgPresent(u"CONSOLETOFILE")) {
        KXString folder;
        {
            // ServerLock() covers only the shared file name. The log is opened from the local copy
            // once the lock is free.
            const Guard state(ServerLock());
            consoleFileName_ = arguments.GetArg(u"CONSOLETOFILE", u"");
            folder = consoleFileName_;
        }
        OpenConsoleLog(u"Main", folder);
        opened = true;
    }
    if (arguments.ArgPresent(u"CONSOLE") || ConsoleFromEnvironment()) {
        OpenConsole();
        opened = true;
    }
    // Printed after both outlets have been tried, so that it appears in each one opened and only
    // once per call.
    if (opened) {
        PrintBanner();
    }
    return true;
}

// Returns as soon as the load thread is started, so S_OK does not mean the configuration is
// loaded; errors of the load itself go to the output. No thread is started when the init string is
// refused or no reload is needed.
HRESULT ORVServerMain::Init(BSTR InitStr) {
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        if (!TakeInitString(InitStr, status) || !NeedsConfigReload(false, ParseLine(GetInitString()))) {
            return;
        }
        std::thread finished;
        {
            const std::lock_guard<std::mutex> hold(configLoadLock_);
            // Assigning to a std::thread that is still joinable terminates the process, so an
            // earlier load is taken out and joined first. That happens without the lock, which the
            // ending thread itself needs.
            finished = std::move(configLoadThread_);
        }
        if (finished.joinable()) {
            finished.join();
        }
        const std::lock_guard<std::mutex> hold(configLoadLock_);
        // Set before the thread exists, so that a client asking right after Init() already sees
        // the load as running. Since the lock is held, even a very quick load cannot clear the
        // flag until the thread has been stored.
        configLoadRunning_ = true;
        configLoadThread_ = std::thread([this] { BackgroundConfigLoad(); });
    });
    return ReportStatusToCaller(status);
}

// Has no caller to answer, so its status is printed instead. The guard matters here: an exception
// leaving a thread's function would end the process.
void ORVServerMain::BackgroundConfigLoad() {
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] { status.Add(LoadConfigFromArguments(false)); });
    if (!status.IsOk()) {
        ORVStreamStatus(status);
    }
    KXBaseFactory::CompressAllFactories();
    const std::lock_guard<std::mutex> hold(configLoadLock_);
    // Reported last and under the lock, whatever the load's result, so IsAProfileRunningOnThisDB()
    // wakes after failed loads too.
    configLoadRunning_ = false;
    configLoadEnded_.notify_all();
}

// The synchronous counterpart of Init(): the load runs inside the call and its errors are part of
// the reply.
HRESULT ORVServerMain::Init2(BSTR InitStr) {
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        if (TakeInitString(InitStr, status)) {
            status.Add(LoadConfigFromArguments(false));
        }
    });
    return ReportStatusToCaller(status);
}

// During a run the answer is true at once. Otherwise the call waits until the background load has
// ended or ten seconds have passed, and answers false in both cases.
HRESULT ORVServerMain::IsAProfileRunningOnThisDB(VARIANT_BOOL* prmRetVal) {
    if (!prmRetVal) {
        return E_POINTER;
    }
    if (runState_.InProgress()) {
        *prmRetVal = VARIANT_TRUE;
        return S_OK;
    }
    std::unique_lock<std::mutex> hold(configLoadLock_);
    configLoadEnded_.wait_for(hold, kBackgroundLoadWait, [this] { return !configLoadRunning_; });
    *prmRetVal = VARIANT_FALSE;
    return S_OK;
}

// ---- Runs -------------------------------------------------------------------------------------------

HRESULT ORVServerMain::Execute(BSTR Profile) {
    VARIANT_BOOL aborted = VARIANT_FALSE;
    int32_t errorLevel = 0;
    return Execute2(Profile, &aborted, &errorLevel);
}

// Runs a profile on the caller's thread and returns after the output has been delivered. A line
// without PROFILE is taken as an order to import or export scripts. The steps after the guarded
// part also run when something was thrown, so verbosity and idle slaves are put back in order
// either way.
HRESULT ORVServerMain::Execute2(BSTR Profile, VARIANT_BOOL* Aborted, int32_t* ErrorLevel) {
    if (!Aborted || !ErrorLevel) {
        return E_POINTER;
    }
    // Serves twice: as the default when the line has no VERBOSE, and as the value EndRun()
    // restores.
    const int32_t verbosity = ORVCurrentVerboseMode;
    ORVStatus status;
    if (runState_.InProgress()) {
        status = RunInProgress();
        return ReportStatusToCaller(status);
    }
    // Declared outside the guarded part so that it outlives it; EndRun() releases it once the
    // output is out.
    std::optional<InactiveSlavesCache::BusyScope> busy;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        // An abort left over from an earlier run would stop this one, so both abort marks are
        // cleared before the load.
        SetAbortRequested(false);
        runState_.SetConsoleAbort(false);
        ResetThreadNames();
        status.Add(LoadConfigFromArguments(false));
        const KXCommandLine line = ParseLine(ORVComText(Profile));
        {
            const Guard state(ServerLock());
            ORVCurrentVerboseMode = line.GetArg(u"VERBOSE", verbosity);
        }
        SetUserId(line.GetArg(u"USERID", u""));
        busy.emplace(&InactiveSlaves());
        InactiveSlaves().SetTimeout(ConnectionTimeout(line, GetInitString()));
        const KXString profile = line.GetArg(u"PROFILE", u"");
        if (profile.IsNull()) {
            ImportExportScripts(line, status);
            return;
        }
        // A failed load sets level 3 and skips the profile. Otherwise the run starts at 0, and
        // each job that ends can only raise the level.
        SetErrorLevel(status.IsError() ? 3 : 0);
        if (!status.IsError()) {
            const ORVStatus run =
                RunProfileRegistered(profile, line.GetArg(u"ARG", u""), line.GetArg(u"INSTANCES", u""));
            if (!run.IsOk()) {
                status.Add(run);
            }
        }
        *Aborted = runState_.Aborted() ? VARIANT_TRUE : VARIANT_FALSE;
        *ErrorLevel = GetErrorLevel();
    });
    EndRun(verbosity, busy);
    const HRESULT hr = ReportStatusToCaller(status);
    // What the status printed reaches the clients before the reply too.
    DeliverOutput();
    return hr;
}

// Closes a run for both the synchronous and the asynchronous path. The busy scope may still be
// empty if the run failed before reaching the slaves, and resetting it is then harmless.
void ORVServerMain::EndRun(int32_t verbosity, std::optional<InactiveSlavesCache::BusyScope>& busy) {
    output_.WaitUntilDrained();
    // The idle slaves' countdown starts once the run's output is out.
    busy.reset();
    // Held while FlushServerJob() takes the job lock, which fixes the order of the two. Code
    // holding the job lock must not ask for ServerLock().
    const Guard state(ServerLock());
    ORVCurrentVerboseMode = verbosity;
    jobs_.FlushServerJob();
    OutStream.flush();
}

// Does nothing when neither switch is given. Both may appear on one line: the import goes first,
// and an error in it keeps the export from running.
void ORVServerMain::ImportExportScripts(const KXCommandLine& line, ORVStatus& status) {
    const KXSmartPtr<ServerCfg::Cfg> config = ConfigHeld();
    const bool importing = line.ArgPresent(u"IMPORTSCRIPT");
    const bool exporting = line.ArgPresent(u"EXPORTSCRIPT");
    // Reported only if no error is known yet, because a failed load already explains the missing
    // configuration. The error also keeps the steps below from using the null pointer.
    if ((importing || exporting) && !config && !status.IsError()) {
        status.Add(ORVServerStatus(ORV::Fatal, 5088, __FILE__, __LINE__));
    }
    if (importing && !status.IsError()) {
        // An empty folder is the default one (ORVSCRIPTS, else the server's).
        status.Add(config->ImportDevEnvScripts(line.GetArg(u"IMPORTSCRIPT", u""), line.ArgPresent(u"FORCE"),
                                               line.ArgPresent(u"DATABASEEDIT")));
        if (!status.IsError()) {
            // The import raises the stored schema version by one, so the value held in memory is
            // out of date and is dropped.
            LoadSystemParameters(u"SCHEMA_VERSION", true);
            const Guard state(ServerLock());
            loaded_.ForgetSchemaVersion();
        }
    }
    if (exporting && !status.IsError()) {
        status.Add(config->ExportScriptFiles(line.GetArg(u"EXPORTSCRIPT", u"")));
    }
}

// The queue is emptied first, because what it still holds would otherwise reach the sinks after
// they were flushed.
void ORVServerMain::DeliverOutput() {
    output_.WaitUntilDrained();
    events_.FlushSinks();
}

// The configuration is loaded within the call, and only the profile itself runs on another thread.
// The reply therefore covers the load and the start, while the run's own result arrives through
// FireOnAsyncExecTerminated().
HRESULT ORVServerMain::AsyncExecute(BSTR Profile) {
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        if (runState_.InProgress()) {
            status = RunInProgress();
            return;
        }
        // A run from here on: a second one is refused while this one loads.
        runState_.SetAsyncPending(true);
        // Takes the pending mark back if anything throws before the thread exists, since the
        // server would otherwise refuse every later run. Once started is set, AsyncExecuteThread()
        // has the duty of clearing it.
        struct Pending {
            ORVRunState& state;
            bool started = false;
            ~Pending() {
                if (!started) {
                    state.SetAsyncPending(false);
                }
            }
        } pending{runState_};
        SetAbortRequested(false);
        runState_.SetConsoleAbort(false);
        ResetThreadNames();
        status.Add(LoadConfigFromArguments(false));
        // Started also when the load failed: the end is told as for any run.
        const orvcom::ComPtr<IUnknown> self(static_cast<IORVServerMain6*>(this));
        // The captured reference keeps the main alive until the detached thread is done. The
        // profile is copied into a string of its own because the caller may free its BSTR when the
        // call returns.
        std::thread([self, this, profile = ORVComText(Profile)] { AsyncExecuteThread(profile); }).detach();
        pending.started = true;
    });
    return ReportStatusToCaller(status);
}

// Picks up where AsyncExecute() left off, with the abort marks cleared and the load attempted. The
// sequence after the run is deliberate: close the run, collect the results, deliver the output,
// allow new runs, and only then tell the clients.
void ORVServerMain::AsyncExecuteThread(KXString profile) {
    const int32_t verbosity = ORVCurrentVerboseMode;
    ORVStatus status;
    std::optional<InactiveSlavesCache::BusyScope> busy;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        const KXCommandLine line = ParseLine(profile);
        {
            const Guard state(ServerLock());
            ORVCurrentVerboseMode = line.GetArg(u"VERBOSE", verbosity);
        }
        busy.emplace(&InactiveSlaves());
        InactiveSlaves().SetTimeout(ConnectionTimeout(line, GetInitString()));
        SetErrorLevel(0);
        const ORVStatus run = RunProfileRegistered(line.GetArg(u"PROFILE", u""), line.GetArg(u"ARG", u""),
                                                   line.GetArg(u"INSTANCES", u""));
        if (!run.IsOk()) {
            status.Add(run);
        }
    });
    EndRun(verbosity, busy);
    KXString text;
    // There is no caller to take the result code, so the message text is collected for the event.
    ReportStatusToCaller(status, &text);
    // Both results are read while the run is still marked as pending; after that a new run could
    // reset them.
    const VARIANT_BOOL aborted = runState_.Aborted() ? VARIANT_TRUE : VARIANT_FALSE;
    const int32_t errorLevel = GetErrorLevel();
    DeliverOutput();
    // Cleared before the event is fired, so a client can start the next run from its handler
    // without being refused.
    runState_.SetAsyncPending(false);
    const orvcom::Bstr errorText(std::u16string_view(text.c_str(), text.Length()));
    FireOnAsyncExecTerminated(aborted, errorLevel, errorText.Get());
}

// Meant to be called during a run, so it does not test for one. The abort is counted before the
// slaves are stopped, and Answer() leaves the library's pending errors to the run.
HRESULT ORVServerMain::AbortExecution() {
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        runState_.CountAbort();
        AbortAllSlaves();
    });
    return Answer(status);
}

// ---- Questions ------------------------------------------------------------------------------------

HRESULT ORVServerMain::get_ThreadName(uint32_t prmId, BSTR* prmServerName) {
    if (!prmServerName) {
        return E_POINTER;
    }
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        status.Add(LoadConfigFromArguments(false));
        const KXString name = GetThreadDisplayName(static_cast<int32_t>(prmId));
        // An id without a name is an error, and the out parameter is not written.
        if (name.IsNull()) {
            status.Add(ORVServerStatus(ORV::Fatal, 5123, __FILE__, __LINE__, static_cast<int32_t>(prmId)));
            return;
        }
        *prmServerName = NewBstr(name);
    });
    return Answer(status);
}

HRESULT ORVServerMain::GetVersionInfo(BSTR* prmVersionInfo) {
    if (!prmVersionInfo) {
        return E_POINTER;
    }
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this,
                     [&] { *prmVersionInfo = NewBstr(GetVersionInfoText()); });
    return Answer(status);
}

HRESULT ORVServerMain::IsRunning(VARIANT_BOOL* prmIsRunning) {
    if (!prmIsRunning) {
        return E_POINTER;
    }
    *prmIsRunning = runState_.InProgress() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ORVServerMain::get_IsRunning(VARIANT_BOOL* prmRetVal) {
    return IsRunning(prmRetVal);
}

// Gives -1 while the server has no job, and does not create one.
HRESULT ORVServerMain::GetJobId(int32_t* prmJobId) {
    if (!prmJobId) {
        return E_POINTER;
    }
    *prmJobId = jobs_.ServerJobId();
    return S_OK;
}

HRESULT ORVServerMain::GetInternalVersion(int32_t* prmVersionId) {
    if (!prmVersionId) {
        return E_POINTER;
    }
    *prmVersionId = 0;
    return S_OK;
}

// ---- Meta information -----------------------------------------------------------------------------

KXSmartPtr<ServerCfg::Cfg> ORVServerMain::ConfigHeld() {
    const Guard state(ServerLock());
    return loaded_.Held();
}

// The common frame of both meta information calls: refuse during a run, load the configuration,
// let build fill the result and convert it. Warnings from the load do not stop it, but an error
// does and leaves the VARIANT unwritten.
HRESULT ORVServerMain::MetaInformation(const MetaBuilder& build, VARIANT* info) {
    if (!info) {
        return E_POINTER;
    }
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        if (runState_.InProgress()) {
            status = RunInProgress();
            return;
        }
        status.Add(LoadConfigFromArguments(true));
        if (status.IsError()) {
            return;
        }
        ORVMetaInfo result;
        // The handler passed along lets the builder treat exceptions the way the main does, which
        // includes aborting the slaves. The result is converted even when the builder returns
        // errors, so the client receives what was gathered as well as the failure.
        status.Add(
            build(ConfigHeld(), result,
                  [this](const char* file, uint32_t line, ORV::ExceptionType kind, const void* exception,
                         ORVStatus& into) { HandleServerException(file, line, kind, exception, into); }));
        ORVMetaInfoToVariant(result, info);
    });
    OutStream.flush();
    return ReportStatusToCaller(status);
}

HRESULT ORVServerMain::GetMetaInformation(int32_t CompInstanceId, VARIANT* MetaInfo) {
    return MetaInformation(
        [CompInstanceId](const KXSmartPtr<ServerCfg::Cfg>& config, ORVMetaInfo& result,
                         const ORVMetaExceptionHandler& handler) {
            return BuildMetaInformation(config, CompInstanceId, result, handler);
        },
        MetaInfo);
}

HRESULT ORVServerMain::GetMetaInformationByName(BSTR CompInstanceName, VARIANT* MetaInfo) {
    const KXString name = ORVComText(CompInstanceName);
    // Capturing the name by reference works because MetaInformation() calls the builder before it
    // returns and does not keep it.
    return MetaInformation(
        [&name](const KXSmartPtr<ServerCfg::Cfg>& config, ORVMetaInfo& result,
                const ORVMetaExceptionHandler& handler) {
            return BuildMetaInformationByName(config, name, result, handler);
        },
        MetaInfo);
}

// ---- Script validation ----------------------------------------------------------------------------

HRESULT ORVServerMain::Validate(BSTR code, BSTR fileName, BSTR* error) {
    if (!error) {
        return E_POINTER;
    }
    ORVStatus status;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        status.Add(LoadConfigFromArguments(false));
        if (!status.IsError()) {
            status.Add(ValidateUserExitScript(ORVComText(code), ORVComText(fileName)));
        }
    });
    if (status.IsOk()) {
        return ReportStatusToCaller(status);
    }
    // Entries numbered 3050 are left out of the text the client gets.
    status.DeleteNumber(3050);
    *error = NewBstr(ORVStatusText(status));
    return S_FALSE;
}

// Differs from ValidateScriptEx() only in the order of its parameters: here the error comes before
// the file name.
HRESULT ORVServerMain::ValidateScript(BSTR prmCode, BSTR* prmError, BSTR prmFileName) {
    return Validate(prmCode, prmFileName, prmError);
}

HRESULT ORVServerMain::ValidateScriptEx(BSTR prmCode, BSTR prmFileName, BSTR* prmError) {
    return Validate(prmCode, prmFileName, prmError);
}
