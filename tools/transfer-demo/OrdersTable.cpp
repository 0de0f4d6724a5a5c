/*
 * Makes and fills the demo table with rows computed from their number alone, so no random state or
 * clock enters them. CreateOrdersTable comes first, then FillOrders, which queues each OrderRow in
 * a batch inside one transaction; CountOrders works at any time.
 */
#include "OrdersTable.h"

#include <cstdio>
#include <vector>

namespace orvdemo {

namespace {

std::u16string U16(const char* text) {
    return orvado::FromUtf8(text);
}

// The values stand in the order of the column list in FillOrders, since the placeholders there are
// bound by position.
std::vector<orvado::Value> OrderRow(int32_t i) {
    static const char* const customers[] = {"M\xC3\xBC" "ller GmbH", "O'Neil & Sons", "Lyon Transports",
                                            "Nordic Supply AB", "Tessaro S.p.A."};
    char code[16];
    std::snprintf(code, sizeof code, "C%07d", static_cast<int>(i));
    const std::string name = std::string(customers[i % 5]) + " " + std::to_string(i % 997);
    const auto u = static_cast<uint32_t>(i);
    // The day stays within 1 to 28, so every month and year gives a valid date.
    const orvado::Timestamp ordered{2000 + i % 30, 1 + u % 12, 1 + u % 28, u % 24, u % 60, (u * 7) % 60, 0};
    // The product is taken in 64 bits because it passes the int32_t range from row 271,182 on. Row
    // 1 gives 7919 % 10000000 / 100.0 = 79.19.
    return {i,
            U16(code),
            orvado::FromUtf8(name),
            static_cast<double>((static_cast<int64_t>(i) * 7919) % 10000000) / 100.0,
            i % 500,
            ordered,
            i % 3 != 0,
            i % 7 == 0 ? orvado::Value::Null() : orvado::Value(U16(("deliver to gate " + std::to_string(i % 20)).c_str()))};
}

}  // namespace

// An existing table keeps its rows, so a second FillOrders on it repeats ids from 1 and breaks the
// primary key.
void CreateOrdersTable(orvado::Connection& connection) {
    connection.Execute(u"create table if not exists " + std::u16string(kOrdersTable) +
                       u" (id integer not null primary key, code varchar(20), name varchar(60), "
                       u"amount numeric(12,2), quantity integer, ordered_at timestamp, paid boolean, "
                       u"remark varchar(200))");
}

void FillOrders(orvado::Connection& connection, int32_t count) {
    orvado::Batch batch(connection);
    const size_t insert = batch.AddStatement(
        u"insert into " + std::u16string(kOrdersTable) +
        u" (id, code, name, amount, quantity, ordered_at, paid, remark) values (?, ?, ?, ?, ?, ?, ?, ?)");
    connection.BeginTrans();
    // Pieces of 50,000 rows keep the queued values small for a large table.
    for (int32_t first = 1; first <= count; first += 50000) {
        for (int32_t i = first; i <= count && i < first + 50000; ++i) {
            batch.AddRow(insert, OrderRow(i));
        }
        // A refused row undoes the earlier pieces too: a failure at row 60,000 also takes back
        // rows 1 to 50,000.
        for (const orvado::BatchResult& result : batch.Execute()) {
            if (!result.Succeeded()) {
                connection.RollbackTrans();
                throw *result.error;
            }
        }
    }
    connection.CommitTrans();
}

int64_t CountOrders(orvado::Connection& connection) {
    try {
        orvado::Recordset rows = connection.Execute(u"select count(*) from " + std::u16string(kOrdersTable));
        return rows.Eof() ? -1 : rows[0].GetValue().AsInt();
    } catch (const std::exception&) {
        // A missing table ends here, which keeps it distinct from an empty one, counted as 0.
        return -1;
    }
}

}  // namespace orvdemo
