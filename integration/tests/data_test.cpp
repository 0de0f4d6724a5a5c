/*
 * Checks the variant value ORVData: what each way of building one reads back as, how it converts,
 * compares and dumps, and who frees its payload. Table-driven tests build one value per row and
 * run it through the same readers, while the later tests follow single payloads through copies,
 * moves and releases. Payloads hang on a reference-counted policy, so these tests compare NbRef
 * and a shared counter of live elements at each step. Texts from AsCharP may sit in a per-thread
 * ring of buffers, which the last test exercises.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KXStringStream.h"
#include "data/ORVData.h"
#include "engine/ORVAdapter.h"
#include "model/ORVVector.h"

namespace {

// Copies the characters into a std::string at once, so the result outlives both a temporary
// ORVData and a later reuse of an AsCharP buffer.
std::string Utf8(const char16_t* text) {
    return KXString(text).AsUTF8();
}

// Flushes before GetStr, so the text compared includes whatever Dump left buffered in the stream.
std::string DumpOf(const ORVData& value) {
    KXStringStream stream;
    value.Dump(stream);
    stream.flush();
    return stream.GetStr().AsUTF8();
}

// 2024-06-10 06:13:20 UTC, 1960-01-01 00:00:00 UTC, 2100-01-01 00:00:00 UTC.
constexpr int64_t k2024 = 1718000000;
// Negative because it lies 3653 days before the epoch: 3653 * 86400 = 315619200. It still fits 32
// bits.
constexpr int64_t k1960 = -315619200;
// Lies above INT32_MAX (2147483647), so a cast to int32_t wraps it: 4102444800 - 4294967296 =
// -192522496.
constexpr int64_t k2100 = 4102444800;

// Builds the expected text in the zone of the machine running the test, so the date-time rows hold
// in any zone.
std::string LocalText(int64_t seconds) {
    return KXDateTime(seconds).AsString(KXDateTime::localTimeZone).AsUTF8();
}

}  // namespace

// Reads each value six ways: type, type name, null flag, integer, text and dump. A change to one
// reader therefore shows up against the other five for the same value.
TEST(DataTypes, ConstructionTypeNamesAndTexts) {
    struct Row {
        const char* what;
        ORVData value;
        ORV::DataType type;
        const char* typeName;
        // Not a test for empty content: a null text, a null date-time and a null date all report
        // false.
        bool isNull;
        // The Null row alone answers the default. Undefined, Other and the empty user type also
        // report null, yet read as 0.
        int32_t asInteger;  // with default 99
        std::string text;   // AsCharP with default "dflt"
        // Kept apart from text because the two differ: 2.75 reads as "2.750000" but dumps as
        // "2.75", and a null date-time reads as "" but dumps as the local text of second 0.
        std::string dump;
    };
    const KXDateEx date(2024, 6, 10);
    const KXTimeEx time(13, 5, 9, 0);
    // Date-times past 32 bits are expected to wrap in AsInteger, unlike an Integer, which clamps.
    // ORV::Other gives an Undefined value when passed with a number, but is kept as the type when
    // passed with an ORVInternalData.
    const Row rows[] = {
        {"default", ORVData(), ORV::Undefined, "Undefined", true, 0, "Undefined", "Undefined"},
        {"bool", ORVData(true), ORV::Boolean, "Boolean", false, 1, "1", "1"},
        {"int", ORVData(-42), ORV::Integer, "Integer", false, -42, "-42", "-42"},
        {"double", ORVData(2.75), ORV::Float, "Float", false, 2, "2.750000", "2.75"},
        {"negative double truncates", ORVData(-2.75), ORV::Float, "Float", false, -2, "-2.750000", "-2.75"},
        {"date-time 2024", ORVData(KXDateTime(k2024)), ORV::DateTime, "DateTime", false,
         static_cast<int32_t>(k2024), LocalText(k2024), LocalText(k2024)},
        {"date-time 1960", ORVData(KXDateTime(k1960)), ORV::DateTime, "DateTime", false,
         static_cast<int32_t>(k1960), LocalText(k1960), LocalText(k1960)},
        {"date-time 2100", ORVData(k2100, ORV::DateTime), ORV::DateTime, "DateTime", false,
         static_cast<int32_t>(k2100), LocalText(k2100), LocalText(k2100)},
        {"null date-time", ORVData(KXDateTime()), ORV::DateTime, "DateTime", false, 0, "", LocalText(0)},
        {"duration", ORVData(90, ORV::Duration), ORV::Duration, "Duration", false, 90, "90", "90"},
        {"text", ORVData(u" 12abc"), ORV::String, "String", false, 12, " 12abc", " 12abc"},
        {"null text", ORVData(static_cast<const char16_t*>(nullptr)), ORV::String, "String", false, 0, "", ""},
        {"value list", ORVData(3, ORV::ValueList), ORV::ValueList, "ValueList", false, 3, "3", "3"},
        {"other code given as a number", ORVData(0, ORV::Other), ORV::Undefined, "Undefined", true, 0, "Undefined",
         "Undefined"},
        {"other", ORVData(ORVInternalData(), ORV::Other), ORV::Other, "Other", true, 0, "Unhandled type",
         "Unhandled type"},
        {"unknown code", ORVData(ORVInternalData(), static_cast<ORV::DataType>(40)), static_cast<ORV::DataType>(40),
         "?????", false, 0, "", "????"},
        {"null", ORVData(0, ORV::Null), ORV::Null, "Null", true, 99, "dflt", "Null"},
        {"date", ORVData(date), ORV::Date, "?????", false, date.AsInt(), "2024/06/10", "2024/06/10"},
        {"null date", ORVData(KXDateEx::null), ORV::Date, "?????", false, 0, "", DumpOf(ORVData(KXDateEx::null))},
        {"time", ORVData(time), ORV::Time, "?????", false, time.AsInt(), "13:05:09", "13:05:09"},
        {"user type", ORVData::CreateUserType(nullptr, ORV::Reference, u"Money"), ORV::UserType, "Money", true, 0,
         "Unable to convert UserType", "0"},
    };
    for (const Row& row : rows) {
        // Adds the row's label to a failure message; without it the expectations below would not
        // tell which row broke.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.value.GetType(), row.type);
        EXPECT_EQ(Utf8(row.value.GetTypeName()), row.typeName);
        EXPECT_EQ(row.value.IsNull(), row.isNull);
        EXPECT_EQ(row.value.AsInteger(99), row.asInteger);
        EXPECT_EQ(Utf8(row.value.AsCharP(u"dflt")), row.text);
        EXPECT_EQ(DumpOf(row.value), row.dump);
    }
}

TEST(DataTypes, NumbersReadAsTheCLibraryPrintsThem) {
    // Large enough for the longest case: the lowest double prints as a sign, 309 digits, a point
    // and 6 decimals, 317 characters plus the terminator.
    char expected[400];
    for (int32_t n : {0, 7, -42, INT32_MAX, INT32_MIN}) {
        std::snprintf(expected, sizeof expected, "%d", n);
        EXPECT_EQ(Utf8(ORVData(n).AsCharP()), expected);
    }
    // Covers the corners of six fixed decimals: 2.5e-7 vanishes to 0.000000, -0.0 and -1e-300 keep
    // their sign as -0.000000, and NaN and infinity must match whatever the C library prints.
    for (double d : {0.0, -0.0, 2.5e-7, 1.0000005, 123456.789, -1e-300, 1e22, -1.7976931348623157e308,
                     std::nan(""), -std::numeric_limits<double>::infinity()}) {
        std::snprintf(expected, sizeof expected, "%lf", d);
        EXPECT_EQ(Utf8(ORVData(d).AsCharP()), expected) << d;
    }
}

TEST(DataTypes, DatesOutsideThe32BitRangeAreCarried) {
    // The last value is 9999-12-31 23:59:59 UTC, the highest second with a four-digit year.
    for (int64_t seconds : {k1960, k2100, int64_t{253402300799}}) {
        const ORVData value{KXDateTime(seconds)};
        EXPECT_EQ(value.AsDateTime().GetTime_t(), seconds);
        EXPECT_EQ(value.As(ORV::DateTime).AsDateTime().GetTime_t(), seconds);
        // A round trip through text: the text is in local time and names no zone, so reading must
        // assume the zone that writing used.
        EXPECT_EQ(ORVData(value.AsCharP(), ORV::Duplicate).AsDateTime().GetTime_t(), seconds);
        // Exact despite the double: 253402300799 is far below 2^53, up to which each whole number
        // has its own double.
        EXPECT_DOUBLE_EQ(value.AsFloat(), static_cast<double>(seconds));
    }
}

// An Integer holds 64 bits: its text, its order and its conversions keep them; the 32-bit readers
// clamp what does not fit, as they clamp a Float or a text.
TEST(DataTypes, IntegersHoldSixtyFourBits) {
    // 2^53 + 1 is the first whole number a double can't hold. A conversion that passed through a
    // double would give 9007199254740992 and fail the row.
    const struct {
        int64_t value;
        const char* text;
        int32_t clamped;
    } rows[] = {
        {int64_t{1} << 31, "2147483648", INT32_MAX},
        {(int64_t{1} << 53) + 1, "9007199254740993", INT32_MAX},
        {INT64_MAX, "9223372036854775807", INT32_MAX},
        {INT64_MIN, "-9223372036854775808", INT32_MIN},
        {-7, "-7", -7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const ORVData value(r.value, ORV::Integer);
        EXPECT_EQ(value.GetType(), ORV::Integer);
        EXPECT_EQ(value.AsInteger64(), r.value);
        EXPECT_EQ(value.AsInteger(), r.clamped);
        // The conversion operator has to clamp just as AsInteger does, not cut off the upper bits.
        EXPECT_EQ(static_cast<int32_t>(value), r.clamped);
        EXPECT_EQ(KXString(value.AsCharP()).AsUTF8(), r.text);
        KXString digits;
        digits.SetFromUTF8(r.text);
        const ORVData text(digits);
        EXPECT_EQ(text.AsInteger64(), r.value);
        // Compares Integer with text, and the next line text with text, so the 64-bit digits must
        // survive in both comparisons.
        EXPECT_TRUE(value == text);
        EXPECT_TRUE(value.As(ORV::String) == text);
        EXPECT_EQ(text.As(ORV::Integer).AsInteger64(), r.value);
        EXPECT_EQ(ORVData(value).AsInteger64(), r.value);
    }
    // As doubles these two would be equal, since 2^53 + 1 rounds back to 2^53; the comparisons
    // below fail if either operator goes through a double.
    const ORVData below((int64_t{1} << 53), ORV::Integer);
    const ORVData above((int64_t{1} << 53) + 1, ORV::Integer);
    EXPECT_FALSE(below == above);
    EXPECT_TRUE(below < above);
    EXPECT_FALSE(above < below);
    // Texts beyond 64 bits clamp to the nearest limit, as _wtoi64 does.
    EXPECT_EQ(ORVData(u"99999999999999999999").AsInteger64(), INT64_MAX);
    EXPECT_EQ(ORVData(u"-99999999999999999999").AsInteger64(), INT64_MIN);
    // Leading blanks are skipped and reading stops at the first character that isn't a digit, here
    // x.
    EXPECT_EQ(ORVData(u"  -12x").AsInteger64(), -12);
    // A plain C++ cast of 1e300 to a 64-bit integer is undefined, so the limit has to come from an
    // explicit range check.
    EXPECT_EQ(ORVData(1e300).AsInteger64(), INT64_MAX);
    // 3000000000 fits 64 bits but not 32, so the 32-bit reader answers its own limit.
    EXPECT_EQ(ORVData(u"3000000000").AsInteger(), INT32_MAX);
}

// Passes -5 as the default and expects it in no row: a text without digits reads as 0, so the
// default doesn't reveal an unreadable number.
TEST(DataConversions, TextReadsAsTheWindowsRunTimeReads) {
    struct Row {
        const char16_t* text;
        int32_t integer;
        double real;
    };
    // The integer and real readers stop at different places: "1e3" is 1 for the integer, which
    // ends at the e, and 1000 for the real. A comma ends both, so "1,5" reads as 1.
    const Row rows[] = {
        {u"42", 42, 42.0},
        {u"  \t-17xyz", -17, -17.0},
        {u"+8", 8, 8.0},
        {u"abc", 0, 0.0},
        {u"", 0, 0.0},
        {u"3.75", 3, 3.75},
        {u"1e3", 1, 1000.0},
        {u"99999999999", 2147483647, 99999999999.0},
        {u"-99999999999", -2147483647 - 1, -99999999999.0},
        {u"1,5", 1, 1.0},
    };
    for (const Row& row : rows) {
        const ORVData value(row.text);
        EXPECT_EQ(value.AsInteger(-5), row.integer) << Utf8(row.text);
        EXPECT_DOUBLE_EQ(value.AsFloat(-5.0), row.real) << Utf8(row.text);
    }
}

TEST(DataConversions, DefaultsByType) {
    // Undefined ignores the default 7 and gives 0, whereas Null on the next line returns it.
    EXPECT_EQ(ORVData().AsInteger(7), 0);
    EXPECT_EQ(ORVData(0, ORV::Null).AsInteger(7), 7);
    EXPECT_DOUBLE_EQ(ORVData(0, ORV::Null).AsFloat(7.5), 7.5);
    // A Boolean has no reading as a date-time, so here the default is returned for a value that
    // isn't Null.
    EXPECT_EQ(ORVData(true).AsDateTime(KXDateTime(5)).GetTime_t(), 5);
    EXPECT_EQ(ORVData(0, ORV::Null).AsDateTime(KXDateTime(5)).GetTime_t(), 5);
    EXPECT_EQ(ORVData(1e300).AsInteger(), 2147483647);
    // NaN fits no integer and has no nearest limit to clamp to, so 0 is the agreed answer.
    EXPECT_EQ(ORVData(std::nan("")).AsInteger(), 0);
    EXPECT_TRUE(ORVData(u"7").AsBoolean());
    // Agrees with the numeric reading of the text: "zero" has no leading digits and counts as 0,
    // while "7" is nonzero.
    EXPECT_FALSE(ORVData(u"zero").AsBoolean());
    EXPECT_EQ(ORVData(5, ORV::ValueList).As(ORV::Integer).AsInteger(), 5);
    EXPECT_EQ(ORVData(u"12").As(ORV::Duration).GetType(), ORV::Duration);
    // A text holds no object: an object value with an invalid handle.
    EXPECT_EQ(ORVData(u"x").As(ORV::ORVObject).GetType(), ORV::ORVObject);
    EXPECT_EQ(ORVData(u"x").As(ORV::ORVObject).AsObject().GetInternalObjectP(), nullptr);
    // Unlike the object above, a text turned into a vector gives a valid one.
    EXPECT_TRUE(ORVData(u"x").As(ORV::ORVVector).AsVector().IsValid());
    EXPECT_EQ(ORVData(3).As(ORV::Null).GetType(), ORV::Null);
    // The BSTR form carries the six decimals of AsCharP, not the short form that Dump prints.
    EXPECT_EQ(Utf8(ORVData(3.5).As(ORV::BSTR).AsCharP()), "3.500000");
}

TEST(DataConversions, DatesTimesAndTheirTexts) {
    const KXDateEx date(2024, 6, 10);
    const KXTimeEx time(13, 5, 9, 0);
    EXPECT_EQ(ORVData(u"2024/06/10").AsDate(), date);
    EXPECT_EQ(ORVData(u"13:05:09").AsTime(), time);
    // An Integer is read as a date in the coding of KXDateEx::AsInt, not as seconds since the
    // epoch; AsDateTime below does take an Integer as seconds.
    EXPECT_EQ(ORVData(date.AsInt(), ORV::Integer).AsDate(), date);
    // A date alone names no instant; it becomes one in the local time zone.
    EXPECT_EQ(ORVData(date).AsDateTime(), date.AsKXDateTime(KXDateTime::localTimeZone));
    EXPECT_EQ(ORVData(KXDateTime(k2024)).AsDate(), KXDateEx(KXDateTime(k2024)));
    EXPECT_EQ(ORVData(KXDateTime(k2024)).AsTime(), KXTimeEx(KXDateTime(k2024)));
    // The cast changes nothing here, as 1718000000 is below INT32_MAX.
    EXPECT_EQ(ORVData(k2024, ORV::Integer).AsDateTime().GetTime_t(), static_cast<int32_t>(k2024));
    // A time holds no date and a date holds no time, so each asked for the other answers null
    // instead of a made-up value.
    EXPECT_EQ(ORVData(time).AsDate(), KXDateEx::null);
    EXPECT_TRUE(ORVData(date).AsTime().IsNull());
}

TEST(DataConversions, UnreadableDatesGiveTheDefaultAndAnError) {
    // Passing true also empties the collected errors. Without this call, errors left by earlier
    // tests would be counted below.
    ORVAdapter::gGetError(true);
    const ORVData bad(u"not a date");
    // Four conversions fail here, and each must add its own error: As(DateTime), AsDateTime,
    // As(Date) and As(Time).
    EXPECT_TRUE(bad.As(ORV::DateTime).AsDateTime().IsNull());
    // The caller's default comes back even though the failure is reported too.
    EXPECT_EQ(bad.AsDateTime(KXDateTime(77)).GetTime_t(), 77);
    EXPECT_TRUE(bad.As(ORV::Date).AsDate().IsNull());
    EXPECT_TRUE(bad.As(ORV::Time).AsTime().IsNull());
    const ORVStatus errors = ORVAdapter::gGetError(true);
    EXPECT_TRUE(errors.IsFatal());
    uint32_t reported = 0;
    // Walks all members and picks those with value 3091, so other members in the collection don't
    // disturb the count.
    for (uint32_t i = 0; i < errors.GetNbStatus(); ++i) {
        const ORVStatus member = errors.Get(static_cast<int32_t>(i));
        if (member.GetVal() == 3091) {
            ++reported;
            EXPECT_FALSE(member.GetContext(u"Detail").AsString().IsNull());
            EXPECT_EQ(member.GetContext(u"Stack").GetType(), ORV::String);
        }
    }
    EXPECT_EQ(reported, 4u);
    // Empty again, because the read above cleared what it returned.
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
}

TEST(DataConversions, QuotedStrings) {
    const ORVData name(u"O'Hara");
    // The third argument picks how an inner quote is written: 0xFFFF doubles it, 0 leaves it as it
    // is, and another character is put in front of it.
    EXPECT_EQ(name.AsString(u"", u'\'', 0xFFFF).AsUTF8(), "'O''Hara'");
    EXPECT_EQ(name.AsString(u"", u'\'', 0).AsUTF8(), "'O'Hara'");
    EXPECT_EQ(name.AsString(u"", u'\'', u'\\').AsUTF8(), "'O\\'Hara'");
    // Quotes go around texts: the number 5 stays bare, and so does the default returned for Null,
    // which lets NULL stand as a keyword.
    EXPECT_EQ(ORVData(5).AsString(u"", u'\'').AsUTF8(), "5");
    EXPECT_EQ(ORVData(0, ORV::Null).AsString(u"NULL", u'\'').AsUTF8(), "NULL");
    EXPECT_EQ(static_cast<KXString>(name).AsUTF8(), "O'Hara");
}

TEST(DataConversions, BstrPayloads) {
    // Not freed in this test: with false as the second argument, FromBSTR hands the string to the
    // value.
    BSTR owned = SysAllocString(u"Kunde");
    const ORVData taken = ORVData::FromBSTR(owned, false);  // freed through SysFreeString at its last copy
    EXPECT_EQ(taken.GetType(), ORV::String);
    EXPECT_EQ(Utf8(taken.GetTypeName()), "BSTR");
    EXPECT_EQ(taken.AsPointer(), owned);
    EXPECT_EQ(taken.AsBSTR().View(), u"Kunde");
    // AsBSTR allocates a new string, so its holder and the payload are freed independently.
    EXPECT_NE(taken.AsBSTR().Get(), owned);
    const ORVData copy = taken;
    EXPECT_EQ(Utf8(copy.AsCharP()), "Kunde");

    // With true the characters are copied into an ordinary text, so source keeps its own string
    // and the type name is "String", not "BSTR".
    orvcom::Bstr source(u"Text");
    const ORVData asText = ORVData::FromBSTR(source.Get(), true);
    EXPECT_NE(asText.AsPointer(), source.Get());
    EXPECT_EQ(Utf8(asText.GetTypeName()), "String");
    // A null BSTR still makes a String value that isn't null. In the other direction, Null gives a
    // null BSTR.
    EXPECT_EQ(ORVData::FromBSTR(nullptr, false).GetType(), ORV::String);
    EXPECT_FALSE(ORVData::FromBSTR(nullptr, false).IsNull());
    EXPECT_EQ(ORVData(0, ORV::Null).AsBSTR().Get(), nullptr);
    EXPECT_EQ(ORVData(12).AsBSTR().View(), u"12");
}

// Equality and order are checked as separate columns because one doesn't exclude the other: two
// Undefined or two Null values are both equal and less.
TEST(DataEquality, AsymmetricRulesAsSpecified) {
    struct Row {
        ORVData left;
        ORVData right;
        bool equal;
        bool less;
    };
    // The same value goes on both sides to show that a ValueList isn't even equal to itself.
    const ORVData list(1, ORV::ValueList);
    // With a text on the left, digits are compared as characters: "05" differs from "5" and sorts
    // before it, since '0' < '5'. A String and a BSTR with the same characters are equal, and a
    // user type against a text is neither equal nor less, whichever side it is on.
    const Row rows[] = {
        {ORVData(5), ORVData(u"5"), true, false},
        {ORVData(u"05"), ORVData(5), false, true},  // 5 becomes the text "5"
        {ORVData(4), ORVData(u"5"), false, true},
        {list, list, false, false},
        {ORVData(), ORVData(), true, true},
        {ORVData(0, ORV::Null), ORVData(0, ORV::Null), true, true},
        {ORVData(false), ORVData(true), false, true},
        {ORVData(true), ORVData(1), true, false},
        {ORVData(1.5), ORVData(u"1.5"), true, false},
        {ORVData(u"abc"), ORVData(u"abd"), false, true},
        {ORVData(u"abc"), ORVData::FromBSTR(SysAllocString(u"abc"), false), true, false},
        {ORVData(KXDateTime(k1960)), ORVData(KXDateTime(k2100)), false, true},
        {ORVData(u"x"), ORVData::CreateUserType(nullptr, ORV::Reference, nullptr), false, false},
        {ORVData::CreateUserType(nullptr, ORV::Reference, nullptr), ORVData(u"x"), false, false},
    };
    // The rows carry no label, so a failure names its position, counted from 0.
    int index = 0;
    for (const Row& row : rows) {
        EXPECT_EQ(row.left == row.right, row.equal) << "row " << index;
        EXPECT_EQ(row.left < row.right, row.less) << "row " << index;
        ++index;
    }
}

namespace {

// Counts the elements alive, so that a test sees each payload freed exactly once.
struct Counted {
    // Static, hence shared by all tests using the type; a test has to reset it before it relies on
    // absolute counts.
    static inline std::atomic<int> alive{0};
    // Raised by the copy constructor alone, so it tells real element copies from values that
    // merely share a payload.
    static inline std::atomic<int> copies{0};
    int value = 0;
    // Needed for new Counted[2], which default-constructs its elements.
    Counted() { ++alive; }
    explicit Counted(int v) : value(v) { ++alive; }
    Counted(const Counted& other) : value(other.value) {
        ++alive;
        ++copies;
    }
    ~Counted() { --alive; }
};

// Lets Dump print a payload of these elements; the test below expects one per line, as in
// "#1\n#2\n#3".
std::wostream& operator<<(std::wostream& stream, const Counted& element) {
    return stream << L"#" << element.value;
}

}  // namespace

TEST(DataPolicies, EachPayloadIsFreedOnceAtItsLastCopy) {
    Counted::alive = 0;
    Counted::copies = 0;
    {
        // The inner block ends the life of the array and of all values before the final count is
        // taken.
        Counted source[3] = {Counted(1), Counted(2), Counted(3)};
        ORVData duplicated = ORVData::CreateUserType(ORVMakePtrHandler(source, 3, ORV::Duplicate, u"Trio"),
                                                     ORV::Duplicate, u"Trio");
        // Three source elements plus the three copies that the Duplicate handler made.
        EXPECT_EQ(Counted::alive, 6);
        EXPECT_EQ(Counted::copies, 3);
        EXPECT_EQ(Utf8(duplicated.GetTypeName()), "Trio");
        EXPECT_EQ(DumpOf(duplicated), "#1\n#2\n#3");
        {
            const ORVData copy = duplicated;  // shares; copies no element
            ORVData assigned;
            assigned = copy;
            EXPECT_EQ(Counted::copies, 3);
            // The three holders are duplicated, copy and assigned; sharing raised the count and
            // copied no element.
            EXPECT_EQ(duplicated.GetInternal().GetPolicy()->NbRef(), 3u);
        }
        // Two holders are gone, but duplicated still refers to the payload, so nothing was freed.
        EXPECT_EQ(Counted::alive, 6);
        // Overwriting the last holder frees the three copies, which leaves the three elements of
        // source.
        duplicated = ORVData();
        EXPECT_EQ(Counted::alive, 3);

        auto* one = new Counted(9);
        ORVData owned = ORVData::CreateUserType(ORVMakePtrHandler(one, 1, ORV::TakeOwnership, nullptr),
                                                ORV::TakeOwnership, nullptr);
        EXPECT_EQ(owned.AsPointer(), one);
        // A null type name falls back to "UserType".
        EXPECT_EQ(Utf8(owned.GetTypeName()), "UserType");
        // An array from new[] must be released with delete[], unlike the single element above, so
        // both forms of ownership are covered.
        auto* many = new Counted[2];
        ORVData ownedArray = ORVData::CreateUserType(ORVMakePtrHandler(many, 2, ORV::TakeOwnership, nullptr),
                                                     ORV::TakeOwnership, nullptr);
        // Three in source, one in owned and two in ownedArray.
        EXPECT_EQ(Counted::alive, 6);
        // Reference must free nothing: source lives on the stack, and a release through this value
        // would take the final count below 0.
        ORVData referenced = ORVData::CreateUserType(source, ORV::Reference, u"Ref");
        EXPECT_EQ(referenced.AsPointer(), source);
    }
    EXPECT_EQ(Counted::alive, 0);
    // The fast duplicate copies counted elements one by one as well.
    Counted element(4);
    ORVPtrHandler* fast = ORVPtrHandlerDuplicateFast<Counted>::Make(&element, 1);
    // No ORVData holds this handler, so the test takes the reference itself; the Release below
    // then drops the last one and frees the copy.
    fast->AddRef();
    EXPECT_EQ(Counted::alive, 2);
    fast->Release();
    // What remains is element itself, which lives to the end of the test.
    EXPECT_EQ(Counted::alive, 1);
}

// A move hands the payload over with its reference: the policy counts no more holders than before,
// the value moved from is Undefined and frees nothing.
TEST(DataPolicies, AMoveTakesThePayloadAndItsReference) {
    ORVData text(u"moved");
    // A raw pointer that takes no reference; it stays valid to the end because kept holds the same
    // policy.
    const ORVPtrHandler* policy = text.GetInternal().GetPolicy();
    const ORVData kept = text;
    ORVData taken(std::move(text));
    // Counts kept and taken. A move that added a reference without clearing its source would give
    // 3.
    EXPECT_EQ(policy->NbRef(), 2u);
    EXPECT_EQ(text.GetType(), ORV::Undefined);
    EXPECT_EQ(taken.GetInternal().GetPolicy(), policy);

    ORVData assigned(u"other");
    assigned = std::move(taken);
    EXPECT_EQ(policy->NbRef(), 2u);
    EXPECT_EQ(taken.GetType(), ORV::Undefined);
    // Moves the value onto itself through an alias. An assignment that released its own payload
    // first would lose the text checked below.
    ORVData& same = assigned;
    assigned = std::move(same);
    EXPECT_EQ(Utf8(assigned.AsCharP()), "moved");

    // Takes the payload out together with its reference, so the count stays at 2 and the value is
    // left Undefined.
    ORVInternalData payload = assigned.TakeInternal();
    EXPECT_EQ(assigned.GetType(), ORV::Undefined);
    EXPECT_EQ(payload.GetPolicy(), policy);
    EXPECT_EQ(policy->NbRef(), 2u);
    // Replacing the payload with an empty one gives its reference back, leaving kept as the sole
    // holder.
    payload = ORVInternalData();
    EXPECT_EQ(policy->NbRef(), 1u);
    EXPECT_EQ(Utf8(kept.AsCharP()), "moved");
}

TEST(DataPolicies, TextOwnership) {
    char16_t buffer[] = u"caller";
    const ORVData referenced(buffer, ORV::Reference);
    const ORVData duplicated(buffer, ORV::Duplicate);
    // Changing the buffer after construction tells the modes apart: the reference sees the capital
    // C, the duplicate doesn't.
    buffer[0] = u'C';
    EXPECT_EQ(Utf8(referenced.AsCharP()), "Caller");
    EXPECT_EQ(Utf8(duplicated.AsCharP()), "caller");
    // The count is in characters without the terminator, 6 for "caller", and the element size is
    // in bytes.
    EXPECT_EQ(duplicated.GetInternal().GetPolicy()->GetCount(), 6u);
    EXPECT_EQ(duplicated.GetInternal().GetPolicy()->GetElementSize(), 2u);

    // The value adopts this very pointer and frees it later, so the test must not delete it.
    auto* owned = new char16_t[4]{u'a', u'b', u'c', 0};
    const ORVData taken(owned, ORV::TakeOwnership);
    EXPECT_EQ(taken.AsPointer(), owned);
    EXPECT_EQ(taken.GetInternal().GetPolicy()->GetAllocMode(), ORV::TakeOwnership);

    auto* part = new char16_t[6]{u'h', u'e', u'l', u'l', u'o', 0};
    const ORVData cut(part, 3, ORV::TakeOwnership);  // copied, and the caller's buffer freed
    EXPECT_EQ(Utf8(cut.AsCharP()), "hel");
    // A length of 0 gives an empty text, whatever the pointer refers to.
    EXPECT_EQ(Utf8(ORVData(u"x", 0, ORV::Duplicate).AsCharP()), "");
    // An allocation mode outside the known ones gives a null value.
    EXPECT_TRUE(ORVData(u"x", static_cast<ORV::AllocType>(5)).IsNull());

    const KXString text(u"string");
    // Points straight at the characters of text, which therefore has to outlive the value.
    EXPECT_EQ(ORVData(text, ORV::Reference).AsPointer(), text.c_str());
    EXPECT_EQ(Utf8(ORVData(text, ORV::TakeOwnership).AsCharP()), "string");
}

// A pointer from AsCharP on a number stays good for the next 19 conversions on the same thread,
// and the 20th after it overwrites the text.
TEST(DataCharP, EachThreadHasItsOwnRingOfTwenty) {
    const ORVData value(12345);
    const char16_t* first = value.AsCharP();
    // Conversions 2 to 20 fill the other buffers, so the first one still reads 12345.
    for (int i = 0; i < 19; ++i) {
        ORVData(i).AsCharP();
    }
    EXPECT_EQ(Utf8(first), "12345");
    ORVData(777).AsCharP();  // the 21st conversion reuses the first buffer
    EXPECT_EQ(Utf8(first), "777");

    // A text isn't copied into the ring, so its length isn't bound by the size of a buffer there.
    const KXString longText(u'y', 3000);
    EXPECT_EQ(std::char_traits<char16_t>::length(ORVData(longText).AsCharP()), 3000u);  // the payload itself
    EXPECT_EQ(ORVData(longText).As(ORV::String).AsString().Length(), 3000u);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Takes t by value, as the loop goes on changing it; mismatches may go by reference
        // because the joins below come before its end of life.
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                // Thread t uses the numbers from t * 100000 to t * 100000 + 2000, ranges that
                // don't overlap, so a text written by another thread can't pass for its own.
                const int32_t number = t * 100000 + i;
                const char16_t* text = ORVData(number).AsCharP();
                // A second conversion before the first is read: both texts must stay intact side
                // by side.
                const char16_t* other = ORVData(number + 1).AsCharP();
                if (ORVData(text).AsInteger() != number || ORVData(other).AsInteger() != number + 1) {
                    ++mismatches;
                }
            }
        });
    }
    // All threads have to finish before the counter is read and before the locals they refer to go
    // away.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, 0);
}
