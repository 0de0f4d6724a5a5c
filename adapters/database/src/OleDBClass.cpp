// The class's generated SQL and the operations that read, count, create and delete its objects.
#include "OleDBCatalogue.h"
#include "OleDBError.h"
#include "OleDBIterator.h"
#include "OleDBModel.h"
#include "OleDBObject.h"
#include "engine/ORVAdapter.h"

namespace orvoledb {

OleDBConnection& OleDBClass::Connection() const {
    return static_cast<OleDBConnection&>(GetConnection());
}

std::u16string OleDBClass::SelectText(const KXString& condition, const KXString& orderBy, bool lock) const {
    return OleDBSelectText(Connection().SqlForm(), static_cast<std::u16string>(GetName()), columnNames_,
                           static_cast<std::u16string>(condition), static_cast<std::u16string>(orderBy),
                           lock);
}

namespace {

std::vector<std::u16string> NamesOf(const ORVKey& key) {
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
        names.push_back(static_cast<std::u16string>(key.GetAttribute(i).GetName()));
    }
    return names;
}

}  // namespace

std::vector<std::u16string> OleDBClass::KeyColumnNames(uint32_t keyIndex) const {
    return NamesOf(GetKey(keyIndex));
}

std::u16string OleDBClass::RowKey(const std::u16string& keyCondition) const {
    return static_cast<std::u16string>(GetName()) + u'\n' + keyCondition;
}

int32_t OleDBClass::vGetCount(const KXString& condition) {
    OleDBConnection& connection = Connection();
    try {
        orvado::Recordset count =
            connection.Execute(OleDBCountText(connection.SqlForm(), static_cast<std::u16string>(GetName()),
                                              static_cast<std::u16string>(condition)));
        return static_cast<int32_t>(count[0].GetValue().AsInt());
    } catch (const orvado::DbError& e) {
        ORVAdapter::gAddError(OleDBTranslateError(e, __FILE__, __LINE__));
        return -1;
    }
}

ORVStatus OleDBClass::vDeleteObjects(const KXString& condition) {
    OleDBConnection& connection = Connection();
    try {
        connection.Execute(OleDBDeleteText(connection.SqlForm(), static_cast<std::u16string>(GetName()),
                                           static_cast<std::u16string>(condition)));
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__);
    }
    return ORVStatus();
}

ORVObject OleDBClass::vNewObject() {
    return (new OleDBObject(*this))->NewObject();
}

ORVIterator OleDBClass::vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize,
                                     bool lock) {
    return ORVIterator(new OleDBIterator(*this, condition, orderBy, batchSize, lock));
}

ORVIterator OleDBClass::vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) {
    return vGetIterator(condition, orderBy, batchSize, false);
}

KXString OleDBClass::vConditionFromKey(const ORVKey& key, const std::vector<ORVData>& keyValues) const {
    if (keyValues.size() != key.GetNbAttribute()) {
        return KXString();
    }
    OleDBStatementText condition;
    condition.AddKeyCondition(Connection().SqlForm(), NamesOf(key), keyValues);
    if (condition.LacksDateLiteral()) {
        ORVAdapter::gAddError(OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider));
    }
    KXString text(condition.Text());
    // Only a unique key's condition selects one row whose key the write queue knows; a foreign key's
    // selects rows the queue does not name.
    bool unique = false;
    for (uint32_t i = 0; i < GetNbKey() && !unique; ++i) {
        unique = &GetKey(i) == &key;
    }
    lastKeyCondition_ = unique ? text : KXString();
    return text;
}

}  // namespace orvoledb
