// OleDBIterator: the reader of an ERP class, in batches. Its first step runs one SELECT, and the
// rows are taken a batch at a time into objects held in memory, whose vector attributes are then
// filled with one SELECT per vector attribute for the whole batch (OleDBVector.h).
//
//   ORVIterator heads = orderHeads->GetIterator(u"STATUS = 'OPEN'", u"ORDER_ID", 100);
//   ORVIterator changes = customers->GetIterator(*delta, KXString(), KXString(), 100);
//
// - A batch holds the batch size's rows (1 for 0), taken at the first step and after the last object
//   of a full batch; past the batch's objects the step answers 3051, and the next one runs the SELECT
//   again, as after vReset. A batch's objects live until the next batch is taken; handles keep them.
// - Plain reads run the class's read statement (OleDBClass.h). While a delta of the connection lives,
//   a plain read first keeps the events its rows carry (OleDBClass::KeepEventsOfRead), and forgets
//   them when it fails.
// - Delta reads run "select <columns>, GI_EVENT_TYPE from N_<class>" with the condition and the
//   order; each row becomes a delta object by the first letter of its event type: "D" or "d"
//   Deleted (previous = the row), "I" or "i" Inserted (current = the row), "U" or "u" Updated, any
//   other (also empty and Null) Unchanged (both the row). A class whose name has "_" second reads its
//   own name, without the event type: every row Unchanged. Vector attributes are filled on the row
//   object, the previous of a deleted row's delta object, else the current.
// - Rows stream on a reader session as the database adapter's walks do; a NULL is Null for every
//   type; a field that cannot become its attribute's value fails its row's step with 3049 and the
//   cause, the next step reads on.
// - A class without columns: Fatal 3005 with its name, also in the accumulated error. A failure of
//   the SELECT, of its rows or of the vector attributes' loading (OleDBVector.h) is the step's answer,
//   and the walk ends: the next step runs the SELECT again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KXSmartPtr.h"
#include "erp/OleDBClass.h"
#include "model/ORVDelta.h"
#include "model/ORVIterator.h"

namespace orverp {

class OleDBIterator : public ORVObjectCursor {
public:
    OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy, uint32_t maximum);
    // Delta mode: the changes of the delta's net-change view.
    OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy, uint32_t maximum,
                  const ORVDelta& delta);
    ~OleDBIterator() override;

    ORVStatus vGetNext() override;
    ORVStatus vReset() override;

private:
    // An object of the batch, or why its row failed.
    struct Entry {
        ORVObject object;
        ORVStatus failed;
    };

    OleDBClass& Owner() const;
    ORVStatus Open();
    ORVStatus FetchNextBatch();
    void Close();

    KXString condition_;
    KXString orderBy_;
    uint32_t batchSize_;
    KXSmartPtr<ORVDelta> delta_;
    // The walk of the SELECT's rows, while it is open.
    std::unique_ptr<ORVInternalIterator> rows_;
    bool rowsEnded_ = false;
    std::vector<Entry> batch_;
    size_t position_ = 0;
};

}  // namespace orverp
