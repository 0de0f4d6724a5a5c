// Slave processes of orv-server: made through COM-lite's activator, bound by Init3 with the main's
// image and callback, running a data transfer, stopped by their abort objects, and ending when their
// main goes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

#include "ChildProcess.h"
#include "ChildScenario.h"
#include "Eventually.h"
#include "ORVServer/ORVServerMessage.h"
#include "RpcActivation.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"
#include "TestSshd.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

TEST_F(SlaveTest, TransfersTheRowsAndReportsTheSummaryToTheMain) {
    FillSource(5000);
    ComPtr<IORVServerSlave5> slave = StartSlave(1);
    ASSERT_TRUE(slave);
    const pid_t pid = SlavePid(slave.Get());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Execute(slave.Get()), S_OK) << events.Text();
    EXPECT_EQ(TargetCount(), 5000);
    EXPECT_FALSE(callback->SlaveAbortRequested());
    EXPECT_FALSE(callback->FatalTransactionLogged());
    // Every line of the call reached the main before the call returned.
    main->Output().WaitUntilDrained();
    EXPECT_NE(events.Text().find(ORVServerText(5138).AsUTF8() + ": 5000"), std::string::npos) << events.Text();
    const std::u16string jobAction = EndJobActionGivingId();
    ASSERT_FALSE(jobAction.empty());
    const std::string note =
        Sql(u"select NOTE from ORV_TRANSACTION where TRANSACTYPE = 3 and JOBACTIONID = " + jobAction);
    EXPECT_NE(note.find("5000 F + 0 T"), std::string::npos) << note;
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION where JOBACTIONID = " + jobAction), "1");

    // The main lets go: the slave process ends of itself, with 0.
    slave = nullptr;
    EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(pid); }));
}

// A slave's group of lines in one call: each becomes a line of its own, in order, with its tab id
// and type; its warning goes into the note as a line of Output would. An array that does not hold
// whole lines is refused whole.
TEST_F(SlaveTest, LinesOfOneCallArriveOneByOneInOrder) {
    const size_t before = events.Lines().size();

    std::vector<unsigned char> bytes;
    const auto number = [&](int32_t n) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(n) >> shift));
        }
    };
    const auto line = [&](int32_t tab, int32_t type, const std::u16string& text) {
        number(kCopyProfile);
        number(outputId);
        number(tab);
        number(type);
        number(static_cast<int32_t>(text.size()));
        const auto* units = reinterpret_cast<const unsigned char*>(text.data());
        bytes.insert(bytes.end(), units, units + text.size() * sizeof(char16_t));
    };
    const auto array = [&](size_t size) {
        orvcom::Variant lines;
        lines.vt = VT_ARRAY | VT_UI1;
        lines.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(size));
        void* data = nullptr;
        SafeArrayAccessData(lines.parray, &data);
        std::memcpy(data, bytes.data(), size);
        SafeArrayUnaccessData(lines.parray);
        return lines;
    };
    for (int i = 0; i < 500; ++i) {
        line(i % 4, 0, u"Object (" + Decimal(i) + u")");
    }
    line(9, 1 | 0x10000, u"disk almost full");
    line(3, 0, u"the last");
    EXPECT_EQ(callback->OutputLines(array(bytes.size())), S_OK);
    main->Output().WaitUntilDrained();
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) {
        expected.push_back("v2 " + std::to_string(i % 4) + " 0 Object (" + std::to_string(i) + ")");
    }
    expected.push_back("v2 9 1 disk almost full");
    expected.push_back("v2 3 0 the last");
    const std::vector<std::string> lines = events.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(before), lines.end()), expected);
    ORVLogJobAction* action = main->FindLogJobAction(outputId);
    ASSERT_NE(action, nullptr);
    EXPECT_NE(action->GetNote().Find(u"disk almost full"), KXString::npos);

    // Cut inside a line's numbers, inside its text, one byte short of the end; and no byte array.
    for (const size_t size : {size_t{3}, size_t{20 + 5}, bytes.size() - 1}) {
        EXPECT_EQ(callback->OutputLines(array(size)), E_INVALIDARG) << size;
    }
    orvcom::Variant text;
    text.vt = VT_I4;
    EXPECT_EQ(callback->OutputLines(text), E_INVALIDARG);
    // Bounds whose upper bound no 32-bit number holds, as a peer may send them: an empty array at
    // -2^31 read as 2^31 bytes before.
    for (const auto& [lower, count] : {std::pair{INT32_MIN, 0u}, std::pair{INT32_MAX, 2u}, std::pair{-1, 0u}}) {
        orvcom::Variant hostile;
        hostile.vt = VT_ARRAY | VT_UI1;
        hostile.parray = SafeArrayCreateVector(VT_UI1, lower, count);
        ASSERT_NE(hostile.parray, nullptr);
        EXPECT_EQ(callback->OutputLines(hostile), lower == -1 ? S_OK : E_INVALIDARG) << lower;
    }
    main->Output().WaitUntilDrained();
    EXPECT_EQ(events.Lines().size(), before + expected.size()) << "nothing of a refused array is queued";
}

TEST_F(SlaveTest, TheCallbackQueuesForTheMainAndDoesNothingOnceClosed) {
    const orvcom::Bstr note(u"gone");
    const orvcom::Bstr side(u"S");
    const auto now = static_cast<uint32_t>(time(nullptr));
    // A fatal row carries its category in the top byte.
    EXPECT_EQ(callback->LogTransaction(outputId, VARIANT_TRUE, now, 1, 3, note.Get(), side.Get(), side.Get()), S_OK);
    EXPECT_FALSE(callback->FatalTransactionLogged());
    EXPECT_EQ(callback->LogTransaction(outputId, VARIANT_TRUE, now, 1, (1 << 24) | 4, note.Get(), side.Get(),
                                       side.Get()),
              S_OK);
    EXPECT_TRUE(callback->FatalTransactionLogged());
    // Type in bits 0-15, the technical flag in bit 16.
    const orvcom::Bstr line(u"a technical error");
    EXPECT_EQ(callback->Output(kCopyProfile, outputId, outputId, 0x10000 | 2, line.Get()), S_OK);
    EXPECT_TRUE(events.WaitFor("v2 " + std::to_string(outputId) + " 2 a technical error")) << events.Text();
    EXPECT_EQ(callback->SetAbort(outputId), S_OK);
    EXPECT_TRUE(callback->SlaveAbortRequested());
    EXPECT_EQ(callback->Ping(), S_OK);
    EXPECT_EQ(callback->StartANewLogJobAction(outputId + 1), E_INVALIDARG);
    EXPECT_EQ(callback->GetORVDBConnection(nullptr), E_POINTER);
    ComPtr<IORVConnection> connection;
    EXPECT_EQ(callback->GetORVDBConnection(connection.Put()), S_OK);
    EXPECT_TRUE(connection);
    // Null texts are stored empty, the five inputs in their order.
    EXPECT_EQ(callback->AddDeferredAction(UE_ACTION_DEFERRED, nullptr, kCopyCouple, 43, nullptr, VARIANT_FALSE),
              S_OK);
    EXPECT_EQ(repository->Rows(u"select COMPINSTCOUPLEID, CLASSCOUPLEID, coalesce(CONDITION, 'null'), ACTIONSTATUS, "
                               u"coalesce(NOTE, 'null') from ORV_DEFERREDACTION"),
              (std::vector<std::string>{"22|43||1|"}));
    callback->ResetJobActionFlags(outputId, &record, 0);
    EXPECT_FALSE(callback->SlaveAbortRequested());
    EXPECT_FALSE(callback->FatalTransactionLogged());

    callback->Close();
    EXPECT_EQ(callback->LogTransaction(outputId, VARIANT_TRUE, now, 1, 4, note.Get(), side.Get(), side.Get()), S_OK);
    EXPECT_FALSE(callback->FatalTransactionLogged());
    EXPECT_EQ(callback->Output(kCopyProfile, outputId, outputId, 2, line.Get()), S_OK);
    EXPECT_EQ(callback->SetAbort(outputId), S_OK);
    EXPECT_FALSE(callback->SlaveAbortRequested());
    EXPECT_EQ(callback->GetORVDBConnection(connection.Put()), E_FAIL);
    EXPECT_EQ(callback->AddDeferredAction(UE_ACTION_ERROR, nullptr, 1, 1, nullptr, VARIANT_FALSE), E_FAIL);
    EXPECT_EQ(callback->StartANewLogJobAction(outputId), E_FAIL);
    EXPECT_EQ(callback->Ping(), S_OK);
    connection = nullptr;
    const std::u16string jobAction = EndJobActionGivingId();
    ASSERT_FALSE(jobAction.empty());
    // Two rows before the close, and the summary.
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION where NOTE = 'gone' and JOBACTIONID = " + jobAction), "2");
}

// What this server refuses: a checksum file whose name would leave its folder.
// The action fails with a fatal status that names the cause, moves nothing and asks the main to abort.
struct Refusal {
    const char* name;
    std::vector<std::u16string> rows;
    int32_t message;
    int32_t profile = kCopyProfile;
    int32_t couple = kCopyCouple;
};

class RefusedSlaveTest : public SlaveTest, public ::testing::WithParamInterface<Refusal> {
protected:
    std::vector<std::u16string> ExtraRows() const override { return GetParam().rows; }
};

TEST_P(RefusedSlaveTest, AnActionTheServerCannotRunFailsNamingWhy) {
    FillSource(10);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(Execute(slave.Get(), 0, GetParam().couple, GetParam().profile), S_OK);
    EXPECT_EQ(TargetCount(), 0);
    EXPECT_TRUE(callback->SlaveAbortRequested());
    const std::string text = ORVServerText(GetParam().message).AsUTF8();
    EXPECT_TRUE(events.WaitFor(text.substr(0, text.find('%')))) << events.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedSlaveTest,
    ::testing::Values(Refusal{"ChecksumFileOutsideItsFolder",
                              {u"update ORV_SYSPARAM set PARAMVALUE = 'yes' where PARAMNUMBER = 11",
                               u"update ORV_COMPINSTANCE set NAME = '../Shop' where COMPINSTANCEID = 13"},
                              5239}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The target's rows so far; 0 while the slave holds the file locked.
int64_t CountWhileWritten(SlaveTest& test) {
    try {
        return test.TargetCountNow();
    } catch (...) {
        return 0;
    }
}

// The status with which the process behind a slave's proxy ended (waitpid's form).
std::optional<int> ExitStatusOf(IUnknown* slave) {
    const std::shared_ptr<orvrpc::ServerProcess> process = orvrpc::ProcessOf(slave);
    return process ? process->WaitExit(20000) : std::nullopt;
}

TEST_F(SlaveTest, AnImageOfSizeZeroKeepsTheConfigurationOfACachedSlave) {
    FillSource(10);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave.Get(), false, 0, abort.Put()), S_OK);
    EXPECT_TRUE(abort);
    EXPECT_EQ(Execute(slave.Get()), S_OK) << events.Text();
    EXPECT_EQ(TargetCount(), 10);
}

// An image whose array bounds no 32-bit upper bound holds is refused before a byte is read, in the
// slave process that receives it; the slave then takes a sound one.
TEST_F(SlaveTest, AnImageArrayWithBoundsPastA32BitBoundIsRefused) {
    FillSource(10);
    ComPtr<IORVServerSlave5> slave;
    ASSERT_EQ(CreateSlaveProcess(u"", slave.Put()), S_OK);
    Track(slave.Get());
    const orvcom::Bstr name(std::u16string_view(u"Slave 1\0", 8));
    const orvcom::Bstr language(std::u16string_view(u"ENU\0", 4));
    // The slave reports a failed Init3 to the main and hands out no abort object.
    const auto Occurrences = [](const std::string& text, const std::string& part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    };
    size_t refused = 0;
    for (const auto& [lower, count, size] :
         {std::tuple{INT32_MIN, 0u, 64}, std::tuple{INT32_MAX, 2u, 2}, std::tuple{0, 8u, 9}}) {
        orvcom::Variant buffer;
        buffer.vt = VT_ARRAY | VT_UI1;
        buffer.parray = SafeArrayCreateVector(VT_UI1, lower, count);
        ComPtr<IORVAbortObject> abort;
        EXPECT_EQ(slave->Init3(outputId, name.Get(), callback.Get(), size, buffer, language.Get(), 0, VARIANT_FALSE,
                               VARIANT_FALSE, VARIANT_FALSE, abort.Put()),
                  S_OK)
            << lower << " " << count << " " << size;
        EXPECT_FALSE(abort) << lower << " " << count << " " << size;
        // Refused as an invalid argument, not read as a damaged image.
        main->Output().WaitUntilDrained();
        EXPECT_EQ(Occurrences(events.Text(), "0x80070057 (-2147024809)"), ++refused) << events.Text();
    }
    ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave.Get(), true, 0, abort.Put()), S_OK) << events.Text();
    EXPECT_EQ(Execute(slave.Get()), S_OK) << events.Text();
    EXPECT_EQ(TargetCount(), 10);
}

TEST_F(SlaveTest, ActionsOutsideTheProfileOrWithoutACoupleRunNothing) {
    FillSource(10);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    main->Output().WaitUntilDrained();
    const size_t lines = events.Lines().size();
    // The index equal to the number of actions: a failure, nothing streamed.
    EXPECT_EQ(Execute(slave.Get(), 1), DISP_E_BADINDEX);
    ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave.Get(), false, 0, abort.Put()), S_OK);
    main->Output().WaitUntilDrained();
    EXPECT_EQ(events.Lines().size(), lines) << events.Text();
    // A transfer without its instance couple; the action counts as ended for the abort object.
    EXPECT_EQ(Execute(slave.Get(), 0, 0), E_INVALIDARG);
    EXPECT_EQ(abort->SetAbort(5000), S_OK) << "no action runs: the call returns at once";
    EXPECT_EQ(TargetCount(), 0);
    // Still alive and bound.
    ASSERT_EQ(Init(slave.Get(), false, 0, abort.Put()), S_OK);
}

TEST_F(SlaveTest, UserPropertiesBeyondTheirBufferFailTheActionBeforeItRuns) {
    FillSource(10);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    ORVCommFailureEnum replay = ORV_NOCOMMFAILURE;
    orvcom::Bstr replayParam;
    int32_t skip = 0;
    int32_t deltaSize = 0;
    int32_t userSize = 5000;  // more than the buffer of 4,096 bytes holds
    orvcom::Variant delta;
    orvcom::Variant user;
    user.vt = VT_ARRAY | VT_UI1;
    user.parray = SafeArrayCreateVector(VT_UI1, 0, 4096);
    const orvcom::Bstr arg(u"");
    EXPECT_EQ(slave->ExecuteAction4(kCopyProfile, 0, kCopyCouple, 0, arg.Get(), 0, &replay, replayParam.Put(), &skip,
                                    4096, &deltaSize, &delta, 4096, &userSize, &user),
              S_OK);
    EXPECT_EQ(TargetCount(), 0);
    main->Output().WaitUntilDrained();
    EXPECT_TRUE(events.WaitFor("5000 bytes")) << events.Text();
}

TEST_F(SlaveTest, TheAbortObjectStopsTheTransferAtTheNextObject) {
    FillSource(200000);
    ComPtr<IORVServerSlave5> slave;
    ASSERT_EQ(CreateSlaveProcess(u"", slave.Put()), S_OK);
    Track(slave.Get());
    ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave.Get(), true, 0, abort.Put()), S_OK);
    auto running = std::async(std::launch::async, [&] { return Execute(slave.Get()); });
    ASSERT_TRUE(Within(60, [&] { return CountWhileWritten(*this) >= 2000; }));
    EXPECT_EQ(abort->SetAbort(-1), S_OK);
    EXPECT_EQ(running.get(), S_OK);
    EXPECT_LT(TargetCount(), 200000);
}

TEST_F(SlaveTest, SetAbortWithoutDelayEndsTheSlaveWithOne) {
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave.Get(), false, 0, abort.Put()), S_OK);
    abort->SetAbort(0);
    const std::optional<int> status = ExitStatusOf(slave.Get());
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

TEST_F(SlaveTest, ASlaveKilledInTheMiddleOfATransferFailsTheCall) {
    FillSource(200000);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    const pid_t pid = SlavePid(slave.Get());
    auto running = std::async(std::launch::async, [&] { return Execute(slave.Get()); });
    ASSERT_TRUE(Within(60, [&] { return CountWhileWritten(*this) >= 2000; }));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(running.get(), static_cast<HRESULT>(0x800706BE));
    EXPECT_EQ(Execute(slave.Get()), RPC_E_DISCONNECTED);
}

TEST_F(SlaveTest, TheForwardersRunTenNiceStepsBelowTheSlave) {
    FillSource(10);
    ComPtr<IORVServerSlave5> slave = StartSlave();
    ASSERT_TRUE(slave);
    EXPECT_EQ(Execute(slave.Get()), S_OK);
    const pid_t pid = SlavePid(slave.Get());
    const auto niceOf = [](const std::string& statPath) {
        std::ifstream stat(statPath);
        std::string text;
        std::getline(stat, text);
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        return std::stoi(field);  // field 19: nice
    };
    const int processNice = niceOf("/proc/" + std::to_string(pid) + "/stat");
    int forwarders = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("orv-forward")) {
            ++forwarders;
            EXPECT_EQ(niceOf(task.path() / "stat"), std::min(processNice + 10, 19)) << name;
        }
    }
    EXPECT_EQ(forwarders, 2);
}

// The registry store is the parent's: its environment names it.
ORV_CHILD_SCENARIO(main_with_a_slave) {
    orvrpc::InstallActivator();
    ComPtr<IORVServerSlave5> slave;
    if (FAILED(CreateSlaveProcess(u"", slave.Put()))) {
        return 3;
    }
    std::printf("slave %d\n", SlavePid(slave.Get()));
    std::fflush(stdout);
    pause();
    return 0;
}

TEST_F(SlaveTest, ASlaveWhoseMainDiedEndsWithinTenSeconds) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    ServerProcess mainProcess(std::string(self, static_cast<size_t>(length)), {}, Input::Pipe,
                              {"ORV_CHILD_SCENARIO=main_with_a_slave"});
    ASSERT_TRUE(mainProcess.WaitForOutput("\n")) << mainProcess.out << mainProcess.err;
    const size_t at = mainProcess.out.find("slave ");
    ASSERT_NE(at, std::string::npos) << mainProcess.out;
    const pid_t slave = std::stoi(mainProcess.out.substr(at + 6));
    ASSERT_GT(slave, 0);
    EXPECT_FALSE(orvtest::ProcessGone(slave));
    kill(mainProcess.Pid(), SIGKILL);
    mainProcess.WaitForExit();
    EXPECT_TRUE(Within(10, [&] { return orvtest::ProcessGone(slave); }));
    if (!orvtest::ProcessGone(slave)) {
        kill(slave, SIGKILL);
    }
}

// The slaves that sshd started: this program's orv-server on its standard input and output.
std::vector<pid_t> RemoteSlaves() {
    return ProcessesOf(std::string(ORV_SERVER_PROGRAM) + " -slave", "--stdio");
}

TEST_F(SlaveTest, ASlaveOnAnotherHostRunsThroughTheRemoteCommand) {
    if (!orvtest::TestSshd::Available()) {
        GTEST_SKIP() << "no sshd (openssh-server)";
    }
    orvtest::TestSshd sshd;
    ASSERT_TRUE(sshd.Start()) << sshd.Problem();
    SetRemoteCommand(sshd.RemoteCommand("client", sshd.Port()));
    FillSource(1000);
    ComPtr<IORVServerSlave5> slave;
    const HRESULT made = CreateSlaveProcess(u"127.0.0.1", slave.Put());
    SetRemoteCommand("");
    ASSERT_EQ(made, S_OK);
    ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave.Get(), true, 0, abort.Put()), S_OK) << events.Text();
    EXPECT_EQ(Execute(slave.Get()), S_OK) << events.Text();
    EXPECT_EQ(TargetCount(), 1000);
    // What the instances connect with travels in the channel, never on ssh's command line.
    const pid_t ssh = SlavePid(slave.Get());
    ASSERT_GT(ssh, 0);
    for (const char* part : {"cmdline", "environ"}) {
        const std::string text = FileText("/proc/" + std::to_string(ssh) + "/" + part);
        EXPECT_EQ(text.find(target->File()), std::string::npos) << part;
        EXPECT_EQ(text.find("Database="), std::string::npos) << part;
    }
    const std::vector<pid_t> remote = RemoteSlaves();
    EXPECT_EQ(remote.size(), 1u);
    abort = nullptr;
    slave = nullptr;
    EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(ssh); }));
    for (const pid_t pid : remote) {
        EXPECT_TRUE(Within(20, [&] { return orvtest::ProcessGone(pid); }));
    }
}

}  // namespace
}  // namespace servertest
