// Calendar dates and times of day: the packed forms, calendar and clock arithmetic, the text
// formats, and the conversions to and from tm, SYSTEMTIME, FILETIME, OLE dates and time stamps, with
// dates of 1950 and 2050 carried through every one of them.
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
#include "OleAuto.h"

namespace {

// Naming the zone explicitly keeps these tests independent of the zone the machine is set to.
const KXTimeZone& Utc() {
    return KXTimeZone::GetUTCTimeZone();
}

// Works for dates and times alike, since both offer AsString with a string to fill and a format.
template <class Value>
std::string Text(const Value& value, const char16_t* format) {
    KXString text;
    value.AsString(text, format);
    return text.AsUTF8();
}

// The year is written without padding, so year 0 begins with "0-". A null date gives an empty
// text, and a date that is not valid still shows its parts.
std::string Ymd(const KXDateEx& date) {
    return Text(date, u"%Y-%m-%d");
}

std::string Hmsl(const KXTimeEx& time) {
    return Text(time, u"%H:%M:%S.%L");
}

// Seconds since 1970 of a UTC date and time.
int64_t Seconds(int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    // Expected stamps are computed here without KXDateTime, so an error in that class cannot
    // cancel itself out. Dates before 1970 come out negative.
    return orvwin::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Owns its VARIANT: the destructor clears it and so frees the BSTR. Do not copy it, since two
// owners would free the same string.
struct OwnedVariant : VARIANT {
    // VariantInit must come first, because VariantClear in the destructor reads the type even if
    // nothing was ever stored.
    OwnedVariant() { VariantInit(this); }
    explicit OwnedVariant(const char16_t* text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
    }
    ~OwnedVariant() { VariantClear(this); }
};

// ---------------------------------------------------------------------------------------------
// Packed dates

TEST(KXDateEx, PackedFormOrdersLikeTheDates) {
    // The packed value is year * 512 + month * 32 + day: 2003 * 512 + 32 + 2 = 1025570. With years
    // limited to 4194303 on either side of zero, both extremes fit into 32 bits.
    EXPECT_EQ(KXDateEx(2003, 1, 2).AsInt(), 1025570);
    EXPECT_EQ(KXDateEx::minimum.AsInt(), -2147483103);
    EXPECT_EQ(KXDateEx::maximum.AsInt(), 2147483551);
    EXPECT_EQ(Ymd(KXDateEx::minimum), "-4194303-01-01");
    EXPECT_EQ(Ymd(KXDateEx::maximum), "4194303-12-31");

    // Month and day are added, not subtracted, for negative years too. This date packs to -512 +
    // 384 + 31 = -97, below the 33 of January 1 of year 0, so comparing the integers orders the
    // dates.
    const KXDateEx lastOfYearMinusOne(-1, 12, 31);
    EXPECT_LT(lastOfYearMinusOne.AsInt(), 0);
    EXPECT_LT(lastOfYearMinusOne, KXDateEx(0, 1, 1));
    EXPECT_LT(KXDateEx(1999, 12, 31), KXDateEx(2000, 1, 1));
    EXPECT_TRUE(KXDateEx().IsNull());
    EXPECT_EQ(KXDateEx(), KXDateEx::null);
}

// The constructor keeps parts that make no real date; IsValid is what tells them apart. Year 0
// counts as a year, and a month out of range has 0 days.
TEST(KXDateEx, Validity) {
    EXPECT_FALSE(KXDateEx(2003, 2, 29).IsValid());
    EXPECT_TRUE(KXDateEx(2004, 2, 29).IsValid());
    EXPECT_FALSE(KXDateEx(2003, 13, 1).IsValid());
    EXPECT_FALSE(KXDateEx(2003, 4, 31).IsValid());
    EXPECT_FALSE(KXDateEx(2003, 1, 0).IsValid());
    EXPECT_FALSE(KXDateEx::null.IsValid());
    EXPECT_TRUE(KXDateEx(0, 1, 1).IsValid());
    EXPECT_EQ(KXDateEx::GetDaysInMonth(1900, 2), 28u);
    EXPECT_EQ(KXDateEx::GetDaysInMonth(2000, 2), 29u);
    EXPECT_EQ(KXDateEx::GetDaysInMonth(2003, 13), 0u);
}

TEST(KXDateEx, PartsReplaceOnlyWhatFits) {
    KXDateEx date(2003, 5, 6);
    KXDateAndTime parts;
    // The mask names the parts to take; year and day in the structure are ignored here.
    parts.mask = KXDateAndTime::MonthBit;
    parts.month = 11;
    EXPECT_TRUE(date.SetDateAndTime(parts));
    EXPECT_EQ(Ymd(date), "2003-11-06");
    parts.mask = KXDateAndTime::YearBit | KXDateAndTime::DayBit;
    // One year too many for the packed form. The call reports failure but still takes the day, so
    // a false result does not mean an unchanged date.
    parts.year = KXDateEx::maximumYear + 1;
    parts.day = 9;
    EXPECT_FALSE(date.SetDateAndTime(parts));
    EXPECT_EQ(Ymd(date), "2003-11-09");

    KXDateAndTime out;
    out.mask = KXDateAndTime::YearBit;
    // An odd value that must survive, which shows that GetDateAndTime writes only the parts in the
    // mask.
    out.month = 77;
    date.GetDateAndTime(out);
    EXPECT_EQ(out.year, 2003);
    EXPECT_EQ(out.month, 77u);
}

// The result is given as text so that dates that are not valid can be compared as well.
struct ArithmeticCase {
    KXDateEx from;
    KXDurationEx duration;
    bool add;
    const char* expected;
};

// Adding months or years keeps the day where possible and otherwise falls back to the last day of
// the target month: January 31, 2004 plus a month is February 29. Subtracting borrows from the
// year, so 13 months before January 2003 is December 2001.
TEST(KXDateEx, CalendarArithmetic) {
    const ArithmeticCase cases[] = {
        {KXDateEx(2004, 1, 31), KXDurationEx(1, KXDurationEx::Month), true, "2004-02-29"},
        {KXDateEx(2004, 2, 29), KXDurationEx(1, KXDurationEx::Year), true, "2005-02-28"},
        {KXDateEx(2003, 3, 31), KXDurationEx(1, KXDurationEx::Month), false, "2003-02-28"},
        {KXDateEx(2003, 12, 31), KXDurationEx(1, KXDurationEx::Day), true, "2004-01-01"},
        {KXDateEx(2004, 3, 1), KXDurationEx(1, KXDurationEx::Day), false, "2004-02-29"},
        {KXDateEx(2003, 3, 15), KXDurationEx(3, KXDurationEx::Month), false, "2002-12-15"},
        {KXDateEx(2003, 1, 15), KXDurationEx(13, KXDurationEx::Month), false, "2001-12-15"},
        {KXDateEx(2003, 1, 15), KXDurationEx(12, KXDurationEx::Month), false, "2002-01-15"},
        {KXDateEx(2003, 12, 25), KXDurationEx(2, KXDurationEx::Week), true, "2004-01-08"},
        {KXDateEx(2003, 1, 2), KXDurationEx(-3, KXDurationEx::Day), true, "2002-12-30"},
        {KXDateEx(1, 1, 1), KXDurationEx(1, KXDurationEx::Day), false, "0-12-31"},
        // Nothing for durations finer than a day, without a unit, or on a date that is not valid.
        {KXDateEx(2003, 1, 2), KXDurationEx(30, KXDurationEx::Hour), true, "2003-01-02"},
        {KXDateEx(2003, 1, 2), KXDurationEx::invalid_, true, "2003-01-02"},
        {KXDateEx(2003, 2, 30), KXDurationEx(1, KXDurationEx::Day), true, "2003-02-30"},
    };
    for (const ArithmeticCase& c : cases) {
        KXDateEx date = c.from;
        if (c.add) {
            date += c.duration;
        } else {
            date -= c.duration;
        }
        EXPECT_EQ(Ymd(date), c.expected) << Ymd(c.from) << " " << c.duration.AsString(true).AsUTF8();
    }

    KXDateEx a(2003, 1, 2);
    KXDateEx b = a;
    a += KXDurationEx(-3, KXDurationEx::Day);
    // A plain integer counts as days, so subtracting 3 must match adding a duration of -3 days.
    b -= 3;
    EXPECT_EQ(a, b);
    // The postfix form returns the date before the step, the prefix form the one after it.
    EXPECT_EQ(Ymd(a++), "2002-12-30");
    EXPECT_EQ(Ymd(a), "2002-12-31");
    EXPECT_EQ(Ymd(--a), "2002-12-30");
    EXPECT_EQ(Ymd(KXDateEx(2003, 1, 2) + 30), "2003-02-01");
}

TEST(KXDateEx, ArithmeticKeepsToThePackedYears) {
    // A billion days is done at once, not month by month.
    const KXDateEx start(2003, 1, 2);
    // A billion days is about 2.7 million years, still inside the packed range, and the difference
    // fits into 32 bits.
    const KXDateEx far = start + 1000000000;
    EXPECT_TRUE(far.IsValid());
    EXPECT_EQ(far - start, KXDurationEx(1000000000, KXDurationEx::Day));
    EXPECT_EQ(far - 1000000000, start);

    KXDateEx last = KXDateEx::maximum;
    // A try block instead of EXPECT_THROW, because the date carried by the exception is checked
    // too. It is the date before the step, and the variable must keep that value as well.
    try {
        ++last;
        FAIL() << "no exception";
    } catch (const KXDateExceptionEx& e) {
        EXPECT_EQ(e.dateTime().GetDate(Utc()), KXDateEx::maximum);
    }
    EXPECT_EQ(last, KXDateEx::maximum);
    KXDateEx first = KXDateEx::minimum;
    // The lower end behaves the same way: stepping below the first year throws and leaves the date
    // as it was.
    EXPECT_THROW(first -= KXDurationEx(1, KXDurationEx::Year), KXDateExceptionEx);
    EXPECT_EQ(first, KXDateEx::minimum);
}

TEST(KXDateEx, WeekDaysAndWeeksForEveryYear) {
    // Days count from Sunday as 0. The null date also gives 0, so callers must check for null to
    // tell it from a Sunday.
    EXPECT_EQ(KXDateEx(2003, 1, 5).GetWeekDay(), 0u);
    EXPECT_EQ(KXDateEx(1969, 7, 21).GetWeekDay(), 1u);  // a Monday
    EXPECT_EQ(KXDateEx(1900, 1, 1).GetWeekDay(), 1u);
    EXPECT_EQ(KXDateEx(1582, 10, 15).GetWeekDay(), 5u);  // proleptic Gregorian: a Friday
    EXPECT_EQ(KXDateEx(2050, 6, 15).GetWeekDay(), 3u);
    EXPECT_EQ(KXDateEx::null.GetWeekDay(), 0u);

    // Weeks begin on Monday, and the days before the year's first Monday are week 0. January 1,
    // 2006 is a Sunday, so week 1 starts on January 2.
    EXPECT_EQ(KXDateEx(2006, 1, 1).GetYearWeek(), 0u);
    EXPECT_EQ(KXDateEx(2006, 1, 2).GetYearWeek(), 1u);
    EXPECT_EQ(KXDateEx(2006, 1, 8).GetYearWeek(), 1u);
    EXPECT_EQ(KXDateEx(2007, 1, 1).GetYearWeek(), 1u);  // begins on a Monday
    EXPECT_EQ(KXDateEx(1969, 12, 29).GetYearWeek(), 52u);
    EXPECT_EQ(KXDateEx(2004, 12, 31).GetYearDay(), 366u);
    // A date that is not valid has no place in the year and gives 0.
    EXPECT_EQ(KXDateEx(2003, 2, 30).GetYearDay(), 0u);
}

TEST(KXDateEx, Differences) {
    EXPECT_EQ(KXDateEx(2003, 3, 1) - KXDateEx(2003, 2, 1), KXDurationEx(28, KXDurationEx::Day));
    // A hundred years with 25 leap days, 2000 among them, make 36525 days; the sign is negative
    // because the earlier date stands on the left.
    EXPECT_EQ(KXDateEx(1950, 1, 1) - KXDateEx(2050, 1, 1), KXDurationEx(-36525, KXDurationEx::Day));
    EXPECT_EQ(KXDateEx(2003, 2, 30) - KXDateEx(2003, 2, 1), KXDurationEx::invalid_);
    // The full range spans about 3.06 billion days, more than a signed 32-bit count can hold, so
    // the result is the invalid duration instead of a wrapped number.
    EXPECT_EQ(KXDateEx::maximum - KXDateEx::minimum, KXDurationEx::invalid_);  // beyond 32 bits
}

// ---------------------------------------------------------------------------------------------
// Date texts

struct DateTextCase {
    const char16_t* text;
    const char16_t* format;  // null: the default
    bool read;
    const char* date;  // what the date holds afterwards
};

TEST(KXDateEx, ReadsTextsByFormat) {
    // Two-digit years are placed in a century: 03 is 2003 and 70 is 1970. Missing month and day
    // become 1, and an empty text reads successfully as the null date. An impossible day such as
    // February 30 is stored although the read fails; a part out of range is left as 0.
    const DateTextCase cases[] = {
        {u"2003-01-02", u"%Y-%m-%d", true, "2003-01-02"},
        {u"2.1.03", u"%d.%m.%y", true, "2003-01-02"},
        {u"31.12.70", u"%d.%m.%y", true, "1970-12-31"},
        {u"  2003/1/2", nullptr, true, "2003-01-02"},
        {u"-5/03/04", nullptr, true, "-5-03-04"},
        {u"2003", nullptr, true, "2003-01-01"},
        {u"", nullptr, true, ""},
        // Time directives read their numbers and drop them.
        {u"2003/01/02 12:34:56", u"%Y/%m/%d %H:%M:%S", true, "2003-01-02"},
        {u"2003-02-30", u"%Y-%m-%d", false, "2003-02-30"},
        // A number that does not end at the format's separator, or none at all, fails the text.
        {u"2003/01/02", u"%Y-%m-%d", false, ""},
        {u"2003/01/02 12:00", nullptr, false, ""},
        {u"abc", nullptr, false, ""},
        // A part out of range is not taken.
        {u"2003/13/01", nullptr, false, "2003-00-01"},
        {u"2003/01/32", nullptr, false, "2003-01-00"},
        {u"9999999/01/01", nullptr, false, "0-01-01"},
        {u"99999999999/01/01", nullptr, false, ""},
    };
    for (const DateTextCase& c : cases) {
        // Starts from a date that no case expects, so a value left over from before the read would
        // show.
        KXDateEx date(2001, 1, 1);
        const bool read = c.format ? date.FromString(c.text, c.format) : date.FromString(c.text);
        EXPECT_EQ(read, c.read) << KXString(c.text).AsUTF8();
        EXPECT_EQ(Ymd(date), c.date) << KXString(c.text).AsUTF8();
    }

    bool success = false;
    EXPECT_EQ(KXString(u"2003/01/02").AsKXDateEx(&success), KXDateEx(2003, 1, 2));
    EXPECT_TRUE(success);
    // AsKXDateEx reads the default format with slashes, so dashes must clear the flag that the
    // previous call set.
    KXString(u"2003-01-02").AsKXDateEx(&success);
    EXPECT_FALSE(success);
}

TEST(KXDateEx, WritesTextsByFormat) {
    const KXDateEx date(2003, 1, 2);
    EXPECT_EQ(date.AsString().AsUTF8(), "2003/01/02");
    // January 2, 2003 comes before the first Monday, hence week 00. A time directive is not filled
    // in by a date: only its letter is written.
    EXPECT_EQ(Text(date, u"%d.%m.%y W%W %H %%"), "02.01.03 W00 H %");
    EXPECT_EQ(Text(KXDateEx(87, 3, 4), u"%Y %y"), "87 87");
    // The two-digit year counts upwards within the century for negative years as well: -5 gives
    // 95, not 05.
    EXPECT_EQ(Text(KXDateEx(-5, 3, 4), u"%Y %y"), "-5 95");
    EXPECT_EQ(Text(KXDateEx(2006, 1, 2), u"%W"), "01");
    EXPECT_EQ(KXDateEx::null.AsString().AsUTF8(), "");
    // A lone percent sign at the end of the format is dropped.
    EXPECT_EQ(Text(date, u"%Y%"), "2003");

    // The buffer form starts no item once size - 5 units are written and never passes the buffer.
    char16_t buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // With 12 units the limit is 7. "2003/01" reaches it exactly, so neither the next slash nor
    // the day is started.
    date.AsString(buffer, 12, u"%Y/%m/%d");
    EXPECT_EQ(KXString(buffer).AsUTF8(), "2003/01");
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The limit is 1 and nothing is written yet, so the year does start. It is then cut to 5 units
    // to leave room for the terminator, and the unit after the buffer stays untouched.
    KXDateEx::minimum.AsString(buffer, 6, u"%Y");
    EXPECT_EQ(KXString(buffer).AsUTF8(), "-4194");
    EXPECT_EQ(buffer[6], u'#');
    // With 5 units the limit is 0: no item starts, but the text is still terminated.
    date.AsString(buffer, 5, u"%Y");
    EXPECT_EQ(KXString(buffer).AsUTF8(), "");
}

TEST(KXDateEx, Streams) {
    std::wstringstream out;
    out << KXDateEx(2003, 1, 2);
    EXPECT_EQ(out.str(), L"2003/01/02");

    // Each extraction takes one line in the default format. The second line has dashes, so it sets
    // the stream's fail state.
    std::wistringstream in(L"2003/01/02\n2003-01-02\n");
    KXDateEx date;
    in >> date;
    EXPECT_TRUE(in.good());
    EXPECT_EQ(date, KXDateEx(2003, 1, 2));
    in >> date;
    EXPECT_TRUE(in.fail());
}

// ---------------------------------------------------------------------------------------------
// Times of day

TEST(KXTimeEx, ClockArithmeticWrapsAtMidnight) {
    // The time is held as milliseconds since midnight, so the last one of the day is 24 * 3600000
    // - 1 = 86399999.
    KXTimeEx t(23, 59, 59, 999);
    EXPECT_EQ(t.AsInt(), 86399999);
    t += KXDurationEx(1, KXDurationEx::MilliSecond);
    EXPECT_EQ(t.AsInt(), 0);

    KXTimeEx half(0, 0, 0, 500);
    // 500 ms minus a second is -500, which must wrap to the end of the day rather than stay
    // negative.
    half -= KXDurationEx(1, KXDurationEx::Second);
    EXPECT_EQ(Hmsl(half), "23:59:59.500");
    // Steps longer than a day wrap too: 22 - 25 hours is -3, which is 21:00. A whole day changes
    // nothing.
    EXPECT_EQ(Hmsl(KXTimeEx(22, 0, 0, 0) + KXDurationEx(-25, KXDurationEx::Hour)), "21:00:00.000");
    EXPECT_EQ(Hmsl(KXTimeEx(10, 0, 0, 0) + KXDurationEx(1, KXDurationEx::Day)), "10:00:00.000");
    KXTimeEx none;
    none += KXDurationEx(5, KXDurationEx::Second);
    EXPECT_TRUE(none.IsNull());

    KXTimeEx s(12, 0, 0, 0);
    EXPECT_EQ(Hmsl(s++), "12:00:00.000");
    EXPECT_EQ(Hmsl(s), "12:00:01.000");
    EXPECT_EQ(KXTimeEx(12, 0, 0, 0) - KXTimeEx(11, 59, 30, 500),
              KXDurationEx(29500, KXDurationEx::MilliSecond));
    EXPECT_EQ(KXTimeEx() - KXTimeEx(1, 0, 0, 0), KXDurationEx::invalid_);

    EXPECT_TRUE(KXTimeEx(24, 0, 0, 0).IsNull());
    // Multiplied out in 32 bits this hour would overflow, so it has to be rejected before the
    // multiplication or computed in a wider type.
    EXPECT_TRUE(KXTimeEx(4294967295u, 0, 0, 0).IsNull());
    // Null sorts before midnight, so it is a value of its own and not another form of 0.
    EXPECT_LT(KXTimeEx::null, KXTimeEx::minimum);
    // Seconds are cut off, not rounded: 1500 ms gives 1.
    EXPECT_EQ(KXTimeEx(0, 0, 1, 500).AsSeconds(), 1);
    EXPECT_EQ(KXTimeEx::null.AsMilliseconds(), 0);
}

TEST(KXTimeEx, PartsReplaceTheirOwn) {
    KXTimeEx t(10, 20, 30, 400);
    KXDateAndTime parts;
    parts.mask = KXDateAndTime::MinuteBit;
    parts.minute = 5;
    t.SetDateAndTime(parts);
    EXPECT_EQ(Hmsl(t), "10:05:30.400");
    parts.mask = KXDateAndTime::HourBit;
    // An hour out of range makes the whole time null; the minutes and seconds set before are lost.
    parts.hour = 24;
    t.SetDateAndTime(parts);
    EXPECT_TRUE(t.IsNull());
    // The null time counts as midnight.
    parts.hour = 7;
    // The mask still names only the hour, so the other parts come from midnight and not from the
    // earlier 05:30.400.
    t.SetDateAndTime(parts);
    EXPECT_EQ(Hmsl(t), "07:00:00.000");
}

TEST(KXTimeEx, Texts) {
    KXTimeEx t;
    EXPECT_TRUE(t.FromString(u"12:34:56.789", u"%H:%M:%S.%L"));
    // 12 * 3600000 + 34 * 60000 + 56789 = 45296789.
    EXPECT_EQ(t.AsInt(), 45296789);
    EXPECT_EQ(Text(t, u"%H:%M:%S.%L"), "12:34:56.789");
    EXPECT_EQ(t.AsString().AsUTF8(), "12:34:56");
    EXPECT_EQ(Text(t, u"%Y %L%%"), "Y 789%");
    // A failed read leaves null, while the empty text below is a successful read of null. Only the
    // return value tells the two apart.
    EXPECT_FALSE(t.FromString(u"24:00:00"));
    EXPECT_TRUE(t.IsNull());
    EXPECT_EQ(t.AsString().AsUTF8(), "");
    EXPECT_TRUE(t.FromString(u""));
    EXPECT_TRUE(t.IsNull());
    EXPECT_FALSE(t.FromString(u"12:3x:00"));
    EXPECT_FALSE(t.FromString(u"-1:00:00"));
    // Single digits are enough, and missing seconds count as 0.
    EXPECT_TRUE(t.FromString(u"7:5"));
    EXPECT_EQ(Hmsl(t), "07:05:00.000");
    // Date directives consume their numbers without keeping them, so one format can serve both the
    // date and the time of a combined text.
    EXPECT_TRUE(t.FromString(u"2003/01/02 12:34:56", u"%Y/%m/%d %H:%M:%S"));
    EXPECT_EQ(Hmsl(t), "12:34:56.000");

    bool success = false;
    EXPECT_EQ(Hmsl(KXString(u"01:02:03").AsKXTimeEx(&success)), "01:02:03.000");
    EXPECT_TRUE(success);

    std::wistringstream in(L"01:02:03\nlate\n");
    in >> t;
    EXPECT_EQ(Hmsl(t), "01:02:03.000");
    in >> t;
    EXPECT_TRUE(in.fail());
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(KXDateEx, OleDates) {
    OwnedVariant v;
    // An OLE date counts days, with the time of day as the fraction. A date alone is therefore a
    // whole number, and reading 37622.75 drops the .75.
    EXPECT_TRUE(KXDateEx(2003, 1, 1).AsVariant(v));
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_EQ(v.date, 37622.0);
    EXPECT_EQ(KXDateEx(37622.0), KXDateEx(2003, 1, 1));
    EXPECT_EQ(KXDateEx(37622.75), KXDateEx(2003, 1, 1));
    // Null converts successfully, to VT_NULL; false is kept for values that cannot be converted.
    EXPECT_TRUE(KXDateEx::null.AsVariant(v));
    EXPECT_EQ(v.vt, VT_NULL);
    EXPECT_TRUE(KXDateEx(v).IsNull());

    KXDateEx date(2001, 1, 1);
    // Day 0 with a fraction stands for a time without a date, so the read succeeds and gives null.
    EXPECT_TRUE(date.FromVariant(0.75));
    EXPECT_TRUE(date.IsNull());
    EXPECT_FALSE(date.FromVariant(9e9));
    // Other types are changed to a date first.
    EXPECT_TRUE(date.FromVariant(OwnedVariant(u"2003-01-02")));
    EXPECT_EQ(date, KXDateEx(2003, 1, 2));
    // The failure also clears the date read just before.
    EXPECT_FALSE(date.FromVariant(OwnedVariant(u"no date")));
    EXPECT_TRUE(date.IsNull());

    // Years before 1601 have no system time and so no OLE date here.
    EXPECT_FALSE(KXDateEx(1600, 6, 1).AsVariant(v));
    SYSTEMTIME st{};
    EXPECT_FALSE(KXDateEx(1600, 6, 1).AsSystemTime(st));
}

TEST(KXTimeEx, OleDates) {
    EXPECT_EQ(Hmsl(KXTimeEx(0.75)), "18:00:00.000");
    // Only the fraction matters for a time, so the whole day in 1.5 is ignored.
    EXPECT_EQ(Hmsl(KXTimeEx(0.5)), Hmsl(KXTimeEx(1.5)));
    EXPECT_EQ(Hmsl(KXTimeEx(0.0)), "00:00:00.000");
    OwnedVariant v;
    EXPECT_TRUE(KXTimeEx(12, 0, 0, 0).AsVariant(v));
    EXPECT_EQ(v.vt, VT_DATE);
    EXPECT_EQ(v.date, 0.5);
    EXPECT_TRUE(KXTimeEx::null.AsVariant(v));
    EXPECT_EQ(v.vt, VT_NULL);
    // 90000000 ms is 25 hours, beyond a day. The explicit int32_t selects the constructor for
    // milliseconds rather than the one for OLE dates.
    EXPECT_FALSE(KXTimeEx(int32_t{90000000}).AsVariant(v));
}

// A date of 1950 and one of 2050 in every form, and back.
TEST(KXDateEx, DatesBeyond1970And2038SurviveEveryConversion) {
    // 1950 needs negative time stamps and 2050 lies beyond a signed 32-bit time_t, so a narrow or
    // unsigned step in a conversion would show.
    for (const KXDateEx date : {KXDateEx(1950, 6, 15), KXDateEx(2050, 6, 15)}) {
        SCOPED_TRACE(Ymd(date));
        tm t{};
        ASSERT_TRUE(date.AsStructTM(t));
        // A negative value lets mktime work out summer time by itself.
        EXPECT_EQ(t.tm_isdst, -1);
        EXPECT_EQ(KXDateEx(t), date);

        SYSTEMTIME st{};
        ASSERT_TRUE(date.AsSystemTime(st));
        EXPECT_EQ(KXDateEx(st), date);

        FILETIME ft{};
        ASSERT_TRUE(date.AsFileTime(ft));
        EXPECT_EQ(KXDateEx(ft), date);
        EXPECT_EQ(KXTimeEx(ft).AsInt(), 0);

        OwnedVariant v;
        ASSERT_TRUE(date.AsVariant(v));
        EXPECT_EQ(KXDateEx(v), date);

        KXDateAndTime parts;
        // DateBits asks for year, month and day together; the expected stamp is built from them.
        parts.mask = KXDateAndTime::DateBits;
        date.GetDateAndTime(parts);
        const KXDateTime midnight = date.AsKXDateTime(Utc());
        EXPECT_EQ(midnight.GetTime_t(), Seconds(parts.year, parts.month, parts.day));
        KXDateEx back;
        // With false the stamp is read as UTC, matching the zone in which midnight was built.
        EXPECT_TRUE(back.FromKXDateTime(midnight, false));
        EXPECT_EQ(back, date);

        EXPECT_EQ(KXDateEx(date.AsString()), date);
    }
    // Far years still have a time stamp; dates that are not valid have none.
    EXPECT_EQ(KXDateEx(12000, 1, 1).AsKXDateTime(Utc()).GetTime_t(), Seconds(12000, 1, 1));
    EXPECT_TRUE(KXDateEx(2003, 2, 30).AsKXDateTime(Utc()).IsNull());
    tm t{};
    EXPECT_FALSE(KXDateEx(2003, 2, 30).AsStructTM(t));
    KXDateEx date;
    // This stamp lies far beyond the largest packed year, so the read fails and gives null. A null
    // stamp also gives null, but counts as success.
    EXPECT_FALSE(date.FromKXDateTime(KXDateTime(INT64_MAX), false));
    EXPECT_TRUE(date.IsNull());
    EXPECT_TRUE(date.FromKXDateTime(KXDateTime(), false));
    EXPECT_TRUE(date.IsNull());
}

TEST(KXTimeEx, Conversions) {
    const KXTimeEx t(8, 30, 15, 250);
    SYSTEMTIME st{};
    ASSERT_TRUE(t.AsSystemTime(st));
    EXPECT_EQ(KXTimeEx(st), t);
    tm parts{};
    ASSERT_TRUE(t.AsStructTM(parts));
    // A tm has no field for milliseconds, so the 250 are lost, unlike with SYSTEMTIME above.
    EXPECT_EQ(Hmsl(KXTimeEx(parts)), "08:30:15.000");
    EXPECT_FALSE(KXTimeEx::null.AsStructTM(parts));

    // FILETIME: the UTC time of day with milliseconds.
    const SYSTEMTIME noon = KXSystemTime(2050, 6, 0, 15, 12, 0, 1, 999);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&noon, &ft));
    EXPECT_EQ(Hmsl(KXTimeEx(ft)), "12:00:01.999");

    KXTimeEx fromStamp;
    // The stamp is negative, and a plain remainder by 86400 would be -2. It has to be brought into
    // the day to give 23:59:58.
    EXPECT_TRUE(fromStamp.FromKXDateTime(KXDateTime(Seconds(1950, 6, 15, 23, 59, 58)), false));
    EXPECT_EQ(Hmsl(fromStamp), "23:59:58.000");
    tm bad{};
    bad.tm_hour = -1;
    // Starts from a real time so that the refusal comes from the hour of -1 alone.
    EXPECT_FALSE(KXTimeEx(KXTimeEx(1, 0, 0, 0)).FromStructTM(bad));
}

TEST(KXDateEx, TodayAndNow) {
    // Either side of midnight the two clocks may be read on different days.
    const KXDateEx utc = KXDateEx::GetCurrentDate(false);
    KXDateEx fromStamp;
    ASSERT_TRUE(fromStamp.FromKXDateTime(KXDateTime::GetCurrentDateTime(), false));
    const int32_t days = (fromStamp - utc).GetDuration();
    EXPECT_TRUE(days == 0 || days == 1) << days;

    KXDateEx sys;
    // SYSDATE and SYSTIME are words the readers accept in place of digits; they give the current
    // date and time.
    EXPECT_TRUE(sys.FromString(u"SYSDATE"));
    EXPECT_TRUE(sys.IsValid());
    KXTimeEx now;
    EXPECT_TRUE(now.FromString(u"SYSTIME"));
    EXPECT_FALSE(now.IsNull());
    EXPECT_FALSE(KXTimeEx::GetTheCurrentTime(false).IsNull());
}

// ---------------------------------------------------------------------------------------------
// The machine's zone

ORV_CHILD_SCENARIO(calendar_local_dates) {
    // 2003-01-01 23:30 UTC is 00:30 on January 2 in Central Europe.
    const KXDateTime lateNewYear(Seconds(2003, 1, 1, 23, 30, 0));
    // The constructors from a time stamp convert to the local zone, which is why this runs in a
    // child process with TZ set by the test below.
    std::printf("date=%s\n", Ymd(KXDateEx(lateNewYear)).c_str());
    std::printf("time=%s\n", Hmsl(KXTimeEx(lateNewYear)).c_str());
    KXDateEx assigned;
    // Summer time puts this at 00:30 on July 1. With the winter offset of one hour it would still
    // be June 30, so the case shows that the rule is applied to 1950 too.
    assigned = KXDateTime(Seconds(1950, 6, 30, 22, 30, 0));
    std::printf("date1950=%s\n", Ymd(assigned).c_str());
    std::printf(
        "midnight=%lld\n",
        static_cast<long long>(KXDateEx(2003, 7, 1).AsKXDateTime(KXDateTime::localTimeZone).GetTime_t()));
    return 0;
}

TEST(KXDateEx, LocalDatesOfTimeStamps) {
    // The zone is one hour ahead of UTC, and two from the last Sunday in March to the last Sunday
    // in October. Spelling out the rule avoids relying on an installed zone database.
    const auto result = orvtest::RunScenario("calendar_local_dates", {"TZ=CET-1CEST,M3.5.0,M10.5.0/3"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    EXPECT_EQ(values["date"], "2003-01-02");
    EXPECT_EQ(values["time"], "00:30:00.000");
    EXPECT_EQ(values["date1950"], "1950-07-01");
    // Local midnight on July 1 is two hours ahead of UTC, hence 22:00 on June 30.
    EXPECT_EQ(values["midnight"], std::to_string(Seconds(2003, 6, 30, 22, 0, 0)));
}

}  // namespace
