// The script control: our VBScript engine behind the members of the Script Control that hosts use.
// Objects are counted (IUnknown) and their members return HRESULTs, so a host's failure paths stay
// testable. A control and everything it hands out belong to one thread at a time.
//
// Errors. A failing AddCode, Run, Eval or ExecuteStatement fills the control's Error object and
// returns the error as an HRESULT (0x800A0000 | number for the language's numbers, the HRESULT itself
// for an object's failure). Error gives Number (the language's number, or the HRESULT an object
// failed with), Source ("VBScript compilation error" or "VBScript runtime error", or what the failing
// object reported), Description, Text (the offending source line), Line (1-based within the text given
// to AddCode, 0 when unknown) and Column (0-based).
//
// Bounds. Timeout (milliseconds, -1 for none) counts from the start of the outermost run; when it
// passes, the run stops with error E_ABORT (0x80004004) "Script timed out", which On Error Resume
// Next does not swallow; long built-ins (string and array work, RegExp over long texts) watch it as
// they work, so a run ends within twice its Timeout. Runaway recursion, also through host calls that
// run scripts again, stops with error 28 "Out of stack space" while the thread's native stack still
// has a reserve; nesting deeper than kMaxNesting blocks, parentheses or unary operators in source is
// compile error 28, and a chain of operators (1 + 1 + ...) of any length compiles and runs. These
// bounds hold on a thread of kSmallestThreadStack. A failed allocation is error 7; a text longer than
// kMaxTextUnits (VbsBuiltin.h) is error 14 "Out of string space" and an array of more than
// kMaxArrayBytes error 7, before anything is allocated. Values inside values (arrays of arrays,
// objects that hold objects) are copied and let go of without recursion, however deep.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ComObject.h"

namespace orvvbs {

// The smallest thread stack the engine runs on: what a slave's hook threads have.
inline constexpr size_t kSmallestThreadStack = size_t{1} << 20;
// Nesting of blocks, parentheses and unary operators in source beyond this depth is compile error 28.
inline constexpr int32_t kMaxNesting = 200;

struct IScriptError : IUnknown {
    static constexpr IID iid = orvcom::Guid("{3E1B6A10-6C0D-4B7A-9D52-0F6A1C2B3D01}");
    virtual HRESULT get_Number(int32_t* out) = 0;
    virtual HRESULT get_Source(BSTR* out) = 0;
    virtual HRESULT get_Description(BSTR* out) = 0;
    virtual HRESULT get_HelpFile(BSTR* out) = 0;
    virtual HRESULT get_HelpContext(int32_t* out) = 0;
    virtual HRESULT get_Text(BSTR* out) = 0;
    virtual HRESULT get_Line(int32_t* out) = 0;
    virtual HRESULT get_Column(int32_t* out) = 0;
    virtual HRESULT Clear() = 0;

protected:
    ~IScriptError() = default;
};

struct IScriptProcedure : IUnknown {
    static constexpr IID iid = orvcom::Guid("{3E1B6A10-6C0D-4B7A-9D52-0F6A1C2B3D02}");
    virtual HRESULT get_Name(BSTR* out) = 0;  // as declared
    virtual HRESULT get_NumArgs(int32_t* out) = 0;
    virtual HRESULT get_HasReturnValue(VARIANT_BOOL* out) = 0;

protected:
    ~IScriptProcedure() = default;
};

struct IScriptProcedureCollection : IUnknown {
    static constexpr IID iid = orvcom::Guid("{3E1B6A10-6C0D-4B7A-9D52-0F6A1C2B3D03}");
    virtual HRESULT get_Count(int32_t* out) = 0;
    // A 1-based position, or a name (without regard to case).
    virtual HRESULT get_Item(VARIANT index, IScriptProcedure** out) = 0;

protected:
    ~IScriptProcedureCollection() = default;
};

struct IScriptModule : IUnknown {
    static constexpr IID iid = orvcom::Guid("{3E1B6A10-6C0D-4B7A-9D52-0F6A1C2B3D04}");
    virtual HRESULT get_Name(BSTR* out) = 0;
    // Compiles the text into the module and runs its top-level statements at once. A procedure
    // defined again replaces the earlier one; module-level variables live until Reset.
    virtual HRESULT AddCode(BSTR code) = 0;
    virtual HRESULT Eval(BSTR expression, VARIANT* result) = 0;
    virtual HRESULT ExecuteStatement(BSTR statement) = 0;
    // Calls a procedure of the module with a one-dimensional array of VARIANT (null for none). An
    // element that is VT_BYREF | VT_VARIANT binds to a ByRef parameter, and what the procedure
    // assigns to it is written there. The result is the function's value, Empty for a Sub.
    virtual HRESULT Run(BSTR procedureName, SAFEARRAY** parameters, VARIANT* result) = 0;
    virtual HRESULT get_Procedures(IScriptProcedureCollection** out) = 0;

protected:
    ~IScriptModule() = default;
};

struct IScriptModuleCollection : IUnknown {
    static constexpr IID iid = orvcom::Guid("{3E1B6A10-6C0D-4B7A-9D52-0F6A1C2B3D05}");
    virtual HRESULT get_Count(int32_t* out) = 0;
    // A 1-based position (an integer VARIANT), or a module name (exactly).
    virtual HRESULT get_Item(VARIANT index, IScriptModule** out) = 0;
    // A new module; the object argument is not used (missing or Nothing). E_INVALIDARG when the name
    // is empty or taken.
    virtual HRESULT Add(BSTR name, VARIANT* object, IScriptModule** out) = 0;

protected:
    ~IScriptModuleCollection() = default;
};

struct IScriptControl : IUnknown {
    static constexpr IID iid = orvcom::Guid("{3E1B6A10-6C0D-4B7A-9D52-0F6A1C2B3D06}");
    // Only "VBScript" (in any case) is accepted; anything else is E_INVALIDARG.
    virtual HRESULT get_Language(BSTR* out) = 0;
    virtual HRESULT put_Language(BSTR language) = 0;
    virtual HRESULT get_AllowUI(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_AllowUI(VARIANT_BOOL allow) = 0;
    // Stored for the library: true refuses CreateObject.
    virtual HRESULT get_UseSafeSubset(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_UseSafeSubset(VARIANT_BOOL safe) = 0;
    // Milliseconds; -1 for no limit (the default); below -1 is E_INVALIDARG.
    virtual HRESULT get_Timeout(int32_t* out) = 0;
    virtual HRESULT put_Timeout(int32_t ms) = 0;
    virtual HRESULT get_Modules(IScriptModuleCollection** out) = 0;  // "Global" is the first
    virtual HRESULT get_Error(IScriptError** out) = 0;
    // Makes the object a global name in every module. Its members are not made globals: addMembers
    // must be false (E_INVALIDARG otherwise); a name already added is E_INVALIDARG.
    virtual HRESULT AddObject(BSTR name, IDispatch* object, VARIANT_BOOL addMembers) = 0;
    virtual HRESULT Eval(BSTR expression, VARIANT* result) = 0;  // in module Global
    virtual HRESULT ExecuteStatement(BSTR statement) = 0;       // in module Global
    // Discards all code, modules, variables and objects. E_UNEXPECTED while a script is running.
    virtual HRESULT Reset() = 0;

protected:
    ~IScriptControl() = default;
};

HRESULT CreateScriptControl(IScriptControl** out);

// The compile-only check a host validates a text with: nothing runs and nothing is kept.
struct ScriptCheck {
    struct ProcedureInfo {
        std::u16string name;  // as declared
        int32_t numArgs = 0;
        bool hasReturnValue = false;
    };
    std::vector<ProcedureInfo> procedures;  // in order of declaration
    // When the text does not compile: the error as the control's Error object would show it.
    int32_t number = 0;
    std::u16string description;
    std::u16string text;
    int32_t line = 0;
    int32_t column = 0;
};

// True when the text compiles as code for AddCode.
bool CheckScriptCode(std::u16string_view code, ScriptCheck& result);

}  // namespace orvvbs
