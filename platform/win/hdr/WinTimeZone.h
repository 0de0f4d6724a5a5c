// Time zones in the Windows form: a TIME_ZONE_INFORMATION holds a bias and one yearly pair of
// transition rules, and the conversions between UTC and local wall time apply those rules.
//
// The machine's zone comes from TZ (a POSIX rule, or ":Area/City" / "Area/City" naming a zone file)
// and, when TZ is unset, from /etc/localtime; a zone file gives the POSIX rule in its footer. Zones
// named as Windows names them ("W. Europe Standard Time") are found through ICU's mapping of
// Windows zone names to tz database zones, whose files give the rules. The registry's
// "Time Zones" keys are served from the same zones, read-only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WinRegistry.h"
#include "WinTime.h"

// A transition rule is a SYSTEMTIME with year 0: wMonth 1..12 (0 = no daylight saving),
// wDayOfWeek 0 (Sunday)..6, wDay the week of the month 1..5 (5 = the last such weekday), and the
// local time of the change. A rule with a year names that one date (wDay the day of the month) and
// changes nothing in other years.
struct TIME_ZONE_INFORMATION {
    int32_t Bias;  // minutes; UTC = local standard time + Bias
    char16_t StandardName[32];
    SYSTEMTIME StandardDate;  // the change to standard time, in local daylight time
    int32_t StandardBias;     // added to Bias in standard time
    char16_t DaylightName[32];
    SYSTEMTIME DaylightDate;  // the change to daylight time, in local standard time
    int32_t DaylightBias;     // added to Bias in daylight time
};

inline constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;  // the zone has no daylight saving
inline constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The machine's zone, read once per process, and which part of it is in force now. A TZ value or
// zone file that cannot be read gives UTC and one line on standard error.
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone);

// UTC to the zone's wall time (the machine's zone when `zone` is null). False for an invalid rule
// and for times outside the years 1601..30827, as the input or as the result. Milliseconds are
// kept; the week day is set.
bool SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     SYSTEMTIME* local);

// The zone's wall time to UTC, read with the offset in force at that wall time. A wall time next
// to a change is read with the offset in force before the change: one that the change to daylight
// time skips lies that long after it (02:30 becomes 03:30 daylight time), and of one that the
// change back repeats the first, daylight occurrence is meant.
bool TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     SYSTEMTIME* utc);

namespace orvwin {

// Fills `zone` from a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3", "<+03>-3", ...), the names
// being the rule's abbreviations. A daylight part without dates changes on the second Sunday of
// March and the first Sunday of November. Forms one yearly pair of Windows rules cannot hold are
// given the nearest one:
// - a change at a time outside 00:00..24:00 moves to the weekday it falls on, keeping the week
//   when it moves less than four days, which is right in most years ("M3.4.4/26", the Friday
//   after the fourth Thursday, becomes the fourth Friday at 02:00);
// - a day of the year ("Jn", "n") becomes the weekday and week it falls on in `referenceYear`
//   (0: the current year);
// - daylight time all year becomes standard time at the daylight offset, without daylight saving;
// - daylight time behind standard time ("IST-1GMT0,M10.5.0,M3.5.0/1") swaps the two parts, so that
//   daylight time is the later one, as Windows has it;
// - offsets are whole minutes, seconds rounded.
// False with the reason in `error` for a malformed rule.
bool TimeZoneFromPosixRule(std::string_view rule, TIME_ZONE_INFORMATION& zone, std::string* error,
                           int referenceYear = 0);

// The POSIX rule in the footer of a zone file (TZif version 2 and later). A file without one
// (version 1, or an empty footer) gives a fixed rule of the type in force after its last
// transition. False with the reason in `error` for a missing file or one that is not a zone file.
bool ReadZoneFileRule(const std::string& path, std::string& rule, std::string* error);

// Where the machine's zone comes from: the value of TZ (none when unset), the file read when TZ is
// unset ("/etc/localtime"), and the folder of zone files ($TZDIR, else /usr/share/zoneinfo).
struct TimeZoneSource {
    std::optional<std::string> tz;
    std::string localtime;
    std::string zoneFolder;
};

struct MachineTimeZone {
    TIME_ZONE_INFORMATION info{};
    std::string zoneName;  // the tz database name when one is known ("Europe/Berlin")
    std::string rule;      // the POSIX rule read
    std::string problem;   // why UTC was taken in place of the named zone; empty when none
};

// The zone `source` names. Names are the Windows ones when the zone has a tz database name that
// ICU maps to a Windows zone, else the rule's abbreviations. An empty TZ, or no TZ and no
// localtime file, is UTC; anything unreadable is UTC with the reason in `problem`.
MachineTimeZone ResolveMachineTimeZone(const TimeZoneSource& source);

// The source of this process: TZ, /etc/localtime and $TZDIR, read once.
const TimeZoneSource& ProcessTimeZoneSource();

// One zone of the Windows zone list.
struct WindowsTimeZone {
    std::u16string name;          // the key name, "W. Europe Standard Time"
    std::u16string standardName;  // "Std"
    std::u16string daylightName;  // "Dlt": the key name with Standard turned into Daylight
    std::u16string display;       // "Display": see WindowsTimeZoneDisplayName
    std::string zoneName;         // the tz database zone whose rule it has
    TIME_ZONE_INFORMATION info{};
};

// The Windows zones ICU maps to a tz database zone with a readable zone file, in name order
// without regard to case.
std::vector<std::u16string> WindowsTimeZoneNames();

// The zone of a Windows name (case does not matter); false when there is none.
bool FindWindowsTimeZone(std::u16string_view name, WindowsTimeZone& zone);

// The Windows name of a tz database zone (aliases included), or empty when ICU maps it to none.
std::u16string WindowsTimeZoneNameOf(std::string_view zoneName);

// "(UTC+01:00) " followed by the English names of the cities ICU lists for the Windows zone, one a
// territory, its main city first and the others in name order, as many as fit in 63 characters;
// for a zone without cities ICU's English name of its main zone ("(UTC+00:00) Coordinated
// Universal Time").
std::u16string WindowsTimeZoneDisplayName(std::u16string_view name);

// The 44-byte "TZI" record, little-endian: Bias, StandardBias, DaylightBias (int32 each),
// StandardDate, DaylightDate (SYSTEMTIME, 16 bytes each).
std::array<uint8_t, 44> EncodeTimeZoneRecord(const TIME_ZONE_INFORMATION& zone);

inline constexpr char16_t kTimeZonesKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

// Serves HKEY_LOCAL_MACHINE\<kTimeZonesKey>\<name> with the values "Std", "Dlt", "Display" (REG_SZ)
// and "TZI" (REG_BINARY) of every zone WindowsTimeZoneNames lists, read-only. The zones are read
// when first asked for.
LSTATUS RegMountTimeZones();

}  // namespace orvwin
