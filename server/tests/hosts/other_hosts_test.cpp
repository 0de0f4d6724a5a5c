// Slaves on other hosts, as a user meets them: the component instances of a parallel group name three
// hosts (network namespaces of the test, each with an sshd of its own) as their Server, and the main
// starts a slave on each through ssh. A host that dies in the middle of its action fails it and the
// job, and a rerun after it is back completes the target; hosts that cannot be used fail their
// action with the reason, at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "AdoTestDb.h"
#include "ChildScenario.h"
#include "Eventually.h"
#include "MainRunFixture.h"
#include "NamespaceHosts.h"
#include "ORVServer/ORVServerMessage.h"
#include "RepositoryFixture.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"
#include "SlaveRegistration.h"

namespace {

using servertest::FirstRow;
using servertest::Input;
using servertest::SalesContents;
using servertest::ServerProcess;

constexpr int kHosts = 3;
// The instances that receive the rows, one on each host, and their couples and profiles.
constexpr int kTargetInstance[kHosts] = {14, 15, 16};
constexpr int kCouple[kHosts] = {22, 23, 24};
constexpr int kProfile[kHosts] = {7, 8, 9};

std::u16string U(const std::string& text) {
    return orvado::FromUtf8(text);
}

std::u16string Decimal(int value) {
    return U(std::to_string(value));
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::string Text(int32_t number, const std::string& argument) {
    return ORVServerText(number, KXString(U(argument).c_str())).AsUTF8();
}

class OtherHosts : public ::testing::Test {
protected:
    void SetUp() override {
        hosts = std::make_unique<orvtest::NamespaceHosts>(kHosts);
        if (!hosts->Start()) {
            if (!hosts->SkipReason().empty()) {
                GTEST_SKIP() << hosts->SkipReason();
            }
            FAIL() << hosts->Problem();
        }
        servertest::RegisterSlaveClass();
        servertest::SetRemoteCommand(hosts->RemoteCommand());
        repository = std::make_unique<servertest::Repository>(adotest::Db::SQLite);
        source = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
        for (auto& target : targets) {
            target = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
        }
        servertest::CreateSalesTables(*source, *targets[0]);
        for (int i = 1; i < kHosts; ++i) {
            CreateTargetTable(*targets[i]);
        }
        repository->Execute(
            servertest::CopyProfileRows(source->ConnectionString(), targets[0]->ConnectionString()));
        std::vector<std::u16string> rows = {
            u"update ORV_SYSPARAM set PARAMVALUE = '0' where PARAMNUMBER = (select TYPENUMBER from "
            u"ORV_SYSPARAMTYPE where TYPENAME = 'REPLAY_DELAY')",
            u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (9, 'AllHosts', 2)"};
        for (int i = 0; i < kHosts; ++i) {
            const std::u16string instance = Decimal(kTargetInstance[i]);
            const std::u16string profile = Decimal(kProfile[i]);
            if (i > 0) {
                const std::u16string couple = Decimal(kCouple[i]);
                rows.push_back(
                    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (" +
                    instance + u", 3, 'Archive" + Decimal(i) + u"', NULL)");
                rows.push_back(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (" +
                               instance + u", 'Provider', 'Other')");
                rows.push_back(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (" +
                               instance + u", 'ConnectionString', '" + targets[i]->ConnectionString() +
                               u"')");
                rows.push_back(
                    u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, "
                    u"COMPTYPECOUPLEID) values (" +
                    couple + u", 13, " + instance + u", 7)");
                rows.push_back(
                    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) "
                    u"values (" +
                    profile + u", 'Copy" + Decimal(i) + u"', 0, 0, 0)");
                rows.push_back(
                    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, "
                    u"TRANSFERTYPE, MATCHTYPE) values (" +
                    Decimal(60 + i) + u", 43, 0, 1, 2)");
                rows.push_back(
                    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (" +
                    Decimal(60 + i) + u", " + profile + u", 1, 3, 1)");
                rows.push_back(
                    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) "
                    u"values (" +
                    profile + u", " + couple + u", 0, 1)");
            }
            rows.push_back(
                u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                u"values (9, 0, " +
                profile + u", " + Decimal(i + 1) + u")");
        }
        repository->Execute(rows);
        for (int i = 0; i < kHosts; ++i) {
            NameServer(i, U(hosts->Address(i)));
        }
    }

    void TearDown() override {
        if (!hosts || !repository) {
            return;
        }
        // The slaves end with the run: on every host only its sshd is left.
        for (int i = 0; i < kHosts; ++i) {
            EXPECT_TRUE(Within(20, [&] { return hosts->Processes(i).size() <= 1; })) << hosts->Address(i);
        }
        servertest::SetRemoteCommand("");
    }

    static void CreateTargetTable(adotest::TestDatabase& db) {
        orvado::Connection sql = db.Connect();
        sql.Execute(
            u"create table SALES_COPY (ID integer primary key, NAME varchar(40), AMOUNT double precision)");
        sql.Close();
    }

    // The Server of host i's target instance.
    void NameServer(int i, const std::u16string& server) {
        repository->Execute(u"update ORV_COMPINSTANCE set SERVER = '" + server +
                            u"' where COMPINSTANCEID = " + Decimal(kTargetInstance[i]));
    }

    // Host i's target in a database of the tests' PostgreSQL cluster (its socket is a file, which
    // every namespace reaches), where the test can hold a key that the slave then waits for.
    void PostgresTarget(int i) {
        targets[i] = std::make_unique<adotest::TestDatabase>(adotest::Db::Postgres);
        CreateTargetTable(*targets[i]);
        const std::u16string instance = Decimal(kTargetInstance[i]);
        repository->Execute({u"update ORV_CONNECTPARAM set VALUE = '" + targets[i]->ConnectionString() +
                                 u"' where COMPINSTANCEID = " + instance + u" and NAME = 'ConnectionString'",
                             u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (" +
                                 instance + u", 'User', '" + targets[i]->User() + u"')",
                             u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (" +
                                 instance + u", 'Password', '" + targets[i]->Password() + u"')"});
    }

    // orv-server in the client namespace, from where the hosts are reached.
    std::unique_ptr<ServerProcess> Run(const std::string& profile) {
        std::vector<std::string> words = {folder.Server()};
        const std::vector<std::string> connect = servertest::ConnectArguments(*repository, true);
        words.insert(words.end(), connect.begin(), connect.end());
        words.insert(words.end(), {"/PROFILE:" + profile, "/VERBOSE:0", "/NoTimeout"});
        std::vector<std::string> command = hosts->InClient(words);
        const std::string program = command.front();
        command.erase(command.begin());
        return std::make_unique<ServerProcess>(program, command, Input::Null);
    }

    std::vector<std::string> JobActions() {
        return repository->Rows(
            u"select COMPINSTDSTNAME, JOBSTATUS, NOTE from ORV_JOBACTION order by JOBACTIONID");
    }

    std::unique_ptr<orvtest::NamespaceHosts> hosts;
    servertest::ProgramFolder folder;
    std::unique_ptr<servertest::Repository> repository;
    std::unique_ptr<adotest::TestDatabase> source;
    std::unique_ptr<adotest::TestDatabase> targets[kHosts];
};

// Each member of the group runs in a slave on the host its target names: the host's sshd let the
// main's login in, the rows arrive on every host, and each job action names its host.
TEST_F(OtherHosts, AParallelGroupRunsASlaveOnEachHost) {
    servertest::FillSales(*source, 3000);
    const std::unique_ptr<ServerProcess> server = Run("AllHosts");
    ASSERT_EQ(server->WaitForExit(std::chrono::seconds(120)), 0) << server->out << server->err;
    for (int i = 0; i < kHosts; ++i) {
        EXPECT_EQ(SalesContents(*targets[i], u"SALES_COPY"), SalesContents(*source, u"SALES"))
            << hosts->Address(i);
        EXPECT_NE(hosts->Sshd(i).Log().find("Accepted publickey for root from 198.18.0.1 "),
                  std::string::npos)
            << hosts->Sshd(i).Log();
    }
    EXPECT_EQ(repository->Rows(u"select PROFILENAME, JOBSTATUS from ORV_JOB order by PROFILENAME"),
              (std::vector<std::string>{"AllHosts|0", "Copy|0", "Copy1|0", "Copy2|0"}));
    std::vector<std::string> expected;
    for (int i = 0; i < kHosts; ++i) {
        expected.push_back("Files.Archive" + std::string(i ? std::to_string(i) : "") + "|0|" +
                           Text(5264, hosts->Address(i)));
    }
    std::vector<std::string> actions = JobActions();
    std::sort(actions.begin(), actions.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actions, expected);
}

// A host whose sshd and slave die while its slave writes fails that action and the job, which names
// the host, as long as the host is down; once it is back, a rerun completes every target, each row
// once.
TEST_F(OtherHosts, AHostKilledMidActionFailsItsJobUntilARerunCompletesTheTarget) {
    constexpr int kDown = 1;
    servertest::FillSales(*source, 20000);
    PostgresTarget(kDown);
    // The slave waits at the row the test holds: the rows before it are committed, the rest not.
    orvado::Connection holder = targets[kDown]->Connect();
    holder.BeginTrans();
    holder.Execute(u"insert into SALES_COPY (ID, NAME, AMOUNT) values (10001, 'held', 0)");
    std::u16string holderPid;
    {
        orvado::Recordset pid = holder.Execute(u"select pg_backend_pid()");
        holderPid = U(adotest::Text(pid[0].GetValue()));
    }
    const std::unique_ptr<ServerProcess> server = Run("AllHosts");
    ASSERT_TRUE(Within(60,
                       [&] {
                           server->ReadAvailable();
                           return FirstRow(*targets[kDown], u"select count(*) from pg_stat_activity where " +
                                                                holderPid +
                                                                u" = any(pg_blocking_pids(pid))") == "1";
                       }))
        << server->out << server->err;
    hosts->Kill(kDown);
    holder.RollbackTrans();
    holder.Close();
    ASSERT_EQ(server->WaitForExit(std::chrono::seconds(120)), 3) << server->out << server->err;
    EXPECT_EQ(FirstRow(*targets[kDown], u"select count(*), max(ID) from SALES_COPY"), "10000|10000");
    const std::string host = hosts->Address(kDown);
    EXPECT_EQ(repository->Rows(u"select JOBSTATUS from ORV_JOB where PROFILENAME = 'Copy1'"),
              std::vector<std::string>{"4"});
    const std::string note = repository->Scalar(u"select NOTE from ORV_JOB where PROFILENAME = 'Copy1'");
    EXPECT_NE(note.find(Text(5107, host)), std::string::npos) << note;
    EXPECT_NE(note.find("Connection refused"), std::string::npos) << note;
    // The attempt on the slave that died failed; both replays found no slave on the host.
    EXPECT_EQ(
        repository->Rows(u"select JOBSTATUS from ORV_JOBACTION where COMPINSTDSTNAME = 'Files.Archive1'"),
        std::vector<std::string>{"3"});
    EXPECT_EQ(Occurrences(server->out, ORVServerText(5219).AsUTF8()), 2u) << server->out;

    ASSERT_TRUE(hosts->Restart(kDown)) << hosts->Problem();
    repository->Execute(
        {u"delete from ORV_TRANSACTION", u"delete from ORV_JOBACTION", u"delete from ORV_JOB"});
    const std::unique_ptr<ServerProcess> rerun = Run("AllHosts");
    ASSERT_EQ(rerun->WaitForExit(std::chrono::seconds(120)), 0) << rerun->out << rerun->err;
    for (int i = 0; i < kHosts; ++i) {
        EXPECT_EQ(SalesContents(*targets[i], u"SALES_COPY"), SalesContents(*source, u"SALES"))
            << hosts->Address(i);
    }
    EXPECT_EQ(repository->Rows(u"select count(*), max(JOBSTATUS) from ORV_JOB"),
              std::vector<std::string>{"4|0"});
}

// Hosts that cannot be used fail their action at once with the reason ssh gave, and the job names
// the host; ssh never asks anything and gives up a connection nobody answers.
TEST_F(OtherHosts, AHostThatCannotBeUsedFailsItsActionWithTheReason) {
    constexpr int kBad = 1;
    servertest::FillSales(*source, 10);
    repository->Execute(
        u"update ORV_SYSPARAM set PARAMVALUE = '0' where PARAMNUMBER = (select TYPENUMBER from "
        u"ORV_SYSPARAMTYPE where TYPENAME = 'REPLAY_MAX_NUMBER')");
    struct Case {
        const char* what;
        std::string server;
        std::function<void()> before;
        std::string reason;
    };
    const std::string address = hosts->Address(kBad);
    // The changed key comes last: the known-hosts file keeps the host's first key.
    const std::vector<Case> cases = {
        {"an unknown host", "nohost.invalid", [] {}, "Could not resolve hostname nohost.invalid"},
        {"no host at the address", orvtest::NamespaceHosts::VacantAddress(), [] {},
         "connect to host " + orvtest::NamespaceHosts::VacantAddress() + " port 22"},
        {"its sshd down", address, [&] { hosts->Sshd(kBad).Stop(); }, "Connection refused"},
        {"its host key changed", address,
         [&] { ASSERT_TRUE(hosts->Restart(kBad, true)) << hosts->Problem(); }, "is not the one known for it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        repository->Execute(
            {u"delete from ORV_TRANSACTION", u"delete from ORV_JOBACTION", u"delete from ORV_JOB"});
        NameServer(kBad, U(c.server));
        c.before();
        const auto started = std::chrono::steady_clock::now();
        const std::unique_ptr<ServerProcess> server = Run("Copy1");
        ASSERT_EQ(server->WaitForExit(std::chrono::seconds(60)), 3) << server->out << server->err;
        // Well within the time ssh would wait for a connection by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
        EXPECT_EQ(repository->Rows(u"select JOBSTATUS from ORV_JOB"), std::vector<std::string>{"4"});
        const std::string note = repository->Scalar(u"select NOTE from ORV_JOB");
        EXPECT_NE(note.find(Text(5107, c.server)), std::string::npos) << note;
        EXPECT_NE(note.find(c.reason), std::string::npos) << note;
        EXPECT_EQ(FirstRow(*targets[kBad], u"select count(*) from SALES_COPY"), "0");
        if (c.server == address) {
            // Nothing was started there.
            EXPECT_EQ(hosts->Sshd(kBad).Log().find("Accepted publickey"), std::string::npos);
        }
    }
}

// A run that dies leaves its hosts behind; the next fixture removes them: namespaces with their
// links, processes, files.
ORV_CHILD_SCENARIO(hosts_then_crash) {
    orvtest::NamespaceHosts hosts(1);
    if (!hosts.Start()) {
        std::printf("skip=%s%s\n", hosts.SkipReason().c_str(), hosts.Problem().c_str());
        return 1;
    }
    std::printf("client=%s\nhost=%s\nsshd=%s\n", hosts.ClientNamespace().c_str(),
                hosts.HostNamespace(0).c_str(), hosts.Sshd(0).Folder().c_str());
    std::fflush(stdout);
    raise(SIGKILL);
    return 0;
}

TEST(NamespaceHostsFixture, WhatAKilledRunLeftIsRemovedByTheNextOne) {
    const orvtest::ChildResult crashed = orvtest::RunScenario("hosts_then_crash");
    const std::map<std::string, std::string> left = crashed.Values();
    if (crashed.exitCode == 1 && left.count("skip")) {
        GTEST_SKIP() << left.at("skip");
    }
    ASSERT_EQ(crashed.signal, SIGKILL) << crashed.out << crashed.err;
    const std::string netns = "/run/netns/";
    ASSERT_EQ(left.count("client") + left.count("host") + left.count("sshd"), 3u) << crashed.out;
    // (A test process running beside this one may have removed them already.)

    orvtest::NamespaceHosts hosts(1);
    ASSERT_TRUE(hosts.Start()) << hosts.SkipReason() << hosts.Problem();
    EXPECT_NE(access((netns + left.at("client")).c_str(), F_OK), 0);
    EXPECT_NE(access((netns + left.at("host")).c_str(), F_OK), 0);
    EXPECT_NE(access(left.at("sshd").c_str(), F_OK), 0);
    // Its sshd went with it.
    EXPECT_TRUE(Within(20, [&] { return servertest::ProcessesOf("", left.at("sshd")).empty(); }));
}

}  // namespace
