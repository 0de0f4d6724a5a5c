// Durations in eight units: conversion, normalisation, arithmetic and comparison across units, texts.
#include <gtest/gtest.h>

#include <sstream>

#include "KXDuration.h"
#include "KXException.h"
#include "KXStringPrint.h"

namespace {

using D = KXDurationEx;

// The long form with the unit in words. AsString(false) gives the short one: 90m and not 90
// minutes.
std::string Text(const D& d) {
    return d.AsString(true).AsUTF8();
}

TEST(KXDurationEx, ConvertsByTheTable) {
    EXPECT_EQ(D(90, D::Second).As(D::Minute), D(1, D::Minute));  // truncated
    D up(90, D::Second);
    // With false the result is rounded and not cut off: 90 / 60 = 1.5 becomes 2. A half goes
    // upwards, so the -1.5 below becomes -1 and not -2.
    EXPECT_TRUE(up.ConvertTo(D::Minute, false));
    EXPECT_EQ(up, D(2, D::Minute));
    D down(-90, D::Second);
    EXPECT_TRUE(down.ConvertTo(D::Minute, false));
    EXPECT_EQ(down, D(-1, D::Minute));

    EXPECT_EQ(D(1, D::Year).As(D::MilliSecond), D::invalid_);
    D year(1, D::Year);
    // Years and milliseconds have no conversion. The call returns false, yet the unit changes and
    // the count stays 1, so the value means nothing afterwards. A result that is too large, as
    // with the century below, changes neither.
    EXPECT_FALSE(year.ConvertTo(D::MilliSecond, true));
    EXPECT_EQ(year.GetUnit(), D::MilliSecond);
    EXPECT_EQ(year.GetDuration(), 1);

    D weeks(5, D::Week);
    // Converting to Invalid succeeds and sets the count to 0.
    EXPECT_TRUE(weeks.ConvertTo(D::Invalid, true));
    EXPECT_EQ(weeks.GetUnit(), D::Invalid);
    EXPECT_EQ(weeks.GetDuration(), 0);

    EXPECT_EQ(D(25, D::Month).As(D::Year), D(2, D::Year));
    EXPECT_EQ(D(400, D::Day).As(D::Year), D(1, D::Year));
    EXPECT_EQ(D(1, D::Week).As(D::MilliSecond), D(604800000, D::MilliSecond));

    // A result beyond 32 bits is no conversion, and the duration stays as it was.
    D century(100, D::Year);
    // 100 * 365 * 86400 = 3153600000 seconds, more than the 2147483647 that a count can hold. The
    // two calls after it return such values in full.
    EXPECT_FALSE(century.ConvertTo(D::Second, true));
    EXPECT_EQ(century, D(100, D::Year));
    EXPECT_EQ(century.AsKXDuration(), 3153600000);
    EXPECT_EQ(century.AsMilliSeconds(), 3153600000000);
    // A month counts as 30 days: 60 * 86400000 milliseconds.
    EXPECT_EQ(D(2, D::Month).AsMilliSeconds(), 5184000000);
}

TEST(KXDurationEx, Normalizes) {
    const struct {
        D from;
        D to;
    } cases[] = {
        {D(7200, D::Second), D(2, D::Hour)},  {D(48, D::Hour), D(2, D::Day)},
        {D(14, D::Day), D(2, D::Week)},       {D(24, D::Month), D(2, D::Year)},
        {D(8, D::Week), D(8, D::Week)},       {D(604800000, D::MilliSecond), D(1, D::Week)},
        {D(90, D::Second), D(90, D::Second)}, {D(-120, D::Minute), D(-2, D::Hour)},
        {D(0, D::Second), D(0, D::Second)},
    };
    for (const auto& c : cases) {
        D d = c.from;
        // Moves to a larger unit only while nothing is left over: 7200 seconds are 2 hours, but 90
        // seconds stay, since a minute would leave 30. Weeks do not become months, and zero keeps
        // its unit.
        EXPECT_EQ(d.Normalize(), c.to) << Text(c.from);
    }
}

TEST(KXDurationEx, AddsAndDividesAcrossUnits) {
    // The sum is in the finer of the two units, whichever side it stands on.
    EXPECT_EQ(D(30, D::Minute) + D(1, D::Hour), D(90, D::Minute));
    EXPECT_EQ(D(1, D::Hour) + D(30, D::Minute), D(90, D::Minute));
    // A zero gives way to the other operand, unit included; otherwise this would be 259200
    // seconds.
    EXPECT_EQ(D(0, D::Second) + D(3, D::Day), D(3, D::Day));
    EXPECT_EQ(D(2, D::Day) - D(1, D::Week), D(-5, D::Day));
    EXPECT_EQ(D(1, D::Year) + D(5, D::MilliSecond), D(1, D::Year));  // no common unit
    EXPECT_EQ(D(1, D::Hour) + D::invalid_, D(1, D::Hour));

    // The division goes to a finer unit only when the quotient would be 0: 1 / 2 hours becomes 60
    // / 2 minutes. 10 days / -3 stays in days and is cut off to -3, although 240 hours would
    // divide evenly. Milliseconds have nothing finer, so half of one is 0.
    EXPECT_EQ(D(1, D::Hour) / 2, D(30, D::Minute));
    EXPECT_EQ(D(1, D::Day) / 3, D(8, D::Hour));
    EXPECT_EQ(D(1, D::Month) / 8, D(3, D::Day));
    EXPECT_EQ(D(1, D::MilliSecond) / 2, D(0, D::MilliSecond));
    EXPECT_EQ(D(10, D::Day) / -3, D(-3, D::Day));
    EXPECT_THROW(D(1, D::Hour) / 0, KXDurationExceptionEx);

    EXPECT_EQ(D(5, D::Minute) * 3, D(15, D::Minute));
    EXPECT_EQ(-D(5, D::Minute), D(-5, D::Minute));

    D five(5, D::Minute);
    const D before = five++;
    EXPECT_EQ(before, D(5, D::Minute));
    EXPECT_EQ(five, D(6, D::Minute));
}

TEST(KXDurationEx, OutOfRangeValuesThrow) {
    // The range is symmetric: -2147483647 is the lowest count, one above the lowest 32-bit
    // integer.
    EXPECT_THROW(D(-2147483648LL), KXDurationExceptionEx);
    // 65536 * 32768 = 2147483648, just one too many.
    EXPECT_THROW(D(65536, D::Second) * 32768, KXDurationExceptionEx);
    EXPECT_THROW(D(2147483647, D::Second) + D(1, D::Second), KXDurationExceptionEx);
    EXPECT_THROW(D(2147483647, D::Minute) + D(1, D::Hour), KXDurationExceptionEx);
    D top(2147483647, D::Day);
    EXPECT_THROW(++top, KXDurationExceptionEx);
    // The failed increment left the value as it was.
    EXPECT_EQ(top.GetDuration(), 2147483647);
    try {
        D(70000, D::Hour) * 40000;
        FAIL() << "no exception";
    } catch (const KXDurationExceptionEx& e) {
        // The message is the long text of the operand, not of the product 2800000000.
        EXPECT_STREQ(e.what(), "70000 hours");
    }
}

TEST(KXDurationEx, ComparesAcrossUnits) {
    EXPECT_TRUE(D(2, D::Hour) < D(121, D::Minute));
    EXPECT_TRUE(D(1, D::Month) < D(31, D::Day));
    // Without a common unit neither value is less than the other, so two false answers do not mean
    // equal.
    EXPECT_FALSE(D(1, D::Year) < D(5, D::MilliSecond));
    EXPECT_FALSE(D(5, D::MilliSecond) < D(1, D::Year));
    EXPECT_TRUE(D(5, D::Second) < D(100, D::Year));  // beyond 32 bits in seconds
    EXPECT_TRUE(D(60, D::Minute) <= D(1, D::Hour));
    EXPECT_TRUE(D(1, D::Hour) >= D(60, D::Minute));
    EXPECT_FALSE(D(61, D::Minute) <= D(1, D::Hour));
    EXPECT_TRUE(D(0, D::Year) < D(1, D::Second));

    EXPECT_TRUE(D(1, D::Hour).IsEquivalent(D(60, D::Minute)));
    EXPECT_TRUE(D(1, D::Month).IsEquivalent(D(30, D::Day)));
    // A month matches both 30 days and 4 weeks, which are 28 days, so equivalence must not be
    // carried from one pair to the next.
    EXPECT_TRUE(D(1, D::Month).IsEquivalent(D(4, D::Week)));
    EXPECT_TRUE(D(1, D::Year).IsEquivalent(D(365, D::Day)));
    EXPECT_FALSE(D(1, D::Year).IsEquivalent(D(31536000000LL / 1000, D::MilliSecond)));
    // Equality wants the same unit and the same count; IsEquivalent is the one that converts.
    EXPECT_FALSE(D(1, D::Hour) == D(60, D::Minute));

    D a = D::invalid_;
    D b = D::invalid_;
    // Packs a count of 7 with the unit Invalid. Two invalid durations are equal whatever their
    // counts.
    b.FromInt64(int64_t{7} << 32 | D::Invalid);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
}

TEST(KXDurationEx, ReadsAndWritesTexts) {
    const struct {
        const char16_t* text;
        bool read;
        D value;
    } cases[] = {
        {u"5 minutes", true, D(5, D::Minute)}, {u"90s", true, D(90, D::Second)},
        {u"3mo", true, D(3, D::Month)},        {u"10 ms", true, D(10, D::MilliSecond)},
        {u"12", true, D(12, D::Hour)},         {u"-2 days ", true, D(-2, D::Day)},
        {u"1 year", true, D(1, D::Year)},      {u"2 weeks", true, D(2, D::Week)},
        {u"5 Minutes", false, D::invalid_},    {u"", false, D::invalid_},
        {u"2147483648 s", false, D::invalid_}, {u"-2147483647 s", true, D(-2147483647, D::Second)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KXString(c.text).AsUTF8());
        // Starts as a valid day, so a failed read that left the old value in place would show up
        // in the unit.
        D d(1, D::Day);
        // The second argument is the unit for a bare number: "12" becomes 12 hours.
        EXPECT_EQ(d.FromString(c.text, D::Hour), c.read);
        EXPECT_EQ(d.GetUnit(), c.value.GetUnit());
        if (c.read) {
            EXPECT_EQ(d, c.value);
        }
    }

    EXPECT_EQ(Text(D(1, D::Minute)), "1 minute");
    EXPECT_EQ(Text(D(2, D::Minute)), "2 minutes");
    EXPECT_EQ(Text(D(-1, D::Day)), "-1 day");
    EXPECT_EQ(Text(D(-2, D::Day)), "-2 days");
    // Zero is written without a unit, so its text does not tell which one it had.
    EXPECT_EQ(Text(D(0, D::Hour)), "0");
    EXPECT_EQ(Text(D::invalid_), "");
    EXPECT_EQ(D(90, D::Minute).AsString(false), KXString(u"90m"));
    EXPECT_EQ(D(-250, D::MilliSecond).AsString(false), KXString(u"-250ms"));

    // This constructor takes the short name of a unit; the word "months" gives an invalid duration
    // and no exception.
    EXPECT_EQ(D(7, u"mo"), D(7, D::Month));
    EXPECT_FALSE(D(7, u"months").IsValid());

    // The text has a space inside, so the operator must read on past the number to find the unit.
    std::wistringstream in(L"45 seconds\n");
    D read;
    in >> read;
    EXPECT_EQ(read, D(45, D::Second));
    std::wostringstream out;
    out << D(3, D::Week);
    EXPECT_EQ(out.str(), L"3w");
}

TEST(KXDurationEx, PacksIntoSixtyFourBits) {
    const D d(-3, D::Week);
    // The count is in the upper half and the unit in the lower: 0xFFFFFFFD is -3, and 2 is Week.
    EXPECT_EQ(d.AsInt64(), static_cast<int64_t>(0xFFFFFFFD00000002ULL));
    D back;
    back.FromInt64(d.AsInt64());
    EXPECT_EQ(back, d);
    // The upper half 0x80000000 is -2147483648, which is out of range here as in the constructor.
    EXPECT_THROW(back.FromInt64(static_cast<int64_t>(0x8000000000000003ULL)), KXDurationExceptionEx);
}

}  // namespace
