// OleDBObject: one row of an ERP class, saved as the database adapter's objects are (OleDBObject.h
// of adapters/database) into the table named by its class: an INSERT or an UPDATE by key 0 of its
// modified attributes, in the connection's write queue inside a write batch.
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
};

}  // namespace orverp
