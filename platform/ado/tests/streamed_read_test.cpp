// Streamed reads (Connection::ExecuteStreamed): the rows of a whole read, in its order, whatever runs on
// the session meanwhile; failures at the move that meets them; and when a twin session sees what the
// connection's own would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "Eventually.h"

using namespace orvado;

namespace {

using adotest::Db;
using adotest::Text;

constexpr int kRows = 3000;

class StreamedRead : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        db = std::make_unique<adotest::TestDatabase>(GetParam());
        conn = db->Connect();
        conn.Execute(u"create table t (id integer primary key, v varchar(40))");
        conn.BeginTrans();
        Command insert(conn, u"insert into t values (?, ?)");
        for (int i = 0; i < kRows; ++i) {
            insert.SetParameter(0, i);
            insert.SetParameter(1, u"row " + FromUtf8(std::to_string(i)));
            insert.Execute();
        }
        conn.CommitTrans();
    }

    // Reads the rest of `rs`, checking that it answers the rows from `from` on as they were filled.
    static void ExpectRowsFrom(Recordset& rs, int from) {
        for (int i = from; i < kRows; ++i, rs.MoveNext()) {
            ASSERT_FALSE(rs.Eof()) << "row " << i << " is missing";
            ASSERT_EQ(rs[0].GetValue(), Value(i));
            ASSERT_EQ(Text(rs[1].GetValue()), "row " + std::to_string(i));
        }
        EXPECT_TRUE(rs.Eof());
    }

    std::unique_ptr<adotest::TestDatabase> db;
    Connection conn;
};

// Whatever else runs on the session while a streamed read is half done, the read answers the rows its
// statement found, as a whole read does; the fields describe the columns as a whole read's do.
TEST_P(StreamedRead, AHalfDoneReadAnswersWhatItsStatementFound) {
    const std::u16string select = u"select id, v from t order by id";
    {
        Recordset whole = conn.Execute(select);
        Recordset streamed = conn.ExecuteStreamed(select);
        ASSERT_EQ(streamed.GetFields().Count(), whole.GetFields().Count());
        for (size_t c = 0; c < whole.GetFields().Count(); ++c) {
            EXPECT_EQ(streamed[c].Name(), whole[c].Name());
            EXPECT_EQ(streamed[c].Type(), whole[c].Type());
            EXPECT_EQ(streamed[c].DefinedSize(), whole[c].DefinedSize());
        }
    }
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}},
        {"an update of rows not read yet", [&] { conn.Execute(u"update t set v = 'changed'"); }},
        {"a transaction committed",
         [&] {
             conn.BeginTrans();
             conn.Execute(u"update t set v = 'committed' where id > 10");
             conn.CommitTrans();
         }},
        {"another streamed read read to its end",
         [&] {
             Recordset other = conn.ExecuteStreamed(u"select id from t order by id desc");
             int n = 0;
             for (; !other.Eof(); other.MoveNext()) {
                 ++n;
             }
             EXPECT_GE(n, 1);
         }},
        {"a batch", [&] {
             Batch batch(conn);
             const size_t insert = batch.AddStatement(u"insert into t values (?, ?)");
             for (int i = 0; i < 50; ++i) {
                 batch.AddRow(insert, {kRows + i, u"batch"});
             }
             conn.BeginTrans();
             batch.Execute();
             conn.CommitTrans();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        conn.Execute(u"delete from t where id >= " + FromUtf8(std::to_string(kRows)));
        conn.Execute(u"update t set v = 'row ' || id");
        ASSERT_EQ(conn.Execute(u"select count(*) from t")[0].GetValue().AsInt(), 0 + kRows);
        Recordset rs = conn.ExecuteStreamed(select);
        for (int i = 0; i < 10; ++i) {
            rs.MoveNext();
        }
        c.meanwhile();
        ExpectRowsFrom(rs, 10);
    }
}

// Rows taken many at a time are the rows the moves pass; a read left before its end lets the session
// serve the next statement; a read with no row is at its end at once.
TEST_P(StreamedRead, RowsTakenInPiecesAndReadsLeftEarly) {
    {
        Recordset rs = conn.ExecuteStreamed(u"select id, v from t order by id");
        std::vector<std::vector<Value>> rows(64);
        int next = 1;
        while (const size_t taken = rs.TakeNextRows(rows)) {
            for (size_t r = 0; r < taken; ++r, ++next) {
                ASSERT_EQ(rows[r][0], Value(next));
            }
        }
        EXPECT_EQ(next, kRows);
        EXPECT_TRUE(rs.Eof());
    }
    {
        Recordset left = conn.ExecuteStreamed(u"select id, v from t order by id");
        left.MoveNext();
    }
    SCOPED_TRACE("after a read left early");
    EXPECT_EQ(conn.Execute(u"select count(*) from t")[0].GetValue().AsInt(), 0 + kRows);
    Recordset none = conn.ExecuteStreamed(u"select id, v from t where id < 0");
    EXPECT_TRUE(none.Eof());
    EXPECT_EQ(none.GetFields().Count(), 2u);
}

// A statement that fails after its first rows fails the move that meets it, with the database's error;
// one that fails at once throws as Execute does; the session goes on.
TEST_P(StreamedRead, AFailureComesAtTheMoveThatMeetsIt) {
    // Past the 64-bit range at row 2000.
    int read = 0;
    try {
        Recordset rs = conn.ExecuteStreamed(
            u"select id, abs(case when id = 2000 then -9223372036854775807 - 1 else id end) from t");
        for (; !rs.Eof(); rs.MoveNext()) {
            ++read;
        }
        FAIL() << "the division by zero was not reported";
    } catch (const DbError& e) {
        EXPECT_FALSE(adotest::U8(e.Description()).empty());
    }
    EXPECT_GE(read, 1);
    EXPECT_LE(read, 2000);
    EXPECT_THROW(conn.ExecuteStreamed(u"select nothing from t"), DbError);
    EXPECT_EQ(conn.Execute(u"select count(*) from t")[0].GetValue().AsInt(), 0 + kRows);
}

// A reader on another thread moves a streamed read while the connection runs statements.
TEST_P(StreamedRead, AReaderOnAnotherThreadMovesWhileTheConnectionRunsStatements) {
    Recordset rs = conn.ExecuteStreamed(u"select id, v from t order by id");
    ASSERT_TRUE(rs.LetReaderMove());
    auto reader = std::async(std::launch::async, [&] {
        int64_t n = 0;
        for (; !rs.Eof(); rs.MoveNext(), ++n) {
            if (rs[0].GetValue() != Value(n)) {
                return -n - 1;
            }
        }
        return n;
    });
    for (int i = 0; i < 50; ++i) {
        conn.Execute(u"update t set v = 'changed' where id = " + FromUtf8(std::to_string(i * 50)));
    }
    EXPECT_EQ(reader.get(), kRows);
}

// A twin sees what the connection's own session sees while the connection's transaction has changed
// nothing; after a change it would not, nor inside a read that holds its snapshot (SQLite).
TEST_P(StreamedRead, ATwinSeesTheSameUntilTheTransactionChangesSomething) {
    EXPECT_TRUE(conn.TwinSeesTheSame());
    conn.BeginTrans();
    EXPECT_TRUE(conn.TwinSeesTheSame());
    conn.Execute(u"update t set v = 'x' where id = 1");
    EXPECT_FALSE(conn.TwinSeesTheSame());
    conn.RollbackTrans();
    EXPECT_TRUE(conn.TwinSeesTheSame());
}

// Rows streamed on a twin go on while the connection's own session writes and commits in batches.
TEST_P(StreamedRead, ATwinsReadSurvivesTheConnectionsCommits) {
    Connection twin = conn.OpenTwin();
    Recordset rs = twin.ExecuteStreamed(u"select id, v from t order by id");
    conn.Execute(u"create table copy (id integer primary key, v varchar(40))");
    conn.BeginTrans();
    for (int i = 0; !rs.Eof(); rs.MoveNext(), ++i) {
        ASSERT_EQ(rs[0].GetValue(), Value(i));
        Command insert(conn, u"insert into copy values (?, ?)");
        insert.SetParameter(0, rs[0].GetValue());
        insert.SetParameter(1, rs[1].GetValue());
        insert.Execute();
        if (i % 500 == 499) {
            conn.CommitTrans();
            conn.BeginTrans();
        }
    }
    conn.CommitTrans();
    EXPECT_EQ(conn.Execute(u"select count(*) from copy")[0].GetValue().AsInt(), 0 + kRows);
}

// A Cancel that meets a move waiting for the server ends that move, and so does the command time-out;
// the session goes on working. The server stops at row 2000, long after the first rows came.
TEST(AdoPgStreamedRead, CancelAndTimeOutEndTheMoveThatWaits) {
    adotest::TestDatabase db(Db::Postgres);
    Connection conn = db.Connect();
    conn.Execute(u"create table t (id integer primary key)");
    conn.Execute(u"insert into t select generate_series(0, 2999)");
    const std::u16string stopping =
        u"select id, case when id = 2000 then pg_sleep(60) end is null from t order by id";
    Connection watcher = db.Connect();
    const auto serverSleeps = [&] {
        return watcher
                   .Execute(u"select count(*) from pg_stat_activity where wait_event = 'PgSleep' and "
                            u"query like '%pg_sleep(60) end is null from t %'")[0]
                   .GetValue()
                   .AsInt() == 1;
    };

    Recordset cancelled = conn.ExecuteStreamed(stopping);
    std::atomic<int> read{0};
    auto moving = std::async(std::launch::async, [&] {
        for (; !cancelled.Eof(); cancelled.MoveNext()) {
            ++read;
        }
    });
    ASSERT_TRUE(Eventually(serverSleeps));
    conn.Cancel();
    ASSERT_EQ(moving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    try {
        moving.get();
        FAIL() << "the cancelled move reported success";
    } catch (const DbError& e) {
        EXPECT_EQ(adotest::U8(e.SqlState()), "57014") << e.what();
    }
    EXPECT_EQ(read.load(), 2000);
    EXPECT_EQ(Text(conn.Execute(u"select 7")[0].GetValue()), "7");

    conn.SetCommandTimeout(1);
    Recordset timed = conn.ExecuteStreamed(stopping);
    try {
        for (; !timed.Eof(); timed.MoveNext()) {
        }
        FAIL() << "the endless move reported success";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::Timeout) << e.what();
    }
    EXPECT_EQ(Text(conn.Execute(u"select 7")[0].GetValue()), "7");
}

INSTANTIATE_TEST_SUITE_P(Native, StreamedRead, ::testing::Values(Db::SQLite, Db::Postgres), adotest::ParamName);

}  // namespace
