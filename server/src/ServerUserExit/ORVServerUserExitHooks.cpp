// The hook points of the script host: each names its row of the hook table and hands its natives to
// the invoker of their shape.
#include "ServerUserExit/ORVServerUserExit.h"
#include "model/ORVObject.h"

namespace {

// The row indexes the hook table without a check, so a caller passes one of the row constants and
// never the -1 that RecordIsNew accepts as an after-row.
int32_t Accepted(int32_t row) {
    return UserExitHookTable[static_cast<size_t>(row)].acceptedResults;
}

}  // namespace

// ---- The is-new flag between a before-hook and its after-hook -------------------------------------------

bool ORVServerUserExit::RecordIsNew(int32_t id, int32_t row, int32_t afterRow, const ORVObject& object) {
    // Set on each before-hook, also when no entry is kept below, because RecordedIsNew falls back
    // on it.
    lastIsNew_ = object.IsNew();
    // Only the after-procedure reads the entry: without one, nothing is kept per object.
    if (afterRow < 0 || HasHookProcedure(id, afterRow)) {
        // The key joins the before-row with the internal object, so one target can be between two
        // pairs of hooks at once, such as a transfer and a copy, and hold a flag for each. A
        // second before-hook for the same key overwrites the first flag.
        recordedIsNew_[{row, object.GetInternalObjectP()}] = lastIsNew_;
    }
    return lastIsNew_;
}

bool ORVServerUserExit::RecordedIsNew(int32_t row, const ORVObject& object) const {
    const auto found = recordedIsNew_.find({row, object.GetInternalObjectP()});
    // Without an entry the answer is the flag of the latest RecordIsNew call, whatever row or
    // object that call was for.
    return found != recordedIsNew_.end() ? found->second : lastIsNew_;
}

bool ORVServerUserExit::TakeRecordedIsNew(int32_t row, const ORVObject& object) {
    const bool isNew = RecordedIsNew(row, object);
    // The entry is read before it is erased; in the other order the lookup would miss and answer
    // lastIsNew_. After this a second call for the same row and object finds no entry.
    ForgetIsNew(row, object);
    return isNew;
}

void ORVServerUserExit::ForgetIsNew(int32_t row, const ORVObject& object) {
    // Erasing a key that has no entry does nothing, so this may be called whether or not
    // RecordIsNew kept one. It must be given the before-row, since entries are filed under that.
    recordedIsNew_.erase({row, object.GetInternalObjectP()});
}

// ---- Connections ----------------------------------------------------------------------------------------

ORVStatus ORVServerUserExit::OnOpenConnection(int32_t id, ORVConnection* connection) {
    // The second connection is null and passNothing is false, so it is left out and the procedure
    // gets one argument, not a connection followed by Nothing.
    return InvokeConnectionHook(id, kOnOpenConnection, Accepted(kOnOpenConnection), connection, nullptr, false);
}

ORVStatus ORVServerUserExit::OnCloseConnection(int32_t id, ORVConnection* connection) {
    return InvokeConnectionHook(id, kOnCloseConnection, Accepted(kOnCloseConnection), connection, nullptr, false);
}

ORVStatus ORVServerUserExit::OnCommunicationFailure(int32_t id, const ORVStatus& failure, ORVConnection* connection,
                                                    bool& flag, KXString& text) {
    // Neither row nor accepted results are passed: the invoker uses the fixed row
    // kOnCommunicationFailure and ignores the return value. The script answers by changing flag
    // and text.
    return InvokeCommunicationFailureHook(id, failure, connection, flag, text);
}

// ---- The transfer -----------------------------------------------------------------------------------------

ORVStatus ORVServerUserExit::OnStartDataTransfer(int32_t id, ORVClass* source, ORVClass* target) {
    return InvokeClassPairHook(id, kOnStartDataTransfer, Accepted(kOnStartDataTransfer), source, target);
}

ORVStatus ORVServerUserExit::OnTerminateDataTransfer(int32_t id, ORVClass* source, ORVClass* target) {
    return InvokeClassPairHook(id, kOnTerminateDataTransfer, Accepted(kOnTerminateDataTransfer), source, target);
}

ORVStatus ORVServerUserExit::OnBeforeDataTransferObject(int32_t id, const ORVObject& source, ORVObject& target) {
    // The flag is read before the procedure runs, so nothing the script does to the target changes
    // what this hook is told.
    const bool isNew = RecordIsNew(id, kOnBeforeDataTransferObject, kOnAfterDataTransferObject, target);
    return InvokeUserExitHook(id, kOnBeforeDataTransferObject, Accepted(kOnBeforeDataTransferObject), source,
                              &target, true, isNew);
}

ORVStatus ORVServerUserExit::OnAfterDataTransferObject(int32_t id, const ORVObject& source, ORVObject& target) {
    // Looked up under the before-row, the one it was recorded with; the after-row would find
    // nothing. It is taken before the call, so the entry is gone however the procedure ends.
    const bool isNew = TakeRecordedIsNew(kOnBeforeDataTransferObject, target);
    return InvokeUserExitHook(id, kOnAfterDataTransferObject, Accepted(kOnAfterDataTransferObject), source, &target,
                              true, isNew);
}

ORVStatus ORVServerUserExit::OnBeforeCreateMatch(int32_t id, ORVClass* source, ORVClass* target) {
    return InvokeClassPairHook(id, kOnBeforeCreateMatch, Accepted(kOnBeforeCreateMatch), source, target);
}

ORVStatus ORVServerUserExit::OnAfterCreateMatch(int32_t id, ORVClass* source, ORVClass* target) {
    return InvokeClassPairHook(id, kOnAfterCreateMatch, Accepted(kOnAfterCreateMatch), source, target);
}

ORVStatus ORVServerUserExit::OnBeforeSave(int32_t id, const ORVObject& source, ORVObject& target) {
    const bool isNew = RecordIsNew(id, kOnBeforeSave, kOnAfterSave, target);
    return InvokeUserExitHook(id, kOnBeforeSave, Accepted(kOnBeforeSave), source, &target, true, isNew);
}

ORVStatus ORVServerUserExit::OnAfterSave(int32_t id, const ORVObject& source, ORVObject& target) {
    // This overload pairs with kOnBeforeSave, the one for a single object with
    // kOnBeforeSaveObject, so the two kinds of save do not take each other's entries.
    const bool isNew = TakeRecordedIsNew(kOnBeforeSave, target);
    return InvokeUserExitHook(id, kOnAfterSave, Accepted(kOnAfterSave), source, &target, true, isNew);
}

ORVStatus ORVServerUserExit::OnManualMatch(int32_t id, const ORVObject& source, ORVObject& target) {
    // The first false keeps the is-new flag out of the arguments, so the last value is not used
    // and the procedure gets at most source and target.
    return InvokeUserExitHook(id, kOnManualMatch, Accepted(kOnManualMatch), source, &target, false, false);
}

ORVStatus ORVServerUserExit::OnChangedObject(int32_t id, const ORVObject& entry, ORVObject& source,
                                             ORVObject& target) {
    // The invoker does not use the accepted results it is given here: it judges the return value
    // itself and knows 0 and 2. Without a procedure it answers a warning, not an OK status.
    return InvokeChangedObjectHook(id, kOnChangedObject, Accepted(kOnChangedObject), entry, source, target);
}

ORVStatus ORVServerUserExit::OnGetSourceFilter(int32_t id, ORVClass* cls, KXString& filter) {
    // The filter goes both ways: its present text is the procedure's second argument, and the text
    // the procedure returns is taken back into it.
    return InvokeClassTextHook(id, kOnGetSourceFilter, cls, filter);
}

ORVStatus ORVServerUserExit::OnGetTargetFilter(int32_t id, ORVClass* cls, KXString& filter) {
    return InvokeClassTextHook(id, kOnGetTargetFilter, cls, filter);
}

ORVStatus ORVServerUserExit::OnGetSourceOrderBy(int32_t id, ORVClass* cls, KXString& orderBy) {
    return InvokeClassTextHook(id, kOnGetSourceOrderBy, cls, orderBy);
}

ORVStatus ORVServerUserExit::OnGetSourceCondition(int32_t id, const ORVObject& object, KXString& condition) {
    // The condition is only an output here: the script is not shown its present text. A missing
    // procedure gives the caller a warning status instead of OK.
    return InvokeObjectTextHook(id, kOnGetSourceCondition, object, condition);
}

ORVStatus ORVServerUserExit::OnAfterLastObject(int32_t id) {
    return InvokeNoArgumentHook(id, kOnAfterLastObject);
}

ORVStatus ORVServerUserExit::OnGetTargetClass(int32_t id, const ORVObject& object, KXString& className) {
    return InvokeObjectTextHook(id, kOnGetTargetClass, object, className);
}

// ---- The copy through a match -----------------------------------------------------------------------------

ORVStatus ORVServerUserExit::OnBeforeCopy(int32_t id, const ORVObject& source, ORVObject& target) {
    const bool isNew = RecordIsNew(id, kOnBeforeCopy, kOnAfterCopy, target);
    return InvokeUserExitHook(id, kOnBeforeCopy, Accepted(kOnBeforeCopy), source, &target, true, isNew);
}

ORVStatus ORVServerUserExit::OnAfterCopy(int32_t id, const ORVObject& source, ORVObject& target) {
    const bool isNew = TakeRecordedIsNew(kOnBeforeCopy, target);
    return InvokeUserExitHook(id, kOnAfterCopy, Accepted(kOnAfterCopy), source, &target, true, isNew);
}

// ---- A class's objects ------------------------------------------------------------------------------------

ORVStatus ORVServerUserExit::OnBeforeDelete(int32_t id, ORVObject& object) {
    // A single object travels as the source with a null target, so the procedure gets one argument
    // and no target is offered to CallProcedure for taking back.
    return InvokeUserExitHook(id, kOnBeforeDelete, Accepted(kOnBeforeDelete), object, nullptr, false, false);
}

ORVStatus ORVServerUserExit::OnAfterDelete(int32_t id, ORVObject& object) {
    return InvokeUserExitHook(id, kOnAfterDelete, Accepted(kOnAfterDelete), object, nullptr, false, false);
}

ORVStatus ORVServerUserExit::OnBeforeSave(int32_t id, ORVObject& object) {
    // With -1 the entry is kept without asking whether an after-procedure exists, so the matching
    // OnAfterSave, or ForgetIsNew, has to follow to remove it.
    const bool isNew = RecordIsNew(id, kOnBeforeSaveObject, -1, object);
    return InvokeUserExitHook(id, kOnBeforeSaveObject, Accepted(kOnBeforeSaveObject), object, nullptr, true, isNew);
}

ORVStatus ORVServerUserExit::OnAfterSave(int32_t id, ORVObject& object) {
    const bool isNew = TakeRecordedIsNew(kOnBeforeSaveObject, object);
    return InvokeUserExitHook(id, kOnAfterSaveObject, Accepted(kOnAfterSaveObject), object, nullptr, true, isNew);
}

ORVStatus ORVServerUserExit::OnBeforeInsert(int32_t id, ORVObject& object) {
    // Insert and update hooks pass no is-new flag and record none, so they do not disturb the flag
    // kept for a save around them.
    return InvokeUserExitHook(id, kOnBeforeInsert, Accepted(kOnBeforeInsert), object, nullptr, false, false);
}

ORVStatus ORVServerUserExit::OnAfterInsert(int32_t id, ORVObject& object) {
    return InvokeUserExitHook(id, kOnAfterInsert, Accepted(kOnAfterInsert), object, nullptr, false, false);
}

ORVStatus ORVServerUserExit::OnBeforeUpdate(int32_t id, ORVObject& object) {
    return InvokeUserExitHook(id, kOnBeforeUpdate, Accepted(kOnBeforeUpdate), object, nullptr, false, false);
}

ORVStatus ORVServerUserExit::OnAfterUpdate(int32_t id, ORVObject& object) {
    return InvokeUserExitHook(id, kOnAfterUpdate, Accepted(kOnAfterUpdate), object, nullptr, false, false);
}
