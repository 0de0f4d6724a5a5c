#include "erp/OleDBIterator.h"

namespace orverp {

OleDBIterator::OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy,
                             uint32_t maximum)
    : orvoledb::OleDBIterator(owner, condition, orderBy, maximum, false) {}

}  // namespace orverp
