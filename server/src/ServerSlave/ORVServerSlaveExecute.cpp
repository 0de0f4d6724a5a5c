// One profile action in the slave: ExecuteAction4 with its property buffers, the older entries, the
// comm-failure report, the object counters and the action's summary row.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iomanip>
#include <memory>
#include <utility>
#include <vector>

#include "ComError.h"
#include "KXBinaryStream.h"
#include "KXDateTime.h"
#include "KXStringStream.h"
#include "ORVServer/ORVByteArray.h"
#include "ORVServer/ORVServerGuarded.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerConfig/ORVPropertyBuffer.h"
#include "ServerSlave/ORVServerSlave.h"
#include "ServerUserExit/ORVApplicationInfo.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComInterfaces.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "status/ORVExceptions.h"
#include "util/ORVMonitoring.h"

namespace {

using Guard = std::lock_guard<KXCriticalSection>;

// A property buffer as it crosses: a VARIANT holding VT_ARRAY | VT_UI1 of at least `dim` bytes (an
// empty VARIANT is an empty buffer).
class ByteBuffer {
public:
    ByteBuffer(VARIANT* buffer, int32_t dim) : buffer_(buffer), dim_(dim < 0 ? 0 : dim) {}

    // The first `size` bytes; false when the buffer does not hold them.
    bool Read(int32_t size, std::vector<uint8_t>& bytes) const {
        bytes.clear();
        if (size < 0 || size > dim_) {
            return false;
        }
        if (size == 0) {
            return true;
        }
        std::span<const uint8_t> array;
        if (!ORVByteArrayOf(*buffer_, array) || static_cast<size_t>(size) > array.size()) {
            return false;
        }
        bytes.assign(array.begin(), array.begin() + size);
        return true;
    }

    // The encoding in a new array of `dim` bytes; error 5229, and nothing written, when it is longer.
    ORVStatus Write(const KXBinaryStream& encoding, int32_t& size) {
        size = 0;
        const uint32_t length = encoding.Size();
        if (length > static_cast<uint32_t>(dim_)) {
            return ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, static_cast<int32_t>(length), dim_);
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(dim_));
        if (!array) {
            throw orvcom::ComError(E_OUTOFMEMORY);
        }
        if (length > 0) {
            void* data = nullptr;
            SafeArrayAccessData(array, &data);
            std::memcpy(data, encoding.GetBuffer(), length);
            SafeArrayUnaccessData(array);
        }
        VariantClear(buffer_);
        buffer_->vt = VT_ARRAY | VT_UI1;
        buffer_->parray = array;
        size = static_cast<int32_t>(length);
        return ORVStatus();
    }

private:
    VARIANT* buffer_;
    int32_t dim_;
};

// Reads a plain collection from a buffer; a size the buffer does not hold is refused (5229).
ORVStatus ReadBuffer(ByteBuffer& buffer, int32_t size, ORVPropertyCollection& collection) {
    std::vector<uint8_t> copy;
    if (!buffer.Read(size, copy)) {
        return ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, size, size);
    }
    KXMemoryBuffer bytes(copy.data(), static_cast<uint32_t>(copy.size()));
    KXBinaryStream reader(bytes);
    ReadPropertyCollection(reader, collection);
    return ORVStatus();
}

// Runs `clean` when the scope ends, however it ends.
template <class Clean>
class OnExit {
public:
    explicit OnExit(Clean clean) : clean_(std::move(clean)) {}
    ~OnExit() { clean_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    Clean clean_;
};

}  // namespace

// ---- The older entries ------------------------------------------------------------------------------

HRESULT ORVServerSlave::ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                      int32_t InstId) {
    int32_t size = 0;
    orvcom::Variant delta;
    return ExecuteAction2(ProfileActionId, ActionIndex, InstCplId, InstId, nullptr, 1, &size, &delta);
}

HRESULT ORVServerSlave::ExecuteAction2(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                       int32_t InstId, BSTR Arg, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                                       VARIANT* BufferDeltaProps) {
    ORVCommFailureEnum replay = ORV_NOCOMMFAILURE;
    BSTR replayParam = nullptr;
    int32_t skip = 0;
    const HRESULT hr = ExecuteAction3(ProfileActionId, ActionIndex, InstCplId, InstId, Arg, 0, &replay, &replayParam,
                                      &skip, DimBufferDeltaProps, SizeDeltaProps, BufferDeltaProps);
    SysFreeString(replayParam);
    return hr;
}

HRESULT ORVServerSlave::ExecuteAction3(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                       int32_t InstId, BSTR Arg, int32_t ReplayNo, ORVCommFailureEnum* ReplayAction,
                                       BSTR* ReplayParam, int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps,
                                       int32_t* SizeDeltaProps, VARIANT* BufferDeltaProps) {
    int32_t userSize = 0;
    orvcom::Variant user;
    return ExecuteAction4(ProfileActionId, ActionIndex, InstCplId, InstId, Arg, ReplayNo, ReplayAction, ReplayParam,
                          ReplaySkipFirstN, DimBufferDeltaProps, SizeDeltaProps, BufferDeltaProps, 1, &userSize,
                          &user);
}

// ---- ExecuteAction4 ---------------------------------------------------------------------------------

// One ExecuteAction4 call: its parameters, and what its steps hand each other.
class ORVServerSlave::ActionCall {
public:
    ActionCall(ORVServerSlave& slave, int32_t profileActionId, uint32_t actionIndex, int32_t instCplId,
               int32_t instId, BSTR arg, int32_t replayNo, ORVCommFailureEnum* replayAction, BSTR* replayParam,
               int32_t* replaySkipFirstN, int32_t dimDelta, int32_t* sizeDelta, VARIANT* bufferDelta,
               int32_t dimUser, int32_t* sizeUser, VARIANT* bufferUser)
        : slave_(slave),
          profileActionId_(profileActionId),
          actionIndex_(actionIndex),
          instCplId_(instCplId),
          instId_(instId),
          arg_(arg),
          replayNo_(replayNo),
          replayAction_(replayAction),
          replayParam_(replayParam),
          replaySkipFirstN_(replaySkipFirstN),
          sizeDelta_(sizeDelta),
          bufferDelta_(bufferDelta),
          sizeUser_(sizeUser),
          bufferUser_(bufferUser),
          delta_(bufferDelta, dimDelta),
          user_(bufferUser, dimUser) {}

    // The profile action the ids name: S_OK, or the call's answer (with its error info) when they
    // name none; a lookup that fails runs and streams nothing.
    HRESULT FindAction();
    bool HasOutPointers() const {
        return sizeDelta_ && bufferDelta_ && sizeUser_ && bufferUser_ && replayAction_ && replayParam_ &&
               replaySkipFirstN_;
    }
    // Makes the action current and names it on the console as the verbose mode asks.
    void Begin();
    // Fetches the repository connection from the main and hands it to the scripts.
    HRESULT ConnectRepository(IORVServerSlaveCallback2& callback);
    // Runs the action between its property buffers; a lost connection is kept for the comm-failure
    // report, anything else thrown becomes status context.
    void Run();
    // An answer other than S_OK when the action was refused before it ran.
    HRESULT Refused() const { return refused_; }
    void EndMonitoring();
    // Hands back the resume counter, the replay decision and its parameter.
    void ReportCommFailure();
    // Flushes the streams, makes the next call's user exit and ends in CheckStatus.
    HRESULT Finish();

    // Released last of all, when the call ends.
    orvcom::ComPtr<IORVConnection> repository;

private:
    bool ReadUserProperties();
    void RunOfItsType();
    void RunTransfer();
    void WriteUserProperties(ORVPropertyCollection& received);

    ORVServerSlave& slave_;
    const int32_t profileActionId_;
    const uint32_t actionIndex_;
    const int32_t instCplId_;
    const int32_t instId_;
    BSTR arg_;
    const int32_t replayNo_;
    ORVCommFailureEnum* replayAction_;
    BSTR* replayParam_;
    int32_t* replaySkipFirstN_;
    int32_t* sizeDelta_;
    VARIANT* bufferDelta_;
    int32_t* sizeUser_;
    VARIANT* bufferUser_;
    ByteBuffer delta_;
    ByteBuffer user_;

    ServerCfg::ProfileAction* profile_ = nullptr;
    ServerCfg::Action* action_ = nullptr;
    KXSmartPtr<ServerCfg::CompInstCouple> couple_;
    KXString argument_;
    // Counted: the Application object shows the same collection to the action's scripts.
    const KXSmartPtr<ORVPropertyCollection> userProperties_{new ORVPropertyCollection};
    ORVCommFailureException failure_;
    ORVStatus status_;
    // The transfer's resume counter, handed back also when a lost connection ends it: the replay
    // skips the objects whose batches it committed.
    uint32_t resume_ = 0;
    bool transferred_ = false;
    bool monitoring_ = false;
    HRESULT refused_ = S_OK;
};

HRESULT ORVServerSlave::ActionCall::FindAction() {
    KXSmartPtr<ServerCfg::Profile> found;
    if (profileActionId_ != 0 && slave_.config_->FindProfile(profileActionId_, found)) {
        profile_ = dynamic_cast<ServerCfg::ProfileAction*>(found.GetPtr());
    }
    if (!profile_) {
        const ORVStatus missing = ORVServerStatus(ORV::Fatal, 5025, __FILE__, __LINE__, u"Profile", profileActionId_);
        CORVCOMUtil::SetErrorInfo(IORVServerSlave5::iid, E_INVALIDARG, ORVStatusText(missing), KXString());
        return E_INVALIDARG;
    }
    if (actionIndex_ >= profile_->actions.size()) {
        const ORVStatus outside = ORVErrorCondition(
            ORV::Fatal, -1, "hdr\\ServerConfig", 585, u"%s %s(%d/%d)", ORVServerText(5026).c_str(), u"ActionSP",
            static_cast<int32_t>(actionIndex_), static_cast<int32_t>(profile_->actions.size()));
        CORVCOMUtil::SetErrorInfo(IORVServerSlave5::iid, DISP_E_BADINDEX, ORVStatusText(outside), KXString());
        return DISP_E_BADINDEX;
    }
    action_ = profile_->actions[actionIndex_].GetPtr();
    return action_ ? S_OK : E_INVALIDARG;
}

void ORVServerSlave::ActionCall::Begin() {
    ServerCfg::Cfg& config = *slave_.config_;
    slave_.currentProfile_ = profile_;
    slave_.currentProfileId_ = profile_->id;
    slave_.currentAction_ = action_;
    slave_.currentInstance_ = nullptr;
    slave_.currentInstanceCouple_ = nullptr;

    argument_ = ORVComText(arg_);
    if (ORVCurrentVerboseMode == 2 && !argument_.IsNull()) {
        OutStream << u"\n" << ORVServerText(5175, argument_) << u"\n";
    }
    if (const auto found = config.compInstCouples.find(instCplId_);
        instCplId_ != 0 && found != config.compInstCouples.end()) {
        couple_ = found->second;
    }
    if (ORVCurrentVerboseMode > 0) {
        KXString name;
        if (couple_) {
            name = action_->GetDisplayName(*couple_);
        } else if (const auto found = config.compInstances.find(instId_);
                   instId_ != 0 && found != config.compInstances.end()) {
            name = action_->GetDisplayName(*found->second);
        } else {
            name = action_->GetDisplayName();
        }
        OutStream << std::endl << name << std::endl;
    }
}

HRESULT ORVServerSlave::ActionCall::ConnectRepository(IORVServerSlaveCallback2& callback) {
    const HRESULT fetched = callback.GetORVDBConnection(repository.Put());
    if (FAILED(fetched) || !slave_.scriptHost_) {
        return fetched;
    }
    const HRESULT given = slave_.scriptHost_->GetApplication().SetORVDBConnection(repository.Get());
    return FAILED(given) ? given : fetched;
}

void ORVServerSlave::ActionCall::Run() {
    resume_ = static_cast<uint32_t>(std::max(*replaySkipFirstN_, 0));
    ORVServerGuarded(__FILE__, __LINE__, status_, [&] {
        try {
            if (!ReadUserProperties()) {
                return;
            }
            if (slave_.scriptHost_) {
                slave_.scriptHost_->GetApplication().SetExecutionContext(
                    argument_, replayNo_, ORVComText(*replayParam_), userProperties_);
            }
            ORVMonitoring::BeginProfileAction(action_->GetName());
            monitoring_ = true;
            ORVPropertyCollection received = *userProperties_;
            RunOfItsType();
            if (refused_ != S_OK) {
                return;
            }
            if (!status_.IsOk()) {
                ORVAdapter::gAddError(status_);
                status_.Clear();
            }
            WriteUserProperties(received);
        } catch (const ORVCommFailureException& e) {
            failure_ = e;
        }
    });
    if (transferred_) {
        *replaySkipFirstN_ = static_cast<int32_t>(std::min<uint32_t>(resume_, INT32_MAX));
    }
}

// The user properties the main sent; false, with the status, when the buffer does not hold them.
bool ORVServerSlave::ActionCall::ReadUserProperties() {
    if (*sizeUser_ == 0) {
        return true;
    }
    status_.Add(ReadBuffer(user_, *sizeUser_, *userProperties_));
    *sizeUser_ = 0;
    return !status_.IsError();
}

void ORVServerSlave::ActionCall::RunOfItsType() {
    switch (action_->GetType()) {
        case ServerCfg::Action::DataTransferType:
            RunTransfer();
            break;
        case ServerCfg::Action::ScriptActionType:
        case ServerCfg::Action::ServiceActionType:
            status_.Add(slave_.ExecuteNamedAction(*action_, couple_.GetPtr(), instCplId_, instId_));
            break;
        default:
            break;
    }
}

void ORVServerSlave::ActionCall::RunTransfer() {
    if (instCplId_ == 0 || !couple_) {
        refused_ = E_INVALIDARG;
        return;
    }
    slave_.currentInstanceCouple_ = couple_.GetPtr();
    ORVPropertyCollection deltaProperties;
    if (*sizeDelta_ != 0) {
        status_.Add(ReadBuffer(delta_, *sizeDelta_, deltaProperties));
        *sizeDelta_ = 0;
        if (status_.IsError()) {
            return;
        }
    }
    bool deltaChanged = false;
    transferred_ = true;
    status_.Add(slave_.ExecuteDataTransferAction(*static_cast<ServerCfg::DataTfrAction*>(action_), *couple_,
                                                 deltaProperties, deltaChanged, resume_, repository.Get()));
    if (deltaChanged) {
        KXBinaryStream encoding(true);
        WritePropertyCollection(deltaProperties, encoding);
        // Never cut: a delta that does not fit is not returned, and says so.
        status_.Add(delta_.Write(encoding, *sizeDelta_));
    }
}

// What the action changed of the user properties, back to the main.
void ORVServerSlave::ActionCall::WriteUserProperties(ORVPropertyCollection& received) {
    KXBinaryStream changes(true);
    WritePropertyDelta(changes, received, *userProperties_);
    status_.Add(user_.Write(changes, *sizeUser_));
}

void ORVServerSlave::ActionCall::EndMonitoring() {
    if (monitoring_) {
        ORVMonitoring::TerminateProfileAction();
        monitoring_ = false;
    }
}

void ORVServerSlave::ActionCall::ReportCommFailure() {
    if (failure_.GetStatus().IsOk()) {
        failure_ = ORVCommFailureException::GetGlbCommFailureException();
    }
    EndMonitoring();
    *replayAction_ = ORV_NOCOMMFAILURE;
    SysFreeString(*replayParam_);
    *replayParam_ = nullptr;
    if (failure_.GetStatus().IsOk()) {
        return;
    }
    *replayAction_ = ORV_COMMFAILURE_REPLAY;
    ORVStreamStatus(failure_.GetStatus());
    bool replay = true;
    KXString parameter;
    if (ORVConnection* connection = failure_.GetConnectionP()) {
        ORVStatus hooks;
        connection->GetAdapter().UE().OnCommFailure(hooks, failure_.GetStatus(), connection, replay, parameter);
        if (hooks.IsError()) {
            status_.Add(hooks);
        }
    }
    if (!replay) {
        *replayAction_ = ORV_COMMFAILURE_DONTREPLAY;
    }
    if (!parameter.IsNull()) {
        *replayParam_ = SysAllocStringLen(parameter.c_str(), parameter.Length());
    }
    ORVCommFailureException::ClearGlbCommFailureException();
    slave_.AbortAndNotifyMain();
    for (const auto& [id, instance] : slave_.config_->compInstances) {
        instance->CloseConnection();
    }
}

HRESULT ORVServerSlave::ActionCall::Finish() {
    OutStream.flush();
    ErrStream.flush();
    // The next call's user exit is made with no action current.
    slave_.ClearCurrent();
    if (slave_.userExitCache_) {
        status_.Add(slave_.userExitCache_->CreateUserExit(false));
    }
    return slave_.CheckStatus(status_);
}

HRESULT ORVServerSlave::ExecuteAction4(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                       int32_t InstId, BSTR Arg, int32_t ReplayNo, ORVCommFailureEnum* ReplayAction,
                                       BSTR* ReplayParam, int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps,
                                       int32_t* SizeDeltaProps, VARIANT* BufferDeltaProps, int32_t DimBufferUserProps,
                                       int32_t* SizeUserProps, VARIANT* BufferUserProps) {
    const Guard call(callLock_);
    const orvcom::ComPtr<IORVServerSlaveCallback2> callback = GetMainCallback();
    if (!callback) {
        return E_UNEXPECTED;  // no Init3 bound a main
    }
    ActionCall request(*this, ProfileActionId, ActionIndex, InstCplId, InstId, Arg, ReplayNo, ReplayAction,
                       ReplayParam, ReplaySkipFirstN, DimBufferDeltaProps, SizeDeltaProps, BufferDeltaProps,
                       DimBufferUserProps, SizeUserProps, BufferUserProps);
    if (const HRESULT found = request.FindAction(); found != S_OK) {
        return found;
    }
    if (!request.HasOutPointers()) {
        return E_POINTER;
    }
    request.Begin();

    // From here every exit ends the action alike: nothing current, a waiting abort released, the
    // repository connection let go.
    abort_->actionDone.Reset();
    const OnExit end([&] {
        ClearCurrent();
        abort_->actionDone.Post();
        request.repository = nullptr;
    });
    if (const HRESULT connected = request.ConnectRepository(*callback); FAILED(connected)) {
        return connected;
    }
    request.Run();
    if (request.Refused() != S_OK) {
        request.EndMonitoring();  // nothing ran
        return request.Refused();
    }
    request.ReportCommFailure();
    return request.Finish();
}

ORVStatus ORVServerSlave::ExecuteNamedAction(ServerCfg::Action& action, ServerCfg::CompInstCouple* couple,
                                             int32_t InstCplId, int32_t InstId) {
    ServerCfg::CompInstance* source = nullptr;
    ServerCfg::CompInstance* destination = nullptr;
    if (InstCplId != 0) {
        if (!couple) {
            return ORVServerStatus(ORV::Fatal, 5243, __FILE__, __LINE__, action.GetDisplayName(), InstCplId);
        }
        currentInstanceCouple_ = couple;
        source = action.SourceInstance(*couple);
        destination = action.DestinationInstance(*couple);
    } else if (InstId != 0) {
        const auto found = config_->compInstances.find(InstId);
        if (found == config_->compInstances.end()) {
            return ORVServerStatus(ORV::Fatal, 5243, __FILE__, __LINE__, action.GetDisplayName(), InstId);
        }
        currentInstance_ = found->second.GetPtr();
        source = currentInstance_;
    }
    if (action.GetType() == ServerCfg::Action::ScriptActionType) {
        return ExecuteScriptAction(static_cast<ServerCfg::ScriptAction&>(action), source, destination);
    }
    if (!source) {
        return ORVServerStatus(ORV::Fatal, 5242, __FILE__, __LINE__, action.GetDisplayName());
    }
    return ExecuteServiceAction(static_cast<ServerCfg::ServiceAction&>(action), *source);
}

void ORVServerSlave::ClearCurrent() {
    currentProfile_ = nullptr;
    currentProfileId_ = 0;
    currentAction_ = nullptr;
    currentInstance_ = nullptr;
    currentInstanceCouple_ = nullptr;
    currentAlgorithm_ = nullptr;
}

// ---- Counters and the summary ---------------------------------------------------------------------------

void ORVServerSlave::CountObjectStatus(int32_t row, int32_t column) {
    if (row < 0 || row > 1 || column < 0 || column > 4) {
        return;
    }
    if (currentAlgorithm_ && currentAlgorithm_->GetReplayingOneByOne()) {
        return;
    }
    ++objectCounters_[row][column];
}

int32_t ORVServerSlave::GetReadBatchSize() const {
    if (currentAlgorithm_) {
        return static_cast<int32_t>(currentAlgorithm_->GetReadBatchSize());
    }
    const auto* transfer = dynamic_cast<const ServerCfg::DataTfrAction*>(currentAction_);
    return transfer && transfer->classCouple ? transfer->classCouple->readBatchSize : 0;
}

int32_t ORVServerSlave::GetWriteBatchSize() const {
    if (currentAlgorithm_) {
        return static_cast<int32_t>(currentAlgorithm_->GetWriteBatchSize());
    }
    const auto* transfer = dynamic_cast<const ServerCfg::DataTfrAction*>(currentAction_);
    return transfer && transfer->classCouple ? transfer->classCouple->writeBatchSize : 0;
}

void ORVServerSlave::WriteActionSummary(KXRealStopWatch& watch, ORVAlgorithm* algorithm,
                                        ORVServerReportAlgorithm* report) {
    const int64_t elapsed = watch.Elapsed();
    KXStringStream statistics;
    statistics << std::fixed << std::setprecision(4) << ORVServerText(5137) << u": "
               << KXPrintDuration(elapsed).c_str();
    if (algorithm) {
        const uint32_t processed = algorithm->GetObjectProcessed();
        const double rate = elapsed < 1 ? static_cast<double>(processed)
                                        : static_cast<double>(processed) / static_cast<double>(elapsed);
        statistics << u" - " << ORVServerText(5138) << u": " << processed << u" - " << ORVServerText(5139) << u": "
                   << rate << u"\n";
    }
    const KXString text = statistics.GetStr();
    if (ORVCurrentVerboseMode > 0) {
        OutStream << text << std::endl;
    }
    KXStringStream note;
    note << u"##_Summary_Transaction_##\n$$$Normals$" << objectCounters_[0][0] << u"$$$$WarningsF$"
         << objectCounters_[0][2] << u"$$$$WarningsT$" << objectCounters_[1][2] << u"$" << text;
    std::memset(objectCounters_, 0, sizeof objectCounters_);
    if (report && report->NonOkSeen()) {
        LogTransaction(true, time(nullptr), 3, report->HighestSeverity(), ORVServerText(5228), KXString(), KXString());
    }
    output_.QueueTransactionLog(slaveId_, true, time(nullptr), 3, -1, note.GetStr().c_str(), nullptr, nullptr);
}
