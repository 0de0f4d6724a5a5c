// The Windows calendar structures and their conversions: SYSTEMTIME (broken-down time), FILETIME
// (100-nanosecond ticks since 1601-01-01) and the OLE Automation date (days since 1899-12-30 as a
// double, the fraction the time of day). No time zones: every value is taken as it stands.
#pragma once

#include <cstdint>

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1..12
    uint16_t wDayOfWeek;  // 0 = Sunday; ignored on input
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// OLE Automation date. A negative value counts whole days back from 1899-12-30 while its fraction
// still runs forward from that day's midnight: -1.25 is 1899-12-29 06:00.
using DATE = double;

// OLE dates cover 0100-01-01 to 9999-12-31.
inline constexpr DATE kOleDateMin = -657434.0;
inline constexpr DATE kOleDateMax = 2958465.0 + 86399.0 / 86400.0;  // 9999-12-31 23:59:59

// Rounds the time of day to the nearest second (carrying into the next day) and sets the week
// day; milliseconds are always 0. False for a value outside the OLE range or not a number.
bool VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* st);

// Milliseconds and the week day are ignored. A day of 0 means the last day of the previous month
// and a day beyond the month's end (up to 31) runs into the next month; a month outside 1..12, a
// day above 31, a time field out of range or a year outside 100..9999 fails.
bool SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* vtime);

// Fails for values of 2^63 ticks and more (the high bit set), as Windows does; sets the week day.
bool FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);

// Every field is checked (year 1601..30827, a real day of the month, time fields in range,
// milliseconds below 1000); the week day is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);

namespace orvwin {

// Division rounding toward negative infinity: the day of an instant before 1970 included.
inline int64_t FloorDiv(int64_t a, int64_t b) noexcept {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// The proleptic Gregorian date of a day counted from 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

bool IsLeapYear(int64_t year);
unsigned DaysInMonth(int64_t year, unsigned month);

}  // namespace orvwin
