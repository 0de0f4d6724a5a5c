// User exits where the library's hooks fire, in real slave processes: the couple's mapping script
// around the transfer and each object, a class script around each save and delete, connection
// scripts, filter expressions and the transaction rows of each log level.
//
// The scripts report what they see with Application.PrintError "hook:<text>", which reaches the
// main's events in the order the slave ran them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdoConnection.h"
#include "AdoTestDb.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVRunLog.h"
#include "SlaveFixture.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

constexpr char kMarker[] = "hook:";

// The text doubled where SQL quotes it.
std::u16string Quoted(const std::u16string& text) {
    std::u16string quoted;
    for (const char16_t c : text) {
        quoted += c;
        if (c == u'\'') {
            quoted += c;
        }
    }
    return quoted;
}

std::u16string InsertScript(int id, int type, const std::u16string& text) {
    return u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (" + Decimal(id) +
           u", 'Hooks" + Decimal(id) + u"', " + Decimal(type) + u", 0, '" + Quoted(text) + u"')";
}

// The rows that make `text` the copy couple's mapping script.
std::vector<std::u16string> MappingScript(const std::u16string& text) {
    return {InsertScript(90, 3, text), u"update ORV_CLASSCOUPLE set SCRIPTID = 90 where CLASSCOUPLEID = 43"};
}

// The rows that make `text` the class script of the target's SALES_COPY.
std::vector<std::u16string> ClassScript(const std::u16string& text) {
    return {InsertScript(91, 1, text),
            u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 91, 'SALES_COPY')"};
}

// Every transfer of these tests ends by saying so.
constexpr char16_t kTerminate[] =
    u"Sub OnTerminateDataTransfer(s, t)\n  Application.PrintError \"hook:end \" & s.Name & \" \" & t.Name\nEnd Sub\n";

// The repository is made by Start, with the test's scripts in it.
class SlaveHooksTest : public SlaveTest {
protected:
    void SetUp() override {}
    void Start(std::vector<std::u16string> scriptRows) {
        rows_ = std::move(scriptRows);
        SlaveTest::SetUp();
    }
    std::vector<std::u16string> ExtraRows() const override { return rows_; }

    // Runs the transfer in a new slave and answers the hook lines, up to the terminating one.
    std::vector<std::string> Run(HRESULT expected = S_OK) {
        ComPtr<IORVServerSlave5> slave = StartSlave();
        EXPECT_TRUE(slave);
        if (!slave) {
            return {};
        }
        return RunOn(slave.Get(), expected);
    }
    std::vector<std::string> RunOn(IORVServerSlave5* slave, HRESULT expected = S_OK) {
        const size_t ends = EndLines(events.Lines());
        EXPECT_EQ(Execute(slave), expected) << events.Text();
        EXPECT_TRUE(events.WaitUntil([&](const std::vector<std::string>& lines) { return EndLines(lines) > ends; }))
            << events.Text();
        std::vector<std::string> hooks;
        size_t seen = 0;
        for (const std::string& line : events.Lines()) {
            const size_t at = line.find(kMarker);
            if (at == std::string::npos) {
                continue;
            }
            const std::string hook = line.substr(at + sizeof kMarker - 1);
            if (hook.rfind("end ", 0) == 0 && ++seen <= ends) {
                hooks.clear();  // an earlier run's
                continue;
            }
            hooks.push_back(hook);
        }
        return hooks;
    }
    // The target's IDs in order, "," between them.
    std::string TargetIds() {
        orvado::Connection connection = target->Connect();
        orvado::Recordset rows = connection.Execute(
            u"select coalesce(group_concat(ID, ','), '') from (select ID from SALES_COPY order by ID)");
        const std::string ids = adotest::Text(rows[0].GetValue());
        rows = orvado::Recordset();
        connection.Close();
        return ids;
    }
    int64_t TargetCountWhere(const std::u16string& condition) {
        orvado::Connection connection = target->Connect();
        orvado::Recordset rows = connection.Execute(u"select count(*) from SALES_COPY where " + condition);
        const int64_t count = std::stoll(adotest::Text(rows[0].GetValue()));
        rows = orvado::Recordset();
        connection.Close();
        return count;
    }
    void TargetSql(const std::u16string& sql) {
        orvado::Connection connection = target->Connect();
        connection.Execute(sql);
        connection.Close();
    }

private:
    static size_t EndLines(const std::vector<std::string>& lines) {
        size_t count = 0;
        for (const std::string& line : lines) {
            count += line.find("hook:end ") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::vector<std::u16string> rows_;
};

// ---- The mapping script -------------------------------------------------------------------------------

struct MappingCase {
    const char* name;
    std::u16string script;
    std::vector<std::string> hooks;  // the lines before "end SALES SALES_COPY"
    std::string ids;                 // the target's IDs after the run
    bool abortRequested = false;
};

class SlaveMappingScript : public SlaveHooksTest, public ::testing::WithParamInterface<MappingCase> {
protected:
    void SetUp() override { Start(MappingScript(GetParam().script + kTerminate)); }
};

TEST_P(SlaveMappingScript, RunsAroundTheTransferAndEachObject) {
    const MappingCase& c = GetParam();
    FillSource(5);
    std::vector<std::string> expected = c.hooks;
    expected.push_back("end SALES SALES_COPY");
    EXPECT_EQ(Run(), expected) << events.Text();
    EXPECT_EQ(TargetIds(), c.ids);
    EXPECT_EQ(callback->SlaveAbortRequested(), c.abortRequested);
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, SlaveMappingScript,
    ::testing::Values(
        MappingCase{"StartAnsweringOneSkipsTheTransfer",
                    u"Function OnStartDataTransfer(s, t)\n"
                    u"  Application.PrintError \"hook:start \" & s.Name & \" \" & t.Name\n"
                    u"  OnStartDataTransfer = 1\n"
                    u"End Function\n"
                    u"Sub OnBeforeDataTransferObject(s, t, n) : Application.PrintError \"hook:object\" : End Sub\n",
                    {"start SALES SALES_COPY"},
                    ""},
        // 1 for chosen keys: their targets are neither filled nor saved, the after-hook still runs,
        // with the flag the before-hook saw.
        MappingCase{"BeforeObjectAnsweringOneLeavesThoseTargetsUntouched",
                    u"Function OnBeforeDataTransferObject(s, t, n)\n"
                    u"  If s.ID = 2 Or s.ID = 4 Then OnBeforeDataTransferObject = 1\n"
                    u"End Function\n"
                    u"Sub OnAfterDataTransferObject(s, t, n)\n"
                    u"  Application.PrintError \"hook:after \" & s.ID & \" \" & n\n"
                    u"End Sub\n",
                    {"after 1 True", "after 2 True", "after 3 True", "after 4 True", "after 5 True"},
                    "1,3,5"},
        // The transfer's save pair sees the source and the target it fills; the match's copy pair
        // runs around the copy of the attributes.
        MappingCase{"SaveAndCopyPairsSeeTheTarget",
                    u"Sub OnBeforeCopy(s, t, n) : Application.PrintError \"hook:copy \" & s.ID & \" [\" & "
                    u"t.NAME & \"] \" & n : End Sub\n"
                    u"Sub OnAfterCopy(s, t, n) : Application.PrintError \"hook:copied [\" & t.NAME & \"] \" & n "
                    u": End Sub\n"
                    u"Sub OnBeforeSave(s, t, n)\n"
                    u"  t.NAME = UCase(s.NAME)\n"
                    u"  Application.PrintError \"hook:save \" & t.NAME & \" \" & n\n"
                    u"End Sub\n"
                    u"Sub OnAfterSave(s, t, n) : Application.PrintError \"hook:saved \" & n : End Sub\n"
                    u"Sub OnAfterLastObject() : Application.PrintError \"hook:last\" : End Sub\n",
                    {"copy 1 [] True", "copied [sale 1] True", "save SALE 1 True", "saved True",
                     "copy 2 [] True", "copied [sale 2] True", "save SALE 2 True", "saved True",
                     "copy 3 [] True", "copied [sale 3] True", "save SALE 3 True", "saved True",
                     "copy 4 [] True", "copied [sale 4] True", "save SALE 4 True", "saved True",
                     "copy 5 [] True", "copied [sale 5] True", "save SALE 5 True", "saved True", "last"},
                    "1,2,3,4,5"},
        // Each new target's class is asked for; the class named is where it is made.
        MappingCase{"TargetClassIsAskedForEachNewTarget",
                    u"Function OnGetTargetClass(s)\n"
                    u"  Application.PrintError \"hook:class \" & s.ID\n"
                    u"  OnGetTargetClass = \"SALES_COPY\"\n"
                    u"End Function\n",
                    {"class 1", "class 2", "class 3", "class 4", "class 5"},
                    "1,2,3,4,5"},
        // A failure stops the transfer; the script still hears of its end.
        MappingCase{"TerminateRunsAfterAFailedTransfer",
                    u"Sub OnBeforeDataTransferObject(s, t, n)\n"
                    u"  If s.ID = 3 Then LogMsg.RaiseFatal \"no third sale\"\n"
                    u"  Application.PrintError \"hook:before \" & s.ID\n"
                    u"End Sub\n",
                    {"before 1", "before 2"},
                    "1,2",
                    true}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

TEST_F(SlaveHooksTest, EveryTargetRowShowsWhatTheScriptSetBeforeItsSave) {
    Start(MappingScript(std::u16string(u"Sub OnBeforeSave(s, t, n) : t.NAME = UCase(s.NAME) : End Sub\n") +
                        kTerminate));
    FillSource(40);
    Run();
    EXPECT_EQ(TargetCountWhere(u"NAME = 'SALE ' || ID"), 40);
    EXPECT_EQ(TargetCount(), 40);
}

// ---- Filters ---------------------------------------------------------------------------------------------

TEST_F(SlaveHooksTest, FilterExpressionsAreComputedBeforeTheExitSeesThem) {
    // The target's expression calls the function generated for the source's, the first of the
    // process.
    std::vector<std::u16string> rows = MappingScript(std::u16string(u"Function OnGetSourceFilter(c, f)\n"
                                        u"  Application.PrintError \"hook:source \" & c.Name & \" \" & f\n"
                                        u"  OnGetSourceFilter = f\n"
                                        u"End Function\n"
                                        u"Function OnGetTargetFilter(c, f)\n"
                                        u"  Application.PrintError \"hook:target \" & c.Name & \" \" & f\n"
                                        u"  OnGetTargetFilter = f\n"
                                        u"End Function\n") +
                         kTerminate);
    rows.push_back(
        u"update ORV_CLASSCOUPLE set FILTERSRC = '\"ID > \" & (2+3)', FILTEREXPSRC = 1, "
        u"FILTERDST = 'InternalFunction0(currentClass) & \" or ID < 0\"', FILTEREXPDST = 1 where CLASSCOUPLEID = 43");
    Start(rows);
    FillSource(8);
    EXPECT_EQ(Run(), (std::vector<std::string>{"source SALES ID > 5", "target SALES ID > 5 or ID < 0",
                                               "end SALES SALES_COPY"}))
        << events.Text();
    EXPECT_EQ(TargetIds(), "6,7,8");
}

TEST_F(SlaveHooksTest, AFilterTheExitReturnsIsTheOneRead) {
    std::vector<std::u16string> rows = MappingScript(
        std::u16string(u"Function OnGetSourceFilter(c, f) : OnGetSourceFilter = \"ID <= 2\" : End Function\n") +
        kTerminate);
    rows.push_back(u"update ORV_CLASSCOUPLE set FILTERSRC = 'ID > 3' where CLASSCOUPLEID = 43");
    Start(rows);
    FillSource(6);
    Run();
    EXPECT_EQ(TargetIds(), "1,2");
}

// ---- A class script -----------------------------------------------------------------------------------------

// Each hook of the class prints itself for the transfer's objects (IDs below 1000). Saving an object
// that is not new saves another, new one inside OnBeforeSave first.
constexpr char16_t kClassHooks[] =
    u"Sub Say(text, o) : If o.ID < 1000 Then Application.PrintError \"hook:\" & text & \" \" & o.ID\n"
    u"End Sub\n"
    u"Sub OnBeforeSave(o, n)\n"
    u"  Say \"BeforeSave \" & n, o\n"
    u"  If Not n And o.ID < 1000 Then\n"
    u"    Set x = o.Parent.NewObject()\n"
    u"    x.ID = 1000 + o.ID : x.NAME = \"beside\" : x.AMOUNT = 0\n"
    u"    x.SaveObject\n"
    u"  End If\n"
    u"End Sub\n"
    u"Sub OnAfterSave(o, n) : Say \"AfterSave \" & n, o : End Sub\n"
    u"Sub OnBeforeInsert(o) : Say \"BeforeInsert\", o : End Sub\n"
    u"Sub OnAfterInsert(o) : Say \"AfterInsert\", o : End Sub\n"
    u"Sub OnBeforeUpdate(o) : Say \"BeforeUpdate\", o : End Sub\n"
    u"Sub OnAfterUpdate(o) : Say \"AfterUpdate\", o : End Sub\n"
    u"Function OnBeforeDelete(o)\n"
    u"  Say \"BeforeDelete\", o\n"
    u"  If o.ID = 50 Then OnBeforeDelete = 4\n"
    u"End Function\n"
    u"Sub OnAfterDelete(o) : Say \"AfterDelete\", o : End Sub\n";

class SlaveClassScript : public SlaveHooksTest {
protected:
    // The class's hooks, and the end of each run from the couple's mapping script.
    void Start(std::vector<std::u16string> more = {}) {
        std::vector<std::u16string> rows = ClassScript(kClassHooks);
        for (const std::vector<std::u16string>& part : {MappingScript(kTerminate), more}) {
            rows.insert(rows.end(), part.begin(), part.end());
        }
        SlaveHooksTest::Start(rows);
    }
};

TEST_F(SlaveClassScript, InsertOrUpdateFollowsWhatTheObjectWasBeforeItsSave) {
    Start();
    FillSource(2);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(RunOn(slave.Get()),
              (std::vector<std::string>{"BeforeSave True 1", "BeforeInsert 1", "AfterSave True 1", "AfterInsert 1",
                                        "BeforeSave True 2", "BeforeInsert 2", "AfterSave True 2", "AfterInsert 2",
                                        "end SALES SALES_COPY"}))
        << events.Text();
    // Now each save first saves a new object of its own: the outer save stays an update.
    EXPECT_EQ(RunOn(slave.Get()),
              (std::vector<std::string>{"BeforeSave False 1", "BeforeUpdate 1", "AfterSave False 1", "AfterUpdate 1",
                                        "BeforeSave False 2", "BeforeUpdate 2", "AfterSave False 2", "AfterUpdate 2",
                                        "end SALES SALES_COPY"}))
        << events.Text();
    EXPECT_EQ(TargetIds(), "1,2,1001,1002");
}

TEST_F(SlaveClassScript, BeforeDeleteAnsweringFourKeepsTheRow) {
    Start({u"update ORV_DATATRANSFER set DELETETYPE = 1 where DATATRANSFERID = 53"});
    FillSource(1);
    TargetSql(u"insert into SALES_COPY (ID, NAME, AMOUNT) values (50, 'kept', 0), (51, 'gone', 0)");
    EXPECT_EQ(Run(), (std::vector<std::string>{"BeforeSave True 1", "BeforeInsert 1", "AfterSave True 1",
                                               "AfterInsert 1", "BeforeDelete 50", "AfterDelete 50",
                                               "BeforeDelete 51", "AfterDelete 51", "end SALES SALES_COPY"}))
        << events.Text();
    EXPECT_EQ(TargetIds(), "1,50");
}

// ---- Connections -----------------------------------------------------------------------------------------

TEST_F(SlaveHooksTest, AConnectionScriptHearsOfEachConnectionTheTransferOpens) {
    std::vector<std::u16string> rows = MappingScript(kTerminate);
    rows.push_back(InsertScript(92, 5,
                                u"Sub OnOpenConnection(c) : Application.PrintError \"hook:open \" & c.Active : End Sub\n"));
    rows.push_back(u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 92, 'connect')");
    Start(rows);
    FillSource(2);
    EXPECT_EQ(Run(), (std::vector<std::string>{"open True", "open True", "end SALES SALES_COPY"})) << events.Text();
    EXPECT_EQ(TargetCount(), 2);
}

// A line a script prints on the console is the main's when the slave's call returns, even when
// nothing the slave writes after it fills the console stream's buffer: here the last words of
// the call that closes the target.
TEST_F(SlaveHooksTest, WhatAScriptPrintsReachesTheMainWithItsCall) {
    std::vector<std::u16string> rows = MappingScript(kTerminate);
    rows.push_back(InsertScript(
        92, 5, u"Sub OnCloseConnection(c) : Application.Print \"printed:close \" & c.Active : End Sub\n"));
    rows.push_back(u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (3, 92, 'connect')");
    Start(rows);
    FillSource(1);
    ComPtr<IORVServerSlave5> slave = StartSlave(1);
    ASSERT_TRUE(slave);
    RunOn(slave.Get());
    ASSERT_EQ(slave->CloseConnection(14), S_OK);
    main->Output().WaitUntilDrained();
    EXPECT_NE(events.Text().find("printed:close True"), std::string::npos) << events.Text();
}

// ---- Transaction rows ----------------------------------------------------------------------------------------

struct LoggingCase {
    const char* name;
    int logLevel;
    int writeBatch;  // 0: the default
    std::string statuses;  // JOBSTATUS of the rows of the action's objects, in order
};

// Five sales; the target refuses the third, the script warns about the second.
class SlaveTransactionRows : public SlaveHooksTest, public ::testing::WithParamInterface<LoggingCase> {
protected:
    void SetUp() override {
        std::vector<std::u16string> rows = MappingScript(
            std::u16string(u"Sub OnBeforeSave(s, t, n) : If s.ID = 2 Then LogMsg.RaiseWarning \"second\"\nEnd Sub\n") +
            kTerminate);
        rows.push_back(u"update ORV_PROFILE set LOGLEVELTYPE = " + Decimal(GetParam().logLevel) +
                       u" where PROFILEID = 7");
        rows.push_back(u"update ORV_CLASSCOUPLE set WRITEBATCHSIZE = " + Decimal(GetParam().writeBatch) +
                       u" where CLASSCOUPLEID = 43");
        Start(rows);
        TargetSql(u"drop table SALES_COPY");
        TargetSql(
            u"create table SALES_COPY (ID integer primary key check (ID <> 3), NAME varchar(40), AMOUNT double "
            u"precision)");
    }
};

TEST_P(SlaveTransactionRows, FollowTheProfilesLogLevel) {
    FillSource(5);
    Run();
    EXPECT_EQ(TargetIds(), "1,2,4,5");
    const std::u16string jobAction = EndJobActionGivingId();
    ASSERT_FALSE(jobAction.empty());
    // The rows of the objects (the action's summary rows name no source).
    EXPECT_EQ(Sql(u"select coalesce(group_concat(JOBSTATUS, ','), '') from (select JOBSTATUS from ORV_TRANSACTION "
                  u"where SOURCE <> '' and JOBACTIONID = " +
                  jobAction + u" order by JOBSTATUS)"),
              GetParam().statuses)
        << Sql(u"select group_concat(TRANSACTYPE || ':' || JOBSTATUS || ':' || coalesce(SOURCE, ''), ' | ') from "
               u"ORV_TRANSACTION where JOBACTIONID = " +
               jobAction);
    // The refused object has one row, its insert's error, whatever the batch.
    EXPECT_EQ(Sql(u"select group_concat(TRANSACTYPE || ':' || JOBSTATUS, ' | ') from ORV_TRANSACTION where "
                  u"SOURCE = '3' and JOBACTIONID = " +
                  jobAction),
              "1:3");
}

INSTANTIATE_TEST_SUITE_P(Logging, SlaveTransactionRows,
                         ::testing::Values(LoggingCase{"ErrorsOnly", 0, 0, "3"},
                                           LoggingCase{"WarningsToo", 1, 0, "2,3"},
                                           LoggingCase{"Everything", 2, 0, "0,0,0,2,3"},
                                           // Logged at once, not only in a replay.
                                           LoggingCase{"OneObjectABatch", 0, 1, "3"},
                                           LoggingCase{"OneObjectABatchWarningsToo", 1, 1, "2,3"},
                                           // The refused object's only row is its error.
                                           LoggingCase{"OneObjectABatchEverything", 2, 1, "0,0,0,2,3"}),
                         [](const ::testing::TestParamInfo<LoggingCase>& info) {
                             return std::string(info.param.name);
                         });

// The names a script gives the running object are the ones its transaction row carries; an object
// the script leaves alone keeps the names the transfer gave it.
TEST_F(SlaveHooksTest, TheNamesAScriptGivesTheObjectAreTheOnesLogged) {
    std::vector<std::u16string> rows = MappingScript(std::u16string(u"Sub OnBeforeSave(s, t, n)\n"
                                                                    u"  If s.ID <> 2 Then\n"
                                                                    u"    Application.SetSourceName \"sale \" & s.ID\n"
                                                                    u"    Application.SetTargetName \"copy \" & s.ID\n"
                                                                    u"  End If\n"
                                                                    u"End Sub\n") +
                                                     kTerminate);
    rows.push_back(u"update ORV_PROFILE set LOGLEVELTYPE = 2 where PROFILEID = 7");
    Start(rows);
    FillSource(3);
    Run();
    const std::u16string jobAction = EndJobActionGivingId();
    ASSERT_FALSE(jobAction.empty());
    EXPECT_EQ(Sql(u"select group_concat(SOURCE || '>' || coalesce(TARGET, ''), ',') from (select SOURCE, TARGET "
                  u"from ORV_TRANSACTION where SOURCE <> '' and JOBACTIONID = " +
                  jobAction + u" order by SOURCE)"),
              "2>2,sale 1>copy 1,sale 3>copy 3");
}

}  // namespace
}  // namespace servertest
