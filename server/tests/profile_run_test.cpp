// Profile runs of orv-server as a user meets them: each action in a slave process, the rows moved,
// the job rows written, replays on fresh slaves, a killed slave whose replay completes the target,
// an idle slave taken again by a later run, and a property collection too long to be sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "Eventually.h"
#include "MainRunFixture.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerMainFixture.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"

namespace {

using servertest::FileText;
using servertest::FirstRow;
using servertest::Input;
using servertest::SalesContents;
using servertest::ServerProcess;

std::string Text(int32_t number) {
    return ORVServerText(number).AsUTF8();
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::u16string SetParameter(const char16_t* name, const char16_t* value) {
    return std::u16string(u"update ORV_SYSPARAM set PARAMVALUE = '") + value +
           u"' where PARAMNUMBER = (select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = '" + name + u"')";
}


class ProfileRun : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> runs{0};
        marker = "ORV_TEST_PROFILE_RUN=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        repository = std::make_unique<servertest::Repository>(adotest::Db::SQLite);
        source = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
        target = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
        servertest::CreateSalesTables(*source, *target);
        repository->Execute(servertest::CopyProfileRows(source->ConnectionString(), target->ConnectionString()));
        repository->Execute({SetParameter(u"REPLAY_DELAY", u"0"),
                             // A second profile on the same couple and a group that runs both.
                             u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) "
                             u"values (8, 'CopyAgain', 0, 0, 0)",
                             u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, "
                             u"MATCHTYPE) values (57, 43, 0, 1, 2)",
                             u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values "
                             u"(57, 8, 1, 3, 1)",
                             u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values "
                             u"(8, 22, 0, 1)",
                             u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (9, 'Twice', 1)",
                             u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                             u"values (9, 0, 7, 1)",
                             u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                             u"values (9, 0, 8, 2)"});
    }
    void TearDown() override {
        // Every process of the run, slaves included, ends with it.
        EXPECT_TRUE(Within(20, [&] { return Marked().empty(); }));
        for (const pid_t pid : Marked()) {
            kill(pid, SIGKILL);
        }
    }

    std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& words) {
        std::vector<std::string> args = servertest::ConnectArguments(*repository, true);
        args.insert(args.end(), words.begin(), words.end());
        return std::make_unique<ServerProcess>(folder.Server(), args, Input::Null,
                                               std::vector<std::string>{marker});
    }
    // The processes that carry this run's mark in their environment; with `slaves`, only slaves.
    std::vector<pid_t> Marked(bool slaves = false) { return servertest::MarkedProcesses(marker, slaves); }
    // A target that cannot be opened: its folder does not exist.
    void UnreachableTarget() {
        repository->Execute(u"update ORV_CONNECTPARAM set VALUE = 'Driver=SQLite3;Database=" +
                            orvado::FromUtf8(folder.Path()) +
                            u"/missing/target.db' where COMPINSTANCEID = 14 and NAME = 'ConnectionString'");
    }
    // The target in a database of the tests' PostgreSQL cluster, which the test can count while the
    // slave writes; without a key a row written twice stays twice.
    void PostgresTarget(bool keyed = true) {
        target = std::make_unique<adotest::TestDatabase>(adotest::Db::Postgres);
        orvado::Connection sql = target->Connect();
        sql.Execute(std::u16string(u"create table SALES_COPY (ID integer") + (keyed ? u" primary key" : u"") +
                    u", NAME varchar(40), AMOUNT double precision)");
        sql.Close();
        repository->Execute(u"update ORV_CONNECTPARAM set VALUE = '" + target->ConnectionString() +
                            u"' where COMPINSTANCEID = 14 and NAME = 'ConnectionString'");
        repository->Execute(servertest::TargetLoginRows(*target));
    }
    std::vector<std::string> JobActions() {
        return repository->Rows(u"select ACTIONTYPE, COMPINSTSRCNAME, COMPINSTDSTNAME, JOBSTATUS from ORV_JOBACTION "
                                u"order by JOBACTIONID");
    }
    int64_t TargetCountWhileWritten() {
        try {
            return std::stoll(FirstRow(*target, u"select count(*) from SALES_COPY"));
        } catch (...) {
            return 0;
        }
    }

    std::string marker;
    servertest::ProgramFolder folder;
    std::unique_ptr<servertest::Repository> repository;
    std::unique_ptr<adotest::TestDatabase> source;
    std::unique_ptr<adotest::TestDatabase> target;
};

// The first profile run: the transfer runs in a slave, which prints its statistics on the console;
// the target equals the source, the job, its job action and the action's summary row are written.
TEST_F(ProfileRun, TheFirstProfileRunMovesTheRows) {
    servertest::FillSales(*source, 5000);
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/VERBOSE:1", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 0) << server->out << server->err;
    EXPECT_EQ(SalesContents(*target, u"SALES_COPY"), SalesContents(*source, u"SALES"));
    EXPECT_EQ(FirstRow(*target, u"select count(*) from SALES_COPY"), "5000");
    EXPECT_EQ(repository->Rows(u"select PROFILENAME, JOBEXECSTATUS, JOBSTATUS from ORV_JOB"),
              std::vector<std::string>{"Copy|2|0"});
    EXPECT_EQ(JobActions(), std::vector<std::string>{"3|Files.Shop|Files.Archive|0"});
    EXPECT_EQ(repository->Rows(u"select TRANSACTYPE, NOTE like '%Normal:%5000 F + 0 T%' from ORV_TRANSACTION"),
              std::vector<std::string>{"3|1"});
    EXPECT_NE(server->out.find("Sales (Shop::SALES --> Archive::SALES_COPY)"), std::string::npos) << server->out;
    EXPECT_NE(server->out.find(Text(5138) + ": 5000 - "), std::string::npos) << server->out;
    EXPECT_EQ(server->err, "");
    // The slave's line per object, sent to the main in groups: each once, in order, every one
    // before the action's statistics, which the slave prints after the last.
    std::istringstream lines(server->out);
    std::string line;
    int objects = 0;
    bool inOrder = true;
    while (std::getline(lines, line) && line.find(Text(5138)) == std::string::npos) {
        if (line.rfind("Object (", 0) == 0) {
            ++objects;
            inOrder = inOrder && line.rfind("Object (" + std::to_string(objects) + "/5000) ", 0) == 0;
        }
    }
    EXPECT_EQ(objects, 5000);
    EXPECT_TRUE(inOrder) << server->out;
}

// A slave that cannot open the target asks for a replay: three attempts, each in a slave process
// of its own, two replay notes, three job actions; the last one fails the run.
TEST_F(ProfileRun, AFailingActionIsReplayedOnFreshSlaves) {
    servertest::FillSales(*source, 10);
    UnreachableTarget();
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/VERBOSE:1", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    EXPECT_EQ(Occurrences(server->out, Text(5219)), 2u) << server->out;
    // The main's banner and one of each slave.
    EXPECT_EQ(Occurrences(server->out, Text(5003) + " 2.3.0\n"), 4u) << server->out;
    EXPECT_EQ(JobActions(), (std::vector<std::string>{"3|Files.Shop|Files.Archive|3", "3|Files.Shop|Files.Archive|3",
                                                      "3|Files.Shop|Files.Archive|4"}));
    EXPECT_EQ(repository->Rows(u"select JOBEXECSTATUS, JOBSTATUS from ORV_JOB"), std::vector<std::string>{"1|4"});
}

// A replay count as large as it gets, and one larger, which is taken as that: an action that
// succeeds runs once, in one slave, with one job action.
TEST_F(ProfileRun, ASucceedingActionRunsOnceWhateverTheReplayCount) {
    servertest::FillSales(*source, 10);
    for (const char16_t* count : {u"2147483647", u"99999999999"}) {
        SCOPED_TRACE(orvado::ToUtf8(count));
        repository->Execute({SetParameter(u"REPLAY_MAX_NUMBER", count), u"delete from ORV_JOBACTION"});
        const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/VERBOSE:1", "/NoTimeout"});
        ASSERT_EQ(server->WaitForExit(), 0) << server->out << server->err;
        // The main's banner and the slave's.
        EXPECT_EQ(Occurrences(server->out, Text(5003) + " 2.3.0\n"), 2u) << server->out;
        EXPECT_EQ(Occurrences(server->out, Text(5219)), 0u) << server->out;
        EXPECT_EQ(JobActions(), std::vector<std::string>{"3|Files.Shop|Files.Archive|0"});
    }
    EXPECT_EQ(SalesContents(*target, u"SALES_COPY"), SalesContents(*source, u"SALES"));
}

// An abort during the replay delay ends the wait at once: no further attempt.
TEST_F(ProfileRun, AnAbortEndsTheReplayDelay) {
    UnreachableTarget();
    repository->Execute(SetParameter(u"REPLAY_DELAY", u"600"));
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/NoTimeout"});
    ASSERT_TRUE(server->WaitForOutput(Text(5219))) << server->out << server->err;
    kill(server->Pid(), SIGINT);
    EXPECT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    EXPECT_EQ(Occurrences(server->out, Text(5219)), 1u) << server->out;
    EXPECT_EQ(JobActions(), std::vector<std::string>{"3|Files.Shop|Files.Archive|3"});
}

// A slave killed in the middle of its transfer never counts as a success: its job action ends
// with an error, and the replay on a new slave completes the target, each key once.
TEST_F(ProfileRun, AKilledSlavesReplayCompletesTheTarget) {
    servertest::FillSales(*source, 40000);
    PostgresTarget();
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/VERBOSE:0", "/NoTimeout"});
    ASSERT_TRUE(Within(60, [&] {
        server->ReadAvailable();
        return TargetCountWhileWritten() >= 2000;
    })) << server->out << server->err;
    const std::vector<pid_t> slaves = Marked(true);
    ASSERT_EQ(slaves.size(), 1u);
    ASSERT_EQ(kill(slaves.front(), SIGKILL), 0);
    ASSERT_EQ(server->WaitForExit(std::chrono::seconds(120)), 2) << server->out << server->err;
    EXPECT_EQ(Occurrences(server->out, Text(5219)), 1u) << server->out;
    EXPECT_EQ(JobActions(), (std::vector<std::string>{"3|Files.Shop|Files.Archive|3", "3|Files.Shop|Files.Archive|0"}));
    EXPECT_EQ(SalesContents(*target, u"SALES_COPY"), SalesContents(*source, u"SALES"));
}

// A target session that its server ends (pg_terminate_backend) while the slave inserts row 1500 of
// 3000, in the second write batch of 1000: the slave asks for a replay. With REPLAY_ENABLE_SKIP_FIRST_N
// on, the replay skips the objects of the batch the lost attempt committed, and every key arrives
// once; off, it reads from the first object again, and an insert-only transfer (match mode 0) writes
// the committed rows twice.
TEST_F(ProfileRun, AReplayAfterALostTargetSessionSkipsTheCommittedObjects) {
    constexpr int kRows = 3000;
    servertest::FillSales(*source, kRows);
    PostgresTarget(false);
    repository->Execute(u"update ORV_DATATRANSFER set MATCHTYPE = 0 where DATATRANSFERID = 53");
    orvado::Connection watch = target->Connect();
    for (const auto& [skip, rows] : {std::pair{u"1", kRows}, std::pair{u"0", kRows + 1000}}) {
        SCOPED_TRACE(orvado::ToUtf8(skip));
        repository->Execute(
            {SetParameter(u"REPLAY_ENABLE_SKIP_FIRST_N", skip), u"delete from ORV_JOBACTION"});
        // The writing session leaves its process id in a sequence (outside its transaction) and waits
        // in the insert of row 1500, once.
        watch.Execute(u"delete from SALES_COPY");
        watch.Execute(u"drop sequence if exists paused_once");
        watch.Execute(u"drop sequence if exists writer_pid");
        watch.Execute(u"create sequence paused_once");
        watch.Execute(u"create sequence writer_pid");
        watch.Execute(
            u"create or replace function pause_writer() returns trigger language plpgsql as $$ begin "
            u"if new.ID = 1500 and nextval('paused_once') = 1 then "
            u"perform setval('writer_pid', pg_backend_pid()); perform pg_sleep(120); end if; "
            u"return new; end $$");
        watch.Execute(
            u"create or replace trigger pause_writer before insert on SALES_COPY for each row "
            u"execute function pause_writer()");
        const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/VERBOSE:0", "/NoTimeout"});
        std::string writer;
        ASSERT_TRUE(Within(60,
                           [&] {
                               server->ReadAvailable();
                               orvado::Recordset paused =
                                   watch.Execute(u"select last_value from writer_pid where is_called");
                               writer = paused.Eof() ? std::string() : adotest::Text(paused[0].GetValue());
                               return !writer.empty();
                           }))
            << server->out << server->err;
        watch.Execute(u"select pg_terminate_backend(" + orvado::FromUtf8(writer) + u")");
        ASSERT_EQ(server->WaitForExit(std::chrono::seconds(120)), 2) << server->out << server->err;
        EXPECT_EQ(Occurrences(server->out, Text(5219)), 1u) << server->out;
        EXPECT_EQ(JobActions(),
                  (std::vector<std::string>{"3|Files.Shop|Files.Archive|3", "3|Files.Shop|Files.Archive|0"}));
        EXPECT_EQ(FirstRow(*target, u"select count(*), count(distinct ID), min(ID), max(ID) from SALES_COPY"),
                  std::to_string(rows) + "|" + std::to_string(kRows) + "|1|" + std::to_string(kRows));
    }
}

// Within CONNECTIONTIMEOUT the group's second profile takes the first one's idle slave; without it
// each profile starts a slave of its own.
TEST_F(ProfileRun, ALaterRunTakesTheIdleSlave) {
    servertest::FillSales(*source, 100);
    for (const auto& [timeout, slaves] : {std::pair{"/CONNECTIONTIMEOUT:0", 2u}, std::pair{"/CONNECTIONTIMEOUT:5", 1u}}) {
        repository->Execute(u"delete from ORV_JOBACTION");
        const std::unique_ptr<ServerProcess> server =
            Start({"/PROFILE:Twice", "/VERBOSE:1", "/NoTimeout", timeout});
        ASSERT_EQ(server->WaitForExit(), 0) << server->out << server->err;
        EXPECT_EQ(Occurrences(server->out, Text(5003) + " 2.3.0\n"), slaves + 1) << timeout << server->out;
        EXPECT_EQ(Occurrences(server->out, Text(5138) + ": 100 - "), 2u) << server->out;
        EXPECT_EQ(JobActions(), (std::vector<std::string>{"3|Files.Shop|Files.Archive|0",
                                                          "3|Files.Shop|Files.Archive|0"}));
        EXPECT_TRUE(Within(20, [&] { return Marked().empty(); })) << timeout;
    }
    EXPECT_EQ(SalesContents(*target, u"SALES_COPY"), SalesContents(*source, u"SALES"));
}

// User properties whose encoding does not fit their buffer are never cut: the action is not sent,
// nothing moves, and its job action ends fatal.
TEST_F(ProfileRun, UserPropertiesTooLongForTheirBufferAreNotSent) {
    servertest::FillSales(*source, 10);
    const std::u16string value(2000, u'x');
    for (const char16_t* id : {u"90", u"91"}) {
        repository->Execute(u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) "
                            u"values (" + std::u16string(id) + u", NULL, 0, 'Big" + id + u"', '" + value + u"', 0)");
    }
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    EXPECT_EQ(repository->Rows(u"select NOTE like '%(5229)%' from ORV_JOB"), std::vector<std::string>{"1"});
    EXPECT_EQ(FirstRow(*target, u"select count(*) from SALES_COPY"), "0");
    EXPECT_EQ(JobActions(), std::vector<std::string>{"3|Files.Shop|Files.Archive|4"});
}

// A script action between two transfers runs in its slave with the couple's connections: what it
// deletes from the source through its connection is committed before the second transfer reads.
TEST_F(ProfileRun, AScriptActionRunsBetweenTwoTransfers) {
    servertest::FillSales(*source, 10);
    repository->Execute({
        u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (10, "
        u"'Nightly', 0, 0, 0)",
        u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (84, 'Trim', 0, 0, "
        u"'Sub RunScript(source, destination)\n  source.Classes.Item(\"SALES\").DeleteObjects \"ID > 5\"\nEnd Sub')",
        u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) values "
        u"(101, 43, 0, 1, 2)",
        u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) values "
        u"(102, 3, 3, 84, 2)",
        u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) values "
        u"(103, 43, 0, 1, 2)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (101, 10, 1, 3, 1)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (102, 10, 2, 1, 1)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (103, 10, 3, 3, 1)",
        u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (10, 22, 0, 1)",
    });
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Nightly", "/VERBOSE:1", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 0) << server->out << server->err;
    // The script's job action names the couple as the main's plan does: the execution instance is its
    // destination.
    EXPECT_EQ(JobActions(), (std::vector<std::string>{"3|Files.Shop|Files.Archive|0", "1|Files.Archive|Files.Shop|0",
                                                      "3|Files.Shop|Files.Archive|0"}));
    EXPECT_EQ(FirstRow(*source, u"select count(*), max(ID) from SALES"), "5|5");
    EXPECT_EQ(FirstRow(*target, u"select count(*) from SALES_COPY"), "10");
    // The first transfer saw ten rows, the second the five the script left.
    EXPECT_EQ(Occurrences(server->out, Text(5138) + ": 10 - "), 1u) << server->out;
    EXPECT_EQ(Occurrences(server->out, Text(5138) + ": 5 - "), 1u) << server->out;
    EXPECT_LT(server->out.find(Text(5138) + ": 10 - "), server->out.find(Text(5138) + ": 5 - ")) << server->out;
    EXPECT_EQ(server->err, "");
}

}  // namespace

// Two repositories whose instances and classes have the same names keep CRC files of their own: the
// second one's first net-change run moves every row, although the first left a file for its target.
TEST_F(ProfileRun, EachRepositoryKeepsItsOwnCrcFiles) {
    const std::vector<std::u16string> netChangeByCrc = {
        SetParameter(u"ENABLE_NETCHANGE_CRC", u"1"),
        u"update ORV_DATATRANSFER set TRANSFERTYPE = 3 where DATATRANSFERID = 53"};
    servertest::FillSales(*source, 100);
    repository->Execute(netChangeByCrc);
    std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Copy", "/VERBOSE:0", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 0) << server->out << server->err;
    ASSERT_EQ(FirstRow(*target, u"select count(*) from SALES_COPY"), "100");

    auto otherSource = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
    auto otherTarget = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
    servertest::CreateSalesTables(*otherSource, *otherTarget);
    servertest::FillSales(*otherSource, 100);
    repository = std::make_unique<servertest::Repository>(adotest::Db::SQLite);
    repository->Execute(servertest::CopyProfileRows(otherSource->ConnectionString(), otherTarget->ConnectionString()));
    repository->Execute(netChangeByCrc);
    server = Start({"/PROFILE:Copy", "/VERBOSE:0", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 0) << server->out << server->err;
    EXPECT_EQ(SalesContents(*otherTarget, u"SALES_COPY"), SalesContents(*otherSource, u"SALES"));
}
