/*
 * Settles what an open write batch leaves to be done once its transaction ends. Objects, CRC
 * records and change-log entries gather in lists, and Flush ends the transaction and lets its
 * outcome decide what becomes of them. After a success the CRC records enter the algorithm's map
 * and the entries are deleted; after a failure the objects are queued for a replay, reported as
 * deferred actions, or have their result records marked with 3092. The handler set in the
 * constructor shares marksLostWrites_ and writtenLost_ with Flush, which therefore sets both
 * before it ends the transaction.
 */
#include "engine/ORVTransferBatch.h"

#include "engine/ORVObjectsStatus.h"
#include "model/ORVClass.h"
#include "model/ORVDelta.h"
#include "model/ORVTransaction.h"

namespace {
constexpr int32_t kNotSupported = 3011;
constexpr int32_t kCommitLost = 3092;
constexpr int32_t kUseDefault = 3110;
}  // namespace

ORVTransferBatch::ORVTransferBatch(ORVAlgorithm& algorithm, ORVTransaction& transaction, ORVDelta* delta,
                                   int32_t sourceKeyIndex, bool replayAllowed)
    : algorithm_(algorithm),
      transaction_(transaction),
      delta_(delta),
      sourceKeyIndex_(sourceKeyIndex),
      replayAllowed_(replayAllowed),
      mode_(algorithm.GetDataTransferMode()),
      firstRecord_(algorithm.GetObjectsStatus().Count()) {
    // The handler captures `this`, so the destructor has to replace it before the members go.
    // Outside a flush marksLostWrites_ is false and a call does nothing.
    transaction_.SetLostWritesHandler([this] {
        if (marksLostWrites_) {
            MarkWrittenLost();
        }
    });
}

ORVTransferBatch::~ORVTransferBatch() {
    transaction_.SetLostWritesHandler({});
}

void ORVTransferBatch::Add(const ORVObject& source) {
    // referenced_ feeds the deferred actions, whose default condition is built from the source
    // key; batchObjects_ serves the replay alone, so an object later taken out of referenced_ is
    // still replayed.
    if (mode_ != ORVAlgorithm::DeferredActions && sourceKeyIndex_ >= 0) {
        referenced_.push_back(source);
        lastAdded_ = true;
    }
    if (replayAllowed_) {
        batchObjects_.push_back(source);
    }
}

void ORVTransferBatch::DropLast(const ORVObject& source) {
    if (mode_ != ORVAlgorithm::DeferredActions && lastAdded_ && sourceKeyIndex_ >= 0 && !referenced_.empty() &&
        referenced_.back().GetInternalObjectP() == source.GetInternalObjectP()) {
        referenced_.pop_back();
    }
}

// Moves the object from the list reported only when the batch fails to the one that the next full
// flush reports whatever its outcome.
void ORVTransferBatch::MoveLastToDeferred(const ORVObject& source) {
    if (mode_ == ORVAlgorithm::DeferredActions || !lastAdded_ || sourceKeyIndex_ < 0) {
        return;
    }
    if (!referenced_.empty() && referenced_.back().GetInternalObjectP() == source.GetInternalObjectP()) {
        deferred_.push_back(referenced_.back());
        referenced_.pop_back();
    }
    lastAdded_ = false;
}

void ORVTransferBatch::AddProcessedDeltaObject(const ORVObject& entry) {
    if (mode_ == ORVAlgorithm::NetChange && deltaObjectsOn_ && delta_) {
        deltaObjects_.push_back(entry);
    }
}

// Predicts, before the commit, the branch that Flush takes after a failure, so the conditions here
// and there have to change together. A replay settles the batch when it has objects to queue, or
// when nothing was written that could be lost. A failure during a replay finds replay_ still
// filled, so it is left to the deferred actions, which need a source key and a change log.
bool ORVTransferBatch::SettlesFailure(bool replayable) const {
    if (mode_ == ORVAlgorithm::DeferredActions) {
        return false;
    }
    if (replayable && replayAllowed_ && replay_.empty()) {
        return !batchObjects_.empty() || written_.empty();
    }
    return sourceKeyIndex_ >= 0 && delta_ != nullptr;
}

ORVStatus ORVTransferBatch::Flush(bool commit, bool replayable, bool& flushFailed, bool restartOnly) {
    const bool settlesFailure = SettlesFailure(replayable);
    // Decided before the commit: the connection's after-end hooks, which may log the records and let
    // go of them, must see lost writes as lost.
    writtenLost_ = false;
    marksLostWrites_ = !restartOnly && !settlesFailure;
    ORVStatus result = commit ? transaction_.Commit() : transaction_.Restart();
    marksLostWrites_ = false;
    const bool failed = result.IsError();
    // The flag is only ever set here, so a failure the caller noted earlier outlives a later
    // success.
    if (failed) {
        flushFailed = true;
    }
    if (restartOnly) {
        return result;
    }
    ORVStatus reported;
    if (mode_ != ORVAlgorithm::DeferredActions) {
        if (sourceKeyIndex_ >= 0) {
            reported.Add(ReportDeferredActions(deferred_));
            deferred_.clear();
        }
        if (failed) {
            if (replayable && replayAllowed_ && replay_.empty()) {
                replay_ = batchObjects_;
                if (!replay_.empty()) {
                    // The rollback undid the batch and the replay writes each of its objects again, with
                    // a result of its own (its target is found or made anew): the first results would
                    // count every object twice.
                    algorithm_.GetObjectsStatus().Truncate(firstRecord_);
                }
            } else if (sourceKeyIndex_ >= 0) {
                reported.Add(ReportDeferredActions(referenced_));
            }
        }
        referenced_.clear();
        batchObjects_.clear();
    }
    // writtenLost_ tells whether the handler has marked the records already during the commit.
    if (failed && !settlesFailure && !writtenLost_) {
        // Failed where the connection ended no commit: the next begin, or a transaction already gone.
        MarkWrittenLost();
    }
    written_.clear();
    // Counted after the marking, which may add records of its own: a later Truncate must go back
    // to the start of the next batch and no further.
    firstRecord_ = algorithm_.GetObjectsStatus().Count();
    if (!failed) {
        // The keys fall anywhere in a large map: their places are fetched a few keys ahead.
        constexpr size_t kAhead = 8;
        // With 20 records, i = 0 prefetches the key of record 8 and i = 11 that of record 19; from
        // i = 12 on nothing is left to prefetch.
        for (size_t i = 0; i < pendingCrcs_.size(); ++i) {
            if (i + kAhead < pendingCrcs_.size()) {
                algorithm_.crcs_.Prefetch(pendingCrcs_[i + kAhead].first);
            }
            algorithm_.crcs_.Record(pendingCrcs_[i].first, std::move(pendingCrcs_[i].second));
        }
    }
    // Dropped after a failure too, so that no CRC enters the map for a write that was rolled back.
    pendingCrcs_.clear();
    if (mode_ == ORVAlgorithm::NetChange && deltaObjectsOn_) {
        if (failed) {
            // Their entries stay in the change log for the next run.
            deltaObjects_.clear();
        } else {
            reported.Add(FlushDeltaObjects());
        }
    }
    // Errors from the reporting join only here, so that `failed` and all that hangs on it follow
    // the end of the transaction alone.
    result.Add(reported);
    return result;
}

void ORVTransferBatch::MarkWrittenLost() {
    writtenLost_ = true;
    auto& records = algorithm_.GetObjectsStatus().Get();
    for (const auto& [source, target] : written_) {
        const auto found = records.find({source.GetInternalObjectP(), target.GetInternalObjectP()});
        if (found == records.end()) {
            // A pair written twice in the batch comes by twice; the test keeps its record from
            // getting the message again.
            algorithm_.GetObjectsStatus().AddStatus(source, target, ORVErrorFromMessage(kCommitLost), ORV::NoAction);
        } else if (!found->second.status.Is(kCommitLost)) {
            found->second.status.Add(ORVErrorFromMessage(kCommitLost));
        }
    }
}

// Without a change log nothing is reported and the status stays OK. The first error ends the loop,
// and the objects after it get no deferred action.
ORVStatus ORVTransferBatch::ReportDeferredActions(const std::vector<ORVObject>& objects) {
    ORVStatus status;
    if (!delta_) {
        return status;
    }
    ORVClass& source = *algorithm_.GetSourceClassP();
    for (const ORVObject& object : objects) {
        if (status.IsError()) {
            break;
        }
        KXString condition;
        algorithm_.UE().OnGetDeferredActionCondition(status, object, condition);
        // The hook may supply the condition itself; this answer asks for the one built from the
        // source key instead. The status is reset so that the answer does not reach the caller as
        // a result.
        if (status.Is(kUseDefault)) {
            status = ORVStatus();
            std::vector<ORVData> values;
            status.Add(object.GetKey(static_cast<uint32_t>(sourceKeyIndex_), values));
            if (!status.IsError()) {
                condition = source.ConditionFromKey(static_cast<uint32_t>(sourceKeyIndex_), values);
            }
        }
        if (!status.IsError()) {
            algorithm_.UE().OnAddDeferredAction(status, 0, KXString(), KXString(), KXString(), condition);
        }
    }
    return status;
}

// An answer of kNotSupported is no error: it turns the deletion off for good, which ends this loop
// and stops AddProcessedDeltaObject from collecting more. Other failures are gathered while the
// remaining entries are still tried. delta_ needs no test, as entries are collected only where it
// is set.
ORVStatus ORVTransferBatch::FlushDeltaObjects() {
    ORVStatus collected;
    for (const ORVObject& entry : deltaObjects_) {
        if (!deltaObjectsOn_) {
            break;
        }
        const ORVStatus removed = delta_->vDelete(entry);
        if (removed.Is(kNotSupported)) {
            deltaObjectsOn_ = false;
        } else if (!removed.IsOk()) {
            collected.Add(removed);
        }
    }
    deltaObjects_.clear();
    return collected;
}

// With three queued objects the first two calls move to positions 1 and 2 and return false; the
// third ends the replay. Emptying replay_ matters beyond that: Flush queues a failed batch only
// while it is empty.
bool ORVTransferBatch::AdvanceReplay() {
    if (++replayPosition_ < replay_.size()) {
        return false;
    }
    replay_.clear();
    replayPosition_ = 0;
    replaying_ = false;
    return true;
}
