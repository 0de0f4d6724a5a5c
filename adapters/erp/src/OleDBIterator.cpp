/*
 * Reads the rows of a class in batches and hands them out one by one. The first vGetNext opens a
 * row reader, a plain one or, when a delta was given, one that turns each row into a change object
 * of that delta. Every later batch comes from the same reader, and its vector attributes are
 * loaded together before its first row is handed out. The end of the rows or a failed batch closes
 * the reader, so the next vGetNext starts the read anew.
 */
#include "erp/OleDBIterator.h"

#include <span>

#include "OleDBIterator.h"
#include "engine/ORVAdapter.h"
#include "erp/OleDBConnection.h"
#include "erp/OleDBVector.h"

namespace orverp {

namespace {

constexpr int32_t kEmptyStatement = 3005;

// True for N_LONELY, false for ORDER_HEAD; the length test keeps index 1 within the name.
bool HasPrefix(const KXString& name) {
    return name.Length() > 1 && name[1] == u'_';
}

// The rows of a delta read, each handed out as its change.
class ChangeRows final : public orvoledb::OleDBIterator {
public:
    ChangeRows(OleDBClass& owner, std::u16string select, uint32_t maximum, ORVDelta& delta, bool eventTypes)
        : orvoledb::OleDBIterator(owner, std::move(select), maximum, {.streamed = true}),
          delta_(delta),
          eventType_(eventTypes ? owner.ColumnNames().size() : kNone) {}

protected:
    // Made on the thread that made the row: the delta's class takes objects on any thread.
    ORVObject vObjectOfRow(ORVObject row, std::span<const orvado::Value> fields) const override {
        char16_t first = 0;
        // With kNone the size test fails, so a read without event types gives Unchanged for its
        // rows, as does a null event type.
        if (eventType_ < fields.size() && !fields[eventType_].IsNull()) {
            const orvado::Value& type = fields[eventType_];
            const std::u16string text =
                type.Kind() == orvado::ValueKind::Text ? type.AsText() : type.ToText();
            first = text.empty() ? 0 : text.front();
        }
        // Only the first letter counts, in either case; an empty text leaves 0 and ends in the
        // default.
        switch (first) {
            case u'D':
            case u'd':
                return delta_.NewObject(ORVDeltaObject::Deleted, row, ORVObject());
            case u'I':
            case u'i':
                return delta_.NewObject(ORVDeltaObject::Inserted, ORVObject(), row);
            case u'U':
            case u'u':
                return delta_.NewObject(ORVDeltaObject::Updated, row, row);
            default:
                return delta_.NewObject(ORVDeltaObject::Unchanged, row, row);
        }
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    ORVDelta& delta_;
    // The event type's field: right after the columns.
    const size_t eventType_;
};

// The object of a change whose vector attributes are filled: its row.
ORVObject RowOf(const ORVObject& change) {
    // Must mirror vObjectOfRow, which puts the row of a Deleted change on the old side alone.
    const int32_t status = change.GetData(0u).AsInteger(-1);
    return change.GetData(status == ORVDeltaObject::Deleted ? 1u : 2u).AsObject();
}

}  // namespace

// A maximum of 0 becomes 1, as a batch size of 0 would end FetchNextBatch's loop before it read a
// row.
OleDBIterator::OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy,
                             uint32_t maximum)
    : ORVObjectCursor(owner),
      condition_(condition),
      orderBy_(orderBy),
      batchSize_(maximum == 0 ? 1 : maximum) {}

OleDBIterator::OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy,
                             uint32_t maximum, const ORVDelta& delta)
    : OleDBIterator(owner, condition, orderBy, maximum) {
    // The cast is needed because ChangeRows makes its objects through a non-const delta. From here
    // on a non-null delta_ selects the delta path.
    delta_ = KXSmartPtr<ORVDelta>(const_cast<ORVDelta*>(&delta));
}

OleDBIterator::~OleDBIterator() = default;

OleDBClass& OleDBIterator::Owner() const {
    return static_cast<OleDBClass&>(GetClass());
}

// With batch size 3, step 1 opens, steps 2 and 3 move within the batch and step 4 fetches the next
// one.
ORVStatus OleDBIterator::vGetNext() {
    // Cleared first, so that a step that fails or ends leaves no object of the step before.
    current_ = ORVObject();
    ORVStatus fetched;
    if (!rows_) {
        fetched = Open();
    } else if (position_ + 1 < batchSize_) {
        ++position_;
    } else {
        fetched = FetchNextBatch();
    }
    if (!fetched.IsOk()) {
        // Counterpart of KeepEventsOfRead in Open, which a delta read does not call.
        if (delta_.IsNull()) {
            Owner().ForgetEventsOfRead(condition_);
        }
        Close();
        return fetched;
    }
    // A failed row is answered with its own status and the reader stays open, so the next step
    // goes on with the row after it. A position past a short batch means the rows have ended.
    if (position_ < batch_.size()) {
        const Entry& entry = batch_[position_];
        current_ = entry.object;
        return entry.failed;
    }
    Close();
    return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
}

ORVStatus OleDBIterator::vReset() {
    Close();
    current_ = ORVObject();
    return ORVStatus();
}

ORVStatus OleDBIterator::Open() {
    OleDBClass& owner = Owner();
    if (owner.ColumnNames().empty()) {
        const ORVStatus empty = ORVFatalAt(__FILE__, __LINE__, kEmptyStatement, owner.GetName());
        ORVAdapter::gAddError(empty);
        return empty;
    }
    if (delta_.IsNull()) {
        if (static_cast<OleDBConnection&>(owner.Connection()).HasDelta()) {
            // Comes before the reader is made: if it fails, no statement of this read is run.
            if (ORVStatus kept = owner.KeepEventsOfRead(condition_); !kept.IsOk()) {
                return kept;
            }
        }
        rows_ = std::make_unique<orvoledb::OleDBIterator>(owner, condition_, orderBy_, batchSize_, false);
    } else {
        const bool eventTypes = !HasPrefix(owner.GetName());
        std::u16string select = eventTypes ? owner.ChangesText(condition_, orderBy_)
                                           : owner.SelectText(condition_, orderBy_, false);
        rows_ =
            std::make_unique<ChangeRows>(owner, std::move(select), batchSize_, *delta_.GetPtr(), eventTypes);
    }
    // Close leaves this flag alone; without the reset a second walk would find the rows already
    // ended.
    rowsEnded_ = false;
    return FetchNextBatch();
}

ORVStatus OleDBIterator::FetchNextBatch() {
    position_ = 0;
    batch_.clear();
    while (!rowsEnded_ && batch_.size() < batchSize_) {
        ORVStatus step = rows_->vGetNext();
        if (step.Is(ORVStatusNumber::EndOfIteration)) {
            // Rows gathered before the end are still handed out; the call after them skips the
            // loop and leaves an empty batch.
            rowsEnded_ = true;
        } else if (step.Is(ORVStatusNumber::ObjectFailed)) {
            // The failed row takes a place in the batch, so it is reported in its turn among the
            // others.
            batch_.push_back({ORVObject(), std::move(step)});
        } else if (!step.IsOk()) {
            return step;
        } else {
            batch_.push_back({rows_->vGetObject(), ORVStatus()});
        }
    }
    OleDBClass& owner = Owner();
    if (!owner.HasVectorAttributes()) {
        return ORVStatus();
    }
    std::vector<ORVObject> parents;
    parents.reserve(batch_.size());
    for (const Entry& entry : batch_) {
        // Failed rows have no object to fill. In a delta read the vectors belong to the row inside
        // the change, not to the change itself.
        if (entry.object.GetInternalObjectP()) {
            parents.push_back(delta_.IsNull() ? entry.object : RowOf(entry.object));
        }
    }
    return parents.empty() ? ORVStatus() : LoadVectorAttributes(owner, parents);
}

void OleDBIterator::Close() {
    rows_.reset();
    batch_.clear();
    position_ = 0;
}

}  // namespace orverp
