// Bounds of a run and of the compiler: time-out, recursion, nesting, and random input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostObject.h"

namespace vbstest {
namespace {

std::u16string Repeat(std::u16string_view s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(Bounds, TimeoutStopsAnEndlessLoopEvenUnderOnErrorResumeNext) {
    for (const char16_t* code : {u"Do : Loop", u"On Error Resume Next\nDo : Loop\nr = 1",
                                 u"On Error Resume Next\nSub S\n Do: x = x + 1: Loop\nEnd Sub\nDo: S: Loop"}) {
        SCOPED_TRACE(orvcom::ToUtf8(code));
        auto c = NewControl();
        ASSERT_EQ(c->put_Timeout(200), S_OK);
        EXPECT_EQ(AddCode(c.Get(), code), E_ABORT);
        const ErrorView e = LastError(c.Get());
        EXPECT_EQ(e.number, E_ABORT);
        EXPECT_EQ(e.description, u"Script timed out");
        EXPECT_TRUE(IsEmpty(Eval(c.Get(), u"r")));
        // The next run has its own time.
        EXPECT_EQ(Show(Eval(c.Get(), u"1 + 1")), "2");
    }
}

TEST(Bounds, TimeoutCoversHostCallsThatRunScriptsAgain) {
    auto c = NewControl();
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    ASSERT_EQ(c->AddObject(Bstr(u"Host").Get(), host.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(c->put_Timeout(200), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Sub Spin\n On Error Resume Next\n Do: Loop\nEnd Sub"), S_OK);
    raw->callback = [&] { return c->ExecuteStatement(Bstr(u"Spin").Get()); };
    EXPECT_EQ(AddCode(c.Get(), u"On Error Resume Next\nDo\n Host.Run\nLoop"), E_ABORT);
}

TEST(Bounds, UnboundedRecursionIsOutOfStackSpace) {
    auto c = NewControl();
    EXPECT_TRUE(FAILED(AddCode(c.Get(), u"Function F(n)\n F = F(n + 1)\nEnd Function\nx = F(1)")));
    EXPECT_EQ(LastError(c.Get()).number, 28);
    EXPECT_EQ(LastError(c.Get()).description, u"Out of stack space");
    // Through host calls that run the script again.
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    ASSERT_EQ(c->AddObject(Bstr(u"Host").Get(), host.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Sub Again\n Host.Run\nEnd Sub"), S_OK);
    raw->callback = [&] { return c->ExecuteStatement(Bstr(u"Again").Get()); };
    EXPECT_TRUE(FAILED(c->ExecuteStatement(Bstr(u"Again").Get())));
    // The engine is usable afterwards.
    EXPECT_EQ(Show(Eval(c.Get(), u"2 * 3")), "6");
}

TEST(Bounds, DeepNestingInSourceIsACompileError) {
    const std::u16string parens = u"x = " + Repeat(u"(", 10000) + u"1" + Repeat(u")", 10000);
    const std::u16string ifs = Repeat(u"If True Then\n", 10000) + Repeat(u"End If\n", 10000);
    const std::u16string minus = u"x = " + Repeat(u"-", 10000) + u"1";
    const std::u16string calls = u"x = " + Repeat(u"f(", 10000) + Repeat(u")", 10000);
    for (const std::u16string* code : {&parens, &ifs, &minus, &calls}) {
        auto c = NewControl();
        EXPECT_TRUE(FAILED(AddCode(c.Get(), *code)));
        const ErrorView e = LastError(c.Get());
        EXPECT_EQ(e.number, 28);
        EXPECT_EQ(e.source, u"VBScript compilation error");
        orvvbs::ScriptCheck check;
        EXPECT_FALSE(orvvbs::CheckScriptCode(*code, check));
    }
    // Nesting well inside the limit compiles.
    auto c = NewControl();
    EXPECT_EQ(AddCode(c.Get(), u"x = " + Repeat(u"(", 50) + u"1" + Repeat(u")", 50)), S_OK);
}

// Random and mutated scripts: the compiler answers S_OK or an error, never crashes or hangs.
TEST(Bounds, FuzzedScriptsNeverCrashOrHang) {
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
    static const std::u16string_view pieces[] = {
        u"If ", u" Then ", u"Else", u"End If", u"For ", u" = ", u" To ", u"Next", u"Do", u"Loop", u"(",
        u")", u",", u"\"", u"#", u"&H", u"_\n", u"\n", u":", u".", u"Sub ", u"Function ", u"End Sub", u"x",
        u"1", u"Dim ", u"ReDim ", u"Preserve ", u"Set ", u"Call ", u"Case ", u"Select ", u"With ", u"'", u"[",
        u"Exit ", u"On Error Resume Next", u"\u00e9", u"\t", u"-", u"^", u"Not ",
        u"Class ", u"End Class", u"Property Get ", u"Property Let ", u"End Property", u"New ", u"Me", u"Default ",
        u"Public ", u"Private ",
    };
    std::mt19937 rng(20261218);
    auto c = NewControl();
    ASSERT_EQ(c->put_Timeout(20), S_OK);
    int compiled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        if (round % 2 == 0) {
            text = corpus[rng() % std::size(corpus)];
            const int edits = 1 + static_cast<int>(rng() % 6);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = rng() % text.size();
                switch (rng() % 3) {
                    case 0:
                        text.erase(at, 1 + rng() % 5);
                        break;
                    case 1:
                        text.insert(at, pieces[rng() % std::size(pieces)]);
                        break;
                    default:
                        text[at] = static_cast<char16_t>(rng() % 128);
                        break;
                }
            }
        } else {
            const int n = static_cast<int>(rng() % 40);
            for (int i = 0; i < n; ++i)
                text += pieces[rng() % std::size(pieces)];
        }
        orvvbs::ScriptCheck check;
        const bool ok = orvvbs::CheckScriptCode(text, check);
        compiled += ok ? 1 : 0;
        const HRESULT hr = ModuleOf(c.Get(), u"Fuzz")->AddCode(Bstr(text).Get());
        if (!ok) {
            EXPECT_TRUE(FAILED(hr));
        }
        if (round % 500 == 499) {
            ASSERT_EQ(c->Reset(), S_OK);
            ASSERT_EQ(c->put_Timeout(20), S_OK);
        }
    }
    EXPECT_GT(compiled, 0);
}

// Code that changes what it is reading: the engine reads the current value, never a stale one.
TEST(Bounds, IndicesThatChangeTheArrayAndManyLocals) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(), u"ReDim a(2): a(0) = \"old\"\n"
                               u"Function Shrink()\n ReDim a(0): a(0) = \"new\": Shrink = 0\nEnd Function\n"
                               u"r = a(Shrink())"),
              S_OK);
    EXPECT_EQ(Show(Eval(c.Get(), u"r")), "new");
    std::u16string many = u"Function Many()\n";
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
    std::vector<std::string> results(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &results] {
            auto c = NewControl();
            const std::u16string code = u"Function Fib(n)\n If n < 2 Then Fib = n Else Fib = Fib(n - 1) + Fib(n - 2)\n"
                                        u"End Function\nk = " +
                                        orvcom::FromUtf8(std::to_string(t)) + u"\nr = Fib(12 + k) & \"/\" & Len(\"abc\")";
            if (AddCode(c.Get(), code) == S_OK)
                results[static_cast<size_t>(t)] = Show(Eval(c.Get(), u"r"));
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(results, (std::vector<std::string>{"144/3", "233/3", "377/3", "610/3"}));
}

}  // namespace
}  // namespace vbstest
