// The three pieces between a main process and its slaves.
//
// - ORVServerSlaveCallback lives in the main, one per execution call (ORVServerMain::CreateSlaveCallback),
//   shared by the slaves of that call one after the other. Slaves queue transaction rows and output
//   lines on the main's writer through it, ask the main to abort, ping it, add deferred actions, get
//   the repository connection (the library's connection object of "ORVSlaveConnection_<n>") and
//   start a new job action. After Close every call is a no-op: late calls of a slave still running
//   do no harm.
//
//     orvcom::ComPtr<ORVServerSlaveCallback> callback = main->CreateSlaveCallback(&status);
//     callback->ResetJobActionFlags(outputId, &record, index);   // before each ExecuteAction4
//     slave->ExecuteAction4(...);
//     bool replay = callback->SlaveAbortRequested() || callback->FatalTransactionLogged();
//     callback->Close();
//
// - ORVAbortObject lives in the slave; the main calls SetAbort to stop the running action: below 0
//   the action stops at its next check, 0 ends the slave process at once (exit code 1) without
//   telling the action, so that it commits nothing more, above 0 it gets that many milliseconds to
//   end before the process is ended. Its calls are served by the channel's pool while an action runs.
//
// - SlaveInterfaceGitCookie keeps the main's callback for every thread of the slave. Proxies are
//   free-threaded: a guarded reference does what the global interface table did.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "ComBase.h"
#include "KXLock.h"
#include "KXSmartPtr.h"
#include "ORVServerExport.h"
#include "ORVServerLib.h"
#include "com/ORVComInterfaces.h"
#include "model/ORVConnection.h"
#include "model/ORVService.h"

struct ExecutionAction;
class ORVMainRun;
class ORVServerOutput;
class ORVServerSlave;
namespace ServerCfg {
class Cfg;
}

class ORV_SERVER_API SlaveInterfaceGitCookie {
public:
    SlaveInterfaceGitCookie() = default;
    explicit SlaveInterfaceGitCookie(IORVServerSlaveCallback2* callback) { Attach(callback); }
    ~SlaveInterfaceGitCookie() { Revoke(); }
    SlaveInterfaceGitCookie(const SlaveInterfaceGitCookie&) = delete;
    SlaveInterfaceGitCookie& operator=(const SlaveInterfaceGitCookie&) = delete;

    // Replaces what was kept (null: nothing is kept any more).
    void Attach(IORVServerSlaveCallback2* callback);
    void Revoke();
    // A new reference, or none.
    orvcom::ComPtr<IORVServerSlaveCallback2> GetInterface() const;
    // -1 when nothing is kept, as the cookie of the global interface table was.
    int32_t Cookie() const;

private:
    mutable std::mutex lock_;
    orvcom::ComPtr<IORVServerSlaveCallback2> callback_;
};

class ORV_SERVER_API ORVServerSlaveCallback : public orvcom::ObjectRoot, public IORVServerSlaveCallback3 {
public:
    ORVServerSlaveCallback() = default;
    ~ORVServerSlaveCallback() override;
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // The main's writer and object, its configuration, and the repository connection opened for this
    // callback: its connection object and its service ADD_ORV_DEFERREDACTION are made here.
    void Initialise(ORVServerOutput& mainOutput, ORVMainRun& main, ServerCfg::Cfg* mainConfig,
                    const KXSmartPtr<ORVConnection>& slaveConnection);
    // Before each action: the output id of the slave, its record and its place in the plan.
    void ResetJobActionFlags(int32_t slaveId, const ExecutionAction* execution, int32_t index);
    // Releases the connection object and closes the connection; afterwards every call is a no-op.
    void Close();

    bool SlaveAbortRequested() const { return slaveAbortRequested_.load(); }
    bool FatalTransactionLogged() const { return fatalTransactionLogged_.load(); }
    bool IsClosed() const;
    ORVConnection* SlaveConnection() const { return slaveConnection_.GetPtr(); }

    // IORVServerSlaveCallback
    HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, uint32_t prmDateTime, int32_t prmTrnType,
                           int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) override;
    HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                   BSTR prmText) override;
    HRESULT SetAbort(int32_t prmSlaveId) override;
    HRESULT Ping() override;
    // IORVServerSlaveCallback2
    HRESULT AddDeferredAction(ORVUEActionStatusEnum prmStatus, BSTR prmNote, int32_t prmCompInstCplId,
                              int32_t prmClassCplId, BSTR prmCondition, VARIANT_BOOL prmCreateTrans) override;
    HRESULT GetORVDBConnection(IORVConnection** prmRetVal) override;
    HRESULT StartANewLogJobAction(int32_t prmSlaveId) override;

    // IORVServerSlaveCallback3
    HRESULT OutputLines(VARIANT prmLines) override;

private:
    ORVServerOutput* mainOutput_ = nullptr;
    ORVMainRun* main_ = nullptr;
    ServerCfg::Cfg* mainConfig_ = nullptr;
    mutable KXCriticalSection callbackLock_;
    bool closed_ = false;
    std::atomic<bool> slaveAbortRequested_{false};
    std::atomic<bool> fatalTransactionLogged_{false};
    KXSmartPtr<ORVConnection> slaveConnection_;
    KXSmartPtr<ORVService> deferredActionService_;
    orvcom::ComPtr<IORVConnection> connectionObject_;
    int32_t currentSlaveId_ = 0;
    const ExecutionAction* currentExecution_ = nullptr;
    int32_t currentIndex_ = 0;
};

// A slave's abort flag and the event that is set while no action runs. The abort object shares it
// with its slave: the main may still hold the abort object when the slave object is gone.
struct SlaveAbortState {
    KXCriticalSection lock;
    bool abortFlag = false;  // under lock
    KXEventSemaphore actionDone{KXString(), true};
};

class ORV_SERVER_API ORVAbortObject : public orvcom::ObjectRoot, public IORVAbortObject, public ISupportErrorInfo {
public:
    explicit ORVAbortObject(std::shared_ptr<SlaveAbortState> state) : state_(std::move(state)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT SetAbort(int32_t prmTimeoutBeforeKilling) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    [[noreturn]] static void KillAction();

    std::shared_ptr<SlaveAbortState> state_;
};
