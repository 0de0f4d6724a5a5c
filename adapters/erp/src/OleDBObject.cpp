#include "erp/OleDBObject.h"

namespace orverp {

OleDBObject::OleDBObject(OleDBClass& owner, std::vector<ORVData>&& values)
    : orvoledb::OleDBObject(owner, std::move(values)) {}

}  // namespace orverp
