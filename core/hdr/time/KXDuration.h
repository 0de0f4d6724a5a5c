// A length of time in one of eight units, kept in its unit because calendar arithmetic treats months
// and years differently from fixed lengths. Units convert by a fixed table (a year is 12 months, 52
// weeks or 365 days; a month is 4 weeks or 30 days); comparisons and sums across units go through
// the finer unit. Text forms: "90m", "3mo" (short), "90 minutes", "1 month" (long).
//
// A value must lie within -2147483647 to 2147483647: a result outside that range throws
// KXDurationExceptionEx, a conversion whose result would be outside it fails.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "KXString.h"

class KXDurationEx {
public:
    enum Unit : int32_t {
        Year = 0,
        Month = 1,
        Week = 2,
        Day = 3,
        Hour = 4,
        Minute = 5,
        Second = 6,
        MilliSecond = 7,
        Invalid = 8,
    };

    static const KXDurationEx invalid_;  // the result of every failed conversion
    static constexpr int32_t maximum_ = 2147483647;
    static constexpr int32_t minimum_ = -2147483647;

    constexpr KXDurationEx() noexcept : unit_(Second), value_(0) {}
    // Seconds.
    KXDurationEx(int64_t seconds);
    KXDurationEx(int64_t value, Unit unit);
    // The unit whose short name ("d", "mo", "ms" ...) equals the text; invalid when none does.
    KXDurationEx(int64_t value, const char16_t* shortName);
    KXDurationEx(const KXString& text, Unit defaultUnit);

    KXDurationEx& operator=(int64_t seconds);

    int32_t GetDuration() const noexcept { return value_; }
    Unit GetUnit() const noexcept { return unit_; }
    // Replaces the unit without converting the value.
    void SetUnit(Unit unit) noexcept { unit_ = unit < Invalid ? unit : Invalid; }
    bool IsValid() const noexcept { return unit_ < Invalid; }

    // The unit in the low 32 bits, the value in the high 32 bits.
    int64_t AsInt64() const noexcept;
    void FromInt64(int64_t packed);

    // Converts in place. Coarse to fine multiplies; fine to coarse divides, truncating toward zero or
    // else rounding a positive remainder up. False, with the duration unchanged, when the result would
    // be out of range or the duration's unit is invalid; false with the unit set and the value kept
    // for year or month to milliseconds, which the table does not convert. A value of 0 or an invalid
    // target gives that unit and true.
    bool ConvertTo(Unit unit, bool truncate);
    // A copy converted with truncation, or invalid_.
    KXDurationEx As(Unit unit) const;
    // The coarsest unit that keeps the value whole (weeks never become months).
    KXDurationEx& Normalize();
    // A year counts 365 days, a month 30; an invalid unit gives the value itself.
    int64_t AsMilliSeconds() const noexcept;
    // Whole seconds, 0 when not convertible.
    int64_t AsKXDuration() const;
    // Equal across units: 1 hour is equivalent to 60 minutes, 1 month to 30 days and to 4 weeks.
    bool IsEquivalent(const KXDurationEx& other) const;

    KXString AsString(bool longForm) const;
    void AsString(KXString& text, bool longForm) const;
    // A leading integer and a unit name, long or short, singular or plural ("5 minutes", "90s");
    // no name takes the default unit. False, with an invalid unit, for an empty text, an unknown
    // name or a value out of range.
    bool FromString(const KXString& text, Unit defaultUnit);

    KXDurationEx& operator++();
    KXDurationEx& operator--();
    KXDurationEx operator++(int);
    KXDurationEx operator--(int);
    // In the finer of the two units; nothing is added when either unit is invalid or a conversion
    // is impossible.
    KXDurationEx& operator+=(const KXDurationEx& other);
    KXDurationEx& operator-=(const KXDurationEx& other);
    KXDurationEx& operator*=(int32_t factor);
    // Descends to finer units until the quotient is not 0: 1 month / 8 is 3 days. Dividing by 0
    // throws KXDurationExceptionEx.
    KXDurationEx& operator/=(int32_t divisor);
    KXDurationEx operator+(const KXDurationEx& other) const;
    KXDurationEx operator-(const KXDurationEx& other) const;
    KXDurationEx operator*(int32_t factor) const;
    KXDurationEx operator/(int32_t divisor) const;
    KXDurationEx operator-() const noexcept;

    // Same unit and, unless it is invalid, the same value.
    bool operator==(const KXDurationEx& other) const noexcept;
    bool operator!=(const KXDurationEx& other) const noexcept { return !(*this == other); }
    // Across units; false when either unit is invalid or the two cannot be converted.
    bool operator<(const KXDurationEx& other) const;
    bool operator>(const KXDurationEx& other) const { return other < *this; }
    bool operator<=(const KXDurationEx& other) const;
    bool operator>=(const KXDurationEx& other) const { return other <= *this; }

private:
    constexpr KXDurationEx(Unit unit, int32_t value, int) noexcept : unit_(unit), value_(value) {}
    // Throws KXDurationExceptionEx for a value out of range.
    void SetDuration(int64_t value);
    // The value in `unit`, in 64 bits; false when the table cannot convert it.
    bool ValueIn(Unit unit, bool truncate, int64_t& value) const noexcept;
    // Both values in the finer unit; false when either cannot be converted.
    bool CommonValues(const KXDurationEx& other, int64_t& mine, int64_t& theirs) const noexcept;

    Unit unit_;
    int32_t value_;
};

std::wostream& operator<<(std::wostream& stream, const KXDurationEx& duration);
// One line of at most 511 characters, read with the default unit second.
std::wistream& operator>>(std::wistream& stream, KXDurationEx& duration);
