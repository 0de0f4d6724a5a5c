// The rule engine: UTC and wall time under one yearly pair of Windows rules, and the machine's zone.
#include "WinTimeZone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "WinModulePath.h"
#include "WinTimeZoneInternal.h"

namespace orvwin::detail {

void SetZoneName(char16_t (&field)[32], std::u16string_view name) {
    const size_t n = std::min<size_t>(name.size(), 31);
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy_n(name.begin(), n, field);
}

unsigned WeekDayOf(int64_t daysFrom1970) {
    // 1970-01-01 was a Thursday.
    const int64_t w = (daysFrom1970 + 4) % 7;
    return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

unsigned WeekdayOfMonth(int64_t year, unsigned month, unsigned dayOfWeek, unsigned week) {
    const unsigned first = WeekDayOf(DaysFromCivil(year, month, 1));
    unsigned day = 1 + (dayOfWeek + 7 - first) % 7 + (week - 1) * 7;
    while (day > DaysInMonth(year, month)) {
        day -= 7;
    }
    return day;
}

}  // namespace orvwin::detail

namespace {

using orvwin::FloorDiv;
using orvwin::detail::WeekdayOfMonth;

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerMinute = 60000;

// Milliseconds since 1970 of a SYSTEMTIME that SystemTimeToFileTime accepts.
std::optional<int64_t> MsOf(const SYSTEMTIME* st) {
    FILETIME checked;
    if (st == nullptr || !SystemTimeToFileTime(st, &checked)) {
        return std::nullopt;
    }
    const int64_t days = orvwin::DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    return days * kMsPerDay + ((st->wHour * 60 + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
}

bool SystemTimeOfMs(int64_t ms, SYSTEMTIME* st) {
    const int64_t days = FloorDiv(ms, kMsPerDay);
    const int64_t rest = ms - days * kMsPerDay;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    orvwin::CivilFromDays(days, year, month, day);
    if (year < 1601 || year > 30827) {
        return false;
    }
    st->wYear = static_cast<uint16_t>(year);
    st->wMonth = static_cast<uint16_t>(month);
    st->wDay = static_cast<uint16_t>(day);
    st->wDayOfWeek = static_cast<uint16_t>(orvwin::detail::WeekDayOf(days));
    st->wHour = static_cast<uint16_t>(rest / 3600000);
    st->wMinute = static_cast<uint16_t>(rest / 60000 % 60);
    st->wSecond = static_cast<uint16_t>(rest / 1000 % 60);
    st->wMilliseconds = static_cast<uint16_t>(rest % 1000);
    return true;
}

// A zone's rules, checked, with its offsets as local minus UTC.
struct Rules {
    bool daylight = false;
    int64_t standardOffset = 0;
    int64_t daylightOffset = 0;
    SYSTEMTIME toDaylight{};
    SYSTEMTIME toStandard{};
};

bool RuleIsValid(const SYSTEMTIME& rule) {
    if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wHour > 23 || rule.wMinute > 59 || rule.wSecond > 59 ||
        rule.wMilliseconds > 999) {
        return false;
    }
    if (rule.wYear == 0) {
        return rule.wDayOfWeek <= 6 && rule.wDay >= 1 && rule.wDay <= 5;
    }
    return rule.wDay >= 1 && rule.wDay <= orvwin::DaysInMonth(rule.wYear, rule.wMonth);
}

std::optional<Rules> RulesOf(const TIME_ZONE_INFORMATION* zone) {
    Rules rules;
    // Without a change to standard time the zone has no daylight saving, and its extra biases
    // count for nothing.
    if (zone->StandardDate.wMonth == 0 || zone->DaylightDate.wMonth == 0) {
        rules.standardOffset = -int64_t{zone->Bias} * kMsPerMinute;
        return rules;
    }
    if (!RuleIsValid(zone->StandardDate) || !RuleIsValid(zone->DaylightDate)) {
        return std::nullopt;
    }
    rules.daylight = true;
    rules.standardOffset = -(int64_t{zone->Bias} + zone->StandardBias) * kMsPerMinute;
    rules.daylightOffset = -(int64_t{zone->Bias} + zone->DaylightBias) * kMsPerMinute;
    rules.toDaylight = zone->DaylightDate;
    rules.toStandard = zone->StandardDate;
    return rules;
}

// The local time of the change in `year`; none when the rule names a date of another year.
std::optional<int64_t> ChangeInYear(const SYSTEMTIME& rule, int64_t year) {
    unsigned day = rule.wDay;
    if (rule.wYear == 0) {
        day = WeekdayOfMonth(year, rule.wMonth, rule.wDayOfWeek, rule.wDay);
    } else if (rule.wYear != year) {
        return std::nullopt;
    }
    return orvwin::DaysFromCivil(year, rule.wMonth, day) * kMsPerDay +
           ((rule.wHour * 60 + rule.wMinute) * 60 + rule.wSecond) * 1000 + rule.wMilliseconds;
}

// Whether daylight time is in force at the instant `utc`: the state the latest change before it
// left. The changes of the neighbouring years take part so that rules crossing the year end and
// instants on New Year's night are seen right.
bool InDaylight(const Rules& rules, int64_t utc) {
    if (!rules.daylight) {
        return false;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    orvwin::CivilFromDays(FloorDiv(utc + rules.standardOffset, kMsPerDay), year, month, day);
    bool found = false;
    int64_t latest = 0;
    bool daylight = false;
    const auto consider = [&](int64_t at, bool toDaylight) {
        // Of two changes at one instant the change back wins: daylight time of no length is none.
        if (at <= utc && (!found || at > latest || (at == latest && !toDaylight))) {
            found = true;
            latest = at;
            daylight = toDaylight;
        }
    };
    for (int64_t y = year - 1; y <= year + 1; ++y) {
        if (const auto local = ChangeInYear(rules.toDaylight, y)) {
            consider(*local - rules.standardOffset, true);
        }
        if (const auto local = ChangeInYear(rules.toStandard, y)) {
            consider(*local - rules.daylightOffset, false);
        }
    }
    return daylight;
}

int64_t OffsetAt(const Rules& rules, int64_t utc) {
    return InDaylight(rules, utc) ? rules.daylightOffset : rules.standardOffset;
}

// Wall time to UTC. Of the two readings, with the standard and with the daylight offset, the one
// that agrees with the state at its instant is meant; when both agree (the repeated hour) or
// neither does (the skipped hour), the offset in force before the change: the state at the earlier
// reading.
int64_t UtcOfLocal(const Rules& rules, int64_t local) {
    if (!rules.daylight) {
        return local - rules.standardOffset;
    }
    const int64_t asStandard = local - rules.standardOffset;
    const int64_t asDaylight = local - rules.daylightOffset;
    const bool standardFits = !InDaylight(rules, asStandard);
    const bool daylightFits = InDaylight(rules, asDaylight);
    if (standardFits != daylightFits) {
        return standardFits ? asStandard : asDaylight;
    }
    const int64_t earlier = std::min(asStandard, asDaylight);
    return InDaylight(rules, earlier) ? asDaylight : asStandard;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SetUtc(TIME_ZONE_INFORMATION& zone) {
    zone = TIME_ZONE_INFORMATION{};
    orvwin::detail::SetZoneName(zone.StandardName, u"UTC");
}

const orvwin::MachineTimeZone& Machine() {
    static const orvwin::MachineTimeZone zone = [] {
        orvwin::MachineTimeZone resolved = orvwin::ResolveMachineTimeZone(orvwin::ProcessTimeZoneSource());
        if (!resolved.problem.empty()) {
            std::fprintf(stderr, "orv23: %s\n", resolved.problem.c_str());
        }
        return resolved;
    }();
    return zone;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 && static_cast<size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<size_t>(n))
                                                           : std::string();
}

// "Europe/Berlin" from ".../zoneinfo/Europe/Berlin" or ".../zoneinfo/posix/Europe/Berlin".
std::string ZoneNameOfPath(const std::string& path, const std::string& zoneFolder) {
    std::string name;
    if (!zoneFolder.empty() && path.size() > zoneFolder.size() + 1 &&
        path.compare(0, zoneFolder.size(), zoneFolder) == 0 && path[zoneFolder.size()] == '/') {
        name = path.substr(zoneFolder.size() + 1);
    } else if (const size_t at = path.rfind("zoneinfo/"); at != std::string::npos) {
        name = path.substr(at + 9);
    }
    for (const char* prefix : {"posix/", "right/"}) {
        if (name.rfind(prefix, 0) == 0) {
            name.erase(0, std::strlen(prefix));
        }
    }
    return name;
}

// The zone name of a localtime file: the target of its link, else the name in the "timezone" file
// beside it (Debian keeps one) when that zone has the same rule.
std::string ZoneNameOfLocaltime(const std::string& localtime, const std::string& zoneFolder,
                                const std::string& rule) {
    if (const std::string target = ReadLink(localtime); !target.empty()) {
        return ZoneNameOfPath(target, zoneFolder);
    }
    std::FILE* file = std::fopen((orvwin::DirectoryOf(localtime) + "/timezone").c_str(), "r");
    if (file == nullptr) {
        return {};
    }
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string name = read ? line : "";
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ' || name.back() == '\r')) {
        name.pop_back();
    }
    std::string named;
    if (name.empty() || name[0] == '/' ||
        !orvwin::ReadZoneFileRule(zoneFolder + "/" + name, named, nullptr) || named != rule) {
        return {};
    }
    return name;
}

}  // namespace

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* zone) {
    if (zone == nullptr) {
        return TIME_ZONE_ID_INVALID;
    }
    *zone = Machine().info;
    const auto rules = RulesOf(zone);
    if (!rules || !rules->daylight) {
        return TIME_ZONE_ID_UNKNOWN;
    }
    return InDaylight(*rules, NowMs()) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

bool SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     SYSTEMTIME* local) {
    const auto ms = MsOf(utc);
    const auto rules = RulesOf(zone ? zone : &Machine().info);
    if (!ms || !rules || local == nullptr) {
        return false;
    }
    return SystemTimeOfMs(*ms + OffsetAt(*rules, *ms), local);
}

bool TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     SYSTEMTIME* utc) {
    const auto ms = MsOf(local);
    const auto rules = RulesOf(zone ? zone : &Machine().info);
    if (!ms || !rules || utc == nullptr) {
        return false;
    }
    return SystemTimeOfMs(UtcOfLocal(*rules, *ms), utc);
}

namespace orvwin {

const TimeZoneSource& ProcessTimeZoneSource() {
    static const TimeZoneSource source = [] {
        TimeZoneSource s;
        if (const char* tz = getenv("TZ")) {
            s.tz = tz;
        }
        s.localtime = "/etc/localtime";
        const char* folder = getenv("TZDIR");
        s.zoneFolder = folder && *folder ? folder : "/usr/share/zoneinfo";
        return s;
    }();
    return source;
}

MachineTimeZone ResolveMachineTimeZone(const TimeZoneSource& source) {
    MachineTimeZone zone;
    SetUtc(zone.info);
    if (source.tz && source.tz->empty()) {
        return zone;  // an empty TZ is UTC
    }
    const auto fallBack = [](std::string problem) {
        MachineTimeZone utc;
        SetUtc(utc.info);
        utc.problem = std::move(problem) + "; using UTC";
        return utc;
    };

    // TZ=":" alone means the machine's default, as if TZ were unset.
    const bool fromLocaltime = !source.tz || *source.tz == ":";
    bool fromFile = true;
    std::string path;
    std::string where;
    if (fromLocaltime) {
        path = source.localtime;
        if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
            return zone;  // no local zone configured: UTC
        }
        where = "time zone file " + path;
    } else {
        // As the C library does: a value names a zone file when one exists, else it is a rule;
        // with a leading ':' it is always a file.
        const bool colon = (*source.tz)[0] == ':';
        const std::string name = source.tz->substr(colon ? 1 : 0);
        path = name[0] == '/' ? name : source.zoneFolder + "/" + name;
        where = "time zone TZ='" + *source.tz + "'";
        if (colon || IsRegularFile(path)) {
            zone.zoneName = name[0] == '/' ? ZoneNameOfPath(name, source.zoneFolder) : name;
        } else {
            fromFile = false;
            zone.rule = name;
        }
    }

    std::string error;
    if (fromFile && !ReadZoneFileRule(path, zone.rule, &error)) {
        return fallBack(where + ": " + error);
    }
    if (!TimeZoneFromPosixRule(zone.rule, zone.info, &error)) {
        return fallBack(fromFile ? where + ": the rule '" + zone.rule + "' is not valid: " + error
                                 : where + " names no zone file and is no valid rule: " + error);
    }
    if (fromLocaltime) {
        zone.zoneName = ZoneNameOfLocaltime(path, source.zoneFolder, zone.rule);
    }
    if (const std::u16string windows = zone.zoneName.empty() ? u"" : WindowsTimeZoneNameOf(zone.zoneName);
        !windows.empty()) {
        detail::SetZoneName(zone.info.StandardName, windows);
        detail::SetZoneName(zone.info.DaylightName, detail::DaylightNameOf(windows));
    }
    return zone;
}

}  // namespace orvwin
