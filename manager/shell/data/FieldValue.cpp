/*
 * Converts a value to the type of the field that is to hold it, or throws a BadValue error quoting
 * the value and the field. Coerced switches on the field's type, then on the value's kind; the
 * helpers before it read numbers and dates out of text, taking the whole text or nothing and
 * ignoring the locale. A Text field accepts every kind, which is why the widgets use a nameless
 * one to get a display text.
 */
#include "FieldValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "DatasetError.h"
#include "UNTLanguage.h"

namespace {

using orvado::Value;
using orvado::ValueKind;

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    // Folds ASCII letters only, whose two cases lie 32 apart; that is enough for comparing with
    // "true" and "false".
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

std::u16string Trimmed(std::u16string_view text) {
    const size_t from = text.find_first_not_of(u" \t");
    // Blanks alone must be caught here, since substr throws for a start of npos. Line breaks are
    // not trimmed, so "5" followed by one does not read as a number.
    if (from == std::u16string_view::npos) {
        return {};
    }
    return std::u16string(text.substr(from, text.find_last_not_of(u" \t") - from + 1));
}

// A number that is the whole text but for blanks around it, with an optional "+" ("1.5", never "1,5").
template <typename Number>
std::optional<Number> NumberOf(std::u16string_view text) {
    const std::string narrow = orvado::ToUtf8(Trimmed(text));
    Number out{};
    // from_chars takes a minus but no plus sign, so a leading plus is stepped over.
    const char* first = narrow.data() + (narrow.starts_with('+') ? 1 : 0);
    const auto [end, error] = std::from_chars(first, narrow.data() + narrow.size(), out);
    // The text must parse, fit the type and be used up: "12a" stops early, a number too large for
    // int64_t reports out of range, and an empty text has nothing to parse.
    if (error != std::errc() || end != narrow.data() + narrow.size() || first == end) {
        return std::nullopt;
    }
    return out;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS".
std::optional<orvado::Timestamp> DateTimeOf(std::u16string_view text) {
    const std::string s = orvado::ToUtf8(Trimmed(text));
    orvado::Timestamp t;
    // Reads exactly the given count of digits. As the target is unsigned and must use up all of
    // them, neither "1 " nor "-1" passes for a month.
    const auto part = [&](size_t at, size_t digits, auto& into) {
        if (at + digits > s.size()) {
            return false;
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(s.data() + at, s.data() + at + digits, value);
        into = static_cast<std::remove_reference_t<decltype(into)>>(value);
        return error == std::errc() && end == s.data() + at + digits;
    };
    const bool date = s.size() >= 10 && s[4] == '-' && s[7] == '-' && part(0, 4, t.year) && part(5, 2, t.month) &&
                      part(8, 2, t.day);
    // The length decides the form: 10 is a date alone, 16 adds hours and minutes, 19 adds seconds,
    // and others fail. The size tests also come before each index, which keeps s[10], s[13] and
    // s[16] within the text.
    const bool time = s.size() == 10 || (s.size() >= 16 && (s[10] == ' ' || s[10] == 'T') && s[13] == ':' &&
                                         part(11, 2, t.hour) && part(14, 2, t.minute) &&
                                         (s.size() == 16 || (s.size() == 19 && s[16] == ':' && part(17, 2, t.second))));
    if (!date || !time || !t.IsValid()) {
        return std::nullopt;
    }
    return t;
}

std::u16string TextOfFloat(double d) {
    char buffer[32];
    // Without a precision to_chars writes the shortest text that reads back as the same double:
    // 0.1 gives "0.1", 2.0 gives "2". The longest takes 24 characters, so the buffer holds it.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return orvado::FromUtf8(std::string_view(buffer, error == std::errc() ? end - buffer : 0));
}

// The string resource of a value that does not read as its field's type.
constexpr int32_t kNotAValue = 2196;

// Being noreturn, it lets the cases of Coerced end in a call without a break; control cannot run
// on into the next type.
[[noreturn]] void Bad(const FieldDef& field, const Value& value) {
    throw DatasetError(DatasetError::Kind::BadValue, field.name,
                       FormatLanguageString(kNotAValue, {QString::fromStdU16String(value.ToText()),
                                                         QString::fromStdU16String(field.name)})
                           .toStdU16String());
}

}  // namespace

// The field's size plays no part here: a text longer than it comes back whole.
orvado::Value Coerced(const FieldDef& field, orvado::Value value) {
    const ValueKind kind = value.Kind();
    if (kind == ValueKind::Empty || kind == ValueKind::Null) {
        return Value::Null();
    }
    switch (field.type) {
        case FieldType::Integer:
            switch (kind) {
                case ValueKind::Int:
                    return value;
                case ValueKind::Bool:
                    return Value(value.AsBool() ? 1 : 0);
                case ValueKind::Double: {
                    const double d = value.AsDouble();
                    // Whole numbers only: 2.0 gives 2, 2.5 ends in Bad. The bound stays below the
                    // int64_t limit of about 9.22e18, past which the cast is undefined. A NaN
                    // fails the first test, an infinity the second.
                    if (std::trunc(d) == d && std::abs(d) < 9.2e18) {
                        return Value(static_cast<int64_t>(d));
                    }
                    break;
                }
                case ValueKind::Text:
                    // Stricter than a double: the text "2.0" is refused, because parsing an
                    // integer stops at the point.
                    if (const auto i = NumberOf<int64_t>(value.AsText())) {
                        return Value(*i);
                    }
                    break;
                default:
                    break;
            }
            Bad(field, value);
        case FieldType::Float:
            switch (kind) {
                case ValueKind::Double:
                    return value;
                case ValueKind::Int:
                    return Value(static_cast<double>(value.AsInt()));
                case ValueKind::Bool:
                    return Value(value.AsBool() ? 1.0 : 0.0);
                case ValueKind::Text:
                    if (const auto d = NumberOf<double>(value.AsText())) {
                        return Value(*d);
                    }
                    break;
                default:
                    break;
            }
            Bad(field, value);
        case FieldType::Boolean:
            switch (kind) {
                case ValueKind::Bool:
                    return value;
                case ValueKind::Int:
                    return Value(value.AsInt() != 0);
                case ValueKind::Text: {
                    // A text must be one of four words, while an integer counts as true whenever
                    // it is not 0: the number 2 is true, the text "2" is refused.
                    const std::u16string text = Trimmed(value.AsText());
                    if (text == u"1" || EqualsIgnoringCase(text, u"true")) {
                        return Value(true);
                    }
                    if (text == u"0" || EqualsIgnoringCase(text, u"false")) {
                        return Value(false);
                    }
                    break;
                }
                default:
                    break;
            }
            Bad(field, value);
        case FieldType::DateTime:
            if (kind == ValueKind::Timestamp) {
                orvado::Timestamp t = value.AsTimestamp();
                if (t.fraction == 0) {
                    return value;
                }
                // Fractions of a second are dropped, so a timestamp compares equal to the same
                // second read from a text, which carries none.
                t.fraction = 0;
                return Value(t);
            }
            if (kind == ValueKind::Text) {
                if (const auto t = DateTimeOf(value.AsText())) {
                    return Value(*t);
                }
            }
            Bad(field, value);
        case FieldType::Text:
            switch (kind) {
                case ValueKind::Text:
                    return value;
                case ValueKind::Double:
                    return Value(TextOfFloat(value.AsDouble()));
                case ValueKind::Bool:
                    // Boolean fields read both words back, since they compare without regard to
                    // case.
                    return Value(value.AsBool() ? u"True" : u"False");
                default:
                    return Value(value.ToText());
            }
    }
    return value;
}

