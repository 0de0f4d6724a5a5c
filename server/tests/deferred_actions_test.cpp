// Deferred actions around a slave's data transfer: the rows read through the main's repository
// connection, kept, dropped and replayed by the transfer's mode and outcome.
#include <signal.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "Eventually.h"
#include "InProcessSlave.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerSlave/ORVServerSlaveDeferred.h"
#include "model/ORVConnection.h"

namespace servertest {
namespace {

using orvcom::ComPtr;

class DeferredActions : public InProcessSlaveTest {
public:
    // Rows of the fixture's couple: id, instance couple, class couple, status, condition, note; the
    // main's procedure numbers the rows it adds from 101.
    void AddRows(const std::vector<std::u16string>& values) {
        for (const std::u16string& row : values) {
            repository->Execute(std::vector<std::u16string>{
                u"insert into ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, ACTIONSTATUS, "
                u"CONDITION, NOTE) values (" +
                row + u")"});
        }
        repository->Execute(std::vector<std::u16string>{
            u"delete from ORV_SEQUENCE where TABLENAME = 'ORV_DEFERREDACTION'",
            u"insert into ORV_SEQUENCE (TABLENAME, CURVAL) values ('ORV_DEFERREDACTION', 100)"});
    }

    // "id:status:condition" of every row, by id.
    std::string Rows() {
        return Sql(u"select coalesce(group_concat(DEFERREDACTIONID || ':' || ACTIONSTATUS || ':' || "
                   u"coalesce(CONDITION, ''), ','), '') from (select * from ORV_DEFERREDACTION order by "
                   u"DEFERREDACTIONID)");
    }

    ComPtr<IORVClass> Table() {
        ComPtr<IORVConnection> connection;
        EXPECT_EQ(callback->GetORVDBConnection(connection.Put()), S_OK);
        ComPtr<IORVClasses> classes;
        EXPECT_EQ(connection->get_Classes(classes.Put()), S_OK);
        ComPtr<IORVClass> table;
        EXPECT_EQ(classes->get_Item(orvcom::Variant::Str(std::u16string_view(u"ORV_DEFERREDACTION")), table.Put()),
                  S_OK);
        return table;
    }

    // Runs the transfer with a script host of the slave; `during` runs at each transaction's end
    // with the running mode as the Application object numbers it ("=Long:3" for the replay).
    void Run(const std::function<void(AskingHost&, const std::string& mode)>& during) {
        TestOwner owner;
        OpenCouple(owner);
        AskingHost asking(owner, slave);
        slave->SetScriptHost(asking.host.GetPtr());
        OnEachTransaction hook([&] { during(asking, asking.Ask(u"Application.TransferType")); });
        slave->GetConfig().GetCompInstanceP(14)->connection->UE().Advise(&hook);
        result = Execute();
        slave->SetScriptHost(nullptr);
    }

    HRESULT result = E_UNEXPECTED;
};

constexpr const char* kReplay = "=Long:3";

TEST_F(DeferredActions, RowsAreReadByCoupleWithANullNoteAsEmptyText) {
    DeferredActionSet set;
    ASSERT_EQ(LoadDeferredActions(Table().Get(), 22, 43, set), S_OK);
    EXPECT_TRUE(set.empty());

    AddRows({u"9, 22, 43, 1, 'ID = 9', NULL", u"4, 22, 43, 0, NULL, 'failed'", u"5, 22, 44, 1, 'ID = 5', 'other'",
             u"6, 23, 43, 1, 'ID = 6', 'other'"});
    ASSERT_EQ(LoadDeferredActions(Table().Get(), 22, 43, set), S_OK);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.begin()->first, 4);
    EXPECT_EQ(set[4].status, 0);
    EXPECT_EQ(set[4].condition.AsUTF8(), "");
    EXPECT_EQ(set[4].note.AsUTF8(), "failed");
    EXPECT_EQ(set[9].status, 1);
    EXPECT_EQ(set[9].condition.AsUTF8(), "ID = 9");
    EXPECT_EQ(set[9].note.AsUTF8(), "");
}

// A full pass covers the rows read before it. Of the rows it added only the postponed ones are
// replayed, and one whose replay logged a failure stays with the failed ones.
TEST_F(DeferredActions, AfterAFullPassOnlyPostponedRowsAreReplayedAndKeptWhenTheirReplayLoggedAFailure) {
    FillSource(3);
    AddRows({u"1, 22, 43, 0, 'ID = 1', 'old failure'", u"2, 22, 43, 1, 'ID = 2', 'old postponed'"});
    bool added = false;
    std::vector<std::string> replayed;
    Run([&](AskingHost& asking, const std::string& mode) {
        if (mode != kReplay) {
            if (!added) {
                added = true;
                for (const char16_t* call : {u"0, \"failed\", \"\", \"\", \"ID = 1\"",
                                             u"1, \"later\", \"\", \"\", \"ID = 2\"",
                                             u"1, \"later\", \"\", \"\", \"ID = 3\""}) {
                    EXPECT_EQ(asking.Ask(u"IsEmpty(Application.AddDeferredAction(" + std::u16string(call) + u"))"),
                              "=Boolean:True");
                }
            }
            return;
        }
        const std::string condition = asking.Ask(u"Application.CurrentDeferredAction.Condition");
        if (!replayed.empty() && replayed.back() == condition) {
            return;  // one replay may end several transactions
        }
        replayed.push_back(condition);
        if (condition == "=String:ID = 2") {
            asking.Ask(u"Application.LogTransaction(10, 3, \"failed again\", \"s\", \"t\")");
        }
    });
    EXPECT_EQ(result, S_OK) << events.Text();
    EXPECT_EQ(TargetCount(), 3) << events.Text();
    EXPECT_EQ(replayed, (std::vector<std::string>{"=String:ID = 2", "=String:ID = 3"}));
    EXPECT_EQ(Rows(), "101:0:ID = 1,102:1:ID = 2");
}

// Nothing is deleted before the pass; an aborted one drops only its own rows, the others keep their ids.
TEST_F(DeferredActions, AnAbortedFullPassLeavesTheTableAsItWas) {
    FillSource(3);
    AddRows({u"1, 22, 43, 0, 'ID = 1', 'a'", u"2, 22, 43, 1, 'ID = 2', 'b'"});
    bool asked = false;
    Run([&](AskingHost& asking, const std::string&) {
        if (!asked) {
            asked = true;
            EXPECT_EQ(Rows(), "1:0:ID = 1,2:1:ID = 2");
            asking.Ask(u"Application.AddDeferredAction(1, \"n\", \"\", \"\", \"ID = 3\")");
            slave->RequestAbort();
        }
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(Rows(), "1:0:ID = 1,2:1:ID = 2") << events.Text();
}

// This repository's adapter keeps no change log: a pass that stays net change fails, and keeps the rows.
TEST_F(DeferredActions, NetChangeWithOneWholeCoupleRowRunsFullWithTwoStaysNetChange) {
    FillSource(3);
    Transfer().transferType = 2;
    AddRows({u"1, 22, 43, 1, NULL, 'whole'"});
    std::vector<std::string> modes;
    Run([&](AskingHost&, const std::string& mode) { modes.push_back(mode); });
    EXPECT_EQ(result, S_OK) << events.Text();
    ASSERT_FALSE(modes.empty()) << events.Text();
    EXPECT_EQ(modes[0], "=Long:1");
    EXPECT_EQ(TargetCount(), 3) << events.Text();
    EXPECT_EQ(Rows(), "") << "the full pass covered the row";

    AddRows({u"2, 22, 43, 1, NULL, 'whole'", u"3, 22, 43, 1, '', 'whole'"});
    Run([&](AskingHost&, const std::string&) { ADD_FAILURE() << "a net-change pass without a change log wrote"; });
    main->Output().WaitUntilDrained();
    EXPECT_NE(events.Text().find("3107"), std::string::npos) << events.Text();
    EXPECT_EQ(Rows(), "2:1:,3:1:");
}

// After net change a failure recorded before the pass is replayed; one the pass recorded waits.
TEST_F(DeferredActions, AfterNetChangeOlderFailuresAreReplayedAndTheNewOnesWait) {
    FillSource(3);
    AddRows({u"1, 22, 43, 0, 'ID = 1', 'old'", u"2, 22, 43, 1, 'ID = 2', 'postponed'"});
    TestOwner owner;
    OpenCouple(owner);
    ORVClass* source = owner.sourceConnection->GetClassP(u"SALES", true);
    ORVClass* destination = owner.destinationConnection->GetClassP(u"SALES_COPY", true);
    ASSERT_TRUE(source && destination);
    const ComPtr<IORVClass> table = Table();
    const DeferredActionCouple couple{22, 43};
    DeferredActionSet before;
    ASSERT_EQ(LoadDeferredActions(table.Get(), 22, 43, before), S_OK);
    // What the pass recorded.
    AddRows({u"3, 22, 43, 0, 'ID = 3', 'new'"});

    uint32_t resume = 0;
    ORVAlgorithm algorithm(0, 0, resume);
    algorithm.SetTargetMatchMode(ORVAlgorithm::KeyMatch);
    ORVStatus transfer;
    ReplayDeferredActions(*slave, algorithm, *source, *destination, table.Get(), couple, before,
                          ORVAlgorithm::NetChange, transfer);
    EXPECT_TRUE(transfer.IsOk()) << TextOf(transfer);
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(TargetCount(), 2) << "ID = 1 and ID = 2";
    EXPECT_EQ(Rows(), "3:0:ID = 3");
}

// Nothing is deleted before the pass: a slave that dies in it leaves every row.
TEST_F(DeferredActions, ASlaveKilledDuringAFullTransferLeavesEveryRow) {
    FillSource(200000);
    AddRows({u"1, 22, 43, 0, 'ID = 1', 'a'", u"2, 22, 43, 1, 'ID = 2', 'b'"});
    ComPtr<IORVServerSlave5> process = StartSlave();
    ASSERT_TRUE(process);
    const pid_t pid = SlavePid(process.Get());
    auto running = std::async(std::launch::async, [&] { return SlaveTest::Execute(process.Get()); });
    const auto written = [&] {
        try {
            return TargetCountNow() >= 1000;
        } catch (...) {
            return false;  // the slave holds the file
        }
    };
    bool started = false;
    for (int waits = 0; waits < 12 && !started; ++waits) {
        started = Eventually(written);
    }
    ASSERT_TRUE(started);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(FAILED(running.get()));
    EXPECT_EQ(Rows(), "1:0:ID = 1,2:1:ID = 2");
}

// Read as "no rows", a table without the column would let a full transfer lose the rows it replays.
class DeferredActionsWithoutCondition : public DeferredActions {
public:
    std::vector<std::u16string> ExtraRows() const override {
        return {u"insert into ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, ACTIONSTATUS, "
                u"CONDITION, NOTE) values (1, 22, 43, 1, 'ID = 1', 'n')",
                u"alter table ORV_DEFERREDACTION drop column CONDITION"};
    }
};

TEST_F(DeferredActionsWithoutCondition, TheActionFailsNamingTheColumnAndKeepsTheRows) {
    FillSource(3);
    // A slave process of its own: the columns' positions are kept per process.
    ComPtr<IORVServerSlave5> process = StartSlave();
    ASSERT_TRUE(process);
    SlaveTest::Execute(process.Get());
    main->Output().WaitUntilDrained();
    EXPECT_NE(events.Text().find(ORVServerText(5244, u"CONDITION").AsUTF8()), std::string::npos) << events.Text();
    EXPECT_EQ(TargetCount(), 0);
    EXPECT_EQ(Sql(u"select count(*) from ORV_DEFERREDACTION"), "1");
    EXPECT_TRUE(callback->SlaveAbortRequested());
}

}  // namespace
}  // namespace servertest
