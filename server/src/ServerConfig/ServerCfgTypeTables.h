// The process-wide type tables as the loader fills them.
#pragma once

#include <cstdint>

#include "KXString.h"

namespace ServerCfg::TypeTables {

// Empties every table: each load fills them anew, so reloading never grows them.
void Clear();
// Empties one table before its rows are read.
void Reset(int32_t table);
// Appends the entry of the number: numbers skipped since the table's last one get empty entries; a
// number not above the last one is ignored (the first entry of a number stays).
void Add(int32_t table, int32_t number, const KXString& typeName, const KXString& typeDescription);
int32_t Count(int32_t table);

}  // namespace ServerCfg::TypeTables
