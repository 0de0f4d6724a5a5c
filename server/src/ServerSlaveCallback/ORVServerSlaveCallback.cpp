/*
 * Receives the calls a slave makes on its main and passes them on to the output queue, the run
 * object and the slave's repository connection. Initialise supplies these targets,
 * ResetJobActionFlags names the job action that later calls belong to, and Close cuts the object
 * off. The calls share callbackLock_, so they run one at a time and see closed_ in a settled
 * state. The last part is the abort object, which raises a flag for the running action and can end
 * its process.
 */
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"

#include <unistd.h>

#include <utility>

#include "ComError.h"
#include "KXLockedCOUT.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVMainRun.h"
#include "ServerOutput/ORVServerOutput.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComInterfaces.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "output/ORVOutStream.h"

namespace {

using Guard = std::lock_guard<KXCriticalSection>;

ORVParameter InputParameter(const char16_t* name, const ORVData& value) {
    return ORVParameter(name, value, ORV::Undefined, ORVParameter::Input);
}

}  // namespace

// ---- SlaveInterfaceGitCookie --------------------------------------------------------------------------

void SlaveInterfaceGitCookie::Attach(IORVServerSlaveCallback2* callback) {
    // Declared ahead of the inner block so that it outlives the lock: after the swap it holds the
    // previous pointer and drops it when the function returns.
    orvcom::ComPtr<IORVServerSlaveCallback2> replaced(callback);
    {
        const std::lock_guard<std::mutex> hold(lock_);
        std::swap(callback_, replaced);
    }
    // The old reference goes outside the lock: releasing a proxy may talk to the main.
}

// Null is the revoked state: GetInterface then returns an empty pointer and Cookie returns -1. A
// caller that fetched the pointer earlier keeps its own reference.
void SlaveInterfaceGitCookie::Revoke() {
    Attach(nullptr);
}

// The copy is made while the lock is held, so a concurrent Attach cannot release the object
// between reading the pointer and taking a reference.
orvcom::ComPtr<IORVServerSlaveCallback2> SlaveInterfaceGitCookie::GetInterface() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return callback_;
}

// Tells only whether a callback is attached; two different callbacks both give 1.
int32_t SlaveInterfaceGitCookie::Cookie() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return callback_ ? 1 : -1;
}

// ---- ORVServerSlaveCallback ----------------------------------------------------------------------------

ORVServerSlaveCallback::~ORVServerSlaveCallback() {
    // Harmless after an explicit Close: the members are already empty, so the connection is not
    // closed twice.
    Close();
}

HRESULT ORVServerSlaveCallback::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IORVServerSlaveCallback3, IORVServerSlaveCallback2,
                                   orvcom::Via<IORVServerSlaveCallback, IORVServerSlaveCallback2>>(this, riid, ppv);
}

// Keeps the addresses of the output, the run and the configuration without owning them, so they
// must outlive the calls made before Close. Calling it after Close opens the object again.
void ORVServerSlaveCallback::Initialise(ORVServerOutput& mainOutput, ORVMainRun& main,
                                        ServerCfg::Cfg* mainConfig,
                                        const KXSmartPtr<ORVConnection>& slaveConnection) {
    const Guard hold(callbackLock_);
    closed_ = false;
    slaveAbortRequested_ = false;
    fatalTransactionLogged_ = false;
    mainOutput_ = &mainOutput;
    main_ = &main;
    mainConfig_ = mainConfig;
    slaveConnection_ = slaveConnection;
    connectionObject_ = nullptr;
    deferredActionService_ = nullptr;
    // With no connection, logging and output still work, GetORVDBConnection hands out null with
    // S_OK, and AddDeferredAction returns E_FAIL.
    if (!slaveConnection_) {
        return;
    }
    const orvcom::ComPtr<IDispatch> object = NewConnectionObject(slaveConnection_.GetPtr(), nullptr, nullptr);
    if (object) {
        object->QueryInterface(IORVConnection::iid, connectionObject_.PutVoid());
    }
    deferredActionService_ = slaveConnection_->vCreateServiceInstance(u"ADD_ORV_DEFERREDACTION");
    // A repository without the procedure answers AddDeferredAction with E_FAIL; the run goes on.
    ORVAdapter::gGetError(true);
}

// Needed before each job action, or an abort or fatal transaction of the previous one would count
// for this one. The execution is kept by pointer and read again in StartANewLogJobAction, so it
// must stay alive until the next reset.
void ORVServerSlaveCallback::ResetJobActionFlags(int32_t slaveId, const ExecutionAction* execution, int32_t index) {
    const Guard hold(callbackLock_);
    currentSlaveId_ = slaveId;
    currentExecution_ = execution;
    currentIndex_ = index;
    slaveAbortRequested_ = false;
    fatalTransactionLogged_ = false;
}

void ORVServerSlaveCallback::Close() {
    orvcom::ComPtr<IORVConnection> object;
    KXSmartPtr<ORVConnection> connection;
    KXSmartPtr<ORVService> service;
    {
        // Only the hand-over to locals happens under the lock. Calls waiting for it then find
        // closed_ set and need not wait for the connection to close.
        const Guard hold(callbackLock_);
        closed_ = true;
        std::swap(object, connectionObject_);
        connection = slaveConnection_;
        slaveConnection_ = nullptr;
        service = deferredActionService_;
        deferredActionService_ = nullptr;
    }
    // Both were made from the connection, so they go first; the local reference still keeps the
    // connection alive for its name.
    object = nullptr;
    service = nullptr;
    if (connection) {
        const ORVStatus closed = ORVAdapter::gClose(connection->GetName());
        if (!closed.IsOk()) {
            OutStream << closed << std::endl;
        }
    }
}

bool ORVServerSlaveCallback::IsClosed() const {
    const Guard hold(callbackLock_);
    return closed_;
}

HRESULT ORVServerSlaveCallback::LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, uint32_t prmDateTime,
                                               int32_t prmTrnType, int32_t prmStatus, BSTR prmNote, BSTR prmSource,
                                               BSTR prmTarget) {
    const Guard hold(callbackLock_);
    // After Close the entry is dropped, yet the slave gets S_OK and carries on.
    if (closed_ || !mainOutput_) {
        return S_OK;
    }
    // Only the low 24 bits are compared: 0x01000004 gives 4 and sets the flag, 0x00000104 gives
    // 260 and does not.
    if (prmStatus != -1 && (prmStatus & 0xFFFFFF) == 4) {
        fatalTransactionLogged_ = true;
    }
    mainOutput_->QueueTransactionLog(prmId, prmCommit != VARIANT_FALSE, static_cast<time_t>(prmDateTime),
                                     prmTrnType, prmStatus, ORVComText(prmNote).c_str(),
                                     ORVComText(prmSource).c_str(), ORVComText(prmTarget).c_str());
    return S_OK;
}

HRESULT ORVServerSlaveCallback::Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                                       BSTR prmText) {
    const Guard hold(callbackLock_);
    if (closed_ || !mainOutput_) {
        return S_OK;
    }
    const KXString text = ORVComText(prmText);
    // prmType packs two values: the low 16 bits are the type and bit 16 is a flag. So 0x10003 is
    // passed on as type 3 with true, and 3 as type 3 with false.
    const int32_t refused = mainOutput_->QueueOutput(prmJobId, prmJobActionId, prmTabId, prmType & 0xFFFF,
                                                     (prmType & 0x10000) != 0, text.c_str());
    // S_FALSE still passes SUCCEEDED, so a refusal is visible only to a caller that compares the
    // code.
    return refused == 0 ? S_OK : S_FALSE;
}

HRESULT ORVServerSlaveCallback::OutputLines(VARIANT prmLines) {
    const Guard hold(callbackLock_);
    if (closed_ || !mainOutput_) {
        return S_OK;
    }
    switch (mainOutput_->QueueOutputLines(prmLines)) {
        case ORVServerOutput::LinesQueued::All:
            return S_OK;
        case ORVServerOutput::LinesQueued::Refused:
            return S_FALSE;
        case ORVServerOutput::LinesQueued::Malformed:
            break;
    }
    return E_INVALIDARG;
}

// Only records the request, which stays until the next reset; the timeout is ignored.
HRESULT ORVServerSlaveCallback::SetAbort(int32_t) {
    const Guard hold(callbackLock_);
    if (!closed_) {
        slaveAbortRequested_ = true;
    }
    return S_OK;
}

HRESULT ORVServerSlaveCallback::Ping() {
    // Waits for a call in progress.
    const Guard hold(callbackLock_);
    // Also the answer after Close, so success does not mean that the object is still open.
    return S_OK;
}

HRESULT ORVServerSlaveCallback::AddDeferredAction(ORVUEActionStatusEnum prmStatus, BSTR prmNote,
                                                  int32_t prmCompInstCplId, int32_t prmClassCplId, BSTR prmCondition,
                                                  VARIANT_BOOL) {
    const Guard hold(callbackLock_);
    // Taken after callbackLock_; code taking the two in the opposite order could deadlock. It is
    // held until the error is read, so that the start and its error stay together.
    const ORVOrderedGuard repository(RepositoryLock());
    if (closed_ || !deferredActionService_) {
        return E_FAIL;
    }
    ORVParameterCollection parameters;
    parameters.push_back(InputParameter(u"COMPINSTCOUPLEID", ORVData(prmCompInstCplId)));
    parameters.push_back(InputParameter(u"CLASSCOUPLEID", ORVData(prmClassCplId)));
    parameters.push_back(InputParameter(u"CONDITION", ORVData(ORVComText(prmCondition))));
    parameters.push_back(InputParameter(u"ACTIONSTATUS", ORVData(static_cast<int32_t>(prmStatus))));
    parameters.push_back(InputParameter(u"NOTE", ORVData(ORVComText(prmNote))));
    // Replaces the whole list, because the same service object serves every call.
    deferredActionService_->Parameters() = parameters;
    ORVStatus status = deferredActionService_->vStart(false);
    status.Add(ORVAdapter::gGetError(true));
    // Only an error fails the call. A status that is neither Ok nor an error returns S_OK but is
    // still reported below.
    const HRESULT hr = status.IsError() ? E_FAIL : S_OK;
    if (!status.IsOk()) {
        PrintUnlessRecorded(status);
        CORVCOMUtil::SetErrorInfo(IORVServerSlaveCallback::iid, hr, ORVStatusText(status), KXString());
    }
    return hr;
}

HRESULT ORVServerSlaveCallback::GetORVDBConnection(IORVConnection** prmRetVal) {
    const Guard hold(callbackLock_);
    if (closed_) {
        return E_FAIL;
    }
    if (!prmRetVal) {
        return E_POINTER;
    }
    *prmRetVal = connectionObject_.Get();
    // The caller receives a reference of its own, which stays valid when Close drops the member's.
    if (*prmRetVal) {
        (*prmRetVal)->AddRef();
    }
    return S_OK;
}

HRESULT ORVServerSlaveCallback::StartANewLogJobAction(int32_t prmSlaveId) {
    const Guard hold(callbackLock_);
    if (closed_ || !main_) {
        return E_FAIL;
    }
    // Refuses a slave that is not the current one: with 7 current, a call for 5 changes nothing.
    if (prmSlaveId != currentSlaveId_ || !currentExecution_) {
        return E_INVALIDARG;
    }
    // Both calls go by the same slave id, so the old job action must end before the next opens.
    // The abort and fatal flags are left as they are and carry over.
    main_->EndLogJobAction(currentSlaveId_, 0);
    main_->OpenJobAction(currentSlaveId_, *currentExecution_, currentIndex_);
    return S_OK;
}

// ---- ORVAbortObject ------------------------------------------------------------------------------------

HRESULT ORVAbortObject::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IORVAbortObject, ISupportErrorInfo>(this, riid, ppv);
}

HRESULT ORVAbortObject::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IORVAbortObject::iid ? S_OK : S_FALSE;
}

// Zero ends the process at once, a positive value such as 5000 allows the action that many
// milliseconds, and a negative one sets the flag and returns without waiting.
HRESULT ORVAbortObject::SetAbort(int32_t prmTimeoutBeforeKilling) {
    if (prmTimeoutBeforeKilling == 0) {
        // No flag first: the action would see it and commit its open batch cut short while the
        // process ends.
        KillAction();
    }
    {
        // Released before the wait below, since holding it would block whoever needs this lock to
        // read the flag.
        const Guard hold(state_->lock);
        state_->abortFlag = true;
    }
    if (prmTimeoutBeforeKilling > 0 &&
        state_->actionDone.Wait(static_cast<uint32_t>(prmTimeoutBeforeKilling)) != KXWait::Signaled) {
        // The action did not end in time: nothing of it may run on.
        KillAction();
    }
    return S_OK;
}

// _exit runs no destructors or exit handlers, so the console is flushed by hand first. It does not
// return, so nothing after a call to this runs.
void ORVAbortObject::KillAction() {
    KXConsoleOut().flush();
    _exit(1);
}
