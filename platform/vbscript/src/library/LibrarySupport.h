// What the library's built-ins share: reading arguments the way VBScript coerces them, storing
// results with the subtypes the language gives, the error numbers, and the per-area tables that
// LibraryBuiltinFunctions() joins.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "ComObject.h"
#include "VbsBuiltin.h"
#include "WinTime.h"

namespace orvvbs::lib {

// Run-time error numbers the library raises.
enum ErrorNumber : int32_t {
    kInvalidCall = 5,
    kOverflow = 6,
    kOutOfMemory = 7,
    kSubscriptOutOfRange = 9,
    kOutOfStringSpace = 14,
    kTypeMismatch = 13,
    kPermissionDenied = 70,
    kInvalidUseOfNull = 94,
    kObjectRequired = 424,
    kCannotCreateObject = 429,
    kNoAutomation = 430,
    kKeyExists = 457,
    kRegExpSyntax = 5017,
    kElementNotFound = 32811,
};

[[noreturn]] void Raise(int32_t number);
// The run-time error a failed conversion or call stands for: 13 for a type mismatch, 6 for an
// overflow, 7 for memory, else 5.
[[noreturn]] void RaiseFrom(HRESULT hr);

// The HRESULT that carries a VBScript run-time error out of an IDispatch member (facility
// "control", the error number in the low word), as the language's own objects answer; a number
// that is an HRESULT itself (the time-out's E_ABORT) goes as it is.
constexpr HRESULT ScriptErrorHr(int32_t number) {
    return number > 0 && number <= 0xFFFF ? MAKE_HRESULT(1, 10, static_cast<uint32_t>(number)) : number;
}

// Long work of a built-in or a library object (elements walked, text units built, matches found)
// reads the run's clock every so many units, so that the run's Timeout ends it on time: it then
// stops with the time-out error. Outside a run there is no clock to read.
class WorkClock {
public:
    explicit WorkClock(BuiltinHost* host = RunningHost()) : host_(host) {}
    void Spend(size_t units) {
        spent_ += units;
        if (spent_ >= kUnitsBetweenReads) [[unlikely]]
            Check();
    }

private:
    static constexpr size_t kUnitsBetweenReads = size_t{1} << 16;
    void Check();
    BuiltinHost* host_;
    size_t spent_ = 0;
};

// Error 14 for a text that would pass kMaxTextUnits.
void CheckTextLength(size_t units);
// Appends `piece`, refusing a text past the size limit (error 14) before it is built.
void AppendLimited(std::u16string& out, std::u16string_view piece, WorkClock& clock);
// Error 7 for an array of more VARIANTs than kMaxArrayBytes holds.
void CheckArrayLength(size_t elements);

// Runs a member of a library object: a raised error leaves as ScriptErrorHr of its number, with its
// description, when it has one, in the thread's error information.
HRESULT ErrorResult(const ScriptError& error);
template <class F>
HRESULT Guarded(F&& body) {
    try {
        body();
        return S_OK;
    } catch (const ScriptError& e) {
        return ErrorResult(e);
    }
}

// ---- Arguments ------------------------------------------------------------------------------------

const VARIANT& Deref(const VARIANT& v);
bool IsNull(const VARIANT& v);
bool IsArray(const VARIANT& v);

// Stores Null as the result when one of the given arguments is Null, for the functions that pass
// Null through.
bool NullResult(BuiltinCall& call, std::initializer_list<int32_t> args);

// Each reader raises 94 for Null, 13 for a value that does not convert and 6 for one out of range.
std::u16string StringArg(const VARIANT& v);
double DoubleArg(const VARIANT& v);
int32_t LongArg(const VARIANT& v);  // rounds half to even
bool BoolArg(const VARIANT& v);
DATE DateArg(const VARIANT& v);

// The optional argument i, or `fallback` when it was left out.
int32_t LongArg(const BuiltinCall& call, int32_t i, int32_t fallback);
bool BoolArg(const BuiltinCall& call, int32_t i, bool fallback);

// A compare argument (vbBinaryCompare 0 or vbTextCompare 1; others are error 5).
bool TextCompareArg(const BuiltinCall& call, int32_t i);

// ---- Results --------------------------------------------------------------------------------------

void SetString(VARIANT& out, std::u16string_view text);
void SetI2(VARIANT& out, int16_t value);
void SetI4(VARIANT& out, int32_t value);
void SetR8(VARIANT& out, double value);
void SetBool(VARIANT& out, bool value);
void SetDate(VARIANT& out, DATE value);  // 5 when outside the OLE range
void SetNull(VARIANT& out);

// A one-dimensional zero-based array of VARIANTs taking over `values`.
void SetVariantArray(VARIANT& out, std::span<orvcom::Variant> values);

// ---- Text -----------------------------------------------------------------------------------------

char16_t UpperUnit(char16_t unit);
char16_t LowerUnit(char16_t unit);
std::u16string Upper(std::u16string_view text);
std::u16string Lower(std::u16string_view text);

inline constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
// The value of `count` hexadecimal digits at `at`, or -1 when the text has fewer there.
int32_t HexValueAt(std::u16string_view text, size_t at, size_t count);

// Position of `what` in `text` at or after `from`, binary or without regard to case; npos if none.
size_t FindText(std::u16string_view text, std::u16string_view what, size_t from, bool textCompare);
// -1, 0 or 1.
int CompareText(std::u16string_view a, std::u16string_view b, bool textCompare);

// ---- Numbers as decimal digits ---------------------------------------------------------------------

// A number as its decimal digits: value = (negative ? -1 : 1) * 0.d1d2d3... * 10^exponent. Integers,
// currency and decimals are exact; doubles keep 15 significant digits (7 for singles), so that 2.675
// is the half-way value it reads as.
struct DecimalDigits {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for zero
    int exponent = 0;

    // Rounds to `places` digits after the point, half to even or half away from zero.
    void Round(int places, bool halfEven);
    std::string IntegerPart() const;         // "0" when none
    std::string Fraction(int places) const;  // exactly `places` digits
    bool IsZero() const { return digits.empty(); }
};

// Raises 13 for a value that is not a number (Null 94).
DecimalDigits DigitsOf(const VARIANT& v);

// ---- Dates ---------------------------------------------------------------------------------------

// An OLE date as seconds from 1899-12-30 00:00, counted straight through (the OLE value's negative
// days run their time of day forward), and back.
int64_t DateToSeconds(DATE d);
DATE SecondsToDate(int64_t seconds);
// Days from 1899-12-30 to a proleptic Gregorian date, and back.
int64_t DayNumber(int64_t year, unsigned month, unsigned day);
void CivilDate(int64_t dayNumber, int64_t& year, unsigned& month, unsigned& day);
// The process's local time: now as an OLE date, and the seconds since midnight with their fraction.
DATE LocalNow();
double LocalSecondsSinceMidnight();
using orvwin::FloorDiv;

// ---- Tables per area -------------------------------------------------------------------------------

std::span<const BuiltinEntry> StringFunctions();
std::span<const BuiltinEntry> ConversionFunctions();
std::span<const BuiltinEntry> MathFunctions();
std::span<const BuiltinEntry> DateFunctions();
std::span<const BuiltinEntry> FormatFunctions();
std::span<const BuiltinEntry> ArrayFunctions();
std::span<const BuiltinEntry> EnvironmentFunctions();

}  // namespace orvvbs::lib
