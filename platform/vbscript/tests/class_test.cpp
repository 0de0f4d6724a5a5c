// Classes scripts define: members, properties, the default member, Me and New, the order of
// Class_Initialize and Class_Terminate, errors inside class code, and instances the host calls.
#include <gtest/gtest.h>

#include "HostObject.h"

namespace vbstest {
namespace {

// A class most cases use: a public field, a private one behind a property, a default member.
constexpr const char16_t* kCounter =
    u"Class Counter\n"
    u"  Public Name\n"
    u"  Private count_\n"
    u"  Private items(2)\n"
    u"  Public Default Property Get Item(i)\n"
    u"    Item = items(i)\n"
    u"  End Property\n"
    u"  Public Property Let Item(i, v)\n"
    u"    items(i) = v\n"
    u"  End Property\n"
    u"  Public Property Get Count\n"
    u"    Count = count_\n"
    u"  End Property\n"
    u"  Public Property Let Count(v)\n"
    u"    If v < 0 Then Exit Property\n"
    u"    count_ = v\n"
    u"  End Property\n"
    u"  Public Function Add(n)\n"
    u"    Count = Count + n\n"
    u"    Add = Me.Count\n"
    u"  End Function\n"
    u"  Sub Twice(ByRef n)\n"
    u"    n = n * 2\n"
    u"    Bump\n"
    u"  End Sub\n"
    u"  Private Sub Bump\n"
    u"    count_ = count_ + 100\n"
    u"  End Sub\n"
    u"  Function Self\n"
    u"    Set Self = Me\n"
    u"  End Function\n"
    u"End Class\n";

TEST(Classes, MembersPropertiesAndTheDefaultMember) {
    static const SnippetCase cases[] = {
        {u"Set c = New Counter", u"TypeName(c) & \"|\" & IsObject(c) & \"|\" & VarType(c)", VT_BSTR,
         "Counter|True|9"},
        {u"Set c = New Counter\nc.Name = \"n\"", u"c.Name", VT_BSTR, "n"},
        {u"Set c = New Counter", u"IsEmpty(c.Count)", VT_BOOL, "True"},
        {u"Set c = New Counter\nc.Count = 5\nc.Count = -1", u"c.Count", VT_I2, "5"},
        {u"Set c = New Counter\nx = c.Add(2)\nx = c.Add(3)", u"x", VT_I2, "5"},
        {u"Set c = New Counter\nn = 4\nc.Twice n", u"n & \"|\" & c.Count", VT_BSTR, "8|100"},
        {u"Set c = New Counter\nn = 4\nc.Twice (n)", u"n", VT_I2, "4"},
        {u"Set c = New Counter\nc(1) = \"one\"\nc.Item(2) = 2", u"c(1) & c.Item(2)", VT_BSTR, "one2"},
        {u"Class Named\n Public Default Property Get Text\n Text = \"t\"\n End Property\nEnd Class\n"
         u"Set t = New Named\nx = t",
         u"x & \"|\" & t & \"|\" & (t = \"t\")", VT_BSTR, "t|t|True"},
        {u"Set c = New Counter\nc(0) = 7", u"c(0) + 1", VT_I2, "8"},
        {u"Set c = New Counter\nSet d = c.Self", u"d Is c", VT_BOOL, "True"},
        {u"Set c = New Counter\nSet d = New Counter", u"d Is c", VT_BOOL, "False"},
        {u"Set c = New Counter\nWith c\n.Count = 3\nx = .Add(1)\nEnd With", u"x", VT_I2, "4"},
        // A field holding an object, and a class used by another class.
        {u"Class Box\n Public Inner\n Sub Class_Initialize\n Set Inner = New Counter\n End Sub\nEnd Class\n"
         u"Set b = New Box\nb.Inner.Count = 9",
         u"b.Inner.Count", VT_I2, "9"},
        {u"Class Holder\n Private o\n Property Set Obj(v)\n Set o = v\n End Property\n"
         u" Property Get Obj\n Set Obj = o\n End Property\nEnd Class\n"
         u"Set h = New Holder\nSet c = New Counter\nSet h.Obj = c",
         u"h.Obj Is c", VT_BOOL, "True"},
        {u"Class Grid\n Public cells(1, 2)\nEnd Class\nSet g = New Grid\ng.cells(1, 2) = 5", u"g.cells(1, 2) & UBound(g.cells, 2)",
         VT_BSTR, "52"},
        // A module procedure and a class member of one name: inside the class the member wins.
        {u"Function Add(n)\nAdd = -1\nEnd Function\nSet c = New Counter", u"c.Add(1) & Add(1)", VT_BSTR, "1-1"},
        {u"Set c = New Counter\nx = TypeName(New Counter)", u"x", VT_BSTR, "Counter"},
        {u"property = 2\nClass P\n Public property\nEnd Class\nSet o = New P\no.property = property", u"o.Property",
         VT_I2, "2"},
        // Execute inside a method sees the class's members by name.
        {u"Class E\n Private v\n Function Run(s)\n  Execute s\n  Run = v\n End Function\n Function Twice(n)\n"
         u"  Twice = n * 2\n End Function\nEnd Class\nSet ex = New E",
         u"ex.Run(\"v = Twice(4) + Me.Twice(1)\")", VT_I2, "10"},
        // Me as a statement calls the instance's default member, as an object variable does.
        {u"Class Hitter\n Public hits\n Public Default Sub Hit\n  hits = hits + 1\n End Sub\n Sub Go\n  Me\n"
         u"  Call Me\n End Sub\nEnd Class\nSet h = New Hitter\nh.Go",
         u"h.hits", VT_I2, "2"},
        {u"", u"TypeName(CreateObject(\"Scripting.Dictionary\")) & \"|\" & "
              u"TypeName(CreateObject(\"VBScript.RegExp\")) & \"|\" & TypeName(GetRef(\"F\"))",
         VT_BSTR, "Dictionary|IRegExp2|Object"},
    };
    RunSnippets(cases, std::size(cases), std::u16string(kCounter) + u"Function F\nEnd Function\n");
}

// Each Initialize and Terminate appends to a log the host keeps, so Reset can be seen too.
TEST(Classes, InitializeAndTerminateOrder) {
    constexpr const char16_t* kLogged =
        u"Class T\n"
        u"  Public Id\n"
        u"  Public Other\n"
        u"  Sub Class_Initialize\n"
        u"    n = Host(\"n\") + 1 : Host(\"n\") = n : Id = n\n"
        u"    Host(\"log\") = Host(\"log\") & \"I\" & Id & \" \"\n"
        u"  End Sub\n"
        u"  Sub Class_Terminate\n"
        u"    Host(\"log\") = Host(\"log\") & \"T\" & Id & \" \"\n"
        u"  End Sub\n"
        u"End Class\n"
        u"Sub Mark(s)\n"
        u"  Host(\"log\") = Host(\"log\") & s & \" \"\n"
        u"End Sub\n";
    struct Order {
        const char16_t* code;
        bool reset;
        const char* log;
    };
    static const Order cases[] = {
        {u"Set a = New T\nMark \"a\"", false, "I1 a "},
        {u"Set a = New T\nSet a = Nothing\nMark \"a\"", false, "I1 T1 a "},
        {u"Set a = New T\nSet b = a\nSet a = Nothing\nMark \"a\"\nSet b = Nothing", false, "I1 a T1 "},
        // Reassignment: the new object is initialised before the old one ends.
        {u"Set a = New T\nSet a = New T\nMark \"a\"", false, "I1 I2 T1 a "},
        {u"Sub P\n  Dim x\n  Set x = New T\n  Mark \"in\"\nEnd Sub\nP\nMark \"out\"", false, "I1 in T1 out "},
        {u"x = New T", false, "I1 T1 "},  // a plain assignment reads the default member: error 438
        {u"Set a = New T\nMark \"a\"", true, "I1 a T1 "},
        // A cycle is freed at Reset without its Terminate; the one held by a variable still ends.
        {u"Set a = New T\nSet b = New T\nSet a.Other = b\nSet b.Other = a\nSet a = Nothing\nSet b = Nothing\n"
         u"Set c = New T\nMark \"a\"",
         true, "I1 I2 I3 a T3 "},
        {u"Set a = New T\nSet a.Other = a\nSet a = Nothing\nMark \"a\"", false, "I1 a "},
    };
    for (const Order& c : cases) {
        SCOPED_TRACE(orvcom::ToUtf8(c.code));
        orvcom::Object<HostObject>* host = nullptr;
        auto keep = MakeHost(&host);
        host->values[u"n"] = Variant::I4(0);
        host->values[u"log"] = Variant::Str(u"");
        auto control = NewControl();
        ASSERT_EQ(control->AddObject(Bstr(u"Host").Get(), host, VARIANT_FALSE), S_OK);
        AddCode(control.Get(), std::u16string(kLogged) + u"On Error Resume Next\n" + c.code);
        if (c.reset) {
            ASSERT_EQ(control->Reset(), S_OK);
        }
        EXPECT_EQ(orvcom::ToUtf8(orvcom::BstrView(host->values[u"log"].bstrVal)), c.log);
    }
}

struct ErrorCase {
    const char16_t* code;
    int32_t number;
    int32_t line;
    const char* text;
};

TEST(Classes, ErrorsCarryTheirNumberAndPlace) {
    static const ErrorCase cases[] = {
        // Run-time errors inside class code are reported where they happen.
        {u"Class C\n Function F(x)\n  F = 1 / x\n End Function\nEnd Class\nSet o = New C\ny = o.F(0)", 11, 3,
         "  F = 1 / x"},
        {u"Class C\n Sub Class_Initialize\n  Err.Raise 5\n End Sub\nEnd Class\nSet o = New C", 5, 3, "  Err.Raise 5"},
        {u"Class C\n Property Let P(v)\n End Property\nEnd Class\nSet o = New C\nSet o.P = o", 438, 6,
         "Set o.P = o"},
        {u"Class C\n Property Get P\n End Property\nEnd Class\nSet o = New C\no.P = 1", 450, 6, "o.P = 1"},
        {u"Class C\n Private x\nEnd Class\nSet o = New C\no.x = 1", 438, 5, "o.x = 1"},
        {u"Class C\nEnd Class\nSet o = New C\ny = o(1)", 438, 4, "y = o(1)"},
        {u"Set c = New Nowhere", 506, 1, "Set c = New Nowhere"},
        {u"Class R\n Function F(n)\n  F = F(n + 1)\n End Function\nEnd Class\nSet o = New R\ny = o.F(1)", 28, 3,
         "  F = F(n + 1)"},
        {u"Class R\n Sub Class_Initialize\n  Set x = New R\n End Sub\nEnd Class\nSet o = New R", 28, 3,
         "  Set x = New R"},
        {u"x = Me", 424, 1, "x = Me"},
        // An error in a procedure called through GetRef is reported inside it.
        {u"Function F(x)\n F = 1 / x\nEnd Function\nSet r = GetRef(\"F\")\ny = r(0)", 11, 2, " F = 1 / x"},
        // Compile errors.
        {u"Property Get P\nEnd Property", 1048, 1, "Property Get P"},
        {u"Class C\n Sub S\n End Sub", 1047, 3, " End Sub"},
        {u"Class C\n Default Function F\n End Function\nEnd Class", 1057, 2, " Default Function F"},
        {u"Class C\n Public Default Property Let P(v)\n End Property\nEnd Class", 1058, 2,
         " Public Default Property Let P(v)"},
        {u"Class C\n Public Default Function F\n End Function\n Public Default Function G\n End Function\nEnd Class",
         1052, 4, " Public Default Function G"},
        {u"Class C\n Sub Class_Initialize(a)\n End Sub\nEnd Class", 1053, 2, " Sub Class_Initialize(a)"},
        {u"Class C\n Property Let P\n End Property\nEnd Class", 1054, 2, " Property Let P"},
        {u"Class C\n Property Get P(i)\n End Property\n Property Let P(v)\n End Property\nEnd Class", 1051, 4,
         " Property Let P(v)"},
        {u"Class C\n Property Get P\n End Function\nEnd Class", 1050, 3, " End Function"},
        {u"Class C\n Public Property Put P(v)\n End Property\nEnd Class", 1049, 2, " Public Property Put P(v)"},
        {u"Class C\n Public x\n Sub X\n End Sub\nEnd Class", 1041, 3, " Sub X"},
        {u"Class C\n x = 1\nEnd Class", 1024, 2, " x = 1"},
        {u"Class C\nEnd Class\nDim C", 1041, 3, "Dim C"},
        {u"Sub S\n Class C\n End Class\nEnd Sub", 1002, 2, " Class C"},
        {u"If True Then\n Class C\n End Class\nEnd If", 1002, 2, " Class C"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(orvcom::ToUtf8(c.code));
        auto control = NewControl();
        EXPECT_NE(AddCode(control.Get(), c.code), S_OK);
        const ErrorView e = LastError(control.Get());
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(orvcom::ToUtf8(e.text), c.text);
    }
}

// Invokes a member by name, as a host holding the instance would.
HRESULT CallByName(IDispatch* d, const char16_t* name, uint16_t flags, std::vector<Variant> args, VARIANT* result,
                   EXCEPINFO* info = nullptr) {
    const OLECHAR* names[1] = {name};
    DISPID id = 0;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> raw(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    DISPPARAMS p{raw.data(), put ? &named : nullptr, static_cast<uint32_t>(raw.size()), put ? 1u : 0u};
    return d->Invoke(id, IID_NULL, 0x409, flags, &p, result, info, nullptr);
}

TEST(Classes, TheHostHoldsAndCallsAnInstance) {
    orvcom::Object<HostObject>* host = nullptr;
    auto keep = MakeHost(&host);
    auto control = NewControl();
    ASSERT_EQ(control->AddObject(Bstr(u"Host").Get(), host, VARIANT_FALSE), S_OK);
    // While the script runs, the host calls back into the instance it was given.
    host->callback = [&] {
        Variant r;
        return CallByName(host->child.pdispVal, u"Add", DISPATCH_METHOD, {Variant::I4(10)}, &r);
    };
    ASSERT_EQ(AddCode(control.Get(), std::u16string(kCounter) +
                                         u"Set c = New Counter\nSet Host.Child = c\nHost.Run\nx = c.Count"),
              S_OK)
        << orvcom::ToUtf8(LastError(control.Get()).description);
    EXPECT_EQ(Show(Eval(control.Get(), u"x")), "10");
    ASSERT_EQ(host->child.vt, VT_DISPATCH);
    IDispatch* child = host->child.pdispVal;

    // After the run: methods, properties (put with the named argument), the default member.
    Variant r;
    EXPECT_EQ(CallByName(child, u"Add", DISPATCH_METHOD, {Variant::I2(5)}, &r), S_OK);
    EXPECT_EQ(Show(r), "15");
    EXPECT_EQ(CallByName(child, u"Count", DISPATCH_PROPERTYPUT, {Variant::I4(1)}, nullptr), S_OK);
    EXPECT_EQ(Show(Eval(control.Get(), u"c.Count")), "1");
    EXPECT_EQ(CallByName(child, u"Item", DISPATCH_PROPERTYPUT, {Variant::I2(0), Variant::Str(u"z")}, nullptr),
              S_OK);
    DISPPARAMS one{};
    Variant index = Variant::I2(0);
    one.rgvarg = &index;
    one.cArgs = 1;
    Variant item;
    EXPECT_EQ(child->Invoke(DISPID_VALUE, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &one, &item, nullptr, nullptr), S_OK);
    EXPECT_EQ(Show(item), "z");
    // Private members are not the host's; a failure inside comes back with its error information.
    EXPECT_EQ(CallByName(child, u"Bump", DISPATCH_METHOD, {}, nullptr), DISP_E_UNKNOWNNAME);
    EXCEPINFO info{};
    EXPECT_EQ(CallByName(child, u"Add", DISPATCH_METHOD, {Variant::Str(u"x")}, &r, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, MAKE_HRESULT(1, 0xA, 13));
    EXPECT_EQ(orvcom::BstrView(info.bstrDescription), u"Type mismatch");
    orvcom::ClearExcepInfo(&info);
    EXPECT_EQ(CallByName(child, u"Add", DISPATCH_METHOD, {Variant::Str(u"x")}, &r), MAKE_HRESULT(1, 0xA, 13));

    // Once the engine is reset, the instance the host still holds fails instead of running code.
    ASSERT_EQ(control->Reset(), S_OK);
    EXPECT_EQ(CallByName(child, u"Add", DISPATCH_METHOD, {Variant::I2(1)}, &r), E_UNEXPECTED);
    host->child = Variant();

    // So does one whose control is gone.
    ASSERT_EQ(control->AddObject(Bstr(u"Host").Get(), host, VARIANT_FALSE), S_OK);
    ASSERT_EQ(AddCode(control.Get(), std::u16string(kCounter) + u"Set Host.Child = New Counter"), S_OK);
    control = nullptr;
    ASSERT_EQ(host->child.vt, VT_DISPATCH);
    EXPECT_EQ(CallByName(host->child.pdispVal, u"Add", DISPATCH_METHOD, {Variant::I2(1)}, &r), E_UNEXPECTED);
    host->child = Variant();
}

// Cycles that scripts leave behind are freed at Reset and when the control goes (the sanitizer build
// reports anything left).
TEST(Classes, CyclesAreFreed) {
    constexpr const char16_t* kCycle =
        u"Class Node\n Public Other\n Public Data\nEnd Class\n"
        u"Sub MakeCycle\n Dim a, b\n Set a = New Node\n Set b = New Node\n Set a.Other = b\n Set b.Other = a\n"
        u" a.Data = Array(a, b)\nEnd Sub\n"
        u"MakeCycle\nSet keep = New Node\nSet keep.Other = keep\n";
    {
        auto control = NewControl();
        ASSERT_EQ(AddCode(control.Get(), kCycle), S_OK);
        ASSERT_EQ(control->Reset(), S_OK);
        ASSERT_EQ(AddCode(control.Get(), kCycle), S_OK);
    }
}

}  // namespace
}  // namespace vbstest
