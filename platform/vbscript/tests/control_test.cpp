// The control as a host uses it: modules, Run with by-reference arguments, procedures, re-entrant
// runs, Reset, Eval and ExecuteStatement, settings and the compile-only check.
#include <gtest/gtest.h>

#include "HostObject.h"

namespace vbstest {
namespace {

// Runs a procedure of a module with the given arguments (by-reference ones stay references).
HRESULT RunProc(IScriptModule* m, std::u16string_view name, std::vector<VARIANT> args, VARIANT* result) {
    // Run takes the arguments as a zero-based array of variants, so element i is argument i. An
    // empty list gives an array of length zero, as the calls to Hook and Save use.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        static_cast<VARIANT*>(sa->pvData)[i] = args[i];  // by-reference elements own nothing
    // The array is passed by address and still belongs to this function, which is why the result
    // code is kept while the clean-up below runs.
    const HRESULT hr = m->Run(Bstr(name).Get(), &sa, result);
    // The elements were copied bit for bit, so a string, array or object passed by value still
    // belongs to the caller's variant. SafeArrayDestroy clears each element of a variant array, so
    // they are emptied first; otherwise the caller's values would be released twice.
    for (size_t i = 0; i < args.size(); ++i)
        VariantInit(&static_cast<VARIANT*>(sa->pvData)[i]);
    SafeArrayDestroy(sa);
    return hr;
}

TEST(Control, RunWritesByReferenceArgumentsBackWithTheirSubtypes) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(),
                      u"Function OnBeforeSave(obj, bContinue, sText, f)\n"
                      u"  bContinue = False\n"
                      u"  sText = \"changed \" & sText\n"
                      u"  f = 1\n"
                      u"  Set obj = Nothing\n"
                      u"  OnBeforeSave = 4\\2\n"
                      u"End Function"),
              S_OK);
    // Procedures are looked up in one module. Code added without a module name lands in Global.
    auto global = ModuleOf(c.Get(), u"Global");
    auto host = MakeHost();
    Variant obj = Variant::Dispatch(host.Get());
    Variant cont = Variant::Bool(true);
    Variant text = Variant::Str(u"x");
    Variant flag = Variant::I4(5);
    Variant result;
    // The name is given in lower case on purpose: a procedure is found whatever the case of its
    // letters.
    ASSERT_EQ(RunProc(global.Get(), u"onbeforesave",
                  {Variant::ByRef(&obj), Variant::ByRef(&cont), Variant::ByRef(&text), Variant::ByRef(&flag)},
                  &result),
              S_OK);
    EXPECT_EQ(cont.vt, VT_BOOL);
    EXPECT_EQ(cont.boolVal, VARIANT_FALSE);
    EXPECT_EQ(Show(text), "changed x");
    EXPECT_EQ(flag.vt, VT_I2);  // assigning 1 keeps the literal's Integer
    // Set obj = Nothing leaves an object variant with a null pointer, not an empty variant, so
    // both the type and the pointer are checked.
    EXPECT_EQ(obj.vt, VT_DISPATCH);
    EXPECT_EQ(obj.pdispVal, nullptr);
    // Integer division of two Integer literals stays Integer: 4\2 gives 2 as VT_I2.
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 2);

    // A by-value element is copied: the procedure's assignment stays inside.
    Variant plain = Variant::Bool(true);
    // The same variant serves as second and fourth argument, and the procedure assigns False to
    // one and 1 to the other. Neither may reach the caller.
    ASSERT_EQ(RunProc(global.Get(), u"OnBeforeSave", {Variant::ByRef(&obj), plain, Variant::ByRef(&text), plain}, &result),
              S_OK);
    EXPECT_EQ(plain.boolVal, VARIANT_TRUE);
}

TEST(Control, RunChecksTheArgumentCountAndTheName) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(), u"Sub Two(a, b)\nEnd Sub"), S_OK);
    auto global = ModuleOf(c.Get(), u"Global");
    Variant result;
    // Each failure is checked twice, by the result of Run and by the control's last error: 450 for
    // a wrong argument count, 35 for a name that no procedure has.
    EXPECT_TRUE(FAILED(RunProc(global.Get(), u"Two", {Variant::I2(1)}, &result)));
    EXPECT_EQ(LastError(c.Get()).number, 450);
    EXPECT_TRUE(FAILED(RunProc(global.Get(), u"Three", {}, &result)));
    EXPECT_EQ(LastError(c.Get()).number, 35);
    EXPECT_EQ(RunProc(global.Get(), u"Two", {Variant::I2(1), Variant::I2(2)}, &result), S_OK);
    // A Sub has no return value, so the result comes back empty after a successful call.
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST(Control, HostArraysAreIndexedAndEnumerated) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(),
                      u"Function Walk(grid, names)\n"
                      u"  For row = 0 To UBound(grid, 2)\n"
                      u"    r = r & grid(0, row) & grid(1, row) & \";\"\n"
                      u"  Next\n"
                      u"  For Each n In names: r = r & n: Next\n"
                      u"  Walk = r\n"
                      u"End Function"),
              S_OK);
    // A 2 x 3 array of variants indexed (column, row), as a fetch hands rows over.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    Variant grid;
    grid.vt = VT_ARRAY | VT_VARIANT;
    // Each bound is an element count followed by a lower bound, so the first dimension runs 0 to 1
    // and the second 0 to 2. UBound(grid, 2) in the script is therefore 2.
    grid.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t col = 0; col < 2; ++col) {
            const int32_t idx[2] = {col, row};
            // The value encodes its place: row 2, column 1 holds 21. A swapped index would show up
            // in the joined text.
            Variant v = Variant::I4(row * 10 + col);
            SafeArrayPutElement(grid.parray, idx, &v);
        }
    }
    Variant names;
    // This array holds plain strings rather than variants, so For Each has to wrap each element as
    // it hands it to the script.
    names.vt = VT_ARRAY | VT_BSTR;
    names.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    for (int32_t i = 0; i < 2; ++i) {
        Bstr text(i == 0 ? u"a" : u"b");
        // SafeArrayPutElement stores its own copy of the string, so the local one can be freed at
        // the end of each pass.
        SafeArrayPutElement(names.parray, &i, text.Get());
    }
    Variant r;
    ASSERT_EQ(RunProc(ModuleOf(c.Get(), u"Global").Get(), u"Walk", {grid, names}, &r), S_OK)
        << orvcom::ToUtf8(LastError(c.Get()).description);
    // Rows 0, 1 and 2 give "01;", "1011;" and "2021;", then the enumerated names add "ab".
    EXPECT_EQ(Show(r), "01;1011;2021;ab");
}

TEST(Control, ModulesAreNamespacesOverTheGlobalScope) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(), u"Dim shared\nshared = 10\nFunction Helper(x)\n Helper = x * 2\nEnd Function"), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Function Hook()\n Hook = \"A\" & Helper(shared)\nEnd Function", u"A"), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Function Hook()\n Hook = \"B\"\nEnd Function", u"B"), S_OK);
    Variant r;
    // Hook in module A reaches both Helper and shared in Global: 10 * 2 is 20, joined to "A". The
    // Hook added to B later has not replaced it.
    ASSERT_EQ(RunProc(ModuleOf(c.Get(), u"A").Get(), u"Hook", {}, &r), S_OK);
    EXPECT_EQ(Show(r), "A20");
    ASSERT_EQ(RunProc(ModuleOf(c.Get(), u"B").Get(), u"hook", {}, &r), S_OK);
    EXPECT_EQ(Show(r), "B");
    // Global does not see the modules' procedures.
    EXPECT_TRUE(FAILED(RunProc(ModuleOf(c.Get(), u"Global").Get(), u"Hook", {}, &r)));

    ComPtr<IScriptModuleCollection> modules;
    ASSERT_EQ(c->get_Modules(modules.Put()), S_OK);
    int32_t count = 0;
    modules->get_Count(&count);
    // Global counts as a module beside A and B, and the collection is indexed from 1 with Global
    // first.
    EXPECT_EQ(count, 3);
    ComPtr<IScriptModule> first;
    ASSERT_EQ(modules->get_Item(Variant::I4(1), first.Put()), S_OK);
    Bstr name;
    first->get_Name(name.Put());
    EXPECT_EQ(name.View(), u"Global");
    ComPtr<IScriptModule> none;
    EXPECT_TRUE(FAILED(modules->get_Item(Variant::Str(u"global"), none.Put())));  // names match exactly
    // Adding a module under a name already taken fails rather than returning the existing one.
    EXPECT_TRUE(FAILED(modules->Add(Bstr(u"A").Get(), nullptr, none.Put())));
}

TEST(Control, AddCodeRunsTopLevelCodeAndKeepsModuleVariables) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(), u"Dim n\nn = 1\nSub Bump()\n n = n + 1\nEnd Sub", u"M"), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Bump\nBump", u"M"), S_OK);  // appended code sees the earlier
    auto m = ModuleOf(c.Get(), u"M");
    Variant r;
    ASSERT_EQ(m->Eval(Bstr(u"n").Get(), &r), S_OK);
    // The first text sets n to 1 and the second calls Bump twice, giving 3.
    EXPECT_EQ(Show(r), "3");
    // A later text replaces a procedure of the same name.
    ASSERT_EQ(AddCode(c.Get(), u"Sub Bump()\n n = n + 100\nEnd Sub\nBump", u"M"), S_OK);
    ASSERT_EQ(m->Eval(Bstr(u"n").Get(), &r), S_OK);
    EXPECT_EQ(Show(r), "103");
    ASSERT_EQ(m->ExecuteStatement(Bstr(u"n = n * 2").Get()), S_OK);
    // ExecuteStatement treats the equals sign as assignment, so n became 103 * 2 = 206. Here the
    // same sign yields a Boolean and leaves n alone.
    ASSERT_EQ(m->Eval(Bstr(u"n = 206").Get(), &r), S_OK);  // Eval compares
    EXPECT_EQ(Show(r), "True");
    // A refused text changes nothing.
    EXPECT_TRUE(FAILED(AddCode(c.Get(), u"Sub Bump()\n n = 0\nEnd Sub\nx = (", u"M")));
    // The refused text held a complete new Bump before its syntax error. The old one must still
    // run: 206 + 100 is 306, where the new one would give 0.
    ASSERT_EQ(m->ExecuteStatement(Bstr(u"Bump").Get()), S_OK);
    ASSERT_EQ(m->Eval(Bstr(u"n").Get(), &r), S_OK);
    EXPECT_EQ(Show(r), "306");
}

TEST(Control, ProceduresListNamesAndArgumentCounts) {
    auto c = NewControl();
    ASSERT_EQ(AddCode(c.Get(), u"Sub OnOpenConnection(a, b)\nEnd Sub\nFunction Calc()\nEnd Function\nPrivate Sub Helper(ByVal x)\nEnd Sub",
                      u"M"),
              S_OK);
    ComPtr<IScriptProcedureCollection> procs;
    ASSERT_EQ(ModuleOf(c.Get(), u"M")->get_Procedures(procs.Put()), S_OK);
    int32_t count = 0;
    procs->get_Count(&count);
    ASSERT_EQ(count, 3);
    // The list keeps the order of the source and includes the private procedure.
    const char* names[] = {"OnOpenConnection", "Calc", "Helper"};
    const int32_t args[] = {2, 0, 1};
    for (int32_t i = 0; i < 3; ++i) {
        ComPtr<IScriptProcedure> p;
        ASSERT_EQ(procs->get_Item(Variant::I4(i + 1), p.Put()), S_OK);
        Bstr name;
        int32_t n = -1;
        p->get_Name(name.Put());
        p->get_NumArgs(&n);
        EXPECT_EQ(name.Utf8(), names[i]);
        EXPECT_EQ(n, args[i]);
    }
    ComPtr<IScriptProcedure> p;
    // Valid indexes are 1 to 3, so 4 is one past the end. Lookup by name ignores case, unlike the
    // lookup of modules.
    EXPECT_EQ(procs->get_Item(Variant::I4(4), p.Put()), DISP_E_BADINDEX);
    EXPECT_EQ(procs->get_Item(Variant::Str(u"onopenconnection"), p.Put()), S_OK);
}

TEST(Control, HostCallRunsScriptsOfTheSameEngineAndReturns) {
    auto c = NewControl();
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    ASSERT_EQ(c->AddObject(Bstr(u"Application").Get(), host.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(AddCode(c.Get(), u"Dim log\nSub Hook(x)\n log = log & \"hook\" & x & \";\"\nEnd Sub", u"Hooks"), S_OK);
    // This text goes into the same module as Hook, so both procedures share log. Added does not
    // exist yet; the call to it is resolved only when Save reaches that line.
    ASSERT_EQ(AddCode(c.Get(),
                      u"Function Save()\n"
                      u"  log = \"start;\"\n"
                      u"  Application.Run\n"
                      u"  log = log & Added() & \";end\"\n"
                      u"  Save = log\n"
                      u"End Function",
                      u"Hooks"),
              S_OK);
    auto hooks = ModuleOf(c.Get(), u"Hooks");
    // The callback runs while Save waits in Application.Run. It re-enters the engine twice, first
    // to run Hook and then to add code, and a failure of either is returned to the script.
    raw->callback = [&] {
        Variant r;
        Variant arg = Variant::I2(7);
        HRESULT hr = RunProc(hooks.Get(), u"Hook", {arg}, &r);
        if (FAILED(hr))
            return hr;
        // Replaces the running procedure too: the running frame goes on with its own code.
        return hooks->AddCode(Bstr(u"Function Added()\n Added = \"added\"\nEnd Function\n"
                                   u"Function Save()\n Save = \"replaced\"\nEnd Function")
                                  .Get());
    };
    Variant r;
    ASSERT_EQ(RunProc(hooks.Get(), u"Save", {}, &r), S_OK) << orvcom::ToUtf8(LastError(c.Get()).description);
    // Save writes "start;", Hook appends "hook7;", and the resumed Save adds "added" and ";end".
    // Only the next call sees the replacement.
    EXPECT_EQ(Show(r), "start;hook7;added;end");
    ASSERT_EQ(RunProc(hooks.Get(), u"Save", {}, &r), S_OK);
    EXPECT_EQ(Show(r), "replaced");
    ASSERT_EQ(AddCode(c.Get(), u"Function Save()\n Application.Run\n Save = log\nEnd Function", u"Hooks"), S_OK);
    // Reset is refused while a script runs, and discards everything afterwards.
    raw->callback = [&] { return c->Reset(); };
    // The refusal of Reset travels back through the callback and Application.Run and ends Save.
    // The last error then carries that result code itself instead of a VBScript number.
    EXPECT_TRUE(FAILED(RunProc(hooks.Get(), u"Save", {}, &r)));
    EXPECT_EQ(LastError(c.Get()).number, E_UNEXPECTED);
    EXPECT_EQ(c->Reset(), S_OK);
    // The host's module pointer outlives the Reset but refuses new code from then on.
    EXPECT_EQ(hooks->AddCode(Bstr(u"x = 1").Get()), E_UNEXPECTED);
    HRESULT hr = S_OK;
    // Reset also drops the named objects, so Application no longer resolves, and of the two
    // modules one is left.
    Eval(c.Get(), u"Application.Add(1)", &hr);
    EXPECT_TRUE(FAILED(hr));
    ComPtr<IScriptModuleCollection> modules;
    ASSERT_EQ(c->get_Modules(modules.Put()), S_OK);
    int32_t count = 0;
    modules->get_Count(&count);
    EXPECT_EQ(count, 1);
}

TEST(Control, SettingsAndObjects) {
    auto c = NewControl();
    EXPECT_EQ(c->put_Language(Bstr(u"vbscript").Get()), S_OK);
    EXPECT_EQ(c->put_Language(Bstr(u"JScript").Get()), E_INVALIDARG);
    int32_t t = 0;
    c->get_Timeout(&t);
    EXPECT_EQ(t, -1);
    // The default of -1 is the lowest value the test finds accepted; -2 is refused.
    EXPECT_EQ(c->put_Timeout(-2), E_INVALIDARG);
    EXPECT_EQ(c->put_Timeout(5000), S_OK);
    c->get_Timeout(&t);
    EXPECT_EQ(t, 5000);
    EXPECT_EQ(c->put_AllowUI(VARIANT_FALSE), S_OK);
    VARIANT_BOOL b = VARIANT_TRUE;
    c->get_AllowUI(&b);
    EXPECT_EQ(b, VARIANT_FALSE);
    auto host = MakeHost();
    // The last argument must be false here. The refused call registers nothing, so the same name
    // can be added on the next line; after that, the name is taken in any letter case.
    EXPECT_EQ(c->AddObject(Bstr(u"LogMsg").Get(), host.Get(), VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(c->AddObject(Bstr(u"LogMsg").Get(), host.Get(), VARIANT_FALSE), S_OK);
    EXPECT_EQ(c->AddObject(Bstr(u"logmsg").Get(), host.Get(), VARIANT_FALSE), E_INVALIDARG);
    // A named object is global in every module.
    auto m = ModuleOf(c.Get(), u"Other");
    Variant r;
    ASSERT_EQ(m->Eval(Bstr(u"LogMsg.Add(2, 3)").Get(), &r), S_OK);
    EXPECT_EQ(Show(r), "5");
    // The control's own ExecuteStatement and Eval work on the same scope, so z is visible to the
    // next call.
    ASSERT_EQ(c->ExecuteStatement(Bstr(u"z = LogMsg.Add(1)").Get()), S_OK);
    EXPECT_EQ(Show(Eval(c.Get(), u"z")), "1");
}

TEST(Control, CompileOnlyCheckRunsNothing) {
    auto c = NewControl();
    orvcom::Object<HostObject>* raw = nullptr;
    auto host = MakeHost(&raw);
    orvvbs::ScriptCheck check;
    // No object named LogMsg is given to the check, yet it succeeds: unknown names matter only
    // when code runs. The procedures are listed with their argument counts and whether they return
    // a value.
    EXPECT_TRUE(orvvbs::CheckScriptCode(u"LogMsg.Fail\nSub OnStart(a, b)\nEnd Sub\nFunction OnEnd()\nEnd Function",
                                        check));
    ASSERT_EQ(check.procedures.size(), 2u);
    EXPECT_EQ(check.procedures[0].name, u"OnStart");
    EXPECT_EQ(check.procedures[0].numArgs, 2);
    EXPECT_EQ(check.procedures[1].name, u"OnEnd");
    EXPECT_TRUE(check.procedures[1].hasReturnValue);
    EXPECT_TRUE(raw->calls.empty());

    // The third line ends where a parameter name should follow the parenthesis. The check reports
    // the error number, that line counted from 1, its text and a description.
    EXPECT_FALSE(orvvbs::CheckScriptCode(u"Sub A\nEnd Sub\nSub B(\nEnd Sub", check));
    EXPECT_EQ(check.number, 1010);
    EXPECT_EQ(check.line, 3);
    EXPECT_EQ(check.text, u"Sub B(");
    EXPECT_EQ(check.description, u"Expected identifier");
}

}  // namespace
}  // namespace vbstest
