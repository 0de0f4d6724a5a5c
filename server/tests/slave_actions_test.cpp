// Script and service actions in slaves: RunScript with the action's connections, the script's
// module loaded once per slave, the named transactions around each, and a kept procedure of the
// source's SQLite file run as a service between its type's service hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include "AdoConnection.h"
#include "InProcessSlave.h"
#include "ORVServer/ORVServerMessage.h"
#include "SlaveFixture.h"
#include "model/ORVConnection.h"
#include "model/ORVTransaction.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

// The profile "Jobs" (id 8): the script "Record" with run type 2, the same script with run type 1,
// and the service ADD_NOTE of the type Files (configured TEXT "configured"), in this order.
constexpr int32_t kJobsProfile = 8;
constexpr uint32_t kRecord = 0;
constexpr uint32_t kRecordWithoutConnections = 1;
constexpr uint32_t kAddNote = 2;
constexpr int32_t kShop = 13;

// Tells how it was called; `loads` counts the runs of the module's top level.
constexpr char16_t kRecordScript[] =
    u"Dim loads\n"
    u"loads = loads + 1\n"
    u"Sub RunScript(a, b)\n"
    u"  LogMsg.RaiseWarning \"RunScript source=\" & Given(a) & \" destination=\" & Given(b) & \" loads=\" & loads\n"
    u"End Sub\n"
    u"Function Given(connection)\n"
    u"  Given = Not (connection Is Nothing)\n"
    u"End Function\n";

std::vector<std::u16string> JobsRows(const std::u16string& serviceScript) {
    std::vector<std::u16string> rows = {
        u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (8, 'Jobs', 0, "
        u"0, 0)",
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (82, 'Record', 0, 0, '" +
            std::u16string(kRecordScript) + u"')",
        u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) values "
        u"(81, 3, 3, 82, 2)",
        u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) values "
        u"(82, 3, 3, 82, 1)",
        u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) values (90, 3, 0, 'ADD_NOTE', "
        u"2)",
        u"insert into ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) values (90, 'TEXT', 'configured')",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (81, 8, 1, 1, 1)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (82, 8, 2, 1, 1)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (90, 8, 3, 2, 1)",
    };
    if (!serviceScript.empty()) {
        rows.push_back(u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (83, "
                       u"'NoteHooks', 2, 0, '" +
                       serviceScript + u"')");
        rows.push_back(u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 83, 'ADD_NOTE')");
    }
    return rows;
}

HRESULT ExecuteJob(SlaveTest& test, IORVServerSlave5* slave, uint32_t index, int32_t couple, int32_t instance) {
    return test.SlaveTest::Execute(slave, index, couple, kJobsProfile, instance);
}

class SlaveScriptAction : public SlaveTest {
protected:
    std::vector<std::u16string> ExtraRows() const override { return JobsRows(u""); }
};

// Both connections with the couple, only the source with an instance, none with run type 1; the
// second action of the script in the same slave finds its module loaded.
TEST_F(SlaveScriptAction, RunScriptGetsTheActionsConnectionsAndTheModuleLoadsOnce) {
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    struct Case {
        uint32_t index;
        int32_t couple;
        int32_t instance;
        const char* told;
    };
    for (const Case& c : {Case{kRecord, kCopyCouple, 0, "RunScript source=True destination=True loads=1"},
                          Case{kRecord, 0, kShop, "RunScript source=True destination=False loads=1"},
                          Case{kRecordWithoutConnections, kCopyCouple, 0,
                               "RunScript source=False destination=False loads=1"}}) {
        EXPECT_EQ(ExecuteJob(*this, slave.Get(), c.index, c.couple, c.instance), S_OK) << events.Text();
        EXPECT_TRUE(events.WaitFor(c.told)) << c.told << "\n" << events.Text();
    }
    EXPECT_FALSE(callback->SlaveAbortRequested());
}

// An instance whose connection does not open keeps the script and the service from running.
class SlaveActionWithoutConnection : public SlaveTest {
protected:
    std::vector<std::u16string> ExtraRows() const override {
        std::vector<std::u16string> rows = JobsRows(u"");
        rows.push_back(u"update ORV_CONNECTPARAM set VALUE = 'Driver=SQLite3;Database=/nonexistent/folder/archive.db' "
                       u"where COMPINSTANCEID = 14 and NAME = 'ConnectionString'");
        return rows;
    }
};

TEST_F(SlaveActionWithoutConnection, FailsNamingTheInstance) {
    AddNoteProcedure(*source);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(ExecuteJob(*this, slave.Get(), kRecord, kCopyCouple, 0), S_OK);
    EXPECT_TRUE(events.WaitFor(ORVServerText(5172, u"Archive").AsUTF8())) << events.Text();
    EXPECT_EQ(ExecuteJob(*this, slave.Get(), kAddNote, 0, 14), S_OK);
    EXPECT_TRUE(events.WaitFor(ORVServerText(5164, u"Archive").AsUTF8())) << events.Text();
    main->Output().WaitUntilDrained();
    EXPECT_EQ(events.Text().find("RunScript source="), std::string::npos) << events.Text();
    EXPECT_TRUE(callback->SlaveAbortRequested());
}

// A script that does not compile is the action's failure, and RunScript never runs.
class SlaveBrokenScriptAction : public SlaveTest {
protected:
    std::vector<std::u16string> ExtraRows() const override {
        std::vector<std::u16string> rows = JobsRows(u"");
        rows.push_back(u"update ORV_SCRIPT set TEXT = 'Sub RunScript(a, b' where SCRIPTID = 82");
        return rows;
    }
};

TEST_F(SlaveBrokenScriptAction, FailsTheActionWithoutRunningIt) {
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(ExecuteJob(*this, slave.Get(), kRecord, kCopyCouple, 0), S_OK);
    EXPECT_TRUE(callback->SlaveAbortRequested());
    main->Output().WaitUntilDrained();
    EXPECT_EQ(events.Text().find("RunScript source="), std::string::npos) << events.Text();
}

// A service action of the type Files with a service script (none when empty).
struct ServiceCase {
    const char* name;
    std::u16string script;
    std::string notes;  // the rows the kept procedure added
    std::vector<std::string> told;
    std::vector<std::string> notTold;
    bool abortRequested = false;
};

class SlaveServiceAction : public SlaveTest, public ::testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override {
        SlaveTest::SetUp();
        if (!HasFatalFailure()) {
            AddNoteProcedure(*source);
        }
    }
    std::vector<std::u16string> ExtraRows() const override { return JobsRows(GetParam().script); }
};

constexpr char16_t kTerminate[] =
    u"Sub OnTerminateService(name, connection, parameters)\n"
    u"  LogMsg.RaiseWarning \"terminated with \" & parameters(\"TEXT\").Value\n"
    u"End Sub\n";

TEST_P(SlaveServiceAction, RunsTheServiceBetweenItsHooks) {
    const ServiceCase& c = GetParam();
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(ExecuteJob(*this, slave.Get(), kAddNote, kCopyCouple, 0), S_OK) << events.Text();
    EXPECT_EQ(Notes(*source), c.notes) << events.Text();
    for (const std::string& text : c.told) {
        EXPECT_TRUE(events.WaitFor(text)) << text << "\n" << events.Text();
    }
    main->Output().WaitUntilDrained();
    for (const std::string& text : c.notTold) {
        EXPECT_EQ(events.Text().find(text), std::string::npos) << text << "\n" << events.Text();
    }
    EXPECT_EQ(callback->SlaveAbortRequested(), c.abortRequested);
}

INSTANTIATE_TEST_SUITE_P(
    Services, SlaveServiceAction,
    ::testing::Values(
        ServiceCase{"WithoutAServiceScriptRunsWithoutHooks", u"", "configured", {}, {"terminated"}},
        // The start sees the service's name and the configured value and changes what the service gets.
        ServiceCase{"TheStartChangesWhatTheServiceGets",
                    u"Function OnStartService(name, connection, parameters)\n"
                    u"  parameters(\"TEXT\").Value = name & \" \" & parameters(\"TEXT\").Value\n"
                    u"End Function\n" +
                        std::u16string(kTerminate),
                    "ADD_NOTE configured",
                    {"terminated with ADD_NOTE configured"},
                    {}},
        ServiceCase{"AFailingStartKeepsTheServiceFromRunningButNotTheEnd",
                    u"Sub OnStartService(name, connection, parameters)\n"
                    u"  LogMsg.RaiseError \"no notes today\"\n"
                    u"End Sub\n" +
                        std::u16string(kTerminate),
                    "",
                    {"no notes today", "terminated with configured"},
                    {}},
        // 1 says the script did the service's work: nothing fails.
        ServiceCase{"AStartAnswering1SkipsTheService",
                    u"Function OnStartService(name, connection, parameters)\n"
                    u"  OnStartService = 1\n"
                    u"End Function\n" +
                        std::u16string(kTerminate),
                    "",
                    {"terminated with configured"},
                    {}},
        // A look-up that is not OK runs neither the hooks nor the service.
        ServiceCase{"AServiceScriptThatDoesNotLoadRunsNothing",
                    u"Sub OnStartService(name, connection, parameters\n" + std::u16string(kTerminate),
                    "",
                    {},
                    {"terminated"},
                    true}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

class SlaveServiceWithoutInstance : public SlaveTest {
protected:
    std::vector<std::u16string> ExtraRows() const override { return JobsRows(u""); }
};

// Neither a couple nor an instance: a fatal status that names the action; a couple or an instance
// the configuration lacks likewise.
TEST_F(SlaveServiceWithoutInstance, FailsNamingTheAction) {
    AddNoteProcedure(*source);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(ExecuteJob(*this, slave.Get(), kAddNote, 0, 0), S_OK);
    const std::string text = ORVServerText(5242, u"ADD_NOTE: ADD_NOTE").AsUTF8();
    EXPECT_TRUE(events.WaitFor(text)) << events.Text();
    EXPECT_TRUE(callback->SlaveAbortRequested());
    for (const auto& [couple, instance] : {std::pair{99, 0}, std::pair{0, 99}}) {
        EXPECT_EQ(ExecuteJob(*this, slave.Get(), kAddNote, couple, instance), S_OK);
        EXPECT_TRUE(events.WaitFor(ORVServerText(5243, u"ADD_NOTE: ADD_NOTE", 99).AsUTF8())) << events.Text();
    }
    EXPECT_EQ(Notes(*source), "");
}

// The transactions the actions run in, seen from the connections' hooks of an in-process slave.
class TransactionLog : public ORVConnectionUE {
public:
    TransactionLog(ORVConnection* source, ORVConnection* destination) : source_(source), destination_(destination) {}
    void OnBeforeStartTransaction(ORVStatus&, ORVConnection* connection, ORVTransaction* transaction) override {
        if (transaction) {
            lines.push_back("start " + Side(connection) + " " + Name(*transaction));
        }
    }
    void OnBeforeEndTransaction(ORVStatus&, ORVTransaction* transaction, bool commit) override {
        lines.push_back(std::string(commit ? "commit " : "rollback ") + Side(transaction->GetConnectionP()) + " " +
                        Name(*transaction));
    }
    std::vector<std::string> lines;

private:
    std::string Side(const ORVConnection* connection) const {
        return connection == source_ ? "source" : connection == destination_ ? "destination" : "other";
    }
    static std::string Name(const ORVTransaction& transaction) {
        std::string name = transaction.GetName().AsUTF8();
        const std::string pid = std::to_string(getpid());
        if (name.size() > pid.size() && name.ends_with("-" + pid)) {
            name.replace(name.size() - pid.size(), pid.size(), "<pid>");
        }
        return name;
    }
    ORVConnection* source_;
    ORVConnection* destination_;
};

class InProcessActions : public InProcessSlaveTest {
protected:
    void SetUp() override {
        InProcessSlaveTest::SetUp();
        if (!HasFatalFailure()) {
            AddNoteProcedure(*source);
        }
    }
    std::vector<std::u16string> ExtraRows() const override { return JobsRows(u""); }
};

TEST_F(InProcessActions, EachActionRunsInItsNamedTransactions) {
    TestOwner owner;
    OpenCouple(owner);
    struct Case {
        uint32_t index;
        int32_t couple;
        int32_t instance;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        // The destination's transaction ends first.
        {kRecord,
         kCopyCouple,
         0,
         {"start source ExecuteScript CNC1-<pid>", "start destination ExecuteScript CNC2-<pid>",
          "commit destination ExecuteScript CNC2-<pid>", "commit source ExecuteScript CNC1-<pid>"}},
        {kRecord, 0, kShop, {"start source ExecuteScript CNC1-<pid>", "commit source ExecuteScript CNC1-<pid>"}},
        // Run type 1: no transaction, although both connections are open.
        {kRecordWithoutConnections, kCopyCouple, 0, {}},
        {kAddNote, kCopyCouple, 0, {"start source ExecuteService-<pid>", "commit source ExecuteService-<pid>"}},
    };
    for (const Case& c : cases) {
        TransactionLog log(owner.sourceConnection, owner.destinationConnection);
        owner.sourceConnection->UE().Advise(&log);
        owner.destinationConnection->UE().Advise(&log);
        EXPECT_EQ(ExecuteJob(*this, slave, c.index, c.couple, c.instance), S_OK) << events.Text();
        EXPECT_EQ(log.lines, c.lines) << c.index << " " << c.couple;
    }
    EXPECT_EQ(Notes(*source), "configured");
    EXPECT_FALSE(callback->SlaveAbortRequested()) << events.Text();
}

}  // namespace
}  // namespace servertest
