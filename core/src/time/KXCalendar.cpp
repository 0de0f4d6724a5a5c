/*
 * Turns calendar dates into day counts and back, steps them by calendar units, exchanges them with
 * OLE variants, reads the clock, and walks percent-directive formats in both directions. For
 * reading, a caller sorts its text with KindOfText and hands the trimmed start to Parse, which
 * stores each number through TargetOf and Assign. Parse checks the shape of the text but not the
 * range of months, days or hours; that is left to whoever takes the parts. For writing, FormatInto
 * and FormatText share the one walk in Format and differ in how they bound its output.
 */
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "KXCalendarInternal.h"
#include "KXDateInternal.h"
#include "KXDateTime.h"
#include "KXTimeZone.h"
#include "OleAuto.h"

namespace KXCalendar {

namespace {

// Numbers of more digits than this are no part of any date or time.
constexpr int64_t kLargestNumber = 999999999;

bool IsDigit(char16_t c) noexcept {
    return c >= u'0' && c <= u'9';
}

// The week letter W is absent, so Parse consumes no text for it although Format can write it.
bool IsNumberDirective(char16_t letter) noexcept {
    switch (letter) {
        case u'Y':
        case u'y':
        case u'm':
        case u'd':
        case u'H':
        case u'M':
        case u'S':
        case u'L':
            return true;
        default:
            return false;
    }
}

// The part a directive fills in the dialect, or 0 when its number is read and dropped.
uint32_t TargetOf(char16_t letter, Dialect dialect) noexcept {
    // Both flags hold for DateTime. In the other dialects a directive of the wrong kind gives 0,
    // so its digits are consumed without touching a part.
    const bool date = dialect != Dialect::Time;
    const bool time = dialect != Dialect::Date;
    switch (letter) {
        case u'Y':
        case u'y':
            return date ? KXDateAndTime::YearBit : 0;
        case u'm':
            return date ? KXDateAndTime::MonthBit : 0;
        case u'd':
            return date ? KXDateAndTime::DayBit : 0;
        case u'H':
            return time ? KXDateAndTime::HourBit : 0;
        case u'M':
            return time ? KXDateAndTime::MinuteBit : 0;
        case u'S':
            return time ? KXDateAndTime::SecondBit : 0;
        case u'L':
            return time ? KXDateAndTime::MilliSecondBit : 0;
        default:
            return 0;
    }
}

void Assign(KXDateAndTime& parts, uint32_t target, int64_t number) noexcept {
    // Going through int32_t turns a negative number into a very large unsigned one: a month of -1
    // becomes 4294967295, which a later upper-bound test such as month <= 12 refuses.
    const auto field = static_cast<uint32_t>(static_cast<int32_t>(number));
    switch (target) {
        case KXDateAndTime::YearBit:
            parts.year = static_cast<int32_t>(number);
            break;
        case KXDateAndTime::MonthBit:
            parts.month = field;
            break;
        case KXDateAndTime::DayBit:
            parts.day = field;
            break;
        case KXDateAndTime::HourBit:
            parts.hour = field;
            break;
        case KXDateAndTime::MinuteBit:
            parts.minute = field;
            break;
        case KXDateAndTime::SecondBit:
            parts.second = field;
            break;
        case KXDateAndTime::MilliSecondBit:
            parts.millisecond = field;
            break;
        default:
            break;
    }
    // A target of 0 adds no bit, so the mask records just the parts that the text supplied.
    parts.mask |= target;
}

// The zone offset at `p`: "Z", or a sign, two digits of hours, a separator and two of minutes.
bool ReadOffset(const char16_t* p, uint32_t available, Parsed& parsed) noexcept {
    if (available >= 1 && p[0] == u'Z') {
        parsed.offsetRead = true;
        parsed.offset = 0;
        return true;
    }
    // The length test comes first so that p[5] is inside the text. The separator p[3] is not
    // looked at, so "+05:30" and "+05.30" read alike.
    if (available < 6 || (p[0] != u'+' && p[0] != u'-') || !IsDigit(p[1]) || !IsDigit(p[2]) ||
        !IsDigit(p[4]) || !IsDigit(p[5])) {
        return false;
    }
    const int32_t hours = (p[1] - u'0') * 10 + (p[2] - u'0');
    const int32_t minutes = (p[4] - u'0') * 10 + (p[5] - u'0');
    const int32_t seconds = (hours * 60 + minutes) * 60;
    parsed.offsetRead = true;
    // The stored value is added to local time to reach UTC, hence the reversed sign: "+05:30"
    // gives 19800 seconds and is stored as -19800.
    parsed.offset = p[0] == u'-' ? seconds : -seconds;
    return true;
}

// The format must expect a long long. The longest 64-bit value takes 20 characters, so the buffer
// holds any number at the small widths used here.
void PutNumber(std::u16string& out, const char* format, long long value) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, format, value);
    for (int i = 0; i < n; ++i) {
        out += static_cast<char16_t>(text[i]);
    }
}

}  // namespace

int64_t DaysOf(const Civil& date) noexcept {
    return orvwin::DaysFromCivil(date.year, date.month, date.day);
}

Civil CivilOf(int64_t days) noexcept {
    Civil date;
    orvwin::CivilFromDays(days, date.year, date.month, date.day);
    return date;
}

bool Pack(const Civil& date, KXDateEx& packed) noexcept {
    // On failure the packed date is left as it was, and callers rely on that to keep a null or
    // earlier value.
    if (!YearFits(date.year)) {
        return false;
    }
    packed.SetDate(static_cast<int32_t>(date.year), date.month, date.day);
    return true;
}

void Move(Civil& date, KXDurationEx::Unit unit, int64_t value) noexcept {
    switch (unit) {
        case KXDurationEx::Year:
        case KXDurationEx::Month: {
            // Counts months from year 0, so one addition carries across years. 2024-01-31 plus one
            // month is 24289, which splits into year 2024 and month 2, and the day drops from 31
            // to 29. FloorDiv keeps the month in 1 to 12 for negative counts too: -1 is December
            // of year -1.
            const int64_t months =
                date.year * 12 + (date.month - 1) + (unit == KXDurationEx::Year ? value * 12 : value);
            date.year = FloorDiv(months, 12);
            date.month = static_cast<uint32_t>(months - date.year * 12 + 1);
            date.day = std::min(date.day, orvwin::DaysInMonth(date.year, date.month));
            break;
        }
        case KXDurationEx::Week:
            date = CivilOf(DaysOf(date) + 7 * value);
            break;
        case KXDurationEx::Day:
            date = CivilOf(DaysOf(date) + value);
            break;
        // Units shorter than a day leave the date unchanged.
        default:
            break;
    }
}

VariantDate ReadVariantDate(const VARIANT& variant, double& date) {
    if (variant.vt == VT_NULL) {
        return VariantDate::Null;
    }
    if (variant.vt == VT_DATE) {
        date = variant.date;
        return VariantDate::Date;
    }
    // The conversion goes into a separate variant because the source is const. The output date is
    // written only when the result is VariantDate::Date.
    VARIANT changed;
    VariantInit(&changed);
    if (FAILED(VariantChangeType(&changed, &variant, 0, VT_DATE))) {
        return VariantDate::Failed;
    }
    date = changed.date;
    VariantClear(&changed);
    return VariantDate::Date;
}

void SetVariantNull(VARIANT& variant) noexcept {
    variant.vt = VT_NULL;
    variant.llVal = 0;
}

bool SetVariantDate(VARIANT& variant, const SYSTEMTIME& time) noexcept {
    double date = 0;
    // The conversion runs before the variant is touched, so a failure leaves its old type and
    // value in place.
    if (!SystemTimeToVariantTime(&time, &date)) {
        return false;
    }
    variant.vt = VT_DATE;
    variant.date = date;
    return true;
}

int64_t NowUTC() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * kMsPerSecond + now.tv_nsec / 1000000;
}

int64_t LocalWallTime(int64_t utcMilliseconds) {
    // The zone is asked in whole seconds, but the offset is taken from the full value, so the
    // milliseconds survive. Flooring puts -1 ms in second -1, not in second 0. An offset of -7200,
    // two hours east, adds 7200000 ms.
    const int64_t seconds = FloorDiv(utcMilliseconds, kMsPerSecond);
    return utcMilliseconds -
           int64_t{KXTimeZone::GetOffset(KXTimeZone::GetLocalTimeZone(), KXDateTime(seconds))} * kMsPerSecond;
}

TextKind KindOfText(const KXString& text, const char16_t* keyword, const char16_t*& start,
                    uint32_t& length) noexcept {
    // The comparison comes before blanks are skipped, so a keyword with a leading blank is
    // ordinary text. In the keyword case start and length are not set.
    if (text == keyword) {
        return TextKind::Keyword;
    }
    // The pointer refers to the text's own buffer, so it can be used only while that string lives
    // unchanged.
    start = text.c_str();
    length = text.Length();
    while (length > 0 && *start == u' ') {
        ++start;
        --length;
    }
    return length == 0 ? TextKind::Empty : TextKind::Text;
}

ParseResult Parse(const char16_t* text, uint32_t length, const KXString& format, Dialect dialect,
                  Parsed& parsed) {
    const uint32_t formatLength = format.Length();
    uint32_t pos = 0;
    // The walk ends when either side runs out. Parts the text did not reach keep the values the
    // caller put there, and they are not reported as missing.
    for (uint32_t i = 0; i < formatLength && pos < length;) {
        if (format[i] != u'%') {
            ++i;  // separators are not compared
            continue;
        }
        if (i + 1 >= formatLength) {
            break;
        }
        const char16_t letter = format[i + 1];
        i += 2;
        const char16_t next = i < formatLength ? format[i] : u'\0';

        if ((letter == u'z' || letter == u'Z') && dialect == Dialect::DateTime) {
            if (!ReadOffset(text + pos, length - pos, parsed)) {
                return ParseResult::Unreadable;
            }
            // Six units is the length of the signed form. The minimum keeps pos within the text
            // when a "Z" stands at its end.
            pos += std::min(6u, length - pos);
            continue;
        }
        if (!IsNumberDirective(letter)) {
            continue;  // no number of its own
        }

        // The number: a minus sign first (not in times), then digits, ending at the end of the text
        // or at the format's next character.
        uint32_t j = pos;
        const bool negative = dialect != Dialect::Time && text[j] == u'-';
        if (negative) {
            ++j;
        }
        const uint32_t digits = j;
        int64_t number = 0;
        for (; j < length && IsDigit(text[j]); ++j) {
            // Testing after each digit keeps the number below ten billion before it is refused, so
            // it cannot overflow, and an accepted one fits the int32_t that Assign casts to.
            number = number * 10 + (text[j] - u'0');
            if (number > kLargestNumber) {
                return ParseResult::Unreadable;
            }
        }
        // Adjacent directives cannot share a run of digits: for "%Y%m" the next unit is '%', so
        // "202405" is read whole as the year. At the end of the format, text left directly after
        // the number is refused.
        if (j == digits || (j < length && (next == u'\0' || text[j] != next))) {
            return ParseResult::Unreadable;
        }
        if (negative) {
            number = -number;
        }
        // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970, while 123 stays as
        // written.
        if (letter == u'y' && number < 100) {
            number += number < 70 ? 2000 : 1900;
        }
        Assign(parsed.parts, TargetOf(letter, dialect), number);

        // On to the next number: the separators between are passed over.
        pos = j;
        // The first unit is passed even if it is a minus, as in "2024-05". A later sign may belong
        // to what follows: in "2024--5" the second minus starts the number -5, and in "30 +02:00"
        // the walk stops at the plus that ReadOffset needs.
        for (bool first = true; pos < length; ++pos, first = false) {
            const char16_t c = text[pos];
            if (IsDigit(c)) {
                break;
            }
            if (dialect == Dialect::Date && c == u'-' && !first) {
                break;
            }
            if (dialect == Dialect::DateTime && (c == u'Z' || ((c == u'-' || c == u'+') && !first))) {
                break;
            }
        }
    }
    return ParseResult::Read;
}

std::u16string Format(const char16_t* format, uint32_t length, Dialect dialect, const Rendered& value,
                      size_t limit) {
    const KXDateAndTime& parts = value.parts;
    const bool date = dialect != Dialect::Time;
    const bool time = dialect != Dialect::Date;
    std::u16string out;
    // The limit is tested only between items, so the last item may run past it.
    for (uint32_t i = 0; i < length && out.size() < limit; ++i) {
        if (format[i] != u'%') {
            out += format[i];
            continue;
        }
        if (++i >= length) {
            break;
        }
        const char16_t letter = format[i];
        if (date && letter == u'W') {
            PutNumber(out, "%02lld", value.week);
        } else if (date && letter == u'Y') {
            PutNumber(out, "%lld", parts.year);
        } else if (date && letter == u'y') {
            // The remainder of a negative year is negative, so 100 is added before reducing again:
            // year -5 gives 95.
            PutNumber(out, "%02lld", (parts.year % 100 + 100) % 100);
        } else if (date && letter == u'm') {
            PutNumber(out, "%02lld", parts.month);
        } else if (date && letter == u'd') {
            PutNumber(out, "%02lld", parts.day);
        } else if (time && letter == u'H') {
            PutNumber(out, "%02lld", parts.hour);
        } else if (time && letter == u'M') {
            PutNumber(out, "%02lld", parts.minute);
        } else if (time && letter == u'S') {
            PutNumber(out, "%02lld", parts.second);
        } else if (time && letter == u'L') {
            PutNumber(out, "%03lld", parts.millisecond);
        } else if (dialect == Dialect::DateTime && (letter == u'Z' || letter == u'z')) {
            out += KXDateText::ZoneSuffix(value.offset);
        } else {
            // "%%" comes out as "%", and a directive foreign to the dialect leaves its bare
            // letter, as "%H" leaves "H" for a date.
            out += letter;
        }
    }
    return out;
}

void FormatInto(char16_t* buffer, uint32_t size, const KXString& format, Dialect dialect,
                const Rendered& value) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // With a size of 5 or less the limit is 0, no item starts, and the buffer receives only its
    // terminator.
    const std::u16string text =
        Format(format.c_str(), format.Length(), dialect, value, size > 5 ? size - 5 : 0);
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::char_traits<char16_t>::copy(buffer, text.data(), n);
    buffer[n] = 0;
}

KXString FormatText(const KXString& format, Dialect dialect, const Rendered& value) {
    return KXString(
        Format(format.c_str(), format.Length(), dialect, value, std::numeric_limits<size_t>::max()));
}

}  // namespace KXCalendar
