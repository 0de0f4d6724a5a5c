// The script host: modules and procedures, calls, the LogMsg raises and the error texts the host
// builds from the control's errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ChildScenario.h"
#include "KXException.h"
#include "ServerUserExit/KXScriptServer.h"
#include "UserExitTestSupport.h"
#include "engine/ORVAlgorithm.h"
#include "status/ORVExceptions.h"

namespace {

using orvcom::Variant;
using servertest::ServerMessage;

// Gives UTF-8, so that results compare with plain literals and print readably when a check fails.
std::string Text(const KXString& text) {
    return text.AsUTF8();
}

// The place of an error as the host writes it.
std::string Place(const std::string& module, const std::string& procedure, int line) {
    // The fixed words come from the server's messages, so the expectation follows their wording.
    // Only the punctuation and the order of module, procedure and line are set here.
    return ServerMessage(5079) + module + ", " + ServerMessage(5080) + procedure + ", " +
           ServerMessage(5081) + ":" + std::to_string(line);
}

// Holds copies of what the LogMsg said after a run, since the host's own object changes with the
// next Reset or raise.
struct Raised {
    bool ran;
    std::string text;
    KXScriptLogMsg::Kind kind;
    bool technical;
};

// Adds the code to the named module and runs the procedure there. The LogMsg is not reset, so a
// caller must do that between runs, or the text of the last one would still be in it.
Raised RunIn(KXScriptServer& host, const char16_t* module, const char16_t* code, const char16_t* procedure) {
    const int32_t index = host.AddCode(code, module, KXString());
    EXPECT_NE(index, -1) << Text(host.GetLogMsg().GetText());
    Variant result;
    const bool ran = host.Run(procedure, index, {}, result);
    const KXScriptLogMsg& logMsg = host.GetLogMsg();
    return {ran, Text(logMsg.GetText()), logMsg.GetKind(), logMsg.IsTechnical()};
}

TEST(ScriptHost, ConstructionChecksLanguageAndTimeout) {
    // The host lives only inside the try block. An empty result means that the constructor went
    // through, so the function can check accepted and refused arguments alike.
    const auto thrown = [](const char16_t* language, int32_t timeout) -> std::string {
        try {
            KXScriptServer host(language, timeout);
        } catch (const KXException& e) {
            return KXString(e.What()).AsUTF8();
        }
        return "";
    };
    // -1 is accepted as a timeout and -2 is not.
    EXPECT_EQ(thrown(u"VBScript", -2), "Invalid user exit timeout value specified.");
    EXPECT_EQ(thrown(u"", -1), "No scripting language specified for user exit interface.");
    EXPECT_EQ(thrown(u"VBScript", -1), "");
    // A language the control does not take: the host's own text, the control's refusal in the LogMsg.
    EXPECT_EQ(thrown(u"JScript", -1),
              "User exit interface initialisation failed (could not set script language)");

    KXScriptServer host(u"VBScript", 5000);
    // A new host already has the module "Global" at index 0, so the first module a test adds gets
    // index 1.
    EXPECT_EQ(host.ModuleCount(), 1);
    EXPECT_EQ(host.GetModuleIndex(u"Global"), 0);
    EXPECT_EQ(host.GetTimeout(), 5000);
    EXPECT_EQ(Text(host.GetLanguage()), "VBScript");
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::None);
}

TEST(ScriptHost, BuiltinTextsAsTheyStand) {
    KXScriptServer host(u"VBScript", -1);
    EXPECT_EQ(Text(host.GetErrorText(8)),
              "User exit interface initialisation failed (could not access \"Global\" module)");
    EXPECT_EQ(Text(host.GetErrorText(22)), "Could not set user exit script language to: ");
    EXPECT_EQ(Text(host.GetErrorText(23)),
              "Could not add \"LogMsg\" to script interface in \"KXScriptServer::KXScriptServer\"");
    // One past the last text and a negative number both give an empty text.
    EXPECT_EQ(Text(host.GetErrorText(24)), "");
    EXPECT_EQ(Text(host.GetErrorText(-1)), "");
}

TEST(ScriptHost, ModulesAndProcedures) {
    KXScriptServer host(u"VBScript", -1);
    const int32_t first =
        host.AddCode(u"Function Twice(x)\nTwice = 2 * x\nEnd Function", u"Calc", KXString());
    // The same module name again adds to that module and returns its index, so the count below is
    // two and not three.
    const int32_t second = host.AddCode(u"Function OnOpenConnection(c)\nEnd Function", u"Calc", KXString());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(host.ModuleCount(), 2);
    EXPECT_EQ(host.AddCode(u"Sub Other() : End Sub", u"calc", KXString()), 2);  // names are exact

    EXPECT_TRUE(host.FindModule(u"Global"));
    EXPECT_FALSE(host.FindModule(u"global"));
    EXPECT_EQ(host.GetModuleIndex(u"global"), -1);
    // A lookup that finds nothing is an answer and not an error: it leaves the LogMsg untouched.
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::None);

    const auto calc = host.FindModule(u"Calc");
    EXPECT_EQ(host.IndexOfModule(calc.Get()), 1);
    // Procedures are found without regard to case, unlike modules. The name read from the result
    // is the one the code declared.
    EXPECT_TRUE(host.FindProcedure(calc.Get(), u"twice"));
    const auto found = host.FindProcedure(calc.Get(), u"onopenconnection");
    ASSERT_TRUE(found);
    orvcom::Bstr name;
    found->get_Name(name.Put());
    EXPECT_EQ(name.Utf8(), "OnOpenConnection");
    EXPECT_FALSE(host.FindProcedure(calc.Get(), u"OnCloseConnection"));
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::None);

    // Both texts went into the one module.
    Variant x = Variant::I4(21);
    Variant result;
    // "Twice" came with the first text and still runs after the second was added, so adding code
    // does not replace what the module had.
    ASSERT_TRUE(host.Run(u"Twice", first, {&x}, result));
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
}

TEST(ScriptHost, BadModuleHandles) {
    KXScriptServer host(u"VBScript", -1);
    host.AddCode(u"Sub P() : End Sub", u"M", KXString());
    Variant result;
    EXPECT_FALSE(host.Run(u"P", 5, {}, result));
    EXPECT_EQ(Text(host.GetLogMsg().GetText()), "Invalid user exit code module handle in <P>");
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::Fatal);
    EXPECT_TRUE(host.GetLogMsg().IsTechnical());

    // Cleared so that the next text stands alone and does not follow the one from Run.
    host.GetLogMsg().Reset();
    EXPECT_FALSE(host.GetModule(-1));
    EXPECT_EQ(Text(host.GetLogMsg().GetText()), "Invalid script module handle in KXScriptServer::GetModule");
    EXPECT_EQ(host.IndexOfModule(nullptr), -1);
}

TEST(ScriptHost, RunPassesByReference) {
    KXScriptServer host(u"VBScript", -1);
    const int32_t m = host.AddCode(
        u"Sub Change(a, b)\na = a + 1\nb = \"new\"\nEnd Sub\nFunction Count()\n"
        u"Count = 7\nEnd Function",
        u"M", KXString());
    Variant number = Variant::I4(1);
    Variant text = Variant::Str(u"old");
    // Points at "text", so the script's assignment lands in the caller's variable. "number" goes
    // in as a value, and the script changes only its own copy.
    Variant byRef = Variant::ByRef(&text);
    // Starts with a value so that the check for VT_EMPTY proves something: a Sub returns nothing,
    // and Run must clear what was there.
    Variant result = Variant::I4(99);
    ASSERT_TRUE(host.Run(u"Change", m, {&number, &byRef}, result));
    EXPECT_EQ(number.lVal, 1);  // a copy
    EXPECT_EQ(orvcom::BstrView(text.bstrVal), u"new");
    EXPECT_EQ(result.vt, VT_EMPTY);
    // No arguments: an empty array.
    ASSERT_TRUE(host.Run(u"Count", m, {}, result));
    EXPECT_EQ(result.lVal, 7);
}

TEST(ScriptHost, RaisesAndErrorTexts) {
    KXScriptServer host(u"VBScript", -1);
    // Warnings join and let the procedure go on.
    Raised r = RunIn(
        host, u"W",
        u"Function P()\nLogMsg.RaiseWarning \"a\"\nLogMsg.RaiseWarning \"b\"\nP = 1\nEnd Function", u"P");
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.text, "a, b");
    EXPECT_EQ(r.kind, KXScriptLogMsg::Warning);
    EXPECT_FALSE(r.technical);
    // Texts join within one LogMsg, so without the reset "a, b" would still stand before the next
    // one.
    host.GetLogMsg().Reset();

    // A raise that stops the procedure keeps its kind and gets the place.
    r = RunIn(host, u"M", u"Sub P()\na = 1\n\n\n\n\nLogMsg.RaiseError \"x\"\nEnd Sub", u"P");
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.text, "x (" + Place("M", "P", 7) + ")");
    EXPECT_EQ(r.kind, KXScriptLogMsg::Error);
    EXPECT_FALSE(r.technical);
    host.GetLogMsg().Reset();

    r = RunIn(host, u"T", u"Sub P()\nLogMsg.RaiseTechFatal \"y\"\nEnd Sub", u"P");
    EXPECT_EQ(r.text, "y (" + Place("T", "P", 2) + ")");
    EXPECT_EQ(r.kind, KXScriptLogMsg::Fatal);
    EXPECT_TRUE(r.technical);
    host.GetLogMsg().Reset();

    // A run-time error after warnings: only the error, Fatal and technical.
    r = RunIn(host, u"R",
              u"Function P()\nLogMsg.RaiseWarning \"a\"\nLogMsg.RaiseWarning \"b\"\nP = 1 / 0\nEnd Function",
              u"P");
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.text, Place("R", "P", 4) + ", VBScript runtime error, Division by zero, P = 1 / 0. " +
                          ServerMessage(5211));
    EXPECT_EQ(r.kind, KXScriptLogMsg::Fatal);
    EXPECT_TRUE(r.technical);
    host.GetLogMsg().Reset();

    // On Error Resume Next goes past the failure a raise answers: the raise stays.
    r = RunIn(
        host, u"N",
        u"Function P()\nOn Error Resume Next\nLogMsg.RaiseMajorChange \"m\"\nP = Err.Number\nEnd Function",
        u"P");
    EXPECT_TRUE(r.ran);
    // The procedure ran to its end, so no place is added to the text.
    EXPECT_EQ(r.text, "m");
    EXPECT_EQ(r.kind, KXScriptLogMsg::MajorChange);
}

TEST(ScriptHost, RaisesAnswerAFailureWithoutErrorInformation) {
    KXScriptServer host(u"VBScript", -1);
    // The script reports what Err holds after each raise. 80004005 is E_FAIL with its standard
    // description, while a warning returns success and leaves the number at 0.
    const int32_t m = host.AddCode(
        u"Function P(kind)\nOn Error Resume Next\nSelect Case kind\n"
        u"Case 1: LogMsg.RaiseError \"e\"\nCase 2: LogMsg.RaiseFatal \"f\"\n"
        u"Case 3: LogMsg.RaiseTechWarning \"w\"\nEnd Select\n"
        u"P = Hex(Err.Number) & \"|\" & Err.Description\nEnd Function",
        u"M", KXString());
    for (const auto& [kind, expected] : std::vector<std::pair<int, std::string>>{
             {1, "80004005|Unspecified error"}, {2, "80004005|Unspecified error"}, {3, "0|"}}) {
        // Without the reset the texts of the three rounds would join, and the check after the loop
        // would not find "w" alone.
        host.GetLogMsg().Reset();
        Variant argument = Variant::I4(kind);
        Variant result;
        ASSERT_TRUE(host.Run(u"P", m, {&argument}, result));
        EXPECT_EQ(orvcom::BstrView(result.bstrVal), orvcom::FromUtf8(expected)) << kind;
    }
    EXPECT_EQ(Text(host.GetLogMsg().GetText()), "w");
    EXPECT_TRUE(host.GetLogMsg().IsTechnical());
}

TEST(ScriptHost, CodeThatDoesNotCompile) {
    KXScriptServer host(u"VBScript", -1);
    // The third argument is the file name, used only in the message. The second line of the code
    // ends after "x = " with its blank, which is why the text shows "x = . ".
    EXPECT_EQ(host.AddCode(u"Sub P()\nx = \nEnd Sub", u"Bad", u"bad.vbs"), -1);
    EXPECT_EQ(Text(host.GetLogMsg().GetText()),
              "Failed to add code to module Bad\";from file bad.vbs; " + ServerMessage(5081) +
                  ":2, VBScript compilation error, Expected expression, x = . " + ServerMessage(5211));
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::Fatal);
    EXPECT_TRUE(host.GetLogMsg().IsTechnical());
    // The module stays; later code goes into it.
    EXPECT_EQ(host.GetModuleIndex(u"Bad"), 1);
    EXPECT_EQ(host.AddCode(u"Sub P() : End Sub", u"Bad", KXString()), 1);
}

TEST(ScriptHost, ScriptFiles) {
    KXScriptServer host(u"VBScript", -1);
    // A file that cannot be opened makes no module: the next file gets index 1, the first after
    // "Global".
    EXPECT_EQ(host.AddCodeFromFile(u"/nonexistent/x.vbs", u"M"), -1);
    EXPECT_EQ(Text(host.GetLogMsg().GetText()), "Could not open script file </nonexistent/x.vbs> for module");
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::Fatal);

    const std::string path = ::testing::TempDir() + "script_host_file.vbs";
    {
        std::ofstream file(path, std::ios::binary);
        file << "Function Name()\r\nName = \"caf\xE9\"\r\nEnd Function\r\n";  // one character per byte
    }
    const int32_t m = host.AddCodeFromFile(KXString(orvcom::FromUtf8(path).c_str()), u"File");
    // Can go before the run, because the code is already in the module by then.
    std::remove(path.c_str());
    ASSERT_EQ(m, 1);
    Variant result;
    ASSERT_TRUE(host.Run(u"Name", m, {}, result));
    EXPECT_EQ(orvcom::BstrView(result.bstrVal), u"caf\u00E9");
}

TEST(ScriptHost, ACommunicationFailureLeavesTheStateAlone) {
    KXScriptServer host(u"VBScript", -1);
    const int32_t m =
        host.AddCode(u"Sub P()\nLogMsg.RaiseWarning \"a\"\nx = 1 / 0\nEnd Sub", u"M", KXString());
    // Constructing the exception is enough to record the failure for the whole process; it is not
    // thrown. It must be cleared after the run, or later tests would meet it.
    ORVCommFailureException(nullptr, nullptr, ORVStatus(ORV::Error, 3018));
    Variant result;
    EXPECT_FALSE(host.Run(u"P", m, {}, result));
    ORVCommFailureException::ClearGlbCommFailureException();
    // The division by zero would normally replace the warning with its own text. While the failure
    // is recorded, text and kind stay as the script left them.
    EXPECT_EQ(Text(host.GetLogMsg().GetText()), "a");
    EXPECT_EQ(host.GetLogMsg().GetKind(), KXScriptLogMsg::Warning);
}

TEST(ScriptHost, DeferredErrorFlagOfTheRunningTransfer) {
    struct Transfer : KXScriptLogMsg::Owner {
        ORVAlgorithm* GetRunningTransfer() const override { return running; }
        ORVAlgorithm* running = nullptr;
    } owner;
    KXScriptServer host(u"VBScript", -1);
    host.GetLogMsg().SetOwner(&owner);
    const int32_t m = host.AddCode(
        u"Sub P(kind)\nOn Error Resume Next\nSelect Case kind\n"
        u"Case 1: LogMsg.RaiseError \"e\", True\nCase 2: LogMsg.RaiseTechError \"e\"\n"
        u"Case 3: LogMsg.RaiseError \"e\", -1\nCase 4: LogMsg.RaiseTechError \"e\", True\n"
        u"End Select\nEnd Sub",
        u"M", KXString());
    uint32_t resume = 0;
    ORVAlgorithm transfer(0, 0, resume);
    transfer.SetDeferredErrorFlag(false);
    // Runs one case and returns the flag as the raise left it. The flag carries over between
    // calls, so the order of the checks below matters.
    const auto raise = [&](int kind) {
        Variant argument = Variant::I4(kind);
        Variant result;
        EXPECT_TRUE(host.Run(u"P", m, {&argument}, result));
        return transfer.GetDeferredErrorFlag();
    };
    EXPECT_FALSE(raise(1));  // no transfer runs: nothing happens
    owner.running = &transfer;
    EXPECT_TRUE(raise(1));
    // The flag was true from the line before: a raise without the second argument sets it back to
    // false.
    EXPECT_FALSE(raise(2));
    // VBScript's True has the numeric value -1, but the number -1 is not taken for the Boolean.
    EXPECT_FALSE(raise(3));  // only True sets it
    EXPECT_TRUE(raise(4));
    host.GetLogMsg().SetOwner(nullptr);
}

TEST(ScriptHost, CheckScriptCodeRunsNothing) {
    KXScriptServer host(u"VBScript", -1);
    const orvcom::ComPtr<IDispatch> counter = servertest::CallbackObject::Make([] {});
    // The code under check calls this object outside any procedure, so running it would raise its
    // call count.
    ASSERT_TRUE(host.AddObject(u"Counter", counter.Get()));
    KXString error;
    orvvbs::ScriptCheck check;
    EXPECT_TRUE(CheckScriptCode(u"Counter.Hit\nFunction OnOpenConnection(c)\nEnd Function", u"draft", &error,
                                &host, &check));
    EXPECT_EQ(static_cast<servertest::CallbackObject*>(counter.Get())->calls, 0);
    ASSERT_EQ(check.procedures.size(), 1u);
    EXPECT_EQ(check.procedures[0].numArgs, 1);
    // The check reports the procedures but adds nothing: no new module, and no procedure in
    // "Global".
    EXPECT_EQ(host.ModuleCount(), 1);
    EXPECT_FALSE(host.FindProcedure(host.GetModule(0).Get(), u"OnOpenConnection"));

    EXPECT_FALSE(CheckScriptCode(u"Counter.Hit\nIf Then", u"draft", &error, &host));
    EXPECT_EQ(Text(error), "Failed to add code to module Global\";from file draft; " + ServerMessage(5081) +
                               ":2, VBScript compilation error, Expected expression, If Then. " +
                               ServerMessage(5211));
    EXPECT_EQ(Text(host.GetLogMsg().GetText()), Text(error));
    EXPECT_EQ(static_cast<servertest::CallbackObject*>(counter.Get())->calls, 0);
    // Without a host: the built-in texts, nothing else made.
    EXPECT_FALSE(CheckScriptCode(u"End Sub", KXString(), &error, nullptr));
    // Searching backwards from position 0 tests only the start, so the control's own wording after
    // the line number is left open. Without a file name the "from file" part is missing.
    EXPECT_EQ(Text(error).rfind("Failed to add code to module Global\";" + ServerMessage(5081) + ":1, ", 0),
              0u)
        << Text(error);
}

TEST(ScriptHost, DialogsAnswerAtOnce) {
    if (std::getenv("KXUSEREXITNOUI")) {
        GTEST_SKIP() << "KXUSEREXITNOUI is set: dialogs are refused";
    }
    KXScriptServer host(u"VBScript", -1);
    const int32_t m =
        host.AddCode(u"Function P()\nP = MsgBox(\"continue?\", 4)\nEnd Function", u"M", KXString());
    Variant result;
    // 4 asks for Yes and No, but nothing is shown and the answer is OK at once, so a script cannot
    // hang a run that nobody watches.
    ASSERT_TRUE(host.Run(u"P", m, {}, result)) << Text(host.GetLogMsg().GetText());
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 1);  // vbOK
}

// With KXUSEREXITNOUI defined, even empty, a dialog is refused with error 70.
ORV_CHILD_SCENARIO(user_exit_no_ui) {
    // Runs in a process of its own, so the variable is set there from the start and the other
    // tests never see it. It prints its results as name=value lines, which the test below reads.
    servertest::TestOwner owner;
    ORVServerUserExit host(&owner, nullptr, u"VBScript", -1);
    int32_t m = -1;
    host.LoadScript(m, u"Function OnAfterLastObject()\nMsgBox \"stop?\"\nEnd Function", u"M");
    const ORVStatus status = host.InvokeNoArgumentHook(m, kOnAfterLastObject);
    // "Permission denied" is VBScript's text for error 70. The abort requests are printed as a
    // count, so a second one would fail the test.
    std::printf("fatal=%d\nabort=%d\nhas70=%d\n", status.IsFatal() ? 1 : 0, owner.abortRequests,
                ORVStatusText(status).AsUTF8().find("Permission denied") != std::string::npos ? 1 : 0);
    return 0;
}

TEST(ScriptHost, NoUserInterfaceInAChild) {
    const orvtest::ChildResult child = orvtest::RunScenario("user_exit_no_ui", {"KXUSEREXITNOUI="});
    // Stops here if the child failed, because the lookups below throw when a value was not
    // printed.
    ASSERT_EQ(child.exitCode, 0) << child.err;
    const auto values = child.Values();
    EXPECT_EQ(values.at("fatal"), "1");
    EXPECT_EQ(values.at("abort"), "1");
    EXPECT_EQ(values.at("has70"), "1");
}

}  // namespace
