// "Application": the object every user-exit script sees beside LogMsg. One belongs to each
// ORVServerUserExit, which makes it, initialises it and adds it to its scripts.
//
//   Set c = Application.SourceConnection         ' the running action's source, or Empty
//   v = Application.SystemParameters("COM_STACK").Value
//   Application.LogTransaction 10, 2, "note", "source", "target", 5
//
// - In a slave it answers from the slave's current profile, action, instance couple and running
//   transfer; in the main process (no slave) and in a slave outside an action the members that need
//   them answer none (S_FALSE: Empty to a script), GetAbortExecution and AddDeferredAction E_FAIL.
// - SourceAdapter, SourceConnection, DestinationAdapter, DestinationConnection: script objects of the
//   natives of the current action as the owner names them, made on first use and kept until
//   ReleaseCachedObjects; so are the class objects of their classes that the hooks hand out.
// - TransferType numbers the running transfer's mode from 1 (full 1, net change 2, replay 3, CRC 4).
// - Verbose answers 1, not True, when the process prints.
// - SleepSeconds waits without looking at an abort; a negative count returns at once.
// - CoupleProperties: each read during one instance couple gives the same object; each object owns
//   its collection, so an older one a script still holds stays usable.
// - ORVDBConnectionProperties are the repository connection's own, passwords included, as whoever
//   may edit a script may read them; nothing here writes them anywhere.
// - Called on its host's thread only.
#pragma once

#include <unordered_map>

#include "KXSmartPtr.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ServerUserExit/KXScriptServer.h"
#include "com/ORVComObject.h"
#include "data/ORVCollection.h"

class CORVCOMDynamicProperties;
class ORVAlgorithm;
class ORVClass;
class ORVSlaveRun;
class ORVUserExitOwner;

namespace ServerCfg {
class Cfg;
class DataTfrAction;
struct CompInstCouple;
}

// Application.CurrentDeferredAction: the deferred action being replayed.
class ORV_SERVER_API ORVDeferredActionInfo : public orvcom::ObjectRoot,
                                             public orvcom::DispatchImpl<IORVDeferredActionInfo>,
                                             public CORVCOMSupportErrorInfo<IORVDeferredActionInfo> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    void Set(ORVUEActionStatusEnum status, const KXString& note, const KXString& condition);

    HRESULT get_Status(ORVUEActionStatusEnum* status) override;
    HRESULT get_Note(BSTR* note) override;
    HRESULT get_Condition(BSTR* condition) override;

private:
    ORVUEActionStatusEnum status_ = UE_ACTION_ERROR;
    KXString note_;
    KXString condition_;
};

class ORV_SERVER_API ORVApplicationInfo
    : public orvcom::ObjectRoot,
      public orvcom::DispatchImpl<IORVApplicationInfo2>,
      public CORVCOMSupportErrorInfo<IORVApplicationInfo2, IORVApplicationInfo>,
      public KXScriptLogMsg::Owner {
public:
    ORVApplicationInfo();
    ~ORVApplicationInfo() override;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // ---- For the server
    // The slave (null in the main process), the system parameters of the configuration (none
    // without one) and whom to ask for the current action's natives.
    void Init(ORVSlaveRun* slave, const ServerCfg::Cfg* configuration, const ORVUserExitOwner* owner);
    // The host's LogMsg, on which a deferred action of the running couple raises its major change.
    void SetLogMsg(KXScriptLogMsg* logMsg) { logMsg_ = logMsg; }
    // The adapter and connection objects; with `all` also the parameter and property objects.
    void ReleaseCachedObjects(bool all);
    // The data transfer running now; without one set, the slave's current transfer.
    void SetAlgorithm(ORVAlgorithm* algorithm) { algorithm_ = algorithm; }
    ORVAlgorithm* GetAlgorithm() const;
    // The running transfer takes the deferred-error flag of RaiseError (only a slave runs one).
    ORVAlgorithm* GetRunningTransfer() const override { return GetAlgorithm(); }
    // Before each action: its argument, replay and user parameters.
    void SetExecutionContext(const KXString& arg, int32_t replayNo, const KXString& replayParam,
                             const KXSmartPtr<ORVPropertyCollection>& userParameters);
    // Before each action: a copy of the repository connection's properties.
    HRESULT SetORVDBConnection(IORVConnection* repository);
    // Around each replayed deferred action.
    HRESULT SetCurrentDeferredAction(ORVUEActionStatusEnum status, const KXString& condition, const KXString& note);
    void ClearCurrentDeferredAction();
    // Whether a script logged a transaction above status 2 since the flag was last cleared.
    bool GetErrorLogged() const { return errorLogged_; }
    void SetErrorLogged(bool logged) { errorLogged_ = logged; }

    // The cached script objects, made on first use; empty when there is nothing to show.
    orvcom::ComPtr<IDispatch> GetSourceAdapterObject();
    orvcom::ComPtr<IDispatch> GetSourceConnectionObject();
    orvcom::ComPtr<IDispatch> GetDestinationAdapterObject();
    orvcom::ComPtr<IDispatch> GetDestinationConnectionObject();
    // Whether the class is one of the source or destination connection's; if so `classObject` is its
    // object in that connection object's Classes (empty when there is none), the same until
    // ReleaseCachedObjects.
    bool GetActionClassObject(ORVClass* cls, orvcom::ComPtr<IDispatch>& classObject);

    // ---- IORVApplicationInfo
    HRESULT get_ProfileName(BSTR* name) override;
    HRESULT get_Verbose(VARIANT_BOOL* verbose) override;
    HRESULT get_ActionName(BSTR* name) override;
    HRESULT get_SourceAdapter(IDispatch** adapter) override;
    HRESULT get_SourceConnection(IDispatch** connection) override;
    HRESULT get_DestinationAdapter(IDispatch** adapter) override;
    HRESULT get_DestinationConnection(IDispatch** connection) override;
    HRESULT get_SourceAdapterName(BSTR* name) override;
    HRESULT get_SourceConnectionName(BSTR* name) override;
    HRESULT get_DestinationAdapterName(BSTR* name) override;
    HRESULT get_DestinationConnectionName(BSTR* name) override;
    HRESULT get_ReadBatchSize(int32_t* size) override;
    HRESULT get_WriteBatchSize(int32_t* size) override;
    HRESULT get_SystemParameters(IORVProperties** parameters) override;
    HRESULT get_UserParameters(IORVDynamicProperties** parameters) override;
    HRESULT Print(BSTR text) override;
    HRESULT PrintError(BSTR text) override;
    HRESULT GetCurrentDateTimeUTC(VARIANT* result) override;
    HRESULT GetCurrentDateTimeAsString(BSTR* result) override;
    HRESULT ConvertDateToGMT(VARIANT dateIn, int32_t timeZone, VARIANT* result) override;
    HRESULT ConvertDateToLocal(VARIANT dateIn, int32_t timeZone, VARIANT* result) override;
    HRESULT GetCurrentDateTimeAsTime_tAsString(BSTR* result) override;
    HRESULT GetCurrentDateTimeUTCAsString(BSTR* result) override;
    HRESULT LogTransaction(int32_t prmTrnType, int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget,
                           int32_t prmCategory) override;
    HRESULT SetSourceName(BSTR name) override;
    HRESULT SetTargetName(BSTR name) override;
    HRESULT get_MatchType(int32_t* type) override;
    HRESULT get_DeleteType(int32_t* type) override;
    HRESULT get_TransferType(int32_t* type) override;
    HRESULT get_LogLevel(int32_t* level) override;
    HRESULT GetClocks(int32_t* clocks) override;
    HRESULT SleepSeconds(int32_t seconds) override;

    // ---- IORVApplicationInfo2
    HRESULT GetArg(BSTR* arg) override;
    HRESULT FormatMessage(int32_t prmId, VARIANT prmParam1, VARIANT prmParam2, VARIANT prmParam3, VARIANT prmParam4,
                          VARIANT prmParam5, VARIANT prmParam6, BSTR* result) override;
    HRESULT get_CurrentDelta(IORVDelta** delta) override;
    HRESULT AddDeferredAction(ORVUEActionStatusEnum prmStatus, BSTR prmNote, VARIANT prmSrcClass, VARIANT prmDstClass,
                              BSTR prmCondition, BSTR prmSrcCompInst, BSTR prmDstCompInst) override;
    HRESULT get_CurrentDeferredAction(IORVDeferredActionInfo** action) override;
    HRESULT get_ORVDBConnectionProperties(IORVProperties** properties) override;
    HRESULT SetWriteBatchSize(int32_t size) override;
    HRESULT GetAbortExecution(VARIANT_BOOL* abort) override;
    HRESULT get_CurrentDeltaObject(IDispatch** object) override;
    HRESULT get_ManualMatchContext(int32_t* context) override;
    HRESULT GetServerLanguage(BSTR* language) override;
    HRESULT CreateMessageFile(BSTR prmFileName, BSTR prmDir, IORVMessageFile** result) override;
    HRESULT GetORVDirectory(BSTR* directory) override;
    HRESULT GetReplayNo(int32_t* replayNo) override;
    HRESULT GetReplayParam(BSTR* replayParam) override;
    HRESULT GetORVVersion(BSTR* version) override;
    HRESULT ConvertTime_tToVariantDate(int32_t time, VARIANT* result) override;
    HRESULT ConvertWinDateToGMT(VARIANT dateIn, BSTR timeZone, VARIANT* result) override;
    HRESULT ConvertWinDateToLocal(VARIANT dateIn, BSTR timeZone, VARIANT* result) override;
    HRESULT get_CoupleProperties(IORVProperties** properties) override;

private:
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IORVApplicationInfo2*>(this)); }
    // A cached object handed to a script: S_FALSE and the result untouched when there is none.
    static HRESULT Hand(const orvcom::ComPtr<IDispatch>& object, IDispatch** out);
    // The current action when it is a data transfer.
    const ServerCfg::DataTfrAction* CurrentTransferAction() const;
    ServerCfg::CompInstCouple* CurrentInstanceCouple() const;

    ORVSlaveRun* slave_ = nullptr;
    const ORVUserExitOwner* owner_ = nullptr;
    const ServerCfg::Cfg* configuration_ = nullptr;
    KXScriptLogMsg* logMsg_ = nullptr;
    ORVAlgorithm* algorithm_ = nullptr;
    KXSmartPtr<ORVPropertyCollection> systemParameters_;
    KXSmartPtr<ORVPropertyCollection> userParameters_;
    KXString arg_;
    int32_t replayNo_ = 0;
    KXString replayParam_;
    bool errorLogged_ = false;
    orvcom::ComPtr<IDispatch> sourceAdapterObject_;
    orvcom::ComPtr<IDispatch> destinationAdapterObject_;
    orvcom::ComPtr<IDispatch> sourceConnectionObject_;
    orvcom::ComPtr<IDispatch> destinationConnectionObject_;
    // A hook call per object would otherwise look its class up by name each time. Each holds its
    // class, so no other class takes the address while it is kept.
    std::unordered_map<const ORVClass*, orvcom::ComPtr<IDispatch>> actionClassObjects_;
    orvcom::ComPtr<IORVProperties> systemParametersObject_;
    orvcom::ComPtr<IORVProperties> couplePropertiesObject_;
    int32_t couplePropertiesCoupleId_ = 0;
    orvcom::ComPtr<IORVDynamicProperties> userParametersObject_;
    CORVCOMDynamicProperties* userParametersBag_ = nullptr;
    orvcom::ComPtr<IORVDynamicProperties> repositoryProperties_;
    orvcom::ComPtr<IORVDeferredActionInfo> deferredActionObject_;
    ORVDeferredActionInfo* deferredActionInfo_ = nullptr;
    orvcom::ComPtr<IORVMessageFile> scriptsMessageFile_;
};
