// The main object as its clients meet it: registered by orv-server itself, created in a process of
// its own per creation, driven through its proxies (this test process, or orv-test-client as the
// manager would be), here or over the test's own sshd.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ComClassRegistry.h"
#include "Eventually.h"
#include "MainRunFixture.h"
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

constexpr char16_t kSuffix[] = u"-A733-11D2-AD73-0008C7E0E2C0}";

std::string Utf8(std::u16string_view text) {
    return orvcom::ToUtf8(text);
}

pid_t ParentOf(pid_t pid) {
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
        for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up)) {
            if (up == root) {
                return false;
            }
        }
        return true;
    });
    return found;
}

// The main's class registered by orv-server itself, in the registry store of the test run.
HRESULT RunRegistration(const char* verb) {
    const orvtest::ChildResult result = orvtest::RunChild(ORV_SERVER_PROGRAM, {verb});
    return result.exitCode == 0 ? S_OK : E_FAIL;
}

void RegisterMainClass() {
    RegisterSlaveClass();
    static bool done = false;
    if (!done) {
        ASSERT_EQ(RunRegistration("-RegServer"), S_OK);
        done = true;
    }
}

// The init string of a repository: its connect switches, each quoted as the server reads them back.
std::string InitString(const Repository& repository, const std::string& extra = {}) {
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
    const std::string appId = "{C42196B0" + Utf8(kSuffix);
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
    for (const Served& served : {Served{"{C42196C3", "Main", ""}, Served{"{C42196D2", "Slave", " -slave"}}) {
        const std::string clsid = served.clsid + Utf8(kSuffix);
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
    ASSERT_EQ(RunRegistration("-RegServer"), S_OK);
    EXPECT_EQ(orvtest::ClassesTree(), ExpectedTree());

    ASSERT_EQ(RunRegistration("-UnregServer"), S_OK);
    EXPECT_EQ(orvtest::ClassesTree(), (std::set<std::string>{"\\", "\\AppID", "\\CLSID"}));
    ComPtr<IORVServerMain6> main;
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

    std::vector<std::string> Starting(const std::string& verb) const {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.starts_with(verb + " ")) {
                found.push_back(line.substr(verb.size() + 1));
            }
        }
        return found;
    }
    size_t IndexOf(const std::string& verb) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].starts_with(verb + " ")) {
                return i;
            }
        }
        return lines.size();
    }
    pid_t ServerPid() const {
        const std::vector<std::string> pid = Starting("pid");
        return pid.empty() ? -1 : std::stoi(pid.front());
    }
    std::string Text() const { return result.out + result.err; }
};

ClientRun RunClient(const std::string& input, const std::vector<std::string>& args = {}) {
    ClientRun run;
    run.result = orvtest::RunChild(ORV_TEST_CLIENT, args, {}, input, 120);
    std::istringstream out(run.result.out);
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
    }
    return run;
}

// A client's run of a profile: every event before the reply, each output id named, the job written.
void ExpectProfileRun(const ClientRun& run, const std::string& profile) {
    ASSERT_EQ(run.result.exitCode, 0) << run.Text();
    EXPECT_EQ(run.Starting("init"), (std::vector<std::string>{"0x00000000"})) << run.Text();
    const size_t reply = run.IndexOf("execute");
    ASSERT_LT(reply, run.lines.size()) << run.Text();
    const std::string execute = run.lines[reply];
    // The transfers end; the script action fails fatally, which ends the run.
    EXPECT_EQ(execute, "execute 0x00000000 0 3") << run.Text();
    size_t events = 0;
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
    for (const std::string& name : names) {
        EXPECT_NE(name.find(" 0x00000000 "), std::string::npos) << name;
    }
    EXPECT_EQ(run.lines.back(), "end");
}

class MainClientProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterMainClass(); }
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
    EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(server); }));
}

TEST_F(MainClientProcess, TwoClientsAtOnceRunInTwoProcessesAndHearOnlyTheirOwnRun) {
    Repository repository(adotest::Db::Postgres, RunRows());
    AddRunData(repository);
    const std::string init = "init " + InitString(repository) + "\n";
    ClientRun daily;
    ClientRun wide;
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
    for (const char16_t* table : {u"ORV_JOB", u"ORV_JOBACTION"}) {
        const std::u16string id = std::u16string(table).substr(4) + u"ID";
        EXPECT_EQ(repository.Scalar(u"select count(distinct " + id + u") from " + table),
                  repository.Scalar(u"select count(*) from " + std::u16string(table)));
    }
    EXPECT_EQ(repository.Scalar(u"select count(*) from ORV_JOB where PROFILENAME in ('Daily', 'Wide')"), "2");
}

TEST_F(MainClientProcess, AClientThatGoesAwayLeavesItsRunToEndAndWriteItsRows) {
    Repository repository(adotest::Db::Postgres, RunRows());
    AddRunData(repository);
    repository.LockTable(u"ORV_JOB");
    ClientRun run;
    std::thread client(
        [&] { run = RunClient("init " + InitString(repository) + "\nexecute /PROFILE:Daily /VERBOSE:1\n"); });
    EXPECT_TRUE(Within(60, [&] { return repository.HasWaiterOn(u"ORV_JOB"); }));
    const std::vector<pid_t> clients = ChildrenOf(getpid(), ORV_TEST_CLIENT);
    ASSERT_EQ(clients.size(), 1u);
    const std::vector<pid_t> servers = ChildrenOf(clients.front(), ORV_SERVER_PROGRAM);
    ASSERT_EQ(servers.size(), 1u);
    kill(clients.front(), SIGKILL);
    // The server holds the client's output open until it ends: the run goes on first.
    repository.Unlock();
    client.join();
    EXPECT_EQ(run.result.signal, SIGKILL);
    EXPECT_TRUE(Within(30, [&] { return orvtest::ProcessGone(servers.front()); }));
    EXPECT_EQ(
        repository.Scalar(u"select count(*) from ORV_JOB where PROFILENAME = 'Daily' and JOBEND is not null"),
        "1");
    EXPECT_EQ(repository.Scalar(u"select count(*) from ORV_JOBACTION"), "3") << run.Text();
}

TEST_F(MainClientProcess, AnotherHostRunsOverSshWithThePasswordInNoCommandLineOrEnvironment) {
    if (!orvtest::TestSshd::Available()) {
        GTEST_SKIP() << "no sshd (openssh-server)";
    }
    orvtest::TestSshd sshd;
    ASSERT_TRUE(sshd.Start()) << sshd.Problem();
    SetRemoteCommand(sshd.RemoteCommand("client", sshd.Port()));
    Repository repository(adotest::Db::Postgres, RunRows());
    AddRunData(repository);
    std::string password;
    for (const auto& [name, value] : repository.ConnectProperties()) {
        if (name == u"Password") {
            password = Utf8(value);
        }
    }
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
    EXPECT_EQ(sshds.size(), 1u);
    const std::vector<pid_t> mains =
        sshds.empty() ? std::vector<pid_t>{} : DescendantsOf(sshds.front(), ORV_SERVER_PROGRAM, "--stdio");
    const std::vector<pid_t> ssh = DescendantsOf(getpid(), "ssh ", "127.0.0.1");
    EXPECT_EQ(mains.size(), 1u);
    EXPECT_FALSE(ssh.empty());
    std::vector<pid_t> looked = mains;
    looked.insert(looked.end(), ssh.begin(), ssh.end());
    for (const pid_t pid : looked) {
        for (const char* part : {"cmdline", "environ"}) {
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
        log_.Add("v2 " + std::to_string(id) + " " + std::to_string(type) + " " +
                 Utf8(orvcom::BstrView(text)));
        return S_OK;
    }
    HRESULT OnAsyncExecTerminated(VARIANT_BOOL aborted, int32_t errorLevel, BSTR) override {
        VARIANT_BOOL running = VARIANT_TRUE;
        const HRESULT hr = main_->IsRunning(&running);
        log_.Add("ended " + std::to_string(aborted ? 1 : 0) + " " + std::to_string(errorLevel) + " running " +
                 (hr == S_OK ? std::to_string(running ? 1 : 0) : "failed"));
        return S_OK;
    }

private:
    EventLog& log_;
    IORVServerMain6* main_;
};

// The description of the error information the last call left on this thread; empty without one.
std::string ErrorDescription() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) {
        return {};
    }
    Bstr description;
    info->GetDescription(description.Put());
    return description.Utf8();
}

class MainInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterMainClass(); }
    void Start(adotest::Db db, const std::vector<std::u16string>& extraRows = {}) {
        std::vector<std::u16string> rows = RunRows();
        rows.insert(rows.end(), extraRows.begin(), extraRows.end());
        repository = std::make_unique<Repository>(db, rows);
        AddRunData(*repository);
        ASSERT_EQ(CoCreateInstance(CLSID_ORVServerMain, nullptr, CLSCTX_LOCAL_SERVER, IORVServerMain6::iid,
                                   main.PutVoid()),
                  S_OK);
        process = orvrpc::ProcessOf(main.Get());
        ASSERT_TRUE(process);
        ASSERT_EQ(orvcom::CreateObject(&sink_, events, main.Get()), S_OK);
        ComPtr<IUnknown> sink(static_cast<IORVServerMainEvents2*>(sink_));
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(main.As(container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IORVServerMainEvents2::iid, point.Put()), S_OK);
        ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    }
    void TearDown() override {
        if (point) {
            point->Unadvise(cookie);
            point = nullptr;
        }
        main = nullptr;
        if (process) {
            EXPECT_TRUE(process->WaitExit(20000).has_value()) << "the server outlived its client";
        }
        repository.reset();
        ForgetReservedIds();
    }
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
    orvcom::Object<ClientSink>* sink_ = nullptr;
    ComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
};

TEST_F(MainInterface, AnswersItsQuestionsBeforeAndAfterInit) {
    Start(adotest::Db::SQLite);
    int32_t jobId = 0;
    EXPECT_EQ(main->GetJobId(&jobId), S_OK);
    EXPECT_EQ(jobId, -1);
    int32_t version = -1;
    EXPECT_EQ(main->GetInternalVersion(&version), S_OK);
    EXPECT_EQ(version, 0);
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
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVServerInstance::iid), S_FALSE);

    ASSERT_EQ(main->Init(Bstr::FromUtf8(InitString(*repository)).Get()), S_OK);
    VARIANT_BOOL onThisDb = VARIANT_TRUE;
    EXPECT_EQ(main->IsAProfileRunningOnThisDB(&onThisDb), S_OK);
    EXPECT_EQ(onThisDb, VARIANT_FALSE);
    Bstr name;
    EXPECT_EQ(main->get_ThreadName(0, name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "Main");
    EXPECT_EQ(main->get_ThreadName(77, name.Put()), E_FAIL);
    EXPECT_NE(ErrorDescription().find("(5123): The output id 77 has no name."), std::string::npos)
        << ErrorDescription();

    ComPtr<IORVServerInstance> instance;
    ASSERT_EQ(main.As(instance), S_OK);
    Bstr serverName;
    EXPECT_EQ(instance->get_ServerName(serverName.Put()), S_OK);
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
    EXPECT_EQ(main->ValidateScriptEx(Bstr(u"Sub Main()\n  x = = 1\nEnd Sub\n").Get(),
                                     Bstr(u"Broken.vbs").Get(), error.Put()),
              S_FALSE);
    EXPECT_NE(error.Utf8().find("Broken.vbs"), std::string::npos) << error.Utf8();
    EXPECT_NE(error.Utf8().find("2"), std::string::npos) << error.Utf8();
    EXPECT_EQ(ErrorDescription(), "");
    Bstr fine;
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
    std::ofstream(folder + "/Global/Fresh.vbs") << "Sub Fresh()\nEnd Sub\n";
    const std::string before = repository->Scalar(
        u"select PARAMVALUE from ORV_SYSPARAM where PARAMNUMBER = "
        u"(select TYPENUMBER from ORV_SYSPARAMTYPE where TYPENAME = "
        u"'SCHEMA_VERSION')");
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
    repository->LockTable(u"ORV_JOB");
    ASSERT_EQ(main->AsyncExecute(Bstr(u"/PROFILE:Daily").Get()), S_OK);
    VARIANT_BOOL running = VARIANT_FALSE;
    EXPECT_EQ(main->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_TRUE);
    // The refusal is noted in the server's job, which waits for the held table: the call returns
    // once it is let go.
    VARIANT_BOOL aborted = VARIANT_FALSE;
    int32_t errorLevel = -1;
    HRESULT refused = S_OK;
    std::string description;
    std::thread second([&] {
        refused = Execute("/PROFILE:Nothing", &aborted, &errorLevel);
        description = ErrorDescription();
    });
    EXPECT_TRUE(events.WaitFor("(5112)")) << events.Text();
    repository->Unlock();
    second.join();
    EXPECT_EQ(refused, E_FAIL);
    EXPECT_NE(description.find("(5112): A profile is running"), std::string::npos) << description;
    EXPECT_EQ(errorLevel, -1);
    ASSERT_TRUE(events.WaitFor("ended ")) << events.Text();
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
    EXPECT_TRUE(Within(60, [&] { return repository->HasWaiterOn(u"ORV_JOB"); }));
    // The manager aborts from a thread of its own; the proxy may be shared by threads.
    std::thread([&] { EXPECT_EQ(main->AbortExecution(), S_OK); }).join();
    repository->Unlock();
    run.join();
    EXPECT_EQ(aborted, VARIANT_TRUE);
    EXPECT_EQ(repository->Scalar(u"select JOBEXECSTATUS from ORV_JOB where PROFILENAME = 'Daily'"), "1");
    (void)executed;
}

// The instance of the meta information: a table of an SQLite file of its own.
class MainMetaInformation : public MainInterface {};

TEST_F(MainMetaInformation, ThroughTheProxyEqualsTheInProcessResult) {
    adotest::TestDatabase shop(adotest::Db::SQLite);
    {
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
    ASSERT_EQ(main->GetMetaInformationByName(Bstr(u"Files.Shop").Get(), &byName), S_OK);
    ORVMetaInfo named;
    ASSERT_EQ(ORVMetaInfoFromVariant(byName, named), S_OK);
    EXPECT_EQ(named, throughProxy);
    EXPECT_EQ(main->GetMetaInformation(99, &remote), E_FAIL);
    EXPECT_NE(ErrorDescription(), "");

    orvcom::Object<ORVServerMain>* local = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&local), S_OK);
    const ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(local));
    ASSERT_TRUE(Adopt(*local, repository->Connection()).IsOk());
    ORVMetaInfo inProcess;
    ASSERT_TRUE(BuildMetaInformation(KXSmartPtr<ServerCfg::Cfg>(local->GetConfig()), 13, inProcess).IsOk());
    EXPECT_EQ(throughProxy, inProcess);
    ASSERT_TRUE(throughProxy.ClassesInfo.has_value());
    EXPECT_FALSE(throughProxy.ClassesInfo->empty());
}

// ---- Script switches of the argument line -----------------------------------------------------------

class MainLoadScripts : public RunTest {};

// The names of the loaded configuration's scripts.
std::set<std::string> ScriptNames(ORVServerMain& main) {
    std::set<std::string> names;
    for (const auto& [id, script] : main.GetConfig()->scripts) {
        names.insert(script->name.AsUTF8());
    }
    return names;
}

TEST_P(MainLoadScripts, ExportImportAndDeleteRunWithTheLoad) {
    const std::string folder = orvtest::MakeTempFolder("orv-switches");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(Load({"/EXPORTSCRIPT:" + folder}).IsOk());
    EXPECT_NE(FileText(folder + "/Specific/Nightly.vbs").find("Sub Main()"), std::string::npos);

    // The import loads again: the configuration holds the new script.
    std::ofstream(folder + "/Global/Fresh.vbs") << "Sub Fresh()\nEnd Sub\n";
    orvcom::Object<ORVServerMain>* importer = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&importer), S_OK);
    const ComPtr<IUnknown> holdImporter(static_cast<IConnectionPointContainer*>(importer));
    std::vector<std::string> words = ConnectArguments(*repository, true);
    words.push_back("/IMPORTSCRIPT:" + folder);
    const KXCommandLine import = ArgumentLine(words);
    const ORVStatus imported = importer->LoadConfigFromArguments(false, &import);
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(imported.IsError()) << TextOf(imported);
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
    EXPECT_EQ(factory->CreateInstance(nullptr, IORVServerMain6::iid, second.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_FALSE(second);
}

TEST(MainInterfacePointers, NullOutPointersAreRefused) {
    orvcom::Object<ORVServerMain>* main = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    const ComPtr<IUnknown> hold(static_cast<IConnectionPointContainer*>(main));
    VARIANT_BOOL flag = VARIANT_FALSE;
    int32_t number = 0;
    Bstr text;
    const Bstr line(u"/PROFILE:Daily");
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
