// The adapter's iterator: runs the class's SELECT on its first step and walks the rows, each turned
// into the typed values of the class's attributes and, when asked for, an object.
//
//   ORVIterator it = orders->GetIterator(u"CUSTID = 7", u"ORDERNO", 100);
//   for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) { ... }
//
// - After the end (3051) and after vReset the next step runs the SELECT again.
// - A field that cannot become its attribute's value (a text in a number column, an integer beyond
//   32 bits, a date the data model cannot hold) fails its row with 3049 and the cause; the next step
//   reads on. Nothing of an earlier row is carried into a later one.
// - DateTime fields are read as the local time they hold; a NULL is the Null value, except for a
//   String on Oracle, which reads as the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Ado.h"
#include "KXString.h"
#include "model/ORVIterator.h"

namespace orvoledb {

class OleDBClass;

class OleDBIterator : public ORVInternalIterator {
public:
    OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy, uint32_t maximum,
                  bool lock);
    // Walks a SELECT of its own whose columns are the class's, in the class's order.
    OleDBIterator(OleDBClass& owner, std::u16string select, uint32_t maximum);
    // Walks rows read before, of the same columns; once.
    OleDBIterator(OleDBClass& owner, const std::vector<std::vector<orvado::Value>>& rows);
    ~OleDBIterator() override;

    ORVStatus vGetNext() override;
    using ORVInternalIterator::vGetData;
    ORVData vGetData(uint32_t index) override;
    ORVObject vGetObject() override;
    ORVStatus vReset() override;

private:
    ORVStatus ReadRow();
    OleDBClass& Owner() const;

    KXString condition_;
    // A whole SELECT given instead of a condition.
    std::u16string select_;
    KXString orderBy_;
    int32_t cacheSize_;
    bool lock_;
    orvado::Recordset rows_;
    const std::vector<std::vector<orvado::Value>>* given_ = nullptr;
    size_t nextGiven_ = 0;
    bool open_ = false;
    // The current row's values are good: the object may be built from them.
    bool rowRead_ = false;
    // The current row's object was built: it holds the row's values now.
    bool objectMade_ = false;
    std::vector<ORVData> values_;
    ORVObject current_;
};

}  // namespace orvoledb
