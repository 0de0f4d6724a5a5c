// The full date-time of the library: a KXDateEx and a KXTimeEx side by side, either of which may be
// null, so that one value carries a date, a time of day, or both. With both it is an instant, kept
// in UTC: whatever takes a zone converts between that instant and the zone's wall-clock time, with
// the zone's daylight-saving rules for the years 1601 to 9999 and its standard offset outside them.
// A date alone or a time alone is never converted.
//
// Wall-clock time is read with the offset in force at that wall time: one that the change to
// daylight time skips lies that long after the change, and of one that the change back repeats the
// first (daylight) occurrence is meant.
//
// Text forms take the directives of KXDateEx and KXTimeEx; %z or %Z is the zone's offset ("+02:00",
// "Z" for none), which on input must stand apart from the number before it ("12:00:00 +01:00") and
// makes the text an instant of that offset whatever the zone.
#pragma once

#include <time.h>

#include <compare>
#include <cstdint>
#include <iosfwd>

#include "KXDateEx.h"
#include "KXDuration.h"
#include "KXError.h"
#include "KXString.h"
#include "KXTimeZone.h"

class KXDateTime;
struct VARIANT;

class KXDateTimeEx {
public:
    static const KXDateTimeEx null;
    static const KXDateTimeEx minimum;  // -4194303-01-01 00:00:00.000
    static const KXDateTimeEx maximum;  // 4194303-12-31 23:59:59.999

    static constexpr char16_t formatNone[] = u"";
    static constexpr char16_t formatDate[] = u"%Y/%m/%d";
    static constexpr char16_t formatTime[] = u"%H:%M:%S";
    static constexpr char16_t formatDateTime[] = u"%Y/%m/%d %H:%M:%S";
    static constexpr char16_t formatTimeMs[] = u"%H:%M:%S.%L";
    static constexpr char16_t formatDateTimeMs[] = u"%Y/%m/%d %H:%M:%S.%L";

    // The date and time read as wall-clock time of the zone; no arguments give the null value.
    KXDateTimeEx(const KXDateEx& date = KXDateEx::null, const KXTimeEx& time = KXTimeEx::null,
                 const KXTimeZone& zone = localTimeZone_);
    // The date in the high 32 bits, the time in the low ones.
    constexpr explicit KXDateTimeEx(int64_t packed) noexcept
        : time_(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed)))),
          date_(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(packed) >> 32))) {}
    // A date alone.
    KXDateTimeEx(int32_t year, uint32_t month, uint32_t day) noexcept : date_(year, month, day) {}
    // A time alone.
    KXDateTimeEx(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) noexcept
        : time_(hour, minute, second, millisecond) {}
    // Wall-clock date and time in the zone.
    KXDateTimeEx(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                 uint32_t millisecond, const KXTimeZone& zone);
    explicit KXDateTimeEx(const KXDateAndTime& parts) { SetDateAndTime(parts); }
    KXDateTimeEx(const KXDateTime& t, bool local) { FromKXDateTime(t, local); }
    KXDateTimeEx(const VARIANT& variant, const KXTimeZone& zone) { FromVariant(variant, zone); }
    KXDateTimeEx(double oleDate, const KXTimeZone& zone) { FromVariant(oleDate, zone); }
    KXDateTimeEx(const tm& time, const KXTimeZone& zone) { FromStructTM(time, zone); }
    KXDateTimeEx(const SYSTEMTIME& time, const KXTimeZone& zone) { FromSystemTime(time, zone); }
    // A UTC file time; null when it has no calendar form.
    explicit KXDateTimeEx(const FILETIME& time);
    // A text that gives no valid value throws KXDateExceptionEx with the error's text.
    KXDateTimeEx(const KXString& text, const KXTimeZone& zone);
    KXDateTimeEx(const KXString& text, const KXString& format, const KXTimeZone& zone);

    // The UTC date and time of the time stamp.
    KXDateTimeEx& operator=(const KXDateTime& t) {
        FromKXDateTime(t, false);
        return *this;
    }

    constexpr int64_t AsInt64() const noexcept {
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(date_.AsInt())) << 32 |
                                    static_cast<uint32_t>(time_.AsInt()));
    }

    bool HasDate() const noexcept { return !date_.IsNull(); }
    bool HasTime() const noexcept { return !time_.IsNull(); }
    bool IsOnlyDate() const noexcept { return HasDate() && !HasTime(); }
    bool IsOnlyTime() const noexcept { return !HasDate() && HasTime(); }
    bool IsDateAndTime() const noexcept { return HasDate() && HasTime(); }
    void SetDateNull() noexcept { date_.SetNull(); }
    void SetTimeNull() noexcept { time_.SetNull(); }
    void SetNull() noexcept {
        date_.SetNull();
        time_.SetNull();
    }
    // No date and the time exactly -1.
    bool IsNull() const noexcept { return date_.IsNull() && time_.AsInt() == -1; }
    // A valid date when there is one, a time of day (not past 23:59:59.999) when there is one, and
    // not the null value.
    bool IsValid() const noexcept;

    // Now in UTC, with milliseconds.
    static KXDateTimeEx GetCurrentDateTime();
    // The default form of the parts present, or "%Y/%m/%d %H:%M:%S" when `full`.
    const char16_t* GetDefaultFormat(bool full, bool withMilliseconds) const noexcept;

    friend bool operator==(const KXDateTimeEx&, const KXDateTimeEx&) noexcept = default;
    // By date, then by time; a missing time sorts first.
    friend std::strong_ordering operator<=>(const KXDateTimeEx& a, const KXDateTimeEx& b) noexcept {
        if (auto order = a.date_ <=> b.date_; order != 0) {
            return order;
        }
        return a.time_ <=> b.time_;
    }

    // This value read as wall-clock time of the zone becomes the UTC instant. A value without a
    // date or a time, or not valid, stays as it is. False, with the value unchanged, when the
    // instant lies outside the years of KXDateEx.
    bool ConvertToUTC(const KXTimeZone& zone);
    // This UTC instant becomes the zone's wall-clock time; the same exceptions.
    bool ConvertFromUTCTo(const KXTimeZone& zone);

    // The parts the mask selects; with the wall-clock bit, of the wall-clock time in the record's
    // zone. Parts that are missing are left as they are.
    void GetDateAndTime(KXDateAndTime& parts) const;
    // The parts the mask selects replace those of this value (a missing time starts at midnight);
    // with the wall-clock bit the result is read in the record's zone. False when a part did not
    // fit or the result has no instant.
    bool SetDateAndTime(const KXDateAndTime& parts);

    // Date and time, wall-clock time of the zone (the week day does not count); false when they
    // give no valid value.
    bool FromSystemTime(const SYSTEMTIME& time, const KXTimeZone& zone);
    bool FromStructTM(const tm& time, const KXTimeZone& zone);
    // Local: the date of the time stamp in the local zone, alone. Otherwise the UTC date and time.
    // 0 is the null value.
    bool FromKXDateTime(const KXDateTime& t, bool local);
    // An OLE date: a whole part of 0 is a time alone, no fraction a date alone, otherwise the date
    // and time of day read in the zone. 0.0 gives the null value and false.
    bool FromVariant(double oleDate, const KXTimeZone& zone);
    // VT_NULL is the null value; other types are changed to VT_DATE first.
    bool FromVariant(const VARIANT& variant, const KXTimeZone& zone);

    // The wall-clock date and time in the zone (a date alone at midnight), years 1601 to 9999.
    bool AsSystemTime(SYSTEMTIME& time, const KXTimeZone& zone) const;
    // The null value gives VT_NULL; a time alone VT_DATE on 1899-12-30; others VT_DATE of the
    // wall-clock time in the zone (seconds only). The variant's former contents are not freed.
    bool AsVariant(VARIANT& variant, const KXTimeZone& zone) const;
    bool AsFileTime(FILETIME& time) const;
    // The wall-clock time in the zone (a date alone at midnight); the tm is cleared first, its
    // daylight flag -1. False without a date.
    bool AsStructTM(tm& time, const KXTimeZone& zone) const;
    // The instant, or midnight in the zone of a date alone, in whole seconds (rounded down); the
    // null time stamp 0 without a date or when not valid.
    KXDateTime AsKXDateTime(const KXTimeZone& zone) const;

    // The stored date or time when the zone is UTC or the value is not an instant; otherwise that
    // of the wall-clock time in the zone.
    KXDateEx GetDate(const KXTimeZone& zone) const;
    KXTimeEx GetTime(const KXTimeZone& zone) const;
    uint32_t GetWeekDay(const KXTimeZone& zone) const;
    uint32_t GetYearDay(const KXTimeZone& zone) const;
    uint32_t GetYearWeek(const KXTimeZone& zone) const;

    // Core error 8 for a text that does not fit the format, 9 for one that gives no valid value; the
    // value keeps what was read. Leading blanks are skipped; the empty text is the null value and
    // "SYSDATE" now.
    KXErrorID FromString(const KXString& text, const KXString& format, const KXTimeZone& zone);
    KXErrorID FromString(const KXString& text, const KXTimeZone& zone);
    // A value that is not valid gives the empty text. The buffer form cuts the text to fit.
    KXErrorID AsString(char16_t* buffer, uint32_t size, const KXString& format, const KXTimeZone& zone) const;
    KXErrorID AsString(KXString& text, const KXString& format, const KXTimeZone& zone) const;
    // With the default form of the parts present.
    KXErrorID AsString(KXString& text, const KXTimeZone& zone) const;
    KXString AsString(const KXTimeZone& zone) const;

    // Days, weeks, months and years move an instant's wall-clock date in the local zone and keep its
    // time of day there across daylight-saving changes; hours and finer move the instant (a time
    // alone wraps around midnight). Durations without a unit and values that are not valid change
    // nothing. A result outside the years of KXDateEx throws KXDateExceptionEx with the value
    // unchanged.
    KXDateTimeEx& operator+=(const KXDurationEx& duration) { return AddOrSubstract(duration, true); }
    KXDateTimeEx& operator-=(const KXDurationEx& duration) { return AddOrSubstract(duration, false); }
    // One second.
    KXDateTimeEx& operator++();
    KXDateTimeEx& operator--();
    KXDateTimeEx operator++(int);
    KXDateTimeEx operator--(int);

protected:
    // The machine's zone and UTC as the process found them at load.
    static const KXTimeZone localTimeZone_;
    static const KXTimeZone utcTimeZone_;

    // Local minus UTC time of the zone at this instant, in seconds; 0 without a date or a time.
    int32_t GetOffset(const KXTimeZone& zone) const;
    KXDateTimeEx& AddOrSubstract(const KXDurationEx& duration, bool add);
    // One conversion by the zone's rules, for the years 1601 to 9999; a UTC zone copies.
    static bool ConvertFromUTCTo(const KXTimeZone& zone, const SYSTEMTIME& utc, SYSTEMTIME& local);
    static bool ConvertToUTC(const KXTimeZone& zone, const SYSTEMTIME& local, SYSTEMTIME& utc);

private:
    friend class KXString;
    friend KXDurationEx operator-(const KXDateTimeEx& a, const KXDateTimeEx& b);

    struct Parts {};
    constexpr KXDateTimeEx(Parts, KXDateEx date, KXTimeEx time) noexcept : time_(time), date_(date) {}

    static bool IsUTC(const KXTimeZone& zone) noexcept { return zone == utcTimeZone_; }
    // Milliseconds since 1970-01-01 of a valid date and time.
    int64_t Milliseconds() const noexcept;
    // False, with the value unchanged, when the year has no packed form.
    bool SetMilliseconds(int64_t milliseconds) noexcept;

    KXTimeEx time_;
    KXDateEx date_;
};

inline constexpr KXDateTimeEx KXDateTimeEx::null{Parts{}, KXDateEx::null, KXTimeEx::null};
inline constexpr KXDateTimeEx KXDateTimeEx::minimum{Parts{}, KXDateEx::minimum, KXTimeEx::minimum};
inline constexpr KXDateTimeEx KXDateTimeEx::maximum{Parts{}, KXDateEx::maximum, KXTimeEx::maximum};

KXDateTimeEx operator+(KXDateTimeEx t, const KXDurationEx& duration);
KXDateTimeEx operator-(KXDateTimeEx t, const KXDurationEx& duration);
// Both times alone: milliseconds. Both dates alone: days. Otherwise seconds (rounded to the
// nearest, halves away from zero) between the instants, a date alone counting from its midnight
// UTC; the invalid duration when either has no date or the seconds pass the duration's range.
KXDurationEx operator-(const KXDateTimeEx& a, const KXDateTimeEx& b);

// The default form in the local zone.
std::wostream& operator<<(std::wostream& stream, const KXDateTimeEx& t);
// One line of at most 511 characters in "%Y/%m/%d %H:%M:%S" and the local zone; a text that gives
// no valid value fails the stream.
std::wistream& operator>>(std::wistream& stream, KXDateTimeEx& t);
