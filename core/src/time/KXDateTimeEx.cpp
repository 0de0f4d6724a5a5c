/*
 * Keeps a calendar date and a time of day side by side, either of which may be missing, and treats
 * a value that has both as an instant in UTC. Wall-clock input is shifted to UTC as it is stored,
 * through SetDateAndTime and ConvertToUTC, and shifted back on a copy when parts or text are asked
 * for. A date alone or a time alone is not shifted. The shifts run over a count of milliseconds
 * since 1970, which Milliseconds builds and SetMilliseconds splits again. Windows supplies the
 * zone rules for the years 1601 to 9999; outside them the zone's standard offset stands in.
 */
#include "KXDateTimeEx.h"

#include <cmath>
#include <istream>
#include <limits>
#include <ostream>

#include "KXCalendarInternal.h"
#include "KXDateInternal.h"
#include "KXDateTime.h"
#include "KXException.h"
#include "OleAuto.h"

using namespace KXCalendar;

namespace {

constexpr char16_t kSysDate[] = u"SYSDATE";

Civil CivilOfDate(const KXDateEx& date) noexcept {
    KXDateAndTime parts;
    parts.mask = KXDateAndTime::DateBits;
    date.GetDateAndTime(parts);
    return Civil{parts.year, parts.month, parts.day};
}

// The calendar form of whole seconds since 1970 when they fall in the years 1601 to 9999, which the
// rule engine and the Windows forms take.
bool SystemTimeOf(int64_t seconds, SYSTEMTIME& time) noexcept {
    // Rounding down keeps the second of the day non-negative before 1970: second -1 is day -1 and
    // second 86399, which is 23:59:59 on 31 December 1969.
    const int64_t days = FloorDiv(seconds, 86400);
    const Civil date = CivilOf(days);
    if (date.year < 1601 || date.year > 9999) {
        return false;
    }
    const int64_t second = seconds - days * 86400;
    // Day 0 was a Thursday, weekday 4, and (0 + 11) % 7 gives 4. Since days % 7 can be as low as
    // -6, adding 11 rather than 4 keeps the sum positive: day -1 gives 10 % 7 = 3, a Wednesday.
    time = KXSystemTime(static_cast<uint16_t>(date.year), static_cast<uint16_t>(date.month),
                        static_cast<uint16_t>((days % 7 + 11) % 7), static_cast<uint16_t>(date.day),
                        static_cast<uint16_t>(second / 3600), static_cast<uint16_t>(second / 60 % 60),
                        static_cast<uint16_t>(second % 60), 0);
    return true;
}

// The inverse of SystemTimeOf. Milliseconds and the weekday field are not read, so the difference
// of two results is in whole seconds.
int64_t SecondsOf(const SYSTEMTIME& time) noexcept {
    return DaysOf(Civil{time.wYear, time.wMonth, time.wDay}) * 86400 + (time.wHour * 60 + time.wMinute) * 60 +
           time.wSecond;
}

// Works on its by-value copy. The result holds wall-clock fields in an object whose other methods
// take it for UTC, so it is fit for reading parts and must not be converted or stored again.
KXDateTimeEx OnWallClock(KXDateTimeEx t, const KXTimeZone& zone) {
    t.ConvertFromUTCTo(zone);
    return t;
}

// All parts of the wall-clock time in the zone; false for a value without a valid date.
bool WallClockParts(const KXDateTimeEx& t, const KXTimeZone& zone, KXDateAndTime& parts) {
    if (!t.IsValid() || !t.HasDate()) {
        return false;
    }
    parts.mask = KXDateAndTime::AllBits;
    parts.zone = zone;
    t.GetDateAndTime(parts);
    return true;
}

// The parts the value has (an instant on the wall clock of the zone set in `parts`), and the week
// of its date (0 without one).
uint32_t PresentParts(const KXDateTimeEx& t, KXDateAndTime& parts) {
    // The mask has to be set before GetDateAndTime, which reads it to decide on the zone shift. A
    // value with one part asks for that part's bits alone and so is not shifted.
    parts.mask = t.IsDateAndTime() ? KXDateAndTime::AllBits
                 : t.HasDate()     ? KXDateAndTime::DateBits
                                   : KXDateAndTime::TimeBits;
    t.GetDateAndTime(parts);
    return t.HasDate() ? KXDateEx(parts.year, parts.month, parts.day).GetYearWeek() : 0;
}

}  // namespace

// The parts are taken as wall-clock time in the zone and moved to UTC once both members are set.
// When one of them is missing, ConvertToUTC leaves the other as given.
KXDateTimeEx::KXDateTimeEx(const KXDateEx& date, const KXTimeEx& time, const KXTimeZone& zone)
    : time_(time), date_(date) {
    ConvertToUTC(zone);
}

KXDateTimeEx::KXDateTimeEx(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                           uint32_t second, uint32_t millisecond, const KXTimeZone& zone)
    : time_(hour, minute, second, millisecond), date_(year, month, day) {
    ConvertToUTC(zone);
}

// A FILETIME counts in UTC, hence the UTC zone here. If Windows cannot convert it, the object
// stays as default-constructed.
KXDateTimeEx::KXDateTimeEx(const FILETIME& time) {
    SYSTEMTIME st{};
    if (FileTimeToSystemTime(&time, &st)) {
        FromSystemTime(st, utcTimeZone_);
    }
}

KXDateTimeEx::KXDateTimeEx(const KXString& text, const KXTimeZone& zone)
    : KXDateTimeEx(text, formatDateTime, zone) {}

// Throws for text that cannot be read or does not name a valid date or time. Empty text counts as
// a success in FromString, so it gives a null value and no exception.
KXDateTimeEx::KXDateTimeEx(const KXString& text, const KXString& format, const KXTimeZone& zone) {
    const KXErrorID error = FromString(text, format, zone);
    if (error.Bad()) {
        throw KXDateExceptionEx(error.AsString());
    }
}

// A raw time of -1 stands for no time. With a date, a missing time is fine; without one, the time
// has to be there. A time that is present must also lie below one full day.
bool KXDateTimeEx::IsValid() const noexcept {
    const bool timeFits = !HasTime() || time_.AsInt() < kMsPerDay;
    if (HasDate()) {
        return date_.IsValid() && timeFits;
    }
    return time_.AsInt() != -1 && timeFits;
}

// Needs a date, so callers check HasDate first. A missing time counts as midnight: one second past
// midnight on 2 January 1970 is 86400000 + 1000 = 86401000.
int64_t KXDateTimeEx::Milliseconds() const noexcept {
    return DaysOf(CivilOfDate(date_)) * kMsPerDay + (HasTime() ? time_.AsInt() : 0);
}

// The day is rounded down so that the rest is a time from 0 up to the last millisecond of the day:
// -1 becomes day -1 and 23:59:59.999. The date is packed into a local first, so a day that cannot
// be packed leaves both members untouched.
bool KXDateTimeEx::SetMilliseconds(int64_t milliseconds) noexcept {
    const int64_t days = FloorDiv(milliseconds, kMsPerDay);
    KXDateEx date;
    if (!Pack(CivilOf(days), date)) {
        return false;
    }
    date_ = date;
    time_ = KXTimeEx(static_cast<int32_t>(milliseconds - days * kMsPerDay));
    return true;
}

KXDateTimeEx KXDateTimeEx::GetCurrentDateTime() {
    KXDateTimeEx now;
    now.SetMilliseconds(NowUTC());
    return now;
}

// The full flag wins over the milliseconds flag. Otherwise the format follows the parts present,
// so a date alone is not written with a made-up time.
const char16_t* KXDateTimeEx::GetDefaultFormat(bool full, bool withMilliseconds) const noexcept {
    if (full) {
        return formatDateTime;
    }
    if (IsDateAndTime()) {
        return withMilliseconds ? formatDateTimeMs : formatDateTime;
    }
    if (HasDate()) {
        return formatDate;
    }
    if (HasTime()) {
        return withMilliseconds ? formatTimeMs : formatTime;
    }
    return formatNone;
}

// --- Zones --------------------------------------------------------------------------------------------

bool KXDateTimeEx::ConvertFromUTCTo(const KXTimeZone& zone, const SYSTEMTIME& utc, SYSTEMTIME& local) {
    if (IsUTC(zone)) {
        local = utc;
        return true;
    }
    const TIME_ZONE_INFORMATION info = KXEngineZone(zone);
    return SystemTimeToTzSpecificLocalTime(&info, &utc, &local);
}

bool KXDateTimeEx::ConvertToUTC(const KXTimeZone& zone, const SYSTEMTIME& local, SYSTEMTIME& utc) {
    if (IsUTC(zone)) {
        utc = local;
        return true;
    }
    const TIME_ZONE_INFORMATION info = KXEngineZone(zone);
    return TzSpecificLocalTimeToSystemTime(&info, &local, &utc);
}

// Seconds to add to UTC to reach the zone's wall clock at this instant, so one hour ahead of UTC
// gives 3600. KXTimeZone::GetOffset has the opposite sign, which is why the fallback negates it.
int32_t KXDateTimeEx::GetOffset(const KXTimeZone& zone) const {
    if (!IsDateAndTime()) {
        return 0;
    }
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (IsValid() && SystemTimeOf(FloorDiv(Milliseconds(), kMsPerSecond), utc) &&
        ConvertFromUTCTo(zone, utc, local)) {
        return static_cast<int32_t>(KXSystemTimeDifference(utc, local));
    }
    // Outside the rules' years: the standard offset.
    return -zone.GetOffset();
}

bool KXDateTimeEx::ConvertFromUTCTo(const KXTimeZone& zone) {
    // Nothing to shift counts as success. False is left for a shifted instant whose date cannot be
    // packed.
    if (IsUTC(zone) || !IsDateAndTime() || !IsValid()) {
        return true;
    }
    return SetMilliseconds(Milliseconds() + int64_t{GetOffset(zone)} * kMsPerSecond);
}

bool KXDateTimeEx::ConvertToUTC(const KXTimeZone& zone) {
    if (IsUTC(zone) || !IsDateAndTime() || !IsValid()) {
        return true;
    }
    // The wall time is resolved by the zone's rules at that wall time, not at the instant it would
    // be if it were UTC: the two differ within an offset's distance of a change.
    const int64_t wall = Milliseconds();
    // The zone's standard offset holds unless Windows can resolve the wall time below. It is
    // already UTC minus local, so it is added without a change of sign.
    int64_t shift = int64_t{zone.GetOffset()} * kMsPerSecond;
    SYSTEMTIME local{};
    SYSTEMTIME utc{};
    if (SystemTimeOf(FloorDiv(wall, kMsPerSecond), local) && ConvertToUTC(zone, local, utc)) {
        // For a wall time of 12:00 in a zone one hour ahead, utc is 11:00 and the shift is
        // -3600000. Adding it to the full wall count keeps the milliseconds, which the SYSTEMTIME
        // pair does not carry.
        shift = (SecondsOf(utc) - SecondsOf(local)) * kMsPerSecond;
    }
    return SetMilliseconds(wall + shift);
}

// With WallClockBit in the mask the parts come from a copy shifted to parts.zone; without it they
// are the stored fields. If there is no date, the date fields in parts keep what the caller had
// there.
void KXDateTimeEx::GetDateAndTime(KXDateAndTime& parts) const {
    const KXDateTimeEx copy =
        (parts.mask & KXDateAndTime::WallClockBit) ? OnWallClock(*this, parts.zone) : *this;
    if (copy.HasDate()) {
        copy.date_.GetDateAndTime(parts);
    }
    copy.time_.GetDateAndTime(parts);
}

// Both members are filled with wall-clock parts first and shifted together at the end, since the
// shift can carry the time over midnight into another date.
bool KXDateTimeEx::SetDateAndTime(const KXDateAndTime& parts) {
    bool fits = date_.SetDateAndTime(parts);
    if (parts.mask & KXDateAndTime::TimeBits) {
        // A missing time becomes midnight first, so that the new parts are laid over a real time.
        if (!HasTime()) {
            time_ = KXTimeEx(0);
        }
        time_.SetDateAndTime(parts);
        fits = fits && HasTime();
    }
    if (parts.mask & KXDateAndTime::WallClockBit) {
        // The conversion stands before fits so that it runs even when an earlier step has failed;
        // the other order would short-circuit and leave wall-clock fields unshifted.
        fits = ConvertToUTC(parts.zone) && fits;
    }
    return fits;
}

// The date depends on the zone: 23:30 UTC on 5 May is already 6 May one hour further east. The
// weekday, year day and week below go through here for that reason.
KXDateEx KXDateTimeEx::GetDate(const KXTimeZone& zone) const {
    return IsUTC(zone) || !HasDate() ? date_ : OnWallClock(*this, zone).date_;
}

KXTimeEx KXDateTimeEx::GetTime(const KXTimeZone& zone) const {
    return IsUTC(zone) || !HasTime() ? time_ : OnWallClock(*this, zone).time_;
}

uint32_t KXDateTimeEx::GetWeekDay(const KXTimeZone& zone) const {
    return GetDate(zone).GetWeekDay();
}

uint32_t KXDateTimeEx::GetYearDay(const KXTimeZone& zone) const {
    return GetDate(zone).GetYearDay();
}

uint32_t KXDateTimeEx::GetYearWeek(const KXTimeZone& zone) const {
    return GetDate(zone).GetYearWeek();
}

// --- Conversions --------------------------------------------------------------------------------------

bool KXDateTimeEx::FromSystemTime(const SYSTEMTIME& time, const KXTimeZone& zone) {
    // Clears both members first, so that no part of an earlier value survives a failed or partial
    // set.
    SetNull();
    const KXDateAndTime parts(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                              time.wMilliseconds, KXDateAndTime::AllBits, zone);
    return SetDateAndTime(parts) && IsValid();
}

bool KXDateTimeEx::FromStructTM(const tm& time, const KXTimeZone& zone) {
    SetNull();
    // tm_year counts from 1900. The sum is made in 64 bits so that a tm_year near the int limit
    // cannot overflow before YearFits sees it.
    const int64_t year = int64_t{time.tm_year} + 1900;
    if (!YearFits(year)) {
        return false;
    }
    const KXDateAndTime parts(static_cast<int32_t>(year), static_cast<uint32_t>(time.tm_mon + 1),
                              static_cast<uint32_t>(time.tm_mday), static_cast<uint32_t>(time.tm_hour),
                              static_cast<uint32_t>(time.tm_min), static_cast<uint32_t>(time.tm_sec), 0,
                              KXDateAndTime::AllBits, zone);
    return SetDateAndTime(parts) && IsValid();
}

bool KXDateTimeEx::FromKXDateTime(const KXDateTime& t, bool local) {
    SetNull();
    if (t.IsNull()) {
        return true;
    }
    // The local form takes the calendar date and no time, so the result is a date alone and later
    // zone conversions leave it as it is.
    if (local) {
        return date_.FromKXDateTime(t, true);
    }
    // Far beyond the packed years the milliseconds would not fit.
    constexpr int64_t kFarest = std::numeric_limits<int64_t>::max() / 2000;
    const int64_t seconds = t.GetTime_t();
    // The bound is tested before the multiplication: kFarest times 1000 is about half the int64_t
    // range. Years inside it that still cannot be packed are refused by SetMilliseconds.
    return seconds > -kFarest && seconds < kFarest && SetMilliseconds(seconds * kMsPerSecond);
}

bool KXDateTimeEx::FromVariant(double oleDate, const KXTimeZone& zone) {
    SetNull();
    SYSTEMTIME st{};
    // An OLE date of exactly 0 is taken as no value: the object stays null and the call returns
    // false.
    if (oleDate == 0 || !VariantTimeToSystemTime(oleDate, &st)) {
        return false;
    }
    double whole = 0;
    const double fraction = std::modf(oleDate, &whole);
    // The whole part counts days and the fraction is the time of day. Thus 0.25 is 06:00 without a
    // date, 2.0 is 1 January 1900 without a time, and 2.25 is an instant at 06:00 on the zone's
    // wall clock. An instant at exact midnight therefore comes back as a date alone.
    if (whole == 0) {
        return time_.FromSystemTime(st);
    }
    if (fraction == 0) {
        return date_.FromSystemTime(st);
    }
    return FromSystemTime(st, zone);
}

bool KXDateTimeEx::FromVariant(const VARIANT& variant, const KXTimeZone& zone) {
    SetNull();
    return TakeVariantDate(variant, [&](double date) { return FromVariant(date, zone); });
}

bool KXDateTimeEx::AsSystemTime(SYSTEMTIME& time, const KXTimeZone& zone) const {
    KXDateAndTime parts;
    // The year limits are tested after the shift, because the zone can move a value at the edge
    // into a neighbouring year.
    if (!WallClockParts(*this, zone, parts) || parts.year < 1601 || parts.year > 9999) {
        return false;
    }
    // The weekday comes from the shifted date, since the stored UTC date may be a day off from it.
    const KXDateEx date(parts.year, parts.month, parts.day);
    time = KXSystemTime(static_cast<uint16_t>(parts.year), static_cast<uint16_t>(parts.month),
                        static_cast<uint16_t>(date.GetWeekDay()), static_cast<uint16_t>(parts.day),
                        static_cast<uint16_t>(parts.hour), static_cast<uint16_t>(parts.minute),
                        static_cast<uint16_t>(parts.second), static_cast<uint16_t>(parts.millisecond));
    return true;
}

bool KXDateTimeEx::AsVariant(VARIANT& variant, const KXTimeZone& zone) const {
    if (IsNull()) {
        SetVariantNull(variant);
        return true;
    }
    // A time alone is the time of day of the OLE date 0, as FromVariant reads it.
    if (IsOnlyTime()) {
        return IsValid() && time_.AsVariant(variant);
    }
    SYSTEMTIME st{};
    return AsSystemTime(st, zone) && SetVariantDate(variant, st);
}

bool KXDateTimeEx::AsFileTime(FILETIME& time) const {
    SYSTEMTIME st{};
    return AsSystemTime(st, utcTimeZone_) && SystemTimeToFileTime(&st, &time);
}

bool KXDateTimeEx::AsStructTM(tm& time, const KXTimeZone& zone) const {
    KXDateAndTime parts;
    if (!WallClockParts(*this, zone, parts)) {
        return false;
    }
    time = tm{};
    // -1 leaves it to mktime to find out whether daylight saving applies. tm_wday and tm_yday stay
    // 0 from the reset above and carry no information.
    time.tm_isdst = -1;
    time.tm_year = parts.year - 1900;
    time.tm_mon = static_cast<int>(parts.month) - 1;
    time.tm_mday = static_cast<int>(parts.day);
    time.tm_hour = static_cast<int>(parts.hour);
    time.tm_min = static_cast<int>(parts.minute);
    time.tm_sec = static_cast<int>(parts.second);
    return true;
}

KXDateTime KXDateTimeEx::AsKXDateTime(const KXTimeZone& zone) const {
    if (!IsValid() || !HasDate()) {
        return KXDateTime();
    }
    if (!HasTime()) {
        return date_.AsKXDateTime(zone);
    }
    // An instant is the same in every zone, so the zone matters just for a date alone. Rounding
    // down puts one millisecond before 1970 at second -1, not 0.
    return KXDateTime(FloorDiv(Milliseconds(), kMsPerSecond));
}

// --- Text ---------------------------------------------------------------------------------------------

KXErrorID KXDateTimeEx::FromString(const KXString& text, const KXTimeZone& zone) {
    return FromString(text, formatDateTime, zone);
}

KXErrorID KXDateTimeEx::FromString(const KXString& text, const KXString& format, const KXTimeZone& zone) {
    SetNull();
    const char16_t* p = nullptr;
    uint32_t length = 0;
    // The keyword gives the current instant without a look at format or zone, and empty text is a
    // successful null. Other text goes through Parse and the checks below.
    switch (KindOfText(text, kSysDate, p, length)) {
        case TextKind::Keyword:
            *this = GetCurrentDateTime();
            return KXErrorID::Success;
        case TextKind::Empty:
            return KXErrorID::Success;
        default:
            break;
    }
    Parsed parsed;
    if (Parse(p, length, format, Dialect::DateTime, parsed) == ParseResult::Unreadable) {
        return KXDateText::FormatError(text, format);
    }
    KXDateAndTime& parts = parsed.parts;
    // Only text with both a date and a time is marked as wall-clock time, which makes
    // SetDateAndTime shift it to UTC.
    if ((parts.mask & KXDateAndTime::TimeBits) && (parts.mask & KXDateAndTime::DateBits)) {
        parts.mask |= KXDateAndTime::WallClockBit;
    }
    // A written offset makes the text an instant of its own, whatever the zone.
    parts.zone = parsed.offsetRead ? utcTimeZone_ : zone;
    bool fits = SetDateAndTime(parts);
    // The written time was stored as if it were UTC and is corrected here: with a parsed offset of
    // -3600, a written 12:00 becomes 11:00 UTC. A duration in seconds is added to the stored
    // fields, so the local zone plays no part.
    if (fits && parsed.offsetRead && parsed.offset != 0 && IsValid()) {
        try {
            AddOrSubstract(KXDurationEx(parsed.offset, KXDurationEx::Second), true);
        } catch (const KXDateExceptionEx&) {
            fits = false;
        }
    }
    const bool valid = HasDate() ? date_.IsValid() : HasTime();
    if (!fits || !valid) {
        return KXDateText::InvalidDateError(text);
    }
    return KXErrorID::Success;
}

KXErrorID KXDateTimeEx::AsString(char16_t* buffer, uint32_t size, const KXString& format,
                                 const KXTimeZone& zone) const {
    KXDateAndTime parts;
    parts.zone = zone;
    if (!IsValid() || (!HasDate() && !HasTime())) {
        // A value with nothing to show still goes through FormatInto, so the buffer is written and
        // not left with old content.
        FormatInto(buffer, size, KXString(), Dialect::DateTime, Rendered{parts, 0, 0});
        return KXErrorID::Success;
    }
    // PresentParts reads parts.zone, so the zone has to be set before this call. The offset is
    // handed on negated, as UTC minus local, the same sense in which FromString adds a parsed one.
    const uint32_t week = PresentParts(*this, parts);
    FormatInto(buffer, size, format, Dialect::DateTime, Rendered{parts, week, -GetOffset(zone)});
    return KXErrorID::Success;
}

KXErrorID KXDateTimeEx::AsString(KXString& text, const KXString& format, const KXTimeZone& zone) const {
    if (!IsValid() || (!HasDate() && !HasTime())) {
        text.Clear();
        return KXErrorID::Success;
    }
    KXDateAndTime parts;
    parts.zone = zone;
    const uint32_t week = PresentParts(*this, parts);
    text = FormatText(format, Dialect::DateTime, Rendered{parts, week, -GetOffset(zone)});
    return KXErrorID::Success;
}

KXErrorID KXDateTimeEx::AsString(KXString& text, const KXTimeZone& zone) const {
    return AsString(text, GetDefaultFormat(false, false), zone);
}

KXString KXDateTimeEx::AsString(const KXTimeZone& zone) const {
    KXString text;
    AsString(text, zone);
    return text;
}

// --- Arithmetic ---------------------------------------------------------------------------------------

KXDateTimeEx& KXDateTimeEx::AddOrSubstract(const KXDurationEx& duration, bool add) {
    // An invalid or zero duration and an invalid value are not errors: the object stays as it is.
    if (!duration.IsValid() || duration.GetDuration() == 0 || !IsValid()) {
        return *this;
    }
    const KXDurationEx::Unit unit = duration.GetUnit();
    // The work is done on a copy, so an exception leaves this object unchanged.
    KXDateTimeEx result = *this;
    // Units run from coarse to fine, so this branch takes years, months, weeks and days. They need
    // a calendar date, and a time alone is left unchanged.
    if (unit <= KXDurationEx::Day) {
        if (!HasDate()) {
            return *this;
        }
        // On the local wall clock, so that the time of day stays across daylight-saving changes.
        KXDateAndTime parts;
        parts.zone = localTimeZone_;
        parts.mask = IsDateAndTime() ? KXDateAndTime::AllBits : KXDateAndTime::DateBits;
        GetDateAndTime(parts);
        Civil date{parts.year, parts.month, parts.day};
        Move(date, unit, add ? duration.GetDuration() : -int64_t{duration.GetDuration()});
        // The year is tested in its wide form before the cast to 32 bits below could cut it.
        if (!YearFits(date.year)) {
            throw KXDateExceptionEx(*this);
        }
        parts.year = static_cast<int32_t>(date.year);
        parts.month = date.month;
        parts.day = date.day;
        // With AllBits the parts are read as local wall-clock time and shifted back to UTC, with
        // the offset valid on the new date.
        if (!result.SetDateAndTime(parts)) {
            throw KXDateExceptionEx(*this);
        }
    } else {
        // Hours and finer units are added to the stored fields as elapsed time, without the local
        // clock. A date alone starts from midnight and gains a time: plus one hour it is that date
        // at 01:00.
        if (!result.HasTime()) {
            result.time_ = KXTimeEx(0);
        }
        // The time wraps within the day and the days carried over are returned with their sign:
        // 23:00 plus 2 hours is 01:00 and 1 day. A time alone drops the carry.
        const int64_t days = result.time_.AddOrSubstractAux(duration, add);
        if (days != 0 && result.HasDate()) {
            Civil date = CivilOfDate(result.date_);
            Move(date, KXDurationEx::Day, days);
            if (!Pack(date, result.date_)) {
                throw KXDateExceptionEx(*this);
            }
        }
    }
    *this = result;
    return *this;
}

// Steps by one second, so a date alone becomes that date at 00:00:01.
KXDateTimeEx& KXDateTimeEx::operator++() {
    return AddOrSubstract(KXDurationEx(1, KXDurationEx::Second), true);
}

KXDateTimeEx& KXDateTimeEx::operator--() {
    return AddOrSubstract(KXDurationEx(1, KXDurationEx::Second), false);
}

KXDateTimeEx KXDateTimeEx::operator++(int) {
    const KXDateTimeEx before = *this;
    ++*this;
    return before;
}

KXDateTimeEx KXDateTimeEx::operator--(int) {
    const KXDateTimeEx before = *this;
    --*this;
    return before;
}

KXDateTimeEx operator+(KXDateTimeEx t, const KXDurationEx& duration) {
    return t += duration;
}

KXDateTimeEx operator-(KXDateTimeEx t, const KXDurationEx& duration) {
    return t -= duration;
}

KXDurationEx operator-(const KXDateTimeEx& a, const KXDateTimeEx& b) {
    const KXTimeZone& utc = KXTimeZone::GetUTCTimeZone();
    // Two times or two dates are left to their own subtraction. Otherwise both sides need a date,
    // and a date alone counts as its midnight in UTC; a time set against a dated value gives the
    // invalid duration.
    if (a.IsOnlyTime() && b.IsOnlyTime()) {
        return a.GetTime(utc) - b.GetTime(utc);
    }
    if (a.IsOnlyDate() && b.IsOnlyDate()) {
        return a.GetDate(utc) - b.GetDate(utc);
    }
    if (!a.IsValid() || !b.IsValid() || !a.HasDate() || !b.HasDate()) {
        return KXDurationEx::invalid_;
    }
    const int64_t milliseconds = a.Milliseconds() - b.Milliseconds();
    // Rounds to the nearest second, halves away from zero: 1500 ms gives 2 and -1500 ms gives -2.
    // Integer division cuts toward zero, hence the sign of the 500.
    const int64_t seconds = (milliseconds >= 0 ? milliseconds + 500 : milliseconds - 500) / kMsPerSecond;
    // Tested here because the KXDurationEx constructor throws on a count out of range.
    if (seconds < KXDurationEx::minimum_ || seconds > KXDurationEx::maximum_) {
        return KXDurationEx::invalid_;
    }
    return KXDurationEx(seconds, KXDurationEx::Second);
}

std::wostream& operator<<(std::wostream& stream, const KXDateTimeEx& t) {
    return stream << t.AsString(KXTimeZone::GetLocalTimeZone());
}

std::wistream& operator>>(std::wistream& stream, KXDateTimeEx& t) {
    KXString line;
    // Text is read on the local wall clock, the same zone in which operator<< writes it.
    if (KXDateText::ReadLine(stream, 511, line) &&
        t.FromString(line, KXDateTimeEx::formatDateTime, KXTimeZone::GetLocalTimeZone()).Bad()) {
        stream.setstate(std::ios_base::failbit);
    }
    return stream;
}

KXDateTimeEx KXString::AsKXDateTimeEx(bool* success) const {
    KXDateTimeEx t(KXDateEx::null, KXTimeEx::null, KXDateTimeEx::localTimeZone_);
    // Empty text also counts as read, so a true success flag may go with a null value.
    const bool read = t.FromString(*this, KXDateTimeEx::localTimeZone_).Good();
    if (success) {
        *success = read;
    }
    return t;
}
