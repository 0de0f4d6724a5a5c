/*
 * Gives and sets the data of one ERP object, passing all but vector attributes to the base class.
 * A vector can be read from a start index on, and setting one is refused.
 */
#include "erp/OleDBObject.h"

#include "OleDBCatalogue.h"
#include "engine/ORVAdapter.h"
#include "erp/OleDBAdapter.h"
#include "model/ORVVector.h"

namespace orverp {

namespace {

constexpr int32_t kOutOfRange = 3081;
constexpr int32_t kVectorNotSettable = 6020;

}  // namespace

OleDBObject::OleDBObject(OleDBClass& owner, std::vector<ORVData>&& values)
    : orvoledb::OleDBObject(owner, std::move(values)) {}

// A count of 0 returns the base's value as it is. Otherwise a vector of five items read from 2
// gives a new vector of the last three, while start 5 adds error 3081 and returns all five.
ORVData OleDBObject::vGetData(uint32_t index, uint32_t start, uint32_t count) const {
    ORVData value = orvoledb::OleDBObject::vGetData(index, 0, 0);
    if (count == 0 || value.GetType() != ORV::ORVVector) {
        return value;
    }
    const ORVVector& items = value.AsVector();
    if (start < items.size()) {
        auto* from = new ORVVector;
        from->assign(items.begin() + start, items.end());
        return ORVData(from, ORV::TakeOwnership);
    }
    // An empty vector read whole is no failure: a transfer stops at any error left behind.
    if (start > 0) {
        ORVAdapter::gAddError(__FILE__, __LINE__, kOutOfRange);
    }
    return value;
}

// An index without an attribute also goes to the base, which answers for it.
ORVStatus OleDBObject::vSetData(uint32_t index, const ORVData& value) {
    const ORVAttribute* attribute = GetClass().GetAttributeP(index);
    if (attribute && attribute->GetType() == ORV::ORVVector) {
        return orvoledb::OleDBMessageError(__FILE__, __LINE__, kVectorNotSettable, kCatalogue);
    }
    return orvoledb::OleDBObject::vSetData(index, value);
}

}  // namespace orverp
