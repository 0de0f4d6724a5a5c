// Runs of profiles and groups in this process: group flows, job rows and the error level, cycles,
// empty plans, parallel parts, and a profile that never runs twice at once.
#include <gtest/gtest.h>

#include <future>

#include "Eventually.h"
#include "MainRunFixture.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVRunLog.h"
#include "TestRegistry.h"
#include "ORVServerLib.h"

namespace {

using servertest::Numbers;
using servertest::TextOf;

bool Holds(const ORVStatus& status, int32_t number) {
    const std::vector<int32_t> numbers = Numbers(status);
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

class Runs : public servertest::RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        const ORVStatus loaded = Load();
        ASSERT_TRUE(loaded.IsOk()) << TextOf(loaded);
        main->SetErrorLevel(0);
    }
    ORVStatus Run(const char16_t* name, const char16_t* instances = u"") {
        const ORVStatus status = main->RunProfileRegistered(name, KXString(), instances);
        main->Output().WaitUntilDrained();
        return status;
    }
    // "name|JobStatus|JobExecStatus" of every profile's job, in id order.
    std::vector<std::string> Jobs() {
        return Rows(u"select PROFILENAME, JOBSTATUS, JOBEXECSTATUS from ORV_JOB where PROFILENAME <> '" +
                    std::u16string(ORVServerText(5140).c_str()) + u"' order by JOBID");
    }
};

// Flow 1 stops at the first failing member; flow 2 runs them all and its own job stays OK, while
// the error level tells of the failure.
TEST_P(Runs, GroupFlows) {
    const ORVStatus serial = Run(u"Serial");
    EXPECT_TRUE(Holds(serial, 5116)) << TextOf(serial);
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"Serial|4|2", "Broken|4|1"}));
    EXPECT_EQ(main->GetErrorLevel(), 3);
    // The group's note tells the member's failure, not the mark of the member's recorded end.
    EXPECT_EQ(Rows(u"select count(*) from ORV_JOB where NOTE like '%(5116)%' and NOTE not like '%(5162)%'"),
              std::vector<std::string>{"2"});

    repository->Execute(u"delete from ORV_JOB");
    main->SetErrorLevel(0);
    const ORVStatus parallel = Run(u"Parallel");
    EXPECT_TRUE(parallel.IsOk()) << TextOf(parallel);
    std::vector<std::string> jobs = Jobs();
    std::sort(jobs.begin() + 1, jobs.end());
    // Daily's script action fails fatally, which aborts the run.
    EXPECT_EQ(jobs, (std::vector<std::string>{"Parallel|0|1", "Broken|4|1", "Daily|4|1"}));
    EXPECT_EQ(main->GetErrorLevel(), 3);
}

// A group met again below itself is not run again: the run ends with 5036.
// The last attempt of an action whose slave cannot be started on this computer fails the action with
// fatal 5106, the activation's result as its context (5108); the run goes no further.
TEST_P(Runs, ASlaveThatCannotBeStartedFailsTheLastAttempt) {
    const std::u16string key =
        u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(CLSID_ORVServerSlave) + u"\\LocalServer32";
    orvtest::SetRegistryText(key, nullptr, "/nonexistent/orv-server -slave");
    const ORVStatus status = Run(u"Daily");
    orvtest::SetRegistryText(key, nullptr, std::string(ORV_SERVER_PROGRAM) + " -slave");
    EXPECT_TRUE(Holds(status, 5106)) << TextOf(status);
    EXPECT_NE(TextOf(status).find(ORVServerText(5108).AsUTF8() + " = 0x8"), std::string::npos) << TextOf(status);
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"Daily|4|1"}));
    // No slave, no job action: the job's note tells why, with the starter's reason.
    EXPECT_EQ(Rows(u"select count(*) from ORV_JOBACTION"), std::vector<std::string>{"0"});
    const std::string note = Sql(u"select NOTE from ORV_JOB");
    EXPECT_NE(note.find("(5106)"), std::string::npos) << note;
    EXPECT_NE(note.find("/nonexistent/orv-server"), std::string::npos) << note;
    // With the slave's program back, the next run starts its slaves again.
    repository->Execute(u"delete from ORV_JOB");
    repository->Execute(u"delete from ORV_JOBACTION");
    EXPECT_FALSE(Holds(Run(u"Daily"), 5106));
}

TEST_P(Runs, AGroupCycleEnds) {
    const ORVStatus status = Run(u"CycleA");
    EXPECT_TRUE(Holds(status, 5036)) << TextOf(status);
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"CycleA|4|2", "CycleB|4|2", "CycleC|4|2"}));
    EXPECT_EQ(main->GetErrorLevel(), 3);
    EXPECT_FALSE(main->HasRunningProfile());
}

// A flow that cannot be told runs no member.
TEST_P(Runs, AnUnknownFlowRunsNothing) {
    KXSmartPtr<ServerCfg::ProfileGroup> odd = new ServerCfg::ProfileGroup(99, u"Odd", 3);
    odd->AddMember(main->GetConfig()->FindProfileByName(u"Daily"));
    const ORVStatus status = main->ExecuteProfileGroup(*odd, {}, nullptr);
    EXPECT_EQ(Numbers(status), (std::vector<int32_t>{5039, 5162})) << TextOf(status);
    EXPECT_NE(TextOf(status).find("ORV_ExecFlowType"), std::string::npos) << TextOf(status);
    main->Output().WaitUntilDrained();
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"Odd|4|2"}));
}

// An empty plan is told on the error stream and its job is raised to 4; a profile with
// OptimizeProcess runs its parts side by side in slaves: the transfers end, the script action fails
// fatally.
TEST_P(Runs, EmptyAndParallelPlans) {
    EXPECT_TRUE(Run(u"Nothing").IsOk());
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"Nothing|4|2"}));
    EXPECT_EQ(main->GetErrorLevel(), 3);

    main->SetErrorLevel(0);
    EXPECT_TRUE(Run(u"Wide").IsOk());
    EXPECT_EQ(main->GetErrorLevel(), 3);
    std::vector<std::string> actions = Rows(
        u"select a.NAME, a.COMPINSTSRCNAME, a.COMPINSTDSTNAME, a.JOBSTATUS, a.NOTE like '%Nightly stops the run%' from "
        u"ORV_JOBACTION a join ORV_JOB j on j.JOBID = a.JOBID where j.PROFILENAME = 'Wide'");
    std::sort(actions.begin(), actions.end());
    const std::string yes = repository->IsSqlite() ? "1" : "true";
    EXPECT_EQ(actions, (std::vector<std::string>{"Nightly|DB.Target|Null|4|" + yes, "Orders|DB.Source|DB.Copy|0|Null",
                                                 "Orders|DB.Source|DB.Target|0|Null"}));
}

// An instance filter with blanks and an empty name keeps the names; an unknown one starts nothing.
TEST_P(Runs, InstanceFilter) {
    ORVInstanceFilter filter;
    EXPECT_TRUE(main->ParseInstanceList(u" Source , ,target ", filter).IsOk());
    EXPECT_EQ(filter, (ORVInstanceFilter{u"Source", u"target"}));
    const ORVStatus unknown = Run(u"Daily", u"Source, Nowhere ,Elsewhere");
    EXPECT_EQ(Numbers(unknown), (std::vector<int32_t>{5207, 5207})) << TextOf(unknown);
    EXPECT_NE(TextOf(unknown).find("Nowhere"), std::string::npos);
    EXPECT_EQ(Jobs(), std::vector<std::string>{});

    // Only the script's instance is listed: the transfers' couple is left out without a word.
    EXPECT_TRUE(Run(u"Daily", u"target").IsOk());
    EXPECT_EQ(Sql(u"select count(*) from ORV_JOBACTION"), "1");
}

SERVER_REPOSITORY_TESTS(Runs);

// While a profile runs (held at its job row by the test's lock of ORV_JOB), a second run of it is
// refused and opens no job; the first goes on once the lock is released.
class HeldRun : public servertest::RunTest {};

TEST_P(HeldRun, AProfileNeverRunsTwiceAtOnce) {
    ASSERT_TRUE(Load().IsOk());
    ServerCfg::Profile* daily = main->GetConfig()->FindProfileByName(u"Daily");
    repository->LockTable(u"ORV_JOB");
    std::future<ORVStatus> first =
        std::async(std::launch::async, [&] { return main->ExecuteProfileGroup(*daily, {}, nullptr); });
    EXPECT_TRUE(Eventually([&] { return repository->HasWaiterOn(u"ORV_JOB"); }));
    const ORVStatus second = main->ExecuteProfileGroup(*daily, {}, nullptr);
    EXPECT_EQ(Numbers(second), std::vector<int32_t>{5112}) << TextOf(second);
    repository->Unlock();
    const ORVStatus ran = first.get();
    EXPECT_TRUE(ran.IsOk()) << TextOf(ran);
    main->Output().WaitUntilDrained();
    EXPECT_EQ(Sql(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily'"), "1");
    EXPECT_EQ(Sql(u"select count(*) from ORV_JOBACTION"), "3");
}

INSTANTIATE_TEST_SUITE_P(Databases, HeldRun, ::testing::Values(adotest::Db::Postgres), servertest::DbName);

}  // namespace
