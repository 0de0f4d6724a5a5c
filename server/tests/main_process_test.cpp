// orv-server's command-line run as a user meets it: a real process on a repository, its output, its
// job rows, its exit code, the repository password kept out of sight, and the console's signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MainRunFixture.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerProcess.h"

namespace {

using servertest::FileText;
using servertest::Input;
using servertest::ServerProcess;
using namespace std::chrono_literals;

template <class... Args>
std::string Text(int32_t number, const Args&... args) {
    return ORVServerText(number, args...).AsUTF8();
}

class ServerRun : public ::testing::TestWithParam<adotest::Db> {
protected:
    void SetUp() override {
        repository = std::make_unique<servertest::Repository>(GetParam(), servertest::RunRows());
        servertest::AddRunData(*repository);
    }

    // The connect switches (the password in the environment) and the words.
    std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& words,
                                         bool passwordOnTheLine = false) {
        std::vector<std::string> args = servertest::ConnectArguments(*repository, passwordOnTheLine);
        args.insert(args.end(), words.begin(), words.end());
        std::vector<std::string> environment = {"-ORV_REPOSITORY_PASSWORD"};
        for (const auto& [name, value] : repository->ConnectProperties()) {
            if (name == u"Password" && !passwordOnTheLine) {
                environment = {"ORV_REPOSITORY_PASSWORD=" + orvado::ToUtf8(value)};
            }
        }
        return std::make_unique<ServerProcess>(folder.Server(), args, Input::Null, environment);
    }
    std::string Password() const {
        for (const auto& [name, value] : repository->ConnectProperties()) {
            if (name == u"Password") {
                return orvado::ToUtf8(value);
            }
        }
        return std::string();
    }
    // The memory a run of these words may take: 100 MB; under the address sanitizer, whose shadow and
    // quarantine weigh on every process, 100 MB more than the same run takes on the repository as
    // it stands.
    long MemoryLimitKB([[maybe_unused]] const std::vector<std::string>& words) {
#if defined(__SANITIZE_ADDRESS__)
        const std::unique_ptr<ServerProcess> baseline = Start(words);
        baseline->WaitForExit();
        return baseline->PeakMemoryKB() + 100 * 1024;
#else
        return 100 * 1024;
#endif
    }
    // Until the server waits for the test's lock of ORV_JOB.
    bool WaitUntilHeld() {
        const auto deadline = std::chrono::steady_clock::now() + ServerProcess::kPatience;
        while (!repository->HasWaiterOn(u"ORV_JOB")) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    servertest::ProgramFolder folder;
    std::unique_ptr<servertest::Repository> repository;
};

// Without arguments: the missing Provider and the usage on standard error, exit code 3.
TEST(ServerCommandLine, WithoutArgumentsShowsTheUsage) {
    servertest::ProgramFolder folder;
    ServerProcess server(folder.Server(), {}, Input::Null);
    EXPECT_EQ(server.WaitForExit(), 3);
    EXPECT_NE(server.err.find(Text(5021) + ": Provider\n"), std::string::npos) << server.err;
    EXPECT_NE(server.err.find("Usage: ORV\n\t/Provider:\"(SQLServer, Oracle, Informix, Other)\""),
              std::string::npos)
        << server.err;
}

// The profile's plan in its output and its job rows: the transfers run in a slave, the script action
// fails fatally, which aborts the run: exit code 3.
TEST_P(ServerRun, ARunShowsItsPlanAndItsJobRows) {
    const std::unique_ptr<ServerProcess> server =
        Start({"/PROFILE:Daily", "/VERBOSE:1", "/NoTimeout", "/USERID:tester"});
    ASSERT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    const std::string& out = server->out;
    const size_t banner = out.find(Text(5001) + " " + Text(5003) + " 2.3.0\n");
    const size_t connecting = out.find(Text(5160) + " '");
    const size_t first = out.find(Text(5145) + " #1 / " + Text(5146) +
                                  " 1: Orders - Orders (Source::ORDERS --> Target::ORDERS_COPY)\n");
    const size_t second = out.find(Text(5146) + " 2: Items - Items (Source::ITEMS --> Target::ITEMS_COPY)\n");
    const size_t third = out.find(Text(5146) + " 3: Nightly: Nightly: Target\n");
    EXPECT_NE(banner, std::string::npos) << out;
    EXPECT_LT(banner, connecting) << out;
    EXPECT_LT(connecting, first) << out;
    EXPECT_LT(first, second) << out;
    EXPECT_LT(second, third) << out;
    EXPECT_NE(third, std::string::npos) << out;
    EXPECT_EQ(repository->Rows(u"select PROFILENAME, USERID, JOBEXECSTATUS, JOBSTATUS from ORV_JOB"),
              std::vector<std::string>{"Daily|tester|1|4"});
    const std::string stopped = repository->IsSqlite() ? "1" : "true";
    EXPECT_EQ(repository->Rows(
                  u"select NAME, ACTIONTYPE, COMPINSTSRCNAME, COMPINSTDSTNAME, CLASSSRCNAME, CLASSDSTNAME, "
                  u"JOBSTATUS, NOTE like '%Nightly stops the run%' from ORV_JOBACTION order by JOBACTIONID"),
              (std::vector<std::string>{"Orders|3|DB.Source|DB.Target|ORDERS|ORDERS_COPY|0|Null",
                                        "Items|3|DB.Source|DB.Target|ITEMS|ITEMS_COPY|0|Null",
                                        "Nightly|1|DB.Target|Null|Null|Null|4|" + stopped}));
    EXPECT_EQ(repository->Rows(u"select count(*), min(TRANSACTYPE), max(TRANSACTYPE) from ORV_TRANSACTION"),
              std::vector<std::string>{"3|3|3"});
}

// Runs that run nothing exit with 3, and so does an aborted one.
TEST_P(ServerRun, RunsThatRanNothingExitWith3) {
    for (const char* words : {"/INSTANCES:Nowhere", "/LANGUAGE:EN'U"}) {
        const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/NoTimeout", words});
        EXPECT_EQ(server->WaitForExit(), 3) << words << server->err;
    }
    EXPECT_EQ(repository->Scalar(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily'"), "0");
}

// A group prints and notes its members' failures, never the mark that a member's job has recorded
// its end: in both flows.
TEST_P(ServerRun, AGroupShowsNoMarkOfItsMembersRecordedEnds) {
    for (const char* group : {"/PROFILE:Serial", "/PROFILE:Parallel"}) {
        const std::unique_ptr<ServerProcess> server = Start({group, "/VERBOSE:1", "/NoTimeout"});
        EXPECT_EQ(server->WaitForExit(), 3) << group << server->out << server->err;
        EXPECT_EQ((server->out + server->err).find(Text(5162)), std::string::npos)
            << group << server->out << server->err;
    }
    EXPECT_EQ(repository->Scalar(u"select count(*) from ORV_JOB where NOTE like '%(5162)%'"), "0");
}

// A repository that only a hostile or broken hand made: a type number 2^31 - 1 after the small ones,
// and groups in a ring. The listing of /VERBOSE:2 ends with the load's error, or goes round the ring
// once, in the main process and in the slaves, in little memory.
TEST_P(ServerRun, AFarTypeNumberEndsTheLoadWithItsError) {
    const long limit = MemoryLimitKB({"/PROFILE:Daily", "/VERBOSE:2", "/NoTimeout"});
    const std::string jobs = repository->Scalar(u"select count(*) from ORV_JOB");
    repository->Execute(u"insert into ORV_ACTIONTYPE (ACTIONTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, "
                        u"TYPELANGUAGE) values (90, 2147483647, 'Far', 'Far', 'ENU')");
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/VERBOSE:2", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    EXPECT_NE((server->out + server->err).find(Text(5300, u"ORV_ActionType", 2147483647, 65535)), std::string::npos)
        << server->out << server->err;
    EXPECT_GT(server->PeakMemoryKB(), 0);
    EXPECT_LT(server->PeakMemoryKB(), limit);
    EXPECT_EQ(repository->Scalar(u"select count(*) from ORV_JOB"), jobs) << "the load failed before any job";
}

TEST_P(ServerRun, ARingOfGroupsIsListedOnce) {
    const long limit = MemoryLimitKB({"/PROFILE:Daily", "/VERBOSE:2", "/NoTimeout"});
    repository->Execute({
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (7, 'Ring A', 1)",
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (8, 'Ring B', 1)",
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (9, 'Ring C', 1)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (7, 8, 0, 1)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (8, 9, 0, 1)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (9, 7, 0, 1)",
    });
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/VERBOSE:2", "/NoTimeout"});
    ASSERT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    const std::string& out = server->out;
    const std::string ring = "  Ring A, Sequence\n    Ring B\n      Ring C\n        Ring A\n";
    const size_t listed = out.find(ring);
    EXPECT_NE(listed, std::string::npos) << out;
    // The main's listing and each slave's (forwarded) list it the same way; none goes round again.
    EXPECT_EQ(out.find("        Ring A\n          Ring B"), std::string::npos) << out;
    EXPECT_NE(out.find(Text(5146) + " 1: Orders"), std::string::npos) << out;
    EXPECT_GT(server->PeakMemoryKB(), 0);
    EXPECT_LT(server->PeakMemoryKB(), limit);
}

// A slave's console log is named after its component type and instance: with a type "." and an
// instance "/../x" (its name "../../x") the log still lies in the folder /CONSOLETOFILE gives.
TEST_P(ServerRun, ConsoleLogsStayInTheirFolderWhateverTheNames) {
    repository->Execute({u"update ORV_COMPTYPE set NAME = '.' where NAME = 'DB'",
                         u"update ORV_COMPINSTANCE set NAME = '/../x' where NAME = 'Target'",
                         u"update ORV_COMPINSTANCE set NAME = '..' where NAME = 'Source'"});
    const std::string logs = folder.WritableFolder("runs", std::nullopt) + "/a/b";
    std::filesystem::create_directories(logs);
    const std::unique_ptr<ServerProcess> server =
        Start({"/PROFILE:Daily", "/VERBOSE:1", "/NoTimeout", "/CONSOLETOFILE:" + logs});
    ASSERT_TRUE(server->WaitForExit().has_value()) << server->out << server->err;
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            EXPECT_EQ(entry.path().parent_path(), std::filesystem::path(logs)) << entry.path();
            made.push_back(entry.path().filename().string());
        }
    }
    std::sort(made.begin(), made.end());
    EXPECT_NE(std::find(made.begin(), made.end(), "Main.log"), made.end()) << server->out;
    EXPECT_GE(made.size(), 2u) << server->out;
}

// A repository made before its triggers kept the names apart holds a profile and a group of one
// name: the run of that name, in any case, runs neither and names both.
TEST_P(ServerRun, ANameOfAProfileAndAGroupRunsNeither) {
    if (repository->IsSqlite()) {
        for (const char16_t* trigger : {u"TR_ORV_PROFGROUP_NAME_INSERT", u"TR_ORV_PROFGROUP_NAME_UPDATE"}) {
            repository->Execute(std::u16string(u"drop trigger ") + trigger);
        }
    } else {
        repository->Execute(u"drop trigger TR_ORV_PROFGROUP_NAME on ORV_PROFGROUP");
    }
    repository->Execute(u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (9, 'DAILY', 1)");
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:daily", "/NoTimeout"});
    EXPECT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    const KXString rows = ORVServerText(5282, 9, KXString(u"DAILY")) + u", " + ORVServerText(5281, 1, KXString(u"Daily"));
    EXPECT_NE(server->err.find(Text(5280, KXString(u"daily"), rows)), std::string::npos)
        << server->out << server->err;
    // No job of either; the server's own job records the error.
    EXPECT_EQ(repository->Rows(u"select PROFILENAME, JOBSTATUS from ORV_JOB"),
              std::vector<std::string>{"Integration server|3"});
    EXPECT_NE(repository->Scalar(u"select NOTE from ORV_JOB").find(rows.AsUTF8()), std::string::npos);
}

SERVER_REPOSITORY_TESTS(ServerRun);

class HeldServerRun : public ServerRun {};

// The password from the environment reaches neither the command line, the environment of the
// process nor its output; SIGINT aborts the run, which exits with 3 once it can go on.
TEST_P(HeldServerRun, ThePasswordStaysHiddenAndSigintAborts) {
    repository->LockTable(u"ORV_JOB");
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/VERBOSE:1", "/NoTimeout"});
    ASSERT_TRUE(WaitUntilHeld()) << server->out << server->err;
    const std::string proc = "/proc/" + std::to_string(server->Pid());
    EXPECT_EQ(FileText(proc + "/cmdline").find(Password()), std::string::npos);
    EXPECT_EQ(FileText(proc + "/environ").find(Password()), std::string::npos);
    EXPECT_EQ(FileText(proc + "/environ").find("ORV_REPOSITORY_PASSWORD"), std::string::npos);
    kill(server->Pid(), SIGINT);
    ASSERT_TRUE(server->WaitForOutput(Text(5225))) << server->out;
    EXPECT_EQ(kill(server->Pid(), 0), 0);
    repository->Unlock();
    EXPECT_EQ(server->WaitForExit(), 3) << server->out << server->err;
    EXPECT_EQ(server->out.find(Password()), std::string::npos);
    EXPECT_EQ(server->err.find(Password()), std::string::npos);
    EXPECT_EQ(repository->Rows(u"select JOBEXECSTATUS from ORV_JOB where PROFILENAME = 'Daily'"),
              std::vector<std::string>{"1"});
}

// SIGTERM aborts as SIGINT does, and a second signal ends the process.
TEST_P(HeldServerRun, ASecondSignalEnds) {
    repository->LockTable(u"ORV_JOB");
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/NoTimeout"});
    ASSERT_TRUE(WaitUntilHeld()) << server->out << server->err;
    kill(server->Pid(), SIGTERM);
    ASSERT_TRUE(server->WaitForOutput(Text(5225))) << server->out;
    kill(server->Pid(), SIGINT);
    EXPECT_EQ(server->WaitForExit(), 128 + SIGINT);
    repository->Unlock();
}

// Without a console nothing aborts the run: a signal has its default effect at once.
TEST_P(HeldServerRun, WithoutAConsoleASignalEndsTheProcess) {
    repository->LockTable(u"ORV_JOB");
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/NoTimeout", "/NOCONSOLE"});
    ASSERT_TRUE(WaitUntilHeld()) << server->out << server->err;
    kill(server->Pid(), SIGINT);
    EXPECT_EQ(server->WaitForExit(), 128 + SIGINT) << server->out << server->err;
    repository->Unlock();
}

// A password on the command line still works, with a warning.
TEST_P(HeldServerRun, APasswordOnTheLineIsWarnedOf) {
    const std::unique_ptr<ServerProcess> server = Start({"/PROFILE:Daily", "/NoTimeout"}, true);
    EXPECT_EQ(server->WaitForExit(), 3) << server->err;
    EXPECT_NE(server->err.find(Text(5235, KXString(u"Password"))), std::string::npos) << server->err;
}

INSTANTIATE_TEST_SUITE_P(Databases, HeldServerRun, ::testing::Values(adotest::Db::Postgres),
                         servertest::DbName);

}  // namespace
