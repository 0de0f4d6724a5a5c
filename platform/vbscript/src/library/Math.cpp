// Math: Abs, Int and Fix keeping the subtype they were given, Sgn, the transcendental functions,
// Round with banker's rounding, and Rnd/Randomize with the engine's own sequence.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

enum class Whole { Abs, Int, Fix };

double Apply(Whole op, double x) {
    switch (op) {
        case Whole::Abs:
            return std::fabs(x);
        case Whole::Int:
            return std::floor(x);
        case Whole::Fix:
            return std::trunc(x);
    }
    return x;
}

// Integers stay integers (Abs widens the one value that has no positive counterpart), singles,
// currency and dates keep their subtype, everything else becomes a Double.
void WholeNumber(BuiltinCall& call, Whole op) {
    const VARIANT& v = Deref(call.Arg(0));
    VARIANT& out = *call.Result;
    switch (v.vt) {
        case VT_NULL:
            SetNull(out);
            return;
        case VT_EMPTY:
            SetI2(out, 0);
            return;
        case VT_UI1:
            out.vt = VT_UI1;
            out.bVal = v.bVal;
            return;
        case VT_BOOL:
        case VT_I2: {
            const int32_t x = v.vt == VT_BOOL ? (v.boolVal ? -1 : 0) : v.iVal;
            const int32_t r = op == Whole::Abs ? std::abs(x) : x;
            r > 32767 ? SetI4(out, r) : SetI2(out, static_cast<int16_t>(r));
            return;
        }
        case VT_I4:
            if (op == Whole::Abs && v.lVal == std::numeric_limits<int32_t>::min())
                SetR8(out, -static_cast<double>(v.lVal));
            else
                SetI4(out, op == Whole::Abs ? std::abs(v.lVal) : v.lVal);
            return;
        case VT_R4:
            out.vt = VT_R4;
            out.fltVal = static_cast<float>(Apply(op, v.fltVal));
            return;
        case VT_CY: {
            int64_t units = v.cyVal.int64;
            if (op == Whole::Abs) {
                if (units == std::numeric_limits<int64_t>::min())
                    Raise(kOverflow);
                units = std::llabs(units);
            } else {
                int64_t whole = units / 10000 * 10000;  // toward zero
                if (op == Whole::Int && whole > units && __builtin_sub_overflow(whole, 10000, &whole))
                    Raise(kOverflow);
                units = whole;
            }
            out.vt = VT_CY;
            out.cyVal.int64 = units;
            return;
        }
        case VT_DATE:
            SetDate(out, Apply(op, v.date));
            return;
        default:
            SetR8(out, Apply(op, DoubleArg(v)));
            return;
    }
}

void Abs(BuiltinCall& call) {
    WholeNumber(call, Whole::Abs);
}
void Int(BuiltinCall& call) {
    WholeNumber(call, Whole::Int);
}
void Fix(BuiltinCall& call) {
    WholeNumber(call, Whole::Fix);
}

void Sgn(BuiltinCall& call) {
    const double x = DoubleArg(call.Arg(0));
    SetI2(*call.Result, static_cast<int16_t>(x > 0 ? 1 : x < 0 ? -1 : 0));
}

void SetFinite(VARIANT& out, double value) {
    if (std::isnan(value))
        Raise(kInvalidCall);
    if (std::isinf(value))
        Raise(kOverflow);
    SetR8(out, value);
}

void Sqr(BuiltinCall& call) {
    const double x = DoubleArg(call.Arg(0));
    if (x < 0)
        Raise(kInvalidCall);
    SetR8(*call.Result, std::sqrt(x));
}

void Exp(BuiltinCall& call) {
    SetFinite(*call.Result, std::exp(DoubleArg(call.Arg(0))));
}

void Log(BuiltinCall& call) {
    const double x = DoubleArg(call.Arg(0));
    if (x <= 0)
        Raise(kInvalidCall);
    SetR8(*call.Result, std::log(x));
}

void Sin(BuiltinCall& call) {
    SetFinite(*call.Result, std::sin(DoubleArg(call.Arg(0))));
}
void Cos(BuiltinCall& call) {
    SetFinite(*call.Result, std::cos(DoubleArg(call.Arg(0))));
}
void Tan(BuiltinCall& call) {
    SetFinite(*call.Result, std::tan(DoubleArg(call.Arg(0))));
}
void Atn(BuiltinCall& call) {
    SetFinite(*call.Result, std::atan(DoubleArg(call.Arg(0))));
}

// Half to even on the decimal value as it reads (2.675 is half-way at two places), so that
// Round(2.5) = 2 and Round(3.5) = 4. Integers are returned as they came, currency as currency.
void Round(BuiltinCall& call) {
    const VARIANT& v = Deref(call.Arg(0));
    const int32_t places = LongArg(call, 1, 0);
    if (places < 0)
        Raise(kInvalidCall);
    switch (v.vt) {
        case VT_NULL:
        case VT_EMPTY:
        case VT_BOOL:
        case VT_UI1:
        case VT_I2:
        case VT_I4:
            WholeNumber(call, Whole::Fix);  // already whole: as Fix gives them
            return;
        default:
            break;
    }
    VARIANT& out = *call.Result;
    if (v.vt == VT_CY) {
        // Exactly, on the scaled integer.
        int64_t units = v.cyVal.int64;
        if (places < 4) {
            int64_t factor = 1;
            for (int i = places; i < 4; ++i)
                factor *= 10;
            const int64_t rest = units % factor;
            units -= rest;
            const int64_t twice = 2 * (rest < 0 ? -rest : rest);
            if ((twice > factor || (twice == factor && (units / factor) % 2 != 0)) &&
                __builtin_add_overflow(units, rest < 0 ? -factor : factor, &units))
                Raise(kOverflow);
        }
        out.vt = VT_CY;
        out.cyVal.int64 = units;
        return;
    }
    DecimalDigits digits = DigitsOf(v);
    if (places < 28)
        digits.Round(places, true);
    std::string text = digits.negative ? "-0." : "0.";
    text += digits.digits.empty() ? "0" : digits.digits;
    text += "E" + std::to_string(digits.exponent);
    const double value = std::strtod(text.c_str(), nullptr);
    if (v.vt == VT_R4) {
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(value);
    } else {
        SetR8(out, value);
    }
}

// The 24-bit generator of the reference's Rnd: each value is the next seed over 2^24.
float NextRandom(RandomState& state) {
    state.Seed = (state.Seed * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    return static_cast<float>(state.Seed) / 16777216.0f;
}

void Rnd(BuiltinCall& call) {
    RandomState& state = call.Host.Random();
    const float x = call.Omitted(0) ? 1.0f : static_cast<float>(DoubleArg(call.Arg(0)));
    float value;
    if (x == 0 && state.HasLast) {
        value = state.Last;
    } else if (x == 0) {
        value = static_cast<float>(state.Seed) / 16777216.0f;
    } else {
        if (x < 0) {
            // A negative argument starts the sequence that belongs to it, the same every time.
            const uint32_t bits = std::bit_cast<uint32_t>(x);
            state.Seed = (bits + (bits >> 24)) & 0xFFFFFFu;
        }
        value = NextRandom(state);
    }
    state.Last = value;
    state.HasLast = true;
    VARIANT& out = *call.Result;
    out.vt = VT_R4;
    out.fltVal = value;
}

// Mixes the number's upper bits into the middle of the seed, so that Randomize n after Rnd(-1)
// always gives the same sequence; without a number the time of day is used.
void Randomize(BuiltinCall& call) {
    const double x = call.Omitted(0) ? LocalSecondsSinceMidnight() : DoubleArg(call.Arg(0));
    const uint32_t high = static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 32);
    RandomState& state = call.Host.Random();
    state.Seed = (state.Seed & 0xFF0000FFu) | ((((high & 0xFFFFu) ^ (high >> 16)) << 8) & 0x00FFFF00u);
}

const BuiltinEntry kMath[] = {
    {u"Abs", Abs, 1, 1}, {u"Int", Int, 1, 1},
    {u"Fix", Fix, 1, 1}, {u"Sgn", Sgn, 1, 1},
    {u"Sqr", Sqr, 1, 1}, {u"Exp", Exp, 1, 1},
    {u"Log", Log, 1, 1}, {u"Sin", Sin, 1, 1},
    {u"Cos", Cos, 1, 1}, {u"Tan", Tan, 1, 1},
    {u"Atn", Atn, 1, 1}, {u"Round", Round, 1, 2},
    {u"Rnd", Rnd, 0, 1}, {u"Randomize", Randomize, 0, 1},
};

}  // namespace

std::span<const BuiltinEntry> MathFunctions() {
    return kMath;
}

}  // namespace orvvbs::lib
