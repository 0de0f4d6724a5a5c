// One profile action in the slave: ExecuteAction4 with its property buffers, the older entries, the
// comm-failure report, the object counters and the action's summary row.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iomanip>
#include <memory>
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
    // A negative `dim` counts as 0, which keeps the unsigned casts in Write from turning it into a
    // huge capacity.
    ByteBuffer(VARIANT* buffer, int32_t dim) : buffer_(buffer), dim_(dim < 0 ? 0 : dim) {}

    // The first `size` bytes; false when the buffer does not hold them.
    bool Read(int32_t size, std::vector<uint8_t>& bytes) const {
        // The size is checked against both the declared dimension and the real array, because the
        // caller supplies them separately: size 10 with dim 16 is still refused when the array
        // holds 8 bytes. Size 0 succeeds without looking at the VARIANT.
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
        // The array has the full `dim` bytes and `size` tells how many count: a 5-byte encoding
        // with dim 8 gives an 8-byte array and size 5, while dim 4 gives error 5229 and size 0.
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
        // The old content is released only once the new array is filled, so a failed allocation
        // leaves the caller's VARIANT as it was. The VARIANT then owns the new array.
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
    // The bytes are decoded from a private copy, so the collection can be read without holding on
    // to the caller's array, which Write may later replace.
    std::vector<uint8_t> copy;
    if (!buffer.Read(size, copy)) {
        return ORVServerStatus(ORV::Error, 5229, __FILE__, __LINE__, size, size);
    }
    KXMemoryBuffer bytes(copy.data(), static_cast<uint32_t>(copy.size()));
    KXBinaryStream reader(bytes);
    ReadPropertyCollection(reader, collection);
    return ORVStatus();
}

// A lost connection is kept for the comm-failure report; anything else becomes status context.
template <class Body>
void Guarded(uint32_t line, ORVStatus& status, ORVCommFailureException& failure, Body&& body) {
    ORVServerGuarded(__FILE__, line, status, [&] {
        // This inner try sits inside the guard so that a lost connection is caught here first and
        // does not end up as ordinary status context. The copy in `failure` outlives the exception
        // and still gives access to its connection.
        try {
            body();
        } catch (const ORVCommFailureException& e) {
            failure = e;
        }
    });
}

}  // namespace

// ---- The older entries ------------------------------------------------------------------------------

HRESULT ORVServerSlave::ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                      int32_t InstId) {
    // No delta goes in (size 0), and one that comes back is dropped with these locals.
    int32_t size = 0;
    orvcom::Variant delta;
    return ExecuteAction2(ProfileActionId, ActionIndex, InstCplId, InstId, nullptr, 1, &size, &delta);
}

HRESULT ORVServerSlave::ExecuteAction2(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                       int32_t InstId, BSTR Arg, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                                       VARIANT* BufferDeltaProps) {
    // This entry has no way to report a replay: the comm-failure answers land in locals, and the
    // parameter string must be freed here because ExecuteAction4 allocates it for its caller.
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
    // User properties start empty and those returned are discarded; the locals also satisfy the
    // pointer checks in ExecuteAction4.
    int32_t userSize = 0;
    orvcom::Variant user;
    return ExecuteAction4(ProfileActionId, ActionIndex, InstCplId, InstId, Arg, ReplayNo, ReplayAction, ReplayParam,
                          ReplaySkipFirstN, DimBufferDeltaProps, SizeDeltaProps, BufferDeltaProps, 1, &userSize,
                          &user);
}

// ---- ExecuteAction4 ---------------------------------------------------------------------------------

HRESULT ORVServerSlave::ExecuteAction4(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                       int32_t InstId, BSTR Arg, int32_t ReplayNo, ORVCommFailureEnum* ReplayAction,
                                       BSTR* ReplayParam, int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps,
                                       int32_t* SizeDeltaProps, VARIANT* BufferDeltaProps, int32_t DimBufferUserProps,
                                       int32_t* SizeUserProps, VARIANT* BufferUserProps) {
    // Held for the whole call, since the current* members, the counters and the script host's
    // context serve one action at a time.
    const Guard call(callLock_);
    const orvcom::ComPtr<IORVServerSlaveCallback2> callback = GetMainCallback();
    if (!callback) {
        return E_UNEXPECTED;  // no Init3 bound a main
    }

    // The action; a lookup that fails runs and streams nothing.
    ServerCfg::ProfileAction* profile = nullptr;
    ServerCfg::Action* action = nullptr;
    {
        KXSmartPtr<ServerCfg::Profile> found;
        if (ProfileActionId != 0 && config_->FindProfile(ProfileActionId, found)) {
            // A profile of another kind makes the cast null and is answered like an unknown id.
            // `found` is released at the end of this block while the raw pointers live on, so the
            // profile must stay owned elsewhere during the action.
            profile = dynamic_cast<ServerCfg::ProfileAction*>(found.GetPtr());
        }
        if (!profile) {
            const ORVStatus missing = ORVServerStatus(ORV::Fatal, 5025, __FILE__, __LINE__, u"Profile", ProfileActionId);
            CORVCOMUtil::SetErrorInfo(IORVServerSlave5::iid, E_INVALIDARG, ORVStatusText(missing), KXString());
            return E_INVALIDARG;
        }
        // With three actions, indexes 0 to 2 are valid and 3 is refused; the index is unsigned, so
        // no lower bound is needed.
        if (ActionIndex >= profile->actions.size()) {
            const ORVStatus outside = ORVErrorCondition(
                ORV::Fatal, -1, "hdr\\ServerConfig", 585, u"%s %s(%d/%d)", ORVServerText(5026).c_str(), u"ActionSP",
                static_cast<int32_t>(ActionIndex), static_cast<int32_t>(profile->actions.size()));
            CORVCOMUtil::SetErrorInfo(IORVServerSlave5::iid, DISP_E_BADINDEX, ORVStatusText(outside), KXString());
            return DISP_E_BADINDEX;
        }
        action = profile->actions[ActionIndex].GetPtr();
        if (!action) {
            return E_INVALIDARG;
        }
    }
    // Checked before the current* members are set and before actionDone is reset, so these early
    // returns have nothing to undo.
    if (!SizeDeltaProps || !BufferDeltaProps || !SizeUserProps || !BufferUserProps || !ReplayAction ||
        !ReplayParam || !ReplaySkipFirstN) {
        return E_POINTER;
    }
    currentProfile_ = profile;
    currentProfileId_ = profile->id;
    currentAction_ = action;
    currentInstance_ = nullptr;
    currentInstanceCouple_ = nullptr;

    const KXString argument(std::u16string(orvcom::BstrView(Arg)));
    if (ORVCurrentVerboseMode == 2 && !argument.IsNull()) {
        OutStream << u"\n" << ORVServerText(5175, argument) << u"\n";
    }
    KXSmartPtr<ServerCfg::CompInstCouple> couple;
    // An id of 0 or an unknown id leaves `couple` null without an error here. The action type
    // decides later: a data transfer is refused with E_INVALIDARG, a script or service action with
    // a nonzero unknown id gets status 5243.
    if (const auto found = config_->compInstCouples.find(InstCplId); InstCplId != 0 && found != config_->compInstCouples.end()) {
        couple = found->second;
    }
    if (ORVCurrentVerboseMode > 0) {
        KXString name;
        // The couple wins over the instance when both ids are given, the same precedence as in
        // ExecuteNamedAction.
        if (couple) {
            name = action->GetDisplayName(*couple);
        } else if (const auto found = config_->compInstances.find(InstId);
                   InstId != 0 && found != config_->compInstances.end()) {
            name = action->GetDisplayName(*found->second);
        } else {
            name = action->GetDisplayName();
        }
        OutStream << std::endl << name << std::endl;
    }

    // Counted: the Application object shows the same collection to the action's scripts.
    const KXSmartPtr<ORVPropertyCollection> userPropertiesShared(new ORVPropertyCollection);
    ORVPropertyCollection& userProperties = *userPropertiesShared;
    ORVCommFailureException failure;
    // From here on a return has to post actionDone again, or a thread waiting for the action's end
    // would not be woken. The early returns below do so through endAction, the normal end by its
    // own Post.
    abort_->actionDone.Reset();
    ORVStatus status;
    const auto endAction = [&](HRESULT hr) {
        ClearCurrent();
        abort_->actionDone.Post();
        return hr;
    };

    orvcom::ComPtr<IORVConnection> repository;
    const HRESULT fetched = callback->GetORVDBConnection(repository.Put());
    if (FAILED(fetched)) {
        return endAction(fetched);
    }
    // The scripts get the same repository connection as the transfer, and get it before the action
    // can start one of them.
    if (scriptHost_) {
        const HRESULT given = scriptHost_->GetApplication().SetORVDBConnection(repository.Get());
        if (FAILED(given)) {
            return endAction(given);
        }
    }
    ByteBuffer userBuffer(BufferUserProps, DimBufferUserProps);
    ByteBuffer deltaBuffer(BufferDeltaProps, DimBufferDeltaProps);
    // The transfer's resume counter, handed back also when a lost connection ends it: the replay
    // skips the objects whose batches it committed.
    uint32_t resume = static_cast<uint32_t>(std::max(*ReplaySkipFirstN, 0));
    bool transferred = false;
    bool monitoring = false;
    HRESULT refused = S_OK;
    Guarded(__LINE__, status, failure, [&] {
        if (*SizeUserProps != 0) {
            status.Add(ReadBuffer(userBuffer, *SizeUserProps, userProperties));
            *SizeUserProps = 0;
            // Leaves before monitoring begins, so the flag stays false and no terminate call
            // follows. The status carries the error on to CheckStatus at the end.
            if (status.IsError()) {
                return;
            }
        }
        if (scriptHost_) {
            scriptHost_->GetApplication().SetExecutionContext(argument, ReplayNo,
                                                              KXString(std::u16string(orvcom::BstrView(*ReplayParam))),
                                                              userPropertiesShared);
        }
        ORVMonitoring::BeginProfileAction(action->GetName());
        monitoring = true;
        // The scripts change the shared collection in place, so this copy is the only record of
        // what came in; WritePropertyDelta below compares the two.
        ORVPropertyCollection received = userProperties;
        switch (action->GetType()) {
            case ServerCfg::Action::DataTransferType: {
                if (InstCplId == 0 || !couple) {
                    // `refused` carries an HRESULT out of the lambda, which can only return from
                    // itself; the cleanup and the real return follow after the guard.
                    refused = E_INVALIDARG;
                    return;
                }
                currentInstanceCouple_ = couple.GetPtr();
                ORVPropertyCollection deltaProperties;
                if (*SizeDeltaProps != 0) {
                    status.Add(ReadBuffer(deltaBuffer, *SizeDeltaProps, deltaProperties));
                    *SizeDeltaProps = 0;
                    // Unlike the unreadable user buffer above, this breaks out of the switch only:
                    // the transfer is skipped, but the status is still handed on and the user
                    // properties are written back.
                    if (status.IsError()) {
                        break;
                    }
                }
                bool deltaChanged = false;
                // Set before the call, so that the resume counter is handed back even when the
                // transfer leaves by an exception.
                transferred = true;
                status.Add(ExecuteDataTransferAction(*static_cast<ServerCfg::DataTfrAction*>(action), *couple,
                                                     deltaProperties, deltaChanged, resume,
                                                     repository.Get()));
                if (deltaChanged) {
                    KXBinaryStream encoding(true);
                    WritePropertyCollection(deltaProperties, encoding);
                    // Never cut: a delta that does not fit is not returned, and says so.
                    status.Add(deltaBuffer.Write(encoding, *SizeDeltaProps));
                }
                break;
            }
            case ServerCfg::Action::ScriptActionType:
            case ServerCfg::Action::ServiceActionType:
                status.Add(ExecuteNamedAction(*action, couple.GetPtr(), InstCplId, InstId));
                break;
            default:
                break;
        }
        // The action's own status moves to the adapter's error store first, which leaves `status`
        // to hold just the outcome of writing the user buffer.
        if (!status.IsOk()) {
            ORVAdapter::gAddError(status);
            status.Clear();
        }
        KXBinaryStream changes(true);
        WritePropertyDelta(changes, received, userProperties);
        status.Add(userBuffer.Write(changes, *SizeUserProps));
    });
    // Other action types leave the caller's value alone. A counter above INT32_MAX is capped,
    // since 3000000000 would otherwise come out negative.
    if (transferred) {
        *ReplaySkipFirstN = static_cast<int32_t>(std::min<uint32_t>(resume, INT32_MAX));
    }
    if (refused != S_OK) {
        // Nothing ran: the monitoring action ends and the connection goes all the same.
        if (monitoring) {
            ORVMonitoring::TerminateProfileAction();
        }
        repository = nullptr;
        return endAction(refused);
    }
    // A lost connection need not arrive as an exception; one that was only recorded globally is
    // picked up here. The exception caught by the guard takes precedence.
    if (failure.GetStatus().IsOk()) {
        failure = ORVCommFailureException::GetGlbCommFailureException();
    }
    if (monitoring) {
        ORVMonitoring::TerminateProfileAction();
    }

    // The comm-failure report.
    *ReplayAction = ORV_NOCOMMFAILURE;
    // The parameter is both input and output. Its text was copied into the execution context
    // earlier, so the old string can be freed before a new one is set; SysFreeString accepts null.
    SysFreeString(*ReplayParam);
    *ReplayParam = nullptr;
    if (!failure.GetStatus().IsOk()) {
        *ReplayAction = ORV_COMMFAILURE_REPLAY;
        ORVStreamStatus(failure.GetStatus());
        // Replay is the default and stands when the failure names no connection. Otherwise the
        // adapter's OnCommFailure hook may turn it off or supply a parameter for the next attempt.
        bool replay = true;
        KXString parameter;
        if (ORVConnection* connection = failure.GetConnectionP()) {
            ORVStatus hooks;
            connection->GetAdapter().UE().OnCommFailure(hooks, failure.GetStatus(), connection, replay, parameter);
            if (hooks.IsError()) {
                status.Add(hooks);
            }
        }
        if (!replay) {
            *ReplayAction = ORV_COMMFAILURE_DONTREPLAY;
        }
        if (!parameter.IsNull()) {
            *ReplayParam = SysAllocStringLen(parameter.c_str(), parameter.Length());
        }
        // The global record has to go, or the next action would find it in the lookup above and
        // report a failure that is not its own.
        ORVCommFailureException::ClearGlbCommFailureException();
        AbortAndNotifyMain();
        // Closes the connections of all instances in the configuration, not only those of this
        // action, so a replay does not continue on one opened before the failure.
        for (const auto& [id, instance] : config_->compInstances) {
            instance->CloseConnection();
        }
    }

    OutStream.flush();
    ErrStream.flush();
    ClearCurrent();
    if (userExitCache_) {
        status.Add(userExitCache_->CreateUserExit(false));
    }
    // The result is settled before actionDone is posted, so whoever waits on the event does not
    // wake while the status is still being worked out.
    const HRESULT result = CheckStatus(status);
    abort_->actionDone.Post();
    repository = nullptr;
    return result;
}

// Resolves the instances before choosing the runner. A couple gives both a source and a
// destination, a single instance only a source, and with both ids 0 a script runs with two null
// pointers while a service action is refused with 5242.
ORVStatus ORVServerSlave::ExecuteNamedAction(ServerCfg::Action& action, ServerCfg::CompInstCouple* couple,
                                             int32_t InstCplId, int32_t InstId) {
    ServerCfg::CompInstance* source = nullptr;
    ServerCfg::CompInstance* destination = nullptr;
    if (InstCplId != 0) {
        // The id was nonzero but the lookup in ExecuteAction4 found nothing; falling back to
        // InstId here would run the action on an instance the caller did not mean.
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

// The members point to objects this class does not free here, so they are only set to null.
// Without this, the batch-size getters would go on answering for an action that has ended.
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
    // The bounds match the two rows and five columns the counters are used with; an index outside
    // them is ignored rather than written past the array.
    if (row < 0 || row > 1 || column < 0 || column > 4) {
        return;
    }
    // Objects handled while the algorithm replays one by one are left out of the counters, and so
    // out of the summary.
    if (currentAlgorithm_ && currentAlgorithm_->GetReplayingOneByOne()) {
        return;
    }
    ++objectCounters_[row][column];
}

// The running algorithm's value goes before the configured one. With no algorithm the class couple
// of the current transfer answers, and 0 comes back between actions or for another action type,
// since dynamic_cast of a null pointer is null.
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
        // An elapsed value below 1 would divide by zero, so the count itself serves as the rate:
        // 120 objects in 0 give 120.0000, and in 7 they give 17.1429. The casts keep the fraction.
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
    // Only normals and the two warning counters, from column 2 of each row, go into the note;
    // `text` adds the same statistics that the console shows.
    note << u"##_Summary_Transaction_##\n$$$Normals$" << objectCounters_[0][0] << u"$$$$WarningsF$"
         << objectCounters_[0][2] << u"$$$$WarningsT$" << objectCounters_[1][2] << u"$" << text;
    // The counters are reset only after the note has taken them, so that the next summary starts
    // from zero.
    std::memset(objectCounters_, 0, sizeof objectCounters_);
    if (report && report->NonOkSeen()) {
        LogTransaction(true, time(nullptr), 3, report->HighestSeverity(), ORVServerText(5228), KXString(), KXString());
    }
    // The string from GetStr is a temporary that lives until this call returns, so the pointer
    // must not be kept beyond it.
    output_.QueueTransactionLog(slaveId_, true, time(nullptr), 3, -1, note.GetStr().c_str(), nullptr, nullptr);
}
