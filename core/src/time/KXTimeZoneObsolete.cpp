/*
 * Maps a fixed list of numbered zone types to time zones and finds the type that best fits a given
 * zone. The rules are kept as compact constant rows, which are turned into full zones once, on
 * first use, and then shared by both directions. A type is an index into that table, so the order
 * of the rows is part of the meaning of a stored number. The lookup from zone to type compares
 * names first and turns to bias and rules only when no name matches.
 */
#include "KXTimeZoneObsolete.h"

#include <array>
#include <string>

namespace KXTimeZoneObsolete {

namespace {

// Has to change together with the rows: with fewer rows than this the array still compiles, but
// its last names are null pointers.
constexpr int kZoneCount = 62;

// A rule: the weekday of the given week of the month (5 the last) at a local hour.
struct Rule {
    uint16_t month;
    uint16_t week;
    uint16_t dayOfWeek;
    uint16_t hour;
};

// ZoneOf takes month 0 as the sign that a zone has no daylight time.
constexpr Rule kNone{0, 0, 0, 0};

// The bias is UTC minus standard time in minutes: 480 is eight hours west and -330 is five and a
// half hours east. Where toDaylight falls later in the year than toStandard, as in the Tasmanian
// row, daylight time runs across the new year.
struct Row {
    const char16_t* name;
    int32_t bias;
    Rule toDaylight;
    Rule toStandard;
};

constexpr uint16_t kSunday = 0;
constexpr uint16_t kTuesday = 2;
constexpr uint16_t kWednesday = 3;
constexpr uint16_t kFriday = 5;

// North America: first Sunday of April to the last Sunday of October.
constexpr Rule kAprilFirstSunday{4, 1, kSunday, 2};
constexpr Rule kOctoberLastSunday2{10, 5, kSunday, 2};
// Europe and the zones that follow it: last Sunday of March to the last Sunday of October.
constexpr Rule kMarchLastSunday2{3, 5, kSunday, 2};
// The hour is read on the clock in force before the change, here daylight time, so at 3:00 the
// clocks go back to 2:00.
constexpr Rule kOctoberLastSunday3{10, 5, kSunday, 3};

// Row i becomes type i + 1, so Pacific Standard Time, the fifth row, is type 5. Inserting or
// moving a row would renumber the types after it.
constexpr Row kRows[kZoneCount] = {
    {u"Dateline Standard Time", 720, kNone, kNone},
    {u"Samoa Standard Time", 660, kNone, kNone},
    {u"Hawaiian Standard Time", 600, kNone, kNone},
    {u"Alaskan Standard Time", 540, kAprilFirstSunday, kOctoberLastSunday2},
    {u"Pacific Standard Time", 480, kAprilFirstSunday, kOctoberLastSunday2},
    {u"Mountain Standard Time", 420, kAprilFirstSunday, kOctoberLastSunday2},
    {u"US Mountain Standard Time", 420, kNone, kNone},
    {u"Canada Central Standard Time", 360, kNone, kNone},
    {u"Central Standard Time", 360, kAprilFirstSunday, kOctoberLastSunday2},
    {u"Mexico Standard Time", 360, kNone, kNone},
    {u"Eastern Standard Time", 300, kAprilFirstSunday, kOctoberLastSunday2},
    {u"SA Pacific Standard Time", 300, kNone, kNone},
    {u"US Eastern Standard Time", 300, kNone, kNone},
    {u"Atlantic Standard Time", 240, kAprilFirstSunday, kOctoberLastSunday2},
    {u"SA Western Standard Time", 240, kNone, kNone},
    {u"Newfoundland Standard Time", 210, kAprilFirstSunday, kOctoberLastSunday2},
    {u"E. South America Standard Time", 180, {10, 3, kSunday, 2}, {2, 2, kSunday, 2}},
    {u"SA Eastern Standard Time", 180, kNone, kNone},
    {u"Mid-Atlantic Standard Time", 120, kMarchLastSunday2, {9, 5, kSunday, 2}},
    {u"Azores Standard Time", 60, kMarchLastSunday2, kOctoberLastSunday3},
    {u"GMT Standard Time", 0, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Greenwich Standard Time", 0, kNone, kNone},
    {u"Central Europe Standard Time", -60, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Central European Standard Time", -60, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Romance Standard Time", -60, kMarchLastSunday2, kOctoberLastSunday3},
    {u"W. Europe Standard Time", -60, kMarchLastSunday2, kOctoberLastSunday3},
    {u"E. Europe Standard Time", -120, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Egypt Standard Time", -120, {5, 1, kFriday, 2}, {9, 5, kWednesday, 2}},
    {u"FLE Standard Time", -120, {3, 5, kSunday, 3}, {10, 5, kSunday, 4}},
    {u"GTB Standard Time", -120, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Israel Standard Time", -120, kNone, kNone},
    {u"South Africa Standard Time", -120, kNone, kNone},
    {u"Arab Standard Time", -180, kNone, kNone},
    {u"E. Africa Standard Time", -180, kNone, kNone},
    {u"Russian Standard Time", -180, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Iran Standard Time", -210, {3, 1, kSunday, 2}, {9, 4, kTuesday, 2}},
    {u"Arabian Standard Time", -240, kNone, kNone},
    {u"Caucasus Standard Time", -240, kNone, kNone},
    {u"Afghanistan Standard Time", -270, kNone, kNone},
    {u"Ekaterinburg Standard Time", -300, kMarchLastSunday2, kOctoberLastSunday3},
    {u"West Asia Standard Time", -300, kNone, kNone},
    {u"India Standard Time", -330, kNone, kNone},
    {u"Central Asia Standard Time", -360, kNone, kNone},
    {u"Sri Lanka Standard Time", -360, kNone, kNone},
    {u"SE Asia Standard Time", -420, kNone, kNone},
    {u"China Standard Time", -480, kNone, kNone},
    {u"Singapore Standard Time", -480, kNone, kNone},
    {u"Taipei Standard Time", -480, kNone, kNone},
    {u"W. Australia Standard Time", -480, kNone, kNone},
    {u"Korea Standard Time", -540, kNone, kNone},
    {u"Tokyo Standard Time", -540, kNone, kNone},
    {u"Yakutsk Standard Time", -540, kMarchLastSunday2, kOctoberLastSunday3},
    {u"Cen. Australia Standard Time", -570, kOctoberLastSunday2, kMarchLastSunday2},
    {u"AUS Central Standard Time", -570, kNone, kNone},
    {u"AUS Eastern Standard Time", -600, kOctoberLastSunday2, kMarchLastSunday2},
    {u"E. Australia Standard Time", -600, kNone, kNone},
    {u"Tasmania Standard Time", -600, {10, 1, kSunday, 2}, kMarchLastSunday2},
    {u"Vladivostok Standard Time", -600, kMarchLastSunday2, kOctoberLastSunday3},
    {u"West Pacific Standard Time", -600, kNone, kNone},
    {u"Central Pacific Standard Time", -660, kNone, kNone},
    {u"Fiji Standard Time", -720, kNone, kNone},
    {u"New Zealand Standard Time", -720, {10, 1, kSunday, 2}, {3, 3, kSunday, 2}},
};

KXSystemTime RuleTime(const Rule& rule) {
    // Year 0 marks a rule that recurs yearly, and the day field then holds the week of the month.
    // The first Sunday of April at 2 becomes month 4, weekday 0, day 1, hour 2.
    return KXSystemTime(0, rule.month, rule.dayOfWeek, rule.week, rule.hour, 0, 0, 0);
}

KXTimeZone ZoneOf(const Row& row) {
    const bool daylight = row.toDaylight.month != 0;
    std::u16string daylightName;
    if (daylight) {
        daylightName = row.name;
        // "Pacific Standard Time" becomes "Pacific Daylight Time". A row with daylight rules must
        // contain the word "Standard", since replace throws when find returns npos.
        daylightName.replace(daylightName.find(u"Standard"), 8, u"Daylight");
    }
    // The daylight bias of -60 is added to the main one, so Pacific time goes from 480 to 420
    // minutes in summer.
    return KXTimeZone(KXTimeZoneInfo(row.bias, row.name, RuleTime(row.toStandard), 0, daylightName.c_str(),
                                     RuleTime(row.toDaylight), daylight ? -60 : 0, u""),
                      daylight);
}

// Slot 0 stays UTC.
const std::array<KXTimeZone, kZoneCount + 1>& Table() {
    // Built once and kept until the program ends, so references into the table that GetTimeZone
    // hands out stay valid.
    static const std::array<KXTimeZone, kZoneCount + 1> table = [] {
        std::array<KXTimeZone, kZoneCount + 1> zones{};
        for (int i = 0; i < kZoneCount; ++i) {
            zones[i + 1] = ZoneOf(kRows[i]);
        }
        return zones;
    }();
    return table;
}

// The hour is left out, so a zone that changes on the same days at another hour still matches.
bool SameRule(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay;
}

bool SameName(const char16_t* a, const char16_t* b) {
    return std::u16string_view(a) == std::u16string_view(b);
}

}  // namespace

// Type 0, negative numbers and numbers past the last row give UTC.
const KXTimeZone& GetTimeZone(TimeZoneType type) {
    if (type < 1 || type > kZoneCount) {
        return KXTimeZone::GetUTCTimeZone();
    }
    return Table()[type];
}

TimeZoneType GetType(const KXTimeZone& zone) {
    const auto& table = Table();
    for (int i = 1; i <= kZoneCount; ++i) {
        // The name has to come first because rows share their rules: the four rows with bias -60
        // differ in nothing else.
        if (SameName(table[i].GetStandardName(), zone.GetStandardName())) {
            return static_cast<TimeZoneType>(i);
        }
    }
    const KXTimeZoneInfo& info = zone.GetTimeZoneInfo();
    // Goes by the daylight date and not by whether the zone observes it, so a zone with daylight
    // saving switched off still matches its daylight row.
    const bool daylight = info.DaylightDate.wMonth != 0;
    for (int i = 1; i <= kZoneCount; ++i) {
        const KXTimeZoneInfo& candidate = table[i].GetTimeZoneInfo();
        if (candidate.Bias != info.Bias || table[i].GetDstObserved() != daylight) {
            continue;
        }
        // Without daylight time the bias alone decides and the first such row wins, so 420 gives
        // US Mountain Standard Time. With it, the daylight bias and both change days must agree
        // too.
        if (!daylight || (candidate.DaylightBias == info.DaylightBias &&
                          SameRule(candidate.DaylightDate, info.DaylightDate) &&
                          SameRule(candidate.StandardDate, info.StandardDate))) {
            return static_cast<TimeZoneType>(i);
        }
    }
    // Also the answer when nothing fits, for example bias -60 without daylight time, so a caller
    // cannot tell it from a real match.
    return Greenwich;
}

}  // namespace KXTimeZoneObsolete
