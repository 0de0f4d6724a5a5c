#include <gtest/gtest.h>

#include "AdoTestDb.h"
#include "OleDBSchema.h"

// The data-access tests' databases are shared; their SQLite-only cases are not.
namespace adotest {
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SqliteOnly);
}  // namespace adotest

using namespace orvoledb;
using adotest::BothDatabases;
using adotest::U8;

namespace {

// Two tables, a view, a unique index over two columns, an index that is not unique and a foreign key
// of one column. PostgreSQL folds the names to small letters; look-ups ignore case.
void MakeShop(orvado::Connection& conn) {
    conn.Execute(u"create table CUSTOMER (ID integer not null, COMPANY integer not null, CODE varchar(40) not null, "
                 u"NAME varchar(40), constraint CUSTOMER_PK primary key (ID))");
    conn.Execute(u"create unique index CUSTOMER_CODE on CUSTOMER (CODE, COMPANY)");
    conn.Execute(u"create index CUSTOMER_NAME on CUSTOMER (NAME)");
    conn.Execute(u"create table ORDERS (ORDERNO integer not null primary key, CUSTID integer references CUSTOMER(ID), "
                 u"AMOUNT numeric(10,2), QTY decimal(8,0), PLACED timestamp, NOTE varchar(200) not null)");
    conn.Execute(u"create view BIGORDERS as select ORDERNO, AMOUNT from ORDERS where AMOUNT > 100");
}

OleDBSchema Discover(orvado::Connection& conn) {
    OleDBConnectValues values;
    values.provider = u"Other";
    const OleDBSchemaScope scope = OleDBScopeOf(OleDBPlanConnection(values), conn);
    return OleDBDiscoverSchema(conn, scope);
}

const OleDBTable& TableOf(const OleDBSchema& schema, const std::u16string& name) {
    const int32_t index = schema.TableIndex(name);
    if (index < 0) {
        throw std::runtime_error("no table " + U8(name));
    }
    return schema.tables[static_cast<size_t>(index)];
}

}  // namespace

TEST_P(BothDatabases, DiscoversTablesViewsColumnsKeysAndForeignKeys) {
    MakeShop(conn);
    const OleDBSchema schema = Discover(conn);

    ASSERT_EQ(schema.tables.size(), 3u);
    const OleDBTable& customer = TableOf(schema, u"CUSTOMER");
    const OleDBTable& orders = TableOf(schema, u"ORDERS");
    const OleDBTable& big = TableOf(schema, u"BIGORDERS");
    EXPECT_FALSE(customer.isView);
    EXPECT_FALSE(orders.isView);
    EXPECT_TRUE(big.isView);
    EXPECT_EQ(big.columns.size(), 2u);

    // Columns in table order, with their types, lengths and nullability.
    ASSERT_EQ(orders.columns.size(), 6u);
    const struct {
        const char16_t* name;
        ORV::DataType type;
        int64_t length;  // -1: the driver's precision of an integer (SQLite 9, PostgreSQL 10)
        int32_t scale;
        bool nullable;
    } columns[] = {{u"ORDERNO", ORV::Integer, -1, 0, false}, {u"CUSTID", ORV::Integer, -1, 0, true},
                   {u"AMOUNT", ORV::Float, 10, 2, true},     {u"QTY", ORV::Integer, 8, 0, true},
                   {u"PLACED", ORV::DateTime, -1, -1, true}, {u"NOTE", ORV::String, 200, 0, false}};
    for (size_t i = 0; i < std::size(columns); ++i) {
        const OleDBColumn& c = orders.columns[i];
        SCOPED_TRACE(U8(columns[i].name));
        EXPECT_EQ(orders.ColumnOrder(columns[i].name), static_cast<int32_t>(i));
        EXPECT_EQ(c.dataType, columns[i].type) << "DBTYPE " << c.dbType;
        if (columns[i].length >= 0) {
            EXPECT_EQ(c.length, columns[i].length);
            EXPECT_EQ(c.scale, columns[i].scale);
        }
        EXPECT_EQ(c.nullable, columns[i].nullable);
    }

    // The primary key and the two-column unique index, in index column order (CODE, COMPANY); the
    // index that is not unique gives no key.
    ASSERT_EQ(customer.keys.size(), 2u);
    EXPECT_EQ(customer.keys[0].positions, std::vector<int32_t>{0});
    EXPECT_EQ(U8(customer.keys[1].name), Sqlite() ? "CUSTOMER_CODE" : "customer_code");
    EXPECT_EQ(customer.keys[1].positions, (std::vector<int32_t>{2, 1}));

    // The foreign key of one column is named after it and refers to the primary key.
    ASSERT_EQ(orders.foreignKeys.size(), 1u);
    const OleDBForeignKey& fk = orders.foreignKeys[0];
    EXPECT_EQ(U8(fk.name), Sqlite() ? "CUSTID" : "custid");
    EXPECT_EQ(fk.referencedTable, static_cast<size_t>(schema.TableIndex(u"CUSTOMER")));
    EXPECT_EQ(fk.referencedKey, 0u);
    EXPECT_EQ(fk.positions, std::vector<int32_t>{1});
}

TEST_P(BothDatabases, ForeignKeysOfTwoColumnsKeepTheirNameAndNeedAMatchingKey) {
    conn.Execute(u"create table P (A integer not null, B integer not null, C integer not null, "
                 u"constraint P_AB unique (A, B))");
    conn.Execute(u"create table Q (X integer, Y integer, Z integer, "
                 u"constraint Q_TO_P foreign key (X, Y) references P (A, B))");
    // A foreign key whose referenced columns are no key of P in this order finds no key.
    conn.Execute(u"create unique index P_BA on P (C, A)");
    conn.Execute(u"create table R (U integer, V integer, constraint R_TO_P foreign key (U, V) references P (C, A))");
    const OleDBSchema schema = Discover(conn);

    const OleDBTable& q = TableOf(schema, u"Q");
    ASSERT_EQ(q.foreignKeys.size(), 1u);
    if (Sqlite()) {
        // SQLite keeps no constraint names: the columns' names joined.
        EXPECT_EQ(U8(q.foreignKeys[0].name), "X_Y");
    } else {
        EXPECT_EQ(U8(q.foreignKeys[0].name), "q_to_p");
    }
    EXPECT_EQ(q.foreignKeys[0].positions, (std::vector<int32_t>{0, 1}));
    const OleDBTable& r = TableOf(schema, u"R");
    ASSERT_EQ(r.foreignKeys.size(), 1u);
    EXPECT_EQ(schema.tables[r.foreignKeys[0].referencedTable].keys[r.foreignKeys[0].referencedKey].positions,
              (std::vector<int32_t>{2, 0}));
}

TEST(OleDBSchemaTypes, DataTypesAndNames) {
    const struct {
        int32_t dbType, scale;
        ORV::DataType type;
        const char* name;
    } rows[] = {{orvado::dbtype::I4, 0, ORV::Integer, "DBTYPE_I4"},
                {orvado::dbtype::Numeric, 0, ORV::Integer, "DBTYPE_NUMERIC"},
                {orvado::dbtype::Numeric, 2, ORV::Float, "DBTYPE_NUMERIC"},
                {orvado::dbtype::Decimal, 1, ORV::Float, "DBTYPE_DECIMAL"},
                {orvado::dbtype::DbTimestamp, 0, ORV::DateTime, "DBTYPE_DBTIMESTAMP"},
                {orvado::dbtype::WStr, 0, ORV::String, "DBTYPE_WSTR"},
                {orvado::dbtype::Bool, 0, ORV::Boolean, "DBTYPE_BOOL"},
                {orvado::dbtype::Guid, 0, ORV::Other, "DBTYPE_GUID"},
                {orvado::dbtype::Null, 0, ORV::Null, "DBTYPE_NULL"},
                {32768, 0, ORV::Other, "DBTYPE_RESERVED"},
                {orvado::dbtype::Unknown, 0, ORV::Undefined, "Unknown 255"}};
    for (const auto& r : rows) {
        EXPECT_EQ(OleDBDataTypeOf(r.dbType, r.scale), r.type) << r.dbType;
        EXPECT_EQ(U8(OleDBTypeName(r.dbType)), r.name);
    }
}
