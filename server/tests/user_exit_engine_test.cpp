// The user-exit engine: what a procedure's return value and its LogMsg raises make of the hook's
// status, nested calls, and the validation of a script against the hook table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ORVServer/ORVServerMessage.h"
#include "RepositoryFixture.h"
#include "UserExitTestSupport.h"
#include "engine/ORVAdapter.h"
#include "status/ORVExceptions.h"

namespace {

using orvcom::Variant;
using servertest::Entries;
using servertest::Lib;
using servertest::Refused;
using servertest::ServerMessage;

// Runs short VBScript procedures through a user-exit host and compares the status that comes back,
// flattened to strings by Entries, with the expected entries. The fixture builds a new host for
// each test; its helpers load a body as P of module M and call it with a mask of accepted results,
// while owner_ counts the requests to stop the run. Later tests go below that path to hook lookup,
// message texts, nested calls and the hook table. The validation tests need no host to check a
// script, since ValidateUserExitScript takes the bare code and a name.
class UserExitEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        host_ = new ORVServerUserExit(&owner_, nullptr, u"VBScript", -1);
    }
    void TearDown() override { ORVAdapter::gGetError(true); }

    int32_t Load(const KXString& module, const KXString& code) {
        // Starts at -1, which is also what a failed load leaves, so a caller that goes on after
        // the failed expectation holds no usable index.
        int32_t index = -1;
        const ORVStatus status = host_->LoadScript(index, code, module);
        EXPECT_TRUE(status.IsOk()) << ORVStatusText(status).AsUTF8();
        return index;
    }
    // Function P() with the body, called with the mask.
    ORVStatus CallP(const KXString& body, int32_t mask, UserExitResultTarget target = {}) {
        const int32_t m = Load(u"M", KXString(u"Function P()\n") + body + u"\nEnd Function");
        return host_->CallUserExitProcedure(m, u"P", mask, {}, target);
    }

    // Declared before host_ and so destroyed after it: the host was given this object's address.
    servertest::TestOwner owner_;
    KXSmartPtr<ORVServerUserExit> host_;
};

TEST_F(UserExitEngine, ReturnValuesAgainstTheMask) {
    struct Case {
        const char16_t* body;
        int32_t mask;
        std::vector<std::string> entries;
    };
    const std::string refused = Refused("", "M", "P");
    // A result code v is accepted when bit 1 << (v + 1) is in the mask, and bit 0x1 accepts a
    // procedure that returned nothing. So 0x2F takes 4 (0x20) but not 5 (0x40), and 0x1 refuses 0,
    // which needs 0x2. A refused 5 still gets its own entry 3088 ahead of the refusal; a refused 0
    // has no such entry.
    const std::vector<Case> cases = {
        {u"P = 4", 0x2F, {Lib(3088)}},  // OnBeforeDelete's mask
        {u"P = 5", 0x2F, {Lib(3088), Lib(3050), refused}},
        {u"", 0x200, {Lib(3050), refused}},  // a filter hook wants a text
        {u"P = 0", 0x1, {Lib(3050), refused}},
        {u"P = 2", 0x1F, {Lib(3049), Lib(3106)}},
        {u"P = CByte(1)", 0x4, {Lib(3088)}},
        {u"P = CInt(6)", 0x80, {Lib(3088)}},
        {u"P = 0", 0x2, {}},
        {u"", 0x1, {}},
        // Values outside 0 to 6 and other types are taken as they come.
        {u"P = True", 0x1, {}},
        {u"P = 7", 0x1, {}},
        {u"P = -1", 0x1, {}},
        {u"P = 4/2", 0x1, {}},
        {u"P = \"text\"", 0x1, {}},
        {u"Set P = Nothing", 0x1, {}},
    };
    for (const Case& c : cases) {
        // The owner counts over the whole test, so only the difference belongs to this case.
        const int before = owner_.abortRequests;
        const ORVStatus status = CallP(c.body, c.mask);
        const std::string label = KXString(c.body).AsUTF8() + " / " + std::to_string(c.mask);
        EXPECT_EQ(Entries(status), c.entries) << label;
        // Only a refused value is Fatal, and a Fatal state asks the run to stop.
        EXPECT_EQ(owner_.abortRequests - before, status.IsFatal() ? 1 : 0) << label;
        // A raise left in LogMsg would be turned into entries by the next call on this host, so it
        // has to be empty after accepted and refused values alike.
        EXPECT_EQ(host_->GetLogMsg().GetKind(), KXScriptLogMsg::None) << label;
    }
}

TEST_F(UserExitEngine, TextResultsReplaceTheCallersText) {
    KXString filter = u"Code = 'A'";
    // Bit 0x200 makes this a text hook: the returned string is written through the first pointer
    // of the target.
    ORVStatus status = CallP(u"P = \"Code = 'B'\"", 0x200, {&filter, nullptr});
    EXPECT_TRUE(status.IsOk()) << ORVStatusText(status).AsUTF8();
    EXPECT_EQ(filter.AsUTF8(), "Code = 'B'");
    // A hook without a text result takes the text as no answer at all.
    status = CallP(u"P = \"other\"", 0x1, {&filter, nullptr});
    EXPECT_TRUE(status.IsOk());
    // Still the text from the first call: the mask 0x1 has no text bit, so "other" is neither
    // refused nor stored.
    EXPECT_EQ(filter.AsUTF8(), "Code = 'B'");
}

TEST_F(UserExitEngine, RaisesBecomeStatusEntries) {
    struct Case {
        const char16_t* body;
        // Decides only the severity of the raised entry: the same script gives W:-1:m or F:-1:m,
        // while the entries 3050 and 3111 before it stay. Neither form asks for a stop.
        bool majorChangeIsFatal;
        std::vector<std::string> entries;
        bool technical;  // the marker 3121 stays
        int aborts;
    };
    // RaiseError and the stronger raises also raise a script error. On Error Resume Next lets P
    // run to its end, so the entry holds the bare text; without it the place is appended, as
    // NestedCallsKeepTheirOwnState expects.
    const std::vector<Case> cases = {
        {u"LogMsg.RaiseWarning \"w\"\nP = 0", true, {"W:-1:w"}, false, 0},
        {u"LogMsg.RaiseTechWarning \"w\"\nP = 0", true, {"W:-1:w"}, true, 0},
        {u"On Error Resume Next\nLogMsg.RaiseError \"e\"", true, {Lib(3049), "E:-1:e"}, false, 0},
        {u"On Error Resume Next\nLogMsg.RaiseTechError \"e\"", true, {Lib(3049), "E:-1:e"}, true, 0},
        {u"On Error Resume Next\nLogMsg.RaiseFatal \"f\"", true, {Lib(3050), "F:-1:f"}, false, 1},
        {u"On Error Resume Next\nLogMsg.RaiseTechFatal \"f\"", true, {Lib(3050), "F:-1:f"}, true, 1},
        {u"On Error Resume Next\nLogMsg.RaiseMajorChange \"m\"",
         false,
         {Lib(3050), Lib(3111), "W:-1:m"},
         false,
         0},
        {u"On Error Resume Next\nLogMsg.RaiseMajorChange \"m\"",
         true,
         {Lib(3050), Lib(3111), "F:-1:m"},
         false,
         0},
        // A raise with an empty description counts as none.
        {u"On Error Resume Next\nLogMsg.RaiseError \"\"", true, {}, false, 0},
        // A hook code with a raise: the code's entry brings the marker in.
        {u"LogMsg.RaiseWarning \"w\"\nP = 1", true, {Lib(3088), "W:-1:w"}, true, 0},
    };
    for (const Case& c : cases) {
        // Set for each case because the host, and with it the setting, lives on through the loop.
        host_->SetMajorChangeIsFatal(c.majorChangeIsFatal);
        const int before = owner_.abortRequests;
        // 0x1F accepts no value and the codes 0 to 3, so no case here is refused and the entries
        // come from the raises, but for the 3088 of the last case.
        const ORVStatus status = CallP(c.body, 0x1F);
        const std::string label = KXString(c.body).AsUTF8();
        EXPECT_EQ(Entries(status), c.entries) << label;
        EXPECT_EQ(status.Is(ORVStatusNumber::TechnicalMarker), c.technical) << label;
        EXPECT_EQ(owner_.abortRequests - before, c.aborts) << label;
        EXPECT_EQ(host_->GetLogMsg().GetKind(), KXScriptLogMsg::None) << label;
    }
    // Warnings alone mark the status as holding warnings.
    EXPECT_TRUE(CallP(u"LogMsg.RaiseWarning \"w\"\nP = 0", 0x3).HasWarningMessages());
    // Run straight after a call that warned, this also shows that the warning does not carry over.
    EXPECT_FALSE(CallP(u"P = 0", 0x3).HasWarningMessages());
}

TEST_F(UserExitEngine, ScriptFailuresStopTheRun) {
    // A run-time error: where and what, Fatal, and a stop request.
    ORVStatus status = CallP(u"LogMsg.RaiseWarning \"dropped\"\nP = 1 / 0", 0x1);
    // Two entries, not three: the warning raised before the division is gone. The check is an
    // ASSERT because the lines below index both entries.
    ASSERT_EQ(Entries(status).size(), 2u);
    EXPECT_EQ(Entries(status)[0], Lib(3050));
    // rfind from position 0 tests for a prefix. Module and procedure are compared exactly; what
    // follows them is left open, apart from the engine's own message looked for below.
    EXPECT_EQ(
        Entries(status)[1].rfind("F:-1:" + ServerMessage(5079) + "M, " + ServerMessage(5080) + "P, ", 0), 0u)
        << Entries(status)[1];
    EXPECT_NE(Entries(status)[1].find("Division by zero"), std::string::npos);
    EXPECT_TRUE(status.Is(ORVStatusNumber::TechnicalMarker));
    EXPECT_EQ(owner_.abortRequests, 1);

    // A script that does not compile does not load.
    int32_t module = 0;
    // The index goes in as 0, so the -1 afterwards was written by LoadScript itself.
    status = host_->LoadScript(module, u"Sub P(\nEnd Sub", u"Broken");
    EXPECT_EQ(module, -1);
    ASSERT_EQ(Entries(status).size(), 2u);
    EXPECT_NE(Entries(status)[1].find(ServerMessage(5065) + " Broken\";"), std::string::npos);
    // The count runs on from the run-time error above: the failed load adds one request of its
    // own.
    EXPECT_EQ(owner_.abortRequests, 2);
}

TEST_F(UserExitEngine, ACommunicationFailureStopsTheHookedStep) {
    const int32_t m = Load(u"M", u"Function P()\nLogMsg.RaiseWarning \"a\"\nP = 1 / 0\nEnd Function");
    // The temporary is built for its side effect, a process-wide pending failure that holds until
    // it is cleared below. With it pending, the same kind of script as in ScriptFailuresStopTheRun
    // ends differently: the warning is kept, the division error is not reported and no stop is
    // requested.
    ORVCommFailureException(nullptr, nullptr, ORVStatus(ORV::Error, 3018));
    const ORVStatus status = host_->CallUserExitProcedure(m, u"P", 0x1, {});
    ORVCommFailureException::ClearGlbCommFailureException();
    // The lost connection is reported elsewhere; the step the hook guards does not run.
    EXPECT_EQ(Entries(status), (std::vector<std::string>{Lib(3050), "W:-1:a"}));
    EXPECT_EQ(owner_.abortRequests, 0);
}

TEST_F(UserExitEngine, HookPresenceIsReadOncePerModule) {
    const int32_t m = Load(u"M", u"Function onopenconnection(c)\nEnd Function");
    // This first question reads the procedures of the module, and later answers come from that
    // reading. The script spells the name in lower case, so the match ignores case.
    EXPECT_TRUE(host_->HasHookProcedure(m, kOnOpenConnection));
    EXPECT_FALSE(host_->HasHookProcedure(m, kOnCloseConnection));
    // Code added later is not looked at again.
    Load(u"M", u"Function OnCloseConnection(c)\nEnd Function");
    EXPECT_FALSE(host_->HasHookProcedure(m, kOnCloseConnection));
    // An index without a module has none, and says why.
    EXPECT_FALSE(host_->HasHookProcedure(9, kOnOpenConnection));
    EXPECT_EQ(host_->GetLogMsg().GetText().AsUTF8(), ServerMessage(5051 + 18));
    // HasHookProcedure returns only a bool and leaves its message in LogMsg, where a following
    // call would convert it as its own.
    host_->GetLogMsg().Reset();
}

TEST_F(UserExitEngine, TextsComeFromTheServerCatalogue) {
    // An engine error n has the catalogue number 5051 + n, so 23 gives 5074. The number 1000
    // stands apart with 5103, and 24 has no text.
    EXPECT_EQ(host_->GetErrorText(0).AsUTF8(), ServerMessage(5051));
    EXPECT_EQ(host_->GetErrorText(23).AsUTF8(), ServerMessage(5074));
    EXPECT_EQ(host_->GetErrorText(1000).AsUTF8(), ServerMessage(5103));
    EXPECT_EQ(host_->GetErrorText(24).AsUTF8(), "");
    // Without this loop the comparisons above could hold between two empty strings. It also covers
    // 5079 to 5081, from which other tests build the place of an error.
    for (int32_t number = 5051; number <= 5081; ++number) {
        EXPECT_NE(ServerMessage(number), "") << number;
    }
}

// A procedure that calls into the library fires hooks that run procedures of the same host: each
// call converts only what it raised itself.
TEST_F(UserExitEngine, NestedCallsKeepTheirOwnState) {
    int32_t inner = -1;
    ORVStatus innerStatus;
    // The lambda captures by reference, so it calls whichever module inner names when Library.Save
    // runs, and leaves its status in innerStatus for the loop to check.
    const orvcom::ComPtr<IDispatch> library = servertest::CallbackObject::Make(
        [&] { innerStatus = host_->InvokeNoArgumentHook(inner, kOnAfterLastObject); });
    ASSERT_TRUE(host_->AddObject(u"Library", library.Get()));
    // P raises its warning before it calls Save, so that raise is still pending while the inner
    // hook runs. The inner call must neither report it nor lose it.
    const int32_t outer =
        Load(u"Outer", u"Function P()\nLogMsg.RaiseWarning \"outer\"\nLibrary.Save\nP = 0\nEnd Function");

    struct Case {
        const char16_t* module;
        const char16_t* code;
        std::vector<std::string> inner;
        int aborts;
    };
    const std::vector<Case> cases = {
        {u"Warns", u"Sub OnAfterLastObject()\nLogMsg.RaiseWarning \"inner\"\nEnd Sub", {"W:-1:inner"}, 0},
        {u"Fails",
         u"Sub OnAfterLastObject()\nLogMsg.RaiseFatal \"inner\"\nEnd Sub",
         {Lib(3050), "F:-1:inner (" + ServerMessage(5079) + "Fails, " + ServerMessage(5080) +
                         "OnAfterLastObject, " + ServerMessage(5081) + ":2)"},
         1},
    };
    for (const Case& c : cases) {
        inner = Load(c.module, c.code);
        const int before = owner_.abortRequests;
        // The mask 0x2 accepts only 0, which P returns after Save, so a clean outer status also
        // shows that P went on to its end after the inner Fatal.
        const ORVStatus outerStatus = host_->CallUserExitProcedure(outer, u"P", 0x2, {});
        EXPECT_EQ(Entries(innerStatus), c.inner);
        EXPECT_EQ(Entries(outerStatus), std::vector<std::string>{"W:-1:outer"});
        // A single request for the inner Fatal: the outer call, which only warns, adds none.
        EXPECT_EQ(owner_.abortRequests - before, c.aborts);
    }
}

TEST_F(UserExitEngine, ResultCodesOfTheHookTable) {
    EXPECT_EQ(UserExitHookTable.size(), 34u);
    EXPECT_EQ(KXString(UserExitHookTable[ORVUEMaxUserExitCalls].procedure).AsUTF8(), "ORVUEMaxUserExitCalls");
    EXPECT_EQ(KXString(UserExitHookTable[kOnBeforeSave].procedure).AsUTF8(), "OnBeforeSave");
    // Two rows share one procedure name and differ in parameter count, 3 and 2. Validation
    // therefore accepts either form of OnBeforeSave.
    EXPECT_EQ(KXString(UserExitHookTable[kOnBeforeSaveObject].procedure).AsUTF8(), "OnBeforeSave");
    EXPECT_EQ(UserExitHookTable[kOnBeforeSave].parameterCount, 3);
    EXPECT_EQ(UserExitHookTable[kOnBeforeSaveObject].parameterCount, 2);
    // 0x10B is 0x100 + 0x8 + 0x2 + 0x1: no value and the codes 0 and 2 are accepted, besides the
    // bit 0x100, which lies above those of the result codes.
    EXPECT_EQ(UserExitHookTable[kOnManualMatch].acceptedResults, 0x10B);
    // 0x8F accepts no value and the codes 0, 1, 2 and 6, so 3 to 5 are refused.
    EXPECT_EQ(UserExitHookTable[kOnBeforeUpdate].acceptedResults, 0x8F);
}

// Scripts read the configuration's system parameters under their type names.
class ApplicationParameters : public servertest::RepositoryTest {};

TEST_P(ApplicationParameters, SystemParametersByTypeName) {
    const std::unique_ptr<servertest::Loaded> loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << servertest::TextOf(loaded->mainStatus);
    servertest::TestOwner owner;
    // Points into loaded, which is declared first and so outlives both the owner and the host.
    owner.configuration = &loaded->main;
    KXSmartPtr<ORVServerUserExit> host = new ORVServerUserExit(&owner, nullptr, u"VBScript", -1);
    int32_t m = -1;
    ASSERT_TRUE(host->LoadScript(
                        m,
                        u"Function P()\nSet s = Application.SystemParameters\n"
                        u"LogMsg.RaiseWarning s(\"REPLAY_MAX_NUMBER\").Value & \"/\" & s(\"version\").Value\n"
                        u"End Function\n",
                        u"M")
                    .IsOk());
    // Both parameters travel in one warning, so a single entry checks the two lookups. P returns
    // nothing, which the mask 0x1 accepts.
    EXPECT_EQ(Entries(host->CallUserExitProcedure(m, u"P", 0x1, {})),
              std::vector<std::string>{"W:-1:2/2.3.0"});
}

INSTANTIATE_TEST_SUITE_P(Databases, ApplicationParameters, ::testing::Values(adotest::Db::SQLite),
                         servertest::DbName);

// ---- Validation -------------------------------------------------------------------------------------

std::string Context(const ORVStatus& entry, const char16_t* script) {
    // The context of an entry is filed under the script's name, so the name given here must be the
    // one passed to the validation.
    return entry.GetContext(script).AsString().AsUTF8();
}

TEST(UserExitValidation, ParameterCountsAgainstTheHookTable) {
    struct Case {
        const char16_t* code;
        std::vector<std::string> contexts;  // one Fatal 5109 entry each
    };
    const std::string parameters = " " + ServerMessage(5110) + ")";
    // A count that fits no row of its name gives one entry for each of them: OnBeforeSave(o) is
    // reported against 3 and against 2, while two or three parameters satisfy the name as a whole.
    const std::vector<Case> cases = {
        {u"Function OnBeforeSave(o)\nEnd Function",
         {"OnBeforeSave: (3" + parameters, "OnBeforeSave: (2" + parameters}},
        {u"Function OnBeforeSave(o, n)\nEnd Function", {}},
        {u"Function OnBeforeSave(s, t, n)\nEnd Function", {}},
        {u"Function OnBeforeOpenConnection(a)\nEnd Function", {"OnBeforeOpenConnection: (2" + parameters}},
        {u"Function OnBeforeOpenConnection(a, b)\nEnd Function\nFunction OnGetSourceCondition(o)\nEnd "
         u"Function",
         {}},
        // Names are found without regard to case; procedures of other names are not examined.
        {u"Sub onafterlastobject(x)\nEnd Sub\nSub Helper(a, b, c, d)\nEnd Sub",
         {"OnAfterLastObject: (0" + parameters}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        const ORVStatus status = ValidateUserExitScript(c.code, u"Draft");
        std::vector<std::string> contexts;
        for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
            const ORVStatus entry = status.Get(static_cast<int32_t>(i));
            // The marker is an entry of its own in the status and carries no context, so it is
            // left out of the comparison.
            if (entry.GetVal() == ORVStatusNumber::TechnicalMarker) {
                continue;
            }
            EXPECT_TRUE(entry.IsFatal());
            EXPECT_EQ(entry.GetMsg().AsUTF8(), ServerMessage(5109));
            contexts.push_back(Context(entry, u"Draft"));
        }
        EXPECT_EQ(contexts, c.contexts) << KXString(c.code).AsUTF8();
        EXPECT_EQ(status.IsOk(), c.contexts.empty());
    }
}

// Validating a draft compiles it: none of it runs, in this process or anywhere, and nothing stops.
TEST(UserExitValidation, ADraftThatDoesNotCompileRunsNothing) {
    servertest::TestOwner owner;
    KXSmartPtr<ORVServerUserExit> running = new ORVServerUserExit(&owner, nullptr, u"VBScript", -1);
    int fired = 0;
    const orvcom::ComPtr<IDispatch> counter = servertest::CallbackObject::Make([&] { ++fired; });
    // Gives the draft's Counter.Hit something to reach: had the validation run the code in this
    // live host, fired would go up.
    ASSERT_TRUE(running->AddObject(u"Counter", counter.Get()));

    const ORVStatus status =
        ValidateUserExitScript(u"Counter.Hit\nSub OnAfterLastObject()\nx = (\nEnd Sub", u"Draft");
    const std::vector<std::string> entries = Entries(status);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], Lib(3050));
    EXPECT_EQ(entries[1].rfind("F:-1:Failed to add code to module Global\";from file Draft; " +
                                   ServerMessage(5081) +
                                   ":3, VBScript compilation error, Expected expression, x = (",
                               0),
              0u)
        << entries[1];
    EXPECT_EQ(fired, 0);
    // Unlike a failed LoadScript, which asks its owner to stop, a failed validation leaves the
    // running owner alone.
    EXPECT_EQ(owner.abortRequests, 0);

    // A draft that compiles: its top-level statements do not run either.
    EXPECT_TRUE(ValidateUserExitScript(u"LogMsg.RaiseFatal \"ran\"\nCounter.Hit", u"Draft").IsOk());
    EXPECT_EQ(fired, 0);
}

}  // namespace
