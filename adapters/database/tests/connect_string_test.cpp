#include <gtest/gtest.h>

#include "Ado.h"
#include "OleDBConnectString.h"

using namespace orvoledb;

namespace {

struct Case {
    const char* what;
    OleDBConnectValues values;
    std::u16string expected;
};

std::string U8(std::u16string_view s) {
    return orvado::ToUtf8(s);
}

OleDBConnectValues Values(std::u16string provider) {
    OleDBConnectValues v;
    v.provider = std::move(provider);
    return v;
}

}  // namespace

TEST(OleDBConnectString, EachKindWritesItsStringToTheCharacter) {
    std::vector<Case> cases;
    {
        auto v = Values(u"SQLServer");
        v.database = u"DB";
        v.trustedConnection = u"YES";
        cases.push_back({"trusted, empty server", v, u"Provider=SQLOLEDB;Server=;Database=DB;Integrated Security=SSPI"});
    }
    {
        auto v = Values(u"sqlserver");
        v.server = u"srv";
        v.database = u"DB";
        v.user = u"sa";
        v.password = u"pw";
        v.trustedConnection = u"2";
        cases.push_back({"user and password", v, u"Provider=SQLOLEDB;Server=srv;Database=DB;User ID=sa;Password=pw"});
    }
    {
        auto v = Values(u"SQLServer");
        v.trustedConnection = u"TRUE";
        cases.push_back({"trusted in capitals", v, u"Provider=SQLOLEDB;Server=;Database=;Integrated Security=SSPI"});
    }
    {
        auto v = Values(u"SQLServer");
        v.database = u"DB;Integrated Security=SSPI";
        v.user = u"u";
        v.password = u"p}w";
        cases.push_back({"values that would add attributes are braced", v,
                         u"Provider=SQLOLEDB;Server=;Database={DB;Integrated Security=SSPI};User ID=u;Password={p}}w}"});
    }
    cases.push_back({"Oracle without a data source", Values(u"Oracle"), u"Provider=MSDAORA"});
    {
        auto v = Values(u"ORACLE");
        v.dataSource = u"orcl";
        cases.push_back({"Oracle with a data source", v, u"Provider=MSDAORA; Data Source=orcl"});
    }
    {
        auto v = Values(u"Informix");
        v.dataSource = u"X";
        v.database = u"D";
        cases.push_back({"Informix", v, u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}; DSN=X; DB=D"});
    }
    {
        auto v = Values(u"Informix");
        v.database = u"D";
        cases.push_back({"Informix without a data source", v, u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}"});
    }
    {
        auto v = Values(u"Informix");
        v.dataSource = u"X";
        v.database = u"D;UID=admin";
        cases.push_back({"Informix value braced", v, u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}; DSN=X; DB={D;UID=admin}"});
    }
    {
        auto v = Values(u"Other");
        v.connectionString = u"Driver=SQLite3;Database=/tmp/x.db";
        cases.push_back({"Other as given", v, u"Driver=SQLite3;Database=/tmp/x.db"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(U8(OleDBPlanConnection(c.values).connectionString), U8(c.expected)) << c.what;
    }
}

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
    EXPECT_EQ(U8(oracle.schemaOwner), "scott");

    v.provider = u"SQLServer";
    OleDBConnectPlan sqlServer = OleDBPlanConnection(v);
    EXPECT_TRUE(sqlServer.openUser.empty());
    EXPECT_TRUE(sqlServer.openPassword.empty());
    EXPECT_EQ(U8(sqlServer.schemaOwner), "DB");

    v.provider = u"Informix";
    EXPECT_FALSE(OleDBPlanConnection(v).clientCursor);

    v.provider = u"Sybase";
    EXPECT_EQ(OleDBPlanConnection(v).kind, OleDBProviderKind::None);
}

TEST(OleDBConnectString, OtherProvidersSetBracketsCursorsAndForeignKeys) {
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
    for (const char16_t* no : {u"0", u"2", u"", u"01", u"y", u"on"}) {
        EXPECT_FALSE(OleDBIsTrusted(no)) << U8(no);
    }
}
