// The library's objects and functions as scripts see them, through the control.
#include <gtest/gtest.h>

#include "HostObject.h"
#include "VbsBuiltin.h"

namespace vbstest {
namespace {

struct Case {
    const char16_t* code;  // added to Global
    const char16_t* expr;  // then evaluated
    const char* value;
};

void RunTable(const Case* cases, size_t n, bool allowUI = true) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(orvcom::ToUtf8(c.code) + " | " + orvcom::ToUtf8(c.expr));
        auto control = NewControl();
        ASSERT_EQ(control->put_AllowUI(allowUI ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        const HRESULT hr = AddCode(control.Get(), c.code);
        ASSERT_EQ(hr, S_OK) << orvcom::ToUtf8(LastError(control.Get()).description);
        EXPECT_EQ(Show(Eval(control.Get(), c.expr)), c.value);
    }
}

// An object member fails with 0x800A0000 | n; the script sees Err.Number n and the standard text.
TEST(LibraryScript, ObjectFailuresArriveAsTheirErrorNumbers) {
    static const Case cases[] = {
        {u"On Error Resume Next\nSet d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"k\", 1 : d.Add \"k\", 2\n"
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
        {u"On Error Resume Next\nSet o = CreateObject(\"WScript.Shell\")\nr = Err.Number & \"|\" & Err.Description",
         u"r", "429|ActiveX component can't create object"},
        {u"On Error Resume Next\nx = Replace(Null, \"a\", \"b\")\nr = Err.Number & \"|\" & Err.Description", u"r",
         "94|Invalid use of Null"},
    };
    RunTable(cases, std::size(cases), false);
}

TEST(LibraryScript, StandardTextsOfTheLibraryErrors) {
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
        ASSERT_NE(t, nullptr) << number;
        EXPECT_EQ(orvcom::ToUtf8(t), text);
    }
}

}  // namespace
}  // namespace vbstest
