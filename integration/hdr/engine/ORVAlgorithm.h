// ORVAlgorithm: one data transfer from a source class to a target class of any two connections. The
// source is read in read batches, each object's target is found (or made), filled through the match
// and saved inside the write transaction "ResyncData-<pid>", committed at every write batch boundary.
//
//   ORVMatchContainer::gMatchClass(source, target, true); // same names; the key finds the targets
//   uint32_t resume = 0;                                  // kept by the host between runs of an action
//   ORVAlgorithm transfer(500, 1000, resume);
//   transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
//   transfer.SetDataTransferMode(ORVAlgorithm::NetChange); // the changes the source logged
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
//   replayed nor turned into deferred actions get Error 3092 in their records, already when the
//   target connection's after-end hooks run.
// - The resume counter counts the source objects read whose writes are settled; a later run in mode
//   0 skips that many. Other modes set it to 0.
// - Status numbers of the hooks: 3088 the hook took care of the event, 3049 the object failed, 3050
//   stop the transfer, 3106 drop the object from the batch lists, 3110 use the library's default.
//   A transfer that stops never answers OK.
// - Delete mode 1 empties the target in its own transaction "DeleteData-<pid>" before the load (not
//   in a resumed run); delete mode 2 deletes afterwards the targets that no source object referenced:
//   the host calls AddObjectToReferencedList for each target it saved, and a target found for a
//   source object stays referenced even when that object fails. Delete mode 3 gives Fatal 3097, a
//   higher one 3102.
// - The CRC file (crcFilePath, the host's path, used as given): mode 0 rebuilds it, mode 3 skips the
//   source objects whose CRC did not change and keeps their targets referenced; the file is rewritten
//   at the end of a run that read everything. The data transfer mode is never changed by a run. A file
//   that cannot vouch for its rows (not whole by its check file, of another pair of classes, or
//   without the targets' keys that delete mode 2 relies on) is a Warning, and the run reads every row
//   as mode 0 would; with delete mode 2 a record without targets does not skip its object either.
//   Memory stays bounded: the loaded file is a compact index, the records the run makes spill beside
//   the file in sorted runs that the rewrite merges.
// - Net change (mode 1) reads the entries of the source's change log (Fatal 3107 without one):
//   inserts, updates and deletes; the entries of committed objects leave the log. Null delta
//   properties are an empty collection.
// - Deferred actions are replayed between BeginDeferredActionsTransfer and
//   TerminateDeferredActionsTransfer, one TransferOneDeferredAction per recorded condition, with
//   the data transfer mode set to 2; a replay reports no new deferred action.
// - The communication-failure exception passes through DataTransfer; every other exception becomes
//   its status. A source or target connection that an adapter reports lost (it records the failure)
//   stops the transfer with it before the next object, and after the last commit.
// - Runs wholly on the caller's thread, hooks included; an algorithm is not shared between threads.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "engine/ORVCrcFile.h"
#include "engine/ORVObjectsStatus.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"
#include "util/ORVKeySet.h"

class ORVAlgorithm;
class ORVClass;
class ORVDelta;
class ORVIterator;
class ORVMatch;
class ORVTargetLookUp;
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

    // For each target the host saved during a transfer (modes 0 and 3): keeps it from the
    // unreferenced deletes and remembers it in the source object's CRC record.
    void AddObjectToReferencedList(const ORVObject& object);

    // Deferred-action replay, with the data transfer mode set to 2: one run of the transfer per
    // recorded condition. ok is false when an object failed or the run stopped.
    ORVStatus BeginDeferredActionsTransfer(ORVClass& source, ORVClass& target);
    ORVStatus TransferOneDeferredAction(const KXString& condition, bool& ok);
    ORVStatus TerminateDeferredActionsTransfer();

    // The pause between failing chunks of unreferenced deletes; tests replace it.
    using Sleeper = std::function<void(uint32_t seconds)>;
    void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    // The host's CRC file (empty: none), used as given; cleared at the end of a transfer.
    KXString crcFilePath;
    // What the CRC records a run makes may take in memory before they spill beside the file; tests
    // make it small.
    void SetCrcRunBytes(size_t bytes) noexcept { crcRunBytes_ = bytes; }

private:
    friend class ORVTransferBatch;
    enum class Verdict { Go, Done, Failed, Stop };

    bool DataTransferInternal(ORVMatch* match);
    // Reads one source filter; false when the transfer stops.
    bool ReadFilter(const KXString& filter, ORVMatch& match, ORVTransferBatch& batch, bool& failed);
    // A flush when one is due at a boundary, the resume counter and the replay cursor moved; false when
    // the transfer stops.
    bool FlushWhenDue(ORVTransferBatch& batch, bool exhausted);
    // `keyCrc`: the source key's CRC where it was computed already (read ahead).
    Verdict ProcessObject(ORVObject source, ORVMatch& match, ORVTransferBatch& batch,
                          std::vector<ORVData>& keyValues, std::optional<uint64_t> keyCrc = std::nullopt);
    Verdict FindTarget(ORVObject& source, ORVObject& target, ORVMatch& match, ORVStatus& objectStatus,
                       std::vector<ORVData>& keyValues, ORVTransferBatch& batch);
    // The target with these values of the target key (GetObject, or the answers read before).
    ORVObject LookUpTarget(const std::vector<ORVData>& keyValues);
    // Match mode 2: the source objects of one read batch are read ahead, and the targets of the keys
    // still to be looked up are read together before the first look-up among them. Where the target
    // class reads key lists beside the transfer (vGetIteratorAhead), the next read batch is read too,
    // and its targets are asked for while this one is worked through.
    struct ReadAhead {
        ORVStatus read;
        ORVObject object;
        ORVStatus raised;  // what the read left in the accumulated error
        // The source key's CRC, computed ahead where the CRC check needs it.
        std::optional<uint64_t> keyCrc;
    };
    void FillReadAhead(ORVIterator& reader, ORVMatch& match);
    void ReadWindow(ORVIterator& reader, std::deque<ReadAhead>& window);
    // The target keys of the objects of a read batch that will be looked up, by the best guess.
    void WindowKeys(const std::deque<ReadAhead>& window, ORVMatch& match,
                    std::vector<std::vector<ORVData>>& keys);
    void FetchTargets(const std::vector<ORVData>& keyValues, ORVMatch& match);
    // Forgets the read batch read ahead of the current one and what was asked ahead.
    void EndReadAhead();
    // The CRC check skips unchanged objects (CrcSkip) and has a map to find them in.
    bool SkipsUnchanged() const;
    // The object read ahead is skipped by the CRC check, without making it the current record.
    bool IsUnchanged(const ReadAhead& next) const;
    ORVStatus DeleteLookedUp(ORVObject& target);
    Verdict Evaluate(ORVStatus& objectStatus, ORVTransferBatch& batch, const ORVObject& source, bool& dropped);
    // The status into target, with the printed current objects as context (not for 3049).
    void CheckStatus(ORVStatus& target, ORVStatus status) const;
    // False, with Error 3098 and the pending adapter error in `refused`, while one is pending;
    // otherwise the status and the current objects start afresh for these classes.
    bool Start(ORVClass& source, ORVClass& target, bool* deltaFlushed, ORVStatus& refused);
    void FireBeginHook();
    // Fires the filter and order-by hooks and keeps what they answer.
    void AskFilters();
    // The transfer's part of DataTransfer and TransferOneDeferredAction, exceptions included.
    void RunInternal();
    // Releases what one run of DataTransferInternal kept.
    void ForgetRun();
    void ForgetObject() noexcept;
    void DeleteAllTargets();
    // False (and a fatal status) when no target key can name the targets.
    bool ChooseUnreferencedKey();
    class CrcLoad;
    // Whether the run keeps its objects' CRCs in crcFilePath.
    bool UsesCrcFile() const;
    // `early`: the file read beside the start of the run, if it was.
    void PrepareCrc(CrcLoad& early);
    struct CrcWork {
        uint64_t key = 0;
        ORVCrcRecord record;
    };
    uint64_t SourceKeyCrc(const ORVObject& source) const;
    void ComputeCrc(const ORVObject& source, CrcWork& work, std::optional<uint64_t> keyCrc = std::nullopt) const;
    // The transfer and delete mode the CRC file is checked against and written for.
    ORVCrcFileOwner CrcOwner() const;
    // Whether the object of these CRCs is unchanged since the last run and is skipped.
    bool SkipsAsUnchanged(uint64_t keyCrc, uint64_t objectCrc) const;
    // Makes `work` the current CRC record; true when the object is unchanged since the last run and
    // is skipped.
    bool CheckCrc(const ORVObject& source, CrcWork& work, std::optional<uint64_t> keyCrc);
    // Delete mode 2 is in force for this transfer.
    bool KeepsReferences() const;
    void ReleaseDelta();
    // A connection was lost (the adapter recorded the communication failure): the transfer stops.
    static void ThrowIfCommFailure();
    void WriteCrcFile();
    uint64_t TargetKeyCrc(const ORVObject& target) const;
    // False when the transfer stops.
    bool DeleteUnreferencedTargets(ORVTransferBatch& batch, bool& failed);
    void DeleteTheseUnreferencedObjects(std::vector<ORVObject>& objects);
    // A target deleted under its own result record; the delete's result.
    ORVStatus DeleteTarget(ORVObject& target);
    void OutputObjectDeleted(const KXString& name) const;
    ORVStatus OnChangedObject(ORVObject& entry, ORVObject& source, ORVObject& target, LogStatus& record,
                              ORVMatch& match, std::vector<ORVData>& keyValues);
    // A new target in the class OnGetTargetClass names, with the key values it was looked for by;
    // false, the cause in the object's status, when the transfer stops.
    bool MakeTarget(const ORVObject& source, ORVObject& target, ORVStatus& objectStatus,
                    const std::vector<ORVData>& keyValues);
    void FinishNetChange(bool failed);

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
    int32_t sourceKeyIndex_ = -1;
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
    bool readFailed_ = false;
    bool runOk_ = false;
    bool lastFlushFailed_ = false;
    // Orders of "status", "previous" and "current" in the change-log class, looked up once.
    int32_t deltaOrders_[3] = {-1, -1, -1};
    ORVCrcFile crcs_;
    size_t crcRunBytes_ = ORVCrcFile::kDefaultRunBytes;
    bool crcActive_ = false;
    CrcWork* currentCrc_ = nullptr;
    // Target unique-key CRCs (unreferenced key) written or kept in this transfer.
    ORVKeySet referenced_;
    // The targets of the skipped object's record, read from the CRC file.
    std::vector<uint64_t> storedTargets_;
    // Source key CRCs of objects a hook marked with warnings: left out of the CRC file.
    std::set<uint64_t> crcWarnings_;
    Sleeper sleeper_;
    // Reads since the last flush, and the processed count at the last flush.
    uint32_t readsSinceFlush_ = 0;
    uint32_t processedAtFlush_ = 0;
    std::unique_ptr<ORVTargetLookUp> lookUp_;
    std::deque<ReadAhead> readAhead_;
    bool fetchDue_ = false;
    // The next read batch, and whether the targets of it, and of the current one, were asked ahead.
    std::deque<ReadAhead> nextWindow_;
    bool currentAsked_ = false;
    bool nextAsked_ = false;
    ORVAlgorithmUEList hooks_;
};
