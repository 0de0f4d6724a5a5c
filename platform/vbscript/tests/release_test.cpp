// Letting go of values: code that a release runs (Class_Terminate) finds every container and variable
// in a consistent state, and values inside values, however deep, are copied and released without
// deep recursion.
#include <gtest/gtest.h>

#include "HostObject.h"
#include "SmallStack.h"

namespace vbstest {
namespace {

// A class whose Class_Terminate runs `body` (code of the prelude's Terminator).
std::u16string Terminator(std::u16string_view body) {
    return u"Class T\n Sub Class_Terminate\n " + std::u16string(body) + u"\n End Sub\nEnd Class\n";
}

// Re-entrant releases: a container or variable is detached from its old contents before they are
// released, so a terminator that changes the same container again releases nothing twice.
TEST(Release, TerminatorsThatChangeTheContainerBeingReleased) {
    const struct {
        std::u16string code;
        const char16_t* expr;
        const char* value;
    } cases[] = {
        // ReDim Preserve drops an element whose terminator redims the same array.
        {Terminator(u"ReDim arr(0): arr(0) = \"again\"") +
             u"ReDim arr(1)\nSet arr(1) = New T\nReDim Preserve arr(0)",
         u"UBound(arr) & arr(0)", "0again"},
        {Terminator(u"n = UBound(arr)") + u"Dim n\nReDim arr(2)\nSet arr(2) = New T\nReDim arr(5)",
         u"n & UBound(arr)", "55"},
        {Terminator(u"arr(0) = 7") + u"Dim arr(1)\nSet arr(0) = New T\nErase arr", u"IsEmpty(arr(0))",
         "False"},
        {Terminator(u"Set arr(0) = Nothing") + u"Dim arr(1)\nSet arr(0) = New T\nSet arr(0) = New T",
         u"TypeName(arr(0))", "Nothing"},
        // RemoveAll, Remove and an item replaced while a terminator empties the same Dictionary.
        {Terminator(u"d.RemoveAll") + u"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", New "
                                      u"T\nd.Add \"b\", New T\nd.RemoveAll",
         u"d.Count", "0"},
        {Terminator(u"d.Remove \"a\"") +
             u"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", New T\nd.Add \"b\", 2\n"
             u"On Error Resume Next\nd.Remove \"a\"",
         u"d.Count & d.Exists(\"a\") & d(\"b\")", "1False2"},
        {Terminator(u"d.RemoveAll: d(\"z\") = 9") +
             u"Set d = CreateObject(\"Scripting.Dictionary\")\nSet d(\"a\") = New T\nd(\"a\") = 1",
         u"d.Count & \"/\" & d(\"z\")", "1/9"},
        // A variable assigned again by a terminator that its old value's release runs.
        {Terminator(u"Set g = Nothing") +
             u"Class Outer\n Public child\n Sub Class_Initialize\n  Set child = New T\n End Sub\nEnd Class\n"
             u"Set g = New Outer\nSet g = New Outer",
         u"TypeName(g)", "Nothing"},
        {Terminator(u"g = 5") + u"Set g = New T\nSet g = New T", u"g", "5"},
        {Terminator(u"Set h = New T2: n = n + 1") +
             u"Class T2\nEnd Class\nDim n\nSet h = New T\nSet h = Nothing",
         u"TypeName(h) & n", "T21"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(orvcom::ToUtf8(row.code));
        auto c = NewControl();
        ASSERT_EQ(AddCode(c.Get(), row.code), S_OK) << orvcom::ToUtf8(LastError(c.Get()).description);
        EXPECT_EQ(Show(Eval(c.Get(), row.expr)), row.value);
    }
}

constexpr int kDeep = 100000;

// A host's array of arrays kDeep levels deep (each level one element holding the next).
Variant NestedArray(int depth) {
    Variant v;
    for (int i = 0; i < depth; ++i) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        *static_cast<VARIANT*>(sa->pvData) = v.Detach();
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = sa;
    }
    return v;
}

// Deep values on the smallest stack: a host's nested array assigned, copied and cleared by a script,
// and chains of Dictionaries and of script objects each holding the next.
TEST(Release, DeepValuesAreCopiedAndLetGoWithoutRecursion) {
    orvtest::RunOnStack(orvvbs::kSmallestThreadStack, [] {
        auto c = NewControl();
        ASSERT_EQ(AddCode(c.Get(),
                          u"Function Copy(a)\n Dim b, k\n b = a\n k = b\n b = Empty\n"
                          u" Copy = UBound(k) & IsArray(k(0)(0))\nEnd Function"),
                  S_OK);
        Variant nested = NestedArray(kDeep);
        SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        static_cast<VARIANT*>(args->pvData)->vt = VT_BYREF | VT_VARIANT;
        static_cast<VARIANT*>(args->pvData)->pvarVal = &nested;
        Variant r;
        EXPECT_EQ(ModuleOf(c.Get(), u"Global")->Run(Bstr(u"Copy").Get(), &args, &r), S_OK);
        SafeArrayDestroy(args);
        EXPECT_EQ(Show(r), "0True");
        Variant copy;
        EXPECT_EQ(VariantCopy(&copy, &nested), S_OK);
        EXPECT_EQ(VariantClear(&nested), S_OK);
        EXPECT_EQ(VariantClear(&copy), S_OK);

        const std::u16string chains =
            u"Dim gone\nClass Node\n Public nx\nEnd Class\n"
            u"Class Counted\n Public nx\n Sub Class_Terminate\n  gone = gone + 1\n End Sub\nEnd Class\n"
            u"Set d = Nothing\nFor i = 1 To 100000\n Set n = CreateObject(\"Scripting.Dictionary\")\n"
            u" n.Add \"next\", d\n Set d = n\nNext\nSet n = Nothing\nSet d = Nothing\n"
            u"Set o = Nothing\nFor i = 1 To 100000\n Set p = New Node\n Set p.nx = o\n Set o = p\nNext\n"
            u"Set p = Nothing\nSet o = Nothing\n"
            u"For i = 1 To 100000\n Set p = New Counted\n Set p.nx = o\n Set o = p\nNext\n"
            u"Set p = Nothing\nSet o = Nothing";
        ASSERT_EQ(AddCode(c.Get(), chains), S_OK) << orvcom::ToUtf8(LastError(c.Get()).description);
        EXPECT_EQ(Show(Eval(c.Get(), u"gone")), "100000");
    });
}

}  // namespace
}  // namespace vbstest
