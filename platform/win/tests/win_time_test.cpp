/*
 * Checks the conversions between calendar fields, OLE dates (days as a double) and FILETIME ticks,
 * in both directions. Table rows pass through Make to become a SYSTEMTIME, and ExpectTime compares
 * converted results with the expected fields. The cases concentrate on range ends, rounding, dates
 * before the OLE day zero and input that must be refused. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WinTime.h"

namespace {

struct Broken {
    int year, month, day, hour, minute, second;
};

// wDayOfWeek stays 0 whatever the date, so tests that convert the result successfully also require
// the weekday to be ignored on input: 2003-01-01, a Wednesday, must still give 37622.
SYSTEMTIME Make(const Broken& b, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(b.year);
    st.wMonth = static_cast<uint16_t>(b.month);
    st.wDay = static_cast<uint16_t>(b.day);
    st.wHour = static_cast<uint16_t>(b.hour);
    st.wMinute = static_cast<uint16_t>(b.minute);
    st.wSecond = static_cast<uint16_t>(b.second);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

// Requires zero milliseconds, so it suits only whole-second results. The weekday is left to the
// caller, as Broken has no field for it.
void ExpectTime(const SYSTEMTIME& st, const Broken& b, const char* what) {
    EXPECT_EQ(st.wYear, b.year) << what;
    EXPECT_EQ(st.wMonth, b.month) << what;
    EXPECT_EQ(st.wDay, b.day) << what;
    EXPECT_EQ(st.wHour, b.hour) << what;
    EXPECT_EQ(st.wMinute, b.minute) << what;
    EXPECT_EQ(st.wSecond, b.second) << what;
    EXPECT_EQ(st.wMilliseconds, 0) << what;
}

TEST(OleDate, VariantTimeToSystemTime) {
    struct Case {
        double value;
        Broken expected;
        int weekDay;
    };
    // Day 0 is Saturday 1899-12-30, and weekdays count from Sunday as 0. In the last row,
    // -1.99999999 means day -1 plus 0.99999999 of a day, about 86399.999 seconds; this rounds to
    // 86400 and so carries into 1899-12-30.
    const Case cases[] = {
        {37622.0, {2003, 1, 1, 0, 0, 0}, 3},
        {0.0, {1899, 12, 30, 0, 0, 0}, 6},
        {0.5, {1899, 12, 30, 12, 0, 0}, 6},
        {2.0, {1900, 1, 1, 0, 0, 0}, 1},
        {3.25, {1900, 1, 2, 6, 0, 0}, 2},
        // Negative values: the day counts back, the fraction still runs forward from midnight.
        {-1.25, {1899, 12, 29, 6, 0, 0}, 5},
        {-1.75, {1899, 12, 29, 18, 0, 0}, 5},
        {-0.5, {1899, 12, 30, 12, 0, 0}, 6},
        {-2.0, {1899, 12, 28, 0, 0, 0}, 4},
        {18264.0, {1950, 1, 1, 0, 0, 0}, 0},
        {54789.0, {2050, 1, 1, 0, 0, 0}, 6},
        {-657434.0, {100, 1, 1, 0, 0, 0}, 5},
        {-657434.5, {100, 1, 1, 12, 0, 0}, 5},
        {2958465.0, {9999, 12, 31, 0, 0, 0}, 5},
        // Rounding to the nearest second, carried into the next day.
        {37622.0 + 0.4 / 86400, {2003, 1, 1, 0, 0, 0}, 3},
        {37622.0 + 0.6 / 86400, {2003, 1, 1, 0, 0, 1}, 3},
        {37622.99999999, {2003, 1, 2, 0, 0, 0}, 4},
        {-1.99999999, {1899, 12, 30, 0, 0, 0}, 6},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.value, &st)) << c.value;
        ExpectTime(st, c.expected, std::to_string(c.value).c_str());
        EXPECT_EQ(st.wDayOfWeek, c.weekDay) << c.value;
    }
}

// The ends of the range are its first and last whole seconds.
TEST(OleDate, TheRangeConstantsAreItsFirstAndLastSecond) {
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(kOleDateMax, &st));
    ExpectTime(st, {9999, 12, 31, 23, 59, 59}, "kOleDateMax");
    ASSERT_TRUE(VariantTimeToSystemTime(kOleDateMin, &st));
    ExpectTime(st, {100, 1, 1, 0, 0, 0}, "kOleDateMin");
    DATE back = 0;
    // st still holds the result for kOleDateMin, so this call must stay before st is reassigned.
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
    EXPECT_EQ(back, kOleDateMin);
    st = Make({9999, 12, 31, 23, 59, 59}, 0);
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back));
    EXPECT_EQ(back, kOleDateMax);
}

TEST(OleDate, VariantTimeOutsideTheRangeFails) {
    SYSTEMTIME st{};
    // 2958465.999999999 lies within the last day but under 0.1 ms before midnight, so rounding
    // would carry it into year 10000. NaN makes every ordered comparison false, so a check that
    // only looks for values below or above the limits would let it through.
    for (double value : {-657435.0, -700000.0, 2958466.0, 2958465.999999999, 1e300,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(VariantTimeToSystemTime(value, &st)) << value;
    }
    // 1.0 is a valid date, which leaves the null pointer as the only reason to fail.
    EXPECT_FALSE(VariantTimeToSystemTime(1.0, nullptr));
}

TEST(OleDate, SystemTimeToVariantTime) {
    struct Case {
        Broken input;
        double expected;
    };
    const Case cases[] = {
        {{2003, 1, 1, 0, 0, 0}, 37622.0},
        {{1899, 12, 30, 12, 0, 0}, 0.5},
        {{1899, 12, 29, 6, 0, 0}, -1.25},
        {{1900, 1, 2, 6, 0, 0}, 3.25},
        {{100, 1, 1, 0, 0, 0}, -657434.0},
        {{9999, 12, 31, 0, 0, 0}, 2958465.0},
        // Day 0 is the last day of the previous month; an overlong day runs into the next.
        {{2001, 2, 0, 0, 0, 0}, 36922.0},
        {{2001, 2, 29, 0, 0, 0}, 36951.0},
        {{2001, 1, 31, 0, 0, 0}, 36922.0},
        {{2001, 3, 1, 0, 0, 0}, 36951.0},
    };
    for (const Case& c : cases) {
        // Counting 999 ms would shift the value by about 0.0000116 day, far more than
        // EXPECT_DOUBLE_EQ tolerates.
        const SYSTEMTIME st = Make(c.input, 999);  // milliseconds are ignored
        double value = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&st, &value)) << c.expected;
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
    // The day limit is 31 for any month: January 32 fails, while February 29, 2001 passes above as
    // March 1. Day 0 of January 100 rolls back into year 99, below the range.
    for (const Broken& bad :
         {Broken{2001, 13, 1, 0, 0, 0}, Broken{2001, 0, 1, 0, 0, 0}, Broken{2001, 1, 32, 0, 0, 0},
          Broken{2001, 1, 1, 24, 0, 0}, Broken{2001, 1, 1, 0, 60, 0}, Broken{2001, 1, 1, 0, 0, 60},
          Broken{99, 12, 31, 0, 0, 0}, Broken{10000, 1, 1, 0, 0, 0}, Broken{100, 1, 0, 0, 0, 0}}) {
        const SYSTEMTIME st = Make(bad);
        double value = 0;
        EXPECT_FALSE(SystemTimeToVariantTime(&st, &value)) << bad.year << "-" << bad.month << "-" << bad.day;
    }
}

TEST(OleDate, DatesOf1950And2050SurviveTheRoundTrip) {
    // 1899-12-29 23:59:59 is stored as about -1.999988, where a fraction applied in the wrong
    // direction would show. 1601-01-01 is the first day a FILETIME can express.
    for (const Broken& b : {Broken{1950, 6, 15, 13, 45, 30}, Broken{2050, 12, 31, 23, 59, 59},
                            Broken{1899, 12, 29, 23, 59, 59}, Broken{1601, 1, 1, 0, 0, 1}}) {
        const SYSTEMTIME in = Make(b);
        double value = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&in, &value));
        SYSTEMTIME out{};
        ASSERT_TRUE(VariantTimeToSystemTime(value, &out));
        ExpectTime(out, b, "round trip");

        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        ExpectTime(back, b, "file time");
        // Compares the two conversion paths with each other, because the weekday in the input is
        // just Make's 0.
        EXPECT_EQ(back.wDayOfWeek, out.wDayOfWeek);
    }
}

TEST(FileTime, Conversions) {
    SYSTEMTIME st{};
    FILETIME zero{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
    ExpectTime(st, {1601, 1, 1, 0, 0, 0}, "epoch");
    EXPECT_EQ(st.wDayOfWeek, 1);

    // Ticks are 100 ns, so 12345678 is 1.2345678 s: 1 second, 234 ms and 5678 ticks left over.
    const uint64_t unixEpoch = 116444736000000000ull + 12345678;  // 1970-01-01 00:00:01.234
    FILETIME ft{static_cast<uint32_t>(unixEpoch), static_cast<uint32_t>(unixEpoch >> 32)};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 234);
    FILETIME again{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &again));
    EXPECT_EQ(again.dwHighDateTime, ft.dwHighDateTime);
    // The low word is larger than 5678, so the subtraction borrows nothing and the high word stays
    // equal.
    EXPECT_EQ(again.dwLowDateTime, ft.dwLowDateTime - 5678);  // below a millisecond is dropped

    // With the top bit set, the tick count is 2^63 and is refused; one tick less, the next value,
    // is the largest accepted.
    FILETIME high{0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&high, &st));
    FILETIME max{0xFFFFFFFFu, 0x7FFFFFFFu};
    ASSERT_TRUE(FileTimeToSystemTime(&max, &st));
    EXPECT_EQ(st.wYear, 30828);

    // Unlike SystemTimeToVariantTime, this conversion does not roll days over: February 29, 2001
    // and day 0 are refused.
    for (const SYSTEMTIME& bad : {Make({2001, 2, 29, 0, 0, 0}), Make({1600, 12, 31, 0, 0, 0}),
                                  Make({2001, 1, 0, 0, 0, 0}), Make({2001, 1, 1, 0, 0, 0}, 1000)}) {
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    }
}

}  // namespace
