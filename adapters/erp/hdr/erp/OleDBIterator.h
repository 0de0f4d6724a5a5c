// OleDBIterator: the reader of an ERP class, which walks its read statement row by row as the
// database adapter's iterator walks a SELECT (OleDBIterator.h of adapters/database): 3051 at the end,
// the statement again after the end or vReset, streamed on a reader session, the batch size as the
// cache size. A NULL reads as Null for every type and provider; a field that cannot become its
// attribute's value fails its row with 3049 and the cause, and the next step reads on.
#pragma once

#include <cstdint>

// The database adapter's header of the same name: a quoted name would find this one.
#include <OleDBIterator.h>

#include "erp/OleDBClass.h"

namespace orverp {

class OleDBIterator : public orvoledb::OleDBIterator {
public:
    OleDBIterator(OleDBClass& owner, const KXString& condition, const KXString& orderBy, uint32_t maximum);
};

}  // namespace orverp
