// Time stamps: parsing, formatting, arithmetic, their range beyond 1970 and 2038, duration texts,
// stop watches and day-number dates; and where other core parts print them.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXDate.h"
#include "KXDateTime.h"
#include "KXException.h"
#include "KXMessageSource.h"
#include "KXPrintf.h"
#include "KXStringPrint.h"
#include "KXStringStream.h"
#include "KXTimeZoneObsolete.h"

namespace {

const KXTimeZone& Utc() {
    return KXTimeZone::GetUTCTimeZone();
}

// Central European time with the rules of 2003: +01:00, +02:00 from the last Sunday of March 02:00
// to the last Sunday of October 03:00.
const KXTimeZone& Cet() {
    // The zone is returned by reference, so tests can keep its address in their tables.
    return KXTimeZoneObsolete::GetTimeZone(KXTimeZoneObsolete::WEurope);
}

// One hour east of UTC all year.
KXTimeZone FixedPlusOne() {
    // The offset is given in minutes to be added to local time to get UTC, so zones east of UTC
    // are negative: -60 is +01:00. The empty rules leave the zone without summer time.
    return KXTimeZone(KXTimeZoneInfo(-60, u"Fixed", {}, 0, u"", {}, 0, u""), false);
}

// Turns UTF-16 text into bytes that gtest can print in its traces and messages.
std::string Utf8(const std::u16string& text) {
    return KXString(text).AsUTF8();
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
    const char16_t* text;
    const char16_t* format;
    const KXTimeZone* zone;  // null: UTC
    // Not compared in the rows that expect an error.
    int64_t value;           // when parsed
    const char16_t* error;   // the error's text, or null for success
};

TEST(KXDateTime, ParsesTextsByFormat) {
    const KXTimeZone cet = Cet();
    const char16_t* kDefault = KXDateTime::defaultStringFormat;
    const ParseCase cases[] = {
        {u"2003/01/02 12:34:56", kDefault, nullptr, 1041510896, nullptr},
        {u"  2003/01/02 12:34:56", kDefault, nullptr, 1041510896, nullptr},
        // Separators are not compared.
        {u"2003-01-02 12.34.56", kDefault, nullptr, 1041510896, nullptr},
        {u"", kDefault, nullptr, 0, nullptr},
        {u"   ", kDefault, nullptr, 0, nullptr},
        {u"2003/1/2 12:34:56", kDefault, nullptr, 0,
         u"Date '2003/1/2 12:34:56' is invalid for format '%Y/%m/%d %H:%M:%S'."},
        {u"sysdate", kDefault, nullptr, 0, u"Date 'sysdate' is invalid for format '%Y/%m/%d %H:%M:%S'."},
        // A field that is no number does not fit, whatever its length.
        {u"2003/ab/02 12:34:56", kDefault, nullptr, 0,
         u"Date '2003/ab/02 12:34:56' is invalid for format '%Y/%m/%d %H:%M:%S'."},
        {u"abcd/ef/gh ij:kl:mn", kDefault, nullptr, 0,
         u"Date 'abcd/ef/gh ij:kl:mn' is invalid for format '%Y/%m/%d %H:%M:%S'."},
        // The wall time of the zone.
        {u"2003/07/01 12:00:00", kDefault, &cet, 1057053600, nullptr},
        {u"2003/01/02 12:00:00", kDefault, &cet, 1041505200, nullptr},
        // Still standard time half an hour before the change: 00:30 UTC.
        {u"2003/03/30 01:30:00", kDefault, &cet, 1048984200, nullptr},
        // A written zone: the wall time read as UTC and moved by the offset, whatever the zone.
        {u"2003/01/02 12:00:00", u"%Y/%m/%d %H:%M:%S%z", &cet, 1041505200, nullptr},
        {u"2003/01/02 12:00:00+01:00", u"%Y/%m/%d %H:%M:%S%z", &cet, 1041505200, nullptr},
        {u"2003/01/02 12:00:00-02:30", u"%Y/%m/%d %H:%M:%S%z", nullptr, 1041508800 + 9000, nullptr},
        {u"2003/01/02 12:00:00Z", u"%Y/%m/%d %H:%M:%S%Z", &cet, 1041508800, nullptr},
        {u"2003/01/02 12:00:00", u"%Y/%m/%d %H:%M:%S%Z", nullptr, 0,
         u"Date '2003/01/02 12:00:00' is invalid for format '%Y/%m/%d %H:%M:%S%Z'."},
        {u"2003/01/02 12:00:00*01:00", u"%Y/%m/%d %H:%M:%S%Z", nullptr, 0,
         u"Date '2003/01/02 12:00:00*01:00' is invalid for format '%Y/%m/%d %H:%M:%S%Z'."},
        // Two-digit years: below 70 from 2000 on; dates beyond 2038 are kept.
        {u"37/01/01", u"%y/%m/%d", nullptr, 2114380800, nullptr},
        {u"70/01/01", u"%y/%m/%d", nullptr, 0, nullptr},
        {u"69/01/01", u"%y/%m/%d", nullptr, 3124224000, nullptr},
        // Before 1970.
        {u"1969/12/31 23:00:00", kDefault, nullptr, -3600, nullptr},
        {u"1950/06/15 08:30:00", kDefault, nullptr, -616865400, nullptr},
        {u"2100/01/01 00:00:00", kDefault, nullptr, 4102444800, nullptr},
        {u"0001/01/01 00:00:00", kDefault, nullptr, KXDateTime::minimum, nullptr},
        {u"9999/12/31 23:59:59", kDefault, nullptr, KXDateTime::maximum, nullptr},
        {u"0000/12/31 23:59:59", kDefault, nullptr, 0, u"Invalid date: '0000/12/31 23:59:59'."},
        // A format without a year gives no date.
        {u"12:00:00", u"%H:%M:%S", nullptr, 0, u"Invalid date: '12:00:00'."},
        {u"100%/2003/01/02", u"100%%/%Y/%m/%d", nullptr, 1041465600, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text) + " / " + Utf8(c.format));
        // Starts at 99, so the rows that expect 0 prove that the call stored a value, also for
        // empty text.
        KXDateTime t(99);
        // The offsets can be followed from 12:00 UTC on 2003/01/02, which is 1041508800. Noon at
        // +01:00 is 3600 seconds earlier, 1041505200, and noon at -02:30 is 9000 seconds later.
        const KXErrorID error = t.FromString(c.text, c.format, c.zone ? *c.zone : Utc());
        if (c.error) {
            EXPECT_TRUE(error.Bad());
            // The whole message is compared, since it tells a text that does not fit the format
            // from one that fits but names no valid date.
            EXPECT_EQ(error.AsString(), KXString(c.error));
        } else {
            EXPECT_TRUE(error.Good()) << error.AsString().AsUTF8();
            EXPECT_EQ(t.GetTime_t(), c.value);
        }
    }
}

TEST(KXDateTime, SysdateIsNowAndParsingConstructorsThrow) {
    const int64_t before = time(nullptr);
    KXDateTime t;
    // The word is recognised in capitals; the table above has the lower-case form as an error. The
    // current time is taken between two readings of the clock, so the test does not depend on how
    // fast it runs.
    ASSERT_TRUE(t.FromString(u"SYSDATE", Utc()).Good());
    EXPECT_GE(t.GetTime_t(), before);
    EXPECT_LE(t.GetTime_t(), time(nullptr));

    EXPECT_EQ(KXDateTime(KXString(u"2003/01/02 12:34:56"), Utc()).GetTime_t(), 1041510896);
    try {
        KXDateTime bad(KXString(u"2003/1/2"), Utc());
        // Reached when the constructor does not throw, and then ends the test as failed.
        FAIL() << "no exception";
    } catch (const KXDateException& e) {
        EXPECT_EQ(KXString(e.What()),
                  KXString(u"Date '2003/1/2' is invalid for format '%Y/%m/%d %H:%M:%S'."));
        // A text that could not be parsed has no date to report, so the exception carries the
        // minimum.
        EXPECT_EQ(e.dateTime().GetTime_t(), KXDateTime::minimum);
    }
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST(KXDateTime, FormatsInTheZone) {
    const KXDateTime t(1041510896);  // 2003-01-02 12:34:56 UTC, a Thursday
    const KXTimeZone fixed = FixedPlusOne();
    struct {
        const char16_t* format;
        const KXTimeZone* zone;
        const char16_t* text;
    } cases[] = {
        {KXDateTime::defaultStringFormat, &Utc(), u"2003/01/02 12:34:56"},
        {KXDateTime::defaultStringFormat, &Cet(), u"2003/01/02 13:34:56"},
        {u"%Y-%m-%d %z", &fixed, u"2003-01-02 +01:00"},
        {u"%z %Y-%m-%d", &fixed, u" 2003-01-02+01:00"},
        {u"%Y-%m-%d %Z", &Utc(), u"2003-01-02 Z"},
        {u"%a %A %b %B %d %j %U %W %w", &Utc(), u"Thu Thursday Jan January 02 002 00 00 4"},
        {u"%I:%M %p|%x|%X|%c|%y|%#d|%%|%q", &Utc(),
         u"12:34 PM|01/02/03|12:34:56|01/02/03 12:34:56|03|2|%|%q"},
    };
    // The numeric zone is put at the end of the text wherever %z stands in the format, so "%z
    // %Y-%m-%d" leaves its space at the front. For UTC, %Z gives "Z". An unknown mark such as %q
    // is kept as written, and %#d drops the leading zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.format));
        KXString text;
        ASSERT_TRUE(t.AsString(text, c.format, *c.zone).Good());
        EXPECT_EQ(text, KXString(c.text));
    }
    // Daylight saving in July, and a zone west of UTC.
    KXString text;
    // The stamp is 12:00 UTC in July, so the summer offset of two hours applies to the clock time
    // and to the suffix.
    ASSERT_TRUE(KXDateTime(1057060800).AsString(text, u"%H:%M%z", Cet()).Good());
    EXPECT_EQ(text, KXString(u"14:00+02:00"));
    const KXTimeZone& newfoundland =
        KXTimeZoneObsolete::GetTimeZone(static_cast<KXTimeZoneObsolete::TimeZoneType>(16));
    // 12:34 UTC less three and a half hours is 09:04. The half hour shows that the minutes of a
    // western offset are counted in the right direction.
    ASSERT_TRUE(t.AsString(text, u"%H:%M%z", newfoundland).Good());
    EXPECT_EQ(text, KXString(u"09:04-03:30"));
}

TEST(KXDateTime, FormatsIntoACallersBuffer) {
    const KXDateTime t(1041510896);
    const KXTimeZone fixed = FixedPlusOne();
    char16_t buffer[32];
    ASSERT_TRUE(t.AsString(buffer, 32, u"%Y-%m-%d%z", fixed).Good());
    // 32 units hold the ten of the date, the six of the suffix and the terminating zero.
    EXPECT_EQ(KXString(buffer), KXString(u"2003-01-02+01:00"));
    // Room for the text but not for six more units: no suffix.
    ASSERT_TRUE(t.AsString(buffer, 16, u"%Y-%m-%d%z", fixed).Good());
    // Date, suffix and terminating zero need 17 units and there are 16. The suffix is left out as
    // a whole and the call still succeeds.
    EXPECT_EQ(KXString(buffer), KXString(u"2003-01-02"));
    // No room for the text itself.
    const KXErrorID error = t.AsString(buffer, 10, u"%Y-%m-%d", fixed);
    // The date has ten units, so a buffer of ten has no room for the terminating zero. That is an
    // error, and the buffer is left holding an empty text instead of a shortened one.
    EXPECT_EQ(int(error), 7);
    EXPECT_EQ(error.AsString(), KXString(u"Error converting the datetime."));
    EXPECT_EQ(buffer[0], u'\0');
}

TEST(KXDateTime, KeepsDatesBefore1970AndAfter2038) {
    for (const int64_t value : {int64_t{-616865400}, int64_t{-1}, int64_t{2147483648}, int64_t{4102444800},
                                KXDateTime::minimum + 86400, KXDateTime::maximum - 86400}) {
        SCOPED_TRACE(value);
        const KXDateTime t(value);
        // Formatting and parsing in the same zone have to cancel out, so each value must come back
        // in both zones.
        for (const KXTimeZone* zone : {&Utc(), &Cet()}) {
            KXString text;
            ASSERT_TRUE(t.AsString(text, *zone).Good());
            KXDateTime back;
            ASSERT_TRUE(back.FromString(text, *zone).Good()) << text.AsUTF8();
            EXPECT_EQ(back, t) << text.AsUTF8();
        }
    }
    EXPECT_EQ(KXDateTime(-616865400).AsString(Utc()), KXString(u"1950/06/15 08:30:00"));
    // The two ends of the valid range are the first second of year 1 and the last second of year
    // 9999, both in UTC.
    EXPECT_EQ(KXDateTime(KXDateTime::minimum).AsString(Utc()), KXString(u"0001/01/01 00:00:00"));
    EXPECT_EQ(KXDateTime(KXDateTime::maximum).AsString(Utc()), KXString(u"9999/12/31 23:59:59"));
    // The local year of the last second east of UTC has five digits.
    EXPECT_EQ(KXDateTime(KXDateTime::maximum).AsString(Cet()), KXString(u"10000/01/01 00:59:59"));
    EXPECT_EQ(KXDateTime(KXDateTime::minimum).AsString(Cet()), KXString(u"0001/01/01 01:00:00"));
    // January is standard time, so the offset is one hour, also for a year after 2038.
    EXPECT_EQ(KXDateTime(4102444800).AsString(Cet()), KXString(u"2100/01/01 01:00:00"));
    // Summer time of years far from the rule engine's.
    EXPECT_EQ(KXDateTime(-62117280000).AsString(Cet()), KXString(u"0001/08/01 02:00:00"));
    // Midnight UTC in July shown as 02:00 means that the summer rules are applied even to the year
    // 9999.
    EXPECT_EQ(KXDateTime(253387612800).AsString(Cet()), KXString(u"9999/07/15 02:00:00"));
    // The stamp that was one past the 32-bit form's last one.
    KXDateTime t(2147397247);
    ++t;
    // The step must neither stop nor wrap at this value.
    EXPECT_EQ(t.GetTime_t(), 2147397248);
    EXPECT_EQ(t.AsString(Utc()), KXString(u"2038/01/18 03:14:08"));

    int32_t field = 0;
    // GetTime32 reports whether the value fits 32 bits and stores it if it does; negative values
    // are allowed.
    EXPECT_TRUE(KXDateTime(-5).GetTime32(field));
    EXPECT_EQ(field, -5);
    EXPECT_TRUE(KXDateTime(2147483647).GetTime32(field));
    EXPECT_FALSE(KXDateTime(2147483648).GetTime32(field));
    // The failed call for 2147483648 leaves the field as the call before it had set it.
    EXPECT_EQ(field, 2147483647);
}

// The ends of the range shown in zones east and west of UTC, where their local year is 10000 or 0,
// read back as they were written.
TEST(KXDateTime, TheEndsOfTheRangeReadBackInEveryZone) {
    // Offsets in minutes, negative to the east: -330 is five and a half hours ahead of UTC and 300
    // is five hours behind.
    const KXTimeZone east(KXTimeZoneInfo(-330, u"Plus0530", {}, 0, u"", {}, 0, u""), false);
    const KXTimeZone west(KXTimeZoneInfo(300, u"Minus0500", {}, 0, u"", {}, 0, u""), false);
    // 23:59:59 plus 5:30 passes midnight at the end of 9999, so the local year is 10000. In the
    // west, the first second less five hours falls in the year 0.
    EXPECT_EQ(KXDateTime(KXDateTime::maximum).AsString(east), KXString(u"10000/01/01 05:29:59"));
    EXPECT_EQ(KXDateTime(KXDateTime::minimum).AsString(west), KXString(u"0000/12/31 19:00:00"));
    for (const int64_t value :
         {KXDateTime::minimum, KXDateTime::minimum + 3600, KXDateTime::maximum - 3600, KXDateTime::maximum}) {
        // Each value is written and read back in each zone and format, so the wall time may leave
        // the valid range while the stamp itself does not.
        for (const KXTimeZone* zone : {&Utc(), &east, &west, &Cet()}) {
            for (const char16_t* format :
                 {KXDateTime::defaultStringFormat, u"%Y/%m/%d %H:%M:%S%z", u"%Y%m%d%H%M%S"}) {
                KXString text;
                ASSERT_TRUE(KXDateTime(value).AsString(text, format, *zone).Good());
                // Set after the formatting, so a failure names the very text that could not be
                // read back.
                SCOPED_TRACE(text.AsUTF8());
                KXDateTime back;
                EXPECT_TRUE(back.FromString(text, format, *zone).Good());
                // In the format without separators a five-digit year is the hard case: the maximum
                // at +05:30 is written as 100000101052959, 15 digits instead of 14, and the extra
                // digit has to go to the year and not to the month.
                EXPECT_EQ(back.GetTime_t(), value);
            }
        }
    }
    // Without the zone that %z leaves optional, and five digits where four were enough.
    KXDateTime back;
    EXPECT_TRUE(back.FromString(u"10000/01/01 05:29:59", u"%Y/%m/%d %H:%M:%S%z", east).Good());
    EXPECT_EQ(back.GetTime_t(), KXDateTime::maximum);
    // A year may have a fifth digit even when it is a leading zero: 02003 is read as 2003.
    EXPECT_TRUE(back.FromString(u"02003/01/02 12:34:56", KXDateTime::defaultStringFormat, Utc()).Good());
    EXPECT_EQ(back.GetTime_t(), 1041510896);
    // Past the last valid second, and a year too long for any zone.
    EXPECT_EQ(int(back.FromString(u"10000/01/01 05:30:00", KXDateTime::defaultStringFormat, east)), 9);
    // The text fits the format, but in UTC the year 10000 lies past the maximum. The same year is
    // accepted above in the eastern zone, where it still falls within 9999 in UTC.
    EXPECT_EQ(int(back.FromString(u"10000/01/01 00:00:00", KXDateTime::defaultStringFormat, Utc())), 9);
    // Six digits do not fit the year at all, which is a different error from a date out of range.
    EXPECT_EQ(int(back.FromString(u"100000/01/01 00:00:00", KXDateTime::defaultStringFormat, Utc())), 8);
}

TEST(KXDateTime, OutOfRangeValuesFormatEmpty) {
    // The text starts as "x" to show that it is cleared. Formatting a value outside the range
    // counts as a success with an empty text.
    KXString text(u"x");
    EXPECT_TRUE(KXDateTime(KXDateTime::maximum + 1).AsString(text, Utc()).Good());
    EXPECT_EQ(text, KXString());
    EXPECT_FALSE(KXDateTime(KXDateTime::minimum - 1).IsValid());
    EXPECT_TRUE(KXDateTime(0).IsValid());
    // The value 0 is both a valid time stamp and the null one.
    EXPECT_TRUE(KXDateTime(0).IsNull());
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(KXDateTime, ArithmeticStaysInTheValidRange) {
    KXDateTime t(KXDateTime::maximum);
    try {
        // += throws when the result would leave the range, while Increase and Decrease return
        // false. Both leave the stamp as it was, and the exception carries that unchanged value.
        t += 1;
        FAIL() << "no exception";
    } catch (const KXDateException& e) {
        EXPECT_EQ(e.dateTime().GetTime_t(), KXDateTime::maximum);
    }
    EXPECT_EQ(t.GetTime_t(), KXDateTime::maximum);
    EXPECT_FALSE(t.Increase(1));
    EXPECT_EQ(t.GetTime_t(), KXDateTime::maximum);
    // 59 seconds back from the last second stays inside the range, so the change is made.
    EXPECT_TRUE(t.Decrease(59));
    EXPECT_EQ(t.GetTime_t(), KXDateTime::maximum - 59);

    KXDateTime low(KXDateTime::minimum);
    EXPECT_THROW(low -= 1, KXDateException);
    // The smallest 64-bit number has no positive counterpart and would overflow if it were simply
    // added to the negative minimum, so the range has to be checked without computing the sum
    // first.
    EXPECT_THROW(low += INT64_MIN, KXDateException);
    EXPECT_FALSE(low.Decrease(1));
    EXPECT_FALSE(low.Increase(INT64_MIN));

    KXDateTime a(1000);
    KXDateTime b(1000);
    // Adding -5 and subtracting 5 must agree: both give 995.
    a += -5;
    b -= 5;
    EXPECT_EQ(a, b);
    EXPECT_EQ((a + 10) - a, 10);
    // The postfix form returns the value before the step, 995, and leaves 996 behind.
    EXPECT_EQ((a++).GetTime_t(), 995);
    EXPECT_EQ(a.GetTime_t(), 996);
    EXPECT_LT(KXDateTime(-1), KXDateTime(0));

    // A value outside the valid range is left as it is.
    KXDateTime outside(KXDateTime::maximum + 10);
    outside += 5;
    // += neither throws nor changes the value here, and Increase reports the same refusal by
    // returning false.
    EXPECT_EQ(outside.GetTime_t(), KXDateTime::maximum + 10);
    EXPECT_FALSE(outside.Increase(5));
}

TEST(KXDateTime, SetTimeKeepsTheDateInTheZone) {
    KXDateTime t(1057060800);  // 2003-07-01 12:00 UTC, 14:00 in Central Europe
    // The hours are set in local time: the date kept is the one the zone shows, and the stamp is
    // worked out again from it.
    t.SetTime(23, 30, 0, Cet());
    EXPECT_EQ(t.AsString(Cet()), KXString(u"2003/07/01 23:30:00"));
    t.SetTime(24, 0, 30, Cet());  // carries into the next day
    EXPECT_EQ(t.AsString(Cet()), KXString(u"2003/07/02 00:00:30"));
    // With the argument true the seconds are dropped, so the stamp is a whole number of minutes.
    EXPECT_EQ(KXDateTime::GetCurrentDateTime(true).GetTime_t() % 60, 0);
}

// ---------------------------------------------------------------------------------------------
// Durations as text, stop watches

TEST(KXPrintDuration, PrintsDaysHoursMinutesSeconds) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {-59, "-00:00:59"},
        {3661, "01:01:01"},
        {86400, "1 days, 00:00:00"},
        {90061, "1 days, 01:01:01"},
        {-176461, "-2 days, 01:01:01"},
        {INT64_MIN, "-106751991167300 days, 15:30:08"},
    };
    // 90061 is 86400 + 3661, one day and 01:01:01. A negative duration is printed as its positive
    // size with one sign in front, so -176461 is two days and 01:01:01 after the minus. The
    // smallest 64-bit number has no positive counterpart of the same type and still has to print.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(KXPrintDuration(c.seconds)), c.text) << c.seconds;
    }
    // The fraction is added to the seconds without trailing zeros, and a duration of 0.0 has none.
    EXPECT_EQ(Utf8(KXPrintDuration(3661.5)), "01:01:01.5");
    EXPECT_EQ(Utf8(KXPrintDuration(-90072.25)), "-1 days, 01:01:12.25");
    EXPECT_EQ(Utf8(KXPrintDuration(0.0)), "00:00:00");
}

// Uses up about a twentieth of a second of processor time. Sleeping would not do, as it hardly
// moves the processor clock. The volatile variable keeps the compiler from removing the loop.
void BurnProcessorTime() {
    const clock_t start = clock();
    volatile double sink = 0;
    while (clock() - start < CLOCKS_PER_SEC / 20) {
        for (int i = 0; i < 1000; ++i) {
            sink = sink + std::sqrt(static_cast<double>(i));
        }
    }
}

TEST(KXStopWatch, CountsOnlyWhileRunning) {
    // The argument false creates the watch stopped, so the work below must not be counted.
    KXRealStopWatch idle(false);
    KXCPUStopWatch idleCpu(false);
    BurnProcessorTime();
    EXPECT_EQ(idle.Elapsed(), 0);
    EXPECT_EQ(idleCpu.Elapsed(), 0.0);

    KXCPUStopWatch cpu;
    BurnProcessorTime();
    EXPECT_EQ(cpu.ElapsedClock(), 0);  // the running interval is not in it yet
    // Elapsed brings the stored clock up to date, which is why ElapsedClock was 0 before this call
    // and afterwards equals the returned seconds in milliseconds, although the watch is still
    // running.
    const double running = cpu.Elapsed();
    EXPECT_GT(running, 0.0);
    EXPECT_EQ(cpu.ElapsedClock(), static_cast<int64_t>(std::llround(running * 1000)));
    cpu.Pause();
    const double paused = cpu.Elapsed();
    BurnProcessorTime();
    // Compared exactly: while the watch is paused, a second reading must not differ at all.
    EXPECT_EQ(cpu.Elapsed(), paused);
    // Resume goes on from the paused total, whereas Start below begins again at zero.
    cpu.Resume();
    BurnProcessorTime();
    EXPECT_GT(cpu.Elapsed(), paused);
    cpu.Start();
    // Read right after Start, so the new time is far below the paused total, which contains one
    // full run of BurnProcessorTime.
    EXPECT_LT(cpu.Elapsed(), paused);

    KXStopWatch both(false);
    both.Start();
    BurnProcessorTime();
    both.Pause();
    const double total = both.ElapsedCPU();
    EXPECT_GT(total, 0.0);
    // Here the stored clock is read after Pause, and it must again match the returned seconds in
    // milliseconds.
    EXPECT_EQ(both.ElapsedCPUClock(), static_cast<int64_t>(std::llround(total * 1000)));
    // The real time may round down to 0 after so short a run, so it is only required not to be
    // negative.
    EXPECT_GE(both.ElapsedReal(), 0);
}

// ---------------------------------------------------------------------------------------------
// Day numbers

TEST(KXDate, DayNumbersAndCivilDates) {
    // The arguments are day, month and year. Day number 0 is 1 January 1899, a Sunday, which is
    // weekday 0.
    const KXDate first(1, 1, 1899);
    EXPECT_EQ(first.DayNumber(), 0);
    EXPECT_EQ(first.weekday(), 0);
    EXPECT_EQ(KXDate(1, 1, 1900).DayNumber(), 365);
    // 70 years of 365 days are 25550, and the leap days from 1904 to 1968 add 17. The year 1900
    // has none.
    EXPECT_EQ(KXDate(1, 1, 1969).DayNumber(), 25567);
    const KXDate before(-1);
    // Negative numbers count back from 1899: -1 is the last day of 1898.
    EXPECT_EQ(before.year(), 1898);
    EXPECT_EQ(before.month(), 12);
    EXPECT_EQ(before.day(), 31);
    EXPECT_EQ(before.weekday(), 6);  // a Saturday
    EXPECT_EQ(KXDate(1, 1, 1900) - first, 365);
    EXPECT_EQ(first - KXDate(1, 1, 1900), -365);

    // The inverse over a wide span, leap days included.
    for (int32_t n = -690000; n < 2900000; n += 97) {
        const KXDate date(n);
        // Taking the number apart into a civil date and putting it together again must give the
        // same number. The span runs from the first century to past the year 9800, and ASSERT
        // stops at the first mismatch instead of repeating it thousands of times.
        ASSERT_EQ(KXDate(date.day(), date.month(), date.year()).DayNumber(), n);
    }

    // 1 January 1970 is 365 days after the 25567 of 1969.
    EXPECT_EQ(KXDate(KXDateTime(0)).DayNumber(), 25932);
    // One second before 1970 belongs to the day before. Plain integer division would round -1 /
    // 86400 to 0 and give the wrong day.
    EXPECT_EQ(KXDate(KXDateTime(-1)).DayNumber(), 25931);
    // A date-time outside its valid range has no day number, so the conversion throws.
    EXPECT_THROW(KXDate(KXDateTime(KXDateTime::maximum + 1)), KXDateException);

    EXPECT_EQ(KXDate::days_in_month(2, 2000), 29);
    EXPECT_EQ(KXDate::days_in_month(2, 1996), 29);
    // 1900 is divisible by 100 and not by 400, so it is no leap year; 2000 is one.
    EXPECT_EQ(KXDate::days_in_month(2, 1900), 28);
    EXPECT_EQ(KXDate::days_in_month(2, 2003), 28);
    // A month that does not exist gives 31 instead of an error.
    EXPECT_EQ(KXDate::days_in_month(13, 2003), 31);
    EXPECT_EQ(KXDate(15, 4, 2003).days_in_month(), 30);

    KXDate date(2, 1, 1999);
    // 100 years of 365 days, 24 leap days and one day for 2 January make 36525.
    EXPECT_EQ(date.DayNumber(), 36525);
    EXPECT_EQ(date.AsString(), KXString(u"1999/01/02"));
    EXPECT_EQ(date.AsString(u"%d.%m.%y"), KXString(u"02.01.99"));
    // An unknown mark is dropped here, whereas KXDateTime keeps it in its text.
    EXPECT_EQ(date.AsString(u"<%Q>100%%"), KXString(u"<>100%"));
    EXPECT_EQ((date++).DayNumber(), 36526);  // the postfix form returns the changed date
    // The date is 3 January after the step above, and 30 days later it is 2 February.
    EXPECT_EQ((date + 30).AsString(), KXString(u"1999/02/02"));

    std::wostringstream out;
    // The stream operators write and read the plain day number, not a civil date.
    out << KXDate(36525);
    EXPECT_EQ(out.str(), L"36525");
    std::wistringstream in(L"42");
    KXDate read;
    in >> read;
    EXPECT_EQ(read.DayNumber(), 42);
}

// ---------------------------------------------------------------------------------------------
// Where the rest of the core prints date-times

TEST(KXDateTime, StreamsInTheLocalZone) {
    // The first line fits the default format and the second does not, so one stream serves for the
    // success and for the exception.
    std::wistringstream in(L"2003/01/02 12:34:56\n2003/1/2\n");
    KXDateTime t;
    in >> t;
    // The stream operators name no zone. Comparing with a stamp built in the local zone lets the
    // test pass on a machine in any zone.
    EXPECT_EQ(t, KXDateTime(KXString(u"2003/01/02 12:34:56"), KXDateTime::localTimeZone));
    KXStringStream out;
    out << t;
    EXPECT_EQ(out.GetStr(), KXString(u"2003/01/02 12:34:56"));
    EXPECT_THROW(in >> t, KXDateException);

    std::wistringstream tooLong(std::wstring(60, L'1') + L"\n");
    KXDateTime kept(5);
    tooLong >> kept;
    // A line too long for a date-time sets the stream's fail state and leaves the target alone,
    // unlike the ill-formed line above, which throws.
    EXPECT_TRUE(tooLong.fail());
    EXPECT_EQ(kept.GetTime_t(), 5);
}

TEST(KXErrorWithArgs, RendersDateTimesInTheContextsFormat) {
    const KXDateTime t(KXString(u"2003/01/02 12:34:56"), KXDateTime::localTimeZone);
    KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, 9);
    // Holds the error for the rest of the test, while the raw pointer serves for the calls on its
    // parameters.
    const KXErrorID held(error);
    // AddParam returns the index of the new parameter, starting at 0, which the later calls use.
    EXPECT_EQ(error->AddParam(t), 0u);
    KXDateTime read;
    EXPECT_TRUE(error->GetParam(read, 0));
    EXPECT_EQ(read, t);
    long other = 0;
    // Asking for a parameter as another type fails and does not convert it.
    EXPECT_FALSE(error->GetParam(other, 0));
    EXPECT_EQ(error->GetParameterType(0), KXErrorI::ParamDateTime);

    const KXFormatContext yearOnly(u"", u"%Y", &KXTimeZone::GetUTCTimeZone());
    // The context's own format and zone decide the text. Midday on 2 January lies in 2003 in UTC
    // whatever the local zone is, so the year does not depend on the machine.
    EXPECT_EQ(error->GetParameterValueAsString(0, KXExecContext(yearOnly)), KXString(u"2003"));
    EXPECT_EQ(error->GetParameterValueAsString(0, KXExecContext()), KXString(u"2003/01/02 12:34:56"));
    KXString text;
    error->AsString(text, KXFormatContext());
    // The parameter is put into the text of message 9 in the default format.
    EXPECT_EQ(text, KXString(u"Invalid date: '2003/01/02 12:34:56'."));

    const KXSmartPtr<KXErrorWithArgs> copy(new KXErrorWithArgs(*error));
    // The copy has to bring its parameters with it, in the same order and with their types.
    EXPECT_TRUE(copy->GetParam(read, 0));
    EXPECT_EQ(read, t);
}

TEST(KXFormatContext, CarriesAZone) {
    EXPECT_EQ(KXFormatContext::defaultContext.GetTimeZone(), KXTimeZone::GetUTCTimeZone());
    const KXFormatContext context(u"fra", u"%d.%m.%Y", &Cet());
    EXPECT_EQ(context.GetTimeZone(), Cet());
    // Copying the context must carry the zone along with the language and the format.
    const KXFormatContext copy = context;
    EXPECT_EQ(copy.GetTimeZone(), Cet());
}

TEST(KXPrintf, DurationAndDateTimeMarks) {
    // The arguments are plain texts. The mark decides whether one is read as a number of seconds
    // or as a date-time, and the number before the colon picks the argument, counting from 0.
    const std::vector<KXString> arguments = {KXString(u"3661"), KXString(u"2003/01/02 12:34:56"),
                                             KXString(u"soon")};
    const struct {
        const char16_t* format;
        const char16_t* text;
    } cases[] = {
        {u"[%0:u]", u"[01:01:01]"},
        {u"[%1:a]", u"[01/02/03]"},
        {u"[%1:la]", u"[January 02, 2003]"},
        {u"[%1:t]", u"[12:34:56]"},
        {u"[%1:lt]", u"[12:34:56]"},
        // Texts that are no number or date-time stay as they are.
        {u"[%2:u] [%2:a] [%2:t]", u"[soon] [soon] [soon]"},
        {u"[%0:a]", u"[3661]"},
    };
    // The first argument is a valid number but no date-time, so %0:a prints it unchanged instead
    // of taking it for a time stamp.
    for (const auto& c : cases) {
        EXPECT_EQ(KXPrintf(c.format, arguments), KXString(c.text)) << Utf8(c.format);
    }
    const std::vector<KXString> days = {KXString(u"-90061")};
    // A mark without an index takes the first argument here.
    EXPECT_EQ(KXPrintf(u"%u", days), KXString(u"-1 days, 01:01:01"));
}

TEST(KXString, ReadsDurationsAndDateTimes) {
    bool read = false;
    // Leading white space and a sign are accepted, as in the integer conversions.
    EXPECT_EQ(KXString(u" -90061").AsKXDuration(&read), -90061);
    EXPECT_TRUE(read);
    // The value is beyond 32 bits, so durations have to be read with 64.
    EXPECT_EQ(KXString(u"99999999999").AsKXDuration(&read), 99999999999);
    EXPECT_TRUE(read);
    // The number read so far is returned, but the unit letter after it makes the read fail.
    EXPECT_EQ(KXString(u"12s").AsKXDuration(&read), 12);
    EXPECT_FALSE(read);

    // The text is a count followed by the name of a unit; an unknown name such as "moons" makes
    // the read fail.
    const KXDurationEx duration = KXString(u"3 months").AsKXDurationEx(&read);
    EXPECT_TRUE(read);
    EXPECT_EQ(duration, KXDurationEx(3, KXDurationEx::Month));
    KXString(u"3 moons").AsKXDurationEx(&read);
    EXPECT_FALSE(read);

    const KXDateTime t = KXString(u"2003/01/02 12:34:56").AsKXDateTime(&read);
    EXPECT_TRUE(read);
    EXPECT_EQ(t, KXDateTime(KXString(u"2003/01/02 12:34:56"), KXDateTime::localTimeZone));
    // The default format wants a time as well, so a bare date gives a null date-time and read is
    // false.
    EXPECT_TRUE(KXString(u"2003-01-02").AsKXDateTime(&read).IsNull());
    EXPECT_FALSE(read);
}

TEST(KXDateException, MessagesAndValues) {
    const KXDateException fromValue(KXDateTime(KXString(u"2003/01/02 12:34:56"), KXDateTime::localTimeZone));
    // An exception made from a value uses the date as its message, shown in the local zone, so
    // parsing and printing cancel out on any machine.
    EXPECT_EQ(KXString(fromValue.What()), KXString(u"2003/01/02 12:34:56"));
    const KXDateException fromText(KXString(u"went wrong"));
    // An exception made from a text has no date of its own and reports the minimum.
    EXPECT_EQ(fromText.dateTime().GetTime_t(), KXDateTime::minimum);
    EXPECT_STREQ(fromText.what(), "went wrong");

    const KXDurationExceptionEx duration(KXDurationEx(3, KXDurationEx::Day));
    EXPECT_STREQ(duration.what(), "3 days");
    EXPECT_EQ(duration.GetDuration(), KXDurationEx(3, KXDurationEx::Day));
    // Likewise a duration exception made from a text holds a duration that is not valid.
    EXPECT_FALSE(KXDurationExceptionEx(KXString(u"x")).GetDuration().IsValid());
}

ORV_CHILD_SCENARIO(log_dated_exception) {
    // The report is written to the child's standard output, where the parent looks for its date.
    KXException(KXString(u"dated"), true).LogInErrorFile();
    return 0;
}

TEST(KXException, ReportIsDatedInTheLocalZone) {
    const int64_t before = time(nullptr);
    // In a TZ value the sign counts westward, so -5:30 stands for five and a half hours east of
    // UTC. The name is in angle brackets because it contains a sign and digits.
    const auto result = orvtest::RunScenario("log_dated_exception", {"TZ=<+0530>-5:30"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const size_t at = result.out.find("DATE:      ");
    ASSERT_NE(at, std::string::npos) << result.out;
    KXString text;
    // The label has 11 characters with its spaces, and a date in the default format has 19.
    text.SetFromUTF8(result.out.substr(at + 11, 19));
    const KXTimeZone india(KXTimeZoneInfo(-330, u"+0530", {}, 0, u"", {}, 0, u""), false);
    KXDateTime logged;
    ASSERT_TRUE(logged.FromString(text, india).Good()) << result.out;
    // The date is read back in the child's zone and has to lie between two readings of the
    // parent's clock. A report dated in UTC would be off by five and a half hours and fall
    // outside.
    EXPECT_GE(logged.GetTime_t(), before);
    EXPECT_LE(logged.GetTime_t(), time(nullptr));
}

}  // namespace
