// The daylight-saving adjuster: periods computed from a zone's yearly rules over a span of years.
#include <gtest/gtest.h>

#include "KXDSTAdjuster.h"
#include "KXTimeZoneObsolete.h"

namespace {

// An instant from a UTC wall time.
KXDateTime Utc(int year, int month, int day, int hour = 0, int minute = 0) {
    tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    return KXDateTime(KXMkTime(time, KXTimeZone::GetUTCTimeZone()));
}

const KXTimeZone& Zone(int number) {
    return KXTimeZoneObsolete::GetTimeZone(static_cast<KXTimeZoneObsolete::TimeZoneType>(number));
}

class Probe : public KXDSTAdjuster {
public:
    using KXDSTAdjuster::ComputeDSTDate;
    using KXDSTAdjuster::KXDSTAdjuster;
};

}  // namespace

TEST(KXDSTAdjuster, OnePeriodAYearInTheNorth) {
    const KXTimeZone& zone = Zone(26);
    const KXDSTAdjuster adjuster(Utc(2003, 1, 1), Utc(2003, 12, 31), zone);
    ASSERT_EQ(adjuster.GetPeriods().size(), 1u);
    // The changes at 01:00 UTC: 02:00 standard time and 03:00 daylight time.
    EXPECT_EQ(adjuster.GetPeriods()[0].first, Utc(2003, 3, 30, 1));
    EXPECT_EQ(adjuster.GetPeriods()[0].second, Utc(2003, 10, 26, 1));

    struct Case {
        KXDateTime stamp;
        int64_t moved;
    } cases[] = {
        {Utc(2003, 7, 1, 12), 3600},
        {Utc(2003, 2, 1), 0},
        {Utc(2003, 11, 15), 0},
        {Utc(2003, 3, 30, 1), 3600},      // the first second of the period
        {Utc(2003, 3, 30, 0, 59), 0},
        {Utc(2003, 10, 26, 0, 59), 3600},
        {Utc(2003, 10, 26, 1), 0},        // the end is outside
    };
    for (const Case& c : cases) {
        KXDateTime forward = c.stamp;
        adjuster.AdjustDate(forward);
        EXPECT_EQ(forward - c.stamp, c.moved) << c.stamp.GetTime_t();
        KXDateTime back = c.stamp;
        adjuster.AdjustBucketDate(back);
        EXPECT_EQ(c.stamp - back, c.moved) << c.stamp.GetTime_t();
    }
}

TEST(KXDSTAdjuster, SouthernPeriodsSpanTheNewYear) {
    const KXTimeZone& zone = Zone(55);  // last Sunday of October to last Sunday of March
    const KXDSTAdjuster adjuster(Utc(2003, 1, 1), Utc(2003, 12, 31), zone);
    ASSERT_EQ(adjuster.GetPeriods().size(), 2u);
    // 02:00 standard time (UTC+10) and 02:00 daylight time (UTC+11) on the last Sundays.
    EXPECT_EQ(adjuster.GetPeriods()[0].first, Utc(2002, 10, 26, 16));
    EXPECT_EQ(adjuster.GetPeriods()[0].second, Utc(2003, 3, 29, 15));
    EXPECT_EQ(adjuster.GetPeriods()[1].first, Utc(2003, 10, 25, 16));
    EXPECT_EQ(adjuster.GetPeriods()[1].second, Utc(2004, 3, 27, 15));
    KXDateTime newYear = Utc(2003, 1, 1);
    adjuster.AdjustDate(newYear);
    EXPECT_EQ(newYear, Utc(2003, 1, 1, 1));
}

// Spans outside 1970 to 2038 get the periods of their own years.
TEST(KXDSTAdjuster, YearsFarFrom1970) {
    const KXTimeZone& zone = Zone(26);
    for (const int year : {1850, 1969, 2038, 2100, 9998}) {
        const KXDSTAdjuster adjuster(Utc(year, 1, 1), Utc(year, 12, 31), zone);
        ASSERT_EQ(adjuster.GetPeriods().size(), 1u) << year;
        tm start{};
        tm end{};
        ASSERT_TRUE(KXLocalTime(start, adjuster.GetPeriods()[0].first.GetTime_t(), zone));
        ASSERT_TRUE(KXLocalTime(end, adjuster.GetPeriods()[0].second.GetTime_t(), zone));
        EXPECT_EQ(start.tm_year + 1900, year);
        EXPECT_EQ(start.tm_mon, 2);
        EXPECT_EQ(start.tm_wday, 0);
        EXPECT_GT(start.tm_mday, 24);
        EXPECT_EQ(end.tm_mon, 9);
        EXPECT_EQ(end.tm_wday, 0);
        EXPECT_GT(end.tm_mday, 24);
    }
    // Several years give one period each, in order.
    const KXDSTAdjuster span(Utc(1960, 6, 1), Utc(1989, 6, 1), zone);
    ASSERT_EQ(span.GetPeriods().size(), 30u);
    for (size_t i = 1; i < span.GetPeriods().size(); ++i) {
        EXPECT_LT(span.GetPeriods()[i - 1].second, span.GetPeriods()[i].first);
    }
}

TEST(KXDSTAdjuster, ZonesWithoutDaylightSavingMoveNothing) {
    for (const KXDSTAdjuster& adjuster :
         {KXDSTAdjuster(), KXDSTAdjuster(Utc(2003, 1, 1), Utc(2003, 12, 31), Zone(22))}) {
        EXPECT_TRUE(adjuster.GetPeriods().empty());
        KXDateTime summer = Utc(2003, 7, 1);
        adjuster.AdjustDate(summer);
        EXPECT_EQ(summer, Utc(2003, 7, 1));
    }
}

TEST(KXDSTAdjuster, ComputeDSTDate) {
    const Probe probe(Utc(2003, 1, 1), Utc(2003, 1, 2), Zone(26));
    struct Case {
        KXSystemTime rule;
        int day;
        int hour;
        bool ok;
    } cases[] = {
        {KXSystemTime(0, 10, 0, 5, 3, 0, 0, 0), 26, 3, true},   // last Sunday of October
        {KXSystemTime(0, 4, 0, 1, 2, 0, 0, 0), 6, 2, true},     // first Sunday of April
        {KXSystemTime(0, 4, 0, 0, 2, 0, 0, 0), 1, 2, true},     // week 0: the 1st
        {KXSystemTime(0, 3, 0, 5, 2, 0, 0, 0), 30, 2, true},    // the wall time, skipped or not
        {KXSystemTime(0, 13, 0, 1, 2, 0, 0, 0), 0, 0, false},
        {KXSystemTime(0, 4, 0, 6, 2, 0, 0, 0), 0, 0, false},
    };
    for (const Case& c : cases) {
        tm time{};
        time.tm_year = 103;
        ASSERT_EQ(probe.ComputeDSTDate(c.rule, time), c.ok) << c.rule.wMonth;
        if (c.ok) {
            EXPECT_EQ(time.tm_year, 103);
            EXPECT_EQ(time.tm_mon + 1, c.rule.wMonth);
            EXPECT_EQ(time.tm_mday, c.day);
            EXPECT_EQ(time.tm_hour, c.hour);
        }
    }
}
