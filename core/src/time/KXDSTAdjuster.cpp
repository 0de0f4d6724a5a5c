#include "KXDSTAdjuster.h"

namespace {

int DaysInMonth(int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && KXIsLeapYear(year) ? 29 : kDays[month - 1];
}

// The calendar year of an instant in UTC.
int64_t YearOf(int64_t instant) {
    const time_t seconds = static_cast<time_t>(instant);
    tm fields{};
    gmtime_r(&seconds, &fields);
    return int64_t{fields.tm_year} + 1900;
}

}  // namespace

KXDSTAdjuster::KXDSTAdjuster(const KXDateTime& first, const KXDateTime& last, const KXTimeZone& zone)
    : zone_(zone), daylight_(zone.GetDstObserved()) {
    if (!daylight_) {
        return;
    }
    // Periods reaching past the first or the last valid year start at the minimum or end at the
    // maximum; none begins in the last valid year.
    static const int64_t minimumYear = YearOf(KXDateTime::minimum);
    static const int64_t maximumYear = YearOf(KXDateTime::maximum);
    const KXTimeZoneInfo& info = zone_.GetTimeZoneInfo();
    int64_t firstYear = LocalYear(first);
    int64_t lastYear = LocalYear(last);
    // A southern zone's daylight time begins in one year and ends in the next.
    const int endsNextYear = info.StandardDate.wMonth < info.DaylightDate.wMonth ? 1 : 0;
    firstYear -= endsNextYear;
    lastYear += endsNextYear;
    for (int64_t year = firstYear; year + endsNextYear <= lastYear; ++year) {
        const int64_t endYear = year + endsNextYear;
        if (year >= maximumYear) {
            break;
        }
        Period period{KXDateTime::minimum, KXDateTime::maximum};
        if (year >= minimumYear && !ChangeOf(info.DaylightDate, year, info.StandardBias, period.first)) {
            continue;
        }
        if (endYear < maximumYear && !ChangeOf(info.StandardDate, endYear, info.DaylightBias, period.second)) {
            continue;
        }
        periods_.push_back(period);
    }
}

int64_t KXDSTAdjuster::LocalYear(const KXDateTime& t) const {
    tm local{};
    return KXLocalTime(local, t.GetTime_t(), zone_) ? int64_t{local.tm_year} + 1900 : YearOf(t.GetTime_t());
}

// A rule's time is the wall time in force before the change: standard time for the start of daylight
// saving, daylight time for its end. (Reading the end as standard time would put it an hour late.)
bool KXDSTAdjuster::ChangeOf(const SYSTEMTIME& rule, int64_t year, int32_t biasBefore, KXDateTime& instant) const {
    tm time{};
    time.tm_year = static_cast<int>(year - 1900);
    if (!ComputeDSTDate(rule, time)) {
        return false;
    }
    const int64_t wall = KXMkTime(time, KXTimeZone::GetUTCTimeZone());
    if (wall == KXMkTimeError) {
        return false;
    }
    instant = KXDateTime(wall + int64_t{zone_.GetTimeZoneInfo().Bias + biasBefore} * 60);
    return true;
}

bool KXDSTAdjuster::ComputeDSTDate(const KXSystemTime& rule, tm& time) const {
    if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wDay > 5 || rule.wDayOfWeek > 6) {
        return false;
    }
    const int64_t year = int64_t{time.tm_year} + 1900;
    const auto setWallTime = [&](int day) {
        time.tm_year = static_cast<int>(year - 1900);
        time.tm_mon = rule.wMonth - 1;
        time.tm_mday = day;
        time.tm_hour = rule.wHour;
        time.tm_min = rule.wMinute;
        time.tm_sec = rule.wSecond;
        time.tm_isdst = 0;
        // Calendar arithmetic only: the wall time itself is wanted, whatever the zone does at it.
        return KXMkTime(time, KXTimeZone::GetUTCTimeZone()) != KXMkTimeError;
    };
    if (!setWallTime(1)) {
        return false;
    }
    if (rule.wDay == 0) {
        return true;
    }
    // The first such weekday of the month, then whole weeks; the fifth is the last one.
    int day = 1 + (rule.wDayOfWeek - time.tm_wday + 7) % 7 + 7 * (rule.wDay - 1);
    if (day > DaysInMonth(year, rule.wMonth)) {
        day -= 7;
    }
    return setWallTime(day);
}

bool KXDSTAdjuster::InPeriod(const KXDateTime& t) const {
    if (!daylight_) {
        return false;
    }
    for (const Period& period : periods_) {
        if (period.first <= t && t < period.second) {
            return true;
        }
    }
    return false;
}

void KXDSTAdjuster::AdjustDate(KXDateTime& t) const {
    if (InPeriod(t)) {
        t.Increase(3600);
    }
}

void KXDSTAdjuster::AdjustBucketDate(KXDateTime& t) const {
    if (InPeriod(t)) {
        t.Decrease(3600);
    }
}
