// ORVAlgorithm: one data transfer from a source class to a target class of any two connections. The
// source is read in read batches, each object's target is found (or made), filled through the match
// and saved inside the write transaction "ResyncData-<pid>", committed at every write batch boundary.
//
//   uint32_t resume = 0;                                  // kept by the host between runs of an action
//   ORVAlgorithm transfer(500, 1000, resume);
//   transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
//   transfer.UE().Advise(&scriptHooks);                   // ORVAlgorithmUE
//   bool deltaFlushed = false;
//   ORVStatus result = transfer.DataTransfer(*source, *target, nullptr, deltaFlushed);
//   for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) ...
//
// - Target match modes: 0 every object gets a new target; 1 OnManualMatch supplies it; 2 found by
//   the match's key (ORVMatch::GetKeyIndex; Fatal 3060 before anything is read without one); 3 the
//   same, with every target read beforehand. A target made new in modes 2 and 3 gets the key values
//   of its source before the copy, so that the next run finds it.
// - A batch whose commit fails is replayed one object at a time (mode 0 or 3, no order-by, write
//   batch above 1), marked by a Warning 3120 record. Objects of a failed commit that are neither
//   replayed nor turned into deferred actions get Error 3092 in their records.
// - The resume counter counts the source objects read whose writes are settled; a later run in mode
//   0 skips that many. Other modes set it to 0.
// - Status numbers of the hooks: 3088 the hook took care of the event, 3049 the object failed, 3050
//   stop the transfer, 3106 drop the object from the batch lists, 3110 use the library's default.
//   A transfer that stops never answers OK.
// - Net change (mode 1), delete modes 1 and 2 and the CRC file are not available yet: such a
//   transfer is refused with Fatal 3011 before anything runs. Delete mode 3 gives Fatal 3097, a
//   higher one 3102.
// - The communication-failure exception passes through DataTransfer; every other exception becomes
//   its status.
// - Runs wholly on the caller's thread, hooks included; an algorithm is not shared between threads.
#pragma once

#include <cstdint>
#include <vector>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "engine/ORVObjectsStatus.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

class ORVAlgorithm;
class ORVClass;
class ORVDelta;
class ORVMatch;
class ORVTransferBatch;

// The transfer's hooks; each default leaves the status as it is.
class ORV_LIB_API ORVAlgorithmUE : public virtual ORVUserExit {
public:
    ~ORVAlgorithmUE() override;
    // An error or 3088 skips the transfer. Only here may SetWriteBatchSize change the size.
    virtual void OnBeginTransfer(ORVStatus& status, ORVAlgorithm& algorithm);
    // On every way out of DataTransfer.
    virtual void OnEndTransfer(ORVStatus& status, ORVAlgorithm& algorithm);
    // Texts empty at entry; cut at line ends into one pass per condition.
    virtual void OnGetFilters(ORVStatus& status, ORVClass& source, ORVClass& target, KXString& sourceFilter,
                              KXString& targetFilter);
    // A non-empty order prevents the one-by-one replay.
    virtual void OnGetSourceOrderBy(ORVStatus& status, ORVClass& source, KXString& orderBy);
    // An error or 3088: no copy, no save; OnAfterTransferObject still fires.
    virtual void OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                        ORVObject& target);
    // Once for each object that reached OnBeforeTransferObject; 3050 left here stops the transfer.
    virtual void OnAfterTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                       ORVObject& target);
    // Match mode 1: assigns the target.
    virtual void OnManualMatch(ORVStatus& status, ORVAlgorithm& algorithm, const ORVObject& source, ORVObject& target);
    // Net change, for each change-log entry.
    virtual void OnChangedObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& entry, ORVObject& source,
                                 ORVObject& target);
    // An error or 3088: the target is not saved.
    virtual void OnBeforeSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target);
    // The status holds the save's result.
    virtual void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target);
    // The integer is 0 and the three texts empty; an error stops the reporting.
    virtual void OnAddDeferredAction(ORVStatus& status, int32_t kind, const KXString& a, const KXString& b,
                                     const KXString& c, const KXString& condition);
    // 3110: the condition is made from the object's source key.
    virtual void OnGetDeferredActionCondition(ORVStatus& status, const ORVObject& source, KXString& condition);
    virtual void OnAfterLastObject(ORVStatus& status);
    // OK with a name: a new target is made in that class of the target connection.
    virtual void OnGetTargetClass(ORVStatus& status, const ORVObject& source, KXString& className);
};

extern template class ORVUserExitList<ORVAlgorithmUE>;

class ORV_LIB_API ORVAlgorithmUEList : public ORVUserExitList<ORVAlgorithmUE> {
public:
    ~ORVAlgorithmUEList() override;
    void OnBeginTransfer(ORVStatus& status, ORVAlgorithm& algorithm);
    void OnEndTransfer(ORVStatus& status, ORVAlgorithm& algorithm);
    void OnGetFilters(ORVStatus& status, ORVClass& source, ORVClass& target, KXString& sourceFilter,
                      KXString& targetFilter);
    void OnGetSourceOrderBy(ORVStatus& status, ORVClass& source, KXString& orderBy);
    void OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target);
    void OnAfterTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target);
    void OnManualMatch(ORVStatus& status, ORVAlgorithm& algorithm, const ORVObject& source, ORVObject& target);
    void OnChangedObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& entry, ORVObject& source,
                         ORVObject& target);
    void OnBeforeSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target);
    void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject& target);
    void OnAddDeferredAction(ORVStatus& status, int32_t kind, const KXString& a, const KXString& b, const KXString& c,
                             const KXString& condition);
    void OnGetDeferredActionCondition(ORVStatus& status, const ORVObject& source, KXString& condition);
    void OnAfterLastObject(ORVStatus& status);
    void OnGetTargetClass(ORVStatus& status, const ORVObject& source, KXString& className);
};

// Cuts the text at CR and LF, trims blanks and tabs, keeps the non-empty pieces; at least one
// (empty) condition, so the source is always read.
ORV_LIB_API void SplitFilterText(const KXString& text, std::vector<KXString>& filters);

class ORV_LIB_API ORVAlgorithm {
public:
    enum DataTransferMode : int32_t { FullTransfer = 0, NetChange = 1, DeferredActions = 2, CrcSkip = 3 };
    enum DeleteMode : int32_t { NoDelete = 0, DeleteAll = 1, DeleteUnreferenced = 2 };
    enum TargetMatchMode : int32_t { NoMatch = 0, ManualMatch = 1, KeyMatch = 2, PreloadedKeyMatch = 3 };
    class LogStatus;

    // Batch sizes of 0 become 1024. The resume counter is the host's and outlives the algorithm.
    ORVAlgorithm(uint32_t readBatchSize, uint32_t writeBatchSize, uint32_t& resumeCounter);
    ORVAlgorithm(const ORVAlgorithm&) = delete;
    ORVAlgorithm& operator=(const ORVAlgorithm&) = delete;
    ~ORVAlgorithm();

    uint32_t GetReadBatchSize() const noexcept { return readBatchSize_ == 0 ? 1024 : readBatchSize_; }
    uint32_t GetWriteBatchSize() const noexcept { return writeBatchSize_ == 0 ? 1024 : writeBatchSize_; }
    void SetReadBatchSize(uint32_t size) noexcept { readBatchSize_ = size; }
    // False, and nothing changes, outside OnBeginTransfer.
    bool SetWriteBatchSize(uint32_t size) noexcept;
    DataTransferMode GetDataTransferMode() const noexcept { return dataTransferMode_; }
    void SetDataTransferMode(DataTransferMode mode) noexcept { dataTransferMode_ = mode; }
    DeleteMode GetDeleteMode() const noexcept { return deleteMode_; }
    void SetDeleteMode(DeleteMode mode) noexcept { deleteMode_ = mode; }
    TargetMatchMode GetTargetMatchMode() const noexcept { return targetMatchMode_; }
    void SetTargetMatchMode(TargetMatchMode mode) noexcept { targetMatchMode_ = mode; }

    ORVClass* GetSourceClassP() const noexcept { return sourceClass_; }
    ORVClass* GetTargetClassP() const noexcept { return targetClass_; }
    const std::vector<KXString>& GetSourceFilter() const noexcept { return sourceFilters_; }
    const std::vector<KXString>& GetTargetFilter() const noexcept { return targetFilters_; }
    // Throws std::out_of_range outside the vector.
    const KXString& GetSourceFilter(uint32_t index) const { return sourceFilters_.at(index); }
    const KXString& GetTargetFilter(uint32_t index) const { return targetFilters_.at(index); }
    ORVObject* GetSourceObjectP() const noexcept { return currentSource_; }
    ORVObject* GetTargetObjectP() const noexcept { return currentTarget_; }
    int32_t GetNbSourceObject() const noexcept { return nbSourceObjects_; }
    uint32_t GetObjectProcessed() const noexcept { return objectsProcessed_; }
    uint32_t GetNbRead() const noexcept { return nbRead_; }
    const ORVStatus& GetStatus() const noexcept { return status_; }
    ORVObjectsStatus& GetObjectsStatus() noexcept { return objectsStatus_; }
    ORVDelta* GetCurrentDelta() const noexcept { return delta_; }
    const KXSmartPtr<ORVPropertyCollection>& GetCurrentDeltaProps() const noexcept { return deltaProperties_; }
    const ORVObject& GetCurrentDeltaObject() const noexcept { return currentDeltaObject_; }
    int32_t GetManualMatchContext() const noexcept { return manualMatchContext_; }
    bool GetDeferredErrorFlag() const noexcept { return deferredErrorFlag_; }
    // False keeps the current object, should it fail, from becoming a deferred action.
    void SetDeferredErrorFlag(bool on) noexcept { deferredErrorFlag_ = on; }
    bool GetReplayingOneByOne() const noexcept { return replayingOneByOne_; }
    bool CanDeleteUnref() const noexcept { return canDeleteUnreferenced_; }
    ORVAlgorithmUEList& UE() noexcept { return hooks_; }

    // Names of the current object's result record; only from a hook while an object is processed.
    void SetSourceObjectName(const KXString& name);
    void SetTargetObjectName(const KXString& name);

    // One complete transfer; a copy of the transfer status.
    ORVStatus DataTransfer(ORVClass& source, ORVClass& target, const KXSmartPtr<ORVPropertyCollection>& deltaProperties,
                           bool& deltaFlushed);

    // The host's CRC file (empty: none); cleared at the end of a transfer.
    KXString crcFilePath;

private:
    friend class ORVTransferBatch;
    enum class Verdict { Go, Done, Failed, Stop };

    bool DataTransferInternal(ORVMatch* match);
    // Reads one source filter; false when the transfer stops.
    bool ReadFilter(const KXString& filter, ORVMatch& match, ORVTransferBatch& batch, bool& failed);
    // A flush when one is due at a boundary, the resume counter and the replay cursor moved; false when
    // the transfer stops.
    bool FlushWhenDue(ORVTransferBatch& batch, bool exhausted);
    Verdict ProcessObject(ORVObject source, ORVMatch& match, ORVTransferBatch& batch,
                          std::vector<ORVData>& keyValues);
    Verdict FindTarget(ORVObject& source, ORVObject& target, ORVMatch& match, ORVStatus& objectStatus,
                       std::vector<ORVData>& keyValues, ORVTransferBatch& batch);
    Verdict Evaluate(ORVStatus& objectStatus, ORVTransferBatch& batch, const ORVObject& source, bool& dropped);
    // The status into target, with the printed current objects as context (not for 3049).
    void CheckStatus(ORVStatus& target, ORVStatus status) const;
    // The parts that the next issue fills refuse here, before anything runs.
    ORVStatus RefuseUnavailable() const;

    uint32_t readBatchSize_;
    uint32_t writeBatchSize_;
    DataTransferMode dataTransferMode_ = FullTransfer;
    DeleteMode deleteMode_ = NoDelete;
    TargetMatchMode targetMatchMode_ = KeyMatch;
    ORVClass* sourceClass_ = nullptr;
    ORVClass* targetClass_ = nullptr;
    std::vector<KXString> sourceFilters_;
    std::vector<KXString> targetFilters_;
    KXString sourceOrderBy_;
    ORVObject* currentSource_ = nullptr;
    ORVObject* currentTarget_ = nullptr;
    int32_t nbSourceObjects_ = -1;
    int32_t targetKeyIndex_ = -1;
    uint32_t processed_ = 0;
    uint32_t objectsProcessed_ = 0;
    bool replayingOneByOne_ = false;
    uint32_t* resumeCounter_;
    bool canDeleteUnreferenced_;
    uint32_t nbRead_ = 0;
    ORVStatus status_;
    ORVObjectsStatus objectsStatus_;
    LogStatus* currentRecord_ = nullptr;
    int32_t unreferencedKeyIndex_ = -1;
    ORVDelta* delta_ = nullptr;
    KXSmartPtr<ORVPropertyCollection> deltaProperties_;
    ORVObject currentDeltaObject_;
    int32_t manualMatchContext_ = 0;
    bool* deltaFlushed_ = nullptr;
    KXString actionCondition_;
    bool inBeginHook_ = false;
    bool deferredErrorFlag_ = true;
    bool abort_ = false;
    // Reads since the last flush, and the processed count at the last flush.
    uint32_t readsSinceFlush_ = 0;
    uint32_t processedAtFlush_ = 0;
    ORVAlgorithmUEList hooks_;
};
