/*
 * Implements a date packed into one integer and a time of day held as milliseconds since midnight,
 * with conversions to and from time stamps, OLE dates, C and Windows time structures and text.
 * Incoming values are generally reduced to parts, stored by SetDate or SetTime, and then judged by
 * IsValid or IsNull. Null is a legitimate value: several conversions accept it and report success,
 * so a true result does not prove that there is a date. Text goes through the shared Parse and
 * Format walks, and date arithmetic goes through a civil date and back. A time wraps at midnight
 * and hands the days it crossed to its caller.
 */
#include "KXDateEx.h"

#include <cmath>
#include <cstdint>
#include <istream>
#include <ostream>

#include "KXCalendarInternal.h"
#include "KXDateInternal.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDuration.h"
#include "KXException.h"
#include "OleAuto.h"

using namespace KXCalendar;

namespace {

// Both keywords stand for the local wall clock, not for UTC.
constexpr char16_t kSysDate[] = u"SYSDATE";
constexpr char16_t kSysTime[] = u"SYSTIME";
constexpr int64_t kSecondsPerDay = 86400;
// Time stamps beyond the packed years, far enough that the zone's offset cannot bring them back.
constexpr int64_t kFarestSeconds = int64_t{KXDateEx::maximumYear + 2} * 366 * kSecondsPerDay;

// The wall-clock seconds of a time stamp in the local zone or in UTC; false for one that lies far
// outside the packed years.
bool WallSeconds(const KXDateTime& t, bool local, int64_t& wall) {
    // The range is tested before the zone is asked, so an extreme stamp never reaches the offset
    // arithmetic.
    const int64_t seconds = t.GetTime_t();
    if (seconds < -kFarestSeconds || seconds > kFarestSeconds) {
        return false;
    }
    // The offset is UTC minus local time, so it is subtracted to get from UTC to the wall clock.
    wall = local ? seconds - KXTimeZone::GetOffset(KXTimeZone::GetLocalTimeZone(), t) : seconds;
    return true;
}

KXDateAndTime StartingParts(int32_t year, uint32_t month, uint32_t day) {
    return KXDateAndTime(year, month, day, 0, 0, 0, 0, 0, KXTimeZone());
}

// Milliseconds since 1970-01-01 on the local wall clock, or in UTC.
int64_t Now(bool local) {
    const int64_t utc = NowUTC();
    return local ? LocalWallTime(utc) : utc;
}

}  // namespace

// --- KXDateEx ---------------------------------------------------------------------------------------

KXDateEx::KXDateEx(const FILETIME& time) noexcept : value_(0) {
    // A file time that cannot be converted leaves the date at 0, which IsValid refuses.
    SYSTEMTIME st{};
    if (FileTimeToSystemTime(&time, &st)) {
        FromSystemTime(st);
    }
}

void KXDateEx::SetDate(int32_t year, uint32_t month, uint32_t day) noexcept {
    // The day takes the low 5 bits, the month the next 4 and the year the rest: 2024-02-29 is 2024
    // * 512 + 2 * 32 + 29 = 1036381. Nothing is validated, and excess bits are cut, so month 17
    // would be stored as 1; SetDateAndTime therefore tests the ranges before it calls this. The
    // year is shifted as unsigned because it may be negative.
    value_ = static_cast<int32_t>(static_cast<uint32_t>(year) << 9 | (month & 15) << 5 | (day & 31));
}

bool KXDateEx::IsValid() const noexcept {
    // The month is tested before GetDaysInMonth is called with it.
    return value_ != 0 && Month() >= 1 && Month() <= 12 && Day() >= 1 &&
           Day() <= GetDaysInMonth(Year(), Month());
}

void KXDateEx::GetDateAndTime(KXDateAndTime& parts) const noexcept {
    // The mask is the caller's request: it must be set beforehand, and parts without their bit are
    // left alone.
    if (parts.mask & KXDateAndTime::YearBit) {
        parts.year = Year();
    }
    if (parts.mask & KXDateAndTime::MonthBit) {
        parts.month = Month();
    }
    if (parts.mask & KXDateAndTime::DayBit) {
        parts.day = Day();
    }
}

bool KXDateEx::SetDateAndTime(const KXDateAndTime& parts) noexcept {
    // A part that does not fit keeps its current value and makes the result false, but the others
    // are still stored. True means only that each part is in its own range: February 31 passes
    // here and needs IsValid to be caught.
    bool fits = true;
    int32_t year = Year();
    uint32_t month = Month();
    uint32_t day = Day();
    const auto take = [&](uint32_t bit, bool fitting, auto& part, auto value) {
        if (parts.mask & bit) {
            if (fitting) {
                part = value;
            } else {
                fits = false;
            }
        }
    };
    take(KXDateAndTime::YearBit, YearFits(parts.year), year, parts.year);
    take(KXDateAndTime::MonthBit, parts.month <= 12, month, parts.month);
    take(KXDateAndTime::DayBit, parts.day <= 31, day, parts.day);
    SetDate(year, month, day);
    return fits;
}

uint32_t KXDateEx::GetDaysInMonth(int32_t year, uint32_t month) noexcept {
    return orvwin::DaysInMonth(year, month);
}

int64_t KXDateEx::DayCount() const noexcept {
    // Needs a valid date; the callers here test that first.
    return DaysOf(Civil{Year(), Month(), Day()});
}

uint32_t KXDateEx::GetWeekDay() const noexcept {
    if (!IsValid()) {
        return 0;
    }
    // 1970-01-01 was a Thursday.
    return static_cast<uint32_t>((DayCount() % 7 + 11) % 7);
}

uint32_t KXDateEx::GetYearDay() const noexcept {
    if (!IsValid()) {
        return 0;
    }
    // January 1 is day 1, which leaves 0 to mean an invalid date.
    return static_cast<uint32_t>(DayCount() - DaysOf(Civil{Year(), 1, 1}) + 1);
}

uint32_t KXDateEx::GetYearWeek() const noexcept {
    if (!IsValid()) {
        return 0;
    }
    // Weeks start on Monday, and days before the year's first Monday are in week 0. Sunday
    // 2023-01-01 has day 0 and fromMonday 6, so 1 / 7 = 0; the Monday after it gives 8 / 7 = 1.
    const uint32_t day = GetYearDay() - 1;
    const uint32_t fromMonday = (GetWeekDay() + 6) % 7;
    return (day + 7 - fromMonday) / 7;
}

KXDateEx KXDateEx::GetCurrentDate(bool local) {
    KXDateEx today;
    Pack(CivilOf(FloorDiv(Now(local), kMsPerDay)), today);
    return today;
}

bool KXDateEx::FromKXDateTime(const KXDateTime& t, bool local) noexcept {
    // Clearing first means that each failure below leaves a null date, since Pack writes only on
    // success.
    SetNull();
    if (t.IsNull()) {
        return true;
    }
    int64_t wall = 0;
    // Flooring puts second -1 on 1969-12-31 instead of 1970-01-01.
    return WallSeconds(t, local, wall) && Pack(CivilOf(FloorDiv(wall, kSecondsPerDay)), *this);
}

bool KXDateEx::FromVariant(double oleDate) noexcept {
    SetNull();
    // An OLE date with no whole days is a bare time of day, so 0.75 gives a null date and success.
    // OLE day 0 itself, 1899-12-30, reads as null for the same reason.
    if (std::trunc(oleDate) == 0) {
        return true;
    }
    SYSTEMTIME st{};
    return VariantTimeToSystemTime(oleDate, &st) && FromSystemTime(st);
}

bool KXDateEx::FromVariant(const VARIANT& variant) noexcept {
    SetNull();
    // The lambda's double argument selects the other overload; a VT_NULL variant never reaches it
    // and leaves the date null with a true result.
    return TakeVariantDate(variant, [&](double date) { return FromVariant(date); });
}

bool KXDateEx::FromString(const KXString& text) {
    return FromString(text, defaultFormat);
}

bool KXDateEx::FromString(const KXString& text, const KXString& format) {
    SetNull();
    const char16_t* p = nullptr;
    uint32_t length = 0;
    switch (KindOfText(text, kSysDate, p, length)) {
        case TextKind::Keyword:
            *this = GetCurrentDate(true);
            return true;
        case TextKind::Empty:
            return true;
        default:
            break;
    }
    Parsed parsed;
    // Month and day start at 1 so that a text ending early still names a date: "2024" read with
    // "%Y-%m-%d" is 2024-01-01.
    parsed.parts = StartingParts(0, 1, 1);
    if (Parse(p, length, format, Dialect::Date, parsed) == ParseResult::Unreadable) {
        return false;
    }
    // All date bits are forced on, so the starting values count for parts the text did not give.
    // Parse alone would mark only the ones it read.
    parsed.parts.mask = KXDateAndTime::DateBits;
    // An impossible date such as 2023-02-30 is stored before IsValid refuses it, so after a false
    // result the object is not necessarily null.
    return SetDateAndTime(parsed.parts) && IsValid();
}

bool KXDateEx::FromStructTM(const tm& time) noexcept {
    // Widened before adding, because tm_year near the top of int would overflow.
    const int64_t year = int64_t{time.tm_year} + 1900;
    if (!YearFits(year)) {
        SetNull();
        return false;
    }
    SetDate(static_cast<int32_t>(year), static_cast<uint32_t>(time.tm_mon + 1),
            static_cast<uint32_t>(time.tm_mday));
    return IsValid();
}

bool KXDateEx::FromSystemTime(const SYSTEMTIME& time) noexcept {
    // The date is stored even when the result is false, so a caller has to look at the result or
    // at IsValid.
    SetDate(time.wYear, time.wMonth, time.wDay);
    return IsValid();
}

bool KXDateEx::AsStructTM(tm& time) const noexcept {
    if (!IsValid()) {
        return false;
    }
    // A value of -1 lets the time conversion decide whether daylight saving applies. Only the date
    // fields are set with it; the hours, minutes and seconds stay the caller's.
    time.tm_isdst = -1;
    time.tm_year = Year() - 1900;
    time.tm_mon = static_cast<int>(Month()) - 1;
    time.tm_mday = static_cast<int>(Day());
    return true;
}

bool KXDateEx::AsSystemTime(SYSTEMTIME& time) const noexcept {
    // Limits the year to 1601 through 9999, the range Windows file times and OLE dates work with
    // at the two ends. The weekday and time fields are not written, so callers pass a zeroed
    // structure to get midnight.
    if (!IsValid() || Year() < 1601 || Year() > 9999) {
        return false;
    }
    time.wYear = static_cast<uint16_t>(Year());
    time.wMonth = static_cast<uint16_t>(Month());
    time.wDay = static_cast<uint16_t>(Day());
    return true;
}

bool KXDateEx::AsFileTime(FILETIME& time) const noexcept {
    SYSTEMTIME st{};
    return AsSystemTime(st) && SystemTimeToFileTime(&st, &time);
}

bool KXDateEx::AsVariant(VARIANT& variant) const noexcept {
    // Null succeeds as VT_NULL, whereas an invalid date that is not null fails and leaves the
    // variant untouched.
    if (IsNull()) {
        SetVariantNull(variant);
        return true;
    }
    SYSTEMTIME st{};
    return AsSystemTime(st) && SetVariantDate(variant, st);
}

KXDateTime KXDateEx::AsKXDateTime(const KXTimeZone& zone) const {
    // Zeroed so that the time fields, which AsStructTM does not set, mean midnight in the given
    // zone. An invalid date or a failed conversion gives a default KXDateTime.
    tm midnight{};
    if (!AsStructTM(midnight)) {
        return KXDateTime();
    }
    const int64_t instant = KXMkTime(midnight, zone);
    return instant == KXMkTimeError ? KXDateTime() : KXDateTime(instant);
}

void KXDateEx::AsString(char16_t* buffer, uint32_t size, const KXString& format) const {
    KXDateAndTime parts;
    // The mask has to be set before GetDateAndTime, which fills only the parts it names.
    parts.mask = KXDateAndTime::DateBits;
    GetDateAndTime(parts);
    if (IsNull()) {
        FormatInto(buffer, size, u"", Dialect::Date, Rendered{parts, 0, 0});
        return;
    }
    FormatInto(buffer, size, format, Dialect::Date, Rendered{parts, GetYearWeek(), 0});
}

void KXDateEx::AsString(KXString& text, const KXString& format) const {
    if (IsNull()) {
        text.Clear();
        return;
    }
    KXDateAndTime parts;
    parts.mask = KXDateAndTime::DateBits;
    GetDateAndTime(parts);
    text = FormatText(format, Dialect::Date, Rendered{parts, GetYearWeek(), 0});
}

KXString KXDateEx::AsString() const {
    KXString text;
    AsString(text);
    return text;
}

KXDateEx& KXDateEx::AddOrSubstract(const KXDurationEx& duration, bool add) {
    const KXDurationEx::Unit unit = duration.GetUnit();
    // Units shorter than a day do not move a date, even if the duration adds up to several days.
    // Invalid operands are ignored without an error.
    if (!duration.IsValid() || duration.GetDuration() == 0 || unit > KXDurationEx::Day || !IsValid()) {
        return *this;
    }
    // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart.
    const int64_t value = add ? duration.GetDuration() : -int64_t{duration.GetDuration()};
    Civil date{Year(), Month(), Day()};
    Move(date, unit, value);
    // The result is packed aside so that the throw leaves this date unchanged; the exception
    // carries that unmoved date.
    KXDateEx result;
    if (!Pack(date, result)) {
        throw KXDateExceptionEx(KXDateTimeEx(*this, KXTimeEx::null, KXTimeZone()));
    }
    *this = result;
    return *this;
}

KXDateEx& KXDateEx::operator+=(int32_t days) {
    return AddOrSubstract(KXDurationEx(days, KXDurationEx::Day), true);
}

KXDateEx& KXDateEx::operator-=(int32_t days) {
    return AddOrSubstract(KXDurationEx(days, KXDurationEx::Day), false);
}

KXDateEx KXDateEx::operator++(int) {
    const KXDateEx before = *this;
    ++*this;
    return before;
}

KXDateEx KXDateEx::operator--(int) {
    const KXDateEx before = *this;
    --*this;
    return before;
}

KXDateEx operator+(KXDateEx date, const KXDurationEx& duration) {
    return date += duration;
}

KXDateEx operator-(KXDateEx date, const KXDurationEx& duration) {
    return date -= duration;
}

KXDateEx operator+(KXDateEx date, int32_t days) {
    return date += days;
}

KXDateEx operator-(KXDateEx date, int32_t days) {
    return date -= days;
}

KXDurationEx operator-(const KXDateEx& a, const KXDateEx& b) {
    if (!a.IsValid() || !b.IsValid()) {
        return KXDurationEx::invalid_;
    }
    const int64_t days = a.DayCount() - b.DayCount();
    // A difference too large for a duration is reported as invalid instead of being cut.
    if (days < KXDurationEx::minimum_ || days > KXDurationEx::maximum_) {
        return KXDurationEx::invalid_;
    }
    return KXDurationEx(days, KXDurationEx::Day);
}

std::wostream& operator<<(std::wostream& stream, const KXDateEx& date) {
    return stream << date.AsString();
}

std::wistream& operator>>(std::wistream& stream, KXDateEx& date) {
    KXString line;
    // Takes a line, not a word, so texts containing blanks can be read. When no line is read the
    // date is not touched; when the text is refused, the failure appears as failbit.
    if (KXDateText::ReadLine(stream, 511, line) && !date.FromString(line)) {
        stream.setstate(std::ios_base::failbit);
    }
    return stream;
}

// --- KXTimeEx ---------------------------------------------------------------------------------------

KXTimeEx::KXTimeEx(const FILETIME& time) noexcept : value_(NULL_TIME) {
    SYSTEMTIME st{};
    if (FileTimeToSystemTime(&time, &st)) {
        FromSystemTime(st);
    }
}

void KXTimeEx::SetTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) noexcept {
    // Computed in 64 bits so that huge parts cannot wrap into a plausible time. Only the total is
    // checked: 0 hours and 90 minutes become 01:30, while 24:00:00 and 23:59:60 both reach
    // 86400000 and give null.
    const uint64_t total = ((uint64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
    value_ = total < static_cast<uint64_t>(kMsPerDay) ? static_cast<int32_t>(total) : NULL_TIME;
}

void KXTimeEx::GetDateAndTime(KXDateAndTime& parts) const noexcept {
    // A null time leaves the parts as the caller had them.
    if (IsNull()) {
        return;
    }
    if (parts.mask & KXDateAndTime::HourBit) {
        parts.hour = static_cast<uint32_t>(value_ / 3600000);
    }
    if (parts.mask & KXDateAndTime::MinuteBit) {
        parts.minute = static_cast<uint32_t>(value_ / 60000 % 60);
    }
    if (parts.mask & KXDateAndTime::SecondBit) {
        parts.second = static_cast<uint32_t>(value_ / 1000 % 60);
    }
    if (parts.mask & KXDateAndTime::MilliSecondBit) {
        parts.millisecond = static_cast<uint32_t>(value_ % 1000);
    }
}

void KXTimeEx::SetDateAndTime(const KXDateAndTime& parts) noexcept {
    if ((parts.mask & KXDateAndTime::TimeBits) == 0) {
        return;
    }
    KXDateAndTime merged = parts;
    // Parts missing from the mask are filled from the current time, or from midnight when it is
    // null. Setting only minute 45 on 10:20:30 gives 10:45:30.
    if ((parts.mask & KXDateAndTime::TimeBits) != KXDateAndTime::TimeBits) {
        KXDateAndTime current;
        // Requests exactly the parts the caller did not supply, and keep copies the same ones.
        current.mask = KXDateAndTime::TimeBits & ~parts.mask;
        KXTimeEx(IsNull() ? 0 : value_).GetDateAndTime(current);
        const auto keep = [&](uint32_t bit, uint32_t& field, uint32_t value) {
            if (current.mask & bit) {
                field = value;
            }
        };
        keep(KXDateAndTime::HourBit, merged.hour, current.hour);
        keep(KXDateAndTime::MinuteBit, merged.minute, current.minute);
        keep(KXDateAndTime::SecondBit, merged.second, current.second);
        keep(KXDateAndTime::MilliSecondBit, merged.millisecond, current.millisecond);
    }
    SetTime(merged.hour, merged.minute, merged.second, merged.millisecond);
}

KXTimeEx KXTimeEx::GetTheCurrentTime(bool local) {
    const int64_t now = Now(local);
    // The floored remainder lies between 0 and 86399999 even for a clock before 1970.
    return KXTimeEx(static_cast<int32_t>(now - FloorDiv(now, kMsPerDay) * kMsPerDay));
}

bool KXTimeEx::FromKXDateTime(const KXDateTime& t, bool local) noexcept {
    SetNull();
    if (t.IsNull()) {
        return true;
    }
    int64_t wall = 0;
    if (!WallSeconds(t, local, wall)) {
        return false;
    }
    // Second -1 floors to day -1 and leaves 86399, which is 23:59:59. Time stamps hold whole
    // seconds, so the milliseconds are 0.
    value_ = static_cast<int32_t>((wall - FloorDiv(wall, kSecondsPerDay) * kSecondsPerDay) * 1000);
    return true;
}

bool KXTimeEx::FromVariant(double oleDate) noexcept {
    SetNull();
    SYSTEMTIME st{};
    // Unlike the date, a zero whole part is no special case here: 0.0 is midnight and 0.75 is
    // 18:00.
    return VariantTimeToSystemTime(oleDate, &st) && FromSystemTime(st);
}

bool KXTimeEx::FromVariant(const VARIANT& variant) noexcept {
    SetNull();
    return TakeVariantDate(variant, [&](double date) { return FromVariant(date); });
}

bool KXTimeEx::FromString(const KXString& text) {
    return FromString(text, defaultFormat);
}

bool KXTimeEx::FromString(const KXString& text, const KXString& format) {
    SetNull();
    const char16_t* p = nullptr;
    uint32_t length = 0;
    switch (KindOfText(text, kSysTime, p, length)) {
        case TextKind::Keyword:
            *this = GetTheCurrentTime(true);
            return true;
        case TextKind::Empty:
            return true;
        default:
            break;
    }
    Parsed parsed;
    if (Parse(p, length, format, Dialect::Time, parsed) == ParseResult::Unreadable) {
        return false;
    }
    // With all time bits set, SetDateAndTime takes the parts as they stand and never consults the
    // current time. A total of a day or more, such as hour 25, turns into null and so into a false
    // result.
    parsed.parts.mask = KXDateAndTime::TimeBits;
    SetDateAndTime(parsed.parts);
    return !IsNull();
}

bool KXTimeEx::FromStructTM(const tm& time) noexcept {
    // Negative fields are refused before the casts, which would turn them into huge unsigned
    // numbers.
    if (time.tm_hour < 0 || time.tm_min < 0 || time.tm_sec < 0) {
        SetNull();
        return false;
    }
    SetTime(static_cast<uint32_t>(time.tm_hour), static_cast<uint32_t>(time.tm_min),
            static_cast<uint32_t>(time.tm_sec), 0);
    return !IsNull();
}

bool KXTimeEx::FromSystemTime(const SYSTEMTIME& time) noexcept {
    SetTime(time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return !IsNull();
}

bool KXTimeEx::AsStructTM(tm& time) const noexcept {
    if (IsNull()) {
        return false;
    }
    time.tm_isdst = -1;
    // For example 37230000 gives 10, then 620 % 60 = 20, then 37230 % 60 = 30, which is 10:20:30.
    // The date fields are left alone.
    time.tm_hour = value_ / 3600000;
    time.tm_min = value_ / 60000 % 60;
    time.tm_sec = value_ / 1000 % 60;
    return true;
}

bool KXTimeEx::AsSystemTime(SYSTEMTIME& time) const noexcept {
    if (IsNull()) {
        return false;
    }
    time.wHour = static_cast<uint16_t>(value_ / 3600000);
    time.wMinute = static_cast<uint16_t>(value_ / 60000 % 60);
    time.wSecond = static_cast<uint16_t>(value_ / 1000 % 60);
    time.wMilliseconds = static_cast<uint16_t>(value_ % 1000);
    return true;
}

bool KXTimeEx::AsVariant(VARIANT& variant) const noexcept {
    if (IsNull()) {
        SetVariantNull(variant);
        return true;
    }
    // 1899-12-30 is day 0 of OLE dates, so the variant holds only the fraction of a day: 18:00
    // becomes 0.75. Reading such a variant as a KXDateEx gives null.
    SYSTEMTIME st = KXSystemTime(1899, 12, 0, 30, 0, 0, 0, 0);
    return AsSystemTime(st) && SetVariantDate(variant, st);
}

void KXTimeEx::AsString(char16_t* buffer, uint32_t size, const KXString& format) const {
    KXDateAndTime parts;
    parts.mask = KXDateAndTime::TimeBits;
    GetDateAndTime(parts);
    FormatInto(buffer, size, IsNull() ? KXString() : format, Dialect::Time, Rendered{parts, 0, 0});
}

void KXTimeEx::AsString(KXString& text, const KXString& format) const {
    if (IsNull()) {
        text.Clear();
        return;
    }
    KXDateAndTime parts;
    parts.mask = KXDateAndTime::TimeBits;
    GetDateAndTime(parts);
    text = FormatText(format, Dialect::Time, Rendered{parts, 0, 0});
}

KXString KXTimeEx::AsString() const {
    KXString text;
    AsString(text);
    return text;
}

int64_t KXTimeEx::AddOrSubstractAux(const KXDurationEx& duration, bool add) {
    // Durations counted in days or longer units leave the time alone and report no carry.
    if (IsNull() || !duration.IsValid() || duration.GetDuration() == 0 ||
        duration.GetUnit() <= KXDurationEx::Day) {
        return 0;
    }
    const int64_t milliseconds = duration.AsMilliSeconds();
    const int64_t total = int64_t{value_} + (add ? milliseconds : -milliseconds);
    // Splits the sum into days crossed and a time within the day. 23:00 plus 2 hours is 90000000
    // ms: the time becomes 01:00 and 1 is returned. 01:00 minus 2 hours is -3600000 ms: flooring
    // gives -1 day and 23:00.
    const int64_t days = FloorDiv(total, kMsPerDay);
    value_ = static_cast<int32_t>(total - days * kMsPerDay);
    return days;
}

KXTimeEx& KXTimeEx::operator+=(const KXDurationEx& duration) {
    return AddOrSubstract(duration, true);
}

KXTimeEx& KXTimeEx::operator-=(const KXDurationEx& duration) {
    return AddOrSubstract(duration, false);
}

KXTimeEx& KXTimeEx::operator++() {
    // The step is one second, although the time is stored in milliseconds.
    return AddOrSubstract(KXDurationEx(1, KXDurationEx::Second), true);
}

KXTimeEx& KXTimeEx::operator--() {
    return AddOrSubstract(KXDurationEx(1, KXDurationEx::Second), false);
}

KXTimeEx KXTimeEx::operator++(int) {
    const KXTimeEx before = *this;
    ++*this;
    return before;
}

KXTimeEx KXTimeEx::operator--(int) {
    const KXTimeEx before = *this;
    --*this;
    return before;
}

KXTimeEx operator+(KXTimeEx time, const KXDurationEx& duration) {
    return time += duration;
}

KXTimeEx operator-(KXTimeEx time, const KXDurationEx& duration) {
    return time -= duration;
}

KXDurationEx operator-(const KXTimeEx& a, const KXTimeEx& b) {
    if (a.IsNull() || b.IsNull()) {
        return KXDurationEx::invalid_;
    }
    // The difference is signed and does not wrap at midnight: 01:00 minus 23:00 is -79200000 ms,
    // that is -22 hours.
    return KXDurationEx(int64_t{a.AsInt()} - b.AsInt(), KXDurationEx::MilliSecond);
}

std::wostream& operator<<(std::wostream& stream, const KXTimeEx& time) {
    return stream << time.AsString();
}

std::wistream& operator>>(std::wistream& stream, KXTimeEx& time) {
    KXString line;
    // Handles the stream as the date operator does, including failbit for a text that gives no
    // time.
    if (KXDateText::ReadLine(stream, 511, line) && !time.FromString(line)) {
        stream.setstate(std::ios_base::failbit);
    }
    return stream;
}

// --- Text to dates and times --------------------------------------------------------------------------

KXDateEx KXString::AsKXDateEx(bool* success) const {
    KXDateEx date;
    // A blank text counts as read and gives a null date, so success does not mean that the date is
    // valid. The caller may pass a null pointer when the outcome does not matter.
    const bool read = date.FromString(*this);
    if (success) {
        *success = read;
    }
    return date;
}

KXTimeEx KXString::AsKXTimeEx(bool* success) const {
    KXTimeEx time;
    // After a failed read the returned time is null, because FromString clears it first and stores
    // nothing for an impossible one.
    const bool read = time.FromString(*this);
    if (success) {
        *success = read;
    }
    return time;
}
