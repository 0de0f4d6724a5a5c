// The manager's data set on SQLite and PostgreSQL repositories: rows read by a statement with named
// parameters, edited and inserted rows written back by key, rows someone else changed refused with the
// edit kept, and transactions that leave nothing half written.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "DataSource.h"
#include "Dataset.h"
#include "ManagerTestRepository.h"
#include "RepositoryTransaction.h"
#include "SqlStatement.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using managertest::U8;
using orvado::Value;

using DatasetOnRepository = OnRepository;

// The order by PROFILEID makes row numbers predictable: recNo() 0, 1 and 2 stand for profiles 1, 2
// and 3. The column order matters too, since tests use field indexes, such as isModified(1) for
// NAME and isModified(2) for NOTE.
constexpr char16_t kProfiles[] =
    u"SELECT PROFILEID, NAME, NOTE, MODIFICATIONDATE FROM ORV_PROFILE ORDER BY PROFILEID";

// Three profiles, each saved at its own time.
void AddProfiles(managertest::ManagerTestRepository& repository) {
    // NOTE covers three cases on purpose: a text, a null and an empty string. The dates differ, so
    // an optimistic condition on one row's date cannot match another row by chance.
    repository.Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE, MODIFICATIONDATE) VALUES "
                   u"(1, 'DemoShop', 'the demo', ?), (2, 'Nightly', NULL, ?), (3, 'Weekly', '', ?)",
                   {orvado::Timestamp{2026, 1, 1, 8, 0, 0}, orvado::Timestamp{2026, 1, 2, 8, 0, 0},
                    orvado::Timestamp{2026, 1, 3, 8, 0, 0}});
}

// The profiles as "id|name" lines.
std::vector<std::string> Names(orvado::Connection& connection) {
    std::vector<std::string> out;
    // Reads through the connection and not through a Dataset, so a test compares what the database
    // holds and not what the data set has in memory. The order by id puts the highest id at
    // back().
    for (orvado::Recordset rs = connection.Execute(u"SELECT PROFILEID, NAME FROM ORV_PROFILE ORDER BY PROFILEID");
         !rs.Eof(); rs.MoveNext()) {
        out.push_back(adotest::Text(rs[0].GetValue()) + "|" + adotest::Text(rs[1].GetValue()));
    }
    return out;
}

// The profiles, writable by key, with the modification date as the optimistic condition.
void OpenProfiles(Dataset& profiles) {
    // The settings come before open(), which reads the rows at once. A test that declares fields
    // or sets onCalcFields must therefore do so before it calls this function.
    profiles.setSql(kProfiles);
    profiles.setUpdateTable(u"ORV_PROFILE");
    profiles.setKeyFields({u"PROFILEID"});
    profiles.setOptimisticFields({u"MODIFICATIONDATE"});
    profiles.open();
}

// Runs the action and returns the kind of the DatasetError it throws. Another exception type is
// not caught here and fails the test through gtest.
DatasetError::Kind KindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const DatasetError& e) {
        return e.kind();
    }
    // The value returned below is just a filler. The recorded failure is what keeps a test that
    // expects WrongState from passing when nothing was thrown.
    ADD_FAILURE() << "no DatasetError";
    return DatasetError::Kind::WrongState;
}

TEST(NamedParameters, QuotedTextCommentsAndCastsStayText) {
    // names holds each distinct name once, in the spelling met first. occurrences has one entry
    // for each ? and gives its index in names: ":c, :d, :c" yields the names c and d and the
    // occurrences 0, 1, 0.
    struct Case {
        std::u16string sql;
        std::u16string positional;
        std::vector<std::u16string> names;
        std::vector<size_t> occurrences;
    };
    // The colons that must stay are those in quoted text, quoted identifiers, both comment styles
    // and the :: cast. A doubled '' does not end a literal, an unclosed quote runs to the end of
    // the statement, and a digit cannot begin a name, so [1:2] and :1x are left as they are.
    const Case cases[] = {
        {u"a = :Name or b = :NAME", u"a = ? or b = ?", {u"Name"}, {0, 0}},
        {u"x = ':x' and y = :y", u"x = ':x' and y = ?", {u"y"}, {0}},
        {u"x = 'it''s :x' and y = :y", u"x = 'it''s :x' and y = ?", {u"y"}, {0}},
        {u"select \":col\", v::text from t where k = :k_1", u"select \":col\", v::text from t where k = ?",
         {u"k_1"}, {0}},
        {u"-- :a\nselect /* :b */ :c, :d, :c", u"-- :a\nselect /* :b */ ?, ?, ?", {u"c", u"d"}, {0, 1, 0}},
        {u"a[1:2] = :1x", u"a[1:2] = :1x", {}, {}},
        {u"x = 'open :x", u"x = 'open :x", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.sql));
        const NamedParameters parsed = ParseNamedParameters(c.sql);
        EXPECT_EQ(U8(parsed.positional), U8(c.positional));
        EXPECT_EQ(parsed.names, c.names);
        EXPECT_EQ(parsed.occurrences, c.occurrences);
    }
}

TEST_P(DatasetOnRepository, ANamedParameterBindsEveryOccurrenceAndAQuotedColonStaysText) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    profiles.setSql(u"SELECT PROFILEID, ':x' AS LITERAL FROM ORV_PROFILE WHERE NAME = :name OR NOTE = :NAME "
                    u"ORDER BY PROFILEID");
    // The statement has two placeholders but one parameter, because :name and :NAME differ in case
    // alone. The quoted ':x' is not listed, which is why setting x further down is refused.
    EXPECT_EQ(profiles.paramNames(), std::vector<std::u16string>{u"name"});
    // A parameter without a value stops open(); it is not bound as null, which would quietly find
    // no rows.
    EXPECT_EQ(KindOf([&] { profiles.open(); }), DatasetError::Kind::MissingParameter);
    EXPECT_EQ(KindOf([&] { profiles.setParam(u"x", 1); }), DatasetError::Kind::MissingParameter);
    // 'the demo' is the note of DemoShop, 'Weekly' the name of the third.
    for (const auto& [value, ids] : std::vector<std::pair<std::u16string, std::vector<int64_t>>>{
             {u"the demo", {1}}, {u"Weekly", {3}}, {u"nothing", {}}}) {
        // The name is matched regardless of case here as well, and the one value feeds both
        // placeholders. "the demo" finds profile 1 through NOTE, "Weekly" finds profile 3 through
        // NAME, and "nothing" leaves eof() true at once, so found stays empty.
        profiles.setParam(u"Name", value);
        profiles.open();
        std::vector<int64_t> found;
        for (; !profiles.eof(); profiles.next()) {
            found.push_back(profiles.field(u"PROFILEID").asInteger());
            EXPECT_EQ(U8(profiles.field(u"LITERAL").asText()), ":x");
        }
        EXPECT_EQ(found, ids) << U8(value);
        profiles.close();
    }
}

TEST_P(DatasetOnRepository, FieldsTakeTheirTypesAndSizesFromTheResultOrFromTheirDeclaration) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    profiles.setSql(kProfiles);
    profiles.open();
    ASSERT_EQ(profiles.fieldCount(), 4);
    // No field was declared on this data set, so the types and sizes checked here come from the
    // result.
    EXPECT_EQ(profiles.fieldDef(0).type, FieldType::Integer);
    EXPECT_EQ(profiles.fieldDef(1).type, FieldType::Text);
    EXPECT_EQ(profiles.fieldDef(1).size, 64);
    EXPECT_EQ(profiles.fieldDef(2).size, 2500);
    EXPECT_EQ(profiles.fieldDef(3).type, FieldType::DateTime);
    EXPECT_EQ(profiles.recordCount(), 3);
    // Fields are found regardless of case. This matters because the same lookup has to work on
    // PostgreSQL, which returns unquoted column names in lower case.
    EXPECT_EQ(profiles.field(u"modificationdate").asDateTime(), (orvado::Timestamp{2026, 1, 1, 8, 0, 0}));
    EXPECT_TRUE(profiles.field(u"NOTE").isNull() == false);
    profiles.next();
    // asText() gives an empty text for a null, so isNull() is what tells profile 2, whose note is
    // null, from profile 3, whose note is an empty string.
    EXPECT_TRUE(profiles.field(u"NOTE").isNull());
    EXPECT_EQ(profiles.field(u"NOTE").asText(), u"");
    profiles.close();

    // Declared fields replace the result's columns and turn values into their types; each must be in
    // the result.
    Dataset instances(repository->Connection());
    // The statement selects every column, but the three declarations below cut the fields down to
    // three. The stored MODEL 1 is then read as true and the numeric id 1 as the text "1". The
    // rows may be inserted after the declarations, since nothing is read before open().
    instances.setSql(u"SELECT * FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = 1");
    instances.declareField(FieldDef{u"NAME", FieldType::Text, 64});
    instances.declareField(FieldDef{u"MODEL", FieldType::Boolean, 0});
    instances.declareField(FieldDef{u"COMPINSTANCEID", FieldType::Text, 10});
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME) VALUES (1, 'OleDB')");
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, MODEL) VALUES (1, 1, 'A', 1)");
    instances.open();
    ASSERT_EQ(instances.fieldCount(), 3);
    EXPECT_EQ(instances.value(u"MODEL"), Value(true));
    EXPECT_EQ(instances.value(u"COMPINSTANCEID"), Value(u"1"));
    instances.close();
    // Added while the data set is closed, this joins the three earlier declarations. The next
    // open() runs into a name the result does not have.
    instances.declareField(FieldDef{u"NOSUCH", FieldType::Integer, 0});
    try {
        instances.open();
        FAIL() << "opened without the declared field";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.kind(), DatasetError::Kind::MissingField);
        EXPECT_EQ(U8(e.field()), "NOSUCH");
        EXPECT_NE(e.description().find(u"NOSUCH"), std::u16string::npos);
    }
    // A failed open() leaves the data set closed and not half open with some of its fields.
    EXPECT_EQ(instances.state(), DatasetState::Inactive);
}

TEST_P(DatasetOnRepository, APostedEditChangesThatRowOnlyAndOnlyTheFieldsChanged) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    OpenProfiles(profiles);
    std::vector<std::u16string> sent;
    // Installed after OpenProfiles, so the SELECT is not recorded and sent.front() is the UPDATE,
    // provided that locate() and edit() send nothing. SetSqlRecorder returns the earlier recorder,
    // which has to be put back before sent goes out of scope, as the lambda holds a reference to
    // it.
    const orvado::SqlRecorder before =
        orvado::SetSqlRecorder([&](std::u16string_view sql) { sent.emplace_back(sql); });
    ASSERT_TRUE(profiles.locate(u"PROFILEID", 2));
    profiles.edit();
    profiles.field(u"NAME").setValue(u"Nightly run");
    profiles.field(u"NOTE").setValue(Value::Null());  // as it was: not written
    // A field counts as modified by comparing its value with the one it had, not by having been
    // set: NOTE was null and was set to null, so it stays out of the UPDATE.
    EXPECT_TRUE(profiles.isModified(1));
    EXPECT_FALSE(profiles.isModified(2));
    EXPECT_TRUE(profiles.post());
    // Again, through the statement prepared for that column set.
    profiles.edit();
    profiles.field(u"NAME").setValue(u"Nightly runs");
    EXPECT_TRUE(profiles.post());
    orvado::SetSqlRecorder(before);
    EXPECT_EQ(profiles.state(), DatasetState::Browse);
    EXPECT_EQ(Names(repository->Connection()), (std::vector<std::string>{"1|DemoShop", "2|Nightly runs", "3|Weekly"}));
    ASSERT_FALSE(sent.empty());
    // PostgreSQL names the result's columns in lower case.
    EXPECT_EQ(QString::fromStdU16String(sent.front()).toUpper().toStdString(),
              "UPDATE ORV_PROFILE SET NAME = ? WHERE PROFILEID = ? AND MODIFICATIONDATE = ?");
    // A post without a change writes nothing.
    sent.clear();
    orvado::SetSqlRecorder([&](std::u16string_view sql) { sent.emplace_back(sql); });
    profiles.edit();
    // Setting the field away and back again ends with no difference from the stored value, so
    // post() reports success without sending a statement.
    profiles.field(u"NAME").setValue(u"Other");
    profiles.field(u"NAME").setValue(u"Nightly runs");
    EXPECT_TRUE(profiles.post());
    orvado::SetSqlRecorder(before);
    EXPECT_TRUE(sent.empty());
}

TEST_P(DatasetOnRepository, APostAfterAnotherSessionChangedOrDeletedTheRowThrowsAndKeepsTheEdit) {
    // Both statements take exactly one date parameter, so the same code below can run either. In
    // the DELETE the date is compared with <>: the stored 2026-01-02 differs from the 2026-02-01
    // passed in, so row 2 does match.
    const struct {
        const char* what;
        std::u16string meanwhile;
    } cases[] = {
        {"changed", u"UPDATE ORV_PROFILE SET NAME = 'Theirs', MODIFICATIONDATE = ? WHERE PROFILEID = 2"},
        {"deleted", u"DELETE FROM ORV_PROFILE WHERE PROFILEID = 2 AND MODIFICATIONDATE <> ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one repository, so each starts by putting the three profiles back as
        // they were.
        repository->Run(u"DELETE FROM ORV_PROFILE");
        AddProfiles(*repository);
        Dataset profiles(repository->Connection());
        OpenProfiles(profiles);
        ASSERT_TRUE(profiles.locate(u"PROFILEID", 2));
        profiles.edit();
        profiles.field(u"NAME").setValue(u"Mine");
        // Connect() opens a second session beside the one the data set uses, so the change really
        // comes from outside it.
        orvado::Connection other = repository->Connect();
        orvado::Command change(other, c.meanwhile);
        change.SetParameter(0, orvado::Timestamp{2026, 2, 1, 9, 0, 0});
        change.Execute();
        try {
            // The UPDATE looks for key 2 with the date read earlier, 2026-01-02. In one case the
            // date is now 2026-02-01, in the other the row is gone. Either way no row matches,
            // which is why both cases give the same error.
            profiles.post();
            FAIL() << "posted over the other session's change";
        } catch (const DatasetError& e) {
            EXPECT_EQ(e.kind(), DatasetError::Kind::RowChanged);
            EXPECT_EQ(U8(e.field()), "ORV_PROFILE");
            EXPECT_EQ(QString::fromStdU16String(e.description()),
                      "ORV_PROFILE: the row was changed or deleted by another user since it was read; it was not "
                      "written.");
        }
        // The data set stays in Edit with the typed value, so the user's input is not lost and the
        // caller can decide what to do with it.
        EXPECT_EQ(profiles.state(), DatasetState::Edit);
        EXPECT_EQ(U8(profiles.field(u"NAME").asText()), "Mine");
        EXPECT_TRUE(profiles.isModified(1));
        EXPECT_EQ(Names(other)[0], "1|DemoShop");
        // Removing it fails the same way.
        profiles.cancel();
        // cancel() goes back to the values read at open(), not to the other session's "Theirs".
        // The old date is kept as well, so remove() still finds no matching row, and the row stays
        // in the data set.
        EXPECT_EQ(U8(profiles.field(u"NAME").asText()), "Nightly");
        EXPECT_EQ(KindOf([&] { profiles.remove(); }), DatasetError::Kind::RowChanged);
        EXPECT_EQ(profiles.recordCount(), 3);
    }
}

TEST_P(DatasetOnRepository, InsertAndPostReportInsertThenBrowseAndWriteTheFieldsSet) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    OpenProfiles(profiles);
    DataSource source(profiles);
    // The spies are attached after open(), so they count just the changes made by insert(),
    // setValue() and post().
    QSignalSpy states(&source, &DataSource::stateChanged);
    QSignalSpy fields(&source, &DataSource::fieldChanged);
    profiles.insert();
    EXPECT_EQ(profiles.recordCount(), 4);
    // The new row is placed at the end: with three rows before it, its index is 3, although the
    // data set stood on row 0.
    EXPECT_EQ(profiles.recNo(), 3);
    profiles.field(u"PROFILEID").setValue(7);
    profiles.field(u"NAME").setValue(u"Monthly");
    EXPECT_EQ(fields.count(), 2);
    EXPECT_TRUE(profiles.post());
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states[0][0].value<DatasetState>(), DatasetState::Insert);
    EXPECT_EQ(states[1][0].value<DatasetState>(), DatasetState::Browse);
    EXPECT_EQ(Names(repository->Connection()).back(), "7|Monthly");
    // A field that was never set on the new row ends up null in the table.
    EXPECT_TRUE(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 7").IsNull());
    // The new row is edited by the key it was given.
    profiles.edit();
    // MODIFICATIONDATE was never set on this row. In SQL a comparison with = does not match a
    // null, so this post also covers an optimistic field that has no value.
    profiles.field(u"NOTE").setValue(u"first of the month");
    EXPECT_TRUE(profiles.post());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 7"), Value(u"first of the month"));
    // A duplicate key is the database's error, and the new row stays in Insert.
    profiles.insert();
    profiles.field(u"PROFILEID").setValue(7);
    // The database's own exception type reaches the caller; it is not turned into a DatasetError.
    EXPECT_THROW(profiles.post(), orvado::DbError);
    EXPECT_EQ(profiles.state(), DatasetState::Insert);
    profiles.cancel();
}

TEST_P(DatasetOnRepository, CancelRestoresAnEditAndDropsAnInsertedRow) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    OpenProfiles(profiles);
    // moveTo() counts from 0, so this is profile 2.
    profiles.moveTo(1);
    profiles.edit();
    profiles.field(u"NAME").setValue(u"Changed");
    profiles.cancel();
    EXPECT_EQ(profiles.state(), DatasetState::Browse);
    EXPECT_EQ(U8(profiles.field(u"NAME").asText()), "Nightly");

    profiles.insert();
    profiles.field(u"PROFILEID").setValue(9);
    profiles.cancel();
    EXPECT_EQ(profiles.recordCount(), 3);
    // Cancelling an insert returns to the row the data set stood on before it, here index 1, not
    // to the first or last row.
    EXPECT_EQ(profiles.recNo(), 1);
    EXPECT_EQ(Names(repository->Connection()), (std::vector<std::string>{"1|DemoShop", "2|Nightly", "3|Weekly"}));
    // Moving, locating and reading anew need the edit posted or cancelled first.
    profiles.edit();
    // No field was changed after edit(), so it is the Edit state itself that blocks moving and
    // refreshing, not a pending change. The refused calls leave the position where it was.
    EXPECT_EQ(KindOf([&] { profiles.next(); }), DatasetError::Kind::WrongState);
    EXPECT_EQ(KindOf([&] { profiles.refresh(); }), DatasetError::Kind::WrongState);
    EXPECT_EQ(profiles.recNo(), 1);
    profiles.cancel();
}

TEST_P(DatasetOnRepository, BeforePostAndBeforeDeleteAnsweringFalseWriteNothing) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    OpenProfiles(profiles);
    int asked = 0;
    // The handler sees the row with its new values, before anything is written, and its answer
    // decides whether post() goes on. The counter shows later that remove() does not ask this
    // handler.
    profiles.beforePost = [&](Dataset& d) {
        ++asked;
        return d.field(u"NAME").asText() != u"refused";
    };
    profiles.beforeDelete = [&](Dataset&) { return false; };
    profiles.edit();
    profiles.field(u"NAME").setValue(u"refused");
    EXPECT_FALSE(profiles.post());
    EXPECT_EQ(profiles.state(), DatasetState::Edit);
    // A refusal by beforeDelete makes remove() return false without throwing, both here with an
    // edit open and after cancel() below.
    EXPECT_FALSE(profiles.remove());
    profiles.cancel();
    EXPECT_FALSE(profiles.remove());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(profiles.recordCount(), 3);
    EXPECT_EQ(Names(repository->Connection()), (std::vector<std::string>{"1|DemoShop", "2|Nightly", "3|Weekly"}));

    // Without a handler the delete goes ahead.
    profiles.beforeDelete = nullptr;
    profiles.moveTo(1);
    EXPECT_TRUE(profiles.remove());
    EXPECT_EQ(profiles.recordCount(), 2);
    // After removing index 1 the data set stands on the row that moved up into that place, profile
    // 3.
    EXPECT_EQ(profiles.field(u"PROFILEID").asInteger(), 3);
    EXPECT_EQ(Names(repository->Connection()), (std::vector<std::string>{"1|DemoShop", "3|Weekly"}));
}

TEST_P(DatasetOnRepository, ATextOverItsSizeIsRefusedByNameAndLongTextsAndDateTimesKeepWhatIsWritten) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    OpenProfiles(profiles);
    profiles.edit();
    // One character over the size of 64. setValue() accepts it; the length is checked by post(),
    // and the field keeps all 65 characters after the refusal so that they can be corrected.
    profiles.field(u"NAME").setValue(std::u16string(65, u'n'));
    try {
        profiles.post();
        FAIL() << "65 characters posted into NAME";
    } catch (const DatasetError& e) {
        EXPECT_EQ(e.kind(), DatasetError::Kind::TextTooLong);
        EXPECT_EQ(QString::fromStdU16String(e.field()).toUpper(), "NAME");
        EXPECT_NE(e.description().find(u"64"), std::u16string::npos);
    }
    EXPECT_EQ(profiles.state(), DatasetState::Edit);
    EXPECT_EQ(profiles.field(u"NAME").asText().size(), 65u);
    // 64 characters, two of them outside the basic plane, fit.
    const std::u16string fits = std::u16string(62, u'n') + u"\U0001F600\U0001F600";
    profiles.field(u"NAME").setValue(fits);
    // A date-time is held and written in whole seconds, so that the next post still finds the row.
    profiles.field(u"MODIFICATIONDATE").setValue(orvado::Timestamp{2026, 5, 6, 7, 8, 9, 999000000});
    // The fraction is cut off, not rounded: 9.999 seconds become 9 and not 10. The field shows
    // this as soon as it is set, before the post.
    EXPECT_EQ(profiles.field(u"MODIFICATIONDATE").asDateTime(), (orvado::Timestamp{2026, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(profiles.post());
    profiles.edit();
    profiles.field(u"NOTE").setValue(u"again");
    EXPECT_TRUE(profiles.post());
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(fits));

    Dataset scripts(repository->Connection());
    scripts.setSql(u"SELECT SCRIPTID, NAME, TEXT FROM ORV_SCRIPT");
    scripts.setUpdateTable(u"ORV_SCRIPT");
    scripts.setKeyFields({u"SCRIPTID"});
    scripts.open();
    // Size 0 stands for a text without a length limit, so the long script below passes the check
    // that refused the 65 characters.
    EXPECT_EQ(scripts.fieldDef(2).size, 0);
    std::u16string text;
    for (int line = 0; line < 2000; ++line) {
        // The 2000 lines come to 50890 characters, with quotes and CRLF line ends that must come
        // back unchanged.
        text += u"WScript.Echo \"line " + orvado::FromUtf8(std::to_string(line)) + u"\"\r\n";
    }
    scripts.insert();
    scripts.field(u"SCRIPTID").setValue(1);
    scripts.field(u"TEXT").setValue(text);
    EXPECT_TRUE(scripts.post());
    // Reads the row from the database again; without this the comparison would just see the text
    // still held in memory.
    scripts.refresh();
    EXPECT_EQ(scripts.field(u"TEXT").asText(), text);
}

TEST_P(DatasetOnRepository, CalculatedFieldsFollowTheirRowAndAreNeverWritten) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    // Declaring fields replaces the result's columns, so NOTE is not a field here and the indexes
    // are PROFILEID 0, NAME 1, MODIFICATIONDATE 2 and CAPTION 3. CAPTION is not in the result;
    // declaring it as calculated is what keeps open() from looking for it there.
    profiles.declareField(FieldDef{u"PROFILEID", FieldType::Integer, 0});
    profiles.declareField(FieldDef{u"NAME", FieldType::Text, 64});
    profiles.declareField(FieldDef{u"MODIFICATIONDATE", FieldType::DateTime, 0});
    profiles.declareCalculatedField(FieldDef{u"CAPTION", FieldType::Text, 0});
    profiles.onCalcFields = [](CalcRow& row) {
        // The null branch is needed: the row inserted at the end of this test gets a PROFILEID but
        // no NAME.
        row.set(u"CAPTION", row.value(u"NAME").IsNull()
                                ? Value::Null()
                                : Value(row.value(u"NAME").AsText() + u" #" + row.value(u"PROFILEID").ToText()));
    };
    OpenProfiles(profiles);
    EXPECT_TRUE(profiles.isCalculated(3));
    EXPECT_EQ(U8(profiles.field(u"CAPTION").asText()), "DemoShop #1");
    profiles.last();
    EXPECT_EQ(U8(profiles.field(u"CAPTION").asText()), "Weekly #3");
    DataSource source(profiles);
    QSignalSpy fields(&source, &DataSource::fieldChanged);
    profiles.edit();
    // A calculated field cannot be set even while the row is being edited. Its value comes from
    // onCalcFields alone.
    EXPECT_EQ(KindOf([&] { profiles.field(u"CAPTION").setValue(u"x"); }), DatasetError::Kind::WrongState);
    profiles.field(u"NAME").setValue(u"Weekend");
    EXPECT_EQ(U8(profiles.field(u"CAPTION").asText()), "Weekend #3");
    // One setValue() gives two signals, first for NAME and then for CAPTION at index 3, which was
    // worked out again. The refused set above gave none.
    ASSERT_EQ(fields.count(), 2);
    EXPECT_EQ(fields[1][0].toInt(), 3);
    EXPECT_TRUE(profiles.post());
    profiles.insert();
    profiles.field(u"PROFILEID").setValue(4);
    EXPECT_TRUE(profiles.post());
    EXPECT_TRUE(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 4").IsNull());
}

TEST_P(DatasetOnRepository, LocateMatchesExactlyOrIgnoringCaseAndAVanishedBookmarkLeavesTheFirstRow) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    OpenProfiles(profiles);
    // Without a match option the comparison is exact, and a search that finds nothing leaves the
    // position alone.
    EXPECT_FALSE(profiles.locate(u"NAME", u"weekly"));
    EXPECT_EQ(profiles.recNo(), 0);
    EXPECT_TRUE(profiles.locate(u"NAME", u"weekly", Dataset::Match::IgnoreCase));
    EXPECT_EQ(profiles.recNo(), 2);
    // With several fields, one row has to match all of them. The text "2" matches the integer key
    // 2, while "two" below cannot be such a key and simply finds nothing instead of throwing.
    EXPECT_TRUE(profiles.locate({u"NAME", u"PROFILEID"}, {u"NIGHTLY", u"2"}, Dataset::Match::IgnoreCase));
    EXPECT_EQ(profiles.recNo(), 1);
    EXPECT_FALSE(profiles.locate(u"PROFILEID", u"two"));
    EXPECT_EQ(profiles.recNo(), 1);

    const Bookmark nightly = profiles.bookmark();
    // A bookmark holds the key's value, not a row number. That lets it survive a refresh that
    // shifts the rows: once profile 1 is gone, profile 2 moves from index 1 to 0.
    EXPECT_EQ(nightly, Bookmark{Value(2)});
    profiles.last();
    EXPECT_TRUE(profiles.gotoBookmark(nightly));
    EXPECT_EQ(profiles.recNo(), 1);
    // Read anew, the data set returns to the key it stood on; once that row is gone, to the first.
    repository->Run(u"DELETE FROM ORV_PROFILE WHERE PROFILEID = 1");
    profiles.refresh();
    EXPECT_EQ(profiles.field(u"PROFILEID").asInteger(), 2);
    repository->Run(u"DELETE FROM ORV_PROFILE WHERE PROFILEID = 2");
    profiles.refresh();
    EXPECT_FALSE(profiles.gotoBookmark(nightly));
    EXPECT_EQ(profiles.recNo(), 0);
    EXPECT_EQ(profiles.field(u"PROFILEID").asInteger(), 3);
}

TEST_P(DatasetOnRepository, KeyFieldsThatMatchSeveralRowsFailThePostAndItsTransactionUndoesIt) {
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME) VALUES (1, 'OleDB')");
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (1, 1, 'A')");
    // Two rows share COMPINSTANCEID 1, so an UPDATE by that column alone touches both.
    repository->Run(u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES (1, 'Provider', 'Other'), "
                    u"(1, 'User', 'shop')");
    Dataset parameters(repository->Connection());
    parameters.setSql(u"SELECT COMPINSTANCEID, NAME, VALUE FROM ORV_CONNECTPARAM ORDER BY NAME");
    parameters.setUpdateTable(u"ORV_CONNECTPARAM");
    parameters.setKeyFields({u"COMPINSTANCEID"});  // not a key of the table
    parameters.open();
    {
        // The ambiguity shows up in how many rows match, and the failed post leaves the undoing to
        // this transaction. It ends without commit() at the closing brace, so the count below has
        // to be read after the block.
        RepositoryTransaction save(repository->Connection());
        parameters.edit();
        parameters.field(u"VALUE").setValue(u"changed");
        EXPECT_EQ(KindOf([&] { parameters.post(); }), DatasetError::Kind::AmbiguousKey);
        EXPECT_EQ(parameters.state(), DatasetState::Edit);
    }
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_CONNECTPARAM WHERE VALUE = 'changed'"), Value(0));
}

TEST_P(DatasetOnRepository, AReadOnlyDataSetRefusesToEdit) {
    AddProfiles(*repository);
    Dataset profiles(repository->Connection());
    profiles.setSql(kProfiles);
    profiles.open();
    // With neither an update table nor key fields set, the data set can be read but not written.
    EXPECT_FALSE(profiles.writable());
    EXPECT_EQ(KindOf([&] { profiles.edit(); }), DatasetError::Kind::NotWritable);
    EXPECT_EQ(KindOf([&] { profiles.insert(); }), DatasetError::Kind::NotWritable);
    // Setting a field outside Edit or Insert is a matter of state, so the kind is WrongState here
    // and not NotWritable. An unknown name already fails in field(), before a value is involved.
    EXPECT_EQ(KindOf([&] { profiles.field(u"NAME").setValue(u"x"); }), DatasetError::Kind::WrongState);
    EXPECT_EQ(KindOf([&] { profiles.field(u"NOSUCH"); }), DatasetError::Kind::MissingField);
}

TEST_P(DatasetOnRepository, ATransactionWhoseSecondStatementFailsLeavesTheFirstUndone) {
    AddProfiles(*repository);
    orvado::Connection& connection = repository->Connection();
    // Runs plain commands on the connection without a Dataset, so these checks concern the
    // transaction alone. The name is made from the id: 13 gives "x13".
    const auto insert = [&](int id) {
        orvado::Command command(connection, u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (?, ?)");
        command.SetParameter(0, id);
        command.SetParameter(1, u"x" + orvado::FromUtf8(std::to_string(id)));
        command.Execute();
    };
    try {
        RepositoryTransaction save(connection);
        insert(10);
        // The exception leaves the block before commit(), so save is destroyed during unwinding
        // and profile 10 is undone before the handler runs.
        insert(1);  // a duplicate key (and name)
        save.commit();
        FAIL() << "the duplicate was saved";
    } catch (const orvado::DbError&) {
    }
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Names(connection).size(), 3u);

    // An inner transaction joins the outer one; ended without commit, it spoils it.
    {
        RepositoryTransaction outer(connection);
        {
            RepositoryTransaction inner(connection);
            insert(11);
            // Committing the inner transaction does not make row 11 permanent. That depends on the
            // outer one, and row 11 disappears together with row 12 when the outer commit is
            // refused.
            inner.commit();
        }
        {
            RepositoryTransaction inner(connection);
            insert(12);
        }
        EXPECT_EQ(KindOf([&] { outer.commit(); }), DatasetError::Kind::WrongState);
    }
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Names(connection).size(), 3u);
    // A transaction of another session is its own (SQLite lets one session write at a time).
    if (GetParam() == Db::Postgres) {
        RepositoryTransaction outer(connection);
        orvado::Connection otherSession = repository->Connect();
        // Both transactions are open at once, on separate sessions. Committing the other one must
        // neither end nor commit the outer one, and row 13 becomes visible to the other session
        // once outer.commit() has run.
        RepositoryTransaction other(otherSession);
        EXPECT_TRUE(otherSession.InTransaction());
        insert(13);
        other.commit();
        EXPECT_TRUE(connection.InTransaction());
        outer.commit();
        EXPECT_EQ(Names(otherSession).back(), "13|x13");
    }
}

// gtest runs a TEST_P body once for each parameter value its suite is instantiated with, so the
// tests above depend on this line. NamedParameters is a plain TEST and runs without a repository.
MANAGER_ON_REPOSITORIES(DatasetOnRepository);

}  // namespace
