// Runs of one table transfer as the demo makes them: what a run reports, and reruns over a changed
// source.
#include <gtest/gtest.h>

#include <string>

#include "AdoTestDb.h"
#include "OrdersTable.h"
#include "TransferRun.h"

namespace {

using adotest::Db;

orvdemo::Endpoint EndpointOf(const adotest::TestDatabase& db) {
    return orvdemo::Endpoint{db.ConnectionString(), db.User(), db.Password()};
}

std::string Counts(const orvdemo::RunCounts& run) {
    return "read " + std::to_string(run.read) + ", inserted " + std::to_string(run.inserted) + ", updated " +
           std::to_string(run.updated) + ", unchanged " + std::to_string(run.unchanged) + ", failed " +
           std::to_string(run.failed);
}

// Every run of the same transfer starts from the first row: a second full transfer writes what
// changed since the first, not nothing.
TEST(TransferRun, ASecondFullTransferWritesTheChangedRows) {
    adotest::TestDatabase from(Db::SQLite);
    adotest::TestDatabase to(Db::SQLite);
    orvado::Connection source = from.Connect();
    orvdemo::CreateOrdersTable(source);
    orvdemo::FillOrders(source, 3000);
    orvado::Connection target = to.Connect();
    orvdemo::CreateOrdersTable(target);

    orvdemo::TableTransfer transfer(EndpointOf(from), EndpointOf(to), orvdemo::kOrdersTable, KXString());
    ASSERT_TRUE(transfer.IsReady()) << orvdemo::StatusText(transfer.Status());
    const orvdemo::RunCounts first = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
    EXPECT_EQ(Counts(first), "read 3000, inserted 3000, updated 0, unchanged 0, failed 0");
    source.Execute(u"update demo_orders set name = 'renamed ' || id where id % 10 = 0");
    const orvdemo::RunCounts second = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
    // A full transfer writes every target it finds; the changed rows arrive with it.
    EXPECT_EQ(Counts(second), "read 3000, inserted 0, updated 3000, unchanged 0, failed 0");
    orvado::Recordset renamed =
        target.Execute(u"select count(*) from demo_orders where name = 'renamed ' || id");
    EXPECT_EQ(renamed[0].GetValue().AsInt(), 300);
}

// A write batch that fails is written again one row at a time: each row counts once, as it landed.
TEST(TransferRun, ARowsOfAReplayedBatchCountOnce) {
    adotest::TestDatabase from(Db::SQLite);
    adotest::TestDatabase to(Db::SQLite);
    orvado::Connection source = from.Connect();
    orvdemo::CreateOrdersTable(source);
    orvdemo::FillOrders(source, 2500);
    orvado::Connection target = to.Connect();
    target.Execute(
        u"create table demo_orders (id integer not null primary key, code varchar(20), name varchar(60), "
        u"amount numeric(12,2), quantity integer check (id <> 1234), ordered_at timestamp, paid boolean, "
        u"remark varchar(200))");

    orvdemo::TableTransfer transfer(EndpointOf(from), EndpointOf(to), orvdemo::kOrdersTable, KXString());
    ASSERT_TRUE(transfer.IsReady()) << orvdemo::StatusText(transfer.Status());
    const orvdemo::RunCounts run = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
    EXPECT_EQ(Counts(run), "read 2500, inserted 2499, updated 0, unchanged 0, failed 1");
    EXPECT_EQ(orvdemo::CountOrders(target), 2499);
}

}  // namespace
