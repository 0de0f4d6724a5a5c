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
// - No locked reads (no iterator, 3011), no fast count, no reader by lists of keys (one look-up per
//   list); no delta and no vector attributes yet.
#pragma once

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

class OleDBClass : public orvoledb::OleDBClass {
public:
    OleDBClass(orvoledb::OleDBConnection& connection, const orvoledb::OleDBTable& table);

    // The letters of the companions the catalogue showed, in the order it showed them.
    const std::u16string& Companions() const noexcept { return companions_; }
    bool HasCompanion(char16_t letter) const noexcept { return companions_.find(letter) != std::u16string::npos; }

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
    orvoledb::OleDBObject* NewRowObject(std::vector<ORVData>&& values) override;

protected:
    ~OleDBClass() override;

private:
    std::u16string companions_;
};

}  // namespace orverp
