// Stored procedures offered as services: kept procedures on SQLite, functions on PostgreSQL, listed,
// described and called the same way through the adapter's connection.
#include <gtest/gtest.h>

#include "ChildScenario.h"
#include "OleDBService.h"
#include "OleDBTestConnection.h"

using namespace orvoledb;
using adotest::BothDatabases;
using adotest::Db;
using adotest::U8;

namespace {

using oledbtest::AdapterRef;
using oledbtest::SqlCapture;

// PostgreSQL folds an unquoted name to small letters, so UPD_USER comes back as upd_user there and
// as written on SQLite. Folding the answer lets one expected text serve both.
std::string Upper(const KXString& text) {
    return oledbtest::Upper(text.AsUTF8());
}

// Two connections meet here: conn, from the base, prepares the data and checks the results
// directly, while c is the adapter's connection under test. A test calls MakeProcedures or its own
// definitions first and Open afterwards, so the procedures exist before the adapter connects.
class Services : public BothDatabases {
protected:
    // USERS with a key; UPD_USER(id, name, active, at) inserts a row, ABD(id, name) one with two
    // values; "abc" takes nothing. PostgreSQL keeps the case of quoted names only.
    void MakeProcedures() {
        // The primary key on ID is what makes a repeated call with the same ID fail, which the
        // duplicate test relies on.
        conn.Execute(
            u"create table USERS (ID integer primary key, NAME varchar(40), ACTIVE integer, AT timestamp)");
        if (Sqlite()) {
            conn.DefineProcedure(u"UPD_USER",
                                 {{u"ID", u"INTEGER"},
                                  {u"NAME", u"VARCHAR(40)"},
                                  {u"ACTIVE", u"INTEGER"},
                                  {u"AT", u"TIMESTAMP"}},
                                 u"insert into USERS values (?, ?, ?, ?)");
            // The column list leaves ACTIVE and AT null, so two values are enough. UPD_USER names
            // no columns and must therefore give four.
            conn.DefineProcedure(u"ABD", {{u"ID", u"INTEGER"}, {u"NAME", u"VARCHAR(40)"}},
                                 u"insert into USERS (ID, NAME) values (?, ?)");
            conn.DefineProcedure(u"abc", {}, u"insert into USERS (ID) values (99)");
        } else {
            // The name is unquoted, so PostgreSQL stores it as upd_user. Inside values the names
            // ID, NAME, ACTIVE and AT mean the function's parameters, as no column is in scope
            // there.
            conn.Execute(
                u"create function UPD_USER(ID integer, NAME varchar, ACTIVE integer, AT timestamp) "
                u"returns void as $$ insert into USERS values (ID, NAME, ACTIVE, AT) $$ language sql");
            // The quotes keep the capitals of ABD, and below them the small letters of abc, so the
            // listing test can compare these two names exactly on both databases.
            conn.Execute(
                u"create function \"ABD\"(ID integer, NAME varchar) returns void as "
                u"$$ insert into USERS (ID, NAME) values (ID, NAME) $$ language sql");
            conn.Execute(
                u"create function \"abc\"() returns void as $$ insert into USERS (ID) values (99) $$ "
                u"language sql");
        }
    }
    // Counts through conn and not through the adapter, so a refused or failed call is judged by
    // what the table really holds.
    int64_t Rows() { return conn.Execute(u"select count(*) from USERS")[0].GetValue().AsInt(); }

    void SetUp() override {
        BothDatabases::SetUp();
        // The answer is dropped. The call stands here so that an error left from earlier work is
        // not read as one of this test.
        ORVAdapter::gGetError(true);
    }
    // The adapter's connection is closed before the base takes its database down. c is null when a
    // test ended before Open, since gtest runs TearDown even after a fatal failure in SetUp.
    void TearDown() override {
        if (c) {
            c->Close();
            c = nullptr;
        }
        BothDatabases::TearDown();
    }
    // The function must return void, because ASSERT_TRUE leaves it with a plain return. The
    // adapter's last error is fetched for the message when the connection is not valid.
    void Open() {
        c = oledbtest::Connect(*ref.adapter, *db, u"services");
        ASSERT_TRUE(c->IsValid()) << ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8();
    }

    // vGetServiceInfo, which must never offer an asynchronous start.
    ORVStatus Describe(const KXString& name, ORVParameterCollection& described) {
        // Starts as true so that a description which succeeds without writing the flag fails the
        // check below. After a refusal the flag is not judged.
        bool asynchronous = true;
        const ORVStatus status = c->vGetServiceInfo(name, asynchronous, described);
        EXPECT_FALSE(asynchronous && status.IsOk());
        return status;
    }

    // Declared before c, and so destroyed after it: the adapter reference outlives the connection
    // made from it.
    AdapterRef ref;
    KXSmartPtr<OleDBConnection> c;
};

}  // namespace

TEST_P(Services, AProcedureIsListedDescribedAndCalledThroughItsService) {
    MakeProcedures();
    Open();

    std::vector<KXString> names;
    ASSERT_TRUE(c->vListService(names).IsOk());
    ASSERT_EQ(names.size(), 3u);
    // Without regard to case, each name as the database keeps it.
    EXPECT_EQ(names[0].AsUTF8(), "abc");
    // Without regard to case "abc" comes before "ABD", as c sorts before d. A plain comparison of
    // character codes would put the capitals first.
    EXPECT_EQ(names[1].AsUTF8(), "ABD");
    EXPECT_EQ(Upper(names[2]), "UPD_USER");

    ORVParameterCollection described;
    // The spelling matches neither database's stored name, neither UPD_USER nor upd_user, so the
    // look-up has to ignore case.
    ASSERT_TRUE(Describe(u"Upd_User", described).IsOk());
    ASSERT_EQ(described.size(), 4u);
    const char* expectedNames[] = {"ID", "NAME", "ACTIVE", "AT"};
    const ORV::DataType expectedTypes[] = {ORV::Integer, ORV::String, ORV::Integer, ORV::DateTime};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Upper(described[i].Name()), expectedNames[i]) << i;
        EXPECT_EQ(described[i].GetType(), expectedTypes[i]) << i;
        EXPECT_EQ(described[i].GetDirection(), ORVParameter::Input) << i;
    }

    KXSmartPtr<ORVService> call = c->vCreateServiceInstance(u"upd_user");
    ASSERT_FALSE(call.IsNull());
    ASSERT_EQ(call->Parameters().size(), 4u);
    call->Parameters()[0].Set(ORVData(7));
    // Quotes, a backslash and a question mark would end the text or count as a placeholder if the
    // value were written into the statement. It must arrive unchanged because it travels as a
    // parameter.
    call->Parameters()[1].Set(ORVData(u"O'Neil \\ '?'"));
    call->Parameters()[2].Set(ORVData(true));
    // The instant is negative because it lies before 1970. It is read back below as the same
    // calendar time in UTC, not in the machine's zone.
    call->Parameters()[3].Set(ORVData(KXDateTime(-304101111)));  // 1960-05-13 07:28:09 UTC
    {
        // The capture lives in this block, so it has ended before conn reads the row back.
        SqlCapture sql;
        const ORVStatus started = call->vStart(false);
        ASSERT_TRUE(started.IsOk()) << ORVStatusText(started).AsUTF8();
        ASSERT_EQ(sql.texts.size(), 1u);
        // The call uses the name as it was listed, not the "upd_user" it was asked for: UPD_USER
        // on SQLite, upd_user on PostgreSQL. Four parameters give four question marks and no
        // values in the text.
        EXPECT_EQ(sql.texts[0], "{call " + names[2].AsUTF8() + "(?, ?, ?, ?)}");
    }
    orvado::Recordset row = conn.Execute(u"select ID, NAME, ACTIVE, AT from USERS");
    ASSERT_FALSE(row.Eof());
    EXPECT_EQ(row[0].GetValue(), orvado::Value(7));
    EXPECT_EQ(row[1].GetValue(), orvado::Value(u"O'Neil \\ '?'"));
    EXPECT_EQ(row[2].GetValue(), orvado::Value(1));  // a Boolean true arrives as 1
    EXPECT_EQ(row[3].GetValue(), orvado::Value(orvado::Timestamp{1960, 5, 13, 7, 28, 9, 0}));

    // The same call again breaks the key: the database's refusal, translated.
    const ORVStatus duplicate = call->vStart(false);
    // One status answers to both codes, so a caller may test for either of them.
    EXPECT_TRUE(duplicate.Is(3016)) << ORVStatusText(duplicate).AsUTF8();
    EXPECT_TRUE(duplicate.Is(3059));
    EXPECT_EQ(Rows(), 1);

    // A procedure without parameters.
    KXSmartPtr<ORVService> plain = c->vCreateServiceInstance(u"ABC");
    ASSERT_FALSE(plain.IsNull());
    EXPECT_TRUE(plain->Parameters().empty());
    EXPECT_TRUE(plain->vStart(false).IsOk());
    // The rows are now 7 from the first call and 99 from abc; the refused duplicate added none.
    EXPECT_EQ(Rows(), 2);
}

// Every refusal runs nothing.
TEST_P(Services, WrongStartsStopsAndNamesAreRefused) {
    MakeProcedures();
    Open();

    KXSmartPtr<ORVService> two = c->vCreateServiceInstance(u"abd");
    ASSERT_FALSE(two.IsNull());
    ASSERT_EQ(two->Parameters().size(), 2u);
    two->Parameters()[0].Set(ORVData(1));
    two->Parameters()[1].Set(ORVData(u"one"));
    {
        SqlCapture sql;
        // An asynchronous start and a stop are refused with codes of their own, although the two
        // values set above would suit a normal start.
        EXPECT_TRUE(two->vStart(true).Is(3067));
        EXPECT_TRUE(two->vStop().Is(3066));

        ORVParameterCollection& values = two->Parameters();
        // A copy, not a reference: values is cut to one entry next and restored from this copy
        // before the third is added.
        const ORVParameterCollection all = values;
        values.resize(1);  // one value for two parameters
        EXPECT_TRUE(two->vStart(false).Is(3033));
        values = all;
        values.push_back(ORVParameter(u"EXTRA", ORVData(3), ORV::Integer, ORVParameter::Input));
        // Three values for two parameters are refused like one value is. The count has to match
        // exactly, in both directions.
        EXPECT_TRUE(two->vStart(false).Is(3033));
        // The refusals come before any statement is sent, so the database never has to reject the
        // wrong number of values.
        EXPECT_TRUE(sql.texts.empty());
    }
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(two->GetState(), ORV::ServiceNotStarted);

    ORVParameterCollection described;
    EXPECT_TRUE(Describe(u"NOSUCH", described).Is(3033));
    // Empties what the failed description may have left, so that the 3033 read below comes from
    // vCreateServiceInstance.
    ORVAdapter::gGetError(true);
    // An unknown name gives no instance at all. The method returns no status, so the reason has to
    // be fetched from the adapter's last error.
    EXPECT_TRUE(c->vCreateServiceInstance(u"NOSUCH").IsNull());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3033));
}

// A parameter of a type the data model cannot carry (binary) leaves the procedure undescribed: the
// description answers 3062 and an instance has no parameters.
TEST_P(Services, AParameterOfAnUnknownTypeAnswers3062) {
    if (Sqlite()) {
        conn.DefineProcedure(u"PUT_BLOB", {{u"ID", u"INTEGER"}, {u"DATA", u"BLOB"}}, u"select ?, ?");
    } else {
        conn.Execute(
            u"create function PUT_BLOB(ID integer, DATA bytea) returns integer as $$ select ID $$ "
            u"language sql");
    }
    Open();
    ORVParameterCollection described;
    const ORVStatus status = Describe(u"PUT_BLOB", described);
    EXPECT_TRUE(status.Is(3062)) << ORVStatusText(status).AsUTF8();
    // The status names the parameter that failed. ID comes first and has a known type, so the
    // context must point at the second one.
    EXPECT_EQ(Upper(status.GetContext(u"Parameter").AsString()), "DATA");
    // The description is all or nothing: ID could be described, yet it is not handed out without
    // DATA.
    EXPECT_TRUE(described.empty());
    KXSmartPtr<ORVService> call = c->vCreateServiceInstance(u"PUT_BLOB");
    // The procedure exists, so an instance is given even though its parameters are unknown. That
    // differs from NOSUCH, where the result is null.
    ASSERT_FALSE(call.IsNull());
    EXPECT_TRUE(call->Parameters().empty());
}

// The types that procedures commonly declare each have a data-model type, so that no such procedure
// is refused as undescribable.
TEST_P(Services, CommonParameterTypesAreDescribed) {
    if (Sqlite()) {
        conn.DefineProcedure(u"ALL_TYPES",
                             {{u"A", u"TEXT"},
                              {u"B", u"BIGINT"},
                              {u"C", u"NUMERIC(10,2)"},
                              {u"D", u"DOUBLE"},
                              {u"E", u"BOOLEAN"},
                              {u"F", u"DATE"},
                              {u"G", u"SMALLINT"},
                              {u"H", u"CHAR(3)"}},
                             u"select ?, ?, ?, ?, ?, ?, ?, ?");
    } else {
        conn.Execute(
            u"create function ALL_TYPES(A text, B bigint, C numeric(10,2), D double precision, "
            u"E boolean, F date, G smallint, H char(3)) returns integer as $$ select 1 $$ language sql");
    }
    Open();
    ORVParameterCollection described;
    const ORVStatus status = Describe(u"ALL_TYPES", described);
    ASSERT_TRUE(status.IsOk()) << ORVStatusText(status).AsUTF8();
    const std::vector<ORV::DataType> expected = {ORV::String,  ORV::Integer,  ORV::Float,   ORV::Float,
                                                 ORV::Boolean, ORV::DateTime, ORV::Integer, ORV::String};
    // Stops the test on a wrong count, since the loop below indexes described by the length of
    // expected.
    ASSERT_EQ(described.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(described[i].GetType(), expected[i]) << i;
    }
}

// Every Services test runs four times, once for each of these databases. Both branches of the
// Sqlite() cases are thus taken.
INSTANTIATE_TEST_SUITE_P(Adapter, Services,
                         ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);

// The listing rule on a rowset given to it: a numbered version goes, a name listed twice is one entry,
// and the order ignores case.
TEST(OleDBProcedureCache, ListedNamesLoseTheirVersionAndKeepTheModelsOrder) {
    adotest::TestDatabase db(Db::SQLite);
    orvado::Connection conn = db.Connect();
    // 'UPD_USER;1' loses its ending and falls together with 'UPD_USER'. ';1' stays whole, as
    // nothing would be left of it, and 'X;12' keeps its ending too. Seven rows become six names.
    orvado::Recordset listed = conn.Execute(
        u"select 'UPD_USER;1' as PROCEDURE_NAME union all select 'ABD' union all select 'abc' "
        u"union all select 'UPD_USER' union all select ';1' union all select 'X;12' union all select 'A_'");
    OleDBProcedureCache cache;
    cache.AddListed(listed);
    std::vector<std::string> names;
    for (const KXString& name : cache.Names()) {
        names.push_back(name.AsUTF8());
    }
    // "A_" before "abc" shows that names are compared in small letters: the underscore sorts
    // before b but after B, so comparing in capitals would swap the two.
    EXPECT_EQ(names, (std::vector<std::string>{";1", "A_", "abc", "ABD", "UPD_USER", "X;12"}));
    ASSERT_NE(cache.Find(u"upd_user"), nullptr);
    EXPECT_EQ(cache.Find(u"upd_user")->name.AsUTF8(), "UPD_USER");
    // The version is removed when names are listed, not when they are looked up, so a caller has
    // to ask without it.
    EXPECT_EQ(cache.Find(u"UPD_USER;1"), nullptr);
}

// The description rule on a rowset given to it: the return value is no parameter, a position the
// rowset skips becomes a placeholder, and a type outside the table leaves the procedure undescribed.
TEST(OleDBProcedureCache, ParametersTakeTheirPositionsAndTypes) {
    adotest::TestDatabase db(Db::SQLite);
    orvado::Connection conn = db.Connect();
    const std::u16string columns =
        u"select 4 as PARAMETER_TYPE, 0 as ORDINAL_POSITION, 'RET' as PARAMETER_NAME, 3 as DATA_TYPE";
    // The rows come out of order, with position 6 first, and position 1 is missing. The result
    // must follow ORDINAL_POSITION and not the order of the rows.
    orvado::Recordset rowset =
        conn.Execute(columns +
                     u" union all select 1, 6, 'F', 11 union all select 1, 2, 'B', 20"
                     u" union all select 1, 3, 'C', 139 union all select 2, 4, 'D', 133"
                     u" union all select 1, 5, 'E', 129");
    // The flag starts as false, so the check after Describe proves that a successful description
    // sets it.
    OleDBProcedureCache::Entry entry{u"P", false, {}};
    ASSERT_TRUE(OleDBProcedureCache::Describe(rowset, entry).IsOk());
    EXPECT_TRUE(entry.loaded);
    const std::vector<std::pair<std::string, ORV::DataType>> expected = {
        {"", ORV::Undefined}, {"B", ORV::Integer}, {"C", ORV::Float},
        {"D", ORV::DateTime}, {"E", ORV::String},  {"F", ORV::Boolean}};
    ASSERT_EQ(entry.parameters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entry.parameters[i].Name().AsUTF8(), expected[i].first) << i;
        EXPECT_EQ(entry.parameters[i].GetType(), expected[i].second) << i;
        EXPECT_EQ(entry.parameters[i].GetDirection(), ORVParameter::Input) << i;  // an output one too
    }

    // The first parameter is describable and the second is not. The entry must stay empty and not
    // loaded, without keeping A from the part that worked.
    orvado::Recordset currency =
        conn.Execute(columns + u" union all select 1, 1, 'A', 3 union all select 1, 2, 'M', 6");
    OleDBProcedureCache::Entry undescribed{u"Q", false, {}};
    const ORVStatus status = OleDBProcedureCache::Describe(currency, undescribed);
    EXPECT_TRUE(status.Is(3062));
    EXPECT_EQ(status.GetContext(u"DATA_TYPE").AsString().AsUTF8(), "DBTYPE_CY");
    EXPECT_FALSE(undescribed.loaded);
    EXPECT_TRUE(undescribed.parameters.empty());
}

// Each value as the database receives it.
TEST(OleDBService, ParameterValues) {
    using orvado::Value;
    // Duration and ValueList are integers underneath and go as such, 90 and 3, while the text "12"
    // stays text and is not turned into a number.
    struct Case {
        ORVData given;
        Value expected;
    } cases[] = {
        {ORVData(true), Value(true)},
        {ORVData(false), Value(false)},
        {ORVData(42), Value(42)},
        {ORVData(2.5), Value(2.5)},
        {ORVData(int64_t{90}, ORV::Duration), Value(90)},
        {ORVData(int64_t{3}, ORV::ValueList), Value(3)},
        {ORVData(u"O'Neil"), Value(u"O'Neil")},
        {ORVData(u"12"), Value(u"12")},
        {ORVData(int64_t{0}, ORV::Null), Value::Null()},
        {ORVData(), Value()},
        // Dates far from 1970 keep their calendar time; a year before 100 is no date a call carries.
        {ORVData(KXDateTime(KXDateTime::maximum)), Value(orvado::Timestamp{9999, 12, 31, 23, 59, 59, 0})},
        {ORVData(KXDateTime(-59011459200)), Value(orvado::Timestamp{100, 1, 1, 0, 0, 0, 0})},
        {ORVData(KXDateTime(-59011459201)), Value()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OleDBParameterValue(c.given), c.expected)
            << c.given.AsString().AsUTF8() << " -> " << U8(c.expected.ToText());
    }
}

// A DateTime goes as the calendar time in UTC whatever the machine's zone.
ORV_CHILD_SCENARIO(service_date_in_another_zone) {
    const orvado::Value v = OleDBParameterValue(ORVData(KXDateTime(1718000000)));  // 2024-06-10 06:13:20 UTC
    std::printf("value=%s\n", U8(v.ToText()).c_str());
    return 0;
}

TEST(OleDBService, DateTimesGoAsUtcCalendarTimes) {
    // The zone is set for a child process, so this one keeps its own. In June that zone is two
    // hours ahead of UTC, so a conversion to local time would print 08:13:20 and fail the check.
    const auto result =
        orvtest::RunScenario("service_date_in_another_zone", {"TZ=CET-1CEST,M3.5.0,M10.5.0/3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values()["value"], "2024-06-10 06:13:20");
}
