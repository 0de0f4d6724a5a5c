/*
 * Converts between calendar fields, OLE dates (days since 1899-12-30 held in a double) and
 * FILETIME counts (100 ns ticks since 1601-01-01). The conversions meet on one scale, whole days
 * from 1970-01-01: DaysFromCivil and CivilFromDays map it to and from the Gregorian calendar, and
 * the epoch constants shift it to the other two origins. The time of day is handled apart, as
 * seconds or ticks within the day. The four converters return false on a null pointer or a value
 * out of range, and write their output only on success.
 */
#include "WinTime.h"

#include <cmath>
#include <limits>

namespace orvwin {

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Counted in 400-year eras starting in March, so that the leap day ends each year.
    year -= month <= 2 ? 1 : 0;
    // Division rounds toward zero, so a negative year is first moved down by 399 to get the floor:
    // -1 gives era -1 and year 399 of it.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Days since 1 March; (153 * m + 2) / 5 yields the month starts 0, 31, 61, 92 and so on. The
    // sum is unsigned, so `day` must be at least 1: a 0 in March would wrap.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the distance from 0000-03-01 to 1970-01-01. For the latter, era is 4 and dayOfEra
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // The corrections take out the leap days before the division by 365. The last one acts on day
    // 146096 alone, the 29 February that ends an era, which would otherwise fall into year 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        // SystemTimeToFileTime relies on this 0: a bad month fails its day test, so it has no
        // month test of its own.
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace orvwin

namespace {

constexpr int64_t kOleEpochDays = -25569;        // 1899-12-30 counted from 1970-01-01
constexpr int64_t kFileTimeEpochDays = -134774;  // 1601-01-01
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;

uint16_t WeekDay(int64_t daysFrom1970) {
    // 1970-01-01 was a Thursday.
    const int64_t w = (daysFrom1970 + 4) % 7;
    // The remainder is negative for early dates: day -5 gives -1, which becomes 6, Saturday.
    return static_cast<uint16_t>(w < 0 ? w + 7 : w);
}

bool FillDate(int64_t daysFrom1970, int64_t minYear, int64_t maxYear, SYSTEMTIME* st) {
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    orvwin::CivilFromDays(daysFrom1970, year, month, day);
    // Tested before the casts below, which would cut a larger year to 16 bits.
    if (year < minYear || year > maxYear) {
        return false;
    }
    st->wYear = static_cast<uint16_t>(year);
    st->wMonth = static_cast<uint16_t>(month);
    st->wDay = static_cast<uint16_t>(day);
    st->wDayOfWeek = WeekDay(daysFrom1970);
    return true;
}

}  // namespace

bool VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* st) {
    // The day of a negative value is its integer part rounded toward zero, so the admissible
    // values run from just above -657435 (0100-01-01, late in the day) to below 2958466.
    if (st == nullptr || !(vtime > kOleDateMin - 1.0 && vtime < 2958466.0)) {
        return false;
    }
    // The sign covers the day alone and the fraction counts forward from midnight: -1.25 is
    // 1899-12-29 at 06:00.
    const double whole = std::trunc(vtime);
    const double fraction = std::fabs(vtime - whole);
    int64_t seconds = std::llround(fraction * 86400.0);
    int64_t days = static_cast<int64_t>(whole);
    if (seconds >= 86400) {
        // A time that rounds up to midnight belongs to the following calendar day.
        seconds -= 86400;
        days += 1;
    }
    SYSTEMTIME result{};
    // The carry can leave the range: 2958465.999999 becomes 10000-01-01 and is refused here.
    if (!FillDate(days + kOleEpochDays, 100, 9999, &result)) {
        return false;
    }
    result.wHour = static_cast<uint16_t>(seconds / 3600);
    result.wMinute = static_cast<uint16_t>(seconds / 60 % 60);
    result.wSecond = static_cast<uint16_t>(seconds % 60);
    result.wMilliseconds = 0;
    *st = result;
    return true;
}

bool SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* vtime) {
    if (st == nullptr || vtime == nullptr) {
        return false;
    }
    if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay > 31 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59) {
        return false;
    }
    // Day 0 and days past the month's end are carried into the neighbouring month.
    const int64_t daysFrom1970 = orvwin::DaysFromCivil(st->wYear, st->wMonth, 1) + st->wDay - 1;
    if (daysFrom1970 < orvwin::DaysFromCivil(100, 1, 1) ||
        daysFrom1970 > orvwin::DaysFromCivil(9999, 12, 31)) {
        return false;
    }
    const int64_t days = daysFrom1970 - kOleEpochDays;
    // For days before the epoch the time is subtracted, as VariantTimeToSystemTime expects:
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25, while -0.75 would read back as 18:00 on 1899-12-30.
    const double time = (st->wHour * 3600 + st->wMinute * 60 + st->wSecond) / 86400.0;
    *vtime = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
    return true;
}

bool FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (ft == nullptr || st == nullptr) {
        return false;
    }
    const uint64_t ticks = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    // A count with the top bit set would turn negative in the signed arithmetic below.
    if (ticks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return false;
    }
    const int64_t days = static_cast<int64_t>(ticks) / kTicksPerDay;
    const int64_t rest = static_cast<int64_t>(ticks) % kTicksPerDay;
    SYSTEMTIME result{};
    if (!FillDate(days + kFileTimeEpochDays, 1601, 30828, &result)) {
        return false;
    }
    const int64_t ms = rest / 10000;
    result.wHour = static_cast<uint16_t>(ms / 3600000);
    result.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
    result.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
    result.wMilliseconds = static_cast<uint16_t>(ms % 1000);
    *st = result;
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (st == nullptr || ft == nullptr) {
        return false;
    }
    // 30827 is the last year whose ticks all fit into a signed 64-bit count, so the sum below
    // cannot overflow.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wDay < 1 ||
        st->wDay > orvwin::DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        return false;
    }
    const int64_t days = orvwin::DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kFileTimeEpochDays;
    const int64_t ticks =
        days * kTicksPerDay +
        (static_cast<int64_t>(st->wHour) * 3600 + st->wMinute * 60 + st->wSecond) * kTicksPerSecond +
        static_cast<int64_t>(st->wMilliseconds) * 10000;
    ft->dwLowDateTime = static_cast<uint32_t>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
    return true;
}
