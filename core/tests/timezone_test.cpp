// Time zones: offsets and conversions with the Windows rule semantics, the predefined table, zones
// by Windows name, and the machine's zone as TZ and the registry set it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXDateTime.h"
#include "KXException.h"
#include "KXRegistryKey.h"
#include "KXStringPrint.h"
#include "KXTimeZoneObsolete.h"
#include "TempFolder.h"

namespace {

using namespace KXTimeZoneObsolete;

// POSIX counts offsets westward, so -1 is one hour ahead of UTC. Daylight time starts on the last
// Sunday of March at 02:00, the default hour, and ends on the last Sunday of October at 03:00.
constexpr char kCentralEuropeRule[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Takes an int so that tests can ask for numbers without a named constant and for numbers outside
// the table.
const KXTimeZone& Zone(int type) {
    return GetTimeZone(static_cast<TimeZoneType>(type));
}

// The flag belongs to the zone and not to its rules, so the result has the same biases and change
// dates.
KXTimeZone WithFlag(const KXTimeZone& zone, bool observed) {
    return KXTimeZone(zone.GetTimeZoneInfo(), observed);
}

// Fields are passed on unchecked: month 13 becomes tm_mon 12, and it is left to KXMkTime to carry
// it into the next year.
tm Tm(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Leaves open whether daylight time is in force, so the conversion has to find out from the
    // zone.
    t.tm_isdst = -1;
    return t;
}

// Formats without any shift, so 1057060800 reads "2003/07/01 12:00:00".
std::string Utc(int64_t t) {
    return KXDateTime(t).AsString(KXTimeZone::GetUTCTimeZone()).AsUTF8();
}

TEST(KXTimeZone, UtcAndComparisons) {
    const KXTimeZone utc;
    EXPECT_EQ(utc, KXTimeZone::GetUTCTimeZone());
    EXPECT_EQ(KXString(utc.GetStandardName()), KXString(u"UTC"));
    EXPECT_EQ(utc.GetOffset(KXDateTime(1057060800)), 0);
    EXPECT_FALSE(utc.GetDstObserved());

    // Daylight and display names do not count.
    KXTimeZoneInfo a = Zone(26).GetTimeZoneInfo();
    // Everything but the two names is taken from `a`, so only they could make a difference.
    KXTimeZoneInfo b(a.Bias, a.StandardName, a.StandardDate, a.StandardBias, u"Other", a.DaylightDate,
                     a.DaylightBias, u"Shown");
    EXPECT_TRUE(a == b);
    // A single changed field of a rule is enough to make the two unequal.
    b.StandardDate.wHour = 4;
    EXPECT_FALSE(a == b);
    // The same rules with a different daylight flag are a different zone.
    EXPECT_NE(Zone(26), WithFlag(Zone(26), false));

    // The order goes by bias first and by name where the biases are equal, as for 21 and 22, which
    // both have 0.
    EXPECT_TRUE(Zone(23) < Zone(21));  // bias -60 before 0
    EXPECT_TRUE(Zone(21) < Zone(22));  // "GMT..." before "Greenwich..."
    EXPECT_FALSE(Zone(22) < Zone(21));
    // Names are cut to their fields.
    const KXTimeZoneInfo longNames(0, u"0123456789012345678901234567890123456789", {}, 0, u"", {}, 0, u"");
    // Of the 40 characters 31 remain, since the field holds 32 with its terminator.
    EXPECT_EQ(std::u16string_view(longNames.StandardName).size(), 31u);
}

TEST(KXTimeZone, CalendarHelpers) {
    // Centuries are leap years only when 400 divides them: 2000 is one, 1900 is not.
    EXPECT_TRUE(KXIsLeapYear(2000));
    EXPECT_TRUE(KXIsLeapYear(2004));
    EXPECT_FALSE(KXIsLeapYear(1900));
    EXPECT_FALSE(KXIsLeapYear(2003));

    // The third argument is the day of the week, as in the field order of SYSTEMTIME. It stays 0
    // although these days are not Sundays, because the difference does not depend on it.
    const SYSTEMTIME start = KXSystemTime(2003, 1, 0, 1, 0, 0, 0, 0);
    const struct {
        uint16_t second;
        uint16_t ms;
        int64_t difference;
    } cases[] = {{1, 499, 1}, {1, 500, 2}, {0, 0, 0}, {59, 999, 60}};
    for (const auto& c : cases) {
        const SYSTEMTIME later = KXSystemTime(2003, 1, 0, 1, 0, 0, c.second, c.ms);
        // Milliseconds round to the nearest second: 1.499 gives 1, 1.500 gives 2 and 59.999 gives
        // 60.
        EXPECT_EQ(KXSystemTimeDifference(start, later), c.difference);
        // Rounding is symmetric around zero, so -1.5 gives -2 and swapping the arguments only
        // changes the sign.
        EXPECT_EQ(KXSystemTimeDifference(later, start), -c.difference);
    }
    // Counted from the start of 1970 the difference is the Unix time: 12234 days and 12 hours.
    EXPECT_EQ(KXSystemTimeDifference(KXSystemTime(1970, 1, 0, 1, 0, 0, 0, 0),
                                     KXSystemTime(2003, 7, 0, 1, 12, 0, 0, 0)),
              1057060800);
}

TEST(KXTimeZone, OffsetsFollowTheRules) {
    const KXTimeZone& cet = Zone(WEurope);
    const KXDateTime january(1042000000);  // 2003-01-08
    const KXDateTime july(1057060800);     // 2003-07-01 12:00 UTC
    // Offsets are the seconds to add to local time to reach UTC, so zones ahead of UTC are
    // negative. Without a date the standard offset is returned.
    EXPECT_EQ(cet.GetOffset(), -3600);
    EXPECT_EQ(cet.GetOffset(january), -3600);
    EXPECT_EQ(cet.GetOffset(july), -7200);
    // With the flag off the daylight rule is ignored, although the zone still holds it.
    EXPECT_EQ(KXTimeZone::GetOffset(WithFlag(cet, false), july), -3600);
    // The changes of 2003: 01:00 UTC on March 30 and on October 26.
    EXPECT_EQ(cet.GetOffset(KXDateTime(1048985999)), -3600);
    // The second right after the one checked above: the new offset applies from the instant of the
    // change itself.
    EXPECT_EQ(cet.GetOffset(KXDateTime(1048986000)), -7200);
    EXPECT_EQ(cet.GetOffset(KXDateTime(1067129999)), -7200);
    EXPECT_EQ(cet.GetOffset(KXDateTime(1067130000)), -3600);
    // Southern daylight time spans the new year.
    EXPECT_EQ(Zone(55).GetOffset(january), -39600);
    // In this zone January is the daylight half, so the date that starts daylight time lies later
    // in the year than the one that ends it.
    EXPECT_EQ(Zone(55).GetOffset(july), -36000);
    // Before 1970, and in years the rule engine does not take directly.
    EXPECT_EQ(cet.GetOffset(KXDateTime(-616865400)), -7200);
    // The zone's one rule is applied to 1950 and even to the year 1, whatever clocks really did
    // then. Both dates fall in summer and so count as daylight time.
    EXPECT_EQ(cet.GetOffset(KXDateTime(-62117280000)), -7200);  // 0001-08-01
}

TEST(KXTimeZone, MkTimeReadsWallTimeWithTheOffsetInForce) {
    tm t = Tm(2003, 7, 1, 12, 0, 0);
    EXPECT_EQ(KXMkTime(t, KXTimeZone::GetUTCTimeZone()), 1057060800);
    // KXMkTime also fills in the derived fields of its argument: July 1, 2003 is a Tuesday, with
    // 181 days of the year before it.
    EXPECT_EQ(t.tm_wday, 2);
    EXPECT_EQ(t.tm_yday, 181);

    const KXTimeZone& cet = Zone(WEurope);
    const struct {
        tm local;
        // What the wall time is in UTC. The skipped 02:30 is read with the standard offset, giving
        // 01:30, half an hour after the change at 01:00 UTC. The repeated 02:30 happens at 00:30
        // and again at 01:30 UTC, and the first is taken. January 32, 25:00:-1 carries to February
        // 2, 00:59:59, which is 23:59:59 UTC the day before.
        const char* utc;
    } cases[] = {
        {Tm(2003, 1, 15, 12, 0, 0), "2003/01/15 11:00:00"},
        {Tm(2003, 7, 1, 12, 0, 0), "2003/07/01 10:00:00"},
        // Half an hour before the change to daylight time.
        {Tm(2003, 3, 30, 1, 30, 0), "2003/03/30 00:30:00"},
        // The skipped hour lies that long after the change.
        {Tm(2003, 3, 30, 2, 30, 0), "2003/03/30 01:30:00"},
        // Of the repeated hour the first, daylight occurrence.
        {Tm(2003, 10, 26, 2, 30, 0), "2003/10/26 00:30:00"},
        {Tm(2003, 10, 26, 3, 30, 0), "2003/10/26 02:30:00"},
        // Fields out of range carry over.
        {Tm(2003, 1, 32, 25, 0, -1), "2003/02/01 23:59:59"},
        {Tm(2003, 13, 1, 0, 0, 0), "2003/12/31 23:00:00"},
        {Tm(1950, 6, 15, 10, 30, 0), "1950/06/15 08:30:00"},
    };
    for (const auto& c : cases) {
        // A copy, because the conversion writes the normalised fields back into its argument and
        // the table is const.
        tm local = c.local;
        EXPECT_EQ(Utc(KXMkTime(local, cet)), c.utc);
    }
    tm carried = Tm(2003, 1, 32, 25, 0, 0);
    KXMkTime(carried, cet);
    // January 32, 25:00 has become February 2, 01:00, with months counted from 0.
    EXPECT_EQ(carried.tm_mon, 1);
    EXPECT_EQ(carried.tm_mday, 2);
    EXPECT_EQ(carried.tm_hour, 1);
    // The -1 that went in has been replaced by what the rules say for that date.
    EXPECT_EQ(carried.tm_isdst, 0);
    tm summer = Tm(2003, 7, 1, 12, 0, 0);
    KXMkTime(summer, cet);
    EXPECT_EQ(summer.tm_isdst, 1);

    tm back{};
    // The way back for the 1950 case above: 08:30 UTC becomes 10:30 local time.
    ASSERT_TRUE(KXLocalTime(back, -616865400, cet));
    EXPECT_EQ(back.tm_year, 50);
    EXPECT_EQ(back.tm_hour, 10);
    EXPECT_EQ(back.tm_min, 30);
    tm original = Tm(2003, 7, 1, 12, 0, 0);
    tm target{};
    // Copied before either conversion, since each changes the structure it is given.
    KXCopyStructTM(original, target);
    EXPECT_EQ(KXMkTime(target, cet), KXMkTime(original, cet));
}

TEST(KXTimeZone, ConvertMovesWallTimeBetweenZones) {
    const KXTimeZone& cet = Zone(WEurope);
    // Convert takes a stamp as the reading of a clock on the wall. Parsing and printing with UTC
    // therefore only moves the digits in and out without a shift, and the zones passed to Convert
    // say whose clock it is.
    const KXTimeZone& utc = KXTimeZone::GetUTCTimeZone();
    // Wall time 01:30 on the day of the change is still standard time: 00:30 UTC.
    const KXDateTime wall(KXString(u"2003/03/30 01:30:00"), utc);
    EXPECT_EQ(Utc(KXTimeZone::Convert(cet, utc, wall).GetTime_t()), "2003/03/30 00:30:00");
    EXPECT_EQ(Utc(cet.ConvertToGMT(wall).GetTime_t()), "2003/03/30 00:30:00");
    // Here the same digits are a UTC time, half an hour after the change, so two hours are added
    // instead of one.
    EXPECT_EQ(Utc(cet.ConvertFromGMT(KXDateTime(KXString(u"2003/03/30 01:30:00"), utc)).GetTime_t()),
              "2003/03/30 03:30:00");
    // Central Europe to the US east coast in July: six hours back.
    const KXDateTime noon(KXString(u"2003/07/01 12:00:00"), utc);
    EXPECT_EQ(Utc(KXTimeZone::Convert(cet, Zone(11), noon).GetTime_t()), "2003/07/01 06:00:00");
    EXPECT_EQ(Utc(cet.ConvertTo(Zone(11), noon).GetTime_t()), "2003/07/01 06:00:00");
    // The opposite direction: noon on the US east coast is 16:00 UTC and 18:00 in Central Europe.
    EXPECT_EQ(Utc(cet.ConvertFrom(Zone(11), noon).GetTime_t()), "2003/07/01 18:00:00");
    // The same zone leaves the stamp as it is, across a change too.
    EXPECT_EQ(KXTimeZone::Convert(cet, cet, wall), wall);
    EXPECT_EQ(KXTimeZone::ConvertToLocal(KXTimeZone::GetLocalTimeZone(), wall), wall);
    // A result beyond the valid range throws; a value beyond it stays.
    EXPECT_THROW(KXTimeZone::Convert(cet, utc, KXDateTime(KXDateTime::minimum)), KXDateException);
    // Already out of range before the conversion, so it comes back unchanged. The minimum above is
    // valid and is pushed out of range by the conversion itself, which is what throws.
    const KXDateTime outside(KXDateTime::maximum + 100);
    EXPECT_EQ(KXTimeZone::Convert(cet, utc, outside), outside);
}

// ---------------------------------------------------------------------------------------------
// The predefined table

TEST(KXTimeZoneObsolete, TableByNumber) {
    // The table runs from 1 to 62. These numbers, two of them right at its edges, fall back to UTC
    // instead of failing.
    for (const int outside : {0, -1, 63}) {
        EXPECT_EQ(Zone(outside), KXTimeZone::GetUTCTimeZone()) << outside;
    }
    const KXTimeZone& greenwich = Zone(Greenwich);
    EXPECT_EQ(KXString(greenwich.GetStandardName()), KXString(u"Greenwich Standard Time"));
    EXPECT_FALSE(greenwich.GetDstObserved());
    // A month of 0 is how Windows marks a zone without change dates.
    EXPECT_EQ(greenwich.GetTimeZoneInfo().DaylightDate.wMonth, 0);
    EXPECT_EQ(KXString(greenwich.GetDayLightName()), KXString());

    const KXTimeZone& alaska = Zone(4);
    EXPECT_EQ(KXString(alaska.GetDayLightName()), KXString(u"Alaskan Daylight Time"));
    EXPECT_EQ(alaska.GetTimeZoneInfo().Bias, 540);
    // Biases are minutes to add to local time: Alaska has 540 in winter and 540 - 60 = 480, or
    // eight hours, in daylight time.
    EXPECT_EQ(alaska.GetTimeZoneInfo().DaylightBias, -60);
    EXPECT_TRUE(alaska.GetDstObserved());

    EXPECT_EQ(KXString(Zone(1).GetStandardName()), KXString(u"Dateline Standard Time"));
    EXPECT_EQ(KXString(Zone(WEurope).GetStandardName()), KXString(u"W. Europe Standard Time"));
    EXPECT_EQ(KXString(Zone(NewZealand).GetStandardName()), KXString(u"New Zealand Standard Time"));
    // Not every bias is a whole hour: -210 is three and a half hours ahead of UTC.
    EXPECT_EQ(Zone(36).GetTimeZoneInfo().Bias, -210);
    // In a yearly Windows rule wDay is not a day of the month but which occurrence of the weekday
    // is meant, so 4 with weekday 2 is the fourth Tuesday of September.
    const SYSTEMTIME& iranBack = Zone(36).GetTimeZoneInfo().StandardDate;
    EXPECT_EQ(iranBack.wMonth, 9);
    EXPECT_EQ(iranBack.wDay, 4);
    EXPECT_EQ(iranBack.wDayOfWeek, 2);
    // Every number names itself back.
    for (int type = 1; type <= 62; ++type) {
        // Holds only because the name is looked up before the rules: 23 and 26 share their rules,
        // and by these alone 26 would come back as 23.
        EXPECT_EQ(GetType(Zone(type)), type);
    }
}

TEST(KXTimeZoneObsolete, TypeByNameThenByRules) {
    const KXTimeZoneInfo& gmt = Zone(21).GetTimeZoneInfo();
    // A name the table does not have, with the rules of 21, so only the comparison by rules can
    // find it.
    const KXTimeZone otherName(
        KXTimeZoneInfo(0, u"Elsewhere", gmt.StandardDate, 0, u"", gmt.DaylightDate, -60, u""), true);
    EXPECT_EQ(GetType(otherName), 21);
    // Neither the name nor a bias of 45 minutes matches an entry, which leaves 22, the Greenwich
    // entry, as the answer.
    const KXTimeZone odd(KXTimeZoneInfo(-45, u"Odd", {}, 0, u"", {}, 0, u""), false);
    EXPECT_EQ(GetType(odd), 22);
    EXPECT_EQ(GetType(KXTimeZone::GetUTCTimeZone()), 22);

    // A POSIX rule for Central Europe meets the first zone with its rules: 23.
    TIME_ZONE_INFORMATION posix{};
    ASSERT_TRUE(orvwin::TimeZoneFromPosixRule(kCentralEuropeRule, posix, nullptr));
    KXTimeZoneInfo info;
    // Assigns only the Windows part of the structure; the display name that KXTimeZoneInfo adds
    // keeps its initial value.
    static_cast<TIME_ZONE_INFORMATION&>(info) = posix;
    const KXTimeZone fromRule(info, true);
    EXPECT_EQ(GetType(fromRule), 23);
    // ... whose offsets are those of 26.
    for (int64_t t = 1041379200; t < 1072915200; t += 3 * 3600 + 17) {
        ASSERT_EQ(fromRule.GetOffset(KXDateTime(t)), Zone(26).GetOffset(KXDateTime(t))) << t;
    }
}

// ---------------------------------------------------------------------------------------------
// Zones by Windows name

TEST(KXTimeZone, WindowsNameGivesTheTableRules) {
    KXTimeZone zone;
    ASSERT_TRUE(zone.FromWindowsTimeZoneName(u"W. Europe Standard Time"));
    EXPECT_EQ(KXString(zone.GetStandardName()), KXString(u"W. Europe Standard Time"));
    EXPECT_EQ(KXString(zone.GetDayLightName()), KXString(u"W. Europe Daylight Time"));
    // Only the offset part is looked for, so the wording of the rest of the display name is free
    // to differ.
    EXPECT_NE(KXString(zone.GetDisplayName()).Find(u"(UTC+01:00)"), KXString::npos);
    EXPECT_TRUE(zone.GetDstObserved());
    // Found by its name, and therefore 26 and not 23, the first entry with the same rules.
    EXPECT_EQ(GetType(zone), WEurope);
    const KXTimeZone& table = Zone(WEurope);
    EXPECT_EQ(zone.GetTimeZoneInfo().Bias, table.GetTimeZoneInfo().Bias);
    for (int64_t t = 1041379200; t < 1072915200; t += 5 * 3600 + 7) {
        ASSERT_EQ(zone.GetOffset(KXDateTime(t)), table.GetOffset(KXDateTime(t))) << t;
    }
    KXString text;
    ASSERT_TRUE(KXDateTime(1057060800).AsString(text, u"%H:%M%z", zone).Good());
    // In text the sign is the usual one, plus for zones ahead of UTC, while GetOffset gives -7200
    // for the same moment.
    EXPECT_EQ(text, KXString(u"14:00+02:00"));

    // Without daylight saving the flag is off and the extra biases are 0.
    KXTimeZone tokyo;
    ASSERT_TRUE(tokyo.FromWindowsTimeZoneName(u"Tokyo Standard Time"));
    EXPECT_FALSE(tokyo.GetDstObserved());
    EXPECT_EQ(tokyo.GetTimeZoneInfo().Bias, -540);
    EXPECT_EQ(tokyo.GetTimeZoneInfo().DaylightBias, 0);
    EXPECT_EQ(tokyo.GetTimeZoneInfo().StandardBias, 0);
    EXPECT_EQ(GetType(tokyo), 51);

    // On an unknown name the call returns false and must leave the zone as it was, so it starts
    // from one that differs from the default.
    KXTimeZone kept = Zone(5);
    EXPECT_FALSE(kept.FromWindowsTimeZoneName(u"Atlantis Standard Time"));
    EXPECT_EQ(kept, Zone(5));
}

TEST(KXTimeZone, ListsTheWindowsZones) {
    // Starts with one default zone in the vector to show that the list is appended and does not
    // replace what is there.
    std::vector<KXTimeZone> zones(1);
    ASSERT_TRUE(KXTimeZone::GetWindowsTimeZones(zones));
    EXPECT_GT(zones.size(), 100u);
    bool europe = false;
    for (const KXTimeZone& zone : zones) {
        europe = europe || KXString(zone.GetStandardName()) == KXString(u"W. Europe Standard Time");
    }
    EXPECT_TRUE(europe);
    EXPECT_EQ(zones[0], KXTimeZone());  // entries held before stay
}

// ---------------------------------------------------------------------------------------------
// The machine's zone

ORV_CHILD_SCENARIO(local_zone) {
    const KXTimeZone& local = KXTimeZone::GetLocalTimeZone();
    std::printf("name=%s\n", KXString(local.GetStandardName()).AsUTF8().c_str());
    std::printf("observed=%d\n", local.GetDstObserved() ? 1 : 0);
    std::printf("type=%d\n", static_cast<int>(GetType(local)));
    std::printf("january=%d\n", local.GetOffset(KXDateTime(1042000000)));
    std::printf("july=%d\n", local.GetOffset(KXDateTime(1057060800)));
    tm t = Tm(2003, 7, 1, 12, 0, 0);
    // Noon on the wall; in Central Europe this must come out as 10:00 UTC.
    std::printf("mktime=%lld\n", static_cast<long long>(KXMkTime(t, local)));
    std::printf("copy=%d\n", KXDateTime::localTimeZone == local ? 1 : 0);
    bool same = true;
    for (int64_t s = 1041379200; s < 1072915200; s += 3 * 3600 + 17) {
        // Once a sample differs the result stays false, whatever the later ones give.
        same = same && local.GetOffset(KXDateTime(s)) == Zone(26).GetOffset(KXDateTime(s));
    }
    std::printf("as26=%d\n", same ? 1 : 0);
    // One zone that is the machine's own in the Berlin tests and one that is not, so that a
    // setting of the machine can be seen to affect only the first.
    KXTimeZone berlin;
    berlin.FromWindowsTimeZoneName(u"W. Europe Standard Time");
    std::printf("berlin=%d\n", berlin.GetDstObserved() ? 1 : 0);
    KXTimeZone pacific;
    pacific.FromWindowsTimeZoneName(u"Pacific Standard Time");
    std::printf("pacific=%d\n", pacific.GetDstObserved() ? 1 : 0);
    // Output that does not go to a terminal is held back in a buffer, so it is pushed out before
    // the scenario returns.
    std::fflush(stdout);
    return 0;
}

TEST(KXTimeZone, LocalZoneFromAPosixRule) {
    const auto result = orvtest::RunScenario("local_zone", {std::string("TZ=") + kCentralEuropeRule});
    // Ends the test here with the child's error output, as the values would be of no use after a
    // failure.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    EXPECT_EQ(values["name"], "CET");
    EXPECT_EQ(values["observed"], "1");
    // "CET" is not a name in the table, so the type comes from the rules, and 23 is the first
    // entry that has them.
    EXPECT_EQ(values["type"], "23");
    EXPECT_EQ(values["january"], "-3600");
    EXPECT_EQ(values["july"], "-7200");
    // 1057060800 less the 7200 seconds of daylight offset.
    EXPECT_EQ(values["mktime"], "1057053600");
    EXPECT_EQ(values["copy"], "1");
    EXPECT_EQ(values["as26"], "1");
}

TEST(KXTimeZone, LocalZoneFromAZoneName) {
    const auto result = orvtest::RunScenario("local_zone", {"TZ=:Europe/Berlin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    // The zone name has been translated to its Windows name, so the type below is found by name
    // and is 26.
    EXPECT_EQ(values["name"], "W. Europe Standard Time");
    EXPECT_EQ(values["type"], "26");
    EXPECT_EQ(values["as26"], "1");
    EXPECT_EQ(values["berlin"], "1");
}

ORV_CHILD_SCENARIO(disable_daylight_saving) {
    KXRegistryKey machine(orvwin::HKEY_LOCAL_MACHINE, u"");
    KXRegistryKey key;
    // The value can be set only through the key that CreateSubKey has filled in, so the order of
    // the two matters. Either failure gives exit code 1.
    if (!machine.CreateSubKey(u"System\\CurrentControlSet\\Control\\TimeZoneInformation", key) ||
        !key.SetValue(u"DisableAutoDaylightTimeSet", 1)) {
        return 1;
    }
    return 0;
}

class MachineSettings : public TempFolderTest {};

TEST_F(MachineSettings, DaylightSavingTurnedOffForTheMachinesZone) {
    // Both children get the same folder for their settings: the second finds what the first has
    // written, and the real machine's settings are left alone.
    const std::string etc = "ORV_ETC=" + root_.string();
    // Must succeed first, otherwise the second child would run without the setting and the values
    // below would say nothing about it.
    ASSERT_EQ(orvtest::RunScenario("disable_daylight_saving", {etc}).exitCode, 0);
    const auto result = orvtest::RunScenario("local_zone", {"TZ=:Europe/Berlin", etc});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    EXPECT_EQ(values["observed"], "0");
    // Standard time even in July: the switched-off flag overrides the daylight rule.
    EXPECT_EQ(values["july"], "-3600");
    EXPECT_EQ(values["berlin"], "0");   // the machine's own zone follows the setting
    EXPECT_EQ(values["pacific"], "1");  // other zones keep their rules
}

}  // namespace
