// POSIX TZ rules and the zone files that carry them, brought to the Windows form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "WinTimeZone.h"
#include "WinTimeZoneInternal.h"

namespace {

using orvwin::DaysFromCivil;
using orvwin::FloorDiv;

constexpr int32_t kSecondsPerDay = 86400;

// One yearly change as POSIX writes it. `kind` decides which fields count: `number` for the two
// day-of-year forms, `month`, `week` and `dayOfWeek` for Mm.w.d; `time` applies to all three.
struct PosixDate {
    enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
    int number = 0;  // the day of a Julian form
    int month = 0;
    int week = 0;
    int dayOfWeek = 0;
    int32_t time = 7200;  // seconds of local time after midnight; may be negative or beyond a day
};

struct PosixRule {
    std::string standardName;
    std::string daylightName;
    // West is positive, so "CET-1" is stored as -3600. Windows biases have the same sign, while
    // the offsets in zone files have the opposite one.
    int32_t standardOffset = 0;  // seconds west of UTC, as POSIX counts
    int32_t daylightOffset = 0;
    bool daylight = false;
    PosixDate start;  // to daylight time, in standard time
    PosixDate end;    // back, in daylight time
};

// Recursive-descent parser over a single cursor, `pos_`, for "name offset [name [offset]
// [,date,date]]". Each step returns false after recording a message, and callers chain the steps
// with ||, so parsing stops at the first error and that message is the one kept. An instance is
// good for one Parse, since the cursor is not reset, and the text must outlive it because only a
// view is held.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Fills `rule` as it goes, so its content is usable only after true.
    // "CET-1CEST,M3.5.0,M10.5.0/3" gives offsets -3600 and, by default, -7200, a start on the last
    // Sunday of March at 02:00 and an end on the last Sunday of October at 03:00.
    bool Parse(PosixRule& rule) {
        if (!Name(rule.standardName) || !Offset(rule.standardOffset, 24, "the offset from UTC")) {
            return false;
        }
        if (AtEnd()) {
            return true;
        }
        rule.daylight = true;
        if (!Name(rule.daylightName)) {
            return false;
        }
        // One hour ahead of standard time, which is an hour less when counting westward: 18000 for
        // EST5 becomes 14400.
        rule.daylightOffset = rule.standardOffset - 3600;
        if (!AtEnd() && text_[pos_] != ',' && !Offset(rule.daylightOffset, 24, "the daylight offset")) {
            return false;
        }
        if (AtEnd()) {
            // The rule POSIX leaves to the implementation: the one the C library takes too.
            rule.start = {PosixDate::Kind::MonthWeekDay, 0, 3, 2, 0, 7200};
            rule.end = {PosixDate::Kind::MonthWeekDay, 0, 11, 1, 0, 7200};
            return true;
        }
        if (!Expect(',', "',' and the date of the change to daylight time") || !Date(rule.start) ||
            !Expect(',', "',' and the date of the change back") || !Date(rule.end)) {
            return false;
        }
        return AtEnd() || Fail("unexpected text after the rules");
    }

    const std::string& Error() const { return error_; }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // '\0' at the end matches none of the characters looked for, so the scanning loops stop there
    // without a length test.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    // The reported position is the cursor plus one, so a step that wants its start named must move
    // `pos_` back first, as Name and Field do. The constant false lets callers write `return
    // Fail(...)`.
    bool Fail(const std::string& what) {
        error_ = what + " at character " + std::to_string(pos_ + 1);
        return false;
    }

    bool Expect(char c, const char* what) {
        if (Peek() != c) {
            return Fail(std::string("expected ") + what);
        }
        ++pos_;
        return true;
    }

    // An abbreviation: three or more letters, or "<...>" of letters, digits, '+' and '-'.
    bool Name(std::string& name) {
        const size_t begin = pos_;
        if (Peek() == '<') {
            ++pos_;
            while (!AtEnd() && (IsAlpha(Peek()) || IsDigit(Peek()) || Peek() == '+' || Peek() == '-')) {
                ++pos_;
            }
            if (Peek() != '>') {
                return Fail(AtEnd() ? "a quoted abbreviation lacks its closing '>'"
                                    : "invalid character in a quoted abbreviation");
            }
            // The brackets are left out, so the length test below sees the bare name: "<+03>" has
            // exactly three characters.
            name = std::string(text_.substr(begin + 1, pos_ - begin - 1));
            ++pos_;
        } else {
            while (IsAlpha(Peek())) {
                ++pos_;
            }
            name = std::string(text_.substr(begin, pos_ - begin));
        }
        if (name.size() < 3) {
            pos_ = begin;
            return Fail(name.empty() ? "expected a zone abbreviation"
                                     : "a zone abbreviation needs three characters");
        }
        return true;
    }

    // Reads at most `maxDigits` digits, which keeps `value` from overflowing. Further digits are
    // left unread, and callers look for them with IsDigit(Peek()).
    bool Number(int& value, int maxDigits, const char* what) {
        const size_t begin = pos_;
        value = 0;
        while (IsDigit(Peek()) && pos_ - begin < static_cast<size_t>(maxDigits)) {
            value = value * 10 + (text_[pos_++] - '0');
        }
        return pos_ > begin || Fail(std::string("expected ") + what);
    }

    // A number in `low`..`high`; the position stays at its start when it is out of range.
    bool Field(int& value, int maxDigits, const char* what, int low, int high, const char* range) {
        const size_t begin = pos_;
        if (!Number(value, maxDigits, what)) {
            return false;
        }
        // A digit left over means the number was too long: "M123" reads 12 and stops at the 3,
        // which is reported as a month out of range rather than a missing '.'.
        if (value < low || value > high || IsDigit(Peek())) {
            pos_ = begin;
            return Fail(range);
        }
        return true;
    }

    // [+|-]hh[:mm[:ss]] in seconds; hours up to `maxHours`.
    bool Offset(int32_t& seconds, int maxHours, const char* what) {
        int sign = 1;
        if (Peek() == '+' || Peek() == '-') {
            sign = text_[pos_++] == '-' ? -1 : 1;
        }
        int hours = 0;
        int minutes = 0;
        int secs = 0;
        // Three digits, because the time of a change may reach 167 hours; the limit for the
        // particular use is tested next.
        if (!Number(hours, 3, what)) {
            return false;
        }
        if (hours > maxHours || IsDigit(Peek())) {
            return Fail(std::string(what) + " has more than " + std::to_string(maxHours) + " hours");
        }
        // Both parts are optional and stay 0 when absent, so "5", "5:30" and "5:30:15" are all
        // accepted.
        for (int* part : {&minutes, &secs}) {
            if (Peek() != ':') {
                break;
            }
            ++pos_;
            if (!Number(*part, 2, "minutes or seconds after ':'")) {
                return false;
            }
            if (*part > 59) {
                return Fail("minutes and seconds go up to 59");
            }
        }
        // The sign covers the whole value, not just the hours: "-5:30" is -(330 * 60) = -19800.
        seconds = sign * ((hours * 60 + minutes) * 60 + secs);
        return true;
    }

    bool Date(PosixDate& date) {
        if (Peek() == 'M') {
            ++pos_;
            date.kind = PosixDate::Kind::MonthWeekDay;
            if (!Field(date.month, 2, "a month", 1, 12, "the month must be 1 to 12") ||
                !Expect('.', "'.' and the week") ||
                !Field(date.week, 1, "a week", 1, 5, "the week must be 1 to 5") ||
                !Expect('.', "'.' and the day of the week") ||
                !Field(date.dayOfWeek, 1, "a day of the week", 0, 6, "the day of the week must be 0 to 6")) {
                return false;
            }
        } else if (Peek() == 'J') {
            ++pos_;
            date.kind = PosixDate::Kind::Julian1;
            if (!Field(date.number, 3, "a day of the year", 1, 365, "a day 'Jn' must be 1 to 365")) {
                return false;
            }
        } else if (IsDigit(Peek())) {
            date.kind = PosixDate::Kind::Julian0;
            if (!Field(date.number, 3, "a day of the year", 0, 365, "a day of the year must be 0 to 365")) {
                return false;
            }
        } else {
            return Fail("expected a date (Mm.w.d, Jn or n)");
        }
        // 02:00 is what POSIX assumes when no time follows; it is set again here so that nothing
        // older remains in `date`.
        date.time = 7200;
        if (Peek() == '/') {
            ++pos_;
            // Signed and up to 167 hours, so a change can be placed relative to a nearby weekday:
            // "M3.4.4/26" is 02:00 on the day after the fourth Thursday of March.
            return Offset(date.time, 167, "the time of the change");
        }
        return true;
    }

    std::string_view text_;
    // Index of the next unread character; it advances only past a character already seen, so it
    // never exceeds text_.size().
    size_t pos_ = 0;
    std::string error_;
};

// Local seconds of the change counted from the start of `year`.
int64_t ChangeSeconds(const PosixDate& date, int64_t year) {
    int64_t dayOfYear = 0;
    // 'Jn' names the same calendar date every year: J60 is 1 March, day 59 from the year's start
    // in 2023 and day 60 in 2024.
    switch (date.kind) {
        case PosixDate::Kind::Julian1:
            // February 29 is never counted.
            dayOfYear = date.number - 1 + (orvwin::IsLeapYear(year) && date.number >= 60 ? 1 : 0);
            break;
        case PosixDate::Kind::Julian0:
            // Counted from 0 with 29 February included: 59 is 1 March in 2023 but 29 February in
            // 2024, and 365 in a common year is already the next 1 January.
            dayOfYear = date.number;
            break;
        case PosixDate::Kind::MonthWeekDay: {
            const unsigned day = orvwin::detail::WeekdayOfMonth(year, static_cast<unsigned>(date.month),
                                                                static_cast<unsigned>(date.dayOfWeek),
                                                                static_cast<unsigned>(date.week));
            dayOfYear =
                DaysFromCivil(year, static_cast<unsigned>(date.month), day) - DaysFromCivil(year, 1, 1);
            break;
        }
    }
    // May be negative or lie beyond the year's end, since `time` can reach almost seven days
    // either way.
    return dayOfYear * kSecondsPerDay + date.time;
}

// Builds the yearly form of a Windows rule: wYear stays 0, which marks it as recurring, and wDay
// holds the week, 1 to 5 with 5 for the last. `secondsOfDay` must lie within one day, because the
// casts would garble a negative value.
SYSTEMTIME Rule(unsigned month, unsigned dayOfWeek, unsigned week, int64_t secondsOfDay) {
    SYSTEMTIME rule{};
    rule.wMonth = static_cast<uint16_t>(month);
    rule.wDayOfWeek = static_cast<uint16_t>(dayOfWeek);
    rule.wDay = static_cast<uint16_t>(week);
    rule.wHour = static_cast<uint16_t>(secondsOfDay / 3600);
    rule.wMinute = static_cast<uint16_t>(secondsOfDay / 60 % 60);
    rule.wSecond = static_cast<uint16_t>(secondsOfDay % 60);
    return rule;
}

// The nearest yearly Windows rule of a POSIX date.
SYSTEMTIME WindowsRule(const PosixDate& date, int64_t referenceYear) {
    if (date.kind == PosixDate::Kind::MonthWeekDay) {
        // A time beyond the day moves the weekday with it. The week stays when the move is short
        // (then the rule is right in most years) and follows it when the move is four days or more.
        const int64_t days = FloorDiv(date.time, kSecondsPerDay);
        // For "M3.4.4/26" days is 1 and step 0, giving the fourth Friday at 02:00. That is a week
        // early in a month starting on a Friday, where the day after the fourth Thursday is the
        // 29th.
        const int64_t step = days >= 4 ? 1 : days <= -4 ? -1 : 0;
        // Week 5 means the last one, so it cannot move later and steps back to 4. The clamp keeps
        // the rest within 1 to 5, outside which RuleIsValid would reject the rule.
        const int64_t week =
            date.week == 5 ? (step < 0 ? 4 : 5) : std::clamp<int64_t>(date.week + step, 1, 5);
        // `days` can be negative, hence the second modulo: Sunday moved back by one day is (-1 +
        // 7) % 7 = 6, Saturday.
        const int64_t dayOfWeek = ((date.dayOfWeek + days) % 7 + 7) % 7;
        // FloorDiv leaves a remainder of 0 to 86399 even for negative times: "/-1" is -3600, so
        // days is -1 and the time 82800, 23:00 on the day before.
        return Rule(static_cast<unsigned>(date.month), static_cast<unsigned>(dayOfWeek),
                    static_cast<unsigned>(week), date.time - days * kSecondsPerDay);
    }
    // A day of the year: the weekday and week it falls on in the reference year.
    const int64_t seconds = ChangeSeconds(date, referenceYear);
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t daysFrom1970 = DaysFromCivil(referenceYear, 1, 1) + days;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    orvwin::CivilFromDays(daysFrom1970, year, month, day);
    return Rule(month, orvwin::detail::WeekDayOf(daysFrom1970), (day - 1) / 7 + 1,
                seconds - days * kSecondsPerDay);
}

// Rounds to the nearest minute, halves away from zero, because Windows biases are whole minutes:
// 19052 seconds become 318.
int32_t Minutes(int32_t seconds) {
    return (seconds >= 0 ? seconds + 30 : seconds - 30) / 60;
}

// Widens unit by unit, which is right only for ASCII; the names passed in come from Parser, which
// accepts nothing else.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts.tm_year + 1900;
}

// Each byte is widened before its shift; as a plain int, a high first byte would be shifted into
// the sign bit.
uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Returns false so that a failing caller can report and return in one statement; a null `error`
// drops the text.
bool SetError(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

// A fixed rule for a zone file's type: "<+0530>-5:30".
std::string FixedRule(int32_t utcOffset, const std::string& abbreviation) {
    const int32_t west = -utcOffset;
    // Sign and magnitude are printed separately because whole hours alone would lose the sign of
    // an offset under an hour: half an hour east must read "-0:30:00".
    const int32_t magnitude = west < 0 ? -west : west;
    std::string name = abbreviation;
    // The same characters and minimum length that Parser::Name takes between angle brackets, so
    // the rule built here can be parsed again.
    const bool usable =
        name.size() >= 3 &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-") ==
            std::string::npos;
    if (!usable) {
        char text[16];
        std::snprintf(text, sizeof text, "%c%02d%02d", utcOffset < 0 ? '-' : '+', magnitude / 3600,
                      magnitude / 60 % 60);
        name = text;
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "%s%d:%02d:%02d", west < 0 ? "-" : "", magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
    // The brackets keep digits and signs in the name apart from the offset. With utcOffset 19800
    // and no usable abbreviation the result is "<+0530>-5:30:00".
    return "<" + name + ">" + offset;
}

}  // namespace

namespace orvwin {

// Parses the rule, settles which of its two times is the standard one, then rounds the offsets to
// minutes and turns the dates into Windows rules. `zone` is written only on success. A
// `referenceYear` of 0 means the current year in UTC; it matters for day-of-year dates and for the
// test for daylight time all year.
bool TimeZoneFromPosixRule(std::string_view text, TIME_ZONE_INFORMATION& zone, std::string* error,
                           int referenceYear) {
    PosixRule rule;
    Parser parser(text);
    if (!parser.Parse(rule)) {
        return SetError(error, parser.Error());
    }
    const int64_t year = referenceYear != 0 ? referenceYear : CurrentYear();
    TIME_ZONE_INFORMATION result{};
    if (rule.daylight) {
        // Daylight time all year (starting when the year starts, ending when the next one does)
        // is a zone that stays at the daylight offset.
        const int64_t yearStart = DaysFromCivil(year, 1, 1) * kSecondsPerDay;
        const int64_t nextYearStart = DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay;
        // Both changes are brought to UTC with the offset in force before them. For
        // "EST5EDT,0/0,J365/25" the start is exactly the year's first standard instant and the end
        // exactly the next year's, so the zone becomes a fixed EDT with a bias of 240.
        const int64_t start = yearStart + ChangeSeconds(rule.start, year) + rule.standardOffset;
        const int64_t end = yearStart + ChangeSeconds(rule.end, year) + rule.daylightOffset;
        if (start <= yearStart + rule.standardOffset && end >= nextYearStart + rule.standardOffset) {
            rule.daylight = false;
            rule.standardName = rule.daylightName;
            rule.standardOffset = rule.daylightOffset;
        } else if (rule.daylightOffset > rule.standardOffset) {
            // Daylight time behind standard time: the earlier time is the standard one.
            std::swap(rule.standardName, rule.daylightName);
            // "IST-1GMT0,M10.5.0,M3.5.0/1" turns into GMT with daylight time IST, from March to
            // October. The dates change places unaltered, because each is already given in the
            // time in force before it.
            std::swap(rule.standardOffset, rule.daylightOffset);
            std::swap(rule.start, rule.end);
        }
    }
    result.Bias = Minutes(rule.standardOffset);
    detail::SetZoneName(result.StandardName, Wide(rule.standardName));
    // Without daylight time the dates stay zero, and RulesOf takes wMonth 0 as the sign of a zone
    // without changes.
    if (rule.daylight) {
        detail::SetZoneName(result.DaylightName, Wide(rule.daylightName));
        // Taken from the rounded values so that Bias + DaylightBias is exactly the rounded
        // daylight offset; for EST5EDT it is 240 - 300 = -60.
        result.DaylightBias = Minutes(rule.daylightOffset) - result.Bias;
        result.DaylightDate = WindowsRule(rule.start, year);
        result.StandardDate = WindowsRule(rule.end, year);
    }
    zone = result;
    return true;
}

// Reads the file whole, checks its data blocks, and returns the rule in the footer or, when there
// is none, a fixed rule made from the last type in force. `rule` is changed only on success. The
// footer text is passed on unparsed, so a caller must still put it through TimeZoneFromPosixRule.
bool ReadZoneFileRule(const std::string& path, std::string& rule, std::string* error) {
    constexpr size_t kHeader = 44;
    constexpr off_t kMaxSize = 1 << 20;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SetError(error, std::string("cannot open the zone file: ") + std::strerror(errno));
    }
    struct stat st {};
    std::string data;
    // The size limit bounds the allocation below, and asking the open descriptor rather than the
    // path makes the check apply to the very file that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSize) {
        close(fd);
        return SetError(error, "not a zone file (not a regular file of at most 1 MB)");
    }
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // If the file shrank or a read failed, only the bytes received remain, and the length checks
    // below reject what is incomplete.
    data.resize(got);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

    // Checks a header at `at` and the data block after it (times of `timeSize` bytes); `end` gets
    // the offset after the block.
    struct Block {
        uint64_t isUt, isStd, leap, times, types, chars;
        size_t start;
    };
    const auto readBlock = [&](size_t at, uint64_t timeSize, Block& block, size_t& end) {
        // `at` is 0 or an `end` that was already checked against the size, so the subtraction
        // cannot wrap.
        if (data.size() - at < kHeader || std::memcmp(bytes + at, "TZif", 4) != 0) {
            return false;
        }
        const unsigned char* c = bytes + at + 20;
        block = {BigEndian32(c),      BigEndian32(c + 4),  BigEndian32(c + 8), BigEndian32(c + 12),
                 BigEndian32(c + 16), BigEndian32(c + 20), at + kHeader};
        // Transitions refer to types by a single byte, hence at most 256. The two indicator arrays
        // are either absent or hold one entry per type.
        if (block.types == 0 || block.types > 256 || block.chars == 0 ||
            (block.isStd != 0 && block.isStd != block.types) ||
            (block.isUt != 0 && block.isUt != block.types)) {
            return false;
        }
        // Each transition takes a time and a one-byte type index, each type 6 bytes, each leap
        // record a time and 4 bytes. The 32-bit counts are held in 64 bits so that this sum cannot
        // overflow before it is compared with the data left.
        const uint64_t length = block.times * (timeSize + 1) + block.types * 6 + block.chars +
                                block.leap * (timeSize + 4) + block.isStd + block.isUt;
        if (length > data.size() - block.start) {
            return false;
        }
        // Checking each index here lets the lookup of the last type below go without a bounds
        // test.
        for (uint64_t i = 0; i < block.times; ++i) {
            if (bytes[block.start + block.times * timeSize + i] >= block.types) {
                return false;
            }
        }
        end = block.start + static_cast<size_t>(length);
        return true;
    };

    Block block{};
    size_t end = 0;
    if (!readBlock(0, 4, block, end)) {
        return SetError(error, "not a zone file (bad TZif header or data)");
    }
    uint64_t timeSize = 4;
    // From version 2 on, the first block is only stepped over: a second header follows with 8-byte
    // times, then the footer. `end` can be both input and output of the call because readBlock
    // takes `at` by value.
    if (bytes[4] >= '2') {
        timeSize = 8;
        if (!readBlock(end, 8, block, end)) {
            return SetError(error, "not a zone file (bad TZif version 2 header or data)");
        }
        if (end >= data.size() || data[end] != '\n') {
            return SetError(error, "the zone file's footer is missing");
        }
        const size_t stop = data.find('\n', end + 1);
        if (stop == std::string::npos) {
            return SetError(error, "the zone file's footer is not terminated");
        }
        // The footer is a rule between two newlines. An empty one gives no rule, and control falls
        // through to the fixed rule.
        if (stop > end + 1) {
            rule = data.substr(end + 1, stop - end - 1);
            return true;
        }
    }
    // No rule for the future: the type in force after the last transition stays.
    const uint64_t type = block.times ? bytes[block.start + block.times * timeSize + block.times - 1] : 0;
    // A type record is a 4-byte offset east of UTC, a daylight flag and the index of its
    // abbreviation. Without transitions, type 0 is used.
    const unsigned char* info = bytes + block.start + block.times * (timeSize + 1) + type * 6;
    const int32_t utcOffset = static_cast<int32_t>(BigEndian32(info));
    // Stays below 25 hours because the parser accepts up to 24 hours plus minutes and seconds;
    // FixedRule can then also negate the value without overflow.
    if (utcOffset <= -25 * 3600 || utcOffset >= 25 * 3600) {
        return SetError(error, "the zone file's offset from UTC is out of range");
    }
    const size_t chars = static_cast<size_t>(block.start + block.times * (timeSize + 1) + block.types * 6);
    std::string abbreviation;
    // Bounded by the table as well as by the terminator, so an index past the end yields an empty
    // name, which FixedRule replaces with a numeric one.
    for (size_t i = info[5]; i < block.chars && data[chars + i] != '\0'; ++i) {
        abbreviation += data[chars + i];
    }
    rule = FixedRule(utcOffset, abbreviation);
    return true;
}

}  // namespace orvwin
