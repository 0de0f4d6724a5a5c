/*
 * Implements the tagged value that callers and the database exchange, the text form of each kind,
 * and the UTF-8 to UTF-16 conversion with repair of bad bytes. A kind tag decides whether n_, t_
 * or text_ holds the content; the As accessors check it first and throw on another kind instead of
 * converting. ToText switches on the same tag and reads through those accessors. FromUtf8 runs
 * AssignUtf8, which tries an ASCII pass, then full decoding, and only on bad input the replacement
 * loop that MaximalSubpart steers.
 */
#include "AdoValue.h"

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "AdoError.h"
#include "AdoInternal.h"
#include "WinText.h"

namespace orvado {

namespace {

bool IsLeapYear(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The caller passes the noun with its article, so u"a boolean" gives "The value is not a boolean."
// It never returns, which is why accessors can read the member right after the check.
[[noreturn]] void Mismatch(const char16_t* wanted) {
    throw DbError(hresult::TypeMismatch, std::u16string(u"The value is not ") + wanted + u".",
                  u"orvado.Value");
}

}  // namespace

bool Timestamp::IsValid() const {
    static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before kDays is indexed with month - 1; month 0 would otherwise
    // read far outside the table.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    // February 2024 gets 28 + 1 = 29 days, while 2023-02-30 fails against 28. Second 60 is refused
    // too, so a leap second is not a valid timestamp.
    const uint32_t days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    return day <= days && hour < 24 && minute < 60 && second < 60 && fraction < 1000000000u;
}

namespace detail {

namespace {

// At least `width` digits, zeros in front: printf's "%0*u".
void AppendDigits(std::string& out, uint32_t value, size_t width) {
    // Ten places fit the largest uint32_t, 4294967295. Digits are produced last first and copied
    // out backwards; the do-while makes the value 0 yield one digit instead of none.
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (n < width) {
        out.append(width - n, '0');
    }
    while (n > 0) {
        out += digits[--n];
    }
}

}  // namespace

void AppendTimestampText(std::string& out, const Timestamp& t) {
    // A negative year cast to uint32_t would wrap to a huge number, so it goes through snprintf.
    // There the sign counts towards the width: -5 becomes "-005".
    if (t.year < 0) {
        char year[16];
        out.append(year, static_cast<size_t>(std::snprintf(year, sizeof year, "%04d", static_cast<int>(t.year))));
    } else {
        AppendDigits(out, static_cast<uint32_t>(t.year), 4);
    }
    out += '-';
    AppendDigits(out, t.month, 2);
    out += '-';
    AppendDigits(out, t.day, 2);
    out += ' ';
    AppendDigits(out, t.hour, 2);
    out += ':';
    AppendDigits(out, t.minute, 2);
    out += ':';
    AppendDigits(out, t.second, 2);
    if (t.fraction != 0) {
        // Milliseconds where they say everything, else the digits the fraction needs.
        out += '.';
        // The fraction counts nanoseconds. 500000000 is written as ".500", 123456000 as ".123456"
        // and 7 as ".000000007"; the zeros in front are significant, hence the fixed widths.
        if (t.fraction % 1000000 == 0) {
            AppendDigits(out, t.fraction / 1000000, 3);
        } else if (t.fraction % 1000 == 0) {
            AppendDigits(out, t.fraction / 1000, 6);
        } else {
            AppendDigits(out, t.fraction, 9);
        }
    }
}

}  // namespace detail

std::u16string Timestamp::ToText() const {
    std::string text;
    detail::AppendTimestampText(text, *this);
    // The text holds digits and ASCII punctuation only, so widening char by char is a correct
    // conversion.
    return std::u16string(text.begin(), text.end());
}

Value::Value(const ValueView& view) : kind_(view.kind_), n_(view.n_), t_(view.t_) {
    if (kind_ == ValueKind::Text) {
        // The characters are copied into a newly allocated string, so the Value does not depend on
        // the buffer behind the view. Other kinds need no allocation.
        text_ = std::make_shared<std::u16string>(view.text_);
    }
}

void ValueView::Mismatch(const char16_t* wanted) {
    // The qualification matters: a plain Mismatch here would find this member and call itself
    // without end.
    orvado::Mismatch(wanted);
}

bool Value::AsBool() const {
    if (kind_ != ValueKind::Bool) {
        Mismatch(u"a boolean");
    }
    return n_.b;
}

// A Double holding a whole number is refused as well. Code that may meet either kind has to look
// at Kind() first.
int64_t Value::AsInt() const {
    if (kind_ != ValueKind::Int) {
        Mismatch(u"an integer");
    }
    return n_.i;
}

double Value::AsDouble() const {
    if (kind_ != ValueKind::Double) {
        Mismatch(u"a double");
    }
    return n_.d;
}

const Timestamp& Value::AsTimestamp() const {
    if (kind_ != ValueKind::Timestamp) {
        Mismatch(u"a timestamp");
    }
    return t_;
}

// The reference points into the string behind text_, so it is good only as long as that string
// lives.
const std::u16string& Value::AsText() const {
    if (kind_ != ValueKind::Text) {
        Mismatch(u"a text");
    }
    return *text_;
}

// Kinds must agree, so the integer 1 differs from the double 1.0. Two Nulls are equal here, unlike
// in SQL, and a NaN differs even from itself. Texts are compared by content, not by pointer.
bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
        case ValueKind::Empty:
        case ValueKind::Null:
            return true;
        case ValueKind::Bool:
            return n_.b == other.n_.b;
        case ValueKind::Int:
            return n_.i == other.n_.i;
        case ValueKind::Double:
            return n_.d == other.n_.d;
        case ValueKind::Timestamp:
            return t_ == other.t_;
        case ValueKind::Text:
            return *text_ == *other.text_;
    }
    return false;
}

std::u16string Value::ToText() const {
    switch (Kind()) {
        case ValueKind::Empty:
            return u"Empty";
        case ValueKind::Null:
            return u"Null";
        case ValueKind::Bool:
            return AsBool() ? u"true" : u"false";
        case ValueKind::Int: {
            const std::string s = std::to_string(AsInt());
            return std::u16string(s.begin(), s.end());
        }
        case ValueKind::Double: {
            char buf[40];
            // 17 significant digits are enough to read the same double back, at the price of 0.1
            // appearing as 0.10000000000000001. The longest result, about 24 characters, fits the
            // buffer.
            const int n = std::snprintf(buf, sizeof buf, "%.17g", AsDouble());
            return std::u16string(buf, buf + n);
        }
        case ValueKind::Timestamp:
            return AsTimestamp().ToText();
        case ValueKind::Text:
            return AsText();
    }
    return {};
}

// Takes both the ODBC 2 and ODBC 3 codes for dates and times. isUnsigned changes the result for
// the four integer widths alone, and a code not listed becomes Unknown rather than an error.
int32_t DbTypeFromSqlType(int32_t sqlType, bool isUnsigned) {
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
            return dbtype::Str;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return dbtype::WStr;
        case SQL_DECIMAL:
            return dbtype::Decimal;
        case SQL_NUMERIC:
            return dbtype::Numeric;
        case SQL_SMALLINT:
            return isUnsigned ? dbtype::UI2 : dbtype::I2;
        case SQL_INTEGER:
            return isUnsigned ? dbtype::UI4 : dbtype::I4;
        case SQL_REAL:
            return dbtype::R4;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return dbtype::R8;
        case SQL_BIT:
            return dbtype::Bool;
        case SQL_TINYINT:
            return isUnsigned ? dbtype::UI1 : dbtype::I1;
        case SQL_BIGINT:
            return isUnsigned ? dbtype::UI8 : dbtype::I8;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return dbtype::Bytes;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return dbtype::DbDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return dbtype::DbTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return dbtype::DbTimestamp;
        case SQL_GUID:
            return dbtype::Guid;
        default:
            return dbtype::Unknown;
    }
}

std::string ToUtf8(std::u16string_view text) {
    return orvwin::detail::ToUtf8(text);
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    // The result that tells whether the text was valid is dropped: bad bytes show only as U+FFFD
    // in the returned text.
    detail::AssignUtf8(out, text);
    return out;
}

namespace detail {

namespace {

// The bytes of an ill-formed sequence at the front of `text` that one U+FFFD stands for: its lead and
// those after it that still fit the lead's form (Unicode's maximal subpart), at least one.
size_t MaximalSubpart(std::string_view text) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Bytes that cannot start a sequence (80 to C1, F5 to FF) match no branch; length stays 0 and
    // exactly one byte is taken.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // These limits are for the second byte only. They exclude overlong forms after E0 and F0,
        // surrogates after ED, and code points above U+10FFFF after F4.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    size_t taken = 1;
    // E4 B8 41 takes two bytes and leaves the "A" to be decoded. ED A0 80 takes one, since A0 is
    // above 9F, so it ends up as three replacements.
    while (taken < length && taken < text.size() && byte(taken) >= low && byte(taken) <= high) {
        ++taken;
        low = 0x80;
        high = 0xBF;
    }
    return taken;
}

}  // namespace

// Replaces the content of out and returns true if text was well-formed UTF-8, false if something
// had to be replaced.
bool AssignUtf8(std::u16string& out, std::string_view text) {
    // Most texts of a row are ASCII: widened in one pass, and decoded only when a byte is not. The
    // bytes go through blocks of their own so that the compiler widens 16, then 8, at a time.
    out.resize(text.size());
    char16_t* const units = out.data();
    unsigned char seen = 0;
    size_t i = 0;
    auto widen = [&]<size_t kBlock>() {
        unsigned char narrow[kBlock];
        char16_t wide[kBlock];
        std::memcpy(narrow, text.data() + i, sizeof narrow);
        for (size_t k = 0; k < kBlock; ++k) {
            seen |= narrow[k];
            wide[k] = narrow[k];
        }
        std::memcpy(units + i, wide, sizeof wide);
        i += kBlock;
    };
    // A text of 27 bytes goes as one block of 16, one of 8 and three single bytes. seen gathers
    // the OR of all bytes, so its top bit is set if any byte is not ASCII.
    while (i + 16 <= text.size()) {
        widen.operator()<16>();
    }
    if (i + 8 <= text.size()) {
        widen.operator()<8>();
    }
    for (; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        seen |= b;
        units[i] = b;
    }
    if (seen < 0x80) {
        return true;
    }
    size_t bad = 0;
    // On failure bad is the offset of the first bad byte in the text passed in.
    if (orvwin::detail::FromUtf8(text, out, &bad)) {
        return true;
    }
    // What is not UTF-8 becomes U+FFFD, one for each maximal subpart, as decoders do. `out` holds
    // what came before the bad bytes.
    std::u16string piece;
    for (;;) {
        out += u'\xFFFD';
        // bad counts from the start of the remaining text, so prefix and bad bytes are dropped
        // together, at least one byte per round. For "a", FF, "b": out holds "a", U+FFFD is added,
        // two bytes go, and "b" is decoded next.
        text.remove_prefix(bad + MaximalSubpart(text.substr(bad)));
        const bool valid = orvwin::detail::FromUtf8(text, piece, &bad);
        out += piece;
        if (valid) {
            return false;
        }
    }
}

void ValueAccess::BecomeNewText(Value& v) {
    // Assigns a whole new Value instead of clearing the string in place, because text_ is a shared
    // pointer and its string may have other owners.
    v = Value(std::u16string());
}

}  // namespace detail

}  // namespace orvado
