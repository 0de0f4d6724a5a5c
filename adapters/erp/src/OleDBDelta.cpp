/*
 * Collects the event numbers of changes already written to the target and marks them transferred
 * in batches. vDelete queues one number per change under its row's class, and vReset sends
 * whatever is still waiting, so it has to be called for the last, incomplete batch to be marked.
 * MarkEventsTransferred builds the statements and also serves OleDBClass::vFlushObjects.
 */
#include "erp/OleDBDelta.h"

#include <iterator>
#include <string>

#include "OleDBError.h"
#include "erp/OleDBConnection.h"

namespace orverp {

namespace {

constexpr int32_t kMissingAttribute = 3001;
// The refnums of one class that vDelete lets wait; the next one marks them.
constexpr size_t kPendingPerClass = 20;

}  // namespace

// Needs perStatement of at least 1, since with 0 no refnum would enter the list or leave the set.
// With 20, a set of 45 goes out as 20, 20 and 5.
ORVStatus MarkEventsTransferred(OleDBConnection& connection, const std::u16string& className,
                                std::set<int64_t>& refnums, size_t perStatement) {
    while (!refnums.empty()) {
        auto last = refnums.begin();
        std::u16string sql = u"update E_" + className + u" set tfr_status = 'T' where refnum in (";
        for (size_t n = 0; n < perStatement && last != refnums.end(); ++n, ++last) {
            if (n > 0) {
                sql += u", ";
            }
            const std::string number = std::to_string(*last);
            sql.append(number.begin(), number.end());
        }
        sql += u')';
        try {
            connection.Execute(sql);
        } catch (const orvado::DbError& e) {
            return orvoledb::OleDBTranslateError(e, __FILE__, __LINE__, &connection);
        }
        // Erased only after the statement succeeded, so a failure keeps its whole batch for
        // another try.
        refnums.erase(refnums.begin(), last);
    }
    return ORVStatus();
}

OleDBDelta::OleDBDelta(OleDBConnection& connection, const ORVPropertyCollection& properties)
    : ORVDelta(connection, properties), connection_(&connection) {
    // Counted as the constructor's last step: if anything before it throws, the destructor does
    // not run and the count stays right.
    connection.DeltaMade();
}

OleDBDelta::~OleDBDelta() {
    connection_->DeltaGone();
}

ORVStatus OleDBDelta::vDelete(const ORVObject& object) {
    ORVObject row;
    if (dynamic_cast<const ORVDeltaClass*>(object.GetClassP())) {
        const int32_t status = object.GetData(u"status").AsInteger(-1);
        row = object.GetData(status == ORVDeltaObject::Inserted ? u"current" : u"previous").AsObject();
    }
    const ORVClass* rowClass = row.IsValid() ? row.GetClassP() : nullptr;
    const std::u16string className =
        rowClass ? static_cast<std::u16string>(rowClass->GetName()) : std::u16string();

    ORVStatus result;
    std::set<int64_t>& pending = pending_[className];
    // Tests for exactly 20: if marking fails and a new refnum joins, the set holds 21 and later
    // calls skip this step until vReset empties it. Marking runs before the new row's refnum is
    // checked, so one answer can carry both failures.
    if (pending.size() == kPendingPerClass) {
        result = MarkEventsTransferred(*connection_, className, pending, kPendingPerClass);
    }
    const ORVData refnum = rowClass ? row.GetData(u"GI_REFNUM") : ORVData();
    if (refnum.GetType() == ORV::Null || refnum.GetType() == ORV::Undefined) {
        result.Add(ORVErrorAt(__FILE__, __LINE__, kMissingAttribute, u"GI_REFNUM", KXString(className)));
    } else {
        pending.insert(refnum.AsInteger64(-1));
    }
    // The lookup above created an entry even for a row without a refnum; an empty one is removed
    // again.
    if (pending.empty()) {
        pending_.erase(className);
    }
    return result;
}

ORVStatus OleDBDelta::vReset(ORVPropertyCollection&) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (ORVStatus marked = MarkEventsTransferred(*connection_, it->first, it->second, kPendingPerClass);
            !marked.IsOk()) {
            return marked;
        }
        it = pending_.erase(it);
    }
    return ORVStatus();
}

}  // namespace orverp
