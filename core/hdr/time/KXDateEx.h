// Calendar dates and times of day as plain 32-bit numbers that compare, store and travel as such.
//
// KXDateEx packs a date without time or zone: the day in bits 0-4, the month in bits 5-8 and the
// signed year from bit 9, so that comparing the numbers compares the dates (2003-01-02 is 1025570).
// 0 is the null date. KXTimeEx counts the milliseconds since midnight (0 to 86399999); a negative
// number is the null time.
//
// Both read and write text through "%"-directives: %Y (year, no leading zeros), %y (two digits;
// on input below 70 is 20xx, else 19xx), %m, %d and %W (week of the year, weeks begin on Monday)
// for dates; %H, %M, %S and %L (milliseconds) for times. On input the numbers may have any width,
// separators are not compared, and "SYSDATE" / "SYSTIME" read as today and now. A number ends at
// the end of the text or at the format's character after its directive; a directive whose number
// cannot be read so, or a number that its part cannot take, fails the text. Directives the type has
// no part for read their number and drop it.
//
// KXDateAndTime is the broken-down form through which every conversion of these types and of
// KXDateTimeEx passes: one field per part, a mask of the parts that count, and a zone.
#pragma once

#include <time.h>

#include <compare>
#include <cstdint>
#include <iosfwd>

#include "KXString.h"
#include "KXTimeZone.h"

class KXDateTime;
class KXDurationEx;
struct VARIANT;

struct KXDateAndTime {
    static constexpr uint32_t YearBit = 0x01;
    static constexpr uint32_t MonthBit = 0x02;
    static constexpr uint32_t DayBit = 0x04;
    static constexpr uint32_t HourBit = 0x08;
    static constexpr uint32_t MinuteBit = 0x10;
    static constexpr uint32_t SecondBit = 0x20;
    static constexpr uint32_t MilliSecondBit = 0x40;
    // The values are wall-clock time in `zone` (used by KXDateTimeEx).
    static constexpr uint32_t WallClockBit = 0x80;
    static constexpr uint32_t DateBits = 0x07;
    static constexpr uint32_t TimeBits = 0x78;
    static constexpr uint32_t AllBits = 0xFF;

    KXDateAndTime() noexcept = default;
    KXDateAndTime(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                  uint32_t millisecond, uint32_t mask, const KXTimeZone& zone) noexcept
        : year(year),
          month(month),
          day(day),
          hour(hour),
          minute(minute),
          second(second),
          millisecond(millisecond),
          mask(mask),
          zone(zone) {}

    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
    uint32_t mask = 0;
    KXTimeZone zone;  // UTC unless set
};

class KXDateEx {
public:
    static const KXDateEx null;
    static const KXDateEx minimum;  // -4194303-01-01
    static const KXDateEx maximum;  // 4194303-12-31
    static constexpr int32_t minimumYear = -4194303;
    static constexpr int32_t maximumYear = 4194303;
    static constexpr char16_t defaultFormat[] = u"%Y/%m/%d";

    constexpr KXDateEx() noexcept : value_(0) {}
    constexpr explicit KXDateEx(int32_t packed) noexcept : value_(packed) {}
    // Not validated: each part is cut to its bits.
    KXDateEx(int32_t year, uint32_t month, uint32_t day) noexcept { SetDate(year, month, day); }
    explicit KXDateEx(const tm& time) noexcept { FromStructTM(time); }
    explicit KXDateEx(const SYSTEMTIME& time) noexcept { FromSystemTime(time); }
    // The UTC date of the file time; null when it has none.
    explicit KXDateEx(const FILETIME& time) noexcept;
    // The local date of the time stamp.
    explicit KXDateEx(const KXDateTime& t) noexcept { FromKXDateTime(t, true); }
    explicit KXDateEx(const VARIANT& variant) noexcept { FromVariant(variant); }
    explicit KXDateEx(double oleDate) noexcept { FromVariant(oleDate); }
    explicit KXDateEx(const KXString& text) { FromString(text); }
    KXDateEx(const KXString& text, const KXString& format) { FromString(text, format); }
    explicit KXDateEx(const KXDateAndTime& parts) noexcept { SetDateAndTime(parts); }

    KXDateEx& operator=(const KXDateTime& t) noexcept {
        FromKXDateTime(t, true);
        return *this;
    }

    constexpr int32_t AsInt() const noexcept { return value_; }
    void FromInt(int32_t packed) noexcept { value_ = packed; }
    void SetDate(int32_t year, uint32_t month, uint32_t day) noexcept;
    constexpr bool IsNull() const noexcept { return value_ == 0; }
    void SetNull() noexcept { value_ = 0; }
    // Not null, month 1 to 12 and a day of that month.
    bool IsValid() const noexcept;

    // Year, month and day, each only when its mask bit is set.
    void GetDateAndTime(KXDateAndTime& parts) const noexcept;
    // Each part whose mask bit is set and whose value fits (a year of the range above, a month 0 to
    // 12, a day 0 to 31) replaces that part; false when one did not fit.
    bool SetDateAndTime(const KXDateAndTime& parts) noexcept;

    // 0 for a month outside 1 to 12.
    static uint32_t GetDaysInMonth(int32_t year, uint32_t month) noexcept;
    // 0 Sunday to 6 Saturday; 0 for a date that is not valid.
    uint32_t GetWeekDay() const noexcept;
    // 1 for January 1; 0 for a date that is not valid.
    uint32_t GetYearDay() const noexcept;
    // Weeks begin on Monday; the days before the year's first Monday are week 0. 0 for a date that
    // is not valid.
    uint32_t GetYearWeek() const noexcept;

    // Today in the local zone, or in UTC.
    static KXDateEx GetCurrentDate(bool local = true);

    // The date of the time stamp in the local zone or in UTC; 0 is the null date. False, with the
    // null date, when the year has no packed form.
    bool FromKXDateTime(const KXDateTime& t, bool local) noexcept;
    // An OLE date: days since 1899-12-30. A whole part of 0 is the null date.
    bool FromVariant(double oleDate) noexcept;
    // VT_NULL is the null date; other types are changed to VT_DATE first.
    bool FromVariant(const VARIANT& variant) noexcept;
    // Whether the result is a valid date; the empty text is the null date and true.
    bool FromString(const KXString& text);
    bool FromString(const KXString& text, const KXString& format);
    // False for a date that is not valid or a year that the target cannot hold.
    bool FromStructTM(const tm& time) noexcept;
    bool FromSystemTime(const SYSTEMTIME& time) noexcept;

    // Year, month and day; the daylight flag -1. Other fields are left as they are.
    bool AsStructTM(tm& time) const noexcept;
    // Years 1601 to 9999; year, month and day, the other fields left as they are.
    bool AsSystemTime(SYSTEMTIME& time) const noexcept;
    // Midnight UTC.
    bool AsFileTime(FILETIME& time) const noexcept;
    // The null date gives VT_NULL; others VT_DATE of that midnight (years 1601 to 9999). The
    // variant's former contents are not freed.
    bool AsVariant(VARIANT& variant) const noexcept;
    // Midnight of the date in the zone; the null time stamp 0 for a date that is not valid.
    KXDateTime AsKXDateTime(const KXTimeZone& zone) const;

    // Into the caller's buffer of `size` units, cut to fit; a null date gives the empty text.
    void AsString(char16_t* buffer, uint32_t size, const KXString& format) const;
    void AsString(KXString& text, const KXString& format) const;
    void AsString(KXString& text) const { AsString(text, defaultFormat); }
    KXString AsString() const;

    // Calendar arithmetic: years and months keep the day when the month has it, else take the
    // month's last day (January 31 plus one month is the last day of February); weeks and days
    // count days. Durations finer than a day, durations without a unit and dates that are not
    // valid change nothing. A result outside the years above throws KXDateExceptionEx with the date
    // unchanged.
    KXDateEx& operator+=(const KXDurationEx& duration) { return AddOrSubstract(duration, true); }
    KXDateEx& operator-=(const KXDurationEx& duration) { return AddOrSubstract(duration, false); }
    KXDateEx& operator+=(int32_t days);
    KXDateEx& operator-=(int32_t days);
    KXDateEx& operator++() { return *this += 1; }
    KXDateEx& operator--() { return *this -= 1; }
    KXDateEx operator++(int);
    KXDateEx operator--(int);

    friend constexpr bool operator==(const KXDateEx&, const KXDateEx&) noexcept = default;
    friend constexpr auto operator<=>(const KXDateEx&, const KXDateEx&) noexcept = default;

protected:
    KXDateEx& AddOrSubstract(const KXDurationEx& duration, bool add);

private:
    friend KXDurationEx operator-(const KXDateEx& a, const KXDateEx& b);

    constexpr int32_t Year() const noexcept { return value_ >> 9; }
    constexpr uint32_t Month() const noexcept { return (static_cast<uint32_t>(value_) >> 5) & 15; }
    constexpr uint32_t Day() const noexcept { return static_cast<uint32_t>(value_) & 31; }
    // Days since 1970-01-01 of a valid date.
    int64_t DayCount() const noexcept;

    int32_t value_;
};

inline constexpr KXDateEx KXDateEx::null{};
inline constexpr KXDateEx KXDateEx::minimum{-2147483103};
inline constexpr KXDateEx KXDateEx::maximum{2147483551};

KXDateEx operator+(KXDateEx date, const KXDurationEx& duration);
KXDateEx operator-(KXDateEx date, const KXDurationEx& duration);
KXDateEx operator+(KXDateEx date, int32_t days);
KXDateEx operator-(KXDateEx date, int32_t days);
// The days between two valid dates; the invalid duration otherwise.
KXDurationEx operator-(const KXDateEx& a, const KXDateEx& b);

// The default form.
std::wostream& operator<<(std::wostream& stream, const KXDateEx& date);
// One line of at most 511 characters in the default form; a text that gives no valid date fails
// the stream.
std::wistream& operator>>(std::wistream& stream, KXDateEx& date);

class KXTimeEx {
public:
    static const KXTimeEx null;
    static const KXTimeEx minimum;  // 00:00:00.000
    static const KXTimeEx maximum;  // 23:59:59.999
    static constexpr char16_t defaultFormat[] = u"%H:%M:%S";

    constexpr KXTimeEx() noexcept : value_(NULL_TIME) {}
    constexpr explicit KXTimeEx(int32_t milliseconds) noexcept : value_(milliseconds) {}
    constexpr explicit KXTimeEx(uint32_t milliseconds) noexcept
        : value_(static_cast<int32_t>(milliseconds)) {}
    // The null time when the result passes 23:59:59.999.
    KXTimeEx(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) noexcept {
        SetTime(hour, minute, second, millisecond);
    }
    explicit KXTimeEx(const tm& time) noexcept { FromStructTM(time); }
    explicit KXTimeEx(const SYSTEMTIME& time) noexcept { FromSystemTime(time); }
    // The UTC time of day of the file time, with milliseconds; null when it has none.
    explicit KXTimeEx(const FILETIME& time) noexcept;
    // The local time of day of the time stamp.
    explicit KXTimeEx(const KXDateTime& t) noexcept { FromKXDateTime(t, true); }
    explicit KXTimeEx(const VARIANT& variant) noexcept { FromVariant(variant); }
    explicit KXTimeEx(double oleDate) noexcept { FromVariant(oleDate); }
    explicit KXTimeEx(const KXString& text) { FromString(text); }
    KXTimeEx(const KXString& text, const KXString& format) { FromString(text, format); }
    explicit KXTimeEx(const KXDateAndTime& parts) noexcept { SetDateAndTime(parts); }

    KXTimeEx& operator=(const KXDateTime& t) noexcept {
        FromKXDateTime(t, true);
        return *this;
    }

    constexpr int32_t AsInt() const noexcept { return value_; }
    constexpr uint32_t AsUInt() const noexcept { return static_cast<uint32_t>(value_); }
    // 0 for the null time.
    int32_t AsSeconds() const noexcept { return value_ > 0 ? value_ / 1000 : 0; }
    int32_t AsMilliseconds() const noexcept { return value_ > 0 ? value_ : 0; }
    void SetTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) noexcept;
    constexpr bool IsNull() const noexcept { return value_ < 0; }
    void SetNull() noexcept { value_ = NULL_TIME; }

    // The parts whose mask bits are set; nothing for the null time.
    void GetDateAndTime(KXDateAndTime& parts) const noexcept;
    // With all four time bits the parts give the time; with some, each replaces its part (the null
    // time counting as midnight). A result past 23:59:59.999 is the null time.
    void SetDateAndTime(const KXDateAndTime& parts) noexcept;

    // Now in the local zone, or in UTC, with milliseconds.
    static KXTimeEx GetTheCurrentTime(bool local = true);

    // The time of day of the time stamp in the local zone or in UTC; 0 is the null time.
    bool FromKXDateTime(const KXDateTime& t, bool local) noexcept;
    // The time of day of an OLE date, to the nearest second; the day does not count.
    bool FromVariant(double oleDate) noexcept;
    bool FromVariant(const VARIANT& variant) noexcept;
    // Whether the result is not null; the empty text is the null time and true.
    bool FromString(const KXString& text);
    bool FromString(const KXString& text, const KXString& format);
    // False when the parts give no time of day.
    bool FromStructTM(const tm& time) noexcept;
    bool FromSystemTime(const SYSTEMTIME& time) noexcept;

    // Hour, minute and second; the daylight flag -1; other fields left as they are.
    bool AsStructTM(tm& time) const noexcept;
    // Hour, minute, second and milliseconds; other fields left as they are.
    bool AsSystemTime(SYSTEMTIME& time) const noexcept;
    // The null time gives VT_NULL; others VT_DATE of that time on 1899-12-30 (seconds only). The
    // variant's former contents are not freed.
    bool AsVariant(VARIANT& variant) const noexcept;

    // Into the caller's buffer of `size` units, cut to fit; the null time gives the empty text.
    void AsString(char16_t* buffer, uint32_t size, const KXString& format) const;
    void AsString(KXString& text, const KXString& format) const;
    void AsString(KXString& text) const { AsString(text, defaultFormat); }
    KXString AsString() const;

    // Clock arithmetic around midnight: hours to milliseconds; durations of a day or more, without
    // a unit, or on the null time change nothing.
    KXTimeEx& operator+=(const KXDurationEx& duration);
    KXTimeEx& operator-=(const KXDurationEx& duration);
    // One second.
    KXTimeEx& operator++();
    KXTimeEx& operator--();
    KXTimeEx operator++(int);
    KXTimeEx operator--(int);

    friend constexpr bool operator==(const KXTimeEx&, const KXTimeEx&) noexcept = default;
    friend constexpr auto operator<=>(const KXTimeEx&, const KXTimeEx&) noexcept = default;

protected:
    static constexpr int32_t NULL_TIME = -1;

    // The whole days the change passed over midnight, negative going back.
    int64_t AddOrSubstractAux(const KXDurationEx& duration, bool add);
    KXTimeEx& AddOrSubstract(const KXDurationEx& duration, bool add) {
        AddOrSubstractAux(duration, add);
        return *this;
    }

private:
    friend class KXDateTimeEx;

    int32_t value_;
};

inline constexpr KXTimeEx KXTimeEx::null{};
inline constexpr KXTimeEx KXTimeEx::minimum{0};
inline constexpr KXTimeEx KXTimeEx::maximum{86399999};

KXTimeEx operator+(KXTimeEx time, const KXDurationEx& duration);
KXTimeEx operator-(KXTimeEx time, const KXDurationEx& duration);
// Milliseconds between two times; the invalid duration when either is null.
KXDurationEx operator-(const KXTimeEx& a, const KXTimeEx& b);

std::wostream& operator<<(std::wostream& stream, const KXTimeEx& time);
// One line of at most 511 characters in the default form; a text that gives no time fails the
// stream.
std::wistream& operator>>(std::wistream& stream, KXTimeEx& time);
