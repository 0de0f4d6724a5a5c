#include <unistd.h>

#include <exception>

#include "KXException.h"
#include "KXVector.h"
#include "KXStringStream.h"
#include "KXTokenizer.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "engine/ORVTransferBatch.h"
#include "message/ORVLibMessage.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVDelta.h"
#include "model/ORVTransaction.h"
#include "model/ORVVector.h"
#include "status/ORVExceptions.h"

namespace {

constexpr int32_t kNotSupported = 3011;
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

KXString Printed(const ORVObject& object) {
    KXStringStream stream(256);
    stream << object;
    stream.flush();
    return stream.GetStr();
}

}  // namespace

// ---- Hooks ---------------------------------------------------------------------------------------

template class ORVUserExitList<ORVAlgorithmUE>;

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
    if (filters.size() == before) {
        filters.emplace_back();
    }
}

// ---- Result record of the current object ---------------------------------------------------------

class ORVAlgorithm::LogStatus {
public:
    LogStatus(ORVStatus& status, ORVObjectsStatus& objects, const ORVObject* source, const ORVObject* target)
        : status_(status), objects_(objects), source_(source), target_(target) {}

    // Into the objects status: unless disabled; an action-less OK is not recorded; a delete keeps no 3049.
    void Write() {
        if (!enabled) {
            return;
        }
        ORVStatus status = status_;
        if (action == ORV::Delete) {
            status.DeleteNumber(ORVStatusNumber::ObjectFailed);
        }
        if (action == ORV::NoAction && status.IsOk()) {
            return;
        }
        objects_.AddStatus(source_ ? *source_ : ORVObject(), sourceName, target_ ? *target_ : ORVObject(), targetName,
                           status, action);
    }

    KXString sourceName;
    KXString targetName;
    ORV::ActionType action = ORV::NoAction;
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

bool ORVAlgorithm::SetWriteBatchSize(uint32_t size) noexcept {
    if (!inBeginHook_) {
        return false;
    }
    writeBatchSize_ = size;
    return true;
}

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

ORVStatus ORVAlgorithm::RefuseUnavailable() const {
    const char16_t* what = nullptr;
    if (dataTransferMode_ == NetChange) {
        what = u"net change";
    } else if (deleteMode_ == DeleteAll || deleteMode_ == DeleteUnreferenced) {
        what = u"delete modes 1 and 2";
    } else if (!crcFilePath.IsNull()) {
        what = u"CRC files";
    }
    if (!what) {
        return ORVStatus();
    }
    ORVStatus refused = ORVFatalAt(__FILE__, __LINE__, kNotSupported);
    refused.SetContext(u"Function", ORVData(u"ORVAlgorithm::DataTransfer"));
    refused.SetContext(u"Not available", ORVData(what));
    return refused;
}

// ---- The transfer --------------------------------------------------------------------------------

ORVStatus ORVAlgorithm::DataTransfer(ORVClass& source, ORVClass& target,
                                     const KXSmartPtr<ORVPropertyCollection>& deltaProperties, bool& deltaFlushed) {
    if (ORVAdapter::gGetError(false).IsError()) {
        ORVStatus refused = ORVErrorAt(__FILE__, __LINE__, kNotStarted);
        refused.Add(ORVAdapter::gGetError(true));
        return refused;
    }
    if (ORVStatus refused = RefuseUnavailable(); !refused.IsOk()) {
        return refused;
    }
    status_ = ORVStatus();
    sourceClass_ = &source;
    targetClass_ = &target;
    currentSource_ = currentTarget_ = nullptr;
    currentDeltaObject_ = ORVObject();
    deltaFlushed_ = &deltaFlushed;
    deltaFlushed = false;
    delta_ = nullptr;
    deltaProperties_ = nullptr;
    abort_ = false;
    ORVStatus collected;
    auto finish = [&] {
        sourceFilters_.clear();
        targetFilters_.clear();
        sourceOrderBy_ = KXString();
        crcFilePath = KXString();
        unreferencedKeyIndex_ = -1;
        sourceClass_ = targetClass_ = nullptr;
        if (!collected.IsOk()) {
            ORVAdapter::gAddError(collected);
        }
    };

    if (dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip) {
        const bool supported = source.vHasDeltaSupport();
        if (ORVAdapter::gGetError(false).IsError()) {
            finish();
            return ORVAdapter::gGetError(true);
        }
        if (supported && deltaProperties) {
            deltaProperties_ = deltaProperties;
            delta_ = source.GetConnection().vGetDelta(*deltaProperties_, ORVConnection::Resync);
            if (delta_) {
                const ORVStatus flushed = delta_->vFlush(*deltaProperties_);
                if (flushed.IsOk() || flushed.Is(kNotSupported)) {
                    deltaFlushed = true;
                } else {
                    collected.Add(flushed);
                }
            }
            collected.Add(ORVAdapter::gGetError(true));
        }
    }

    inBeginHook_ = true;
    hooks_.OnBeginTransfer(status_, *this);
    inBeginHook_ = false;
    KXString sourceText;
    KXString targetText;
    hooks_.OnGetFilters(status_, source, target, sourceText, targetText);
    SplitFilterText(sourceText, sourceFilters_);
    SplitFilterText(targetText, targetFilters_);
    sourceOrderBy_ = KXString();
    hooks_.OnGetSourceOrderBy(status_, source, sourceOrderBy_);

    if (!status_.Is(ORVStatusNumber::HookHandled) && !status_.IsError()) {
        try {
            DataTransferInternal(ORVMatchContainer::gMatchClass(&source, &target, false));
        } catch (ORVCommFailureException&) {
            currentSource_ = currentTarget_ = nullptr;
            hooks_.OnEndTransfer(status_, *this);
            finish();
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
        currentSource_ = currentTarget_ = nullptr;
    }
    hooks_.OnEndTransfer(status_, *this);
    finish();
    return status_;
}

bool ORVAlgorithm::DataTransferInternal(ORVMatch* match) {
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

    nbSourceObjects_ = -1;
    if (source.vHasFastCountSupport() && (dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip)) {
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
    // Delete mode 1 runs here (next issue).
    if (deleteMode_ == 3) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kDeleteModeThree));
    } else if (deleteMode_ > 3) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kUnknownDeleteMode));
    }
    // The unreferenced key index is chosen here for net change and delete mode 2 (next issue).

    int32_t sourceKeyIndex = source.GetNbKey() == 0 ? -1 : 0;
    for (uint32_t k = 0; k < source.GetNbKey(); ++k) {
        if (!source.GetKey(k).IsInternal()) {
            sourceKeyIndex = static_cast<int32_t>(k);
            break;
        }
    }
    if (sourceKeyIndex < 0 && delta_ && !delta_->vHasDeleteSupport()) {
        status_.Add(ORVFatalAt(__FILE__, __LINE__, kNoKey));
    }
    if (status_.IsError()) {
        return false;
    }

    // Mode 3: the targets stay in memory for the look-ups.
    ORVVector preloaded;
    if (targetMatchMode_ == PreloadedKeyMatch) {
        for (const KXString& filter : targetFilters_) {
            ORVIterator targets = target.GetIterator(filter, GetReadBatchSize());
            status_.Add(preloaded.AddObjects(targets, 0));
        }
    }

    // The CRC file is read here (next issue).
    if (dataTransferMode_ != FullTransfer) {
        *resumeCounter_ = 0;
        canDeleteUnreferenced_ = true;
    }
    nbRead_ = 0;
    readsSinceFlush_ = 0;
    processedAtFlush_ = 0;
    const bool replayAllowed = (dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip) &&
                               sourceOrderBy_.IsNull() && GetWriteBatchSize() > 1;

    KXString name;
    name.Format(u"ResyncData-%d", static_cast<int32_t>(getpid()));
    ORVTransaction write(name, target.GetConnectionP(), ORV::Commit, &status_, &objectsStatus_);
    if (!write.IsActive()) {
        status_.Add(ORVAdapter::gGetError(true));
        return false;
    }
    ORVTransferBatch batch(*this, write, delta_, sourceKeyIndex, replayAllowed);

    bool failed = false;
    for (const KXString& filter : sourceFilters_) {
        if (!ReadFilter(filter, *match, batch, failed)) {
            return false;
        }
        if (delta_ && (dataTransferMode_ == FullTransfer || dataTransferMode_ == CrcSkip)) {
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
    hooks_.OnAfterLastObject(last);
    status_.Add(last);

    // The unreferenced targets are deleted here (next issue).

    bool flushFailed = false;
    const ORVStatus committed = batch.Flush(true, false, flushFailed);
    status_.Add(committed);
    failed = failed || committed.IsError();

    // The CRC file is written and net change finished here (next issue).
    return !failed && !status_.IsError();
}

bool ORVAlgorithm::ReadFilter(const KXString& filter, ORVMatch& match, ORVTransferBatch& batch, bool& failed) {
    ORVClass& source = *sourceClass_;
    const KXString condition =
        dataTransferMode_ == DeferredActions ? source.vMergeConditions(filter, actionCondition_) : filter;
    ORVIterator reader = source.GetIterator(condition, sourceOrderBy_, GetReadBatchSize());
    std::vector<ORVData> keyValues;
    if (targetKeyIndex_ >= 0) {
        keyValues.resize(targetClass_->GetKey(static_cast<uint32_t>(targetKeyIndex_)).GetNbAttribute());
    }
    bool exhausted = false;
    for (;;) {
        if (ORVAdapter::gGetError(false).IsError()) {
            status_.Add(ORVAdapter::gGetError(true));
            status_.Add(ORVFatalAt(__FILE__, __LINE__, ORVStatusNumber::StopTransfer));
            failed = true;
            return false;
        }
        if (ORVCommFailureException failure = ORVCommFailureException::GetGlbCommFailureException();
            failure.GetStatus().IsError()) {
            throw failure;
        }
        status_.Add(ORVAdapter::gGetError(true));
        currentSource_ = currentTarget_ = nullptr;
        currentRecord_ = nullptr;
        if (!FlushWhenDue(batch, exhausted)) {
            return false;
        }

        ORVObject object;
        if (batch.Replaying()) {
            replayingOneByOne_ = true;
            object = batch.ReplayObject();
        } else {
            replayingOneByOne_ = false;
            if (exhausted) {
                return true;
            }
            ORVStatus read = reader.GetNext();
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
                return true;
            }
            object = reader.GetObject();
            if (nbRead_ <= *resumeCounter_) {
                // Committed by an earlier run.
                continue;
            }
        }
        switch (ProcessObject(object, match, batch, keyValues)) {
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

bool ORVAlgorithm::FlushWhenDue(ORVTransferBatch& batch, bool exhausted) {
    const uint32_t size = GetWriteBatchSize();
    // A boundary flushes once, not again for every read that processes nothing after it.
    const bool boundary = processed_ != 0 && processed_ % size == 0 && processed_ != processedAtFlush_;
    if (!boundary && readsSinceFlush_ <= kReadsPerFlush && !batch.Replaying() && !exhausted) {
        return true;
    }
    bool flushFailed = false;
    status_.Add(batch.Flush(false, true, flushFailed));
    readsSinceFlush_ = 0;
    processedAtFlush_ = processed_;
    if (status_.Is(ORVStatusNumber::StopTransfer)) {
        return false;
    }
    if (!batch.HasReplay()) {
        *resumeCounter_ = nbRead_;
    }
    if (batch.Replaying()) {
        if (batch.AdvanceReplay()) {
            *resumeCounter_ = nbRead_;
        }
    } else if (batch.HasReplay()) {
        objectsStatus_.AddStatus(ORVObject(), ORVObject(), ORVWarningAt(__FILE__, __LINE__, kReplayed), ORV::NoAction);
        batch.StartReplay();
    }
    return true;
}

ORVAlgorithm::Verdict ORVAlgorithm::Evaluate(ORVStatus& objectStatus, ORVTransferBatch& batch,
                                             const ORVObject& source, bool& dropped) {
    if (objectStatus.Is(ORVStatusNumber::StopTransfer) || abort_ || objectStatus.IsFatal()) {
        CheckStatus(status_, objectStatus);
        return Verdict::Stop;
    }
    if (objectStatus.Is(ORVStatusNumber::DropObject)) {
        batch.DropLast(source);
        objectStatus.DeleteNumber(ORVStatusNumber::DropObject);
        dropped = true;
        return objectStatus.Is(ORVStatusNumber::ObjectFailed) || objectStatus.IsError() ? Verdict::Done : Verdict::Go;
    }
    if (objectStatus.Is(ORVStatusNumber::ObjectFailed) || objectStatus.IsError()) {
        if (deferredErrorFlag_) {
            batch.MoveLastToDeferred(source);
        } else {
            batch.DropLast(source);
        }
        return dropped ? Verdict::Done : Verdict::Failed;
    }
    return Verdict::Go;
}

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
        target = targetClass_->GetObject(static_cast<uint32_t>(targetKeyIndex_), keyValues, false, 3);
        objectStatus.Add(ORVAdapter::gGetError(true));
        if (objectStatus.IsError()) {
            // The cause stays in the object's record; the transfer says that it stopped.
            ORVStatus stop = ORVFatalAt(__FILE__, __LINE__, ORVStatusNumber::StopTransfer);
            stop.Add(objectStatus);
            CheckStatus(status_, stop);
            return Verdict::Stop;
        }
    }
    if (target.IsValid()) {
        return Verdict::Go;
    }
    ORVStatus asked;
    KXString className;
    hooks_.OnGetTargetClass(asked, source, className);
    ORVClass* owner = targetClass_;
    if (asked.IsOk() && !className.IsNull()) {
        owner = targetClass_->GetConnection().GetClassP(className, true);
        if (!owner) {
            status_.Add(ORVAdapter::gGetError(true));
            status_.Add(ORVFatalAt(__FILE__, __LINE__, kUnknownClass, className));
            return Verdict::Stop;
        }
    }
    target = owner->NewObject();
    if (ORVAdapter::gGetError(false).Is(kNotWritable)) {
        objectStatus.Add(ORVAdapter::gGetError(true));
        CheckStatus(status_, objectStatus);
        return Verdict::Stop;
    }
    if (target.IsValid() && targetKeyIndex_ >= 0 && target.GetClassP() == targetClass_) {
        // Key attributes are copied on look-up only: the new target takes the values it was looked for by.
        const ORVKey& key = targetClass_->GetKey(static_cast<uint32_t>(targetKeyIndex_));
        for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
            if (keyValues[i].GetType() != ORV::Undefined) {
                objectStatus.Add(target.SetData(static_cast<uint32_t>(key.GetAttributeOrder(i)), keyValues[i]));
            }
        }
    }
    return Verdict::Go;
}

ORVAlgorithm::Verdict ORVAlgorithm::ProcessObject(ORVObject source, ORVMatch& match, ORVTransferBatch& batch,
                                                  std::vector<ORVData>& keyValues) {
    // The CRC check of mode 3 comes here (next issue).
    ORVObject target;
    deferredErrorFlag_ = true;
    currentSource_ = &source;
    currentTarget_ = &target;
    ORVStatus objectStatus;
    LogStatus record(objectStatus, objectsStatus_, &source, &target);
    currentRecord_ = &record;
    auto end = [&](Verdict verdict) {
        record.Write();
        if (record.action != ORV::NoAction) {
            batch.AddWritten(source, target);
        }
        currentSource_ = currentTarget_ = nullptr;
        currentRecord_ = nullptr;
        return verdict;
    };

    batch.Add(source);
    if (const Verdict found = FindTarget(source, target, match, objectStatus, keyValues, batch);
        found != Verdict::Go) {
        return end(found);
    }
    record.action = !target.IsValid() || target.IsNew() ? ORV::Insert : ORV::Update;
    if (!replayingOneByOne_) {
        ++processed_;
        ++objectsProcessed_;
        targetClass_->GetConnection().IncObjectGroup();
    }

    bool dropped = false;
    hooks_.OnBeforeTransferObject(objectStatus, *this, source, target);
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
        verdict = Evaluate(objectStatus, batch, source, dropped);
    }
    if (verdict == Verdict::Go) {
        ORVStatus saved;
        hooks_.OnBeforeSave(saved, *this, source, target);
        if (!saved.IsError() && !saved.Is(ORVStatusNumber::HookHandled)) {
            saved.Add(target.Save());
        }
        saved.DeleteNumber(ORVStatusNumber::HookHandled);
        hooks_.OnAfterSave(saved, *this, source, target);
        objectStatus.Add(saved);
    }
    hooks_.OnAfterTransferObject(objectStatus, *this, source, target);
    if (objectStatus.Is(ORVStatusNumber::StopTransfer)) {
        abort_ = true;
    }
    if (verdict == Verdict::Go || (abort_ && verdict != Verdict::Stop)) {
        verdict = Evaluate(objectStatus, batch, source, dropped);
    }
    return end(verdict);
}
