// Calendrix: conversions between a count of seconds since 1970-01-01 00:00:00 UTC, as the C run time
// keeps it in a 32-bit signed integer, and the UTC fields of a date, in both directions.
//
//   std::optional<CalendrixFields> date = Calendrix::CToJava(951782400);  // 2000-02-29 00:00:00
//   int32_t seconds = Calendrix::JavaToC(*date);                           // 951782400
//
// - CToJava gives no date for a negative count; every count from 0 to 2147483647 (2038-01-19
//   03:14:07) has one, and JavaToC gives it back.
// - JavaToC answers -1 for a year before 1969 or after 2039 and for a moment whose count does not
//   fit in 32 bits; -1 is also the count of 1969-12-31 23:59:59, and a caller cannot tell them apart.
//   Dates of 1969 give negative counts.
// - Both work on the fields alone, with no shared state: calls from any number of threads are safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The UTC fields of a date, in whole seconds.
struct CalendrixFields {
    int32_t year = 1970;  // four digits
    int32_t month = 0;    // 0 to 11
    int32_t day = 1;      // of the month, from 1
    int32_t hour = 0;     // 0 to 23
    int32_t minute = 0;
    int32_t second = 0;

    friend bool operator==(const CalendrixFields&, const CalendrixFields&) = default;
};

class Calendrix {
public:
    static constexpr int32_t _DAY_SEC = 86400;            // seconds in a day
    static constexpr int32_t _YEAR_SEC = 31536000;        // seconds in a year of 365 days
    static constexpr int32_t _FOUR_YEAR_SEC = 126230400;  // four years with one leap day (1461 days)
    static constexpr int32_t _BASE_YEAR = 70;             // 1970, counted from 1900
    static constexpr int32_t _MAX_YEAR = 138;             // 2038, counted from 1900
    static constexpr int32_t _LEAP_YEAR_ADJUST = 17;      // leap years from 1900 to 1970
    // For month index 0 to 12, the day of the year (from 0) of the last day before that month.
    static constexpr std::array<int32_t, 13> _days = {-1,  30,  58,  89,  119, 150, 180,
                                                      211, 242, 272, 303, 333, 364};
    static constexpr std::array<int32_t, 13> _lpdays = {-1,  30,  59,  90,  120, 151, 181,
                                                        212, 243, 273, 304, 334, 365};

    static std::optional<CalendrixFields> CToJava(int32_t seconds);
    static int32_t JavaToC(const CalendrixFields& date);
};
