// Batches whose inserts PostgreSQL's session sends while the rows are still being added (inside a
// transaction): what other calls see in between, and that results, failures, cancels and time-outs
// are those of a batch sent at its Execute.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "AdoTestDb.h"

namespace {

using namespace orvado;
using adotest::Db;
using adotest::TestDatabase;
using adotest::Text;
using adotest::U8;
using Clock = std::chrono::steady_clock;

int64_t Count(Connection& c, const std::u16string& sql = u"select count(*) from t") {
    return c.Execute(sql)[0].GetValue().AsInt();
}

struct Streamed : ::testing::Test {
    TestDatabase db{Db::Postgres};
    Connection conn = db.Connect();
    Connection other = db.Connect();

    void SetUp() override {
        conn.Execute(u"create table t (id integer primary key, name varchar(40) not null)");
    }
};

constexpr char16_t kInsert[] = u"insert into t (id, name) values (?, ?)";

// Rows of ids [from, to), each with `name`.
void AddRows(Batch& batch, size_t insert, int from, int to, const std::u16string& name) {
    for (int i = from; i < to; ++i) {
        batch.AddRow(insert, {i, name});
    }
}

// Per row: whether it succeeded, its count, and its error's number and state.
std::vector<std::string> Outline(const std::vector<BatchResult>& results) {
    std::vector<std::string> outline;
    for (const BatchResult& r : results) {
        outline.push_back(r.Succeeded() ? std::to_string(r.recordsAffected)
                                        : std::to_string(r.error->Number()) + " " + U8(r.error->SqlState()) +
                                              " " + U8(r.error->Description()).substr(0, 40));
    }
    return outline;
}

// Each other call on the session first runs the rows added so far, and sees them; the rows stay
// inside the caller's transaction, and failing rows undo only themselves, wherever they fall.
TEST_F(Streamed, AStatementBetweenAddedRowsSeesThemInsideTheTransaction) {
    conn.BeginTrans();
    Batch batch(conn);
    const size_t insert = batch.AddStatement(kInsert);
    for (int i = 0; i < 300; ++i) {
        // Row 10 repeats the key of row 3.
        batch.AddRow(insert, {i == 10 ? 3 : i, u"row " + FromUtf8(std::to_string(i))});
    }
    EXPECT_EQ(Count(conn), 299);
    EXPECT_EQ(Count(other), 0);
    EXPECT_EQ(Count(conn, u"select count(*) from t where id = 10"), 0);
    for (int i = 300; i < 3000; ++i) {
        // Row 2000 repeats the key of row 5.
        batch.AddRow(insert, {i == 2000 ? 5 : i, u"row " + FromUtf8(std::to_string(i))});
    }
    conn.Execute(u"update t set name = 'changed' where id = 1");
    batch.AddRow(insert, {3000, u"last"});
    const std::vector<BatchResult> results = batch.Execute();
    ASSERT_EQ(results.size(), 3001u);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].Succeeded(), i != 10 && i != 2000) << "row " << i;
    }
    EXPECT_EQ(results[10].error->SqlState(), u"23505");
    EXPECT_EQ(results[2000].error->Number(), hresult::IntegrityViolation);
    EXPECT_EQ(Count(conn), 2999);
    EXPECT_EQ(Count(other), 0);
    conn.CommitTrans();
    EXPECT_EQ(Count(other), 2999);
    EXPECT_EQ(Text(other.Execute(u"select name from t where id = 1")[0].GetValue()), "changed");
}

// The same rows with the same failures give the same results whether they were added inside the
// transaction (sent as they come, their COPY text written on the session's thread) or before it (sent
// at Execute), held by the batch or read where the caller keeps them (read again when a failed piece
// is sent anew). A value the layer refuses stops the rows sent ahead at its row.
TEST_F(Streamed, RowsSentAheadGiveTheResultsOfABatchSentAtItsExecute) {
    std::vector<std::vector<std::string>> outlines;
    for (const bool kept : {false, true}) {
        for (const bool ahead : {false, true}) {
            const std::string what = std::string(ahead ? "sent ahead" : "sent at Execute") +
                                     (kept ? ", kept by the caller" : ", held by the batch");
            conn.Execute(u"delete from t");
            adotest::KeptRows caller;
            Batch batch(conn);
            const size_t insert = batch.AddStatement(kInsert);
            if (ahead) {
                conn.BeginTrans();
            }
            constexpr int kRows = 25000;  // more than one piece
            for (int i = 0; i < kRows; ++i) {
                const bool longName = i == 12000;  // beyond varchar(40)
                const bool withNul = i == 20050;   // inside a block the session's thread writes
                caller.Add(batch, insert,
                           {i == 17 ? 3 : i, longName  ? std::u16string(50, u'x')
                                             : withNul ? std::u16string(u"a\0b", 3)
                                                       : u"n" + FromUtf8(std::to_string(i))},
                           kept);
            }
            if (!ahead) {
                conn.BeginTrans();
            }
            outlines.push_back(Outline(batch.Execute()));
            conn.CommitTrans();
            EXPECT_EQ(Count(conn), kRows - 3) << what;
            EXPECT_EQ(Text(conn.Execute(u"select name from t where id = 24999")[0].GetValue()), "n24999")
                << what;
            EXPECT_EQ(outlines.back(), outlines.front()) << what;
        }
    }
}

// A failure among the first rows sent ahead, or after the server has taken thousands, undoes every
// row sent before it with it, and the batch gives the results of the same rows sent at its Execute.
TEST_F(Streamed, AFailureEarlyOrLateInTheRowsSentAheadGivesTheResultsOfExecute) {
    enum class Fault { RepeatedKey, TooLong, Nul };
    struct Case {
        const char* what;
        Fault fault;
        int row;
    };
    const Case cases[] = {
        {"a repeated key early", Fault::RepeatedKey, 20},
        {"a repeated key late", Fault::RepeatedKey, 2500},
        {"a value the server refuses late", Fault::TooLong, 1700},
        {"a value the layer refuses early", Fault::Nul, 100},
        {"a value the layer refuses late", Fault::Nul, 2900},
    };
    constexpr int kRows = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> outlines;
        for (const bool ahead : {false, true}) {
            conn.Execute(u"delete from t");
            Batch batch(conn);
            const size_t insert = batch.AddStatement(kInsert);
            if (ahead) {
                conn.BeginTrans();
            }
            for (int i = 0; i < kRows; ++i) {
                Value name = u"n" + FromUtf8(std::to_string(i));
                if (i == c.row && c.fault == Fault::TooLong) {
                    name = std::u16string(50, u'x');
                } else if (i == c.row && c.fault == Fault::Nul) {
                    name = std::u16string(u"a\0b", 3);
                }
                batch.AddRow(insert, {i == c.row && c.fault == Fault::RepeatedKey ? 3 : i, std::move(name)});
            }
            if (!ahead) {
                conn.BeginTrans();
            }
            const std::vector<BatchResult> results = batch.Execute();
            conn.CommitTrans();
            ASSERT_EQ(results.size(), static_cast<size_t>(kRows));
            for (int i = 0; i < kRows; ++i) {
                EXPECT_EQ(results[i].Succeeded(), i != c.row) << "row " << i;
            }
            outlines.push_back(Outline(results));
            EXPECT_EQ(Count(other), kRows - 1);
        }
        EXPECT_EQ(outlines[1], outlines[0]);
    }
}

// A statement added midway ends the rows on their way; its rows and every row after them wait for
// Execute and run in order after those sent ahead, each result in its row's place.
TEST_F(Streamed, RowsOfAnotherStatementWaitForExecuteInOrder) {
    conn.BeginTrans();
    Batch batch(conn);
    const size_t insert = batch.AddStatement(kInsert);
    AddRows(batch, insert, 0, 500, u"first");
    const size_t update = batch.AddStatement(u"update t set name = ? where id = ?");
    batch.AddRow(update, {u"updated", 7});
    batch.AddRow(update, {u"nowhere", 100000});
    for (int i = 500; i < 1000; ++i) {
        batch.AddRow(insert, {i == 600 ? 7 : i, u"second"});
    }
    batch.AddRow(update, {u"late", 999});
    const std::vector<BatchResult> results = batch.Execute();
    ASSERT_EQ(results.size(), 1003u);
    for (size_t i = 0; i < results.size(); ++i) {
        const bool duplicate = i == 502 + 100;
        EXPECT_EQ(results[i].Succeeded(), !duplicate) << "row " << i;
        if (!duplicate) {
            EXPECT_EQ(results[i].recordsAffected, i == 501 ? 0 : 1) << "row " << i;
        }
    }
    EXPECT_EQ(Count(conn), 999);
    EXPECT_EQ(Text(conn.Execute(u"select name from t where id = 7")[0].GetValue()), "updated");
    EXPECT_EQ(Text(conn.Execute(u"select name from t where id = 999")[0].GetValue()), "late");
    conn.CommitTrans();
}

// A batch dropped without Execute leaves nothing of what it sent, a few rows or thousands, and the
// session goes on.
TEST_F(Streamed, ADroppedBatchLeavesNothing) {
    for (const int rows : {100, 5000}) {
        SCOPED_TRACE(rows);
        conn.Execute(u"delete from t");
        conn.BeginTrans();
        {
            Batch batch(conn);
            AddRows(batch, batch.AddStatement(kInsert), 0, rows, u"dropped");
        }
        EXPECT_EQ(Count(conn), 0);
        conn.Execute(u"insert into t (id, name) values (1, 'kept')");
        conn.CommitTrans();
        EXPECT_EQ(Count(other), 1);
    }
}

// A server that is gone mid-stream fails the batch as a whole, at its Execute, without hanging.
TEST_F(Streamed, ALostConnectionFailsTheBatchCleanly) {
    const int64_t backend = conn.Execute(u"select pg_backend_pid()")[0].GetValue().AsInt();
    conn.BeginTrans();
    Batch batch(conn);
    const size_t insert = batch.AddStatement(kInsert);
    const auto start = Clock::now();
    for (int i = 0; i < 200000; ++i) {
        if (i == 5000) {
            other.Execute(u"select pg_terminate_backend(" + FromUtf8(std::to_string(backend)) + u")");
        }
        batch.AddRow(insert, {i, u"lost"});
    }
    EXPECT_THROW(batch.Execute(), DbError);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(Count(other), 0);
}

// A row that waits for another session's lock: the time-out, or a cancel from another thread, ends
// the batch at its Execute (or while rows are still added, when the server stops taking them); the
// session stays usable and holds nothing of the batch.
TEST_F(Streamed, ATimeOutOrCancelEndsARowWaitingForALock) {
    // The row waits among the first rows sent ahead, or after thousands the server has taken.
    for (const auto& [timeOut, locked] : {std::pair{true, 5}, {false, 5}, {true, 3000}, {false, 3000}}) {
        SCOPED_TRACE(std::string(timeOut ? "time-out" : "cancel") + " at row " + std::to_string(locked));
        other.BeginTrans();
        other.Execute(u"insert into t (id, name) values (" + FromUtf8(std::to_string(locked)) + u", 'held')");
        conn.SetCommandTimeout(timeOut ? 1 : 30);
        conn.BeginTrans();
        const auto start = Clock::now();
        auto running = std::async(std::launch::async, [&] {
            Batch batch(conn);
            const size_t insert = batch.AddStatement(kInsert);
            // Enough rows that the server, waiting at the locked row, stops taking them while they are
            // added.
            for (int i = 0; i < 100000; ++i) {
                batch.AddRow(insert, {i, u"waiting for the lock of row five"});
            }
            batch.Execute();
        });
        if (!timeOut) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            conn.Cancel();
        }
        ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        try {
            running.get();
            ADD_FAILURE() << "a batch waiting for a lock reported success";
        } catch (const DbError& e) {
            if (timeOut) {
                EXPECT_EQ(e.Number(), hresult::Timeout) << e.what();
            }
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(conn.InTransaction());
        EXPECT_EQ(Count(conn), 0);
        conn.RollbackTrans();
        other.RollbackTrans();
    }
}

}  // namespace
