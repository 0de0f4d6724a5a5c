// Values, type codes, dialect forms and masked connection strings: what needs no database.
#include <gtest/gtest.h>

#include "Ado.h"
#include "AdoTestDb.h"

namespace {

using namespace orvado;
using adotest::U8;

// The kind is part of a value: it decides which accessor answers, and it takes part in equality.
TEST(AdoValue, KindsAndStrictAccess) {
    EXPECT_TRUE(Value().IsEmpty());
    EXPECT_TRUE(Value::Null().IsNull());
    EXPECT_EQ(Value(true).Kind(), ValueKind::Bool);
    EXPECT_EQ(Value(42).AsInt(), 42);
    // 1 << 40 needs 41 bits, so a path that narrowed integers to 32 bits would be caught here. The
    // shift starts from int64_t because shifting a 32-bit int by 40 is undefined.
    EXPECT_EQ(Value(int64_t{1} << 40).AsInt(), int64_t{1} << 40);
    EXPECT_EQ(Value(2.5).AsDouble(), 2.5);
    EXPECT_EQ(Value(u"x").AsText(), u"x");
    EXPECT_EQ(Value(Timestamp{1850, 3, 4}).AsTimestamp().year, 1850);
    // Asking for another kind is an error, never a silent conversion.
    try {
        (void)Value(u"12").AsInt();
        // FAIL leaves the test at once. Without it, an accessor that returned normally would skip
        // the handler and the test would pass unnoticed.
        FAIL() << "a text answered as an integer";
    } catch (const DbError& e) {
        // EXPECT_THROW would check only the type of the exception; catching it by hand lets the
        // error number be compared too.
        EXPECT_EQ(e.Number(), hresult::TypeMismatch);
    }
    EXPECT_THROW((void)Value::Null().AsText(), DbError);
    // In plain C++ 1 == 1.0 holds, but here an integer and a double differ even when their amounts
    // are equal.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(), Value::Null());
}

// Signed 32-bit seconds counted from 1970 reach only from 1901 to 2038, so 1850 and 2100 need a
// calendar that does not pass through them.
TEST(AdoValue, TimestampsOutsideThe32BitRange) {
    struct Case {
        Timestamp t;
        bool valid;
        const char* text;
    };
    // The last field counts nanoseconds: 123000000 prints as .123 and 1000 as .000001, with
    // trailing zeros dropped and no point at all for 0. 2000 is a leap year because 400 divides
    // it; 1900 is not, so its 29 February is invalid.
    for (const Case& c : {
             Case{{1850, 3, 4, 5, 6, 7, 0}, true, "1850-03-04 05:06:07"},
             Case{{2100, 12, 31, 23, 59, 59, 123000000}, true, "2100-12-31 23:59:59.123"},
             Case{{2000, 2, 29, 0, 0, 0, 1000}, true, "2000-02-29 00:00:00.000001"},
             Case{{1900, 2, 29, 0, 0, 0, 0}, false, "1900-02-29 00:00:00"},
             Case{{2024, 13, 1, 0, 0, 0, 0}, false, "2024-13-01 00:00:00"},
             Case{{2024, 1, 1, 24, 0, 0, 0}, false, "2024-01-01 24:00:00"},
         }) {
        EXPECT_EQ(c.t.IsValid(), c.valid) << c.text;
        // Text is expected for the invalid cases too: ToText writes the fields as they stand, so a
        // caller that needs a real date must ask IsValid first.
        EXPECT_EQ(U8(c.t.ToText()), c.text);
    }
}

TEST(AdoValue, Utf8KeepsSurrogatePairs) {
    // Covers UTF-8 sequences of one, two, three and four bytes; the last character takes two
    // UTF-16 units, which must be joined before encoding.
    const std::u16string text = u"Gr\u00FC\u00DFe \u4E2D\u6587 \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // a lone surrogate is replaced, not passed on
    EXPECT_EQ(FromUtf8("\xC3"), u"\xFFFD");          // a cut sequence likewise
    // FF gives one replacement, E4 B8 AD decodes to U+4E2D, and the overlong pair C0 AF gives two
    // replacements, one for each byte. Decoding picks up again at the next byte, so the z and the
    // four-byte character survive.
    EXPECT_EQ(FromUtf8("ab\xFF\xE4\xB8\xAD\xC0\xAFz\xF0\x9F\x98\x80"), u"ab\xFFFD\u4E2D\xFFFD\xFFFDz\U0001F600");
}

// ASCII is widened in blocks of 16 bytes: a byte that is not ASCII in a block or in the rest past
// the last block, and a bad one, are decoded as in a short text.
TEST(AdoValue, Utf8BeyondABlockOfSixteenBytes) {
    const std::string ascii = "0123456789abcdef";
    const std::u16string wide = u"0123456789abcdef";
    struct Case {
        std::string utf8;
        std::u16string text;
    };
    // The lengths are chosen around the block: 16 bytes is one block with no rest, 33 is two
    // blocks and one byte, 18 puts the two-byte character either inside the first block or in the
    // rest, and the last case has its bad byte at index 16, the first of the second block.
    for (const Case& c : {
             Case{ascii, wide},
             Case{ascii + ascii + "x", wide + wide + u"x"},
             Case{"\xC3\xBC" + ascii, u"\u00FC" + wide},
             Case{ascii + "ab\xC3\xBC", wide + u"ab\u00FC"},
             Case{ascii + "\xFF" + ascii, wide + u"\xFFFD" + wide},
         }) {
        EXPECT_EQ(FromUtf8(c.utf8), c.text) << c.utf8;
    }
}

TEST(AdoValue, OdbcTypesMapToOleDbCodes) {
    struct Case {
        int32_t sqlType;
        bool isUnsigned;
        int32_t dbType;
    };
    // Several SQL types share a code (1, 12 and -1 all give 129), so the mapping cannot be
    // reversed. The unsigned flag is exercised with -6, which turns from 16 to 17, and -150 stands
    // for a type without a mapping.
    for (const Case& c : {Case{1, false, 129},  Case{12, false, 129},
                          Case{-1, false, 129}, Case{-8, false, 130},
                          Case{-9, false, 130}, Case{-10, false, 130},
                          Case{3, false, 14},   Case{2, false, 131},
                          Case{5, false, 2},    Case{4, false, 3},
                          Case{7, false, 4},    Case{6, false, 5},
                          Case{8, false, 5},    Case{-7, false, 11},
                          Case{-6, false, 16},  Case{-6, true, 17},
                          Case{-5, false, 20},  Case{-2, false, 128},
                          Case{-4, false, 128}, Case{91, false, 133},
                          Case{9, false, 133},  Case{92, false, 134},
                          Case{93, false, 135}, Case{11, false, 135},
                          Case{-11, false, 72}, Case{-150, false, dbtype::Unknown}}) {
        EXPECT_EQ(DbTypeFromSqlType(c.sqlType, c.isUnsigned), c.dbType) << c.sqlType;
    }
}

TEST(AdoDialect, RecognisedFromTheDbmsName) {
    EXPECT_EQ(Dialect::FromDbmsName(u"SQLite").Kind(), DialectKind::SQLite);
    EXPECT_EQ(Dialect::FromDbmsName(u"PostgreSQL").Kind(), DialectKind::PostgreSQL);
    EXPECT_EQ(Dialect::FromDbmsName(u"Microsoft SQL Server").Kind(), DialectKind::SqlServer);
    EXPECT_EQ(Dialect::FromDbmsName(u"Oracle").Kind(), DialectKind::Oracle);
    EXPECT_EQ(Dialect::FromDbmsName(u"Informix").Kind(), DialectKind::Other);

    // Month, day, hour, minute and second are all below 10 or mixed with larger ones, so a form
    // that forgot to pad to two digits would show.
    const Timestamp t{2024, 3, 5, 14, 7, 9, 0};
    EXPECT_EQ(U8(*Dialect(DialectKind::SQLite).DateTimeLiteral(t)), "'2024-03-05 14:07:09'");
    EXPECT_EQ(U8(*Dialect(DialectKind::PostgreSQL).DateTimeLiteral(t)), "TIMESTAMP '2024-03-05 14:07:09'");
    EXPECT_EQ(U8(*Dialect(DialectKind::SqlServer).DateTimeLiteral(t)),
              "CONVERT(datetime, '2024-03-05 14:07:09', 120)");
    // Oracle's literal carries its own format mask, and the slashes in the date must match that
    // mask.
    EXPECT_EQ(U8(*Dialect(DialectKind::Oracle).DateTimeLiteral(t)),
              "to_date('2024/03/05 14:07:09','YYYY/MM/DD HH24:MI:SS')");
    // An unknown DBMS has no forms of its own: the caller keeps its answer.
    EXPECT_FALSE(Dialect(DialectKind::Other).DateTimeLiteral(t));
    EXPECT_FALSE(Dialect(DialectKind::Other).CurrentTimestamp());
    EXPECT_EQ(U8(*Dialect(DialectKind::SqlServer).ConcatOperator()), "+");
    EXPECT_EQ(U8(*Dialect(DialectKind::PostgreSQL).ConcatOperator()), "||");
    // 2023 is no leap year. Unlike ToText, DateTimeLiteral refuses an invalid date instead of
    // writing it into SQL.
    EXPECT_THROW(Dialect(DialectKind::SQLite).DateTimeLiteral(Timestamp{2023, 2, 29}), DbError);
}

TEST(AdoConnectionString, SecretsAreMasked) {
    struct Case {
        const char16_t* in;
        const char* out;
    };
    // The mask has eight asterisks whatever the length, even for an empty password, so it does not
    // give the length away. In the third case the semicolon within braces does not end the value
    // and }} stands for one brace, so the hidden value is a;b}c and Server is still read as the
    // next attribute.
    for (const Case& c : {
             Case{u"Driver=SQLite3;Database=/tmp/a.db", "Driver=SQLite3;Database=/tmp/a.db"},
             Case{u"DSN=repo;UID=sa;PWD=secret", "DSN=repo;UID=sa;PWD=********"},
             Case{u"Provider=SQLOLEDB;password = {a;b}}c};Server=x",
                  "Provider=SQLOLEDB;password=********;Server=x"},
             Case{u"Driver={PostgreSQL Unicode};Pwd=;", "Driver={PostgreSQL Unicode};Pwd=********"},
         }) {
        EXPECT_EQ(U8(MaskConnectionString(c.in)), c.out) << U8(c.in);
    }
}

TEST(AdoConnectionString, ValuesAreQuotedWhereTheParserWouldChangeThemAndAttributesTakenOut) {
    // A semicolon, a brace or a space at either end forces quoting in braces. Inside them only the
    // closing brace is doubled: pw;{x}=1 becomes {pw;{x}}=1}. An empty value needs no braces.
    for (const auto& [value, written] : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"plain", u"plain"},
             {u"pw;{x}=1", u"{pw;{x}}=1}"},
             {u" lead", u"{ lead}"},
             {u"trail ", u"{trail }"},
             {u"", u""},
         }) {
        EXPECT_EQ(U8(ConnectionStringValue(value)), U8(written));
        // What is written reads back as the value.
        EXPECT_EQ(U8(ConnectionStringAttribute(u"A=" + ConnectionStringValue(value) + u";B=2", u"A").value_or(u"?")),
                  U8(value));
    }
    // Names match without regard to case, so pwd goes with PWD, and {a;b} is removed whole rather
    // than cut at its semicolon. What remains keeps its order and its braces, with no stray
    // separator.
    EXPECT_EQ(U8(ConnectionStringWithout(u"Driver={PostgreSQL Unicode};UID=u;Servername=h;pwd={a;b};User ID=x;"
                                         u"Password=p;Database=d",
                                         {u"UID", u"PWD", u"User ID", u"Password"})),
              "Driver={PostgreSQL Unicode};Servername=h;Database=d");
    EXPECT_EQ(U8(ConnectionStringWithout(u"DSN=x", {u"PWD"})), "DSN=x");
}

}  // namespace
