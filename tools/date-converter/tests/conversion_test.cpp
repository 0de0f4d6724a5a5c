// The date converter's arithmetic: the edge values, every kind of year of a four-year block, and the
// round trip of many counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "Calendrix.h"

namespace {

std::string Text(const CalendrixFields& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month + 1, d.day, d.hour,
                  d.minute, d.second);
    return text;
}

CalendrixFields Fields(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0,
                       int32_t second = 0) {
    return {year, month - 1, day, hour, minute, second};
}

}  // namespace

TEST(Calendrix, CountsToDates) {
    struct Case {
        int32_t seconds;
        const char* date;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00"},
        {68256000, "1972-03-01 00:00:00"},    // the day after a leap day
        {951782400, "2000-02-29 00:00:00"},   // a leap day
        {2147483647, "2038-01-19 03:14:07"},  // the last count
        {31535999, "1970-12-31 23:59:59"},
        {94694399, "1972-12-31 23:59:59"},  // the leap year's last second
        {94694400, "1973-01-01 00:00:00"},
        {126230399, "1973-12-31 23:59:59"},  // the last second of a four-year block
        {126230400, "1974-01-01 00:00:00"},
    };
    for (const Case& test : cases) {
        const auto date = Calendrix::CToJava(test.seconds);
        ASSERT_TRUE(date) << test.seconds;
        EXPECT_EQ(Text(*date), test.date) << test.seconds;
    }
    EXPECT_FALSE(Calendrix::CToJava(-1));
    EXPECT_FALSE(Calendrix::CToJava(INT32_MIN));
}

TEST(Calendrix, DatesToCounts) {
    struct Case {
        CalendrixFields date;
        int32_t seconds;
    };
    const Case cases[] = {
        {Fields(1969, 1, 1), -31536000},  // dates of 1969 count back from 1970
        {Fields(1970, 1, 1), 0},
        {Fields(1969, 12, 31, 23, 59, 59), -1},  // -1, as for every date it cannot count
        {Fields(1968, 12, 31, 23, 59, 59), -1},  // before 1969
        {Fields(2038, 1, 19, 3, 14, 7), 2147483647},
        {Fields(2038, 1, 19, 3, 14, 8), -1},  // beyond 32 bits
        {Fields(2039, 12, 31, 23, 59, 59), -1},
        {Fields(2040, 6, 1), -1},  // after 2039
        {Fields(2000, 2, 29), 951782400},
        {Fields(2000, 3, 1), 951868800},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Calendrix::JavaToC(test.date), test.seconds) << Text(test.date);
    }
}

TEST(Calendrix, CountsComeBackUnchanged) {
    std::mt19937 random(20090213);
    std::uniform_int_distribution<int32_t> counts(0, INT32_MAX);
    for (int i = 0; i < 1000000; ++i) {
        const int32_t seconds = counts(random);
        const auto date = Calendrix::CToJava(seconds);
        ASSERT_TRUE(date) << seconds;
        ASSERT_EQ(Calendrix::JavaToC(*date), seconds) << Text(*date);
    }
}
