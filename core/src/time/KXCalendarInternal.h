// What the calendar date, time-of-day and extended date-time sources share: civil arithmetic over
// the packed years, the clock, and the walks of the text formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KXDateEx.h"
#include "KXDuration.h"
#include "KXString.h"
#include "WinTime.h"

namespace KXCalendar {

inline constexpr int64_t kMsPerDay = 86400000;
inline constexpr int64_t kMsPerSecond = 1000;

using orvwin::FloorDiv;

inline bool YearFits(int64_t year) noexcept {
    return year >= KXDateEx::minimumYear && year <= KXDateEx::maximumYear;
}

struct Civil {
    int64_t year = 0;
    uint32_t month = 1;
    uint32_t day = 1;
};

// Days since 1970-01-01 of a valid date, and back.
int64_t DaysOf(const Civil& date) noexcept;
Civil CivilOf(int64_t days) noexcept;
// The packed date of a civil one; false when its year has no packed form.
bool Pack(const Civil& date, KXDateEx& packed) noexcept;

// Moves a valid date by whole units of a year, month, week or day (`value` signed). Years and months
// keep the day where the month has it, else take the month's last day.
void Move(Civil& date, KXDurationEx::Unit unit, int64_t value) noexcept;

enum class VariantDate { Null, Date, Failed };
// The OLE date of a variant: VT_NULL is none, VT_DATE is taken as it is, other types are changed to
// VT_DATE.
VariantDate ReadVariantDate(const VARIANT& variant, double& date);
// VT_NULL is true; a date is handed to `take`; a variant that has none is false.
template <class Take>
bool TakeVariantDate(const VARIANT& variant, Take take) {
    double date = 0;
    switch (ReadVariantDate(variant, date)) {
        case VariantDate::Null:
            return true;
        case VariantDate::Date:
            return take(date);
        default:
            return false;
    }
}
// The variant becomes VT_NULL.
void SetVariantNull(VARIANT& variant) noexcept;
// The variant becomes VT_DATE of the system time (seconds only); false when it has no OLE date.
bool SetVariantDate(VARIANT& variant, const SYSTEMTIME& time) noexcept;

// Milliseconds since 1970-01-01 00:00 UTC.
int64_t NowUTC();
// The machine's wall-clock time of a UTC instant, in milliseconds.
int64_t LocalWallTime(int64_t utcMilliseconds);

// The parsing dialects: which directives fill a part, how numbers are scanned and what the skip
// after a number passes.
enum class Dialect { Date, Time, DateTime };

struct Parsed {
    KXDateAndTime parts;
    bool offsetRead = false;
    int32_t offset = 0;  // seconds that move the text's instant to UTC
};

enum class ParseResult { Read, Unreadable };

// Walks the format over the text (leading blanks already skipped), filling `parsed`. A directive
// whose number or zone cannot be read makes the text unreadable.
ParseResult Parse(const char16_t* text, uint32_t length, const KXString& format, Dialect dialect,
                  Parsed& parsed);

// What a text to be parsed is: the keyword exactly ("SYSDATE"), nothing but blanks, or a text whose
// first unit that is not a blank is at `start`.
enum class TextKind { Keyword, Empty, Text };
TextKind KindOfText(const KXString& text, const char16_t* keyword, const char16_t*& start,
                    uint32_t& length) noexcept;

// What a format writes for a value: its parts, the week of its date and the zone's offset (UTC minus
// local time in seconds). The walk stops starting new items once `limit` units are written.
struct Rendered {
    const KXDateAndTime& parts;
    uint32_t week;
    int32_t offset;
};
std::u16string Format(const char16_t* format, uint32_t length, Dialect dialect, const Rendered& value,
                      size_t limit);
// The walk as the buffer forms take it: items start while fewer than size - 5 units are written,
// and the text is cut to size - 1 units and terminated.
void FormatInto(char16_t* buffer, uint32_t size, const KXString& format, Dialect dialect,
                const Rendered& value);
// The whole walk, as the KXString forms take it.
KXString FormatText(const KXString& format, Dialect dialect, const Rendered& value);

}  // namespace KXCalendar
