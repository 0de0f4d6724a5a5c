// A VBScript that follows the ERP's net change through the library's COM objects, as a client or a
// user exit does: the adapter from the adapter manager, a delta of its connection, the changes of a
// class read from it, each handed back, and the reset that marks them in the ERP.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ChildScenario.h"
#include "Com.h"
#include "ErpTestDb.h"
#include "ScriptControl.h"
#include "TestFolder.h"

using namespace erptest;

namespace {

// Provider is set before ConnectionString, which is readable and writable under Other but not as
// created. MarkChanges answers with the number of changes handed back, then 0 or the error of the
// reset. Errors are caught from the reset on; one in the loop before it ends the call.
constexpr const char16_t* kScript =
    u"Function Connect(connectionString)\n"
    u"  Set cn = CreateObject(\"ORV.AdapterManager\").GetAdapter(\"VornIV\").NewConnection\n"
    u"  cn.Properties(\"Provider\").Value = \"Other\"\n"
    u"  cn.Properties(\"User\").Value = \"erp\"\n"
    u"  cn.Properties(\"ConnectionString\").Value = connectionString\n"
    u"  cn.Open\n"
    u"  Set Connect = cn\n"
    u"End Function\n"
    u"\n"
    u"' Hands back every change of the customers in the condition; the reset marks them.\n"
    u"Function MarkChanges(cn, condition)\n"
    u"  Set changes = cn.CreateNewDelta(CreateObject(\"ORV.DynamicProperties\"), 2)\n"
    u"  n = 0\n"
    u"  For Each change In cn.Classes(\"CUSTOMER\").GetObjectsFromDelta(changes, condition, \"GI_REFNUM\", "
    u"10)\n"
    u"    changes.Delete change\n"
    u"    n = n + 1\n"
    u"  Next\n"
    u"  On Error Resume Next\n"
    u"  Set renewed = changes.Reset\n"
    u"  If Err.Number <> 0 Then\n"
    u"    MarkChanges = n & \" \" & Err.Number & \" \" & Err.Description\n"
    u"  Else\n"
    u"    MarkChanges = n & \" 0\"\n"
    u"  End If\n"
    u"End Function\n";

// The events of E_CUSTOMER not yet transferred, "first-last".
std::string Unmarked(orvado::Connection& db) {
    // Gives the two ends of the range, not what lies between. With no event left, min and max are
    // NULL, and so is the joined text.
    orvado::Recordset rs =
        db.Execute(u"select min(refnum) || '-' || max(refnum) from E_CUSTOMER where tfr_status <> 'T'");
    return adotest::Text(rs[0].GetValue());
}

// The exit code tells how far the child came: 1 when the script host could not be set up, 2 when
// the script could not connect.
ORV_CHILD_SCENARIO(erp_script_marks_changes) {
    const std::u16string file = orvado::FromUtf8(std::getenv("ERP_FIXTURE_FILE"));
    const std::u16string connectionString = u"Driver=SQLite3;Database=" + file;
    orvado::Connection db;
    // A connection apart from the script's, so that Unmarked shows what the reset has really left
    // in the file.
    db.Open(connectionString);
    orvcom::ComPtr<orvvbs::IScriptControl> control;
    orvcom::ComPtr<orvvbs::IScriptModuleCollection> modules;
    orvcom::ComPtr<orvvbs::IScriptModule> global;
    // Each step needs the one before, and the first failure ends the chain. The code goes into the
    // Global module, where the statements and expressions run through control find its functions.
    if (orvvbs::CreateScriptControl(control.Put()) != S_OK ||
        control->put_Language(orvcom::Bstr(u"VBScript").Get()) != S_OK ||
        control->get_Modules(modules.Put()) != S_OK ||
        modules->get_Item(orvcom::Variant::Str(u"Global"), global.Put()) != S_OK ||
        global->AddCode(orvcom::Bstr(kScript).Get()) != S_OK) {
        return 1;
    }
    // The string becomes a VBScript literal, so it must not contain a double quote. The variable
    // cn stays in the script for the later calls.
    const std::u16string connect = u"Set cn = Connect(\"" + connectionString + u"\")";
    if (control->ExecuteStatement(orvcom::Bstr(connect).Get()) != S_OK) {
        return 2;
    }
    // A failed call gives the text failed instead of ending the child, so the lines after it are
    // still printed and the test shows which step went wrong.
    const auto run = [&](const char16_t* expression) {
        orvcom::Variant result;
        if (control->Eval(orvcom::Bstr(expression).Get(), &result) != S_OK ||
            result.ChangeType(VT_BSTR) != S_OK) {
            return std::string("failed");
        }
        return orvcom::ToUtf8(orvcom::BstrView(result.bstrVal));
    };
    std::printf("first=%s\n", run(u"MarkChanges(cn, \"CUST_ID <= 30\")").c_str());
    std::printf("unmarked.first=%s\n", Unmarked(db).c_str());
    // Takes the event table away under the open connection. The five changes can still be read,
    // but the reset has no E_CUSTOMER to mark them in.
    db.Execute(u"alter table E_CUSTOMER rename to E_CUSTOMER_AWAY");
    std::printf("gone=%s\n", run(u"MarkChanges(cn, \"CUST_ID between 31 and 35\")").c_str());
    // Has to come before the next line, as Unmarked asks for the table by this name.
    db.Execute(u"alter table E_CUSTOMER_AWAY rename to E_CUSTOMER");
    std::printf("unmarked.gone=%s\n", Unmarked(db).c_str());
    control->ExecuteStatement(orvcom::Bstr(u"cn.Close").Get());
    return 0;
}

}  // namespace

TEST(ErpScripts, AScriptHandsBackTheChangesAndTheResetMarksThem) {
    const TestFolder folder;
    const std::string file = folder.File("erp.db");
    {
        adotest::TestDatabase made(adotest::Db::SQLite);
        MakeFixture(made, {"--customers", "50", "--orders", "1"});
        std::filesystem::copy_file(made.File(), file);
    }
    const orvtest::ChildResult child =
        orvtest::RunScenario("erp_script_marks_changes", {"ERP_FIXTURE_FILE=" + file});
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    auto values = child.Values();
    EXPECT_EQ(values["first"], "30 0") << child.err;
    // Each of the 50 customers has one event, numbered like the customer, so marking customers 1
    // to 30 leaves 31 to 50.
    EXPECT_EQ(values["unmarked.first"], "31-50");
    // The reset fails with the statement's failure, as the library's error.
    const int32_t failed = static_cast<int32_t>(0xA0400000u | 3016u);
    // Compares the beginning alone, 5 changes and the error number; the description after it is
    // free to vary.
    EXPECT_EQ(values["gone"].rfind("5 " + std::to_string(failed) + " ", 0), 0u) << values["gone"];
    // Unchanged from before: the failed reset marked none of the five.
    EXPECT_EQ(values["unmarked.gone"], "31-50");
}
