// Runs of one table transfer as the demo makes them: what a run reports, and reruns over a changed
// source.
#include <gtest/gtest.h>

#include <string>

#include "AdoTestDb.h"
#include "DemoEndpoints.h"
#include "OrdersTable.h"
#include "TransferRun.h"

namespace {

using adotest::Db;
using demotest::EndpointOf;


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

namespace {

// A name as a statement of the tests writes it.
std::u16string Quoted(std::u16string_view name) {
    std::u16string quoted = u"\"";
    for (const char16_t c : name) {
        quoted += c == u'"' ? u"\"\"" : std::u16string(1, c);
    }
    return quoted + u"\"";
}

void MakeNamedTable(orvado::Connection& db, std::u16string_view table) {
    db.Execute(u"create table " + Quoted(table) +
               u" (id integer not null primary key, \"select\" varchar(20), \"from\" integer)");
}

std::string Rows(orvado::Connection& db, std::u16string_view table) {
    std::string rows;
    for (orvado::Recordset rs =
             db.Execute(u"select id, \"select\", \"from\" from " + Quoted(table) + u" order by id");
         !rs.Eof(); rs.MoveNext()) {
        for (size_t i = 0; i < 3; ++i) {
            rows += adotest::Text(rs[i].GetValue()) + (i < 2 ? "," : ";");
        }
    }
    return rows;
}

// Names that SQL reads as something else (a keyword, two words, statements of their own, a quote)
// move between SQLite and PostgreSQL both ways, each written as the catalogue spells it.
TEST(TransferRun, TablesAndColumnsOfAnyNameMoveBothWays) {
    const std::u16string tables[] = {u"order", u"my table", u"t; drop table victim; --", u"say \"hi\""};
    for (const auto& [from, to] : {std::pair{Db::SQLite, Db::Postgres}, std::pair{Db::Postgres, Db::SQLite}}) {
        for (const std::u16string& table : tables) {
            SCOPED_TRACE(adotest::NameOf(from) + " -> " + adotest::NameOf(to) + ": " + adotest::U8(table));
            adotest::TestDatabase source(from);
            adotest::TestDatabase target(to);
            orvado::Connection in = source.Connect();
            orvado::Connection out = target.Connect();
            for (orvado::Connection* db : {&in, &out}) {
                MakeNamedTable(*db, table);
                db->Execute(u"create table victim (id integer)");
            }
            for (int i = 1; i <= 3; ++i) {
                const std::u16string n = orvado::FromUtf8(std::to_string(i));
                in.Execute(u"insert into " + Quoted(table) + u" values (" + n + u", 'it''s " + n + u"', " + n + u")");
            }
            {
                orvdemo::TableTransfer transfer(EndpointOf(source), EndpointOf(target), KXString(table), KXString());
                ASSERT_TRUE(transfer.IsReady()) << orvdemo::StatusText(transfer.Status());
                const orvdemo::RunCounts run = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
                EXPECT_EQ(Counts(run), "read 3, inserted 3, updated 0, unchanged 0, failed 0")
                    << orvdemo::StatusText(run.status);
            }
            EXPECT_EQ(Rows(out, table), Rows(in, table));
            EXPECT_EQ(Rows(out, table), "1,it's 1,1;2,it's 2,2;3,it's 3,3;");
            for (orvado::Connection* db : {&in, &out}) {
                EXPECT_NO_THROW(db->Execute(u"select count(*) from victim"));
            }
        }
    }
}

// Two tables whose names differ only in case, side by side: each transfer writes its own.
TEST(TransferRun, TablesWhoseNamesDifferInCaseKeepTheirOwnRows) {
    adotest::TestDatabase source(Db::Postgres);
    adotest::TestDatabase target(Db::Postgres);
    orvado::Connection in = source.Connect();
    orvado::Connection out = target.Connect();
    for (const char16_t* table : {u"Orders", u"orders"}) {
        MakeNamedTable(in, table);
        MakeNamedTable(out, table);
    }
    in.Execute(u"insert into \"Orders\" values (1, 'upper', 1), (2, 'upper', 2)");
    in.Execute(u"insert into orders values (10, 'lower', 10)");
    for (const char16_t* table : {u"Orders", u"orders"}) {
        SCOPED_TRACE(adotest::U8(table));
        orvdemo::TableTransfer transfer(EndpointOf(source), EndpointOf(target), KXString(table), KXString());
        ASSERT_TRUE(transfer.IsReady()) << orvdemo::StatusText(transfer.Status());
        const orvdemo::RunCounts run = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
        EXPECT_EQ(run.failed, 0u) << orvdemo::StatusText(run.status);
    }
    EXPECT_EQ(Rows(out, u"Orders"), "1,upper,1;2,upper,2;");
    EXPECT_EQ(Rows(out, u"orders"), "10,lower,10;");
}

}  // namespace
