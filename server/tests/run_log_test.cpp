// The run log's rows: statuses that only rise, plain records, the order a flush writes in, the summary
// transaction and its report, and the summary note read by its labels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RepositoryFixture.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVRunLog.h"

namespace {

// Each test builds a small tree through the constructors (job, then action, then transactions) on
// one log, changes it in memory, and then reads the result from the objects or, after a flush,
// save or merge, with SQL from the repository. The tests create rows with new, hand them their
// parent and never delete them themselves.
class RunLog : public servertest::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        // Reserved ids are held outside the fixture, so they are dropped before and after each
        // test; ids reserved against one test's repository must not be used in the next.
        ForgetReservedIds();
        log = std::make_unique<ORVLogJobList>(&repository->Connection(), nullptr);
    }
    void TearDown() override {
        // The log was given the address of the repository's connection, so it goes before the base
        // class tears down.
        log.reset();
        ForgetReservedIds();
        RepositoryTest::TearDown();
    }
    std::string Sql(const std::u16string& sql) { return repository->Scalar(sql); }
    static std::u16string Id(int32_t id) { return orvado::FromUtf8(std::to_string(id)); }

    std::unique_ptr<ORVLogJobList> log;
};

TEST_P(RunLog, StatusesOnlyRiseAndTravelUp) {
    const struct {
        int stored;
        int storedCategory;
        int status;
        int category;
        int expected;
        int expectedCategory;
    } cases[] = {
        {3, 0, 2, 0, 3, 0},   // lower: unchanged
        {0, 0, 3, 1, 3, 1},   // from 0
        {-1, 0, 0, 0, 0, 0},  // a negative one is always replaced
        {2, 1, 4, 0, 4, 1},   // each column on its own
    };
    for (const auto& c : cases) {
        auto* parent = new ORVLogJob(*log, -1, nullptr);
        auto* job = new ORVLogJob(*log, -1, parent);
        // SetColumn puts the starting values in place directly, so that a stored status such as -1
        // can be tested.
        job->SetColumn(ORVLogColumn::JobStatus, ORVData(c.stored));
        job->SetColumn(ORVLogColumn::ErrorCategory, ORVData(c.storedCategory));
        job->RaiseStatus(c.status, c.category);
        EXPECT_EQ(job->GetJobStatus(), c.expected) << c.stored << " raised to " << c.status;
        EXPECT_EQ(job->GetErrorCategory(), c.expectedCategory) << c.stored << " raised to " << c.status;
        // The parent gets the status asked for, not the job's result: in the first case the job
        // stays at 3 while its parent, starting lower, becomes 2.
        EXPECT_EQ(parent->GetJobStatus(), c.status) << "the parent follows";
    }

    auto* job = new ORVLogJob(*log, -1, nullptr);
    auto* action = new ORVLogJobAction(*job);
    auto* plain = new ORVLogTransaction(*action, true);
    // A status of -1 marks a plain record: the row itself reads 1, and the action stays at 0.
    plain->SetStatus(-1, 1);
    EXPECT_EQ(plain->GetJobStatus(), 1);
    EXPECT_EQ(action->GetJobStatus(), 0) << "a plain record raises nothing";
    auto* error = new ORVLogTransaction(*action, true);
    error->SetStatus(4, 0);
    EXPECT_EQ(action->GetJobStatus(), 4);
    EXPECT_EQ(job->GetJobStatus(), 4);
    // Unlike a raise, this lowers a status, 4 to 3, and the job above the action follows.
    action->DowngradeFatalStatus();
    EXPECT_EQ(action->GetJobStatus(), 3);
    EXPECT_EQ(job->GetJobStatus(), 3);
}

TEST_P(RunLog, FlushWritesChangedRowsThenTheQueueInOrder) {
    auto* job = new ORVLogJob(*log, -1, nullptr);
    auto* action = new ORVLogJobAction(*job);
    for (const char16_t* note : {u"first", u"second", u"third"}) {
        auto* row = new ORVLogTransaction(*action, true);
        row->SetNote(note);
        row->SetStatus(2, 0);
    }
    ASSERT_TRUE(job->Flush().IsOk());
    EXPECT_EQ(action->QueuedTransactions(), 0u);
    // Nobody set the action's status here; the 2 came up from its transactions.
    EXPECT_EQ(Sql(u"select JOBSTATUS from ORV_JOBACTION where JOBACTIONID = " + Id(action->GetJobActionId())), "2");
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION"), "3");
    // Scalar gives one value, so the lowest and the highest id are read in turn to show that ids
    // follow the order of creation.
    EXPECT_EQ(Sql(u"select NOTE from ORV_TRANSACTION order by TRANSACTIONID"), "first");
    EXPECT_EQ(Sql(u"select NOTE from ORV_TRANSACTION order by TRANSACTIONID desc"), "third");
    EXPECT_EQ(action->Counter(0, 2), 3);

    // Unchanged since: the flush leaves the stored row alone.
    repository->Execute(u"update ORV_JOBACTION set NOTE = 'kept'");
    // This row gets no status, so the queue has something to write while the action stays
    // unchanged. Rewriting the action would replace the note set by SQL.
    new ORVLogTransaction(*action, true);
    ASSERT_TRUE(job->Flush().IsOk());
    EXPECT_EQ(Sql(u"select NOTE from ORV_JOBACTION"), "kept");
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION"), "4");
}

TEST_P(RunLog, SummaryReportFillsOnlyEmptyCounters) {
    auto* job = new ORVLogJob(*log, -1, nullptr);
    auto* action = new ORVLogJobAction(*job);
    auto* warning = new ORVLogTransaction(*action, true);
    warning->SetStatus(2, 0);
    auto* summary = new ORVLogTransaction(*action, true);
    // The marker at the start makes this row the action's summary. WarningsF is already 1 from the
    // flushed warning, so the note's 7 is ignored; WarningsT and Normals are still 0 and take 2
    // and 5. The text after the last count, "cost $3", ends the report.
    summary->SetNote(u"##_Summary_Transaction_##\n$$$Normals$5$$$$WarningsF$7$$$$WarningsT$2$cost $3");
    ASSERT_TRUE(job->Flush().IsOk());
    EXPECT_EQ(action->GetSummaryTransaction(), summary);
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION"), "1") << "the summary waits for the merge";

    action->MergeSummaryTransaction();
    EXPECT_EQ(Sql(u"select NOTE from ORV_TRANSACTION where TRANSACTIONID = " + Id(summary->GetColumn(
                                                                             ORVLogColumn::TransactionID)
                                                                         .AsInteger(0))),
              "Summary\n"
              "\tNormal:\t\t5 F + 0 T\n"
              "\tRecords:\t0 F + 0 T\n"
              "\tWarnings:\t1 F + 2 T\n"
              "\tErrors:\t\t0 F + 0 T\n"
              "\tFatal errors:\t0 F + 0 T\n"
              "\ncost $3");
}

TEST_P(RunLog, SummaryMadeWhenTheSlaveSentNone) {
    auto* job = new ORVLogJob(*log, -1, nullptr);
    auto* action = new ORVLogJobAction(*job);
    ASSERT_TRUE(job->Flush().IsOk());
    // With no summary to merge, the action makes the row itself, and it is the table's only one,
    // so the queries below need no condition.
    action->MergeSummaryTransaction();
    EXPECT_EQ(Sql(u"select TRANSACTYPE from ORV_TRANSACTION"), "3");
    EXPECT_EQ(Sql(u"select JOBSTATUS from ORV_TRANSACTION"), "1");
    EXPECT_EQ(Sql(u"select ERRORCATEGORY from ORV_TRANSACTION"), "1");
    EXPECT_EQ(Sql(u"select NOTE from ORV_TRANSACTION").rfind("Summary\n\tNormal:\t\t0 F + 0 T\n", 0), 0u);
    EXPECT_EQ(action->GetJobStatus(), 0) << "the summary's plain status raises nothing";
}

TEST_P(RunLog, JobReopensItsRowOrMakesANewOne) {
    auto* first = new ORVLogJob(*log, -1, nullptr);
    first->SetNote(u"server job");
    ASSERT_TRUE(first->Save().IsOk());
    const int32_t id = first->GetJobId();
    auto* reopened = new ORVLogJob(*log, id, nullptr);
    EXPECT_EQ(reopened->GetJobId(), id);
    EXPECT_EQ(reopened->GetNote().AsUTF8(), "server job");
    // An id without a stored row is not adopted: the job gets a fresh one, above those already
    // given.
    auto* missing = new ORVLogJob(*log, 4711, nullptr);
    EXPECT_NE(missing->GetJobId(), 4711);
    EXPECT_GT(missing->GetJobId(), id);
}

TEST(RunLogSummaryNote, CountsAreReadByTheirLabelsAndNeverPastTheEnd) {
    const struct {
        const char16_t* note;  // without the marker
        // In the order Normals, WarningsF, WarningsT; -1 where the label or its digits are
        // missing. A number too large for the type stops at INT32_MAX.
        int32_t counts[3];
        size_t formatBegin;
        // One past the closing dollar of the last count, 44 in the first case, where "cost"
        // begins. A note cut short gives its length, as does one without dollars, for both
        // offsets.
        size_t formatEnd;
    } cases[] = {
        {u"\n$$$Normals$5$$$$WarningsF$7$$$$WarningsT$2$cost $3", {5, 7, 2}, 1, 44},
        {u"\n$$$Normals$12$xxxWarningsF$0$yyyWarningsT$3$", {12, 0, 3}, 1, 45},
        {u"\n$$$Normals$5", {5, -1, -1}, 1, 13},
        {u"\n$$$Normals$5$$$$WarningsF$", {5, -1, -1}, 1, 27},
        {u"\n$$$Norm", {-1, -1, -1}, 1, 8},
        {u"\nno dollars", {-1, -1, -1}, 11, 11},
        {u"\n$$$Normals$99999999999$$$$WarningsF$1$$$$WarningsT$1$", {INT32_MAX, 1, 1}, 1, 54},
    };
    for (const auto& c : cases) {
        const KXString note(c.note);
        const ORVSummaryCounts read = ReadSummaryCounts(note);
        const std::string shown = note.AsUTF8();
        EXPECT_EQ(read.counts[0], c.counts[0]) << shown;
        EXPECT_EQ(read.counts[1], c.counts[1]) << shown;
        EXPECT_EQ(read.counts[2], c.counts[2]) << shown;
        EXPECT_EQ(read.formatBegin, c.formatBegin) << shown;
        EXPECT_EQ(read.formatEnd, c.formatEnd) << shown;
    }
}

// Supplies the parameter for the TEST_P tests; the plain TEST above needs no repository.
SERVER_REPOSITORY_TESTS(RunLog);

}  // namespace
