// The statements the classes run: reads from their read source, counts from the same, saves into
// their tables, whose triggers record each write as an event.
#include <gtest/gtest.h>

#include "ErpTestDb.h"
#include "OleDBObject.h"
#include "model/ORVClass.h"
#include "model/ORVDelta.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"

using namespace erptest;
using adotest::Db;

namespace {

// The names of the fixture's statements as the database spells its catalogue: PostgreSQL folded them.
std::string Columns(const adotest::TestDatabase& db, const char* names) {
    return Spelt(db, names);
}

int64_t Count(orvado::Connection& conn, const std::u16string& sql) {
    orvado::Recordset rs = conn.Execute(sql);
    return rs[0].GetValue().AsInt();
}

}  // namespace

TEST_P(ErpTest, AReadRunsItsStatementOnTheReadSourceAndWalksItsRows) {
    Open();
    orverp::OleDBClass* customer = Class(Spelt("CUSTOMER"));
    const std::string select = "select " + Columns(*db, "CUST_ID, NAME, CITY, CREDIT, NOTE, CHANGED, GI_REFNUM") +
                               " from R_" + Spelt("CUSTOMER") + " where CUST_ID between 6 and 8 order by CUST_ID desc";
    SqlCapture sql;
    ORVIterator it = customer->GetIterator(u"CUST_ID between 6 and 8", u"CUST_ID desc", 2);
    ASSERT_TRUE(it.IsValid()) << AllText(ORVAdapter::gGetError(true));
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int64_t> ids;
        ORVStatus step = it.GetNext();
        for (; step.IsOk(); step = it.GetNext()) {
            const ORVObject row = it.GetObject();
            ids.push_back(row.GetData(0u).AsInteger64());
            // GI_REFNUM is the row's one event: its load.
            EXPECT_EQ(row.GetData(6u).GetType(), ORV::Integer);
            if (ids.back() == 7) {
                // A NULL is Null, whatever its type.
                EXPECT_EQ(row.GetData(4u).GetType(), ORV::Null);
                EXPECT_EQ(U8(row.GetData(1u).AsString()), "Customer 7");
            }
        }
        EXPECT_TRUE(step.Is(3051)) << TextOf(step);
        EXPECT_EQ(ids, (std::vector<int64_t>{8, 7, 6})) << pass;
    }
    // The statement again after the end.
    const std::vector<std::string> texts = sql.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), select), 2) << (texts.empty() ? "" : texts.front());

    // Classes without a read view read themselves; so do prefixed names.
    for (const char* name : {"Q_ABC", "CURRENCY"}) {
        ORVIterator own = Class(Spelt(name))->GetIterator(0);
        ASSERT_TRUE(own.GetNext().IsOk()) << name;
        EXPECT_TRUE(sql.Saw("select " + Columns(*db, std::string(name) == "Q_ABC" ? "ABC_ID, LABEL" : "CODE, NAME, RATE") +
                            " from " + Spelt(name)))
            << name;
    }
    // No locked reads.
    ORVAdapter::gGetError(true);
    EXPECT_FALSE(customer->vGetIterator(KXString(), KXString(), 10, true).IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3011));
}

TEST_P(ErpTest, ACountCountsTheRowsTheReadSees) {
    Open();
    // A row of the base table without its last event is no row of the read view.
    db->Connect().Execute(u"delete from U_CUSTOMER where CUST_ID = 100");
    orverp::OleDBClass* customer = Class(Spelt("CUSTOMER"));
    EXPECT_FALSE(customer->vHasFastCountSupport());
    SqlCapture sql;
    EXPECT_EQ(customer->vGetCount(KXString()), 99);
    EXPECT_TRUE(sql.Saw("select count(*) from R_" + Spelt("CUSTOMER")));
    // The condition may name the read view's own columns.
    EXPECT_EQ(customer->vGetCount(u"GI_REFNUM > 2"), 97);
    EXPECT_TRUE(sql.Saw("select count(*) from R_" + Spelt("CUSTOMER") + " where GI_REFNUM > 2"));
    EXPECT_EQ(Class(Spelt("CURRENCY"))->vGetCount(KXString()), 3);
    EXPECT_TRUE(sql.Saw("select count(*) from " + Spelt("CURRENCY")));

    ORVAdapter::gGetError(true);
    EXPECT_EQ(customer->vGetCount(u"NO_SUCH_COLUMN = 1"), -1);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3016));
}

TEST_P(ErpTest, SavesWriteTheTableAndItsTriggersRecordTheEvents) {
    Open();
    orverp::OleDBClass* customer = Class(Spelt("CUSTOMER"));
    const KXString key[] = {KXString(orvado::FromUtf8(Spelt("CUST_ID")))};
    ASSERT_TRUE(customer->AddKey(u"PK", key, 1).IsOk());
    orvado::Connection conn = db->Connect();
    SqlCapture sql;

    ORVObject added = customer->NewObject();
    added.SetData(0u, ORVData(1000));
    added.SetData(1u, ORVData(u"Newcomer"));
    added.SetData(2u, ORVData(u"Cork"));
    ORVStatus saved = added.Save();
    ASSERT_TRUE(saved.IsOk()) << AllText(saved);
    EXPECT_TRUE(sql.Saw("insert into " + Spelt("CUSTOMER") + " (" + Columns(*db, "CUST_ID, NAME, CITY") +
                        ") values (1000, 'Newcomer', 'Cork')"));

    ORVObject found = customer->GetObject(0, ORVData(9));
    ASSERT_TRUE(found.IsValid()) << AllText(ORVAdapter::gGetError(true));
    found.SetData(1u, ORVData(u"O'Hara"));
    saved = found.Save();
    ASSERT_TRUE(saved.IsOk()) << AllText(saved);
    EXPECT_TRUE(sql.Saw("update " + Spelt("CUSTOMER") + " set " + Spelt("NAME") + " = 'O''Hara' where " +
                        Spelt("CUST_ID") + " = 9"));
    // Nothing modified: nothing written.
    const size_t sent = sql.Texts().size();
    saved = found.Save();
    EXPECT_TRUE(saved.IsWarning() && saved.Is(3064)) << TextOf(saved);
    EXPECT_EQ(sql.Texts().size(), sent);

    // Each write is an event of its row, not yet transferred.
    orvado::Recordset events = conn.Execute(
        u"select CUST_ID, GI_EVENT_TYPE, NAME, tfr_status from E_CUSTOMER where refnum > 100 order by refnum");
    std::vector<std::string> seen;
    for (; !events.Eof(); events.MoveNext()) {
        seen.push_back(adotest::Text(events[0].GetValue()) + adotest::Text(events[1].GetValue()) + " " +
                       adotest::Text(events[2].GetValue()) + " " + adotest::Text(events[3].GetValue()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1000I Newcomer N", "9U O'Hara N"}));
    EXPECT_EQ(Count(conn, u"select GI_REFNUM from U_CUSTOMER where CUST_ID = 9"), 102);

    // A class without a key cannot say which row an existing object is.
    ORVIterator heads = Class(Spelt("ORDER_HEAD"))->GetIterator(1);
    ASSERT_TRUE(heads.GetNext().IsOk());
    ORVObject head = heads.GetObject();
    head.SetData(3u, ORVData(u"HELD"));
    EXPECT_TRUE(head.Save().Is(3060));
}

// A field that cannot become its attribute's value fails its row, and the next is read.
TEST(ErpReads, ARowThatCannotBeReadFailsAlone) {
    adotest::TestDatabase file(Db::SQLite);
    MakeFixture(file, {"--customers", "3", "--orders", "1"});
    file.Connect().Execute(u"update CUSTOMER set CREDIT = 'lots' where CUST_ID = 2");
    AdapterRef<orverp::OleDBAdapter> ref;
    KXSmartPtr<ORVPropertyCollection> given = ErpProperties(file);
    KXSmartPtr<ORVConnection> c = ref.adapter->vNewConnection(u"c", *given);
    ASSERT_TRUE(c->IsValid()) << AllText(ORVAdapter::gGetError(true));
    ORVIterator it = c->GetClassP(u"CUSTOMER")->GetIterator(KXString(), u"CUST_ID", 10);
    std::vector<std::string> steps;
    for (ORVStatus step = it.GetNext(); !step.Is(3051); step = it.GetNext()) {
        steps.push_back(step.IsOk() ? std::to_string(it.GetObject().GetData(0u).AsInteger()) : std::to_string(step.GetVal()));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"1", "3049", "3"}));
    c->Close();
}

// Oracle's long texts, shown as the statements would write them: no Oracle runs here.
TEST(ErpSaves, AnOracleTextBeyondItsLiteralIsAppendedWholeInPieces) {
    const orvoledb::OleDBSqlForm oracle{orvoledb::OleDBProviderKind::Oracle};
    const orvoledb::OleDBSqlForm other{orvoledb::OleDBProviderKind::Other, orvado::DialectKind::PostgreSQL};
    const auto text = [](size_t length, char16_t c = u'a') { return ORVData(KXString(std::u16string(length, c))); };
    // 1997 characters and two quotes: a literal of 1999, written in the statement.
    EXPECT_FALSE(orvoledb::OleDBIsLongText(oracle, text(1997)));
    EXPECT_TRUE(orvoledb::OleDBIsLongText(oracle, text(1998)));
    // Doubled quotes count.
    EXPECT_TRUE(orvoledb::OleDBIsLongText(oracle, text(1000, u'\'')));
    EXPECT_FALSE(orvoledb::OleDBIsLongText(other, text(70000)));
    EXPECT_FALSE(orvoledb::OleDBIsLongText(oracle, ORVData(12345)));
    EXPECT_EQ(U8(orvoledb::OleDBLongTextSelect(u"CUSTOMER", {u"NOTE"}, u"CUST_ID = 9")),
              "select NOTE from CUSTOMER where CUST_ID = 9");
    // The whole text, in pieces of 65535: nothing is left behind a warning.
    const std::u16string long65536(65536, u'x');
    const std::vector<std::u16string_view> pieces = orvoledb::OleDBChunks(long65536);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 65535u);
    EXPECT_EQ(pieces[1].size(), 1u);
    EXPECT_EQ(orvoledb::OleDBChunks(std::u16string(65535, u'x')).size(), 1u);
}

// What the adapter, its connections and its classes answer that the database adapter's answer
// otherwise.
TEST_P(ErpTest, CapabilitiesOfTheAdapterItsConnectionsAndClasses) {
    Open();
    EXPECT_TRUE(ref.adapter->vHasDeltaSupport());
    EXPECT_FALSE(ref.adapter->vHasObjectCrcSupport());
    EXPECT_TRUE(ref.adapter->vIsReadable() && ref.adapter->vIsWritable() && ref.adapter->vHasBatchSupport() &&
                ref.adapter->vHasViewSupport());
    std::vector<KXString> services;
    EXPECT_TRUE(c->vListService(services).Is(3011));
    EXPECT_FALSE(c->vInstallLock(u"CUSTOMER", u"CUST_ID = 1"));
    ORVPropertyCollection deltaProperties;
    for (const auto context : {ORVConnection::NetChange, ORVConnection::Resync}) {
        KXSmartPtr<ORVDelta> delta(c->vGetDelta(deltaProperties, context));
        ASSERT_FALSE(delta.IsNull());
        EXPECT_TRUE(delta->vHasDeleteSupport());
        EXPECT_TRUE(delta->vDeleteAll().Is(3011));
    }

    orverp::OleDBClass* customer = Class(Spelt("CUSTOMER"));
    EXPECT_TRUE(customer->vHasDeltaSupport());
    EXPECT_FALSE(customer->vHasFastCountSupport());
    EXPECT_FALSE(customer->vHasPerformantCustomIteratorSupport());
    EXPECT_TRUE(customer->vIsReadable() && customer->vIsWritable() && customer->vHasIteratorSupport() &&
                customer->vHasOrderBySupport() && customer->vHasFilterSupport());
    // Lists of keys are looked up one by one.
    const KXString key[] = {KXString(orvado::FromUtf8(Spelt("CUST_ID")))};
    ASSERT_TRUE(customer->AddKey(u"PK", key, 1).IsOk());
    ORVIterator byKeys = customer->GetIterator(0, {{ORVData(3)}, {ORVData(999)}, {ORVData(5)}}, 10);
    std::vector<std::string> found;
    for (ORVStatus step = byKeys.GetNext(); step.IsOk(); step = byKeys.GetNext()) {
        const ORVObject object = byKeys.GetObject();
        found.push_back(object.IsValid() ? std::to_string(object.GetData(0u).AsInteger()) : "none");
    }
    EXPECT_EQ(found, (std::vector<std::string>{"3", "none", "5"}));
}
