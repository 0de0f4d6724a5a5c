// The hook invokers: the script objects each argument shape passes, and what the procedure's answer
// or its by-reference parameters give back to the library's objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemAdapter.h"
#include "ORVServer/ORVServerMessage.h"
#include "UserExitTestSupport.h"
#include "com/ORVComObject.h"
#include "data/ORVCollection.h"
#include "status/ORVExceptions.h"

namespace {

using servertest::Entries;
using servertest::Lib;
using servertest::Refused;
using servertest::ServerMessage;

// A shop in the in-memory adapter: Customer (Code, Name) and its objects A and B.
class UserExitInvokers : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        adapter_ = KXSmartPtr<orvmem::MemAdapter>(new orvmem::MemAdapter(u"Mem"));
        connection_ = KXSmartPtr<orvmem::MemConnection>(new orvmem::MemConnection(
            *adapter_, u"Shop",
            {{u"Customer", {{u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Code"}}}}}));
        customers_ = connection_->GetClassP(u"Customer");
        ASSERT_NE(customers_, nullptr);
        a_ = Customer(u"A");
        b_ = Customer(u"B");
        host_ = new ORVServerUserExit(&owner_, nullptr, u"VBScript", -1);
    }
    void TearDown() override {
        host_ = nullptr;
        a_ = ORVObject();
        b_ = ORVObject();
        connection_->DropClasses();
        ORVAdapter::gGetError(true);
    }

    ORVObject Customer(const char16_t* code) {
        ORVObject object = customers_->NewObject();
        EXPECT_TRUE(object.SetData(u"Code", ORVData(code)).IsOk());
        return object;
    }
    int32_t Load(const KXString& code) {
        int32_t index = -1;
        const ORVStatus status = host_->LoadScript(index, code, u"Exits");
        EXPECT_TRUE(status.IsOk()) << ORVStatusText(status).AsUTF8();
        return index;
    }
    // What the procedure reported with LogMsg.RaiseWarning.
    static std::string Said(const ORVStatus& status) {
        const std::vector<std::string> entries = Entries(status);
        return entries.size() == 1 && entries[0].rfind("W:-1:", 0) == 0
                   ? entries[0].substr(5)
                   : "<" + ORVStatusText(status).AsUTF8() + ">";
    }
    static std::string Code(const ORVObject& object) {
        return object.IsValid() ? object.GetData(u"Code").AsString().AsUTF8() : "-";
    }

    servertest::TestOwner owner_;
    KXSmartPtr<orvmem::MemAdapter> adapter_;
    KXSmartPtr<orvmem::MemConnection> connection_;
    ORVClass* customers_ = nullptr;
    ORVObject a_, b_;
    KXSmartPtr<ORVServerUserExit> host_;
};

TEST_F(UserExitInvokers, ConnectionHooksPassTheirConnections) {
    const int32_t m = Load(
        u"Sub onopenconnection(c)\nLogMsg.RaiseWarning c.Classes(\"Customer\").Name\nEnd Sub\n"
        u"Sub RunScript(a, b)\nLogMsg.RaiseWarning a.Classes(\"Customer\").Name & \"/\" & (b Is "
        u"Nothing)\nEnd Sub\n");
    // Found without regard to case, and called with exactly one argument: a second would be a
    // run-time error of a one-parameter procedure.
    EXPECT_EQ(
        Said(host_->InvokeConnectionHook(m, kOnOpenConnection, 0x1, connection_.GetPtr(), nullptr, false)),
        "Customer");
    EXPECT_EQ(Said(host_->InvokeConnectionHook(m, kRunScript, 0x1, connection_.GetPtr(), nullptr, true)),
              "Customer/True");
    // A module without the procedure: nothing is called.
    EXPECT_TRUE(
        host_->InvokeConnectionHook(m, kOnCloseConnection, 0x1, connection_.GetPtr(), nullptr, false).IsOk());
    EXPECT_EQ(owner_.abortRequests, 0);
}

TEST_F(UserExitInvokers, AConnectionWithoutScriptObjectFailsTheNextConversion) {
    const int32_t m = Load(u"Sub OnStartService(n, c, p)\nEnd Sub\nSub OnAfterLastObject()\nEnd Sub\n");
    const ORVStatus early = host_->InvokeServiceHook(m, kOnStartService, 0x7, u"Post", nullptr, nullptr);
    EXPECT_TRUE(early.IsFatal());
    EXPECT_EQ(early.GetVal(), ORVStatusNumber::StopTransfer);
    EXPECT_EQ(owner_.abortRequests, 0);
    // The message waits for the next call's conversion.
    const ORVStatus next = host_->InvokeNoArgumentHook(m, kOnAfterLastObject);
    EXPECT_EQ(Entries(next),
              (std::vector<std::string>{Lib(3050), "F:-1:" + ORVServerText(5178, KXString()).AsUTF8()}));
    EXPECT_EQ(owner_.abortRequests, 1);
}

TEST_F(UserExitInvokers, OnBeforeOpenConnectionChangesTheConnectProperties) {
    KXSmartPtr<ORVPropertyCollection> properties(new ORVPropertyCollection);
    properties->Add(ORVProperty(u"Database", ORVData(u"source.db"), ORVProperty::Read | ORVProperty::Write));
    const int32_t m = Load(
        u"Function OnBeforeOpenConnection(name, properties)\n"
        u"properties(\"Database\").Value = name & \".db\"\nEnd Function\n");
    const ORVStatus status =
        host_->InvokeOpenConnectionHook(m, kOnBeforeOpenConnection, 0x1, u"Target", properties);
    EXPECT_TRUE(status.IsOk()) << ORVStatusText(status).AsUTF8();
    EXPECT_EQ(properties->Get(u"Database").Value().AsString().AsUTF8(), "Target.db");
}

TEST_F(UserExitInvokers, ObjectHooksPassObjectsAndTakeResults) {
    const int32_t m = Load(
        u"Function OnBeforeDataTransferObject(s, isNew)\n"
        u"LogMsg.RaiseWarning s.GetAttr(\"Code\") & \"/\" & TypeName(isNew) & \"/\" & isNew\nEnd Function\n"
        u"Function OnBeforeSave(s, t, isNew)\nLogMsg.RaiseWarning s.GetAttr(\"Code\") & t.GetAttr(\"Code\")\n"
        u"End Function\n"
        u"Function OnManualMatch(s)\nSet OnManualMatch = s\nEnd Function\n"
        u"Function OnBeforeDelete(o)\nOnBeforeDelete = 4 - CInt(o.GetAttr(\"Code\") = \"B\")\nEnd Function\n"
        u"Function OnStartDataTransfer(s, t)\nLogMsg.RaiseWarning s.Name & \">\" & "
        u"t.Name\nOnStartDataTransfer = 1\n"
        u"End Function\n");
    // A target that is not valid is left out: the source and the is-new value only.
    ORVObject none;
    EXPECT_EQ(Said(host_->InvokeUserExitHook(m, kOnBeforeDataTransferObject, 0x1F, a_, &none, true, true)),
              "A/Boolean/True");
    EXPECT_EQ(Said(host_->InvokeUserExitHook(m, kOnBeforeSave, 0x1F, a_, &b_, true, false)), "AB");

    // An object result fills a target that is not valid yet.
    ORVObject match;
    EXPECT_TRUE(host_->InvokeUserExitHook(m, kOnManualMatch, 0x10B, a_, &match, false, false).IsOk());
    ASSERT_TRUE(match.IsValid());
    EXPECT_EQ(match.GetInternalObjectP(), a_.GetInternalObjectP());

    // 4 is OnBeforeDelete's "skip"; 5 is no answer of it.
    EXPECT_EQ(Entries(host_->InvokeUserExitHook(m, kOnBeforeDelete, 0x2F, a_, nullptr, false, false)),
              std::vector<std::string>{Lib(3088)});
    EXPECT_EQ(Entries(host_->InvokeUserExitHook(m, kOnBeforeDelete, 0x2F, b_, nullptr, false, false)),
              (std::vector<std::string>{Lib(3088), Lib(3050), Refused("", "Exits", "OnBeforeDelete")}));
    EXPECT_EQ(owner_.abortRequests, 1);

    const ORVStatus pair = host_->InvokeClassPairHook(m, kOnStartDataTransfer, 0x7, customers_, customers_);
    EXPECT_EQ(Entries(pair), (std::vector<std::string>{Lib(3088), "W:-1:Customer>Customer"}));
}

// The object hooks run for every object of a transfer, and a script may keep what it was given: a
// kept argument (or an object of one of its members) stays the object it was, whatever the later
// calls pass.
TEST_F(UserExitInvokers, AnArgumentAScriptKeepsStaysItsObject) {
    struct Case {
        const char16_t* keep;  // run in each call; `n` counts the calls from 1
        std::string report;    // the objects each call saw, then what the script kept
    };
    const std::vector<Case> cases = {
        {u"", "AB,BA,BB|"},
        {u"If n = 1 Then Set k = s", "AB,BA,BB|A"},
        {u"If n = 2 Then Set k = t", "AB,BA,BB|A"},
        {u"Set k = s", "AB,BA,BB|B"},
    };
    // The objects of an action's connection, as in a slave: their data objects are handed out again.
    owner_.sourceAdapter = adapter_.GetPtr();
    owner_.sourceConnection = connection_.GetPtr();
    for (const Case& c : cases) {
        host_ = new ORVServerUserExit(&owner_, nullptr, u"VBScript", -1);
        const int32_t m = Load(KXString(u"Dim n, k, seen\n"
                                        u"Sub OnBeforeSave(s, t, isNew)\n"
                                        u"n = n + 1\n") +
                               c.keep +
                               u"\nIf n > 1 Then seen = seen & \",\"\n"
                               u"seen = seen & s.GetAttr(\"Code\") & t.GetAttr(\"Code\")\n"
                               u"End Sub\n"
                               u"Function Report()\nReport = seen & \"|\"\n"
                               u"If IsObject(k) Then Report = Report & k.GetAttr(\"Code\")\nEnd Function\n");
        const std::string label = KXString(c.keep).AsUTF8();
        for (const auto& [source, target] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}, std::pair{&b_, &b_}}) {
            const ORVStatus status = host_->InvokeUserExitHook(m, kOnBeforeSave, 0x1F, *source, target, true, false);
            EXPECT_TRUE(status.IsOk()) << label << ": " << ORVStatusText(status).AsUTF8();
        }
        orvcom::Variant report;
        ASSERT_TRUE(host_->Run(u"Report", m, {}, report)) << label;
        ASSERT_EQ(report.vt, VT_BSTR) << label;
        EXPECT_EQ(ORVComText(report.bstrVal).AsUTF8(), c.report) << label;
        host_ = nullptr;
    }
}

TEST_F(UserExitInvokers, TextHooksReplaceTheText) {
    const int32_t m = Load(
        u"Function OnGetSourceFilter(c, text)\nIf text <> \"\" Then OnGetSourceFilter = c.Name & \": \" & "
        u"text\n"
        u"End Function\n"
        u"Function OnGetTargetClass(o)\nOnGetTargetClass = \"Special\"\nEnd Function\n"
        u"Function OnGetTargetFilter(c, text)\nOnGetTargetFilter = text\nEnd Function\n");
    // The text it was given, answered as it is.
    KXString given = u"Code = 'B'";
    EXPECT_EQ(Entries(host_->InvokeClassTextHook(m, kOnGetTargetFilter, customers_, given)),
              std::vector<std::string>{});
    EXPECT_EQ(given.AsUTF8(), "Code = 'B'");
    KXString filter = u"Code = 'A'";
    EXPECT_TRUE(host_->InvokeClassTextHook(m, kOnGetSourceFilter, customers_, filter).IsOk());
    EXPECT_EQ(filter.AsUTF8(), "Customer: Code = 'A'");
    // Nothing returned is no text: refused.
    KXString empty;
    EXPECT_EQ(Entries(host_->InvokeClassTextHook(m, kOnGetSourceFilter, customers_, empty)),
              (std::vector<std::string>{Lib(3050), Refused("", "Exits", "OnGetSourceFilter")}));

    KXString target = u"Customer";
    EXPECT_TRUE(host_->InvokeObjectTextHook(m, kOnGetTargetClass, a_, target).IsOk());
    EXPECT_EQ(target.AsUTF8(), "Special");
    // A missing object-text procedure is a warning.
    EXPECT_EQ(Entries(host_->InvokeObjectTextHook(m, kOnGetSourceCondition, a_, target)),
              std::vector<std::string>{Lib(3110)});
}

TEST_F(UserExitInvokers, OnChangedObjectSetsTheObjectsItReturns) {
    struct Case {
        const char16_t* body;
        std::string second, third;  // the codes afterwards, "-" for an empty object
        std::vector<std::string> entries;
    };
    const std::string refused = Refused("", "Exits", "OnChangedObject");
    const std::vector<Case> cases = {
        {u"Set o2 = Nothing", "-", "B", {}},
        {u"Set o2 = o3 : Set o3 = o1", "B", "A", {}},
        {u"Set o2 = Nothing : OnChangedObject = 2", "B", "B", {Lib(3049), Lib(3106)}},
        {u"o3 = 5", "B", "B", {Lib(3050), refused}},
        {u"OnChangedObject = 1", "B", "B", {Lib(3050), refused}},
        // A raise: nothing is taken back.
        {u"Set o2 = Nothing : LogMsg.RaiseError \"no\"",
         "B",
         "B",
         {Lib(3049), "E:-1:no (" + ServerMessage(5079) + "Exits, " + ServerMessage(5080) +
                         "OnChangedObject, " + ServerMessage(5081) + ":2)"}},
    };
    for (const Case& c : cases) {
        // Each case a fresh host: a module's procedures are read once.
        host_ = new ORVServerUserExit(&owner_, nullptr, u"VBScript", -1);
        const int32_t index =
            Load(KXString(u"Function OnChangedObject(o1, o2, o3)\n") + c.body + u"\nEnd Function\n");
        ORVObject second = b_;
        ORVObject third = b_;
        const ORVStatus status =
            host_->InvokeChangedObjectHook(index, kOnChangedObject, 0, a_, second, third);
        const std::string label = KXString(c.body).AsUTF8();
        EXPECT_EQ(Entries(status), c.entries) << label;
        EXPECT_EQ(Code(second), c.second) << label;
        EXPECT_EQ(Code(third), c.third) << label;
    }
    // No OnChangedObject: a warning, the objects as they were.
    host_ = new ORVServerUserExit(&owner_, nullptr, u"VBScript", -1);
    const int32_t m = Load(u"Sub Other()\nEnd Sub\n");
    ORVObject second = b_;
    ORVObject third;
    EXPECT_EQ(Entries(host_->InvokeChangedObjectHook(m, kOnChangedObject, 0, a_, second, third)),
              std::vector<std::string>{Lib(3110)});
    EXPECT_EQ(Code(second), "B");
    EXPECT_FALSE(third.IsValid());
}

TEST_F(UserExitInvokers, OnCommunicationFailureDecidesTheReplay) {
    struct Case {
        const char16_t* body;
        bool flag;
        std::string text;
    };
    const std::vector<Case> cases = {
        {u"flag = 1", true, "param"},  // not a Boolean: the flag stays
        {u"flag = False", false, "param"},
        {u"text = \"again\"", true, "again"},
        {u"flag = False : text = \"x\" : LogMsg.RaiseFatal \"stop\"", true, "param"},  // raised: nothing read
        {u"If st.Number = 3018 And c.Classes(\"Customer\").Name = \"Customer\" Then text = \"seen\"", true,
         "seen"},
    };
    for (const Case& c : cases) {
        host_ = new ORVServerUserExit(&owner_, nullptr, u"VBScript", -1);
        const int32_t m =
            Load(KXString(u"Sub OnCommunicationFailure(st, c, flag, text)\n") + c.body + u"\nEnd Sub\n");
        bool flag = true;
        KXString text = u"param";
        host_->InvokeCommunicationFailureHook(m, ORVErrorFromMessage(3018), connection_.GetPtr(), flag, text);
        const std::string label = KXString(c.body).AsUTF8();
        EXPECT_EQ(flag, c.flag) << label;
        EXPECT_EQ(text.AsUTF8(), c.text) << label;
    }
}

// The Application object shows the natives its owner names, the same object at every call until
// it is reset; none in the main process.
TEST_F(UserExitInvokers, ApplicationShowsTheActionsConnections) {
    const int32_t m = Load(
        u"Function P()\nIf Application.DestinationConnection Is Nothing Then LogMsg.RaiseWarning \"none\"\n"
        u"LogMsg.RaiseWarning Application.SourceConnection.Classes(\"Customer\").Name\n"
        u"P = (Application.SourceConnection Is Application.SourceConnection)\nEnd Function\n"
        u"Function Q()\nLogMsg.RaiseWarning Application.ProfileName\nEnd Function\n");
    owner_.sourceAdapter = adapter_.GetPtr();
    owner_.sourceConnection = connection_.GetPtr();
    EXPECT_EQ(Said(host_->CallUserExitProcedure(m, u"P", 0x1, {})), "none, Customer");
    // After a reset the objects are made anew: the owner names no source now.
    host_->ResetApplicationObject();
    owner_.sourceConnection = nullptr;
    const ORVStatus reset = host_->CallUserExitProcedure(m, u"P", 0x1, {});
    EXPECT_TRUE(reset.IsFatal());
    EXPECT_NE(ORVStatusText(reset).AsUTF8().find("Object variable not set"), std::string::npos);
    // Without a slave there is no profile.
    EXPECT_EQ(Said(host_->CallUserExitProcedure(m, u"Q", 0x1, {})), "No Profile");
}

}  // namespace
