/*
 * Initialises, clears, copies and converts variants. A type change first takes a dereferenced copy
 * of the source; Convert then builds a separate result, mostly through Num, which keeps integers,
 * currency and decimals in their own form until the target type is known. ReplaceWith finally
 * installs the result and releases the old value afterwards. Because the destination is touched
 * last, a failed copy or conversion leaves it as it was, and source and destination may be the
 * same variant.
 */
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ComObject.h"
#include "ValueRelease.h"

namespace {

using u128 = unsigned __int128;

// The types that may stand alone in a variant. VT_VARIANT is missing because it is valid only as
// an array element or by reference, which IsValidType handles.
bool IsScalar(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_BOOL:
        case VT_ERROR:
        case VT_DECIMAL:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// Whether a variant of this type is well formed for Clear and Copy.
bool IsValidType(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    if (vt & VT_VECTOR) {
        return false;
    }
    // Tested before VT_BYREF, so an array passed by reference is judged by its element type as
    // well.
    if (vt & VT_ARRAY) {
        return base != VT_EMPTY && base != VT_NULL && (IsScalar(base) || base == VT_VARIANT);
    }
    if (vt & VT_BYREF) {
        return (base != VT_EMPTY && base != VT_NULL && IsScalar(base)) || base == VT_VARIANT;
    }
    // Uses the full type rather than the masked one, so a leftover flag bit makes it invalid.
    return IsScalar(vt);
}

// ---- Decimal arithmetic ----------------------------------------------------------------------------

struct Dec {
    u128 mag = 0;  // below 2^96 once normalised
    // The value is mag / 10^scale, so 12.5 is held as 125 with scale 1.
    int scale = 0;
    bool neg = false;
};

// A DECIMAL stores its magnitude in 96 bits, 32 in Hi32 and 64 in Lo64. The 128-bit type leaves
// room for intermediate results.
constexpr u128 kDecLimit = static_cast<u128>(1) << 96;

// The result fits in 128 bits up to n = 38.
u128 Pow10(int n) {
    u128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Divides by 10^n, rounding half to even.
u128 DivRound(u128 value, int n) {
    if (n <= 0)
        return value;
    const u128 d = Pow10(n);
    const u128 q = value / d;
    const u128 r = value % d;
    // The divisor is even here, so half is exact and a tie can be recognised: 25 divided by 10
    // gives 2 and 35 gives 4, the even neighbour each time.
    const u128 half = d / 2;
    return r > half || (r == half && (q & 1)) ? q + 1 : q;
}

// Gives up fraction digits until scale and magnitude fit a DECIMAL. Returns false when no fraction
// digits remain and the integer is still too large.
bool Normalise(Dec& d) {
    while (d.scale > 28 || d.mag >= kDecLimit) {
        if (d.scale <= 0)
            return false;
        d.mag = DivRound(d.mag, 1);
        --d.scale;
    }
    // Zero has no sign, so a small negative value that rounds away does not become -0.
    if (d.mag == 0)
        d.neg = false;
    return true;
}

Dec FromDECIMAL(const DECIMAL& d) {
    Dec r;
    r.mag = (static_cast<u128>(d.Hi32) << 64) | d.Lo64;
    r.scale = d.scale;
    r.neg = (d.sign & DECIMAL_NEG) != 0;
    return r;
}

// Negating INT64_MIN in 64 bits would overflow.
uint64_t Magnitude(int64_t v) {
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// A fixed-point integer (currency keeps four decimals) as a decimal.
Dec DecFromScaled(int64_t v, int scale) {
    // The currency value 12.5 arrives as 125000 with scale 4.
    Dec d;
    d.neg = v < 0;
    d.mag = Magnitude(v);
    d.scale = scale;
    return d;
}

// Expects a normalised value: bits above the 96th would be lost in the cast to Hi32.
DECIMAL ToDECIMAL(const Dec& d) {
    DECIMAL r{};
    r.scale = static_cast<uint8_t>(d.scale);
    r.sign = d.neg && d.mag != 0 ? DECIMAL_NEG : 0;
    r.Hi32 = static_cast<uint32_t>(d.mag >> 64);
    r.Lo64 = static_cast<uint64_t>(d.mag);
    return r;
}

// Parses "[-]digits[.digits][E[+-]digits]" exactly, keeping at most 29 significant digits.
bool ParseDecimal(const std::string& text, Dec& out) {
    Dec d;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        d.neg = text[i] == '-';
        ++i;
    }
    int significant = 0;
    int shift = 0;  // digits dropped from the integer part
    bool any = false;
    bool roundUp = false;
    bool dropped = false;
    bool fraction = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        any = true;
        // Leading zeros do not use up the 29 digits, though those after the point still raise the
        // scale: "0.001" becomes 1 with scale 3. Twenty-nine digits can exceed 96 bits but fit
        // easily in 128; Normalise brings them back into range.
        if (significant < 29) {
            if (d.mag != 0 || c != '0')
                ++significant;
            d.mag = d.mag * 10 + static_cast<unsigned>(c - '0');
            if (fraction)
                ++d.scale;
        } else {
            // The first dropped digit alone decides the rounding. Dropped integer digits are
            // counted in shift so that the magnitude can be scaled up again below.
            if (!dropped)
                roundUp = c >= '5';
            dropped = true;
            if (!fraction)
                ++shift;
        }
    }
    if (!any)
        return false;
    int exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negExp = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            negExp = text[i++] == '-';
        if (i >= text.size())
            return false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Stops growing once it reaches 10000, so a long row of exponent digits cannot
            // overflow the int.
            if (exponent < 10000)
                exponent = exponent * 10 + (text[i] - '0');
        }
        if (negExp)
            exponent = -exponent;
    }
    if (i != text.size())
        return false;
    if (roundUp)
        d.mag += 1;
    // "1.5E3" has magnitude 15 and scale 1, which becomes -2; the loop below then raises it to
    // 1500 with scale 0.
    d.scale -= shift + exponent;
    while (d.scale < 0) {
        if (d.mag == 0) {
            d.scale = 0;
            break;
        }
        // Checked before multiplying: a magnitude below 2^96 times ten still fits in 128 bits.
        if (d.mag >= kDecLimit)
            return false;
        d.mag *= 10;
        ++d.scale;
    }
    if (d.scale > 28 + 40) {
        d.mag = 0;  // far below the smallest decimal
        d.scale = 0;
    }
    if (!Normalise(d))
        return false;
    out = d;
    return true;
}

// ---- Numbers -----------------------------------------------------------------------------------------

struct Num {
    // The kind tells which field counts: Int and Cy use i, with Cy scaled by 10000, UInt uses u,
    // Real uses d and Decimal uses dec.
    enum Kind { Int, UInt, Real, Cy, Decimal } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    Dec dec;
};

double RoundHalfEven(double x) {
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5)
        return f + 1;
    if (diff < 0.5)
        return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

double ToDouble(const Num& n) {
    switch (n.kind) {
        case Num::Int:
            return static_cast<double>(n.i);
        case Num::UInt:
            return static_cast<double>(n.u);
        case Num::Real:
            return n.d;
        case Num::Cy:
            return static_cast<double>(n.i) / 10000.0;
        case Num::Decimal: {
            // Divided in long double, and narrowed to double only at the end.
            const long double v = static_cast<long double>(n.dec.mag) / powl(10.0L, n.dec.scale);
            return static_cast<double>(n.dec.neg ? -v : v);
        }
    }
    return 0;
}

bool IsZero(const Num& n) {
    switch (n.kind) {
        case Num::Int:
        case Num::Cy:
            return n.i == 0;
        case Num::UInt:
            return n.u == 0;
        case Num::Real:
            return n.d == 0;
        case Num::Decimal:
            return n.dec.mag == 0;
    }
    return true;
}

// The value rounded to an integer (half to even) as sign and magnitude; false when it does not fit
// in 64 bits.
bool ToInteger(const Num& n, bool& neg, uint64_t& mag) {
    switch (n.kind) {
        case Num::Int:
            neg = n.i < 0;
            mag = Magnitude(n.i);
            return true;
        case Num::UInt:
            neg = false;
            mag = n.u;
            return true;
        case Num::Real: {
            if (!std::isfinite(n.d))
                return false;
            const double r = RoundHalfEven(n.d);
            // The limit is 2^64, which a double holds exactly, whereas the largest 64-bit integer
            // does not have an exact double. The cast below would be undefined from this value on.
            if (std::fabs(r) >= 18446744073709551616.0)
                return false;
            neg = r < 0;
            mag = static_cast<uint64_t>(std::fabs(r));
            return true;
        }
        case Num::Cy:
            neg = n.i < 0;
            // Removes the four currency decimals: 25000, which is 2.5, rounds to 2.
            mag = static_cast<uint64_t>(DivRound(Magnitude(n.i), 4));
            return true;
        case Num::Decimal: {
            const u128 r = DivRound(n.dec.mag, n.dec.scale);
            if (r > std::numeric_limits<uint64_t>::max())
                return false;
            // A fraction such as -0.3 rounds to plain zero, so it can still be stored in an
            // unsigned target.
            neg = n.dec.neg && r != 0;
            mag = static_cast<uint64_t>(r);
            return true;
        }
    }
    return false;
}

// DISP_E_OVERFLOW when the value does not fit in 64 bits.
HRESULT FromSignMagnitude(bool neg, u128 mag, int64_t& out) {
    // The negative side reaches one further: magnitude 2^63 is valid only with a minus sign.
    if (mag > static_cast<u128>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0))
        return DISP_E_OVERFLOW;
    out = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(mag)) : static_cast<int64_t>(mag);
    return S_OK;
}

// Rounds first and checks the range afterwards, so 127.4 fits a signed byte and 127.5, which
// rounds to 128, does not. The output is set only on success.
HRESULT ToSigned(const Num& n, int64_t lo, int64_t hi, int64_t& out) {
    bool neg = false;
    uint64_t mag = 0;
    int64_t value = 0;
    if (!ToInteger(n, neg, mag) || FAILED(FromSignMagnitude(neg, mag, value)) || value < lo || value > hi)
        return DISP_E_OVERFLOW;
    out = value;
    return S_OK;
}

HRESULT ToUnsigned(const Num& n, uint64_t hi, uint64_t& out) {
    bool neg = false;
    uint64_t mag = 0;
    if (!ToInteger(n, neg, mag))
        return DISP_E_OVERFLOW;
    // A negative value is refused unless it rounded to zero.
    if ((neg && mag != 0) || mag > hi)
        return DISP_E_OVERFLOW;
    out = mag;
    return S_OK;
}

// Produces the currency form, an integer count of ten-thousandths.
HRESULT ToCurrency(const Num& n, int64_t& out) {
    switch (n.kind) {
        case Num::Cy:
            out = n.i;
            return S_OK;
        case Num::Int:
        case Num::UInt: {
            const bool neg = n.kind == Num::Int && n.i < 0;
            const u128 mag = n.kind == Num::UInt ? n.u : Magnitude(n.i);
            // A 64-bit magnitude times 10000 cannot overflow 128 bits, so the range check sees the
            // true product.
            return FromSignMagnitude(neg, mag * 10000, out);
        }
        case Num::Real: {
            if (!std::isfinite(n.d))
                return DISP_E_OVERFLOW;
            // The product may become infinite for a large finite input; it stays infinite through
            // the rounding and is caught by the range check below.
            const double r = RoundHalfEven(n.d * 10000.0);
            // The limits are -2^63 and 2^63, both exact as doubles. The upper one is excluded
            // because it no longer fits in the signed result.
            if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
                return DISP_E_OVERFLOW;
            out = static_cast<int64_t>(r);
            return S_OK;
        }
        case Num::Decimal: {
            u128 mag = n.dec.mag;
            if (n.dec.scale <= 4) {
                mag *= Pow10(4 - n.dec.scale);
            } else {
                // More than four decimals are rounded half to even: 1.23456 is 123456 with scale 5
                // and becomes 12346, meaning 1.2346.
                mag = DivRound(mag, n.dec.scale - 4);
            }
            return FromSignMagnitude(n.dec.neg, mag, out);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// With 15 digits the binary noise in 0.1 + 0.2 disappears and the text is "0.3". The G format
// turns to an exponent once that reaches the precision: 1e14 is written out in full, while 1e15
// becomes "1E+15".
std::string FormatDouble(double x, int digits) {
    if (x == 0)
        return "0";  // also for -0
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*G", digits, x);
    return buffer;
}

HRESULT ToDecimal(const Num& n, Dec& out) {
    switch (n.kind) {
        case Num::Int:
            out = DecFromScaled(n.i, 0);
            return S_OK;
        case Num::UInt:
            out = Dec{};
            out.mag = n.u;
            return S_OK;
        case Num::Cy:
            out = DecFromScaled(n.i, 4);
            return S_OK;
        case Num::Real:
            // Through the value's shortest 15-digit text, so that 12.5 stays 12.5 exactly.
            if (!std::isfinite(n.d))
                return DISP_E_OVERFLOW;
            return ParseDecimal(FormatDouble(n.d, 15), out) ? S_OK : DISP_E_OVERFLOW;
        case Num::Decimal:
            out = n.dec;
            return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

std::string FormatDecimal(const Dec& d) {
    std::string digits;
    u128 mag = d.mag;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    } while (mag != 0);
    if (d.scale > 0) {
        if (static_cast<int>(digits.size()) <= d.scale) {
            // Pads so that one digit stands before the point: 5 with scale 3 becomes "0005" and
            // then "0.005".
            digits.insert(0, static_cast<size_t>(d.scale) - digits.size() + 1, '0');
        }
        digits.insert(digits.size() - static_cast<size_t>(d.scale), 1, '.');
        // Runs only when there is a point, which also stops it, so "12.5000" becomes "12.5" while
        // the integer 100 keeps its zeros.
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    return d.neg && d.mag != 0 ? "-" + digits : digits;
}

// ---- Text ----------------------------------------------------------------------------------------

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0;
}

// The text without surrounding blanks, in ASCII; nullopt when it holds anything else.
std::optional<std::string> AsciiTrimmed(std::u16string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i) {
        // An embedded null is refused too, since the C parsing functions used later would stop
        // there and ignore the rest.
        if (text[i] >= 0x80 || text[i] == 0)
            return std::nullopt;
        out += static_cast<char>(text[i]);
    }
    return out;
}

// Touches ASCII letters only and so does not depend on the C locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// "&H" / "&O" literals: up to 4 digits a 16-bit value, up to 8 a 32-bit one, two's complement.
bool ParseRadix(const std::string& s, Num& out) {
    if (s.size() < 3 || s[0] != '&')
        return false;
    const char kind = static_cast<char>(s[1] | 0x20);
    const unsigned radix = kind == 'h' ? 16 : kind == 'o' ? 8 : 0;
    if (radix == 0)
        return false;
    uint64_t value = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        const int digit = orvcom::detail::HexDigit(s[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix)
            return false;
        value = value * radix + static_cast<unsigned>(digit);
        // Tested after each digit, so the 64-bit accumulator stays far from overflowing however
        // long the text is.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    out = Num{};
    out.kind = Num::Int;
    // Hex is judged by the digits written and octal by its value. "&HFFFF" has four digits and
    // gives -1, "&H0FFFF" has five and gives 65535, and "&O177777" has the value 0xFFFF and gives
    // -1.
    const bool narrow = radix == 16 ? s.size() - 2 <= 4 : value <= 0xFFFF;
    out.i = narrow ? static_cast<int16_t>(static_cast<uint16_t>(value))
                   : static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Removes the thousands separators and checks the shape "[+-]digits[.digits][E[+-]digits]".
std::optional<std::string> CleanNumber(const std::string& s) {
    std::string out;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            out += '-';
        ++i;
    }
    bool digits = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            out += s[i];
            digits = true;
        } else if (s[i] == ',' && digits && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            // A comma is skipped only between two digits, and the group length is not checked:
            // "1,234" and "1,2,34" both read as 1234, while "1,,2" is refused at the end.
            continue;
        } else {
            break;
        }
    }
    if (i < s.size() && s[i] == '.') {
        out += s[i++];
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            out += s[i];
            digits = true;
        }
    }
    // One digit on either side of the point is enough: ".5" and "5." pass, a lone "." does not.
    if (!digits)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        out += 'E';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            out += s[i++];
        bool expDigits = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            out += s[i];
            expDigits = true;
        }
        if (!expDigits)
            return std::nullopt;
    }
    // Anything left over makes the text no number at all; there is no partial result.
    if (i != s.size())
        return std::nullopt;
    return out;
}

// What OLE Automation's standard parsing (en-US) accepts around the digits: parentheses for a
// negative number, a sign before or after the number, and the currency symbol before it ("(12)",
// "12-", "-$12"); the number with its sign in front, nullopt when the marks do not fit together.
std::optional<std::string> NumberWithoutMarks(const std::string& text) {
    std::string_view s(text);
    const bool parentheses = s.size() >= 2 && s.front() == '(' && s.back() == ')';
    if (parentheses) {
        s = s.substr(1, s.size() - 2);
    }
    int signs = 0;
    bool negative = parentheses;
    // Has side effects: a matching character is counted and noted, so call it only on a character
    // that will be removed.
    const auto takeSign = [&](char c) {
        if (c != '+' && c != '-')
            return false;
        ++signs;
        negative = negative || c == '-';
        return true;
    };
    bool currency = false;
    // Takes the sign and the currency symbol in either order, so "-$12" and "$-12" both give
    // "-12". A second "$" ends the loop and is later refused by CleanNumber.
    while (!s.empty() && ((s.front() == '$' && !currency) || takeSign(s.front()))) {
        currency = currency || s.front() == '$';
        s.remove_prefix(1);
    }
    if (!s.empty() && takeSign(s.back()))
        s.remove_suffix(1);
    // One way to mark the sign is allowed: "-12-" and "(-12)" are refused, while "($12)" gives
    // "-12".
    if (signs > 1 || (parentheses && signs > 0))
        return std::nullopt;
    return (negative ? "-" : "") + std::string(s);
}

// Tries the radix literals first, then a decimal number. With exactDecimal the digits go straight
// into a Dec, so they do not lose precision by passing through a double.
HRESULT ParseNumber(std::u16string_view text, bool exactDecimal, Num& out) {
    const auto ascii = AsciiTrimmed(text);
    if (!ascii || ascii->empty())
        return DISP_E_TYPEMISMATCH;
    if (ParseRadix(*ascii, out))
        return S_OK;
    const auto unmarked = NumberWithoutMarks(*ascii);
    const auto clean = unmarked ? CleanNumber(*unmarked) : std::nullopt;
    if (!clean)
        return DISP_E_TYPEMISMATCH;
    out = Num{};
    if (exactDecimal) {
        out.kind = Num::Decimal;
        return ParseDecimal(*clean, out.dec) ? S_OK : DISP_E_OVERFLOW;
    }
    // Whole numbers stay integers to keep all 64 bits: 9007199254740993 would change as a double.
    // One too large for that leaves errno set and continues as a floating-point value.
    if (clean->find_first_of(".E") == std::string::npos) {
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(clean->c_str(), &end, 10);
        if (errno == 0 && end && *end == 0) {
            out.kind = Num::Int;
            out.i = v;
            return S_OK;
        }
    }
    out.kind = Num::Real;
    out.d = std::strtod(clean->c_str(), nullptr);
    // On overflow strtod returns infinity, which is reported here.
    return std::isfinite(out.d) ? S_OK : DISP_E_OVERFLOW;
}

// ---- Dates ---------------------------------------------------------------------------------------

bool DateInRange(double d) {
    // Both limits are exclusive, so times within the last day still pass: 2958465.75 is accepted
    // and 2958466 is not. NaN fails both comparisons and is refused.
    return d > kOleDateMin - 1.0 && d < 2958466.0;
}

// Drops the part that carries nothing: midnight prints the date alone, and 30 December 1899, day
// zero of the OLE date, prints the time alone. The value 0 therefore gives "12:00:00 AM". On
// failure hr is set and the text is empty.
std::string FormatDate(DATE d, HRESULT& hr) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(d, &st)) {
        hr = DISP_E_OVERFLOW;
        return {};
    }
    hr = S_OK;
    char date[32] = "";
    char time[32] = "";
    const bool noDate = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    const bool noTime = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    if (!noDate) {
        std::snprintf(date, sizeof date, "%u/%u/%04u", unsigned{st.wMonth}, unsigned{st.wDay},
                      unsigned{st.wYear});
    }
    if (noDate || !noTime) {
        // Hours 0 and 12 both show as 12; the AM or PM text tells them apart.
        const unsigned hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(time, sizeof time, "%u:%02u:%02u %s", hour12, unsigned{st.wMinute},
                      unsigned{st.wSecond}, st.wHour < 12 ? "AM" : "PM");
    }
    if (noDate)
        return time;
    if (noTime)
        return date;
    return std::string(date) + " " + time;
}

// Expects lower-case input and accepts the full name, its first three letters, or "sept". Zero
// means no match, which ParseDate refuses as a month out of range.
int MonthFromName(const std::string& word) {
    static const char* const kMonths[12] = {"january",   "february", "march",    "april",
                                            "may",       "june",     "july",     "august",
                                            "september", "october",  "november", "december"};
    if (word.size() < 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        const std::string full = kMonths[m];
        if (word == full || word == full.substr(0, 3) || (m == 8 && word == "sept"))
            return m + 1;
    }
    return 0;
}

// A piece of date text. Words are held in lower case, and value is set only for numbers.
struct Token {
    enum Kind { Number, Word, Sep } kind;
    std::string text;
    long value = 0;
};

// Works in three passes: the text is split into tokens, the time is taken out of them wherever it
// stands, and the tokens that remain must form a complete date or be absent. The output is written
// only on success.
HRESULT ParseDate(std::u16string_view text, DATE& out) {
    const auto ascii = AsciiTrimmed(text);
    if (!ascii || ascii->empty())
        return DISP_E_TYPEMISMATCH;
    std::vector<Token> tokens;
    const std::string& s = *ascii;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            size_t j = i;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;
            // Nine digits fit even a 32-bit long, so the conversion below cannot overflow.
            if (j - i > 9)
                return DISP_E_TYPEMISMATCH;
            tokens.push_back(
                {Token::Number, s.substr(i, j - i), std::strtol(s.substr(i, j - i).c_str(), nullptr, 10)});
            i = j;
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            size_t j = i;
            while (j < s.size() && (s[j] | 0x20) >= 'a' && (s[j] | 0x20) <= 'z')
                ++j;
            tokens.push_back({Token::Word, Lower(s.substr(i, j - i))});
            i = j;
        } else if (c == ' ' || c == '\t' || c == ',') {
            ++i;  // blanks and commas only separate
        } else if (c == '/' || c == '-' || c == '.' || c == ':') {
            tokens.push_back({Token::Sep, std::string(1, c)});
            ++i;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    }

    // The time: h:mm[:ss] with an optional AM/PM word after it.
    int hour = -1, minute = 0, second = 0;
    std::vector<Token> date;
    auto colonNumberAfter = [&](size_t k) {
        return k + 2 < tokens.size() && tokens[k + 1].kind == Token::Sep && tokens[k + 1].text == ":" &&
               tokens[k + 2].kind == Token::Number;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const bool timeStart = t.kind == Token::Number && colonNumberAfter(i);
        // Only the first time is taken. The colon of a second one stays among the date tokens and
        // causes a refusal there.
        if (timeStart && hour < 0) {
            hour = static_cast<int>(t.value);
            minute = static_cast<int>(tokens[i + 2].value);
            i += 2;
            if (colonNumberAfter(i)) {
                second = static_cast<int>(tokens[i + 2].value);
                i += 2;
            }
            if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::Word) {
                const std::string& w = tokens[i + 1].text;
                if (w == "am" || w == "a" || w == "pm" || w == "p") {
                    if (hour < 1 || hour > 12)
                        return DISP_E_TYPEMISMATCH;
                    // 12 AM becomes hour 0 and 12 PM stays 12, because 12 % 12 is 0 before the
                    // afternoon's 12 hours are added.
                    hour = hour % 12 + (w[0] == 'p' ? 12 : 0);
                    ++i;
                }
            }
            continue;
        }
        // Lets "2024-01-05T10:30" through: the letter is dropped as long as no time has been read.
        if (t.kind == Token::Word && t.text == "t" && hour < 0)
            continue;  // ISO separator
        date.push_back(t);
    }
    // Without a time, hour is still -1 and passes. The values cannot be negative otherwise, as
    // tokens hold digits only.
    if (hour > 23 || minute > 59 || second > 59)
        return DISP_E_TYPEMISMATCH;

    // The date: three numbers with one separator, or a month name with two numbers.
    long year = -1, month = 0, day = 0;
    size_t yearDigits = 0;
    auto isNum = [&](size_t k) { return k < date.size() && date[k].kind == Token::Number; };
    auto isSep = [&](size_t k) {
        return k < date.size() && date[k].kind == Token::Sep && date[k].text != ":";
    };
    if (date.size() == 5 && isNum(0) && isSep(1) && isNum(2) && isSep(3) && isNum(4) &&
        date[1].text == date[3].text) {
        // The length of the first number decides the order: "2024-01-05" is year, month, day,
        // while "1/5/2024" is month, day, year.
        if (date[0].text.size() >= 3) {
            year = date[0].value, month = date[2].value, day = date[4].value,
            yearDigits = date[0].text.size();
        } else {
            month = date[0].value, day = date[2].value, year = date[4].value,
            yearDigits = date[4].text.size();
        }
    } else if (!date.empty()) {
        std::vector<Token> parts;  // separators between a name and numbers carry nothing
        for (const Token& t : date) {
            if (t.kind != Token::Sep)
                parts.push_back(t);
            else if (t.text != "-" && t.text != ".")
                return DISP_E_TYPEMISMATCH;
        }
        // A month name needs both a day and a year, so "January 5, 2024" and "5-Jan-2024" pass and
        // "January 2024" does not.
        if (parts.size() != 3)
            return DISP_E_TYPEMISMATCH;
        if (parts[0].kind == Token::Word && parts[1].kind == Token::Number &&
            parts[2].kind == Token::Number) {
            month = MonthFromName(parts[0].text), day = parts[1].value, year = parts[2].value;
            yearDigits = parts[2].text.size();
        } else if (parts[0].kind == Token::Number && parts[1].kind == Token::Word &&
                   parts[2].kind == Token::Number) {
            day = parts[0].value, month = MonthFromName(parts[1].text), year = parts[2].value;
            yearDigits = parts[2].text.size();
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    } else if (hour < 0) {
        // Reached when neither a date nor a time was found, as with a lone "t".
        return DISP_E_TYPEMISMATCH;
    }

    double value = 0;
    if (year >= 0) {
        // Goes by the digits written, not by the value: "29" means 2029 and "30" means 1930, but
        // "0029" stays year 29 and is refused below as out of range.
        if (yearDigits <= 2)
            year += year < 30 ? 2000 : 1900;
        if (month < 1 || month > 12 || day < 1)
            return DISP_E_TYPEMISMATCH;
        if (year < 100 || year > 9999)
            return DISP_E_OVERFLOW;
        // Catches days the month does not have, such as 30 February; the day cannot be below 1
        // here, so the cast is harmless.
        if (static_cast<unsigned>(day) > orvwin::DaysInMonth(year, static_cast<unsigned>(month))) {
            return DISP_E_TYPEMISMATCH;
        }
        SYSTEMTIME st{};
        st.wYear = static_cast<uint16_t>(year);
        st.wMonth = static_cast<uint16_t>(month);
        st.wDay = static_cast<uint16_t>(day);
        if (hour >= 0) {
            st.wHour = static_cast<uint16_t>(hour);
            st.wMinute = static_cast<uint16_t>(minute);
            st.wSecond = static_cast<uint16_t>(second);
        }
        if (!SystemTimeToVariantTime(&st, &value))
            return DISP_E_OVERFLOW;
    } else {
        // A time alone is a fraction of a day: 6:00 gives 21600 / 86400 = 0.25.
        value = (hour * 3600 + minute * 60 + second) / 86400.0;
    }
    out = value;
    return S_OK;
}

// ---- The conversion ------------------------------------------------------------------------------

// The number a scalar holds; DISP_E_TYPEMISMATCH for types that hold none.
HRESULT NumberOf(const VARIANT& v, bool exactDecimal, Num& n) {
    // The reset matters for VT_EMPTY, which counts as integer zero, and it clears what an earlier
    // use left in the other fields.
    n = Num{};
    switch (v.vt) {
        case VT_EMPTY:
            return S_OK;
        case VT_I1:
            n.i = v.cVal;
            return S_OK;
        case VT_I2:
            n.i = v.iVal;
            return S_OK;
        case VT_I4:
            n.i = v.lVal;
            return S_OK;
        case VT_INT:
            n.i = v.intVal;
            return S_OK;
        case VT_I8:
            n.i = v.llVal;
            return S_OK;
        case VT_BOOL:
            // True counts as -1 in numbers, which StoreChecked later recognises for unsigned
            // targets.
            n.i = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_UI1:
            n.kind = Num::UInt, n.u = v.bVal;
            return S_OK;
        case VT_UI2:
            n.kind = Num::UInt, n.u = v.uiVal;
            return S_OK;
        case VT_UI4:
            n.kind = Num::UInt, n.u = v.ulVal;
            return S_OK;
        case VT_UINT:
            n.kind = Num::UInt, n.u = v.uintVal;
            return S_OK;
        case VT_UI8:
            n.kind = Num::UInt, n.u = v.ullVal;
            return S_OK;
        case VT_R4:
            n.kind = Num::Real, n.d = v.fltVal;
            return S_OK;
        case VT_R8:
            n.kind = Num::Real, n.d = v.dblVal;
            return S_OK;
        case VT_DATE:
            // A date is its day count, so converting it to a number keeps the time as the
            // fraction.
            n.kind = Num::Real, n.d = v.date;
            return S_OK;
        case VT_CY:
            n.kind = Num::Cy, n.i = v.cyVal.int64;
            return S_OK;
        case VT_DECIMAL:
            n.kind = Num::Decimal, n.dec = FromDECIMAL(v.decVal);
            return S_OK;
        case VT_BSTR:
            // The one case where exactDecimal matters, since the other types already hold a
            // definite number.
            return ParseNumber(orvcom::BstrView(v.bstrVal), exactDecimal, n);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Convert copies equal types before coming here, so the string case is not handled. The output is
// assigned even on failure and must then be ignored.
HRESULT ToText(const VARIANT& v, uint16_t flags, std::u16string& out) {
    std::string text;
    HRESULT hr = S_OK;
    switch (v.vt) {
        case VT_EMPTY:
            break;
        case VT_BOOL:
            // Without either flag the text is the numeric form, "-1" or "0".
            text = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) ? (v.boolVal ? "True" : "False")
                                                                     : (v.boolVal ? "-1" : "0");
            break;
        case VT_R4:
            // Seven digits suit single precision: 0.1f prints as "0.1" instead of showing the
            // digits added by widening it to double.
            text = FormatDouble(v.fltVal, 7);
            break;
        case VT_R8:
            text = FormatDouble(v.dblVal, 15);
            break;
        case VT_DATE:
            text = FormatDate(v.date, hr);
            break;
        case VT_CY:
            text = FormatDecimal(DecFromScaled(v.cyVal.int64, 4));
            break;
        case VT_DECIMAL:
            text = FormatDecimal(FromDECIMAL(v.decVal));
            break;
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8: {
            Num n;
            NumberOf(v, false, n);
            text = std::to_string(n.u);
            break;
        }
        default: {
            // The types that reach this with success are the signed integers, so the value is in
            // n.i.
            Num n;
            hr = NumberOf(v, false, n);
            if (SUCCEEDED(hr))
                text = std::to_string(n.i);
            break;
        }
    }
    // Widens character by character, which is correct because the text built above is plain ASCII.
    out.assign(text.begin(), text.end());
    return hr;
}

// Range-checks the value against the member's type and stores it there.
template <typename T>
HRESULT StoreChecked(const Num& n, bool fromBool, T& member) {
    using limits = std::numeric_limits<T>;
    // For a signed target the usual rounding and range check apply, and True simply becomes -1.
    if constexpr (std::is_signed_v<T>) {
        int64_t s = 0;
        const HRESULT hr = ToSigned(n, limits::min(), limits::max(), s);
        if (SUCCEEDED(hr))
            member = static_cast<T>(s);
        return hr;
    } else {
        // True is -1: all bits set in an unsigned target.
        if (fromBool && n.i == -1) {
            member = limits::max();
            return S_OK;
        }
        uint64_t u = 0;
        // Storing 300 in a VT_UI1 overflows, as does the number -1; the same -1 coming from a
        // Boolean was already stored above as 255.
        const HRESULT hr = ToUnsigned(n, limits::max(), u);
        if (SUCCEEDED(hr))
            member = static_cast<T>(u);
        return hr;
    }
}

// VT_INT and VT_UINT share the 32-bit members of VT_I4 and VT_UI4. The caller sets r.vt once the
// store succeeds.
HRESULT StoreInteger(const Num& n, VARTYPE to, VARIANT& r, bool fromBool) {
    switch (to) {
        case VT_I1:
            return StoreChecked(n, fromBool, r.cVal);
        case VT_I2:
            return StoreChecked(n, fromBool, r.iVal);
        case VT_I4:
        case VT_INT:
            return StoreChecked(n, fromBool, r.lVal);
        case VT_I8:
            return StoreChecked(n, fromBool, r.llVal);
        case VT_UI1:
            return StoreChecked(n, fromBool, r.bVal);
        case VT_UI2:
            return StoreChecked(n, fromBool, r.uiVal);
        case VT_UI4:
        case VT_UINT:
            return StoreChecked(n, fromBool, r.ulVal);
        case VT_UI8:
            return StoreChecked(n, fromBool, r.ullVal);
        default:
            return DISP_E_BADVARTYPE;
    }
}

// Reads the object's default property into value, which is overwritten without being released and
// so must own nothing on entry. A missing object, one without IDispatch and a failed call all end
// as a type mismatch.
HRESULT ObjectValue(const VARIANT& v, LCID lcid, VARIANT& value) {
    orvcom::ComPtr<IDispatch> disp;
    if (v.vt == VT_DISPATCH) {
        disp = v.pdispVal;
    } else if (v.punkVal) {
        v.punkVal->QueryInterface(IDispatch::iid, disp.PutVoid());
    }
    if (!disp)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(&value);
    const HRESULT hr =
        disp->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr)) {
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

bool IsObject(VARTYPE vt) {
    return vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// Converts a value that is not by reference into a fresh variant.
HRESULT Convert(const VARIANT& v, LCID lcid, uint16_t flags, VARTYPE to, VARIANT& r) {
    // Keeps r a valid empty variant from the start. The type is set last, so a failing path hands
    // back nothing to release.
    VariantInit(&r);
    if (v.vt == to) {
        return VariantCopy(&r, &v);
    }
    if (to == VT_EMPTY) {
        return S_OK;
    }
    if ((v.vt & VT_ARRAY) || (to & VT_ARRAY)) {
        return DISP_E_TYPEMISMATCH;
    }
    // Handled before the default property is considered, because changing the interface needs no
    // value. The reference QueryInterface returns becomes r's own, and a null object stays null.
    if (IsObject(v.vt) && IsObject(to)) {
        IUnknown* p = v.punkVal;  // both members share the pointer
        if (!p) {
            r.vt = to;
            r.punkVal = nullptr;
            return S_OK;
        }
        void* out = nullptr;
        const HRESULT hr = p->QueryInterface(to == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, &out);
        if (FAILED(hr))
            return hr;
        r.vt = to;
        r.punkVal = static_cast<IUnknown*>(out);
        return S_OK;
    }
    if (IsObject(v.vt)) {
        if (flags & VARIANT_NOVALUEPROP)
            return DISP_E_TYPEMISMATCH;
        orvcom::Variant value;
        HRESULT hr = ObjectValue(v, lcid, value);
        if (FAILED(hr))
            return hr;
        // A default property may return a reference, while the rest of Convert expects a direct
        // value.
        if (value.vt & VT_BYREF) {
            orvcom::Variant direct;
            hr = VariantCopyInd(&direct, &value);
            if (FAILED(hr))
                return hr;
            value = std::move(direct);
        }
        // The added flag limits this to one step: an object whose default property is another
        // object ends in a type mismatch instead of recursing, possibly without end.
        return Convert(value, lcid, flags | VARIANT_NOVALUEPROP, to, r);
    }
    // Null and error values convert only to themselves or to empty, both dealt with above.
    if (IsObject(to) || to == VT_NULL || to == VT_ERROR || v.vt == VT_NULL || v.vt == VT_ERROR) {
        return DISP_E_TYPEMISMATCH;
    }

    HRESULT hr = S_OK;
    if (to == VT_BSTR) {
        std::u16string text;
        hr = ToText(v, flags, text);
        if (FAILED(hr))
            return hr;
        r.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        if (!r.bstrVal)
            return E_OUTOFMEMORY;
        r.vt = VT_BSTR;
        return S_OK;
    }
    // The words are tried first. Other text falls through to the numeric route, where "0" is
    // false, "2" is true and "yes" is a type mismatch.
    if (to == VT_BOOL && v.vt == VT_BSTR) {
        const auto ascii = AsciiTrimmed(orvcom::BstrView(v.bstrVal));
        const std::string word = ascii ? Lower(*ascii) : std::string();
        if (word == "true" || word == "false") {
            r.vt = VT_BOOL;
            r.boolVal = word == "true" ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    // Text becomes a date only through ParseDate, never as a day count: "12.5" splits into two
    // numbers and is refused.
    if (to == VT_DATE && v.vt == VT_BSTR) {
        DATE d = 0;
        hr = ParseDate(orvcom::BstrView(v.bstrVal), d);
        if (FAILED(hr))
            return hr;
        r.vt = VT_DATE;
        r.date = d;
        return S_OK;
    }

    Num n;
    // Only a decimal target asks for exact parsing; the others take the integer or floating-point
    // route.
    hr = NumberOf(v, to == VT_DECIMAL, n);
    if (FAILED(hr))
        return hr;
    switch (to) {
        case VT_BOOL:
            // Tests the unrounded value, so 0.4 is true although it would round to zero as an
            // integer.
            r.boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
            break;
        case VT_R8:
            r.dblVal = ToDouble(n);
            break;
        case VT_R4: {
            const double d = ToDouble(n);
            // Infinity passes through as a float infinity; only a finite value beyond the float
            // range is an overflow.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
                return DISP_E_OVERFLOW;
            r.fltVal = static_cast<float>(d);
            break;
        }
        case VT_DATE: {
            const double d = ToDouble(n);
            if (!DateInRange(d))
                return DISP_E_OVERFLOW;
            r.date = d;
            break;
        }
        case VT_CY:
            hr = ToCurrency(n, r.cyVal.int64);
            break;
        case VT_DECIMAL: {
            Dec d;
            hr = ToDecimal(n, d);
            if (SUCCEEDED(hr))
                r.decVal = ToDECIMAL(d);
            break;
        }
        default:
            hr = StoreInteger(n, to, r, v.vt == VT_BOOL);
            break;
    }
    if (FAILED(hr)) {
        // Wipes whatever a failed step may have left in r.
        VariantInit(&r);
        return hr;
    }
    r.vt = to;
    return S_OK;
}

// Whether VariantClear could free what v holds: S_OK, or the reason it cannot.
HRESULT Clearable(const VARIANT& v) {
    if (v.vt < VT_BSTR)
        return S_OK;
    if (!IsValidType(v.vt))
        return DISP_E_BADVARTYPE;
    // A locked array is refused because freeing it would pull the data from under whoever holds
    // the lock. An array by reference is not owned, so its lock does not matter.
    if ((v.vt & VT_ARRAY) && !(v.vt & VT_BYREF) && v.parray && v.parray->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    return S_OK;
}

// Takes over `fresh` into the destination, then releases the old value, so that code the release
// runs finds the new value in place; frees `fresh` when the old value cannot be freed.
HRESULT ReplaceWith(VARIANT* dest, VARIANT& fresh) {
    // Asked before anything changes, so on failure the destination keeps its value. Either way
    // fresh no longer belongs to the caller, who must not clear it afterwards.
    const HRESULT hr = Clearable(*dest);
    if (FAILED(hr)) {
        VariantClear(&fresh);
        return hr;
    }
    const VARIANT old = *dest;
    *dest = fresh;
    if (old.vt >= VT_BSTR)
        orvcom::detail::ReleaseOwned(old);
    return S_OK;
}

}  // namespace

// Overwrites without releasing anything, so it is meant for storage that owns nothing;
// VariantClear is for a variant in use.
void VariantInit(VARIANT* pvarg) {
    if (pvarg) {
        std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
        pvarg->vt = VT_EMPTY;
    }
}

// Leaves an empty variant on success. With an invalid type or a locked array the variant is left
// as it was.
HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (pvarg->vt < VT_BSTR) {  // VT_EMPTY to VT_DATE: valid, owning nothing; the commonest case
        VariantInit(pvarg);
        return S_OK;
    }
    const HRESULT hr = Clearable(*pvarg);
    if (FAILED(hr))
        return hr;
    // Emptied first: what the release runs may read or assign this variant again.
    const VARIANT old = *pvarg;
    VariantInit(pvarg);
    orvcom::detail::ReleaseOwned(old);  // a by-reference variant (an array by reference too) owns nothing
    return S_OK;
}

// Deep-copies strings and arrays and adds a reference to objects. A by-reference variant keeps its
// pointer, so both then refer to the same storage.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    // Copying onto itself would only duplicate the value and release the original.
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!IsValidType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // Starts as a bitwise copy, so for an owning type its pointer still belongs to the source
    // until it is replaced or given a reference below. The early returns therefore must not clear
    // it.
    VARIANT copy = *pvargSrc;
    const VARTYPE vt = pvargSrc->vt;
    if ((vt & VT_ARRAY) && !(vt & VT_BYREF)) {
        if (pvargSrc->parray) {
            const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        }
    } else if (vt == VT_BSTR) {
        if (pvargSrc->bstrVal) {
            copy.bstrVal = orvcom::CopyBstr(pvargSrc->bstrVal);
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        }
    } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && pvargSrc->punkVal) {
        pvargSrc->punkVal->AddRef();
    }
    return ReplaceWith(pvargDest, copy);
}

// Like VariantCopy, but follows a by-reference source and yields an independent value of the type
// referred to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc) {
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF))
        return VariantCopy(pvarDest, pvargSrc);
    if (!IsValidType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (!pvargSrc->byref)
        return E_INVALIDARG;
    const VARTYPE vt = pvargSrc->vt & ~VT_BYREF;
    // A borrowed view built from the referenced storage: it owns nothing and must not be cleared.
    // The real copy is made from it further down.
    VARIANT direct;
    VariantInit(&direct);
    if (vt == VT_VARIANT) {
        if (pvargSrc->pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;  // one level only
        direct = *pvargSrc->pvarVal;
    } else {
        direct.vt = vt;
        if (vt & VT_ARRAY) {
            direct.parray = *pvargSrc->pparray;
        } else {
            switch (vt) {
                case VT_I1:
                case VT_UI1:
                    // Types of equal width share a read, because only the bits are moved. VT_R4 is
                    // read as a 32-bit integer for this reason and keeps its value.
                    direct.bVal = *pvargSrc->pbVal;
                    break;
                case VT_I2:
                case VT_UI2:
                case VT_BOOL:
                    direct.iVal = *pvargSrc->piVal;
                    break;
                case VT_I4:
                case VT_UI4:
                case VT_INT:
                case VT_UINT:
                case VT_ERROR:
                case VT_R4:
                    direct.lVal = *pvargSrc->plVal;
                    break;
                case VT_DECIMAL:
                    direct.decVal = *pvargSrc->pdecVal;
                    break;
                case VT_BSTR:
                case VT_DISPATCH:
                case VT_UNKNOWN:
                    direct.byref = *reinterpret_cast<void* const*>(pvargSrc->byref);
                    break;
                default:  // the 8-byte types
                    direct.llVal = *pvargSrc->pllVal;
                    break;
            }
        }
    }
    // Copied through a temporary: the destination may be the variant the source refers to.
    orvcom::Variant copy;
    const HRESULT hr = VariantCopy(&copy, &direct);
    if (FAILED(hr))
        return hr;
    VARIANT fresh = copy.Detach();
    // Hands the detached value over, so ReplaceWith now frees or installs it.
    return ReplaceWith(pvarDest, fresh);
}

// The locale reaches only the call for an object's default property; parsing and formatting of
// text ignore it.
HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid, uint16_t wFlags,
                            VARTYPE vt) {
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    // Refuses by-reference and vector targets as well as a bare VT_VARIANT. An array target passes
    // here, but Convert accepts it only if the source already has that very type, or gives a type
    // mismatch.
    if ((vt & (VT_BYREF | VT_VECTOR)) || (!(vt & VT_ARRAY) && !IsScalar(vt)) ||
        ((vt & VT_ARRAY) && !IsValidType(vt))) {
        return DISP_E_BADVARTYPE;
    }
    // Works on a copy of its own, so the source may be the destination and may change while an
    // object's default property runs.
    orvcom::Variant direct;
    HRESULT hr = VariantCopyInd(&direct, pvarSrc);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    hr = Convert(direct, lcid, wFlags, vt, result);
    if (FAILED(hr))
        return hr;
    return ReplaceWith(pvargDest, result);
}

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, uint16_t wFlags, VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, 0x0409, wFlags, vt);
}

// A raw value of 125000 gives 12.5.
HRESULT VarR8FromCy(CY cyIn, double* pdblOut) {
    if (!pdblOut)
        return E_INVALIDARG;
    *pdblOut = static_cast<double>(cyIn.int64) / 10000.0;
    return S_OK;
}

HRESULT VarR8FromDec(const DECIMAL* pdecIn, double* pdblOut) {
    if (!pdecIn || !pdblOut)
        return E_INVALIDARG;
    // A DECIMAL allows at most 28 decimals, so a larger scale is refused as malformed before any
    // arithmetic.
    if (pdecIn->scale > 28)
        return E_INVALIDARG;
    Num n;
    n.kind = Num::Decimal;
    n.dec = FromDECIMAL(*pdecIn);
    *pdblOut = ToDouble(n);
    return S_OK;
}
