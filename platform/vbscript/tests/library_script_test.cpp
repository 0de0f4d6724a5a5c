// The library's objects and functions as scripts see them, through the control.
#include <gtest/gtest.h>

#include "ComClassRegistry.h"
#include "HostObject.h"
#include "VbsBuiltin.h"

namespace vbstest {
namespace {

// One row of a table. The code runs while it is being added, so its variables are already set when
// the expression reads them.
struct Case {
    const char16_t* code;  // added to Global
    const char16_t* expr;  // then evaluated
    const char* value;
};

// Gives each row a new control, so variables, Err and an On Error Resume Next from one row can't
// reach the next. A row whose code fails to run ends the whole table, since ASSERT_EQ returns from
// here; a wrong value is recorded and the next row runs.
void RunTable(const Case* cases, size_t n, bool allowUI = true) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(orvcom::ToUtf8(c.code) + " | " + orvcom::ToUtf8(c.expr));
        auto control = NewControl();
        // Has to come before AddCode, because a dialog in the row's top-level code runs during
        // that call.
        ASSERT_EQ(control->put_AllowUI(allowUI ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        const HRESULT hr = AddCode(control.Get(), c.code);
        ASSERT_EQ(hr, S_OK) << orvcom::ToUtf8(LastError(control.Get()).description);
        EXPECT_EQ(Show(Eval(control.Get(), c.expr)), c.value);
    }
}

// An object member fails with 0x800A0000 | n; the script sees Err.Number n and the standard text.
TEST(LibraryScript, ObjectFailuresArriveAsTheirErrorNumbers) {
    // On Error Resume Next lets AddCode succeed although a statement fails, and `r` keeps the
    // number and text for the check. For example, the missing key arrives as 0x800A802B, whose low
    // 16 bits, 0x802B, are 32811.
    static const Case cases[] = {
        {u"On Error Resume Next\nSet d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"k\", 1 : d.Add "
         u"\"k\", 2\n"
         u"r = Err.Number & \"|\" & Err.Description",
         u"r", "457|This key is already associated with an element of this collection"},
        {u"On Error Resume Next\nSet d = CreateObject(\"Scripting.Dictionary\")\nd.Remove \"none\"\n"
         u"r = Err.Number & \"|\" & Err.Description",
         u"r", "32811|Element not found"},
        {u"On Error Resume Next\nSet re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"(?<=a)b\"\n"
         u"x = re.Test(\"ab\")\nr = Err.Number & \"|\" & Err.Description",
         u"r", "5017|Syntax error in regular expression"},
        {u"On Error Resume Next\nx = MsgBox(\"hi\")\nr = Err.Number & \"|\" & Err.Description", u"r",
         "70|Permission denied"},
        {u"On Error Resume Next\nSet o = CreateObject(\"WScript.Shell\")\nr = Err.Number & \"|\" & "
         u"Err.Description",
         u"r", "429|ActiveX component can't create object"},
        {u"On Error Resume Next\nx = Replace(Null, \"a\", \"b\")\nr = Err.Number & \"|\" & Err.Description",
         u"r", "94|Invalid use of Null"},
    };
    // AllowUI is false for the sake of the MsgBox row, which expects 70.
    RunTable(cases, std::size(cases), false);
}

TEST(LibraryScript, StandardTextsOfTheLibraryErrors) {
    // Looks the texts up directly, without a script, and so also covers 430, which no row above
    // raises.
    static const std::pair<int32_t, const char*> texts[] = {
        {457, "This key is already associated with an element of this collection"},
        {32811, "Element not found"},
        {5017, "Syntax error in regular expression"},
        {70, "Permission denied"},
        {94, "Invalid use of Null"},
        {429, "ActiveX component can't create object"},
        {430, "Class doesn't support Automation"},
    };
    for (const auto& [number, text] : texts) {
        const char16_t* t = orvvbs::StandardErrorText(number);
        // Stops at a number without a text, because the conversion below needs a string to read.
        ASSERT_NE(t, nullptr) << number;
        EXPECT_EQ(orvcom::ToUtf8(t), text);
    }
}

TEST(LibraryScript, DictionaryRegExpAndDialogs) {
    // With vbTextCompare, "Key" and "KEY" are one entry: it keeps the first spelling and takes the
    // last value, hence "1|Key|2". FirstIndex counts from 0 over the whole subject: in "a12 b3 c"
    // the second match starts at 4, after three characters and a blank. A search without a match
    // still gives a Matches object, so For Each runs zero times and does not fail.
    static const Case cases[] = {
        // For Each over a Dictionary gives its keys in insertion order, not sorted.
        {u"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"b\", 1 : d.Add \"a\", 2 : d.Add 3, \"c\"\n"
         u"For Each k In d : r = r & k & \"=\" & d(k) & \";\" : Next",
         u"r", "b=1;a=2;3=c;"},
        // Item is the default member: read, written, and a missing key read adds it with Empty.
        {u"Set d = CreateObject(\"Scripting.Dictionary\")\nd(\"k\") = 1\nd(\"k\") = d(\"k\") + 1\nx = "
         u"d(\"new\")",
         u"d(\"k\") & \"|\" & d.Count & \"|\" & IsEmpty(x) & \"|\" & d.Exists(\"new\")", "2|2|True|True"},
        {u"Set d = CreateObject(\"Scripting.Dictionary\")\nd.CompareMode = vbTextCompare\nd(\"Key\") = 1\n"
         u"d(\"KEY\") = 2\nk = d.Keys",
         u"d.Count & \"|\" & k(0) & \"|\" & d(\"key\")", "1|Key|2"},
        {u"Set d = CreateObject(\"Scripting.Dictionary\")\nSet o = CreateObject(\"Scripting.Dictionary\")\n"
         u"d.Add o, \"obj\"\nSet d(\"inner\") = o",
         u"d(o) & \"|\" & IsObject(d(\"inner\")) & \"|\" & d.Exists(CreateObject(\"Scripting.Dictionary\"))",
         "obj|True|False"},
        // Execute gives Matches; For Each visits each Match, whose default member is its Value.
        {u"Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"(\\w)(\\d+)\"\nre.Global = True\n"
         u"For Each m In re.Execute(\"a12 b3 c\")\n r = r & m & \"@\" & m.FirstIndex & \":\" & "
         u"m.SubMatches(1) & \";\"\nNext",
         u"r", "a12@0:12;b3@4:3;"},
        {u"Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"x\"\nSet ms = re.Execute(\"abc\")\nn = "
         u"0\n"
         u"For Each m In ms : n = n + 1 : Next",
         u"ms.Count & \"|\" & n", "0|0"},
        {u"Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"(a)(b)?\"\nSet m = "
         u"re.Execute(\"ac\")(0)",
         u"m.Value & \"|\" & IsEmpty(m.SubMatches(1)) & \"|\" & re.Replace(\"xab\", \"[$2$1]\")",
         "a|True|x[ba]"},
        // With AllowUI true the dialogs answer without waiting (the prompt goes to standard error).
        {u"r = MsgBox(\"hello\") & \"|\" & InputBox(\"name?\", \"t\", \"dflt\")", u"r", "1|dflt"},
    };
    // Relies on the default of AllowUI true: the last row expects MsgBox to answer 1 and InputBox
    // to return its default text.
    RunTable(cases, std::size(cases));
}

TEST(LibraryScript, DateArithmeticAndCreateObject) {
    // Adding 1 to a date moves it by a day and keeps the type Date (VarType 7), here across the
    // end of the year. Err.Clear between the two CreateObject calls makes sure that the second 429
    // is not left over from the first.
    static const Case cases[] = {
        {u"d = #12/31/2006# + 1", u"VarType(d) & \"|\" & (d = #1/1/2007#) & \"|\" & d", "7|True|1/1/2007"},
        {u"On Error Resume Next\nSet o = CreateObject(\"Scripting.FileSystemObject\")\nr = Err.Number\nErr.Clear\n"
         u"Set o = CreateObject(\"No.Such.Class\")\nr = r & \"|\" & Err.Number",
         u"r", "429|429"},
    };
    RunTable(cases, std::size(cases));
#ifdef ORV_COM_TEST_SERVER
    // A class of the class registry, served by the COM tests' library.
    constexpr CLSID kAnswerClass = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}");
    // The registry is one instance shared by the tests of this process, so the class added here is
    // taken out again at the end.
    orvcom::ClassRegistry& registry = orvcom::ClassRegistry::Instance();
    ASSERT_EQ(registry.RegisterLibraryClass(kAnswerClass, u"ORVTest.Answer.1", u"ORVTest.Answer",
                                            ORV_COM_TEST_SERVER),
              S_OK);
    // The object is known to the script by its IDispatch alone as far as TypeName shows: it
    // answers the general "Object".
    static const Case registered[] = {
        {u"Set a = CreateObject(\"ORVTest.Answer\")\nr = a.Answer", u"r & \"|\" & TypeName(a)", "42|Object"},
    };
    // The control of the row is local to RunTable, so the test's own hold on it has ended before
    // the class is unregistered and its library may be freed.
    RunTable(registered, std::size(registered));
    registry.UnregisterClass(kAnswerClass);
    registry.FreeUnusedLibraries();
#endif
}

TEST(LibraryScript, DialogsRefusedWithoutAllowUI) {
    // Covers the dialog as a statement and as a function whose result is assigned. There is no On
    // Error Resume Next here, so the refusal ends the script and AddCode itself fails.
    for (const char16_t* code : {u"MsgBox \"hi\"", u"x = InputBox(\"name?\")"}) {
        SCOPED_TRACE(orvcom::ToUtf8(code));
        auto control = NewControl();
        ASSERT_EQ(control->put_AllowUI(VARIANT_FALSE), S_OK);
        EXPECT_TRUE(FAILED(AddCode(control.Get(), code)));
        // With the error unhandled, the host gets the number and text that a script would read
        // from Err, and the line as well: 1, as the code is a single line.
        const ErrorView e = LastError(control.Get());
        EXPECT_EQ(e.number, 70);
        EXPECT_EQ(orvcom::ToUtf8(e.description), "Permission denied");
        EXPECT_EQ(e.line, 1);
    }
}

}  // namespace
}  // namespace vbstest
