/*
 * Gives the built-ins their common ground: typed argument reading, result storing, error raising,
 * work limits, text helpers, decimal rounding and date arithmetic. An argument is first followed
 * through its by-reference links, then coerced by VariantChangeType, and a failed conversion
 * becomes a thrown ScriptError, which ErrorResult can turn into an HRESULT at an object's
 * boundary. Results travel the other way through setters that release what the target held before
 * they store the new value. Numbers to be rounded or formatted pass through DigitsOf into a
 * normalized DecimalDigits, which is rounded first and then read out as integer part and fraction.
 * Apart from the work clock's counter and the thread's error information, the functions work only
 * on what they are handed.
 */
#include "LibrarySupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "WinText.h"

namespace orvvbs::lib {

using orvcom::Variant;

void Raise(int32_t number) {
    // Leaves by exception with an empty description, so ErrorResult sets no error information for
    // it.
    throw ScriptError{number, {}, {}};
}

void RaiseFrom(HRESULT hr) {
    // The cases need no break because Raise does not return.
    switch (hr) {
        case DISP_E_TYPEMISMATCH:
        case E_NOINTERFACE:
            Raise(kTypeMismatch);
        case DISP_E_OVERFLOW:
            Raise(kOverflow);
        case E_OUTOFMEMORY:
            Raise(kOutOfMemory);
        default:
            Raise(kInvalidCall);
    }
}

HRESULT ErrorResult(const ScriptError& error) {
    // The description is an extra: if the error object cannot be created, the caller still gets
    // the error number. With an empty description the thread's error information is left as it
    // was.
    if (!error.Description.empty()) {
        orvcom::ComPtr<ICreateErrorInfo> create;
        if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
            create->SetDescription(error.Description.c_str());
            orvcom::ComPtr<IErrorInfo> info;
            create.As(info);
            SetErrorInfo(0, info.Get());
        }
    }
    // Error 13, for example, becomes 0x800A000D.
    return ScriptErrorHr(error.Number);
}

void WorkClock::Check() {
    // Reset before the host is asked, so the next reading comes only after another 65536 units.
    // host_ is null outside a run, and then only the counter changes.
    spent_ = 0;
    if (host_ && host_->TimeIsUp())
        Raise(E_ABORT);
}

void CheckTextLength(size_t units) {
    if (units > kMaxTextUnits)
        Raise(kOutOfStringSpace);
}

void AppendLimited(std::u16string& out, std::u16string_view piece, WorkClock& clock) {
    CheckTextLength(out.size() + piece.size());
    out.append(piece);
    // The extra unit makes empty pieces count too, so a long loop that appends nothing still
    // reaches the clock.
    clock.Spend(piece.size() + 1);
}

void CheckArrayLength(size_t elements) {
    // Dividing the limit avoids the overflow that multiplying a huge element count by
    // sizeof(VARIANT) could cause.
    if (elements > kMaxArrayBytes / sizeof(VARIANT))
        Raise(kOutOfMemory);
}

// ---- Arguments ------------------------------------------------------------------------------------

const VARIANT& Deref(const VARIANT& v) {
    const VARIANT* p = &v;
    // Follows nested references to the innermost VARIANT. A null link ends the walk and returns
    // the reference itself, and typed references such as VT_BYREF | VT_I4 come back unchanged. The
    // result points into the caller's data and lives only as long as that does.
    while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal)
        p = p->pvarVal;
    return *p;
}

bool IsNull(const VARIANT& v) {
    return Deref(v).vt == VT_NULL;
}

bool NullResult(BuiltinCall& call, std::initializer_list<int32_t> args) {
    for (int32_t i : args) {
        // Arguments past ArgCount are skipped before Arg is called, so callers may list optional
        // positions.
        if (i < call.ArgCount && IsNull(call.Arg(i))) {
            SetNull(*call.Result);
            return true;
        }
    }
    return false;
}

bool IsArray(const VARIANT& v) {
    // Tests the flag bit alone, so the element type does not matter and a by-reference array
    // counts as well.
    return (Deref(v).vt & VT_ARRAY) != 0;
}

namespace {

// The value changed to `vt` the way the language coerces arguments (Booleans as "True"/"False").
Variant Coerced(const VARIANT& arg, VARTYPE vt) {
    const VARIANT& v = Deref(arg);
    // Null is caught ahead of the conversion because RaiseFrom has no HRESULT that leads to error
    // 94.
    if (v.vt == VT_NULL)
        Raise(kInvalidUseOfNull);
    Variant out;
    const HRESULT hr = VariantChangeType(&out, &v, VARIANT_ALPHABOOL, vt);
    if (FAILED(hr))
        RaiseFrom(hr);
    return out;
}

}  // namespace

std::u16string StringArg(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    if (d.vt == VT_BSTR)
        return std::u16string(orvcom::BstrView(d.bstrVal));
    // The temporary Variant owns the converted BSTR until the end of the full expression, so the
    // text is copied out before it is freed.
    return std::u16string(orvcom::BstrView(Coerced(d, VT_BSTR).bstrVal));
}

double DoubleArg(const VARIANT& v) {
    return Coerced(v, VT_R8).dblVal;
}

int32_t LongArg(const VARIANT& v) {
    return Coerced(v, VT_I4).lVal;
}

bool BoolArg(const VARIANT& v) {
    return Coerced(v, VT_BOOL).boolVal != VARIANT_FALSE;
}

DATE DateArg(const VARIANT& v) {
    const DATE d = Coerced(v, VT_DATE).date;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound is the day after 9999-12-31. The lower one is a day under the minimum because
    // negative OLE dates carry their time of day as a fraction away from zero.
    if (!(d > kOleDateMin - 1.0 && d < 2958466.0))
        Raise(kOverflow);  // a date value from a host may lie outside the calendar
    return d;
}

int32_t LongArg(const BuiltinCall& call, int32_t i, int32_t fallback) {
    return call.Omitted(i) ? fallback : LongArg(call.Arg(i));
}

bool BoolArg(const BuiltinCall& call, int32_t i, bool fallback) {
    return call.Omitted(i) ? fallback : BoolArg(call.Arg(i));
}

bool TextCompareArg(const BuiltinCall& call, int32_t i) {
    const int32_t mode = LongArg(call, i, 0);
    if (mode != 0 && mode != 1)
        Raise(kInvalidCall);
    return mode == 1;
}

// ---- Results --------------------------------------------------------------------------------------

void SetString(VARIANT& out, std::u16string_view text) {
    // An oversized text is refused while `out` still holds its old value. From the clear onward
    // `out` is empty until the new BSTR, which it then owns, is stored, so `text` must not view
    // the string `out` holds.
    CheckTextLength(text.size());
    VariantClear(&out);
    BSTR s = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    if (!s)
        Raise(kOutOfMemory);
    out.vt = VT_BSTR;
    out.bstrVal = s;
}

void SetI2(VARIANT& out, int16_t value) {
    // Clearing first releases a string, array or object that `out` may own; overwriting the tag
    // alone would leak it.
    VariantClear(&out);
    out.vt = VT_I2;
    out.iVal = value;
}

void SetI4(VARIANT& out, int32_t value) {
    VariantClear(&out);
    out.vt = VT_I4;
    out.lVal = value;
}

void SetR8(VARIANT& out, double value) {
    VariantClear(&out);
    out.vt = VT_R8;
    out.dblVal = value;
}

void SetBool(VARIANT& out, bool value) {
    VariantClear(&out);
    out.vt = VT_BOOL;
    out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetDate(VARIANT& out, DATE value) {
    // Checked before the clear, so a refused date leaves `out` untouched. NaN fails the range here
    // as well.
    if (!(value > kOleDateMin - 1.0 && value < 2958466.0))
        Raise(kInvalidCall);
    VariantClear(&out);
    out.vt = VT_DATE;
    out.date = value;
}

void SetNull(VARIANT& out) {
    VariantClear(&out);
    out.vt = VT_NULL;
}

void SetVariantArray(VARIANT& out, std::span<Variant> values) {
    CheckArrayLength(values.size());
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(values.size()));
    if (!array)
        Raise(kOutOfMemory);
    VARIANT* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    // Detach moves each value into the array without a copy and leaves the source Variant empty,
    // so no string or object ends up with two owners.
    for (size_t i = 0; i < values.size(); ++i)
        data[i] = values[i].Detach();
    SafeArrayUnaccessData(array);
    VariantClear(&out);
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
}

// ---- Text -----------------------------------------------------------------------------------------

char16_t UpperUnit(char16_t unit) {
    return orvwin::detail::UpperUnit(unit);
}

char16_t LowerUnit(char16_t unit) {
    return orvwin::detail::LowerUnit(unit);
}

std::u16string Upper(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        c = UpperUnit(c);
    return out;
}

std::u16string Lower(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        c = LowerUnit(c);
    return out;
}

int32_t HexValueAt(std::u16string_view text, size_t at, size_t count) {
    // Testing `at` first keeps the subtraction from wrapping below zero.
    if (at > text.size() || count > text.size() - at)
        return -1;
    int32_t value = 0;
    for (size_t i = at; i < at + count; ++i) {
        // Units from 0x80 up are turned away before the cast to char, which would drop their high
        // byte: U+0131 would become 0x31 and read as the digit 1.
        const int digit = text[i] < 0x80 ? orvcom::detail::HexDigit(static_cast<char>(text[i])) : -1;
        if (digit < 0)
            return -1;
        // "1F" gives 1, then 1 * 16 + 15 = 31. Up to seven digits stay within int32_t and cannot
        // be confused with the -1 for failure.
        value = value * 16 + digit;
    }
    return value;
}

size_t FindText(std::u16string_view text, std::u16string_view what, size_t from, bool textCompare) {
    if (!textCompare)
        return text.find(what, from);
    if (what.size() > text.size())
        return std::u16string_view::npos;
    // An empty `what` matches at `from` while `from` is not past the end, the same answer find
    // gives in the binary case.
    for (size_t i = from; i + what.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < what.size() && (text[i + k] == what[k] || UpperUnit(text[i + k]) == UpperUnit(what[k])))
            ++k;
        if (k == what.size())
            return i;
    }
    return std::u16string_view::npos;
}

int CompareText(std::u16string_view a, std::u16string_view b, bool textCompare) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Order follows code units, after upper-casing in text mode. So "a" sorts after "_" in
        // binary mode (0x61 against 0x5F) but before it in text mode (0x41 against 0x5F).
        const char16_t x = textCompare ? UpperUnit(a[i]) : a[i];
        const char16_t y = textCompare ? UpperUnit(b[i]) : b[i];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// ---- Numbers as decimal digits ---------------------------------------------------------------------

namespace {

// "[-]digits[.digits][E[+-]digits]" as digits and exponent.
DecimalDigits ParseDigits(std::string_view text) {
    DecimalDigits d;
    size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    // `point` is the number of digits read before the decimal point, or -1 without one. "0.05"
    // collects "005" with point 1; dropping two leading zeros leaves "5" and exponent 1 - 2 = -1,
    // which is 0.5 * 10^-1.
    int point = -1;
    int count = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            point = count;
        } else if (c >= '0' && c <= '9') {
            d.digits += c;
            ++count;
        } else {
            break;
        }
    }
    int exponent = point < 0 ? count : point;
    // "1.23400000000000e+02" has point 1 and adds 2, giving 0.1234 * 10^3.
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e'))
        exponent += std::atoi(std::string(text.substr(i + 1)).c_str());
    const size_t lead = d.digits.find_first_not_of('0');
    // Zero has a single form: no digits, exponent 0 and no sign, so negative zero never shows a
    // minus.
    if (lead == std::string::npos) {
        d.digits.clear();
        d.negative = false;
        return d;
    }
    d.digits.erase(0, lead);
    exponent -= static_cast<int>(lead);
    // Trailing zeros can go without touching the exponent, which counts from the left end of the
    // digits.
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    d.exponent = exponent;
    return d;
}

}  // namespace

void DecimalDigits::Round(int places, bool halfEven) {
    // The number of leading digits that survive. 2.675 is "2675" with exponent 1, so two places
    // keep three digits; the next is '5' with nothing beyond, and the odd '7' before it rounds up
    // to "268" in both modes.
    const int keep = exponent + places;
    if (keep >= static_cast<int>(digits.size()))
        return;
    // The first digit lies beyond the rounding position, so the value is under a tenth of the last
    // place and becomes zero. At exactly 0 the first digit still decides: 0.5 at no places gives 1
    // away from zero, but 0 half to even.
    if (keep < 0) {
        *this = DecimalDigits{};
        return;
    }
    const char next = digits[static_cast<size_t>(keep)];
    const bool beyond = digits.find_first_not_of('0', static_cast<size_t>(keep) + 1) != std::string::npos;
    const bool previousOdd = keep > 0 && (digits[static_cast<size_t>(keep) - 1] - '0') % 2 == 1;
    const bool up = next > '5' || (next == '5' && (beyond || !halfEven || previousOdd));
    digits.resize(static_cast<size_t>(keep));
    if (up) {
        // Carries through nines. 9.996 at two places keeps "999", which turns into "000"; the
        // inserted 1 and the raised exponent make "1000" * 10^2, trimmed below to "1", which is
        // 10.
        int i = keep - 1;
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
            digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
            ++digits[static_cast<size_t>(i)];
        } else {
            digits.insert(digits.begin(), '1');
            ++exponent;
        }
    }
    // Restores the form without trailing zeros. When nothing is left the sign goes too, so -0.001
    // at two places is plain zero.
    const size_t last = digits.find_last_not_of('0');
    if (last == std::string::npos) {
        *this = DecimalDigits{};
        return;
    }
    digits.erase(last + 1);
}

std::string DecimalDigits::IntegerPart() const {
    if (exponent <= 0)
        return "0";
    // Cuts without rounding and leaves out the sign, so Round has to come first. Missing places
    // are filled with zeros: "12" with exponent 4 gives "1200".
    std::string out = digits.substr(0, static_cast<size_t>(exponent));
    out.append(static_cast<size_t>(exponent) - out.size(), '0');
    return out;
}

std::string DecimalDigits::Fraction(int places) const {
    std::string out;
    for (int k = 0; k < places; ++k) {
        // A negative index stands for a zero between the point and the first digit: "5" with
        // exponent -1 gives '0' at -1 and '5' at 0, hence "05".
        const int index = exponent + k;
        out +=
            index >= 0 && index < static_cast<int>(digits.size()) ? digits[static_cast<size_t>(index)] : '0';
    }
    return out;
}

DecimalDigits DigitsOf(const VARIANT& arg) {
    const VARIANT& v = Deref(arg);
    char buffer[40];
    switch (v.vt) {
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
        case VT_CY:
        case VT_DECIMAL:
            // Going through text keeps these types exact where a Double could lose digits. Detach
            // hands the BSTR to the adopting Bstr, so it is freed once.
            return ParseDigits(orvcom::Bstr::Adopt(Coerced(v, VT_BSTR).Detach().bstrVal).Utf8());
        case VT_R4:
            if (!std::isfinite(v.fltVal))
                Raise(kOverflow);
            // One digit before the point and six after make the seven significant digits of a
            // single; the Double case below gets fifteen the same way.
            std::snprintf(buffer, sizeof buffer, "%.6e", static_cast<double>(v.fltVal));
            return ParseDigits(buffer);
        default: {
            // Strings, Booleans, dates and Empty arrive here as well, and Null raises 94 inside
            // DoubleArg.
            const double x = DoubleArg(v);
            if (!std::isfinite(x))
                Raise(kOverflow);
            std::snprintf(buffer, sizeof buffer, "%.14e", x);
            return ParseDigits(buffer);
        }
    }
}

// ---- Dates ---------------------------------------------------------------------------------------

namespace {
const int64_t kOleEpoch = orvwin::DaysFromCivil(1899, 12, 30);
}

int64_t DateToSeconds(DATE d) {
    const double whole = std::trunc(d);
    // The fraction is added forward even on negative days: -1.25 is -86400 + 21600 = -64800, or
    // 06:00 on 1899-12-29. Rounding to whole seconds absorbs the inexact binary fraction.
    return static_cast<int64_t>(whole) * 86400 + std::llround(std::fabs(d - whole) * 86400.0);
}

DATE SecondsToDate(int64_t seconds) {
    // Flooring keeps the remainder between 0 and 86399 for negative input. -64800 gives day -1 and
    // 21600 seconds, a fraction of 0.25, which is subtracted to give -1.25 again.
    const int64_t day = FloorDiv(seconds, 86400);
    const double fraction = static_cast<double>(seconds - day * 86400) / 86400.0;
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

int64_t DayNumber(int64_t year, unsigned month, unsigned day) {
    // Subtracting the epoch makes 1899-12-30 day 0; CivilDate adds it back before converting.
    return orvwin::DaysFromCivil(year, month, day) - kOleEpoch;
}

void CivilDate(int64_t dayNumber, int64_t& year, unsigned& month, unsigned& day) {
    orvwin::CivilFromDays(dayNumber + kOleEpoch, year, month, day);
}

}  // namespace orvvbs::lib
