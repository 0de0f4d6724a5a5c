// The main object as its clients meet it: registered by orv-server itself, created in a process of
// its own per creation, driven through its proxies (this test process, or orv-test-client as the
// manager would be), here or over the test's own sshd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ComClassRegistry.h"
#include "Eventually.h"
#include "MainRunFixture.h"
#include "ORVServer/ORVServerMessage.h"
#include "ORVServer/ORVSingleObjectFactory.h"
#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerMain/ORVMetaInformation.h"
#include "ServerMainFixture.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"
#include "TestRegistry.h"
#include "TestSshd.h"
#include "WinRegistry.h"
#include "engine/ORVAdapter.h"

namespace servertest {
namespace {

using orvcom::Bstr;
using orvcom::ComPtr;

// The common tail of the class and application ids, closing brace included. ExpectedTree appends
// it to each opening part.
constexpr char16_t kSuffix[] = u"-A733-11D2-AD73-0008C7E0E2C0}";

std::string Utf8(std::u16string_view text) {
    return orvcom::ToUtf8(text);
}

pid_t ParentOf(pid_t pid) {
    // The process name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the fields are counted from the last one. In "12 (a) b) S 77 1" the parent id starts four
    // characters after it, behind a space, the state letter and another space. Text without those
    // fields, as when the process has gone, gives -1.
    const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
    // pid (name) state ppid ...
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 4 >= stat.size() ? -1 : std::stoi(stat.substr(close + 4));
}

// The children of `parent` whose command line starts with `start`.
std::vector<pid_t> ChildrenOf(pid_t parent, const std::string& start) {
    std::vector<pid_t> found = ProcessesOf(start, "");
    std::erase_if(found, [parent](pid_t pid) { return ParentOf(pid) != parent; });
    return found;
}

// The processes below `root` whose command line starts with `start` and holds `part`.
std::vector<pid_t> DescendantsOf(pid_t root, const std::string& start, const std::string& part) {
    std::vector<pid_t> found = ProcessesOf(start, part);
    std::erase_if(found, [root](pid_t pid) {
        // The climb starts at the parent, so root is not its own descendant. It ends at process 1
        // and also at the -1 that ParentOf gives for a process that ended meanwhile.
        for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up)) {
            if (up == root) {
                return false;
            }
        }
        return true;
    });
    return found;
}

// The slaves a main started that still run.
std::vector<pid_t> SlavesOf(pid_t main) {
    std::vector<pid_t> found = ProcessesOf("", " -slave");
    std::erase_if(found, [main](pid_t pid) { return ParentOf(pid) != main; });
    return found;
}

// Every child of the process, zombies (ended, not reaped) included, but the user's instance manager,
// which a run may start and which outlives it.
std::vector<pid_t> AllChildrenOf(pid_t parent) {
    std::vector<pid_t> found = ChildrenOf(parent, "");
    // A zombie has an empty cmdline, so this filter leaves it in the list. That is what lets a
    // caller tell a slave that was reaped from one that merely ended.
    std::erase_if(found, [](pid_t pid) {
        return FileText("/proc/" + std::to_string(pid) + "/cmdline").find("orv-instance-manager") != std::string::npos;
    });
    return found;
}

// The copy profile with a second transfer on the same couple: "Copy" moves SALES into SALES_COPY
// twice, each in the run's slave.
std::vector<std::u16string> TwoTransferRows(const adotest::TestDatabase& source, const adotest::TestDatabase& target) {
    std::vector<std::u16string> rows = CopyProfileRows(source.ConnectionString(), target.ConnectionString());
    // Appended after the copy profile's own rows, since the new transfer refers to their class
    // couple 43 and its action to their profile 7. Rank 2 puts it after the first transfer.
    rows.insert(rows.end(), {
                                u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, "
                                u"TRANSFERTYPE, MATCHTYPE) values (57, 43, 0, 1, 2)",
                                u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) "
                                u"values (57, 7, 2, 3, 1)",
                            });
    return rows;
}

std::u16string SetSystemParameter(const char16_t* name, const char16_t* value) {
    // Both texts are pasted between quotes, so neither may hold a quote. This is an update: a
    // parameter without a row in ORV_SYSPARAM stays unset and nothing reports it.
    return std::u16string(u"update ORV_SYSPARAM set PARAMVALUE = '") + value +
           u"' where PARAMNUMBER = (select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = '" + name + u"')";
}

// The main's class registered by orv-server itself, in the registry store of the test run.
HRESULT RunRegistration(const char* verb) {
    // Runs the server program with just the verb and waits for it. An exit code other than 0
    // becomes E_FAIL, with no detail of the cause.
    const orvtest::ChildResult result = orvtest::RunChild(ORV_SERVER_PROGRAM, {verb});
    return result.exitCode == 0 ? S_OK : E_FAIL;
}

void RegisterMainClass() {
    RegisterSlaveClass();
    // The server is registered once per test process. A failed ASSERT returns before done is set,
    // so the next suite tries again; once done is set, a test that unregisters the class has to
    // register it again itself.
    static bool done = false;
    if (!done) {
        ASSERT_EQ(RunRegistration("-RegServer"), S_OK);
        done = true;
    }
}

// The init string of a repository: its connect switches, each quoted as the server reads them back.
std::string InitString(const Repository& repository, const std::string& extra = {}) {
    // The words are joined by single spaces, with none in front of the first. The extra text is
    // appended as it stands, without quoting, so callers pass finished switches such as /CONSOLE.
    std::string line;
    for (const std::string& word : ConnectArguments(repository, true)) {
        KXString text;
        text.SetFromUTF8(word);
        line += (line.empty() ? "" : " ") + KXCommandLine::Quote(text).AsUTF8();
    }
    return extra.empty() ? line : line + " " + extra;
}

// ---- Registration -----------------------------------------------------------------------------------

// What the registration writes, as orvtest::ClassesTree shows it.
std::set<std::string> ExpectedTree() {
    // Each line is either a key path or "path | name = value". A key's default value has an empty
    // name, which is why those lines show two spaces before the equals sign.
    const std::string appId = "{C42196B0" + Utf8(kSuffix);
    // Links in the build path are resolved, because the comparison with the path found in the
    // registry is by text.
    const std::string program = std::filesystem::canonical(ORV_SERVER_PROGRAM).string();
    std::set<std::string> lines = {
        "\\",
        "\\AppID",
        "\\AppID\\" + appId,
        "\\AppID\\" + appId + " |  = Vorn ORV Server",
        "\\AppID\\orv-instance-manager",
        "\\AppID\\orv-instance-manager | AppID = " + appId,
        "\\AppID\\orv-server",
        "\\AppID\\orv-server | AppID = " + appId,
        "\\CLSID",
    };
    struct Served {
        const char* clsid;
        const char* name;
        const char* role;
    };
    // Both classes share the application id and the program and differ in class id, name and
    // command line: the slave's LocalServer32 value ends in " -slave", the main's is the bare
    // program.
    for (const Served& served : {Served{"{C42196C3", "Main", ""}, Served{"{C42196D2", "Slave", " -slave"}}) {
        const std::string clsid = served.clsid + Utf8(kSuffix);
        // Written with its leading backslash because it serves as a key path; where the same name
        // is a value, substr(1) drops the backslash.
        const std::string progId = std::string("\\ORVServer.ORVServer") + served.name;
        const std::string description = std::string("ORVServer") + served.name + " Class";
        const std::string key = "\\CLSID\\" + clsid;
        lines.insert({
            key,
            key + " |  = " + description,
            key + " | AppID = " + appId,
            key + "\\LocalServer32",
            key + "\\LocalServer32 |  = " + program + served.role,
            key + "\\ProgID",
            key + "\\ProgID |  = " + progId.substr(1) + ".1",
            key + "\\VersionIndependentProgID",
            key + "\\VersionIndependentProgID |  = " + progId.substr(1),
            progId,
            progId + " |  = " + description,
            progId + "\\CLSID",
            progId + "\\CLSID |  = " + clsid,
            progId + "\\CurVer",
            progId + "\\CurVer |  = " + progId.substr(1) + ".1",
            progId + ".1",
            progId + ".1 |  = " + description,
            progId + ".1\\CLSID",
            progId + ".1\\CLSID |  = " + clsid,
        });
    }
    return lines;
}

TEST(MainRegistration, WritesItsKeysTwiceAlikeAndRemovesThemLeavingTheRoots) {
    RegisterMainClass();
    EXPECT_EQ(orvtest::ClassesTree(), ExpectedTree());
    // A second registration over existing keys has to succeed and leave the same tree, with
    // nothing added or doubled.
    ASSERT_EQ(RunRegistration("-RegServer"), S_OK);
    EXPECT_EQ(orvtest::ClassesTree(), ExpectedTree());

    // From here until the registration at the end, no main can be created in this test process.
    // RegisterMainClass would not repair that, as it remembers that it already ran.
    ASSERT_EQ(RunRegistration("-UnregServer"), S_OK);
    EXPECT_EQ(orvtest::ClassesTree(), (std::set<std::string>{"\\", "\\AppID", "\\CLSID"}));
    ComPtr<IORVServerMain6> main;
    // With its keys gone the class must be reported as not registered, not as a server that failed
    // to start.
    EXPECT_EQ(CoCreateInstance(CLSID_ORVServerMain, nullptr, CLSCTX_LOCAL_SERVER, IORVServerMain6::iid,
                               main.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // The other tests of this process create it again.
    ASSERT_EQ(RunRegistration("-RegServer"), S_OK);
    EXPECT_EQ(orvtest::ClassesTree(), ExpectedTree());
}

// ---- orv-test-client ----------------------------------------------------------------------------

// What the client printed, split into its lines.
struct ClientRun {
    orvtest::ChildResult result;
    std::vector<std::string> lines;

    // Gives the rest of each line that begins with the verb and a space, in printed order. The
    // space is part of the match, so a longer word that merely begins with the verb does not
    // count.
    std::vector<std::string> Starting(const std::string& verb) const {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.starts_with(verb + " ")) {
                found.push_back(line.substr(verb.size() + 1));
            }
        }
        return found;
    }
    // Gives the first line of that verb, or lines.size() when there is none. Callers check the
    // result against the size before they use it as an index.
    size_t IndexOf(const std::string& verb) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].starts_with(verb + " ")) {
                return i;
            }
        }
        return lines.size();
    }
    // Gives -1 when the client printed no pid line, as after a creation that failed. Callers check
    // for a positive id before waiting on it.
    pid_t ServerPid() const {
        const std::vector<std::string> pid = Starting("pid");
        return pid.empty() ? -1 : std::stoi(pid.front());
    }
    std::string Text() const { return result.out + result.err; }
};

ClientRun RunClient(const std::string& input, const std::vector<std::string>& args = {},
                    const std::vector<std::string>& environment = {}) {
    ClientRun run;
    // Blocks until the client has ended. The commands go in as its standard input, one per line,
    // so tests that must act during the run call this from a thread of their own.
    run.result = orvtest::RunChild(ORV_TEST_CLIENT, args, environment, input, 120);
    std::istringstream out(run.result.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
    }
    return run;
}

// A client's run of a profile: every event before the reply, each output id named, the job written.
void ExpectProfileRun(const ClientRun& run, const std::string& profile) {
    // An ASSERT in this helper leaves only the helper: the calling test goes on with its own
    // checks after the failure is recorded.
    ASSERT_EQ(run.result.exitCode, 0) << run.Text();
    EXPECT_EQ(run.Starting("init"), (std::vector<std::string>{"0x00000000"})) << run.Text();
    const size_t reply = run.IndexOf("execute");
    ASSERT_LT(reply, run.lines.size()) << run.Text();
    // The fields of the reply are the result code, the aborted flag and the error level, so "0 3"
    // is a run that was not aborted and ended with level 3.
    const std::string execute = run.lines[reply];
    // The transfers end; the script action fails fatally, which ends the run.
    EXPECT_EQ(execute, "execute 0x00000000 0 3") << run.Text();
    size_t events = 0;
    // One event that mentions the profile is enough. It shows that the events belong to this run
    // and not just that some arrived.
    bool named = false;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        if (run.lines[i].starts_with("event ")) {
            EXPECT_LT(i, reply) << "an event after the reply: " << run.lines[i];
            ++events;
            named = named || run.lines[i].find(profile) != std::string::npos;
        }
    }
    EXPECT_GT(events, 0u);
    EXPECT_TRUE(named) << run.Text();
    const std::vector<std::string> names = run.Starting("name");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "0 0x00000000 Main");
    // The second field is the result of asking for the name, so this fails for any output id the
    // main could not name.
    for (const std::string& name : names) {
        EXPECT_NE(name.find(" 0x00000000 "), std::string::npos) << name;
    }
    EXPECT_EQ(run.lines.back(), "end");
}

class MainClientProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterMainClass(); }
    // Each test builds a repository of its own, so ids this process still holds reserved are
    // dropped in between.
    void TearDown() override { ForgetReservedIds(); }
};

TEST_F(MainClientProcess, RunsAProfileWithEveryEventBeforeTheReplyAndEndsWithItsClient) {
    Repository repository(adotest::Db::SQLite, RunRows());
    AddRunData(repository);
    const ClientRun run =
        RunClient("init " + InitString(repository) + "\nexecute /PROFILE:Daily /VERBOSE:1\n");
    ExpectProfileRun(run, "Daily");
    EXPECT_EQ(repository.Scalar(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily'"), "1");
    const pid_t server = run.ServerPid();
    ASSERT_GT(server, 0);
    // The client has already ended here, but its server ends on its own afterwards, so this has to
    // wait and not look just once.
    EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(server); }));
}

// Two transfers in the run's slave: the main's lines come with id 0, the slave's with its own id,
// each id named; the reply follows the last line; the client's last Release ends the server and
// its slave, even one kept idle for a later run.
TEST_F(MainClientProcess, RunsTwoTransfersInASlaveAndEndsWithItsSlaves) {
    static std::atomic<int> runs{0};
    // An environment variable the client passes on to the server and its slaves, by which
    // MarkedProcesses finds them at the end. Process id and counter keep it distinct between test
    // processes and between repeated runs in one process.
    const std::string mark = "ORV_TEST_MAIN_CLIENT=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    adotest::TestDatabase source(adotest::Db::SQLite);
    adotest::TestDatabase target(adotest::Db::SQLite);
    CreateSalesTables(source, target);
    FillSales(source, 300);
    Repository repository(adotest::Db::SQLite);
    repository.Execute(TwoTransferRows(source, target));
    // The long connection timeout keeps the slave idle after the run. If it is gone soon after the
    // client, the release ended it and not an idle time that ran out.
    const ClientRun run = RunClient(
        "init " + InitString(repository) + "\nexecute /PROFILE:Copy /VERBOSE:1 /CONNECTIONTIMEOUT:600\n", {},
        {mark});
    ASSERT_EQ(run.result.exitCode, 0) << run.Text();
    const size_t reply = run.IndexOf("execute");
    ASSERT_LT(reply, run.lines.size()) << run.Text();
    EXPECT_EQ(run.lines[reply], "execute 0x00000000 0 0") << run.Text();
    // The main's line for each action, then the slave's statistics of it.
    const std::string statistics = " " + ORVServerText(5138).AsUTF8() + ": 300 - ";
    std::vector<std::string> order;
    std::set<std::string> slaveIds;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const std::string& line = run.lines[i];
        if (!line.starts_with("event ")) {
            continue;
        }
        EXPECT_LT(i, reply) << "an event after the reply: " << line;
        // Cuts out the output id, which starts after the six characters of "event ". In "event 12
        // 1 text" the next space is at index 8, so two characters are taken and the id is "12".
        const std::string id = line.substr(6, line.find(' ', 6) - 6);
        if (line.find(" Slave #") != std::string::npos) {
            // The two kinds are spelled in opposite order, "0 action" and "statistics 0", so a
            // line of one kind cannot pass for the other when the sequence is compared.
            order.push_back(id + " action");
        } else if (line.find(statistics) != std::string::npos) {
            order.push_back("statistics " + id);
            slaveIds.insert(id);
        }
    }
    // Exactly one id means that both transfers ran in the same slave. It has to be checked before
    // the set's first element is read below.
    ASSERT_EQ(slaveIds.size(), 1u) << run.Text();
    const std::string slave = *slaveIds.begin();
    EXPECT_NE(slave, "0");
    // Checks the interleaving too: the statistics of the first transfer come before the main
    // announces the second.
    EXPECT_EQ(order, (std::vector<std::string>{"0 action", "statistics " + slave, "0 action", "statistics " + slave}))
        << run.Text();
    // The slave is named by the instance it runs on, the target's.
    EXPECT_EQ(run.Starting("name"),
              (std::vector<std::string>{"0 0x00000000 Main", slave + " 0x00000000 Files.Archive"}))
        << run.Text();
    EXPECT_EQ(run.lines.back(), "end");
    // The columns of a row are joined with a bar. An execution status of 2 is a run that went to
    // its end; the aborted runs further down leave 1.
    EXPECT_EQ(repository.Rows(u"select JOBEXECSTATUS, JOBSTATUS from ORV_JOB where PROFILENAME = 'Copy'"),
              std::vector<std::string>{"2|0"});
    EXPECT_EQ(repository.Rows(u"select JOBSTATUS from ORV_JOBACTION order by JOBACTIONID"),
              (std::vector<std::string>{"0", "0"}));
    EXPECT_TRUE(Within(20, [&] { return MarkedProcesses(mark).empty(); })) << "a process of the run outlived it";
}

TEST_F(MainClientProcess, TwoClientsAtOnceRunInTwoProcessesAndHearOnlyTheirOwnRun) {
    Repository repository(adotest::Db::Postgres, RunRows());
    AddRunData(repository);
    const std::string init = "init " + InitString(repository) + "\n";
    ClientRun daily;
    ClientRun wide;
    // Each call blocks until its client has ended, so both need a thread to overlap. They write to
    // separate results, which are read only after the joins.
    std::thread first([&] { daily = RunClient(init + "execute /PROFILE:Daily /VERBOSE:1\n"); });
    std::thread second([&] { wide = RunClient(init + "execute /PROFILE:Wide /VERBOSE:1\n"); });
    first.join();
    second.join();
    ExpectProfileRun(daily, "Daily");
    ExpectProfileRun(wide, "Wide");
    for (const std::string& event : daily.Starting("event")) {
        EXPECT_EQ(event.find("Wide"), std::string::npos) << event;
    }
    for (const std::string& event : wide.Starting("event")) {
        EXPECT_EQ(event.find("Daily"), std::string::npos) << event;
    }
    EXPECT_NE(daily.ServerPid(), wide.ServerPid());
    // Checked first so that the comparison of counts below does not pass for this table merely
    // because it is empty.
    EXPECT_NE(repository.Scalar(u"select count(*) from ORV_TRANSACTION"), "0");
    for (const char16_t* table : {u"ORV_JOB", u"ORV_JOBACTION", u"ORV_TRANSACTION"}) {
        // The id column is the table name without its first four characters, plus ID: ORV_JOB
        // gives JOBID. Both servers reserve ids in the same repository, and an id used twice would
        // make the distinct count smaller than the row count.
        const std::u16string id = std::u16string(table).substr(4) + u"ID";
        EXPECT_EQ(repository.Scalar(u"select count(distinct " + id + u") from " + table),
                  repository.Scalar(u"select count(*) from " + std::u16string(table)));
    }
    EXPECT_EQ(repository.Scalar(u"select count(*) from ORV_JOB where PROFILENAME in ('Daily', 'Wide')"), "2");
}

TEST_F(MainClientProcess, AClientThatGoesAwayLeavesItsRunToEndAndWriteItsRows) {
    Repository repository(adotest::Db::Postgres, RunRows());
    AddRunData(repository);
    // Holding the job table stops the run at a known point, so the client can be killed while its
    // run has started but not ended.
    repository.LockTable(u"ORV_JOB");
    ClientRun run;
    std::thread client(
        [&] { run = RunClient("init " + InitString(repository) + "\nexecute /PROFILE:Daily /VERBOSE:1\n"); });
    EXPECT_TRUE(Within(60, [&] { return repository.HasWaiterOn(u"ORV_JOB"); }));
    // The client is a child of this process and the server a child of the client. Both must be
    // looked up before the kill, after which the server no longer has that parent.
    const std::vector<pid_t> clients = ChildrenOf(getpid(), ORV_TEST_CLIENT);
    ASSERT_EQ(clients.size(), 1u);
    const std::vector<pid_t> servers = ChildrenOf(clients.front(), ORV_SERVER_PROGRAM);
    ASSERT_EQ(servers.size(), 1u);
    // SIGKILL leaves the client no chance to release the main, so the server has to cope with a
    // connection that simply ends.
    kill(clients.front(), SIGKILL);
    // The server holds the client's output open until it ends: the run goes on first.
    repository.Unlock();
    client.join();
    EXPECT_EQ(run.result.signal, SIGKILL);
    EXPECT_TRUE(Within(30, [&] { return orvtest::ProcessGone(servers.front()); }));
    // A job row with an end time shows that the run reached its end and was not cut off with the
    // client; the three action rows below show that every action was reached.
    EXPECT_EQ(
        repository.Scalar(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily' and JOBEND is not null"),
        "1");
    EXPECT_EQ(repository.Scalar(u"select count(*) from ORV_JOBACTION"), "3") << run.Text();
}

// A server a client started has no console unless Init opens one: then a signal aborts its run,
// which ends and answers; without one the signal has its default effect on the process, whichever
// of its threads it reaches.
TEST_F(MainClientProcess, AConsoleSignalAbortsTheRunOnlyWhenInitOpenedTheConsole) {
    for (const bool console : {true, false}) {
        SCOPED_TRACE(console ? "console" : "no console");
        Repository repository(adotest::Db::Postgres, RunRows());
        AddRunData(repository);
        repository.LockTable(u"ORV_JOB");
        // Its input stays open until CloseInput, so the client keeps its main alive while the
        // signal is sent and looked at.
        ServerProcess client(ORV_TEST_CLIENT, {}, Input::Pipe);
        client.Write("init " + InitString(repository, console ? "/CONSOLE" : "") +
                     "\nexecute /PROFILE:Daily /VERBOSE:1\n");
        // The poll also reads the client's output, which keeps the pipe from filling up and
        // blocking the client while the test waits for the lock.
        EXPECT_TRUE(Within(60, [&] {
            client.ReadAvailable();
            return repository.HasWaiterOn(u"ORV_JOB");
        })) << client.out << client.err;
        const std::vector<pid_t> servers = ChildrenOf(client.Pid(), ORV_SERVER_PROGRAM);
        ASSERT_EQ(servers.size(), 1u);
        // Sent to the server alone. The client must survive to print how its call ended.
        ASSERT_EQ(kill(servers.front(), SIGINT), 0);
        if (console) {
            EXPECT_TRUE(client.WaitForOutput(ORVServerText(5225).AsUTF8())) << client.out << client.err;
            // The run is still waiting for the locked table, so with a console the signal may only
            // note the abort; the process has to stay.
            EXPECT_FALSE(orvtest::ProcessGone(servers.front()));
        } else {
            EXPECT_TRUE(Within(20, [&] {
                client.ReadAvailable();
                return orvtest::ProcessGone(servers.front());
            }));
        }
        // The order matters: the held run can only end once the table is free, and the client only
        // ends once its input is closed. Waiting for its exit before either would wait in vain.
        repository.Unlock();
        client.CloseInput();
        EXPECT_EQ(client.WaitForExit(), 0) << client.out << client.err;
        if (console) {
            // The leading line break ties the match to the start of a line. Result 0 with flag 1
            // is a call that succeeded and reports its run as aborted.
            EXPECT_NE(client.out.find("\nexecute 0x00000000 1 "), std::string::npos) << client.out;
            EXPECT_EQ(repository.Rows(u"select JOBEXECSTATUS from ORV_JOB where PROFILENAME = 'Daily'"),
                      std::vector<std::string>{"1"});
        } else {
            // The server died under the call, so the client must not report success, although it
            // still ends with exit code 0 itself.
            EXPECT_EQ(client.out.find("\nexecute 0x00000000 "), std::string::npos) << client.out;
        }
        EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(servers.front()); }));
    }
}

TEST_F(MainClientProcess, AnotherHostRunsOverSshWithThePasswordInNoCommandLineOrEnvironment) {
    if (!orvtest::TestSshd::Available()) {
        GTEST_SKIP() << "no sshd (openssh-server)";
    }
    orvtest::TestSshd sshd;
    ASSERT_TRUE(sshd.Start()) << sshd.Problem();
    // In force for this one run and taken back after the client has ended, so that later tests do
    // not inherit it.
    SetRemoteCommand(sshd.RemoteCommand("client", sshd.Port()));
    Repository repository(adotest::Db::Postgres, RunRows());
    AddRunData(repository);
    std::string password;
    for (const auto& [name, value] : repository.ConnectProperties()) {
        if (name == u"Password") {
            password = Utf8(value);
        }
    }
    // An empty text is found in every string, so without a password the searches below would fail
    // whatever the processes show.
    ASSERT_FALSE(password.empty());
    // Held at its job row while the processes are looked at.
    repository.LockTable(u"ORV_JOB");
    ClientRun run;
    std::thread client([&] {
        run = RunClient("init " + InitString(repository) + "\nexecute /PROFILE:Daily /VERBOSE:1\n",
                        {"--host", "127.0.0.1"});
    });
    EXPECT_TRUE(Within(60, [&] { return repository.HasWaiterOn(u"ORV_JOB"); }));
    // The remote main is below this test's sshd, ssh below this test.
    // (sshd shows its command line after a title of its own.)
    const std::vector<pid_t> sshds = ProcessesOf("", sshd.Folder() + "/sshd_config");
    // EXPECT and not ASSERT from here on: the client thread is still running, and returning before
    // the unlock and the join would destroy a joinable thread, which ends the test process. The
    // next line therefore copes with an empty list.
    EXPECT_EQ(sshds.size(), 1u);
    const std::vector<pid_t> mains =
        sshds.empty() ? std::vector<pid_t>{} : DescendantsOf(sshds.front(), ORV_SERVER_PROGRAM, "--stdio");
    const std::vector<pid_t> ssh = DescendantsOf(getpid(), "ssh ", "127.0.0.1");
    EXPECT_EQ(mains.size(), 1u);
    EXPECT_FALSE(ssh.empty());
    // Both ends are looked at, the ssh processes on the calling side and the main on the remote
    // side.
    std::vector<pid_t> looked = mains;
    looked.insert(looked.end(), ssh.begin(), ssh.end());
    for (const pid_t pid : looked) {
        for (const char* part : {"cmdline", "environ"}) {
            // The entries of both files are separated by zero bytes. The search covers them all
            // because std::string goes by length and does not stop at the first zero.
            const std::string text = FileText("/proc/" + std::to_string(pid) + "/" + part);
            EXPECT_EQ(text.find(password), std::string::npos) << pid << " " << part;
        }
    }
    repository.Unlock();
    client.join();
    SetRemoteCommand("");
    ExpectProfileRun(run, "Daily");
    for (const pid_t pid : mains) {
        EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(pid); }));
    }
}

// ---- The interface through its proxy ---------------------------------------------------------------

// Records the events and the end of an asynchronous run, asking the main whether it still runs from
// within that handler.
class ClientSink : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVServerMainEvents2> {
public:
    ClientSink(EventLog& log, IORVServerMain6* main) : log_(log), main_(main) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerMainEvents2>(this, riid, ppv);
    }
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override {
        // Logged as "v2", output id, type and text. Tests wait for parts of such a line, so its
        // form matters to them.
        log_.Add("v2 " + std::to_string(id) + " " + std::to_string(type) + " " +
                 Utf8(orvcom::BstrView(text)));
        return S_OK;
    }
    HRESULT OnAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR) override {
        // Starts as true, so a call that succeeds without setting it is logged as "running 1" and
        // fails the test that expects 0.
        VARIANT_BOOL running = VARIANT_TRUE;
        // Calls back into the main while the main is still delivering this event, so the server
        // must be able to answer and must already count the run as ended.
        const HRESULT hr = main_->IsRunning(&running);
        log_.Add("ended " + std::to_string(aborted ? 1 : 0) + " " + std::to_string(errorLevel) + " running " +
                 (hr == S_OK ? std::to_string(running ? 1 : 0) : "failed"));
        return S_OK;
    }

private:
    EventLog& log_;
    // A plain pointer without a reference. A counted one would keep the client's hold on the main
    // for as long as the sink lives, and the server could not end when the fixture lets go.
    IORVServerMain6* main_;
};

// The description of the error information the last call left on this thread; empty without one.
std::string ErrorDescription() {
    // Error information belongs to a thread, so this has to run on the thread that made the
    // failing call, before another call replaces it.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) {
        return {};
    }
    Bstr description;
    info->GetDescription(description.Put());
    return description.Utf8();
}

// Start fills a repository and StartOn creates the main and advises the sink; a test then calls
// Init and Execute, and Stop undoes it all in reverse. The main runs in a process of its own, so
// output reaches the test only through events.
class MainInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterMainClass(); }
    void Start(adotest::Db db, const std::vector<std::u16string>& extraRows = {}) {
        std::vector<std::u16string> rows = RunRows();
        // The extra rows come after the standard ones, so they may refer to them.
        rows.insert(rows.end(), extraRows.begin(), extraRows.end());
        auto held = std::make_unique<Repository>(db, rows);
        AddRunData(*held);
        StartOn(std::move(held));
    }
    // A main of its own process on that repository, with the test's sink advised.
    void StartOn(std::unique_ptr<Repository> held) {
        // Stored before anything can fail, because Init builds its line from this repository and
        // Stop releases it.
        repository = std::move(held);
        ASSERT_EQ(CoCreateInstance(CLSID_ORVServerMain, nullptr, CLSCTX_LOCAL_SERVER, IORVServerMain6::iid,
                                   main.PutVoid()),
                  S_OK);
        // Taken while the proxy exists and kept apart from it, so that Stop can wait for the
        // process after the last reference is gone.
        process = orvrpc::ProcessOf(main.Get());
        ASSERT_TRUE(process);
        ASSERT_EQ(orvcom::CreateObject(&sink_, events, main.Get()), S_OK);
        // Holds the new sink until Advise has taken a reference of its own. After this function
        // returns, only the connection keeps the sink alive.
        ComPtr<IUnknown> sink(static_cast<IORVServerMainEvents2*>(sink_));
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(main.As(container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IORVServerMainEvents2::iid, point.Put()), S_OK);
        ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    }
    void TearDown() override { Stop(); }
    // The client lets the main go: its process ends.
    void Stop() {
        // Each step first checks or tolerates that it was already done, so a test may call Stop
        // itself, even once per round, and TearDown calls it again without effect.
        if (point) {
            point->Unadvise(cookie);
            point = nullptr;
        }
        // The last reference has to go before the wait below, since the server ends only when its
        // client lets go. The repository is released after that, when no server uses it any more.
        main = nullptr;
        if (process) {
            EXPECT_TRUE(process->WaitExit(20000).has_value()) << "the server outlived its client";
            process.reset();
        }
        repository.reset();
        ForgetReservedIds();
    }
    pid_t ServerPid() const { return process ? process->Pid() : -1; }
    // The extra switches come after the repository's own connect switches and must already be
    // quoted where needed.
    HRESULT Init(const std::string& extra = {}) {
        return main->Init2(Bstr::FromUtf8(InitString(*repository, extra)).Get());
    }
    HRESULT Execute(const std::string& line, VARIANT_BOOL* aborted, int32_t* errorLevel) {
        return main->Execute2(Bstr::FromUtf8(line).Get(), aborted, errorLevel);
    }

    std::unique_ptr<Repository> repository;
    ComPtr<IORVServerMain6> main;
    std::shared_ptr<orvrpc::ServerProcess> process;
    EventLog events;
    // Does not own the sink: it lives as long as the connection made in StartOn and must not be
    // used after Unadvise.
    orvcom::Object<ClientSink>* sink_ = nullptr;
    ComPtr<IConnectionPoint> point;
    // Names the connection for Unadvise and means something only while point is set.
    uint32_t cookie = 0;
};

TEST_F(MainInterface, AnswersItsQuestionsBeforeAndAfterInit) {
    Start(adotest::Db::SQLite);
    int32_t jobId = 0;
    EXPECT_EQ(main->GetJobId(&jobId), S_OK);
    // No run has taken place yet, and the call succeeds with -1 in place of a job id.
    EXPECT_EQ(jobId, -1);
    int32_t version = -1;
    EXPECT_EQ(main->GetInternalVersion(&version), S_OK);
    EXPECT_EQ(version, 0);
    // The out values start as the opposite of what is expected, so a call that answers S_OK
    // without setting them is noticed.
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(main->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    Bstr versionInfo;
    EXPECT_EQ(main->GetVersionInfo(versionInfo.Put()), S_OK);
    EXPECT_NE(versionInfo.Utf8().find("FixedFileName"), std::string::npos) << versionInfo.Utf8();

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(main.As(support), S_OK);
    for (const IID* iid : {&IORVServerMain::iid, &IORVServerMain2::iid, &IORVServerMain3::iid,
                           &IORVServerMain4::iid, &IORVServerMain5::iid, &IORVServerMain6::iid}) {
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(*iid), S_OK);
    }
    // S_FALSE is the regular answer for an interface without error information; it is not a
    // failure of the question.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVServerInstance::iid), S_FALSE);

    // Init is used here, while the fixture's helper goes through Init2, so both ways of opening
    // the repository are covered.
    ASSERT_EQ(main->Init(Bstr::FromUtf8(InitString(*repository)).Get()), S_OK);
    VARIANT_BOOL onThisDb = VARIANT_TRUE;
    EXPECT_EQ(main->IsAProfileRunningOnThisDB(&onThisDb), S_OK);
    EXPECT_EQ(onThisDb, VARIANT_FALSE);
    Bstr name;
    EXPECT_EQ(main->get_ThreadName(0, name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "Main");
    // An unknown id fails with error information, whose text carries the id that was asked for.
    EXPECT_EQ(main->get_ThreadName(77, name.Put()), E_FAIL);
    EXPECT_NE(ErrorDescription().find("(5123): The output id 77 has no name."), std::string::npos)
        << ErrorDescription();

    ComPtr<IORVServerInstance> instance;
    ASSERT_EQ(main.As(instance), S_OK);
    Bstr serverName;
    EXPECT_EQ(instance->get_ServerName(serverName.Put()), S_OK);
    // The expected name is worked out here by RepositoryName from the same connect properties, so
    // the test does not depend on where the temporary database lies.
    ORVPropertyCollection properties;
    for (const auto& [property, value] : repository->ConnectProperties()) {
        properties.Add(ORVProperty(KXString(property), ORVData(KXString(value)), 3));
    }
    EXPECT_EQ(serverName.View(), std::u16string_view(RepositoryName(properties).c_str()));
}

TEST_F(MainInterface, ValidatesAScriptWithoutErrorInformationOrAnyEffectOnTheRun) {
    Start(adotest::Db::SQLite);
    ASSERT_EQ(Init(), S_OK);
    Bstr error;
    // The second line of the script has the faulty assignment, so the message should give the
    // script name and a 2. The answer is S_FALSE, a success code, which is why no error
    // information may be left on the thread.
    EXPECT_EQ(main->ValidateScriptEx(Bstr(u"Sub Main()\n  x = = 1\nEnd Sub\n").Get(),
                                     Bstr(u"Broken.vbs").Get(), error.Put()),
              S_FALSE);
    EXPECT_NE(error.Utf8().find("Broken.vbs"), std::string::npos) << error.Utf8();
    EXPECT_NE(error.Utf8().find("2"), std::string::npos) << error.Utf8();
    EXPECT_EQ(ErrorDescription(), "");
    Bstr fine;
    // ValidateScript takes the out text before the script name and ValidateScriptEx after it, so
    // the arguments cannot simply be copied from one call to the other.
    EXPECT_EQ(main->ValidateScript(Bstr(u"Sub Main()\nEnd Sub\n").Get(), fine.Put(), Bstr(u"Fine.vbs").Get()),
              S_OK);
    // The failed compile stopped nothing: the next run is not aborted.
    VARIANT_BOOL aborted = VARIANT_TRUE;
    int32_t errorLevel = -1;
    EXPECT_EQ(Execute("/PROFILE:Nothing", &aborted, &errorLevel), S_OK) << events.Text();
    EXPECT_EQ(aborted, VARIANT_FALSE);
}

TEST_F(MainInterface, ImportsScriptsWithoutAProfileLeavingTheCallersValues) {
    Start(adotest::Db::SQLite);
    ASSERT_EQ(Init(), S_OK);
    const std::string folder = orvtest::MakeTempFolder("orv-import");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder + "/Global");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server reads it. The Global folder decides the script type that the query below expects.
    std::ofstream(folder + "/Global/Fresh.vbs") << "Sub Fresh()\nEnd Sub\n";
    // The version is read beforehand because the test is about the step: the import has to raise
    // it by exactly one, whatever it was.
    const std::string before = repository->Scalar(
        u"select PARAMVALUE from ORV_SYSPARAM where PARAMNUMBER = "
        u"(select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = "
        u"'SCHEMA_VERSION')");
    // True and 7 are values this call would not produce by chance. Finding them unchanged shows
    // that an import without a profile does not write the caller's variables.
    VARIANT_BOOL aborted = VARIANT_TRUE;
    int32_t errorLevel = 7;
    EXPECT_EQ(Execute("/IMPORTSCRIPT:" + folder, &aborted, &errorLevel), S_OK) << events.Text();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(aborted, VARIANT_TRUE);
    EXPECT_EQ(errorLevel, 7);
    EXPECT_EQ(repository->Scalar(u"select count(*) from ORV_SCRIPT where NAME = 'Fresh' and SCRIPTTYPE = 4"),
              "1");
    EXPECT_EQ(
        repository->Scalar(u"select PARAMVALUE from ORV_SYSPARAM where PARAMNUMBER = (select TYPENUMBER "
                           u"from ORV_SYSPARAMTYPE where TYPENAME = 'SCHEMA_VERSION')"),
        std::to_string(std::stoi(before) + 1));
}

TEST_F(MainInterface, AnAsynchronousRunRefusesASecondAndEndsWithItsEvent) {
    Start(adotest::Db::Postgres);
    ASSERT_EQ(Init(), S_OK);
    // Keeps the asynchronous run going for as long as the test needs it. Without the lock it could
    // end before the second call is made, and there would be nothing to refuse.
    repository->LockTable(u"ORV_JOB");
    ASSERT_EQ(main->AsyncExecute(Bstr(u"/PROFILE:Daily").Get()), S_OK);
    VARIANT_BOOL running = VARIANT_FALSE;
    EXPECT_EQ(main->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_TRUE);
    // The refusal is noted in the server's job, which waits for the held table: the call returns
    // once it is let go.
    VARIANT_BOOL aborted = VARIANT_FALSE;
    int32_t errorLevel = -1;
    // Starts as success, so a call that never assigned its result would fail the check for E_FAIL.
    HRESULT refused = S_OK;
    std::string description;
    // The refused call blocks until the table is free, so it needs a thread of its own, and its
    // error text must be read on that same thread.
    std::thread second([&] {
        refused = Execute("/PROFILE:Nothing", &aborted, &errorLevel);
        description = ErrorDescription();
    });
    // The event arrives while the table is still locked, which proves that the refusal was decided
    // while the first run was going on and not after it.
    EXPECT_TRUE(events.WaitFor("(5112)")) << events.Text();
    repository->Unlock();
    second.join();
    EXPECT_EQ(refused, E_FAIL);
    EXPECT_NE(description.find("(5112): A profile is running"), std::string::npos) << description;
    // The refused call leaves the caller's error level as it was.
    EXPECT_EQ(errorLevel, -1);
    ASSERT_TRUE(events.WaitFor("ended ")) << events.Text();
    // Not aborted, error level 3, and no longer running when the event was handled: a client may
    // therefore start the next run from that event.
    EXPECT_TRUE(events.WaitFor("ended 0 3 running 0")) << events.Text();
    EXPECT_EQ(repository->Scalar(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily'"), "1");
}

TEST_F(MainInterface, AbortExecutionFromAnotherThreadEndsTheRunAsAborted) {
    Start(adotest::Db::Postgres);
    ASSERT_EQ(Init(), S_OK);
    repository->LockTable(u"ORV_JOB");
    VARIANT_BOOL aborted = VARIANT_FALSE;
    int32_t errorLevel = -1;
    HRESULT executed = E_UNEXPECTED;
    std::thread run([&] { executed = Execute("/PROFILE:Daily /VERBOSE:1", &aborted, &errorLevel); });
    // Only a run that is known to wait at the table is certain to be under way when the abort
    // arrives.
    EXPECT_TRUE(Within(60, [&] { return repository->HasWaiterOn(u"ORV_JOB"); }));
    // The manager aborts from a thread of its own; the proxy may be shared by threads.
    std::thread([&] { EXPECT_EQ(main->AbortExecution(), S_OK); }).join();
    // Let go only after the abort was accepted, so the run meets it as soon as it can go on and
    // cannot finish first.
    repository->Unlock();
    run.join();
    EXPECT_EQ(aborted, VARIANT_TRUE);
    EXPECT_EQ(repository->Scalar(u"select JOBEXECSTATUS from ORV_JOB where PROFILENAME = 'Daily'"), "1");
    (void)executed;
}

// Execute2's idle slaves wait for the next run as long as CONNECTIONTIMEOUT says (the run's line,
// else the init string's): that run takes the same slave; without it each run ends its slave, and
// the server reaps it. The client's Release ends the server and an idle slave.
TEST_F(MainInterface, IdleSlavesWaitForTheNextRunWithinTheConnectionTimeout) {
    struct Case {
        const char* init;
        const char* run;
        bool kept;
    };
    // The last case gives both switches: the run's 0 overrules the 600 of the init string, so the
    // slave is not kept. The second and third show that either one alone is enough.
    for (const Case& c : {Case{"", "", false}, Case{"", "/CONNECTIONTIMEOUT:600", true},
                          Case{"/CONNECTIONTIMEOUT:600", "", true},
                          Case{"/CONNECTIONTIMEOUT:600", "/CONNECTIONTIMEOUT:0", false}}) {
        SCOPED_TRACE(std::string(c.init) + " | " + c.run);
        adotest::TestDatabase source(adotest::Db::SQLite);
        adotest::TestDatabase target(adotest::Db::SQLite);
        CreateSalesTables(source, target);
        FillSales(source, 50);
        auto held = std::make_unique<Repository>(adotest::Db::SQLite);
        held->Execute(CopyProfileRows(source.ConnectionString(), target.ConnectionString()));
        StartOn(std::move(held));
        ASSERT_EQ(Init(c.init), S_OK);
        std::vector<pid_t> slaves;
        // Two runs on the same main. In the kept cases each adds the one idle slave it finds, so
        // the list ends with two entries that must be the same process.
        for (int run = 0; run < 2; ++run) {
            VARIANT_BOOL aborted = VARIANT_TRUE;
            int32_t errorLevel = -1;
            ASSERT_EQ(Execute(std::string("/PROFILE:Copy /VERBOSE:0 ") + c.run, &aborted, &errorLevel), S_OK)
                << events.Text();
            EXPECT_EQ(aborted, VARIANT_FALSE);
            EXPECT_EQ(errorLevel, 0);
            if (c.kept) {
                const std::vector<pid_t> idle = SlavesOf(ServerPid());
                EXPECT_EQ(idle.size(), 1u);
                slaves.insert(slaves.end(), idle.begin(), idle.end());
            } else {
                // Zombies count as children here, so the list only becomes empty when the server
                // has also collected the exit status of its slave.
                EXPECT_TRUE(Within(20, [&] { return AllChildrenOf(ServerPid()).empty(); }))
                    << "a slave left behind, or not reaped";
            }
        }
        if (c.kept) {
            ASSERT_EQ(slaves.size(), 2u);
            EXPECT_EQ(slaves[0], slaves[1]) << "the second run started a slave of its own";
        }
        EXPECT_EQ(repository->Rows(u"select JOBSTATUS from ORV_JOBACTION"), (std::vector<std::string>{"0", "0"}));
        // Ends this round's server before the next one replaces the fixture's members. The slaves
        // are checked afterwards because a kept one should go only now.
        Stop();
        for (const pid_t slave : slaves) {
            EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(slave); }));
        }
    }
}

// Waits for the end of a process this one traces, and gives its exit status as waitpid does.
class ExitWatch {
public:
    explicit ExitWatch(pid_t pid) : pid_(pid) {
        // The slave is a child of the main and not of this process, so waitpid could not report
        // its end without tracing it. Seizing attaches without stopping the process. When it is
        // refused, no thread is started and Status stays empty.
        attached_ = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
        if (attached_) {
            thread_ = std::thread([this] { Watch(); });
        }
    }
    ~ExitWatch() {
        // Blocks until the watched process has ended, so a watch may only be set on a process that
        // is about to end.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Attached() const { return attached_; }
    // The status once the process ended; nothing while it runs.
    std::optional<int> Status() {
        const std::lock_guard<std::mutex> hold(lock_);
        return status_;
    }

private:
    void Watch() {
        for (;;) {
            int status = 0;
            // Waits for this one process, whatever kind of child it is. On an error the thread
            // leaves without a status, and the caller sees that as a process whose end was not
            // observed.
            if (waitpid(pid_, &status, __WALL) != pid_) {
                return;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                // The lock covers only the handover to Status, which the test polls from another
                // thread.
                const std::lock_guard<std::mutex> hold(lock_);
                status_ = status;
                return;
            }
            // A signal on its way: delivered as it would have been.
            const int signal = WIFSTOPPED(status) && (status >> 16) == 0 ? WSTOPSIG(status) : 0;
            ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
        }
    }

    const pid_t pid_;
    bool attached_ = false;
    std::mutex lock_;
    std::optional<int> status_;
    std::thread thread_;
};

// AbortExecution from a second client thread while a slave moves 200,000 rows: Execute2 returns
// aborted and the job and its action say so. Without FORCE_STOP_SERVER_DELAY the slave stops its
// transfer and says it was stopped; with 0 it does not wait for its action: it ends with status 1 at
// once, and the target keeps only the batches committed before.
TEST_F(MainInterface, AbortExecutionFromAnotherThreadStopsALongTransfer) {
    for (const char16_t* delay : {u"-1", u"0"}) {
        SCOPED_TRACE(Utf8(delay));
        adotest::TestDatabase source(adotest::Db::SQLite);
        // The target in the tests' PostgreSQL cluster, counted while the slave writes.
        adotest::TestDatabase target(adotest::Db::Postgres);
        CreateSalesTables(source, target);
        FillSales(source, 200000);
        auto held = std::make_unique<Repository>(adotest::Db::SQLite);
        held->Execute(CopyProfileRows(source.ConnectionString(), target.ConnectionString()));
        // Instance 14 is the copy's target. The login is added because this target is a PostgreSQL
        // database; the copies into SQLite elsewhere do without one.
        held->Execute({u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (14, 'User', '" +
                           target.User() + u"')",
                       u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (14, 'Password', '" +
                           target.Password() + u"')",
                       SetSystemParameter(u"FORCE_STOP_SERVER_DELAY", delay)});
        StartOn(std::move(held));
        ASSERT_EQ(Init(), S_OK);
        // Counts through a connection of its own, so it sees only what the slave has committed.
        // Any error counts as 0 rows, which lets the poll go on until the target can be read.
        const auto copied = [&]() -> int64_t {
            try {
                orvado::Connection sql = target.Connect();
                orvado::Recordset rows = sql.Execute(u"select count(*) from SALES_COPY");
                const int64_t count = std::stoll(adotest::Text(rows[0].GetValue()));
                // The record set is let go before its connection is closed.
                rows = orvado::Recordset();
                sql.Close();
                return count;
            } catch (...) {
                return 0;
            }
        };
        VARIANT_BOOL aborted = VARIANT_FALSE;
        int32_t errorLevel = -1;
        // Set by the run thread and polled here, hence atomic. The other results of the call are
        // read only after the join.
        std::atomic<bool> returned{false};
        std::thread run([&] {
            EXPECT_EQ(Execute("/PROFILE:Copy /VERBOSE:0", &aborted, &errorLevel), S_OK) << events.Text();
            returned = true;
        });
        // By now at least two batches of 1000 are committed while most of the 200,000 rows are
        // still to come, so the abort is sure to meet a transfer in progress.
        EXPECT_TRUE(Within(120, [&] { return copied() >= 2000; }));
        const std::vector<pid_t> slaves = SlavesOf(ServerPid());
        ASSERT_EQ(slaves.size(), 1u);
        std::optional<ExitWatch> watch;
        // The comparison goes through a string view, so it compares the text and not the two
        // pointers.
        if (delay == std::u16string_view(u"0")) {
            // Attached before the abort is sent. The slave may end at once, and its exit status
            // could no longer be obtained afterwards.
            watch.emplace(slaves.front());
            ASSERT_TRUE(watch->Attached()) << strerror(errno);
        }
        std::thread([&] { EXPECT_EQ(main->AbortExecution(), S_OK); }).join();
        if (watch) {
            // The slave ended before it answered.
            EXPECT_TRUE(Within(5, [&] { return watch->Status().has_value(); }));
            const std::optional<int> status = watch->Status();
            ASSERT_TRUE(status.has_value());
            // A regular exit with status 1 and not a death by signal: the slave ended itself.
            EXPECT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(WEXITSTATUS(*status), 1);
        }
        EXPECT_TRUE(Within(10, [&] { return returned.load(); })) << "Execute2 went on after the abort";
        run.join();
        EXPECT_EQ(aborted, VARIANT_TRUE);
        EXPECT_EQ(repository->Rows(u"select JOBEXECSTATUS from ORV_JOB where PROFILENAME = 'Copy'"),
                  std::vector<std::string>{"1"});
        const std::vector<std::string> actions = repository->Rows(u"select JOBSTATUS from ORV_JOBACTION");
        ASSERT_EQ(actions.size(), 1u);
        // Raised either way: its slave's call failed, or the slave says the abort stopped its transfer.
        EXPECT_GE(std::stoi(actions.front()), 3) << events.Text();
        const int64_t rows = copied();
        // Together with the 2000 rows seen before, this shows that the transfer was cut short and
        // had not simply finished ahead of the abort.
        EXPECT_LT(rows, 200000);
        if (watch) {
            // The batch the slave was writing went with it.
            EXPECT_EQ(rows % 1000, 0) << "a batch was cut";
        } else {
            // The stopped transfer commits the objects it finished, each once.
            orvado::Connection sql = target.Connect();
            // As many distinct ids as rows means that stopping did not write a row twice. The
            // count need not be a multiple of 1000 here.
            orvado::Recordset counted = sql.Execute(u"select count(distinct ID) from SALES_COPY");
            EXPECT_EQ(adotest::Text(counted[0].GetValue()), std::to_string(rows));
            counted = orvado::Recordset();
            sql.Close();
        }
        Stop();
    }
}

// The instance of the meta information: a table of an SQLite file of its own.
class MainMetaInformation : public MainInterface {};

TEST_F(MainMetaInformation, ThroughTheProxyEqualsTheInProcessResult) {
    adotest::TestDatabase shop(adotest::Db::SQLite);
    {
        // The block closes the connection before the main opens the same SQLite file from its own
        // process.
        orvado::Connection sql = shop.Connect();
        sql.Execute(
            u"create table SALES (ID integer primary key, NAME varchar(40), AMOUNT double precision)");
        sql.Close();
    }
    Start(
        adotest::Db::SQLite,
        {
            u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (3, 'Files', 'OLEDB')",
            u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (13, 3, 'Shop', "
            u"NULL)",
            u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (13, 'Provider', 'Other')",
            u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (13, 'ConnectionString', '" +
                shop.ConnectionString() + u"')",
        });
    ASSERT_EQ(Init(), S_OK);
    orvcom::Variant remote;
    ASSERT_EQ(main->GetMetaInformation(13, &remote), S_OK) << events.Text();
    ORVMetaInfo throughProxy;
    ASSERT_EQ(ORVMetaInfoFromVariant(remote, throughProxy), S_OK);
    orvcom::Variant byName;
    // The name is the component type's name, a dot and the instance's name, here type 3 and
    // instance 13 from the rows above. It must give the same result as the id.
    ASSERT_EQ(main->GetMetaInformationByName(Bstr(u"Files.Shop").Get(), &byName), S_OK);
    ORVMetaInfo named;
    ASSERT_EQ(ORVMetaInfoFromVariant(byName, named), S_OK);
    EXPECT_EQ(named, throughProxy);
    // An unknown instance has to fail with a description, not succeed with an empty result.
    EXPECT_EQ(main->GetMetaInformation(99, &remote), E_FAIL);
    EXPECT_NE(ErrorDescription(), "");

    orvcom::Object<ORVServerMain>* local = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&local), S_OK);
    // The object has several interfaces as bases, so the cast picks one of them to make the
    // conversion to IUnknown unambiguous. The pointer then keeps the object alive to the end of
    // the test.
    const ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(local));
    // The local main works on the repository the remote one was opened with, so any difference in
    // the results comes from the way through the proxy.
    ASSERT_TRUE(Adopt(*local, repository->Connection()).IsOk());
    ORVMetaInfo inProcess;
    ASSERT_TRUE(BuildMetaInformation(KXSmartPtr<ServerCfg::Cfg>(local->GetConfig()), 13, inProcess).IsOk());
    EXPECT_EQ(throughProxy, inProcess);
    // Two empty results would be equal as well, so the content is checked on its own.
    ASSERT_TRUE(throughProxy.ClassesInfo.has_value());
    EXPECT_FALSE(throughProxy.ClassesInfo->empty());
}

// ---- Script switches of the argument line -----------------------------------------------------------

class MainLoadScripts : public RunTest {};

// The names of the loaded configuration's scripts.
std::set<std::string> ScriptNames(ORVServerMain& main) {
    // A set, so the comparison depends neither on the order of the scripts nor on their ids.
    std::set<std::string> names;
    for (const auto& [id, script] : main.GetConfig()->scripts) {
        names.insert(script->name.AsUTF8());
    }
    return names;
}

TEST_P(MainLoadScripts, ExportImportAndDeleteRunWithTheLoad) {
    const std::string folder = orvtest::MakeTempFolder("orv-switches");
    ASSERT_FALSE(folder.empty());
    // No profile is named: the export happens as part of loading the configuration. It also
    // creates the folder tree that the import below reads.
    ASSERT_TRUE(Load({"/EXPORTSCRIPT:" + folder}).IsOk());
    EXPECT_NE(FileText(folder + "/Specific/Nightly.vbs").find("Sub Main()"), std::string::npos);

    // The import loads again: the configuration holds the new script.
    std::ofstream(folder + "/Global/Fresh.vbs") << "Sub Fresh()\nEnd Sub\n";
    // Each load uses a new main object, so what it holds afterwards comes from that load alone.
    orvcom::Object<ORVServerMain>* importer = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&importer), S_OK);
    const ComPtr<IUnknown> holdImporter(static_cast<IConnectionPointContainer*>(importer));
    std::vector<std::string> words = ConnectArguments(*repository, true);
    words.push_back("/IMPORTSCRIPT:" + folder);
    const KXCommandLine import = ArgumentLine(words);
    const ORVStatus imported = importer->LoadConfigFromArguments(false, &import);
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(imported.IsError()) << TextOf(imported);
    // The folder also holds the exported Nightly. Importing it again must update the existing
    // script and not add a second one, so the table ends with two rows.
    EXPECT_EQ(ScriptNames(*importer), (std::set<std::string>{"Fresh", "Nightly"}));
    EXPECT_EQ(Sql(u"select count(*) from ORV_SCRIPT"), "2");

    // Scripts no action runs.
    repository->Execute(std::vector<std::u16string>{u"delete from ORV_ACTION where ACTIONTYPE = 1",
                                                    u"delete from ORV_SCRIPTACTION"});
    orvcom::Object<ORVServerMain>* deleter = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&deleter), S_OK);
    const ComPtr<IUnknown> holdDeleter(static_cast<IConnectionPointContainer*>(deleter));
    words = ConnectArguments(*repository, true);
    words.push_back("/DELETESCRIPT");
    const KXCommandLine remove = ArgumentLine(words);
    const ORVStatus removed = deleter->LoadConfigFromArguments(false, &remove);
    ASSERT_FALSE(removed.IsError()) << TextOf(removed);
    // The loaded configuration has to be empty as well as the table, so the delete must take
    // effect on this load and not just on the next.
    EXPECT_EQ(ScriptNames(*deleter), std::set<std::string>{});
    EXPECT_EQ(Sql(u"select count(*) from ORV_SCRIPT"), "0");
}

INSTANTIATE_TEST_SUITE_P(Databases, MainLoadScripts, ::testing::Values(adotest::Db::SQLite), DbName);

// ---- In-process: what a proxy cannot pass -----------------------------------------------------------

// Each creation starts a process of its own: the class object of one makes one object.
TEST(MainClassObject, MakesOneMainAndRefusesTheNext) {
    using Factory = ORVSingleObjectFactory<ORVServerMain, CO_E_SERVER_EXEC_FAILURE>;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(orvcom::CreateInstance<Factory>(factory.Put()), S_OK);
    ComPtr<IORVServerMain6> first;
    EXPECT_EQ(factory->CreateInstance(nullptr, IORVServerMain6::iid, first.PutVoid()), S_OK);
    ComPtr<IORVServerMain6> second;
    // The first main is still held here. The refusal must also leave the out pointer empty, which
    // the last line checks.
    EXPECT_EQ(factory->CreateInstance(nullptr, IORVServerMain6::iid, second.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_FALSE(second);
}

TEST(MainInterfacePointers, NullOutPointersAreRefused) {
    orvcom::Object<ORVServerMain>* main = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    const ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
    // Valid variables for the other arguments, so that the null pointer is the only thing wrong
    // with each call.
    VARIANT_BOOL flag = VARIANT_FALSE;
    int32_t number = 0;
    Bstr text;
    const Bstr line(u"/PROFILE:Daily");
    // No repository was opened on this object, so each method has to check its pointer before it
    // needs a configuration. All calls are made while the array is filled; the index in a failure
    // message counts from 0, so case 9 is Execute2 without an aborted flag.
    const HRESULT answers[] = {
        main->GetMetaInformation(1, nullptr),
        main->GetMetaInformationByName(line.Get(), nullptr),
        main->get_ThreadName(0, nullptr),
        main->ValidateScript(line.Get(), nullptr, line.Get()),
        main->ValidateScriptEx(line.Get(), line.Get(), nullptr),
        main->GetVersionInfo(nullptr),
        main->IsRunning(nullptr),
        main->GetJobId(nullptr),
        main->GetInternalVersion(nullptr),
        main->Execute2(line.Get(), nullptr, &number),
        main->Execute2(line.Get(), &flag, nullptr),
        main->IsAProfileRunningOnThisDB(nullptr),
        main->get_IsRunning(nullptr),
        main->get_ServerName(nullptr),
    };
    for (size_t i = 0; i < std::size(answers); ++i) {
        EXPECT_EQ(answers[i], E_POINTER) << "case " << i;
    }
}

}  // namespace
}  // namespace servertest
