// ORVServerMain: the main process's object. It holds what lives longer than one call: the
// repository connection and its configuration, the user properties, the run log with the open jobs and
// job actions, the output writer with the stream handlers and the clients' connection points, the
// output ids' names, the abort state and the slaves with their idle cache (ORVSlavePool.h).
//
//   orvcom::Object<ORVServerMain>* main = nullptr;
//   orvcom::CreateObject(&main);                        // the process's main object from here on
//   orvcom::ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
//   ORVStatus adopted = main->AdoptConfiguration(repository, std::move(loadedConfiguration));
//   ORVLogJob* job = main->StartLogJob(profile, -1, nullptr);    // a profile run's job row
//   main->OpenJobAction(1, execution, 0);                        // output id 1 runs an action
//   main->Output().QueueTransactionLog(1, true, time(nullptr), 1, 3, u"updated", u"a", u"b");
//   main->EndLogJobAction(1, 0);                                 // waits for its rows, then closes
//   main->EndLogJob(profile->id, 2, runStatus);
//
// Construction attaches handlers to OutStream, ErrStream and WrnStream (in that order), which queue
// every text on the output writer (warnings and errors after pending normal text, so they come out
// in order), starts the writer and makes the object the process's main object. Destruction unloads
// the configuration (the run log flushed), detaches the handlers (delivering what the streams hold)
// and stops the writer once it has drained.
//
// Clients: FireOnOutput calls every sink of IORVServerMainEvents, then every sink of
// IORVServerMainEvents2, outside any lock; a failing or departing sink stops none (ORVOutputEvents.h).
//
// Locks, outermost first: a thread that holds one takes only locks below it (ORVOrderedLock; the
// sanitizer builds abort on a lock taken out of order).
//   ServerMainUseLock (ORVServerMain.cpp)  the process's main object while UseServerMain lends it
//   ServerLock           run state: init string, run argument, console file, verbosity, the loads,
//                        the running count (ORVRunState.h) and what decides a reload
//                        (ORVLoadedConfiguration.h)
//   SlaveInitLock        Init3 of a newly made slave (ORVSlavePool.h)
//   adapterLock          the repository's adapter and connect properties (held while a load opens
//                        the repository and unloads the configuration before; ORVLoadedConfiguration.h)
//   the writer's monitors (ORVServerOutput; not checked)
//   openJobActionLock    the header and opening of one job action at a time (ORVRunJobs.h)
//   runningProfilesLock  the profiles and groups running now (ORVRunningProfiles.h)
//   jobLock              jobs, job actions, the run log, the server's own job, the user id
//                        (ORVRunJobs.h)
//   the job rows' own locks (ORVRunLog; not checked)
//   errorLevelLock       the run's error level (ORVRunState.h)
//   runningSlavesLock    the abort objects of the slaves in use (ORVRunAbort.h)
//   threadNamesLock      the output ids and their names (ORVOutputIds.h)
//   RepositoryLock       (ORVIdAllocation.h) the repository connection and the user properties
// Leaves, under which nothing else is taken: configLoadLock (the background load), sinkCountsLock
// (events per sink, ORVOutputEvents.h), abortWakeLock (sleeps that an abort ends, ORVRunAbort.h),
// ReplayLock (the replay settings), the idle-slave cache's lock (ORVInactiveSlavesCache.h).
// No call into a slave is made while a lock of the object is held, but a new slave's Init3 under
// SlaveInitLock: AbortAllSlaves copies the abort objects and calls them once released, and the idle
// cache takes its slaves out before it closes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "ComConnectionPoint.h"
#include "KXCommandLine.h"
#include "KXDateTime.h"
#include "KXIPAddress.h"
#include "KXLock.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServer/ORVOrderedLock.h"
#include "ORVServer/ORVServerMessage.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ORVServerMetaInfo.h"
#include "ORVSvrMgrLib.h"
#include "ServerConfig/ORVMainRun.h"
#include "ServerConfig/ORVPropertyText.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVExecutionAction.h"
#include "ServerMain/ORVLoadedConfiguration.h"
#include "ServerMain/ORVMetaInformation.h"
#include "ServerMain/ORVOutputEvents.h"
#include "ServerMain/ORVOutputIds.h"
#include "ServerMain/ORVRunAbort.h"
#include "ServerMain/ORVRunJobs.h"
#include "ServerMain/ORVRunState.h"
#include "ServerMain/ORVRunningProfiles.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "ServerMain/ORVSlavePool.h"
#include "ServerOutput/ORVServerOutput.h"
#include "data/ORVCollection.h"
#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"
#include "model/ORVService.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

class KXThreadServer;
class ORVLogJob;
class ORVLogJobAction;
class ORVServerSlaveCallback;
class UserExitCache;

// The replays of an action (REPLAY_MAX_NUMBER, REPLAY_DELAY in seconds, REPLAY_ENABLE_SKIP_FIRST_N),
// the process's, as the last load set them.
struct ORVReplaySettings {
    int32_t maxNumber = 2;
    int32_t delaySeconds = 10;
    bool skipFirstN = false;
};
ORV_SERVER_API ORVReplaySettings ReplaySettings();

class ORV_SERVER_API ORVServerMain : public orvcom::ObjectRoot,
                                     public orvcom::ConnectionPointContainerImpl,
                                     public IORVServerMain6,
                                     public IORVServerInstance,
                                     public ISupportErrorInfo,
                                     public ORVMainRun,
                                     public ORVSlaveOwner {
public:
    ORVServerMain();
    ~ORVServerMain() override;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // ---- The clients' interface (ORVServerMainInterface.cpp)
    // Every member but the pointer checks ends in ReportStatusToCaller: E_FAIL for an error, with
    // the text as error information of this class. Calls may overlap: the run state refuses a second
    // run (5112) while AbortExecution, ThreadName, IsRunning, GetJobId and IsAProfileRunningOnThisDB
    // answer during one.
    HRESULT Init(BSTR InitStr) override;
    HRESULT Execute(BSTR Profile) override;
    HRESULT GetMetaInformation(int32_t CompInstanceId, VARIANT* MetaInfo) override;
    HRESULT GetMetaInformationByName(BSTR CompInstanceName, VARIANT* MetaInfo) override;
    HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) override;
    // Also IORVServerInstance's: counted, then every slave aborted.
    HRESULT AbortExecution() override;
    // Compile only: S_FALSE with the text for errors and warnings; a run goes on untouched.
    HRESULT ValidateScript(BSTR prmCode, BSTR* prmError, BSTR prmFileName) override;
    HRESULT GetVersionInfo(BSTR* prmVersionInfo) override;
    HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) override;
    HRESULT GetJobId(int32_t* prmJobId) override;
    HRESULT GetInternalVersion(int32_t* prmVersionId) override;
    // Returns once every output line of the run reached the clients' sinks.
    HRESULT Execute2(BSTR Profile, VARIANT_BOOL* Aborted, int32_t* ErrorLevel) override;
    HRESULT Init2(BSTR InitStr) override;
    HRESULT IsAProfileRunningOnThisDB(VARIANT_BOOL* prmRetVal) override;
    // The run's end comes as OnAsyncExecTerminated, fired with no lock held.
    HRESULT AsyncExecute(BSTR Profile) override;
    HRESULT ValidateScriptEx(BSTR prmCode, BSTR prmFileName, BSTR* prmError) override;
    // IORVServerInstance
    // The repository's name (RepositoryName of the connect properties).
    HRESULT get_ServerName(BSTR* prmServerName) override;
    HRESULT get_IsRunning(VARIANT_BOOL* prmRetVal) override;
    // ISupportErrorInfo: S_OK for IORVServerMain to IORVServerMain6.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // Returns once no main object of the process is left, its destruction finished.
    static void WaitUntilNoneLeft();
    // Calls `use` with the process's main object, which cannot be destroyed meanwhile (its
    // destructor waits); false without one. For threads that do not hold a reference.
    static bool UseServerMain(void (*use)(ORVServerMain&));

    // ---- Configuration
    // Takes the open repository connection "ORVConfig" and a configuration loaded from it: the
    // configuration loaded before is unloaded first. Takes the connection's service
    // UPDATE_ORV_USER_PARAM (error 5220 with the adapter's pending errors when it has none: nothing
    // adopted), the installation's user properties, a new run log on the connection, and reopens the
    // server's own job of the configuration before. The id reserves start anew; FORCE_STOP_SERVER_DELAY
    // and COM_STACK (the stack-dump switch, unchanged without one) take the configuration's values.
    ORVStatus AdoptConfiguration(const KXSmartPtr<ORVConnection>& connection, std::unique_ptr<ServerCfg::Cfg> config);
    // Waits until the writer drained, then deletes the run log (flushed) and the configuration with
    // its image stream. Remembers the server job's id for the next adoption.
    void UnloadConfiguration();
    ServerCfg::Cfg* GetConfig() const noexcept { return loaded_.Config(); }
    // The process's user exits: made by each load, gone with the configuration.
    UserExitCache* GetUserExitCache() const noexcept { return loaded_.UserExits(); }
    ORVConnection* GetRepositoryConnection() const noexcept { return loaded_.Repository().GetPtr(); }
    // The adapter and the connect properties the repository was opened with.
    void SetRepositoryAdapter(ORVAdapter* adapter, const ORVPropertyCollection& connectProperties);
    // The user of the current Execute call, written into new job rows.
    void SetUserId(const KXString& userId);

    // ---- Loading from an argument line ("/NAME:value" words; ORVServerMainLoad.cpp)
    // Loads or refreshes the configuration: nothing when the loaded one is current (same SCHEMA_VERSION,
    // with `checkMetaVersion` also SCHEMA_METAVERSION, and the same repository, LANGUAGE and ADAPTER);
    // fatal 5112 during a run. Without `arguments` the init string is read. The repository is the
    // connection "ORVConfig" of the adapter ADAPTER names ("OleDB"), opened with the adapter's connect
    // properties taken from the arguments in the adapter's order; a secure one left out is taken from
    // ORV_REPOSITORY_PASSWORD, read once and then removed from the environment. A load that fails
    // leaves the schema version unknown, so that the next call loads again.
    ORVStatus LoadConfigFromArguments(bool checkMetaVersion, const KXCommandLine* arguments = nullptr);
    bool NeedsConfigReload(bool checkMetaVersion, const KXCommandLine& arguments);
    void SetInitString(const KXString& line);
    KXString GetInitString();
    int32_t GetSchemaVersion();
    // The in-process command-line run: console, load, the profile of PROFILE, and the exit code, the
    // run's error level: 3 at least when the run was aborted or nothing ran for an error.
    ORVStatus RunFromCommandLine(const KXCommandLine& commandLine, int32_t& exitCode);
    // Takes the library's pending errors into the status, drops the hook protocol's entries, prints
    // it unless a job recorded it (5162); E_FAIL for an error, else S_OK; the text when asked for.
    HRESULT ReportStatusToCaller(ORVStatus& status, KXString* text = nullptr);

    // ---- Runs of profiles and groups (ORVServerMainRun.cpp)
    // Fatal 5112 during a run; 5089 for an unknown name (error level 3); 5207 for an unknown instance.
    // The run is registered with the user's instance manager when one can be reached
    // (ORVManagerRegistration.h).
    ORVStatus RunProfileRegistered(const KXString& name, const KXString& argument, const KXString& instances);
    // Comma-separated names, blanks around them dropped; each unknown one adds fatal 5207.
    ORVStatus ParseInstanceList(const KXString& text, ORVInstanceFilter& filter);
    // A profile or group with its job; a group met again below itself gives fatal 5036, and one that
    // runs already (side by side, or in two groups) fatal 5112: neither runs.
    ORVStatus ExecuteProfileGroup(ServerCfg::Profile& profile, const ORVInstanceFilter& filter, ORVLogJob* parent);
    ORVStatus ExecuteProfile(ServerCfg::ProfileAction& profile, const ORVInstanceFilter& filter, ORVLogJob* parent);
    // One thread per part of the plan (SplitByExecutionInstance), added to the server, not started.
    void StartParallelActionThreads(KXThreadServer& server, const ExecutionActionVWithRefCount& plan);
    // Walks the plan while no abort, each record in a slave process of its execution instance's host
    // (ORVActionExecution.cpp); every record's done event is posted once, also when the walk stops
    // early or fails.
    void ExecuteActionsWithReplay(ExecutionActionVWithRefCount& plan);
    int32_t GetAbortCount() const noexcept { return runState_.AbortCount(); }
    // A console signal aborted the run: the command-line run exits as aborted.
    void NoteConsoleAbort() noexcept { runState_.SetConsoleAbort(true); }
    void SetErrorLevel(int32_t level) { runState_.SetErrorLevel(level); }

    // ---- User properties: read and changed under RepositoryLock.
    ORVPropertyCollection& UserProperties() noexcept { return loaded_.UserProperties(); }
    const KXSmartPtr<ORVService>& UserParamService() const noexcept { return loaded_.UserParamService(); }

    // ---- Output
    ORVServerOutput& Output() noexcept { return output_; }
    void OnStreamOutput(ORVOutStream& stream, const char16_t* text);
    HRESULT FireOnOutput(int32_t id, int32_t error, BSTR text) override;
    HRESULT FireOnAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR errorText);

    // ---- Output ids and their names: id 0 is the main's own (message 5098)
    int32_t NewThreadId() override;
    void SetThreadDisplayName(int32_t id, const KXString& name) override;
    KXString GetThreadDisplayName(int32_t id);
    void ResetThreadNames();

    // ---- Job rows
    // profile null: the server's own job (key -1, message 5140, status 1/1, exec state 1). Written at
    // once; null without a run log.
    ORVLogJob* StartLogJob(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent);
    // Waits until the writer holds none of the job's rows, then writes exec state, end and the run
    // status into the job (adding 5162 to a status it recorded) and raises the error level.
    void EndLogJob(int32_t profileKey, int32_t execState, ORVStatus& runStatus);
    // Key -1 makes the server's own job when it is missing.
    ORVLogJob* FindLogJob(int32_t profileKey) override;
    ORVLogJobAction* StartLogJobAction(int32_t outputId, ServerCfg::Action& action);
    // Prints the header of the record's execution (verbose mode) and opens its job action.
    void OpenJobAction(int32_t outputId, const ExecutionAction& record, int32_t index) override;
    ORVLogJobAction* FindLogJobAction(int32_t outputId) override;
    // kind 0 ended, 1 fatal turned into an error, 2 error, 3 fatal; waits for the action's rows first.
    void EndLogJobAction(int32_t outputId, int32_t kind) override;
    // Raises the job action of the output id to 4 (category 0), then aborts every running slave.
    void MarkJobActionFatal(int32_t outputId) override;
    [[noreturn]] void FailRunLog(const ORVStatus& status) override;
    int32_t GetErrorLevel() { return runState_.ErrorLevel(); }
    ORVLogJob* GetServerJob();

    // ---- Repository checks and system parameters
    // The PARAMVALUE of the system parameter of that type name, read under RepositoryLock; with
    // `raise` the value as an integer plus one, saved in a repository transaction that reads the row
    // again with a row lock, so that concurrent raises never lose one. Fails (Fail) with 5135 without
    // ORV_SYSPARAMTYPE, 5136 for an unknown name or a type without parameter, or the save's status.
    ORVData LoadSystemParameters(const KXString& typeName, bool raise);
    // Fails with 5125 (contexts 5126 = "2.3.0", 5127 = the repository's) unless VERSION is "2.3.0".
    void CheckRepositoryVersion();
    void PrintUsage(ORVPropertyCollection& connectProperties);
    void PrintUsageLine(const KXString& name, const KXString& valueText, bool optional);

    // ---- Abort state and running slaves
    void SetAbortRequested(bool requested);
    bool IsAbortRequested() const noexcept;
    void ChangeRunningCount(bool up) { runState_.ChangeRunningCount(up); }
    bool HasRunningProfile() { return runState_.HasRunningProfile(); }
    void RegisterRunningSlave(IUnknown* slave, IORVAbortObject* abortObject) override;
    void UnregisterRunningSlave(IUnknown* slave) override;
    // Sets the abort flag and calls SetAbort (FORCE_STOP_SERVER_DELAY, -1 without one) on every
    // registered abort object, all at once, with no lock held; never fails.
    void AbortAllSlaves() override;
    // The delay AbortAllSlaves hands the slaves: the first FORCE_STOP_SERVER_DELAY of the
    // configuration in its stored order, -1 without one.
    int32_t ForceStopDelay() const noexcept { return loaded_.ForceStopDelay(); }
    // Aborts every slave, then throws the status.
    [[noreturn]] void Fail(const ORVStatus& status);
    // Adds the exception to the status (a core exception also to the error log) and aborts every slave.
    void HandleServerException(const char* file, uint32_t line, ORV::ExceptionType kind, const void* exception,
                               ORVStatus& status);
    // After a slave call: true when the run is aborted; false for S_OK; else fails with the slave's
    // error description (fatal) or error 5090 with the COM error.
    bool CheckSlaveCallResult(HRESULT hr, IUnknown* slave, const IID& iid);

    // Sleeps that many seconds unless the run is aborted, which wakes it at once; false when it was.
    bool SleepUnlessAborted(int32_t seconds);

    // ---- Slaves of the runs (ORVSlavePool.h)
    // The idle slaves runs leave behind for their CONNECTIONTIMEOUT.
    InactiveSlavesCache& InactiveSlaves() noexcept { return slaves_.IdleSlaves(); }
    // The callback of one execution call: the main's writer and the repository connection
    // "ORVSlaveConnection_<n>" (n counts per process) opened for it, which its slaves use. None, with
    // the status, when the connection does not open.
    orvcom::ComPtr<ORVServerSlaveCallback> CreateSlaveCallback(ORVStatus& status);
    // The console file and /NoTimeout of the init line, read under ServerLock.
    StartLine SlaveStartLine() override;

private:
    // Under ServerLock.
    ORVStatus LoadLocked(const KXCommandLine& arguments);
    void ApplyReplaySettings();
    ORVStatus ExecuteProfileGroupOn(ServerCfg::Profile& profile, const ORVInstanceFilter& filter, ORVLogJob* parent,
                                    std::vector<const ServerCfg::Profile*> chain);
    void RunGroupMembers(ServerCfg::ProfileGroup& group, const ORVInstanceFilter& filter, ORVLogJob* job,
                         const std::vector<const ServerCfg::Profile*>& chain, ORVStatus& status);
    // Raises the job to the status's severity (technical with 3121) and ends it.
    void EndJobWith(ORVLogJob* job, int32_t profileKey, int32_t kind, ORVStatus& status);

    // ---- Action execution (ORVActionExecution.cpp)
    struct SlaveCall;
    struct Attempt;
    // Drops the host's slave from the call (neither cached nor closed), then waits the replay delay.
    void ReleaseSlaveBeforeReplay(const ORVSlavePool::Host& host, SlaveCall& call);
    // The record's attempts, each on a slave acquired for it, until one needs no replay, the replays
    // run out or the run is aborted.
    void RunWithReplays(const ExecutionAction& record, int32_t index, const ORVReplaySettings& replays,
                        SlaveCall& call);
    // One ExecuteAction4 within its open job action, which it ends; counts the attempt on.
    void RunAttempt(const ExecutionAction& record, IORVServerSlave5* slave, SlaveCall& call, Attempt& attempt);
    struct AttemptBuffers;
    // The couple's net-change values (data transfers only) and the user properties, encoded for the slave.
    void FillAttemptBuffers(const ExecutionAction& record, SlaveCall& call, AttemptBuffers& buffers);
    HRESULT CallExecuteAction(const ExecutionAction& record, IORVServerSlave5* slave, Attempt& attempt,
                              AttemptBuffers& buffers);
    // Counts the attempt on unless it needs no replay; true when it was the last, whose failure is thrown.
    bool CountAttempt(HRESULT hr, IORVServerSlave5* slave, SlaveCall& call, Attempt& attempt,
                      int64_t maxNumber);
    // What the slave handed back: the couple's net-change values saved, the user properties' changes
    // taken; 5229 for a buffer that does not hold what it says.
    void TakeAttemptBuffers(const ExecutionAction& record, SlaveCall& call, AttemptBuffers& buffers);

    // First: counts the object until the last of its members is gone.
    struct Alive {
        Alive();
        ~Alive();
    } alive_;
    ORVOutputEvents events_;
    ORVServerOutput output_;

    ORVLoadedConfiguration loaded_;

    ORVOutputIds outputIds_;

    // Set from any thread, also while a load holds ServerLock and waits for the writer.
    ORVRunAbort runAbort_;
    ORVRunState runState_;

    // After the writer and the run state it waits for and raises.
    ORVRunJobs jobs_;

    // Loads: under ServerLock.
    KXString initString_;
    KXString runArgument_;
    KXString consoleFileName_;
    ORVRunningProfiles runningProfiles_;

    // After the writer and the configuration its callbacks and new slaves are made from.
    ORVSlavePool slaves_;

    // ---- The clients' interface
    // The end of a call that may come during a run: nothing taken from the library for an OK status.
    HRESULT Answer(ORVStatus& status);
    HRESULT Validate(BSTR code, BSTR fileName, BSTR* error);
    using MetaBuilder = std::function<ORVStatus(const KXSmartPtr<ServerCfg::Cfg>&, ORVMetaInfo&,
                                                const ORVMetaExceptionHandler&)>;
    HRESULT MetaInformation(const MetaBuilder& build, VARIANT* info);
    // The end of a run: the writer drained, the idle-slave cache let go, the verbosity restored, the
    // server's job saved.
    void EndRun(int32_t verbosity, std::optional<InactiveSlavesCache::BusyScope>& busy);
    // Init and Init2: the line kept, the console and its log opened as the line asks; false (5112
    // in the status) during a run.
    bool TakeInitString(BSTR line, ORVStatus& status);
    void BackgroundConfigLoad();
    void AsyncExecuteThread(KXString profile);
    // Execute2 without PROFILE: script files in and out.
    void ImportExportScripts(const KXCommandLine& line, ORVStatus& status);
    // Waits until the clients' sinks handled every line queued so far.
    void DeliverOutput();
    // The configuration and the loads (ServerLock held).
    KXSmartPtr<ServerCfg::Cfg> ConfigHeld();

    std::mutex configLoadLock_;
    std::condition_variable configLoadEnded_;
    std::thread configLoadThread_;
    bool configLoadRunning_ = false;
    // Each once per process.
    bool deleteScriptsDone_ = false;
    bool importDone_ = false;

    // Last: attached once everything they reach is made, detached first.
    std::unique_ptr<ORVOutStreamT<ORVServerMain>> outHandler_;
    std::unique_ptr<ORVOutStreamT<ORVServerMain>> errHandler_;
    std::unique_ptr<ORVOutStreamT<ORVServerMain>> wrnHandler_;
};

// The duration of the outermost run, in verbose mode: 40 asterisks when made; the asterisks, the
// name and message 5137 with the elapsed time when dropped.
class ORV_SERVER_API PhaseTimer {
public:
    explicit PhaseTimer(const KXString& name);
    ~PhaseTimer();
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    KXRealStopWatch watch_;
    KXString name_;
};
