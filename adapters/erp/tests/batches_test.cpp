// Reads in batches and the vector attributes filled for each batch: the statements each step runs,
// the lists of key values, which parent receives which items, and how a vector reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "ErpTestDb.h"
#include "erp/OleDBIterator.h"
#include "erp/OleDBVector.h"
#include "model/ORVClass.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"
#include "model/ORVVector.h"

using namespace erptest;
using adotest::Db;

namespace {

// Passed as the count of GetData: being non-zero, it makes OleDBObject::vGetData give the items
// from the start index to the end.
constexpr uint32_t kWhole = 0xFFFFFFFF;

// The SELECTs among the texts sent, in order.
std::vector<std::string> Selects(const std::vector<std::string>& texts) {
    std::vector<std::string> selects;
    // rfind from position 0 can match only at the start, so it serves as a prefix test.
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(selects),
                 [](const std::string& text) { return text.rfind("select ", 0) == 0; });
    return selects;
}

// A vector attribute's items, each by the attribute `of` its items.
std::vector<std::string> Items(const ORVObject& parent, const KXString& vector, const KXString& of) {
    std::vector<std::string> ids;
    // Kept in a local because the loop walks a reference to the vector inside it.
    const ORVData items = parent.GetData(vector, 0, kWhole);
    for (const ORVObject& item : items.AsVector()) {
        ids.push_back(U8(item.GetData(of).AsString(u"null")));
    }
    return ids;
}

class ErpBatches : public ErpTest {
protected:
    // ORDER_HEAD with the vector LINES of its ORDER_LINE rows.
    orverp::OleDBClass* Heads() {
        orverp::OleDBClass* heads = Class(Spelt("ORDER_HEAD"));
        // The key pair is ORDER_ID on both sides, so the loader reads the lines by lists of order
        // numbers.
        const ORVStatus added = heads->vAddVectorAttribute(u"LINES", u"ORDER_LINE", u"ORDER_ID", u"ORDER_ID");
        EXPECT_TRUE(added.IsOk()) << AllText(added);
        return heads;
    }
    // The columns are spelt as the catalogue has them, while the condition and the order appear
    // just as the test wrote them, in capitals on every database.
    std::string HeadsSelect() const {
        return "select " + Spelt("ORDER_ID, CUST_ID, ORDERED, STATUS, GI_REFNUM") + " from R_" +
               Spelt("ORDER_HEAD") + " where ORDER_ID <= 7 order by ORDER_ID";
    }
    // The key's name is spelt by the database here, unlike in HeadsSelect, because the loader
    // takes it from the item class's attribute and not from the caller's text.
    std::string LinesSelect(const std::string& values) const {
        return "select " + Spelt("LINE_ID, ORDER_ID, ITEM, QTY, PRICE, GI_REFNUM") + " from R_" +
               Spelt("ORDER_LINE") + " where " + Spelt("ORDER_ID") + " in (" + values + ")";
    }
};

}  // namespace

// Batch size 3 over 7 rows: one SELECT, the lines of each batch with one statement after steps 1, 4
// and 7, 3051 at step 8, and the SELECT again at step 9.
TEST_P(ErpBatches, EachBatchLoadsItsVectorsWithOneStatement) {
    Open();
    orverp::OleDBClass* heads = Heads();
    SqlCapture sql;
    ORVIterator it = heads->GetIterator(u"ORDER_ID <= 7", u"ORDER_ID", 3);
    std::vector<std::vector<std::string>> sent;
    std::vector<std::string> steps;
    size_t seen = 0;
    for (int step = 1; step <= 9; ++step) {
        const ORVStatus read = it.GetNext();
        const std::vector<std::string> selects = Selects(sql.Texts());
        // Keeps only the SELECTs added since the step before; `seen` counts those already assigned
        // to a step.
        sent.emplace_back(selects.begin() + static_cast<ptrdiff_t>(seen), selects.end());
        seen = selects.size();
        if (!read.IsOk()) {
            steps.push_back(std::to_string(read.GetVal()));
            continue;
        }
        const ORVObject head = it.GetObject();
        const int64_t id = head.GetData(0u).AsInteger64();
        steps.push_back(std::to_string(id));
        std::vector<std::string> lines = Items(head, u"LINES", u"LINE_ID");
        // The vector statement has no order by, so the lines are sorted here, and by number, since
        // as text "10" would come before "9".
        std::sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
        EXPECT_EQ(lines, (std::vector<std::string>{std::to_string(3 * id - 2), std::to_string(3 * id - 1),
                                                   std::to_string(3 * id)}))
            << step;
        // The iterator reads the current object whole too.
        EXPECT_EQ(it.GetData(u"LINES").AsVector().size(), 3u);
    }
    // The end at step 8 closes the reader, so step 9 opens a new one and begins with order 1
    // again.
    EXPECT_EQ(steps, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "3051", "1"}));
    // Steps within a batch send nothing. The third batch holds one row, so its list has one value,
    // and step 8 finds that batch used up without a further statement.
    const std::vector<std::vector<std::string>> expected = {{HeadsSelect(), LinesSelect("'1', '2', '3'")},
                                                            {},
                                                            {},
                                                            {LinesSelect("'4', '5', '6'")},
                                                            {},
                                                            {},
                                                            {LinesSelect("'7'")},
                                                            {},
                                                            {HeadsSelect(), LinesSelect("'1', '2', '3'")}};
    EXPECT_EQ(sent, expected);
}

TEST_P(ErpBatches, BatchSizeZeroReadsOneRowAStep) {
    Open();
    orverp::OleDBClass* heads = Heads();
    SqlCapture sql;
    // The iterator's constructor turns the 0 into a batch of one row.
    ORVIterator it = heads->GetIterator(u"ORDER_ID <= 3", u"ORDER_ID", 0);
    int rows = 0;
    for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
        ++rows;
        // With one row to a batch, the newest SELECT after each step is the one for that row's
        // lines.
        EXPECT_EQ(Selects(sql.Texts()).back(), LinesSelect("'" + std::to_string(rows) + "'"));
    }
    EXPECT_EQ(rows, 3);
    // One SELECT for the heads and three for their lines; the step that finds the end has an empty
    // batch and loads no vectors.
    EXPECT_EQ(Selects(sql.Texts()).size(), 4u);
}

// A class whose columns the catalogue does not show has no read statement.
TEST_P(ErpBatches, AClassWithoutColumnsIsAFatal3005) {
    db->Connect().Execute(u"create view N_LONELY as select CUST_ID from CUSTOMER");
    Open();
    orverp::OleDBClass* lonely = Class(Spelt("LONELY"));
    ASSERT_NE(lonely, nullptr);
    // Made directly rather than by GetIterator, so the answer comes from the iterator's own check
    // in Open.
    ORVIterator it(new orverp::OleDBIterator(*lonely, KXString(), KXString(), 10));
    const ORVStatus step = it.GetNext();
    EXPECT_TRUE(step.IsFatal() && step.Is(3005)) << AllText(step);
    // The class name is an argument of the message, so the text tells which class has no columns.
    EXPECT_NE(TextOf(step).find(Spelt("LONELY")), std::string::npos) << TextOf(step);
    // Open also adds the status to the accumulated error, besides returning it.
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3005));
}

// Errors of the statement, of the vector statement and of an item row end the walk with their status.
TEST_P(ErpBatches, AFailingStatementIsTheStepsAnswer) {
    Open();
    orverp::OleDBClass* heads = Heads();
    ORVIterator bad = heads->GetIterator(u"NO_SUCH_COLUMN = 1", KXString(), 10);
    // The heads' own statement fails here, before any vector is loaded, and its status comes back
    // unchanged.
    EXPECT_TRUE(bad.GetNext().Is(3016));

    // The lines' read view gone: the vector statement fails.
    orvado::Connection admin = db->Connect();
    // Dropped while the connection is open: the class and its vector attribute are already known,
    // so the heads still read well and only the statement for the lines fails.
    admin.Execute(u"drop view R_ORDER_LINE");
    ORVIterator it = heads->GetIterator(u"ORDER_ID <= 2", KXString(), 10);
    const ORVStatus step = it.GetNext();
    // The loader returns a failed statement's status as it is; 3009 is for items that cannot be
    // read and for a thrown status.
    EXPECT_TRUE(step.IsError() && step.Is(3016)) << AllText(step);
    EXPECT_FALSE(step.Is(3049));
    // The head had been read, but vGetNext cleared the current object first and dropped the batch
    // when it failed.
    EXPECT_FALSE(it.GetObject().IsValid());
}

TEST(ErpVectors, AnItemRowThatCannotBeReadFailsTheBatchWith3009) {
    adotest::TestDatabase file(Db::SQLite);
    MakeFixture(file, {"--customers", "2", "--orders", "2", "--lines", "2"});
    // SQLite stores a text in a numeric column where PostgreSQL would refuse it, so this test runs
    // on SQLite alone.
    file.Connect().Execute(u"update ORDER_LINE set PRICE = 'lots' where LINE_ID = 3");
    AdapterRef<orverp::OleDBAdapter> ref;
    KXSmartPtr<ORVPropertyCollection> given = ErpProperties(file);
    KXSmartPtr<ORVConnection> c = ref.adapter->vNewConnection(u"c", *given);
    ASSERT_TRUE(c->IsValid()) << AllText(ORVAdapter::gGetError(true));
    ORVClass* heads = c->GetClassP(u"ORDER_HEAD");
    // With the child name left empty, the parent's name serves for both sides of the key.
    ASSERT_TRUE(heads->vAddVectorAttribute(u"LINES", u"ORDER_LINE", u"ORDER_ID", u"").IsOk());
    ORVIterator it = heads->GetIterator(KXString(), u"ORDER_ID", 10);
    // The first step already fails, because the vectors of the whole batch are loaded before any
    // of its rows is handed out.
    const ORVStatus step = it.GetNext();
    // An error that ends the reading, not a failed object that a transfer would step over.
    EXPECT_TRUE(step.IsError() && step.Is(3009)) << AllText(step);
    EXPECT_FALSE(step.Is(3049));
    // The bad value comes from the row's own status, which the loader adds beneath 3009 and
    // AllText reads through the member's context.
    EXPECT_NE(AllText(step).find("lots"), std::string::npos) << AllText(step);
    EXPECT_EQ(U8(step.GetMsg()), "The vector attributes of a batch could not be loaded.");
    // No ErpTest fixture stands behind this test, so no TearDown closes the connection.
    c->Close();
}

INSTANTIATE_TEST_SUITE_P(Erp, ErpBatches,
                         ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);

namespace {

// Parents of a key GRP and their items, in tables of their own.
class ErpLists : public ErpTest {
protected:
    // The base SetUp has to run first, as it makes the database. The tables are there before a
    // test calls Open.
    void SetUp() override {
        ErpTest::SetUp();
        orvado::Connection admin = db->Connect();
        admin.Execute(u"create table PARENT (ID integer not null primary key, GRP varchar(10))");
        admin.Execute(u"create table ITEM (ID integer not null primary key, GRP varchar(10))");
    }
    // The tests add the vector attribute through one call and iterate through another, so each
    // call must find the same class object.
    ORVClass* Parents() { return Class(Spelt("PARENT")); }
};

}  // namespace

TEST_P(ErpLists, EachValueOnceQuotedAndTheItemsToEveryParentOfIt) {
    orvado::Connection admin = db->Connect();
    // Parents 1 and 3 share a key, 2 has a quote in its key and 4 has none. Of the items, 11, 15
    // and 16 match no parent.
    admin.Execute(u"insert into PARENT values (1, 'g1'), (2, 'O''Hara'), (3, 'g1'), (4, null), (5, 'a:b')");
    admin.Execute(
        u"insert into ITEM values (10, 'g1'), (11, ''''), (12, 'a:b'), (13, 'g1'), (14, 'O''Hara'), "
        u"(15, 'a'), (16, null)");
    Open();
    ASSERT_TRUE(Parents()
                    ->vAddVectorAttribute(u"ITEMS", KXString(orvado::FromUtf8(Spelt("ITEM"))), u"GRP", u"GRP")
                    .IsOk());
    SqlCapture sql;
    ORVIterator it = Parents()->GetIterator(KXString(), u"ID", 100);
    std::vector<std::vector<std::string>> items;
    for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
        items.push_back(Items(it.GetObject(), u"ITEMS", u"ID"));
    }
    // Both parents of g1 receive the same two items. Parent 4 has a null key, so its vector is
    // empty, though the null item 16 exists.
    const std::vector<std::vector<std::string>> expected = {{"10", "13"}, {"14"}, {"10", "13"}, {}, {"12"}};
    EXPECT_EQ(items, expected);
    // The values stand in the order in which the parents first hold them, with g1 once, the null
    // left out and the quote doubled.
    EXPECT_EQ(Selects(sql.Texts()).back(), "select " + Spelt("ID, GRP") + " from " + Spelt("ITEM") +
                                               " where " + Spelt("GRP") + " in ('g1', 'O''Hara', 'a:b')");
}

TEST_P(ErpLists, WithoutKeyNamesEveryParentGetsEveryItem) {
    orvado::Connection admin = db->Connect();
    // Parent 2 has a null GRP to show that no key is looked at when the attribute has no pair.
    admin.Execute(u"insert into PARENT values (1, 'x'), (2, null)");
    admin.Execute(u"insert into ITEM values (10, 'a'), (11, 'b')");
    Open();
    // Two empty names make FindKeyPair succeed without a pair, which sends the loader through
    // LoadAll.
    ASSERT_TRUE(
        Parents()->vAddVectorAttribute(u"ALL", KXString(orvado::FromUtf8(Spelt("ITEM"))), u"", u"").IsOk());
    SqlCapture sql;
    ORVIterator it = Parents()->GetIterator(KXString(), u"ID", 100);
    for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
        std::vector<std::string> ids = Items(it.GetObject(), u"ALL", u"ID");
        // Sorting as text is enough here because both numbers have two digits.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"10", "11"}));
    }
    // LoadAll passes an empty condition, so the statement has no where clause.
    EXPECT_EQ(Selects(sql.Texts()).back(), "select " + Spelt("ID, GRP") + " from " + Spelt("ITEM"));
}

// Oracle takes at most 1000 values in a list: a batch of 2,500 values reads in three statements.
TEST_P(ErpLists, ABatchOfManyValuesReadsThemAThousandAtATime) {
    orvado::Connection admin = db->Connect();
    // Makes the 2,500 distinct keys v1 to v2500, so that no value is folded into another and the
    // lists reach their full length.
    admin.Execute(
        u"insert into PARENT (ID, GRP) with recursive n(i) as (select 1 union all select i + 1 from n "
        u"where i < 2500) select i, 'v' || i from n");
    // One item for each parent, under the same key.
    admin.Execute(u"insert into ITEM (ID, GRP) select ID, GRP from PARENT");
    Open();
    ASSERT_TRUE(Parents()
                    ->vAddVectorAttribute(u"ITEMS", KXString(orvado::FromUtf8(Spelt("ITEM"))), u"GRP", u"")
                    .IsOk());
    SqlCapture sql;
    // The batch has to take all the parents at once: lists are built for each batch, so a smaller
    // one would shorten them.
    ORVIterator it = Parents()->GetIterator(KXString(), u"ID", 2500);
    int rows = 0;
    for (ORVStatus step = it.GetNext(); step.IsOk(); step = it.GetNext()) {
        const ORVObject parent = it.GetObject();
        // ASSERT and not EXPECT, so that a wrong distribution stops at the first parent instead of
        // being reported for thousands.
        ASSERT_EQ(Items(parent, u"ITEMS", u"GRP"),
                  std::vector<std::string>{U8(parent.GetData(1u).AsString())});
        ++rows;
    }
    EXPECT_EQ(rows, 2500);
    std::vector<size_t> values;
    for (const std::string& select : Selects(sql.Texts())) {
        // The parents' own SELECT has no list and is passed over. A list has one value more than
        // it has commas, and no value here contains one.
        if (const size_t list = select.find(" in ("); list != std::string::npos) {
            values.push_back(static_cast<size_t>(std::count(select.begin() + static_cast<ptrdiff_t>(list),
                                                            select.end(), ',')) +
                             1);
        }
    }
    EXPECT_EQ(values, (std::vector<size_t>{1000, 1000, 500}));
}

INSTANTIATE_TEST_SUITE_P(Erp, ErpLists, ::testing::Values(Db::SQLite, Db::Postgres), adotest::ParamName);

// Adding vector attributes: what is refused, and what the accumulated error keeps.
TEST_P(ErpBatches, AVectorAttributeIsRefusedForAMissingNameClassOrKey) {
    Open();
    orverp::OleDBClass* heads = Heads();
    // Counted after Heads has added LINES, so the refusals below must leave exactly this number.
    const uint32_t attributes = heads->GetNbAttribute();
    // An unrelated error is put in place first, to show that refusing an attribute neither clears
    // nor replaces it.
    ORVAdapter::gAddError(ORVErrorAt(__FILE__, __LINE__, 3030));
    const KXString orderLine(orvado::FromUtf8(Spelt("ORDER_LINE")));
    // Differs from LINES only in case and still counts as a name already taken.
    EXPECT_TRUE(heads->vAddVectorAttribute(u"lines", orderLine, u"ORDER_ID", u"").Is(3044));
    const ORVStatus noClass = heads->vAddVectorAttribute(u"MORE", u"ORDER_LNE", u"ORDER_ID", u"");
    EXPECT_TRUE(noClass.Is(3005));
    EXPECT_NE(TextOf(noClass).find("ORDER_LNE"), std::string::npos) << TextOf(noClass);
    // A wrong parent name, a wrong child name, and a child that is an attribute of ORDER_HEAD but
    // not of ORDER_LINE, where the child name is looked up.
    for (const auto& [parent, child, named] :
         {std::tuple{u"ORDR_ID", u"ORDER_ID", "ORDR_ID"}, std::tuple{u"ORDER_ID", u"ORDR_ID", "ORDR_ID"},
          std::tuple{u"ORDER_ID", u"LINES", "LINES"}}) {
        const ORVStatus refused = heads->vAddVectorAttribute(u"MORE", orderLine, parent, child);
        EXPECT_TRUE(refused.Is(3071)) << named;
        EXPECT_NE(TextOf(refused).find(named), std::string::npos) << TextOf(refused);
    }
    EXPECT_EQ(heads->GetNbAttribute(), attributes);
    // The unrelated error is still there for its caller.
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3030));

    // The vector attribute itself.
    const auto* lines = dynamic_cast<const orverp::OleDBVector*>(heads->GetAttributeP(u"LINES"));
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->GetType(), ORV::ORVVector);
    // The last attribute added has the last index, as LINES came after the columns.
    EXPECT_EQ(lines->Index(), attributes - 1);
    // The same pointer, not just an equal class: the attribute refers to the class object that the
    // connection hands out.
    EXPECT_EQ(lines->vGetRelatedClassP(), Class(Spelt("ORDER_LINE")));
    EXPECT_TRUE(lines->vIsReadable());
    EXPECT_FALSE(lines->vIsWritable());
    EXPECT_TRUE(const_cast<orverp::OleDBVector*>(lines)->vAddVectorCondition(u"A", u"B").Is(3011));
    // LINES has its pair from Heads already, and AddKeyPair takes no second one.
    EXPECT_TRUE(const_cast<orverp::OleDBVector*>(lines)->AddKeyPair(u"ORDER_ID", u"").Is(3011));
    // It is set by the reads alone.
    ORVIterator it = heads->GetIterator(u"ORDER_ID = 1", KXString(), 1);
    ASSERT_TRUE(it.GetNext().IsOk());
    ORVObject head = it.GetObject();
    // The object comes from a successful read, so the refusal is due to the attribute's type and
    // not to an invalid object.
    const ORVStatus set = head.SetData(u"LINES", ORVData(new ORVVector, ORV::TakeOwnership));
    EXPECT_TRUE(set.IsError());
    EXPECT_EQ(U8(set.GetMsg()),
              "A vector attribute holds the items the ERP's rows give it: it cannot be set.");
}

// How a vector reads: from a start on, whole, and empty.
TEST_P(ErpBatches, AVectorReadsFromItsStartAndAnEmptyOneAddsNoError) {
    orvado::Connection admin = db->Connect();
    // Order 1 grows from three lines to five and order 2 loses all of its own, which gives a
    // vector to cut and an empty one.
    admin.Execute(
        u"insert into ORDER_LINE (LINE_ID, ORDER_ID, ITEM, QTY, PRICE) values (1001, 1, 'x', 1, 1), "
        u"(1002, 1, 'y', 1, 1)");
    admin.Execute(u"delete from ORDER_LINE where ORDER_ID = 2");
    Open();
    orverp::OleDBClass* heads = Heads();
    const uint32_t lines = heads->GetAttributeP(u"LINES")->GetOrder();
    ORVIterator it = heads->GetIterator(u"ORDER_ID <= 2", u"ORDER_ID", 10);
    ASSERT_TRUE(it.GetNext().IsOk());
    const ORVObject first = it.GetObject();
    std::vector<std::string> ids;
    const ORVData fromTwo = first.GetData(lines, 2, kWhole);
    for (const ORVObject& line : fromTwo.AsVector()) {
        ids.push_back(U8(line.GetData(0u).AsString()));
    }
    std::vector<std::string> all = Items(first, u"LINES", u"LINE_ID");
    ASSERT_EQ(all.size(), 5u);
    // No sorting is needed: both reads go to the same loaded vector, so the one from 2 must equal
    // the whole without its first two items.
    EXPECT_EQ(ids, std::vector<std::string>(all.begin() + 2, all.end()));
    EXPECT_EQ(first.GetCount(lines), 5u);
    // Clears what came before, so that 3081 can only come from the next read.
    ORVAdapter::gGetError(true);
    // Start 5 is just past the last index, 4: the error is added, yet the whole vector comes back.
    EXPECT_EQ(first.GetData(lines, 5, kWhole).AsVector().size(), 5u);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3081));

    ASSERT_TRUE(it.GetNext().IsOk());
    const ORVObject second = it.GetObject();
    // Start 0 on an empty vector is not out of range, so it leaves no error behind.
    const ORVData empty = second.GetData(lines, 0, kWhole);
    EXPECT_EQ(empty.GetType(), ORV::ORVVector);
    EXPECT_TRUE(empty.AsVector().empty());
    EXPECT_EQ(second.GetCount(lines), 0u);
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
}

// The items' own vectors load level by level, the batch's being the first; a cycle ends after 8.
TEST_P(ErpBatches, TheItemsVectorsLoadDownToEightLevels) {
    Open();
    orverp::OleDBClass* heads = Heads();
    const KXString customer(orvado::FromUtf8(Spelt("CUSTOMER")));
    const KXString orderHead(orvado::FromUtf8(Spelt("ORDER_HEAD")));
    // ORDERS leads from a customer to the orders, and BUYER below leads back to the customer, so
    // the two attributes form a cycle that only the level limit ends.
    ASSERT_TRUE(Class(Spelt("CUSTOMER"))->vAddVectorAttribute(u"ORDERS", orderHead, u"CUST_ID", u"").IsOk());
    ASSERT_TRUE(heads->vAddVectorAttribute(u"BUYER", customer, u"CUST_ID", u"").IsOk());
    ORVIterator it = Class(Spelt("CUSTOMER"))->GetIterator(u"CUST_ID = 1", KXString(), 10);
    ASSERT_TRUE(it.GetNext().IsOk());
    // Customer, its orders, their buyer, ...: a customer at every odd level, orders at the even ones.
    ORVObject at = it.GetObject();
    int level = 1;
    for (;; ++level) {
        const KXString vector = level % 2 == 1 ? u"ORDERS" : u"BUYER";
        // Copied by value, since `at`, which holds the vector, is replaced at the end of the
        // round.
        const ORVVector items = at.GetData(vector, 0, kWhole).AsVector();
        if (items.empty()) {
            break;
        }
        if (level % 2 == 0) {
            // An order's lines come along at every level that reads orders.
            EXPECT_EQ(items.front().GetClassP(), Class(Spelt("CUSTOMER")));
        } else {
            // Customer 1 has two orders in the fixture, and every odd level reads them again.
            EXPECT_EQ(items.size(), 2u) << level;
            // The level is odd here. Orders read at level 7 get their lines at level 8, the last
            // that is loaded, so they still have three.
            EXPECT_EQ(Items(items.front(), u"LINES", u"ORDER_ID").size(), level < 8 ? 3u : 0u) << level;
        }
        at = items.front();
    }
    // The buyers read at level 8 are there, but their ORDERS would be level 9 and stay empty,
    // which ends the walk at 9.
    EXPECT_EQ(level, 9);
}
