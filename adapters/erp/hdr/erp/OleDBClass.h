// OleDBClass: a class of the ERP, made by schema discovery from its table X and companions
// (OleDBConnection.h), noting which companions the catalogue showed.
//
//   select CUST_ID, NAME, ..., GI_REFNUM from R_CUSTOMER where <condition> order by <order>
//   select count(*) from R_CUSTOMER where <condition>
//   insert into CUSTOMER (NAME, CITY) values ('O''Hara', 'Cork')
//
// - Rows are read and counted from the read source: "R_" + the class name where the catalogue shows
//   the read view, else the class's own name (also for a name whose second character is "_"), so
//   that a count's condition may name the view's columns and reads and counts see the same rows.
// - Saves write the table named by the class name, as the database adapter's saves do (modified
//   columns, 3060 without a key, 3064 unmodified, Oracle's long texts in pieces of 65535).
// - Reads go through the batch iterator (OleDBIterator.h), also those of the net change
//   (vGetIterator with a delta); vector attributes (OleDBVector.h) follow the columns.
// - While a delta of the connection lives (OleDBConnection::HasDelta), a plain read of a class whose
//   net-change view N_X the catalogue showed first runs
//     select GI_REFNUM, GI_EVENT_TYPE from N_CUSTOMER where <condition>
//   and keeps, under its condition, the refnums of the events other than deletes (type not beginning
//   "D" or "d"): the events whose rows the read then sees. vFlushObjects (delta, condition) marks
//   exactly those kept under the condition transferred (OleDBDelta.h: MarkEventsTransferred, at most
//   1000 a statement) and forgets them; none kept: no statement, OK. So an event written after the
//   read began, one of a row outside the condition, and every delete (a full read sees no deleted
//   row) stay for the next net change, and so do the events of a read that failed before its end.
//   "SFC_OPEN_ORDER", in any case, keeps and marks nothing.
// - No locked reads (no iterator, 3011), no fast count, no reader by lists of keys (one look-up per
//   list).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OleDBModel.h"

namespace orverp {

// The companions' letters as the class notes them.
inline constexpr char16_t kReadView = u'R';
inline constexpr char16_t kNetChange = u'N';
inline constexpr char16_t kLastEvent = u'U';
inline constexpr char16_t kEvents = u'E';

// Where a class of this name reads its rows.
std::u16string ReadSourceOf(std::u16string_view className, bool hasReadView);

class OleDBVector;

class OleDBClass : public orvoledb::OleDBClass {
public:
    OleDBClass(orvoledb::OleDBConnection& connection, const orvoledb::OleDBTable& table);

    // The letters of the companions the catalogue showed, in the order it showed them.
    const std::u16string& Companions() const noexcept { return companions_; }
    bool HasCompanion(char16_t letter) const noexcept {
        return companions_.find(letter) != std::u16string::npos;
    }

    bool HasVectorAttributes() const noexcept { return !vectors_.empty(); }
    // The delta read's SELECT: the columns and GI_EVENT_TYPE from the net-change view.
    std::u16string ChangesText(const KXString& condition, const KXString& orderBy) const;
    // Keeps the events that a plain read of the condition is about to see (see above).
    ORVStatus KeepEventsOfRead(const KXString& condition);
    // A read of the condition failed before its end: which rows it saw is not known, and its events
    // wait for the next net change.
    void ForgetEventsOfRead(const KXString& condition);
    // The refnums kept under the condition.
    const std::set<int64_t>* KeptEvents(const KXString& condition) const;

    bool vHasFastCountSupport() const override { return false; }
    bool vHasPerformantCustomIteratorSupport() const override { return false; }
    using orvoledb::OleDBClass::vGetIterator;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize,
                             bool lock) override;
    ORVIterator vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) override;
    ORVIterator vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                             uint32_t batchSize) override;
    ORVIterator vGetIteratorAhead(uint32_t keyIndex, std::shared_ptr<const ORVKeyLists> keyValueLists,
                                  uint32_t batchSize) override;
    ORVIterator vGetIterator(const ORVDelta& delta, const KXString& condition, const KXString& orderBy,
                             uint32_t batchSize) override;
    // 3044 for a name taken; 3005 with the item class's name when there is none; 3071 (OleDBVector.h).
    ORVStatus vAddVectorAttribute(const KXString& name, const KXString& itemClass, const KXString& parentKey,
                                  const KXString& childKey) override;
    ORVStatus vFlushObjects(const ORVDelta& delta, const KXString& condition) override;
    orvoledb::OleDBObject* NewRowObject(std::vector<ORVData>&& values) override;

protected:
    ~OleDBClass() override;

private:
    // Whether its reads keep events and vFlushObjects marks them.
    bool MarksReadEvents() const;

    std::u16string companions_;
    // Held here for the base, which refers to them; deleted from the last to the first.
    std::vector<std::unique_ptr<OleDBVector>> vectors_;
    std::map<std::u16string, std::set<int64_t>> readEvents_;
};

}  // namespace orverp
