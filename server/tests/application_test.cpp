// The Application object as scripts see it: in the main process's host (no slave), and in a slave
// object of this process while it runs the fixture's data transfer, with the main's callback and
// repository behind it.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildScenario.h"
#include "InProcessSlave.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerUserExit/ORVApplicationInfo.h"
#include "engine/ORVAlgorithm.h"
#include "model/ORVConnection.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

// ---- The main process's host ---------------------------------------------------------------------

TEST(ApplicationObject, InTheMainProcessMembersThatNeedASlaveAnswerNone) {
    // A null second argument gives the host no slave. What each member then does is fixed one by
    // one: many answer Empty or Nothing, some give a default such as "No Profile", and some raise
    // an error.
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    // The order of checks differs by member. SetWriteBatchSize fails the same way for 100 and for
    // 0, so the lack of a transfer is found before the value is looked at. AddDeferredAction calls
    // status 2 invalid but fails on status 1, so there the status is checked first. In the last
    // row, 86400 * 365 seconds is 365 days after the start of 1970, a year without a leap day,
    // hence 1971.
    asking.ExpectAnswers({
        {u"Application.ProfileName", "=String:No Profile"},
        {u"Application.ActionName", "=String:"},
        {u"CInt(Application.Verbose)", "=Integer:0"},
        {u"Application.GetAbortExecution", kFailed},
        {u"IsEmpty(Application.LogTransaction(10, 3, \"n\", \"s\", \"t\", 5))", "=Boolean:True"},
        {u"IsEmpty(Application.LogLevel)", "=Boolean:True"},
        {u"IsEmpty(Application.TransferType)", "=Boolean:True"},
        {u"IsEmpty(Application.MatchType)", "=Boolean:True"},
        {u"IsEmpty(Application.ReadBatchSize)", "=Boolean:True"},
        {u"IsEmpty(Application.SourceAdapterName)", "=Boolean:True"},
        {u"IsEmpty(Application.DestinationConnectionName)", "=Boolean:True"},
        {u"IsEmpty(Application.DestinationAdapterName)", "=Boolean:True"},
        {u"Application.DestinationAdapter Is Nothing", "=Boolean:True"},
        {u"Application.SetWriteBatchSize(100)", kFailed},
        {u"Application.SetWriteBatchSize(0)", kFailed},
        {u"Application.AddDeferredAction(2, \"n\", \"\", \"\", \"\")", kInvalid},
        {u"Application.AddDeferredAction(1, \"n\", \"\", \"\", \"\")", kFailed},
        {u"Application.ORVDBConnectionProperties.Count", kFailed},
        {u"Application.CurrentDeferredAction Is Nothing", "=Boolean:True"},
        {u"Application.CurrentDelta Is Nothing", "=Boolean:True"},
        {u"Application.CurrentDeltaObject Is Nothing", "=Boolean:True"},
        {u"Application.ManualMatchContext", "=Long:0"},
        {u"IsEmpty(Application.SetSourceName(\"x\"))", "=Boolean:True"},
        {u"IsEmpty(Application.SleepSeconds(-5))", "=Boolean:True"},
        {u"Application.GetORVVersion", "=String:2.3.0.0"},
        {u"Application.GetReplayNo", "=Long:0"},
        {u"Application.GetArg", "=String:"},
        {u"Application.GetServerLanguage", "=String:ENU"},
        {u"Right(Application.GetORVDirectory, 1)", "=String:/"},
        {u"Len(Application.GetCurrentDateTimeUTCAsString)", "=Long:19"},
        {u"CLng(Application.GetCurrentDateTimeAsTime_tAsString) > 1700000000", "=Boolean:True"},
        {u"VarType(Application.GetCurrentDateTimeUTC)", "=Integer:7"},
        {u"Year(Application.ConvertTime_tToVariantDate(86400 * 365))", "=Integer:1971"},
    });
}

// Daylight time must come from the date itself, not from today's offset. Noon in Western Europe is
// 10:00 GMT in July (two hours ahead) but 11:00 in January (one hour ahead), and noon in Tokyo is
// 03:00 GMT.
TEST(ApplicationObject, DatesMoveBetweenZonesByNumberAndByName) {
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    // The two families report bad input differently, and scripts can see it. The members that take
    // a zone name raise an error for an unknown zone or an unreadable date, while those that take
    // a number return Empty for both.
    asking.ExpectAnswers({
        {u"Hour(Application.ConvertWinDateToGMT(#7/1/2006 12:00#, \"W. Europe Standard Time\"))", "=Integer:10"},
        {u"Hour(Application.ConvertWinDateToGMT(#1/1/2006 12:00#, \"W. Europe Standard Time\"))", "=Integer:11"},
        {u"Hour(Application.ConvertWinDateToGMT(\"2006-07-01 12:00\", \"Tokyo Standard Time\"))", "=Integer:3"},
        {u"Application.ConvertWinDateToGMT(#7/1/2006 12:00#, \"Nowhere Standard Time\")", kFailed},
        {u"Application.ConvertWinDateToGMT(\"no date\", \"W. Europe Standard Time\")", kFailed},
        // The numbered zones: 26 is Western Europe.
        {u"Hour(Application.ConvertDateToGMT(#7/1/2006 12:00#, 26))", "=Integer:10"},
        {u"IsEmpty(Application.ConvertDateToGMT(#7/1/2006 12:00#, 0))", "=Boolean:True"},
        {u"IsEmpty(Application.ConvertDateToGMT(\"no date\", 26))", "=Boolean:True"},
        {u"Application.ConvertWinDateToLocal(#7/1/2006 12:00#, \"Nowhere Standard Time\")", kFailed},
        {u"IsEmpty(Application.ConvertDateToLocal(#7/1/2006 12:00#, 0))", "=Boolean:True"},
        {u"IsEmpty(Application.ConvertDateToLocal(\"no date\", 26))", "=Boolean:True"},
    });
}

// From the zone to the process's local zone: run where local time is Tokyo's (nine hours ahead of
// GMT, no summer time), so that the local move and the move to GMT differ.
const char16_t* const kToLocal[] = {
    u"Hour(Application.ConvertWinDateToLocal(#7/1/2006 10:00#, \"W. Europe Standard Time\"))",
    u"Hour(Application.ConvertWinDateToLocal(#1/1/2006 10:00#, \"W. Europe Standard Time\"))",
    u"Hour(Application.ConvertWinDateToLocal(\"2006-07-01 10:00\", \"Tokyo Standard Time\"))",
    u"Hour(Application.ConvertDateToLocal(#7/1/2006 10:00#, 26))",
    u"Hour(Application.ConvertWinDateToGMT(#7/1/2006 10:00#, \"W. Europe Standard Time\"))",
    // Now as text in the local zone, and in GMT nine hours behind it.
    u"Abs(DateDiff(\"s\", CDate(Replace(Application.GetCurrentDateTimeAsString, \"/\", \"-\")), Now)) <= 2",
    u"Round(DateDiff(\"n\", CDate(Replace(Application.GetCurrentDateTimeUTCAsString, \"/\", \"-\")), Now) / 60)",
};

// Runs as a child process because the local zone is a setting of the whole process. The TEST below
// starts it under another TZ, which leaves the zone of the other tests alone.
ORV_CHILD_SCENARIO(application_dates_to_local) {
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    for (size_t i = 0; i < std::size(kToLocal); ++i) {
        // The key carries the index into kToLocal, and the parent looks each answer up by the same
        // key.
        std::printf("case%zu=%s\n", i, asking.Ask(kToLocal[i]).c_str());
    }
    // The parent asserts on this exit code before it reads any answer, so a child that dies early
    // shows up as its error output rather than as missing cases.
    return 0;
}

TEST(ApplicationObject, DatesMoveFromAZoneToTheLocalOne) {
    // POSIX counts the offset in TZ westwards, so "JST-9" means nine hours ahead of GMT, not
    // behind.
    const orvtest::ChildResult result = orvtest::RunScenario("application_dates_to_local", {"TZ=JST-9"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::map<std::string, std::string> answers = result.Values();
    // One answer for each line of kToLocal, in the same order. 10:00 in Western Europe in July is
    // 08:00 GMT and so 17:00 in Tokyo; in January it is 09:00 GMT and 18:00. Tokyo to Tokyo stays
    // at 10, and the move to GMT gives 8. The last line divides the 540 minutes between local time
    // and GMT by 60, which gives 9.
    const char* const expected[] = {"=Integer:17", "=Integer:18", "=Integer:10",  "=Integer:17",
                                    "=Integer:8",  "=Boolean:True", "=Double:9"};
    // The loop runs over the expected answers but also indexes kToLocal, so both arrays have to
    // grow together.
    for (size_t i = 0; i < std::size(expected); ++i) {
        // at() throws for a key the child did not print, so a missing case fails the test instead
        // of comparing as an empty string.
        EXPECT_EQ(answers.at("case" + std::to_string(i)), expected[i]) << orvcom::ToUtf8(kToLocal[i]);
    }
}

// The clock members: the process's clock ticks, and now in the local zone as the language's Now has it.
TEST(ApplicationObject, TheClocksAndTheLocalTimeAsText) {
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    // The text has the form 2006/07/01 12:00:00: 19 characters, with a slash at position 5 and a
    // colon at position 14. The slashes become hyphens before CDate reads it. The text and Now are
    // taken one after the other, so up to two seconds between them are accepted.
    asking.ExpectAnswers({
        {u"VarType(Application.GetClocks)", "=Integer:3"},
        {u"Application.GetClocks >= 0", "=Boolean:True"},
        {u"Len(Application.GetCurrentDateTimeAsString)", "=Long:19"},
        {u"Mid(Application.GetCurrentDateTimeAsString, 5, 1) & Mid(Application.GetCurrentDateTimeAsString, 14, 1)",
         "=String:/:"},
        {u"Abs(DateDiff(\"s\", CDate(Replace(Application.GetCurrentDateTimeAsString, \"/\", \"-\")), Now)) <= 2",
         "=Boolean:True"},
    });
    // Clocks count the process's processor time: work makes them go on.
    const std::string before = asking.Ask(u"Application.GetClocks");
    // Builds two strings of 20 million characters and joins them to use up processor time. Without
    // such work both readings could fall on the same tick, and waiting would not help, as a
    // sleeping process uses next to none.
    asking.Ask(u"Len(Space(20000000) & Space(20000000))");
    // The answers are compared as text, so this shows that the clock changed, not which way it
    // moved.
    EXPECT_NE(asking.Ask(u"Application.GetClocks"), before);
}

TEST(ApplicationObject, MessagesComeFromTheScriptsCatalogueOrTheOneNamed) {
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    // The expected text is the server's own message with its first %s, two characters long,
    // replaced by "Shop". A message without %s would make replace throw, as find would then return
    // npos. The second question compares the short form with the named scripts catalogue, so it
    // holds whatever message 7 says.
    asking.ExpectAnswers({
        // The folder comes first, the catalogue second.
        {u"Application.CreateMessageFile(\"\", \"ORVServerMsgFile\").FormatMessage(5240, \"Shop\")",
         "=String:" + ServerMessage(5240).replace(ServerMessage(5240).find("%s"), 2, "Shop")},
        {u"Application.FormatMessage(7, \"a\") = "
         u"Application.CreateMessageFile(\"\", \"ORVScriptsMsgFile\").FormatMessage(7, \"a\")",
         "=Boolean:True"},
    });
}

TEST(ApplicationObject, TheServerKeepsTheActionsContextCurrent) {
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    ORVApplicationInfo& application = asking.Application();

    KXSmartPtr<ORVPropertyCollection> north(new ORVPropertyCollection);
    north->Add(ORVProperty(u"Region", ORVData(KXString(u"North")), ORVProperty::Read | ORVProperty::Write));
    // The arguments come back through GetArg, GetReplayNo and GetReplayParam in this order, and
    // the collection through UserParameters.
    application.SetExecutionContext(u"first", 2, u"again", north);
    asking.ExpectAnswers({
        {u"Application.GetArg & \"/\" & Application.GetReplayNo & \"/\" & Application.GetReplayParam",
         "=String:first/2/again"},
        {u"Application.UserParameters(\"Region\").Value", "=String:North"},
    });
    // The object a script holds shows the next action's parameters.
    KXSmartPtr<ORVPropertyCollection> south(new ORVPropertyCollection);
    south->Add(ORVProperty(u"Region", ORVData(KXString(u"South")), ORVProperty::Read | ORVProperty::Write));
    ComPtr<IORVDynamicProperties> held;
    // This reference is taken while North is current and is kept across the change of context. As
    // it keeps its object alive, the equal pointers further down can't come from a freed address
    // being used again.
    ASSERT_EQ(application.get_UserParameters(held.Put()), S_OK);
    application.SetExecutionContext(u"", 0, u"", south);
    EXPECT_EQ(asking.Ask(u"Application.UserParameters(\"Region\").Value"), "=String:South");
    ComPtr<IORVDynamicProperties> again;
    ASSERT_EQ(application.get_UserParameters(again.Put()), S_OK);
    // It is the same object before and after, so a script that stored UserParameters needs no
    // second fetch to see the new action's values. Creating a new object for each context would
    // break that.
    EXPECT_EQ(held.Get(), again.Get());

    // Scripts see the status as a number: UE_ACTION_DEFERRED reads as 1, the same value they pass
    // to AddDeferredAction.
    ASSERT_EQ(application.SetCurrentDeferredAction(UE_ACTION_DEFERRED, u"ID = 3", u"later"), S_OK);
    asking.ExpectAnswers({
        {u"Application.CurrentDeferredAction.Status & \"/\" & Application.CurrentDeferredAction.Condition & "
         u"\"/\" & Application.CurrentDeferredAction.Note",
         "=String:1/ID = 3/later"},
    });
    application.ClearCurrentDeferredAction();
    EXPECT_EQ(asking.Ask(u"Application.CurrentDeferredAction Is Nothing"), "=Boolean:True");
    // A null connection is refused with an error here, so it is no way to clear the one that is
    // set.
    EXPECT_EQ(application.SetORVDBConnection(nullptr), E_INVALIDARG);
}

TEST(ApplicationObject, TheRunningTransfersModeAndWriteBatch) {
    TestOwner owner;
    AskingHost asking(owner, nullptr);
    uint32_t resume = 0;
    ORVAlgorithm algorithm(10, 20, resume);
    // From here on the Application object works with a local variable of this test, so the pointer
    // has to be taken back before the test returns.
    asking.Application().SetAlgorithm(&algorithm);
    const std::pair<ORVAlgorithm::DataTransferMode, const char*> modes[] = {
        {ORVAlgorithm::FullTransfer, "=Long:1"},
        {ORVAlgorithm::NetChange, "=Long:2"},
        {ORVAlgorithm::DeferredActions, "=Long:3"},
        {ORVAlgorithm::CrcSkip, "=Long:4"},
    };
    for (const auto& [mode, answer] : modes) {
        // The mode changes on the algorithm alone, with no new SetAlgorithm call, so TransferType
        // has to read it afresh at each question.
        algorithm.SetDataTransferMode(mode);
        EXPECT_EQ(asking.Ask(u"Application.TransferType"), answer);
    }
    // Once a transfer is set, the size is checked first: 0 and -1 are invalid, whereas without a
    // transfer the same 0 merely fails. A size of 5 is valid in itself and fails only because of
    // the moment.
    asking.ExpectAnswers({
        {u"Application.SetWriteBatchSize(0)", kInvalid},
        {u"Application.SetWriteBatchSize(-1)", kInvalid},
        // Only the transfer's start may change it.
        {u"Application.SetWriteBatchSize(5)", kFailed},
    });
    // The algorithm is declared after the host and so destroyed before it. Without this reset the
    // Application object would be left pointing at a dead object.
    asking.Application().SetAlgorithm(nullptr);
}

// ---- A slave ---------------------------------------------------------------------------------------

class ApplicationInSlave : public InProcessSlaveTest {
public:
    // Mode is set on both the type couple 7 and the instance couple 22, Depth on the type couple
    // only. That covers both cases of the lookup: Mode has to come out as "instance", and Depth
    // has to fall back to "2".
    std::vector<std::u16string> ExtraRows() const override {
        return {
            u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
            u"(80, 'ORV_CompTypeCouple', 7, 'Mode', 'type', 0)",
            u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
            u"(81, 'ORV_CompTypeCouple', 7, 'Depth', '2', 0)",
            u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
            u"(82, 'ORV_CompInstCouple', 22, 'Mode', 'instance', 0)",
        };
    }
};

TEST_F(ApplicationInSlave, ItAnswersFromTheRunningActionAndLogsThroughTheMain) {
    FillSource(3);
    TestOwner owner;
    OpenCouple(owner);
    ServerCfg::CompInstance* destination = slave->GetConfig().GetCompInstanceP(14);
    AskingHost asking(owner, slave);
    ORVApplicationInfo& application = asking.Application();
    ServerCfg::ProfileAction* profile = &Profile();
    // The slave hands each action's repository connection to its host's Application object.
    slave->SetScriptHost(asking.host.GetPtr());
    ComPtr<IORVConnection> repository;
    ASSERT_EQ(callback->GetORVDBConnection(repository.Put()), S_OK);
    ComPtr<IORVProperties> original;
    ASSERT_EQ(repository->get_Properties(original.Put()), S_OK);
    int32_t count = 0;
    ASSERT_EQ(original->get_Count(&count), S_OK);
    // The count read straight from the repository connection is what the script's count is
    // compared with later. Demanding more than zero keeps two empty collections from passing as
    // equal.
    ASSERT_GT(count, 0);
    const std::string actionName = profile->actions[0]->GetName().AsUTF8();

    ORVStatus deferred;
    // The questions are asked from inside a transaction event, because most of these members have
    // an answer only while an action runs. The lambda may name the variable it initialises, since
    // it is called only later, during Execute.
    OnEachTransaction during([&] {
        // The questions are put once, at the first call. A repeat would add more deferred actions
        // and more log rows, and the exact lists read from the repository at the end would no
        // longer match.
        if (during.calls > 1) {
            return;
        }
        asking.ExpectAnswers({
            {u"Application.ProfileName", "=String:Copy"},
            {u"Application.ActionName", "=String:" + actionName},
            {u"Application.Verbose", "=Boolean:True"},
            {u"Application.GetAbortExecution", "=Boolean:False"},
            {u"Application.TransferType & \"/\" & Application.MatchType & \"/\" & Application.DeleteType",
             "=String:1/2/0"},
            {u"Application.ReadBatchSize & \"/\" & Application.WriteBatchSize", "=String:500/1000"},
            {u"Application.SourceAdapterName & \"/\" & Application.SourceConnectionName & \"/\" & "
             u"Application.DestinationConnectionName",
             "=String:OLEDB/Files.Shop/Files.Archive"},
            {u"Application.DestinationAdapterName & \"/\" & Application.DestinationAdapter.Name",
             "=String:OLEDB/OLEDB"},
            {u"Application.DestinationAdapter Is Application.DestinationAdapter", "=Boolean:True"},
            {u"Application.DestinationConnection.Parent Is Application.DestinationAdapter", "=Boolean:True"},
            {u"Application.SetWriteBatchSize(0)", kInvalid},
            // Print only when the run is verbose; PrintError always.
            {u"IsEmpty(Application.Print(\"quiet line\"))", "=Boolean:True"},
            {u"IsEmpty(Application.PrintError(\"error line\"))", "=Boolean:True"},
            {u"Application.ORVDBConnectionProperties.Count", "=Long:" + std::to_string(count)},
            {u"Application.ORVDBConnectionProperties Is Application.ORVDBConnectionProperties", "=Boolean:True"},
            {u"Application.GetArg & \"/\" & Application.GetReplayNo", "=String:/0"},
            // The instance couple's value over its type couple's.
            {u"Application.CoupleProperties(\"Mode\").Value & \"/\" & Application.CoupleProperties(\"Depth\").Value",
             "=String:instance/2"},
            {u"Application.CoupleProperties Is Application.CoupleProperties", "=Boolean:True"},
            {u"Application.AddDeferredAction(2, \"n\", \"\", \"\", \"ID = 1\")", kInvalid},
            {u"Application.AddDeferredAction(1, \"n\", \"SALES\", \"NOSUCH\", \"ID = 1\")", kInvalid},
            {u"Application.AddDeferredAction(1, \"n\", \"\", \"\", \"ID = 1\", \"Nowhere\", \"Shop\")", kInvalid},
            {u"IsEmpty(Application.AddDeferredAction(0, \"failed\", \"\", \"\", \"ID = 2\"))", "=Boolean:True"},
            {u"IsEmpty(Application.AddDeferredAction(1, \"later\", "
             u"Application.SourceConnection.Classes(\"SALES\"), \"SALES_COPY\", \"ID = 3\", \"Archive\", \"Shop\"))",
             "=Boolean:True"},
        });
        // Log level 0 logs from 3 on, 1 from 2 on, 2 everything.
        const std::pair<int32_t, std::u16string> levels[] = {
            {0, u"2, \"level 0 skips\""}, {0, u"3, \"level 0 logs\""}, {1, u"1, \"level 1 skips\""},
            {1, u"2, \"level 1 logs\""},  {2, u"2, \"category\""},
        };
        for (const auto& [level, call] : levels) {
            profile->logLevelType = level;
            // The flag is cleared before each call so that one logged error does not count for the
            // calls after it.
            application.SetErrorLogged(false);
            EXPECT_EQ(asking.Ask(u"IsEmpty(Application.LogTransaction(10, " + call + u", \"s\", \"t\", 5))"),
                      "=Boolean:True");
            // LogTransaction answers Empty whether or not it logged, so the script can't tell. The
            // flag has to be set for the call with status 3 and stay clear for those with 1 and 2,
            // even where these are logged. Which rows were really written is checked in
            // ORV_TRANSACTION at the end.
            EXPECT_EQ(application.GetErrorLogged(), call.starts_with(u"3")) << orvcom::ToUtf8(call);
        }
        // The loop leaves the profile at level 2, so the rest of the run would otherwise log at
        // that level.
        profile->logLevelType = 0;
        VARIANT_BOOL verbose = VARIANT_FALSE;
        EXPECT_EQ(application.get_Verbose(&verbose), S_OK);
        EXPECT_EQ(static_cast<int>(verbose), 1) << "1, not the -1 of True";
        // The result is kept in a variable outside the lambda, as its entries are examined only
        // after the transfer has ended.
        deferred = asking.host->CallUserExitProcedure(asking.module, u"DeferTheWholeCouple", kResultNothing, {});
    });
    destination->connection->UE().Advise(&during);
    EXPECT_EQ(Execute(), S_OK) << events.Text();
    // The slave must let go of the host before the test's local objects are destroyed.
    slave->SetScriptHost(nullptr);
    // If the event never came, none of the expectations in the lambda would have run and the test
    // would pass without having asked anything.
    EXPECT_GE(during.calls, 1);
    // Output reaches the event sink with a delay. Reading the text before it has drained could
    // miss the error line, or find "quiet line" absent only because it had not arrived yet.
    main->Output().WaitUntilDrained();
    EXPECT_NE(events.Text().find(" " + std::to_string(outputId) + " 2 error line"), std::string::npos) << events.Text();
    EXPECT_EQ(events.Text().find("quiet line"), std::string::npos) << events.Text();
    EXPECT_EQ(TargetCount(), 3) << events.Text();

    // A deferred action of the running couple without a condition stops the procedure as a major change.
    const std::vector<std::string> entries = Entries(deferred);
    // An ASSERT, not an EXPECT, because the next lines index the first three entries.
    ASSERT_GE(entries.size(), 3u) << TextOf(deferred);
    EXPECT_EQ(entries[0], Lib(3050));
    EXPECT_EQ(entries[1], Lib(3111));
    EXPECT_TRUE(entries[2].starts_with("F:-1:whole (")) << entries[2];
    // Of the deferred actions the script added, only the one with status 0 is still in the table.
    // The one noted "later", with status 1, has gone by now, and the three refused calls left no
    // row.
    EXPECT_EQ(Sql(u"select group_concat(COMPINSTCOUPLEID || ':' || CLASSCOUPLEID || ':' || ACTIONSTATUS || ':' || "
                  u"coalesce(CONDITION, '') || ':' || NOTE, ',') from (select * from ORV_DEFERREDACTION order by "
                  u"DEFERREDACTIONID)"),
              "22:43:0:ID = 2:failed")
        << "the deferred rows are replayed after the pass and go; the error row waits for the next run";

    // Outside the action.
    asking.ExpectAnswers({
        {u"Application.ProfileName", "=String:No Profile"},
        {u"IsEmpty(Application.LogLevel)", "=Boolean:True"},
        {u"IsEmpty(Application.LogTransaction(10, 4, \"after\", \"s\", \"t\"))", "=Boolean:True"},
        {u"Application.AddDeferredAction(1, \"n\", \"\", \"\", \"\")", kFailed},
    });
    // The same question answered False during the run, so the abort state is read from the slave
    // at each call, even after the action has ended.
    ASSERT_EQ(slave->SetAbort(), S_OK);
    EXPECT_EQ(asking.Ask(u"Application.GetAbortExecution"), "=Boolean:True");

    const std::u16string jobAction = EndJobActionGivingId();
    ASSERT_FALSE(jobAction.empty());
    // Each entry reads note, status, category, type: LogTransaction(10, 3, "level 0 logs", "s",
    // "t", 5) gives "level 0 logs:3:5:10". Three of the five calls in the loop pass their level.
    // The "after" call is missing although its status 4 would pass at level 0, because no action
    // was running when it was made.
    EXPECT_EQ(Sql(u"select group_concat(NOTE || ':' || JOBSTATUS || ':' || ERRORCATEGORY || ':' || TRANSACTYPE, ',') "
                  u"from (select * from ORV_TRANSACTION where TRANSACTYPE = 10 and JOBACTIONID = " +
                  jobAction + u" order by TRANSACTIONID)"),
              "level 0 logs:3:5:10,level 1 logs:2:5:10,category:2:5:10");
}

}  // namespace
}  // namespace servertest
