// ORVServerSlave: the object of a slave process ("orv-server -slave"; one per process). The main
// binds it with Init3 (its output id, its callback, the configuration image, the language) and hands
// it one profile action at a time with ExecuteAction4; every call ends in CheckStatus, which streams
// the call's status, hands pooled memory back, waits until the output writer forwarded everything to
// the main and pings the main (a main that does not answer ends the process with exit code 4).
//
//   orvcom::ComPtr<IORVServerSlave5> slave;
//   CoCreateInstance(CLSID_ORVServerSlave, nullptr, CLSCTX_LOCAL_SERVER, IID_IORVServerSlave5, slave.PutVoid());
//   slave->Init3(outputId, name, callback, size, image, language, verbose, console, toFile, debug, &abort);
//   slave->ExecuteAction4(profileId, index, coupleId, 0, arg, replayNo, &replay, &param, &skip,
//                         dim, &deltaSize, &delta, dim, &userSize, &user);
//
// Output of the library's streams goes to the main through the writer, tagged with the slave's
// output id. The abort flag rises through SetAbort, the abort object, a fatal status, a refused
// output line, a lost connection, a console signal and a lost main; only Init3 lowers it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ComBase.h"
#include "KXLock.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ServerConfig/ORVSlaveRun.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerOutput/ORVServerOutput.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "data/ORVCollection.h"
#include "output/ORVOutStream.h"
#include "status/ORVStatus.h"

class KXRealStopWatch;
class ORVAlgorithm;
class ORVConnection;
class ORVServerReportAlgorithm;
class ORVServerUserExit;
class UserExitCache;

class ORV_SERVER_API ORVServerSlave : public orvcom::ObjectRoot,
                                      public IORVServerSlave5,
                                      public ISupportErrorInfo,
                                      public ORVSlaveRun {
public:
    ORVServerSlave();
    ~ORVServerSlave() override;
    HRESULT FinalConstruct();
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The process's slave, or none.
    static ORVServerSlave* GetCurrentSlave() noexcept;

    // ---- IORVServerSlave … IORVServerSlave5
    HRESULT Init(int32_t Id, IORVServerSlaveCallback* CallBack, int32_t Size, VARIANT ConfigBuffer, BSTR Language,
                 int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) override;
    HRESULT OpenConnection(int32_t CompInstId) override;
    HRESULT CloseConnection(int32_t CompInstId) override;
    HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) override;
    HRESULT SetAbort() override;
    HRESULT ExecuteAction2(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId, BSTR Arg,
                           int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps, VARIANT* BufferDeltaProps) override;
    HRESULT Init2(int32_t Id, IORVServerSlaveCallback* CallBack, int32_t Size, VARIANT ConfigBuffer, BSTR Language,
                  int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug, IORVAbortObject** pRetVal) override;
    HRESULT Init3(int32_t Id, BSTR ServerSlaveName, IORVServerSlaveCallback* CallBack, int32_t Size,
                  VARIANT ConfigBuffer, BSTR Language, int32_t Verbose, VARIANT_BOOL Console,
                  VARIANT_BOOL ConsoleToFile, VARIANT_BOOL Debug, IORVAbortObject** pRetVal) override;
    HRESULT ExecuteAction3(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId, BSTR Arg,
                           int32_t ReplayNo, ORVCommFailureEnum* ReplayAction, BSTR* ReplayParam,
                           int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                           VARIANT* BufferDeltaProps) override;
    HRESULT ExecuteAction4(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId, BSTR Arg,
                           int32_t ReplayNo, ORVCommFailureEnum* ReplayAction, BSTR* ReplayParam,
                           int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                           VARIANT* BufferDeltaProps, int32_t DimBufferUserProps, int32_t* SizeUserProps,
                           VARIANT* BufferUserProps) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // ---- For the rest of the process; ORVSlaveRun (ORVSlaveRun.h) for the rooms below
    void AbortAndNotifyMain() override;
    void RequestAbort();
    bool IsAbortRequested() const override;
    orvcom::ComPtr<IORVServerSlaveCallback2> GetMainCallback() const override {
        return mainCallbackCookie_.GetInterface();
    }
    void LogTransaction(bool commit, time_t dateTime, int32_t trnType, int32_t status, const KXString& note,
                        const KXString& source, const KXString& target) override;
    // Ends every call: streams the status, waits for the writer and pings the main; the ping's result.
    HRESULT CheckStatus(ORVStatus& status);
    // Set while no action runs; SetAbort with a positive delay waits for it.
    KXEventSemaphore& ActionDoneEvent() noexcept { return abort_->actionDone; }
    int32_t GetSlaveId() const noexcept { return slaveId_.load(); }
    ServerCfg::Cfg& GetConfig() noexcept override { return *config_; }
    UserExitCache* GetUserExitCache() const noexcept { return userExitCache_.get(); }
    ORVAlgorithm* GetCurrentAlgorithm() const noexcept override { return currentAlgorithm_; }
    ServerCfg::Action* GetCurrentAction() const noexcept override { return currentAction_; }
    ServerCfg::ProfileAction* GetCurrentProfile() const noexcept override { return currentProfile_; }
    ServerCfg::CompInstance* GetCurrentInstance() const noexcept override { return currentInstance_; }
    int32_t GetReadBatchSize() const override;
    ServerCfg::CompInstCouple* GetCurrentInstanceCouple() const noexcept override {
        return currentInstanceCouple_;
    }
    // The script host whose Application object and major-change rule the transfer keeps current (none
    // until the slave has one; not owned).
    void SetScriptHost(ORVServerUserExit* host) noexcept { scriptHost_ = host; }
    ORVServerUserExit* GetScriptHost() const noexcept { return scriptHost_; }
    int32_t GetWriteBatchSize() const override;
    void CountObjectStatus(int32_t row, int32_t column) override;
    // The statistics line and the action's summary row (and the 5228 row of a report that saw failures).
    void WriteActionSummary(KXRealStopWatch& watch, ORVAlgorithm* algorithm, ORVServerReportAlgorithm* report);

    // The library's streams' handler.
    void OnStreamOutput(ORVOutStream& stream, const char16_t* text);

private:
    class ActionCall;  // one ExecuteAction4 call and its steps

    HRESULT Init3Locked(int32_t Id, const std::u16string_view name, IORVServerSlaveCallback* CallBack,
                        int32_t Size, const VARIANT& ConfigBuffer, std::u16string_view language, int32_t Verbose,
                        bool Console, bool ConsoleToFile, bool Debug, IORVAbortObject** pRetVal);
    void LoadImage(const uint8_t* bytes, int32_t size, ORVStatus& status);
    ORVStatus ExecuteDataTransferAction(ServerCfg::DataTfrAction& action, ServerCfg::CompInstCouple& couple,
                                        ORVPropertyCollection& deltaProperties, bool& deltaChanged,
                                        uint32_t& resumeCounter, IORVConnection* repository);
    // The steps of a data transfer (ORVServerSlaveTransfer.cpp).
    struct Transfer;
    struct TransferHooks;
    class TransferSummary;
    struct TransferPass;
    // The couple's connections opened and its classes found; false with the status to return when the
    // transfer cannot run.
    bool OpenTransfer(Transfer& transfer, ORVStatus& status);
    // The mapping script's calls (only with an exit) and the report, advised to the algorithm.
    TransferHooks AdviseTransferHooks(Transfer& transfer, ORVAlgorithm& algorithm, ORVStatus& status);
    // The passes, each between the deferred actions it loads and replays: a net-change pass that a
    // major change turns into a full one runs again.
    void RunTransferPasses(Transfer& transfer, ORVAlgorithm& algorithm, ORVServerReportAlgorithm& report,
                           ORVStatus& status);
    // After one pass: true when it runs again as a full pass, in a job action of its own.
    bool FinishTransferPass(Transfer& transfer, ORVAlgorithm& algorithm, TransferPass& shared,
                            ORVStatus& pass);
    void BuildNetChangeCrcPath(ORVAlgorithm& algorithm, const KXString& sourceInstance,
                               const KXString& destinationInstance, const KXString& sourceClass,
                               const KXString& destinationClass, IORVConnection* repository);
    // Script and service actions: the action's status. A script runs as RunScript of the module
    // "ORVInternalSpecific" + its name, loaded once per script host; a service between its type's
    // OnStartService and OnTerminateService, when it has a service script.
    // The instances of a script or service action (the couple's, or the one of InstId) made current.
    ORVStatus ExecuteNamedAction(ServerCfg::Action& action, ServerCfg::CompInstCouple* couple, int32_t InstCplId,
                                 int32_t InstId);
    ORVStatus ExecuteScriptAction(ServerCfg::ScriptAction& action, ServerCfg::CompInstance* source,
                                  ServerCfg::CompInstance* destination);
    ORVStatus ExecuteServiceAction(ServerCfg::ServiceAction& action, ServerCfg::CompInstance& instance);
    void RunService(ServerCfg::ServiceAction& action, ServerCfg::CompInstance& instance, ORVConnection& connection,
                    ORVServerUserExit& userExit, ORVStatus& status);
    void ClearCurrent();

    std::atomic<int32_t> slaveId_{0};
    // The running profile's id for output lines, which any thread writes.
    std::atomic<int32_t> currentProfileId_{0};
    ServerCfg::ProfileAction* currentProfile_ = nullptr;
    ServerCfg::Action* currentAction_ = nullptr;
    ServerCfg::CompInstance* currentInstance_ = nullptr;
    ServerCfg::CompInstCouple* currentInstanceCouple_ = nullptr;
    ORVAlgorithm* currentAlgorithm_ = nullptr;
    ORVServerUserExit* scriptHost_ = nullptr;
    bool crcEnabled_ = false;
    std::unique_ptr<UserExitCache> userExitCache_;
    SlaveInterfaceGitCookie mainCallbackCookie_;
    std::unique_ptr<ServerCfg::Cfg> config_;
    // The abort flag under its lock (slaveLock) and actionDoneEvent, shared with the abort object.
    std::shared_ptr<SlaveAbortState> abort_;
    orvcom::ComPtr<IORVAbortObject> abortObject_;
    // One call at a time changes the slave's binding and runs an action.
    KXCriticalSection callLock_;
    int32_t objectCounters_[2][5] = {};
    ORVServerOutput output_;

    // Last: attached once everything they reach is made, detached first.
    std::unique_ptr<ORVOutStreamT<ORVServerSlave>> outHandler_;
    std::unique_ptr<ORVOutStreamT<ORVServerSlave>> errHandler_;
    std::unique_ptr<ORVOutStreamT<ORVServerSlave>> wrnHandler_;
};

// Answers Ctrl-C, a hang-up and a termination request by stopping the slave's action (message
// 5225); once a slave console opened.
void InstallSlaveConsoleHandler();

// The body of "orv-server -slave": serves ORVServerSlave's class object on the channel the command
// line names. A main that goes away ends the process with exit code 4 within ten seconds.
extern "C" ORV_SERVER_API int ORVServerSlave_Main(int argc, char** argv);
