// Every row of every table of a repository, as text, to compare a repository before and after a save.
//
//   const managertest::TableDump before = managertest::DumpTables(connection, ProviderKind::SQLite);
//   ... save ...
//   const auto changes = managertest::Differences(before, managertest::DumpTables(connection, kind));
//   // {"ORV_ACTION": {"-2|1|2|3|1|null", "+2|1|2|3|0|null"}}
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ado.h"
#include "UNTProviderKind.h"

namespace managertest {

// Table name (upper case) -> its rows, each its values joined by "|" (null as "null").
using TableDump = std::map<std::string, std::multiset<std::string>>;

TableDump DumpTables(orvado::Connection& connection, ProviderKind kind);
// Per table the rows added ("+row") and removed ("-row"); tables without a change are absent.
std::map<std::string, std::vector<std::string>> Differences(const TableDump& before, const TableDump& after);

}  // namespace managertest
