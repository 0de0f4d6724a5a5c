// Classes by the ERP's naming scheme on the fixture database, native and through ODBC.
#include <gtest/gtest.h>

#include <algorithm>

#include "ErpTestDb.h"
#include "model/ORVClass.h"

using namespace erptest;
using adotest::Db;

namespace {

std::vector<std::string> AttributeNames(const ORVClass& owner) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        names.push_back(U8(owner.GetAttribute(i).GetName()));
    }
    return names;
}

std::vector<std::string> SpeltAll(const adotest::TestDatabase& db, std::vector<std::string> names) {
    for (std::string& name : names) {
        name = erptest::Spelt(db, name);
    }
    return names;
}

std::string Sorted(std::u16string letters) {
    std::sort(letters.begin(), letters.end());
    return U8(letters);
}

}  // namespace

TEST_P(ErpTest, ClassesFollowTheNamingScheme) {
    Open();
    std::vector<std::string> names;
    std::vector<ORVClass*> classes;
    c->vGetClassList(classes, ORV::cAllClasses);
    for (const ORVClass* found : classes) {
        names.push_back(U8(found->GetName()));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = SpeltAll(
        *db, {"CURRENCY", "CUSTOMER", "ORDER_HEAD", "ORDER_LINE", "PRICE_LIST", "Q_ABC", "SFC_OPEN_ORDER"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // The base table's columns, then the one its read view adds: each once.
    orverp::OleDBClass* customer = Class(Spelt("CUSTOMER"));
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(customer->vGetType(), ORV::cMainClass);
    EXPECT_EQ(AttributeNames(*customer),
              SpeltAll(*db, {"CUST_ID", "NAME", "CITY", "CREDIT", "NOTE", "CHANGED", "GI_REFNUM"}));
    EXPECT_EQ(customer->GetAttribute(3).GetType(), ORV::Float);
    EXPECT_EQ(customer->GetAttribute(5).GetType(), ORV::DateTime);
    EXPECT_EQ(customer->GetAttribute(6).GetType(), ORV::Integer);
    EXPECT_EQ(Sorted(customer->Companions()), "ENRU");

    // Companions without a base table: a view, with its read view's columns.
    orverp::OleDBClass* prices = Class(Spelt("PRICE_LIST"));
    ASSERT_NE(prices, nullptr);
    EXPECT_EQ(prices->vGetType(), ORV::cView);
    EXPECT_EQ(AttributeNames(*prices), SpeltAll(*db, {"ITEM", "PRICE", "GI_REFNUM"}));
    EXPECT_EQ(Sorted(prices->Companions()), "ENRU");

    EXPECT_EQ(AttributeNames(*Class(Spelt("Q_ABC"))), SpeltAll(*db, {"ABC_ID", "LABEL"}));
    EXPECT_EQ(Class(Spelt("CURRENCY"))->Companions(), u"");
    // Keys come from the configuration alone, and the classes take them.
    for (ORVClass* found : classes) {
        EXPECT_EQ(found->GetNbKey(), 0u) << U8(found->GetName());
        EXPECT_EQ(found->GetNbForeignKey(), 0u) << U8(found->GetName());
    }
    const KXString key[] = {u"CUST_ID"};
    EXPECT_TRUE(customer->AddKey(u"PK", key, 1).IsOk());
    // Names compare without regard to case.
    EXPECT_EQ(c->GetClassP(u"customer"), customer);
}

// A table of another schema of the database, here one beside the ERP's, gives no class.
TEST_P(ErpTest, AnotherSchemasTablesGiveNoClass) {
    if (Sqlite()) {
        GTEST_SKIP() << "SQLite has one schema";
    }
    const std::string other = db->Schema() + "_beside";
    orvado::Connection admin = db->Connect();
    admin.Execute(orvado::FromUtf8("create schema " + other));
    admin.Execute(orvado::FromUtf8("create table " + other + ".STRAY (A integer)"));
    admin.Execute(orvado::FromUtf8("create view " + other + ".R_STRAY as select A from " + other + ".STRAY"));
    admin.Execute(orvado::FromUtf8("create table " + other + ".CUSTOMER (OTHER_COLUMN integer)"));
    Open();
    EXPECT_EQ(c->GetClassP(u"stray"), nullptr);
    EXPECT_EQ(AttributeNames(*Class("customer")).size(), 7u);
    c->Close();
    c = nullptr;
    admin.Execute(orvado::FromUtf8("drop schema " + other + " cascade"));
}

INSTANTIATE_TEST_SUITE_P(Erp, ErpTest, ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         adotest::ParamName);
