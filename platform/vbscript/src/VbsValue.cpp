/*
 * Implements the value side of the interpreter: copying and moving VARIANTs, converting them,
 * applying operators and turning failed HRESULTs into thrown RuntimeErrors. An operand is first
 * dereferenced, and an object is replaced by its default value; its type is then sorted into a
 * Kind, and the kinds of both sides choose integer, real, date or text handling. The operator
 * functions write the type tag of the result directly, so they need an output that owns nothing,
 * while the Set functions clear theirs first. Failures leave through the Raise family, which
 * throws and does not return.
 */
#include "VbsValue.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

namespace orvvbs {

std::u16string SourceText::Line(int32_t line) const {
    if (line < 1)
        return {};
    size_t pos = 0;
    for (int32_t n = 1; n < line; ++n) {
        const size_t next = text.find_first_of(u"\r\n", pos);
        if (next == std::u16string::npos)
            return {};
        // A CR directly followed by LF is one break and skips two units; a lone CR or LF skips
        // one. Counting them apart would number every line of CRLF text twice.
        pos = next + (text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n' ? 2 : 1);
    }
    const size_t end = text.find_first_of(u"\r\n", pos);
    return text.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
}

// ---- Errors --------------------------------------------------------------------------------------

namespace {
// An HRESULT of this facility carries a script error number in its low 16 bits; ErrorNumberOf
// unpacks it and HresultOf packs it.
constexpr uint32_t kFacilityControl = 0xA;
}

// Dispatch and memory failures map to fixed script numbers. What matches neither the table nor the
// facility below comes back unchanged, so the result may be a negative HRESULT.
int32_t ErrorNumberOf(HRESULT hr) {
    switch (hr) {
        case DISP_E_MEMBERNOTFOUND:
        case DISP_E_UNKNOWNNAME:
            return 438;
        case DISP_E_TYPEMISMATCH:
            return 13;
        case DISP_E_BADPARAMCOUNT:
            return 450;
        case DISP_E_PARAMNOTOPTIONAL:
            return 449;
        case DISP_E_PARAMNOTFOUND:
            return 448;
        case DISP_E_OVERFLOW:
            return 6;
        case DISP_E_BADINDEX:
            return 9;
        case DISP_E_ARRAYISLOCKED:
            return 10;
        case DISP_E_NOTACOLLECTION:
            return 451;
        case DISP_E_NONAMEDARGS:
            return 446;
        case E_OUTOFMEMORY:
            return 7;
        default:
            break;
    }
    // 0x800A000B has this facility and the code 0x000B, so it yields 11.
    if (FAILED(hr) && HRESULT_FACILITY(hr) == kFacilityControl)
        return static_cast<int32_t>(HRESULT_CODE(hr));
    return hr;
}

// Packs 1 to 0xFFFF so that ErrorNumberOf gets the same number back: 11 becomes 0x800A000B. Zero,
// negative and larger values pass unchanged, which lets an HRESULT that was kept as an error
// number return as itself.
HRESULT HresultOf(int32_t number) {
    if (number > 0 && number <= 0xFFFF)
        return MAKE_HRESULT(1, kFacilityControl, static_cast<uint32_t>(number));
    return number;
}

void Raise(int32_t number) {
    RuntimeError e;
    e.error.Number = number;
    throw e;
}

void Raise(int32_t number, std::u16string_view detail) {
    RuntimeError e;
    e.error.Number = number;
    const char16_t* text = StandardErrorText(number);
    e.error.Description = text ? text : u"";
    e.error.Description.append(u": '").append(detail).append(u"'");
    throw e;
}

void RaiseError(ScriptError error) {
    RuntimeError e;
    e.error = std::move(error);
    throw e;
}

// Takes over the contents of info: its texts are copied into the exception before it is cleared,
// and it is cleared on both branches. Callers must not read it afterwards.
void RaiseFromCall(HRESULT hr, EXCEPINFO* info) {
    RuntimeError e;
    if (hr == DISP_E_EXCEPTION && info) {
        // The callee may put off filling in the texts, so this has to run before any field is
        // read.
        if (info->pfnDeferredFillIn)
            info->pfnDeferredFillIn(info);
        // A set scode wins, then wCode, then E_FAIL. A wCode of 1001 is packed into an HRESULT
        // here and unpacked to 1001 on the next line.
        const HRESULT code = info->scode ? info->scode : (info->wCode ? HresultOf(info->wCode) : E_FAIL);
        e.error.Number = ErrorNumberOf(code);
        e.error.Source = std::u16string(orvcom::BstrView(info->bstrSource));
        e.error.Description = std::u16string(orvcom::BstrView(info->bstrDescription));
        e.helpFile = std::u16string(orvcom::BstrView(info->bstrHelpFile));
        e.helpContext = info->dwHelpContext;
    } else {
        e.error.Number = ErrorNumberOf(hr);
        // A failure without EXCEPINFO may still have left error information on the thread.
        orvcom::ComPtr<IErrorInfo> ei;
        // GetErrorInfo also removes the object from the thread, so a later failure does not pick
        // up this one's texts.
        if (GetErrorInfo(0, ei.Put()) == S_OK && ei) {
            orvcom::Bstr source, description;
            ei->GetSource(source.Put());
            ei->GetDescription(description.Put());
            e.error.Source = std::u16string(source.View());
            e.error.Description = std::u16string(description.View());
        }
    }
    if (info)
        orvcom::ClearExcepInfo(info);
    throw e;
}

// ---- Storage -------------------------------------------------------------------------------------

void CopyValueSlow(VARIANT& dst, const VARIANT& src) {
    // After Deref the source may turn out to be the destination itself, as when a variable is
    // assigned through a reference to it; there is then nothing to do.
    const VARIANT& s = Deref(src);
    if (&s == &dst)
        return;
    NoteWork(SizeOf(s));
    if (s.vt & VT_BYREF) {  // a host's reference to a typed value
        const HRESULT hr = VariantCopyInd(&dst, &s);
        if (FAILED(hr))
            Raise(ErrorNumberOf(hr));
        return;
    }
    // Neither side holds anything to free or to count, so a bitwise copy is enough. A destination
    // that owns something goes through VariantCopy, which releases the old contents.
    if (IsPlain(s.vt) && !Owns(dst.vt)) {
        dst = s;
        return;
    }
    const HRESULT hr = VariantCopy(&dst, &s);
    if (FAILED(hr))
        Raise(ErrorNumberOf(hr));
    if (IsArray(s))  // its copy's cost does not show in its count when arrays nest
        CheckRunningTimeout();
}

// Hands over ownership without copying the contents and leaves src empty, except for a
// by-reference source, whose target has to keep its value.
void MoveValueSlow(VARIANT& dst, VARIANT& src) {
    if (src.vt & VT_BYREF) {  // what it refers to is copied; the reference owns nothing
        CopyValueSlow(dst, src);
        VariantInit(&src);
        return;
    }
    // Without this check the tag reset below would empty the variable and the clearing of old
    // would free its value.
    if (&dst == &src)
        return;
    // The new value is in place before the old one goes: a release may run code that reads or
    // assigns the same variable again.
    VARIANT old = dst;
    dst = src;
    // Only the tag is reset. Clearing src would free the string, array or object that dst now
    // holds.
    src.vt = VT_EMPTY;
    if (Owns(old.vt)) {
        const bool array = IsArray(old);
        VariantClear(&old);
        if (array)  // letting go of nested arrays may have taken long
            CheckRunningTimeout();
    }
}

// Measures a value for work accounting: the code units of a string, the product of the dimensions
// of an array, 0 for the rest. A 3 by 4 array gives 12. An inner array counts as one element
// whatever it holds.
size_t SizeOf(const VARIANT& v) {
    if (v.vt == VT_BSTR)
        return SysStringLen(v.bstrVal);
    if ((v.vt & VT_ARRAY) && !(v.vt & VT_BYREF) && v.parray) {
        size_t n = 1;
        for (uint32_t d = 0; d < v.parray->cDims; ++d)
            n *= v.parray->rgsabound[d].cElements;
        return n;
    }
    return 0;
}

// A length of exactly kMaxTextUnits passes; one more raises 14. Callers check before they allocate
// or append, so a text that is too long changes nothing.
void CheckTextLength(size_t units) {
    if (units > kMaxTextUnits)
        Raise(14);
}

// The new string is allocated before out is cleared, so text may be a view into the string out
// holds, and a failed allocation leaves out as it was.
void SetString(VARIANT& out, std::u16string_view text) {
    CheckTextLength(text.size());
    BSTR s = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    if (!s)
        Raise(7);
    VariantClear(&out);
    out.vt = VT_BSTR;
    out.bstrVal = s;
}

// This and the setters below clear out first, so it must already be a valid variant; uninitialised
// memory would be taken for something to free.
void SetI2(VARIANT& out, int16_t v) {
    VariantClear(&out);
    out.vt = VT_I2;
    out.iVal = v;
}
void SetI4(VARIANT& out, int32_t v) {
    VariantClear(&out);
    out.vt = VT_I4;
    out.lVal = v;
}
void SetR8(VARIANT& out, double v) {
    VariantClear(&out);
    out.vt = VT_R8;
    out.dblVal = v;
}
void SetBool(VARIANT& out, bool v) {
    VariantClear(&out);
    out.vt = VT_BOOL;
    out.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}

// The pointer is borrowed: the caller does not release it and may use it only while the variant
// holds the object. An object variable set to nothing gives null, an object without IDispatch
// raises 438, and a value that is no object raises 424.
IDispatch* DispatchOfAny(const VARIANT& value) {
    const VARIANT& v = Deref(value);
    if (v.vt == VT_DISPATCH)
        return v.pdispVal;
    if (v.vt == VT_UNKNOWN) {
        if (!v.punkVal)
            return nullptr;
        IDispatch* d = nullptr;
        if (SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
            d->Release();  // the variant keeps the object alive
            return d;
        }
        Raise(438);
    }
    Raise(424);
}

// Copies a non-object as it is and asks an object for its DISPID_VALUE. A null object raises 91.
void DefaultValue(const VARIANT& value, VARIANT& out) {
    const VARIANT& v = Deref(value);
    if (!IsObject(v)) {
        CopyValue(out, v);
        return;
    }
    IDispatch* d = DispatchOf(v);
    if (!d)
        Raise(91);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The answer is collected here and not in out, so a failing call leaves out untouched.
    Value result;
    EXCEPINFO info{};
    const HRESULT hr = d->Invoke(DISPID_VALUE, IID_NULL, 0x0409, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none,
                                 &result, &info, nullptr);
    if (FAILED(hr))
        RaiseFromCall(hr, &info);
    // The lookup goes one step deep: a default value that is itself an object raises 438 and is
    // not asked in turn.
    if (IsObject(Deref(result)))
        Raise(438);
    CopyValue(out, result);
}

// ---- Conversions ---------------------------------------------------------------------------------

namespace {

// The value as a plain (not object, not by-reference) variant, in `tmp` when it had to be made.
const VARIANT& Plain(const VARIANT& value, VARIANT& tmp) {
    // The result refers to the caller's value, to what that value points at, or to tmp, so all of
    // these must outlive its use.
    const VARIANT& v = Deref(value);
    if (!IsObject(v))
        return v;
    DefaultValue(v, tmp);
    return tmp;
}

// The common path for conversions without a shortcut. VARIANT_ALPHABOOL makes a Boolean turn into
// the words True or False instead of a number.
void Change(const VARIANT& v, VARTYPE vt, VARIANT& out, uint16_t flags = VARIANT_ALPHABOOL) {
    // Null converts to no other type and raises 94 here. Callers that accept Null, such as ToBool
    // and AppendText, have to test for it earlier.
    if (v.vt == VT_NULL && vt != VT_EMPTY && vt != VT_NULL)
        Raise(94);
    const HRESULT hr = VariantChangeType(&out, &v, flags, vt);
    if (FAILED(hr)) {
        const int32_t n = ErrorNumberOf(hr);
        // Only 438, overflow (6) and lack of memory (7) keep their own number; all other
        // conversion failures become a type mismatch (13).
        Raise(n == 438 ? 438 : (n == 6 ? 6 : (n == 7 ? 7 : 13)));
    }
}

}  // namespace

void ConvertTo(const VARIANT& value, VARTYPE vt, VARIANT& out) {
    Value tmp;
    const VARIANT& v = Plain(value, tmp);
    // Converting into a local lets out be the same variant as value, and keeps the old contents of
    // out when the conversion raises.
    Value result;
    Change(v, vt, result);
    MoveValue(out, result);
}

bool ToBool(const VARIANT& value) {
    const VARIANT& d = Deref(value);
    if (d.vt == VT_BOOL)
        return d.boolVal != VARIANT_FALSE;
    Value tmp;
    const VARIANT& v = Plain(d, tmp);
    switch (v.vt) {
        // Null counts as false here, so a condition that evaluates to Null does not raise 94 as it
        // would in Change.
        case VT_EMPTY:
        case VT_NULL:
            return false;
        case VT_I2:
            return v.iVal != 0;
        case VT_I4:
            return v.lVal != 0;
        case VT_R8:
            return v.dblVal != 0;
        default: {
            Value b;
            Change(v, VT_BOOL, b);
            return b.boolVal != VARIANT_FALSE;
        }
    }
}

// The two integer types are answered without a conversion. The rest goes through Change, so Null
// raises 94 and a value beyond 32 bits raises 6.
int32_t ToLong(const VARIANT& value) {
    const VARIANT& d = Deref(value);
    if (d.vt == VT_I2)
        return d.iVal;
    if (d.vt == VT_I4)
        return d.lVal;
    Value tmp;
    const VARIANT& v = Plain(d, tmp);
    Value r;
    Change(v, VT_I4, r);
    return r.lVal;
}

double ToDouble(const VARIANT& value) {
    const VARIANT& d = Deref(value);
    switch (d.vt) {
        case VT_I2:
            return d.iVal;
        case VT_I4:
            return d.lVal;
        case VT_R8:
            return d.dblVal;
        default:
            break;
    }
    Value tmp;
    const VARIANT& v = Plain(d, tmp);
    Value r;
    Change(v, VT_R8, r);
    return r.dblVal;
}

std::u16string ToText(const VARIANT& value) {
    const VARIANT& d = Deref(value);
    if (d.vt == VT_BSTR)
        return std::u16string(orvcom::BstrView(d.bstrVal));
    if (d.vt == VT_I2 || d.vt == VT_I4) {
        // Plain decimal digits, as the conversion gives them, without the BSTR in between.
        char digits[16];
        // The longest result, -2147483648, has 11 characters, so the 16 of the buffer always
        // suffice and the error code of to_chars need not be read.
        const auto end = std::to_chars(digits, digits + sizeof digits, d.vt == VT_I2 ? d.iVal : d.lVal).ptr;
        return std::u16string(digits, end);
    }
    Value tmp;
    const VARIANT& v = Plain(d, tmp);
    Value r;
    Change(v, VT_BSTR, r);
    return std::u16string(orvcom::BstrView(r.bstrVal));
}

// Returns false for Null and leaves out alone, so the caller decides what Null means. Any other
// value is appended as text.
bool AppendText(std::u16string& out, const VARIANT& value) {
    Value tmp;
    const VARIANT& v = Plain(value, tmp);
    if (v.vt == VT_NULL)
        return false;
    // Declared outside the branch because text may be a view into it until the append.
    std::u16string converted;
    std::u16string_view text;
    if (v.vt == VT_BSTR) {
        text = orvcom::BstrView(v.bstrVal);
    } else {
        converted = ToText(v);
        text = converted;
    }
    CheckTextLength(out.size() + text.size());
    NoteWork(text.size());
    out.append(text);
    return true;
}

// ---- Operators -----------------------------------------------------------------------------------

namespace {

// How an operand takes part in arithmetic.
enum class Kind : uint8_t { Null, Int16, Int32, Real, Date, Text, Other };

// Boolean and Empty take part as small integers, so True + True is -2. Unsigned 16-bit values need
// Int32 because 65535 does not fit in 16 signed bits, and unsigned 32-bit and 64-bit integers are
// computed as Real.
Kind KindOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_NULL:
            return Kind::Null;
        case VT_EMPTY:
        case VT_BOOL:
        case VT_UI1:
        case VT_I2:
        case VT_I1:
            return Kind::Int16;
        case VT_I4:
        case VT_UI2:
        case VT_INT:
            return Kind::Int32;
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL:
        case VT_UI4:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
            return Kind::Real;
        case VT_DATE:
            return Kind::Date;
        case VT_BSTR:
            return Kind::Text;
        default:
            return Kind::Other;
    }
}

// Gives 64 bits so that callers can add, multiply or negate 32-bit operands without overflow. True
// is -1. Types not listed, text and reals among them, go through ToLong and raise 6 when they
// exceed 32 bits.
int64_t IntegerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY:
            return 0;
        case VT_BOOL:
            return v.boolVal ? -1 : 0;
        case VT_UI1:
            return v.bVal;
        case VT_I1:
            return v.cVal;
        case VT_I2:
            return v.iVal;
        case VT_I4:
        case VT_INT:
            return v.lVal;
        case VT_UI2:
            return v.uiVal;
        default:
            return ToLong(v);
    }
}

double RealOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_R8:
            return v.dblVal;
        case VT_DATE:
            return v.date;
        default:
            return ToDouble(v);
    }
}

// The text x followed by y, allocated once; out is empty.
void SetJoined(VARIANT& out, std::u16string_view x, std::u16string_view y) {
    CheckTextLength(x.size() + y.size());
    NoteWork(x.size() + y.size());
    // A null source gives an unfilled string of this length with its terminator in place; the two
    // copies below fill all of it.
    BSTR s = SysAllocStringLen(nullptr, static_cast<uint32_t>(x.size() + y.size()));
    if (!s)
        Raise(7);
    std::char_traits<char16_t>::copy(s, x.data(), x.size());
    std::char_traits<char16_t>::copy(s + x.size(), y.data(), y.size());
    out.vt = VT_BSTR;
    out.bstrVal = s;
}

// The narrowest of Integer, Long and Double that holds the exact result.
void StoreWidened(int64_t r, Kind atLeast, VARIANT& out) {
    StoreNarrowest(r, atLeast == Kind::Int16, out);
}

// Infinity and NaN end here as an overflow (6), so callers can compute first and need no range
// check of their own.
void StoreReal(double r, bool date, VARIANT& out) {
    if (!std::isfinite(r))
        Raise(6);
    if (date) {
        out.vt = VT_DATE;
        out.date = r;
    } else {
        out.vt = VT_R8;
        out.dblVal = r;
    }
}

// Relies on the order of Kind, where Int16, Int32, Real and Date rise. Null, Text and Other have
// to be dealt with before the call, since their rank says nothing about width.
Kind Wider(Kind a, Kind b) {
    return static_cast<uint8_t>(a) > static_cast<uint8_t>(b) ? a : b;
}

void Arithmetic(BinaryOp op, const VARIANT& a, const VARIANT& b, VARIANT& out) {
    Kind ka = KindOf(a), kb = KindOf(b);
    if (ka == Kind::Null || kb == Kind::Null) {
        out.vt = VT_NULL;
        return;
    }
    // Two texts are joined, so "1" + "2" is "12". With a number on one side the text is read as a
    // Real, so "1" + 2 is 3.
    if (op == BinaryOp::Add && ka == Kind::Text && kb == Kind::Text) {
        SetJoined(out, orvcom::BstrView(a.bstrVal), orvcom::BstrView(b.bstrVal));
        return;
    }
    if (ka == Kind::Other || kb == Kind::Other)
        Raise(13);
    if (ka == Kind::Text)
        ka = Kind::Real;
    if (kb == Kind::Text)
        kb = Kind::Real;
    const Kind k = Wider(ka, kb);
    if (k <= Kind::Int32) {
        const int64_t x = IntegerOf(a), y = IntegerOf(b);
        // The operands have at most 32 bits, so even the largest product, 2 to the power of 62, is
        // exact in 64 bits.
        const int64_t r = op == BinaryOp::Add ? x + y : op == BinaryOp::Sub ? x - y : x * y;
        StoreWidened(r, k, out);
        return;
    }
    const double x = RealOf(a), y = RealOf(b);
    const double r = op == BinaryOp::Add ? x + y : op == BinaryOp::Sub ? x - y : x * y;
    // A date plus or minus a number stays a date; the difference of two dates is a number.
    const bool date = k == Kind::Date && op != BinaryOp::Mul && !(op == BinaryOp::Sub && ka == kb);
    // The date 45000 minus 1 is the date 44999; the date 45000 minus the date 44999 is the plain
    // number 1. A product is never a date.
    StoreReal(r, date, out);
}

void IntegerDivision(BinaryOp op, const VARIANT& a, const VARIANT& b, VARIANT& out) {
    const Kind ka = KindOf(a), kb = KindOf(b);
    if (ka == Kind::Null || kb == Kind::Null) {
        out.vt = VT_NULL;
        return;
    }
    if (ka == Kind::Other || kb == Kind::Other)
        Raise(13);
    const int64_t x = IntegerOf(a), y = IntegerOf(b);
    if (y == 0)
        Raise(11);
    // In 64 bits, -2147483648 divided by -1 is an ordinary 2147483648; in 32 bits it would
    // overflow.
    const int64_t r = op == BinaryOp::IntDiv ? x / y : x % y;
    StoreWidened(r, ka == Kind::Int16 && kb == Kind::Int16 ? Kind::Int16 : Kind::Int32, out);
}

// Operands of the logical operators: a Boolean, or an integer with its width.
struct Logical {
    bool isBool = false;
    bool isNull = false;
    // Set for an operand read through ToLong; one such side makes the result a Long.
    bool wide = false;
    // Sign-extended to 32 bits; a Boolean is -1 or 0, so the bitwise operators also give the right
    // truth value.
    int32_t bits = 0;
};

Logical LogicalOf(const VARIANT& v) {
    Logical l;
    switch (v.vt) {
        case VT_NULL:
            l.isNull = true;
            return l;
        case VT_BOOL:
            l.isBool = true;
            l.bits = v.boolVal ? -1 : 0;
            return l;
        case VT_EMPTY:
        case VT_UI1:
        case VT_I2:
            l.bits = static_cast<int32_t>(IntegerOf(v));
            return l;
        case VT_BSTR: {
            Value b;
            // Text counts as a Boolean only if it converts to one and not to a number. "True"
            // qualifies, while "12" converts to both and is taken as the Long 12 below.
            if (SUCCEEDED(VariantChangeType(&b, &v, 0, VT_BOOL)) && !SUCCEEDED(VariantChangeType(&b, &v, 0, VT_R8))) {
                // Converted once more so that b holds the Boolean again, whatever the failed
                // numeric attempt left in it.
                VariantChangeType(&b, &v, 0, VT_BOOL);
                l.isBool = true;
                l.bits = b.boolVal ? -1 : 0;
                return l;
            }
            // Numeric text is read by ToLong; text that is neither number nor Boolean raises 13
            // there.
            [[fallthrough]];
        }
        default:
            l.bits = ToLong(v);
            l.wide = true;
            return l;
    }
}

void LogicalOp(BinaryOp op, const VARIANT& a, const VARIANT& b, VARIANT& out) {
    const Logical x = LogicalOf(a), y = LogicalOf(b);
    if (x.isNull || y.isNull) {
        // Null is an unknown: the result is known only where the other side decides it.
        const Logical& known = x.isNull ? y : x;
        const bool bothNull = x.isNull && y.isNull;
        out.vt = VT_NULL;
        if (bothNull)
            return;
        // Zero bits stay zero whatever the unknown side is: False And Null is False and 0 And Null
        // is 0, while 5 And Null stays Null.
        if (op == BinaryOp::And && known.bits == 0) {
            StoreWidened(0, known.wide ? Kind::Int32 : Kind::Int16, out);
            if (known.isBool)
                SetBool(out, false);
        } else if (op == BinaryOp::Or && known.bits == -1) {
            // All bits set decide an Or in the same way: True Or Null is True, but 1 Or Null stays
            // Null.
            StoreWidened(-1, known.wide ? Kind::Int32 : Kind::Int16, out);
            if (known.isBool)
                SetBool(out, true);
        } else if (op == BinaryOp::Imp && ((x.isNull && y.bits == -1) || (y.isNull && x.bits == 0))) {
            // An implication is settled by a false left side or a true right side, so False Imp
            // Null and Null Imp True are both True.
            if (known.isBool)
                SetBool(out, true);
            else
                StoreWidened(-1, known.wide ? Kind::Int32 : Kind::Int16, out);
        }
        return;
    }
    int32_t r = 0;
    switch (op) {
        case BinaryOp::And:
            r = x.bits & y.bits;
            break;
        case BinaryOp::Or:
            r = x.bits | y.bits;
            break;
        case BinaryOp::Xor:
            r = x.bits ^ y.bits;
            break;
        case BinaryOp::Eqv:
            r = ~(x.bits ^ y.bits);
            break;
        // Imp: 5 Imp 3 is ~5 | 3, that is -6 | 3 = -5. Any other operator that reached this
        // function would be computed as Imp too.
        default:
            r = ~x.bits | y.bits;
            break;
    }
    if (x.isBool && y.isBool) {
        out.vt = VT_BOOL;
        out.boolVal = r ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    }
    // Both sides are sign-extended from 16 bits and bitwise operators preserve that, so the cast
    // loses nothing. A Boolean beside an Integer ends here as well: True And 3 is the Integer 3.
    if (!x.wide && !y.wide) {
        out.vt = VT_I2;
        out.iVal = static_cast<int16_t>(r);
    } else {
        out.vt = VT_I4;
        out.lVal = r;
    }
}

int Sign(double d) {
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

bool IsNumeric(Kind k) {
    return k == Kind::Int16 || k == Kind::Int32 || k == Kind::Real || k == Kind::Date;
}

}  // namespace

// Returns -1, 0 or 1, or 2 when either side is Null. Callers must test for 2 first, because it
// would otherwise pass for "greater".
int Compare(const VARIANT& value1, const VARIANT& value2, bool textCompare) {
    Value t1, t2;
    const VARIANT& a = Plain(value1, t1);
    const VARIANT& b = Plain(value2, t2);
    const Kind ka = KindOf(a), kb = KindOf(b);
    if (ka == Kind::Null || kb == Kind::Null)
        return 2;
    if (ka == Kind::Other || kb == Kind::Other)
        Raise(13);
    // Empty adapts to the other side: it is an empty text beside text or another Empty, and 0
    // beside a number, where its kind is Int16.
    const bool ea = a.vt == VT_EMPTY, eb = b.vt == VT_EMPTY;
    if ((ka == Kind::Text || ea) && (kb == Kind::Text || eb)) {
        const auto x = ea ? std::u16string_view() : orvcom::BstrView(a.bstrVal);
        const auto y = eb ? std::u16string_view() : orvcom::BstrView(b.bstrVal);
        NoteWork(x.size() + y.size());
        if (!textCompare) {
            const int c = x.compare(y);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        const size_t n = std::min(x.size(), y.size());
        // Only a to z are folded, by subtracting 32, so "abc" equals "ABC" but accented letters
        // keep their case. When the common part is equal, the shorter text is less.
        for (size_t i = 0; i < n; ++i) {
            char16_t p = x[i], q = y[i];
            if (p >= u'a' && p <= u'z')
                p = static_cast<char16_t>(p - 32);
            if (q >= u'a' && q <= u'z')
                q = static_cast<char16_t>(q - 32);
            if (p != q)
                return p < q ? -1 : 1;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    if (IsNumeric(ka) && IsNumeric(kb)) {
        // Integer kinds are compared as integers; as soon as a Real or Date takes part, both sides
        // are compared as doubles.
        if (ka <= Kind::Int32 && kb <= Kind::Int32) {
            const int64_t x = IntegerOf(a), y = IntegerOf(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        return Sign(RealOf(a) - RealOf(b));
    }
    // A number is less than any text.
    return ka == Kind::Text ? 1 : -1;
}

namespace {
// With the operator as a template argument, each instance has a signature without it and can be
// called through a plain function pointer.
template <BinaryOp Op>
bool FastBinaryOf(const VARIANT& a, const VARIANT& b, VARIANT& out) {
    return FastBinary(Op, a, b, out);
}
}  // namespace

FastBinaryFn FastBinaryFor(BinaryOp op) {
    // The operator arrives in the lambda as a type with a constant value, which is what lets it
    // select an instance of FastBinaryOf.
    return ForFastOperator(
        op, [](auto fixed) -> FastBinaryFn { return &FastBinaryOf<decltype(fixed)::value>; }, FastBinaryFn{});
}

// Tries the fast path on the dereferenced operands, then does the general work. The results are
// stored without clearing out, so it must own nothing on entry.
void Binary(BinaryOp op, const VARIANT& value1, const VARIANT& value2, VARIANT& out) {
    if (FastBinary(op, Deref(value1), Deref(value2), out))
        return;
    // Handled before the operands are made plain, since Plain would replace the objects by their
    // default values and their identity would be lost.
    if (op == BinaryOp::Is) {
        const VARIANT& a = Deref(value1);
        const VARIANT& b = Deref(value2);
        if (!IsObject(a) || !IsObject(b))
            Raise(424);
        out.vt = VT_BOOL;
        // Two null objects are the same. Differing pointers may still be interfaces of one object,
        // so SameObject decides when neither is null.
        out.boolVal = (a.punkVal == b.punkVal || (a.punkVal && b.punkVal && orvcom::SameObject(a.punkVal, b.punkVal)))
                          ? VARIANT_TRUE
                          : VARIANT_FALSE;
        return;
    }
    // These hold the default values of object operands; a and b may refer to them until the
    // function returns.
    Value t1, t2;
    const VARIANT& a = Plain(value1, t1);
    const VARIANT& b = Plain(value2, t2);
    switch (op) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
            // The common case first: small integers.
            if (a.vt == VT_I2 && b.vt == VT_I2) {
                // The largest product, -32768 times -32768, is 1073741824 and fits in 32 bits.
                // 30000 + 30000 gives 60000, which no longer fits an Integer and is stored wider.
                const int32_t r = op == BinaryOp::Add   ? a.iVal + b.iVal
                                  : op == BinaryOp::Sub ? a.iVal - b.iVal
                                                        : a.iVal * b.iVal;
                StoreWidened(r, Kind::Int16, out);
                return;
            }
            Arithmetic(op, a, b, out);
            return;
        // The quotient is a Double even for whole operands, so 6 / 2 is the Double 3.
        case BinaryOp::Div: {
            if (a.vt == VT_NULL || b.vt == VT_NULL) {
                out.vt = VT_NULL;
                return;
            }
            const Kind ka = KindOf(a), kb = KindOf(b);
            if (ka == Kind::Other || kb == Kind::Other)
                Raise(13);
            const double x = RealOf(a), y = RealOf(b);
            if (y == 0)
                Raise(x == 0 || std::isnan(x) ? 6 : 11);  // 0 / 0 is no number: an overflow
            StoreReal(x / y, false, out);
            return;
        }
        case BinaryOp::IntDiv:
        case BinaryOp::Mod:
            IntegerDivision(op, a, b, out);
            return;
        case BinaryOp::Pow: {
            if (a.vt == VT_NULL || b.vt == VT_NULL) {
                out.vt = VT_NULL;
                return;
            }
            if (KindOf(a) == Kind::Other || KindOf(b) == Kind::Other)
                Raise(13);
            const double x = RealOf(a), y = RealOf(b);
            // A negative base needs a whole exponent: (-2) ^ 3 is -8, while (-8) ^ 0.5 has no real
            // result and raises 5.
            if (x < 0 && y != std::floor(y))
                Raise(5);
            StoreReal(std::pow(x, y), false, out);
            return;
        }
        case BinaryOp::Concat: {
            // Only two Nulls give Null. A single Null leaves its converted text empty, so "a" &
            // Null is "a".
            if (a.vt == VT_NULL && b.vt == VT_NULL) {
                out.vt = VT_NULL;
                return;
            }
            // Strings are read in place; the result is allocated once.
            std::u16string textA, textB;
            const auto text = [](const VARIANT& v, std::u16string& converted) -> std::u16string_view {
                if (v.vt == VT_BSTR)
                    return orvcom::BstrView(v.bstrVal);
                if (v.vt != VT_NULL)
                    converted = ToText(v);
                return converted;
            };
            // The views may point into textA and textB, which is why each side has its own buffer
            // that lives until the join is done.
            SetJoined(out, text(a, textA), text(b, textB));
            return;
        }
        case BinaryOp::Eq:
        case BinaryOp::Ne:
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge: {
            // These operators compare text by code unit, so "a" = "A" is False.
            const int c = Compare(a, b, false);
            if (c == 2) {
                out.vt = VT_NULL;
                return;
            }
            bool r = false;
            switch (op) {
                case BinaryOp::Eq:
                    r = c == 0;
                    break;
                case BinaryOp::Ne:
                    r = c != 0;
                    break;
                case BinaryOp::Lt:
                    r = c < 0;
                    break;
                case BinaryOp::Le:
                    r = c <= 0;
                    break;
                case BinaryOp::Gt:
                    r = c > 0;
                    break;
                default:
                    r = c >= 0;
                    break;
            }
            out.vt = VT_BOOL;
            out.boolVal = r ? VARIANT_TRUE : VARIANT_FALSE;
            return;
        }
        default:
            // The operators not listed above, the logical ones, end here.
            LogicalOp(op, a, b, out);
            return;
    }
}

// Negating in 64 bits lets -(-32768) become 32768 in a wider type. True gives 1, a date stays a
// date, and text is read as a number and gives a Double.
void Negate(const VARIANT& value, VARIANT& out) {
    Value t;
    const VARIANT& a = Plain(value, t);
    switch (KindOf(a)) {
        case Kind::Null:
            out.vt = VT_NULL;
            return;
        case Kind::Int16:
        case Kind::Int32:
            StoreWidened(-IntegerOf(a), KindOf(a), out);
            return;
        case Kind::Date:
            StoreReal(-a.date, true, out);
            return;
        case Kind::Real:
        case Kind::Text:
            StoreReal(-RealOf(a), false, out);
            return;
        default:
            Raise(13);
    }
}

// Inverts the bits of an integer and keeps its width, so Not 5 is -6. A Boolean stays a Boolean,
// Null stays Null, and numeric text gives a Long: Not "12" is -13.
void Not(const VARIANT& value, VARIANT& out) {
    Value t;
    const VARIANT& a = Plain(value, t);
    const Logical l = LogicalOf(a);
    if (l.isNull) {
        out.vt = VT_NULL;
    } else if (l.isBool) {
        out.vt = VT_BOOL;
        out.boolVal = l.bits ? VARIANT_FALSE : VARIANT_TRUE;
    } else if (!l.wide) {
        out.vt = VT_I2;
        out.iVal = static_cast<int16_t>(~l.bits);
    } else {
        out.vt = VT_I4;
        out.lVal = ~l.bits;
    }
}

}  // namespace orvvbs
