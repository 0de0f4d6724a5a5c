// "Application": the object every user-exit script sees beside LogMsg. One belongs to each
// ORVServerUserExit, which makes it, initialises it and adds it to its scripts.
//
//   Set c = Application.SourceConnection         ' the running action's source, or Empty
//   v = Application.SystemParameters("COM_STACK").Value
//
// - SystemParameters: the configuration's system parameters under their type names, read once at Init.
// - SourceAdapter, SourceConnection, DestinationAdapter, DestinationConnection: script objects of the
//   natives of the slave's current action (the connection under its adapter object) as the owner
//   names them, made on first use and kept until ReleaseCachedObjects; none (S_FALSE, Nothing to a
//   script) without one, as always in the main process.
// - Every other member answers E_NOTIMPL for now, a run-time error in the script.
// - Called on its host's thread only.
#pragma once

#include "KXSmartPtr.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "ServerUserExit/KXScriptServer.h"
#include "com/ORVComObject.h"
#include "data/ORVCollection.h"

class ORVAlgorithm;
class ORVServerSlave;
class ORVUserExitOwner;

namespace ServerCfg {
class Cfg;
}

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
    void Init(ORVServerSlave* slave, const ServerCfg::Cfg* configuration, const ORVUserExitOwner* owner);
    // The adapter and connection objects; with `all` also the system-parameter object.
    void ReleaseCachedObjects(bool all);
    // The data transfer running now (the slave's transfer action sets and clears it).
    void SetAlgorithm(ORVAlgorithm* algorithm) { algorithm_ = algorithm; }
    ORVAlgorithm* GetAlgorithm() const { return algorithm_; }
    // The running transfer takes the deferred-error flag of RaiseError (only a slave runs one).
    ORVAlgorithm* GetRunningTransfer() const override { return algorithm_; }

    // The cached script objects, made on first use; empty when there is nothing to show.
    orvcom::ComPtr<IDispatch> GetSourceAdapterObject();
    orvcom::ComPtr<IDispatch> GetSourceConnectionObject();
    orvcom::ComPtr<IDispatch> GetDestinationAdapterObject();
    orvcom::ComPtr<IDispatch> GetDestinationConnectionObject();

    // ---- IORVApplicationInfo
    HRESULT get_ProfileName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Verbose(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_ActionName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SourceAdapter(IDispatch** adapter) override;
    HRESULT get_SourceConnection(IDispatch** connection) override;
    HRESULT get_DestinationAdapter(IDispatch** adapter) override;
    HRESULT get_DestinationConnection(IDispatch** connection) override;
    HRESULT get_SourceAdapterName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SourceConnectionName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DestinationAdapterName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DestinationConnectionName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ReadBatchSize(int32_t*) override { return E_NOTIMPL; }
    HRESULT get_WriteBatchSize(int32_t*) override { return E_NOTIMPL; }
    HRESULT get_SystemParameters(IORVProperties** parameters) override;
    HRESULT get_UserParameters(IORVDynamicProperties**) override { return E_NOTIMPL; }
    HRESULT Print(BSTR) override { return E_NOTIMPL; }
    HRESULT PrintError(BSTR) override { return E_NOTIMPL; }
    HRESULT GetCurrentDateTimeUTC(VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetCurrentDateTimeAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT ConvertDateToGMT(VARIANT, int32_t, VARIANT*) override { return E_NOTIMPL; }
    HRESULT ConvertDateToLocal(VARIANT, int32_t, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetCurrentDateTimeAsTime_tAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetCurrentDateTimeUTCAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT LogTransaction(int32_t, int32_t, BSTR, BSTR, BSTR, int32_t) override { return E_NOTIMPL; }
    HRESULT SetSourceName(BSTR) override { return E_NOTIMPL; }
    HRESULT SetTargetName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_MatchType(int32_t*) override { return E_NOTIMPL; }
    HRESULT get_DeleteType(int32_t*) override { return E_NOTIMPL; }
    HRESULT get_TransferType(int32_t*) override { return E_NOTIMPL; }
    HRESULT get_LogLevel(int32_t*) override { return E_NOTIMPL; }
    HRESULT GetClocks(int32_t*) override { return E_NOTIMPL; }
    HRESULT SleepSeconds(int32_t) override { return E_NOTIMPL; }

    // ---- IORVApplicationInfo2
    HRESULT GetArg(BSTR*) override { return E_NOTIMPL; }
    HRESULT FormatMessage(int32_t, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT, BSTR*) override {
        return E_NOTIMPL;
    }
    HRESULT get_CurrentDelta(IORVDelta**) override { return E_NOTIMPL; }
    HRESULT AddDeferredAction(ORVUEActionStatusEnum, BSTR, VARIANT, VARIANT, BSTR, BSTR, BSTR) override {
        return E_NOTIMPL;
    }
    HRESULT get_CurrentDeferredAction(IORVDeferredActionInfo**) override { return E_NOTIMPL; }
    HRESULT get_ORVDBConnectionProperties(IORVProperties**) override { return E_NOTIMPL; }
    HRESULT SetWriteBatchSize(int32_t) override { return E_NOTIMPL; }
    HRESULT GetAbortExecution(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_CurrentDeltaObject(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ManualMatchContext(int32_t*) override { return E_NOTIMPL; }
    HRESULT GetServerLanguage(BSTR*) override { return E_NOTIMPL; }
    HRESULT CreateMessageFile(BSTR, BSTR, IORVMessageFile**) override { return E_NOTIMPL; }
    HRESULT GetORVDirectory(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetReplayNo(int32_t*) override { return E_NOTIMPL; }
    HRESULT GetReplayParam(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetORVVersion(BSTR*) override { return E_NOTIMPL; }
    HRESULT ConvertTime_tToVariantDate(int32_t, VARIANT*) override { return E_NOTIMPL; }
    HRESULT ConvertWinDateToGMT(VARIANT, BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT ConvertWinDateToLocal(VARIANT, BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_CoupleProperties(IORVProperties**) override { return E_NOTIMPL; }

private:
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IORVApplicationInfo2*>(this)); }
    // A cached object handed to a script: S_FALSE and the result untouched when there is none.
    static HRESULT Hand(const orvcom::ComPtr<IDispatch>& object, IDispatch** out);

    ORVServerSlave* slave_ = nullptr;
    const ORVUserExitOwner* owner_ = nullptr;
    ORVAlgorithm* algorithm_ = nullptr;
    KXSmartPtr<ORVPropertyCollection> systemParameters_;
    orvcom::ComPtr<IDispatch> sourceAdapterObject_;
    orvcom::ComPtr<IDispatch> destinationAdapterObject_;
    orvcom::ComPtr<IDispatch> sourceConnectionObject_;
    orvcom::ComPtr<IDispatch> destinationConnectionObject_;
    orvcom::ComPtr<IORVProperties> systemParametersObject_;
};
