// The main's output: events to v1 and v2 sinks in order, warnings and errors in the notes of what
// runs, transaction records written in groups, the writer's stop, records no job action took, job
// and job-action rows, and an abort that holds no lock of the main while slaves take their time.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "ChildScenario.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMainFixture.h"

namespace {

using servertest::Decimal;
using servertest::EventSink;

using Sink1 = EventSink<IORVServerMainEvents>;
using Sink2 = EventSink<IORVServerMainEvents2>;

// Leaves its connection point on its first call.
class DepartingSink : public Sink1 {
public:
    using Sink1::Sink1;
    // The base call comes first, so the line is logged before the sink leaves. Its result is kept
    // in a local, so nothing of the sink is read after the callback has run.
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override {
        const HRESULT hr = Sink1::OnOutput(id, type, text);
        if (leave) {
            // The callable is moved to the stack and the member cleared before the call: a
            // moved-from std::function has an unspecified value, so without the explicit nullptr a
            // second line could run it again. The local also keeps the callable alive while it
            // unadvises the sink.
            std::function<void()> once = std::move(leave);
            leave = nullptr;
            once();
        }
        return hr;
    }
    // Set after Advise, because the callback needs the cookie that Advise returns. While it is
    // empty the sink stays connected.
    std::function<void()> leave;
};

template <class T>
orvcom::ComPtr<T> Make(servertest::EventLog& log, const char* tag, HRESULT answer = S_OK) {
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and so cannot stand in
    // a function that returns one.
    orvcom::Object<T>* made = nullptr;
    EXPECT_EQ(orvcom::CreateObject(&made, log, tag, answer), S_OK);
    return orvcom::ComPtr<T>(made);
}

class ServerOutput : public servertest::MainTest {
protected:
    // The cast is unchecked, so profile 1 of the test repository must stay a ProfileAction. Its id
    // is also the first argument by which the tests address this profile's job, as in EndLogJob(1,
    // ...).
    ServerCfg::ProfileAction* Daily() {
        return static_cast<ServerCfg::ProfileAction*>(main->GetConfig()->GetProfileP(1));
    }
    // The data transfer of the profile "Daily" on its instance couple, run on the couple's target.
    ExecutionAction Transfer() {
        ServerCfg::ProfileAction* daily = Daily();
        ExecutionAction record;
        record.action = daily->actions.at(0);
        // A transfer names an instance couple. An action on a single instance fills the field
        // instance instead, as the disabled action in JobActionsOpenAndEndByKind does.
        record.instanceCouple = daily->instanceCouples.at(0).GetPtr();
        record.executionInstance = record.instanceCouple->instance2;
        return record;
    }
    // Reads the stored row and not the ORVLogJob object, so a test sees what has really been
    // written at that moment. A database null comes back as the text "null", which the tests
    // compare with.
    std::string JobColumn(const char16_t* column, int32_t jobId) {
        return Sql(u"select " + std::u16string(column) + u" from ORV_JOB where JOBID = " + Decimal(jobId));
    }
    // The id is taken from the object, and tests call this after EndLogJobAction, when
    // FindLogJobAction no longer finds the action. They rely on the object outliving its entry
    // there.
    std::string ActionColumn(const char16_t* column, ORVLogJobAction* action) {
        return Sql(u"select " + std::u16string(column) + u" from ORV_JOBACTION where JOBACTIONID = " +
                   Decimal(action->GetJobActionId()));
    }
    std::string TransactionCount(ORVLogJobAction* action) {
        return Sql(u"select count(*) from ORV_TRANSACTION where JOBACTIONID = " + Decimal(action->GetJobActionId()));
    }
};

TEST_P(ServerOutput, EverySinkGetsEveryLineInOrderV1First) {
    auto v1 = Make<Sink1>(events, "v1");
    auto v2 = Make<Sink2>(events, "v2");
    // This sink is given E_FAIL as its answer. It stays in the expected list for all 300 lines, so
    // a failing client is neither dropped nor allowed to keep the line from the sinks after it.
    auto failing = Make<Sink1>(events, "failing", E_FAIL);
    auto departing = Make<DepartingSink>(events, "departing");
    Advise(v1.Get(), IORVServerMainEvents::iid);
    Advise(failing.Get(), IORVServerMainEvents::iid);
    const uint32_t cookie = Advise(departing.Get(), IORVServerMainEvents::iid);
    departing->leave = [this, cookie] { Unadvise(cookie, IORVServerMainEvents::iid); };
    Advise(v2.Get(), IORVServerMainEvents2::iid);

    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) {
        // Neither a job nor a job action is named (-1, -1). The id cycles through 0, 1 and 2, and
        // the type is 0, so i = 4 arrives as "1 0 4".
        main->Output().QueueOutput(-1, -1, i % 3, 0, false, Decimal(i).c_str());
    }
    main->Output().WaitUntilDrained();

    std::vector<std::string> expected;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(i % 3) + " 0 " + std::to_string(i);
        expected.push_back("v1 " + line);
        expected.push_back("failing " + line);
        if (i == 0) {
            expected.push_back("departing " + line);
        }
        expected.push_back("v2 " + line);
    }
    // Comparing the whole list checks completeness, the order of the lines and the order of the
    // sinks within a line at once.
    EXPECT_EQ(events.Lines(), expected);
}

TEST_P(ServerOutput, WarningsAndErrorsGoIntoTheNotesOfWhatRuns) {
    auto v1 = Make<Sink1>(events, "v1");
    Advise(v1.Get(), IORVServerMainEvents::iid);
    ORVLogJob* job = main->StartLogJob(Daily(), -1, nullptr);
    ASSERT_NE(job, nullptr);
    const int32_t jobId = job->GetJobId();

    // An empty warning is fired and changes no note.
    main->Output().QueueOutput(1, -1, 4, 1, false, u"");
    // An error for a job action that is not open goes to the job, written at once.
    main->Output().QueueOutput(1, 999, 4, 2, false, u"disk full");
    // Read without waiting for the queue: the note must be in the row when QueueOutput returns.
    // That it is exactly "disk full" also shows that the empty warning before it added nothing.
    EXPECT_EQ(JobColumn(u"NOTE", jobId), "disk full");
    EXPECT_EQ(JobColumn(u"JOBSTATUS", jobId), "3");
    EXPECT_EQ(JobColumn(u"ERRORCATEGORY", jobId), "0");

    // Without a job: the server's own.
    main->Output().QueueOutput(-1, -1, 0, 1, true, u"no job");
    ORVLogJob* serverJob = main->GetServerJob();
    ASSERT_NE(serverJob, nullptr);
    const int32_t serverJobId = serverJob->GetJobId();
    EXPECT_EQ(JobColumn(u"PROFILENAME", serverJobId), ORVServerText(5140).AsUTF8());
    EXPECT_EQ(JobColumn(u"JOBEXECSTATUS", serverJobId), "1");
    // The warning leaves status 2, where the error above left 3. The category is 1 here and 0
    // there, in step with the fifth argument, true here and false there.
    EXPECT_EQ(JobColumn(u"JOBSTATUS", serverJobId), "2");
    EXPECT_EQ(JobColumn(u"ERRORCATEGORY", serverJobId), "1");
    EXPECT_EQ(JobColumn(u"NOTE", serverJobId), "no job");

    // The stream a slave's error reaches.
    ErrStream << u"failed hard" << std::endl;
    // Text from the stream is checked after the queue has drained, unlike the direct calls above.
    main->Output().WaitUntilDrained();
    // Notes are appended with no separator, and the line end from std::endl is kept: "no job" and
    // "failed hard\n" become "no jobfailed hard\n". The status rises from 2 to 3.
    EXPECT_EQ(JobColumn(u"NOTE", serverJobId), "no jobfailed hard\n");
    EXPECT_EQ(JobColumn(u"JOBSTATUS", serverJobId), "3");
    const std::vector<std::string> lines = events.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "v1 4 1 ");
    EXPECT_EQ(lines[1], "v1 4 2 disk full");
    EXPECT_EQ(lines[2], "v1 0 1 no job");
    // rfind with position 0 tests for a prefix, so whatever follows the text, such as the line
    // end, does not matter.
    EXPECT_EQ(lines[3].rfind("v1 0 2 failed hard", 0), 0u) << lines[3];
}

TEST_P(ServerOutput, TransactionRecordsAreWrittenOnTheirJobAction) {
    auto v1 = Make<Sink1>(events, "v1");
    Advise(v1.Get(), IORVServerMainEvents::iid);
    main->StartLogJob(Daily(), -1, nullptr);
    main->OpenJobAction(1, Transfer(), 0);
    ORVLogJobAction* action = main->FindLogJobAction(1);
    ASSERT_NE(action, nullptr);

    const time_t when = 1700000000;
    // Passed with false, this record is expected with status 3 and with text 5104 put before its
    // note. The next one, passed with true, gets status 1 and keeps its note as given.
    main->Output().QueueTransactionLog(1, false, when, 1, 0x01000003, u"half done", u"src", u"dst");
    main->Output().QueueTransactionLog(1, true, when, 2, -1, u"plain", u"a", u"b");
    for (int i = 0; i < 3; ++i) {
        // No job action 77 was opened, so these three records have no row to belong to. They must
        // not be stored, and a warning with their number must be fired instead.
        main->Output().QueueTransactionLog(77, true, when, 1, 0, u"late", u"", u"");
    }
    main->Output().WaitUntilDrained();

    // The row is found by its source, because its note is changed on the way to the table.
    const auto firstRow = [&](const char16_t* column) {
        return Sql(u"select " + std::u16string(column) + u" from ORV_TRANSACTION where SOURCE = 'src'");
    };
    EXPECT_EQ(firstRow(u"NOTE"), ORVServerText(5104).AsUTF8() + "half done");
    EXPECT_EQ(firstRow(u"JOBSTATUS"), "3");
    EXPECT_EQ(firstRow(u"ERRORCATEGORY"), "1");
    EXPECT_EQ(firstRow(u"TARGET"), "dst");
    EXPECT_EQ(Sql(u"select JOBSTATUS from ORV_TRANSACTION where NOTE = 'plain'"), "1");
    EXPECT_EQ(Sql(u"select ERRORCATEGORY from ORV_TRANSACTION where NOTE = 'plain'"), "1");
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION where NOTE = 'late'"), "0");
    // The two records carry 3 and 1, and the action takes the worse.
    EXPECT_EQ(ActionColumn(u"JOBSTATUS", action), "3") << "the action's row follows its records";
    // One warning per time the writer found the queue empty, so the three may come in parts.
    const auto lateCounted = [](const std::vector<std::string>& lines) {
        // Adds up the counts named in the warnings: one line for 3, or a line for 2 and a line for
        // 1, both give 3. Lines are compared with the text for counts 1 to 3, since the split
        // depends on timing.
        int32_t counted = 0;
        for (const std::string& line : lines) {
            for (int32_t count = 1; count <= 3; ++count) {
                if (line.find(ORVServerText(5230, count, 77).AsUTF8()) != std::string::npos) {
                    counted += count;
                }
            }
        }
        return counted == 3;
    };
    EXPECT_TRUE(events.WaitUntil(lateCounted)) << events.Text();
}

TEST_P(ServerOutput, StopWritesEverythingQueuedAndRefusesWhatFollows) {
    main->StartLogJob(Daily(), -1, nullptr);
    main->OpenJobAction(1, Transfer(), 0);
    ORVLogJobAction* action = main->FindLogJobAction(1);
    ASSERT_NE(action, nullptr);
    for (int i = 0; i < 10000; ++i) {
        main->Output().QueueTransactionLog(1, true, 1700000000 + i, 1, 0, Decimal(i).c_str(), u"s", u"t");
    }
    // No WaitUntilDrained comes before this. Stop itself must write the 10000 queued records
    // before it returns, as the count is read right after.
    main->Output().Stop();
    EXPECT_EQ(TransactionCount(action), "10000");
    // The highest id belongs to the row inserted last, which must carry the note queued last,
    // 9999.
    EXPECT_EQ(Sql(u"select NOTE from ORV_TRANSACTION where TRANSACTIONID = (select max(TRANSACTIONID) from "
                  u"ORV_TRANSACTION)"),
              "9999")
        << "rows keep their order";
    // A stopped output answers 1 and does not take the line. After Start the same call answers 0
    // again, so stopping is not final.
    EXPECT_EQ(main->Output().QueueOutput(-1, -1, 0, 0, false, u"too late"), 1);
    main->Output().Start();
    EXPECT_EQ(main->Output().QueueOutput(-1, -1, 0, 0, false, u"again"), 0);
}

TEST_P(ServerOutput, JobRowsFromStartToEnd) {
    main->SetUserId(u"ann");
    ORVLogJob* job = main->StartLogJob(Daily(), -1, nullptr);
    const int32_t jobId = job->GetJobId();
    EXPECT_EQ(JobColumn(u"PROFILENAME", jobId), "Daily");
    EXPECT_EQ(JobColumn(u"USERID", jobId), "ann");
    EXPECT_EQ(JobColumn(u"JOBEXECSTATUS", jobId), "0");
    EXPECT_NE(JobColumn(u"JOBSTART", jobId), "null");
    EXPECT_EQ(JobColumn(u"JOBEND", jobId), "null");

    // Ending waits for the job's queued rows.
    main->OpenJobAction(1, Transfer(), 0);
    ORVLogJobAction* action = main->FindLogJobAction(1);
    for (int i = 0; i < 500; ++i) {
        main->Output().QueueTransactionLog(1, true, 1700000000, 1, 0, u"row", u"", u"");
    }
    // These names are in the row from the opening of the action on, so they can be read while its
    // records may still be queued.
    EXPECT_EQ(ActionColumn(u"COMPINSTSRCNAME", action), "DB.Source");
    EXPECT_EQ(ActionColumn(u"COMPINSTDSTNAME", action), "DB.Target");
    EXPECT_EQ(ActionColumn(u"CLASSSRCNAME", action), "ORDERS");
    EXPECT_EQ(ActionColumn(u"CLASSDSTNAME", action), "ORDERS_COPY");
    EXPECT_EQ(ActionColumn(u"ACTIONTYPE", action), "3");
    job->RaiseStatus(4, 0);
    ORVStatus runStatus = ORVErrorCondition(ORV::Error, ORVStatusNumber::FreeText, __FILE__, __LINE__, u"it broke");
    // The 2 ends up in JOBEXECSTATUS, and the text of the status goes into the job's note. The
    // status is also an output: afterwards its last number is 5162.
    main->EndLogJob(1, 2, runStatus);
    EXPECT_EQ(TransactionCount(action), "500");
    EXPECT_EQ(JobColumn(u"JOBEXECSTATUS", jobId), "2");
    EXPECT_NE(JobColumn(u"JOBEND", jobId), "null");
    EXPECT_NE(JobColumn(u"NOTE", jobId).find("it broke"), std::string::npos) << JobColumn(u"NOTE", jobId);
    EXPECT_EQ(servertest::Numbers(runStatus).back(), 5162);
    // The error level belongs to the main and not to one job. The clean run of profile 5 below
    // must leave it at 3 and its own status untouched.
    EXPECT_EQ(main->GetErrorLevel(), 3);

    ORVLogJob* quiet = main->StartLogJob(static_cast<ServerCfg::ProfileAction*>(main->GetConfig()->GetProfileP(5)),
                                         -1, nullptr);
    quiet->RaiseStatus(1, 0);
    ORVStatus ok;
    main->EndLogJob(5, 2, ok);
    EXPECT_TRUE(ok.IsOk());
    EXPECT_EQ(main->GetErrorLevel(), 3);
}

TEST_P(ServerOutput, JobActionsOpenAndEndByKind) {
    auto v1 = Make<Sink1>(events, "v1");
    Advise(v1.Get(), IORVServerMainEvents::iid);
    main->StartLogJob(Daily(), -1, nullptr);
    ServerCfg::ProfileAction* daily = Daily();
    ExecutionAction disabled;
    disabled.action = daily->actions.at(1);
    disabled.instance = daily->instances.at(0).GetPtr();
    ASSERT_FALSE(disabled.action->enabled);

    // The verbose mode is shared by the whole process, so the former value is kept and put back at
    // the end. It is 1 here so that the message about the disabled action is fired, and 0
    // afterwards so that opening and ending actions stays silent.
    const int32_t verbose = ORVCurrentVerboseMode.exchange(1);
    main->OpenJobAction(9, disabled, 0);
    ORVCurrentVerboseMode = 0;
    // A disabled action gets no entry at all; the only trace looked for is message 5101.
    EXPECT_EQ(main->FindLogJobAction(9), nullptr);
    main->Output().WaitUntilDrained();
    EXPECT_NE(events.Text().find(ORVServerText(5101).AsUTF8()), std::string::npos) << events.Text();

    // Kinds 0 to 3, each from a fatal status.
    const struct {
        int kind;
        const char* status;
        // All four actions are raised to status 4, category 0, before they end. Kind 0 leaves both
        // as they are, kind 1 lowers the status to 3, and kinds 2 and 3 keep 4 but set the
        // category to 1.
        const char* category;
    } kinds[] = {{0, "4", "0"}, {1, "3", "0"}, {2, "4", "1"}, {3, "4", "1"}};
    // Taken after the queue has drained, otherwise the lines of the disabled action could still
    // arrive and spoil the comparison at the end.
    const size_t linesBefore = events.Lines().size();
    std::vector<ORVLogJobAction*> actions;
    for (int i = 0; i < 4; ++i) {
        main->OpenJobAction(10 + i, Transfer(), i);
        actions.push_back(main->FindLogJobAction(10 + i));
        ASSERT_NE(actions.back(), nullptr);
        actions.back()->RaiseStatus(4, 0);
    }
    for (const auto& k : kinds) {
        // The pointer was saved when the action was opened, because after EndLogJobAction a lookup
        // by number gives null.
        ORVLogJobAction* action = actions[static_cast<size_t>(k.kind)];
        main->EndLogJobAction(10 + k.kind, k.kind);
        EXPECT_EQ(main->FindLogJobAction(10 + k.kind), nullptr);
        EXPECT_EQ(ActionColumn(u"JOBSTATUS", action), k.status) << "kind " << k.kind;
        EXPECT_EQ(ActionColumn(u"ERRORCATEGORY", action), k.category) << "kind " << k.kind;
        EXPECT_NE(ActionColumn(u"JOBACTIONEND", action), "null");
        // No transaction record was queued for these actions, so the row found here was written by
        // the ending itself.
        EXPECT_EQ(Sql(u"select TRANSACTYPE from ORV_TRANSACTION where JOBACTIONID = " +
                      Decimal(action->GetJobActionId())),
                  "3")
            << "the summary row";
    }
    main->Output().WaitUntilDrained();
    EXPECT_EQ(events.Lines().size(), linesBefore) << "verbose 0 prints nothing";
    ORVCurrentVerboseMode = verbose;
}

TEST_P(ServerOutput, ServerNameAndTheEndOfAnAsynchronousRun) {
    ORVPropertyCollection properties;
    properties.Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    // With no adapter given, the server name comes from the DSN part of the connection string:
    // "DSN=Repository;PWD=secret" gives "Repository", and the password stays out of it.
    properties.Add(ORVProperty(u"ConnectionString", ORVData(u"DSN=Repository;PWD=secret"), 3));
    main->SetRepositoryAdapter(nullptr, properties);
    orvcom::Bstr name;
    ASSERT_EQ(main->get_ServerName(name.Put()), S_OK);
    EXPECT_EQ(orvcom::ToUtf8(name.View()), "Repository");
    EXPECT_EQ(main->get_ServerName(nullptr), E_POINTER);

    class Ended : public Sink2 {
    public:
        using Sink2::Sink2;
        HRESULT OnAsyncExecTerminated(VARIANT_BOOL aborted, int32_t level, BSTR text) override {
            // VARIANT_TRUE is -1, so the comparison with 0 turns it into the 1 of the expected
            // text.
            ended = std::to_string(aborted != 0) + " " + std::to_string(level) + " " +
                    orvcom::ToUtf8(orvcom::BstrView(text));
            return S_OK;
        }
        std::string ended;
    };
    orvcom::Object<Ended>* v2 = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&v2, events, "v2", S_OK), S_OK);
    // Holds a reference of the test's own, so that v2 can still be read through the raw pointer
    // after the event.
    const orvcom::ComPtr<IORVServerMainEvents2> hold(v2);
    Advise(v2, IORVServerMainEvents2::iid);
    const orvcom::Bstr text(u"stopped");
    main->FireOnAsyncExecTerminated(VARIANT_TRUE, 3, text.Get());
    // Read straight after the call: this event is fired on the caller's thread and does not go
    // through the output queue.
    EXPECT_EQ(v2->ended, "1 3 stopped");
}

TEST_P(ServerOutput, OutputIdsAndTheirNames) {
    main->ResetThreadNames();
    EXPECT_EQ(main->GetThreadDisplayName(0), ORVServerText(5098));
    // Id 0 has a fixed name, text 5098, so the first id handed out is 1. A reset clears the given
    // names and starts the count again, hence 1 once more at the end.
    EXPECT_EQ(main->NewThreadId(), 1);
    main->SetThreadDisplayName(1, u"Slave 1");
    EXPECT_EQ(main->GetThreadDisplayName(1).AsUTF8(), "Slave 1");
    EXPECT_TRUE(main->GetThreadDisplayName(2).IsNull());
    main->ResetThreadNames();
    EXPECT_TRUE(main->GetThreadDisplayName(1).IsNull());
    EXPECT_EQ(main->NewThreadId(), 1);
}

// Prints each line it gets at once: the process may end right after.
class PrintingSink : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVServerMainEvents> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerMainEvents>(this, riid, ppv);
    }
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override {
        std::printf("event %d %d %s\n", id, type, orvcom::ToUtf8(orvcom::BstrView(text)).c_str());
        // Output to a pipe is buffered, and a process that ends abruptly would lose it; the parent
        // looks for this line in the captured output.
        std::fflush(stdout);
        return S_OK;
    }
};

// Runs in a process of its own, because a refused job row ends the process. Its own exit codes are
// 2 when the main cannot take over the repository and 0 when the job was written after all, both
// different from the 4 the parent expects.
ORV_CHILD_SCENARIO(job_row_refused) {
    KXSmartPtr<ORVConnection> connection = servertest::ChildRepository();
    orvcom::Object<ORVServerMain>* main = nullptr;
    orvcom::CreateObject(&main);
    // There is no matching Release: the main lives until the process ends.
    main->AddRef();
    if (!servertest::Adopt(*main, *connection).IsOk()) {
        return 2;
    }
    orvcom::Object<PrintingSink>* sink = nullptr;
    orvcom::CreateObject(&sink);
    const orvcom::ComPtr<IORVServerMainEvents> hold(sink);
    orvcom::ComPtr<IConnectionPoint> point;
    main->FindConnectionPoint(IORVServerMainEvents::iid, point.Put());
    uint32_t cookie = 0;
    point->Advise(sink, &cookie);
    main->StartLogJob(main->GetConfig()->GetProfileP(1), -1, nullptr);
    // Reached only if StartLogJob returns. The parent checks that this text is missing.
    std::printf("the job was written\n");
    return 0;
}

TEST_P(ServerOutput, RefusedRowEndsTheProcessAndTellsTheClients) {
    // Set up in the repository before the child starts, so that the child's insert into ORV_JOB
    // meets the refusal. The child is this same test program, started again through
    // /proc/self/exe.
    repository->RefuseWrites(u"ORV_JOB", u"insert", u"jobs are closed");
    const orvtest::ChildResult result =
        orvtest::RunChild("/proc/self/exe", {}, repository->ChildEnvironment("job_row_refused"));
    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_NE(result.out.find("event 0 2 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("jobs are closed"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("the job was written"), std::string::npos);
}

// Holds each SetAbort until released, and tells when all are inside.
class HeldAbort : public orvcom::ObjectRoot, public IORVAbortObject {
public:
    // Shared by the three slaves and the test; the mutex guards both inside and released. The
    // slaves keep a reference to it, so it must outlive them.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0;
        bool released = false;
    };
    explicit HeldAbort(Gate& gate) : gate_(gate) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVAbortObject>(this, riid, ppv);
    }
    HRESULT SetAbort(int32_t) override {
        std::unique_lock<std::mutex> hold(gate_.mutex);
        ++gate_.inside;
        gate_.changed.notify_all();
        // Waiting gives up the mutex, which lets the other slaves enter and the test read the
        // count. The limit of a minute turns a gate that is never opened into a failed test rather
        // than a hang.
        gate_.changed.wait_for(hold, std::chrono::minutes(1), [&] { return gate_.released; });
        return S_OK;
    }

private:
    Gate& gate_;
};

TEST_P(ServerOutput, AbortHoldsNoLockWhileSlavesTakeTheirTime) {
    auto v1 = Make<Sink1>(events, "v1");
    Advise(v1.Get(), IORVServerMainEvents::iid);
    main->StartLogJob(Daily(), -1, nullptr);
    main->OpenJobAction(1, Transfer(), 0);

    HeldAbort::Gate gate;
    std::vector<orvcom::ComPtr<IORVAbortObject>> slaves;
    for (int i = 0; i < 3; ++i) {
        orvcom::Object<HeldAbort>* made = nullptr;
        ASSERT_EQ(orvcom::CreateObject(&made, gate), S_OK);
        slaves.emplace_back(made);
        main->RegisterRunningSlave(slaves.back().Get(), slaves.back().Get());
    }
    // ReportFatal needs a thread of its own, since it does not return before the held SetAbort
    // calls do.
    std::thread abort([&] { main->Output().ReportFatal(1); });
    {
        std::unique_lock<std::mutex> hold(gate.mutex);
        // The count can reach 3 only if the calls overlap. Made one after another, the first would
        // be held and the count would stay at 1.
        EXPECT_TRUE(gate.changed.wait_for(hold, std::chrono::minutes(1), [&] { return gate.inside == 3; }))
            << "the slaves are called all at once";
    }
    // Reports an error on the same job and action while the abort is still held. If the abort kept
    // a lock this call needs, the line would not arrive before the gate opens.
    std::thread slave([&] { main->Output().QueueOutput(1, 1, 1, 2, false, u"slave error"); });
    EXPECT_TRUE(events.WaitFor("v1 1 2 slave error")) << events.Text();
    slave.join();
    {
        const std::lock_guard<std::mutex> hold(gate.mutex);
        // Opened only after the slave's line was seen, so the line cannot have waited for the
        // abort to finish.
        gate.released = true;
        gate.changed.notify_all();
    }
    abort.join();
    EXPECT_TRUE(main->IsAbortRequested());
    // The fatal status 4 outranks the slave's error, which alone would give 3.
    EXPECT_EQ(main->FindLogJobAction(1)->GetJobStatus(), 4);
    for (const auto& s : slaves) {
        // The slaves and their gate are locals of this test, so the main, which belongs to the
        // fixture, has to let go of them before they are destroyed.
        main->UnregisterRunningSlave(s.Get());
    }
}

SERVER_REPOSITORY_TESTS(ServerOutput);

}  // namespace
