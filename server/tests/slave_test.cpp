// Slave processes of orv-server: made through COM-lite's activator, bound by Init3 with the main's
// image and callback, running a data transfer, stopped by their abort objects, and ending when their
// main goes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ChildScenario.h"
#include "Eventually.h"
#include "ORVServer/ORVServerMessage.h"
#include "RpcActivation.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerProcess.h"
#include "SlaveFixture.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

// Waits up to `seconds` for the condition.
template <class F>
bool Within(int seconds, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
    const ORVLogJobAction* action = main->FindLogJobAction(outputId);
    ASSERT_NE(action, nullptr);
    const std::u16string jobAction = Decimal(action->GetJobActionId());
    EndJobAction();
    const std::string note =
        Sql(u"select NOTE from ORV_TRANSACTION where TRANSACTYPE = 3 and JOBACTIONID = " + jobAction);
    EXPECT_NE(note.find("5000 F + 0 T"), std::string::npos) << note;
    EXPECT_EQ(Sql(u"select count(*) from ORV_TRANSACTION where JOBACTIONID = " + jobAction), "1");

    // The main lets go: the slave process ends of itself, with 0.
    slave = nullptr;
    EXPECT_TRUE(Within(20, [&] { return ProcessGone(pid); }));
}

}  // namespace
}  // namespace servertest
