// Batches: a result per row, failing rows undoing only themselves, and values that come back exact.
#include <gtest/gtest.h>

#include <limits>

#include "AdoTestDb.h"

namespace {

using namespace orvado;
using adotest::BothDatabases;
using adotest::Text;
using adotest::U8;

int64_t Count(Connection& c, const std::u16string& sql) {
    Recordset rs = c.Execute(sql);
    const Value& v = rs[0].GetValue();
    // AsInt throws on a Double, so the kind is checked first: a count may arrive as either,
    // depending on the session.
    return v.Kind() == ValueKind::Int ? v.AsInt() : static_cast<int64_t>(v.AsDouble());
}

// Copies every field into plain vectors, so that two results can be compared with == after their
// recordsets are gone. The comparison includes the kind of each value, not just its text.
std::vector<std::vector<Value>> ReadAll(Connection& c, const std::u16string& sql) {
    std::vector<std::vector<Value>> rows;
    for (Recordset rs = c.Execute(sql); !rs.Eof(); rs.MoveNext()) {
        rows.emplace_back();
        for (size_t i = 0; i < rs.GetFields().Count(); ++i) {
            rows.back().push_back(rs[i].GetValue());
        }
    }
    return rows;
}

TEST_P(BothDatabases, FailingRowsOfABatchUndoOnlyThemselves) {
    conn.Execute(
        u"create table t (id integer primary key, name varchar(40) not null, amount integer check (amount >= "
        u"0))");
    // The statement index returned by AddStatement ties each row to its SQL. It stays usable after
    // Execute, which empties the rows but is followed below by another AddRow with the same index.
    Batch batch(conn);
    const size_t insert = batch.AddStatement(u"insert into t (id, name, amount) values (?, ?, ?)");
    constexpr int kRows = 10000;
    for (int i = 0; i < kRows; ++i) {
        // Row 17 repeats the key of row 3; row 5000 breaks the check.
        batch.AddRow(insert, {i == 17 ? 3 : i, u"name " + FromUtf8(std::to_string(i)), i == 5000 ? -1 : i});
    }
    EXPECT_EQ(batch.RowCount(), static_cast<size_t>(kRows));
    // With a transaction already open, the batch has to work inside it and leave it open; the
    // commit is the caller's.
    conn.BeginTrans();
    const std::vector<BatchResult> results = batch.Execute();
    EXPECT_TRUE(conn.InTransaction());
    conn.CommitTrans();
    EXPECT_EQ(batch.RowCount(), 0u);
    // An ASSERT, since the indexes below stand for row numbers and mean nothing if the counts
    // differ.
    ASSERT_EQ(results.size(), static_cast<size_t>(kRows));
    std::vector<size_t> failed;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].Succeeded()) {
            failed.push_back(i);
            // The error is read only for a row that did not succeed.
            const DbError& e = *results[i].error;
            EXPECT_EQ(e.Number(), hresult::IntegrityViolation) << e.what();
            ASSERT_FALSE(e.Errors().empty());
            // Class 23 covers integrity violations. Only these two characters are compared, since
            // the rest of the code differs between the databases.
            EXPECT_EQ(e.SqlState().substr(0, 2), u"23") << U8(e.SqlState());
            EXPECT_FALSE(e.Description().empty());
        } else {
            EXPECT_EQ(results[i].recordsAffected, 1) << "row " << i;
        }
    }
    EXPECT_EQ(failed, (std::vector<size_t>{17, 5000}));
    // 10000 rows less the two failures leaves 9998. Neither id 17 nor id 5000 exists: row 17 tried
    // to insert id 3, and row 5000 broke the check.
    EXPECT_EQ(Count(conn, u"select count(*) from t"), kRows - 2);
    EXPECT_EQ(Count(conn, u"select count(*) from t where id in (17, 5000)"), 0);
    // The first holder of the key keeps its name; "name 17" here would mean that the failing row
    // had overwritten it.
    EXPECT_EQ(Text(conn.Execute(u"select name from t where id = 3")[0].GetValue()), "name 3");

    // Outside a transaction the batch commits its own; a wrong row is refused before anything runs.
    EXPECT_THROW(batch.AddRow(insert, {1, u"too few"}), DbError);
    // One statement was added, so insert + 1 names none.
    EXPECT_THROW(batch.AddRow(insert + 1, {1, u"x", 1}), DbError);
    // The ids so far end at 9999, which makes kRows a free key. The two refused rows were not
    // added, so this row is result 0.
    batch.AddRow(insert, {kRows, u"last", 1});
    EXPECT_TRUE(batch.Execute()[0].Succeeded());
    EXPECT_FALSE(conn.InTransaction());
    // A second session sees only committed rows: 9998 + 1 = 9999 proves that the batch committed
    // by itself.
    Connection other = db->Connect();
    EXPECT_EQ(Count(other, u"select count(*) from t"), kRows - 1);
}

// Values the layer refuses (a text holding NUL, a timestamp of no real date) fail their rows alone,
// in a long run of inserts (COPY on PostgreSQL) as among a few rows, held by the batch or kept by the
// caller.
TEST_P(BothDatabases, ValuesTheLayerRefusesFailOnlyTheirRows) {
    conn.Execute(u"create table r (id integer primary key, name varchar(40), ts timestamp)");
    const Timestamp good{2024, 2, 29, 12, 0, 0, 0};
    const Timestamp noDate{2023, 2, 30, 0, 0, 0, 0};
    // Both lengths run with both ways of holding the rows, so each path has to isolate its bad
    // rows.
    for (const auto& [rows, kept] : {std::pair{3, false}, {200, false}, {3, true}, {200, true}}) {
        conn.Execute(u"delete from r");
        // Declared before the batch and therefore destroyed after it, so kept rows outlive the
        // batch that may refer to them.
        adotest::KeptRows caller;
        Batch batch(conn);
        const size_t insert = batch.AddStatement(u"insert into r (id, name, ts) values (?, ?, ?)");
        const int withNul = 1;
        // The bad rows are the second and the last. With 3 rows these are 1 and 2 and only row 0
        // succeeds; with 200 they are 1 and 199. Fewer than 3 rows would make the two coincide or
        // fall out of range.
        const int withBadDate = rows - 1;
        for (int i = 0; i < rows; ++i) {
            // The length 3 is given explicitly because a string built from the bare pointer would
            // end at the NUL and lose what is being tested.
            caller.Add(batch, insert,
                       {i, i == withNul ? std::u16string(u"a\0b", 3) : u"n" + FromUtf8(std::to_string(i)),
                        i == withBadDate ? noDate : good},
                       kept);
        }
        const std::vector<BatchResult> results = batch.Execute();
        ASSERT_EQ(results.size(), static_cast<size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(results[i].Succeeded(), i != withNul && i != withBadDate) << rows << " rows, row " << i;
        }
        // The refusal comes as InvalidArgument, not as a constraint error from the database.
        EXPECT_EQ(results[withNul].error->Number(), hresult::InvalidArgument);
        EXPECT_EQ(Count(conn, u"select count(*) from r"), rows - 2);
    }
}

// A transfer's save: inserts and updates by key, in order, some of them touching rows inserted
// earlier in the same batch.
TEST_P(BothDatabases, AMixedBatchLeavesWhatOneByOneLeaves) {
    const std::u16string create = u"create table m (id integer primary key, name varchar(40), qty integer)";
    struct Step {
        bool update;
        int id;
        std::u16string name;
        int qty;
    };
    std::vector<Step> steps;
    // Step 9 inserts id 9 and then sets id 4 to quantity -9; step 7 inserts id 7, repeats it, and
    // updates the absent id 100007. An update of i / 2 always finds its row, inserted earlier or
    // just before. In all there are 600 inserts, 200 updates and 12 pairs of the last kind, 824
    // steps.
    for (int i = 0; i < 600; ++i) {
        steps.push_back({false, i, u"n" + FromUtf8(std::to_string(i)), i});
        if (i % 3 == 0) {
            steps.push_back({true, i / 2, u"u" + FromUtf8(std::to_string(i)), -i});
        }
        if (i % 50 == 7) {
            steps.push_back({false, i, u"duplicate", 0});       // fails: the key exists
            steps.push_back({true, 100000 + i, u"nobody", 0});  // changes nothing
        }
    }
    const std::u16string insertSql = u"insert into m (id, name, qty) values (?, ?, ?)";
    const std::u16string updateSql = u"update m set name = ?, qty = ? where id = ?";

    conn.Execute(create);
    // First run: each step alone through a Command, which gives the reference for both the counts
    // and the final table.
    Command insert(conn, insertSql);
    Command update(conn, updateSql);
    std::vector<int64_t> expectedAffected;
    conn.BeginTrans();
    for (const Step& s : steps) {
        Command& c = s.update ? update : insert;
        // The parameters follow the order of the question marks: the update takes the id last, the
        // insert first.
        const std::vector<Value> values =
            s.update ? std::vector<Value>{s.name, s.qty, s.id} : std::vector<Value>{s.id, s.name, s.qty};
        for (size_t i = 0; i < values.size(); ++i) {
            c.SetParameter(i, values[i]);
        }
        // -2 marks a failed step, so it cannot be confused with 0, an update that matched no row.
        // The loop goes on after a failure because a failed statement undoes only itself.
        int64_t affected = -1;
        try {
            c.Execute(&affected);
        } catch (const DbError&) {
            affected = -2;
        }
        expectedAffected.push_back(affected);
    }
    conn.CommitTrans();
    // Ordered by key, as the two tables are compared row by row.
    const auto expected = ReadAll(conn, u"select id, name, qty from m order by id");
    // The table is dropped and created again so that the batch starts from the same empty state.
    conn.Execute(u"drop table m");

    conn.Execute(create);
    Batch batch(conn);
    const size_t ins = batch.AddStatement(insertSql);
    const size_t upd = batch.AddStatement(updateSql);
    for (const Step& s : steps) {
        batch.AddRow(s.update ? upd : ins, s.update ? std::vector<Value>{s.name, s.qty, s.id}
                                                    : std::vector<Value>{s.id, s.name, s.qty});
    }
    conn.BeginTrans();
    const std::vector<BatchResult> results = batch.Execute();
    conn.CommitTrans();
    ASSERT_EQ(results.size(), steps.size());
    for (size_t i = 0; i < results.size(); ++i) {
        // Failure is mapped to the same -2, so a step has to fail or succeed alike in both runs
        // and touch the same number of rows.
        EXPECT_EQ(results[i].Succeeded() ? results[i].recordsAffected : -2, expectedAffected[i])
            << "row " << i;
    }
    EXPECT_EQ(ReadAll(conn, u"select id, name, qty from m order by id"), expected);
}

TEST_P(BothDatabases, ARollbackAfterABatchLeavesNothing) {
    conn.Execute(u"create table t (id integer primary key, v varchar(10))");
    Batch batch(conn);
    const size_t insert = batch.AddStatement(u"insert into t values (?, ?)");
    for (int i = 0; i < 3000; ++i) {
        // The text has 21 characters for a column of 10, so on PostgreSQL row 10 fails in the
        // middle of the run.
        batch.AddRow(insert, {i, i == 10 ? Value(u"much too long for ten") : Value(u"v")});
    }
    conn.BeginTrans();
    const auto results = batch.Execute();
    EXPECT_EQ(results[10].Succeeded(), Sqlite());  // SQLite does not enforce lengths
    conn.RollbackTrans();
    // The batch ran in the caller's transaction, so the rollback has to take back all its rows,
    // including those after the failed one.
    EXPECT_EQ(Count(conn, u"select count(*) from t"), 0);
}

TEST_P(BothDatabases, ValuesOfABatchComeBackExact) {
    conn.Execute(
        u"create table v (id integer primary key, b boolean, i bigint, d double precision, ts timestamp, "
        u"t varchar(200), lt text)");
    // The rows collect the extremes of each type, characters outside ASCII and the BMP, SQL and
    // COPY metacharacters, and a row of Nulls next to an empty text.
    const std::vector<std::vector<Value>> rows = {
        // Rounded to 15 digits, the largest double would overflow.
        {1, true, std::numeric_limits<int64_t>::max(),
         GetParam() == adotest::Db::SQLiteOdbc ? 1.7976931348623e308 : std::numeric_limits<double>::max(),
         Timestamp{9999, 12, 31, 23, 59, 59, 999000000}, u"It's \"quoted\" ; ? \\ $1 --",
         std::u16string(70000, u'\u4E2D')},
        {2, false, std::numeric_limits<int64_t>::min(), -std::numeric_limits<double>::min(),
         Timestamp{1, 1, 1, 0, 0, 0, 0},
         u"\u00C4rger \u0416\u0438\u0437\u043D\u044C \U0001F600 \u05E9\u05DC\u05D5\u05DD",
         u"line\nbreak\ttab\r"},
        {3, Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null(), u""},
        {4, true, 0, 0.1, Timestamp{2024, 2, 29, 12, 0, 0, 0}, u"''", u"\\N"},
    };
    // A plain insert: on PostgreSQL a few rows travel as a pipeline, a long run of them as COPY, whose
    // text form escapes tabs, line breaks, backslashes and "\N". The rows are held by the batch or
    // kept by the caller.
    for (const auto& [copies, kept] :
         {std::pair{size_t{1}, false}, {size_t{100}, false}, {size_t{1}, true}, {size_t{100}, true}}) {
        // Each combination uses the same ids again, so the table has to be emptied first.
        conn.Execute(u"delete from v");
        adotest::KeptRows caller;
        Batch batch(conn);
        const size_t insert =
            batch.AddStatement(u"insert into v (id, b, i, d, ts, t, lt) values (?, ?, ?, ?, ?, ?, ?)");
        for (size_t copy = 0; copy < copies; ++copy) {
            // The row is taken by copy, since its id is changed and it is then moved away; rows
            // itself stays intact for the comparison.
            for (std::vector<Value> row : rows) {
                // Copy 0 has ids 1 to 4, copy 1 has 11 to 14, and so on. The step of 10 is larger
                // than the number of rows, so ids stay unique and their order is the order of
                // sending.
                row[0] = row[0].AsInt() + static_cast<int64_t>(10 * copy);
                caller.Add(batch, insert, std::move(row), kept);
            }
        }
        for (const BatchResult& r : batch.Execute()) {
            ASSERT_TRUE(r.Succeeded()) << r.error->what();
        }
        const auto back = ReadAll(conn, u"select id, b, i, d, ts, t, lt from v order by id");
        ASSERT_EQ(back.size(), rows.size() * copies);
        for (size_t r = 0; r < back.size(); ++r) {
            // Because of that order, returned row r matches rows[r % 4]. Column 0 is left out
            // below, as its id was shifted.
            const std::vector<Value>& sent = rows[r % rows.size()];
            for (size_t c = 1; c < sent.size(); ++c) {
                const Value& want = sent[c];
                if (GetParam() == adotest::Db::SQLiteOdbc && want.Kind() == ValueKind::Double &&
                    back[r][c].Kind() == ValueKind::Double) {
                    // The SQLite driver hands doubles over as texts of 15 digits.
                    EXPECT_NEAR(back[r][c].AsDouble() / want.AsDouble(), 1.0, 1e-14) << "row " << r;
                    continue;
                }
                // The kinds are compared too, so an empty text that came back as Null would fail
                // here.
                EXPECT_EQ(back[r][c], want)
                    << copies << " copies, row " << r << " column " << c << ": " << Text(back[r][c]);
            }
        }
    }
}

// Plain inserts into names that need quotes (a quote, a blank, a keyword) travel as COPY on
// PostgreSQL as any plain insert does; a trigger sees the statement it runs in.
TEST_P(BothDatabases, PlainInsertsIntoQuotedNamesStillTravelAsCopy) {
    if (GetParam() != adotest::Db::Postgres) {
        GTEST_SKIP() << "COPY is the native PostgreSQL session's";
    }
    // In SQL a doubled quote inside a quoted name stands for one, so the table is called my "odd"
    // table and its second column select.
    conn.Execute(u"create table \"my \"\"odd\"\" table\" (id integer, \"select\" text)");
    conn.Execute(u"create table seen (query text)");
    conn.Execute(
        u"create function note() returns trigger language plpgsql as $$ begin insert into seen values "
        u"(current_query()); return new; end $$");
    // The trigger fires for each inserted row and stores the text of the statement that brought
    // it, which shows from inside the server how the rows travelled.
    conn.Execute(u"create trigger noted before insert on \"my \"\"odd\"\" table\" for each row execute function note()");
    Batch batch(conn);
    const size_t insert = batch.AddStatement(u"insert into \"my \"\"odd\"\" table\" (id, \"select\") values (?, ?)");
    conn.BeginTrans();
    // 200 rows form a long run; a few would travel as a pipeline instead.
    for (int i = 0; i < 200; ++i) {
        batch.AddRow(insert, {Value(i), Value(u"row")});
    }
    for (const BatchResult& r : batch.Execute()) {
        ASSERT_TRUE(r.Succeeded()) << r.error->what();
    }
    conn.CommitTrans();
    EXPECT_EQ(conn.Execute(u"select count(*) from \"my \"\"odd\"\" table\"")[0].GetValue().AsInt(), 200);
    // Counts the recorded statements that are not a COPY into this table, with its name still
    // quoted. Zero means that no row took another way.
    EXPECT_EQ(conn.Execute(u"select count(*) from seen where query not like '%COPY \"my \"\"odd\"\" table\" %'")[0]
                  .GetValue()
                  .AsInt(),
              0);
}

}  // namespace
