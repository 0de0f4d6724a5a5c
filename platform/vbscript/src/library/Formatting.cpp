// FormatNumber, FormatCurrency and FormatPercent with the en-US defaults: two decimals, a leading
// zero, "," groups of three, "$", a minus sign for numbers and parentheses for negative currency.
// Half-way values round away from zero here (FormatNumber(2.5, 0) is "3"), unlike Round.
#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

constexpr int32_t kUseDefault = -2;  // vbUseDefault
constexpr int32_t kMaxDigits = 255;

struct NumberStyle {
    int digits = 2;
    bool leadingZero = true;
    bool parentheses = false;
    bool grouping = true;
    std::u16string_view prefix;
    std::u16string_view suffix;
};

bool TristateArg(const BuiltinCall& call, int32_t i, bool fallback) {
    const int32_t value = LongArg(call, i, kUseDefault);
    return value == kUseDefault ? fallback : value != 0;
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string Format(DecimalDigits number, const NumberStyle& style) {
    number.Round(style.digits, false);
    std::string whole = number.IntegerPart();
    if (style.grouping) {
        for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
            whole.insert(static_cast<size_t>(at), 1, ',');
    }
    if (whole == "0" && !style.leadingZero && style.digits > 0)
        whole.clear();
    std::u16string body = std::u16string(style.prefix) + Widen(whole);
    if (style.digits > 0)
        body += u"." + Widen(number.Fraction(style.digits));
    body += style.suffix;
    if (!number.negative)
        return body;
    return style.parentheses ? u"(" + body + u")" : u"-" + body;
}

// Reads (Expression, NumDigitsAfterDecimal, IncludeLeadingDigit, UseParensForNegativeNumbers,
// GroupDigits) over the style's defaults and stores the text.
void FormatWith(BuiltinCall& call, NumberStyle style, int shift) {
    DecimalDigits number = DigitsOf(call.Arg(0));
    const int32_t digits = LongArg(call, 1, -1);
    if (digits < -1 || digits > kMaxDigits)
        Raise(kInvalidCall);
    if (digits >= 0)
        style.digits = digits;
    style.leadingZero = TristateArg(call, 2, style.leadingZero);
    style.parentheses = TristateArg(call, 3, style.parentheses);
    style.grouping = TristateArg(call, 4, style.grouping);
    if (!number.IsZero())
        number.exponent += shift;
    SetString(*call.Result, Format(number, style));
}

void FormatNumber(BuiltinCall& call) {
    FormatWith(call, NumberStyle{}, 0);
}

void FormatCurrency(BuiltinCall& call) {
    NumberStyle style;
    style.parentheses = true;
    style.prefix = u"$";
    FormatWith(call, style, 0);
}

void FormatPercent(BuiltinCall& call) {
    NumberStyle style;
    style.suffix = u"%";
    FormatWith(call, style, 2);
}

const BuiltinEntry kFormats[] = {
    {u"FormatNumber", FormatNumber, 1, 5},
    {u"FormatCurrency", FormatCurrency, 1, 5},
    {u"FormatPercent", FormatPercent, 1, 5},
};

}  // namespace

std::span<const BuiltinEntry> FormatFunctions() {
    return kFormats;
}

}  // namespace orvvbs::lib
