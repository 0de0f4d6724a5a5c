#include "erp/OleDBClass.h"

#include "erp/OleDBIterator.h"
#include "erp/OleDBObject.h"

namespace orverp {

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
    SetReadSource(ReadSourceOf(table.name, HasCompanion(kReadView)));
}

OleDBClass::~OleDBClass() = default;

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

ORVIterator OleDBClass::vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                                     uint32_t batchSize) {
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
