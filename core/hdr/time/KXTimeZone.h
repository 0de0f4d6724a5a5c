// Time zones in the Windows form: a bias from UTC, standard and daylight names, one yearly pair of
// transition rules with their extra biases, a display name, and whether the rules are applied.
//
// Every conversion between UTC and a zone's wall time goes through the platform's rule engine, the
// machine's own zone included, so that one zone always gives the same answers. The Gregorian calendar
// repeats every 400 years, so years outside the engine's range are converted through the same day of
// a year inside it.
//
// Two zones exist from load: the machine's local zone (TZ, else /etc/localtime) and UTC. The local
// zone applies its daylight-saving rules unless the machine registry value
// HKLM\System\CurrentControlSet\Control\TimeZoneInformation\DisableAutoDaylightTimeSet is 1.
#pragma once

#include <time.h>

#include <cstdint>
#include <vector>

#include "WinTimeZone.h"

class KXDateTime;
class KXString;

// A SYSTEMTIME. In a zone's rule: month 1..12 (0: no daylight saving), day of week 0 (Sunday)..6,
// day the week of the month 1..5 (5: the last such weekday), and the local time of the change.
struct KXSystemTime : SYSTEMTIME {
    constexpr KXSystemTime() noexcept : SYSTEMTIME{} {}
    constexpr KXSystemTime(uint16_t year, uint16_t month, uint16_t dayOfWeek, uint16_t day, uint16_t hour,
                           uint16_t minute, uint16_t second, uint16_t milliseconds) noexcept
        : SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, milliseconds} {}
    constexpr KXSystemTime(const SYSTEMTIME& other) noexcept : SYSTEMTIME(other) {}

    static SYSTEMTIME& Assign(SYSTEMTIME& target, const SYSTEMTIME& source) noexcept {
        if (&target != &source) {
            target = source;
        }
        return target;
    }
};

// A TIME_ZONE_INFORMATION followed by a display name. Names longer than their fields keep their
// first 31 (standard, daylight) or 63 (display) units.
struct KXTimeZoneInfo : TIME_ZONE_INFORMATION {
    char16_t DisplayName[64];

    constexpr KXTimeZoneInfo() noexcept : TIME_ZONE_INFORMATION{}, DisplayName{} {}
    constexpr KXTimeZoneInfo(int32_t bias, const char16_t* standardName, const SYSTEMTIME& standardDate,
                             int32_t standardBias, const char16_t* daylightName,
                             const SYSTEMTIME& daylightDate, int32_t daylightBias,
                             const char16_t* displayName) noexcept
        : TIME_ZONE_INFORMATION{}, DisplayName{} {
        Bias = bias;
        CopyName(StandardName, standardName);
        StandardDate = standardDate;
        StandardBias = standardBias;
        CopyName(DaylightName, daylightName);
        DaylightDate = daylightDate;
        DaylightBias = daylightBias;
        CopyName(DisplayName, displayName);
    }

    const SYSTEMTIME& GetStandardDate() const noexcept { return StandardDate; }
    const SYSTEMTIME& GetDaylightDate() const noexcept { return DaylightDate; }

    // Bias, both rules, both extra biases and the standard name; the daylight and display names do
    // not count.
    bool operator==(const KXTimeZoneInfo& other) const noexcept;

private:
    template <size_t N>
    static constexpr void CopyName(char16_t (&field)[N], const char16_t* name) noexcept {
        size_t i = 0;
        for (; name && i + 1 < N && name[i]; ++i) {
            field[i] = name[i];
        }
        for (; i < N; ++i) {
            field[i] = 0;
        }
    }
};

class KXTimeZone {
public:
    // UTC: bias 0, standard name "UTC", no daylight saving.
    constexpr KXTimeZone() noexcept : info_(0, u"UTC", {}, 0, u"", {}, 0, u""), dstObserved_(false) {}
    constexpr KXTimeZone(const KXTimeZoneInfo& info, bool dstObserved) noexcept
        : info_(info), dstObserved_(dstObserved) {}

    const char16_t* GetStandardName() const noexcept { return info_.StandardName; }
    const char16_t* GetDayLightName() const noexcept { return info_.DaylightName; }
    const char16_t* GetDisplayName() const noexcept { return info_.DisplayName; }
    bool GetDstObserved() const noexcept { return dstObserved_; }
    const KXTimeZoneInfo& GetTimeZoneInfo() const noexcept { return info_; }
    // The standard offset in seconds, UTC minus local (-3600 one hour east of UTC).
    int32_t GetOffset() const noexcept { return info_.Bias * 60; }
    // UTC minus local time at the instant, in seconds, daylight saving included when applied.
    int32_t GetOffset(const KXDateTime& instant) const;

    static const char16_t* GetStandardName(const KXTimeZone& zone) noexcept { return zone.GetStandardName(); }
    static const char16_t* GetDayLightName(const KXTimeZone& zone) noexcept { return zone.GetDayLightName(); }
    static const char16_t* GetDisplayName(const KXTimeZone& zone) noexcept { return zone.GetDisplayName(); }
    static bool GetDstObserved(const KXTimeZone& zone) noexcept { return zone.GetDstObserved(); }
    static const KXTimeZoneInfo& GetTimeZoneInfo(const KXTimeZone& zone) noexcept {
        return zone.GetTimeZoneInfo();
    }
    static int32_t GetOffset(const KXTimeZone& zone) noexcept { return zone.GetOffset(); }
    static int32_t GetOffset(const KXTimeZone& zone, const KXDateTime& instant);

    bool operator==(const KXTimeZone& other) const noexcept {
        return dstObserved_ == other.dstObserved_ && info_ == other.info_;
    }
    bool operator!=(const KXTimeZone& other) const noexcept { return !(*this == other); }
    // By bias, then by standard name.
    bool operator<(const KXTimeZone& other) const noexcept;

    static const KXTimeZone& GetLocalTimeZone();
    static const KXTimeZone& GetUTCTimeZone();
    // Builds the local and the UTC zone once per process; later calls return at once.
    static void Init();

    // Moves a wall-clock time stamp of zone `from` to the wall-clock time of zone `to` at the same
    // instant; with `to` UTC it becomes the true instant. The wall time is read with the offset in
    // force at that wall time. The move is KXDateTime's arithmetic: it throws KXDateException when
    // the result would leave the valid range, and leaves a value outside that range as it is.
    static KXDateTime Convert(const KXTimeZone& from, const KXTimeZone& to, const KXDateTime& t);
    static KXDateTime ConvertToGMT(const KXTimeZone& zone, const KXDateTime& t);
    static KXDateTime ConvertFromGMT(const KXTimeZone& zone, const KXDateTime& t);
    static KXDateTime ConvertToLocal(const KXTimeZone& zone, const KXDateTime& t);
    static KXDateTime ConvertFromLocal(const KXTimeZone& zone, const KXDateTime& t);
    static KXDateTime ConvertFromLocalToGMT(const KXDateTime& t);
    static KXDateTime ConvertFromGMTToLocal(const KXDateTime& t);
    KXDateTime ConvertTo(const KXTimeZone& zone, const KXDateTime& t) const;
    KXDateTime ConvertFrom(const KXTimeZone& zone, const KXDateTime& t) const;
    KXDateTime ConvertToGMT(const KXDateTime& t) const;
    KXDateTime ConvertFromGMT(const KXDateTime& t) const;
    KXDateTime ConvertToLocal(const KXDateTime& t) const;
    KXDateTime ConvertFromLocal(const KXDateTime& t) const;

    // This zone becomes the operating system's zone of that name ("W. Europe Standard Time"); false,
    // with the zone unchanged, when there is none.
    bool FromWindowsTimeZoneName(const KXString& name);
    // Appends every zone of the operating system's list; false when one of them cannot be read.
    static bool GetWindowsTimeZones(std::vector<KXTimeZone>& zones);

private:
    KXTimeZoneInfo info_;
    bool dstObserved_;
};

// Builds the predefined zones when constructed.
class KXTimeZoneInitialiser {
public:
    KXTimeZoneInitialiser() { KXTimeZone::Init(); }
    KXTimeZoneInitialiser& operator=(const KXTimeZoneInitialiser&) noexcept { return *this; }
};

// Proleptic Gregorian.
bool KXIsLeapYear(int64_t year) noexcept;
void KXCopyStructTM(const tm& source, tm& target) noexcept;

// What KXMkTime answers for a time it cannot express.
inline constexpr int64_t KXMkTimeError = INT64_MIN;

// The instant (seconds since 1970 UTC) of the wall-clock time in `time` in the zone, or KXMkTimeError.
// Fields out of range carry into the next larger ones, and `time` is rewritten with the normalised
// wall time (week day, day of the year and daylight flag included). The daylight flag is not read: a
// wall time next to a change is read with the offset in force before the change.
int64_t KXMkTime(tm& time, const KXTimeZone& zone);
// The wall-clock time of the instant in the zone; false when the zone's rules are not valid or the
// year does not fit a tm.
bool KXLocalTime(tm& time, int64_t instant, const KXTimeZone& zone);
// b - a in whole seconds, halves away from zero. The fields are taken as they stand.
int64_t KXSystemTimeDifference(const SYSTEMTIME& a, const SYSTEMTIME& b) noexcept;
