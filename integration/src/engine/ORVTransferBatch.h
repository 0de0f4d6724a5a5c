// The bookkeeping of the write batch in progress of one transfer: which source objects it holds (to
// replay them one at a time when its commit fails), which become deferred actions, which result
// records lose their writes when a commit fails for good, and what only a commit makes valid: the
// CRC records of its objects and the removal of their change-log entries.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/ORVAlgorithm.h"
#include "engine/ORVCrcFile.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

class ORVDelta;
class ORVTransaction;

class ORVTransferBatch {
public:
    // Marks its lost writes through the transaction's lost-writes handler while it lives.
    ORVTransferBatch(ORVAlgorithm& algorithm, ORVTransaction& transaction, ORVDelta* delta, int32_t sourceKeyIndex,
                     bool replayAllowed);
    ~ORVTransferBatch();
    ORVTransferBatch(const ORVTransferBatch&) = delete;
    ORVTransferBatch& operator=(const ORVTransferBatch&) = delete;

    void Add(const ORVObject& source);
    void DropLast(const ORVObject& source);
    void MoveLastToDeferred(const ORVObject& source);
    // The result record of an object written in this batch.
    void AddWritten(const ORVObject& source, const ORVObject& target) { written_.emplace_back(source, target); }
    // Enters the CRC map when the batch commits.
    void AddPendingCrc(uint64_t sourceKeyCrc, ORVCrcRecord&& record) {
        pendingCrcs_.emplace_back(sourceKeyCrc, std::move(record));
    }
    // Net change: the entry leaves the change log when the batch commits.
    void AddProcessedDeltaObject(const ORVObject& entry);

    // Commits (or restarts) the transaction. A failed batch is queued for the replay when `replayable`
    // and replay is allowed, else its referenced objects become deferred actions; objects neither
    // replayed nor reported get Error 3092 in their records, before the connection's after-end hooks.
    // `restartOnly` only restarts the transaction and keeps the lists.
    ORVStatus Flush(bool commit, bool replayable, bool& flushFailed, bool restartOnly = false);
    ORVStatus ReportDeferredActions(const std::vector<ORVObject>& objects);

    bool Replaying() const noexcept { return replaying_; }
    bool HasReplay() const noexcept { return !replay_.empty(); }
    const ORVObject& ReplayObject() const { return replay_[replayPosition_]; }
    // The replay starts at the first queued object.
    void StartReplay() noexcept {
        replaying_ = true;
        replayPosition_ = 0;
    }
    // Moves the replay on; true when it has ended.
    bool AdvanceReplay();

private:
    // Whether a failed commit leaves the batch's writes to the replay or to deferred actions.
    bool SettlesFailure(bool replayable) const;
    // Error 3092 in the records of the batch's writes (a record of its own for one already let go of).
    void MarkWrittenLost();
    ORVStatus FlushDeltaObjects();

    ORVAlgorithm& algorithm_;
    ORVTransaction& transaction_;
    ORVDelta* delta_;
    int32_t sourceKeyIndex_;
    bool replayAllowed_;
    ORVAlgorithm::DataTransferMode mode_;
    std::vector<ORVObject> replay_;
    size_t replayPosition_ = 0;
    bool replaying_ = false;
    std::vector<ORVObject> referenced_;
    std::vector<ORVObject> deferred_;
    std::vector<ORVObject> batchObjects_;
    bool lastAdded_ = false;
    std::vector<std::pair<ORVObject, ORVObject>> written_;
    // While a flush that would lose its writes commits; then whether they were marked.
    bool marksLostWrites_ = false;
    bool writtenLost_ = false;
    // The result records before the batch's first: those after it are the batch's.
    size_t firstRecord_ = 0;
    std::vector<std::pair<uint64_t, ORVCrcRecord>> pendingCrcs_;
    // Off once the change log answers that it cannot delete entries.
    bool deltaObjectsOn_ = true;
    std::vector<ORVObject> deltaObjects_;
};
