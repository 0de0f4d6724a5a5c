/*
 * Checks what OleDBPlanConnection makes of a set of connection values: the connection string, the
 * arguments for opening, and the settings that depend on the provider. The tests start from
 * Values, fill in further fields, plan the connection and compare the resulting plan, so no
 * database is opened. Expected strings are compared whole, which makes spacing, attribute order
 * and braces part of the contract. OleDBIsTrusted, which reads the trusted-connection text, is
 * also tested on its own.
 */
#include <gtest/gtest.h>

#include "Ado.h"
#include "OleDBConnectString.h"

using namespace orvoledb;

namespace {

std::string U8(std::u16string_view s) {
    return orvado::ToUtf8(s);
}

// Sets the provider only; the other fields keep their defaults until a test assigns them.
OleDBConnectValues Values(std::u16string provider) {
    OleDBConnectValues v;
    v.provider = std::move(provider);
    return v;
}

}  // namespace

TEST(OleDBConnectString, EachKindWritesItsStringToTheCharacter) {
    // Each row feeds all the fields, and `other` becomes the ready-made connection string. A
    // braced value has its closing braces doubled, so the password p}w comes out as {p}}w}.
    // Trusted text "2" does not count as trusted, so that row gets User ID and Password instead of
    // Integrated Security.
    const struct {
        const char* what;
        const char16_t *provider, *dataSource, *server, *database, *user, *password, *trusted, *other;
        const char16_t* expected;
    } rows[] = {
        {"trusted, empty server", u"SQLServer", u"", u"", u"DB", u"", u"", u"YES", u"",
         u"Provider=SQLOLEDB;Server=;Database=DB;Integrated Security=SSPI"},
        {"user and password", u"sqlserver", u"", u"srv", u"DB", u"sa", u"pw", u"2", u"",
         u"Provider=SQLOLEDB;Server=srv;Database=DB;User ID=sa;Password=pw"},
        {"trusted in capitals", u"SQLServer", u"", u"", u"", u"", u"", u"TRUE", u"",
         u"Provider=SQLOLEDB;Server=;Database=;Integrated Security=SSPI"},
        // Values that would add attributes are braced.
        {"injection", u"SQLServer", u"", u"", u"DB;Integrated Security=SSPI", u"u", u"p}w", u"0", u"",
         u"Provider=SQLOLEDB;Server=;Database={DB;Integrated Security=SSPI};User ID=u;Password={p}}w}"},
        {"Oracle without a data source", u"Oracle", u"", u"", u"", u"u", u"p", u"0", u"", u"Provider=MSDAORA"},
        {"Oracle", u"ORACLE", u"orcl", u"", u"", u"", u"", u"0", u"", u"Provider=MSDAORA; Data Source=orcl"},
        {"Informix", u"Informix", u"X", u"", u"D", u"", u"", u"0", u"",
         u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}; DSN=X; DB=D"},
        {"Informix without a data source", u"Informix", u"", u"", u"D", u"", u"", u"0", u"",
         u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}"},
        {"Informix injection", u"Informix", u"X", u"", u"D;UID=admin", u"", u"", u"0", u"",
         u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}; DSN=X; DB={D;UID=admin}"},
        {"Other as given", u"Other", u"", u"", u"", u"", u"", u"0", u"Driver=SQLite3;Database=/tmp/x.db",
         u"Driver=SQLite3;Database=/tmp/x.db"},
    };
    for (const auto& r : rows) {
        OleDBConnectValues v = Values(r.provider);
        v.dataSource = r.dataSource;
        v.server = r.server;
        v.database = r.database;
        v.user = r.user;
        v.password = r.password;
        v.trustedConnection = r.trusted;
        v.connectionString = r.other;
        EXPECT_EQ(U8(OleDBPlanConnection(v).connectionString), U8(r.expected)) << r.what;
    }
}

// The same values are planned again under another provider. User, password and database therefore
// stay set, and the empty open arguments for SQLServer show that the provider drops them, not that
// they were missing.
TEST(OleDBConnectString, KindDecidesOpenArgumentsCursorAndOwner) {
    auto v = Values(u"Oracle");
    v.user = u"scott";
    v.password = u"tiger";
    v.database = u"DB";
    OleDBConnectPlan oracle = OleDBPlanConnection(v);
    EXPECT_EQ(oracle.kind, OleDBProviderKind::Oracle);
    EXPECT_EQ(U8(oracle.openUser), "scott");
    EXPECT_EQ(U8(oracle.openPassword), "tiger");
    EXPECT_TRUE(oracle.checkVersion);
    EXPECT_TRUE(oracle.clientCursor);
    // Both a user and a database are set here: Oracle takes the user as owner, SQLServer below
    // takes the database.
    EXPECT_EQ(U8(oracle.schemaOwner), "scott");

    v.provider = u"SQLServer";
    OleDBConnectPlan sqlServer = OleDBPlanConnection(v);
    EXPECT_TRUE(sqlServer.openUser.empty());
    EXPECT_TRUE(sqlServer.openPassword.empty());
    EXPECT_EQ(U8(sqlServer.schemaOwner), "DB");

    v.provider = u"Informix";
    EXPECT_FALSE(OleDBPlanConnection(v).clientCursor);

    // An unknown provider name yields None; it does not fall back to another kind.
    v.provider = u"Sybase";
    EXPECT_EQ(OleDBPlanConnection(v).kind, OleDBProviderKind::None);
}

TEST(OleDBConnectString, OtherProvidersSetBracketsCursorsAndForeignKeys) {
    // Settings come from the text of the connection string. The Jet provider in lower case loses
    // the brackets but still turns foreign keys off, so that second check ignores case.
    struct Row {
        const char16_t* connectionString;
        bool brackets, clientCursor, foreignKeys;
    } rows[] = {
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", true, true, false},
        {u"Provider=DCOLEDB;Data Source=x", false, false, false},
        {u"provider=microsoft.jet.oledb.4.0", false, true, false},  // brackets by exact text only
        {u"Provider=SQLOLEDB;Server=s", false, true, true},
        {u"Driver=SQLite3;Database=x.db", false, true, true},
    };
    for (const Row& r : rows) {
        auto v = Values(u"Other");
        v.connectionString = r.connectionString;
        const OleDBConnectPlan plan = OleDBPlanConnection(v);
        EXPECT_EQ(plan.bracketTableNames, r.brackets) << U8(r.connectionString);
        EXPECT_EQ(plan.clientCursor, r.clientCursor) << U8(r.connectionString);
        EXPECT_EQ(plan.loadForeignKeys, r.foreignKeys) << U8(r.connectionString);
        EXPECT_FALSE(plan.checkVersion);
    }
}

TEST(OleDBConnectString, TrustedTexts) {
    for (const char16_t* yes : {u"1", u"true", u"TRUE", u"Yes", u"yes"}) {
        EXPECT_TRUE(OleDBIsTrusted(yes)) << U8(yes);
    }
    // The whole text has to match: "01" and "y" are refused although they resemble accepted texts,
    // and so is "2" although it is not zero.
    for (const char16_t* no : {u"0", u"2", u"", u"01", u"y", u"on"}) {
        EXPECT_FALSE(OleDBIsTrusted(no)) << U8(no);
    }
}
