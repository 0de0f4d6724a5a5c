// The process-wide type tables as the loader fills them.
#pragma once

#include <cstdint>

#include "KXString.h"

namespace ServerCfg::TypeTables {

// Empties every table: each load fills them anew, so reloading never grows them.
void Clear();
// Empties one table before its rows are read.
void Reset(int32_t table);
// The largest type number a table takes.
inline constexpr int32_t kMaxTypeNumber = 65535;

// Appends the entry of the number: numbers skipped since the table's last one get empty entries; a
// number not above the last one is ignored (the first entry of a number stays). A number outside 0 to
// kMaxTypeNumber throws fatal 5300 naming the table and the number.
void Add(int32_t table, int32_t number, const KXString& typeName, const KXString& typeDescription);
int32_t Count(int32_t table);

}  // namespace ServerCfg::TypeTables
