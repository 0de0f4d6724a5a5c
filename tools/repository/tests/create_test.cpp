// Create: every table, view and procedure in an empty database; a complete repository left as it is;
// a partial one and one of a newer revision refused without a write.
#include <algorithm>
#include <set>

#include "RepositoryTest.h"

namespace {

using repotest::Db;
using repotest::Repository;
using repotest::U8;

// The tables the server and the manager use, and the one holding the revision.
const std::set<std::string> kTables = {"ORV_ACTION",
                                       "ORV_ACTIONTYPE",
                                       "ORV_CLASSCOMPINST",
                                       "ORV_CLASSCOUPLE",
                                       "ORV_COMPINSTANCE",
                                       "ORV_COMPINSTCOUPLE",
                                       "ORV_COMPINSTPROF",
                                       "ORV_COMPTYPE",
                                       "ORV_COMPTYPECOUPLE",
                                       "ORV_CONNECTPARAM",
                                       "ORV_DATATRANSFER",
                                       "ORV_DEFERREDACTION",
                                       "ORV_DELETETYPE",
                                       "ORV_EDITMODETYPE",
                                       "ORV_EXECFLOWTYPE",
                                       "ORV_FIELDCOUPLE",
                                       "ORV_JOB",
                                       "ORV_JOBACTION",
                                       "ORV_LOGLEVELTYPE",
                                       "ORV_MATCHTYPE",
                                       "ORV_PROFGROUP",
                                       "ORV_PROFGROUPMEMBR",
                                       "ORV_PROFILE",
                                       "ORV_PROPERTIES",
                                       "ORV_RUNTYPE",
                                       "ORV_SCHEMAREVISION",
                                       "ORV_SCRIPT",
                                       "ORV_SCRIPTACTION",
                                       "ORV_SCRIPTCOMPTYPE",
                                       "ORV_SCRIPTLANGUAGE",
                                       "ORV_SCRIPTTYPE",
                                       "ORV_SEQUENCE",
                                       "ORV_SERVICE",
                                       "ORV_SERVICEPARAM",
                                       "ORV_SYSPARAM",
                                       "ORV_SYSPARAMTYPE",
                                       "ORV_TRANSACTION",
                                       "ORV_TRANSACTYPE",
                                       "ORV_TRANSFERTYPE",
                                       "ORV_USER"};

// The parameter is unsigned char because std::toupper has undefined behaviour for a negative char.
// Upper-casing lets the lower-case names PostgreSQL keeps for unquoted identifiers compare equal
// to kTables.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Names as the database's own catalogue lists them, upper-cased.
std::set<std::string> Listed(Repository& r, const std::u16string& sqlite, const std::u16string& postgres,
                             bool isSqlite) {
    // A set drops the order in which the catalogue gives its rows, so the queries need no ORDER BY
    // and a comparison sees only which names are there.
    std::set<std::string> out;
    for (const std::string& name : r.Rows(isSqlite ? sqlite : postgres)) {
        out.insert(Upper(name));
    }
    return out;
}

// The fixture starts from a database without a repository: each test calls MakeRepository itself,
// or builds the partial state it needs first.
class Create : public Repository {
protected:
    // On SQLite the name filter keeps other applications' tables out. On PostgreSQL the schema is
    // the only limit, so a stray table there would show up as a difference from kTables. The BASE
    // TABLE condition is needed because information_schema.tables lists views too.
    std::set<std::string> Tables() {
        return Listed(
            *this, u"SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'ORV%'",
            u"SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
            u"AND table_type = 'BASE TABLE'",
            Sqlite());
    }
    // There is no filter by name here, so a view too many fails the comparison just as a missing
    // one does.
    std::set<std::string> Views() {
        return Listed(
            *this, u"SELECT name FROM sqlite_master WHERE type = 'view'",
            u"SELECT table_name FROM information_schema.views WHERE table_schema = current_schema()",
            Sqlite());
    }
    // Asks the data layer rather than a catalogue. SQLite has no stored procedures of its own, yet
    // the same two names are expected from it as from PostgreSQL.
    std::set<std::string> Procedures() {
        std::set<std::string> out;
        // The recordset lives as long as the loop. With no procedures Eof holds at once and the
        // set stays empty.
        for (orvado::Recordset rs = conn.OpenSchema(orvado::SchemaKind::Procedures); !rs.Eof();
             rs.MoveNext()) {
            out.insert(Upper(adotest::Text(rs[u"PROCEDURE_NAME"].GetValue())));
        }
        return out;
    }
};

// Compares whole sets rather than looking names up, so an extra object is an error as much as a
// missing one.
TEST_P(Create, MakesEveryObjectAndACompleteRepositoryIsLeftAsItIs) {
    MakeRepository();
    EXPECT_EQ(Tables(), kTables);
    EXPECT_EQ(Views(), (std::set<std::string>{"ORV_JOBACTION_VIEW", "ORV_JOB_VIEW"}));
    // The functions of PostgreSQL's triggers are no procedures.
    EXPECT_EQ(Procedures(), (std::set<std::string>{"ADD_ORV_DEFERREDACTION", "UPDATE_ORV_USER_PARAM"}));
    // This is the current revision. The tests for a newer one write 3, the next number above it.
    EXPECT_EQ(ORVRepositoryBuilder(conn).Revision(), 2);
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());

    // The outcome alone would not show a stray write, so the contents are dumped before and after
    // the second Create.
    const std::string before = repotest::Dump(conn);
    EXPECT_EQ(ORVRepositoryBuilder(conn).Create(), ORVRepositoryBuilder::Outcome::AlreadyComplete);
    EXPECT_EQ(repotest::Dump(conn), before);
}

// Other tables of the database are no part of the repository and stay as they are.
TEST_P(Create, AnotherApplicationsTablesLeaveTheDatabaseEmpty) {
    // The table must exist before MakeRepository: the point is that a database with foreign tables
    // still counts as empty for Create.
    Run(u"CREATE TABLE CUSTOMERS (ID INTEGER)");
    Run(u"INSERT INTO CUSTOMERS (ID) VALUES (7)");
    MakeRepository();
    EXPECT_EQ(Scalar(u"SELECT ID FROM CUSTOMERS"), orvado::Value(7));
}

TEST_P(Create, APartialRepositoryIsRefusedWithAPointerToUpgrade) {
    // One table with a single column is enough to count as a partial repository.
    Run(u"CREATE TABLE ORV_COMPTYPE (COMPTYPEID INTEGER)");
    const std::string before = repotest::Dump(conn);
    try {
        ORVRepositoryBuilder(conn).Create();
        // Reached only when Create returns normally. An exception of another type leaves the try
        // block and fails the test through the framework.
        ADD_FAILURE() << "a partial repository was accepted";
    } catch (const ORVRepositoryError& e) {
        EXPECT_EQ(e.GetKind(), ORVRepositoryError::Kind::Incomplete);
        EXPECT_NE(std::string(e.what()).find("upgrade"), std::string::npos) << e.what();
    }
    // The refusal must come before the first write: were tables added ahead of the check, the
    // dumps would differ.
    EXPECT_EQ(repotest::Dump(conn), before);
}

// Both writing commands refuse, naming both revisions; on SQLite not a byte of the file changes.
TEST_P(Create, ANewerRevisionIsRefusedByCreateAndUpgrade) {
    MakeRepository();
    Run(u"UPDATE ORV_SCHEMAREVISION SET REVISION = 3");
    // The test's own session ends before the bytes are read, so it has nothing left to write to
    // the file between the two readings.
    conn.Close();
    const std::string bytes = Sqlite() ? repotest::FileBytes(db->File()) : std::string();
    {
        // The inner block ends this connection's life before the file is read a second time.
        orvado::Connection again = db->Connect();
        const std::string before = repotest::Dump(again);
        ORVRepositoryBuilder builder(again);
        // Command 0 is Create and command 1 is Upgrade. Both run on one builder, so the second
        // also shows that the first refusal left it usable.
        for (int command = 0; command < 2; ++command) {
            try {
                // The two calls return different types, an Outcome and an UpgradeResult, so both
                // are cast to void to give the conditional operator one common type.
                command == 0 ? (void)builder.Create() : (void)builder.Upgrade();
                ADD_FAILURE() << "a newer revision was accepted";
            } catch (const ORVRepositoryError& e) {
                EXPECT_EQ(e.GetKind(), ORVRepositoryError::Kind::NewerRevision);
                const std::string text = e.what();
                EXPECT_NE(text.find("revision 3"), std::string::npos) << text;
                EXPECT_NE(text.find("revision 2"), std::string::npos) << text;
            }
        }
        EXPECT_EQ(repotest::Dump(again), before);
    }
    if (Sqlite()) {
        EXPECT_EQ(repotest::FileBytes(db->File()), bytes);
    }
    // Opens the fixture's connection again, so that the teardown finds it as it does after other
    // tests.
    conn = db->Connect();
}

INSTANTIATE_TEST_SUITE_P(Repository, Create, ::testing::Values(Db::SQLite, Db::Postgres),
                         repotest::ParamName);

// The same through the ODBC drivers in place of the layer's own sessions.
class CreateThroughTheDrivers : public Create {};

TEST_P(CreateThroughTheDrivers, MakesARepositoryCheckFindsClean) {
    MakeRepository();
    EXPECT_EQ(Tables(), kTables);
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
}

// The tests of the base fixture are not inherited by this suite. Only the one TEST_P written for
// it runs, once for each driver.
INSTANTIATE_TEST_SUITE_P(Repository, CreateThroughTheDrivers,
                         ::testing::Values(Db::SQLiteOdbc, Db::PostgresOdbc), repotest::ParamName);

}  // namespace
