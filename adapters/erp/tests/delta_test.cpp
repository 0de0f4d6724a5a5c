// Net change: the changes read from the net-change views, the events marked in the event tables as
// the engine hands the changes back, and the events a full read marks.
#include <gtest/gtest.h>

#include <algorithm>

#include "ErpTestDb.h"
#include "erp/OleDBDelta.h"
#include "model/ORVClass.h"
#include "model/ORVDelta.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"
#include "model/ORVVector.h"

using namespace erptest;
using adotest::Db;

namespace {

// The texts among those sent that begin so, in order.
std::vector<std::string> Beginning(const std::vector<std::string>& texts, const std::string& start) {
    std::vector<std::string> found;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(found),
                 [&](const std::string& text) { return text.rfind(start, 0) == 0; });
    return found;
}

std::string Joined(int64_t first, int64_t last) {
    std::string list;
    for (int64_t n = first; n <= last; ++n) {
        list += (list.empty() ? "" : ", ") + std::to_string(n);
    }
    return list;
}

class ErpDeltas : public ErpTest {
protected:
    KXSmartPtr<ORVDelta> NewDelta(ORVConnection::DeltaContext context = ORVConnection::NetChange) {
        ORVPropertyCollection properties;
        return KXSmartPtr<ORVDelta>(c->vGetDelta(properties, context));
    }
    // The changes of the class, in refnum order.
    std::vector<ORVObject> Changes(ORVDelta& delta, const std::string& className,
                                   const KXString& order = u"GI_REFNUM") {
        ORVIterator it = Class(Spelt(className))->GetIterator(delta, KXString(), order, 50);
        std::vector<ORVObject> changes;
        ORVStatus step = it.GetNext();
        for (; step.IsOk(); step = it.GetNext()) {
            changes.push_back(it.GetObject());
        }
        EXPECT_TRUE(step.Is(3051)) << AllText(step);
        return changes;
    }
    std::string Marking(const std::string& className, const std::string& refnums) const {
        return "update E_" + Spelt(className) + " set tfr_status = 'T' where refnum in (" + refnums + ")";
    }
    // The refnums of the class's events not yet transferred.
    std::string Unmarked(const std::string& table) {
        orvado::Connection admin = db->Connect();
        std::string list;
        for (orvado::Recordset rs = admin.Execute(orvado::FromUtf8(
                 "select refnum from E_" + table + " where tfr_status <> 'T' order by refnum"));
             !rs.Eof(); rs.MoveNext()) {
            list += (list.empty() ? "" : ", ") + adotest::Text(rs[0].GetValue());
        }
        return list;
    }
};

}  // namespace

// The rows of the net-change view by the first letter of their event type.
TEST_P(ErpDeltas, ChangesReadTheNetChangeViewByEventType) {
    orvado::Connection admin = db->Connect();
    admin.Execute(u"drop view N_CUSTOMER");
    admin.Execute(
        u"create table N_CUSTOMER (CUST_ID integer, NAME varchar(40), CITY varchar(40), CREDIT "
        u"decimal(12,2), NOTE varchar(2000), CHANGED timestamp, GI_REFNUM integer, GI_EVENT_TYPE "
        u"varchar(10))");
    admin.Execute(
        u"insert into N_CUSTOMER (CUST_ID, NAME, GI_REFNUM, GI_EVENT_TYPE) values (1, 'a', 101, "
        u"'delete'), (2, 'b', 102, 'I'), (3, 'c', 103, 'u'), (4, 'd', 104, ''), (5, 'e', 105, null)");
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta();
    SqlCapture sql;
    const std::vector<ORVObject> changes = Changes(*delta, "CUSTOMER");
    EXPECT_EQ(
        Beginning(sql.Texts(), "select "),
        std::vector<std::string>{"select " + Spelt("CUST_ID, NAME, CITY, CREDIT, NOTE, CHANGED, GI_REFNUM") +
                                 ", GI_EVENT_TYPE from N_" + Spelt("CUSTOMER") + " order by GI_REFNUM"});
    // status, then which of previous and current hold the row ("-" for none).
    std::vector<std::string> seen;
    for (const ORVObject& change : changes) {
        const ORVObject previous = change.GetData(u"previous").AsObject();
        const ORVObject current = change.GetData(u"current").AsObject();
        const auto id = [](const ORVObject& row) {
            return row.IsValid() ? std::to_string(row.GetData(0u).AsInteger()) : std::string("-");
        };
        seen.push_back(std::to_string(change.GetData(u"status").AsInteger()) + " " + id(previous) + " " +
                       id(current));
        if (previous.IsValid() && current.IsValid()) {
            EXPECT_TRUE(previous == current);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3 1 -", "1 - 2", "2 3 3", "0 4 4", "0 5 5"}));
}

// A class whose name carries a prefix reads itself: every row unchanged, and without GI_REFNUM it
// cannot be marked.
TEST_P(ErpDeltas, APrefixedClassReadsItselfUnchangedAndCannotBeMarked) {
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta();
    SqlCapture sql;
    const std::vector<ORVObject> changes = Changes(*delta, "Q_ABC", u"ABC_ID");
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.front().GetData(u"status").AsInteger(), 0);
    EXPECT_EQ(Beginning(sql.Texts(), "select "),
              std::vector<std::string>{"select " + Spelt("ABC_ID, LABEL") + " from " + Spelt("Q_ABC") +
                                       " order by ABC_ID"});
    const ORVStatus refused = delta->vDelete(changes.front());
    EXPECT_TRUE(refused.Is(3001)) << AllText(refused);
    EXPECT_EQ(U8(refused.GetMsg()), "The attribute GI_REFNUM is missing from class " + Spelt("Q_ABC") + ".");
    ORVPropertyCollection properties;
    EXPECT_TRUE(delta->vReset(properties).IsOk());
}

// 45 changes handed back: 20 marked at the 21st and at the 41st, the last 5 at the reset.
TEST_P(ErpDeltas, TransferredChangesAreMarkedTwentyAtATimeAndAtTheReset) {
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta();
    const std::vector<ORVObject> changes = Changes(*delta, "CUSTOMER");
    ASSERT_EQ(changes.size(), 100u);
    SqlCapture sql;
    std::vector<size_t> statementsAfter;
    for (size_t i = 0; i < 45; ++i) {
        ASSERT_TRUE(delta->vDelete(changes[i]).IsOk()) << i;
        statementsAfter.push_back(Beginning(sql.Texts(), "update ").size());
    }
    EXPECT_EQ(statementsAfter[19], 0u);
    EXPECT_EQ(statementsAfter[20], 1u);
    EXPECT_EQ(statementsAfter[40], 2u);
    EXPECT_EQ(statementsAfter[44], 2u);
    ORVPropertyCollection properties;
    ASSERT_TRUE(delta->vReset(properties).IsOk());
    EXPECT_EQ(
        Beginning(sql.Texts(), "update "),
        (std::vector<std::string>{Marking("CUSTOMER", Joined(1, 20)), Marking("CUSTOMER", Joined(21, 40)),
                                  Marking("CUSTOMER", Joined(41, 45))}));
    EXPECT_EQ(Unmarked("CUSTOMER"), Joined(46, 100));
    // Nothing pending: nothing to say.
    ASSERT_TRUE(delta->vReset(properties).IsOk());
    EXPECT_EQ(Beginning(sql.Texts(), "update ").size(), 3u);
}

TEST_P(ErpDeltas, PendingRefnumsAreMarkedAscendingOncePerClass) {
    db->Connect().Execute(u"update ORDER_HEAD set STATUS = 'HELD' where ORDER_ID = 1");
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta();
    const std::vector<ORVObject> customers = Changes(*delta, "CUSTOMER");
    const std::vector<ORVObject> heads = Changes(*delta, "ORDER_HEAD");
    ASSERT_EQ(heads.size(), 201u);
    for (const size_t i : {11u, 2u, 6u, 2u}) {
        ASSERT_TRUE(delta->vDelete(customers[i]).IsOk());
    }
    // Each head's change is marked in its own event table.
    for (const size_t i : {0u, 200u}) {
        ASSERT_TRUE(delta->vDelete(heads[i]).IsOk());
    }
    SqlCapture sql;
    ORVPropertyCollection properties;
    ASSERT_TRUE(delta->vReset(properties).IsOk());
    std::vector<std::string> statements = Beginning(sql.Texts(), "update ");
    std::sort(statements.begin(), statements.end());
    std::vector<std::string> expected = {Marking("CUSTOMER", "3, 7, 12"), Marking("ORDER_HEAD", "1, 201")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(statements, expected);
    EXPECT_EQ(Unmarked("ORDER_HEAD"), Joined(2, 200));
}

// The event table gone: the flush at the 21st change fails and is its answer, the others wait until
// the reset, which fails the same way; once the table is back, the reset marks them all.
TEST_P(ErpDeltas, AFailedMarkingKeepsTheRefnumsForTheReset) {
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta();
    const std::vector<ORVObject> changes = Changes(*delta, "CUSTOMER");
    orvado::Connection admin = db->Connect();
    admin.Execute(u"alter table E_CUSTOMER rename to E_CUSTOMER_AWAY");
    SqlCapture sql;
    std::vector<std::string> answers;
    for (size_t i = 0; i < 25; ++i) {
        const ORVStatus deleted = delta->vDelete(changes[i]);
        answers.push_back(deleted.IsOk() ? "ok" : std::to_string(deleted.GetVal()));
    }
    std::vector<std::string> expected(25, "ok");
    expected[20] = "3016";
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(Beginning(sql.Texts(), "update ").size(), 1u);
    ORVPropertyCollection properties;
    EXPECT_TRUE(delta->vReset(properties).Is(3016));
    const auto& pending = static_cast<orverp::OleDBDelta&>(*delta).Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->second.size(), 25u);

    admin.Execute(u"alter table E_CUSTOMER_AWAY rename to E_CUSTOMER");
    const size_t before = Beginning(sql.Texts(), "update ").size();
    ASSERT_TRUE(delta->vReset(properties).IsOk());
    EXPECT_EQ(Beginning(sql.Texts(), "update ").size(), before + 2);
    EXPECT_EQ(Unmarked("CUSTOMER"), Joined(26, 100));
    EXPECT_TRUE(static_cast<orverp::OleDBDelta&>(*delta).Pending().empty());
}

// Two changes of one row (an insert and its update) both receive the row's items.
TEST_P(ErpDeltas, EveryChangeOfARowReceivesItsItems) {
    db->Connect().Execute(u"update ORDER_HEAD set STATUS = 'HELD' where ORDER_ID = 1");
    Open();
    ASSERT_TRUE(
        Class(Spelt("ORDER_HEAD"))->vAddVectorAttribute(u"LINES", u"ORDER_LINE", u"ORDER_ID", u"").IsOk());
    KXSmartPtr<ORVDelta> delta = NewDelta();
    ORVIterator it = Class(Spelt("ORDER_HEAD"))->GetIterator(*delta, u"ORDER_ID = 1", u"GI_REFNUM", 10);
    std::vector<size_t> lines;
    for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
        const ORVObject row = it.GetObject().GetData(u"current").AsObject();
        const ORVData items = row.GetData(u"LINES", 0, 0xFFFFFFFF);
        lines.push_back(items.AsVector().size());
    }
    EXPECT_EQ(lines, (std::vector<size_t>{3, 3}));
}

namespace {

// Full reads while a delta lives: the events a read sees are marked by vFlushObjects.
class ErpFullReads : public ErpDeltas {
protected:
    // Reads the class's rows to their end.
    static void ReadAll(ORVClass& owner, const KXString& condition) {
        ORVIterator it = owner.GetIterator(condition, KXString(), 100);
        ORVStatus step = it.GetNext();
        for (; step.IsOk(); step = it.GetNext()) {
        }
        EXPECT_TRUE(step.Is(3051)) << AllText(step);
    }
};

}  // namespace

// Inside the condition an insert, an update and a delete, outside it an update, and an insert after
// the read began: the read's insert and update alone are marked.
TEST_P(ErpFullReads, AFullReadMarksTheEventsItSawAndNoOther) {
    orvado::Connection admin = db->Connect();
    admin.Execute(u"update E_CUSTOMER set tfr_status = 'T' where refnum not in (3, 7, 12, 20)");
    admin.Execute(u"update E_CUSTOMER set GI_EVENT_TYPE = 'U' where refnum in (7, 20)");
    admin.Execute(u"update E_CUSTOMER set GI_EVENT_TYPE = 'D' where refnum = 12");
    Open();
    orverp::OleDBClass* customer = Class(Spelt("CUSTOMER"));
    KXSmartPtr<ORVDelta> delta = NewDelta(ORVConnection::Resync);
    SqlCapture sql;
    {
        // One batch holds every row: the statement has ended when the ERP writes.
        ORVIterator it = customer->GetIterator(u"CUST_ID <= 12", KXString(), 100);
        ASSERT_TRUE(it.GetNext().IsOk());
        // The trigger's event comes after the read began.
        admin.Execute(u"insert into CUSTOMER (CUST_ID, NAME) values (0, 'Late')");
        while (it.GetNext().IsOk()) {
        }
    }
    EXPECT_EQ(Beginning(sql.Texts(), "select ").front(),
              "select GI_REFNUM, GI_EVENT_TYPE from N_" + Spelt("CUSTOMER") + " where CUST_ID <= 12");
    // Another condition's events are kept under it.
    ASSERT_TRUE(customer->FlushObjects(*delta, u"CUST_ID > 12").IsOk());
    EXPECT_TRUE(Beginning(sql.Texts(), "update ").empty());
    ASSERT_TRUE(customer->FlushObjects(*delta, u"CUST_ID <= 12").IsOk());
    EXPECT_EQ(Beginning(sql.Texts(), "update "), std::vector<std::string>{Marking("CUSTOMER", "3, 7")});
    const std::string late = Unmarked("CUSTOMER");
    EXPECT_EQ(late.rfind("12, 20, ", 0), 0u) << late;
    EXPECT_EQ(std::count(late.begin(), late.end(), ','), 2) << late;
    // Marked once: a second flush has nothing left.
    ASSERT_TRUE(customer->FlushObjects(*delta, u"CUST_ID <= 12").IsOk());
    EXPECT_EQ(Beginning(sql.Texts(), "update ").size(), 1u);

    // Without a delta a read runs its SELECT alone.
    delta = nullptr;
    const size_t selects = Beginning(sql.Texts(), "select ").size();
    ReadAll(*customer, u"CUST_ID <= 12");
    EXPECT_EQ(Beginning(sql.Texts(), "select ").size(), selects + 1);
}

// A read that fails before its end does not know which rows it saw: its events wait.
TEST_P(ErpFullReads, AFailedReadMarksNothing) {
    Open();
    orverp::OleDBClass* heads = Class(Spelt("ORDER_HEAD"));
    ASSERT_TRUE(heads->vAddVectorAttribute(u"LINES", u"ORDER_LINE", u"ORDER_ID", u"").IsOk());
    db->Connect().Execute(u"drop view R_ORDER_LINE");
    KXSmartPtr<ORVDelta> delta = NewDelta(ORVConnection::Resync);
    ORVIterator it = heads->GetIterator(KXString(), KXString(), 100);
    EXPECT_TRUE(it.GetNext().Is(3016));
    SqlCapture sql;
    ASSERT_TRUE(heads->FlushObjects(*delta, KXString()).IsOk());
    EXPECT_TRUE(Beginning(sql.Texts(), "update ").empty());
    EXPECT_EQ(Unmarked("ORDER_HEAD"), Joined(1, 200));
}

TEST_P(ErpFullReads, ManyEventsAreMarkedAThousandAStatement) {
    MakeFixture(*db, {"--customers", "2500", "--orders", "1"});
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta(ORVConnection::Resync);
    ReadAll(*Class(Spelt("CUSTOMER")), KXString());
    SqlCapture sql;
    ASSERT_TRUE(Class(Spelt("CUSTOMER"))->FlushObjects(*delta, KXString()).IsOk());
    EXPECT_EQ(Beginning(sql.Texts(), "update "),
              (std::vector<std::string>{Marking("CUSTOMER", Joined(1, 1000)),
                                        Marking("CUSTOMER", Joined(1001, 2000)),
                                        Marking("CUSTOMER", Joined(2001, 2500))}));
    EXPECT_EQ(Unmarked("CUSTOMER"), "");
}

// No read, and the ERP's open orders: nothing to mark. A marking that fails is the answer.
TEST_P(ErpFullReads, NothingReadOrOpenOrdersMarkNothing) {
    Open();
    KXSmartPtr<ORVDelta> delta = NewDelta(ORVConnection::Resync);
    orverp::OleDBClass* openOrders = Class(Spelt("SFC_OPEN_ORDER"));
    SqlCapture sql;
    ASSERT_TRUE(Class(Spelt("CUSTOMER"))->FlushObjects(*delta, KXString()).IsOk());
    ReadAll(*openOrders, KXString());
    ASSERT_TRUE(openOrders->FlushObjects(*delta, KXString()).IsOk());
    EXPECT_TRUE(Beginning(sql.Texts(), "update ").empty());
    EXPECT_EQ(Beginning(sql.Texts(), "select ").size(), 1u);

    ReadAll(*Class(Spelt("CUSTOMER")), u"CUST_ID <= 5");
    db->Connect().Execute(u"alter table E_CUSTOMER rename to E_CUSTOMER_AWAY");
    EXPECT_TRUE(Class(Spelt("CUSTOMER"))->FlushObjects(*delta, u"CUST_ID <= 5").Is(3016));
    EXPECT_EQ(Class(Spelt("CUSTOMER"))->KeptEvents(u"CUST_ID <= 5")->size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Erp, ErpDeltas,
                         ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);
INSTANTIATE_TEST_SUITE_P(Erp, ErpFullReads, ::testing::Values(Db::SQLite, Db::Postgres), adotest::ParamName);
