// The engine's own built-ins: text basics, conversions and type tests that the language core needs,
// and the standard texts of the error numbers.
#include <array>

#include "VbsEngine.h"
#include "VbsValue.h"

namespace orvvbs {

namespace {

// Throws an error that carries a number alone. The source and description stay empty here, and the
// engine's FillDefaults supplies them later.
[[noreturn]] void Fail(int32_t number) {
    throw ScriptError{number, {}, {}};
}

// Runs f, turning the engine's own run-time errors into the built-in's.
template <class F>
void Guard(F f) {
    try {
        f();
    } catch (RuntimeError& e) {
        // Only the number and texts travel on; a RuntimeError's line, column and source text are
        // left behind.
        throw std::move(e.error);
    }
}

// Indexes past ArgCount count as not Null, so a caller may name an optional argument without
// testing for it first. Deref makes a ByRef variable that holds Null count too.
bool AnyNull(const BuiltinCall& c, std::initializer_list<int32_t> which) {
    for (int32_t i : which) {
        if (i < c.ArgCount && Deref(c.Arg(i)).vt == VT_NULL)
            return true;
    }
    return false;
}

// Reads a character count for Left, Right and Mid: Null raises 94, a negative number raises 5, and
// zero is allowed.
int32_t Count(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    if (d.vt == VT_NULL)
        Fail(94);
    const int32_t n = ToLong(d);
    if (n < 0)
        Fail(5);
    return n;
}

void Text(BuiltinCall& c, std::u16string_view s) {
    SetString(*c.Result, s);
}

// A string's length comes from its BSTR header in UTF-16 units, so embedded zero characters count
// and nothing is copied. Other values are measured as text, so Len(123) is 3.
void Len(BuiltinCall& c) {
    Guard([&] {
        if (AnyNull(c, {0})) {
            c.Result->vt = VT_NULL;
            return;
        }
        const VARIANT& v = Deref(c.Arg(0));
        const size_t n = v.vt == VT_BSTR ? SysStringLen(v.bstrVal) : ToText(v).size();
        SetI4(*c.Result, static_cast<int32_t>(n));
    });
}

// Left and Right: the first or last n characters.
template <bool FromEnd>
void Side(BuiltinCall& c) {
    Guard([&] {
        // The count is checked before the Null test, so Left(Null, -1) raises 5 instead of
        // returning Null.
        const int32_t n = Count(c.Arg(1));
        if (AnyNull(c, {0})) {
            c.Result->vt = VT_NULL;
            return;
        }
        const std::u16string s = ToText(c.Arg(0));
        // Clamping k keeps substr in range when more characters are asked for than exist.
        // Right("hello", 3) has size 5 and k 3, so it starts at 2 and gives "llo"; Right("hello",
        // 9) has k 5 and gives the whole text.
        const size_t k = std::min(s.size(), static_cast<size_t>(n));
        Text(c, std::u16string_view(s).substr(FromEnd ? s.size() - k : 0, k));
    });
}

// Start counts from 1: Null raises 94 and anything below 1 raises 5. Both numbers are checked
// before the text, so a bad start fails even when the text is Null.
void Mid(BuiltinCall& c) {
    Guard([&] {
        const VARIANT& st = Deref(c.Arg(1));
        if (st.vt == VT_NULL)
            Fail(94);
        const int32_t start = ToLong(st);
        if (start < 1)
            Fail(5);
        const bool all = c.Omitted(2);
        const int32_t len = all ? 0 : Count(c.Arg(2));
        if (AnyNull(c, {0})) {
            c.Result->vt = VT_NULL;
            return;
        }
        const VARIANT& v = Deref(c.Arg(0));
        // tmp holds the converted text that s points into, so it must live as long as s. A BSTR is
        // viewed in place, which spares copying a long string on each call.
        std::u16string tmp;
        std::u16string_view s;
        if (v.vt == VT_BSTR) {
            s = orvcom::BstrView(v.bstrVal);
        } else {
            tmp = ToText(v);
            s = tmp;
        }
        const size_t from = static_cast<size_t>(start - 1);
        // A start beyond the end gives an empty string; without this test substr would throw
        // std::out_of_range for a from greater than the size.
        if (from >= s.size()) {
            Text(c, u"");
            return;
        }
        // substr cuts the length to what is left: Mid("hello", 4, 10) has from 3 and gives "lo".
        Text(c, all ? s.substr(from) : s.substr(from, static_cast<size_t>(len)));
    });
}

// Ignores case for the ASCII letters, by moving a to z down by 32 ('a' 97 becomes 'A' 65). The
// loop runs over a's length and indexes b with it, so b must be at least as long; InStr passes two
// texts of equal length.
bool TextEqual(std::u16string_view a, std::u16string_view b) {
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// InStr([start, ]string1, string2[, compare]).
void InStr(BuiltinCall& c) {
    Guard([&] {
        // first is the index of string1: 0 when no start is given, 1 when the call has three or
        // more arguments, the first of which is then the start.
        int32_t first = 0;
        int32_t start = 1;
        if (c.ArgCount >= 3) {
            const VARIANT& st = Deref(c.Arg(0));
            if (st.vt == VT_NULL)
                Fail(94);
            start = ToLong(st);
            if (start < 1)
                Fail(5);
            first = 1;
        }
        bool text = false;
        if (c.ArgCount == 4 && !c.Omitted(3)) {
            const int32_t mode = ToLong(c.Arg(3));
            if (mode != 0 && mode != 1)
                Fail(5);
            text = mode == 1;
        }
        if (AnyNull(c, {first, first + 1})) {
            c.Result->vt = VT_NULL;
            return;
        }
        const std::u16string s1 = ToText(c.Arg(first)), s2 = ToText(c.Arg(first + 1));
        const size_t from = static_cast<size_t>(start - 1);
        int32_t found = 0;
        if (from > s1.size()) {
            found = 0;
        } else if (s2.empty()) {
            found = start;
        } else if (!text) {
            // find counts from 0 and the result from 1: InStr("banana", "an") finds p 1 and
            // returns 2. With start 3, from is 2, p is 3 and the result is 4.
            const size_t p = s1.find(s2, from);
            found = p == std::u16string::npos ? 0 : static_cast<int32_t>(p + 1);
        } else {
            // The condition adds instead of subtracting, so a string2 longer than string1 ends the
            // loop at once; an unsigned difference would wrap to a huge number.
            for (size_t p = from; p + s2.size() <= s1.size(); ++p) {
                if (TextEqual(std::u16string_view(s1).substr(p, s2.size()), s2)) {
                    found = static_cast<int32_t>(p + 1);
                    break;
                }
            }
        }
        SetI4(*c.Result, found);
    });
}

template <VARTYPE Vt>
void Convert(BuiltinCall& c) {
    Guard([&] { ConvertTo(c.Arg(0), Vt, *c.Result); });
}

void CStr(BuiltinCall& c) {
    Guard([&] { Text(c, ToText(c.Arg(0))); });
}

// Returns the VARTYPE number itself, without the by-reference flag. An array of variants gives
// VT_ARRAY plus VT_VARIANT, 8192 + 12 = 8204, and an IUnknown pointer counts as an object, 9.
void VarType(BuiltinCall& c) {
    const VARIANT& v = Deref(c.Arg(0));
    VARTYPE vt = v.vt & ~VT_BYREF;
    if (vt == VT_UNKNOWN)
        vt = VT_DISPATCH;
    SetI2(*c.Result, static_cast<int16_t>(vt));
}

std::u16string_view TypeNameOf(const VARIANT& v) {
    // Array types carry VT_ARRAY as a flag beside the element type, so they would match none of
    // the cases below and must be caught first.
    if (v.vt & VT_ARRAY)
        return u"Variant()";
    switch (v.vt) {
        case VT_EMPTY: return u"Empty";
        case VT_NULL: return u"Null";
        case VT_I2: return u"Integer";
        case VT_I4: return u"Long";
        case VT_R4: return u"Single";
        case VT_R8: return u"Double";
        case VT_CY: return u"Currency";
        case VT_DATE: return u"Date";
        case VT_BSTR: return u"String";
        case VT_BOOL: return u"Boolean";
        case VT_UI1: return u"Byte";
        case VT_DECIMAL: return u"Decimal";
        case VT_ERROR: return u"Error";
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            // punkVal serves both types, since IDispatch derives from IUnknown and the two
            // pointers share the union. A null pointer is Nothing, and must be caught before
            // QueryInterface is called through it.
            if (!v.punkVal)
                return u"Nothing";
            orvcom::ComPtr<IScriptTypeName> named;
            if (SUCCEEDED(v.punkVal->QueryInterface(IScriptTypeName::iid, named.PutVoid())))
                return named->ScriptTypeName();
            return u"Object";
        }
        default: return u"Unknown";
    }
}

void TypeName(BuiltinCall& c) {
    Text(c, TypeNameOf(Deref(c.Arg(0))));
}

// Turns a test on a value into a built-in. The Deref here lets the tests see a variable's value
// and not the reference to it.
template <bool (*Test)(const VARIANT&)>
void Is(BuiltinCall& c) {
    SetBool(*c.Result, Test(Deref(c.Arg(0))));
}

bool EmptyTest(const VARIANT& v) {
    return v.vt == VT_EMPTY;
}
bool NullTest(const VARIANT& v) {
    return v.vt == VT_NULL;
}
bool ObjectTest(const VARIANT& v) {
    return IsObject(v);
}
bool ArrayTest(const VARIANT& v) {
    return IsArray(v);
}

template <bool Upper>
void Bound(BuiltinCall& c) {
    Guard([&] {
        const VARIANT& v = Deref(c.Arg(0));
        if (!IsArray(v))
            Fail(13);
        SAFEARRAY* sa = (v.vt & VT_BYREF) ? *v.pparray : v.parray;
        // Dimensions count from 1, and the first is meant when none is given: after Dim a(4, 9),
        // UBound(a) is 4 and UBound(a, 2) is 9.
        const int32_t dim = c.Omitted(1) ? 1 : ToLong(c.Arg(1));
        // A dynamic array that has no storage yet has a null sa, and raises 9 just as a dimension
        // outside 1 to cDims does.
        if (!sa || dim < 1 || dim > static_cast<int32_t>(sa->cDims))
            Fail(9);
        int32_t b = 0;
        const HRESULT hr = Upper ? SafeArrayGetUBound(sa, static_cast<uint32_t>(dim), &b)
                                 : SafeArrayGetLBound(sa, static_cast<uint32_t>(dim), &b);
        if (FAILED(hr))
            Fail(9);
        SetI4(*c.Result, b);
    });
}

// Code given as text runs on the engine that runs the caller; its errors keep their own lines.
template <bool Expression, bool Global>
void RunText(BuiltinCall& c) {
    std::u16string text;
    // Just the conversion of the argument runs inside Guard. ExecuteText stays outside it, because
    // Guard would strip the line and source text from an error raised by the code that is run.
    Guard([&] { text = ToText(c.Arg(0)); });
    // The cast needs c.Host to be an Engine. Eval hands over the result slot; Execute and
    // ExecuteGlobal pass none, as their code has no value.
    static_cast<Engine&>(c.Host).ExecuteText(text, Expression, Global, Expression ? c.Result : nullptr);
}

void GetRef(BuiltinCall& c) {
    std::u16string name;
    Guard([&] { name = ToText(c.Arg(0)); });
    static_cast<Engine&>(c.Host).ProcedureReference(name, c.Result);
}

// Name, function, fewest and most arguments. Required arguments are read without checking
// ArgCount, so the minimum must cover them: Left reads Arg(1) and needs 2.
constexpr BuiltinEntry kFunctions[] = {
    {u"GetRef", GetRef, 1, 1},
    {u"Eval", RunText<true, false>, 1, 1},
    {u"Execute", RunText<false, false>, 1, 1},
    {u"ExecuteGlobal", RunText<false, true>, 1, 1},
    {u"Len", Len, 1, 1},
    {u"Left", Side<false>, 2, 2},
    {u"Right", Side<true>, 2, 2},
    {u"Mid", Mid, 2, 3},
    {u"InStr", InStr, 2, 4},
    {u"CStr", CStr, 1, 1},
    {u"CInt", Convert<VT_I2>, 1, 1},
    {u"CLng", Convert<VT_I4>, 1, 1},
    {u"CDbl", Convert<VT_R8>, 1, 1},
    {u"CBool", Convert<VT_BOOL>, 1, 1},
    {u"VarType", VarType, 1, 1},
    {u"TypeName", TypeName, 1, 1},
    {u"IsEmpty", Is<EmptyTest>, 1, 1},
    {u"IsNull", Is<NullTest>, 1, 1},
    {u"IsObject", Is<ObjectTest>, 1, 1},
    {u"IsArray", Is<ArrayTest>, 1, 1},
    {u"LBound", Bound<false>, 1, 2},
    {u"UBound", Bound<true>, 1, 2},
};

template <int16_t N>
void Integer(VARIANT* out) {
    out->vt = VT_I2;
    out->iVal = N;
}

// The values up to 8192 equal the VARTYPE numbers that VarType works with, so changing one breaks
// comparisons in scripts. The last two are the modes InStr accepts.
constexpr ConstantEntry kConstants[] = {
    {u"vbEmpty", Integer<0>},       {u"vbNull", Integer<1>},        {u"vbInteger", Integer<2>},
    {u"vbLong", Integer<3>},        {u"vbSingle", Integer<4>},      {u"vbDouble", Integer<5>},
    {u"vbCurrency", Integer<6>},    {u"vbDate", Integer<7>},        {u"vbString", Integer<8>},
    {u"vbObject", Integer<9>},      {u"vbError", Integer<10>},      {u"vbBoolean", Integer<11>},
    {u"vbVariant", Integer<12>},    {u"vbDataObject", Integer<13>}, {u"vbDecimal", Integer<14>},
    {u"vbByte", Integer<17>},       {u"vbArray", Integer<8192>},    {u"vbBinaryCompare", Integer<0>},
    {u"vbTextCompare", Integer<1>},
};

}  // namespace

std::span<const BuiltinEntry> CoreBuiltinFunctions() {
    return kFunctions;
}

std::span<const ConstantEntry> CoreBuiltinConstants() {
    return kConstants;
}

// Run-time numbers, compile numbers and HRESULTs share one switch, so a number can have one
// meaning only. E_ABORT has the time-out text because CheckTimeout raises that code.
const char16_t* StandardErrorText(int32_t number) {
    switch (number) {
        // Run-time errors
        case 5: return u"Invalid procedure call or argument";
        case 6: return u"Overflow";
        case 7: return u"Out of memory";
        case 9: return u"Subscript out of range";
        case 10: return u"This array is fixed or temporarily locked";
        case 11: return u"Division by zero";
        case 13: return u"Type mismatch";
        case 14: return u"Out of string space";
        case 28: return u"Out of stack space";
        case 35: return u"Sub or Function not defined";
        case 48: return u"Error in loading DLL";
        case 51: return u"Internal error";
        case 53: return u"File not found";
        case 57: return u"Device I/O error";
        case 58: return u"File already exists";
        case 61: return u"Disk full";
        case 67: return u"Too many files";
        case 70: return u"Permission denied";
        case 75: return u"Path/File access error";
        case 76: return u"Path not found";
        case 91: return u"Object variable not set";
        case 92: return u"For loop not initialized";
        case 94: return u"Invalid use of Null";
        case 322: return u"Can't create necessary temporary file";
        case 424: return u"Object required";
        case 429: return u"ActiveX component can't create object";
        case 430: return u"Class doesn't support Automation";
        case 432: return u"File name or class name not found during Automation operation";
        case 438: return u"Object doesn't support this property or method";
        case 440: return u"Automation error";
        case 445: return u"Object doesn't support this action";
        case 446: return u"Object doesn't support named arguments";
        case 447: return u"Object doesn't support current locale setting";
        case 448: return u"Named argument not found";
        case 449: return u"Argument not optional";
        case 450: return u"Wrong number of arguments or invalid property assignment";
        case 451: return u"Object not a collection";
        case 453: return u"Specified DLL function not found";
        case 455: return u"Code resource lock error";
        case 457: return u"This key is already associated with an element of this collection";
        case 458: return u"Variable uses an Automation type not supported in VBScript";
        case 462: return u"The remote server machine does not exist or is unavailable";
        case 481: return u"Invalid picture";
        case 500: return u"Variable is undefined";
        case 501: return u"Illegal assignment";
        case 502: return u"Object not safe for scripting";
        case 503: return u"Object not safe for initializing";
        case 504: return u"Object not safe for creating";
        case 505: return u"Invalid or unqualified reference";
        case 506: return u"Class not defined";
        case 507: return u"An exception occurred";
        case 5008: return u"Illegal assignment";
        case 5017: return u"Syntax error in regular expression";
        case 5018: return u"Unexpected quantifier";
        case 5019: return u"Expected ']' in regular expression";
        case 5020: return u"Expected ')' in regular expression";
        case 5021: return u"Invalid range in character set";
        case 32811: return u"Element not found";
        // Compile errors
        case 1001: return u"Out of memory";
        case 1002: return u"Syntax error";
        case 1003: return u"Expected ':'";
        case 1005: return u"Expected '('";
        case 1006: return u"Expected ')'";
        case 1007: return u"Expected ']'";
        case 1010: return u"Expected identifier";
        case 1011: return u"Expected '='";
        case 1012: return u"Expected 'If'";
        case 1013: return u"Expected 'To'";
        case 1014: return u"Expected 'End'";
        case 1015: return u"Expected 'Function'";
        case 1016: return u"Expected 'Sub'";
        case 1017: return u"Expected 'Then'";
        case 1018: return u"Expected 'Wend'";
        case 1019: return u"Expected 'Loop'";
        case 1020: return u"Expected 'Next'";
        case 1021: return u"Expected 'Case'";
        case 1022: return u"Expected 'Select'";
        case 1023: return u"Expected expression";
        case 1024: return u"Expected statement";
        case 1025: return u"Expected end of statement";
        case 1026: return u"Expected integer constant";
        case 1027: return u"Expected 'While', 'Until' or end of statement";
        case 1028: return u"Expected 'While', 'Until' or end of statement";
        case 1029: return u"Expected 'With'";
        case 1030: return u"Identifier too long";
        case 1031: return u"Invalid number";
        case 1032: return u"Invalid character";
        case 1033: return u"Unterminated string constant";
        case 1034: return u"Unterminated comment";
        case 1037: return u"Invalid use of 'Me' keyword";
        case 1038: return u"'loop' without 'do'";
        case 1039: return u"Invalid 'exit' statement";
        case 1040: return u"Invalid 'for' loop control variable";
        case 1041: return u"Name redefined";
        case 1042: return u"Must be first statement on the line";
        case 1043: return u"Cannot assign to non-ByVal argument";
        case 1044: return u"Cannot use parentheses when calling a Sub";
        case 1045: return u"Expected literal constant";
        case 1046: return u"Expected 'In'";
        case 1047: return u"Expected 'Class'";
        case 1048: return u"Must be defined inside a Class";
        case 1049: return u"Expected Let or Set or Get in property declaration";
        case 1050: return u"Expected 'Property'";
        case 1051: return u"Number of arguments must be the same in every procedure of a property";
        case 1052: return u"Cannot have multiple default property/method in a Class";
        case 1053: return u"Class initialize or terminate do not have arguments";
        case 1054: return u"Property set or let must have at least one argument";
        case 1055: return u"Unexpected 'Next'";
        case 1056: return u"'Default' can be specified only on 'Property' or 'Function' or 'Sub'";
        case 1057: return u"'Default' must go with 'Public'";
        case 1058: return u"'Default' is allowed only on a Property Get";
        // Results of the object model that scripts meet
        case E_ABORT: return u"Script timed out";
        case E_FAIL: return u"Unspecified error";
        case E_NOTIMPL: return u"Not implemented";
        case E_POINTER: return u"Invalid pointer";
        case E_INVALIDARG: return u"The parameter is incorrect";
        case E_NOINTERFACE: return u"No such interface supported";
        case E_ACCESSDENIED: return u"Access is denied";
        case E_UNEXPECTED: return u"Catastrophic failure";
        // Null lets each caller choose its fallback: FillDefaults and Err.Raise use "Unknown
        // runtime error", while a compile error becomes "Syntax error".
        default: return nullptr;
    }
}

}  // namespace orvvbs
