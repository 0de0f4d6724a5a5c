/*
 * Represents a length of time as a 32-bit count with one unit, from year down to millisecond, and
 * converts, adds, compares, parses and writes such pairs. Conversions use fixed factors, with 365
 * days to a year and 30 to a month, so they do not follow the calendar. Mixed units meet in the
 * finer of the two, through ValueIn and CommonValues. Changes to the count go through SetDuration
 * or a range test of their own, and SetDuration throws where the count does not fit.
 */
#include "KXDuration.h"

#include <istream>
#include <ostream>

#include "KXDateInternal.h"
#include "KXException.h"

namespace {

using Unit = KXDurationEx::Unit;

// Unit values index the tables below, from year at 0 to millisecond at 7, and a larger value means
// a finer unit. A change in the order of the units has to be made in each table too.
constexpr int kUnits = 8;

// Factor of (from, to): a positive factor multiplies; -1 divides by the factor of (to, from); 0 is
// no conversion.
constexpr int64_t kFactors[kUnits][kUnits] = {
    {1, 12, 52, 365, 8760, 525600, 31536000, 0},
    {-1, 1, 4, 30, 720, 43200, 2592000, 0},
    {-1, -1, 1, 7, 168, 10080, 604800, 604800000},
    {-1, -1, -1, 1, 24, 1440, 86400, 86400000},
    {-1, -1, -1, -1, 1, 60, 3600, 3600000},
    {-1, -1, -1, -1, -1, 1, 60, 60000},
    {-1, -1, -1, -1, -1, -1, 1, 1000},
    {-1, -1, -1, -1, -1, -1, -1, 1},
};

// The factor from each unit to the next finer one.
constexpr int64_t kStepDown[kUnits] = {12, 4, 7, 24, 60, 60, 1000, 1};

// Covers years and months as well, for which the table above has no factor to milliseconds: a
// month is 30 * 86400000 = 2592000000.
constexpr int64_t kMilliseconds[kUnits] = {31536000000, 2592000000, 604800000, 86400000,
                                           3600000,     60000,      1000,      1};

constexpr const char16_t* kLongNames[kUnits] = {u"year", u"month",  u"week",   u"day",
                                                u"hour", u"minute", u"second", u"millisecond"};
constexpr const char16_t* kShortNames[kUnits] = {u"y", u"mo", u"w", u"d", u"h", u"m", u"s", u"ms"};

bool InRange(int64_t value) noexcept {
    return value >= KXDurationEx::minimum_ && value <= KXDurationEx::maximum_;
}

// A null or unknown name gives Invalid.
Unit UnitOfShortName(const char16_t* name) noexcept {
    for (int unit = 0; unit < kUnits && name; ++unit) {
        if (std::u16string_view(name) == kShortNames[unit]) {
            return static_cast<Unit>(unit);
        }
    }
    return KXDurationEx::Invalid;
}

}  // namespace

const KXDurationEx KXDurationEx::invalid_(KXDurationEx::Invalid, 0, 0);

KXDurationEx::KXDurationEx(int64_t seconds) : KXDurationEx() {
    SetDuration(seconds);
}

// A count out of range throws here, so callers that prefer an invalid result test the range first.
KXDurationEx::KXDurationEx(int64_t value, Unit unit) : KXDurationEx() {
    SetDuration(value);
    SetUnit(unit);
}

KXDurationEx::KXDurationEx(int64_t value, const char16_t* shortName) : KXDurationEx() {
    SetDuration(value);
    unit_ = UnitOfShortName(shortName);
}

KXDurationEx::KXDurationEx(const KXString& text, Unit defaultUnit) : KXDurationEx() {
    FromString(text, defaultUnit);
}

KXDurationEx& KXDurationEx::operator=(int64_t seconds) {
    SetDuration(seconds);
    unit_ = Second;
    return *this;
}

void KXDurationEx::SetDuration(int64_t value) {
    if (!InRange(value)) {
        // The value cannot be kept; the exception carries the duration as it was.
        throw KXDurationExceptionEx(*this);
    }
    value_ = static_cast<int32_t>(value);
}

// The count takes the upper 32 bits and the unit the lower: 5 hours, unit 4, packs to 5 * 2^32 + 4
// = 21474836484. The casts through uint32_t keep a negative count from spreading its sign bits.
int64_t KXDurationEx::AsInt64() const noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(value_)) << 32 |
                                static_cast<uint32_t>(unit_));
}

void KXDurationEx::FromInt64(int64_t packed) {
    const auto bits = static_cast<uint64_t>(packed);
    SetDuration(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    const uint32_t unit = static_cast<uint32_t>(bits);
    // A unit number outside the known ones becomes Invalid, so that it can never index the tables.
    unit_ = unit < Invalid ? static_cast<Unit>(unit) : Invalid;
}

bool KXDurationEx::ValueIn(Unit unit, bool truncate, int64_t& value) const noexcept {
    if (unit == unit_) {
        value = value_;
        return true;
    }
    if (!IsValid() || unit >= Invalid) {
        return false;
    }
    const int64_t factor = kFactors[unit_][unit];
    if (factor == 0) {
        return false;
    }
    if (factor > 0) {
        // Cannot overflow: the largest factor, 604800000, times a 32-bit count is about 1.3e18.
        value = int64_t{value_} * factor;
        return true;
    }
    const int64_t divisor = kFactors[unit][unit_];
    value = value_ / divisor;
    // Without truncation a positive remainder rounds up: 90 minutes are 1 hour truncated and 2
    // otherwise. A negative count has no positive remainder, so -90 minutes give -1 either way.
    if (!truncate && value_ % divisor > 0) {
        ++value;
    }
    return true;
}

bool KXDurationEx::ConvertTo(Unit unit, bool truncate) {
    if (unit == unit_) {
        return true;
    }
    // Zero is zero in any unit and converts even from Invalid. A conversion to Invalid drops the
    // count.
    if (unit >= Invalid || value_ == 0) {
        value_ = 0;
        unit_ = unit < Invalid ? unit : Invalid;
        return true;
    }
    if (!IsValid()) {
        return false;
    }
    if (kFactors[unit_][unit] == 0) {
        unit_ = unit;
        return false;
    }
    int64_t value = 0;
    // 100 years are 3153600000 seconds, more than 32 bits hold, so that conversion fails and
    // leaves count and unit as they were.
    if (!ValueIn(unit, truncate, value) || !InRange(value)) {
        return false;
    }
    value_ = static_cast<int32_t>(value);
    unit_ = unit;
    return true;
}

KXDurationEx KXDurationEx::As(Unit unit) const {
    KXDurationEx copy = *this;
    return copy.ConvertTo(unit, true) ? copy : invalid_;
}

KXDurationEx& KXDurationEx::Normalize() {
    if (!IsValid() || value_ == 0) {
        return *this;
    }
    struct Step {
        Unit from;
        int32_t factor;
        Unit to;
    };
    // Sorted from fine to coarse, so one pass climbs several units: 7200000 ms become 7200 s, 120
    // min and then 2 h, where 24 no longer divides. Weeks do not climb to months, as no whole
    // number of weeks makes 30 days.
    static constexpr Step kSteps[] = {{MilliSecond, 1000, Second},
                                      {Second, 60, Minute},
                                      {Minute, 60, Hour},
                                      {Hour, 24, Day},
                                      {Day, 7, Week},
                                      {Month, 12, Year}};
    for (const Step& step : kSteps) {
        if (unit_ == step.from && value_ % step.factor == 0) {
            value_ /= step.factor;
            unit_ = step.to;
        }
    }
    return *this;
}

int64_t KXDurationEx::AsMilliSeconds() const noexcept {
    return IsValid() ? value_ * kMilliseconds[unit_] : value_;
}

int64_t KXDurationEx::AsKXDuration() const {
    int64_t seconds = 0;
    return ValueIn(Second, true, seconds) ? seconds : 0;
}

// The larger unit value is the finer one, so both counts are multiplied and nothing is lost. It
// fails for a year or month against milliseconds, which have no factor.
bool KXDurationEx::CommonValues(const KXDurationEx& other, int64_t& mine, int64_t& theirs) const noexcept {
    const Unit finer = unit_ > other.unit_ ? unit_ : other.unit_;
    return ValueIn(finer, true, mine) && other.ValueIn(finer, true, theirs);
}

bool KXDurationEx::IsEquivalent(const KXDurationEx& other) const {
    // Zeros match whatever their units. Otherwise 1 hour matches 60 minutes. The factors are
    // rounded, so 1 month matches both 4 weeks and 30 days, although those two do not match each
    // other.
    if (unit_ == other.unit_ || value_ == 0 || other.value_ == 0) {
        return value_ == other.value_;
    }
    int64_t mine = 0;
    int64_t theirs = 0;
    return CommonValues(other, mine, theirs) && mine == theirs;
}

void KXDurationEx::AsString(KXString& text, bool longForm) const {
    if (!IsValid()) {
        text.Clear();
    } else if (value_ == 0) {
        text = u"0";
    } else if (longForm) {
        const bool plural = value_ > 1 || value_ < -1;
        text.Format(u"%d %s%s", value_, kLongNames[unit_], plural ? u"s" : u"");
    } else {
        text.Format(u"%d%s", value_, kShortNames[unit_]);
    }
}

KXString KXDurationEx::AsString(bool longForm) const {
    KXString text;
    AsString(text, longForm);
    return text;
}

bool KXDurationEx::FromString(const KXString& text, Unit defaultUnit) {
    *this = invalid_;
    if (text.Length() == 0) {
        return false;
    }
    // The leading integer: blanks, a sign, digits.
    const char16_t* p = text.c_str();
    while (*p == u' ' || *p == u'\t') {
        ++p;
    }
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p++ == u'-';
    }
    int64_t value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + (*p - u'0');
        // Tested after each digit, so a long run of digits stops before the 64-bit value could
        // overflow.
        if (value > maximum_) {
            return false;
        }
    }
    value_ = static_cast<int32_t>(negative ? -value : value);
    unit_ = defaultUnit < Invalid ? defaultUnit : Invalid;

    const uint32_t start = text.FindFirstNotOf(u"-+0123456789 ");
    if (start == KXString::npos) {
        // A bare number takes the default unit.
        return IsValid();
    }
    std::u16string suffix(text.c_str() + start, text.Length() - start);
    while (!suffix.empty() && suffix.back() == u' ') {
        suffix.pop_back();
    }
    // Plural endings are cut from longer suffixes alone, so "days" becomes "day" while "s" and
    // "ms" keep their meaning.
    if (suffix.size() > 2) {
        while (!suffix.empty() && suffix.back() == u's') {
            suffix.pop_back();
        }
    }
    if (!suffix.empty()) {
        // An unknown suffix makes the duration invalid and does not fall back to the default unit.
        unit_ = Invalid;
        for (int unit = 0; unit < kUnits; ++unit) {
            if (suffix == kLongNames[unit] || suffix == kShortNames[unit]) {
                unit_ = static_cast<Unit>(unit);
                break;
            }
        }
    }
    return IsValid();
}

// Steps the count in its own unit, so 5 days become 6 days.
KXDurationEx& KXDurationEx::operator++() {
    SetDuration(int64_t{value_} + 1);
    return *this;
}

KXDurationEx& KXDurationEx::operator--() {
    SetDuration(int64_t{value_} - 1);
    return *this;
}

KXDurationEx KXDurationEx::operator++(int) {
    const KXDurationEx before = *this;
    ++*this;
    return before;
}

KXDurationEx KXDurationEx::operator--(int) {
    const KXDurationEx before = *this;
    --*this;
    return before;
}

KXDurationEx& KXDurationEx::operator+=(const KXDurationEx& other) {
    if (!IsValid() || !other.IsValid() || other.value_ == 0) {
        return *this;
    }
    // A zero has no length to convert, so the other side is taken over with its unit.
    if (value_ == 0) {
        *this = other;
        return *this;
    }
    const Unit finer = unit_ > other.unit_ ? unit_ : other.unit_;
    int64_t mine = 0;
    int64_t theirs = 0;
    if (!CommonValues(other, mine, theirs)) {
        return *this;
    }
    // The sum is in the finer unit: 1 hour plus 30 minutes is 60 + 30 = 90 minutes. SetDuration
    // comes before the unit changes, so if it throws the object is still whole.
    SetDuration(mine + theirs);
    unit_ = finer;
    return *this;
}

KXDurationEx& KXDurationEx::operator-=(const KXDurationEx& other) {
    return *this += -other;
}

KXDurationEx& KXDurationEx::operator*=(int32_t factor) {
    SetDuration(int64_t{value_} * factor);
    return *this;
}

KXDurationEx& KXDurationEx::operator/=(int32_t divisor) {
    if (divisor == 0) {
        throw KXDurationExceptionEx(*this);
    }
    int64_t value = value_;
    int64_t quotient = value / divisor;
    Unit unit = unit_;
    // A quotient of 0 moves on to finer units until something is left: 1 day / 5 becomes 24 hours
    // / 5 = 4 hours. The remainder is dropped, and the loop ends at milliseconds at the latest.
    while (value != 0 && quotient == 0 && unit < MilliSecond) {
        value *= kStepDown[unit];
        unit = static_cast<Unit>(unit + 1);
        quotient = value / divisor;
    }
    SetDuration(quotient);
    unit_ = unit;
    return *this;
}

KXDurationEx KXDurationEx::operator+(const KXDurationEx& other) const {
    KXDurationEx result = *this;
    return result += other;
}

KXDurationEx KXDurationEx::operator-(const KXDurationEx& other) const {
    KXDurationEx result = *this;
    return result -= other;
}

KXDurationEx KXDurationEx::operator*(int32_t factor) const {
    KXDurationEx result = *this;
    return result *= factor;
}

KXDurationEx KXDurationEx::operator/(int32_t divisor) const {
    KXDurationEx result = *this;
    return result /= divisor;
}

KXDurationEx KXDurationEx::operator-() const noexcept {
    return KXDurationEx(unit_, -value_, 0);
}

// Compares unit and count as they stand, so 60 minutes differ from 1 hour here; IsEquivalent
// compares the length. Two invalid durations are equal whatever their counts.
bool KXDurationEx::operator==(const KXDurationEx& other) const noexcept {
    return unit_ == other.unit_ && (!IsValid() || value_ == other.value_);
}

// False also when the two cannot be compared, so a false result does not mean that the other one
// is smaller or equal.
bool KXDurationEx::operator<(const KXDurationEx& other) const {
    if (!IsValid() || !other.IsValid()) {
        return false;
    }
    if (unit_ == other.unit_ || value_ == 0 || other.value_ == 0) {
        return value_ < other.value_;
    }
    int64_t mine = 0;
    int64_t theirs = 0;
    return CommonValues(other, mine, theirs) && mine < theirs;
}

bool KXDurationEx::operator<=(const KXDurationEx& other) const {
    if (!IsValid() || !other.IsValid()) {
        return *this == other;
    }
    return IsEquivalent(other) || *this < other;
}

std::wostream& operator<<(std::wostream& stream, const KXDurationEx& duration) {
    return stream << duration.AsString(false);
}

std::wistream& operator>>(std::wistream& stream, KXDurationEx& duration) {
    KXString line;
    if (KXDateText::ReadLine(stream, 511, line)) {
        // Unreadable text leaves the duration invalid and sets no failure on the stream here, so
        // callers test IsValid.
        duration.FromString(line, KXDurationEx::Second);
    }
    return stream;
}

KXDurationEx KXString::AsKXDurationEx(bool* success) const {
    KXDurationEx result;
    const bool read = result.FromString(*this, KXDurationEx::Second);
    if (success) {
        *success = read;
    }
    return result;
}
