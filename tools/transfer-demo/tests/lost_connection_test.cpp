// A transfer whose target connection is lost midway: the writing session ended by the server, or the
// server stopped and started again. The run stops soon with one failure that says so, its memory stays
// as it was, and a new transfer completes the target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "AdoTestDb.h"
#include "DemoEndpoints.h"
#include "ChildScenario.h"
#include "OrdersTable.h"
#include "OwnedTempFolder.h"
#include "TransferRun.h"

namespace {

using adotest::Db;
using demotest::EndpointOf;

constexpr int32_t kRows = 6000;
// The row in whose insert the target's session meets its end.
constexpr int32_t kFaultRow = 2500;

// Resident memory of this process, in kB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}


// The target's table, with a trigger that pauses the writing session once, in the insert of kFaultRow,
// after it has left its process id in the sequence writer_pid (sequences are outside transactions).
void PrepareTarget(orvado::Connection& target) {
    orvdemo::CreateOrdersTable(target);
    target.Execute(u"create sequence fault_once");
    target.Execute(u"create sequence writer_pid");
    target.Execute(u"create function fault() returns trigger language plpgsql as $$ begin if new.id = " +
                   orvado::FromUtf8(std::to_string(kFaultRow)) +
                   u" and nextval('fault_once') = 1 then perform setval('writer_pid', pg_backend_pid()); "
                   u"perform pg_sleep(120); end if; return new; end $$");
    target.Execute(u"create trigger fault before insert on demo_orders for each row execute function fault()");
}

// The fault's run, then a run on new connections once the server takes them again. While the writing
// session pauses, ORV_TEST_FAULT strikes: "terminate" ends that session (pg_terminate_backend),
// "restart" runs ORV_TEST_RESTART, which restarts the server.
ORV_CHILD_SCENARIO(transfer_loses_its_target) {
    const std::string fault = std::getenv("ORV_TEST_FAULT");
    adotest::TestDatabase source(Db::SQLite);
    adotest::TestDatabase target(Db::Postgres);
    orvado::Connection in = source.Connect();
    orvdemo::CreateOrdersTable(in);
    orvdemo::FillOrders(in, kRows);
    {
        orvado::Connection out = target.Connect();
        PrepareTarget(out);
    }
    long atFault = -1;
    std::chrono::steady_clock::time_point struck;
    std::thread striker([&] {
        orvado::Connection watch = target.Connect();
        std::string pid;
        for (int i = 0; i < 60000 && pid.empty(); ++i) {
            orvado::Recordset seen = watch.Execute(u"select last_value, is_called from writer_pid");
            if (seen[1].GetValue().Kind() == orvado::ValueKind::Bool && seen[1].GetValue().AsBool()) {
                pid = adotest::Text(seen[0].GetValue());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        atFault = ResidentKb();
        struck = std::chrono::steady_clock::now();
        if (fault == "terminate") {
            watch.Execute(u"select pg_terminate_backend(" + orvado::FromUtf8(pid) + u")");
        } else {
            watch.Close();
            std::printf("restarted=%d\n", std::system(std::getenv("ORV_TEST_RESTART")));
        }
    });
    {
        orvdemo::TableTransfer transfer(EndpointOf(source), EndpointOf(target), orvdemo::kOrdersTable, KXString());
        if (!transfer.IsReady()) {
            std::printf("ready=%s\n", orvdemo::StatusText(transfer.Status()).c_str());
            striker.join();
            return 1;
        }
        const orvdemo::RunCounts run = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
        const auto ended = std::chrono::steady_clock::now();
        const std::string text = orvdemo::StatusText(run.status);
        striker.join();
        std::printf("secondsAfterFault=%lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(ended - struck).count()));
        std::printf("failed=%d\n", run.status.IsError() ? 1 : 0);
        std::printf("lost=%d\n", text.find("was lost") != std::string::npos ? 1 : 0);
        std::printf("grown=%d\n", text.find("pipeline") != std::string::npos || text.size() > 8000 ? 1 : 0);
        std::printf("objects=%u\n", run.inserted + run.failed);
        std::printf("growthMb=%ld\n", (ResidentKb() - atFault) / 1024);
    }
    // A new transfer on new connections completes the target.
    for (int attempt = 0; attempt < 600; ++attempt) {
        orvdemo::TableTransfer again(EndpointOf(source), EndpointOf(target), orvdemo::kOrdersTable, KXString());
        if (again.IsReady()) {
            const orvdemo::RunCounts run = again.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
            std::printf("rerun=%s\n", run.status.IsError() ? orvdemo::StatusText(run.status).c_str() : "ok");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    orvado::Connection check = target.Connect();
    std::printf("rows=%lld\n", static_cast<long long>(orvdemo::CountOrders(check)));
    return 0;
}

void ExpectStoppedAndCompleted(const orvtest::ChildResult& child) {
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    auto values = child.Values();
    EXPECT_EQ(values["failed"], "1") << child.out;
    EXPECT_EQ(values["lost"], "1") << child.out;
    EXPECT_EQ(values["grown"], "0") << child.out;
    // Stopped within the write batch of the fault, not after a failure of every row after it, and at
    // once: the scenario's time limit would end a run that went on.
    EXPECT_LE(std::atoi(values["objects"].c_str()), 3000) << child.out;
    EXPECT_LT(std::atoi(values["growthMb"].c_str()), 50) << child.out;
    EXPECT_LT(std::atoi(values["secondsAfterFault"].c_str()), 10) << child.out;
    EXPECT_EQ(values["rerun"], "ok") << child.out;
    EXPECT_EQ(values["rows"], std::to_string(kRows)) << child.out;
}

// The writing session is ended by the server (pg_terminate_backend).
TEST(LostConnection, ATerminatedTargetSessionStopsTheTransfer) {
    const orvtest::ChildResult child = orvtest::RunScenario("transfer_loses_its_target", {"ORV_TEST_FAULT=terminate"});
    ExpectStoppedAndCompleted(child);
}

// The server stops and starts again while the transfer writes: a cluster of the test's own.
TEST(LostConnection, AServerRestartStopsTheTransfer) {
    const std::string folder = orvtest::MakeTempFolder("orv-restart");
    ASSERT_FALSE(folder.empty());
    const std::string state = folder + "/cluster.state";
    const std::string script = std::string("'") + ORV_PG_CLUSTER_SCRIPT + "' ";
    ASSERT_EQ(std::system((script + "start '" + state + "' >/dev/null").c_str()), 0);
    const orvtest::ChildResult child = orvtest::RunScenario(
        "transfer_loses_its_target",
        {"ORV_TEST_FAULT=restart", "ORV_TEST_PG_STATE=" + state, "ORV_TEST_RESTART=" + script + "restart '" + state + "'"},
        {}, 180);
    EXPECT_EQ(std::system((script + "stop '" + state + "' >/dev/null").c_str()), 0);
    std::filesystem::remove_all(folder);
    ExpectStoppedAndCompleted(child);
    EXPECT_EQ(child.Values()["restarted"], "0") << child.out;
}

}  // namespace
