// Sessions on real databases: opening, errors, transactions, concurrent connections, the recorder.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "AdoTestDb.h"
#include "Eventually.h"

namespace {

using namespace orvado;
using adotest::BothDatabases;
using adotest::Db;
using adotest::SqliteOnly;
using adotest::Text;
using adotest::U8;

int64_t Count(Connection& c, const std::u16string& table) {
    Recordset rs = c.Execute(u"select count(*) from " + table);
    const Value& v = rs[0].GetValue();
    return v.Kind() == ValueKind::Int ? v.AsInt() : static_cast<int64_t>(v.AsDouble());
}

TEST_P(BothDatabases, OpensWithTheSessionSettingsOfItsDbms) {
    EXPECT_TRUE(conn.IsOpen());
    EXPECT_EQ(Connection::Version(), u"2.8");
    EXPECT_GE(Connection::Version(), u"2.1");
    if (Sqlite()) {
        EXPECT_EQ(conn.GetDialect().Kind(), DialectKind::SQLite);
        EXPECT_EQ(U8(conn.DbmsName()), "SQLite");
        EXPECT_EQ(conn.DefaultSchema(), u"");
        EXPECT_EQ(Text(conn.Execute(u"pragma journal_mode")[0].GetValue()), "wal");
        EXPECT_EQ(Text(conn.Execute(u"pragma foreign_keys")[0].GetValue()), "1");
    } else {
        // The cluster's password holds ";", "{", "}" and "=": it reached the server whole.
        EXPECT_NE(db->Password().find_first_of(u";{}="), std::u16string::npos);
        EXPECT_EQ(conn.GetDialect().Kind(), DialectKind::PostgreSQL);
        EXPECT_EQ(U8(conn.DbmsName()), "PostgreSQL");
        EXPECT_EQ(U8(conn.DefaultSchema()).rfind("t_", 0), 0u);
        // Booleans come as bits, not as the characters '1' and '0'.
        EXPECT_EQ(conn.Execute(u"select true")[0].GetValue(), Value(true));
    }
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());
    conn.Close();  // harmless twice
    EXPECT_THROW(conn.Execute(u"select 1"), DbError);
}

// A second session of the same database and login, for work beside the first: the password comes
// from the first session's client, so only the layer's own sessions have twins.
TEST_P(BothDatabases, ATwinIsASecondSessionOfTheSameLogin) {
    if (Odbc()) {
        try {
            conn.OpenTwin();
            FAIL() << "an ODBC session has a twin";
        } catch (const DbError& e) {
            EXPECT_EQ(e.Number(), hresult::FeatureNotAvailable) << e.what();
        }
        return;
    }
    conn.SetCommandTimeout(7);
    Connection twin = conn.OpenTwin();
    ASSERT_TRUE(twin.IsOpen());
    EXPECT_EQ(twin.CommandTimeout(), 7);
    conn.Execute(u"create table T (A integer)");
    conn.Execute(u"insert into T values (1)");
    EXPECT_EQ(Count(twin, u"T"), 1);
    if (!Sqlite()) {
        const std::u16string who =
            u"select current_user, current_database(), current_schema(), pg_backend_pid()";
        Recordset mine = conn.Execute(who);
        Recordset its = twin.Execute(who);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Text(its[i].GetValue()), Text(mine[i].GetValue()));
        }
        EXPECT_NE(Text(its[3].GetValue()), Text(mine[3].GetValue()));
    }
    conn.Close();
    EXPECT_THROW(conn.OpenTwin(), DbError);
    EXPECT_EQ(Count(twin, u"T"), 1);
}

TEST_P(BothDatabases, ConstraintViolationGivesTheDriversRecords) {
    conn.Execute(u"create table t (id integer primary key, name varchar(20) not null)");
    conn.Execute(u"insert into t values (1, 'a')");
    try {
        conn.Execute(u"insert into t values (1, 'b')");
        FAIL() << "a duplicate key was accepted";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::IntegrityViolation);
        ASSERT_FALSE(e.Errors().empty());
        const ErrorRecord& r = conn.Errors().front();
        // 23505 from PostgreSQL; SQLite's driver says HY000 and the layer tells the constraint by SQLite's
        // code.
        EXPECT_EQ(U8(r.sqlState), Sqlite() ? "23000" : "23505");
        EXPECT_EQ(U8(r.source), U8(conn.DbmsName()) + (Odbc() ? " ODBC" : " native"));
        EXPECT_FALSE(r.description.empty());
        EXPECT_EQ(r.description, e.Description());
        if (Sqlite()) {
            EXPECT_EQ(r.nativeError & 0xFF, 19);  // SQLITE_CONSTRAINT
        }
    }
    // The next success empties the collection.
    conn.Execute(u"select 1 from t");
    EXPECT_TRUE(conn.Errors().empty());
    EXPECT_THROW(conn.Execute(u"select * from no_such_table"), DbError);
    EXPECT_EQ(conn.Errors().front().number, hresult::ErrorsInCommand);
}

TEST_P(BothDatabases, CommitRollbackAndTheRefusedNestedBegin) {
    conn.Execute(u"create table t (id integer primary key)");
    Connection other = db->Connect();

    EXPECT_EQ(conn.BeginTrans(), 1);
    conn.Execute(u"insert into t values (1)");
    try {
        conn.BeginTrans();
        FAIL() << "a nested begin was accepted";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::TransactionExists);
    }
    EXPECT_TRUE(conn.InTransaction());
    EXPECT_EQ(Count(other, u"t"), 0);  // not committed yet
    conn.CommitTrans();
    EXPECT_EQ(Count(other, u"t"), 1);

    conn.BeginTrans();
    conn.Execute(u"insert into t values (2)");
    conn.RollbackTrans();
    EXPECT_EQ(Count(conn, u"t"), 1);

    // A failed statement inside a transaction rolls back itself only.
    conn.BeginTrans();
    conn.Execute(u"insert into t values (3)");
    EXPECT_THROW(conn.Execute(u"insert into t values (3)"), DbError);
    conn.Execute(u"insert into t values (4)");
    conn.CommitTrans();
    EXPECT_EQ(Count(other, u"t"), 3);

    try {
        conn.CommitTrans();
        FAIL() << "a commit without a transaction was accepted";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::NoTransaction);
    }
    // Closing with an open transaction rolls it back.
    conn.BeginTrans();
    conn.Execute(u"insert into t values (5)");
    conn.Close();
    EXPECT_EQ(Count(other, u"t"), 3);
}

// The commit and the next begin in one go: the new transaction holds what follows, and a commit the
// database refuses is told as CommitTrans tells it, with the same state after it, after which the
// connection begins again.
TEST_P(BothDatabases, ACommitThatBeginsTheNextTransactionFailsAsACommit) {
    conn.Execute(
        u"create table t (id integer primary key, parent integer references t (id) deferrable "
        u"initially deferred)");
    Connection other = db->Connect();
    conn.BeginTrans();
    conn.Execute(u"insert into t values (1, null)");
    EXPECT_FALSE(conn.CommitAndBeginTrans().has_value());
    EXPECT_TRUE(conn.InTransaction());
    EXPECT_EQ(Count(other, u"t"), 1);
    conn.Execute(u"insert into t values (2, null)");
    conn.RollbackTrans();
    EXPECT_EQ(Count(other, u"t"), 1);

    struct Refused {
        int32_t number = 0;
        bool inTransaction = false;
        size_t records = 0;
    };
    Refused refused[2];
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "with the next begin" : "alone");
        conn.BeginTrans();
        conn.Execute(u"insert into t values (3, 99)");
        try {
            if (together) {
                conn.CommitAndBeginTrans();
            } else {
                conn.CommitTrans();
            }
            FAIL() << "a dangling reference was committed";
        } catch (const DbError& e) {
            refused[together] = {e.Number(), conn.InTransaction(), conn.Errors().size()};
        }
        // PostgreSQL ends its transaction on a refused commit and the layer's own session says so;
        // where the database keeps it, or the layer cannot ask, a rollback ends it.
        if (GetParam() == adotest::Db::Postgres) {
            EXPECT_FALSE(conn.InTransaction());
        }
        if (conn.InTransaction()) {
            conn.RollbackTrans();
        }
        EXPECT_EQ(Count(other, u"t"), 1);
        conn.BeginTrans();
        conn.Execute(u"insert into t values (4, 1)");
        conn.CommitTrans();
        EXPECT_EQ(Count(other, u"t"), 2);
        conn.Execute(u"delete from t where id = 4");
    }
    EXPECT_NE(refused[0].number, 0);
    EXPECT_EQ(refused[1].number, refused[0].number);
    EXPECT_EQ(refused[1].inTransaction, refused[0].inTransaction);
    EXPECT_EQ(refused[1].records, refused[0].records);
    EXPECT_THROW(conn.CommitAndBeginTrans(), DbError);  // no transaction
}

TEST_P(BothDatabases, AReadSurvivesCommitsOnThisAndAnotherConnection) {
    conn.Execute(u"create table t (id integer primary key, v varchar(10))");
    Command insert(conn, u"insert into t values (?, ?)");
    conn.BeginTrans();
    for (int i = 0; i < 500; ++i) {
        insert.SetParameter(0, i);
        insert.SetParameter(1, u"row");
        insert.Execute();
    }
    conn.CommitTrans();

    Connection writer = db->Connect();
    Recordset rs = conn.Execute(u"select id from t order by id");
    int64_t expected = 0;
    for (; !rs.Eof(); rs.MoveNext(), ++expected) {
        ASSERT_EQ(rs[0].GetValue().AsInt(), expected);
        if (expected == 100) {
            writer.BeginTrans();
            writer.Execute(u"insert into t values (1000, 'other')");
            writer.CommitTrans();
        }
        if (expected == 200) {
            conn.BeginTrans();
            conn.Execute(u"insert into t values (1001, 'same')");
            conn.CommitTrans();
        }
    }
    EXPECT_GE(expected, 500);
    EXPECT_EQ(Count(conn, u"t"), 502);
}

TEST_P(BothDatabases, RecorderSeesEveryTextCallersSend) {
    conn.Execute(u"create table t (id integer)");
    std::vector<std::u16string> seen;
    SetSqlRecorder([&](std::u16string_view sql) { seen.emplace_back(sql); });
    conn.Execute(u"insert into t values (1)");
    Command cmd(conn, u"select id from t where id = ?");
    cmd.SetParameter(0, 1);
    cmd.Execute();
    cmd.Execute();
    conn.BeginTrans();  // the layer's own statements are not the caller's
    conn.RollbackTrans();
    (void)conn.OpenSchema(SchemaKind::Tables);
    SetSqlRecorder({});
    conn.Execute(u"select 2");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], u"insert into t values (1)");
    EXPECT_EQ(seen[1], u"select id from t where id = ?");
    EXPECT_EQ(seen[2], seen[1]);
}

TEST_P(BothDatabases, DateLiteralsOfTheDialectCompareAsDates) {
    conn.Execute(u"create table t (id integer, d timestamp)");
    Command insert(conn, u"insert into t values (?, ?)");
    const Timestamp dates[] = {{1850, 1, 1, 12, 0, 0, 0},
                               {2024, 3, 4, 23, 59, 59, 500000000},
                               {2024, 3, 5, 0, 0, 0, 0},
                               {2100, 6, 1, 8, 30, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        insert.SetParameter(0, i);
        insert.SetParameter(1, dates[i]);
        insert.Execute();
    }
    const std::u16string literal = *conn.GetDialect().DateTimeLiteral(Timestamp{2024, 3, 5, 0, 0, 0, 0});
    EXPECT_EQ(Count(conn, u"t where d < " + literal), 2);
    const std::u16string now = *conn.GetDialect().CurrentTimestamp();
    EXPECT_EQ(Count(conn, u"t where d > " + now), 1);
}

TEST_P(BothDatabases, ClosingTheConnectionClosesWhatIsStillReading) {
    conn.Execute(u"create table t (id integer)");
    conn.Execute(u"insert into t values (1)");
    conn.Execute(u"insert into t values (2)");
    Recordset rs = conn.Execute(u"select id from t");
    Command cmd(conn, u"insert into t values (?)");
    cmd.SetParameter(0, 3);
    conn.Close();
    EXPECT_THROW(
        {
            rs.MoveNext();
            rs.MoveNext();
        },
        DbError);
    EXPECT_THROW(cmd.Execute(), DbError);
    // Opened again, the same handles work on the new session.
    conn.Open(db->ConnectionString(), db->User(), db->Password());
    cmd.Execute();
    EXPECT_EQ(Count(conn, u"t"), 3);
}

TEST_P(BothDatabases, WrongPasswordIsRefusedWithoutShowingIt) {
    if (Sqlite()) {
        GTEST_SKIP() << "SQLite has no logins";
    }
    const std::u16string wrong = u"not-the-password;PWD=x}";
    try {
        Connection c;
        c.Open(db->ConnectionString(), db->User(), wrong);
        FAIL() << "a wrong password was accepted";
    } catch (const DbError& e) {
        ASSERT_FALSE(e.Errors().empty());
        EXPECT_EQ(U8(e.SqlState()), "08001") << e.what();
        EXPECT_NE(e.Description().find(u"password authentication failed"), std::u16string::npos) << e.what();
        for (const ErrorRecord& r : e.Errors()) {
            EXPECT_EQ(r.description.find(u"not-the-password"), std::u16string::npos) << U8(r.description);
        }
    }
}

// A server that accepts the connection and then says nothing must not hold Open for ever.
TEST(AdoPostgres, ASilentServerEndsInATimeout) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Connection conn;
    conn.SetConnectionTimeout(1);
    EXPECT_THROW(conn.Open(FromUtf8("Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=" +
                                    std::to_string(ntohs(address.sin_port)) + ";Database=none"),
                           u"nobody", u"secret"),
                 DbError);
    EXPECT_FALSE(conn.IsOpen());
    close(listener);
}

// The main process and its slaves write one SQLite file: a second writer waits for the first
// instead of failing, and readers are not blocked by a writer.
TEST_P(SqliteOnly, ConcurrentWritersWaitForEachOther) {
    adotest::TestDatabase db(GetParam());
    Connection a = db.Connect();
    Connection b = db.Connect();
    a.Execute(u"create table t (id integer primary key)");
    a.BeginTrans();
    a.Execute(u"insert into t values (1)");
    // A reader sees the last committed state while the writer holds its lock.
    EXPECT_EQ(Count(b, u"t"), 0);

    auto second = std::async(std::launch::async, [&] {
        b.BeginTrans();
        b.Execute(u"insert into t values (2)");
        b.CommitTrans();
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    a.CommitTrans();
    second.get();
    EXPECT_EQ(Count(a, u"t"), 2);
}

// A procedure kept by the layer is a writer too: one that reads before it writes waits for another
// session's transaction and then runs, instead of failing on the data that session committed.
TEST_P(SqliteOnly, AProcedureWaitsForAnotherWriter) {
    adotest::TestDatabase db(GetParam());
    Connection a = db.Connect();
    Connection b = db.Connect();
    a.Execute(u"create table t (id integer)");
    a.DefineProcedure(u"ADD_ROW", {{u"id", u"INTEGER"}}, u"select count(*) from t; insert into t values (?)");
    b.BeginTrans();
    b.Execute(u"insert into t values (1)");

    auto call = std::async(std::launch::async, [&] {
        Command c(a, u"{call ADD_ROW(?)}");
        c.SetParameter(0, 2);
        c.Execute();
    });
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    b.CommitTrans();
    call.get();
    EXPECT_EQ(Count(b, u"t"), 2);
    EXPECT_FALSE(a.InTransaction());
}

// A session whose server ended it is lost: each later call fails at once with the same error of one
// line that names the connection, whatever it asks, and closing it still works.
TEST_P(BothDatabases, ALostConnectionFailsEveryLaterCallAlike) {
    if (Sqlite()) {
        GTEST_SKIP() << "a SQLite session has no server to end it";
    }
    EXPECT_THROW(conn.Execute(u"select pg_terminate_backend(pg_backend_pid())"), DbError);
    std::u16string first;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { conn.Execute(u"select 1"); }, [&] { conn.BeginTrans(); },
             [&] { Command(conn, u"select ?").Execute(); }, [&] { conn.Execute(u"select 2"); }}) {
        try {
            call();
            ADD_FAILURE() << "a call on the lost connection went through";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.LostConnection()) << U8(e.Description());
            EXPECT_EQ(e.Description().find(u'\n'), std::u16string::npos) << U8(e.Description());
            EXPECT_NE(U8(e.Description()).find("was lost"), std::string::npos) << U8(e.Description());
            if (first.empty()) {
                first = e.Description();
            }
            EXPECT_EQ(e.Description(), first);
            EXPECT_EQ(conn.Errors().size(), 1u);
        }
    }
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());
    conn = db->Connect();
    EXPECT_EQ(conn.Execute(u"select 3")[0].GetValue().AsInt(), 3);
}

// A text runs one statement: SQLite's would run every statement it holds, so a text with more than
// one is refused before anything of it runs.
TEST_P(SqliteOnly, ATextOfTwoStatementsIsRefusedWhole) {
    adotest::TestDatabase db(GetParam());
    Connection c = db.Connect();
    c.Execute(u"create table victim (id integer)");
    for (const char16_t* text : {u"create table made (id integer); drop table victim",
                                 u"select 1; drop table victim", u"select 1;\n-- a remark\n select 2"}) {
        SCOPED_TRACE(U8(text));
        EXPECT_THROW(c.Execute(text), DbError);
        EXPECT_THROW(Recordset::Open(c, text), DbError);
    }
    EXPECT_EQ(Count(c, u"victim"), 0);
    EXPECT_EQ(c.Execute(u"select count(*) from sqlite_master where name = 'made'")[0].GetValue().AsInt(), 0);
    // One statement with a closing ";", blanks and remarks after it is one statement.
    c.Execute(u"insert into victim values (1); -- the first\n");
    EXPECT_EQ(c.Execute(u"select count(*) from victim;  /* all */")[0].GetValue().AsInt(), 1);
}

}  // namespace

namespace {

using namespace orvado;
using adotest::BothDatabases;

// A statement that runs until it is ended: PostgreSQL sleeps, SQLite counts for ever.
std::u16string EndlessStatement(bool sqlite) {
    return sqlite ? u"with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c"
                  : u"select pg_sleep(60)";
}

// Runs `call` on another thread and cancels the connection once the call's statement runs, then
// expects the call to end with an error. A cancel that comes before the statement starts is dropped,
// as it should be, so the cancel waits for what can be seen: on PostgreSQL another session sees the
// statement active; SQLite interrupts only a running statement, so there the cancel repeats until
// the call ends.
void ExpectCancelled(const adotest::TestDatabase& db, bool sqlite, Connection& conn,
                     const std::function<void()>& call) {
    // The session's own backend: other sessions of the cluster may run the same statement.
    const std::u16string backend =
        sqlite ? std::u16string()
               : orvado::FromUtf8(std::to_string(conn.Execute(u"select pg_backend_pid()")[0].GetValue().AsInt()));
    auto running = std::async(std::launch::async, [&] {
        try {
            call();
            ADD_FAILURE() << "the cancelled call reported success";
        } catch (const DbError& e) {
            EXPECT_FALSE(e.Description().empty());
        }
    });
    const auto ended = [&] { return running.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
    if (sqlite) {
        EXPECT_TRUE(Within(10, [&] {
            conn.Cancel();
            return running.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
        }));
    } else {
        Connection watcher = db.Connect();
        const auto statementRuns = [&] {
            return watcher
                       .Execute(u"select count(*) from pg_stat_activity where state = 'active' and pid = " + backend)[0]
                       .GetValue()
                       .AsInt() == 1;
        };
        EXPECT_TRUE(Within(10, [&] { return ended() || statementRuns(); }));
        // Cancelled whatever the wait found: the endless call must not outlive the test.
        conn.Cancel();
        EXPECT_TRUE(Within(10, ended));
    }
    ASSERT_TRUE(ended());
    running.get();
}

TEST_P(BothDatabases, CancelFromAnotherThreadEndsTheCall) {
    ExpectCancelled(*db, Sqlite(), conn, [&] { conn.Execute(EndlessStatement(Sqlite())); });
    // The session is still usable.
    EXPECT_EQ(adotest::Text(conn.Execute(u"select 7")[0].GetValue()), "7");
    conn.Cancel();  // nothing runs: harmless
    EXPECT_EQ(adotest::Text(conn.Execute(u"select 8")[0].GetValue()), "8");
}

// A cancelled batch stops, throws, and undoes the transaction it opened for itself.
TEST_P(BothDatabases, CancelEndsABatch) {
    conn.Execute(u"create table t (id integer)");
    Batch batch(conn);
    const size_t insert = batch.AddStatement(u"insert into t values (?)");
    const size_t endless = batch.AddStatement(
        u"with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) + ? from c");
    batch.AddRow(insert, {1});
    batch.AddRow(endless, {1});
    batch.AddRow(insert, {2});
    ExpectCancelled(*db, Sqlite(), conn, [&] { batch.Execute(); });
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(adotest::Text(conn.Execute(u"select count(*) from t")[0].GetValue()), "0");
}

// The SQLite driver ignores the time-out: the layer's watchdog ends the call.
TEST_P(BothDatabases, TheCommandTimeoutEndsALongStatement) {
    conn.SetCommandTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    try {
        conn.Execute(EndlessStatement(Sqlite()));
        FAIL() << "an endless statement reported success";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.Description().empty()) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(adotest::Text(conn.Execute(u"select 7")[0].GetValue()), "7");
}

}  // namespace

namespace {

using namespace orvado;

// A backend that stops answering (stopped by a signal here) holds a call no longer than the command
// time-out: the session cancels, waits a short grace, then gives the connection up and says so.
TEST(AdoPostgres, AStoppedBackendEndsTheCallShortlyAfterTheTimeout) {
    adotest::TestDatabase db(adotest::Db::Postgres);
    Connection conn = db.Connect();
    const pid_t backend = static_cast<pid_t>(conn.Execute(u"select pg_backend_pid()")[0].GetValue().AsInt());
    conn.SetCommandTimeout(1);
    ASSERT_EQ(kill(backend, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{backend};
    const auto start = std::chrono::steady_clock::now();
    try {
        conn.Execute(u"select 1");
        FAIL() << "a stopped backend answered";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::Timeout) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_THROW(conn.Execute(u"select 1"), DbError);
    // Opened again, the connection works.
    conn.Open(db.ConnectionString(), db.User(), db.Password());
    EXPECT_EQ(adotest::Text(conn.Execute(u"select 2")[0].GetValue()), "2");
}

}  // namespace
