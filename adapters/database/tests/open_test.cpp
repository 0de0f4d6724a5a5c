/*
 * Tests opening a database through connect properties, against SQLite and PostgreSQL databases and
 * with input that has to fail. A test builds its properties with Given() or from text and hands
 * them to Open(), which pairs them with a new connect table for OleDBOpen(). The result carries
 * the outcome, the errors and the discovered schema together. AllText() flattens the errors into
 * one string, which serves both as failure output and as the text searched for a leaked password.
 */
#include <gtest/gtest.h>

#include "AdoTestDb.h"
#include "OleDBCatalogue.h"
#include "OleDBOpen.h"
#include "OleDBProperties.h"

using namespace orvoledb;
using adotest::BothDatabases;
using adotest::Db;
using adotest::U8;

namespace {

// Stores each value as string data with the read and write flags only, so a Password built here is
// flagged no differently from a Server.
KXSmartPtr<ORVPropertyCollection> Given(std::initializer_list<std::pair<const char16_t*, std::u16string>> values) {
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    for (const auto& [name, value] : values) {
        given->Add(ORVProperty(name, ORVData(KXString(value)), ORVProperty::Read | ORVProperty::Write));
    }
    return given;
}

OleDBOpened Open(ORVPropertyCollection& given) {
    KXSmartPtr<ORVPropertyCollection> table = OleDBNewConnectProperties();
    return OleDBOpen(*table, given);
}

// Walks the context of each nested record as well as the error's own text; a search of the text
// alone would miss values that exist only in those name=value pairs.
std::string AllText(const OleDBOpened& opened) {
    std::string all;
    for (const ORVStatus& e : opened.errors) {
        all += U8(static_cast<std::u16string>(ORVStatusText(e)));
        for (uint32_t i = 0; i < e.GetNbStatus(); ++i) {
            for (const auto& [name, value] : e.Get(static_cast<int32_t>(i)).GetContext()) {
                all += U8(static_cast<std::u16string>(name)) + "=" +
                       U8(static_cast<std::u16string>(value.AsString())) + "\n";
            }
        }
    }
    return all;
}

}  // namespace

TEST_P(BothDatabases, OpensAndDiscoversThroughTheConnectProperties) {
    // T1 has to come first, because the foreign key of T2 and the view both refer to it.
    conn.Execute(u"create table T1 (A integer not null primary key, B varchar(10))");
    conn.Execute(u"create table T2 (C integer not null primary key, A integer references T1(A))");
    conn.Execute(u"create view V1 as select A from T1");
    KXSmartPtr<ORVPropertyCollection> given;
    if (Sqlite()) {
        // The text form, as a caller names a SQLite file.
        given = OleDBPropertiesFromText(u"/Provider:Other /ConnectionString:" + KXString(db->ConnectionString()));
    } else {
        // The lower-case provider name must lead to the same kind, Other, as the mixed-case one in
        // the text form.
        given = Given({{u"Provider", u"other"},
                       {u"User", db->User()},
                       {u"Password", db->Password()},
                       {u"ConnectionString", db->ConnectionString()}});
    }
    const OleDBOpened opened = Open(*given);
    ASSERT_TRUE(opened.open) << AllText(opened);
    EXPECT_TRUE(opened.errors.empty()) << AllText(opened);
    EXPECT_EQ(opened.kind, OleDBProviderKind::Other);
    // Two tables and one view make three: a view is listed among the tables.
    EXPECT_EQ(opened.schema.tables.size(), 3u);
    EXPECT_EQ(opened.schema.tables[static_cast<size_t>(opened.schema.TableIndex(u"T2"))].foreignKeys.size(), 1u);
    // PostgreSQL restricts the catalogue to the schema the connection works in.
    EXPECT_EQ(opened.schemaOwner.empty(), Sqlite());
}

TEST(OleDBOpen, FailuresLeaveItClosedWithTheirCause) {
    OleDBCatalogueHold catalogue;
    const struct {
        const char* what;
        // The list only refers to its backing array. That array lives as long as rows because rows
        // is initialized in place as an aggregate; building a row through a constructor would
        // leave the list dangling.
        std::initializer_list<std::pair<const char16_t*, std::u16string>> values;
        int32_t number;  // of the first error
        bool driverRecords;
    } rows[] = {
        {"a provider outside the choices", {{u"Provider", u"Sybase"}}, -1, false},
        {"no provider", {{u"User", u"u"}}, -1, false},
        {"a required database left empty", {{u"Provider", u"SQLServer"}, {u"Database", u""}}, -1, false},
        // unixODBC has none of these providers: the driver manager's error, translated.
        {"SQL Server", {{u"Provider", u"SQLServer"}, {u"Server", u"s"}, {u"Database", u"DB"}}, 3016, true},
        {"Oracle", {{u"Provider", u"Oracle"}, {u"User", u"scott"}, {u"Password", u"tiger"}}, 3016, true},
        {"Informix", {{u"Provider", u"Informix"}, {u"DataSource", u"X"}, {u"Database", u"D"}}, 3016, true},
        {"a SQLite file in a missing folder",
         {{u"Provider", u"Other"}, {u"ConnectionString", u"Driver=SQLite3;Database=/nonexistent-orv/x/y.db"}},
         3016, true},
    };
    for (const auto& r : rows) {
        KXSmartPtr<ORVPropertyCollection> given = Given(r.values);
        const OleDBOpened opened = Open(*given);
        EXPECT_FALSE(opened.open) << r.what;
        // Calling back() on an empty list is undefined, so the test stops here when no error was
        // reported.
        ASSERT_FALSE(opened.errors.empty()) << r.what;
        EXPECT_TRUE(opened.errors.back().IsError()) << r.what;
        EXPECT_EQ(opened.errors.back().GetVal(), r.number) << r.what << "\n" << AllText(opened);
        // In the driver rows the same status gives 3016 from GetVal() and true from Is(3059), so
        // Is() also looks past the outer number.
        EXPECT_EQ(opened.errors.back().Is(3059), r.driverRecords) << r.what << "\n" << AllText(opened);
        EXPECT_TRUE(opened.schema.tables.empty());
    }
    // The unknown provider's text is the adapter's own.
    KXSmartPtr<ORVPropertyCollection> none = Given({{u"User", u"u"}});
    // The opened result is a temporary that lives until the end of the statement, long enough for
    // the message to be copied out. The "no provider" row has already asserted that this input
    // yields an error, so back() has an element.
    EXPECT_EQ(U8(static_cast<std::u16string>(Open(*none).errors.back().GetMsg())),
              U8(static_cast<std::u16string>(OleDBMessageText(OleDBMessage::UnknownProvider))));
}

TEST(OleDBOpen, ARefusedPasswordNeverShows) {
    adotest::TestDatabase db(Db::Postgres);
    // Semicolon, equals sign and braces are syntax in an ODBC connection string, so a leak could
    // show only a piece of this password. The head and the tail are therefore searched for
    // separately below.
    const std::u16string wrong = u"Wr0ng;PWD={x}=y";
    KXSmartPtr<ORVPropertyCollection> given = Given(
        {{u"Provider", u"Other"}, {u"User", db.User()}, {u"Password", wrong}, {u"ConnectionString", db.ConnectionString()}});
    const OleDBOpened opened = Open(*given);
    EXPECT_FALSE(opened.open);
    ASSERT_EQ(opened.errors.size(), 1u);
    EXPECT_TRUE(opened.errors[0].Is(3059));
    const std::string all = AllText(opened);
    // Proves that the driver's details reached the searched text; without this the two absence
    // checks could pass on an empty string.
    EXPECT_NE(all.find("SQLState="), std::string::npos) << all;
    EXPECT_EQ(all.find("Wr0ng"), std::string::npos) << all;
    EXPECT_EQ(all.find("{x}=y"), std::string::npos) << all;
}
