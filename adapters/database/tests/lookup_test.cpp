// Target look-ups by key: the class's iterator over lists of key values, and the transfer's look-ups
// answered from targets read before (match mode 2 a read batch at a time, mode 3 all at once), on
// SQLite and PostgreSQL targets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "OleDBLookUpSession.h"
#include "OleDBTestConnection.h"
#include "ProcessThreads.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"
#include "hooks/ORVClassHooks.h"
#include "model/ORVKey.h"

using namespace orvoledb;
using adotest::BothDatabases;
using adotest::Db;
using oledbtest::AdapterRef;
using oledbtest::SqlCapture;
using oledbtest::TextOf;
using oledbtest::U8;
using oledbtest::Upper;

namespace {

size_t CountStarting(const std::vector<std::string>& texts, const std::string& start) {
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
        return Upper(text).compare(0, start.size(), start) == 0;
    }));
}

// What PostgreSQL's key lists read of the catalogue before their first SELECT.
bool ReadsCatalogue(const std::string& text) {
    return Upper(text).find("PG_ATTRIBUTE") != std::string::npos;
}

// The captured statements without the catalogue reads, upper-cased.
std::vector<std::string> Selects(const std::vector<std::string>& texts) {
    std::vector<std::string> selects;
    for (const std::string& text : texts) {
        if (!ReadsCatalogue(text)) {
            selects.push_back(Upper(text));
        }
    }
    return selects;
}

// The form in which PostgreSQL looks each key up in the key's index.
constexpr char kByIndex[] = "SELECT R.* FROM UNNEST(";

class KeyLists : public oledbtest::AdapterTest {
protected:
    // Each step's object as its key text, "-" for none; "!" marks a step that is not OK.
    static std::string Walk(ORVIterator& it, uint32_t attribute) {
        std::string walked;
        for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) {
            const ORVObject found = it.GetObject();
            walked += step.IsOk() ? "" : "!";
            walked += found.IsValid() ? U8(found.GetData(attribute).AsString()) : "-";
            walked += " ";
        }
        return walked;
    }
};

TEST_P(KeyLists, OneSelectPerPieceOfKeysAnswersEachListInOrder) {
    // Keys per SELECT: a few on SQLite, a read batch where PostgreSQL looks each key up in the index.
    const int piece = Sqlite() ? 100 : 1000;
    const int keys = 2 * piece + 20;
    conn.Execute(u"create table T (ID integer not null primary key, NAME varchar(40))");
    {
        orvado::Batch rows(conn);
        const size_t insert = rows.AddStatement(u"insert into T values (?, ?)");
        for (int id = 0; id < keys; id += 2) {
            rows.AddRow(insert, {orvado::Value(id), orvado::Value(u"n")});
        }
        rows.Execute();
    }
    ORVClass* t = Open(u"T");
    ASSERT_NE(t, nullptr);
    std::vector<std::vector<ORVData>> lists;
    std::string expected;
    for (int id = 0; id < keys; ++id) {
        lists.push_back({ORVData(id)});
        expected += id % 2 == 0 ? std::to_string(id) + " " : "- ";
    }
    // Asked twice: answered twice.
    lists.push_back({ORVData(4)});
    expected += "4 ";

    SqlCapture sql;
    ORVIterator it = t->GetIterator(0, lists, 100);
    ASSERT_TRUE(it.IsValid());
    EXPECT_EQ(Walk(it, 0), expected);
    const std::vector<std::string> selects = Selects(sql.texts);
    ASSERT_EQ(selects.size(), 3u);
    if (Sqlite()) {
        // One statement of as many parameters as a piece has keys, whatever the piece holds: SQLite
        // prepares it once.
        std::string marks = "?";
        for (int i = 1; i < piece; ++i) {
            marks += ", ?";
        }
        EXPECT_EQ(selects, std::vector<std::string>(3, "SELECT \"ID\", \"NAME\" FROM \"T\" WHERE \"ID\" IN (" +
                                                           marks + ")"));
    } else {
        const std::string start = "SELECT R.* FROM UNNEST(ARRAY[";
        for (const std::string& text : selects) {
            ASSERT_EQ(text.rfind(start, 0), 0u) << text;
            const auto values = text.begin() + static_cast<std::ptrdiff_t>(start.size());
            EXPECT_EQ(std::count(values, std::find(values, text.end(), ']'), ',') + 1,
                      text == selects[2] ? 21 : piece);
        }
        std::string last;
        for (int id = 2 * piece; id < keys; ++id) {
            last += std::to_string(id) + ", ";
        }
        last += "4";
        EXPECT_EQ(selects[2], "SELECT R.* FROM UNNEST(ARRAY[" + last +
                                  "]::INT8[]) K(V1), LATERAL (SELECT \"ID\", \"NAME\" FROM \"T\" T WHERE \"ID\" = K.V1 "
                                  "OFFSET 0) R");
    }
    // After the end the walk starts again; the catalogue was read once for the class.
    EXPECT_EQ(Walk(it, 0), expected);
    EXPECT_EQ(std::count_if(sql.texts.begin(), sql.texts.end(), ReadsCatalogue), Sqlite() ? 0 : 1);
    // Read ahead on PostgreSQL's look-up session, the pieces give the same answers, and so does a
    // walk again.
    ORVIterator ahead = t->vGetIteratorAhead(0, std::make_shared<const ORVKeyLists>(lists), 100);
    ASSERT_EQ(ahead.IsValid(), !Sqlite());
    if (ahead.IsValid()) {
        EXPECT_EQ(Walk(ahead, 0), expected);
        EXPECT_EQ(Walk(ahead, 0), expected);
    }
    // The pieces are made on the look-up session's thread from the keys shared with it, while the
    // caller lets its keys go and reads on its own session, or lets an iterator go before its walk.
    for (int round = 0; round < 3 && !Sqlite(); ++round) {
        auto shared = std::make_shared<const ORVKeyLists>(lists);
        ORVIterator dropped = t->vGetIteratorAhead(0, shared, 100);
        ORVIterator walked = t->vGetIteratorAhead(0, std::move(shared), 100);
        ASSERT_TRUE(dropped.IsValid() && walked.IsValid());
        ORVIterator own = t->GetIterator(0, lists, 100);
        EXPECT_EQ(Walk(own, 0), expected);
        dropped = ORVIterator();
        EXPECT_EQ(Walk(walked, 0), expected);
    }
}

TEST_P(KeyLists, AKeyOfSeveralColumnsIsOneConditionPerListWithItsQuotesDoubled) {
    conn.Execute(
        u"create table P (A integer not null, B varchar(20) not null, X integer, primary key (A, B))");
    conn.Execute(u"insert into P values (1, 'O''Neil', 10)");
    conn.Execute(u"insert into P values (2, 'x', 20)");
    ORVClass* p = Open(u"P");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->GetNbKey(), 1u);
    SqlCapture sql;
    ORVIterator it = p->GetIterator(0,
                                    {{ORVData(1), ORVData(u"O'Neil")},
                                     {ORVData(2), ORVData(u"y")},
                                     {ORVData(2), ORVData(u"x")},
                                     {ORVData(1), ORVData(u"O'Neil")}},
                                    10);
    EXPECT_EQ(Walk(it, 2), "10 - 20 10 ");
    const std::vector<std::string> selects = Selects(sql.texts);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0], Sqlite() ? "SELECT \"A\", \"B\", \"X\" FROM \"P\" WHERE (\"A\" = 1 AND \"B\" = "
                                     "'O''NEIL') OR (\"A\" = 2 AND \"B\" = 'Y') OR (\"A\" = 2 AND \"B\" = 'X')"
                                   : "SELECT R.* FROM UNNEST(ARRAY[1, 2, 2]::INT8[], ARRAY['O''NEIL', 'Y', "
                                     "'X']::VARCHAR[]) K(V1, V2), LATERAL (SELECT \"A\", \"B\", \"X\" FROM \"P\" "
                                     "T WHERE \"A\" = K.V1 AND \"B\" = K.V2 OFFSET 0) R");
}

ORVData At(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
    return *OleDBDateTimeOf(orvado::Timestamp{year, month, day, hour, minute, second, 0});
}

// A table K (key) and N, the lists of key values asked, and what the key-list walk must answer.
struct KeyValuesCase {
    const char* name;
    const char16_t* create;
    // Where PostgreSQL's column differs; nullptr for the same.
    const char16_t* createOnPostgres;
    std::vector<const char16_t*> rows;
    std::vector<std::vector<ORVData>> lists;
    // PostgreSQL's answers: N of the row found, "-" for none, "!" for several rows.
    const char* onPostgres;
    // PostgreSQL looks (some of) the keys up one by one in the index.
    bool byIndex;
};

// Each list is answered as its own look-up answers it, whatever the form of the SELECT: the values as
// the database compares them to the column, texts that only the database finds equal, Nulls, rows that
// several keys find, values of another type than the column's.
TEST_P(KeyLists, EveryListGetsWhatItsOwnLookUpGets) {
    const ORVData null(0, ORV::Null);
    const KeyValuesCase cases[] = {
        {"integers: missing, repeated, negative, Null, numbers with decimals and a text",
         u"create table T (K integer unique, N integer)",
         nullptr,
         {u"1, 1", u"-5, 2", u"7, 3", u"Null, 4"},
         {{ORVData(1)}, {ORVData(2)}, {ORVData(-5)}, {ORVData(1)}, {null}, {ORVData(7.0)}, {ORVData(u"7")},
          {ORVData(2.5)}},
         "1 - 2 1 4 3 3 - ",
         true},
        {"integers close together, one row between them that no key asks for",
         u"create table T (K integer unique, N integer)",
         nullptr,
         {u"1, 1", u"2, 2", u"3, 3", u"5, 5", u"6, 6", u"-1, 7"},
         {{ORVData(2)}, {ORVData(3)}, {ORVData(3)}, {ORVData(5)}, {ORVData(4)}, {ORVData(0)}, {ORVData(7.0)},
          {ORVData(u"6")}},
         "2 3 3 5 - - - 6 ",
         true},
        {"texts with quotes, backslashes, braces, blanks and case",
         u"create table T (K varchar(20) unique, N integer)",
         nullptr,
         {u"'O''Neil', 1", u"'a\\b', 2", u"'ab ', 3", u"'', 4", u"'Abc', 5", u"'x\"{,}', 6"},
         {{ORVData(u"O'Neil")}, {ORVData(u"a\\b")}, {ORVData(u"ab")}, {ORVData(u"ab ")}, {ORVData(u"")},
          {ORVData(u"abc")}, {ORVData(u"Abc")}, {ORVData(u"x\"{,}")}},
         "1 2 - 3 4 - 5 6 ",
         true},
        {"fixed-length texts, equal with trailing blanks on PostgreSQL",
         u"create table T (K char(6) unique, N integer)",
         nullptr,
         {u"'ab', 1", u"'O''N', 2"},
         // Alone in its SELECT: no row of another key makes the answer unsure.
         {{ORVData(u"ab  ")}, {ORVData(u"AB")}},
         "1 - ",
         true},
        {"doubles", u"create table T (K double precision unique, N integer)", nullptr,
         {u"0.1, 1", u"1e-7, 2", u"3, 3", u"2.5, 4"},
         {{ORVData(0.1)}, {ORVData(1e-7)}, {ORVData(3.0)}, {ORVData(2.5)}, {ORVData(0.3)}},
         "1 2 3 4 - ",
         true},
        {"reals, which no literal with decimals finds on PostgreSQL", u"create table T (K real unique, N integer)",
         nullptr,
         {u"0.5, 1", u"0.1, 2"},
         {{ORVData(0.5)}, {ORVData(0.1)}},
         "1 - ",
         true},
        {"decimals", u"create table T (K numeric(12, 4) unique, N integer)", nullptr,
         {u"1.5, 1", u"2, 2"},
         {{ORVData(1.5)}, {ORVData(2.0)}, {ORVData(2.25)}},
         "1 2 - ",
         true},
        {"dates before 1970 and after 2038", u"create table T (K timestamp unique, N integer)", nullptr,
         {u"'1960-05-01 10:00:00', 1", u"'2040-01-02 03:04:05', 2"},
         {{At(2040, 1, 2, 3, 4, 5)}, {At(1960, 5, 1, 10, 0, 0)}, {At(1960, 5, 1, 10, 0, 1)}},
         "2 1 - ",
         true},
        {"booleans", u"create table T (K boolean unique, N integer)", nullptr,
         {u"true, 1"},
         {{ORVData(true)}, {ORVData(false)}},
         "1 - ",
         true},
        {"two columns, a Null that several rows have",
         u"create table T (K integer not null, B varchar(5), N integer, unique (K, B))",
         nullptr,
         {u"1, 'x', 1", u"1, Null, 2", u"1, Null, 3", u"2, 'y', 4"},
         {{ORVData(1), ORVData(u"x")}, {ORVData(1), null}, {ORVData(2), ORVData(u"y")},
          {ORVData(2), ORVData(u"x")}, {ORVData(1), ORVData(u"x")}},
         "1 ! 4 - 1 ",
         true},
        {"a case-blind column: one row that two keys find",
         u"create table T (K varchar(10) collate nocase unique, N integer)",
         u"create table T (K varchar(10) collate ci unique, N integer)",
         {u"'ABC', 1"},
         {{ORVData(u"abc")}, {ORVData(u"ABC")}, {ORVData(u"zzz")}},
         "1 1 - ",
         true},
        {"a text column of a type that arrays of texts do not compare", u"create table T (K varchar(36) unique, N integer)",
         u"create table T (K uuid unique, N integer)",
         {u"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 1"},
         {{ORVData(u"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")}, {ORVData(u"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")}},
         "1 1 ",
         false},
    };
    if (!Sqlite()) {
        conn.Execute(u"create collation ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
    }
    for (const KeyValuesCase& kase : cases) {
        SCOPED_TRACE(kase.name);
        conn.Execute(Sqlite() || !kase.createOnPostgres ? kase.create : kase.createOnPostgres);
        for (const char16_t* row : kase.rows) {
            conn.Execute(u"insert into T values (" + std::u16string(row) + u")");
        }
        ORVClass* t = Open(u"T");
        ASSERT_NE(t, nullptr);
        const uint32_t n = t->GetNbAttribute() - 1;
        auto shown = [&](const ORVObject& found, bool several) {
            return several ? std::string("! ") : found.IsValid() ? U8(found.GetData(n).AsString()) + " " : "- ";
        };
        std::string alone;
        for (const std::vector<ORVData>& list : kase.lists) {
            const ORVObject found = t->GetObject(0, list);
            alone += shown(found, ORVAdapter::gGetError(true).Is(3068));
        }
        const auto walk = [&](ORVIterator it) {
            std::string walked;
            for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) {
                walked += shown(it.GetObject(), step.Is(3068) || ORVAdapter::gGetError(true).Is(3068));
            }
            return walked;
        };
        SqlCapture sql;
        const std::string walked = walk(t->GetIterator(0, kase.lists, 10));
        EXPECT_EQ(walked, alone);
        if (!Sqlite()) {
            EXPECT_EQ(walk(t->vGetIteratorAhead(0, std::make_shared<const ORVKeyLists>(kase.lists), 10)),
                      alone)
                << "read ahead";
        }
        if (!Sqlite()) {
            EXPECT_EQ(walked, kase.onPostgres);
            const std::vector<std::string> selects = Selects(sql.texts);
            EXPECT_EQ(std::any_of(selects.begin(), selects.end(),
                                  [](const std::string& text) { return text.rfind(kByIndex, 0) == 0; }),
                      kase.byIndex);
        }
        c->Close();
        c = nullptr;
        conn.Execute(u"drop table T");
    }
}

// Rows the database finds equal to a key whose text differs from the row's: the key is looked up
// alone, so each list still gets what a look-up of its own would get.
TEST_P(KeyLists, KeysTheDatabaseComparesOtherwiseAreLookedUpAlone) {
    if (!Sqlite()) {
        GTEST_SKIP() << "a case-blind collation of SQLite";
    }
    conn.Execute(u"create table C (CODE varchar(10) collate nocase not null primary key, N integer)");
    conn.Execute(u"insert into C values ('ABC', 1)");
    conn.Execute(u"insert into C values ('7', 2)");
    ORVClass* codes = Open(u"C");
    ASSERT_NE(codes, nullptr);
    const std::vector<std::vector<ORVData>> lists{
        {ORVData(u"abc")}, {ORVData(u"ABC")}, {ORVData(u"zzz")}, {ORVData(7)}};
    std::string alone;
    for (const std::vector<ORVData>& list : lists) {
        const ORVObject found = codes->GetObject(0, list);
        alone += found.IsValid() ? U8(found.GetData(1u).AsString()) + " " : "- ";
    }
    ORVIterator it = codes->GetIterator(0, lists, 10);
    EXPECT_EQ(Walk(it, 1), alone);
    EXPECT_EQ(alone, "1 1 - 2 ");
}

// On PostgreSQL's look-up session each piece is a prepared statement whose text is the same from one
// piece to the next, so that the session plans it once: integer keys that lie close together (a
// source read in key order) as one range of the key, other keys as arrays of their values. Each list
// gets what the connection's own session answers, which sends the keys in the SQL text.
TEST_P(KeyLists, TheLookUpSessionAsksARangeOrArraysInTextsThatStayTheSame) {
    if (Sqlite()) {
        GTEST_SKIP() << "only PostgreSQL has a look-up session";
    }
    const auto Integer = [](int64_t value) { return ORVData(value, ORV::Integer); };
    const auto Code = [](int64_t id) { return u"c\\'\"{" + orvado::FromUtf8(std::to_string(id)) + u",}"; };
    conn.Execute(u"create table T (ID bigint not null primary key, CODE varchar(20) unique, N integer)");
    {
        // The even keys from -100 to 4000, and two beyond 32 bits; codes with quotes, backslashes and
        // braces.
        orvado::Batch rows(conn);
        const size_t insert = rows.AddStatement(u"insert into T values (?, ?, ?)");
        for (int64_t id = -100; id <= 4000; id += 2) {
            rows.AddRow(insert, {orvado::Value(id), orvado::Value(Code(id)), orvado::Value(id % 1000)});
        }
        rows.AddRow(insert, {orvado::Value(int64_t{5000000000}), orvado::Value(u"big"), orvado::Value(1)});
        rows.AddRow(insert, {orvado::Value(int64_t{-5000000000}), orvado::Value(u"small"), orvado::Value(2)});
        rows.Execute();
    }
    ORVClass* t = Open(u"T");
    ASSERT_NE(t, nullptr);
    uint32_t codeKey = 0;
    while (codeKey < t->GetNbKey() && Upper(U8(t->GetKey(codeKey).GetAttribute(0).GetName())) != "CODE") {
        ++codeKey;
    }
    ASSERT_LT(codeKey, t->GetNbKey());
    const uint32_t idKey = codeKey == 0 ? 1 : 0;

    std::vector<std::vector<ORVData>> close;  // two pieces of keys in order, a key again, misses
    for (int64_t id = 1000; id < 2200; ++id) {
        close.push_back({Integer(id)});
        if (id == 1010) {
            close.push_back({Integer(1002)});
        }
    }
    std::vector<std::vector<ORVData>> apart;  // beyond 32 bits, negative, misses past the table's end
    for (int64_t id = -100; id < 8000; id += 7) {
        apart.push_back({Integer(id)});
    }
    apart.push_back({Integer(5000000000)});
    apart.push_back({Integer(-5000000000)});
    std::vector<std::vector<ORVData>> codes;
    for (int64_t id = 0; id < 1100; id += 3) {
        codes.push_back({ORVData(KXString(Code(id)))});
    }
    codes.push_back({ORVData(u"big")});

    struct Case {
        const char* name;
        uint32_t key;
        const std::vector<std::vector<ORVData>>& lists;
        size_t pieces;
        const char* form;
    };
    const Case cases[] = {
        {"integer keys close together", idKey, close, 2,
         "SELECT \"ID\", \"CODE\", \"N\" FROM \"T\" WHERE \"ID\" >= ?::INT8 AND \"ID\" <= ?::INT8"},
        {"integer keys far apart", idKey, apart, 2,
         "SELECT R.* FROM UNNEST(?::INT8[]) K(V1), LATERAL (SELECT \"ID\", \"CODE\", \"N\" FROM \"T\" T WHERE "
         "\"ID\" = K.V1 OFFSET 0) R"},
        {"text keys", codeKey, codes, 1,
         "SELECT R.* FROM UNNEST(?::VARCHAR[]) K(V1), LATERAL (SELECT \"ID\", \"CODE\", \"N\" FROM \"T\" T WHERE "
         "\"CODE\" = K.V1 OFFSET 0) R"},
    };
    for (const Case& kase : cases) {
        SCOPED_TRACE(kase.name);
        ORVIterator own = t->GetIterator(kase.key, kase.lists, 1000);
        const std::string expected = Walk(own, 0);
        // Some found, some not, as each key's own look-up finds.
        size_t missing = 0;
        for (size_t at = expected.find("- "); at != std::string::npos; at = expected.find("- ", at + 2)) {
            missing += at == 0 || expected[at - 1] == ' ' ? 1 : 0;
        }
        EXPECT_GT(missing, 0u);
        EXPECT_LT(missing, kase.lists.size());
        EXPECT_EQ(static_cast<std::ptrdiff_t>(missing),
                  std::count_if(kase.lists.begin(), kase.lists.end(), [&](const std::vector<ORVData>& list) {
                      return !t->GetObject(kase.key, list).IsValid();
                  }));
        SqlCapture sql;
        ORVIterator ahead = t->vGetIteratorAhead(kase.key, std::make_shared<const ORVKeyLists>(kase.lists), 1000);
        ASSERT_TRUE(ahead.IsValid());
        EXPECT_EQ(Walk(ahead, 0), expected);
        std::vector<std::string> selects = Selects(sql.texts);
        // The session's settings, as it opens.
        std::erase_if(selects, [](const std::string& text) { return text.rfind("SELECT CURRENT_SETTING(", 0) == 0; });
        EXPECT_EQ(selects, std::vector<std::string>(kase.pieces, kase.form));
    }
}

INSTANTIATE_TEST_SUITE_P(OleDB, KeyLists, ::testing::Values(Db::SQLite, Db::Postgres), adotest::ParamName);

// ---- The transfer's look-ups ---------------------------------------------------------------------

// Source rows by sequence number, with the target key values they carry: duplicates within a read
// batch (2, 9) and across read batches (1); targets 2, 3, 9 and 20 exist beforehand.
constexpr int kSourceIds[] = {1, 2, 3, 2, 5, 6, 1, 8, 9, 9, 11, 12};
// What each source row finds (i: a new target, u: an existing one), and the target rows afterwards.
constexpr char kFound[] = "1i 2u 3u 2u 5i 6i 1u 8i 9u 9u 11i 12i ";
constexpr char kRows[] = "1=s7 2=s4 3=s3 5=s5 6=s6 8=s8 9=s10 11=s11 12=s12 20=old ";
// The same with a hook that writes target 6 while row 5 is saved.
constexpr char kFoundWithHook[] = "1i 2u 3u 2u 5i 6u 1u 8i 9u 9u 11i 12i ";

// The target's key fed by the source's ID, and NAME by NAME.
class IdAndName : public ORVMatchContainerUE {
public:
    void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override {
        const ORVKey& key = builder.GetTarget().GetKey(0);
        status.Add(builder.Match(u"ID", key.GetName() + u".ID", ORVMatch::Matched, 3, ORVMatch::Sync));
        status.Add(builder.Match(u"NAME", u"NAME", ORVMatch::Matched, 3, ORVMatch::Sync));
    }
};

class Watch : public ORVAlgorithmUE, public ORVClassObjectUE {
public:
    std::string found;
    int lookUps = 0;
    int writeSixAfter = 0;
    std::string targetFilter;

    void OnGetFilters(ORVStatus&, ORVClass&, ORVClass&, KXString&, KXString& target) override {
        target = KXString(orvado::FromUtf8(targetFilter));
    }
    void OnBeforeTransferObject(ORVStatus&, ORVAlgorithm&, ORVObject& source, ORVObject& target) override {
        found += std::to_string(source.GetData(u"ID").AsInteger()) + (target.IsNew() ? "i " : "u ");
    }
    void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject&) override {
        if (writeSixAfter != 0 && source.GetData(u"ID").AsInteger() == writeSixAfter) {
            ORVObject six = algorithm.GetTargetClassP()->NewObject();
            status.Add(six.SetData(u"ID", ORVData(6)));
            status.Add(six.SetData(u"NAME", ORVData(u"hook")));
            status.Add(six.Save());
        }
    }
    void OnAfterGetObject(ORVStatus&, ORVClass&, ORVObject&) override { ++lookUps; }
};

struct LookUpCase {
    const char* name;
    ORVAlgorithm::TargetMatchMode mode;
    uint32_t readBatch;
    const char* targetFilter;
    int writeSixAfter;
};

// A SQLite source table SRC (SEQ, ID, NAME) and a target table on the database of the parameter, both
// opened through the adapter and matched by IdAndName.
class SourceAndTarget : public BothDatabases {
protected:
    void SetUp() override {
        BothDatabases::SetUp();
        ORVAdapter::gGetError(true);
        from.Connect().Execute(
            u"create table SRC (SEQ integer not null primary key, ID integer, NAME varchar(40))");
    }
    void TearDown() override {
        Disconnect();
        ORVAdapter::gGetError(true);
        BothDatabases::TearDown();
    }
    void Connect(const std::u16string& target) {
        in = oledbtest::Connect(*ref.adapter, from, u"in");
        out = oledbtest::Connect(*ref.adapter, *db, u"out");
        ASSERT_TRUE(in->IsValid() && out->IsValid()) << TextOf(ORVAdapter::gGetError(true));
        items = in->GetClassP(u"SRC");
        copies = out->GetClassP(target.c_str());
        ASSERT_TRUE(items && copies);
        IdAndName couple;
        ORVMatchContainer::UE().Advise(&couple);
        ASSERT_NE(ORVMatchContainer::gMatchClass(items, copies, false), nullptr);
        ORVMatchContainer::UE().UnAdvise(&couple);
        ASSERT_TRUE(ORVAdapter::gGetError(true).IsOk());
    }
    void Disconnect() {
        if (items && copies) {
            ORVMatchContainer::gUnmatchClass(items, copies);
        }
        items = copies = nullptr;
        for (KXSmartPtr<OleDBConnection>* c : {&in, &out}) {
            if (*c) {
                (*c)->Close();
            }
            *c = nullptr;
        }
    }
    void AddSources(const std::vector<int>& ids) {
        orvado::Connection source = from.Connect();
        for (size_t i = 0; i < ids.size(); ++i) {
            const std::u16string n = orvado::FromUtf8(std::to_string(i + 1));
            source.Execute(u"insert into SRC values (" + n + u", " +
                           orvado::FromUtf8(std::to_string(ids[i])) + u", 's" + n + u"')");
        }
    }

    adotest::TestDatabase from{Db::SQLite};
    AdapterRef ref;
    KXSmartPtr<OleDBConnection> in;
    KXSmartPtr<OleDBConnection> out;
    ORVClass* items = nullptr;
    ORVClass* copies = nullptr;
};

class TransferLookUps : public SourceAndTarget {
protected:
    void SetUp() override {
        SourceAndTarget::SetUp();
        AddSources(std::vector<int>(std::begin(kSourceIds), std::end(kSourceIds)));
        conn.Execute(u"create table TGT (ID integer not null primary key, NAME varchar(40))");
        for (const char16_t* id : {u"2", u"3", u"9", u"20"}) {
            conn.Execute(u"insert into TGT values (" + std::u16string(id) + u", 'old')");
        }
        Connect(u"TGT");
    }
    std::string Rows() {
        std::string rows;
        for (orvado::Recordset rs = conn.Execute(u"select ID, NAME from TGT order by ID"); !rs.Eof();
             rs.MoveNext()) {
            rows += adotest::Text(rs[0].GetValue()) + "=" + adotest::Text(rs[1].GetValue()) + " ";
        }
        return rows;
    }
};

TEST_P(TransferLookUps, FindTheTargetsThatLookUpsOneByOneFind) {
    const LookUpCase cases[] = {
        {"mode 2, read batches of 4", ORVAlgorithm::KeyMatch, 4, "", 0},
        {"mode 2, one read batch", ORVAlgorithm::KeyMatch, 100, "", 0},
        {"mode 2, a hook writes a target of the read batch", ORVAlgorithm::KeyMatch, 100, "", 5},
        {"mode 3", ORVAlgorithm::PreloadedKeyMatch, 4, "", 0},
        {"mode 3, target 9 not preloaded", ORVAlgorithm::PreloadedKeyMatch, 4, "ID < 9", 0},
        {"mode 3, a hook writes a target", ORVAlgorithm::PreloadedKeyMatch, 4, "", 5},
    };
    for (const LookUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        conn.Execute(u"delete from TGT where ID <> 2 and ID <> 3 and ID <> 9 and ID <> 20");
        conn.Execute(u"update TGT set NAME = 'old'");
        Watch watch;
        watch.targetFilter = c.targetFilter;
        watch.writeSixAfter = c.writeSixAfter;
        uint32_t resume = 0;
        ORVAlgorithm transfer(c.readBatch, 5, resume);
        transfer.SetTargetMatchMode(c.mode);
        transfer.UE().Advise(&watch);
        copies->ObjectUE().Advise(&watch);
        SqlCapture sql;
        bool flushed = false;
        const ORVStatus result = transfer.DataTransfer(*items, *copies, nullptr, flushed);
        copies->ObjectUE().UnAdvise(&watch);
        transfer.UE().UnAdvise(&watch);

        EXPECT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(watch.found, c.writeSixAfter ? kFoundWithHook : kFound);
        EXPECT_EQ(watch.lookUps, 12);
        int records[4] = {0, 0, 0, 0};
        for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) {
            EXPECT_TRUE(record.status.IsOk()) << TextOf(record.status);
            ++records[record.action];
        }
        EXPECT_EQ(records[ORV::Insert], c.writeSixAfter ? 5 : 6);
        EXPECT_EQ(records[ORV::Update], c.writeSixAfter ? 7 : 6);
        const std::string rows = Rows();
        EXPECT_EQ(rows, kRows);
        // Fewer queries than objects: the look-ups are answered from what was read before.
        const size_t keyed =
            CountStarting(sql.texts, "SELECT \"ID\", \"NAME\" FROM \"TGT\" WHERE") +
            CountStarting(sql.texts, kByIndex);
        if (c.mode == ORVAlgorithm::KeyMatch) {
            EXPECT_LT(keyed, 12u);
            EXPECT_GT(keyed, 0u);
        } else if (*c.targetFilter == 0 && c.writeSixAfter == 0) {
            EXPECT_EQ(keyed, 0u);
        }
    }
}

// A rerun with the CRC file over read batches that mix changed and unchanged objects: only the changed
// ones are looked up and written, and an unchanged one later in the walk does not write its target
// again (SEQ 4 and 11 hold the targets that SEQ 2 and 10 changed).
TEST_P(TransferLookUps, ARerunWithTheCrcFileTransfersOnlyTheChangedObjects) {
    // As the server does: a saved target goes into its source's CRC record, which is then kept.
    struct Referenced : public ORVAlgorithmUE {
        void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject&, ORVObject& target) override {
            if (!status.IsError()) {
                algorithm.AddObjectToReferencedList(target);
            }
        }
    } referenced;
    const KXString crcFile(orvado::FromUtf8(from.File() + ".crc"));
    auto run = [&](ORVAlgorithm::DataTransferMode mode, Watch& watch) {
        uint32_t resume = 0;
        ORVAlgorithm transfer(4, 5, resume);
        transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
        transfer.SetDataTransferMode(mode);
        transfer.crcFilePath = crcFile;
        transfer.UE().Advise(&watch);
        transfer.UE().Advise(&referenced);
        copies->ObjectUE().Advise(&watch);
        bool flushed = false;
        const ORVStatus result = transfer.DataTransfer(*items, *copies, nullptr, flushed);
        copies->ObjectUE().UnAdvise(&watch);
        transfer.UE().UnAdvise(&referenced);
        transfer.UE().UnAdvise(&watch);
        EXPECT_TRUE(result.IsOk()) << TextOf(result);
    };
    Watch full;
    run(ORVAlgorithm::FullTransfer, full);
    ASSERT_EQ(full.found, kFound);
    from.Connect().Execute(u"update SRC set NAME = 'x' || SEQ where SEQ in (2, 10)");
    Watch rerun;
    run(ORVAlgorithm::CrcSkip, rerun);
    EXPECT_EQ(rerun.found, "2u 9u ");
    EXPECT_EQ(rerun.lookUps, 2);
    EXPECT_EQ(Rows(), "1=s7 2=x2 3=s3 5=s5 6=s6 8=s8 9=x10 11=s11 12=s12 20=old ");
}

INSTANTIATE_TEST_SUITE_P(OleDB, TransferLookUps, ::testing::Values(Db::SQLite, Db::Postgres),
                         adotest::ParamName);

// ---- Look-ups read ahead ------------------------------------------------------------------------
// On native PostgreSQL the targets of the next read batch are read on a second session while the
// transfer works through the current one; elsewhere, and when that session is lost, as before. Either
// way each object finds what a look-up of its own at that moment finds.

// Keys again at distances from 1 to 9 objects behind: every fourth row repeats an earlier one.
std::vector<int> KeysAgainAtEveryDistance() {
    std::vector<int> ids;
    for (int i = 0; i < 60; ++i) {
        ids.push_back(i % 4 == 3 ? ids[static_cast<size_t>(i - 1 - (i / 4) % 9)] : 100 + i);
    }
    return ids;
}

enum class Side {
    None,
    SaveThroughTheModel,
    InsertOnAnotherSession,
    LockTheTable,
    EndTheLookUpSession,
    Stop
};

struct AheadCase {
    const char* name;
    uint32_t readBatch;
    uint32_t writeBatch;
    std::vector<int> ids;       // the source rows' target keys, in order
    std::vector<int> existing;  // targets before the run
    Side side = Side::None;     // done while the object of sequence number `sideAt` is transferred
    int sideAt = 0;
    int sideId = 0;  // the target it writes
};

// What each object must find: a target exists once it existed before, was written for an earlier
// object, or was written aside while an earlier object was transferred.
std::string Expected(const AheadCase& c) {
    std::set<int> there(c.existing.begin(), c.existing.end());
    std::string found;
    for (size_t i = 0; i < c.ids.size(); ++i) {
        found += std::to_string(c.ids[i]) + (there.count(c.ids[i]) ? "u " : "i ");
        there.insert(c.ids[i]);
        if (c.side == Side::SaveThroughTheModel || c.side == Side::InsertOnAnotherSession) {
            if (static_cast<int>(i) + 1 == c.sideAt) {
                there.insert(c.sideId);
            }
        }
    }
    return found;
}

class Steer : public ORVAlgorithmUE {
public:
    std::string found;
    std::function<void(int sequence, ORVAlgorithm&, ORVStatus&)> before;
    std::function<void(int sequence, ORVAlgorithm&, ORVStatus&)> afterSave;

    void OnBeforeTransferObject(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source,
                                ORVObject& target) override {
        found += std::to_string(source.GetData(u"ID").AsInteger()) + (target.IsNew() ? "i " : "u ");
        if (before) {
            before(source.GetData(u"SEQ").AsInteger(), algorithm, status);
        }
    }
    void OnAfterSave(ORVStatus& status, ORVAlgorithm& algorithm, ORVObject& source, ORVObject&) override {
        if (afterSave) {
            afterSave(source.GetData(u"SEQ").AsInteger(), algorithm, status);
        }
    }
};

class AheadLookUps : public SourceAndTarget {
protected:
    void SetUp() override {
        SourceAndTarget::SetUp();
        // Named for this process: the look-up session is found by what it read last.
        table = u"AHEAD" + orvado::FromUtf8(std::to_string(getpid()));
        conn.Execute(u"create table " + table + u" (ID integer not null primary key, NAME varchar(40))");
    }
    bool NativePostgres() const { return !Sqlite() && !Odbc(); }

    void Fill(const AheadCase& c) {
        from.Connect().Execute(u"delete from SRC");
        AddSources(c.ids);
        conn.Execute(u"delete from " + table);
        for (const int id : c.existing) {
            conn.Execute(u"insert into " + table + u" values (" + orvado::FromUtf8(std::to_string(id)) +
                         u", 'old')");
        }
        Connect(table);
    }
    // The transfer in match mode 2, with `steer` advised.
    ORVStatus Transfer(const AheadCase& c, Steer& steer, bool everyObjectOk = true) {
        uint32_t resume = 0;
        ORVAlgorithm transfer(c.readBatch, c.writeBatch, resume);
        transfer.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
        transfer.UE().Advise(&steer);
        bool flushed = false;
        const ORVStatus result = transfer.DataTransfer(*items, *copies, nullptr, flushed);
        transfer.UE().UnAdvise(&steer);
        for (const auto& [pair, record] : transfer.GetObjectsStatus().Get()) {
            EXPECT_TRUE(record.status.IsOk() || !everyObjectOk) << TextOf(record.status);
        }
        return result;
    }
    // Ends the look-up sessions that read the table last; answers how many.
    int EndLookUpSessions() {
        const std::u16string own = OwnBackend();
        orvado::Recordset ended = conn.Execute(
            u"select count(pg_terminate_backend(pid)) from pg_stat_activity where pid <> pg_backend_pid() "
            u"and "
            u"pid <> " +
            own + u" and query ilike '%from \"" + table + u"\"%'");
        return static_cast<int>(ended[0].GetValue().AsInt());
    }
    // Queries on the table that still run on other sessions than this test's.
    int64_t RunningLookUps() {
        orvado::Recordset running = conn.Execute(
            u"select count(*) from pg_stat_activity where pid <> pg_backend_pid() and state = 'active' and "
            u"query ilike '%" +
            table + u"%'");
        return running[0].GetValue().AsInt();
    }
    std::u16string OwnBackend() {
        auto* session = static_cast<orvado::Connection*>(out->vGetPhysicalConnection());
        return session->Execute(u"select pg_backend_pid()")[0].GetValue().ToText();
    }
    int64_t TargetRows() { return conn.Execute(u"select count(*) from " + table)[0].GetValue().AsInt(); }

    std::u16string table;
};

TEST_P(AheadLookUps, EachObjectFindsWhatItsOwnLookUpWouldFind) {
    // Read batches of 4 but where said, write batches of 100 (nothing committed) but where said.
    const std::vector<int> twelve{1, 2, 3, 4, 5, 7, 8, 9, 6, 10, 11, 12};
    const AheadCase cases[] = {
        {"a key twice in a read batch", 4, 100, {1, 2, 1, 3, 4, 5}, {}},
        {"a key two read batches on, not committed", 4, 100, {1, 2, 3, 4, 5, 6, 7, 8, 1, 9}, {}},
        {"keys again at every distance, batches of 3 and 4", 3, 4, KeysAgainAtEveryDistance(), {}},
        {"keys again at every distance, a commit per object", 3, 1, KeysAgainAtEveryDistance(), {}},
        {"targets there before", 4, 5, {2, 3, 9, 4, 20, 2, 5, 6, 7, 9, 8}, {2, 9, 20}},
        {"keys far apart", 4, 5, {7, 700, 14, 1400, 21, 7, 2100, 14, 28}, {14, 2100}},
        // 6 is looked up in the next read batch, asked before the hook wrote, and in the one after.
        {"a hook's save", 4, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 6}, {}, Side::SaveThroughTheModel, 2, 6},
        {"a hook's save, not committed", 4, 100, twelve, {}, Side::SaveThroughTheModel, 2, 6},
        {"another session's insert", 4, 100, twelve, {}, Side::InsertOnAnotherSession, 2, 6},
        // Look-ups on another session would wait for the transfer's transaction.
        {"the transfer's transaction locks the table", 4, 100, twelve, {}, Side::LockTheTable, 2},
        // Refused after the hook's save, the windows are asked again once the transfer committed.
        {"a hook's save, windows asked again after the next commit", 4, 3,
         {1, 2, 3, 4, 5, 7, 8, 9, 6, 10, 11, 12, 2, 6, 13, 14, 15, 1}, {}, Side::SaveThroughTheModel, 1, 6},
        {"a hook's save of a key asked ahead, commits inside read batches", 4, 5, twelve, {},
         Side::SaveThroughTheModel, 5, 9},
    };
    for (const AheadCase& c : cases) {
        if ((c.side == Side::InsertOnAnotherSession || c.side == Side::LockTheTable) && Sqlite()) {
            continue;  // SQLite has one writer at a time
        }
        SCOPED_TRACE(c.name);
        Fill(c);
        Steer steer;
        const std::u16string sideId = orvado::FromUtf8(std::to_string(c.sideId));
        steer.afterSave = [&](int sequence, ORVAlgorithm& algorithm, ORVStatus& status) {
            if (c.side == Side::SaveThroughTheModel && sequence == c.sideAt) {
                ORVObject written = algorithm.GetTargetClassP()->NewObject();
                status.Add(written.SetData(u"ID", ORVData(c.sideId)));
                status.Add(written.SetData(u"NAME", ORVData(u"hook")));
                status.Add(written.Save());
            }
        };
        steer.before = [&](int sequence, ORVAlgorithm&, ORVStatus&) {
            if (c.side == Side::InsertOnAnotherSession && sequence == c.sideAt) {
                conn.Execute(u"insert into " + table + u" values (" + sideId + u", 'aside')");
            }
            if (c.side == Side::LockTheTable && sequence == c.sideAt) {
                static_cast<orvado::Connection*>(out->vGetPhysicalConnection())
                    ->Execute(u"lock table " + table + u" in access exclusive mode");
            }
        };
        const size_t threads = ThreadsOfProcess();
        const ORVStatus result = Transfer(c, steer);
        EXPECT_TRUE(result.IsOk()) << TextOf(result);
        EXPECT_EQ(steer.found, Expected(c));
        std::set<int> keys(c.ids.begin(), c.ids.end());
        keys.insert(c.existing.begin(), c.existing.end());
        if (c.side == Side::SaveThroughTheModel || c.side == Side::InsertOnAnotherSession) {
            keys.insert(c.sideId);
        }
        EXPECT_EQ(TargetRows(), static_cast<int64_t>(keys.size()));
        // No worker outlives the transfer.
        EXPECT_TRUE(Eventually([&] { return ThreadsOfProcess() == threads; }));
        Disconnect();
    }
}

TEST_P(AheadLookUps, ALookUpSessionEndedMidwayGivesWayToTheConnectionsOwn) {
    if (!NativePostgres()) {
        GTEST_SKIP() << "only native PostgreSQL has a look-up session";
    }
    const AheadCase c{"", 4, 5, KeysAgainAtEveryDistance(), {101, 140}, Side::EndTheLookUpSession, 10, 0};
    Fill(c);
    Steer steer;
    int ended = 0;
    steer.before = [&](int sequence, ORVAlgorithm&, ORVStatus&) {
        if (sequence == c.sideAt) {
            ended = EndLookUpSessions();
        }
    };
    const ORVStatus result = Transfer(c, steer);
    EXPECT_TRUE(result.IsOk()) << TextOf(result);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(steer.found, Expected(c));
    // The next transfer on the connection finds every target, without a look-up session.
    steer.found.clear();
    steer.before = nullptr;
    EXPECT_TRUE(Transfer(c, steer).IsOk());
    std::string again;
    for (const int id : c.ids) {
        again += std::to_string(id) + "u ";
    }
    EXPECT_EQ(steer.found, again);
    EXPECT_EQ(EndLookUpSessions(), 0);
}

TEST_P(AheadLookUps, ATransferThatStopsLeavesNoLookUpRunning) {
    const AheadCase c{"", 3, 100, KeysAgainAtEveryDistance(), {}, Side::Stop, 8, 0};
    Fill(c);
    Steer steer;
    steer.before = [&](int sequence, ORVAlgorithm&, ORVStatus& status) {
        if (sequence == c.sideAt) {
            status.Add(ORVErrorFromMessage(ORVStatusNumber::StopTransfer));
        }
    };
    const size_t threads = ThreadsOfProcess();
    const ORVStatus result = Transfer(c, steer, false);
    EXPECT_TRUE(result.Is(ORVStatusNumber::StopTransfer)) << TextOf(result);
    EXPECT_TRUE(Eventually([&] { return ThreadsOfProcess() == threads; }));
    if (!Sqlite()) {
        EXPECT_EQ(RunningLookUps(), 0);
    }
}

// SELECTs given by their texts.
std::vector<OleDBLookUpTicket::Maker> Made(std::vector<std::u16string> texts) {
    std::vector<OleDBLookUpTicket::Maker> made;
    for (std::u16string& text : texts) {
        made.push_back([text = std::move(text)] { return OleDBLookUpSelect{text, {}}; });
    }
    return made;
}

// The session itself: SELECTs in order, settings that keep its literals and its view of the rows
// those of the connection's own session, and a close that ends what runs.
TEST_P(AheadLookUps, TheLookUpSessionReadsAsTheConnectionsOwnAndClosesWithIt) {
    const auto settings = [&](const std::u16string& more) {
        std::u16string text = db->ConnectionString();
        if (NativePostgres()) {
            text.insert(text.find(u'}', text.find(u"ConnSettings={")), u"; " + more);
        }
        orvado::Connection session;
        session.Open(text, db->User(), db->Password());
        return session;
    };
    const auto texts = [](const OleDBLookUpTicket::Rows* rows) {
        std::string all;
        for (const std::vector<orvado::Value>& row : rows ? *rows : OleDBLookUpTicket::Rows()) {
            for (const orvado::Value& value : row) {
                all += adotest::Text(value) + " ";
            }
        }
        return rows ? all : std::string("none");
    };
    {
        OleDBLookUps lookUps;
        orvado::Connection own = settings(u"set standard_conforming_strings to off");
        std::shared_ptr<OleDBLookUpTicket> ticket =
            lookUps.Submit(own, Made({u"select 1, 'a\\b'", u"select 2 union all select 3"}));
        ASSERT_EQ(ticket != nullptr, NativePostgres());
        if (!ticket) {
            return;
        }
        EXPECT_EQ(texts(ticket->Wait(1)), "2 3 ");
        EXPECT_EQ(texts(ticket->Wait(0)), "1 a\\b ");
    }
    {
        // Another isolation would show other rows than the connection's own session sees.
        OleDBLookUps lookUps;
        EXPECT_EQ(lookUps.Submit(settings(u"set default_transaction_isolation to 'repeatable read'"),
                                 Made({u"select 1"})),
                  nullptr);
    }
    OleDBLookUps lookUps;
    const orvado::Connection own = db->Connect();
    const std::u16string sleep = u"select pg_sleep(600), " + orvado::FromUtf8(std::to_string(getpid()));
    std::shared_ptr<OleDBLookUpTicket> ticket = lookUps.Submit(own, Made({sleep, u"select 1"}));
    ASSERT_NE(ticket, nullptr);
    const std::u16string running =
        u"select count(*) from pg_stat_activity where state = 'active' and query = '" + sleep + u"'";
    while (conn.Execute(running)[0].GetValue().AsInt() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lookUps.Close();
    EXPECT_EQ(texts(ticket->Wait(0)), "none");
    EXPECT_EQ(texts(ticket->Wait(1)), "none");
    EXPECT_EQ(lookUps.Submit(own, Made({u"select 1"})), nullptr);
    EXPECT_EQ(conn.Execute(running)[0].GetValue().AsInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(OleDB, AheadLookUps, ::testing::Values(Db::SQLite, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);

}  // namespace
