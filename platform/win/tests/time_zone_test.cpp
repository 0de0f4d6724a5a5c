/*
 * The tests check the conversion between UTC and local time, the reading of POSIX zone rules and
 * zone files, the table of Windows zones, the choice of the machine's zone and the registry keys
 * that show the zones. Small helpers turn times and rules into text, so most tests are tables of
 * input and expected text. What depends on the environment of a process, such as TZ, runs as a
 * child scenario that prints key=value lines for the parent to compare. The fixtures create a
 * temporary folder for each test and remove it afterwards; the registry fixture also sets the
 * store folders before it mounts the zone keys.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "ChildScenario.h"
#include "WinRegistry.h"
#include "WinTimeZone.h"

namespace {

using namespace orvwin;

// In a POSIX rule the offset is positive to the west, so CET-1 is one hour ahead of UTC. M3.5.0 is
// the last Sunday of March, 5 meaning the last week and 0 Sunday, at the default time 02:00;
// M10.5.0/3 is the last Sunday of October at 03:00 daylight time.
const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const char kZoneFolder[] = "/usr/share/zoneinfo";

// Seconds and milliseconds may be left out and are then 0. The milliseconds are read as a whole
// number, so write three digits: ".250" is 250. Values are not checked here, so that a table can
// pass 24:00:00 or 29 February 2003 on to the conversions. The day of the week stays 0.
SYSTEMTIME Parse(const char* text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    const int n = std::sscanf(text, "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
    EXPECT_GE(n, 5) << text;
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

// Milliseconds appear only when they are not 0, so expected texts without a fraction also demand
// that there is none.
std::string Format(const SYSTEMTIME& st) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    std::string result = text;
    if (st.wMilliseconds != 0) {
        std::snprintf(text, sizeof text, ".%03u", st.wMilliseconds);
        result += text;
    }
    return result;
}

// A refused conversion becomes the text "failed", so tables can list it like any other result.
std::string ToLocal(const TIME_ZONE_INFORMATION& zone, const char* utc) {
    const SYSTEMTIME in = Parse(utc);
    SYSTEMTIME out{};
    return SystemTimeToTzSpecificLocalTime(&zone, &in, &out) ? Format(out) : "failed";
}

std::string ToUtc(const TIME_ZONE_INFORMATION& zone, const char* local) {
    const SYSTEMTIME in = Parse(local);
    SYSTEMTIME out{};
    return TzSpecificLocalTimeToSystemTime(&zone, &in, &out) ? Format(out) : "failed";
}

// The reference year matters for rules that give days of the year, which have no fixed weekday. A
// rule that is refused fails the test here, so callers need not check.
TIME_ZONE_INFORMATION FromRule(const char* rule, int referenceYear = 0) {
    TIME_ZONE_INFORMATION zone{};
    std::string error;
    EXPECT_TRUE(TimeZoneFromPosixRule(rule, zone, &error, referenceYear)) << rule << ": " << error;
    return zone;
}

// A rule as "month/week/weekday hh:mm:ss"; "-" for none.
std::string RuleText(const SYSTEMTIME& rule) {
    // Month 0 is how the structure says that there is no change date. In a yearly rule wDay is not
    // a day of the month but the week, 1 to 5 with 5 for the last, and wDayOfWeek counts from
    // Sunday as 0, so "3/5/0 02:00:00" is the last Sunday of March at two.
    if (rule.wMonth == 0) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%u/%u/%u %02u:%02u:%02u", rule.wMonth, rule.wDay, rule.wDayOfWeek,
                  rule.wHour, rule.wMinute, rule.wSecond);
    return text;
}

// Keeps only the low byte of each unit, which is enough for the ASCII names used in these tests.
// This form stops at the terminator, as the fixed name arrays need; the other takes its length
// from the view.
std::string Narrow(const char16_t* text) {
    std::string result;
    for (; *text; ++text) {
        result += static_cast<char>(*text);
    }
    return result;
}

std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// The direction depends on the user: ExpectToLocal reads `from` as UTC, ExpectToUtc reads it as
// local time. The expected side may be "failed".
struct Conversion {
    const char* from;
    const char* to;
};

void ExpectToLocal(const TIME_ZONE_INFORMATION& zone, std::initializer_list<Conversion> cases) {
    for (const Conversion& c : cases) {
        EXPECT_EQ(ToLocal(zone, c.from), c.to) << "UTC " << c.from;
    }
}

void ExpectToUtc(const TIME_ZONE_INFORMATION& zone, std::initializer_list<Conversion> cases) {
    for (const Conversion& c : cases) {
        EXPECT_EQ(ToUtc(zone, c.from), c.to) << "local " << c.from;
    }
}

// The bias is in minutes and is added to local time to get UTC, so UTC+1 is -60. The daylight bias
// comes on top: -60 + -60 = -120, two hours ahead. A year of 0 makes the dates recur each year.
TEST(TimeZoneRule, PinnedCentralEuropeanRule) {
    const TIME_ZONE_INFORMATION zone = FromRule(kCentralEurope);
    EXPECT_EQ(zone.Bias, -60);
    EXPECT_EQ(zone.StandardBias, 0);
    EXPECT_EQ(zone.DaylightBias, -60);
    EXPECT_EQ(RuleText(zone.DaylightDate), "3/5/0 02:00:00");
    EXPECT_EQ(RuleText(zone.StandardDate), "10/5/0 03:00:00");
    EXPECT_EQ(zone.DaylightDate.wYear, 0);
    EXPECT_EQ(Narrow(zone.StandardName), "CET");
    EXPECT_EQ(Narrow(zone.DaylightName), "CEST");
}

TEST(TimeZoneRule, CentralEuropeanConversions) {
    const TIME_ZONE_INFORMATION zone = FromRule(kCentralEurope);
    // Around a change the offset follows the UTC instant. In March 01:00 UTC would be 02:00
    // standard time, the moment of the change, so it shows as 03:00; in October the same hour
    // would be 03:00 daylight time and shows as 02:00.
    ExpectToLocal(zone, {
                            {"2003-01-15 12:00:00", "2003-01-15 13:00:00"},
                            {"2003-07-01 10:00:00", "2003-07-01 12:00:00"},
                            // The change to daylight time at 01:00 UTC, 02:00 local.
                            {"2003-03-30 00:59:59", "2003-03-30 01:59:59"},
                            {"2003-03-30 01:00:00", "2003-03-30 03:00:00"},
                            // And back at 01:00 UTC, 03:00 local daylight time.
                            {"2003-10-26 00:59:59", "2003-10-26 02:59:59"},
                            {"2003-10-26 01:00:00", "2003-10-26 02:00:00"},
                            {"2003-12-31 23:30:00.250", "2004-01-01 00:30:00.250"},
                        });
    // The skipped 02:30 is converted with the standard offset: 02:30 less one hour is 01:30 UTC.
    // That is later than the 01:00 UTC of local 03:00, so results do not rise steadily across the
    // gap. The repeated 02:30 uses the daylight offset: less two hours, 00:30 UTC.
    ExpectToUtc(zone, {
                          {"2003-01-15 13:00:00", "2003-01-15 12:00:00"},
                          {"2003-07-01 12:00:00", "2003-07-01 10:00:00"},
                          // Still standard time, however close to the change.
                          {"2003-03-30 01:30:00", "2003-03-30 00:30:00"},
                          {"2003-03-30 01:59:59", "2003-03-30 00:59:59"},
                          // The skipped hour lies after the change: 02:30 is 03:30 daylight time.
                          {"2003-03-30 02:30:00", "2003-03-30 01:30:00"},
                          {"2003-03-30 03:00:00", "2003-03-30 01:00:00"},
                          // The repeated hour is its first, daylight occurrence.
                          {"2003-10-26 01:59:59", "2003-10-25 23:59:59"},
                          {"2003-10-26 02:00:00", "2003-10-26 00:00:00"},
                          {"2003-10-26 02:30:00", "2003-10-26 00:30:00"},
                          {"2003-10-26 03:00:00", "2003-10-26 02:00:00"},
                          {"2004-01-01 00:30:00.250", "2003-12-31 23:30:00.250"},
                      });

    // The week day is set from the date; the one given is ignored.
    SYSTEMTIME in = Parse("2003-07-01 10:00:00");
    // Deliberately wrong, since 1 July 2003 was no Friday.
    in.wDayOfWeek = 5;
    SYSTEMTIME out{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &in, &out));
    EXPECT_EQ(out.wDayOfWeek, 2);  // a Tuesday
}

// Daylight time starts in October and ends in April, so the start lies later in the year than the
// end and January must count as daylight time. A comparison that expects start before end would
// get both halves of the year wrong.
TEST(TimeZoneRule, SouthernZoneCrossesTheYearEnd) {
    const TIME_ZONE_INFORMATION zone = FromRule("AEST-10AEDT,M10.1.0,M4.1.0/3");
    EXPECT_EQ(RuleText(zone.DaylightDate), "10/1/0 02:00:00");
    EXPECT_EQ(RuleText(zone.StandardDate), "4/1/0 03:00:00");
    // The April change is at 03:00 daylight time, UTC+11, thus 16:00 UTC on the day before; the
    // October change is at 02:00 standard time, UTC+10, and so also falls at 16:00 UTC on the day
    // before.
    ExpectToLocal(zone, {
                            {"2003-01-15 00:00:00", "2003-01-15 11:00:00"},
                            {"2003-07-01 00:00:00", "2003-07-01 10:00:00"},
                            {"2003-12-31 13:30:00", "2004-01-01 00:30:00"},
                            {"2003-04-05 15:59:59", "2003-04-06 02:59:59"},
                            {"2003-04-05 16:00:00", "2003-04-06 02:00:00"},
                            {"2003-10-04 15:59:59", "2003-10-05 01:59:59"},
                            {"2003-10-04 16:00:00", "2003-10-05 03:00:00"},
                        });
    // Again the skipped time takes the standard offset, 02:30 less ten hours, and the repeated one
    // the daylight offset, 02:30 less eleven.
    ExpectToUtc(zone, {
                          {"2004-01-01 00:30:00", "2003-12-31 13:30:00"},
                          {"2003-10-05 02:30:00", "2003-10-04 16:30:00"},
                          {"2003-04-06 02:30:00", "2003-04-05 15:30:00"},
                          {"2003-04-06 03:00:00", "2003-04-05 17:00:00"},
                      });
}

TEST(TimeZoneRule, ZoneWithoutDaylightSaving) {
    TIME_ZONE_INFORMATION zone = FromRule("JST-9");
    EXPECT_EQ(zone.Bias, -540);
    // Both months are 0 when the rule names no daylight time, and the conversions then use the
    // base bias alone.
    EXPECT_EQ(zone.StandardDate.wMonth, 0);
    EXPECT_EQ(zone.DaylightDate.wMonth, 0);
    EXPECT_EQ(zone.DaylightBias, 0);
    EXPECT_EQ(Narrow(zone.DaylightName), "");
    // Without dates the extra biases count for nothing.
    zone.StandardBias = 30;
    zone.DaylightBias = -60;
    ExpectToLocal(zone, {{"2003-01-15 12:00:00", "2003-01-15 21:00:00"},
                         {"2003-07-01 20:00:00", "2003-07-02 05:00:00"}});
    // A time that is skipped in Central Europe is an ordinary one here: 02:30 less nine hours is
    // 17:30 on the day before.
    ExpectToUtc(zone, {{"2003-03-30 02:30:00", "2003-03-29 17:30:00"}});
}

TEST(TimeZoneRule, PosixForms) {
    struct Case {
        const char* rule;
        // Minutes to add to local time for UTC, so the sign is that of the rule: 3:30 gives 210
        // and -5:30 gives -330.
        int32_t bias;
        // The daylight offset less the standard one. For AAA3BBB1:30 that is 90 - 180 = -90;
        // without an offset of its own, daylight time is one hour ahead, -60.
        int32_t daylightBias;
        // This and the next field are in the form of RuleText, "-" when there is no change. A rule
        // with a daylight name but no dates, like EST5EDT, gets the second Sunday of March and the
        // first Sunday of November.
        const char* toDaylight;
        const char* toStandard;
        const char* standardName;
        const char* daylightName;
        // Fixes the weekday of days of the year. J79/24 in 2021 is the end of 20 March, thus 21
        // March, a Sunday and the third of its month: 3/3/0. The plain form counts from 0 and
        // includes 29 February: day 59 in 2024 is that date, the fifth Thursday, 2/5/4.
        int referenceYear = 0;
    };
    // Times beyond the day move the weekday. Thursday at 26:00 is Friday 02:00, and Sunday at -1
    // is Saturday 23:00. Whole weeks carry over too: -100 hours is five days back plus 20 hours,
    // so the second Sunday becomes the Tuesday before it, in week 1; 160 hours is six days and 16
    // hours, so the second Wednesday becomes a Tuesday in week 3.
    const Case cases[] = {
        {"<+03>-3", -180, 0, "-", "-", "+03", ""},
        {"<-0330>3:30", 210, 0, "-", "-", "-0330", ""},
        {"IST-5:30", -330, 0, "-", "-", "IST", ""},
        {"LMT-0:19:32", -20, 0, "-", "-", "LMT", ""},  // seconds round to the minute
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", -720, -60, "9/5/0 02:00:00", "4/1/0 03:00:00", "NZST", "NZDT"},
        {"EST5EDT", 300, -60, "3/2/0 02:00:00", "11/1/0 02:00:00", "EST", "EDT"},
        {"AAA3BBB1:30,M3.2.0/1:15:30,M11.1.0", 180, -90, "3/2/0 01:15:30", "11/1/0 02:00:00", "AAA", "BBB"},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", -630, -30, "10/1/0 02:00:00", "4/1/0 02:00:00", "+1030",
         "+11"},
        // Times outside the day move to the weekday they fall on.
        {"IST-2IDT,M3.4.4/26,M10.5.0", -120, -60, "3/4/5 02:00:00", "10/5/0 02:00:00", "IST", "IDT"},
        {"EET-2EEST,M3.4.4/50,M10.4.4/50", -120, -60, "3/4/6 02:00:00", "10/4/6 02:00:00", "EET", "EEST"},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 120, -60, "3/5/6 23:00:00", "10/5/0 00:00:00", "-02", "-01"},
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", 240, -60, "9/1/0 00:00:00", "4/1/0 00:00:00", "-04", "-03"},
        {"XXX0YYY,M3.2.0/+5:00,M10.2.3/-1:30", 0, -60, "3/2/0 05:00:00", "10/2/2 22:30:00", "XXX", "YYY"},
        {"XXX0YYY,M3.2.0/-100,M10.2.3/160", 0, -60, "3/1/2 20:00:00", "10/3/2 16:00:00", "XXX", "YYY"},
        // Days of the year take the weekday they have in the reference year.
        {"<+0330>-3:30<+0430>,J79/24,J263/24", -210, -60, "3/3/0 00:00:00", "9/3/2 00:00:00", "+0330",
         "+0430", 2021},
        {"XXX3YYY,59,300", 180, -60, "2/5/4 02:00:00", "10/4/0 02:00:00", "XXX", "YYY", 2024},
        // Daylight time all year is standard time at the daylight offset.
        {"EST5EDT,0/0,J365/25", 240, 0, "-", "-", "EDT", ""},
        // Daylight time behind standard time swaps the two.
        {"IST-1GMT0,M10.5.0,M3.5.0/1", 0, -60, "3/5/0 01:00:00", "10/5/0 02:00:00", "GMT", "IST"},
    };
    // The last case has IST as standard time at +1 and GMT as its daylight time at 0. The
    // structure wants daylight time ahead, so names, offsets and the two dates change places: bias
    // 0, daylight bias -60, and the March date becomes the start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const TIME_ZONE_INFORMATION zone = FromRule(c.rule, c.referenceYear);
        EXPECT_EQ(zone.Bias, c.bias);
        EXPECT_EQ(zone.StandardBias, 0);
        EXPECT_EQ(zone.DaylightBias, c.daylightBias);
        EXPECT_EQ(RuleText(zone.DaylightDate), c.toDaylight);
        EXPECT_EQ(RuleText(zone.StandardDate), c.toStandard);
        EXPECT_EQ(Narrow(zone.StandardName), c.standardName);
        EXPECT_EQ(Narrow(zone.DaylightName), c.daylightName);
    }

    // The swapped zone keeps the instants of the rule it came from.
    const TIME_ZONE_INFORMATION dublin = FromRule("IST-1GMT0,M10.5.0,M3.5.0/1");
    // In July the zone is an hour ahead and in January level with UTC, just as the rule says,
    // whichever of the two is called standard. Both changes fall at 01:00 UTC.
    ExpectToLocal(dublin, {{"2003-01-15 12:00:00", "2003-01-15 12:00:00"},
                           {"2003-07-01 12:00:00", "2003-07-01 13:00:00"},
                           {"2003-03-30 01:00:00", "2003-03-30 02:00:00"},
                           {"2003-10-26 01:00:00", "2003-10-26 01:00:00"}});
}

TEST(TimeZoneRule, MalformedRulesAreRefused) {
    struct Case {
        std::string rule;
        // A part of the message. Positions count from 1 and point at the offending text, or one
        // past the end when something is missing: "CET-" has four characters and the offset is
        // expected at 5.
        const char* error;
    };
    // Besides plain mistakes the list holds two odd texts. The very long abbreviation is itself
    // accepted, so the error must come from the single 'B' behind it. The string with a null
    // inside is built with its length, so the reader gets to see what follows the null.
    const Case cases[] = {
        {"", "expected a zone abbreviation at character 1"},
        {"C", "a zone abbreviation needs three characters at character 1"},
        {"CET", "expected the offset from UTC at character 4"},
        {"CET-", "expected the offset from UTC at character 5"},
        {"CET-25", "the offset from UTC has more than 24 hours"},
        {"CET-1:60", "minutes and seconds go up to 59"},
        {"CET-1:", "expected minutes or seconds after ':'"},
        {"<CE", "a quoted abbreviation lacks its closing '>'"},
        {"<C E>-1", "invalid character in a quoted abbreviation at character 3"},
        {"<C>-1", "a zone abbreviation needs three characters"},
        {"CET-1CE", "a zone abbreviation needs three characters at character 6"},
        {"CET-1CEST,M3.5.0", "expected ',' and the date of the change back at character 17"},
        {"CET-1CEST;M3.5.0,M10.5.0", "expected the daylight offset at character 10"},
        {"CET-1CEST,M13.5.0,M10.5.0", "the month must be 1 to 12 at character 12"},
        {"CET-1CEST,M3.5.0,M10.5.01", "the day of the week must be 0 to 6 at character 24"},
        {"CET-1CEST,M0.5.0,M10.5.0", "the month must be 1 to 12"},
        {"CET-1CEST,M3.6.0,M10.5.0", "the week must be 1 to 5"},
        {"CET-1CEST,M3.5.7,M10.5.0", "the day of the week must be 0 to 6"},
        {"CET-1CEST,M3.5,M10.5.0", "expected '.' and the day of the week"},
        {"CET-1CEST,J0,J365", "a day 'Jn' must be 1 to 365"},
        {"CET-1CEST,366,1", "a day of the year must be 0 to 365"},
        {"CET-1CEST,M3.5.0/168,M10.5.0", "the time of the change has more than 167 hours"},
        {"CET-1CEST,M3.5.0/,M10.5.0", "expected the time of the change"},
        {"CET-1CEST,X,M10.5.0", "expected a date (Mm.w.d, Jn or n)"},
        {"CET-1CEST,M3.5.0,M10.5.0x", "unexpected text after the rules at character 25"},
        {"CET-1 CEST", "expected a zone abbreviation at character 6"},
        {"Europe/Berlin", "expected the offset from UTC at character 7"},
        {"\xC3\xA9t\xC3\xA9-1", "expected a zone abbreviation at character 1"},
        {std::string(100000, 'A') + "-1B", "a zone abbreviation needs three characters"},
        {std::string("CET-1\0CEST", 10), "a zone abbreviation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.substr(0, 40));
        // Starts from a valid zone so that a partial write by a refused rule would show. The byte
        // comparison below covers the whole structure, also the name arrays behind their
        // terminators.
        TIME_ZONE_INFORMATION zone = FromRule("JST-9");
        const TIME_ZONE_INFORMATION before = zone;
        std::string error;
        EXPECT_FALSE(TimeZoneFromPosixRule(c.rule, zone, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(std::memcmp(&zone, &before, sizeof zone), 0) << "a refused rule changed the zone";
    }
}

TEST(TimeZoneRule, ConversionsCheckRulesAndRange) {
    const TIME_ZONE_INFORMATION good = FromRule(kCentralEurope);
    // Gives a changed copy of the valid zone, so each entry differs from it only in what its
    // lambda sets.
    const auto withRule = [&](auto change) {
        TIME_ZONE_INFORMATION zone = good;
        change(zone);
        return zone;
    };
    // Most values lie just outside their range: week 0 and 6 around 1 to 5, weekday 7, hour 24,
    // millisecond 1000. With a year set, wDay is a day of the month instead of a week, and the
    // last entry must then be a real date.
    const TIME_ZONE_INFORMATION invalid[] = {
        withRule([](auto& z) { z.DaylightDate.wMonth = 13; }),
        withRule([](auto& z) { z.StandardDate.wDay = 0; }),
        withRule([](auto& z) { z.StandardDate.wDay = 6; }),
        withRule([](auto& z) { z.DaylightDate.wDayOfWeek = 7; }),
        withRule([](auto& z) { z.DaylightDate.wHour = 24; }),
        withRule([](auto& z) { z.StandardDate.wMilliseconds = 1000; }),
        withRule([](auto& z) { z.StandardDate = {2003, 2, 0, 30, 0, 0, 0, 0}; }),  // 30 February
    };
    // The time converted is in July, far from either change, so the rules must be checked as a
    // whole and not only when a date is needed.
    for (const TIME_ZONE_INFORMATION& zone : invalid) {
        EXPECT_EQ(ToLocal(zone, "2003-07-01 10:00:00"), "failed");
        EXPECT_EQ(ToUtc(zone, "2003-07-01 10:00:00"), "failed");
    }

    // Years 1601 to 30827, as input and as result; the time itself must be valid.
    ExpectToLocal(good, {{"1601-01-01 00:00:00", "1601-01-01 01:00:00"},
                         {"30827-12-31 22:59:59", "30827-12-31 23:59:59"},
                         {"30827-12-31 23:00:00", "failed"},
                         {"1600-12-31 23:00:00", "failed"},
                         {"2003-02-29 12:00:00", "failed"},
                         {"2003-07-01 24:00:00", "failed"}});
    // The range holds for the result too. Local 00:59:59 on the first day of 1601 would be
    // 23:59:59 UTC in 1600 and is refused, while one second later gives the first valid instant.
    // At the other end, 23:00 UTC on the last day would fall into 30828.
    ExpectToUtc(good, {{"1601-01-01 00:59:59", "failed"}, {"1601-01-01 01:00:00", "1601-01-01 00:00:00"}});
    const SYSTEMTIME in = Parse("2003-07-01 10:00:00");
    SYSTEMTIME out{};
    // A null time is refused. A null zone is something else: it stands for the machine's zone, as
    // the machine_zone scenario uses it.
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&good, nullptr, &out));
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&good, &in, nullptr));
    EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(&good, nullptr, &out));
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);

    // Rules with a year change in that year only.
    const TIME_ZONE_INFORMATION once = withRule([](auto& z) {
        // With a year the fields give one date, here 30 March 2003 at 02:00 and below 26 October
        // 2003 at 03:00. July 2003 is therefore two hours ahead of UTC, but the Julys of 2002 and
        // 2004 only one.
        z.DaylightDate = {2003, 3, 0, 30, 2, 0, 0, 0};
        z.StandardDate = {2003, 10, 0, 26, 3, 0, 0, 0};
    });
    ExpectToLocal(once, {{"2003-07-01 10:00:00", "2003-07-01 12:00:00"},
                         {"2003-10-26 01:00:00", "2003-10-26 02:00:00"},
                         {"2004-07-01 10:00:00", "2004-07-01 11:00:00"},
                         {"2002-07-01 10:00:00", "2002-07-01 11:00:00"}});
}

// The rule of a Windows zone, and a zone file's footer.

TEST(WindowsTimeZone, WesternEuropeHasThePinnedRules) {
    WindowsTimeZone zone;
    ASSERT_TRUE(FindWindowsTimeZone(u"W. Europe Standard Time", zone));
    // Only biases and dates are compared with this zone. The names differ on purpose: a zone from
    // a rule carries the rule's abbreviations, one from the Windows table the Windows names.
    const TIME_ZONE_INFORMATION pinned = FromRule(kCentralEurope);
    EXPECT_EQ(zone.info.Bias, pinned.Bias);
    EXPECT_EQ(zone.info.StandardBias, pinned.StandardBias);
    EXPECT_EQ(zone.info.DaylightBias, pinned.DaylightBias);
    // Compares all fields of the date, including the year, which has to be 0 in both.
    EXPECT_EQ(std::memcmp(&zone.info.StandardDate, &pinned.StandardDate, sizeof(SYSTEMTIME)), 0);
    EXPECT_EQ(std::memcmp(&zone.info.DaylightDate, &pinned.DaylightDate, sizeof(SYSTEMTIME)), 0);
    EXPECT_EQ(zone.name, u"W. Europe Standard Time");
    EXPECT_EQ(zone.standardName, u"W. Europe Standard Time");
    EXPECT_EQ(zone.daylightName, u"W. Europe Daylight Time");
    EXPECT_EQ(Narrow(zone.info.StandardName), "W. Europe Standard Time");
    EXPECT_EQ(Narrow(zone.info.DaylightName), "W. Europe Daylight Time");
    EXPECT_EQ(zone.zoneName, "Europe/Berlin");
    EXPECT_EQ(zone.display.rfind(u"(UTC+01:00) Berlin, Amsterdam", 0), 0u) << Narrow(zone.display);
    EXPECT_EQ(WindowsTimeZoneDisplayName(u"W. Europe Standard Time"), zone.display);

    WindowsTimeZone other;
    // The look-up ignores case but gives back the name in its proper spelling. An unknown name and
    // an empty one are both refused.
    EXPECT_TRUE(FindWindowsTimeZone(u"w. EUROPE standard time", other));
    EXPECT_EQ(other.name, u"W. Europe Standard Time");
    EXPECT_FALSE(FindWindowsTimeZone(u"Mars Standard Time", other));
    EXPECT_FALSE(FindWindowsTimeZone(u"", other));

    // Several zone names lead to one Windows zone: Amsterdam gives the same one that names Berlin
    // as its own zone. A name without a Windows zone gives an empty text.
    EXPECT_EQ(WindowsTimeZoneNameOf("Europe/Amsterdam"), u"W. Europe Standard Time");
    EXPECT_EQ(WindowsTimeZoneNameOf("Asia/Kolkata"), u"India Standard Time");
    EXPECT_EQ(WindowsTimeZoneNameOf("Etc/UTC"), u"UTC");
    EXPECT_EQ(WindowsTimeZoneNameOf("Nowhere/Town"), u"");
}

TEST(WindowsTimeZone, NamesDisplayAndRulesOfOtherZones) {
    struct Case {
        const char16_t* name;
        // Present even where the zone has no daylight time, as for Tokyo; the absence shows only
        // in the dates and the bias.
        const char* daylightName;
        int32_t bias;
        const char* toDaylight;
        const char* toStandard;
        const char* displayStart;
    };
    const Case cases[] = {
        {u"Tokyo Standard Time", "Tokyo Daylight Time", -540, "-", "-", "(UTC+09:00) Tokyo"},
        {u"AUS Eastern Standard Time", "AUS Eastern Daylight Time", -600, "10/1/0 02:00:00", "4/1/0 03:00:00",
         "(UTC+10:00) Sydney"},
        {u"GMT Standard Time", "GMT Daylight Time", 0, "3/5/0 01:00:00", "10/5/0 02:00:00",
         "(UTC+00:00) London"},
        {u"Newfoundland Standard Time", "Newfoundland Daylight Time", 210, "3/2/0 02:00:00",
         "11/1/0 02:00:00", "(UTC-03:30) St. John"},
        {u"UTC", "UTC", 0, "-", "-", "(UTC+00:00) Coordinated Universal Time"},
        {u"Central Standard Time (Mexico)", "Central Daylight Time (Mexico)", 360, "-", "-",
         "(UTC-06:00) Mexico City"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        WindowsTimeZone zone;
        ASSERT_TRUE(FindWindowsTimeZone(c.name, zone));
        EXPECT_EQ(Narrow(zone.daylightName), c.daylightName);
        EXPECT_EQ(zone.info.Bias, c.bias);
        EXPECT_EQ(RuleText(zone.info.DaylightDate), c.toDaylight);
        EXPECT_EQ(RuleText(zone.info.StandardDate), c.toStandard);
        // The search from position 0 compares just the start, so the list of cities after the
        // first may change. The expected text is ASCII and is widened character by character.
        EXPECT_EQ(
            zone.display.rfind(std::u16string(c.displayStart, c.displayStart + strlen(c.displayStart)), 0),
            0u)
            << Narrow(zone.display);
        // Without change dates no daylight bias may be left over, since a reader could add it.
        if (zone.info.DaylightDate.wMonth == 0) {
            EXPECT_EQ(zone.info.DaylightBias, 0);
        }
    }

    // From here on the checks run over the whole table: each listed name can be found, its display
    // text is at most 63 units long and begins with its offset, and it has either both change
    // dates or neither.
    const std::vector<std::u16string> names = WindowsTimeZoneNames();
    EXPECT_GT(names.size(), 100u);
    for (size_t i = 0; i < names.size(); ++i) {
        WindowsTimeZone zone;
        ASSERT_TRUE(FindWindowsTimeZone(names[i], zone)) << Narrow(names[i]);
        EXPECT_LE(zone.display.size(), 63u) << Narrow(names[i]);
        EXPECT_EQ(zone.display.rfind(u"(UTC", 0), 0u) << Narrow(names[i]);
        EXPECT_EQ(zone.info.StandardDate.wMonth == 0, zone.info.DaylightDate.wMonth == 0) << Narrow(names[i]);
        if (i > 0) {
            // Compares upper-case copies, so the list must be in order without regard to case. The
            // strict comparison also rules out two names that differ only in case.
            std::u16string a = names[i - 1], b = names[i];
            for (auto* s : {&a, &b}) {
                std::transform(s->begin(), s->end(), s->begin(),
                               [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; });
            }
            EXPECT_LT(a, b);
        }
    }
}

// Our rules against the C library's reading of the same zone file, every half hour for years.
ORV_CHILD_SCENARIO(agrees_with_c_library) {
    WindowsTimeZone zone;
    if (!FindWindowsTimeZone(
            std::u16string(getenv("WINDOWS_ZONE"), getenv("WINDOWS_ZONE") + strlen(getenv("WINDOWS_ZONE"))),
            zone)) {
        std::printf("found=0\n");
        return 1;
    }
    // Makes the C library read TZ now; localtime_r is not bound to do that by itself.
    tzset();
    int localMismatches = 0;
    int utcMismatches = 0;
    // Covers eleven years, up to but not including 1 January 2031: 4018 days of 48 steps, 192864
    // instants. The step of half an hour also lands between whole hours, which matters for zones
    // whose offsets or changes are not whole hours.
    for (time_t t = 1577836800; t < 1924992000; t += 1800) {  // 2020 to 2031
        std::tm c{};
        localtime_r(&t, &c);
        SYSTEMTIME utc{};
        FILETIME ft{};
        // FILETIME counts 100 ns ticks from 1601. 11644473600 seconds lie between that and the
        // Unix epoch, and each second has ten million ticks.
        const uint64_t ticks = (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
        ft.dwLowDateTime = static_cast<uint32_t>(ticks);
        ft.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
        FileTimeToSystemTime(&ft, &utc);
        SYSTEMTIME local{};
        SystemTimeToTzSpecificLocalTime(&zone.info, &utc, &local);
        // struct tm counts years from 1900 and months from 0, hence the corrections.
        if (local.wYear != c.tm_year + 1900 || local.wMonth != c.tm_mon + 1 || local.wDay != c.tm_mday ||
            local.wHour != c.tm_hour || local.wMinute != c.tm_min) {
            // All mismatches are counted, but only the first is printed, as a starting point for
            // the search.
            if (localMismatches++ == 0) {
                std::printf("first_local_mismatch=%ld\n", static_cast<long>(t));
            }
        }
        // Back to UTC: the same instant, or for a repeated wall time the earlier one.
        SYSTEMTIME back{};
        TzSpecificLocalTimeToSystemTime(&zone.info, &local, &back);
        FILETIME backFt{};
        SystemTimeToFileTime(&back, &backFt);
        const uint64_t backTicks =
            (static_cast<uint64_t>(backFt.dwHighDateTime) << 32) | backFt.dwLowDateTime;
        const time_t b = static_cast<time_t>(backTicks / 10000000ull - 11644473600ull);
        std::tm again{};
        localtime_r(&b, &again);
        // An earlier instant is allowed as long as it shows the same wall time. In Berlin 01:30
        // UTC on the October change day is the second 02:30; back in UTC it becomes 00:30, the
        // first 02:30. A later instant or another wall time is an error.
        if (b > t || again.tm_hour != c.tm_hour || again.tm_min != c.tm_min || again.tm_mday != c.tm_mday) {
            if (utcMismatches++ == 0) {
                std::printf("first_utc_mismatch=%ld\n", static_cast<long>(t));
            }
        }
    }
    // Mismatches do not change the exit status; the parent reads the two counts.
    std::printf("found=1\nlocal_mismatches=%d\nutc_mismatches=%d\n", localMismatches, utcMismatches);
    return 0;
}

TEST(WindowsTimeZone, AgreesWithTheCLibrary) {
    // The zones cover both hemispheres, offsets and changes that are not whole hours, and with
    // Tokyo and India also zones without daylight time.
    for (const char* name : {"W. Europe Standard Time", "GMT Standard Time", "AUS Eastern Standard Time",
                             "Eastern Standard Time", "New Zealand Standard Time",
                             "Newfoundland Standard Time", "Lord Howe Standard Time",
                             "Chatham Islands Standard Time", "Tokyo Standard Time", "India Standard Time"}) {
        SCOPED_TRACE(name);
        WindowsTimeZone zone;
        ASSERT_TRUE(FindWindowsTimeZone(std::u16string(name, name + strlen(name)), zone));
        // The colon makes the C library take the text as the name of a zone file, the one that the
        // Windows zone names as its own.
        const auto result = orvtest::RunScenario(
            "agrees_with_c_library", {"TZ=:" + zone.zoneName, std::string("WINDOWS_ZONE=") + name});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        const auto values = result.Values();
        EXPECT_EQ(values.at("local_mismatches"), "0") << result.out;
        EXPECT_EQ(values.at("utc_mismatches"), "0") << result.out;
    }
}

class ZoneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, because mkdtemp puts the real name in place of the X's. The
        // name is copied afterwards, as the array ends with this function.
        char pattern[] = "/tmp/orv-zones.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Creates missing folders, so names like "copy/localtime" work, and replaces an existing file,
    // so loops can use one name again. The stream is a temporary that closes at the end of its
    // statement, so the bytes are written out before the path is returned.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Gives an empty text when the file cannot be opened; a test that depends on the content has
    // to check it, as DamagedFilesAreRefused does with the size.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

// Writes the highest byte first, the byte order of zone files: 19800 is 0x4D58 and becomes 00 00
// 4D 58.
void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// A zone file with one transition, at time 0, from LMT (+5:53:28) to IST (+5:30); `version` 0 is
// a version 1 file without footer.
std::string TzifFile(char version, const std::string& footer) {
    std::string file;
    // From version 2 on the data comes twice, first with transition times of 4 bytes and then with
    // times of 8 bytes, followed by the footer. A version 1 file ends after the first block.
    for (int block = 0; block < (version ? 2 : 1); ++block) {
        file += "TZif";
        file += version;
        // Magic, version and these 15 bytes make 20, so the six counts start at offset 20 and the
        // data at 20 + 6 * 4 = 44. DamagedFilesAreRefused patches bytes by these offsets, so a
        // change of the layout here has to be made there too.
        file += std::string(15, '\0');
        for (uint32_t count : {0u, 0u, 0u, 1u, 2u, 8u}) {  // isut, isstd, leap, time, type, char
            Put32(file, count);
        }
        file += std::string(block == 0 ? 4 : 8, '\0');  // the transition at 0
        // The type that begins with the transition, counted from 0: the second one, IST.
        file += '\1';
        // Each type is its offset in seconds east of UTC, a daylight flag and the place of its
        // abbreviation in the text at the end: 5:53:28 is 18000 + 3180 + 28 = 21208. IST begins at
        // 4, after "LMT" and its null. The lengths are given because the strings contain nulls.
        Put32(file, 21208);
        file += std::string("\0\0", 2);
        Put32(file, 19800);
        file += std::string("\0\4", 2);
        file += std::string("LMT\0IST\0", 8);
    }
    return version ? file + "\n" + footer + "\n" : file;
}

// Reads the zone files installed on the machine, so it needs them there and relies on the present
// rules of both zones.
TEST_F(ZoneFiles, FooterOfRealZoneFiles) {
    std::string rule;
    std::string error;
    ASSERT_TRUE(ReadZoneFileRule(std::string(kZoneFolder) + "/Europe/Berlin", rule, &error)) << error;
    EXPECT_EQ(rule, kCentralEurope);
    ASSERT_TRUE(ReadZoneFileRule(std::string(kZoneFolder) + "/Australia/Sydney", rule, &error)) << error;
    EXPECT_EQ(rule, "AEST-10AEDT,M10.1.0,M4.1.0/3");
}

TEST_F(ZoneFiles, FileWithoutRuleKeepsItsLastType) {
    // An empty footer and a missing one are treated alike: a rule is made from the last type. Its
    // 19800 seconds east become -5:30:00, as POSIX counts to the west, and the abbreviation is put
    // in angle brackets. Reading that rule back gives a bias of -330.
    for (const std::string& file : {TzifFile('2', ""), TzifFile('\0', ""), TzifFile('3', "")}) {
        std::string rule;
        std::string error;
        ASSERT_TRUE(ReadZoneFileRule(Write("zone", file), rule, &error)) << error;
        EXPECT_EQ(rule, "<IST>-5:30:00");
        EXPECT_EQ(FromRule(rule.c_str()).Bias, -330);
    }
    std::string rule;
    // A footer with a rule comes before the types and is returned as it stands. The call also
    // shows that the error text may be left out.
    ASSERT_TRUE(ReadZoneFileRule(Write("zone", TzifFile('2', "<+0530>-5:30")), rule, nullptr));
    EXPECT_EQ(rule, "<+0530>-5:30");
}

TEST_F(ZoneFiles, DamagedFilesAreRefused) {
    // Must come through every refusal below, which shows that a damaged file does not touch the
    // caller's rule.
    std::string rule = "unchanged";
    std::string error;
    EXPECT_FALSE(ReadZoneFileRule(dir_ + "/missing", rule, &error));
    EXPECT_NE(error.find("cannot open the zone file"), std::string::npos) << error;
    EXPECT_FALSE(ReadZoneFileRule(dir_, rule, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    // Every cut of a real file, and damaged counts and indexes.
    const std::string berlin = Read(std::string(kZoneFolder) + "/Europe/Berlin");
    ASSERT_GT(berlin.size(), 100u);
    // Goes from the empty file up to all but the last byte, so cuts in headers, data and footer
    // are all covered; in the longest one only the final newline is missing.
    for (size_t length = 0; length < berlin.size(); ++length) {
        EXPECT_FALSE(ReadZoneFileRule(Write("cut", berlin.substr(0, length)), rule, &error)) << length;
    }
    const std::string good = TzifFile('2', "IST-5:30");
    std::vector<std::string> damaged;
    for (size_t at : {size_t{32}, size_t{36}}) {  // type and char counts of the first header
        std::string file = good;
        // All four bytes at 0xFF make a count of 4294967295, far more than the file can hold. The
        // reader has to notice that before it uses the count as a size.
        file[at] = file[at + 1] = file[at + 2] = file[at + 3] = '\xFF';
        damaged.push_back(file);
    }
    std::string typeIndex = good;
    typeIndex[44 + 4] = '\7';  // the transition's type, beyond the two types
    damaged.push_back(typeIndex);
    std::string isStd = good;
    isStd[27] = '\1';  // one standard/wall indicator for two types
    damaged.push_back(isStd);
    damaged.push_back(good.substr(0, good.size() - 1));  // the footer's end is missing
    // The footer is the eight characters of the rule between two newlines, ten bytes in all, so
    // the first newline is ten from the end.
    std::string noFooter = good;
    noFooter[good.size() - 10] = 'x';  // the footer's leading newline
    damaged.push_back(noFooter);
    damaged.push_back("TZjf" + good.substr(4));
    for (const std::string& file : damaged) {
        EXPECT_FALSE(ReadZoneFileRule(Write("bad", file), rule, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(rule, "unchanged");
}

// The machine's zone from TZ, /etc/localtime and the zone folder.

TEST_F(ZoneFiles, MachineZoneFromTz) {
    struct Case {
        // No value means that TZ is not set, which is different from an empty one: the empty one
        // means UTC and does not lead to the localtime file.
        std::optional<std::string> tz;
        const char* standardName;
        const char* zoneName;
        const char* problem;  // a part of it; empty for none
    };
    // A file that exists and can be read but has the wrong content, to tell this error from a
    // missing file.
    const std::string notAZone = Write("notazone", "no zone here\n");
    // With a leading colon the text can only name a file. Without one, a zone file of that name
    // comes first and the text is read as a rule only when there is none, which is why EST5EDT
    // gets a Windows name while the pinned rule keeps its abbreviation CET. When both fail, the
    // message carries the rule's error: "Nowhere" has seven letters, so the offset is missed at
    // character 8.
    const Case cases[] = {
        {kCentralEurope, "CET", "", ""},
        {":Europe/Berlin", "W. Europe Standard Time", "Europe/Berlin", ""},
        {"Europe/Berlin", "W. Europe Standard Time", "Europe/Berlin", ""},
        {":/usr/share/zoneinfo/Asia/Tokyo", "Tokyo Standard Time", "Asia/Tokyo", ""},
        {"UTC", "UTC", "UTC", ""},
        {"", "UTC", "", ""},
        {"EST5EDT", "Eastern Standard Time", "EST5EDT", ""},  // the zone file of that name
        {"Nowhere/Town", "UTC", "",
         "time zone TZ='Nowhere/Town' names no zone file and is no valid rule: expected the offset from UTC "
         "at character 8; using UTC"},
        {":Nowhere/Town", "UTC", "", "time zone TZ=':Nowhere/Town': cannot open the zone file"},
        {":" + notAZone, "UTC", "", "not a zone file"},
        {"CET-1CEST,M3.5.0", "UTC", "", "expected ',' and the date of the change back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)"));
        // The localtime path does not exist, so the result can come only from TZ.
        const MachineTimeZone zone = ResolveMachineTimeZone({c.tz, dir_ + "/no-localtime", kZoneFolder});
        EXPECT_EQ(Narrow(zone.info.StandardName), c.standardName);
        EXPECT_EQ(zone.zoneName, c.zoneName);
        if (*c.problem) {
            // With a problem the zone is always plain UTC, with no bias and no change dates, never
            // a half-read one.
            EXPECT_NE(zone.problem.find(c.problem), std::string::npos) << zone.problem;
            EXPECT_EQ(zone.info.Bias, 0);
            EXPECT_EQ(zone.info.StandardDate.wMonth, 0);
        } else {
            EXPECT_EQ(zone.problem, "");
        }
    }
    // The rule is that of the zone file, while the names come from the Windows table.
    const MachineTimeZone berlin = ResolveMachineTimeZone({":Europe/Berlin", "", kZoneFolder});
    EXPECT_EQ(berlin.rule, kCentralEurope);
    EXPECT_EQ(Narrow(berlin.info.DaylightName), "W. Europe Daylight Time");
    EXPECT_EQ(berlin.info.Bias, -60);
}

TEST_F(ZoneFiles, MachineZoneFromLocaltime) {
    const std::string tokyo = std::string(kZoneFolder) + "/Asia/Tokyo";
    const std::string link = dir_ + "/link/localtime";
    std::filesystem::create_directories(dir_ + "/link");
    // The zone's name can be read from the target of the link.
    std::filesystem::create_symlink(tokyo, link);
    // A plain copy has the right rule but says nowhere which zone it is, so only the abbreviation
    // JST is left as a name.
    const std::string copy = Write("copy/localtime", Read(tokyo));
    const std::string named = Write("named/localtime", Read(tokyo));
    // A file named timezone next to localtime supplies the name that the copy lacks.
    Write("named/timezone", "Asia/Tokyo\n");
    const std::string misnamed = Write("misnamed/localtime", Read(tokyo));
    // Here the name contradicts the content: Berlin beside Tokyo's data. The data counts and the
    // name is dropped, so the result is JST again.
    Write("misnamed/timezone", "Europe/Berlin\n");
    // Starts with the right magic and version, so it gets past the first check and fails on its
    // length.
    const std::string garbage = Write("garbage/localtime", "TZif2 but nothing more");

    struct Case {
        std::string localtime;
        std::optional<std::string> tz;
        const char* standardName;
        std::string problem;
    };
    // A TZ of just ":" counts as not set. A missing localtime file means UTC without a problem,
    // while a damaged one means UTC with a problem that names the file.
    const Case cases[] = {
        {link, std::nullopt, "Tokyo Standard Time", ""},
        {link, ":", "Tokyo Standard Time", ""},
        {copy, std::nullopt, "JST", ""},
        {named, std::nullopt, "Tokyo Standard Time", ""},
        {misnamed, std::nullopt, "JST", ""},
        {dir_ + "/none/localtime", std::nullopt, "UTC", ""},
        {garbage, std::nullopt, "UTC", "time zone file " + garbage + ": not a zone file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localtime);
        const MachineTimeZone zone = ResolveMachineTimeZone({c.tz, c.localtime, kZoneFolder});
        EXPECT_EQ(Narrow(zone.info.StandardName), c.standardName);
        if (!c.problem.empty()) {
            EXPECT_NE(zone.problem.find(c.problem), std::string::npos) << zone.problem;
        } else {
            EXPECT_EQ(zone.problem, "");
            // Apart from UTC, the cases without a problem all hold Tokyo's data, nine hours ahead:
            // -540.
            EXPECT_EQ(zone.info.Bias, std::string(c.standardName) == "UTC" ? 0 : -540);
        }
    }
}

// Runs in a child because the zone is taken from the environment once per process, so each TZ
// value needs a fresh one.
ORV_CHILD_SCENARIO(machine_zone) {
    TIME_ZONE_INFORMATION zone{};
    const uint32_t id = GetTimeZoneInformation(&zone);
    GetTimeZoneInformation(&zone);  // a second call reports nothing again
    const SYSTEMTIME july = Parse("2003-07-01 10:00:00");
    SYSTEMTIME local{};
    // The null zone makes both conversions use the machine's zone.
    SystemTimeToTzSpecificLocalTime(nullptr, &july, &local);
    SYSTEMTIME back{};
    TzSpecificLocalTimeToSystemTime(nullptr, &local, &back);
    // The id depends on whether daylight time is in force today. The C library's answer for the
    // same moment lets the parent check it whatever the date.
    const time_t now = time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    std::printf("id=%u\nstandard=%s\ndaylight=%s\nbias=%d\njuly=%s\nback=%s\nc_isdst=%d\n", id,
                Narrow(zone.StandardName).c_str(), Narrow(zone.DaylightName).c_str(), zone.Bias,
                Format(local).c_str(), Format(back).c_str(), parts.tm_isdst);
    return 0;
}

TEST(MachineTimeZone, TakenFromTheEnvironmentOnce) {
    auto result = orvtest::RunScenario("machine_zone", {std::string("TZ=") + kCentralEurope});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    EXPECT_EQ(values["standard"], "CET");
    EXPECT_EQ(values["daylight"], "CEST");
    EXPECT_EQ(values["july"], "2003-07-01 12:00:00");
    EXPECT_EQ(values["back"], "2003-07-01 10:00:00");
    // 2 stands for daylight time and 1 for standard time. A zone without daylight time gives 0, as
    // the fallback to UTC below does.
    EXPECT_EQ(values["id"], values["c_isdst"] == "1" ? "2" : "1");
    EXPECT_EQ(result.err, "");

    result = orvtest::RunScenario("machine_zone", {"TZ=Mars/Olympus_Mons"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    values = result.Values();
    EXPECT_EQ(values["standard"], "UTC");
    EXPECT_EQ(values["id"], "0");
    EXPECT_EQ(values["july"], "2003-07-01 10:00:00");
    // The exact comparison also shows that the message is written once, although the scenario uses
    // the zone several times. "Mars" has four letters, so the missing offset is reported at
    // character 5.
    EXPECT_EQ(result.err,
              "orv23: time zone TZ='Mars/Olympus_Mons' names no zone file and is no valid rule: expected the "
              "offset from UTC at character 5; using UTC\n");

    result = orvtest::RunScenario("machine_zone", {"TZ=:Pacific/Auckland", "TZDIR=/usr/share/zoneinfo"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    values = result.Values();
    EXPECT_EQ(values["standard"], "New Zealand Standard Time");
    // July is winter in Auckland, so standard time holds: 10:00 UTC plus twelve hours.
    EXPECT_EQ(values["july"], "2003-07-01 22:00:00");
    EXPECT_EQ(values["id"], values["c_isdst"] == "1" ? "2" : "1");
}

// The registry's zone keys.

class TimeZoneKeys : public ::testing::Test {
protected:
    // The store folders are set before anything is mounted or opened, so the tests write only
    // below the temporary folder and not into the user's settings.
    void SetUp() override {
        char pattern[] = "/tmp/orv-tzkeys.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        Restart();
        ASSERT_EQ(RegMountTimeZones(), ERROR_SUCCESS);
    }
    void TearDown() override {
        // The mount belongs to the process and not to the fixture, so it is taken back for the
        // same key before the folder is removed.
        RegMountVirtualTree(HKEY_LOCAL_MACHINE, kTimeZonesKey, nullptr);
        std::filesystem::remove_all(dir_);
    }
    // Sets the same folders anew. A test calls it between writing and reading a value to check
    // that the value comes back from the store.
    void Restart() { RegSetStoreFolders(dir_ + "/etc", dir_ + "/user"); }

    // Asks twice, as is usual for this function: the first call has no buffer and only gives the
    // size in bytes, the second fills a buffer of that size.
    static std::vector<uint8_t> Value(const HKEY& key, const char16_t* name, uint32_t expectedType) {
        uint32_t type = 0;
        uint32_t size = 0;
        EXPECT_EQ(RegQueryValueExW(key, name, &type, nullptr, &size), ERROR_SUCCESS) << Narrow(name);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(RegQueryValueExW(key, name, &type, data.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, expectedType) << Narrow(name);
        return data;
    }

    // The data is UTF-16 with the low byte first, so 0x57 0x00 becomes 'W'. The stored text has to
    // include its terminator, which is checked and then dropped.
    static std::string Text(const HKEY& key, const char16_t* name) {
        const std::vector<uint8_t> data = Value(key, name, REG_SZ);
        std::u16string text;
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
        }
        EXPECT_EQ(text.back(), u'\0');
        text.pop_back();
        return Narrow(text);
    }

    std::string dir_;
};

TEST_F(TimeZoneKeys, ZonesReadThroughTheRegistry) {
    HKEY zones;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeZonesKey, 0, KEY_READ, &zones), ERROR_SUCCESS);
    std::vector<std::u16string> listed;
    char16_t name[256];
    uint32_t length = 256;
    // The length goes both ways: in, the room in the buffer; out, the length of the name without
    // its terminator. It must be set back to 256 for each call, or a short name would leave too
    // little room for the next.
    for (uint32_t i = 0; RegEnumKeyExW(zones, i, name, &length) == ERROR_SUCCESS; ++i, length = 256) {
        listed.emplace_back(name, length);
    }
    // Compares the order as well, so the keys are listed just as the table has them.
    EXPECT_EQ(listed, WindowsTimeZoneNames());

    HKEY zone;
    ASSERT_EQ(RegOpenKeyExW(zones, u"W. Europe Standard Time", 0, KEY_READ, &zone), ERROR_SUCCESS);
    EXPECT_EQ(Text(zone, u"Std"), "W. Europe Standard Time");
    EXPECT_EQ(Text(zone, u"Dlt"), "W. Europe Daylight Time");
    EXPECT_EQ(Text(zone, u"Display").rfind("(UTC+01:00) Berlin", 0), 0u);
    // The value is 44 bytes: three biases of 4 bytes, then the standard and the daylight date with
    // eight 16-bit fields each, the low byte first. -60 is 0xFFFFFFC4. The fields are year, month,
    // weekday, day, hour, minute, second and millisecond, so 10, 0, 5, 3 is month 10, Sunday, week
    // 5, 3 o'clock.
    const std::vector<uint8_t> expected = {
        0xC4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xC4, 0xFF, 0xFF, 0xFF,  // biases -60, 0, -60
        0,    0,    10,   0,    0, 0, 5, 0, 3,    0,    0,    0,
        0,    0,    0,    0,  // last Sunday of October, 03:00
        0,    0,    3,    0,    0, 0, 5, 0, 2,    0,    0,    0,
        0,    0,    0,    0,  // last Sunday of March, 02:00
    };
    EXPECT_EQ(Value(zone, u"TZI", REG_BINARY), expected);

    // Opens the zone by its full path and in lower case, where the step above went through the
    // open parent key; both ways must lead to the same data.
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\tokyo standard time", 0,
                      KEY_READ, &zone),
        ERROR_SUCCESS);
    EXPECT_EQ(Text(zone, u"Std"), "Tokyo Standard Time");
    // Without daylight time everything but the first bias is 0. -540 is 0xFFFFFDE4, stored as E4
    // FD FF FF.
    std::vector<uint8_t> tokyo(44, 0);
    tokyo[0] = 0xE4;  // -540
    tokyo[1] = 0xFD;
    tokyo[2] = tokyo[3] = 0xFF;
    EXPECT_EQ(Value(zone, u"TZI", REG_BINARY), tokyo);

    EXPECT_EQ(RegOpenKeyExW(zones, u"Mars Standard Time", 0, KEY_READ, &zone), ERROR_FILE_NOT_FOUND);
    // A zone that exists but has no keys below it; the path must not be mistaken for the zone
    // itself.
    EXPECT_EQ(RegOpenKeyExW(zones, u"UTC\\Dynamic DST", 0, KEY_READ, &zone), ERROR_FILE_NOT_FOUND);
}

TEST_F(TimeZoneKeys, ZoneKeysAreReadOnlyAndTheSettingIsNot) {
    HKEY zone;
    // Asks for whatever access can be had, so opening succeeds and the refusal has to come from
    // the writing calls themselves.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kTimeZonesKey) + u"\\UTC").c_str(), 0,
                            MAXIMUM_ALLOWED, &zone),
              ERROR_SUCCESS);
    // The number 1 as a DWORD, low byte first. For the refused write to "Std" the content does not
    // matter.
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExW(zone, u"Std", REG_SZ, one, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(zone, u"TZI"), ERROR_ACCESS_DENIED);
    HKEY created;
    // Adding a zone is refused just like changing one, and so is deleting the whole tree below.
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kTimeZonesKey) + u"\\Mars Standard Time").c_str(),
                        0, KEY_ALL_ACCESS, &created, nullptr),
        ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTimeZonesKey), ERROR_ACCESS_DENIED);

    // This key lies outside the mounted zones and has to stay an ordinary one that can be created
    // and written.
    const char16_t* setting = u"System\\CurrentControlSet\\Control\\TimeZoneInformation";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, setting, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"DisableAutoDaylightTimeSet", REG_DWORD, one, 4), ERROR_SUCCESS);
    // The key is opened again after this, so the value read back cannot come from the old handle.
    Restart();
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, setting, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Value(key, u"DisableAutoDaylightTimeSet", REG_DWORD), std::vector<uint8_t>(one, one + 4));
}

}  // namespace
