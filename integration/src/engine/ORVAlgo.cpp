/*
 * Moves objects of a source class into a target class under a write transaction that is flushed in
 * batches. DataTransfer prepares the delta, fires the begin hook and asks for filters; ReadFilter
 * reads the objects, ProcessObject finds or makes each target, copies and saves, and its Verdict
 * tells the reader whether to go on. Unreferenced targets are deleted next, then come the last
 * commit, the CRC file and, for net change, the clearing of the delta. The methods share status_,
 * the current-object pointers and resumeCounter_. Deferred actions use the same run between a
 * begin and a terminate call.
 */
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "KXException.h"
#include "KXVector.h"
#include "KXStringStream.h"
#include "KXTokenizer.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "engine/ORVTargetLookUp.h"
#include "engine/ORVTransferBatch.h"
#include "message/ORVLibMessage.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVDelta.h"
#include "model/ORVTransaction.h"
#include "model/ORVVector.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "util/ORVCrc64.h"

namespace {

// From a delta's flush, reset or delete-all, and from the source's FlushObjects, this number
// counts as success: there was nothing the source could do.
constexpr int32_t kNotSupported = 3011;
constexpr int32_t kMissingObject = 3085;
constexpr int32_t kNoCapability = 3096;
constexpr int32_t kNoDelta = 3107;
constexpr int32_t kHandled = 3111;
// The answer of an OnChangedObject hook that leaves the entry to the standard handling in
// ORVAlgorithm::OnChangedObject.
constexpr int32_t kUseDefault = 3110;
constexpr int32_t kDeleting = 3113;
constexpr int32_t kDeletedAll = 3114;
constexpr int32_t kDeleted = 3115;
constexpr int32_t kProcessed = 3116;
constexpr int32_t kProcessedOf = 3117;
constexpr int32_t kUnknownClass = 3005;
constexpr int32_t kInvalidObject = 3021;
constexpr int32_t kNotWritable = 3055;
constexpr int32_t kNoKey = 3060;
constexpr int32_t kDeleteModeThree = 3097;
constexpr int32_t kNotStarted = 3098;
constexpr int32_t kSourceContext = 3099;
constexpr int32_t kTargetContext = 3100;
constexpr int32_t kUnknownDeleteMode = 3102;
constexpr int32_t kReplayed = 3120;
// The write transaction is restarted after this many reads without a flush.
constexpr uint32_t kReadsPerFlush = 10000;
// Reads between the fetch of an object's CRC map slot and its look-up.
constexpr size_t kCrcPrefetchDistance = 8;
// ORVObject::Prefetch's stages.
constexpr uint32_t kObjectPrefetchStages = 3;
// Unreferenced targets are deleted in chunks; while the transfer is in error each chunk is followed by
// a pause, and a filter stops after this many retries.
constexpr size_t kDeleteChunk = 1000;
// Counted per filter. With the transfer in error from the first chunk on, five chunks are each
// followed by a pause and the sixth ends the phase.
constexpr uint32_t kDeleteRetries = 5;
constexpr uint32_t kDeletePause = 10;

// The stream buffers, so it is flushed before its string is taken.
KXString Printed(const ORVObject& object) {
    KXStringStream stream(256);
    stream << object;
    stream.flush();
    return stream.GetStr();
}

}  // namespace

// ---- Hooks ---------------------------------------------------------------------------------------

template class ORVUserExitList<ORVAlgorithmUE>;

// Each hook does nothing by default, so a hook class overrides just those it needs. What it puts
// into the status steers the transfer: HookHandled, DropObject, ObjectFailed and StopTransfer are
// acted on by DataTransfer, ProcessObject and Evaluate.
ORVAlgorithmUE::~ORVAlgorithmUE() = default;
void ORVAlgorithmUE::OnBeginTransfer(ORVStatus&, ORVAlgorithm&) {}
void ORVAlgorithmUE::OnEndTransfer(ORVStatus&, ORVAlgorithm&) {}
void ORVAlgorithmUE::OnGetFilters(ORVStatus&, ORVClass&, ORVClass&, KXString&, KXString&) {}
void ORVAlgorithmUE::OnGetSourceOrderBy(ORVStatus&, ORVClass&, KXString&) {}
void ORVAlgorithmUE::OnBeforeTransferObject(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) {}
void ORVAlgorithmUE::OnAfterTransferObject(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) {}
void ORVAlgorithmUE::OnManualMatch(ORVStatus&, ORVAlgorithm&, const ORVObject&, ORVObject&) {}
void ORVAlgorithmUE::OnChangedObject(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&, ORVObject&) {}
void ORVAlgorithmUE::OnBeforeSave(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) {}
void ORVAlgorithmUE::OnAfterSave(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&) {}
void ORVAlgorithmUE::OnAddDeferredAction(ORVStatus&, int32_t, const KXString&, const KXString&, const KXString&,
                                         const KXString&) {}
void ORVAlgorithmUE::OnGetDeferredActionCondition(ORVStatus&, const ORVObject&, KXString&) {}
void ORVAlgorithmUE::OnAfterLastObject(ORVStatus&) {}
void ORVAlgorithmUE::OnGetTargetClass(ORVStatus&, const ORVObject&, KXString&) {}

ORVAlgorithmUEList::~ORVAlgorithmUEList() = default;
// Each method hands its arguments to Dispatch together with the base member of the same name;
// which hooks are called, and in what order, is decided there. A hook added to ORVAlgorithmUE
// needs its forwarder here too.
void ORVAlgorithmUEList::OnBeginTransfer(ORVStatus& status, ORVAlgorithm& algorithm) {
    Dispatch(&ORVAlgorithmUE::OnBeginTransfer, status, algorithm);
}
void ORVAlgorithmUEList::OnEndTransfer(ORVStatus& status, ORVAlgorithm& algorithm) {
    Dispatch(&ORVAlgorithmUE::OnEndTransfer, status, algorithm);
}
void ORVAlgorithmUEList::OnGetFilters(ORVStatus& status, ORVClass& source, ORVClass& target, KXString& sourceFilter,
                                      KXString& targetFilter) {
    Dispatch(&ORVAlgorithmUE::OnGetFilters, status, source, target, sourceFilter, targetFilter);
}
void ORVAlgorithmUEList::OnGetSourceOrderBy(ORVStatus& status, ORVClass& source, KXString& orderBy) {
    Dispatch(&ORVAlgorithmUE::OnGetSourceOrderBy, status, source, orderBy);
}
void ORVAlgorithmUEList::OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                                ORVObject& target) {
    Dispatch(&ORVAlgorithmUE::OnBeforeTransferObject, status, algorithm, source, target);
}
void ORVAlgorithmUEList::OnAfterTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                               ORVObject& target) {
    Dispatch(&ORVAlgorithmUE::OnAfterTransferObject, status, algorithm, source, target);
}
void ORVAlgorithmUEList::OnManualMatch(ORVStatus& status, ORVAlgorithm& algorithm, const ORVObject& source,
                                       ORVObject& target) {
    Dispatch(&ORVAlgorithmUE::OnManualMatch, status, algorithm, source, target);
}
void ORVAlgorithmUEList::OnChangedObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& entry,
                                         ORVObject& source, ORVObject& target) {
    Dispatch(&ORVAlgorithmUE::OnChangedObject, status, algorithm, entry, source, target);
}
void ORVAlgorithmUEList::OnBeforeSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                      ORVObject& target) {
    Dispatch(&ORVAlgorithmUE::OnBeforeSave, status, algorithm, source, target);
}
void ORVAlgorithmUEList::OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target) {
    Dispatch(&ORVAlgorithmUE::OnAfterSave, status, algorithm, source, target);
}
void ORVAlgorithmUEList::OnAddDeferredAction(ORVStatus& status, int32_t kind, const KXString& a, const KXString& b,
                                             const KXString& c, const KXString& condition) {
    Dispatch(&ORVAlgorithmUE::OnAddDeferredAction, status, kind, a, b, c, condition);
}
void ORVAlgorithmUEList::OnGetDeferredActionCondition(ORVStatus& status, const ORVObject& source, KXString& condition) {
    Dispatch(&ORVAlgorithmUE::OnGetDeferredActionCondition, status, source, condition);
}
void ORVAlgorithmUEList::OnAfterLastObject(ORVStatus& status) {
    Dispatch(&ORVAlgorithmUE::OnAfterLastObject, status);
}
void ORVAlgorithmUEList::OnGetTargetClass(ORVStatus& status, const ORVObject& source, KXString& className) {
    Dispatch(&ORVAlgorithmUE::OnGetTargetClass, status, source, className);
}

// ---- Filters -------------------------------------------------------------------------------------

void SplitFilterText(const KXString& text, std::vector<KXString>& filters) {
    // Appends one filter per non-blank line: "A=1", a line break and "  B=2 " give the two filters
    // "A=1" and "B=2". The tokenizer takes a writable character array, hence the copy, which
    // includes the terminating zero.
    KXString writable = text;
    std::vector<char16_t> buffer(writable.c_str(), writable.c_str() + writable.Length() + 1);
    KXTokenizer tokenizer;
    tokenizer.SetSeparators(u"\r\n");
    KXPointerVector<char16_t*> pieces;
    tokenizer.Tokenize(buffer.data(), pieces);
    const size_t before = filters.size();
    for (size_t i = 0; i < pieces.size(); ++i) {
        KXString piece(pieces[i]);
        piece.LTrim(u" \t");
        piece.RTrim(u" \t");
        if (!piece.IsNull()) {
            filters.push_back(piece);
        }
    }
    // The transfer loops over the filters, so an empty list would read nothing at all. A text
    // without any filter therefore yields one empty filter, which stands for the whole class.
    if (filters.size() == before) {
        filters.emplace_back();
    }
}

// ---- Result record of the current object ---------------------------------------------------------

class ORVAlgorithm::LogStatus {
public:
    // The status is kept by reference and read when Write is called, so everything added to it
    // while the object is processed ends up in the record. All that is passed in must outlive this
    // object.
    LogStatus(ORVStatus& status, ORVObjectsStatus& objects, const ORVObject* source, const ORVObject* target)
        : status_(status), objects_(objects), source_(source), target_(target) {}

    // Into the objects status: unless disabled; an action-less OK is not recorded; a delete keeps no 3049.
    void Write() {
        if (!enabled) {
            return;
        }
        // Works on a copy: the caller still needs ObjectFailed in its own status to judge the
        // object after the record is written.
        ORVStatus status = status_;
        if (action == ORV::Delete) {
            status.DeleteNumber(ORVStatusNumber::ObjectFailed);
        }
        if (action == ORV::NoAction && status.IsOk()) {
            return;
        }
        // A record needs two objects, but a delete has no source; the shared invalid object stands
        // in for the absent side.
        static const ORVObject none;
        objects_.AddStatus(source_ ? *source_ : none, sourceName, target_ ? *target_ : none, targetName, status,
                           action);
    }

    KXString sourceName;
    KXString targetName;
    ORV::ActionType action = ORV::NoAction;
    // Switched off when a net-change hook drops an entry, so that the entry leaves no result.
    bool enabled = true;

private:
    ORVStatus& status_;
    ORVObjectsStatus& objects_;
    const ORVObject* source_;
    const ORVObject* target_;
};

// ---- Construction and accessors ------------------------------------------------------------------

ORVAlgorithm::ORVAlgorithm(uint32_t readBatchSize, uint32_t writeBatchSize, uint32_t& resumeCounter)
    : readBatchSize_(readBatchSize == 0 ? 1024 : readBatchSize),
      writeBatchSize_(writeBatchSize == 0 ? 1024 : writeBatchSize),
      resumeCounter_(&resumeCounter),
      canDeleteUnreferenced_(resumeCounter == 0) {}

ORVAlgorithm::~ORVAlgorithm() = default;

// The size can be changed during OnBeginTransfer alone, before the run derives its flush
// boundaries, its reservations and the permission to replay from it. At other times the call is
// refused with false.
bool ORVAlgorithm::SetWriteBatchSize(uint32_t size) noexcept {
    if (!inBeginHook_) {
        return false;
    }
    writeBatchSize_ = size;
    return true;
}

// Meant for hooks: the name goes into the record of the object being processed. Between objects
// there is no record and the call has no effect.
void ORVAlgorithm::SetSourceObjectName(const KXString& name) {
    if (currentRecord_) {
        currentRecord_->sourceName = name;
    }
}

void ORVAlgorithm::SetTargetObjectName(const KXString& name) {
    if (currentRecord_) {
        currentRecord_->targetName = name;
    }
}

// Adds an object's status to a wider one. The status comes by value because the printed source and
// target are attached to it first; a status that carries ObjectFailed goes without them. The
// warning flag is passed on even when the status itself is OK and is therefore not added.
void ORVAlgorithm::CheckStatus(ORVStatus& target, ORVStatus status) const {
    if (status.HasWarningMessages()) {
        target.SetHasWarningMessages(true);
    }
    if (!status.IsOk() && !status.Is(ORVStatusNumber::ObjectFailed)) {
        if (currentSource_) {
            status.SetContext(ORVLibMessageText(kSourceContext, KXFormatArgs()), ORVData(Printed(*currentSource_)));
        }
        if (currentTarget_) {
            status.SetContext(ORVLibMessageText(kTargetContext, KXFormatArgs()), ORVData(Printed(*currentTarget_)));
        }
    }
    if (!status.IsOk()) {
        target.Add(status);
    }
}

// ---- The transfer --------------------------------------------------------------------------------

void ORVAlgorithm::ForgetRun() {
    // Must come before the look-up is released, as it drops through lookUp_ what was asked ahead.
    EndReadAhead();
    lookUp_.reset();
    readAhead_.clear();
    sourceFilters_.clear();
    targetFilters_.clear();
    sourceOrderBy_ = KXString();
    crcFilePath = KXString();
    unreferencedKeyIndex_ = -1;
    referenced_.Clear();
    crcs_.Clear();
    crcWarnings_.clear();
    crcActive_ = false;
    currentCrc_ = nullptr;
}

// Gives back the reference that DataTransfer took with AddRef. It may be called twice, since the
// pointer is cleared with the release.
void ORVAlgorithm::ReleaseDelta() {
    if (delta_) {
        delta_->Release();
        delta_ = nullptr;
    }
    deltaProperties_ = nullptr;
}

void ORVAlgorithm::RunInternal() {
    try {
        // The returned bool is not needed: the outcome stays in runOk_ and status_.
        DataTransferInternal(ORVMatchContainer::gMatchClass(sourceClass_, targetClass_, false));
        // However the run noticed it (a failed look-up stops it too), a lost connection leaves as the loss,
        // so that its handler clears it before the next run.
        ThrowIfCommFailure();
    } catch (ORVCommFailureException&) {
        // A lost connection is the one exception that leaves this method, so that DataTransfer or
        // TransferOneDeferredAction can clean up and pass it on. The others become entries in
        // status_ and the caller goes on to its end steps.
        ForgetObject();
        throw;
    } catch (ORVStatus& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StatusException, &e, status_);
    } catch (KXException& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::CoreException, &e, status_);
    } catch (std::exception& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StdException, &e, status_);
    } catch (ORVCOMExceptionWithStack& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::ComErrorWithStack, &e, status_);
    } catch (orvcom::ComError& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::ComError, &e, status_);
    } catch (...) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::OtherException, nullptr, status_);
    }
    ForgetObject();
}

void ORVAlgorithm::ForgetObject() noexcept {
    // An exception may have left an object's pointers behind; the hooks still to come must not see them.
    currentSource_ = currentTarget_ = nullptr;
    currentRecord_ = nullptr;
    currentCrc_ = nullptr;
}

// Resets the state of the previous run. When an adapter error is already pending the run is
// refused before anything is touched: the pending error is taken and returned under kNotStarted,
// and no hook is fired, not even the end hook.
bool ORVAlgorithm::Start(ORVClass& source, ORVClass& target, bool* deltaFlushed, ORVStatus& refused) {
    // gGetError(false) looks at the pending adapter error and leaves it there; gGetError(true)
    // takes it away. The same pair is used throughout the transfer.
    if (ORVAdapter::gGetError(false).IsError()) {
        refused = ORVErrorAt(__FILE__, __LINE__, kNotStarted);
        refused.Add(ORVAdapter::gGetError(true));
        return false;
    }
    status_ = ORVStatus();
    sourceClass_ = &source;
    targetClass_ = &target;
    currentSource_ = currentTarget_ = nullptr;
    currentDeltaObject_ = ORVObject();
    deltaFlushed_ = deltaFlushed;
    if (deltaFlushed) {
        *deltaFlushed = false;
    }
    ReleaseDelta();
    abort_ = false;
    return true;
}

void ORVAlgorithm::FireBeginHook() {
    currentCrc_ = nullptr;
    // The flag opens SetWriteBatchSize for just the length of this hook.
    inBeginHook_ = true;
    hooks_.OnBeginTransfer(status_, *this);
    inBeginHook_ = false;
}

// SplitFilterText appends, so both filter lists have to be empty on entry; ForgetRun sees to that
// at the end of each run. The order is asked for after the filters and starts out empty.
void ORVAlgorithm::AskFilters() {
    KXString sourceText;
    KXString targetText;
    hooks_.OnGetFilters(status_, *sourceClass_, *targetClass_, sourceText, targetText);
    SplitFilterText(sourceText, sourceFilters_);
    SplitFilterText(targetText, targetFilters_);
    sourceOrderBy_ = KXString();
    hooks_.OnGetSourceOrderBy(status_, *sourceClass_, sourceOrderBy_);
}

// Runs one complete transfer. The end hook matches the begin hook on each path that reached the
// latter, even when the begin hook refused the run or the connection was lost. The early returns
// before it, such as a net change without a delta, fire neither.
ORVStatus ORVAlgorithm::DataTransfer(ORVClass& source, ORVClass& target,
                                     const KXSmartPtr<ORVPropertyCollection>& deltaProperties, bool& deltaFlushed) {
    if (ORVStatus refused; !Start(source, target, &deltaFlushed, refused)) {
        return refused;
    }
    ORVStatus collected;
    // Shared by each exit after a successful Start. Errors of a delta flush are collected apart
    // from status_ and become a pending adapter error at the very end, so they neither stop the
    // run nor appear in its result.
    auto finish = [&] {
        ForgetRun();
        ReleaseDelta();
        sourceClass_ = targetClass_ = nullptr;
        if (!collected.IsOk()) {
            ORVAdapter::gAddError(collected);
        }
    };

    if (dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip || dataTransferMode_ == NetChange) {
        // The question itself may record an adapter error, which ends the transfer here, before
        // any hook is called.
        const bool supported = source.vHasDeltaSupport();
        if (ORVAdapter::gGetError(false).IsError()) {
            finish();
            return ORVAdapter::gGetError(true);
        }
        const bool netChange = dataTransferMode_ == NetChange;
        // Net change without properties asks for the delta with none: what it reports goes nowhere.
        KXSmartPtr<ORVPropertyCollection> properties = deltaProperties;
        if (netChange && !properties) {
            properties = new ORVPropertyCollection;
        }
        if (supported && properties) {
            deltaProperties_ = properties;
            delta_ = source.GetConnection().vGetDelta(*deltaProperties_,
                                                      netChange ? ORVConnection::NetChange : ORVConnection::Resync);
            if (delta_) {
                // Holds the delta until ReleaseDelta, which finish calls on each way out.
                delta_->AddRef();
            }
        }
        if (netChange && !delta_) {
            finish();
            return ORVFatalAt(__FILE__, __LINE__, kNoDelta);
        }
        if (!netChange && delta_) {
            const ORVStatus flushed = delta_->vFlush(*deltaProperties_);
            // Flushed before the first object is read. A source that cannot flush counts as
            // flushed; any other failure is collected and the load goes on with deltaFlushed still
            // false.
            if (flushed.IsOk() || flushed.Is(kNotSupported)) {
                deltaFlushed = true;
            } else {
                collected.Add(flushed);
            }
        }
        if (!netChange && deltaProperties_) {
            collected.Add(ORVAdapter::gGetError(true));
        }
    }

    FireBeginHook();
    AskFilters();

    // A hook that answered HookHandled or an error, at the beginning or with the filters, replaces
    // the run; the end hook below still follows.
    if (!status_.Is(ORVStatusNumber::HookHandled) && !status_.IsError()) {
        try {
            RunInternal();
        } catch (ORVCommFailureException&) {
            hooks_.OnEndTransfer(status_, *this);
            finish();
            throw;
        }
    }
    // The end hook comes before finish, so it still finds both classes set. status_ outlives the
    // cleanup and is the answer.
    hooks_.OnEndTransfer(status_, *this);
    finish();
    return status_;
}

// ---- Deferred-action replay ----------------------------------------------------------------------

ORVStatus ORVAlgorithm::BeginDeferredActionsTransfer(ORVClass& source, ORVClass& target) {
    // Opens a series: the classes stay set for the TransferOneDeferredAction calls that follow,
    // until TerminateDeferredActionsTransfer clears them. The begin hook fires once for the
    // series, not once for each action.
    if (ORVStatus refused; !Start(source, target, nullptr, refused)) {
        return refused;
    }
    FireBeginHook();
    return status_;
}

ORVStatus ORVAlgorithm::TransferOneDeferredAction(const KXString& condition, bool& ok) {
    ok = false;
    currentDeltaObject_ = ORVObject();
    // Each action starts with a clean status, so the failure of one does not stop the next.
    status_ = ORVStatus();
    if (!sourceClass_ || !targetClass_) {
        // Not between BeginDeferredActionsTransfer and TerminateDeferredActionsTransfer.
        status_.Add(ORVErrorAt(__FILE__, __LINE__, kInvalidObject));
        return status_;
    }
    abort_ = false;
    AskFilters();
    // ReadFilter merges this condition into each source filter when the mode is DeferredActions.
    actionCondition_ = condition;
    try {
        RunInternal();
    } catch (ORVCommFailureException&) {
        // No end hook here, unlike DataTransfer: the series is still open and its end belongs to
        // TerminateDeferredActionsTransfer.
        ForgetRun();
        throw;
    }
    ok = runOk_;
    ForgetRun();
    return status_;
}

// Closes the series: fires the end hook while the classes are still set, then forgets them. A
// later TransferOneDeferredAction is refused with kInvalidObject.
ORVStatus ORVAlgorithm::TerminateDeferredActionsTransfer() {
    status_ = ORVStatus();
    hooks_.OnEndTransfer(status_, *this);
    sourceClass_ = targetClass_ = nullptr;
    actionCondition_ = KXString();
    return status_;
}

// ---- Deletes -------------------------------------------------------------------------------------

void ORVAlgorithm::DeleteAllTargets() {
    KXString name;
    // The process id makes the name differ between processes on one host: process 4711 uses
    // DeleteData-4711.
    name.Format(u"DeleteData-%d", static_cast<int32_t>(getpid()));
    ORVTransaction deleting(name, targetClass_->GetConnectionP(), ORV::Commit, &status_, &objectsStatus_);
    if (!deleting.IsActive()) {
        status_.Add(ORVAdapter::gGetError(true));
        return;
    }
    // All filters are tried, also after one has failed; the caller sees the errors in status_ and
    // stops before the load.
    for (const KXString& filter : targetFilters_) {
        status_.Add(targetClass_->DeleteObjects(filter));
    }
}

// Picks the target key by which references are compared: the first one that is not internal. With
// an internal key at 0 and an ordinary one at 1 the choice is 1. A class with internal keys alone
// can use key 0 only if a new object already knows its internal key, because the key of a fresh
// target must be computable too.
bool ORVAlgorithm::ChooseUnreferencedKey() {
    ORVClass& target = *targetClass_;
    if (target.GetNbKey() == 0) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kNoKey));
        return false;
    }
    for (uint32_t k = 0; k < target.GetNbKey(); ++k) {
        if (!target.GetKey(k).IsInternal()) {
            unreferencedKeyIndex_ = static_cast<int32_t>(k);
            return true;
        }
    }
    if (target.vIsInternalKeyAvailableOnNewObject()) {
        unreferencedKeyIndex_ = 0;
        return true;
    }
    status_.Add(ORVFatalAt(__FILE__, __LINE__, kNoCapability));
    return false;
}

// Needs a chosen key: an index of -1 would become a huge unsigned number in the cast. References
// and the targets read back must be hashed by the same key, or kept targets would look
// unreferenced.
uint64_t ORVAlgorithm::TargetKeyCrc(const ORVObject& target) const {
    ORVCrc64 crc;
    target.ComputeUniqueKeyCrc(static_cast<uint32_t>(unreferencedKeyIndex_), crc);
    return crc.GetValue();
}

// References are worth keeping only if the run reads the whole source. canDeleteUnreferenced_
// starts out false when the resume counter is not 0: the objects committed by the earlier run are
// skipped, so their targets would be missing from the list and be deleted.
bool ORVAlgorithm::KeepsReferences() const {
    return (dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip) && deleteMode_ == DeleteUnreferenced &&
           canDeleteUnreferenced_ && unreferencedKeyIndex_ >= 0;
}

// Marks a target as wanted, so the delete phase leaves it alone. Objects of a class that does not
// descend from the target class are ignored, as that phase reads the target class.
void ORVAlgorithm::AddObjectToReferencedList(const ORVObject& object) {
    if ((dataTransferMode_ != FullTransfer && dataTransferMode_ != CrcSkip) || !targetClass_ || !object.IsValid() ||
        !object.GetClassP()->vIsDescendentOf(targetClass_, true)) {
        return;
    }
    if (KeepsReferences()) {
        const uint64_t crc = TargetKeyCrc(object);
        referenced_.Add(crc);
        if (currentCrc_) {
            std::vector<uint64_t>& targets = currentCrc_->record.targetKeyCrcs;
            // A target saved twice is one target.
            if (std::find(targets.begin(), targets.end(), crc) == targets.end()) {
                targets.push_back(crc);
            }
        }
    }
    // ProcessObject passes on a CRC record only if it was marked here; without the mark the object
    // is not remembered as unchanged.
    if (currentCrc_) {
        currentCrc_->record.MarkSeen();
    }
}

void ORVAlgorithm::OutputObjectDeleted(const KXString& name) const {
    if (ORVCurrentVerboseMode == 0) {
        return;
    }
    const int32_t processed = static_cast<int32_t>(objectsProcessed_);
    // The source count is unknown (-1) or 0, so the message gives the running number without a
    // total.
    if (nbSourceObjects_ < 1) {
        const KXFormatArg args[] = {KXFormatArg(processed), KXFormatArg(name.c_str())};
        OutStream << ORVLibMessageText(kProcessed, KXFormatArgs(args));
    } else {
        const KXFormatArg args[] = {KXFormatArg(processed), KXFormatArg(nbSourceObjects_), KXFormatArg(name.c_str())};
        OutStream << ORVLibMessageText(kProcessedOf, KXFormatArgs(args));
    }
    OutStream << u"\n" << u"\n";
    OutStream.flush();
}

// Deletes one target with a result record of its own. Net change calls this in the middle of
// another object, so the outer record and target are saved and put back; between the two, hooks
// and CheckStatus see the object being deleted.
ORVStatus ORVAlgorithm::DeleteTarget(ORVObject& target) {
    const KXString key = target.GetUniqueKey(static_cast<uint32_t>(unreferencedKeyIndex_), u"-");
    ORVStatus deleted;
    LogStatus record(deleted, objectsStatus_, nullptr, &target);
    record.action = ORV::Delete;
    record.targetName = key;
    LogStatus* outer = currentRecord_;
    ORVObject* outerTarget = currentTarget_;
    currentRecord_ = &record;
    currentTarget_ = &target;
    CheckStatus(deleted, DeleteLookedUp(target));
    if (ORVCurrentVerboseMode != 0) {
        const KXFormatArg args[] = {KXFormatArg(key.c_str())};
        OutStream << ORVLibMessageText(kDeleted, KXFormatArgs(args)) << u"\n";
        OutStream.flush();
    }
    record.Write();
    currentRecord_ = outer;
    currentTarget_ = outerTarget;
    return deleted;
}

void ORVAlgorithm::DeleteTheseUnreferencedObjects(std::vector<ORVObject>& objects) {
    for (ORVObject& object : objects) {
        // Tried once: a target whose delete fails is not picked again when the phase reads anew.
        referenced_.Add(TargetKeyCrc(object));
        DeleteTarget(object);
    }
    // Emptied for the caller, which fills the same vector with the next chunk.
    objects.clear();
}

// Returns false when the whole transfer must stop, and true when the phase is done or does not
// apply. After a failed read it does not apply: the objects not read would leave their targets
// unreferenced, and good rows would be deleted.
bool ORVAlgorithm::DeleteUnreferencedTargets(ORVTransferBatch& batch, bool& failed) {
    if (!KeepsReferences() || status_.IsFatal() || ORVAdapter::gGetError(false).IsFatal() || readFailed_) {
        return true;
    }
    bool flushFailed = false;
    // The pending writes go out before the target is read, so the reader meets the run's own rows.
    status_.Add(batch.Flush(false, false, flushFailed, true));
    if (status_.Is(ORVStatusNumber::StopTransfer)) {
        return false;
    }
    if (ORVCurrentVerboseMode != 0) {
        OutStream << ORVLibMessageText(kDeleting, KXFormatArgs()) << u"\n";
        OutStream.flush();
    }
    ORVClass& target = *targetClass_;
    const uint32_t size = GetWriteBatchSize();
    for (const KXString& filter : targetFilters_) {
        uint32_t failures = 0;
        std::vector<ORVObject> pending;
        ORVIterator reader = target.GetIterator(filter, size);
        ORVStatus step = reader.GetNext();
        while (step.IsOk()) {
            // A full chunk is deleted before the current row is looked at. That row is not lost,
            // since the filter is read again from its start. The loop still ends: what was deleted
            // is gone, and what could not be deleted is now in the referenced list.
            if (pending.size() >= kDeleteChunk) {
                DeleteTheseUnreferencedObjects(pending);
                status_.Add(batch.Flush(false, false, flushFailed, true));
                if (status_.Is(ORVStatusNumber::StopTransfer)) {
                    return false;
                }
                // status_ gathers errors for the whole run, so once it holds one, each later chunk
                // of the filter counts as a failure too, even if its own deletes went well.
                if (status_.IsError()) {
                    failed = true;
                    if (++failures > kDeleteRetries) {
                        return false;
                    }
                    // A caller may supply its own wait; without one the thread sleeps for the ten
                    // seconds.
                    if (sleeper_) {
                        sleeper_(kDeletePause);
                    } else {
                        std::this_thread::sleep_for(std::chrono::seconds(kDeletePause));
                    }
                }
                // The deletes moved the rows: read the filter from the start.
                reader = target.GetIterator(filter, size);
                step = reader.GetNext();
                continue;
            }
            ORVObject object = reader.GetObject();
            if (!referenced_.Contains(TargetKeyCrc(object))) {
                pending.push_back(object);
            }
            step = reader.GetNext();
        }
        if (!step.Is(ORVStatusNumber::EndOfIteration)) {
            // A read that fails, or an iterator that did not open (its cause is the pending adapter error).
            status_.Add(step);
            status_.Add(ORVAdapter::gGetError(true));
        }
        // The rest, at most one chunk. For the last filter its commit is the final flush of
        // DataTransferInternal.
        DeleteTheseUnreferencedObjects(pending);
    }
    if (ORVCurrentVerboseMode != 0) {
        OutStream << ORVLibMessageText(kDeletedAll, KXFormatArgs()) << u"\n";
        OutStream.flush();
    }
    return true;
}

// ---- CRC file ------------------------------------------------------------------------------------

// The CRC file read on a thread of its own while the run starts (the source count, a preload of the
// targets): a file of a million records costs as much as the count. What it reports is taken where the
// file was always loaded, so that its warnings keep their place among the run's statuses.
class ORVAlgorithm::CrcLoad {
public:
    CrcLoad() = default;
    // The thread works on this very object through its captured pointer, so the object must be
    // neither copied nor moved.
    CrcLoad(const CrcLoad&) = delete;
    CrcLoad& operator=(const CrcLoad&) = delete;

    void Start(const KXString& path) {
        path_ = path;
        try {
            thread_ = std::jthread([this] {
                // Linux limits a thread name to 15 characters; this one has 12.
                pthread_setname_np(pthread_self(), "orv-crc-load");
                try {
                    loaded_ = crcs_.Load(path_);
                } catch (...) {
                    // An exception that left the thread function would end the process, so it is
                    // kept here and thrown again in TakeInto.
                    thrown_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the file is loaded in place.
        }
    }
    // True until TakeInto has joined the thread. The path is compared too: if crcFilePath has
    // changed since the start, PrepareCrc loads the new file itself and leaves this result unused.
    bool Started(const KXString& path) const { return thread_.joinable() && path_ == path; }
    // Waits for the load; an exception of the load is thrown here, as if the file were loaded in place.
    ORVStatus TakeInto(ORVCrcFile& crcs) {
        // The join comes first: until then the thread may still be writing the map, the status and
        // the exception.
        thread_.join();
        if (thrown_) {
            std::rethrow_exception(thrown_);
        }
        crcs = std::move(crcs_);
        return loaded_;
    }

private:
    KXString path_;
    ORVCrcFile crcs_;
    ORVStatus loaded_;
    std::exception_ptr thrown_;
    std::jthread thread_;  // last: joined before what it fills goes
};

bool ORVAlgorithm::UsesCrcFile() const {
    // Net change reads change-log entries, not the source objects the file keeps.
    return !crcFilePath.IsNull() && dataTransferMode_ != NetChange &&
           sourceClass_->GetAdapter().vHasObjectCrcSupport();
}

// Decides whether the run uses CRCs and gets the map ready: empty for a full transfer, loaded and
// checked for the other modes. It needs the key indexes, so it runs after they have been chosen.
void ORVAlgorithm::PrepareCrc(CrcLoad& early) {
    crcActive_ = UsesCrcFile();
    if (!crcActive_) {
        return;
    }
    if (dataTransferMode_ == FullTransfer) {
        // A full transfer rewrites everything, so the old file goes at the start. If the run
        // breaks off, no outdated record is left to make a later run skip an object.
        ORVCrcFile::Delete(crcFilePath);
    } else {
        status_.Add(early.Started(crcFilePath) ? early.TakeInto(crcs_) : crcs_.Load(crcFilePath));
        // A file that cannot vouch for its rows is as none: every row is read and none deleted on its
        // word; the run writes it anew.
        if (const ORVStatus trusted = crcs_.Check(CrcOwner()); !trusted.IsOk()) {
            status_.Add(trusted);
            crcs_.Clear();
        }
    }
    // The records the run makes spill beside the file they end in.
    crcs_.SpillBeside(crcFilePath);
    crcs_.SetRunBytes(crcRunBytes_);
    // The records are filed by the source key. Without a key the run goes on without CRCs and
    // reports a warning, not an error.
    if (sourceKeyIndex_ < 0) {
        crcActive_ = false;
        OutStream << ORVLibMessageText(kNoKey, KXFormatArgs()) << u":  " << ORVLibMessageText(kHandled, KXFormatArgs())
                  << u"\n";
        OutStream.flush();
        status_.Add(ORVWarningAt(__FILE__, __LINE__, kNoKey));
    }
}

uint64_t ORVAlgorithm::SourceKeyCrc(const ORVObject& source) const {
    ORVCrc64 key;
    source.ComputeUniqueKeyCrc(static_cast<uint32_t>(sourceKeyIndex_), key);
    return key.GetValue();
}

void ORVAlgorithm::ComputeCrc(const ORVObject& source, CrcWork& work, std::optional<uint64_t> keyCrc) const {
    ORVCrc64 object;
    source.ComputeObjectCrc(object);
    // The key CRC is taken from the read window when it was computed there; the object CRC is
    // computed on each call.
    work.key = keyCrc ? *keyCrc : SourceKeyCrc(source);
    work.record.objectCrc = object.GetValue();
}

// Names what the file's records belong to: both classes and the kind of delete they were written
// for. A resumed run set to DeleteUnreferenced keeps no references and is therefore entered as
// NoDelete. PrepareCrc compares this with the loaded file, so both uses must build it alike.
ORVCrcFileOwner ORVAlgorithm::CrcOwner() const {
    // The targets' keys are in the records only when the run keeps references.
    const int32_t written = KeepsReferences() ? DeleteUnreferenced : deleteMode_ == DeleteAll ? DeleteAll : NoDelete;
    return ORVCrcFileOwner{sourceClass_->GetName(), targetClass_->GetName(), written};
}

bool ORVAlgorithm::SkipsAsUnchanged(uint64_t keyCrc, uint64_t objectCrc) const {
    // An unchanged object touches its entry only when its targets are wanted: on a rerun over many
    // rows that entry is one more cache miss per object.
    if (!crcs_.IsUnchanged(keyCrc, objectCrc)) {
        return false;
    }
    // A record without targets cannot vouch for a reference: its object is processed.
    return !KeepsReferences() || crcs_.TargetCount(keyCrc) > 0;
}

// Returns true if the object can be skipped. Skipping still enters the targets stored in its
// record as referenced, or the delete phase would remove the rows of each unchanged object.
bool ORVAlgorithm::CheckCrc(const ORVObject& source, CrcWork& work, std::optional<uint64_t> keyCrc) {
    ComputeCrc(source, work, keyCrc);
    // Set before the decision, so that AddObjectToReferencedList can fill the record while the
    // object is saved. It points into the caller's local, hence the reset when the object is
    // skipped.
    currentCrc_ = &work;
    if (dataTransferMode_ == CrcSkip) {
        // Targets that cannot be read from the file cannot vouch for themselves: the object is processed.
        if (SkipsAsUnchanged(work.key, work.record.objectCrc) &&
            (!KeepsReferences() || crcs_.TargetKeyCrcs(work.key, storedTargets_))) {
            if (KeepsReferences()) {
                for (const uint64_t target : storedTargets_) {
                    referenced_.Add(target);
                }
            }
            currentCrc_ = nullptr;
            return true;
        }
        // The old record goes before the object is processed. The new one comes back through the
        // batch at the end of ProcessObject, so an object that fails on the way has no record and
        // is tried again by the next run.
        crcs_.Remove(work.key);
    } else if (dataTransferMode_ == DeferredActions) {
        crcs_.Remove(work.key);
    }
    return false;
}

void ORVAlgorithm::WriteCrcFile() {
    // After a fatal error or a broken read the map does not cover the source, so no file is
    // written.
    if (!crcActive_ || status_.IsFatal() || ORVAdapter::gGetError(false).IsFatal() || readFailed_) {
        return;
    }
    status_.Add(crcs_.Save(crcFilePath, CrcOwner(), crcWarnings_));
    crcWarnings_.clear();
}

// ---- The transfer proper -------------------------------------------------------------------------

bool ORVAlgorithm::DataTransferInternal(ORVMatch* match) {
    // Checks the match and the keys first, then prepares look-up, CRC map and write transaction,
    // reads all filters, deletes, commits and finishes. runOk_ is false from the start, so each
    // early return, and an exception too, leaves the run marked as failed.
    runOk_ = false;
    ORVClass& source = *sourceClass_;
    ORVClass& target = *targetClass_;
    unreferencedKeyIndex_ = -1;
    if (!match || ORVAdapter::gGetError(false).IsError()) {
        status_.Add(ORVAdapter::gGetError(true));
        return false;
    }

    targetKeyIndex_ = -1;
    if (targetMatchMode_ == KeyMatch || targetMatchMode_ == PreloadedKeyMatch) {
        // Mode 3 needs a usable key as much as mode 2: without one every look-up would fail.
        targetKeyIndex_ = match->GetKeyIndex();
        if (targetKeyIndex_ < 0 || static_cast<uint32_t>(targetKeyIndex_) >= target.GetNbKey()) {
            status_.Add(ORVFatalAt(__FILE__, __LINE__, kNoKey));
            return false;
        }
    }

    // Into a map of its own, taken over only if it would be loaded into an empty one: a run that stops
    // before keeps the map as it was; the load ends with the run, however it ends.
    CrcLoad crcLoad;
    if (dataTransferMode_ != FullTransfer && crcs_.Empty() && UsesCrcFile()) {
        crcLoad.Start(crcFilePath);
    }
    const bool fullRead = dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip;
    // -1 means unknown. The counts of the filters are added up: 400 and 600 give 1000, but one
    // filter that cannot be counted makes the whole total unknown.
    nbSourceObjects_ = -1;
    if (source.vHasFastCountSupport() && fullRead) {
        nbSourceObjects_ = 0;
        for (const KXString& filter : sourceFilters_) {
            const int32_t count = source.vGetCount(filter);
            if (count < 0) {
                nbSourceObjects_ = -1;
                break;
            }
            nbSourceObjects_ += count;
        }
    }

    processed_ = 0;
    // The refusals only add to status_; the IsError check further down ends the run. DeleteAll
    // also asks for canDeleteUnreferenced_, so a resumed run does not wipe out what the earlier
    // one has committed.
    if (deleteMode_ == 3) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kDeleteModeThree));
    } else if (deleteMode_ > 3) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kUnknownDeleteMode));
    } else if (deleteMode_ == DeleteAll && fullRead && canDeleteUnreferenced_) {
        // Before the load, in its own transaction: a load that fails afterwards leaves the target emptied.
        DeleteAllTargets();
    }
    if (dataTransferMode_ == NetChange ||
        (dataTransferMode_ != NetChange && deleteMode_ == DeleteUnreferenced && canDeleteUnreferenced_)) {
        // The result is not looked at, because a missing key has already put a fatal error into
        // status_. Net change needs the key to name and compare targets.
        ChooseUnreferencedKey();
    }

    // Prefers the first key that is not internal, falls back to key 0, and is -1 for a class
    // without keys.
    sourceKeyIndex_ = source.GetNbKey() == 0 ? -1 : 0;
    for (uint32_t k = 0; k < source.GetNbKey(); ++k) {
        if (!source.GetKey(k).IsInternal()) {
            sourceKeyIndex_ = static_cast<int32_t>(k);
            break;
        }
    }
    if (sourceKeyIndex_ < 0 && delta_ && !delta_->vHasDeleteSupport()) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kNoKey));
    }
    // The collecting point for all the checks above: nothing has been opened for writing yet,
    // apart from the DeleteAll transaction, which is over.
    if (status_.IsError()) {
        return false;
    }

    readAhead_.clear();
    fetchDue_ = false;
    lookUp_.reset();
    if (targetKeyIndex_ >= 0) {
        lookUp_ = std::make_unique<ORVTargetLookUp>(target, static_cast<uint32_t>(targetKeyIndex_));
    }
    if (targetMatchMode_ == PreloadedKeyMatch) {
        // Mode 3: the targets stay in memory for the look-ups.
        ORVVector preloaded;
        bool complete = true;
        for (const KXString& filter : targetFilters_) {
            ORVIterator targets = target.GetIterator(filter, GetReadBatchSize());
            const ORVStatus read = preloaded.AddObjects(targets, 0);
            status_.Add(read);
            // The preload can stand for the whole class only if no filter narrowed it and each
            // read succeeded. Otherwise a target may exist that is not in memory, and a miss there
            // proves nothing.
            complete = complete && filter.IsNull() && targets.IsValid() && read.IsOk();
        }
        lookUp_->Preload(preloaded, complete && preloaded.IsValid());
    }

    PrepareCrc(crcLoad);
    // The maps every read object enters, sized once from the count: grown entry by entry, each doubling
    // moves every slot into a table faulted in anew.
    if (nbSourceObjects_ > 0) {
        if (crcActive_) {
            crcs_.Reserve(static_cast<size_t>(nbSourceObjects_));
        }
        if (dataTransferMode_ == FullTransfer) {
            // A host that logs and lets go of the results at each transaction end (the server) holds a
            // write batch of them: a table for every source object would be the run's largest block.
            objectsStatus_.Reserve(std::min<size_t>(static_cast<size_t>(nbSourceObjects_), GetWriteBatchSize()));
        }
    }
    if (dataTransferMode_ != FullTransfer) {
        *resumeCounter_ = 0;
        canDeleteUnreferenced_ = true;
    }
    nbRead_ = 0;
    readsSinceFlush_ = 0;
    processedAtFlush_ = 0;
    readFailed_ = false;
    lastFlushFailed_ = false;
    // A replay repeats the objects of a failed batch one at a time. With a batch of one there is
    // nothing to split, and an ordered source is not replayed.
    const bool replayAllowed = fullRead && sourceOrderBy_.IsNull() && GetWriteBatchSize() > 1;

    KXString name;
    name.Format(u"ResyncData-%d", static_cast<int32_t>(getpid()));
    // Opened after the preparations, so the slow counts and preloads do not hold the write
    // transaction. The batch keeps using it until the end of this method.
    ORVTransaction write(name, target.GetConnectionP(), ORV::Commit, &status_, &objectsStatus_);
    if (!write.IsActive()) {
        status_.Add(ORVAdapter::gGetError(true));
        return false;
    }
    ORVTransferBatch batch(*this, write, delta_, sourceKeyIndex_, replayAllowed);

    bool failed = false;
    for (const KXString& filter : sourceFilters_) {
        if (!ReadFilter(filter, *match, batch, failed)) {
            return false;
        }
        if (delta_ && fullRead) {
            // Done after each filter has been read. A source that has no such flush is fine; any
            // other failure stops the transfer.
            const ORVStatus flushed = source.FlushObjects(*delta_, filter);
            if (!flushed.IsOk() && !flushed.Is(kNotSupported)) {
                status_.Add(flushed);
                status_.Add(ORVFatalAt(__FILE__, __LINE__, ORVStatusNumber::StopTransfer));
                return false;
            }
        }
    }
    currentSource_ = currentTarget_ = nullptr;
    ORVStatus last;
    // Called once, after the last filter and before the deletes, with no current object set.
    hooks_.OnAfterLastObject(last);
    status_.Add(last);

    if (!DeleteUnreferencedTargets(batch, failed)) {
        ThrowIfCommFailure();
        return false;
    }

    bool flushFailed = false;
    // The closing commit, also for the deletes of the last chunk.
    const ORVStatus committed = batch.Flush(true, false, flushFailed);
    lastFlushFailed_ = lastFlushFailed_ || flushFailed;
    status_.Add(committed);
    failed = failed || committed.IsError();
    // The last commit may have met the lost connection that the reads did not.
    ThrowIfCommFailure();

    // Written after the commit: a record saved earlier could vouch for a row that was then rolled
    // back, and the next run would skip its object.
    WriteCrcFile();
    if (dataTransferMode_ == NetChange) {
        // A failed commit fails no object, but its entries must stay in the log.
        FinishNetChange(failed || status_.IsError());
    }
    runOk_ = !failed && !status_.IsError();
    return runOk_;
}

void ORVAlgorithm::ThrowIfCommFailure() {
    // Looks at the globally recorded loss of connection, which code that returns a status may have
    // noted without throwing, and turns it into an exception.
    if (ORVCommFailureException failure = ORVCommFailureException::GetGlbCommFailureException();
        failure.GetStatus().IsError()) {
        throw failure;
    }
}

// Returns false if the whole transfer has to stop, and true if the next filter may be read, which
// includes a filter that broke off with a read error. Each turn of the loop handles pending
// errors, flushes if due, then takes one object, from the replay or from the reader.
bool ORVAlgorithm::ReadFilter(const KXString& filter, ORVMatch& match, ORVTransferBatch& batch, bool& failed) {
    ORVClass& source = *sourceClass_;
    const KXString condition =
        dataTransferMode_ == DeferredActions ? source.vMergeConditions(filter, actionCondition_) : filter;
    // Only the CRC file asks for the objects' CRCs.
    struct WantedCrcs {
        // Switches the CRCs off again on each way out of ReadFilter, exceptions included.
        ORVClass& source;
        const bool wanted;
        WantedCrcs(ORVClass& of, bool crcs) : source(of), wanted(crcs) {
            if (wanted) {
                source.WantObjectCrcs(true);
            }
        }
        ~WantedCrcs() {
            if (wanted) {
                source.WantObjectCrcs(false);
            }
        }
    } wantedCrcs(source, crcActive_);
    ORVIterator reader = dataTransferMode_ == NetChange
                             ? source.GetIterator(*delta_, condition, sourceOrderBy_, GetReadBatchSize())
                             : source.GetIterator(condition, sourceOrderBy_, GetReadBatchSize());
    // One buffer for the key values of all objects of this filter; it is sized once to the
    // attributes of the target key.
    std::vector<ORVData> keyValues;
    if (targetKeyIndex_ >= 0) {
        keyValues.resize(targetClass_->GetKey(static_cast<uint32_t>(targetKeyIndex_)).GetNbAttribute());
    }
    // Look-ups of a read batch together, where the target class reads many keys at once.
    const bool readAhead = lookUp_ && targetMatchMode_ == KeyMatch && dataTransferMode_ != NetChange &&
                           targetClass_->vHasPerformantCustomIteratorSupport();
    readAhead_.clear();
    // Nothing asked ahead outlives the reading: no query runs for a transfer that stopped.
    struct EndOfReading {
        ORVAlgorithm& algorithm;
        ~EndOfReading() { algorithm.EndReadAhead(); }
    } endOfReading{*this};
    bool exhausted = false;
    for (;;) {
        if (ORVAdapter::gGetError(false).IsError()) {
            status_.Add(ORVAdapter::gGetError(true));
            status_.Add(ORVFatalAt(__FILE__, __LINE__, ORVStatusNumber::StopTransfer));
            failed = true;
            return false;
        }
        ThrowIfCommFailure();
        status_.Add(ORVAdapter::gGetError(true));
        // These would still point at the locals of the previous ProcessObject call when the flush
        // below runs hooks.
        currentSource_ = currentTarget_ = nullptr;
        currentRecord_ = nullptr;
        // Comes before the next read, and once more after the last one. That final flush can start
        // a replay, so an exhausted filter is left only when nothing remains to be replayed.
        if (!FlushWhenDue(batch, exhausted)) {
            return false;
        }

        ORVObject object;
        std::optional<uint64_t> keyCrc;
        if (batch.Replaying()) {
            // Replayed objects were read and counted before: nbRead_ and processed_ stay as they
            // are, and the look-ahead window is not used for them.
            replayingOneByOne_ = true;
            object = batch.ReplayObject();
        } else {
            replayingOneByOne_ = false;
            if (exhausted) {
                return true;
            }
            ORVStatus read;
            if (readAhead) {
                if (readAhead_.empty()) {
                    FillReadAhead(reader, match);
                }
                // A refill holds at least one entry, if only the one that says the iteration has
                // ended, so front is valid.
                ReadAhead& next = readAhead_.front();
                read = std::move(next.read);
                object = std::move(next.object);
                keyCrc = next.keyCrc;
                // An adapter error that arose when this object was read ahead is raised again on
                // its turn, as if it had been read just now.
                if (!next.raised.IsOk()) {
                    ORVAdapter::gAddError(next.raised);
                }
                readAhead_.pop_front();
                // The CRC map's slot of an object a few reads on, fetched again while this one is worked
                // on: what the batch fetched at its start may be gone from the cache by now.
                if (readAhead_.size() > kCrcPrefetchDistance && readAhead_[kCrcPrefetchDistance].keyCrc) {
                    crcs_.Prefetch(*readAhead_[kCrcPrefetchDistance].keyCrc);
                }
                // The objects were made on the reading threads: unfetched, each meets its processing with a
                // miss at every step (its body, where its values lie, what they hold). Each read takes the
                // next objects one stage further, as a stage needs the one before it in the cache.
                for (uint32_t stage = 0; stage < kObjectPrefetchStages; ++stage) {
                    // Stage 0 goes to the third object from the front, stage 1 to the second and
                    // stage 2 to the first. One object thus passes stages 0, 1 and 2 in three
                    // successive reads.
                    if (const size_t at = kObjectPrefetchStages - 1 - stage; at < readAhead_.size()) {
                        readAhead_[at].object.Prefetch(stage);
                    }
                }
            } else {
                read = reader.GetNext();
            }
            ++readsSinceFlush_;
            if (read.Is(ORVStatusNumber::EndOfIteration)) {
                exhausted = true;
                continue;
            }
            if (read.Is(ORVStatusNumber::StopTransfer) || read.IsFatal()) {
                status_.Add(read);
                failed = true;
                return false;
            }
            // Failed reads count as well. The resume counter is compared with this position, so it
            // has to mean the same object in the next run.
            ++nbRead_;
            if (read.Is(ORVStatusNumber::ObjectFailed)) {
                status_.Add(read);
                failed = true;
                continue;
            }
            if (read.IsError()) {
                // This filter ends; the next one is read.
                status_.Add(read);
                failed = true;
                readFailed_ = true;
                return true;
            }
            if (!readAhead) {
                object = reader.GetObject();
            }
            // With a resume counter of 3000 the first 3000 reads are passed over. nbRead_ is not
            // reset between filters, so this holds across them, provided filters and source order
            // are the same as before.
            if (nbRead_ <= *resumeCounter_) {
                // Committed by an earlier run.
                continue;
            }
        }
        // Done leaves failed untouched: the object was skipped or dropped, which is no failure of
        // the run.
        switch (ProcessObject(std::move(object), match, batch, keyValues, keyCrc)) {
            case Verdict::Stop:
                failed = true;
                return false;
            case Verdict::Failed:
                failed = true;
                break;
            case Verdict::Go:
            case Verdict::Done:
                break;
        }
        if (abort_) {
            return false;
        }
    }
}

namespace {

// The read ends the filter's loop: its end, a stop, or a read error other than 3049.
bool EndsReading(const ORVStatus& read) {
    // Has to agree with the branches of ReadFilter. A read that ends the loop there must also
    // close the window here, or the iterator would be asked for more after its end. A single
    // failed object does neither.
    return read.Is(ORVStatusNumber::EndOfIteration) || read.Is(ORVStatusNumber::StopTransfer) || read.IsFatal() ||
           (read.IsError() && !read.Is(ORVStatusNumber::ObjectFailed));
}

}  // namespace

// Reads up to one batch into the window. The read that ends the filter is kept as its last entry,
// so the consumer meets it in its place.
void ORVAlgorithm::ReadWindow(ORVIterator& reader, std::deque<ReadAhead>& window) {
    for (uint32_t n = 0; n < GetReadBatchSize(); ++n) {
        ReadAhead& next = window.emplace_back();
        next.read = reader.GetNext();
        if (!EndsReading(next.read) && !next.read.Is(ORVStatusNumber::ObjectFailed) && !next.read.IsError()) {
            next.object = reader.GetObject();
            // Computed once, for the look-ups' choice of keys, the map's prefetches and the CRC check.
            if (SkipsUnchanged()) {
                next.keyCrc = SourceKeyCrc(next.object);
            }
        }
        // Taken after each read, so an error stays with the object that caused it and does not hit
        // the first object of the window.
        next.raised = ORVAdapter::gGetError(true);
        if (EndsReading(next.read)) {
            break;
        }
    }
}

// Moves the next window up, or reads one if there is none, and reads a further window while the
// look-up can ask ahead. The targets of that further window can then be fetched while the current
// one is processed.
void ORVAlgorithm::FillReadAhead(ORVIterator& reader, ORVMatch& match) {
    // What is pending belongs before the reads, as when each object is read in turn.
    const ORVStatus pending = ORVAdapter::gGetError(true);
    // Still set means that FetchTargets was not called for the ending window, so the answer to its
    // query is unused and has to go before another is taken.
    if (currentAsked_) {
        // No object of the batch that ends was looked up.
        lookUp_->DropAhead();
        currentAsked_ = false;
    }
    if (nextWindow_.empty()) {
        ReadWindow(reader, readAhead_);
    } else {
        readAhead_ = std::move(nextWindow_);
        // A moved-from deque is valid, but its content is unspecified; the clear makes it surely
        // empty.
        nextWindow_.clear();
    }
    // The keys are gathered only for a window that may be asked: none is until the next commit after a
    // write not the transfer's own.
    const auto askAhead = [&](const std::deque<ReadAhead>& window) {
        if (!lookUp_->MayFetchAhead()) {
            return false;
        }
        ORVKeyLists keys;
        WindowKeys(window, match, keys);
        return lookUp_->FetchAhead(std::move(keys), GetReadBatchSize());
    };
    if (lookUp_->CanFetchAhead() && !readAhead_.empty()) {
        // A window that was asked for while it was the next one is not asked a second time: the
        // short circuit keeps its query.
        currentAsked_ = nextAsked_ || askAhead(readAhead_);
        nextAsked_ = false;
        // Nothing is read past an entry that ends the filter.
        if (lookUp_->CanFetchAhead() && !EndsReading(readAhead_.back().read)) {
            ReadWindow(reader, nextWindow_);
            nextAsked_ = askAhead(nextWindow_);
        }
    }
    // Put back for the next turn of ReadFilter's loop; held apart until now, so that it was not
    // taken for an error of the first read.
    if (!pending.IsOk()) {
        ORVAdapter::gAddError(pending);
    }
    if (SkipsUnchanged()) {
        // The CRC map is met at random: the slots of the first objects are fetched now, each later one
        // a few reads before its turn (ReadFilter), instead of stalling on each object in turn.
        for (size_t at = 0; at < readAhead_.size() && at <= kCrcPrefetchDistance; ++at) {
            if (readAhead_[at].keyCrc) {
                crcs_.Prefetch(*readAhead_[at].keyCrc);
            }
        }
    }
    // The look-up forgets the targets of the old window. The flag makes the first object that
    // needs a target fetch those of the new one, so a window in which each object is skipped costs
    // no fetch here.
    lookUp_->ForgetWindow();
    fetchDue_ = true;
}

// Drops the window read ahead and its queries. Both the guard in ReadFilter and ForgetRun call it,
// so it has to work twice in a row and without a look-up.
void ORVAlgorithm::EndReadAhead() {
    nextWindow_.clear();
    currentAsked_ = nextAsked_ = false;
    if (lookUp_) {
        lookUp_->DropAllAhead();
    }
}

// With an empty map nothing can be unchanged, so the key CRCs are not computed ahead either.
bool ORVAlgorithm::SkipsUnchanged() const {
    return crcActive_ && dataTransferMode_ == CrcSkip && !crcs_.Empty();
}

// A forecast that changes nothing. CheckCrc can still decide otherwise, for instance when the
// stored targets cannot be read.
bool ORVAlgorithm::IsUnchanged(const ReadAhead& next) const {
    if (!SkipsUnchanged()) {
        return false;
    }
    CrcWork work;
    ComputeCrc(next.object, work, next.keyCrc);
    return SkipsAsUnchanged(work.key, work.record.objectCrc);
}

void ORVAlgorithm::WindowKeys(const std::deque<ReadAhead>& window, ORVMatch& match,
                              std::vector<std::vector<ORVData>>& keys) {
    // The window's slots of the CRC map are asked for together, before the first probe: one by one,
    // each probe would wait for memory in turn.
    for (const ReadAhead& next : window) {
        if (next.keyCrc) {
            crcs_.Prefetch(*next.keyCrc);
        }
    }
    std::vector<ORVData> key;
    for (const ReadAhead& next : window) {
        // Objects that will not be looked up need no target; a guess wrong either way costs a query.
        if (next.object.IsValid() && !IsUnchanged(next) &&
            targetClass_->GetObjectKey(key, next.object, &match, targetKeyIndex_).IsOk()) {
            // Appended to what the caller already has in the list. Objects whose key cannot be
            // formed are left out here and report their error on their own turn.
            keys.push_back(key);
        }
    }
}

// Fetches the targets of a whole window when its first look-up is due. If the query asked ahead
// gives nothing usable, the same keys are asked for directly.
void ORVAlgorithm::FetchTargets(const std::vector<ORVData>& keyValues, ORVMatch& match) {
    fetchDue_ = false;
    if (currentAsked_) {
        currentAsked_ = false;
        if (lookUp_->TakeAhead()) {
            return;
        }
    }
    // The current object has already left the window, so its key is put in front by hand.
    std::vector<std::vector<ORVData>> keys{keyValues};
    WindowKeys(readAhead_, match, keys);
    lookUp_->Fetch(keys, GetReadBatchSize());
}

ORVObject ORVAlgorithm::LookUpTarget(const std::vector<ORVData>& keyValues) {
    return lookUp_ ? lookUp_->Find(keyValues)
                   : targetClass_->GetObject(static_cast<uint32_t>(targetKeyIndex_), keyValues, false, 3);
}

ORVStatus ORVAlgorithm::DeleteLookedUp(ORVObject& target) {
    // Read before the delete, because the look-up is told how many writes there had been before
    // this one. ProcessObject does the same around Save.
    const uint64_t before = ORVTargetLookUp::WriteCount();
    const ORVStatus deleted = target.Delete();
    if (lookUp_) {
        lookUp_->Deleted(before, target);
    }
    return deleted;
}

// Flushes at a full write batch, after too many reads without a flush, during a replay and at the
// end of the filter. Returns false only if the flush asks for a stop.
bool ORVAlgorithm::FlushWhenDue(ORVTransferBatch& batch, bool exhausted) {
    const uint32_t size = GetWriteBatchSize();
    // A boundary flushes once, not again for every read that processes nothing after it.
    const bool boundary = processed_ != 0 && processed_ % size == 0 && processed_ != processedAtFlush_;
    // With a write batch of 100 the flush comes when processed_ is 100. Skipped objects leave it
    // at 100, which equals processedAtFlush_, so the next boundary is 200. Reads alone trigger a
    // flush once more than 10000 have passed.
    if (!boundary && readsSinceFlush_ <= kReadsPerFlush && !batch.Replaying() && !exhausted) {
        return true;
    }
    bool flushFailed = false;
    status_.Add(batch.Flush(false, true, flushFailed));
    lastFlushFailed_ = flushFailed;
    if (lookUp_ && !flushFailed) {
        lookUp_->Committed();
    }
    readsSinceFlush_ = 0;
    processedAtFlush_ = processed_;
    if (status_.Is(ORVStatusNumber::StopTransfer)) {
        return false;
    }
    // Objects skipped as committed by an earlier run stay settled: the counter never goes below them.
    const auto settle = [this] { *resumeCounter_ = std::max(*resumeCounter_, nbRead_); };
    // While a batch waits for its replay the counter stays where it was: a run that breaks off now
    // must read these objects again. During the replay AdvanceReplay tells when it may move.
    if (!batch.HasReplay()) {
        settle();
    }
    if (batch.Replaying()) {
        if (batch.AdvanceReplay()) {
            settle();
        }
    } else if (batch.HasReplay()) {
        // Notes in the results that a batch is repeated; the objects then come back one by one
        // through ReadFilter.
        objectsStatus_.AddStatus(ORVObject(), ORVObject(), ORVWarningAt(__FILE__, __LINE__, kReplayed), ORV::NoAction);
        batch.StartReplay();
    }
    return true;
}

// Turns an object's status into a verdict and takes the object out of the batch if it will not be
// written. Stop is tested first, then drop, then failure, because a dropped object usually carries
// ObjectFailed as well. The dropped flag lives across the calls for one object, so a later error
// gives Done and not Failed.
ORVAlgorithm::Verdict ORVAlgorithm::Evaluate(ORVStatus& objectStatus, ORVTransferBatch& batch,
                                             const ORVObject& source, bool& dropped) {
    if (objectStatus.Is(ORVStatusNumber::StopTransfer) || abort_ || objectStatus.IsFatal()) {
        CheckStatus(status_, objectStatus);
        return Verdict::Stop;
    }
    if (objectStatus.Is(ORVStatusNumber::DropObject)) {
        batch.DropLast(source);
        if (dataTransferMode_ == NetChange) {
            // A dropped entry is settled: it counts as processed and need not come back with the
            // next net change.
            batch.AddProcessedDeltaObject(currentDeltaObject_);
        }
        objectStatus.DeleteNumber(ORVStatusNumber::DropObject);
        dropped = true;
        // The drop mark itself has just been removed. If a failure is left beside it, the object
        // is finished here; a bare drop lets the caller go on.
        return objectStatus.Is(ORVStatusNumber::ObjectFailed) || objectStatus.IsError() ? Verdict::Done : Verdict::Go;
    }
    if (objectStatus.Is(ORVStatusNumber::ObjectFailed) || objectStatus.IsError()) {
        // The flag is set for each new object and can be cleared while it is processed; then a
        // failure is dropped from the batch, not kept for a deferred try.
        if (deferredErrorFlag_) {
            batch.MoveLastToDeferred(source);
        } else {
            batch.DropLast(source);
        }
        return dropped ? Verdict::Done : Verdict::Failed;
    }
    return Verdict::Go;
}

// Finds the target by hook or by key, and makes a new one if there is none. The source must
// already be in the batch, because a failing Evaluate takes the last entry out.
ORVAlgorithm::Verdict ORVAlgorithm::FindTarget(ORVObject& source, ORVObject& target, ORVMatch& match,
                                               ORVStatus& objectStatus, std::vector<ORVData>& keyValues,
                                               ORVTransferBatch& batch) {
    bool dropped = false;
    if (targetMatchMode_ == ManualMatch) {
        ORVStatus manual;
        manualMatchContext_ = 0;
        hooks_.OnManualMatch(manual, *this, source, target);
        if (!manual.IsOk()) {
            objectStatus.Add(manual);
        }
        if (const Verdict verdict = Evaluate(objectStatus, batch, source, dropped); verdict != Verdict::Go) {
            return verdict;
        }
    } else if (targetMatchMode_ == KeyMatch || targetMatchMode_ == PreloadedKeyMatch) {
        objectStatus.Add(targetClass_->GetObjectKey(keyValues, source, &match, targetKeyIndex_));
        if (const Verdict verdict = Evaluate(objectStatus, batch, source, dropped); verdict != Verdict::Go) {
            return verdict;
        }
        // Done at the first look-up of a window. Replayed objects are no part of the window and
        // are looked up singly.
        if (fetchDue_ && !replayingOneByOne_) {
            FetchTargets(keyValues, match);
        }
        target = LookUpTarget(keyValues);
        objectStatus.Add(ORVAdapter::gGetError(true));
        // A failed look-up stops the transfer. Taken for a miss, it would lead to a new target and
        // so to a second row for the same key.
        if (objectStatus.IsError()) {
            // The cause stays in the object's record; the transfer says that it stopped.
            ORVStatus stop = ORVFatalAt(__FILE__, __LINE__, ORVStatusNumber::StopTransfer);
            stop.Add(objectStatus);
            CheckStatus(status_, stop);
            return Verdict::Stop;
        }
    }
    // Reached with an invalid target after a miss, after a hook that matched nothing, or in a mode
    // that does not match at all: the object becomes an insert.
    if (!target.IsValid() && !MakeTarget(source, target, objectStatus, keyValues)) {
        CheckStatus(status_, objectStatus);
        return Verdict::Stop;
    }
    return Verdict::Go;
}

// Creates the new target, in a class named by the hook if it gives one. False means that the
// transfer cannot go on, because the class is unknown or not writable.
bool ORVAlgorithm::MakeTarget(const ORVObject& source, ORVObject& target, ORVStatus& objectStatus,
                              const std::vector<ORVData>& keyValues) {
    ORVStatus asked;
    KXString className;
    hooks_.OnGetTargetClass(asked, source, className);
    ORVClass* owner = targetClass_;
    if (asked.IsOk() && !className.IsNull()) {
        owner = targetClass_->GetConnection().GetClassP(className, true);
        if (!owner) {
            objectStatus.Add(ORVAdapter::gGetError(true));
            objectStatus.Add(ORVFatalAt(__FILE__, __LINE__, kUnknownClass, className));
            return false;
        }
    }
    target = owner->NewObject();
    if (ORVAdapter::gGetError(false).Is(kNotWritable)) {
        objectStatus.Add(ORVAdapter::gGetError(true));
        return false;
    }
    // The attribute positions come from the key of the target class, so they are not applied to an
    // object of another class.
    if (target.IsValid() && targetKeyIndex_ >= 0 && target.GetClassP() == targetClass_) {
        // Key attributes are copied on look-up only: the new target takes the values it was looked for by.
        const ORVKey& key = targetClass_->GetKey(static_cast<uint32_t>(targetKeyIndex_));
        for (uint32_t i = 0; i < key.GetNbAttribute() && i < keyValues.size(); ++i) {
            if (keyValues[i].GetType() != ORV::Undefined) {
                objectStatus.Add(target.SetData(static_cast<uint32_t>(key.GetAttributeOrder(i)), keyValues[i]));
            }
        }
    }
    return true;
}

// Carries one object through check, match, copy and save. An unchanged object leaves at the first
// test, before it enters the batch or is counted. From there on each return goes through the end
// lambda.
ORVAlgorithm::Verdict ORVAlgorithm::ProcessObject(ORVObject source, ORVMatch& match, ORVTransferBatch& batch,
                                                  std::vector<ORVData>& keyValues, std::optional<uint64_t> keyCrc) {
    CrcWork work;
    if (crcActive_ && CheckCrc(source, work, keyCrc)) {
        return Verdict::Done;
    }
    ORVObject target;
    deferredErrorFlag_ = true;
    currentSource_ = &source;
    currentTarget_ = &target;
    ORVStatus objectStatus;
    LogStatus record(objectStatus, objectsStatus_, &source, &target);
    currentRecord_ = &record;
    // The one way out: it writes the record, hands written objects and CRC records to the batch,
    // and clears the pointers to the locals of this call, which would dangle afterwards.
    auto end = [&](Verdict verdict) {
        record.Write();
        if (record.action != ORV::NoAction) {
            batch.AddWritten(source, target);
        }
        if (currentCrc_) {
            // Collected for the Save of the CRC file, which gets the keys of the objects that
            // ended with warnings.
            if (objectStatus.HasWarningMessages()) {
                crcWarnings_.insert(currentCrc_->key);
            }
            if (currentCrc_->record.IsSeen()) {
                batch.AddPendingCrc(currentCrc_->key, std::move(currentCrc_->record));
            }
            currentCrc_ = nullptr;
        }
        // Covers entries that went through; dropped ones were reported by Evaluate. A failed entry
        // is reported by neither, so it does not count as processed.
        if (dataTransferMode_ == NetChange && verdict == Verdict::Go) {
            batch.AddProcessedDeltaObject(currentDeltaObject_);
        }
        currentSource_ = currentTarget_ = nullptr;
        currentRecord_ = nullptr;
        return verdict;
    };

    bool dropped = false;
    if (dataTransferMode_ == NetChange) {
        // OnChangedObject replaces source by the object inside the entry, so the entry is held
        // separately.
        ORVObject entry = source;
        objectStatus = OnChangedObject(entry, source, target, record, match, keyValues);
        if (const Verdict verdict = Evaluate(objectStatus, batch, source, dropped); verdict != Verdict::Go) {
            return end(verdict);
        }
        batch.Add(source);
        if (!target.IsValid() && !MakeTarget(source, target, objectStatus, keyValues)) {
            CheckStatus(status_, objectStatus);
            return end(Verdict::Stop);
        }
    } else {
        batch.Add(source);
        if (const Verdict found = FindTarget(source, target, match, objectStatus, keyValues, batch);
            found != Verdict::Go) {
            return end(found);
        }
        objectsStatus_.Prefetch(source, target);
    }
    const bool existing = target.IsValid() && !target.IsNew();
    if (existing && dataTransferMode_ != NetChange && KeepsReferences()) {
        // Found for a source object: kept even when this object fails.
        referenced_.Add(TargetKeyCrc(target));
    }
    record.action = existing ? ORV::Update : ORV::Insert;
    // A replayed object was counted on its first pass; counting it again would shift the flush
    // boundaries.
    if (!replayingOneByOne_) {
        ++processed_;
        ++objectsProcessed_;
        targetClass_->GetConnection().IncObjectGroup();
    }

    hooks_.OnBeforeTransferObject(objectStatus, *this, source, target);
    // The hook refused the object or did the work itself. The after hook still runs, so both hooks
    // come in pairs.
    if (objectStatus.IsError() || objectStatus.Is(ORVStatusNumber::HookHandled)) {
        hooks_.OnAfterTransferObject(objectStatus, *this, source, target);
        // Taken care of by the hook: not a failure.
        objectStatus.DeleteNumber(ORVStatusNumber::HookHandled);
        return end(Evaluate(objectStatus, batch, source, dropped));
    }

    Verdict verdict = Evaluate(objectStatus, batch, source, dropped);
    if (verdict == Verdict::Go) {
        if (!target.IsValid()) {
            objectStatus.Add(ORVErrorAt(__FILE__, __LINE__, kInvalidObject));
        } else {
            objectStatus.Add(target.CopyFrom(source, true, &match));
        }
        // Evaluated at once, so that an object whose copy failed is neither offered to the save
        // hooks nor saved.
        verdict = Evaluate(objectStatus, batch, source, dropped);
    }
    if (verdict == Verdict::Go) {
        // A status of its own lets the after-save hook see the result of the save alone; it joins
        // the object's status afterwards.
        ORVStatus saved;
        hooks_.OnBeforeSave(saved, *this, source, target);
        if (!saved.IsError() && !saved.Is(ORVStatusNumber::HookHandled)) {
            const uint64_t before = ORVTargetLookUp::WriteCount();
            const ORVStatus written = target.Save();
            if (lookUp_) {
                // Keeps the look-up in step with the table, so that a later object with the same
                // key finds this target.
                lookUp_->Saved(before, keyValues, target, record.action == ORV::Insert, !written.IsError());
            }
            saved.Add(written);
        }
        saved.DeleteNumber(ORVStatusNumber::HookHandled);
        hooks_.OnAfterSave(saved, *this, source, target);
        objectStatus.Add(saved);
    }
    hooks_.OnAfterTransferObject(objectStatus, *this, source, target);
    if (objectStatus.Is(ORVStatusNumber::StopTransfer)) {
        abort_ = true;
    }
    // A verdict other than Go was already acted on, and a second evaluation would take another
    // entry out of the batch. The exception is a stop raised by the after hook, which must
    // override a mere failure.
    if (verdict == Verdict::Go || (abort_ && verdict != Verdict::Stop)) {
        verdict = Evaluate(objectStatus, batch, source, dropped);
    }
    return end(verdict);
}

// ---- Net change ----------------------------------------------------------------------------------

ORVStatus ORVAlgorithm::OnChangedObject(ORVObject& entry, ORVObject& source, ORVObject& target, LogStatus& record,
                                        ORVMatch& match, std::vector<ORVData>& keyValues) {
    // Positions of the three log attributes, looked up with the first entry and kept. An attribute
    // that is missing reads as undefined below.
    if (deltaOrders_[0] < 0) {
        const ORVClass& log = *entry.GetClassP();
        deltaOrders_[0] = log.GetAttributeOrder(u"status");
        deltaOrders_[1] = log.GetAttributeOrder(u"previous");
        deltaOrders_[2] = log.GetAttributeOrder(u"current");
    }
    const auto read = [&](int32_t order) {
        return order < 0 ? ORVData() : entry.GetData(static_cast<uint32_t>(order));
    };
    const ORVData stateData = read(deltaOrders_[0]);
    // An unreadable state becomes -1, which matches no case and ends in the default branch.
    const int32_t state = stateData.GetType() == ORV::Undefined || stateData.IsNull() ? -1 : stateData.AsInteger(-1);
    const ORVObject previous = read(deltaOrders_[1]).AsObject();
    const ORVObject current = read(deltaOrders_[2]).AsObject();
    currentDeltaObject_ = entry;
    // A deleted object has no current version, so its last known one stands for it.
    source = state == ORVDeltaObject::Deleted ? previous : current;
    target = ORVObject();

    ORVStatus m;
    if (targetMatchMode_ == ManualMatch) {
        // Tells the hook which version it is matching: 2 for the current one, 1 for the previous
        // one.
        manualMatchContext_ = state == ORVDeltaObject::Inserted ? 2 : 1;
        hooks_.OnManualMatch(m, *this, state == ORVDeltaObject::Inserted ? current : previous, target);
        manualMatchContext_ = 0;
        if (state == ORVDeltaObject::Updated) {
            if (m.IsError() && !m.Is(ORVStatusNumber::DropObject)) {
                return m;
            }
            // An update whose old version has no target is still an update: the hook's failure is
            // forgotten and the current version is matched further down.
            m.DeleteNumber(ORVStatusNumber::ObjectFailed);
            m.DeleteNumber(ORVStatusNumber::DropObject);
        } else if (m.IsError()) {
            return m;
        }
    } else if (source.IsValid()) {
        // Updates and deletes reach the target the source object was transferred to, found by its key.
        if (targetKeyIndex_ >= 0) {
            m.Add(targetClass_->GetObjectKey(keyValues, source, &match, targetKeyIndex_));
            if (m.IsError()) {
                return m;
            }
            target = LookUpTarget(keyValues);
            m.Add(ORVAdapter::gGetError(true));
            if (m.IsError()) {
                return m;
            }
        }
        // A delete without a target is not given a new one; it ends in the kMissingObject warning.
        if (!target.IsValid() && state != ORVDeltaObject::Deleted && !MakeTarget(source, target, m, keyValues)) {
            return m;
        }
    }

    hooks_.OnChangedObject(m, *this, entry, source, target);

    // An OK for an insert or update means that ProcessObject goes on to copy and save. For a
    // delete there is nothing to save, so the standard handling deletes here on OK as well. Other
    // answers go back as they are.
    if (m.Is(kUseDefault) || (m.IsOk() && state == ORVDeltaObject::Deleted)) {
        m = ORVStatus();
        switch (state) {
            case ORVDeltaObject::Inserted:
                break;
            case ORVDeltaObject::Updated:
                if (targetMatchMode_ == ManualMatch) {
                    ORVObject moved;
                    manualMatchContext_ = 2;
                    hooks_.OnManualMatch(m, *this, current, moved);
                    manualMatchContext_ = 0;
                    if (m.IsOk()) {
                        // Suppose the old version matched target 17 and the new one matches 18:
                        // the keys differ, 17 is deleted and 18 becomes the target to write. With
                        // equal keys the one target is simply updated.
                        const bool sameKey =
                            moved.IsValid() && target.IsValid() &&
                            moved.GetUniqueKey(static_cast<uint32_t>(unreferencedKeyIndex_), u"-") ==
                                target.GetUniqueKey(static_cast<uint32_t>(unreferencedKeyIndex_), u"-");
                        if (target.IsValid() && !sameKey) {
                            // The object moved to another target: the old one goes.
                            DeleteTarget(target);
                        }
                        target = moved;
                    } else if (m.Is(ORVStatusNumber::ObjectFailed) && target.IsValid()) {
                        ++processed_;
                        ++objectsProcessed_;
                        const KXString key = target.GetUniqueKey(static_cast<uint32_t>(unreferencedKeyIndex_), u"-");
                        OutputObjectDeleted(key);
                        // The current version no longer has a target, so the object's own record
                        // becomes that of a delete.
                        record.action = ORV::Delete;
                        record.targetName = key;
                        m.Add(DeleteLookedUp(target));
                    }
                }
                break;
            case ORVDeltaObject::Deleted:
                ++processed_;
                ++objectsProcessed_;
                record.action = ORV::Delete;
                if (target.IsValid()) {
                    const KXString key = target.GetUniqueKey(static_cast<uint32_t>(unreferencedKeyIndex_), u"-");
                    OutputObjectDeleted(key);
                    record.targetName = key;
                    m.Add(DeleteLookedUp(target));
                } else {
                    m.Add(ORVWarningAt(__FILE__, __LINE__, kMissingObject));
                }
                if (!m.IsError()) {
                    // The entry is settled: dropped, not failed.
                    m.Add(ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::ObjectFailed));
                    m.Add(ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::DropObject));
                }
                break;
            default:
                // An unknown state cannot be applied, so the entry is dropped and does not hold up
                // the others.
                m = ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::ObjectFailed);
                m.Add(ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::DropObject));
                break;
        }
    } else if (m.Is(ORVStatusNumber::DropObject)) {
        // Dropped by the hook: the entry counts as processed but leaves no result record.
        ++processed_;
        ++objectsProcessed_;
        record.enabled = false;
    }
    return m;
}

// Clears the log entries only if nothing failed. The reset has its own condition: it is done even
// after single failures, provided the last flush went through and nothing fatal is pending.
void ORVAlgorithm::FinishNetChange(bool failed) {
    if (!failed) {
        const ORVStatus cleared = delta_->vDeleteAll();
        if (!cleared.IsOk() && !cleared.Is(kNotSupported)) {
            status_.Add(cleared);
        }
    }
    if (!lastFlushFailed_ && !status_.IsFatal() && !ORVAdapter::gGetError(false).IsFatal() && deltaProperties_) {
        const ORVStatus reset = delta_->vReset(*deltaProperties_);
        // Only a reset that succeeded, or that the source does not know, is reported to the caller
        // as flushed.
        if (reset.IsOk() || reset.Is(kNotSupported)) {
            if (deltaFlushed_) {
                *deltaFlushed_ = true;
            }
        } else {
            status_.Add(reset);
        }
    }
}
