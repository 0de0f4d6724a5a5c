// Recordsets that read their rows as they move (SQLite's own client steps them): what they answer
// while other statements run on the same connection, and how they let go of their statement.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <thread>

#include "AdoTestDb.h"

using namespace orvado;

namespace {

using adotest::BothDatabases;
using adotest::Db;
using adotest::Text;

constexpr int kRows = 50;

// Rows id 0.., v "row <id>" in table t.
void InsertRows(Connection& conn) {
    conn.BeginTrans();
    Command insert(conn, u"insert into t values (?, ?)");
    for (int i = 0; i < kRows; ++i) {
        insert.SetParameter(0, i);
        insert.SetParameter(1, u"row " + FromUtf8(std::to_string(i)));
        insert.Execute();
    }
    conn.CommitTrans();
}

// Table t of kRows rows.
void FillRows(Connection& conn) {
    conn.Execute(u"create table t (id integer primary key, v varchar(40))");
    InsertRows(conn);
}

// Reads the rest of `rs`, checking that it answers the rows from `from` on as they were filled.
void ExpectRowsFrom(Recordset& rs, int from) {
    for (int i = from; i < kRows; ++i, rs.MoveNext()) {
        ASSERT_FALSE(rs.Eof()) << "row " << i << " is missing";
        EXPECT_EQ(rs[0].GetValue(), Value(i));
        EXPECT_EQ(Text(rs[1].GetValue()), "row " + std::to_string(i));
    }
    EXPECT_TRUE(rs.Eof());
}

// Whatever else runs on the connection while a recordset is half read, the recordset answers the rows
// its statement found when it was executed.
TEST_P(BothDatabases, ARecordsetHalfReadAnswersWhatItsStatementFound) {
    FillRows(conn);
    Command select(conn, u"select id, v from t where id >= ? order by id");
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
    };
    const std::vector<Case> cases = {
        {"an insert", [&] { conn.Execute(u"insert into t values (1000, 'new')"); }},
        {"an update of rows not read yet", [&] { conn.Execute(u"update t set v = 'changed'"); }},
        {"a delete of every row", [&] { conn.Execute(u"delete from t"); }},
        {"a transaction committed",
         [&] {
             conn.BeginTrans();
             conn.Execute(u"update t set v = 'committed'");
             conn.CommitTrans();
         }},
        {"a transaction rolled back",
         [&] {
             conn.BeginTrans();
             conn.Execute(u"delete from t");
             conn.RollbackTrans();
         }},
        {"another select read to its end",
         [&] {
             Recordset other = conn.Execute(u"select id from t order by id desc");
             int n = 0;
             for (; !other.Eof(); other.MoveNext()) {
                 ++n;
             }
             EXPECT_GE(n, 1);
         }},
        {"the same command again",
         [&] {
             select.SetParameter(0, kRows - 1);
             Recordset again = select.Execute();
             EXPECT_FALSE(again.Eof());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        conn.Execute(u"delete from t");
        InsertRows(conn);
        select.SetParameter(0, 0);
        Recordset rs = select.Execute();
        for (int i = 0; i < 10; ++i) {
            rs.MoveNext();
        }
        c.meanwhile();
        ExpectRowsFrom(rs, 10);
    }
}

// Rows taken many at a time are the rows the moves pass, in order, whatever room they are given and
// whatever runs on the connection meanwhile; after the last none, and then a call fails as a move at
// the end does.
TEST_P(BothDatabases, RowsTakenAreTheRowsTheMovesPass) {
    FillRows(conn);
    for (const size_t room : {size_t{1}, size_t{3}, size_t{64}}) {
        for (const bool meanwhile : {false, true}) {
            SCOPED_TRACE(std::to_string(room) + (meanwhile ? " rows, a statement meanwhile" : " rows"));
            Recordset rs = conn.Execute(u"select id, v from t order by id");
            std::vector<std::vector<Value>> rows(room);
            int next = 1;
            while (const size_t taken = rs.TakeNextRows(rows)) {
                ASSERT_LE(taken, room);
                for (size_t r = 0; r < taken; ++r, ++next) {
                    ASSERT_EQ(rows[r].size(), 2u);
                    EXPECT_EQ(rows[r][0], Value(next));
                    EXPECT_EQ(Text(rows[r][1]), "row " + std::to_string(next));
                }
                if (meanwhile && next < 10) {
                    conn.Execute(u"update t set v = 'changed'");
                }
            }
            EXPECT_EQ(next, kRows);
            EXPECT_TRUE(rs.Eof());
            EXPECT_THROW(rs.TakeNextRows(rows), DbError);
            conn.Execute(u"update t set v = 'row ' || id");
        }
    }
}

TEST_P(BothDatabases, ARecordsetOutlivesItsCommandAndSurvivesAnotherOpenOne) {
    FillRows(conn);
    auto select = std::make_unique<Command>(conn, u"select id, v from t order by id");
    Recordset first = select->Execute();
    first.MoveNext();
    select.reset();
    Recordset second = conn.Execute(u"select id, v from t order by id");
    ExpectRowsFrom(first, 1);
    ExpectRowsFrom(second, 0);
}

// A row's storage serves the next row: what a caller copied out stays as it was.
TEST_P(BothDatabases, ValuesCopiedOutOfARowKeepThem) {
    conn.Execute(u"create table m (id integer primary key, v varchar(40))");
    conn.Execute(u"insert into m values (1, 'a text longer than any small buffer')");
    conn.Execute(u"insert into m values (2, 'short')");
    conn.Execute(u"insert into m values (3, null)");
    conn.Execute(u"insert into m values (4, 'again a text longer than a small buffer')");
    conn.Execute(u"insert into m values (5, '\u00FCber \U0001F600')");
    Recordset rs = conn.Execute(u"select v from m order by id");
    std::vector<Value> copies;
    for (; !rs.Eof(); rs.MoveNext()) {
        copies.push_back(rs[0].GetValue());
    }
    const std::vector<Value> expected = {u"a text longer than any small buffer", u"short", Value::Null(),
                                         u"again a text longer than a small buffer", u"\u00FCber \U0001F600"};
    EXPECT_EQ(copies, expected);
}

// The current row as a whole answers what its fields answer, and fails past the end as they do.
TEST_P(BothDatabases, TheCurrentRowAnswersItsFields) {
    FillRows(conn);
    Recordset rs = conn.Execute(u"select id, v from t order by id");
    for (; !rs.Eof(); rs.MoveNext()) {
        const std::span<const Value> row = rs.CurrentRow();
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[0], rs[0].GetValue());
        EXPECT_EQ(row[1], rs[1].GetValue());
    }
    try {
        rs.CurrentRow();
        FAIL() << "a row past the end";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::NoCurrentRecord);
    }
}

// A column without a declared type keeps values of every kind, row after row.
TEST(AdoSqliteCursor, AColumnOfMixedKindsReadsEachRowAsStored) {
    adotest::TestDatabase db(Db::SQLite);
    Connection conn = db.Connect();
    conn.Execute(u"create table m (id integer primary key, v)");
    conn.Execute(
        u"insert into m values (1, 'text'), (2, 12), (3, null), (4, 'a text longer than a small buffer'), "
        u"(5, 2.5), (6, x'414243'), (7, 'last')");
    Recordset rs = conn.Execute(u"select v from m order by id");
    const std::vector<Value> expected = {u"text", 12,     Value::Null(), u"a text longer than a small buffer",
                                         2.5,     u"ABC", u"last"};
    for (const Value& v : expected) {
        ASSERT_FALSE(rs.Eof());
        EXPECT_EQ(rs[0].GetValue(), v) << Text(rs[0].GetValue());
        rs.MoveNext();
    }
    EXPECT_TRUE(rs.Eof());
}

// A step that fails after the first rows is reported at the move that meets it, also when another
// statement made the recordset read its rows into memory before that move, and when rows are taken
// many at a time (the call that took the rows before it ends there); the recordset then ends.
TEST(AdoSqliteCursor, AFailingRowIsReportedAtTheMoveThatMeetsIt) {
    adotest::TestDatabase db(Db::SQLite);
    Connection conn = db.Connect();
    conn.Execute(u"create table n (id integer primary key, v bigint)");
    conn.Execute(u"insert into n values (1, -1), (2, -2), (3, -9223372036854775808), (4, -4)");
    enum class Way { Stepped, ReadIntoMemoryFirst, TakenManyAtATime };
    const std::pair<Way, const char*> ways[] = {{Way::Stepped, "stepped"},
                                                {Way::ReadIntoMemoryFirst, "read into memory first"},
                                                {Way::TakenManyAtATime, "taken many at a time"}};
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        Recordset rs = conn.Execute(u"select id, abs(v) from n");
        EXPECT_EQ(rs[1].GetValue(), Value(1));
        std::vector<std::vector<Value>> rows(4);
        if (way == Way::TakenManyAtATime) {
            ASSERT_EQ(rs.TakeNextRows(rows), 1u);
            EXPECT_EQ(rows[0], (std::vector<Value>{2, 2}));
        } else {
            rs.MoveNext();
            if (way == Way::ReadIntoMemoryFirst) {
                conn.Execute(u"select count(*) from n");
            }
            EXPECT_EQ(rs[1].GetValue(), Value(2));
        }
        EXPECT_TRUE(conn.Errors().empty());
        try {
            if (way == Way::TakenManyAtATime) {
                rs.TakeNextRows(rows);
            } else {
                rs.MoveNext();
            }
            FAIL() << "the failed row was not reported";
        } catch (const DbError& e) {
            EXPECT_NE(e.Description().find(u"integer overflow"), std::u16string::npos) << e.what();
            ASSERT_FALSE(conn.Errors().empty());
            EXPECT_EQ(conn.Errors().front().description, e.Description());
        }
        EXPECT_TRUE(rs.Eof());
        EXPECT_THROW((void)rs[0].GetValue(), DbError);
        EXPECT_THROW(rs.TakeNextRows(rows), DbError);
    }
    EXPECT_EQ(Text(conn.Execute(u"select count(*) from n")[0].GetValue()), "4");
}

// The frames a checkpoint of another connection copies into the database, and those in the log.
std::pair<int64_t, int64_t> Checkpoint(Connection& other) {
    Recordset rs = other.Execute(u"pragma wal_checkpoint(passive)");
    return {rs[2].GetValue().AsInt(), rs[1].GetValue().AsInt()};
}

// An open recordset keeps its snapshot of the file; read to its end, closed or dropped half read, it
// lets go of its statement and with it of the snapshot, so that a checkpoint can copy every frame.
TEST(AdoSqliteCursor, ARecordsetLetsGoOfItsStatementWhenReadOrClosed) {
    adotest::TestDatabase db(Db::SQLite);
    Connection conn = db.Connect();
    Connection other = db.Connect();
    FillRows(conn);
    Command select(conn, u"select id, v from t order by id");
    struct Case {
        const char* what;
        std::function<void(Recordset&)> end;
    };
    const std::vector<Case> cases = {
        {"read to its end", [](Recordset& rs) { ExpectRowsFrom(rs, 1); }},
        {"closed", [](Recordset& rs) { rs.Close(); }},
        {"dropped", [](Recordset& rs) { rs = Recordset(); }},
    };
    int64_t id = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool command : {false, true}) {
            Checkpoint(other);
            Recordset rs = command ? select.Execute() : conn.Execute(u"select id, v from t order by id");
            rs.MoveNext();
            other.Execute(u"insert into t values (" + FromUtf8(std::to_string(id++)) + u", 'other')");
            const auto [copied, logged] = Checkpoint(other);
            EXPECT_LT(copied, logged) << "the open recordset's snapshot was not kept";
            c.end(rs);
            const auto [copiedAfter, loggedAfter] = Checkpoint(other);
            EXPECT_EQ(copiedAfter, loggedAfter);
            other.Execute(u"delete from t where id >= 1000");
        }
    }
}

// Outside WAL mode an open read would hold the file's shared lock: rows are read whole there, and a
// writer of another connection does not wait for the reader.
TEST(AdoSqliteCursor, OutsideWalModeAReaderKeepsNoWriterWaiting) {
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "switched by the caller" : "opened in rollback-journal mode");
        adotest::TestDatabase db(Db::SQLite);
        Connection conn;
        conn.Open(db.ConnectionString() + (switched ? u"" : u";JournalMode=DELETE"));
        if (switched) {
            conn.Execute(u"PRAGMA journal_mode = DELETE");
        }
        ASSERT_EQ(Text(conn.Execute(u"pragma journal_mode")[0].GetValue()), "delete");
        FillRows(conn);
        Recordset rs = conn.Execute(u"select id, v from t order by id");
        rs.MoveNext();
        Connection writer;
        writer.Open(db.ConnectionString() + u";JournalMode=DELETE;Timeout=100");
        writer.Execute(u"insert into t values (1000, 'other')");
        ExpectRowsFrom(rs, 1);
    }
}

// A recordset moved by another thread shares the connection with the statements its owner runs
// meanwhile; each waits for the other, and the reader still gets every row it found.
TEST(AdoSqliteCursor, AReaderOnAnotherThreadMovesWhileTheConnectionRunsStatements) {
    adotest::TestDatabase db(Db::SQLite);
    Connection conn = db.Connect();
    conn.Execute(u"create table big (id integer primary key, v varchar(20))");
    conn.Execute(
        u"insert into big with recursive c(x) as (select 0 union all select x + 1 from c where x < 4999) "
        u"select x, 'row' from c");
    Recordset rs = conn.Execute(u"select id, v from big order by id");
    auto reader = std::async(std::launch::async, [&] {
        int64_t n = 0;
        for (; !rs.Eof(); rs.MoveNext(), ++n) {
            if (rs[0].GetValue() != Value(n) || rs[1].GetValue() != Value(u"row")) {
                return -n - 1;
            }
        }
        return n;
    });
    for (int i = 0; i < 100; ++i) {
        conn.Execute(u"update big set v = 'changed' where id = " + FromUtf8(std::to_string(i * 50)));
    }
    EXPECT_EQ(reader.get(), 5000);
}

// A cancel with nothing running leaves an open recordset reading on; one that meets a long move ends
// that move, and so does the command time-out; the connection goes on working.
TEST(AdoSqliteCursor, CancelAndTimeOutEndTheMoveThatRuns) {
    adotest::TestDatabase db(Db::SQLite);
    Connection conn = db.Connect();
    FillRows(conn);
    // The second row takes for ever: its value counts an endless sequence.
    const std::u16string slowSecondRow =
        u"select id, case when id = 1 then (with recursive c(x) as (select 1 union all select x + 1 from c) "
        u"select count(*) from c) else v end from t order by id";

    Recordset quiet = conn.Execute(u"select id, v from t order by id");
    conn.Cancel();
    ExpectRowsFrom(quiet, 0);

    Recordset cancelled = conn.Execute(slowSecondRow);
    auto moving = std::async(std::launch::async, [&] { cancelled.MoveNext(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    conn.Cancel();
    ASSERT_EQ(moving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    try {
        moving.get();
        FAIL() << "the cancelled move reported success";
    } catch (const DbError& e) {
        EXPECT_EQ(adotest::U8(e.SqlState()), "HY008") << e.what();
    }
    EXPECT_TRUE(cancelled.Eof());

    conn.SetCommandTimeout(1);
    Recordset timed = conn.Execute(slowSecondRow);
    try {
        timed.MoveNext();
        FAIL() << "the endless move reported success";
    } catch (const DbError& e) {
        EXPECT_EQ(adotest::U8(e.SqlState()), "HYT00") << e.what();
    }
    EXPECT_EQ(Text(conn.Execute(u"select 7")[0].GetValue()), "7");
}

}  // namespace
