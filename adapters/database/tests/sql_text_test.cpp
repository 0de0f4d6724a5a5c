// The statements and literals the adapter writes, for every provider kind, as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "Ado.h"
#include "ChildScenario.h"
#include "OleDBObject.h"
#include "OleDBSqlText.h"
#include "OleDBTransaction.h"
#include "WinTime.h"

using namespace orvoledb;
using orvado::DialectKind;

namespace {

// Comparing as UTF-8 makes gtest show a failed statement as readable text.
std::string U8(std::u16string_view s) {
    return orvado::ToUtf8(s);
}

// Oracle, SQL Server and Informix are provider kinds of their own and need no dialect here. With
// Other, the dialect in the second field decides how statements and literals are written.
const OleDBSqlForm kOracle{OleDBProviderKind::Oracle};
const OleDBSqlForm kSqlServer{OleDBProviderKind::SqlServer};
const OleDBSqlForm kInformix{OleDBProviderKind::Informix};
const OleDBSqlForm kSqlite{OleDBProviderKind::Other, DialectKind::SQLite};
const OleDBSqlForm kPostgres{OleDBProviderKind::Other, DialectKind::PostgreSQL};
const OleDBSqlForm kUnknown{OleDBProviderKind::Other, DialectKind::Other};
// The third field asks for square brackets around table names. The tests below that set a quote
// character leave it false and use the fourth field.
const OleDBSqlForm kBrackets{OleDBProviderKind::Other, DialectKind::Other, true};

// Literals are written in local time. Reading the text in the local zone and writing it again
// gives the same digits, so the expected texts hold whatever the machine's zone is.
KXDateTime Local(const char16_t* text) {
    return KXDateTime(KXString(text), KXDateTime::localTimeZone);
}

// A form without a literal for the value gives no text at all. "(none)" keeps that apart from an
// empty literal in the tables below.
std::string Literal(const OleDBSqlForm& form, const ORVData& value) {
    const auto literal = OleDBLiteral(form, value);
    return literal ? U8(*literal) : "(none)";
}

}  // namespace

// Names are quoted in the database's way with their spelling kept; the kinds of their own keep theirs.
TEST(OleDBSqlText, NamesAreQuotedInTheDatabasesWay) {
    // A quote character inside a name is doubled: say "hi" becomes "say ""hi""". A semicolon or a
    // blank needs no change, as the surrounding quotes make it part of the name. Without a quote
    // character, as with kOracle, order is written bare.
    const OleDBSqlForm quoted{OleDBProviderKind::Other, DialectKind::PostgreSQL, false, u'"'};
    const OleDBSqlForm backticks{OleDBProviderKind::Other, DialectKind::Other, false, u'`'};
    const struct {
        std::u16string actual;
        const char* expected;
    } rows[] = {
        {OleDBName(quoted, u"Orders"), "\"Orders\""},
        {OleDBName(quoted, u"t; drop table victim; --"), "\"t; drop table victim; --\""},
        {OleDBName(quoted, u"say \"hi\""), "\"say \"\"hi\"\"\""},
        {OleDBName(backticks, u"a`b"), "`a``b`"},
        {OleDBName(kOracle, u"order"), "order"},
        {OleDBCountText(quoted, u"my table", u""), "select count(*) from \"my table\""},
        {OleDBDeleteText(quoted, u"order", u"\"id\" = 1"), "delete from \"order\" where \"id\" = 1"},
        {OleDBSelectText(quoted, u"order", {u"\"select\""}, u"", u"", false), "select \"select\" from \"order\""},
        {OleDBTableName(kBrackets, u"T"), "[T]"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(U8(r.actual), r.expected);
    }
}

TEST(OleDBSqlText, SelectCountAndDeletePerKind) {
    // These are handed over as finished text and appear in the select list unchanged. Quoting a
    // column is the caller's part, as the "select" column in the test above shows.
    const std::vector<std::u16string> ab{u"A", u"B"};
    // The lock flag changes a different place for each kind: SQL Server gets its hint straight
    // after the table, Oracle and PostgreSQL a clause at the very end, SQLite and Informix
    // nothing. Blanks belong to the expected text, such as the one after "for update". An empty
    // condition or order leaves its keyword out.
    const struct {
        const char* what;
        std::u16string actual;
        const char16_t* expected;
    } rows[] = {
        {"SQL Server lock: two blanks before where", OleDBSelectText(kSqlServer, u"T", ab, u"C", u"D", true),
         u"select A, B from T WITH (UPDLOCK)  where C order by D"},
        {"Oracle lock after the order", OleDBSelectText(kOracle, u"T", ab, u"C", u"D", true),
         u"select A, B from T where C order by D for update "},
        {"no lock clause on Informix", OleDBSelectText(kInformix, u"T", ab, u"", u"", true),
         u"select A, B from T"},
        {"PostgreSQL lock after the order", OleDBSelectText(kPostgres, u"T", ab, u"C", u"D", true),
         u"select A, B from T where C order by D for update "},
        {"no lock clause on SQLite", OleDBSelectText(kSqlite, u"T", ab, u"C", u"", true),
         u"select A, B from T where C"},
        {"brackets", OleDBSelectText(kBrackets, u"T", ab, u"", u"D", false),
         u"select A, B from [T] order by D"},
        {"count", OleDBCountText(kSqlite, u"T", u"A > 1"), u"select count(*) from T where A > 1"},
        {"count in brackets", OleDBCountText(kBrackets, u"T", u""), u"select count(*) from [T]"},
        {"delete never in brackets", OleDBDeleteText(kBrackets, u"T", u""), u"delete T"},
        {"delete on SQL Server", OleDBDeleteText(kSqlServer, u"T", u"A = 1"), u"delete T where A = 1"},
        {"delete on Oracle", OleDBDeleteText(kOracle, u"T", u""), u"delete T"},
        {"delete on SQLite", OleDBDeleteText(kSqlite, u"T", u""), u"delete from T"},
        {"delete on PostgreSQL", OleDBDeleteText(kPostgres, u"T", u"A = 1"), u"delete from T where A = 1"},
        {"Oracle row lock", *OleDBLockText(kOracle, u"T", u"C"),
         u"SELECT * FROM T WHERE C FOR UPDATE NOWAIT"},
        {"Oracle row lock without condition", *OleDBLockText(kOracle, u"T", u""),
         u"SELECT * FROM T  FOR UPDATE NOWAIT"},
        {"SQL Server row lock", *OleDBLockText(kSqlServer, u"T", u"C"),
         u"SELECT * FROM T WITH (UPDLOCK) WHERE C"},
        {"Oracle long texts", OleDBLongTextSelect(u"T", ab, u"ID = 7"), u"select A, B from T where ID = 7"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(U8(r.actual), U8(r.expected)) << r.what;
    }
    // No text means that the database has no statement for locking a row. The rows above read the
    // result directly, which is allowed just because Oracle and SQL Server do return one.
    EXPECT_FALSE(OleDBLockText(kInformix, u"T", u"C"));
    EXPECT_FALSE(OleDBLockText(kSqlite, u"T", u"C"));
}

TEST(OleDBSqlText, LiteralsOfEachType) {
    const KXDateTime june = Local(u"2024/06/10 06:13:20");
    // A float is written with the digits it needs: 0.12345678901234566 keeps all 17, while
    // 1.23456789 is not padded. A boolean is 1 or 0 except on PostgreSQL, which takes true. A date
    // has a form for each known database and none for Informix or an unknown one.
    const struct {
        const char* what;
        OleDBSqlForm form;
        ORVData value;
        const char* expected;
    } rows[] = {
        {"quotes doubled, backslash as it is", kPostgres, ORVData(u"O'Ne\\il"), "'O''Ne\\il'"},
        {"integer", kSqlite, ORVData(42), "42"},
        {"null", kSqlite, ORVData(0, ORV::Null), "Null"},
        {"17 significant digits", kSqlite, ORVData(0.12345678901234566), "0.12345678901234566"},
        {"small float", kPostgres, ORVData(1e-7), "1e-07"},
        {"float round trip", kSqlServer, ORVData(1.23456789), "1.23456789"},
        {"boolean", kSqlite, ORVData(true), "1"},
        {"boolean on SQL Server", kSqlServer, ORVData(false), "0"},
        {"boolean on PostgreSQL", kPostgres, ORVData(true), "true"},
        {"Oracle date", kOracle, ORVData(june), "to_date('2024/06/10 06:13:20','YYYY/MM/DD HH24:MI:SS')"},
        {"SQL Server date", kSqlServer, ORVData(june), "CONVERT(datetime, '2024/06/10 06:13:20', 120)"},
        {"SQLite date", kSqlite, ORVData(june), "'2024-06-10 06:13:20'"},
        {"PostgreSQL date", kPostgres, ORVData(june), "TIMESTAMP '2024-06-10 06:13:20'"},
        {"date before 1970", kPostgres, ORVData(Local(u"1901/02/03 04:05:06")),
         "TIMESTAMP '1901-02-03 04:05:06'"},
        {"date after 2038", kSqlite, ORVData(Local(u"2100/12/31 23:59:59")), "'2100-12-31 23:59:59'"},
        {"no date on an unknown DBMS", kUnknown, ORVData(june), "(none)"},
        {"no date on Informix", kInformix, ORVData(june), "(none)"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Literal(r.form, r.value), r.expected) << r.what;
    }
}

TEST(OleDBSqlText, StatementsKeepLiteralAndBoundFormsTogether) {
    OleDBStatementText key;
    // One call builds two versions side by side: the text with literals, and the text with
    // question marks whose values are kept in the same order.
    key.AddKeyCondition(kSqlite, {u"ID", u"NAME"}, {ORVData(7), ORVData(u"O'Neil")});
    EXPECT_EQ(U8(key.Text()), "ID = 7 AND NAME = 'O''Neil'");
    EXPECT_EQ(U8(key.BoundText()), "ID = ? AND NAME = ?");
    ASSERT_EQ(key.Values().size(), 2u);
    // The bound value holds the single quote as given. Doubling it belongs to the literal form and
    // would change the data here.
    EXPECT_EQ(key.Values()[1], orvado::Value(u"O'Neil"));
    EXPECT_FALSE(key.LacksDateLiteral());
    // Made this way the object writes the same literal text but collects no values, so it serves
    // for showing a statement and not for running it bound.
    OleDBStatementText shown(OleDBStatementText::LiteralOnly{});
    shown.AddKeyCondition(kSqlite, {u"ID", u"NAME"}, {ORVData(7), ORVData(u"O'Neil")});
    EXPECT_EQ(shown.Text(), key.Text());
    EXPECT_TRUE(shown.Values().empty());

    OleDBStatementText nulls;
    // In a condition a null must be written as "is Null", since SQL's "= Null" is never true. No
    // value is bound for it, so the two columns leave a single question mark.
    nulls.AddKeyCondition(kSqlServer, {u"ID", u"NAME"}, {ORVData(7), ORVData(0, ORV::Null)});
    EXPECT_EQ(U8(nulls.Text()), "ID = 7 AND NAME is Null");
    EXPECT_EQ(U8(nulls.BoundText()), "ID = ? AND NAME is Null");

    // A null value written by a statement is bound, so that its statement stays the same.
    OleDBStatementText value;
    // Text given to Add goes into both versions alike; AddValue is where they part, into Null and
    // a question mark.
    value.Add(u"values (");
    value.AddValue(kPostgres, ORVData(0, ORV::Null));
    value.Add(u")");
    EXPECT_EQ(U8(value.Text()), "values (Null)");
    EXPECT_EQ(U8(value.BoundText()), "values (?)");
    ASSERT_EQ(value.Values().size(), 1u);
    // The null takes its place among the bound values. Leaving it out would make their number
    // differ from the number of question marks.
    EXPECT_TRUE(value.Values()[0].IsNull());

    // An unknown DBMS has no date literal: the text keeps an empty one, and the caller says so.
    OleDBStatementText date;
    date.AddKeyCondition(kUnknown, {u"D"}, {ORVData(Local(u"2024/06/10 06:13:20"))});
    EXPECT_EQ(U8(date.Text()), "D = ");
    // "D = " is no complete condition, so the flag has to be asked before the literal text is
    // used. For the SQLite key above it stayed false.
    EXPECT_TRUE(date.LacksDateLiteral());
}

// The write queue names rows by the hash of their key's literals, hashed without writing them.
TEST(OleDBSqlText, LiteralsAreHashedAsTheirTexts) {
    // The values sit at the edges of each type. The smallest integer is written as a subtraction
    // because 2147483648 does not fit an int. The texts cover quotes alone, nothing at all, and a
    // character that takes two UTF-16 units.
    const std::vector<ORVData> values = {ORVData(7),
                                         ORVData(0),
                                         ORVData(2147483647),
                                         ORVData(-2147483647 - 1),
                                         ORVData(u"O'Neil"),
                                         ORVData(u"''"),
                                         ORVData(u""),
                                         ORVData(u"\u00C4rger \U0001F600"),
                                         ORVData(0.1),
                                         ORVData(-0.0),
                                         ORVData(1.7976931348623157e308),
                                         ORVData(true),
                                         ORVData(false),
                                         ORVData(0, ORV::Null),
                                         ORVData(Local(u"2024/06/10 06:13:20")),
                                         ORVData(int64_t{90}, ORV::Duration)};
    constexpr uint64_t kSeed = 0xcbf29ce484222325ULL;
    // Five forms with sixteen values give eighty comparisons. kUnknown is among them because its
    // date has no literal.
    for (const OleDBSqlForm& form : {kSqlite, kPostgres, kSqlServer, kOracle, kUnknown}) {
        for (const ORVData& value : values) {
            const std::optional<std::u16string> literal = OleDBLiteral(form, value);
            // The hash must equal that of the written literal, or a row would go by two different
            // names. Where there is no literal, nothing is hashed and the seed comes back
            // unchanged.
            EXPECT_EQ(OleDBLiteralHash(form, value, kSeed),
                      literal ? OleDBRowKeyHash(*literal, kSeed) : kSeed)
                << (literal ? U8(*literal) : "(none)");
        }
    }
}

TEST(OleDBSqlText, LongTextsGoInPiecesOfAtMost65535) {
    const std::u16string five(5000, u'x');
    const std::u16string seventy(70000, u'y');
    EXPECT_EQ(OleDBChunks(five).size(), 1u);
    // 70000 characters are cut at the limit: 65535 in the first piece, and the remaining 4465 in
    // the second.
    const auto pieces = OleDBChunks(seventy);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 65535u);
    EXPECT_EQ(pieces[1].size(), 4465u);
    // An empty text gives no piece, not one empty piece, so a loop over the pieces does nothing
    // for it.
    EXPECT_TRUE(OleDBChunks(u"").empty());
}

namespace {

// The local time as the zone itself converts the instant, field by field.
std::optional<orvado::Timestamp> ZoneLocalTime(int64_t instant) {
    // This is the reference the adapter's own conversion is measured against. It gives nothing for
    // an instant that is not valid, that the zone cannot convert, or whose local time is no valid
    // Timestamp.
    const KXDateTime value(instant);
    tm local{};
    if (!value.IsValid() || !value.ConvertToTzSpecificLocalTime(KXDateTime::localTimeZone, local)) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, hence the two corrections.
    const orvado::Timestamp t{local.tm_year + 1900,
                              static_cast<uint32_t>(local.tm_mon + 1),
                              static_cast<uint32_t>(local.tm_mday),
                              static_cast<uint32_t>(local.tm_hour),
                              static_cast<uint32_t>(local.tm_min),
                              static_cast<uint32_t>(local.tm_sec),
                              0};
    return t.IsValid() ? std::optional<orvado::Timestamp>(t) : std::nullopt;
}

}  // namespace

// Every instant of a few years, and each second around the zone's changes, comes out as the zone
// converts it, however often the same hour or minute was met before.
ORV_CHILD_SCENARIO(local_times_across_changes) {
    int checked = 0;
    int wrong = 0;
    const auto check = [&](int64_t instant) {
        ++checked;
        // Both sides are optional, so they also agree when neither has a local time. One empty
        // side against a filled one counts as wrong.
        if (OleDBLocalTimestamp(KXDateTime(instant)) != ZoneLocalTime(instant)) {
            // All errors are counted, but just the first five are printed, so a broken conversion
            // does not flood the output.
            if (++wrong <= 5) {
                std::printf("wrongAt=%lld\n", static_cast<long long>(instant));
            }
        }
    };
    // 1650 lies before the years the zone's rules are worked out for, 1965 before 1970.
    for (const int64_t yearStart : {int64_t{-10099766400}, int64_t{-157766400}, int64_t{1704067200}}) {
        // 366 days cover the whole of 2024, a leap year, and reach one day into the next year for
        // the other two.
        constexpr int64_t kYear = 366 * 86400;
        // 1733 shares no factor with 3600, so 3600 steps meet each second of the hour once. A year
        // has about 18248 steps, which is some five rounds.
        constexpr int64_t kStride = 1733;  // meets every second of the minute and hour in turn
        std::optional<int64_t> before;
        for (int64_t at = yearStart; at < yearStart + kYear; at += kStride) {
            const auto local = ZoneLocalTime(at);
            // The zone's offset, found by reading the local fields as if they were UTC and taking
            // the instant away. For the first instant of 2024 in CET the local time is 01:00, so
            // the shift is 3600.
            const int64_t shift = local
                                      ? orvwin::DaysFromCivil(local->year, local->month, local->day) * 86400 +
                                            local->hour * 3600 + local->minute * 60 + local->second - at
                                      : 0;
            // The first step of a year has nothing to compare with. Later, a different offset
            // means that the change lies within the last 1733 seconds; with an hour added at
            // either end, 8934 seconds are checked in each direction.
            if (before && *before != shift) {
                // A change lies between the two: each second around it, once on the way up, once back.
                for (int64_t s = at - kStride - 3600; s <= at + 3600; ++s) {
                    check(s);
                }
                // Going back asks for earlier instants after later ones, which would show an hour
                // or minute remembered from the wrong side of the change.
                for (int64_t s = at + 3600; s >= at - kStride - 3600; --s) {
                    check(s);
                }
            }
            // Kept at every step, so one change starts the close check once and not again at each
            // later step.
            before = shift;
            check(at);
        }
    }
    for (const int64_t edge : {KXDateTime::minimum, KXDateTime::maximum}) {
        // 90000 seconds are 25 hours, more than the zones used here differ from UTC. The range
        // thus takes in instants outside the limits and valid ones whose local time falls into the
        // next or previous year. A step of 61 moves the second and the minute together.
        for (int64_t s = edge - 90000; s <= edge + 90000; s += 61) {
            check(s);
        }
    }
    std::printf("checked=%d\nwrong=%d\n", checked, wrong);
    return 0;
}

TEST(OleDBSqlText, LocalTimesAreTheZonesAtEveryInstant) {
    // Changes on whole hours, none, on whole minutes with a half-hour offset, in the southern
    // hemisphere, and at a second past the minute.
    for (const char* zone :
         {"TZ=CET-1CEST,M3.5.0,M10.5.0/3", "TZ=<+0530>-5:30", "TZ=NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01",
          "TZ=AEST-10AEDT,M10.1.0,M4.1.0/3", "TZ=CET-1CEST,M3.5.0/2:00:01,M10.5.0/3:00:01"}) {
        // The zone applies to the child process alone, so the five runs do not disturb each other.
        // In these texts the sign is turned round: CET-1 is one hour ahead of UTC, NST3:30 three
        // and a half hours behind.
        const orvtest::ChildResult result = orvtest::RunScenario("local_times_across_changes", {zone});
        ASSERT_EQ(result.exitCode, 0) << zone << "\n" << result.err;
        auto values = result.Values();
        EXPECT_EQ(values["wrong"], "0") << zone << "\n" << result.out;
        // Without a lower limit a child that checked nothing would pass with no errors. The three
        // yearly walks alone make more than 54000 checks, so the limit leaves ample room.
        EXPECT_GT(std::stoi(values["checked"]), 30000) << zone;
    }
}
