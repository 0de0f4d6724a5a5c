/*
 * Implements a class of the ERP: where its rows are read from, which iterators and row objects
 * serve it, and how events seen by full reads are later marked transferred. KeepEventsOfRead
 * collects event numbers under the read's condition, ForgetEventsOfRead drops them, and
 * vFlushObjects marks what is left through MarkEventsTransferred; the three share readEvents_.
 * Vector attributes are owned here and registered with the class as they are added.
 */
#include "erp/OleDBClass.h"

#include <charconv>
#include <optional>
#include <string>

#include "OleDBError.h"
#include "engine/ORVAdapter.h"
#include "erp/OleDBConnection.h"
#include "erp/OleDBDelta.h"
#include "erp/OleDBIterator.h"
#include "erp/OleDBObject.h"
#include "erp/OleDBVector.h"
#include "util/ORVNoCase.h"

namespace orverp {

namespace {

constexpr int32_t kNameTaken = 3044;
constexpr int32_t kNoClass = 3005;
// Oracle refuses longer lists (ORA-01795).
constexpr size_t kMarkedPerStatement = 1000;

// The converted text itself is the key, so a flush finds the events of a read only when both were
// given the same condition text.
std::u16string ConditionKey(const KXString& condition) {
    return static_cast<std::u16string>(condition);
}

// A refnum as the ERP's view gives it; none for Null or what is no whole number.
std::optional<int64_t> RefnumOf(const orvado::Value& field) {
    if (field.Kind() == orvado::ValueKind::Int) {
        return field.AsInt();
    }
    if (field.IsNull()) {
        return std::nullopt;
    }
    const std::string text = orvado::ToUtf8(field.ToText());
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Both checks are needed: the error code catches text without leading digits and numbers
    // beyond 64 bits, the end pointer catches leftovers. "12" gives 12, while "12.5" stops at the
    // point and gives none.
    return error == std::errc() && end == text.data() + text.size() ? std::optional<int64_t>(number)
                                                                    : std::nullopt;
}

}  // namespace

// CUSTOMER with a read view gives R_CUSTOMER, without one CUSTOMER; Q_ABC stays Q_ABC even if a
// read view exists.
std::u16string ReadSourceOf(std::u16string_view className, bool hasReadView) {
    // A name that carries a prefix already is read as it stands, and so is a table that the catalogue
    // shows without a read view.
    if (className.size() > 1 && className[1] == u'_') {
        return std::u16string(className);
    }
    return hasReadView ? u"R_" + std::u16string(className) : std::u16string(className);
}

OleDBClass::OleDBClass(orvoledb::OleDBConnection& connection, const orvoledb::OleDBTable& table)
    : orvoledb::OleDBClass(connection, table), companions_(table.companions) {
    // HasCompanion depends on companions_, which the initializer list has already set by the time
    // this body runs.
    SetReadSource(ReadSourceOf(table.name, HasCompanion(kReadView)));
}

// Removes the vector attributes last added first; the destruction order of a std::vector's own
// elements is not specified.
OleDBClass::~OleDBClass() {
    while (!vectors_.empty()) {
        vectors_.pop_back();
    }
}

// Keeping and flushing both ask this, so a class whose events are not collected is not marked
// either.
bool OleDBClass::MarksReadEvents() const {
    // The ERP's own open orders are never marked by a full read.
    return HasCompanion(kNetChange) && !ORVNoCaseEqual(GetName(), u"SFC_OPEN_ORDER");
}

// The event type goes last, so the class's own columns keep their positions: columns ID and NAME
// give "select ID, NAME, GI_EVENT_TYPE from N_CUSTOMER".
std::u16string OleDBClass::ChangesText(const KXString& condition, const KXString& orderBy) const {
    std::vector<std::u16string> columns = ColumnNames();
    columns.push_back(u"GI_EVENT_TYPE");
    return orvoledb::OleDBSelectText(Connection().SqlForm(), u"N_" + static_cast<std::u16string>(GetName()),
                                     columns, static_cast<std::u16string>(condition),
                                     static_cast<std::u16string>(orderBy), false);
}

ORVStatus OleDBClass::KeepEventsOfRead(const KXString& condition) {
    if (!MarksReadEvents()) {
        return ORVStatus();
    }
    orvoledb::OleDBConnection& connection = Connection();
    std::u16string sql = u"select GI_REFNUM, GI_EVENT_TYPE from N_" + static_cast<std::u16string>(GetName());
    if (!condition.IsNull()) {
        sql += u" where " + static_cast<std::u16string>(condition);
    }
    // Collected apart from readEvents_, so a query that fails halfway leaves the events kept
    // earlier as they were.
    std::set<int64_t> seen;
    try {
        for (orvado::Recordset events = connection.Execute(sql); !events.Eof(); events.MoveNext()) {
            const std::optional<int64_t> refnum = RefnumOf(events[0].GetValue());
            const orvado::Value& type = events[1].GetValue();
            // A Null type counts as empty text and its event is kept. Rows (5, "I"), (6, "D"), (7,
            // Null), (5, "U") leave 5 and 7.
            const std::u16string typeText = type.IsNull() ? std::u16string() : type.ToText();
            // A delete's row is no row of the read: only a delete mode removes its target.
            if (!refnum || (!typeText.empty() && (typeText[0] == u'D' || typeText[0] == u'd'))) {
                continue;
            }
            seen.insert(*refnum);
        }
    } catch (const orvado::DbError& e) {
        return orvoledb::OleDBTranslateError(e, __FILE__, __LINE__, &connection);
    }
    // Adds to what earlier reads with this condition kept and are still unmarked. The entry is
    // created even when nothing was seen, so KeptEvents then answers an empty set rather than
    // null.
    readEvents_[ConditionKey(condition)].merge(seen);
    return ORVStatus();
}

void OleDBClass::ForgetEventsOfRead(const KXString& condition) {
    readEvents_.erase(ConditionKey(condition));
}

// The pointer holds only until ForgetEventsOfRead or vFlushObjects erases the entry.
const std::set<int64_t>* OleDBClass::KeptEvents(const KXString& condition) const {
    const auto found = readEvents_.find(ConditionKey(condition));
    return found == readEvents_.end() ? nullptr : &found->second;
}

ORVStatus OleDBClass::vFlushObjects(const ORVDelta&, const KXString& condition) {
    const auto found = readEvents_.find(ConditionKey(condition));
    if (found == readEvents_.end() || !MarksReadEvents()) {
        return ORVStatus();
    }
    // Marked refnums leave the set and the others stay for a later flush: of 2500, a failure in
    // the second statement leaves 1500. The unchecked cast relies on the class belonging to an ERP
    // connection, as those built by NewClass in OleDBConnection.cpp do.
    ORVStatus marked =
        MarkEventsTransferred(static_cast<OleDBConnection&>(Connection()),
                              static_cast<std::u16string>(GetName()), found->second, kMarkedPerStatement);
    if (found->second.empty()) {
        readEvents_.erase(found);
    }
    return marked;
}

ORVStatus OleDBClass::vAddVectorAttribute(const KXString& name, const KXString& itemClass,
                                          const KXString& parentKey, const KXString& childKey) {
    if (GetAttributeP(name)) {
        return ORVErrorAt(__FILE__, __LINE__, kNameTaken);
    }
    // The cast also turns away a class that is not of the database adapter's kind, with the same
    // 3005 as a missing one.
    auto* items = dynamic_cast<orvoledb::OleDBClass*>(GetConnection().GetClassP(itemClass, true));
    if (!items) {
        return ORVErrorAt(__FILE__, __LINE__, kNoClass, itemClass);
    }
    std::vector<OleDBVector::KeyPair> pairs;
    if (ORVStatus found = OleDBVector::FindKeyPair(*this, *items, parentKey, childKey, pairs);
        !found.IsOk()) {
        return found;
    }
    // Ownership is taken before the class receives its reference, and the unique_ptr keeps the
    // attribute's address fixed when vectors_ grows. If the class refuses the attribute, it is
    // destroyed again.
    vectors_.push_back(std::make_unique<OleDBVector>(*this, name, *items, std::move(pairs)));
    if (ORVStatus added = AddAttribute(*vectors_.back()); !added.IsOk()) {
        vectors_.pop_back();
        return added;
    }
    return ORVStatus();
}

ORVIterator OleDBClass::vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize,
                                     bool lock) {
    if (lock) {
        // No locked reads: no iterator, 3011.
        return ORVClass::vGetIterator(condition, orderBy, batchSize, true);
    }
    return vGetIterator(condition, orderBy, batchSize);
}

ORVIterator OleDBClass::vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) {
    return ORVIterator(new OleDBIterator(*this, condition, orderBy, batchSize));
}

ORVIterator OleDBClass::vGetIterator(const ORVDelta& delta, const KXString& condition,
                                     const KXString& orderBy, uint32_t batchSize) {
    return ORVIterator(new OleDBIterator(*this, condition, orderBy, batchSize, delta));
}

ORVIterator OleDBClass::vGetIterator(uint32_t keyIndex,
                                     const std::vector<std::vector<ORVData>>& keyValueLists,
                                     uint32_t batchSize) {
    // The qualified call goes straight to ORVClass, past any override in the database adapter's
    // class; vGetIteratorAhead does the same.
    return ORVClass::vGetIterator(keyIndex, keyValueLists, batchSize);
}

ORVIterator OleDBClass::vGetIteratorAhead(uint32_t keyIndex, std::shared_ptr<const ORVKeyLists> keyValueLists,
                                          uint32_t batchSize) {
    return ORVClass::vGetIteratorAhead(keyIndex, std::move(keyValueLists), batchSize);
}

orvoledb::OleDBObject* OleDBClass::NewRowObject(std::vector<ORVData>&& values) {
    return new OleDBObject(*this, std::move(values));
}

}  // namespace orverp
