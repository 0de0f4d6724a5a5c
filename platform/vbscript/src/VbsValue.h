// Values of the script language: VARIANTs with the language's subtype rules, and the run-time error
// that every failure of a running script becomes.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "ComDispatch.h"
#include "VbsBuiltin.h"

namespace orvvbs {

// The text a compiled piece of code came from, kept for the Text of an error.
struct SourceText {
    std::u16string text;
    std::u16string Line(int32_t line) const;  // 1-based; empty when out of range
};

// A run-time error on its way to the nearest On Error Resume Next or to the host. Where it happened
// is filled in by the innermost statement it passes.
struct RuntimeError {
    ScriptError error;
    std::u16string helpFile;
    uint32_t helpContext = 0;
    bool fatal = false;  // not swallowed by On Error Resume Next (time-out)
    bool located = false;
    int32_t line = 0;
    int32_t column = 0;
    std::shared_ptr<const SourceText> source;
};

// The number a failure HRESULT stands for in the language (438 for DISP_E_MEMBERNOTFOUND, the low word
// of an 0x800A.... result, ...), else the HRESULT itself.
int32_t ErrorNumberOf(HRESULT hr);
// The HRESULT a script error number is reported as to the host.
HRESULT HresultOf(int32_t number);

[[noreturn]] void Raise(int32_t number);
// The standard text followed by ": 'detail'", as the language names the offending identifier.
[[noreturn]] void Raise(int32_t number, std::u16string_view detail);
[[noreturn]] void RaiseError(ScriptError error);
// A failed call of an object: the number from the result or the EXCEPINFO, and its Source and
// Description when it has them.
[[noreturn]] void RaiseFromCall(HRESULT hr, EXCEPINFO* info);

// Whether a variant of this type owns what it holds (a string, an object reference, an array);
// a by-reference variant owns nothing.
constexpr bool Owns(VARTYPE vt) {
    // The numbers below VT_BSTR, most values, answer with one comparison.
    return vt >= VT_BSTR &&
           (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY);
}
// A value that may be copied bit for bit: it owns nothing and refers to nothing.
constexpr bool IsPlain(VARTYPE vt) {
    return !Owns(vt) && !(vt & VT_BYREF);
}

// A temporary value. Unlike orvcom::Variant it frees through VariantClear only what owns memory,
// which keeps the plain numbers most expressions produce off the library calls.
class Value : public VARIANT {
public:
    Value() { vt = VT_EMPTY; }
    ~Value() {
        if (Owns(vt))
            VariantClear(this);
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    void Clear() {
        if (Owns(vt))
            VariantClear(this);
        vt = VT_EMPTY;
    }
};

inline const VARIANT& Deref(const VARIANT& v) {
    return v.vt == (VT_BYREF | VT_VARIANT) ? *v.pvarVal : v;
}
inline VARIANT& DerefMutable(VARIANT& v) {
    return v.vt == (VT_BYREF | VT_VARIANT) ? *v.pvarVal : v;
}
inline bool IsObject(const VARIANT& v) {
    return v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN;
}
inline bool IsArray(const VARIANT& v) {
    return (v.vt & VT_ARRAY) != 0;
}
inline bool IsMissing(const VARIANT& v) {
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// A plain value copied field by field: its type and the eight bytes of the value (all of a Decimal).
// Copying the whole VARIANT at once would read back in one wide load what was just written in
// narrow stores, which stalls the processor on every assignment.
inline void CopyPlain(VARIANT& dst, const VARIANT& src) {
    if (src.vt == VT_DECIMAL) {
        dst = src;
    } else {
        dst.vt = src.vt;
        dst.llVal = src.llVal;
    }
}

// Long work (copying, joining or comparing long texts, copying or making large arrays) ends the run
// on time: past kLongWork units, the running engine reads its clock (CheckTimeout).
inline constexpr size_t kLongWork = size_t{1} << 16;
void CheckRunningTimeout();
inline void NoteWork(size_t units) {
    if (units >= kLongWork) [[unlikely]]
        CheckRunningTimeout();
}
// The units of a text, the elements of an array, else 0.
size_t SizeOf(const VARIANT& v);
// Error 14 for a text longer than kMaxTextUnits.
void CheckTextLength(size_t units);
// Appends v as text, as & joins it (an object by its default value); false, appending nothing, for
// Null. Error 14 past the size limit.
bool AppendText(std::u16string& out, const VARIANT& v);

void CopyValueSlow(VARIANT& dst, const VARIANT& src);
void MoveValueSlow(VARIANT& dst, VARIANT& src);

// dst := src (dereferenced), raising error 7 when memory runs out. Plain values are copied in line.
inline void CopyValue(VARIANT& dst, const VARIANT& src) {
    if (IsPlain(src.vt) && !Owns(dst.vt))
        CopyPlain(dst, src);
    else
        CopyValueSlow(dst, src);
}
// dst := src, taking src over and leaving it empty.
inline void MoveValue(VARIANT& dst, VARIANT& src) {
    if (IsPlain(src.vt) && !Owns(dst.vt)) {
        if (&dst != &src) {
            CopyPlain(dst, src);
            src.vt = VT_EMPTY;
        }
    } else {
        MoveValueSlow(dst, src);
    }
}
void SetString(VARIANT& out, std::u16string_view text);
void SetI2(VARIANT& out, int16_t v);
void SetI4(VARIANT& out, int32_t v);
void SetR8(VARIANT& out, double v);
void SetBool(VARIANT& out, bool v);

// The plain value of an object (its default member read as a property); other values are copied.
// Error 438 when the object has no default member, 91 when it is Nothing.
void DefaultValue(const VARIANT& v, VARIANT& out);
// A value of an object's IDispatch, or null; error 424 for anything that is not an object.
IDispatch* DispatchOfAny(const VARIANT& v);
inline IDispatch* DispatchOf(const VARIANT& v) {
    return v.vt == VT_DISPATCH ? v.pdispVal : DispatchOfAny(v);
}

bool ToBool(const VARIANT& v);  // Null and Empty are False, as in a condition
int32_t ToLong(const VARIANT& v);
double ToDouble(const VARIANT& v);
std::u16string ToText(const VARIANT& v);  // Booleans as "True" / "False"; Null is error 94
// The value changed to vt as the language's conversion functions do (errors 13, 6 and 94).
void ConvertTo(const VARIANT& v, VARTYPE vt, VARIANT& out);

enum class BinaryOp : uint8_t {
    Add, Sub, Mul, Div, IntDiv, Mod, Pow, Concat,
    Eq, Ne, Lt, Le, Gt, Ge, And, Or, Xor, Eqv, Imp, Is
};
// out must be empty.
void Binary(BinaryOp op, const VARIANT& a, const VARIANT& b, VARIANT& out);

// The narrowest of Integer (when both operands were Integers), Long and Double that holds r.
inline void StoreNarrowest(int64_t r, bool narrow, VARIANT& out) {
    if (narrow && r >= INT16_MIN && r <= INT16_MAX) {
        out.vt = VT_I2;
        out.iVal = static_cast<int16_t>(r);
    } else if (r >= INT32_MIN && r <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<int32_t>(r);
    } else {
        out.vt = VT_R8;
        out.dblVal = static_cast<double>(r);
    }
}

// r := x + y, x - y or x * y; false for the other operators.
template <class T>
inline bool AddSubMul(BinaryOp op, T x, T y, T& r) {
    switch (op) {
        case BinaryOp::Add: r = x + y; return true;
        case BinaryOp::Sub: r = x - y; return true;
        case BinaryOp::Mul: r = x * y; return true;
        default: return false;
    }
}

// Integer or Long (VT_I2 and VT_I4 are neighbours): one comparison.
constexpr bool IsShortOrLong(VARTYPE vt) {
    return static_cast<uint16_t>(vt - VT_I2) <= VT_I4 - VT_I2;
}

// x := the value of an Integer, Long or Double; false for any other subtype.
inline bool NumberOf(const VARIANT& v, double& x) {
    if (v.vt == VT_R8)
        x = v.dblVal;
    else if (v.vt == VT_I4)
        x = v.lVal;
    else if (v.vt == VT_I2)
        x = v.iVal;
    else
        return false;
    return true;
}

// The operators on two numbers of the common subtypes (Integer, Long, Double, not by reference),
// in line and without conversions; false for every other case, including the errors, which Binary
// raises.
[[gnu::always_inline]] inline bool FastBinary(BinaryOp op, const VARIANT& a, const VARIANT& b, VARIANT& out) {
    const auto relation = [&](auto x, auto y) {
        bool r = false;
        switch (op) {
            case BinaryOp::Eq: r = x == y; break;
            case BinaryOp::Ne: r = x != y; break;
            case BinaryOp::Lt: r = x < y; break;
            case BinaryOp::Le: r = x <= y; break;
            case BinaryOp::Gt: r = x > y; break;
            case BinaryOp::Ge: r = x >= y; break;
            default: return false;
        }
        out.vt = VT_BOOL;
        out.boolVal = r ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    };
    if (IsShortOrLong(a.vt) && IsShortOrLong(b.vt)) {
        const int64_t x = a.vt == VT_I2 ? a.iVal : a.lVal;
        const int64_t y = b.vt == VT_I2 ? b.iVal : b.lVal;
        int64_t r = 0;
        if (!AddSubMul(op, x, y, r)) {
            if (op == BinaryOp::Div) {
                if (y == 0)
                    return false;
                out.vt = VT_R8;
                out.dblVal = static_cast<double>(x) / static_cast<double>(y);
                return true;
            }
            if (op != BinaryOp::IntDiv && op != BinaryOp::Mod)
                return relation(x, y);
            if (y == 0)
                return false;
            r = op == BinaryOp::IntDiv ? x / y : x % y;
        }
        StoreNarrowest(r, a.vt == VT_I2 && b.vt == VT_I2, out);
        return true;
    }
    double x = 0, y = 0;
    if (!NumberOf(a, x) || !NumberOf(b, y))
        return false;
    double r = 0;
    if (!AddSubMul(op, x, y, r)) {
        if (op != BinaryOp::Div)
            return relation(x, y);
        if (y == 0)
            return false;
        r = x / y;
    }
    if (!std::isfinite(r))  // overflow, which Binary raises
        return false;
    out.vt = VT_R8;
    out.dblVal = r;
    return true;
}

// Code made once per operator that FastBinary knows, the operator fixed so that its choices are
// made when the script is compiled: make(std::integral_constant<BinaryOp, op>), else `otherwise`.
template <class Make, class R>
R ForFastOperator(BinaryOp op, Make&& make, R otherwise) {
    switch (op) {
        case BinaryOp::Add:
            return make(std::integral_constant<BinaryOp, BinaryOp::Add>{});
        case BinaryOp::Sub:
            return make(std::integral_constant<BinaryOp, BinaryOp::Sub>{});
        case BinaryOp::Mul:
            return make(std::integral_constant<BinaryOp, BinaryOp::Mul>{});
        case BinaryOp::Div:
            return make(std::integral_constant<BinaryOp, BinaryOp::Div>{});
        case BinaryOp::IntDiv:
            return make(std::integral_constant<BinaryOp, BinaryOp::IntDiv>{});
        case BinaryOp::Mod:
            return make(std::integral_constant<BinaryOp, BinaryOp::Mod>{});
        case BinaryOp::Eq:
            return make(std::integral_constant<BinaryOp, BinaryOp::Eq>{});
        case BinaryOp::Ne:
            return make(std::integral_constant<BinaryOp, BinaryOp::Ne>{});
        case BinaryOp::Lt:
            return make(std::integral_constant<BinaryOp, BinaryOp::Lt>{});
        case BinaryOp::Le:
            return make(std::integral_constant<BinaryOp, BinaryOp::Le>{});
        case BinaryOp::Gt:
            return make(std::integral_constant<BinaryOp, BinaryOp::Gt>{});
        case BinaryOp::Ge:
            return make(std::integral_constant<BinaryOp, BinaryOp::Ge>{});
        default:
            return otherwise;
    }
}

// FastBinary with the operator fixed; null for the operators FastBinary leaves to Binary.
using FastBinaryFn = bool (*)(const VARIANT& a, const VARIANT& b, VARIANT& out);
FastBinaryFn FastBinaryFor(BinaryOp op);

void Negate(const VARIANT& a, VARIANT& out);
void Not(const VARIANT& a, VARIANT& out);
// -1, 0 or 1; 2 when either side is Null.
int Compare(const VARIANT& a, const VARIANT& b, bool textCompare);

}  // namespace orvvbs
