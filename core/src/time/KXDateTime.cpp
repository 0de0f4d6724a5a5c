/*
 * Turns a date held as a count of seconds into text and back, moves it by whole seconds and reads
 * the clock. Writing goes through Render, which breaks the value into local time, runs the format
 * through TimeFormatter and hands the zone suffix back separately, so that a caller with a fixed
 * buffer can leave it out. Reading checks the text's length against the format first, then walks
 * both side by side and turns the fields into seconds. FromString and AsString report failure
 * through KXErrorID, while the parsing constructors and the compound operators throw
 * KXDateException.
 */
#include "KXDateTime.h"

#include <time.h>

#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "KXDateInternal.h"
#include "KXException.h"
#include "KXMessageSource.h"
#include "KXTextInternal.h"

namespace {

// FromString compares this with the whole text before it skips leading blanks, so a blank in front
// makes the word ordinary text that has to fit the format.
constexpr char16_t kSysDate[] = u"SYSDATE";

// Indexed by tm_wday, so Sunday must stay first. The short form for %a is cut from the first three
// letters.
const char16_t* const kDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                      u"Thursday", u"Friday", u"Saturday"};
// Indexed by tm_mon, where January is 0; %b takes the first three letters.
const char16_t* const kMonthNames[12] = {u"January",   u"February", u"March",    u"April",
                                         u"May",       u"June",     u"July",     u"August",
                                         u"September", u"October",  u"November", u"December"};

KXErrorID ConversionError() {
    return KXErrorID(new KXError(glbKXCOREMsgSourceP, KXCoreError::DateConversion));
}

// --- Formatting -------------------------------------------------------------------------------------

// The run-time library's time formatting over UTF-16, with the C locale's names and forms.
class TimeFormatter {
public:
    // Keeps references only: the time and the zone must outlive the formatter.
    TimeFormatter(const tm& time, const KXTimeZone& zone) : time_(time), zone_(zone) {}

    // The text of the format; the directive at `skip` (an index into the format, or npos) writes
    // nothing.
    void Format(const char16_t* format, uint32_t length, uint32_t skip) {
        // Appends to out_ and never clears it, which lets %c, %x and %X call Format again from
        // within Directive. A lone '%' at the end of the format writes nothing.
        for (uint32_t i = 0; i < length; ++i) {
            if (format[i] != u'%') {
                out_ += format[i];
                continue;
            }
            if (i + 1 >= length) {
                break;
            }
            // Taken before a '#' is stepped over, because `skip` is the index of the '%' itself.
            const uint32_t start = i;
            bool plain = false;  // '#': numbers without leading zeros
            // The '#' counts as a flag only when a letter follows it. A format ending in "%#"
            // takes '#' as the letter, and the default case writes "%#".
            if (format[i + 1] == u'#' && i + 2 < length) {
                plain = true;
                ++i;
            }
            const char16_t letter = format[++i];
            if (start != skip) {
                Directive(letter, plain);
            }
        }
    }

    std::u16string& Result() noexcept { return out_; }

private:
    // Pads with zeros to `width`: 5 with width 2 gives "05", or "5" when plain. A number wider
    // than the field is written in full.
    void Number(int64_t value, int width, bool plain) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*lld", plain ? 1 : width, static_cast<long long>(value));
        for (const char* p = text; *p; ++p) {
            out_ += static_cast<char16_t>(*p);
        }
    }

    void Text(const char16_t* text, size_t length = std::u16string::npos) {
        out_.append(std::u16string_view(text).substr(0, length));
    }

    void Directive(char16_t letter, bool plain) {
        const tm& t = time_;
        // Brought into 0 to 6 even for a negative tm_wday, since it indexes kDayNames: -1 % 7 is
        // -1, plus 7 is 6. The month below is treated the same way.
        const int weekday = (t.tm_wday % 7 + 7) % 7;
        const int month = (t.tm_mon % 12 + 12) % 12;
        switch (letter) {
            case u'a':
                Text(kDayNames[weekday], 3);
                break;
            case u'A':
                Text(kDayNames[weekday]);
                break;
            case u'b':
                Text(kMonthNames[month], 3);
                break;
            case u'B':
                Text(kMonthNames[month]);
                break;
            case u'c':
                // 17 is the length of the literal and has to change with it. The largest uint32_t
                // as `skip` matches no index, so every directive in the literal is written.
                Format(u"%m/%d/%y %H:%M:%S", 17, std::numeric_limits<uint32_t>::max());
                break;
            case u'd':
                Number(t.tm_mday, 2, plain);
                break;
            case u'H':
                Number(t.tm_hour, 2, plain);
                break;
            case u'I':
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                Number(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, 2, plain);
                break;
            case u'j':
                // tm_yday counts from 0, so January 1 gives "001".
                Number(t.tm_yday + 1, 3, plain);
                break;
            case u'm':
                Number(t.tm_mon + 1, 2, plain);
                break;
            case u'M':
                Number(t.tm_min, 2, plain);
                break;
            case u'p':
                Text(t.tm_hour < 12 ? u"AM" : u"PM");
                break;
            case u'S':
                Number(t.tm_sec, 2, plain);
                break;
            case u'U':
                // Weeks start on Sunday, and days before the year's first Sunday are in week 0. If
                // January 1 is a Monday, (0 + 7 - 1) / 7 gives 0, and the Sunday after it, tm_yday
                // 6, gives (6 + 7 - 0) / 7 = 1.
                Number((t.tm_yday + 7 - weekday) / 7, 2, plain);
                break;
            case u'w':
                Number(weekday, 1, plain);
                break;
            case u'W':
                // As %U with weeks starting on Monday: (weekday + 6) % 7 renumbers Monday as 0 and
                // Sunday as 6.
                Number((t.tm_yday + 7 - (weekday + 6) % 7) / 7, 2, plain);
                break;
            case u'x':
                Format(u"%m/%d/%y", 8, std::numeric_limits<uint32_t>::max());
                break;
            case u'X':
                Format(u"%H:%M:%S", 8, std::numeric_limits<uint32_t>::max());
                break;
            case u'y':
                // Widened before 1900 is added so that the sum cannot overflow an int; the second
                // remainder keeps a year below 0 in 0 to 99, so -5 gives 95.
                Number(((int64_t{t.tm_year} + 1900) % 100 + 100) % 100, 2, plain);
                break;
            case u'Y':
                Number(int64_t{t.tm_year} + 1900, 4, plain);
                break;
            case u'z':
            case u'Z':
                // Reached only for a zone directive other than the one Render skips; that one
                // becomes the numeric suffix at the end of the text.
                Text(t.tm_isdst > 0 ? zone_.GetDayLightName() : zone_.GetStandardName());
                break;
            case u'%':
                out_ += u'%';
                break;
            default:
                // An unknown directive is copied as it stands, except that a '#' flag is lost:
                // "%#q" gives "%q".
                out_ += u'%';
                out_ += letter;
                break;
        }
    }

    const tm& time_;
    const KXTimeZone& zone_;
    std::u16string out_;
};

// The value's text in the zone, and the zone suffix that the format's first %z (else %Z) asks for
// at the end.
KXErrorID Render(int64_t value, const KXString& format, const KXTimeZone& zone, std::u16string& text,
                 std::u16string& suffix) {
    // Leaves `text` and `suffix` untouched when the local time cannot be worked out.
    tm time{};
    if (!KXLocalTime(time, value, zone)) {
        return ConversionError();
    }
    // A %z anywhere wins over an earlier %Z. The index found also tells the formatter which
    // directive to leave out.
    uint32_t skip = format.Find(u"%z");
    if (skip == KXString::npos) {
        skip = format.Find(u"%Z");
    }
    TimeFormatter formatter(time, zone);
    formatter.Format(format.c_str(), format.Length(), skip);
    text = std::move(formatter.Result());
    suffix.clear();
    if (skip != KXString::npos) {
        // The offset is asked for at this very instant, so the suffix can differ between summer
        // and winter dates of one zone.
        suffix = KXDateText::ZoneSuffix(KXTimeZone::GetOffset(zone, KXDateTime(value)));
    }
    return KXErrorID::Success;
}

// --- Parsing ----------------------------------------------------------------------------------------

struct ExpectedLength {
    // Signed and 64 bits wide, so that subtracting the text's length can give a negative result
    // when the text is longer.
    int64_t length = 0;
    bool year = false;  // %Y
    // Set by %Z: the text must carry a zone, either six units such as "+01:00" or the letter "Z".
    bool zoneRequired = false;
    // Set by %z: the text may also leave the zone out altogether.
    bool zoneOptional = false;
};

// The length of a text that fits the format, counted by directive: %Y 4, %H %M %S %d %m %y 2, %z and
// %Z 6 (the zone), %% 1, another directive 0; other characters 1 each.
ExpectedLength LengthOf(const KXString& format) {
    ExpectedLength expected;
    const uint32_t n = format.Length();
    for (uint32_t i = 0; i < n; ++i) {
        if (format[i] != u'%') {
            ++expected.length;
            continue;
        }
        if (++i >= n) {
            break;
        }
        switch (format[i]) {
            case u'Y':
                expected.length += 4;
                expected.year = true;
                break;
            case u'H':
            case u'M':
            case u'S':
            case u'd':
            case u'm':
            case u'y':
                expected.length += 2;
                break;
            case u'Z':
                expected.length += 6;
                expected.zoneRequired = true;
                break;
            case u'z':
                expected.length += 6;
                expected.zoneOptional = true;
                break;
            case u'%':
                expected.length += 1;
                break;
            default:
                break;
        }
    }
    return expected;
}

// A number filling `width` units at p: blanks, a sign, then digits to the end of the field.
bool ReadField(const char16_t* p, uint32_t available, uint32_t width, int& value) {
    if (available < width) {
        return false;
    }
    uint32_t i = 0;
    while (i < width && p[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < width && (p[i] == u'+' || p[i] == u'-')) {
        negative = p[i] == u'-';
        ++i;
    }
    if (i == width) {
        return false;
    }
    int number = 0;
    for (; i < width; ++i) {
        if (p[i] < u'0' || p[i] > u'9') {
            return false;
        }
        number = number * 10 + (p[i] - u'0');
    }
    value = negative ? -number : number;
    return true;
}

bool IsDigit(char16_t c) noexcept {
    return c >= u'0' && c <= u'9';
}

}  // namespace

KXDateTime::KXDateTime(const KXString& text, const KXTimeZone& zone)
    : KXDateTime(text, defaultStringFormat, zone) {}

// Blank text does not throw: FromString accepts it and leaves the value 0.
KXDateTime::KXDateTime(const KXString& text, const KXString& format, const KXTimeZone& zone) : value_(0) {
    const KXErrorID error = FromString(text, format, zone);
    if (error.Bad()) {
        throw KXDateException(error.AsString());
    }
}

// On false, `seconds` keeps what it held.
bool KXDateTime::GetTime32(int32_t& seconds) const noexcept {
    if (value_ < INT32_MIN || value_ > INT32_MAX) {
        return false;
    }
    seconds = static_cast<int32_t>(value_);
    return true;
}

// Throws with the limit that was passed, not with the current value, which stays unchanged. An
// invalid date is left as it is without an exception.
KXDateTime& KXDateTime::operator+=(int64_t seconds) {
    int64_t limit = 0;
    if (!Move(seconds, true, limit)) {
        throw KXDateException(KXDateTime(limit));
    }
    return *this;
}

KXDateTime& KXDateTime::operator-=(int64_t seconds) {
    int64_t limit = 0;
    if (!Move(seconds, false, limit)) {
        throw KXDateException(KXDateTime(limit));
    }
    return *this;
}

// Returns true without moving when the date is invalid; Increase and Decrease test IsValid()
// themselves to report false for that case. `limit` is set only on failure.
bool KXDateTime::Move(int64_t seconds, bool forward, int64_t& limit) noexcept {
    if (!IsValid()) {
        return true;
    }
    int64_t result = 0;
    // Subtraction has its own branch because negating `seconds` would overflow for the lowest
    // int64_t.
    const bool overflow = forward ? __builtin_add_overflow(value_, seconds, &result)
                                  : __builtin_sub_overflow(value_, seconds, &result);
    // The direction comes from the arguments, since an overflowed result has wrapped and its sign
    // says nothing. Subtracting -10 gives false == false, so it counts as upward and reports
    // `maximum`.
    const bool upward = forward == (seconds > 0);
    if (overflow || result > maximum || result < minimum) {
        limit = upward ? maximum : minimum;
        return false;
    }
    value_ = result;
    return true;
}

// Moves through operator+=, so it throws at the upper limit just as += does.
KXDateTime KXDateTime::operator++(int) {
    const KXDateTime before = *this;
    *this += 1;
    return before;
}

KXDateTime KXDateTime::operator--(int) {
    const KXDateTime before = *this;
    *this -= 1;
    return before;
}

bool KXDateTime::Increase(int64_t seconds) noexcept {
    int64_t limit = 0;
    return IsValid() && Move(seconds, true, limit);
}

bool KXDateTime::Decrease(int64_t seconds) noexcept {
    int64_t limit = 0;
    return IsValid() && Move(seconds, false, limit);
}

KXDateTime KXDateTime::GetCurrentDateTime(bool wholeMinute) {
    const int64_t now = time(nullptr);
    // Integer division drops the seconds of the minute: 125 / 60 * 60 is 120.
    return KXDateTime(wholeMinute ? now / 60 * 60 : now);
}

// Counts from an arbitrary start on a clock that setting the system time does not move, so only
// differences mean something. The count wraps to 0 after 2^32 ms, about 49.7 days; an unsigned
// 32-bit difference stays right across one wrap.
uint32_t KXDateTime::GetMilliSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

bool KXDateTime::ConvertToTzSpecificLocalTime(const KXTimeZone& zone, tm& time) const {
    return KXLocalTime(time, value_, zone);
}

// Keeps the calendar date that the value has in `zone` and replaces the time of day. The value
// changes only once the new time has been converted, so a throw leaves it as it was.
void KXDateTime::SetTime(int hour, int minute, int second, const KXTimeZone& zone) {
    tm time{};
    if (!KXLocalTime(time, value_, zone)) {
        throw KXDateException(*this);
    }
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // The flag from KXLocalTime belongs to the old time of day. On the day of a clock change the
    // new time can lie on the other side, so the flag is reset to undecided.
    time.tm_isdst = -1;
    const int64_t result = KXMkTime(time, zone);
    if (result == KXMkTimeError) {
        throw KXDateException(*this);
    }
    value_ = result;
}

KXErrorID KXDateTime::FromString(const KXString& text, const KXTimeZone& zone) {
    return FromString(text, defaultStringFormat, zone);
}

KXErrorID KXDateTime::FromString(const KXString& text, const KXString& format, const KXTimeZone& zone) {
    // Whatever the object held is lost even when parsing fails. An error before the final range
    // check leaves 0.
    value_ = 0;
    if (text == kSysDate) {
        value_ = time(nullptr);
        return KXErrorID::Success;
    }
    const char16_t* s = text.c_str();
    uint32_t n = text.Length();
    // Only leading blanks are dropped; trailing ones count towards the length.
    while (n > 0 && *s == u' ') {
        ++s;
        --n;
    }
    if (n == 0) {
        return KXErrorID::Success;
    }

    const ExpectedLength expected = LengthOf(format);
    // "%Y-%m-%d%z" counts 16 units. "2024-01-01" has 10, so 6 are missing and the zone is absent;
    // "2024-01-01Z" leaves 5 missing, a zone letter.
    int64_t missing = expected.length - n;
    // The last valid seconds shown east of UTC fall in the local year 10000, five digits: one unit
    // more than the format's length (a zone letter "Z" means UTC, where the year cannot be 10000).
    uint32_t yearWidth = 4;
    // With "%Y-%m-%d%z", "10000-01-01" also leaves 5 missing but does not end in 'Z'. The year
    // then takes five units, and `missing` goes up to 6, which the next test reads as an absent
    // zone.
    if (expected.year && (missing == -1 || (missing == 5 && expected.zoneOptional && s[n - 1] != u'Z'))) {
        yearWidth = 5;
        ++missing;
    }
    const bool zoneAbsent = missing == 6 && expected.zoneOptional;
    const bool zoneLetter = missing == 5 && (expected.zoneRequired || expected.zoneOptional);
    if (missing != 0 && !zoneAbsent && !zoneLetter) {
        return KXDateText::FormatError(text, format);
    }

    tm time{};
    time.tm_isdst = -1;
    bool yearRead = false;
    bool zoneRead = false;
    int64_t offset = 0;
    uint32_t p = 0;
    const uint32_t formatLength = format.Length();
    // p never passes n: each field is checked against the units left before p moves. That keeps
    // the unsigned n - p from wrapping.
    for (uint32_t i = 0; i < formatLength && p < n; ++i) {
        if (format[i] != u'%') {
            ++p;  // separators are not compared
            continue;
        }
        if (++i >= formatLength) {
            break;
        }
        int number = 0;
        const char16_t letter = format[i];
        switch (letter) {
            case u'%':
                ++p;
                break;
            case u'H':
            case u'M':
            case u'S':
            case u'd':
            case u'm':
            case u'y':
            case u'Y': {
                const uint32_t width = letter == u'Y' ? yearWidth : 2;
                if (!ReadField(s + p, n - p, width, number)) {
                    return KXDateText::FormatError(text, format);
                }
                p += width;
                switch (letter) {
                    case u'H':
                        time.tm_hour = number;
                        break;
                    case u'M':
                        time.tm_min = number;
                        break;
                    case u'S':
                        time.tm_sec = number;
                        break;
                    case u'd':
                        time.tm_mday = number;
                        break;
                    case u'm':
                        // tm_mon counts from 0 and tm_year from 1900, hence the shifts here and in
                        // the year cases.
                        time.tm_mon = number - 1;
                        break;
                    case u'y':
                        // Two-digit years run from 1970 to 2069: 70 stays 70 for 1970, and 69
                        // becomes 169 for 2069.
                        time.tm_year = number < 70 ? number + 100 : number;
                        yearRead = true;
                        break;
                    default:
                        time.tm_year = number - 1900;
                        yearRead = true;
                        break;
                }
                break;
            }
            case u'z':
            case u'Z':
                // The length check found no zone in the text, so p stays where it is for whatever
                // follows in the format.
                if (letter == u'z' && zoneAbsent) {
                    break;
                }
                zoneRead = true;
                if (s[p] == u'Z') {
                    offset = 0;
                } else {
                    const uint32_t rest = n - p;
                    // `rest` is tested first, so the later indexes stay inside the text. The unit
                    // between hours and minutes is not compared, like other separators.
                    if (rest < 6 || (s[p] != u'+' && s[p] != u'-') || !IsDigit(s[p + 1]) ||
                        !IsDigit(s[p + 2]) || !IsDigit(s[p + 4]) || !IsDigit(s[p + 5])) {
                        return KXDateText::FormatError(text, format);
                    }
                    const int hours = (s[p + 1] - u'0') * 10 + (s[p + 2] - u'0');
                    const int minutes = (s[p + 4] - u'0') * 10 + (s[p + 5] - u'0');
                    offset = (hours * 60 + minutes) * 60;
                    // The offset is UTC minus local time, so the sign turns round: "+01:00" gives
                    // -3600, and 12:00 becomes 11:00 UTC.
                    if (s[p] == u'+') {
                        offset = -offset;
                    }
                }
                // A closing "Z" leaves fewer than six units, so p stops at the end of the text.
                p = n - p < 6 ? n : p + 6;
                break;
            default:
                break;  // no field to read
        }
    }

    // Without a year the date is none that the format can give.
    if (!yearRead) {
        return KXDateText::InvalidDateError(text);
    }
    // A written offset: the wall-clock time read as UTC and moved by it.
    const int64_t result = zoneRead ? KXMkTime(time, KXTimeZone::GetUTCTimeZone()) : KXMkTime(time, zone);
    // Tested before the offset is added, as the sum would no longer equal the error value.
    if (result == KXMkTimeError) {
        return KXDateText::InvalidDateError(text);
    }
    value_ = result + offset;
    // The offset can carry a convertible time out of the valid range, so the check has to come
    // after the addition. On this error the value keeps the rejected result rather than 0.
    if (!IsValid()) {
        return KXDateText::InvalidDateError(text);
    }
    return KXErrorID::Success;
}

// An invalid date gives an empty text and success. A body that does not fit gives an empty buffer
// and an error, but a suffix that does not fit is dropped and the call still succeeds. If Render
// fails, the buffer is not written.
KXErrorID KXDateTime::AsString(char16_t* buffer, uint32_t size, const KXString& format,
                               const KXTimeZone& zone) const {
    if (buffer == nullptr || size == 0) {
        return ConversionError();
    }
    if (!IsValid()) {
        buffer[0] = 0;
        return KXErrorID::Success;
    }
    std::u16string text;
    std::u16string suffix;
    const KXErrorID error = Render(value_, format, zone, text, suffix);
    if (error.Bad()) {
        return error;
    }
    // Equality fails too, because the closing zero needs a unit: a body of 10 needs a size of 11,
    // and 17 to keep its suffix.
    if (text.size() >= size) {
        buffer[0] = 0;
        return ConversionError();
    }
    // The suffix only where six more units still fit.
    if (!suffix.empty() && text.size() + 6 < size) {
        text += suffix;
    }
    std::char_traits<char16_t>::copy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return KXErrorID::Success;
}

// Unlike the buffer form, it always appends the suffix. `text` keeps its old content when Render
// fails.
KXErrorID KXDateTime::AsString(KXString& text, const KXString& format, const KXTimeZone& zone) const {
    if (!IsValid()) {
        text.Clear();
        return KXErrorID::Success;
    }
    std::u16string body;
    std::u16string suffix;
    const KXErrorID error = Render(value_, format, zone, body, suffix);
    if (error.Bad()) {
        return error;
    }
    body += suffix;
    text = KXString(body);
    return KXErrorID::Success;
}

KXErrorID KXDateTime::AsString(KXString& text, const KXTimeZone& zone) const {
    return AsString(text, defaultStringFormat, zone);
}

// A failed conversion and an invalid date both give an empty text here; callers that must tell
// them apart need the KXErrorID form.
KXString KXDateTime::AsString(const KXTimeZone& zone) const {
    KXString text;
    if (AsString(text, zone).Bad()) {
        text.Clear();
    }
    return text;
}

std::wostream& operator<<(std::wostream& stream, const KXDateTime& t) {
    return stream << t.AsString(KXDateTime::localTimeZone);
}

// A line that cannot be read leaves `t` unchanged and the stream failed. A line that is read but
// gives no date throws from the constructor instead, and an empty line sets `t` to 0.
std::wistream& operator>>(std::wistream& stream, KXDateTime& t) {
    KXString line;
    if (KXDateText::ReadLine(stream, 59, line)) {
        t = KXDateTime(line, KXDateTime::localTimeZone);
    }
    return stream;
}

// `success` may be null. Blank text counts as success, with the value 0.
KXDateTime KXString::AsKXDateTime(bool* success) const {
    KXDateTime result;
    const bool read = result.FromString(*this, KXDateTime::localTimeZone).Good();
    if (success) {
        *success = read;
    }
    return result;
}

KXErrorID KXDateText::FormatError(const KXString& text, const KXString& format) {
    // The raw pointer is kept because the parameters are added after `result` has been built from
    // it; the text goes in before the format.
    KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, KXCoreError::DateFormat);
    const KXErrorID result(error);
    error->AddParam(text);
    error->AddParam(format);
    return result;
}

KXErrorID KXDateText::InvalidDateError(const KXString& text) {
    KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, KXCoreError::InvalidDate);
    const KXErrorID result(error);
    error->AddParam(text);
    return result;
}

std::u16string KXDateText::ZoneSuffix(int32_t offset) {
    if (offset == 0) {
        return u"Z";
    }
    // Turned round so that zones east of UTC are positive: -3600 gives "+01:00", and 12600 gives
    // 210 minutes west, "-03:30". Seconds beyond whole minutes are dropped.
    const int32_t east = -offset;
    const int32_t minutes = (east < 0 ? -east : east) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", east < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool KXDateText::ReadLine(std::wistream& stream, size_t max, KXString& line) {
    wchar_t buffer[512];
    // Leaves room for the closing zero: `max` is at most 511, so the max + 1 given to getline fits
    // the buffer.
    if (max >= sizeof buffer / sizeof buffer[0]) {
        max = sizeof buffer / sizeof buffer[0] - 1;
    }
    stream.getline(buffer, static_cast<std::streamsize>(max + 1));
    // getline sets the fail state when the line does not fit or nothing could be extracted. An
    // empty line still counts as read, because its line end was extracted.
    if (stream.fail()) {
        return false;
    }
    KXStringWriter out(max);
    KXText::PutWide(buffer, std::char_traits<wchar_t>::length(buffer), [&](char16_t unit) { out.Put(unit); });
    line = out.Finish();
    return true;
}
