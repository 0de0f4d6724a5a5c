// Schema rowsets of a fixture database, and procedures called the same way on both databases.
#include <gtest/gtest.h>

#include <map>

#include "AdoTestDb.h"

namespace {

using namespace orvado;
using adotest::BothDatabases;
using adotest::Text;
using adotest::U8;

// The order matters: orders refers to customer, line refers to orders, and the indexes and the
// view need their table. The tests count on the details, such as eight columns in customer,
// two-column keys and indexes whose column order can be checked, and a numeric with scale 0, so a
// change here changes their expected values.
const char16_t* kFixture[] = {
    u"create table customer (id integer primary key, name varchar(40) not null, price numeric(10,2), "
    u"since timestamp, active boolean, memo text, code varchar(8), region integer)",
    u"create unique index ux_customer_code on customer (code, region)",
    u"create index ix_customer_name on customer (name)",
    u"create table orders (oid integer not null, ver integer not null, custid integer, primary key (oid, "
    u"ver), "
    u"constraint fk_order_customer foreign key (custid) references customer (id))",
    u"create table line (lid integer primary key, oid integer, ver integer, qty numeric(12,0), "
    u"constraint fk_line_order foreign key (oid, ver) references orders (oid, ver))",
    u"create view v_customer as select id, name from customer",
};

// Every row of a rowset as "COLUMN=value" texts of the given columns.
std::vector<std::map<std::string, std::string>> Rows(Recordset rs,
                                                     std::initializer_list<const char16_t*> columns) {
    // Reads from the current row to the end, so a sort has to be set before the recordset is
    // handed over. With an empty column list each row still gives an empty map, which lets callers
    // count rows by the size of the result. A null value appears as the text "Null".
    std::vector<std::map<std::string, std::string>> out;
    for (; !rs.Eof(); rs.MoveNext()) {
        auto& row = out.emplace_back();
        for (const char16_t* c : columns) {
            row[U8(c)] = Text(rs[c].GetValue());
        }
    }
    return out;
}

// Only a to z are changed, by the fixed distance of 32 to the capitals; all other characters stay
// as they are. That is enough for the procedure and parameter names compared below.
std::u16string Upper(std::u16string s) {
    for (char16_t& c : s) {
        if (c >= u'a' && c <= u'z') {
            c -= 32;
        }
    }
    return s;
}

// GoogleTest makes a new fixture object for each test, so every schema test runs the statements of
// kFixture again through the connection of its base class.
class Schema : public BothDatabases {
protected:
    void SetUp() override {
        // The base class has to go first, because the statements below are executed through its
        // connection.
        BothDatabases::SetUp();
        for (const char16_t* sql : kFixture) {
            conn.Execute(sql);
        }
    }
};

TEST_P(Schema, TablesAndViews) {
    // Collected in a map, so the order in which the rowset lists the tables does not matter here.
    std::map<std::string, std::string> types;
    for (auto& row : Rows(conn.OpenSchema(SchemaKind::Tables), {u"TABLE_NAME", u"TABLE_TYPE"})) {
        types[row["TABLE_NAME"]] = row["TABLE_TYPE"];
    }
    EXPECT_EQ(types,
              (std::map<std::string, std::string>{
                  {"customer", "TABLE"}, {"line", "TABLE"}, {"orders", "TABLE"}, {"v_customer", "VIEW"}}));
    // Restrictions: the table type (slot 3) and the name (slot 2), exactly ("_" is no wildcard).
    auto views =
        Rows(conn.OpenSchema(SchemaKind::Tables, {std::nullopt, std::nullopt, std::nullopt, u"VIEW"}),
             {u"TABLE_NAME"});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["TABLE_NAME"], "v_customer");
    // As a pattern v%customer would match v_customer. No row comes back, so the restriction is
    // compared as plain text; the exact name below finds its one row.
    EXPECT_TRUE(
        Rows(conn.OpenSchema(SchemaKind::Tables, {std::nullopt, std::nullopt, u"v%customer"}), {}).empty());
    EXPECT_EQ(
        Rows(conn.OpenSchema(SchemaKind::Tables, {std::nullopt, std::nullopt, u"v_customer"}), {}).size(),
        1u);
    // Tables has four slots, numbered 0 to 3. A fifth restriction is refused, even though all five
    // are left empty.
    EXPECT_THROW(conn.OpenSchema(SchemaKind::Tables, Restrictions(5)), DbError);
    // Unrestricted means the connection's default schema: another schema's tables are not listed.
    if (!Sqlite()) {
        // The fixture's tables live in the connection's default schema, so asking for public finds
        // none of them, and asking for the default schema by name finds all four.
        EXPECT_TRUE(Rows(conn.OpenSchema(SchemaKind::Tables, {std::nullopt, u"public"}), {}).empty());
        EXPECT_EQ(Rows(conn.OpenSchema(SchemaKind::Tables, {std::nullopt, conn.DefaultSchema()}), {}).size(),
                  4u);
    }
    // Where the DBMS has no catalogues, a catalogue restriction (the owner some callers pass) is ignored.
    EXPECT_EQ(Rows(conn.OpenSchema(SchemaKind::Tables, {u"someone"}), {}).size(), 4u);
}

TEST_P(Schema, ColumnsWithTypesLengthsAndNullability) {
    Recordset rs = conn.OpenSchema(SchemaKind::Columns);
    std::map<std::string, std::map<std::string, std::string>> customer;
    std::vector<std::string> tables;
    for (auto& row : Rows(std::move(rs), {u"TABLE_NAME", u"COLUMN_NAME", u"DATA_TYPE", u"IS_NULLABLE",
                                          u"CHARACTER_MAXIMUM_LENGTH", u"NUMERIC_PRECISION", u"NUMERIC_SCALE",
                                          u"ORDINAL_POSITION"})) {
        // A name is added only when it differs from the row before, so a table whose columns came
        // in two separate runs would appear twice in the list and fail the comparison.
        if (tables.empty() || tables.back() != row["TABLE_NAME"]) {
            tables.push_back(row["TABLE_NAME"]);
        }
        if (row["TABLE_NAME"] == "customer") {
            customer[row["COLUMN_NAME"]] = row;
        }
    }
    // One run of rows per table, tables and views only.
    EXPECT_EQ(tables, (std::vector<std::string>{"customer", "line", "orders", "v_customer"}));
    ASSERT_EQ(customer.size(), 8u);
    // DATA_TYPE is compared as the text of its numeric code. Within this fixture integer columns
    // give 3, numeric ones 131, timestamps 135 and booleans 11, on both databases; only the code
    // for texts differs between them.
    EXPECT_EQ(customer["id"]["DATA_TYPE"], "3");
    EXPECT_EQ(customer["id"]["IS_NULLABLE"], Sqlite() ? "true" : "false");  // SQLite's rowid keys allow NULL
    EXPECT_EQ(customer["name"]["IS_NULLABLE"], "false");
    const std::string text = Sqlite() ? "129" : "130";  // the PostgreSQL driver is a wide one
    EXPECT_EQ(customer["name"]["DATA_TYPE"], text);
    EXPECT_EQ(customer["name"]["CHARACTER_MAXIMUM_LENGTH"], "40");
    // Length and precision exclude each other: a text column has its length and a Null precision,
    // not a 0.
    EXPECT_EQ(customer["name"]["NUMERIC_PRECISION"], "Null");
    EXPECT_EQ(customer["price"]["DATA_TYPE"], "131");
    EXPECT_EQ(customer["price"]["NUMERIC_PRECISION"], "10");
    EXPECT_EQ(customer["price"]["NUMERIC_SCALE"], "2");
    EXPECT_EQ(customer["price"]["IS_NULLABLE"], "true");
    EXPECT_EQ(customer["since"]["DATA_TYPE"], "135");
    EXPECT_EQ(customer["active"]["DATA_TYPE"], "11");
    EXPECT_EQ(customer["memo"]["DATA_TYPE"], text);
    // Positions count from 1, so the last of the eight columns is 8.
    EXPECT_EQ(customer["region"]["ORDINAL_POSITION"], "8");

    // Slots 2 and 3 name the table and the column. The scale must come back as 0, since
    // numeric(12,0) declares it; Null would mean that no scale is known.
    auto qty = Rows(conn.OpenSchema(SchemaKind::Columns, {std::nullopt, std::nullopt, u"line", u"qty"}),
                    {u"COLUMN_NAME", u"DATA_TYPE", u"NUMERIC_SCALE"});
    ASSERT_EQ(qty.size(), 1u);
    EXPECT_EQ(qty[0]["DATA_TYPE"], "131");
    EXPECT_EQ(qty[0]["NUMERIC_SCALE"], "0");
}

TEST_P(Schema, PrimaryAndUniqueIndexes) {
    std::map<std::string, std::vector<std::string>> columns;
    std::map<std::string, std::string> flags;
    std::string lastIndex;
    std::vector<std::string> runs;
    for (auto& row :
         Rows(conn.OpenSchema(SchemaKind::Indexes), {u"TABLE_NAME", u"INDEX_NAME", u"COLUMN_NAME", u"UNIQUE",
                                                     u"PRIMARY_KEY", u"ORDINAL_POSITION"})) {
        // The table name is part of the key, so that indexes of the same name on two tables would
        // not be mixed up.
        const std::string key = row["TABLE_NAME"] + "." + row["INDEX_NAME"];
        // A new run starts whenever the key changes. An index whose rows were scattered would
        // start more than one run, and runs would then outnumber the distinct keys in columns.
        if (key != lastIndex) {
            runs.push_back(key);
            lastIndex = key;
        }
        columns[key].push_back(row["COLUMN_NAME"]);
        flags[key] = row["UNIQUE"] + "/" + row["PRIMARY_KEY"];
    }
    // Each index in one run of rows, its columns in index order.
    EXPECT_EQ(runs.size(), columns.size());
    // The key indexes are looked up by table and columns because their names are chosen by the
    // database. The point after the table name keeps a table whose name merely begins the same
    // from matching; the columns must agree in order too, and an empty result means no such index.
    auto find = [&](const std::string& table, const std::vector<std::string>& cols) {
        for (const auto& [key, c] : columns) {
            if (key.rfind(table + ".", 0) == 0 && c == cols) {
                return key;
            }
        }
        return std::string();
    };
    const std::string customerKey = find("customer", {"id"});
    const std::string orderKey = find("orders", {"oid", "ver"});
    ASSERT_FALSE(customerKey.empty());
    ASSERT_FALSE(orderKey.empty());
    EXPECT_EQ(flags[customerKey], "true/true");
    EXPECT_EQ(flags[orderKey], "true/true");
    EXPECT_EQ(flags["customer.ux_customer_code"], "true/false");
    EXPECT_EQ(columns["customer.ux_customer_code"], (std::vector<std::string>{"code", "region"}));
    EXPECT_EQ(flags["customer.ix_customer_name"], "false/false");
    if (!Sqlite()) {
        // PostgreSQL names the index of an unnamed primary key after its table with _pkey added,
        // so here the name can be checked as well.
        EXPECT_EQ(orderKey, "orders.orders_pkey");
    }
    // Unique indexes come before the others of their table.
    EXPECT_LT(std::find(runs.begin(), runs.end(), "customer.ux_customer_code"),
              std::find(runs.begin(), runs.end(), "customer.ix_customer_name"));
    // For indexes the table name is slot 4, not slot 2 as for tables. The one row is the primary
    // key on lid: the foreign key of line brings no index of its own.
    auto line = Rows(conn.OpenSchema(SchemaKind::Indexes,
                                     {std::nullopt, std::nullopt, std::nullopt, std::nullopt, u"line"}),
                     {u"TABLE_NAME"});
    ASSERT_EQ(line.size(), 1u);
}

TEST_P(Schema, NamedForeignKeysSortedAsTheAdapterSortsThem) {
    Recordset rs = conn.OpenSchema(SchemaKind::ForeignKeys);
    // Set before the rows are read. ORDINAL is not among the sort keys, so the two columns of the
    // key from line to orders compare equal, and only a stable sort keeps oid before ver.
    rs.SetSort(u"FK_NAME, FK_TABLE_CATALOG, FK_TABLE_SCHEMA, FK_TABLE_NAME");
    auto rows = Rows(std::move(rs), {u"FK_NAME", u"FK_TABLE_NAME", u"FK_COLUMN_NAME", u"PK_TABLE_NAME",
                                     u"PK_COLUMN_NAME", u"ORDINAL"});
    std::vector<std::string> flat;
    for (auto& r : rows) {
        // A key column becomes one text such as line.ver->orders.ver#2, so a single comparison
        // covers both ends, the pairing of the columns and the order of the rows.
        flat.push_back(r["FK_TABLE_NAME"] + "." + r["FK_COLUMN_NAME"] + "->" + r["PK_TABLE_NAME"] + "." +
                       r["PK_COLUMN_NAME"] + "#" + r["ORDINAL"]);
    }
    // PostgreSQL names its constraints (fk_line_order sorts first); the SQLite driver reports no
    // names, and the table name decides. Each key's columns stay together in their order.
    EXPECT_EQ(flat, (std::vector<std::string>{"line.oid->orders.oid#1", "line.ver->orders.ver#2",
                                              "orders.custid->customer.id#1"}));
    if (Sqlite()) {
        EXPECT_EQ(rows[0]["FK_NAME"], "Null");
    } else {
        EXPECT_EQ(rows[0]["FK_NAME"], "fk_line_order");
        EXPECT_EQ(rows[2]["FK_NAME"], "fk_order_customer");
    }
    // Slot 2 is the table referred to, not the one that holds the key: restricting to customer
    // gives the key of orders.
    auto only = Rows(conn.OpenSchema(SchemaKind::ForeignKeys, {std::nullopt, std::nullopt, u"customer"}),
                     {u"FK_TABLE_NAME"});
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["FK_TABLE_NAME"], "orders");
}

// Schema is a fixture class of its own, so its tests need their own instantiation; each then runs
// four times, once for every kind of database.
INSTANTIATE_TEST_SUITE_P(Ado, Schema,
                         ::testing::Values(adotest::Db::SQLite, adotest::Db::SQLiteOdbc,
                                           adotest::Db::Postgres, adotest::Db::PostgresOdbc),
                         adotest::ParamName);

// The server's repository calls procedures: real functions on PostgreSQL, procedures kept by the layer
// on SQLite. Both are listed and called the same way, and a call is one unit.
TEST_P(BothDatabases, ProceduresAreListedAndCalledTheSameWay) {
    // The check refuses exactly the name boom; '?'. The procedure's first statement stores the
    // name as passed and the second adds ; '?' to it, so a call with "boom" passes the first
    // insert and fails in the second, which is what the test of undoing needs.
    conn.Execute(
        u"create table log (code varchar(1), name varchar(40) check (name <> 'boom; ''?'''), val integer, "
        u"at timestamp)");
    if (Sqlite()) {
        // Plain markers take the next number, so the first insert uses parameters 1 to 4 with ?4
        // written out, and ?2 uses the name a second time. The semicolons and question marks in
        // the comment and in the quoted text must neither split the statements nor count as
        // parameters.
        conn.DefineProcedure(u"ADD_LOG",
                             {{u"prmCode", u"VARCHAR(1)"},
                              {u"prmName", u"VARCHAR(40)"},
                              {u"prmVal", u"INTEGER"},
                              {u"prmAt", u"TIMESTAMP"}},
                             u"insert into log values (?, ?, ?, ?4);\n"
                             u"-- a comment with ; and ? in it\n"
                             u"insert into log (code, name) values ('x', ?2 || '; ''?''')");
        // The definitions are checked when they are made, not at the first call: a marker beyond
        // the parameters, a space in the name, and two parameter names that differ only in case
        // are all refused.
        EXPECT_THROW(conn.DefineProcedure(u"BAD", {{u"a", u"INTEGER"}}, u"select ?2"), DbError);
        EXPECT_THROW(conn.DefineProcedure(u"BAD PROC", {}, u"select 1"), DbError);
        EXPECT_THROW(conn.DefineProcedure(u"BAD", {{u"a", u""}}, u"select 1"), DbError);
        EXPECT_THROW(conn.DefineProcedure(u"BAD", {{u"a", u"INTEGER"}, {u"A", u"INTEGER"}}, u"select 1"),
                     DbError);
        // The catalogue is no table of the application.
        auto system =
            Rows(conn.OpenSchema(SchemaKind::Tables, {std::nullopt, std::nullopt, u"ado_procedures"}),
                 {u"TABLE_TYPE"});
        ASSERT_EQ(system.size(), 1u);
        EXPECT_EQ(system[0]["TABLE_TYPE"], "SYSTEM TABLE");
    } else {
        conn.Execute(
            u"create function add_log(prmcode varchar, prmname varchar, prmval integer, prmat timestamp) "
            u"returns void as $$ insert into log values (prmcode, prmname, prmval, prmat); "
            u"insert into log (code, name) values ('x', prmname || '; ''?'''); $$ language sql");
        EXPECT_THROW(conn.DefineProcedure(u"ADD_LOG", {}, u"select 1"), DbError);
    }
    auto names = Rows(conn.OpenSchema(SchemaKind::Procedures), {u"PROCEDURE_NAME", u"PROCEDURE_TYPE"});
    // Exactly one procedure is listed, so the refused definitions above left nothing behind.
    ASSERT_EQ(names.size(), 1u);
    // The name is taken from the listing because its case differs: PostgreSQL folds the unquoted
    // name to add_log. The parameter rowset and the calls below then use the name as the database
    // reports it.
    const std::u16string name = FromUtf8(names[0]["PROCEDURE_NAME"]);
    EXPECT_EQ(U8(Upper(name)), "ADD_LOG");

    auto params = Rows(conn.OpenSchema(SchemaKind::ProcedureParameters, {std::nullopt, std::nullopt, name}),
                       {u"PARAMETER_NAME", u"ORDINAL_POSITION", u"PARAMETER_TYPE", u"DATA_TYPE"});
    ASSERT_EQ(params.size(), 4u);
    const char* text = Sqlite() ? "129" : "130";
    const char* types[] = {text, text, "3", "135"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(params[i]["ORDINAL_POSITION"], std::to_string(i + 1));
        EXPECT_EQ(params[i]["PARAMETER_TYPE"], "1");
        EXPECT_EQ(params[i]["DATA_TYPE"], types[i]) << i;
    }
    EXPECT_EQ(U8(Upper(FromUtf8(params[1]["PARAMETER_NAME"]))), "PRMNAME");
    // The restriction is compared as one whole name, so a name with a point in it is not split
    // into a qualifier and a procedure.
    EXPECT_TRUE(Rows(conn.OpenSchema(SchemaKind::ProcedureParameters,
                                     {std::nullopt, std::nullopt, u"ADD_LOG.ADD_LOG"}),
                     {})
                    .empty());

    Command call(conn, u"{call " + name + u"(?, ?, ?, ?)}");
    ASSERT_EQ(call.GetParameters().Count(), 4u);
    call.SetParameter(0, u"A");
    call.SetParameter(1, u"O'Neil");
    call.SetParameter(2, 42);
    call.SetParameter(3, Timestamp{1960, 5, 6, 7, 8, 9, 0});
    call.Execute();
    call.SetParameter(1, u"boom");  // the second statement fails: the first is undone with it
    EXPECT_THROW(call.Execute(), DbError);
    // Two rows are expected, A from the first insert and x from the second. Anything left by the
    // failed call would appear as a third row and fail the check for the end.
    Recordset rs = conn.Execute(u"select code, name, val, at from log order by code");
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs[1].GetValue(), Value(u"O'Neil"));
    EXPECT_EQ(rs[2].GetValue(), Value(42));
    EXPECT_EQ(rs[3].GetValue(), Value(Timestamp{1960, 5, 6, 7, 8, 9, 0}));
    rs.MoveNext();
    ASSERT_FALSE(rs.Eof());
    // The name O'Neil with ; '?' added: the apostrophe came through as a value, and the quoted
    // text of the procedure's body was kept unit for unit.
    EXPECT_EQ(rs[1].GetValue(), Value(u"O'Neil; '?'"));
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());

    // Inside a caller's transaction the call is part of it.
    conn.BeginTrans();
    call.SetParameter(1, u"rolled back");
    call.Execute();
    conn.RollbackTrans();
    // The call succeeded and inserted two more rows, but the rollback removed them with the
    // caller's transaction; the count is again the 2 of the first call.
    EXPECT_EQ(conn.Execute(u"select count(*) from log")[0].GetValue(), Value(2));

    // Two markers for a procedure with four parameters. The command can be built all the same, and
    // the mismatch is reported when it is executed.
    Command wrongCount(conn, u"{call " + name + u"(?, ?)}");
    EXPECT_THROW(wrongCount.Execute(), DbError);
    Command missing(conn, u"{call no_such_procedure(?)}");
    EXPECT_THROW(missing.Execute(), DbError);
}

}  // namespace
