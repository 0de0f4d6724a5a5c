// A calendar date as a day number: days since 1899-01-01 (day 0, a Sunday) in the proleptic Gregorian
// calendar. Arithmetic is integer arithmetic without range checks; the civil date is computed when
// asked for.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "KXString.h"

class KXDateTime;

class KXDate {
public:
    static constexpr int32_t maximum = 2147483647;
    static constexpr int32_t minimum = 0;

    constexpr KXDate() noexcept : day_(0) {}
    constexpr KXDate(int32_t dayNumber) noexcept : day_(dayNumber) {}
    // Not validated: day 0 is the last day of the month before, month 13 January of the next year.
    KXDate(uint16_t day, uint16_t month, uint16_t year) noexcept { SetDate(day, month, year); }
    // The UTC date of the time stamp; throws KXDateException for one outside KXDateTime's valid range.
    explicit KXDate(const KXDateTime& t);

    int32_t DayNumber() const noexcept { return day_; }
    uint16_t year() const noexcept;
    uint16_t month() const noexcept;
    uint16_t day() const noexcept;
    uint16_t days_in_month() const noexcept;
    // 29 for February of a leap year; 31 for every month number it does not know.
    static uint16_t days_in_month(uint16_t month, uint16_t year) noexcept;
    // 0 Sunday ... 6 Saturday, also before day 0.
    uint16_t weekday() const noexcept;

    // Day numbers wrap around at the ends of the 32-bit range.
    KXDate& operator+=(int32_t days) noexcept {
        day_ = static_cast<int32_t>(static_cast<uint32_t>(day_) + static_cast<uint32_t>(days));
        return *this;
    }
    KXDate& operator-=(int32_t days) noexcept {
        day_ = static_cast<int32_t>(static_cast<uint32_t>(day_) - static_cast<uint32_t>(days));
        return *this;
    }
    KXDate& operator++() noexcept { return *this += 1; }
    KXDate& operator--() noexcept { return *this -= 1; }
    // Both return the changed date.
    KXDate& operator++(int) noexcept { return *this += 1; }
    KXDate& operator--(int) noexcept { return *this -= 1; }

    friend bool operator==(const KXDate&, const KXDate&) noexcept = default;
    friend auto operator<=>(const KXDate&, const KXDate&) noexcept = default;

    // %Y (width 4), %m, %d, %y (width 2, zero-filled) and %%; another directive writes nothing.
    KXString AsString(const KXString& format) const;
    KXString AsString() const { return AsString(u"%Y/%m/%d"); }

protected:
    void SetDate(int32_t dayNumber) noexcept { day_ = dayNumber; }
    void SetDate(uint16_t day, uint16_t month, uint16_t year) noexcept;
    void GetDate(uint16_t& day, uint16_t& month, uint16_t& year) const noexcept;

public:
    // The day count that day numbers are taken from, shared with the other date types; a day number
    // is JulianDay - reference.
    static constexpr uint32_t reference = 693537;  // JulianDay of 1899-01-01
    static constexpr uint16_t referenceYear = 1899;
    static uint32_t JulianDay(uint16_t day, uint16_t month, uint16_t year) noexcept;

private:
    struct Civil {
        uint16_t day;
        uint16_t month;
        uint16_t year;
    };
    Civil CivilDate() const noexcept;

    int32_t day_;
};

inline KXDate operator+(KXDate date, int32_t days) noexcept {
    return date += days;
}
inline KXDate operator-(KXDate date, int32_t days) noexcept {
    return date -= days;
}
inline int64_t operator-(const KXDate& a, const KXDate& b) noexcept {
    return int64_t{a.DayNumber()} - b.DayNumber();
}

// The day number in decimal.
std::wostream& operator<<(std::wostream& stream, const KXDate& date);
std::wistream& operator>>(std::wistream& stream, KXDate& date);
