// A profile group of run type parallel whose four profiles each move one key range of one table, as
// a user splits a large table over four slaves: the four slaves run side by side and the target
// holds every row once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "Eventually.h"
#include "MainRunFixture.h"
#include "RepositoryFixture.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"

namespace {

using servertest::FirstRow;
using servertest::Input;
using servertest::ServerProcess;

constexpr int kRows = 20000;
constexpr int kQuarters = 4;

std::u16string Number(int64_t value) {
    return orvado::FromUtf8(std::to_string(value));
}

// The copy profile's transfer (SALES of Files.Shop into SALES_COPY of Files.Archive) split in four
// profiles, each over a class couple whose filters keep one quarter of the keys 1 to kRows, and the
// group "Quarters" of run type parallel (2) that runs the four.
std::vector<std::u16string> QuarterRows() {
    std::vector<std::u16string> rows = {
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (30, 'Quarters', 2)"};
    for (int quarter = 0; quarter < kQuarters; ++quarter) {
        const std::u16string couple = Number(144 + quarter);
        const std::u16string profile = Number(120 + quarter);
        const std::u16string filter = u"'ID >= " + Number(1 + quarter * kRows / kQuarters) + u" and ID < " +
                                      Number(1 + (quarter + 1) * kRows / kQuarters) + u"'";
        rows.push_back(u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
                       u"CLASSDSTNAME, FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, "
                       u"FILTEREXPDST) values (" +
                       couple + u", 7, NULL, 'Sales " + Number(quarter + 1) + u"', 'SALES', 'SALES_COPY', " + filter +
                       u", " + filter + u", 1, 500, 1000, 0, 0)");
        int field = 200 + quarter * 3;
        for (const char16_t* name : {u"ID", u"NAME", u"AMOUNT"}) {
            rows.push_back(u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, "
                           u"EDITMODETYPE, EXPRESSIONSRC) values (" +
                           Number(field++) + u", " + couple + u", '" + name + u"', '" + name + u"', 3, 0)");
        }
        rows.push_back(u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) "
                       u"values (" +
                       profile + u", 'Quarter" + Number(quarter + 1) + u"', 0, 0, 0)");
        rows.push_back(u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, "
                       u"MATCHTYPE) values (" +
                       couple + u", " + couple + u", 0, 1, 2)");
        rows.push_back(u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (" +
                       couple + u", " + profile + u", 1, 3, 1)");
        rows.push_back(u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (" +
                       profile + u", 22, 0, 1)");
        rows.push_back(u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values "
                       u"(30, 0, " +
                       profile + u", " + Number(quarter + 1) + u")");
    }
    return rows;
}

class ParallelGroup : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> runs{0};
        marker = "ORV_TEST_PARALLEL_GROUP=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        repository = std::make_unique<servertest::Repository>(adotest::Db::SQLite);
        source = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
        target = std::make_unique<adotest::TestDatabase>(adotest::Db::Postgres);
        servertest::CreateSalesTables(*source, *target);
        servertest::FillSales(*source, kRows);
        repository->Execute(servertest::CopyProfileRows(source->ConnectionString(), target->ConnectionString()));
        repository->Execute(servertest::TargetLoginRows(*target));
        repository->Execute(QuarterRows());
    }
    void TearDown() override {
        // Every process of the run, slaves included, ends with it.
        EXPECT_TRUE(Within(20, [&] { return servertest::MarkedProcesses(marker).empty(); }));
        for (const pid_t pid : servertest::MarkedProcesses(marker)) {
            kill(pid, SIGKILL);
        }
    }

    std::string marker;
    servertest::ProgramFolder folder;
    std::unique_ptr<servertest::Repository> repository;
    std::unique_ptr<adotest::TestDatabase> source;
    std::unique_ptr<adotest::TestDatabase> target;
};

// The test holds the target table locked, so that no slave can finish before the others have
// started: the four slaves are seen alive at once, each with its session waiting for the table.
// Once the lock goes, the run ends well, every row is in the target once, and each job action began
// before any of them ended.
TEST_F(ParallelGroup, FourKeyRangeTransfersRunInFourSlavesSideBySide) {
    orvado::Connection holder = target->Connect();
    holder.BeginTrans();
    holder.Execute(u"lock table SALES_COPY in access exclusive mode");
    std::vector<std::string> args = servertest::ConnectArguments(*repository, true);
    for (const char* word : {"/PROFILE:Quarters", "/VERBOSE:0", "/NoTimeout"}) {
        args.emplace_back(word);
    }
    ServerProcess server(folder.Server(), args, Input::Null, {marker});
    const auto waiting = [&] {
        orvado::Recordset rows = holder.Execute(
            u"select count(distinct pid) from pg_locks where relation = 'sales_copy'::regclass and not granted");
        const int64_t count = rows[0].GetValue().AsInt();
        rows = orvado::Recordset();
        return count;
    };
    size_t slavesAtOnce = 0;
    const bool allWaiting = Within(60, [&] {
        server.ReadAvailable();
        if (waiting() < kQuarters) {
            return false;
        }
        slavesAtOnce = servertest::MarkedProcesses(marker, true).size();
        return true;
    });
    holder.CommitTrans();
    holder.Close();
    ASSERT_TRUE(allWaiting) << server.out << server.err;
    EXPECT_EQ(slavesAtOnce, static_cast<size_t>(kQuarters));

    ASSERT_EQ(server.WaitForExit(std::chrono::seconds(120)), 0) << server.out << server.err;
    EXPECT_EQ(FirstRow(*target, u"select count(*), count(distinct ID), min(ID), max(ID), sum(AMOUNT) from SALES_COPY"),
              FirstRow(*source, u"select count(*), count(distinct ID), min(ID), max(ID), sum(AMOUNT) from SALES"));
    EXPECT_EQ(FirstRow(*target, u"select count(*) from SALES_COPY"), std::to_string(kRows));
    EXPECT_EQ(repository->Rows(u"select ACTIONTYPE, CLASSSRCNAME, JOBSTATUS from ORV_JOBACTION order by CLASSSRCNAME"),
              std::vector<std::string>(kQuarters, "3|SALES|0"));
    EXPECT_EQ(repository->Scalar(u"select max(JOBACTIONSTART) <= min(JOBACTIONEND) from ORV_JOBACTION"), "1");
    EXPECT_EQ(repository->Rows(u"select PROFILENAME, JOBEXECSTATUS, JOBSTATUS from ORV_JOB order by PROFILENAME"),
              (std::vector<std::string>{"Quarter1|2|0", "Quarter2|2|0", "Quarter3|2|0", "Quarter4|2|0",
                                        "Quarters|2|0"}));
    EXPECT_EQ(server.err, "");
}

}  // namespace
