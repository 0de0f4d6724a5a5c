// Values through real databases, recordsets and commands.
#include <gtest/gtest.h>

#include "AdoTestDb.h"

using namespace orvado;

namespace {

using adotest::BothDatabases;
using adotest::Text;
using adotest::U8;

// The columns after id stand in the order of the members of Row below, so field p + 1 of a row
// answers to member p. The two text columns differ on purpose: t has a declared size of 200 and lt
// has none, which LongColumnsAreToldFromSizedOnes relies on.
const char16_t* kTable =
    u"create table vals (id integer primary key, b boolean, i bigint, d double precision, n numeric(10,2), "
    u"ts timestamp, t varchar(200), lt text)";

TEST_P(BothDatabases, EveryValueKindGoesInAndComesBack) {
    conn.Execute(kTable);
    // The order of the members is part of the test: the loops below address them by position from
    // b, so p = 0 is column b and parameter 1, and p = 5 is column t and parameter 6. A new column
    // needs its member at the same place, and the bound of 6 raised.
    struct Row {
        Value b, i, d, n, ts, t;
    };
    // The values sit where a lossy path shows. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold; -2147483649 is one below the 32-bit range; -99999999.99 uses all ten digits of
    // numeric(10,2); 1969-12-31 23:59:59 is one second before the Unix epoch. The last row's empty
    // text must stay apart from the Null of the row before it.
    const std::vector<Row> rows = {
        {true, int64_t{9007199254740993}, -0.25, 12.5, Timestamp{1850, 3, 4, 5, 6, 7, 0},
         u"O'Neil \"quoted\" ; ?"},
        {false, int64_t{-2147483649}, 1e100, -99999999.99, Timestamp{2100, 12, 31, 23, 59, 59, 123000000},
         u"\u4E2D\u6587 Gr\u00FC\u00DFe \u0416 \U0001F600"},
        {Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null(), Value::Null()},
        {true, 0, 0.0, 0.0, Timestamp{1969, 12, 31, 23, 59, 59, 0}, u""},
    };
    Command insert(conn, u"insert into vals (id, b, i, d, n, ts, t, lt) values (?, ?, ?, ?, ?, ?, ?, ?)");
    ASSERT_EQ(insert.GetParameters().Count(), 8u);
    // Each unit is one UTF-16 unit but two bytes of UTF-8, so the text is 100000 units long and
    // 200000 bytes where it is stored as UTF-8. A length counted in the wrong one of the two would
    // cut it.
    const std::u16string longText(100000, u'\u00E9');
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        insert.SetParameter(0, static_cast<int64_t>(k));
        for (size_t p = 0; p < 6; ++p) {
            insert.SetParameter(p + 1, (&r.b)[p]);
        }
        // Only row 0 carries the long text. The same command then goes from a long text to Null in
        // this parameter, so nothing of the earlier value may stay behind.
        insert.SetParameter(7, k == 0 ? Value(longText) : Value::Null());
        insert.Execute();
    }
    Recordset rs = conn.Execute(u"select id, b, i, d, n, ts, t, lt from vals order by id");
    for (size_t k = 0; k < rows.size(); ++k, rs.MoveNext()) {
        ASSERT_FALSE(rs.Eof());
        // The column was created as id and is asked for as ID: the lookup by name disregards case.
        EXPECT_EQ(rs[u"ID"].GetValue(), Value(static_cast<int64_t>(k)));
        const Row& r = rows[k];
        for (size_t p = 0; p < 6; ++p) {
            const Value& expected = (&r.b)[p];
            const Value& got = rs[p + 1].GetValue();
            // A double may come back as an integer: SQLite's numeric affinity stores 0.0 in column
            // n as the integer 0. Value would compare the kinds too, so this case is compared as
            // numbers, 0 against 0.0, while other values must agree in kind as well.
            if (expected.Kind() == ValueKind::Double && got.Kind() == ValueKind::Int) {
                EXPECT_EQ(static_cast<double>(got.AsInt()), expected.AsDouble())
                    << "row " << k << " field " << p + 1;
            } else {
                EXPECT_EQ(got, expected)
                    << "row " << k << " field " << p + 1 << ": " << Text(got) << " for " << Text(expected);
            }
        }
        EXPECT_EQ(rs[7].GetValue(), k == 0 ? Value(longText) : Value::Null());
    }
    EXPECT_TRUE(rs.Eof());
    // Values written as SQL literals come back the same way.
    conn.Execute(u"insert into vals (id, t) values (10, 'It''s \u00FCber')");
    EXPECT_EQ(conn.Execute(u"select t from vals where id = 10")[0].GetValue(), Value(u"It's \u00FCber"));
}

TEST_P(BothDatabases, FieldsByPositionAndNameAndTheEnd) {
    conn.Execute(u"create table t (id integer, name varchar(20))");
    // A statement without rows gives a recordset that is not open, unlike the select without
    // matches further down, which is open and at its end.
    EXPECT_FALSE(conn.Execute(u"insert into t values (1, 'a')").IsOpen());
    int64_t affected = 0;
    conn.Execute(u"insert into t values (2, 'b')", &affected);
    EXPECT_EQ(affected, 1);
    conn.Execute(u"update t set name = 'c'", &affected);
    // The update has no condition, so both rows count; the 1 left in the variable by the insert is
    // replaced, not added to.
    EXPECT_EQ(affected, 2);

    Recordset rs = conn.Execute(u"select id, name from t order by id");
    ASSERT_EQ(rs.GetFields().Count(), 2u);
    // IndexOf reports an unknown name as -1, while the index operator below throws for the same
    // name. Code that only probes for a column can therefore do so without an exception.
    EXPECT_EQ(rs.GetFields().IndexOf(u"NaMe"), 1);
    EXPECT_EQ(rs.GetFields().IndexOf(u"nothing"), -1);
    // The PostgreSQL driver is a wide one: its texts are WSTR.
    EXPECT_EQ(rs[u"Name"].Type(), Sqlite() ? dbtype::Str : dbtype::WStr);
    // A try block rather than EXPECT_THROW, because the number of the error matters as well as its
    // type: callers can tell a missing field from other failures by ItemNotFound.
    try {
        (void)rs[u"nothing"];
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::ItemNotFound);
    }
    // Positions count from 0, so with two fields 2 is the first one out of range.
    EXPECT_THROW((void)rs[2], DbError);
    // The cache size is changed while the recordset stands on its first row, and the reading below
    // goes on from there. Zero is refused.
    rs.SetCacheSize(100);
    EXPECT_EQ(rs.CacheSize(), 100);
    EXPECT_THROW(rs.SetCacheSize(0), DbError);
    // The recordset opens on its first row, so of two rows the first move reaches the second and
    // the second move reaches the end.
    rs.MoveNext();
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    try {
        (void)rs[0].GetValue();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), hresult::NoCurrentRecord);
    }
    // Moving on from the end is an error, not a move without effect; a loop has to test Eof before
    // each move.
    EXPECT_THROW(rs.MoveNext(), DbError);

    Recordset empty = conn.Execute(u"select id from t where id > 100");
    EXPECT_TRUE(empty.IsOpen());
    EXPECT_TRUE(empty.Eof());
    // A recordset that was never opened has no end to report, so even Eof throws. Code holding one
    // that may be closed has to ask IsOpen first.
    Recordset closed;
    EXPECT_THROW((void)closed.Eof(), DbError);
}

// A long column is unbounded whatever size the driver gives it; a sized text is not long.
TEST_P(BothDatabases, LongColumnsAreToldFromSizedOnes) {
    // The table stays empty: IsLong and DefinedSize must come from the description of the columns,
    // with no current row to look at.
    conn.Execute(kTable);
    Recordset rs = conn.Execute(u"select id, t, lt from vals");
    EXPECT_FALSE(rs[u"id"].IsLong());
    EXPECT_FALSE(rs[u"t"].IsLong());
    EXPECT_EQ(rs[u"t"].DefinedSize(), 200);
    EXPECT_TRUE(rs[u"lt"].IsLong());
}

TEST_P(BothDatabases, SortIsStableAndTakesTheCurrentRow) {
    conn.Execute(u"create table t (id integer, grp varchar(5), v integer)");
    for (const char16_t* values : {u"1, 'b', 1", u"2, null, 2", u"3, 'a', 3", u"4, 'B', 4", u"5, 'a', 5"}) {
        conn.Execute(u"insert into t values (" + std::u16string(values) + u")");
    }
    Recordset rs = conn.Execute(u"select id, grp, v from t order by id");
    // The recordset already stands on id 1 when the sort is set. That row has to be sorted in with
    // the rest, where it comes last, and the loop below starts at the new first row without any
    // repositioning.
    rs.SetSort(u"grp, v DESC");
    std::vector<int64_t> order;
    for (; !rs.Eof(); rs.MoveNext()) {
        order.push_back(rs[0].GetValue().AsInt());
    }
    // Nulls first; texts without regard to case; equal keys keep their order.
    EXPECT_EQ(order, (std::vector<int64_t>{2, 5, 3, 4, 1}));
    Recordset again = conn.Execute(u"select id from t");
    EXPECT_THROW(again.SetSort(u"nothing"), DbError);
}

TEST_P(BothDatabases, LongTextsAreWrittenInChunks) {
    conn.Execute(u"create table docs (id integer primary key, note text)");
    conn.Execute(u"insert into docs values (1, ''), (2, '')");
    std::u16string text;
    // Every piece carries its own number, so a part that is lost, doubled or swapped between
    // chunks changes the text. The loop overshoots 70000 units and the resize cuts to exactly that
    // length.
    for (int i = 0; text.size() < 70000; ++i) {
        text += u"chunk \u00E4\u4E2D " + FromUtf8(std::to_string(i)) + u"\n";
    }
    text.resize(70000);
    Recordset rs = Recordset::Open(conn, u"select note from docs where id = 1", LockType::Optimistic);
    // The pieces are 65535 and 4465 units long, 70000 together, so the value crosses the 16-bit
    // limit exactly between the two calls. Both go to the same field and reach the database as one
    // value.
    rs[0].AppendChunk(std::u16string_view(text).substr(0, 65535));
    rs[0].AppendChunk(std::u16string_view(text).substr(65535));
    std::vector<std::u16string> seen;
    // The recorder holds a reference to seen and copies each statement into it. It is set after
    // the select and the chunks and removed right after Update, so that only the statement of
    // Update is counted and the selects below are not recorded.
    SetSqlRecorder([&](std::u16string_view sql) { seen.emplace_back(sql); });
    rs.Update();
    SetSqlRecorder({});
    ASSERT_EQ(seen.size(), 1u);
    // The statement takes table, column and condition from the select the recordset was opened
    // with, and the text travels as a parameter. The two chunks therefore cost one UPDATE, not
    // two.
    EXPECT_EQ(U8(seen[0]), "update docs set note = ? where id = 1");
    EXPECT_EQ(conn.Execute(u"select note from docs where id = 1")[0].GetValue(), Value(text));
    EXPECT_EQ(conn.Execute(u"select note from docs where id = 2")[0].GetValue(), Value(u""));

    // The UPDATE would reach every row of the condition: more than one is refused.
    Recordset both = Recordset::Open(conn, u"select note from docs", LockType::Optimistic);
    // Setting the value is accepted; it is Update that fails, since the select without a condition
    // covers both rows of docs.
    both[0].SetValue(u"x");
    EXPECT_THROW(both.Update(), DbError);
    // With two tables in the select there is no single one to update, so the optimistic open
    // itself throws, before any value is set.
    EXPECT_THROW(Recordset::Open(conn, u"select a.note from docs a, docs b", LockType::Optimistic), DbError);
    // A recordset from Execute is read-only, and the refusal comes at SetValue rather than later
    // at Update.
    Recordset readOnly = conn.Execute(u"select note from docs where id = 1");
    EXPECT_THROW(readOnly[0].SetValue(u"x"), DbError);
}

TEST_P(BothDatabases, CommandParametersAreTypedAndReused) {
    conn.Execute(u"create table t (id integer primary key, name varchar(10))");
    Command cmd;
    EXPECT_THROW(cmd.Execute(), DbError);  // no connection
    cmd.SetActiveConnection(conn);
    cmd.SetCommandText(u"insert into t values (?, ?)");
    cmd.SetPrepared(true);
    // The parameters are counted from the markers in the text, two here. The object shares its
    // values with the command: what is set through params below is what cmd.Execute sends.
    Parameters params = cmd.GetParameters();
    ASSERT_EQ(params.Count(), 2u);
    EXPECT_THROW((void)params[2], DbError);
    for (int i = 1; i <= 3; ++i) {
        params[0].SetValue(i);
        // The second round binds Null between two texts, so the prepared statement has to switch
        // the parameter to Null and back again.
        params[1].SetValue(i == 2 ? Value::Null() : Value(u"n" + FromUtf8(std::to_string(i))));
        int64_t affected = 0;
        cmd.Execute(&affected);
        EXPECT_EQ(affected, 1);
    }
    // A row-returning command executed again while its rows are still read.
    Command query(conn, u"select name from t where id >= ? order by id");
    query.SetParameter(0, 1);
    Recordset first = query.Execute();
    // The new value must not reach the rows that first is still reading: first goes on with n1,
    // Null and n3 for id >= 1, while second starts at n3 for id >= 3.
    query.SetParameter(0, 3);
    Recordset second = query.Execute();
    EXPECT_EQ(first[0].GetValue(), Value(u"n1"));
    first.MoveNext();
    EXPECT_EQ(first[0].GetValue(), Value::Null());
    EXPECT_EQ(second[0].GetValue(), Value(u"n3"));
    // Too long for the column: the database refuses it rather than cutting it.
    if (!Sqlite()) {
        cmd.SetParameter(0, 9);
        cmd.SetParameter(1, u"much too long for ten");
        EXPECT_THROW(cmd.Execute(), DbError);
    }
}

// Drivers cut a text at a NUL and report success, and PostgreSQL cannot store one in text at all:
// such a value is refused, naming its parameter, before the statement or procedure runs.
TEST_P(BothDatabases, ATextParameterHoldingANulIsRefused) {
    conn.Execute(u"create table t (id integer, name varchar(20))");
    // The length is given because the constructor would otherwise stop at the NUL: 3 units, the
    // NUL and 6 more make 10.
    const Value withNul(std::u16string(u"nul\0inside", 10));
    // The position in the message counts from 1 while SetParameter counts from 0, so a text set at
    // index 1 is expected as "Parameter 2".
    const auto expectRefused = [](Command& command, const char* position) {
        try {
            command.Execute();
            ADD_FAILURE() << "a text with a NUL was accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.Number(), hresult::InvalidArgument);
            EXPECT_NE(
                U8(e.Description()).find(std::string("Parameter ") + position + " holds a text with a NUL"),
                std::string::npos)
                << U8(e.Description());
        }
    };
    Command insert(conn, u"insert into t values (?, ?)");
    insert.SetParameter(0, 1);
    insert.SetParameter(1, withNul);
    expectRefused(insert, "2");
    // The refusal leaves the command usable: replacing the offending value is enough, and the id
    // set before is still there.
    insert.SetParameter(1, u"kept");
    insert.Execute();
    if (Sqlite()) {
        // The first statement does not use the name, so it could succeed and insert id 102 before
        // the second one met the NUL. The single row "kept" at the end shows that neither
        // statement ran.
        conn.DefineProcedure(u"ADD_TWO", {{u"id", u"INTEGER"}, {u"name", u"VARCHAR(20)"}},
                             u"insert into t values (?1 + 100, 'first'); insert into t values (?1, ?2)");
        Command call(conn, u"{call ADD_TWO(?, ?)}");
        call.SetParameter(0, 2);
        call.SetParameter(1, withNul);
        expectRefused(call, "2");
    }
    Recordset rs = conn.Execute(u"select name from t");
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs[0].GetValue(), Value(u"kept"));
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
}

// Texts that databases and drivers are known to change (quotes, backslashes, a leading U+FEFF that
// SQLite takes for a byte-order mark, U+FFFF, astral characters, a long text, the empty text beside
// Null) come back unit for unit through parameters, literals, the write batch and a procedure.
TEST_P(BothDatabases, HostileTextsComeBackUnitForUnit) {
    const std::vector<Value> texts = {
        Value(u"It's \"quoted\" ; ?"),  Value(u"back\\slash \\\\ \\N \\'"), Value(u"\uFEFFbom"),
        Value(u"in\uFEFFside\uFEFF"),   Value(u"\uFEFF"),                    Value(u"\uFFFF and \uFFFE"),
        Value(u"\U0001F600 \U00010000"), Value(std::u16string(5000, u'\u00E9')), Value(u""),
        Value::Null(),
    };
    conn.Execute(u"create table t (id integer, v text)");
    if (Sqlite()) {
        conn.DefineProcedure(u"PUT_TEXT", {{u"id", u"INTEGER"}, {u"v", u"TEXT"}}, u"insert into t values (?1, ?2)");
    } else {
        conn.Execute(u"create function put_text(i integer, v text) returns void as 'insert into t values (i, v)' "
                     u"language sql");
    }
    // Doubling the apostrophes is the only change, so It's becomes 'It''s'. Backslashes go as they
    // are: SQLite, and PostgreSQL by default, take them literally in a plain quoted text.
    const auto literal = [](const Value& text) {
        if (text.IsNull()) {
            return std::u16string(u"null");
        }
        std::u16string quoted = u"'";
        for (const char16_t c : text.AsText()) {
            quoted += c == u'\'' ? u"''" : std::u16string(1, c);
        }
        return quoted + u"'";
    };
    Command parameters(conn, u"insert into t values (?, ?)");
    Command procedure(conn, Sqlite() ? u"{call PUT_TEXT(?, ?)}" : u"{call put_text(?, ?)}");
    Batch batch(conn);
    // The number returned stands for the statement; AddRow uses it to say which statement a row of
    // values belongs to.
    const size_t batched = batch.AddStatement(u"insert into t values (?, ?)");
    // Each way writes the same texts under its own range of ids: 0 to 9 by parameters, 100 to 109
    // by literals, 200 to 209 by the batch and 300 to 309 by the procedure. The ranges stay apart
    // as long as there are no more than 100 texts.
    for (size_t k = 0; k < texts.size(); ++k) {
        const auto id = static_cast<int64_t>(k);
        parameters.SetParameter(0, id);
        parameters.SetParameter(1, texts[k]);
        parameters.Execute();
        conn.Execute(u"insert into t values (" + FromUtf8(std::to_string(100 + k)) + u", " + literal(texts[k]) + u")");
        batch.AddRow(batched, {Value(200 + id), texts[k]});
        procedure.SetParameter(0, 300 + id);
        procedure.SetParameter(1, texts[k]);
        procedure.Execute();
    }
    // The rows added to the batch are written here, after the other three ways are done. The error
    // is only dereferenced when the assertion fails, that is when there is one.
    for (const BatchResult& r : batch.Execute()) {
        ASSERT_TRUE(r.Succeeded()) << r.error->what();
    }
    const char* ways[] = {"parameters", "literals", "the write batch", "a procedure"};
    for (int way = 0; way < 4; ++way) {
        // Way 2, the batch, reads ids from 200 up to but not including 300; the order by id lines
        // the rows up with texts.
        Recordset rs = conn.Execute(u"select v from t where id >= " + FromUtf8(std::to_string(way * 100)) +
                                    u" and id < " + FromUtf8(std::to_string(way * 100 + 100)) + u" order by id");
        for (size_t k = 0; k < texts.size(); ++k, rs.MoveNext()) {
            ASSERT_FALSE(rs.Eof()) << ways[way];
            const Value& got = rs[0].GetValue();
            // Checked on its own first, so that an empty text coming back as Null, or the reverse,
            // is reported as such.
            EXPECT_EQ(got.IsNull(), texts[k].IsNull()) << ways[way] << ", text " << k;
            if (!texts[k].IsNull() && got.Kind() == ValueKind::Text) {
                // The texts are compared inside EXPECT_TRUE so that a failure prints both lengths
                // and the first 20 units instead of two texts of up to 5000 units.
                EXPECT_TRUE(got.AsText() == texts[k].AsText())
                    << ways[way] << ", text " << k << ": " << got.AsText().size() << " units for "
                    << texts[k].AsText().size() << ", " << U8(got.AsText().substr(0, 20));
            }
        }
        EXPECT_TRUE(rs.Eof());
    }
}

}  // namespace

namespace {

using adotest::SqliteOnly;

// Reads the recordset to its end against the rows expected, column by column.
void ExpectRows(Recordset& rs, const std::vector<std::vector<Value>>& expected) {
    // Starts at the current row, so the recordset must not have been moved, and leaves it at its
    // end. Too few rows stop the helper at the first missing one; too many fail the final check.
    // Only as many columns are compared as the expected row has.
    for (const auto& row : expected) {
        ASSERT_FALSE(rs.Eof());
        for (size_t i = 0; i < row.size(); ++i) {
            EXPECT_EQ(rs[i].GetValue(), row[i]) << adotest::Text(rs[i].GetValue());
        }
        rs.MoveNext();
    }
    EXPECT_TRUE(rs.Eof());
}

// SQLite keeps whatever was stored, whatever the column's declared type; so does the layer, where
// the driver would turn a text it cannot read as a date into NULL.
TEST_P(SqliteOnly, ValuesOutsideTheirColumnsTypeComeBackAsStored) {
    // Declared before the connection, so that the connection is destroyed first and the database
    // outlives it.
    adotest::TestDatabase db(GetParam());
    Connection conn = db.Connect();
    conn.Execute(u"create table q (id integer, d timestamp, b boolean, i integer, t time)");
    conn.Execute(u"insert into q values (1, 'not a date', 'maybe', 'abc', '12:34:56')");
    conn.Execute(u"insert into q values (2, '2024-01-02T03:04', 1, 5, null)");
    conn.Execute(u"insert into q values (3, '2024-02-30', 'true', 2.5, '25:00')");
    Recordset rs = conn.Execute(u"select d, b, i, t from q order by id");
    // A value is converted only when it fits the column's type. 'true' and 1 both read as true,
    // but 'maybe' stays a text; 12:34:56 becomes that time on 1899-12-30, but 25:00 is no time of
    // day; 2024-02-30 is no date; a missing count of seconds reads as 0.
    const std::vector<std::vector<Value>> expected = {
        {u"not a date", u"maybe", u"abc", Timestamp{1899, 12, 30, 12, 34, 56, 0}},
        {Timestamp{2024, 1, 2, 3, 4, 0, 0}, true, 5, Value::Null()},
        {u"2024-02-30", true, 2.5, u"25:00"},
    };
    ExpectRows(rs, expected);
}

// Date texts are read at fixed places when they have the layout the layer writes, and by the general
// reading otherwise: both agree at the edges of that layout and of the calendar.
TEST_P(SqliteOnly, DateTextsReadTheSameInEveryLayout) {
    adotest::TestDatabase db(GetParam());
    Connection conn = db.Connect();
    conn.Execute(u"create table q (id integer, d timestamp)");
    // The value read is a timestamp where the text is a valid date, and otherwise the very text
    // that was stored, never Null.
    struct Case {
        const char16_t* stored;
        Value read;
    };
    // Fractions are held in nanoseconds: .000001 is 1000, ten digits are cut to nine, and a bare
    // point is 0. The texts that stay texts each break one rule, such as year 0, 29 February
    // outside a leap year, hour 24, second 60, a one-digit month or a character left over after
    // the seconds.
    const std::vector<Case> cases = {
        {u"0001-01-01 00:00:00", Timestamp{1, 1, 1, 0, 0, 0, 0}},
        {u"9999-12-31 23:59:59", Timestamp{9999, 12, 31, 23, 59, 59, 0}},
        {u"1969-12-31 23:59:59", Timestamp{1969, 12, 31, 23, 59, 59, 0}},
        {u"2038-01-19 03:14:08", Timestamp{2038, 1, 19, 3, 14, 8, 0}},
        {u"2024-02-29 12:00:00", Timestamp{2024, 2, 29, 12, 0, 0, 0}},
        {u"2024-01-02 03:04:05.123", Timestamp{2024, 1, 2, 3, 4, 5, 123000000}},
        {u"2024-01-02 03:04:05.000001", Timestamp{2024, 1, 2, 3, 4, 5, 1000}},
        {u"2024-01-02 03:04:05.1234567891", Timestamp{2024, 1, 2, 3, 4, 5, 123456789}},
        {u"2024-01-02 03:04:05.", Timestamp{2024, 1, 2, 3, 4, 5, 0}},
        {u" 2024-01-02 03:04:05 ", Timestamp{2024, 1, 2, 3, 4, 5, 0}},
        {u"2024-01-02T03:04:05", Timestamp{2024, 1, 2, 3, 4, 5, 0}},
        {u"2024-01-02 03:04", Timestamp{2024, 1, 2, 3, 4, 0, 0}},
        {u"0000-01-01 00:00:00", u"0000-01-01 00:00:00"},
        {u"2023-02-29 12:00:00", u"2023-02-29 12:00:00"},
        {u"2024-01-02 24:00:00", u"2024-01-02 24:00:00"},
        {u"2024-01-02 03:04:60", u"2024-01-02 03:04:60"},
        {u"2024-01-02 03:04:05.12x", u"2024-01-02 03:04:05.12x"},
        {u"2024-01-02 03:04:05Z", u"2024-01-02 03:04:05Z"},
        {u"2024-01-02 03-04-05", u"2024-01-02 03-04-05"},
        {u"2024-1-02 03:04:05", u"2024-1-02 03:04:05"},
        {u"+024-01-02 03:04:05", u"+024-01-02 03:04:05"},
        {u"2024-01-02 03:04:05\u00FC", u"2024-01-02 03:04:05\u00FC"},
    };
    std::vector<std::vector<Value>> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        // None of the cases holds an apostrophe, so they can stand in the literal unchanged; a new
        // case with one would need it doubled. The index serves as the id, which keeps the rows in
        // the order of the cases.
        conn.Execute(u"insert into q values (" + FromUtf8(std::to_string(i)) + u", '" + cases[i].stored +
                     u"')");
        expected.push_back({cases[i].read});
    }
    Recordset rs = conn.Execute(u"select d from q order by id");
    ExpectRows(rs, expected);
}

// ASCII is widened in blocks of 16 and then 8 bytes: a text that is ASCII up to one character, at
// either end of a block or past the blocks, reads as stored; so does a row's text after a null.
TEST_P(SqliteOnly, TextsThatAreAsciiUpToOneCharacterReadAsStored) {
    adotest::TestDatabase db(GetParam());
    Connection conn = db.Connect();
    conn.Execute(u"create table q (id integer, t varchar(80))");
    const std::u16string ascii = u"0123456789abcdefghijklmnopqrstuv";
    std::vector<std::vector<Value>> texts;
    // The lengths lie at and around the block sizes: 16 fills one large block, 24 a large and a
    // small one, and 25 leaves one byte over for the part after the blocks.
    for (const size_t length : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
                                size_t{17}, size_t{24}, size_t{25}, size_t{32}}) {
        // First, middle and last position. For length 1 all three are 0, which only repeats a row.
        for (const size_t at : {size_t{0}, length / 2, length - 1}) {
            std::u16string text = ascii.substr(0, length);
            // U+00E9 takes two bytes in UTF-8 and U+4E2D below takes three, so the characters
            // behind them are shifted by different amounts against the blocks.
            text[at] = u'\u00E9';
            texts.push_back({text});
            text[at] = u'\u4E2D';
            texts.push_back({text});
        }
        // The pure ASCII text is the case without any interruption, and the Null after it makes
        // the next text one that follows a null.
        texts.push_back({ascii.substr(0, length)});
        texts.push_back({Value::Null()});
    }
    Command insert(conn, u"insert into q values (?, ?)");
    for (size_t i = 0; i < texts.size(); ++i) {
        insert.SetParameter(0, Value(static_cast<int64_t>(i)));
        insert.SetParameter(1, texts[i][0]);
        insert.Execute();
    }
    Recordset rs = conn.Execute(u"select t from q order by id");
    ExpectRows(rs, texts);
}

}  // namespace

namespace {

using adotest::SqliteOnly;

// Bytes of a text that are not UTF-8 become one U+FFFD for each ill-formed sequence, through the
// layer's own client and the driver alike, and the recordset counts the texts so read per field.
TEST_P(SqliteOnly, TextsThatAreNotUtf8AreRepairedAndCounted) {
    adotest::TestDatabase db(GetParam());
    Connection conn = db.Connect();
    conn.Execute(u"create table t (id integer, v text)");
    // The casts put raw bytes into a text. In row 1, ff is ill-formed alone and e2 82 is the start
    // of a three-byte character cut off by the end, which makes two replacements. In row 3 the
    // same start is broken off by 7a, which survives as z.
    conn.Execute(u"insert into t values (1, cast(x'61ff62e282' as text)), (2, 'fine'), (3, cast(x'e2827a' as text))");
    Recordset rs = conn.Execute(u"select id, v from t order by id");
    std::vector<std::u16string> texts;
    for (; !rs.Eof(); rs.MoveNext()) {
        texts.push_back(rs[1].GetValue().AsText());
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"a\uFFFDb\uFFFD", u"fine", u"\uFFFDz"}));
    // Texts are counted, not replacements: row 1 has two U+FFFD but counts once, and with row 3
    // that makes 2 for field v. The count is read after the loop, when all rows have been through.
    EXPECT_EQ(rs.RepairedTexts(), (std::vector<uint64_t>{0, 2}));
}

}  // namespace
