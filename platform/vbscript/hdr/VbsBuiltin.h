// The seam between the script engine and its library of built-in functions and constants.
//
// A built-in is a plain function over VARIANTs, found by name without regard to case in the tables
// that BuiltinFunctions() and BuiltinConstants() return (the engine's own entries first, then the
// library's). The engine checks the argument count against MinArgs and MaxArgs (error 450 otherwise)
// and calls the function with a BuiltinCall:
// - Args are in source order, not reversed as in DISPPARAMS. A variable is passed by its value (the
//   engine dereferences VT_BYREF), and an omitted optional argument is VT_ERROR with the scode
//   DISP_E_PARAMNOTFOUND (Omitted() tells). The function reads them and keeps none of them.
// - Result is VT_EMPTY on entry; the function stores its value there and the engine owns it.
// - A run-time error is raised by throwing ScriptError; an empty Description is filled with the
//   standard text of the number (StandardErrorText) and an empty Source with "VBScript runtime
//   error" by the engine, at the line of the call.
// - What a built-in needs of the engine that runs it (the AllowUI and UseSafeSubset settings, the
//   Rnd sequence, the time-out) it asks of Host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "OleAuto.h"

namespace orvvbs {

// The largest value a script may build: a longer text is error 14 "Out of string space", a larger
// array error 7 "Out of memory", raised before anything is allocated, so that a runaway script
// cannot take the memory of the process that runs it.
inline constexpr size_t kMaxValueBytes = size_t{256} << 20;
inline constexpr size_t kMaxTextUnits = kMaxValueBytes / sizeof(char16_t);
inline constexpr size_t kMaxArrayBytes = kMaxValueBytes;

struct ScriptError {
    int32_t Number = 0;
    std::u16string Description;
    std::u16string Source;
};

// The VBScript text of a run-time or compile error number ("Type mismatch" for 13), or null when the
// number has none.
const char16_t* StandardErrorText(int32_t number);

// The state of Rnd and Randomize, kept per engine so that sequences repeat as the reference says.
struct RandomState {
    uint32_t Seed = 0x50000;
    float Last = 0;
    bool HasLast = false;
};

class BuiltinHost {
public:
    virtual bool AllowUI() const = 0;
    virtual bool UseSafeSubset() const = 0;
    virtual RandomState& Random() = 0;
    // Throws the run's time-out error once the Timeout has passed; long-running built-ins (regular
    // expressions, large string work) call it now and then.
    virtual void CheckTimeout() = 0;
    // Reads the clock without throwing: true once the Timeout has passed, and the run then ends
    // with the time-out error as soon as the engine is back in control. For the library's objects,
    // whose members answer HRESULTs.
    virtual bool TimeIsUp() = 0;

protected:
    ~BuiltinHost() = default;
};

// The host of the run going on on this thread, or null outside a run: the library's objects are
// called through IDispatch, without a BuiltinCall, and ask it for the time-out.
BuiltinHost* RunningHost();

struct BuiltinCall {
    BuiltinHost& Host;
    const VARIANT* Args;
    int32_t ArgCount;
    VARIANT* Result;

    const VARIANT& Arg(int32_t i) const { return Args[i]; }
    bool Omitted(int32_t i) const {
        return i >= ArgCount || (Args[i].vt == VT_ERROR && Args[i].scode == DISP_E_PARAMNOTFOUND);
    }
};

using BuiltinFunction = void (*)(BuiltinCall& call);

struct BuiltinEntry {
    const char16_t* Name;
    BuiltinFunction Function;
    int8_t MinArgs;
    int8_t MaxArgs;
};

// A constant's value is made afresh for each use (a constant may be a BSTR such as vbCrLf).
using ConstantMaker = void (*)(VARIANT* out);

struct ConstantEntry {
    const char16_t* Name;
    ConstantMaker Make;
};

// A class of the library that New creates by its name, as a script class.
struct ClassEntry {
    const char16_t* Name;
    HRESULT (*Create)(IDispatch** out);
};

// The engine core's built-ins (the call mechanism's own set) and the library's; a name is in one
// table only. The library's classes for New: RegExp (Dictionary is CreateObject's only, as in the
// language's reference).
std::span<const BuiltinEntry> CoreBuiltinFunctions();
std::span<const BuiltinEntry> LibraryBuiltinFunctions();
std::span<const ConstantEntry> CoreBuiltinConstants();
std::span<const ConstantEntry> LibraryBuiltinConstants();
std::span<const ClassEntry> LibraryClasses();

// Answered by the engine's and the library's objects: the name TypeName gives for them (others are
// "Object").
struct IScriptTypeName : IUnknown {
    static constexpr IID iid = orvcom::Guid("{6E1A0C52-93B4-4D27-8F3A-51C0E2B7D914}");
    virtual const char16_t* ScriptTypeName() = 0;
};

}  // namespace orvvbs
