/*
 * Converts times between zones and builds zones from the registry's records. A conversion turns
 * seconds into SYSTEMTIME fields, lets the rule engine apply the zone's daylight rules, and turns
 * the answer back into seconds. Converting from one zone to another takes two such steps, through
 * UTC. The local and UTC zones are built together on first use and shared from then on, and that
 * same step mounts the registry's zone list, so it has to come before the list is read. Offsets
 * are UTC minus wall time, in seconds, so zones east of Greenwich have negative ones.
 */
#include "KXTimeZone.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "KXBlob.h"
#include "KXDateInternal.h"
#include "KXDateTime.h"
#include "KXException.h"
#include "KXRegistryKey.h"
#include "KXString.h"
#include "WinTime.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// The Gregorian calendar repeats after 400 years, weekdays included.
constexpr int64_t kCycleSeconds = 146097 * kSecondsPerDay;
// The years the rule engine is handed directly; others go through the same day of 2000 to 2399.
constexpr int64_t kEngineFirst = -8520336000;  // 1700-01-01
constexpr int64_t kEngineEnd = 884541340800;   // 30000-01-01
constexpr int64_t kCycleBase = 946684800;      // 2000-01-01

constexpr char16_t kTimeZoneInformationKey[] = u"System\\CurrentControlSet\\Control\\TimeZoneInformation";

using orvwin::FloorDiv;

// The calendar date and time of day of seconds since 1970.
struct Civil {
    int64_t days;  // since 1970
    int64_t year;
    unsigned month;
    unsigned day;
    int64_t second;  // of the day
    int weekday;     // 0 Sunday
};

Civil CivilOf(int64_t seconds) noexcept {
    Civil civil{};
    // Flooring matters before 1970: second -1 belongs to day -1 at second 86399, not to day 0.
    civil.days = FloorDiv(seconds, kSecondsPerDay);
    civil.second = seconds - civil.days * kSecondsPerDay;
    orvwin::CivilFromDays(civil.days, civil.year, civil.month, civil.day);
    // The remainder lies between -6 and 6, so adding 11 keeps the sum positive. Day 0 gives 11 % 7
    // = 4, a Thursday, and day -1 gives 10 % 7 = 3, a Wednesday.
    civil.weekday = static_cast<int>((civil.days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
    return civil;
}

SYSTEMTIME SystemTimeOf(int64_t seconds) noexcept {
    const Civil civil = CivilOf(seconds);
    // The year fits 16 bits because Engine, the one caller, passes only seconds that lie in the
    // years 1700 to 29999.
    return KXSystemTime(static_cast<uint16_t>(civil.year), static_cast<uint16_t>(civil.month),
                        static_cast<uint16_t>(civil.weekday), static_cast<uint16_t>(civil.day),
                        static_cast<uint16_t>(civil.second / 3600),
                        static_cast<uint16_t>(civil.second / 60 % 60),
                        static_cast<uint16_t>(civil.second % 60), 0);
}

int64_t SecondsOf(const SYSTEMTIME& st) noexcept {
    return orvwin::DaysFromCivil(st.wYear, st.wMonth, st.wDay) * kSecondsPerDay +
           (st.wHour * 60 + st.wMinute) * 60 + st.wSecond;
}

using EngineCall = bool (*)(const TIME_ZONE_INFORMATION*, const SYSTEMTIME*, SYSTEMTIME*);

// One conversion by the rule engine, for any year.
std::optional<int64_t> Engine(EngineCall call, const KXTimeZone& zone, int64_t seconds) {
    int64_t shift = 0;
    if (seconds < kEngineFirst || seconds >= kEngineEnd) {
        // A whole number of cycles moves the time into 2000 to 2399 with month, day and weekday
        // unchanged, so rules such as "last Sunday" still fall on the right day. 1600-01-01 shifts
        // by -1 cycle and 30000-01-01 by 70, and the engine sees both as 2000-01-01.
        shift = FloorDiv(seconds - kCycleBase, kCycleSeconds) * kCycleSeconds;
    }
    const TIME_ZONE_INFORMATION info = KXEngineZone(zone);
    const SYSTEMTIME in = SystemTimeOf(seconds - shift);
    SYSTEMTIME out{};
    if (!call(&info, &in, &out)) {
        // No value means that the engine refused the zone or the time. GetOffset and Convert then
        // fall back on the zone's fixed offset, while KXLocalTime and KXMkTime report failure.
        return std::nullopt;
    }
    return SecondsOf(out) + shift;
}

std::optional<int64_t> WallTimeOf(const KXTimeZone& zone, int64_t utc) {
    return Engine(&SystemTimeToTzSpecificLocalTime, zone, utc);
}

std::optional<int64_t> InstantOf(const KXTimeZone& zone, int64_t wallTime) {
    return Engine(&TzSpecificLocalTimeToSystemTime, zone, wallTime);
}

// Whether the year of these seconds fits a tm, and its fields.
bool BreakDown(int64_t seconds, tm& time) noexcept {
    const Civil civil = CivilOf(seconds);
    // The check comes before the first write, so a year that does not fit leaves the tm as it was.
    if (civil.year - 1900 < INT32_MIN || civil.year - 1900 > INT32_MAX) {
        return false;
    }
    time.tm_year = static_cast<int>(civil.year - 1900);
    time.tm_mon = static_cast<int>(civil.month - 1);
    time.tm_mday = static_cast<int>(civil.day);
    time.tm_hour = static_cast<int>(civil.second / 3600);
    time.tm_min = static_cast<int>(civil.second / 60 % 60);
    time.tm_sec = static_cast<int>(civil.second % 60);
    time.tm_wday = civil.weekday;
    // Counts from 0, so 1 January is day 0.
    time.tm_yday = static_cast<int>(civil.days - orvwin::DaysFromCivil(civil.year, 1, 1));
    return true;
}

// The seconds of a tm read as UTC, fields out of range carried over.
int64_t Compose(const tm& time) noexcept {
    // Only the month needs carrying by hand, since months differ in length. With tm_year 100, a
    // tm_mon of -1 gives December 1999 and 12 gives January 2001.
    const int64_t year = int64_t{time.tm_year} + 1900 + FloorDiv(time.tm_mon, 12);
    const auto month = static_cast<unsigned>(time.tm_mon - FloorDiv(time.tm_mon, 12) * 12 + 1);
    // Days are added to the first of the month, so a tm_mday of 0 means the last day of the month
    // before. Hours, minutes and seconds carry over by the same plain addition.
    const int64_t days = orvwin::DaysFromCivil(year, month, 1) + time.tm_mday - 1;
    return days * kSecondsPerDay + int64_t{time.tm_hour} * 3600 + int64_t{time.tm_min} * 60 + time.tm_sec;
}

// Whether the machine's registry leaves automatic daylight saving on.
bool ReadDSTObservanceEnabled() {
    const KXRegistryKey key(orvwin::HKEY_LOCAL_MACHINE, kTimeZoneInformationKey, orvwin::KEY_READ);
    int32_t disabled = 0;
    key.GetValue(u"DisableAutoDaylightTimeSet", disabled);
    // Starting from 0, daylight saving counts as on unless the value read is exactly 1.
    return disabled != 1;
}

struct PredefinedZones {
    bool dstObservanceEnabled;
    KXTimeZone local;
    KXTimeZone utc;
};

const PredefinedZones& Predefined() {
    // The initialiser runs once, even when several threads arrive together. Nothing in it may call
    // GetLocalTimeZone or GetUTCTimeZone, as they would enter this initialisation again before it
    // is done.
    static const PredefinedZones zones = [] {
        // The operating system's zone list is read from the registry, which serves it from the rule
        // engine.
        orvwin::RegMountTimeZones();
        // The UTC zone stays as its default constructor makes it; only the local one is filled in
        // below.
        PredefinedZones built{ReadDSTObservanceEnabled(), {}, {}};
        KXTimeZoneInfo info;
        GetTimeZoneInformation(&info);
        // A month of 0 in a transition date means that there is no such transition, so both are
        // needed for daylight rules.
        const bool hasRules = info.StandardDate.wMonth != 0 && info.DaylightDate.wMonth != 0;
        built.local = KXTimeZone(info, hasRules && built.dstObservanceEnabled);
        return built;
    }();
    return zones;
}

// Little-endian numbers of the zone record.
int32_t Int32At(const unsigned char* p) noexcept {
    // The bytes are widened to unsigned first, so shifting the top one by 24 cannot overflow an
    // int.
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}

SYSTEMTIME SystemTimeAt(const unsigned char* p) noexcept {
    uint16_t fields[8];
    for (int i = 0; i < 8; ++i) {
        fields[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
    }
    return KXSystemTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6],
                        fields[7]);
}

bool SameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b) noexcept {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
           a.wMilliseconds == b.wMilliseconds;
}

int CompareNames(const char16_t* a, const char16_t* b) noexcept {
    // Stops at the first difference or at the end of a. A name that is the start of another sorts
    // before it, because its terminating 0 is the smallest unit. The order is by UTF-16 unit and
    // case counts.
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

}  // namespace

bool KXTimeZoneInfo::operator==(const KXTimeZoneInfo& other) const noexcept {
    // The daylight name is not compared, so two records that differ only there are equal.
    return Bias == other.Bias && SameSystemTime(StandardDate, other.StandardDate) &&
           StandardBias == other.StandardBias && SameSystemTime(DaylightDate, other.DaylightDate) &&
           DaylightBias == other.DaylightBias && CompareNames(StandardName, other.StandardName) == 0;
}

// Orders by bias and then by standard name. Zones that differ only in their daylight rules are
// equivalent here, so an ordered set using this operator keeps one of them.
bool KXTimeZone::operator<(const KXTimeZone& other) const noexcept {
    if (info_.Bias != other.info_.Bias) {
        return info_.Bias < other.info_.Bias;
    }
    return CompareNames(info_.StandardName, other.info_.StandardName) < 0;
}

// Building the shared zones also mounts the registry's zone list, which is why the registry
// readers below call this first.
void KXTimeZone::Init() {
    Predefined();
}

const KXTimeZone& KXTimeZone::GetLocalTimeZone() {
    return Predefined().local;
}

const KXTimeZone& KXTimeZone::GetUTCTimeZone() {
    return Predefined().utc;
}

int32_t KXTimeZone::GetOffset(const KXDateTime& instant) const {
    return GetOffset(*this, instant);
}

int32_t KXTimeZone::GetOffset(const KXTimeZone& zone, const KXDateTime& instant) {
    if (!zone.GetDstObserved()) {
        return zone.GetOffset();
    }
    const auto wallTime = WallTimeOf(zone, instant.GetTime_t());
    // Rules the engine refuses count for nothing.
    return wallTime ? static_cast<int32_t>(instant.GetTime_t() - *wallTime) : zone.GetOffset();
}

// Reads t as wall time in the first zone and returns the wall time of the same instant in the
// second. With fixed offsets 18000 and -3600, 12:00 becomes the instant 17:00 and then 18:00, so t
// moves by 21600 seconds.
KXDateTime KXTimeZone::Convert(const KXTimeZone& from, const KXTimeZone& to, const KXDateTime& t) {
    if (from == to) {
        return t;
    }
    const int64_t wallTime = t.GetTime_t();
    // If the engine refuses, the fixed offset is added here and subtracted in the next step, as it
    // is UTC minus wall time.
    const int64_t instant = InstantOf(from, wallTime).value_or(wallTime + from.GetOffset());
    const int64_t result = WallTimeOf(to, instant).value_or(instant - to.GetOffset());
    KXDateTime converted = t;
    converted += result - wallTime;
    return converted;
}

// In the forms that name GMT or local time, the zone argument is the other end: the source for
// "To" and the target for "From".
KXDateTime KXTimeZone::ConvertToGMT(const KXTimeZone& zone, const KXDateTime& t) {
    return Convert(zone, GetUTCTimeZone(), t);
}

KXDateTime KXTimeZone::ConvertFromGMT(const KXTimeZone& zone, const KXDateTime& t) {
    return Convert(GetUTCTimeZone(), zone, t);
}

KXDateTime KXTimeZone::ConvertToLocal(const KXTimeZone& zone, const KXDateTime& t) {
    return Convert(zone, GetLocalTimeZone(), t);
}

KXDateTime KXTimeZone::ConvertFromLocal(const KXTimeZone& zone, const KXDateTime& t) {
    return Convert(GetLocalTimeZone(), zone, t);
}

KXDateTime KXTimeZone::ConvertFromLocalToGMT(const KXDateTime& t) {
    return Convert(GetLocalTimeZone(), GetUTCTimeZone(), t);
}

KXDateTime KXTimeZone::ConvertFromGMTToLocal(const KXDateTime& t) {
    return Convert(GetUTCTimeZone(), GetLocalTimeZone(), t);
}

// Here the object itself is the source and the argument the target; ConvertFrom swaps them.
KXDateTime KXTimeZone::ConvertTo(const KXTimeZone& zone, const KXDateTime& t) const {
    return Convert(*this, zone, t);
}

KXDateTime KXTimeZone::ConvertFrom(const KXTimeZone& zone, const KXDateTime& t) const {
    return Convert(zone, *this, t);
}

KXDateTime KXTimeZone::ConvertToGMT(const KXDateTime& t) const {
    return ConvertToGMT(*this, t);
}

KXDateTime KXTimeZone::ConvertFromGMT(const KXDateTime& t) const {
    return ConvertFromGMT(*this, t);
}

KXDateTime KXTimeZone::ConvertToLocal(const KXDateTime& t) const {
    return ConvertToLocal(*this, t);
}

KXDateTime KXTimeZone::ConvertFromLocal(const KXDateTime& t) const {
    return ConvertFromLocal(*this, t);
}

// Replaces this zone with the one stored under the given registry key name. The assignment comes
// last, so a missing value or a record that is too short returns false and leaves the zone
// unchanged.
bool KXTimeZone::FromWindowsTimeZoneName(const KXString& name) {
    Init();
    const KXRegistryKey key(orvwin::HKEY_LOCAL_MACHINE, KXString(orvwin::kTimeZonesKey) + u"\\" + name,
                            orvwin::KEY_READ);
    KXString standardName;
    KXString daylightName;
    KXString displayName;
    KXBlob record;
    if (!key.GetValue(u"Std", standardName) || !key.GetValue(u"Dlt", daylightName) ||
        !key.GetValue(u"Display", displayName) || !key.GetValue(u"TZI", record) || record.GetLength() < 44) {
        return false;
    }
    // The record holds three 4-byte biases at 0, 4 and 8, then two 16-byte dates at 12 and 28,
    // which makes the 44 bytes checked above.
    const unsigned char* p = record.GetDataP();
    const int32_t bias = Int32At(p);
    int32_t standardBias = Int32At(p + 4);
    int32_t daylightBias = Int32At(p + 8);
    const SYSTEMTIME standardDate = SystemTimeAt(p + 12);
    const SYSTEMTIME daylightDate = SystemTimeAt(p + 28);
    const bool hasRules = daylightDate.wMonth != 0;
    if (!hasRules) {
        // Without a daylight date the two extra biases have no season to apply to, so the main
        // bias is left to stand alone.
        standardBias = 0;
        daylightBias = 0;
    }
    bool observed = hasRules;
    // The machine's own zone follows the setting that turns automatic daylight saving off.
    if (observed && standardName == GetLocalTimeZone().GetStandardName()) {
        observed = Predefined().dstObservanceEnabled;
    }
    *this = KXTimeZone(KXTimeZoneInfo(bias, standardName.c_str(), standardDate, standardBias,
                                      daylightName.c_str(), daylightDate, daylightBias, displayName.c_str()),
                       observed);
    return true;
}

// Appends to the vector without clearing it. The first zone that cannot be read ends the walk with
// false, and the zones added before it stay.
bool KXTimeZone::GetWindowsTimeZones(std::vector<KXTimeZone>& zones) {
    Init();
    const KXRegistryKey list(orvwin::HKEY_LOCAL_MACHINE, orvwin::kTimeZonesKey, orvwin::KEY_READ);
    KXRegistryKey::KXRegistryKeyItr itr;
    if (!list.GetEnumKeyItr(itr)) {
        return true;
    }
    while (itr.FetchNext()) {
        KXTimeZone zone;
        if (!zone.FromWindowsTimeZoneName(itr.keyName())) {
            return false;
        }
        zones.push_back(zone);
    }
    return true;
}

TIME_ZONE_INFORMATION KXEngineZone(const KXTimeZone& zone) noexcept {
    TIME_ZONE_INFORMATION info = zone.GetTimeZoneInfo();
    if (!zone.GetDstObserved()) {
        // Month 0 in both dates tells the engine to use the bias alone. Only the copy changes, so
        // the zone keeps its rules.
        info.StandardDate.wMonth = 0;
        info.DaylightDate.wMonth = 0;
    }
    return info;
}

bool KXIsLeapYear(int64_t year) noexcept {
    return orvwin::IsLeapYear(year);
}

void KXCopyStructTM(const tm& source, tm& target) noexcept {
    target = source;
}

bool KXLocalTime(tm& time, int64_t instant, const KXTimeZone& zone) {
    const auto wallTime = WallTimeOf(zone, instant);
    // Working on a copy leaves the caller's tm alone on failure, and fields that BreakDown does
    // not set keep their values.
    tm result = time;
    if (!wallTime || !BreakDown(*wallTime, result)) {
        return false;
    }
    // Daylight time is recognised by an offset that differs from the zone's fixed one, such as
    // 14400 against 18000.
    result.tm_isdst = zone.GetDstObserved() && instant - *wallTime != zone.GetOffset() ? 1 : 0;
    time = result;
    return true;
}

// Reads the tm as wall time in the zone, returns its instant and rewrites the tm in normal form,
// so 32 January comes back as 1 February. The tm_isdst passed in is not consulted. On failure the
// tm is unchanged.
int64_t KXMkTime(tm& time, const KXTimeZone& zone) {
    const auto instant = InstantOf(zone, Compose(time));
    if (!instant || !KXLocalTime(time, *instant, zone)) {
        return KXMkTimeError;
    }
    return *instant;
}

int64_t KXSystemTimeDifference(const SYSTEMTIME& a, const SYSTEMTIME& b) noexcept {
    const auto ms = [](const SYSTEMTIME& st) { return SecondsOf(st) * 1000 + st.wMilliseconds; };
    const int64_t difference = ms(b) - ms(a);
    // The result is b minus a, rounded to the nearest second with halves away from zero: 1499 ms
    // give 1, 1500 give 2 and -1500 give -2.
    return (difference >= 0 ? difference + 500 : difference - 500) / 1000;
}
