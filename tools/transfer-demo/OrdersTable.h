// The business table that the transfer demo and the transfer benchmark move: orders with an integer
// key, code and name texts, an amount with decimals, a quantity, a date-time, a paid flag and a remark
// (null on every seventh row). Row i always has the same values, so a source filled twice is equal.
#pragma once

#include <cstdint>
#include <string>

#include "Ado.h"

namespace orvdemo {

// The table's name, the same on SQLite and PostgreSQL (lower case, as PostgreSQL folds it).
inline constexpr char16_t kOrdersTable[] = u"demo_orders";

// The table with its primary key, where it does not exist yet; the same text serves both databases.
void CreateOrdersTable(orvado::Connection& connection);

// Appends rows 1 to count, in one transaction, through the layer's batched write path.
void FillOrders(orvado::Connection& connection, int32_t count);

// The number of rows of the table, -1 when it cannot be counted.
int64_t CountOrders(orvado::Connection& connection);

}  // namespace orvdemo
