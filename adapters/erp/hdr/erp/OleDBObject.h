// OleDBObject: one row of an ERP class, saved as the database adapter's objects are (OleDBObject.h
// of adapters/database) into the table named by its class: an INSERT or an UPDATE by key 0 of its
// modified attributes, in the connection's write queue inside a write batch.
//
// - Its vector attributes (OleDBVector.h) hold the items a read gave them. Read with a count (the
//   library reads whole values with start 0 and count 0xFFFFFFFF), a vector answers a new vector of
//   its items from `start` on; an empty one read from 0 answers itself; a start beyond the items adds
//   3081 to the accumulated error and answers the whole vector. Read without a count: the vector held.
// - A vector attribute cannot be set: the ERP's rows give its items (message 6020).
#pragma once

#include <vector>

// The database adapter's header of the same name: a quoted name would find this one.
#include <OleDBObject.h>

#include "erp/OleDBClass.h"

namespace orverp {

class OleDBObject : public orvoledb::OleDBObject {
public:
    // Takes the values (see ORVInternalObjectImpl).
    explicit OleDBObject(OleDBClass& owner, std::vector<ORVData>&& values = {});

    using orvoledb::OleDBObject::vGetData;
    using orvoledb::OleDBObject::vSetData;
    ORVData vGetData(uint32_t index, uint32_t start, uint32_t count) const override;
    ORVStatus vSetData(uint32_t index, const ORVData& value) override;
};

}  // namespace orverp
