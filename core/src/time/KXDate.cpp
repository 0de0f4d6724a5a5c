/*
 * Keeps a date as a single day number and derives year, month and day from it on demand. JulianDay
 * and GetDate are inverse conversions that count years from March, and the accessors and AsString
 * go through GetDate by way of CivilDate. Text formatting has its own small set of directives,
 * while the stream operators exchange the bare day number.
 */
#include "KXDate.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "KXDateTime.h"
#include "KXException.h"
#include "KXTextInternal.h"
#include "WinTime.h"

namespace {

// Day number of 1970-01-01.
constexpr int64_t kEpochDay = 25932;

using orvwin::FloorDiv;

}  // namespace

KXDate::KXDate(const KXDateTime& t) : day_(0) {
    if (!t.IsValid()) {
        throw KXDateException(t);
    }
    // Flooring matters before 1970: second -1 falls on day 25931, where plain division would give
    // 25932.
    day_ = static_cast<int32_t>(FloorDiv(t.GetTime_t(), 86400) + kEpochDay);
}

uint32_t KXDate::JulianDay(uint16_t day, uint16_t month, uint16_t year) noexcept {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the year's end. The term (153 * mi + 2) / 5 is then the days before a month: 0 for March,
    // 31 for April, 61 for May. The parts are not checked here.
    const uint32_t y1 = month < 3 ? uint32_t{year} - 1 : year;
    const uint32_t mi = month < 3 ? uint32_t{month} + 9 : uint32_t{month} - 3;
    return (153 * mi + 2) / 5 + (y1 / 100 * 146097) / 4 + (y1 % 100 * 1461) / 4 + day;
}

void KXDate::SetDate(uint16_t day, uint16_t month, uint16_t year) noexcept {
    day_ = static_cast<int32_t>(JulianDay(day, month, year) - reference);
}

void KXDate::GetDate(uint16_t& day, uint16_t& month, uint16_t& year) const noexcept {
    // In 64 bits, so that the largest day numbers do not overflow.
    int64_t j = (int64_t{day_} + reference) * 4 - 1;
    // Works in quarter days: 146097 is the days in 400 years, hence the quarters in an average
    // century, and 1461 does the same for a year.
    const int64_t c = FloorDiv(j, 146097);
    j = j - c * 146097;
    j = (j & ~int64_t{3}) + 3;
    const int64_t y = j / 1461;
    // With d as the day of the March-based year, t is 5 * d - 3. Day 31 gives 152, still March 31;
    // day 32 gives 157, which is April 1.
    const int64_t t = ((j % 1461) + 4) / 4 * 5 - 3;
    const int64_t mi = t / 153;
    day = static_cast<uint16_t>(((t % 153) + 5) / 5);
    int64_t fullYear = c * 100 + y;
    if (mi < 10) {
        month = static_cast<uint16_t>(mi + 3);
    } else {
        month = static_cast<uint16_t>(mi - 9);
        ++fullYear;
    }
    year = static_cast<uint16_t>(fullYear);
}

KXDate::Civil KXDate::CivilDate() const noexcept {
    Civil civil{};
    GetDate(civil.day, civil.month, civil.year);
    return civil;
}

uint16_t KXDate::year() const noexcept {
    return CivilDate().year;
}

uint16_t KXDate::month() const noexcept {
    return CivilDate().month;
}

uint16_t KXDate::day() const noexcept {
    return CivilDate().day;
}

uint16_t KXDate::days_in_month() const noexcept {
    const Civil civil = CivilDate();
    return days_in_month(civil.month, civil.year);
}

uint16_t KXDate::days_in_month(uint16_t month, uint16_t year) noexcept {
    switch (month) {
        case 2:
            return KXIsLeapYear(year) ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        // Also reached by month numbers outside 1 to 12.
        default:
            return 31;
    }
}

uint16_t KXDate::weekday() const noexcept {
    // Sunday is 0: day 25932, a Thursday, gives 4. Adding 7 keeps days before day 0 in range, so
    // -1 gives 6.
    return static_cast<uint16_t>((day_ % 7 + 7) % 7);
}

KXString KXDate::AsString(const KXString& format) const {
    const Civil civil = CivilDate();
    KXStringWriter out(format.Length() + 8);
    const auto number = [&](unsigned value, int width) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%0*u", width, value);
        for (int i = 0; i < n; ++i) {
            out.Put(static_cast<char16_t>(text[i]));
        }
    };
    const uint32_t n = format.Length();
    for (uint32_t i = 0; i < n; ++i) {
        if (format[i] != u'%') {
            out.Put(format[i]);
            continue;
        }
        if (++i >= n) {
            break;
        }
        switch (format[i]) {
            case u'%':
                out.Put(u'%');
                break;
            case u'Y':
                number(civil.year, 4);
                break;
            case u'm':
                number(civil.month, 2);
                break;
            case u'd':
                number(civil.day, 2);
                break;
            case u'y':
                number(civil.year % 100, 2);
                break;
            // Unknown directives write nothing, not even their letter.
            default:
                break;
        }
    }
    return out.Finish();
}

std::wostream& operator<<(std::wostream& stream, const KXDate& date) {
    return stream << date.DayNumber();
}

std::wistream& operator>>(std::wistream& stream, KXDate& date) {
    int32_t dayNumber = 0;
    // A failed read leaves the date as it was.
    if (stream >> dayNumber) {
        date = KXDate(dayNumber);
    }
    return stream;
}
