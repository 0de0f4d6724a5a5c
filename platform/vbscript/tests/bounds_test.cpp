// Bounds of a run and of the compiler: time-out, recursion, nesting, and random input.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostObject.h"
#include "SmallStack.h"
#include "VbsBuiltin.h"

namespace vbstest {
namespace {

// A count of zero or less gives an empty text.
std::u16string Repeat(std::u16string_view s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The three scripts loop at module level, at module level under Resume Next, and in a procedure
// called from a loop under Resume Next. If the time-out were an ordinary error, Resume Next would
// step past it and the script would run on.
TEST(Bounds, TimeoutStopsAnEndlessLoopEvenUnderOnErrorResumeNext) {
    for (const char16_t* code : {u"Do : Loop", u"On Error Resume Next\nDo : Loop\nr = 1",
                                 u"On Error Resume Next\nSub S\n Do: x = x + 1: Loop\nEnd Sub\nDo: S: Loop"}) {
        SCOPED_TRACE(orvcom::ToUtf8(code));
        auto c = NewControl();
        // In milliseconds; long enough for the evaluations further down, which run under the same
        // setting.
        ASSERT_EQ(c->put_Timeout(200), S_OK);
        EXPECT_EQ(AddCode(c.Get(), code), E_ABORT);
        // Read before the Eval calls below, which are runs of their own on the same control.
        const ErrorView e = LastError(c.Get());
        EXPECT_EQ(e.number, E_ABORT);
        EXPECT_EQ(e.description, u"Script timed out");
        // In the second script r = 1 follows the loop, so an Empty r shows that nothing after the
        // loop was run.
        EXPECT_TRUE(IsEmpty(Eval(c.Get(), u"r")));
        // The next run has its own time.
        EXPECT_EQ(Show(Eval(c.Get(), u"1 + 1")), "2");
    }
}

// Both the outer loop and Spin have On Error Resume Next, and the inner run is started by the host
// through a second ExecuteStatement. The time-out has to end the inner run and then the outer loop
// too, or the outer one would call Host.Run for ever.
TEST(Bounds, TimeoutCoversHostCallsThatRunScriptsAgain) {
    auto c = NewControl();
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    ASSERT_EQ(c->AddObject(Bstr(u"Host").Get(), host.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(c->put_Timeout(200), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Sub Spin\n On Error Resume Next\n Do: Loop\nEnd Sub"), S_OK);
    // Enters the control that is already running. The lambda refers to c, so c must outlive any
    // call of the callback.
    raw->callback = [&] { return c->ExecuteStatement(Bstr(u"Spin").Get()); };
    EXPECT_EQ(AddCode(c.Get(), u"On Error Resume Next\nDo\n Host.Run\nLoop"), E_ABORT);
}

TEST(Bounds, UnboundedRecursionIsOutOfStackSpace) {
    auto c = NewControl();
    // F calls itself before it can return, so the depth grows until the engine refuses. x is never
    // assigned.
    EXPECT_TRUE(FAILED(AddCode(c.Get(), u"Function F(n)\n F = F(n + 1)\nEnd Function\nx = F(1)")));
    EXPECT_EQ(LastError(c.Get()).number, 28);
    EXPECT_EQ(LastError(c.Get()).description, u"Out of stack space");
    // Through host calls that run the script again.
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    ASSERT_EQ(c->AddObject(Bstr(u"Host").Get(), host.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Sub Again\n Host.Run\nEnd Sub"), S_OK);
    // Closes the circle: Again calls Host.Run, Invoke calls this callback, and ExecuteStatement
    // starts Again once more. Each round puts native frames of the engine and the host on the
    // stack besides the script's own.
    raw->callback = [&] { return c->ExecuteStatement(Bstr(u"Again").Get()); };
    // Just the failure is checked here, not its number, because the error passes through many
    // layers of host call on its way out.
    EXPECT_TRUE(FAILED(c->ExecuteStatement(Bstr(u"Again").Get())));
    // The engine is usable afterwards.
    EXPECT_EQ(Show(Eval(c.Get(), u"2 * 3")), "6");
}

TEST(Bounds, DeepNestingInSourceIsACompileError) {
    // Four ways to nest 10000 deep: parentheses, blocks, unary operators and call arguments. A
    // depth check missing from one of them would show up in its own text.
    const std::u16string parens = u"x = " + Repeat(u"(", 10000) + u"1" + Repeat(u")", 10000);
    const std::u16string ifs = Repeat(u"If True Then\n", 10000) + Repeat(u"End If\n", 10000);
    const std::u16string minus = u"x = " + Repeat(u"-", 10000) + u"1";
    const std::u16string calls = u"x = " + Repeat(u"f(", 10000) + Repeat(u")", 10000);
    // Pointers, because an initializer list of strings would copy these long texts.
    for (const std::u16string* code : {&parens, &ifs, &minus, &calls}) {
        auto c = NewControl();
        EXPECT_TRUE(FAILED(AddCode(c.Get(), *code)));
        const ErrorView e = LastError(c.Get());
        EXPECT_EQ(e.number, 28);
        // Error 28 is also what runaway recursion gives at run time. The source tells the two
        // apart: here the code was refused before any of it ran.
        EXPECT_EQ(e.source, u"VBScript compilation error");
        orvvbs::ScriptCheck check;
        // The check without a run must refuse what AddCode refuses.
        EXPECT_FALSE(orvvbs::CheckScriptCode(*code, check));
    }
    // Nesting well inside the limit compiles.
    auto c = NewControl();
    EXPECT_EQ(AddCode(c.Get(), u"x = " + Repeat(u"(", 50) + u"1" + Repeat(u")", 50)), S_OK);
}

// Random and mutated scripts: the compiler answers S_OK or an error, never crashes or hangs.
TEST(Bounds, FuzzedScriptsNeverCrashOrHang) {
    // Starting points for the even rounds. Each covers other parts of the grammar, so that small
    // edits land near valid code and get further into the compiler than random text would.
    static const char16_t* const corpus[] = {
        u"Function F(a, b)\n If a > b Then F = a Else F = b\nEnd Function\nx = F(1, 2)",
        u"Dim a(3)\nFor i = 0 To 3: a(i) = i * 2: Next\nFor Each v In a: s = s & v: Next",
        u"Select Case x\nCase 1, 2: y = \"a\"\nCase Else: y = \"b\"\nEnd Select",
        u"On Error Resume Next\nDo While i < 10\n i = i + 1\n If i = 5 Then Exit Do\nLoop",
        u"Sub S(ByVal a, ByRef b)\n b = a & \"x\" & #1/1/2000# & &HFF\nEnd Sub\nS 1, q",
        u"With o\n .Name = \"x\"\nEnd With\nSet p = Nothing\nReDim Preserve r(5)\nErase r",
        u"Const K = -5\nx = K ^ 2 Mod 3 \\ 1 Imp True Eqv False Xor Not 0 And 1 Or 2",
        u"While x < 3\n x = x + 1\nWend\ny = \"a\"\"b\" & [odd name] _\n & 1",
        u"Class C\n Private v\n Public Default Property Get P(i)\n P = v(i)\n End Property\n"
        u" Property Let P(i, x)\n v(i) = x\n End Property\n Sub Class_Initialize\n v = Array(1, 2)\n End Sub\n"
        u" Sub Class_Terminate\n Set o = Nothing\n End Sub\nEnd Class\nSet o = New C\no(1) = Me\nSet o.Other = o",
    };
    // Fragments joined without regard to grammar, in the odd rounds and as insertions in the even
    // ones. Unfinished tokens such as a lone quote, # or &H are there to reach the scanner's ends
    // of input.
    static const std::u16string_view pieces[] = {
        u"If ", u" Then ", u"Else", u"End If", u"For ", u" = ", u" To ", u"Next", u"Do", u"Loop", u"(",
        u")", u",", u"\"", u"#", u"&H", u"_\n", u"\n", u":", u".", u"Sub ", u"Function ", u"End Sub", u"x",
        u"1", u"Dim ", u"ReDim ", u"Preserve ", u"Set ", u"Call ", u"Case ", u"Select ", u"With ", u"'", u"[",
        u"Exit ", u"On Error Resume Next", u"\u00e9", u"\t", u"-", u"^", u"Not ",
        u"Class ", u"End Class", u"Property Get ", u"Property Let ", u"End Property", u"New ", u"Me", u"Default ",
        u"Public ", u"Private ",
    };
    // With a fixed seed the sequence is the same in every run, so a failing round can be repeated.
    // Taking rng() % n directly keeps it the same across libraries, whose distributions may
    // differ.
    std::mt19937 rng(20261218);
    auto c = NewControl();
    // Edited scripts may loop for ever. At 20 ms a round, 3000 rounds spend at most about a minute
    // waiting for time-outs.
    ASSERT_EQ(c->put_Timeout(20), S_OK);
    int compiled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        if (round % 2 == 0) {
            text = corpus[rng() % std::size(corpus)];
            const int edits = 1 + static_cast<int>(rng() % 6);
            // Between 1 and 6 edits, stopping once the text is empty, since rng() % text.size()
            // would then divide by zero.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = rng() % text.size();
                switch (rng() % 3) {
                    case 0:
                        // erase stops at the end of the text, so a count reaching past it is fine;
                        // `at` is always below the size.
                        text.erase(at, 1 + rng() % 5);
                        break;
                    case 1:
                        text.insert(at, pieces[rng() % std::size(pieces)]);
                        break;
                    default:
                        // Any value from 0 to 127, so NUL and control characters turn up inside
                        // scripts too.
                        text[at] = static_cast<char16_t>(rng() % 128);
                        break;
                }
            }
        } else {
            // From 0 to 39 pieces, so the empty script is among the inputs.
            const int n = static_cast<int>(rng() % 40);
            for (int i = 0; i < n; ++i)
                text += pieces[rng() % std::size(pieces)];
        }
        orvvbs::ScriptCheck check;
        const bool ok = orvvbs::CheckScriptCode(text, check);
        compiled += ok ? 1 : 0;
        // Scripts that compile are also run. The control is shared between rounds, so a script can
        // meet what earlier ones left behind until the next Reset.
        const HRESULT hr = ModuleOf(c.Get(), u"Fuzz")->AddCode(Bstr(text).Get());
        if (!ok) {
            // Checked in this direction alone: code that compiles may still fail or time out when
            // it runs.
            EXPECT_TRUE(FAILED(hr));
        }
        // True in rounds 499, 999 and so on up to 2999. The time-out is set again so that the
        // limit holds after Reset, whatever Reset does to it.
        if (round % 500 == 499) {
            ASSERT_EQ(c->Reset(), S_OK);
            ASSERT_EQ(c->put_Timeout(20), S_OK);
        }
    }
    // Guards the test itself: if every input were refused, nothing would have been run.
    EXPECT_GT(compiled, 0);
}

// Calls procedure `name` of Global with one argument, as a host passes it.
HRESULT RunWith(IScriptControl* c, std::u16string_view name, const VARIANT& arg, Variant* result) {
    // The new vector's elements are zeroed, that is Empty, which makes the first one a valid
    // target for VariantCopy.
    SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VariantCopy(static_cast<VARIANT*>(args->pvData), &arg);
    const HRESULT hr = ModuleOf(c, u"Global")->Run(Bstr(name).Get(), &args, result);
    // Frees the copy of the argument made above; `arg` still belongs to the caller.
    SafeArrayDestroy(args);
    return hr;
}

// The upper bound is lower + count - 1. For INT32_MIN and 0 that would be -2147483649, and for
// INT32_MAX and 2 it would be 2147483648; neither fits a Long.
Variant ArrayOf(VARTYPE vt, int32_t lower, uint32_t count) {
    Variant v;
    v.vt = VT_ARRAY | vt;
    v.parray = SafeArrayCreateVector(vt, lower, count);
    return v;
}

// Arrays a host made with bounds the language cannot make: empty at the lowest lower bound, or
// reaching past the largest Long. Walks count elements; a bound that is no Long is error 9.
TEST(Bounds, HostArraysWithExtremeBoundsAreWalkedByTheirCount) {
    // One small function per way of reading an array. The brackets in J and E make an empty result
    // visible as "[]".
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(), u"Function J(a)\n J = \"[\" & Join(a, \",\") & \"]\"\nEnd Function\n"
                               u"Function F(a)\n F = UBound(Filter(a, \"x\"))\nEnd Function\n"
                               u"Function E(a)\n For Each v In a: n = n & v & \";\": Next\n E = \"[\" & n & \"]\"\nEnd Function\n"
                               u"Function L(a)\n L = LBound(a)\nEnd Function\n"
                               u"Function U(a)\n U = UBound(a)\nEnd Function"),
              S_OK);
    // Expected texts for J, F, E and L. U has no column because it has to fail for every row.
    struct Row {
        Variant array;
        const char* join;
        const char* filter;
        const char* each;
        const char* lower;
    };
    // Two elements, at 2147483647 and one past it. A loop that counted the index up to the upper
    // bound would overflow after the first.
    Variant high = ArrayOf(VT_BSTR, INT32_MAX, 2);
    // The array takes over both strings and frees them when it is destroyed.
    static_cast<BSTR*>(high.parray->pvData)[0] = SysAllocString(u"x1");
    static_cast<BSTR*>(high.parray->pvData)[1] = SysAllocString(u"y");
    Row rows[] = {
        {ArrayOf(VT_VARIANT, INT32_MIN, 0), "[]", "-1", "[]", "-2147483648"},
        {ArrayOf(VT_BSTR, INT32_MIN, 0), "[]", "-1", "[]", "-2147483648"},
        {ArrayOf(VT_I4, INT32_MIN, 0), "[]", "-1", "[]", "-2147483648"},
        {std::move(high), "[x1,y]", "0", "[x1;y;]", "2147483647"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.join);
        Variant r;
        ASSERT_EQ(RunWith(c.Get(), u"J", row.array, &r), S_OK);
        EXPECT_EQ(Show(r), row.join);
        ASSERT_EQ(RunWith(c.Get(), u"F", row.array, &r), S_OK);
        // F gives the upper bound of the filtered array: -1 when nothing matches, 0 for the single
        // match "x1".
        EXPECT_EQ(Show(r), row.filter);
        ASSERT_EQ(RunWith(c.Get(), u"E", row.array, &r), S_OK);
        EXPECT_EQ(Show(r), row.each);
        ASSERT_EQ(RunWith(c.Get(), u"L", row.array, &r), S_OK);
        EXPECT_EQ(Show(r), row.lower);
        // The upper bound cannot be given as a Long, so UBound must fail although the walks above
        // succeed.
        EXPECT_TRUE(FAILED(RunWith(c.Get(), u"U", row.array, &r)));
        EXPECT_EQ(LastError(c.Get()).number, 9);
    }
}

// An array that cannot exist is error 7 (too large) or 9 (a bound below -1), never an attempt.
TEST(Bounds, ArraysPastTheSizeLimitAreOutOfMemory) {
    // The two-dimensional row tests the product: neither bound is large, but 100001 * 100001 is
    // over ten thousand million elements. The Preserve rows take the path that enlarges an
    // existing array.
    const struct {
        const char16_t* code;
        int32_t number;
    } cases[] = {
        {u"Dim a(2147483647)", 7},
        {u"ReDim a(2147483647)", 7},
        {u"Dim a(100000, 100000)", 7},
        {u"ReDim a(3): ReDim Preserve a(2147483647)", 7},
        {u"ReDim a(3): ReDim Preserve a(20000000)", 7},
        {u"ReDim a(-2)", 9},
        {u"ReDim a(3, 3): ReDim Preserve a(3, -2)", 9},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(orvcom::ToUtf8(row.code));
        auto c = NewControl();
        EXPECT_TRUE(FAILED(AddCode(c.Get(), row.code)));
        EXPECT_EQ(LastError(c.Get()).number, row.number);
    }
    auto c = NewControl();
    // A bound of -1 is the lowest allowed and makes an empty array, which Preserve can then
    // enlarge. This marks the accepted side next to the -2 rows above.
    EXPECT_EQ(AddCode(c.Get(), u"ReDim a(-1): n = UBound(a)\nReDim Preserve a(100000): m = UBound(a)"), S_OK);
    EXPECT_EQ(Show(Eval(c.Get(), u"n & \"/\" & m")), "-1/100000");
}

// `terms` counts operands, so `next` is added terms - 1 times: "1" with " - 1" and 100000 terms
// gives 1 - 99999 = -99998.
std::u16string Chain(std::u16string_view first, std::u16string_view next, int terms) {
    std::u16string out(first);
    for (int i = 1; i < terms; ++i)
        out += next;
    return out;
}

// Operator chains of any length and nesting up to the bound run on the smallest thread stack the
// engine is given, to a result or error 28, in both builds.
TEST(Bounds, LongChainsAndDeepNestingFitTheSmallestStack) {
    // Every level of precedence inside every parenthesis, as deep as the bound allows.
    std::u16string nested = u"1";
    // Each level gives -2 whatever is inside: 1 ^ n is 1, 1 Mod 1 is 0, 1 + 0 is 1, 1 & 1 is "11",
    // 1 = "11" is False, 1 And 0 is 0, 1 Or 0 is 1, 1 Xor 1 is 0, 1 Eqv 0 is -2, and 1 Imp -2 is
    // -2.
    for (int i = 0; i < orvvbs::kMaxNesting - 2; ++i)
        nested = u"1 Imp 1 Eqv 1 Xor 1 Or 1 And 1 = 1 & 1 + 1 Mod 1 \\ 1 * 1 ^ (" + nested + u")";
    std::u16string blocks;
    // The condition is true at every level, 1 + 6 = 7, so the innermost x = 1 is reached. Its two
    // pairs of parentheses nest inside the blocks.
    for (int i = 0; i < orvvbs::kMaxNesting - 4; ++i)
        blocks += u"If (1 + (2 * 3)) = 7 Then\n";
    blocks += u"x = 1\n";
    for (int i = 0; i < orvvbs::kMaxNesting - 4; ++i)
        blocks += u"End If\n";
    std::u16string parens = u"1";
    for (int i = 0; i < orvvbs::kMaxNesting - 2; ++i)
        parens = u"(" + parens + u")";
    // The last two rows recurse without end, one through plain calls and one through Eval, which
    // compiles and runs anew at each level. Their null value asks for error 28.
    const struct {
        std::u16string code;
        const char* value;  // of x, or null for error 28
        bool orOutOfStack = false;  // error 28 instead is sound too: a stack that ran low, caught
    } cases[] = {
        {u"x = " + Chain(u"1", u" + 1", 100000), "100000"},
        {u"x = Len(" + Chain(u"\"a\"", u" & \"a\"", 100000) + u")", "100000"},
        {u"x = " + Chain(u"2", u" ^ 1", 100000), "2"},
        {u"x = " + Chain(u"1", u" _\n - 1", 100000), "-99998"},
        {u"x = " + Chain(u"(1 < 2)", u" And (1 < 2)", 100000), "True"},
        {u"x = 1: x = " + Chain(u"x", u" * 1", 100000), "1"},
        {u"x = " + parens, "1"},
        {u"x = (" + nested + u")", "-2", true},
        {blocks, "1"},
        {u"Function F(n)\n F = F(n + 1)\nEnd Function\nx = F(1)", nullptr},
        {u"Function G(n)\n G = Eval(\"G(n + 1)\")\nEnd Function\nx = G(1)", nullptr},
    };
    for (const auto& row : cases) {
        // The control is created inside the lambda, so compiling, running and evaluating all
        // happen on the small stack.
        orvtest::RunOnStack(orvvbs::kSmallestThreadStack, [&] {
            // Cut to 60 units, as the rows run to hundreds of thousands.
            SCOPED_TRACE(orvcom::ToUtf8(row.code.substr(0, 60)));
            auto c = NewControl();
            const HRESULT hr = AddCode(c.Get(), row.code);
            if (!row.value || (row.orOutOfStack && FAILED(hr))) {
                EXPECT_TRUE(FAILED(hr));
                EXPECT_EQ(LastError(c.Get()).number, 28);
                // Leaves the lambda alone; the loop goes on with the next row. The same holds for
                // the ASSERT below.
                return;
            }
            ASSERT_EQ(hr, S_OK) << orvcom::ToUtf8(LastError(c.Get()).source);
            EXPECT_EQ(Show(Eval(c.Get(), u"x")), row.value);
        });
    }
}

// Long built-ins watch the time-out as they work: a run ends soon after its Timeout, with the
// time-out error, or with the size limit's error where a value would pass it. The margin is for a
// loaded machine and the sanitizer build.
TEST(Bounds, TimeoutEndsLongBuiltinsSoonAfterItsSetting) {
    // Two kinds of row: a single script whose work grows until a limit stops it, and endless loops
    // over built-ins on four million units, where the time is spent inside the built-ins and not
    // between statements. In the lookahead rows each of 200000 matches scans the rest of the text,
    // some 20 thousand million steps in all.
    const struct {
        int32_t timeoutMs;
        const char16_t* code;
    } cases[] = {
        {1500, u"s = \"a\"\nFor i = 1 To 33: s = s & s: Next"},
        {1500, u"s = \"a\"\nFor i = 1 To 31: s = Replace(s, \"a\", \"aa\"): Next"},
        {500, u"s = Space(4000000)\nDo: t = Replace(s, \" \", \"ab\"): Loop"},
        {500, u"s = Space(4000000)\nDo: t = UCase(s) & LCase(s): Loop"},
        {500, u"s = Space(4000000)\nDo: t = s: If t = s Then n = InStr(s, \"x\")\nLoop"},
        {500, u"s = Space(4000000)\nDo: a = Split(s, \" \"): Loop"},
        {500, u"ReDim a(1000000)\nDo: b = a: t = Join(a, \"x\"): f = Filter(a, \"\"): Loop"},
        {500, u"Set re = New RegExp: re.Global = True: re.Pattern = \" \"\ns = Space(4000000)\n"
              u"Do: t = re.Replace(s, \"ab\"): n = re.Test(s): Loop"},
        {500, u"On Error Resume Next\ns = String(4000000, \"x\")\nDo: t = String(4000000, \"y\") & Space(4000000): Loop"},
        // One-unit matches, each of which looks through the rest of the text first.
        {1500, u"Set re = New RegExp: re.Global = True: re.Pattern = \"a(?=[^z]*$)\"\ns = String(200000, \"a\")\n"
               u"t = re.Replace(s, \"b\")"},
        {1500, u"Set re = New RegExp: re.Global = True: re.Pattern = \"a(?=[^z]*$)\"\ns = String(200000, \"a\")\n"
               u"n = re.Execute(s).Count"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(orvcom::ToUtf8(row.code));
        auto c = NewControl();
        ASSERT_EQ(c->put_Timeout(row.timeoutMs), S_OK);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(FAILED(AddCode(c.Get(), row.code)));
        const auto took = std::chrono::steady_clock::now() - start;
        const int32_t number = LastError(c.Get()).number;
        // 14 is "Out of string space", which the growing texts may reach before their time is up.
        EXPECT_TRUE(number == E_ABORT || number == 14) << number;
        // 500 ms allows 4 seconds and 1500 ms allows 6.
        EXPECT_LT(took, std::chrono::milliseconds(2 * row.timeoutMs + 3000));
    }
    // The size limit: one unit more than a text may hold is refused at once.
    auto c = NewControl();
    EXPECT_TRUE(FAILED(AddCode(c.Get(), u"s = Space(" + orvcom::FromUtf8(std::to_string(orvvbs::kMaxTextUnits + 1)) + u")")));
    EXPECT_EQ(LastError(c.Get()).number, 14);
    EXPECT_EQ(LastError(c.Get()).description, u"Out of string space");
}

// A host call the engine cannot interrupt, made again and again: the time-out is noticed after the
// call that passes it, not a thousand calls later.
TEST(Bounds, TimeoutEndsALoopOfSlowHostCalls) {
    auto c = NewControl();
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    // At 20 ms a call, the limit of 300 ms is passed after about 15 calls. Looking at the clock
    // once in a thousand calls would take 20 seconds, far beyond the 600 ms allowed below.
    raw->callback = [] {
        // Busy for 20 ms, as a host's own work is.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        return S_OK;
    };
    ASSERT_EQ(c->AddObject(Bstr(u"Host").Get(), host.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(c->put_Timeout(300), S_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AddCode(c.Get(), u"On Error Resume Next\nDo\n Host.Run\nLoop"), E_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

// Code that changes what it is reading: the engine reads the current value, never a stale one.
TEST(Bounds, IndicesThatChangeTheArrayAndManyLocals) {
    auto c = NewControl();
    // Evaluating the index replaces the array it is about to index. An engine that took hold of
    // `a` before calling Shrink would read "old" or freed memory; the element has to be looked up
    // afterwards.
    ASSERT_EQ(AddCode(c.Get(), u"ReDim a(2): a(0) = \"old\"\n"
                               u"Function Shrink()\n ReDim a(0): a(0) = \"new\": Shrink = 0\nEnd Function\n"
                               u"r = a(Shrink())"),
              S_OK);
    EXPECT_EQ(Show(Eval(c.Get(), u"r")), "new");
    std::u16string many = u"Function Many()\n";
    // Declares v0 to v999, each set to its own number, so v999 + v1 is 1000. Locals sharing a slot
    // would change the sum.
    for (int i = 0; i < 1000; ++i)
        many += u"Dim v" + orvcom::FromUtf8(std::to_string(i)) + u": v" + orvcom::FromUtf8(std::to_string(i)) +
                u" = " + orvcom::FromUtf8(std::to_string(i)) + u"\n";
    many += u"Many = v999 + v1\nEnd Function";
    ASSERT_EQ(AddCode(c.Get(), many), S_OK);
    EXPECT_EQ(Show(Eval(c.Get(), u"Many()")), "1000");
}

// Engines on different threads share nothing mutable: each gets its own answers.
TEST(Bounds, EnginesOnSeveralThreadsRunIndependently) {
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<std::string> results(4);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([t, &results] {
            auto c = NewControl();
            const std::u16string code = u"Function Fib(n)\n If n < 2 Then Fib = n Else Fib = Fib(n - 1) + Fib(n - 2)\n"
                                        u"End Function\nk = " +
                                        orvcom::FromUtf8(std::to_string(t)) + u"\nr = Fib(12 + k) & \"/\" & Len(\"abc\")";
            // On failure the element stays empty, and the comparison at the end reports it.
            if (AddCode(c.Get(), code) == S_OK)
                results[static_cast<size_t>(t)] = Show(Eval(c.Get(), u"r"));
        });
    }
    // All threads must have finished before results is read, and a std::thread destroyed unjoined
    // would end the process.
    for (auto& th : threads)
        th.join();
    // Fib of 12, 13, 14 and 15, one per thread. The differing k would reveal an engine that saw
    // another's variables.
    EXPECT_EQ(results, (std::vector<std::string>{"144/3", "233/3", "377/3", "610/3"}));
}

}  // namespace
}  // namespace vbstest
