// The script engine's fuzz target: scripts from the corpus (reproducers of faults found before),
// then generated and mutated ones, each run on the smallest thread stack the engine is given, with a
// host object that hands out arrays of hostile bounds and depth. A script ends with a result or the
// language's error, within twice its Timeout; the sanitizer build checks that nothing else happens.
// scripts/fuzz.sh runs it for a set time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "FuzzRunner.h"
#include "HostObject.h"
#include "SmallStack.h"

namespace vbstest {
namespace {

// Arrays as hosts (or the object RPC, which carries any bounds) may hand them over.
// EmptyLow / EmptyLowText: empty, lower bound -2^31; High: two texts from 2^31 - 1; Nested(n): n
// levels of one-element arrays; Typed(k): three elements of a type other than Variant; Grid: 2 x 3
// from -1; Echo(x): x.
class HostileArrays : public orvcom::ObjectRoot, public IDispatch {
public:
    // Ids start at 1, so none of them is DISPID_VALUE (0): with a result wanted, a call to the
    // host's default member falls to the default branch of Invoke and gets DISP_E_MEMBERNOTFOUND.
    enum : DISPID { kEmptyLow = 1, kEmptyLowText, kHigh, kNested, kTyped, kGrid, kEcho };

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv);
    }
    // Zero here and E_NOTIMPL from GetTypeInfo belong together: the object describes nothing, so a
    // caller has only GetIDsOfNames to find members by.
    HRESULT GetTypeInfoCount(uint32_t* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks up names[0] only and writes ids[0] only; names of arguments, if a caller passes them,
    // are not resolved.
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* names, uint32_t, LCID, DISPID* ids) override {
        static const std::pair<std::u16string_view, DISPID> table[] = {
            {u"emptylow", kEmptyLow}, {u"emptylowtext", kEmptyLowText}, {u"high", kHigh}, {u"nested", kNested},
            {u"typed", kTyped},       {u"grid", kGrid},                 {u"echo", kEcho},
        };
        // Script names ignore case, so the name is lowered before the compare: 'E' (69) + 32 is
        // 'e' (101). The entries of the table must stay lower case, or they could not match.
        std::u16string n(names[0]);
        for (auto& ch : n)
            ch = ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch;
        for (const auto& [name, id] : table) {
            if (name == n) {
                ids[0] = id;
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                   uint32_t*) override {
        // Without a place for the result nothing is built, as no one would own the array. This
        // comes before the switch, so an unknown id also succeeds here. The flags are not looked
        // at, so a call and a property read get the same answer.
        if (!result)
            return S_OK;
        // Arguments lie in rgvarg in reverse order: with two of them, arg(0) reads rgvarg[1]. The
        // index is unsigned, so the caller must know that argument i exists before asking. One
        // level of reference is followed, which is how a script variable arrives.
        auto arg = [&](uint32_t i) -> const VARIANT& {
            const VARIANT& v = p->rgvarg[p->cArgs - 1 - i];
            return v.vt == (VT_BYREF | VT_VARIANT) ? *v.pvarVal : v;
        };
        // Reads the first argument as a number held to 0..most: with most 7, -5 gives 0 and 100
        // gives 7. With no argument, or one that does not convert to a 32-bit integer, the
        // fallback is used as it is.
        auto count = [&](int32_t fallback, int32_t most) {
            Variant n;
            if (p->cArgs == 0 || FAILED(VariantChangeType(&n, &arg(0), 0, VT_I4)))
                return fallback;
            return std::clamp(n.lVal, 0, most);
        };
        switch (id) {
            // The upper bound of an empty array is its lower bound minus one, here -2^31 - 1,
            // which no 32-bit integer holds. Code that works out UBound or a loop's end in 32 bits
            // meets that edge with this array and the next.
            case kEmptyLow:
                return Array(result, VT_VARIANT, INT32_MIN, 0);
            case kEmptyLowText:
                return Array(result, VT_BSTR, INT32_MIN, 0);
            // The two elements have the indexes 2^31 - 1 and 2^31, and the second is past the
            // largest signed 32-bit number.
            case kHigh: {
                Array(result, VT_BSTR, INT32_MAX, 2);
                // pvData is addressed by offset from the first element, so 0 and 1 are right
                // whatever the lower bound. The strings belong to the array from here on and are
                // freed with it.
                static_cast<BSTR*>(result->parray->pvData)[0] = SysAllocString(u"x1");
                static_cast<BSTR*>(result->parray->pvData)[1] = SysAllocString(u"y");
                return S_OK;
            }
            // Built from the inside out: each turn moves the value so far into a new one-element
            // array, so no inner level is ever copied. Nested(2) goes from Empty to an array of
            // Empty to an array of that array; Nested(0) skips the loop and returns Empty.
            case kNested: {
                Variant v;
                for (int32_t i = count(3, 200000); i > 0; --i) {
                    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
                    *static_cast<VARIANT*>(sa->pvData) = v.Detach();
                    v.vt = VT_ARRAY | VT_VARIANT;
                    v.parray = sa;
                }
                *result = v.Detach();
                return S_OK;
            }
            case kTyped: {
                static const VARTYPE types[] = {VT_I2, VT_I4, VT_R8, VT_BSTR, VT_BOOL, VT_UI1, VT_DATE, VT_CY};
                // The clamp to the last index keeps the lookup inside the table for whatever
                // number the script passes: Typed(3) is VT_BSTR, Typed(100) is VT_CY, and Typed
                // without an argument is VT_I2.
                const VARTYPE vt = types[count(0, static_cast<int32_t>(std::size(types)) - 1)];
                // Three elements from -1, so the script's indexes are -1, 0 and 1. Only the text
                // type is filled below; the others keep the contents the array was created with.
                Array(result, vt, -1, 3);
                if (vt == VT_BSTR) {
                    for (int i = 0; i < 3; ++i)
                        static_cast<BSTR*>(result->parray->pvData)[i] = SysAllocString(u"t");
                }
                return S_OK;
            }
            case kGrid: {
                // Each bound is a count and then a lower bound: {2, -1} runs from -1 to 0 and {3,
                // -1} from -1 to 1.
                const SAFEARRAYBOUND b[2] = {{2, -1}, {3, -1}};
                result->vt = VT_ARRAY | VT_VARIANT;
                result->parray = SafeArrayCreate(VT_VARIANT, 2, b);
                return S_OK;
            }
            case kEcho:
                // VariantCopyInd follows a reference and copies what it points to, so the script
                // gets a value of its own and not a second hold on its variable. The first
                // argument is the last in rgvarg.
                return p->cArgs ? VariantCopyInd(result, &p->rgvarg[p->cArgs - 1]) : S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    static HRESULT Array(VARIANT* out, VARTYPE vt, int32_t lower, uint32_t n) {
        out->vt = VT_ARRAY | vt;
        out->parray = SafeArrayCreateVector(vt, lower, n);
        return out->parray ? S_OK : E_OUTOFMEMORY;
    }
};

// ---- Generated scripts ---------------------------------------------------------------------------

// Scripts from a small grammar of the language, biased towards what broke before: terminators that
// change the containers being released, hostile host arrays, long chains and doublings, deep nesting.
class ScriptMaker {
public:
    // Every choice is drawn from this one generator, held by reference, so it must outlive the
    // maker. The same state gives the same script only within one build, since C++ leaves the
    // order of calls within a concatenation open.
    explicit ScriptMaker(std::mt19937_64& random) : r_(random) {}

    // Classes and procedures come first, up to two of each, then 1 to 12 statements at the top
    // level. The text is appended to out_, which is not cleared, so a maker is good for one
    // script.
    std::string Make() {
        if (Chance(2))
            out_ += "On Error Resume Next\n";
        for (int i = Pick(3); i > 0; --i)
            Class();
        for (int i = Pick(3); i > 0; --i)
            Procedure();
        for (int i = 1 + Pick(12); i > 0; --i)
            Statement(0);
        return out_;
    }

private:
    // Gives 0 to n - 1; n must be above zero, as it is the divisor. Chance(n) is true for one of
    // those n values, so Chance(1) would always be true.
    int Pick(int n) { return static_cast<int>(r_() % static_cast<uint64_t>(n)); }
    bool Chance(int oneIn) { return Pick(oneIn) == 0; }
    // Takes a braced list as well as a named array. Returning the pointer is sound although the
    // list is a temporary, because the string literals it points to live as long as the program.
    template <size_t N>
    const char* Of(const char* const (&choices)[N]) {
        return choices[Pick(static_cast<int>(N))];
    }

    const char* Variable() {
        static const char* const names[] = {"a", "b", "s", "n", "g", "arr", "d", "re", "o", "x"};
        return Of(names);
    }

    std::string Literal() {
        // Numbers at the edges of the 16-bit and 32-bit integers, so that arithmetic on them has
        // to widen or overflow. The last entry has no parentheses, so its & binds with whatever
        // operators stand around it.
        static const char* const literals[] = {
            "0",     "1",          "-1",          "32767",       "-32768", "2147483647", "-2147483648", "&HFFFF",
            "&H8000&", "&HFFFFFFFF&", "1.5",      "1E+300",      "\"\"",   "\"ab\"",     "\"a,b\"",     "#1/2/2003#",
            "Null",  "Empty",      "Nothing",     "True",        "0.0",    "\"x\" & Chr(0)",
        };
        return Of(literals);
    }

    std::string Expression(int depth) {
        // Depths 0 to 3 may nest and depth 4 yields only a literal or a variable, which ends the
        // recursion. Starting at 1 instead of 0 gives smaller expressions.
        if (depth > 3)
            return Chance(2) ? Literal() : Variable();
        switch (Pick(14)) {
            case 0:
                return Literal();
            case 1:
            case 2:
                return Variable();
            case 3: {
                static const char* const ops[] = {" + ", " - ", " * ", " / ", " \\ ", " Mod ", " ^ ", " & ",
                                                  " = ", " < ", " <> ", " And ", " Or ", " Xor ", " Is "};
                std::string e = Expression(depth + 1);
                // One chain in twenty gets 2000 more operands, the others one to three. Each
                // operand may be a chain itself, so a single expression can grow very large.
                for (int i = Chance(20) ? 2000 : 1 + Pick(3); i > 0; --i)
                    e += Of(ops) + Expression(depth + 1);
                return e;
            }
            case 4:
                return std::string(Chance(2) ? "-" : "Not ") + Expression(depth + 1);
            case 5:
                return "(" + Expression(depth + 1) + ")";
            case 6: {
                static const char* const unary[] = {"Len", "UBound", "LBound", "IsArray", "TypeName", "VarType",
                                                    "CStr", "CLng", "CDbl", "UCase", "Trim", "StrReverse",
                                                    "Escape", "Unescape", "Hex", "IsEmpty", "Array", "Abs",
                                                    "CBool", "Join", "Eval", "IsObject"};
                return std::string(Of(unary)) + "(" + Expression(depth + 1) + ")";
            }
            case 7: {
                static const char* const binary[] = {"Split", "Filter", "Left", "Right", "Mid", "InStr", "String",
                                                     "Join", "StrComp", "InStrRev", "Array"};
                return std::string(Of(binary)) + "(" + Expression(depth + 1) + ", " + Expression(depth + 1) + ")";
            }
            case 8:
                return "Replace(" + Expression(depth + 1) + ", " + Expression(depth + 1) + ", " +
                       Expression(depth + 1) + ")";
            case 9: {
                // Nested(100000) is below the host's cap of 200000, so it is built to its full
                // depth, and the engine has to hold and release that chain on the small stack.
                static const char* const host[] = {"Host.EmptyLow", "Host.EmptyLowText", "Host.High", "Host.Grid",
                                                   "Host.Nested(3)", "Host.Nested(100000)", "Host.Echo(a)"};
                // Pick(8) gives 0 to 7, one for each entry in the host's table of types; the clamp
                // there is not needed for these calls.
                return Chance(3) ? "Host.Typed(" + std::to_string(Pick(8)) + ")" : Of(host);
            }
            case 10:
                // The same syntax indexes an array, reads an object's default member or fails on a
                // plain value, depending on what the variable holds when the line runs.
                return std::string(Variable()) + "(" + Expression(depth + 1) + ")";
            case 11: {
                static const char* const members[] = {"d.Count", "d.Items", "d.Keys", "d.Exists(a)", "re.Test(s)",
                                                      "re.Execute(s).Count", "re.Replace(s, \"$&$`\")", "o.v",
                                                      "Me", "g.v"};
                return Of(members);
            }
            case 12:
                // Each of the three comes up a third of the time: 1/3 for RegExp, then half of the
                // remaining 2/3 for each class. C0 or C1 may not exist in this script, and then
                // the line has to end in the language's error.
                return "New " + std::string(Chance(3) ? "RegExp" : Chance(2) ? "C0" : "C1");
            default:
                // At most F0 and F1 are ever defined, so F2 always names an unknown function.
                // Functions and subs share one counter, so F0 may be missing too, with S0 in its
                // place.
                return "F" + std::to_string(Pick(3)) + "(" + Expression(depth + 1) + ")";
        }
    }

    void Block(int depth) {
        for (int i = 1 + Pick(3); i > 0; --i)
            Statement(depth + 1);
    }

    void Statement(int depth) {
        // Blocks open only at depths 0 to 4; below that a plain assignment ends the recursion.
        // Every branch of the switch must leave whole lines, with each block it opened closed
        // again.
        if (depth > 4) {
            out_ += std::string(Variable()) + " = " + Literal() + "\n";
            return;
        }
        switch (Pick(22)) {
            case 0:
            case 1:
                out_ += std::string(Variable()) + " = " + Expression(0) + "\n";
                return;
            case 2:
                out_ += std::string("Set ") + Variable() + " = " + Of({"New C0", "New C1", "Nothing", "d", "re",
                                                                       "CreateObject(\"Scripting.Dictionary\")",
                                                                       "New RegExp", "Host"}) +
                        "\n";
                return;
            case 3: {
                // "100000, 100000" asks for 100001 x 100001 elements, about 10^10, more than a
                // 32-bit count can hold. "n" is a bound known only at run time, which ReDim takes
                // and Dim does not.
                static const char* const bounds[] = {"-1", "0", "1", "3", "-2", "2147483647", "100000, 100000",
                                                     "2, 2", "n"};
                out_ += std::string(Of({"ReDim ", "ReDim Preserve ", "Dim "})) + "arr(" + Of(bounds) + ")\n";
                return;
            }
            case 4:
                // Objects with terminators go into arr here, so a later Erase, ReDim or assignment
                // runs script code that may change arr while it is being released. The next case
                // does the same with the dictionary.
                out_ += std::string(Of({"Erase arr", "arr = Empty", "Set arr(0) = New C0", "arr(1) = s",
                                        "Set arr(1) = New C1"})) +
                        "\n";
                return;
            case 5:
                out_ += std::string(Of({"d.Add a, New C0", "d.Add s, b", "d.RemoveAll", "d.Remove a",
                                        "Set d(a) = New C1", "d(b) = s", "d.Key(a) = b",
                                        "Set d = CreateObject(\"Scripting.Dictionary\")"})) +
                        "\n";
                return;
            case 6:
                // "[" is an unfinished character class, so the engine has to report a bad pattern;
                // "(a|b)+" and "a*" make the matcher repeat, the latter also over empty matches.
                out_ += std::string(Of({"re.Pattern = \"a*\"", "re.Pattern = \"(a|b)+\"", "re.Global = True",
                                        "re.IgnoreCase = True", "re.Pattern = \"[\"", "Set re = New RegExp"})) +
                        "\n";
                return;
            case 7:
                out_ += "If " + Expression(1) + " Then\n";
                Block(depth);
                if (Chance(2)) {
                    out_ += "Else\n";
                    Block(depth);
                }
                out_ += "End If\n";
                return;
            case 8:
                // The depth is part of the counter's name, so a For inside another one uses i1
                // where the outer uses i0; VBScript does not let nested loops share a control
                // variable. "1 To 0" must not run its body at all.
                out_ += "For i" + std::to_string(depth) + " = " + Of({"1 To 3", "-1 To 1", "1 To 30",
                                                                      "3 To 1 Step -1", "1 To 0"}) +
                        "\n";
                Block(depth);
                out_ += "Next\n";
                return;
            case 9:
                // The body may erase or resize arr, or empty d, while the loop is still walking
                // it. Over Host.EmptyLow the body must not run even once.
                out_ += std::string("For Each v In ") +
                        Of({"arr", "Host.EmptyLow", "Host.High", "Host.Grid", "d", "a", "Host.Typed(3)",
                            "Split(s, \",\")"}) +
                        "\n";
                Block(depth);
                out_ += "Next\n";
                return;
            case 10:
                // Now and then one that only the time-out ends.
                out_ += Chance(8) ? "Do\n" : "Do While n < 5\n n = n + 1\n";
                Block(depth);
                // A bare Do comes one time in eight and a tail without Exit Do one time in four,
                // so about one loop in 32 has no end of its own. The others leave after one pass
                // or can stop on n.
                out_ += Chance(4) ? "Loop\n" : "Exit Do\nLoop\n";
                return;
            case 11:
                out_ += "Select Case " + Expression(1) + "\nCase 1, \"a\"\n";
                Block(depth);
                out_ += "Case Else\n";
                Block(depth);
                out_ += "End Select\n";
                return;
            case 12:
                // Inside the "1 To 30" loop, s = s & s would take one character to 2^30, so growth
                // has to end in a limit or the time-out. s = "a" starts over with a short text.
                out_ += std::string(Of({"s = s & s", "s = Replace(s, \"a\", \"aa\")", "s = String(1000, \"a\") & s",
                                        "s = Space(100000)", "s = Join(Split(s, \"a\"), \"bb\")",
                                        "s = \"a\"", "s = UCase(s) & LCase(s)"})) +
                        "\n";
                return;
            case 13:
                out_ += "S" + std::to_string(Pick(3)) + " " + Expression(1) + "\n";
                return;
            case 14:
                out_ += std::string(Of({"Me", "Call Me", "Me = 1", "Set Me = Nothing", "Me.v = 1"})) + "\n";
                return;
            case 15:
                // This text is compiled and run while the outer script is running, so "ReDim
                // arr(2)" can replace an array that a surrounding loop is still using.
                out_ += "Execute \"" + std::string(Of({"x = 1", "Sub Q\nEnd Sub", "y = z / 0", "Me",
                                                       "ReDim arr(2)"})) +
                        "\"\n";
                return;
            case 16:
                out_ += std::string(Of({"On Error Resume Next", "On Error GoTo 0", "Err.Raise 6", "Err.Clear"})) +
                        "\n";
                return;
            case 17: {
                // Nesting near the bound.
                const int n = Chance(2) ? 50 : 199;
                out_ += "x = " + std::string(static_cast<size_t>(n), '(') + "1" + std::string(static_cast<size_t>(n), ')') +
                        "\n";
                return;
            }
            case 18:
                // Replacing g drops the object it held, whose terminator may itself assign g in
                // the middle of this assignment.
                out_ += "Set g = New C" + std::to_string(Pick(2)) + "\n";
                return;
            case 19:
                // New C0 is held by the With block alone, so End With drops the last reference and
                // runs its terminator there.
                out_ += std::string(Of({"With d\n .Add \"w\", 1\nEnd With", "With New C0\n .v = 2\nEnd With"})) + "\n";
                return;
            case 20:
                out_ += "o = Array(" + Expression(1) + ", " + Expression(1) + ")\n";
                return;
            default:
                out_ += "x = a / b\n";
                return;
        }
    }

    // Classes whose terminators change the script's containers and variables again.
    void Class() {
        // Names count up from 0, and Make writes at most two classes, so they are C0 and C1, the
        // names used in the fixed statements above. Each class has a public v, which Me.v, g.v and
        // o.v rely on.
        const int k = classes_++;
        out_ += "Class C" + std::to_string(k) + "\n Public v\n";
        if (Chance(2)) {
            // With a default property, using the object as a plain value runs script code, so an
            // ordinary concatenation or comparison can call back into the script.
            out_ += " Public Default Property Get P\n  P = v\n End Property\n";
        }
        out_ += " Sub Class_Initialize\n";
        // Pick(k + 1) may choose the class itself: for C0 it can only be C0, whose initializer
        // then creates another C0 without end, until the engine stops the recursion with an error.
        if (Chance(3))
            out_ += "  Set v = New C" + std::to_string(Pick(k + 1)) + "\n";
        out_ += " End Sub\n Sub Class_Terminate\n";
        // These lines change the globals that may hold the dying object, create new objects during
        // its release, or raise an error inside the terminator.
        for (int i = 1 + Pick(2); i > 0; --i) {
            out_ += std::string("  ") +
                    Of({"ReDim arr(0)", "Erase arr", "d.RemoveAll", "Set g = Nothing", "Set g = New C0", "g = 5",
                        "arr(0) = 1", "Set d = Nothing", "d.Remove \"a\"", "s = s & \"t\"", "Set v = Nothing",
                        "Err.Raise 9"}) +
                    "\n";
        }
        out_ += " End Sub\nEnd Class\n";
    }

    void Procedure() {
        const int k = procedures_++;
        const bool function = Chance(2);
        out_ += std::string(function ? "Function F" : "Sub S") + std::to_string(k) + "(p)\n";
        // Bodies start at depth 2, so their blocks nest less deeply than those at the top level.
        for (int i = 1 + Pick(3); i > 0; --i)
            Statement(2);
        // One function in four returns a call to itself with the same argument and no end
        // condition, so calling it has to end in the language's error for too deep a recursion, or
        // in the time-out.
        if (function)
            out_ += " F" + std::to_string(k) + " = " + (Chance(4) ? "F" + std::to_string(k) + "(p)" : Expression(1)) +
                    "\n";
        out_ += std::string(function ? "End Function\n" : "End Sub\n");
    }

    std::mt19937_64& r_;
    std::string out_;
    int classes_ = 0;
    int procedures_ = 0;
};

// A corpus script changed in a few places: bytes dropped, swapped or replaced by a token.
std::string Mutated(std::mt19937_64& r, std::string text) {
    static const char* const tokens[] = {"(", ")", ",", "\"", "\n", ":", " _\n", "&H", "#", "&", " & ", " + ",
                                         "Me", "New C0", "ReDim ", "Preserve ", "Set ", "End ", "If ", "Next",
                                         "Class ", "Sub ", "Nothing", "2147483647", "-2147483648", "Host.Nested(9)"};
    // One to six edits. An edit can erase the whole text, and the loop must stop then, because the
    // next position is taken modulo the size.
    for (int e = 1 + static_cast<int>(r() % 6); e > 0 && !text.empty(); --e) {
        const size_t at = r() % text.size();
        switch (r() % 3) {
            case 0:
                // Erase stops at the end of the text, so at may lie within the last 8 bytes. Edits
                // work on bytes and can cut a UTF-8 character in two, so the conversion in
                // RunScript must cope with malformed input.
                text.erase(at, 1 + r() % 8);
                break;
            case 1:
                text.insert(at, tokens[r() % std::size(tokens)]);
                break;
            default:
                // Any ASCII byte, including NUL and other control characters.
                text[at] = static_cast<char>(r() % 128);
                break;
        }
    }
    return text;
}

// Runs one script: a result or the language's error, ended within twice its Timeout.
void RunScript(const std::string& input, int32_t timeoutMs) {
    // A new control for each script, so that nothing one script defined or left in its variables
    // reaches the next.
    auto c = NewControl();
    ComPtr<HostileArrays> host;
    orvcom::Object<HostileArrays>* raw = nullptr;
    // A failed ASSERT returns from RunScript only, so the fuzz loop goes on with its next script.
    ASSERT_EQ(orvcom::CreateObject<HostileArrays>(&raw), S_OK);
    host = ComPtr<HostileArrays>(raw);
    ASSERT_EQ(c->AddObject(Bstr(u"Host").Get(), host.Get(), VARIANT_FALSE), S_OK);
    // Must come before AddCode, which also runs the script.
    ASSERT_EQ(c->put_Timeout(timeoutMs), S_OK);
    // A steady clock, so a change of the system time cannot spoil the measure. For a text of 2500
    // bytes and a Timeout of 100 ms the limit below is 200 + 1000 + 4 * 2 = 1208 ms, as the
    // division drops the part of a kilobyte.
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = AddCode(c.Get(), orvcom::FromUtf8(input));
    const auto took = std::chrono::steady_clock::now() - start;
    if (FAILED(hr)) {
        // Read before the Eval further down, which could put an error of its own in its place.
        const ErrorView e = LastError(c.Get());
        EXPECT_NE(e.number, 0);
        EXPECT_FALSE(e.description.empty()) << e.number;
    }
    // Twice the Timeout is what a run may take (the bounds tests hold it to that); here a second more
    // is allowed for a busy machine, and the compile of the text, which the Timeout does not cover, at
    // 4 ms a kilobyte: a generated text of megabytes took 0.3 ms a kilobyte under the sanitizers and
    // more than 1 on a machine loaded four times over.
    EXPECT_LT(took, std::chrono::milliseconds(2 * timeoutMs + 1000 + 4 * static_cast<int64_t>(input.size() / 1000)));
    Variant r;
    // Uses what the script left in x and g, which may run a default property. The result is not
    // checked, since x may hold an array or an object that cannot be joined to text.
    c->Eval(Bstr(u"x & TypeName(g)").Get(), &r);
    // Reset has to succeed even after a script that failed or was timed out.
    EXPECT_EQ(c->Reset(), S_OK);
}

TEST(Fuzz, ScriptsEndWithAResultOrTheLanguagesError) {
    // Everything in the lambda runs on the small stack, the generator included, which is one more
    // reason to keep the depth limits in ScriptMaker low.
    orvtest::RunOnStack(orvvbs::kSmallestThreadStack, [] {
        orvtest::FuzzTarget target;
        target.name = "script";
        target.corpus = ORV_VBS_CORPUS;
        target.suiteCount = 300;
        // The corpus's doublings need time to reach their limits; generated scripts get little.
        target.run = [](const std::string& input, bool fromCorpus) { RunScript(input, fromCorpus ? 2000 : 100); };
        target.generate = [](std::mt19937_64& r, const std::vector<std::string>& corpus) {
            // A new maker each time, since its text and its counters carry on from call to call.
            std::string text = ScriptMaker(r).Make();
            // A third of the scripts are mutated: a corpus script below 4096 bytes, or else the
            // text just generated. The corpus must not be empty, as its size is the divisor.
            if (r() % 3 == 0) {
                const std::string& seed = corpus[r() % corpus.size()];
                text = Mutated(r, seed.size() < 4096 ? seed : text);
            }
            return text;
        };
        orvtest::RunFuzz(target);
    });
}

}  // namespace
}  // namespace vbstest
