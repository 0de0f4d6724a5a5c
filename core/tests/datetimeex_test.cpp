// Extended date-times: instants kept in UTC and read and written in any zone (Central European time
// with the rules of 2003 where a zone is given), dates and times alone, texts with zone offsets,
// arithmetic across daylight-saving changes, and every conversion for dates of 1950 and 2050.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ChildScenario.h"
#include "KXDateEx.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDuration.h"
#include "KXException.h"
#include "KXStringPrint.h"
#include "KXTimeZoneObsolete.h"
#include "OleAuto.h"

namespace {

// A POSIX TZ setting, whose sign runs against the usual one: CET-1 is one hour ahead of UTC.
// M3.5.0 is the last Sunday of March, at 02:00 since no time is given, and M10.5.0/3 the last
// Sunday of October at 03:00. Only the child scenario at the end depends on it; the other tests
// pass their zone explicitly.
constexpr char kCentralEuropeRule[] = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

const KXTimeZone& Utc() {
    return KXTimeZone::GetUTCTimeZone();
}

// +01:00, +02:00 from the last Sunday of March 02:00 to the last Sunday of October 03:00.
const KXTimeZone& Cet() {
    return KXTimeZoneObsolete::GetTimeZone(KXTimeZoneObsolete::WEurope);
}

// Writes the instant as the wall clock of the given zone. The status of AsString is dropped, so a
// failed write shows up only as a text that differs from the expected one.
std::string Text(const KXDateTimeEx& t, const KXTimeZone& zone,
                 const char16_t* format = u"%Y-%m-%d %H:%M:%S.%L") {
    KXString text;
    t.AsString(text, format, zone);
    return text.AsUTF8();
}

std::string InUtc(const KXDateTimeEx& t) {
    return Text(t, Utc());
}

// Counts from 1970 without any zone, as the tests compare the result with GetTime_t. It returns 64
// bits because June 2050 is about 2.5 billion seconds, more than a signed 32-bit number holds.
int64_t Seconds(int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    return orvwin::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// With UTC as the zone the parts are stored unshifted, so the expected UTC texts can be read
// straight off the arguments.
KXDateTimeEx UtcValue(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second, uint32_t millisecond = 0) {
    return KXDateTimeEx(year, month, day, hour, minute, second, millisecond, Utc());
}

// Frees what the variant holds, such as the BSTR of the OleDates test, even when an ASSERT leaves
// the test early. VariantInit has to come first, because VariantClear acts on whatever type the vt
// field names. Pass it by reference: a copy would own the same BSTR and free it a second time.
struct OwnedVariant : VARIANT {
    OwnedVariant() { VariantInit(this); }
    ~OwnedVariant() { VariantClear(this); }
};

// ---------------------------------------------------------------------------------------------
// Values and parts

TEST(KXDateTimeEx, PartsAndPackedForm) {
    const KXDateTimeEx both = UtcValue(2003, 1, 2, 12, 0, 0);
    // The date fills the upper 32 bits and the milliseconds since midnight the lower. 1025570 is
    // 2003 * 512 + 1 * 32 + 2, so day and month take 5 and 4 bits below the year; 43200000 is 12 *
    // 3600000.
    EXPECT_EQ(both.AsInt64(), int64_t{1025570} << 32 | 43200000);
    EXPECT_EQ(KXDateTimeEx(both.AsInt64()), both);
    EXPECT_TRUE(both.IsDateAndTime());

    const KXDateTimeEx date(2003, 1, 2);
    const KXDateTimeEx time(12u, 0u, 0u, 0u);
    EXPECT_TRUE(date.IsOnlyDate());
    EXPECT_TRUE(time.IsOnlyTime());
    EXPECT_EQ(KXDateTimeEx(time.AsInt64()), time);

    EXPECT_TRUE(KXDateTimeEx::null.IsNull());
    EXPECT_FALSE(KXDateTimeEx::null.IsValid());
    EXPECT_TRUE(KXDateTimeEx().IsNull());
    // The upper half is 0 and the lower half reads as -2 when taken as a signed number. A negative
    // time is therefore not enough to make a value null, nor to make it invalid.
    const KXDateTimeEx oddTime(int64_t{0xFFFFFFFE});  // no date, time -2
    EXPECT_FALSE(oddTime.IsNull());
    EXPECT_TRUE(oddTime.IsValid());
    // Construction from parts accepts 30 February without an exception; only IsValid tells. In the
    // packed form below, 86400000 is one millisecond past the last time of day, 86399999.
    EXPECT_FALSE(KXDateTimeEx(2003, 2, 30).IsValid());
    EXPECT_FALSE(KXDateTimeEx(int64_t{1025570} << 32 | 86400000).IsValid());

    // The years end at 4194303, which is 2^22 - 1: nine bits of the 32-bit date go to month and
    // day, and the rest is a signed year.
    EXPECT_EQ(InUtc(KXDateTimeEx::minimum), "-4194303-01-01 00:00:00.000");
    EXPECT_EQ(InUtc(KXDateTimeEx::maximum), "4194303-12-31 23:59:59.999");

    // By date, then by time; a missing time first.
    EXPECT_LT(date, both);
    EXPECT_LT(UtcValue(2003, 1, 1, 23, 0, 0), date);
    EXPECT_LT(time, date);

    // With the first flag false the format follows the parts held: no date fields for a time
    // alone, no time fields for a date alone, nothing for null. With it true even a time alone
    // gets the full form, and without milliseconds although the second flag asks for them.
    EXPECT_EQ(KXString(time.GetDefaultFormat(false, true)).AsUTF8(), "%H:%M:%S.%L");
    EXPECT_EQ(KXString(time.GetDefaultFormat(true, true)).AsUTF8(), "%Y/%m/%d %H:%M:%S");
    EXPECT_EQ(KXString(both.GetDefaultFormat(false, true)).AsUTF8(), "%Y/%m/%d %H:%M:%S.%L");
    EXPECT_EQ(KXString(date.GetDefaultFormat(false, false)).AsUTF8(), "%Y/%m/%d");
    EXPECT_EQ(KXString(KXDateTimeEx::null.GetDefaultFormat(false, false)).AsUTF8(), "");
}

// ---------------------------------------------------------------------------------------------
// Zones

TEST(KXDateTimeEx, InstantsAreKeptInUtc) {
    const KXTimeZone cet = Cet();
    const KXDateTimeEx noon(2003, 7, 1, 12, 0, 0, 0, cet);
    EXPECT_EQ(InUtc(noon), "2003-07-01 10:00:00.000");
    EXPECT_EQ(noon.GetTime(cet), KXTimeEx(12, 0, 0, 0));
    EXPECT_EQ(noon.GetTime(Utc()), KXTimeEx(10, 0, 0, 0));
    EXPECT_EQ(Text(noon, cet, u"%Y-%m-%d %H:%M:%S %z"), "2003-07-01 12:00:00 +02:00");
    EXPECT_EQ(Text(noon, Utc(), u"%Y-%m-%d %H:%M:%S %z"), "2003-07-01 10:00:00 Z");
    EXPECT_EQ(Text(KXDateTimeEx(2003, 1, 1, 12, 0, 0, 0, cet), cet, u"%Z"), "+01:00");
    EXPECT_EQ(KXDateTimeEx(KXDateEx(2003, 7, 1), KXTimeEx(12, 0, 0, 0), cet), noon);

    // The wall-clock date may differ from the stored one.
    const KXDateTimeEx late = UtcValue(2003, 12, 31, 23, 30, 0);
    // 23:30 UTC is 00:30 on 1 January 2004 in the zone, a Thursday, which counts as 4. Days of the
    // year count from 1, hence 365 for 31 December 2003 in UTC.
    EXPECT_EQ(late.GetDate(cet), KXDateEx(2004, 1, 1));
    EXPECT_EQ(late.GetYearDay(cet), 1u);
    EXPECT_EQ(late.GetWeekDay(cet), 4u);
    EXPECT_EQ(late.GetYearDay(Utc()), 365u);
    // %W is the week of the date written.
    EXPECT_EQ(Text(UtcValue(2006, 1, 1, 23, 30, 0), cet, u"%d %W"), "02 01");
    // 1 January 2006 is a Sunday, before the first Monday, so it lies in week 00. In the zone
    // above the same instant is already Monday the 2nd, which opens week 01.
    EXPECT_EQ(Text(UtcValue(2006, 1, 1, 23, 30, 0), Utc(), u"%d %W"), "01 00");

    // Dates and times alone are never converted.
    const KXDateTimeEx date(2003, 1, 2);
    const KXDateTimeEx time(12u, 0u, 0u, 0u);
    for (const KXDateTimeEx& alone : {date, time}) {
        KXDateTimeEx copy = alone;
        // Both conversions report success although they change nothing, so callers need not single
        // out values that hold only one part.
        EXPECT_TRUE(copy.ConvertToUTC(cet));
        EXPECT_TRUE(copy.ConvertFromUTCTo(cet));
        EXPECT_EQ(copy, alone);
        EXPECT_EQ(alone.GetDate(cet), alone.GetDate(Utc()));
        EXPECT_EQ(alone.GetTime(cet), alone.GetTime(Utc()));
    }
    // The offset written is Z and not +01:00, since no conversion took place.
    EXPECT_EQ(Text(date, cet, u"%Y-%m-%d %z"), "2003-01-02 Z");
}

struct WallCase {
    uint32_t month, day, hour, minute;
    const char* utc;
};

// A wall time is read with the offset in force at that wall time.
TEST(KXDateTimeEx, WallClockTimesNextToTheChanges) {
    const KXTimeZone cet = Cet();
    // Two cases explained: on 26 October 01:30 is still +02:00, which gives 23:30 on the 25th. The
    // skipped 02:30 of March is read with +01:00 and so names the same instant as 03:30. Of the
    // repeated October hour the second pass, 01:30 UTC, cannot be reached from a wall time.
    const WallCase cases[] = {
        {3, 30, 1, 30, "2003-03-30 00:30:00.000"},  // still standard time
        {3, 30, 2, 30, "2003-03-30 01:30:00.000"},  // skipped: an hour after the change
        {3, 30, 3, 30, "2003-03-30 01:30:00.000"},  {10, 26, 1, 30, "2003-10-25 23:30:00.000"},
        {10, 26, 2, 30, "2003-10-26 00:30:00.000"},  // repeated: the daylight one
        {10, 26, 3, 30, "2003-10-26 02:30:00.000"},
    };
    for (const WallCase& c : cases) {
        KXDateTimeEx t(2003, c.month, c.day, c.hour, c.minute, 0, 0, cet);
        EXPECT_EQ(InUtc(t), c.utc) << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
        // And back, except for the hour that does not exist.
        if (!(c.month == 3 && c.hour == 2)) {
            // This replaces the stored parts by the wall clock, so reading them with the UTC zone
            // below shows them without a second shift. The skipped 02:30 would come back as 03:30.
            EXPECT_TRUE(t.ConvertFromUTCTo(cet));
            EXPECT_EQ(t.GetTime(Utc()), KXTimeEx(c.hour, c.minute, 0, 0));
        }
    }
    // Outside the rules' years the standard offset alone.
    EXPECT_EQ(InUtc(KXDateTimeEx(1600, 6, 1, 12, 0, 0, 0, cet)), "1600-06-01 11:00:00.000");
    EXPECT_EQ(InUtc(KXDateTimeEx(12000, 6, 1, 12, 0, 0, 0, cet)), "12000-06-01 11:00:00.000");
    EXPECT_EQ(Text(UtcValue(1600, 6, 1, 11, 0, 0), cet, u"%H %z"), "12 +01:00");

    // An instant beyond the packed years is refused, the value left as it was.
    KXDateTimeEx edge(KXDateTimeEx::minimum);
    // The minimum is midnight of the first day that can be packed; taking off the zone's hour
    // would land in the year before.
    EXPECT_FALSE(edge.ConvertToUTC(cet));
    EXPECT_EQ(edge, KXDateTimeEx::minimum);
}

// ---------------------------------------------------------------------------------------------
// Texts

struct ParseCase {
    const char16_t* text;
    const char16_t* format;
    // 8 means the text does not fit the format; 9 means it fits but its numbers make no real date
    // or time of day.
    int32_t error;    // 0, or the core error expected
    // Left empty where the value is not compared. Parts the value lacks are expected as zeros, so
    // a time alone starts with 0-00-00.
    const char* utc;  // the value afterwards in UTC
};

TEST(KXDateTimeEx, ReadsTexts) {
    const KXTimeZone cet = Cet();
    const char16_t* kZoned = u"%Y-%m-%d %H:%M:%S %z";
    const char16_t* kDefault = KXDateTimeEx::formatDateTime;
    // An offset in the text wins over the zone passed in: 12:00 at -05:30 is 17:30 UTC. Without
    // one the zone applies, +02:00 in July and +01:00 in March of year -44. A time alone ignores
    // the zone but not an offset of its own, so 12:00 +01:00 becomes 11:00. Trailing fields of a
    // format may be missing from the text, as may the offset.
    const ParseCase cases[] = {
        {u"2003-07-01 12:00:00 +01:00", kZoned, 0, "2003-07-01 11:00:00.000"},
        {u"2003-07-01 12:00:00 -05:30", kZoned, 0, "2003-07-01 17:30:00.000"},
        {u"2003-07-01 12:00:00 Z", kZoned, 0, "2003-07-01 12:00:00.000"},
        {u"2003-07-01 12:00:00", kZoned, 0, "2003-07-01 10:00:00.000"},
        {u"2003/07/01 12:00:00", kDefault, 0, "2003-07-01 10:00:00.000"},
        {u"  2003/07/01 12:00", kDefault, 0, "2003-07-01 10:00:00.000"},
        {u"2003-07-01T12:00:00.250", u"%Y-%m-%dT%H:%M:%S.%L", 0, "2003-07-01 10:00:00.250"},
        {u"-44/03/15 12:00:00", kDefault, 0, "-44-03-15 11:00:00.000"},
        // Parts alone are taken as they stand.
        {u"2003/01/02", kDefault, 0, "2003-01-02 00:00:00.000"},
        {u"12:34:56", u"%H:%M:%S", 0, "0-00-00 12:34:56.000"},
        {u"12:00:00 +01:00", u"%H:%M:%S %z", 0, "0-00-00 11:00:00.000"},
        {u"", kDefault, 0, "0-00-00 00:00:00.000"},
        // An offset must stand apart from the number before it.
        {u"2003-07-01 12:00:00+01:00", u"%Y-%m-%d %H:%M:%S%z", 8, ""},
        {u"2003-07-01 12:00:00 +0100", kZoned, 8, ""},
        {u"2003-07-01 12:00:00 +1:00", kZoned, 8, ""},
        {u"2003-07-01T12:00:00", kZoned, 8, ""},
        {u"2003/07/01", u"%Y-%m-%d", 8, ""},
        {u"noon", kDefault, 8, ""},
        // Parts that give no date or no time of day.
        {u"2003/02/30 12:00:00", kDefault, 9, "2003-02-30 12:00:00.000"},
        {u"2003/13/01 12:00:00", kDefault, 9, ""},
        {u"2003/01/02 25:00:00", kDefault, 9, ""},
        {u"2003/01/02 -1:00:00", kDefault, 9, ""},
    };
    for (const ParseCase& c : cases) {
        // Starts from a value that no case expects, so a result left over from before the call
        // cannot pass for a parsed one.
        KXDateTimeEx t = UtcValue(1999, 1, 1, 0, 0, 0);
        const KXErrorID error = t.FromString(c.text, c.format, cet);
        SCOPED_TRACE(KXString(c.text).AsUTF8());
        EXPECT_EQ(static_cast<int32_t>(error), c.error) << error.AsString().AsUTF8();
        // After error 9 the value can still hold the parts as read: 30 February keeps 12:00, not
        // shifted to UTC. After error 8 nothing is promised about it here.
        if (c.error != 8 && *c.utc) {
            KXDateAndTime parts;
            // The stored parts are fetched and printed by hand because AsString writes an empty
            // text for an invalid date, which would hide the 30 February case.
            parts.mask = KXDateAndTime::AllBits & ~KXDateAndTime::WallClockBit;
            t.GetDateAndTime(parts);
            char text[64];
            std::snprintf(text, sizeof text, "%d-%02u-%02u %02u:%02u:%02u.%03u", parts.year, parts.month,
                          parts.day, parts.hour, parts.minute, parts.second, parts.millisecond);
            EXPECT_EQ(std::string(text), c.utc);
        }
    }

    KXDateTimeEx t;
    EXPECT_EQ(t.FromString(u"2003/02/30 12:00:00", Utc()).AsString().AsUTF8(),
              "Invalid date: '2003/02/30 12:00:00'.");
    EXPECT_EQ(t.FromString(u"2003/07/01", u"%Y-%m-%d", Utc()).AsString().AsUTF8(),
              "Date '2003/07/01' is invalid for format '%Y-%m-%d'.");
    // SYSDATE is taken as a keyword in place of a date. Which instant it yields is not checked,
    // only that both parts are set.
    EXPECT_TRUE(t.FromString(u"SYSDATE", Utc()).Good());
    EXPECT_TRUE(t.IsDateAndTime());

    try {
        // The constructor has no way to return an error, so it throws the message FromString would
        // give. The exception's value is null, since the text produced no valid one.
        KXDateTimeEx bad(KXString(u"2003/02/30 12:00:00"), Utc());
        FAIL() << "no exception";
    } catch (const KXDateExceptionEx& e) {
        EXPECT_STREQ(e.what(), "Invalid date: '2003/02/30 12:00:00'.");
        EXPECT_TRUE(e.dateTime().IsNull());
    }
    EXPECT_EQ(InUtc(KXDateTimeEx(KXString(u"01.07.2003 12:00"), KXString(u"%d.%m.%Y %H:%M"), cet)),
              "2003-07-01 10:00:00.000");
}

TEST(KXDateTimeEx, WritesTexts) {
    const KXTimeZone cet = Cet();
    const KXDateTimeEx t = UtcValue(2003, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(t.AsString(Utc()).AsUTF8(), "2003/01/02 03:04:05");
    EXPECT_EQ(t.AsString(cet).AsUTF8(), "2003/01/02 04:04:05");
    // 2 January 2003 comes before the first Monday, hence week 00. An unknown field such as %Q
    // loses its percent sign and keeps its letter.
    EXPECT_EQ(Text(t, cet, u"%y%m%d-%H%M%S.%L %W %Q%%"), "030102-040405.006 00 Q%");
    EXPECT_EQ(KXDateTimeEx(2003, 1, 2).AsString(cet).AsUTF8(), "2003/01/02");
    EXPECT_EQ(KXDateTimeEx(1u, 2u, 3u, 4u).AsString(cet).AsUTF8(), "01:02:03");
    EXPECT_EQ(KXDateTimeEx::null.AsString(cet).AsUTF8(), "");
    EXPECT_EQ(KXDateTimeEx(2003, 2, 30).AsString(cet).AsUTF8(), "");

    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The text stops after the month, with the terminator at index 7, and the filler at index 8
    // shows that nothing was written beyond it. The result is still Good, so a caller cannot tell
    // from it that the text was cut.
    EXPECT_TRUE(t.AsString(buffer, 12, KXDateTimeEx::formatDateTime, Utc()).Good());
    EXPECT_EQ(KXString(buffer).AsUTF8(), "2003/01");
    EXPECT_EQ(buffer[8], u'#');
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(KXDateTimeEx, ArithmeticWithoutZones) {
    KXDateTimeEx t = UtcValue(2003, 1, 1, 23, 59, 59, 500);
    t += KXDurationEx(1, KXDurationEx::Second);
    EXPECT_EQ(InUtc(t), "2003-01-02 00:00:00.500");
    t -= KXDurationEx(90, KXDurationEx::Minute);
    EXPECT_EQ(InUtc(t), "2003-01-01 22:30:00.500");
    // The postfix form returns the value from before the step; one step is a second.
    EXPECT_EQ(InUtc(t--), "2003-01-01 22:30:00.500");
    EXPECT_EQ(InUtc(t), "2003-01-01 22:29:59.500");

    KXDateTimeEx time(23u, 59u, 59u, 500u);
    // With no date to carry into, a time alone wraps at midnight and stays a time alone. For the
    // same reason whole days leave it unchanged.
    ++time;
    EXPECT_TRUE(time.IsOnlyTime());
    EXPECT_EQ(time.GetTime(Utc()), KXTimeEx(0, 0, 0, 500));
    time += KXDurationEx(1, KXDurationEx::Day);  // nothing to move
    EXPECT_EQ(time.GetTime(Utc()), KXTimeEx(0, 0, 0, 500));

    KXDateTimeEx date(2004, 1, 31);
    // 31 January plus a month would be 31 February, so the day is cut to the last of the month,
    // the 29th in the leap year 2004.
    date += KXDurationEx(1, KXDurationEx::Month);
    EXPECT_EQ(date, KXDateTimeEx(2004, 2, 29));
    date += KXDurationEx(-1, KXDurationEx::Week);
    EXPECT_EQ(date, KXDateTimeEx(2004, 2, 22));
    // A time of day given to a date alone starts at midnight.
    date += KXDurationEx(-1, KXDurationEx::Hour);
    EXPECT_EQ(InUtc(date), "2004-02-21 23:00:00.000");

    KXDateTimeEx last = KXDateTimeEx::maximum;
    // Stepping past the last instant throws before the value changes, whereas arithmetic on an
    // invalid date, below, does nothing and does not throw.
    EXPECT_THROW(++last, KXDateExceptionEx);
    EXPECT_EQ(last, KXDateTimeEx::maximum);
    KXDateTimeEx invalid(2003, 2, 30);
    invalid += KXDurationEx(1, KXDurationEx::Day);
    EXPECT_EQ(invalid, KXDateTimeEx(2003, 2, 30));
}

TEST(KXDateTimeEx, Differences) {
    // The unit depends on the operands: days for two dates, milliseconds for two times, seconds
    // once an instant takes part.
    EXPECT_EQ(KXDateTimeEx(2003, 3, 1) - KXDateTimeEx(2003, 2, 1), KXDurationEx(28, KXDurationEx::Day));
    EXPECT_EQ(KXDateTimeEx(12u, 0u, 0u, 0u) - KXDateTimeEx(11u, 59u, 30u, 500u),
              KXDurationEx(29500, KXDurationEx::MilliSecond));
    // Fractions are not simply cut off: 600 ms gives one second, and -500 ms below gives minus
    // one.
    EXPECT_EQ(UtcValue(2003, 1, 2, 0, 0, 0) - UtcValue(2003, 1, 1, 23, 59, 59, 400),
              KXDurationEx(1, KXDurationEx::Second));
    EXPECT_EQ(UtcValue(2003, 1, 1, 23, 59, 59, 500) - UtcValue(2003, 1, 2, 0, 0, 0),
              KXDurationEx(-1, KXDurationEx::Second));
    // A date alone counts from its midnight; a time alone has no instant.
    EXPECT_EQ(UtcValue(2003, 1, 2, 1, 0, 0) - KXDateTimeEx(2003, 1, 2),
              KXDurationEx(3600, KXDurationEx::Second));
    EXPECT_EQ(UtcValue(2003, 1, 2, 1, 0, 0) - KXDateTimeEx(1u, 0u, 0u, 0u), KXDurationEx::invalid_);
    // Years the system forms do not take, and more seconds than a duration holds.
    EXPECT_EQ(UtcValue(1500, 1, 1, 0, 0, 0) - UtcValue(1499, 1, 1, 0, 0, 0),
              KXDurationEx(31536000, KXDurationEx::Second));
    // The 100 years are 36525 days or 3155760000 seconds, beyond a signed 32-bit count.
    EXPECT_EQ(UtcValue(2050, 1, 1, 0, 0, 0) - UtcValue(1950, 1, 1, 0, 0, 0), KXDurationEx::invalid_);
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(KXDateTimeEx, OleDates) {
    const KXTimeZone cet = Cet();
    KXDateTimeEx t;
    // An OLE date counts days from 30 December 1899, with the time of day as the fraction. No
    // whole days means a time alone, no fraction a date alone, and 0.0 has neither: it returns
    // false and leaves null.
    EXPECT_TRUE(t.FromVariant(0.5, cet));
    EXPECT_TRUE(t.IsOnlyTime());
    EXPECT_EQ(t.GetTime(cet), KXTimeEx(12, 0, 0, 0));
    EXPECT_TRUE(t.FromVariant(37622.0, cet));
    EXPECT_EQ(t, KXDateTimeEx(2003, 1, 1));
    EXPECT_FALSE(t.FromVariant(0.0, cet));
    EXPECT_TRUE(t.IsNull());
    EXPECT_TRUE(t.FromVariant(37622.5, cet));
    EXPECT_EQ(InUtc(t), "2003-01-01 11:00:00.000");

    OwnedVariant v;
    ASSERT_TRUE(t.AsVariant(v, cet));
    EXPECT_EQ(v.vt, VT_DATE);
    // The variant holds the wall clock of the zone, noon, and not the stored 11:00 UTC; reading it
    // back needs the same zone.
    EXPECT_EQ(v.date, 37622.5);
    ASSERT_TRUE(KXDateTimeEx(12u, 0u, 0u, 0u).AsVariant(v, cet));
    EXPECT_EQ(v.date, 0.5);
    ASSERT_TRUE(KXDateTimeEx::null.AsVariant(v, cet));
    EXPECT_EQ(v.vt, VT_NULL);
    EXPECT_TRUE(KXDateTimeEx(v, cet).IsNull());
    EXPECT_FALSE(KXDateTimeEx(1600, 1, 1).AsVariant(v, cet));

    OwnedVariant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"2003-01-02 12:00");
    EXPECT_EQ(InUtc(KXDateTimeEx(text, cet)), "2003-01-02 11:00:00.000");
}

// A date-time of 1950 and one of 2050 in every form, and back.
TEST(KXDateTimeEx, InstantsBeyond1970And2038SurviveEveryConversion) {
    const KXTimeZone cet = Cet();
    for (const KXDateTimeEx& t :
         {UtcValue(1950, 6, 15, 8, 30, 15, 250), UtcValue(2050, 6, 15, 8, 30, 15, 250)}) {
        SCOPED_TRACE(InUtc(t));
        const KXDateEx date = t.GetDate(Utc());
        KXDateAndTime parts;
        parts.mask = KXDateAndTime::YearBit;
        date.GetDateAndTime(parts);
        // The variant, the tm and the time stamp come back without the 250 ms, so those round
        // trips are compared with this value and the others with t itself.
        const KXDateTimeEx whole = UtcValue(parts.year, 6, 15, 8, 30, 15);

        SYSTEMTIME st{};
        ASSERT_TRUE(t.AsSystemTime(st, cet));
        // 08:30 UTC plus two hours: the summer rules of the zone are applied to 1950 and 2050
        // alike.
        EXPECT_EQ(st.wHour, 10);  // summer time
        EXPECT_EQ(st.wMilliseconds, 250);
        EXPECT_EQ(KXDateTimeEx(st, cet), t);

        FILETIME ft{};
        // No zone is passed, as a FILETIME holds the UTC instant itself.
        ASSERT_TRUE(t.AsFileTime(ft));
        EXPECT_EQ(KXDateTimeEx(ft), t);

        OwnedVariant v;
        ASSERT_TRUE(t.AsVariant(v, cet));
        EXPECT_EQ(KXDateTimeEx(v, cet), whole);

        tm broken{};
        ASSERT_TRUE(t.AsStructTM(broken, cet));
        EXPECT_EQ(broken.tm_hour, 10);
        EXPECT_EQ(KXDateTimeEx(broken, cet), whole);

        const KXDateTime stamp = t.AsKXDateTime(cet);
        // The stamp is the UTC instant, so the zone given to AsKXDateTime does not shift it; it
        // matters for a date alone, as the check after the loop shows.
        EXPECT_EQ(stamp.GetTime_t(), Seconds(parts.year, 6, 15, 8, 30, 15));
        EXPECT_EQ(KXDateTimeEx(stamp, false), whole);

        KXString text;
        ASSERT_TRUE(t.AsString(text, KXDateTimeEx::formatDateTimeMs, cet).Good());
        EXPECT_EQ(KXDateTimeEx(text, KXDateTimeEx::formatDateTimeMs, cet), t);
        EXPECT_EQ(KXDateTimeEx(t.AsInt64()), t);
    }
    // A date alone is midnight in the zone; a time alone has no time stamp.
    EXPECT_EQ(KXDateTimeEx(2050, 1, 1).AsKXDateTime(cet).GetTime_t(), Seconds(2049, 12, 31, 23));
    EXPECT_TRUE(KXDateTimeEx(1u, 0u, 0u, 0u).AsKXDateTime(cet).IsNull());
    // Half a second before 1970 rounds down to -1; cutting toward zero would give 0 and move the
    // instant forward.
    EXPECT_EQ(UtcValue(1969, 12, 31, 23, 59, 59, 500).AsKXDateTime(cet).GetTime_t(), -1);
    SYSTEMTIME st{};
    EXPECT_FALSE(KXDateTimeEx(1u, 0u, 0u, 0u).AsSystemTime(st, cet));
    EXPECT_FALSE(UtcValue(10000, 1, 1, 0, 0, 0).AsSystemTime(st, Utc()));
    // The null time stamp is the null value.
    KXDateTimeEx fromNull = UtcValue(2003, 1, 1, 0, 0, 0);
    // Here null counts as a successful conversion, unlike the OLE date 0.0, which also leaves null
    // but returns false.
    EXPECT_TRUE(fromNull.FromKXDateTime(KXDateTime(), false));
    EXPECT_TRUE(fromNull.IsNull());
    // A system time that is no date gives no value.
    const SYSTEMTIME bad = KXSystemTime(2003, 13, 0, 1, 0, 0, 0, 0);
    EXPECT_FALSE(fromNull.FromSystemTime(bad, cet));
}

TEST(KXDateExceptionEx, MessagesAndValues) {
    const KXDateTimeEx t(2003, 1, 2, 12, 0, 0, 0, Cet());
    const KXDateExceptionEx fromValue(t);
    // The message is the value written in UTC, so noon in the zone appears as 11:00.
    EXPECT_STREQ(fromValue.what(), "2003/01/02 11:00:00");
    EXPECT_EQ(fromValue.dateTime(), t);
    const KXDateExceptionEx fromText(KXString(u"went wrong"));
    EXPECT_STREQ(fromText.what(), "went wrong");
    EXPECT_TRUE(fromText.dateTime().IsNull());
}

// ---------------------------------------------------------------------------------------------
// The machine's zone

ORV_CHILD_SCENARIO(datetimeex_local_zone) {
    // Runs in the child process that LocalZoneArithmeticAndDefaults starts with TZ set. Each line
    // printed is a name=value pair which that test looks up, so names must agree on both sides.
    const KXTimeZone& local = KXTimeZone::GetLocalTimeZone();
    const auto utc = [](const KXDateTimeEx& t) {
        KXString text;
        t.AsString(text, KXDateTimeEx::formatDateTime, KXTimeZone::GetUTCTimeZone());
        return text.AsUTF8();
    };
    const auto wall = [&](const KXDateTimeEx& t) {
        KXString text;
        t.AsString(text, u"%Y/%m/%d %H:%M:%S %z", local);
        return text.AsUTF8();
    };
    // Noon on the day before the clocks go forward, 11:00 UTC. A calendar day later is only 23
    // hours away.
    const KXDateTimeEx spring(2003, 3, 29, 12, 0, 0, 0, local);
    std::printf("spring=%s\n", utc(spring).c_str());
    std::printf("day=%s\n", wall(spring + KXDurationEx(1, KXDurationEx::Day)).c_str());
    std::printf("dayUtc=%s\n", utc(spring + KXDurationEx(1, KXDurationEx::Day)).c_str());
    std::printf("hours=%s\n", wall(spring + KXDurationEx(24, KXDurationEx::Hour)).c_str());
    // The step crosses the October change: noon at +02:00 becomes noon at +01:00, so the time of
    // day is kept and the UTC hour moves from 10 to 11.
    std::printf(
        "month=%s\n",
        wall(KXDateTimeEx(2003, 10, 1, 12, 0, 0, 0, local) + KXDurationEx(1, KXDurationEx::Month)).c_str());
    // The default zone of construction is the local one.
    std::printf("default=%s\n", utc(KXDateTimeEx(KXDateEx(2003, 7, 1), KXTimeEx(12, 0, 0, 0))).c_str());
    // With true as the second argument only the local date is kept: 23:30 UTC on the 1st is
    // already the 2nd in this zone.
    std::printf(
        "localDate=%s\n",
        KXDateTimeEx(KXDateTime(Seconds(2003, 1, 1, 23, 30, 0)), true).AsString(local).AsUTF8().c_str());
    bool read = false;
    std::printf("text=%s\n", utc(KXString(u"2003/07/01 12:00:00").AsKXDateTimeEx(&read)).c_str());
    std::printf("read=%d\n", read ? 1 : 0);
    std::wostringstream out;
    out << spring;
    const std::wstring written = out.str();
    // Narrowing character by character loses nothing here, as the text holds only digits, slashes,
    // colons and a blank.
    std::printf("stream=%s\n", std::string(written.begin(), written.end()).c_str());
    std::wistringstream in(L"2003/01/02 12:00:00\n2003/02/30 12:00:00\n");
    KXDateTimeEx fromStream;
    in >> fromStream;
    // Printed before the second read, which meets 30 February and has to set the stream's fail
    // state. Each read takes a whole date-time, including the blank inside it.
    std::printf("streamIn=%s\n", utc(fromStream).c_str());
    in >> fromStream;
    std::printf("streamFail=%d\n", in.fail() ? 1 : 0);
    return 0;
}

TEST(KXDateTimeEx, LocalZoneArithmeticAndDefaults) {
    const auto result = orvtest::RunScenario("datetimeex_local_zone", {kCentralEuropeRule});
    // Stops here if the child failed, showing its error output instead of a row of mismatched
    // values.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    EXPECT_EQ(values["spring"], "2003/03/29 11:00:00");
    // A day keeps the local time of day across the change, 24 hours do not.
    EXPECT_EQ(values["day"], "2003/03/30 12:00:00 +02:00");
    EXPECT_EQ(values["dayUtc"], "2003/03/30 10:00:00");
    EXPECT_EQ(values["hours"], "2003/03/30 13:00:00 +02:00");
    EXPECT_EQ(values["month"], "2003/11/01 12:00:00 +01:00");
    EXPECT_EQ(values["default"], "2003/07/01 10:00:00");
    EXPECT_EQ(values["localDate"], "2003/01/02");
    EXPECT_EQ(values["text"], "2003/07/01 10:00:00");
    EXPECT_EQ(values["read"], "1");
    EXPECT_EQ(values["stream"], "2003/03/29 12:00:00");
    EXPECT_EQ(values["streamIn"], "2003/01/02 11:00:00");
    EXPECT_EQ(values["streamFail"], "1");
}

}  // namespace
