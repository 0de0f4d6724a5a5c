// Check and upgrade: what a repository lacks, listed and added without touching a stored row.
#include "ORVRepositorySql.h"
#include "RepositoryTest.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVKey.h"

namespace {

using orvado::Value;
using repotest::Db;
using repotest::Repository;
using repotest::U8;
using Lines = std::vector<std::string>;

Lines Texts(const std::vector<ORVRepositoryFinding>& findings) {
    Lines out;
    for (const ORVRepositoryFinding& f : findings) {
        out.push_back(U8(f.text));
    }
    return out;
}

class Upgrade : public Repository {
protected:
    void SetUp() override {
        Repository::SetUp();
        MakeRepository();
    }
    ORVRepositoryBuilder::UpgradeResult Mend() { return ORVRepositoryBuilder(conn).Upgrade(); }
    // The name of key `index` of the table's class, read through the adapter as the server reads it.
    std::string KeyName(const KXString& table, uint32_t index) {
        if (!adapter_) {
            adapter_ = OpenAdapter();
        }
        ORVClass* c = adapter_ ? adapter_->GetClassP(table) : nullptr;
        return c && index < c->GetNbKey() ? c->GetKey(index).GetName().AsUTF8() : std::string();
    }

private:
    ORVConnection* adapter_ = nullptr;
};

// The stored rows stay, a changed parameter keeps its value, and a second run changes nothing.
TEST_P(Upgrade, RestoresWhatWasDroppedAndKeepsTheStoredRows) {
    Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, LOGLEVELTYPE, GLOBALCOMMIT) VALUES (1, 'Nightly', 2, 1)");
    Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, LOGLEVELTYPE) VALUES (2, 'Hourly', 0)");
    Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = '30' WHERE PARAMNUMBER = 9");
    Run(u"DROP VIEW orv_job_view");
    Run(u"DROP INDEX IX_ORV_TRANSACTION_JOBACTIONID");
    Run(u"DELETE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 7");
    Run(u"DELETE FROM ORV_SYSPARAMTYPE WHERE TYPENUMBER = 7");
    Run(u"ALTER TABLE ORV_PROFILE DROP COLUMN GLOBALCOMMIT");

    const Lines missing = {"column ORV_PROFILE.GLOBALCOMMIT is missing",
                           "index IX_ORV_TRANSACTION_JOBACTIONID of ORV_TRANSACTION is missing",
                           "view orv_job_view is missing",
                           "row of ORV_SYSPARAMTYPE with TYPENUMBER = 7, TYPELANGUAGE = ENU is missing",
                           "row of ORV_SYSPARAM with PARAMNUMBER = 7 is missing"};
    EXPECT_EQ(Findings(), missing);
    const ORVRepositoryBuilder::UpgradeResult done = Mend();
    EXPECT_EQ(Texts(done.mended), missing);
    EXPECT_TRUE(done.remaining.empty());
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());

    EXPECT_EQ(Rows(u"SELECT PROFILEID, NAME, LOGLEVELTYPE, GLOBALCOMMIT FROM ORV_PROFILE ORDER BY PROFILEID"),
              (Lines{"1|Nightly|2|Null", "2|Hourly|0|Null"}));
    EXPECT_EQ(Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 9"), Value(u"30"));
    EXPECT_EQ(
        Rows(u"SELECT p.SYSPARAMID, p.PARAMVALUE, t.SYSPARAMTYPEID, t.TYPENAME FROM ORV_SYSPARAM p JOIN "
             u"ORV_SYSPARAMTYPE t ON t.TYPENUMBER = p.PARAMNUMBER WHERE p.PARAMNUMBER = 7"),
        (Lines{"7|0|7|COM_STACK"}));

    const std::string before = repotest::Dump(conn);
    const ORVRepositoryBuilder::UpgradeResult again = Mend();
    EXPECT_TRUE(again.mended.empty()) << ::testing::PrintToString(Texts(again.mended));
    EXPECT_TRUE(again.remaining.empty());
    EXPECT_EQ(repotest::Dump(conn), before);
}

// An upgrade of nothing, or of a repository without some tables, makes what create makes.
TEST_P(Upgrade, MakesWhatCreateMakesOfAnEmptyDatabaseOrMissingTables) {
    const std::string created = repotest::Dump(conn);
    adotest::TestDatabase other(GetParam());
    orvado::Connection empty = other.Connect();
    const ORVRepositoryBuilder::UpgradeResult made = ORVRepositoryBuilder(empty).Upgrade();
    EXPECT_TRUE(made.remaining.empty());
    EXPECT_TRUE(ORVRepositoryBuilder(empty).Check().empty());
    EXPECT_EQ(repotest::Dump(empty), created);
    empty.Close();

    Run(u"DROP TABLE ORV_SYSPARAM");
    Run(u"DROP TABLE ORV_SEQUENCE");
    EXPECT_EQ(Findings(), (Lines{"table ORV_SYSPARAM is missing", "table ORV_SEQUENCE is missing"}));
    Mend();
    EXPECT_EQ(repotest::Dump(conn), created);
}

// An upgrade is one transaction: when the database refuses one change, none of them stays.
TEST_P(Upgrade, ARefusedChangeLeavesTheDatabaseAsItWas) {
    Run(u"DROP VIEW orv_job_view");
    Run(Sqlite() ? u"DROP INDEX PK_ORV_COMPTYPE"
                 : u"ALTER TABLE ORV_COMPTYPE DROP CONSTRAINT PK_ORV_COMPTYPE");
    Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME) VALUES (1, 'A')");
    Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME) VALUES (1, 'B')");
    const std::string before = repotest::Dump(conn);
    try {
        Mend();
        ADD_FAILURE() << "a key over repeated ids was made";
    } catch (const ORVRepositoryError& e) {
        EXPECT_EQ(e.GetKind(), ORVRepositoryError::Kind::Database) << e.what();
    }
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(repotest::Dump(conn), before);
    EXPECT_EQ(Findings(),
              (Lines{"key PK_ORV_COMPTYPE of ORV_COMPTYPE is missing", "view orv_job_view is missing"}));
}

// A restored row never takes an id in use, and a sequence never hands out one: the manager takes the
// next id from the sequence.
TEST_P(Upgrade, RestoredRowsTakeFreeIdsThatTheSequencesCount) {
    Run(u"DELETE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 7");
    Run(u"INSERT INTO ORV_SYSPARAM (SYSPARAMID, PARAMNUMBER, PARAMVALUE) VALUES (7, 99, 'mine')");
    Run(u"INSERT INTO ORV_SYSPARAMTYPE (SYSPARAMTYPEID, TYPENUMBER, TYPELANGUAGE) VALUES (50, 99, 'ENU')");
    Run(u"DELETE FROM ORV_SEQUENCE WHERE TABLENAME = 'M_SYSPARAMTYPE'");
    Mend();
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
    EXPECT_EQ(Rows(u"SELECT SYSPARAMID, PARAMNUMBER, PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER IN (7, 99) "
                   u"ORDER BY PARAMNUMBER"),
              (Lines{"15|7|0", "7|99|mine"}));
    EXPECT_EQ(Rows(u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE WHERE TABLENAME LIKE 'M_%' ORDER BY TABLENAME"),
              (Lines{"M_SYSPARAM|15", "M_SYSPARAMTYPE|50"}));
}

// What upgrade cannot change it names, and mends the rest.
TEST_P(Upgrade, LeavesAColumnOfAnotherTypeAndSaysSo) {
    Run(u"DROP TABLE ORV_USER");
    Run(u"CREATE TABLE ORV_USER (USERID INTEGER NOT NULL, LOGIN VARCHAR(64), FIRSTNAME INTEGER, "
        u"LASTNAME VARCHAR(64), PASSWORD VARCHAR(64))");
    Run(u"INSERT INTO ORV_USER (USERID, LOGIN, FIRSTNAME) VALUES (1, 'admin', 7)");
    const std::string wrongType =
        std::string("column ORV_USER.FIRSTNAME is INTEGER, the repository needs VARCHAR(64)");
    EXPECT_EQ(Findings(), (Lines{wrongType, "column ORV_USER.ACCESSLEVEL is missing",
                                 "key PK_ORV_USER of ORV_USER is missing",
                                 "index UQ_ORV_USER_1 of ORV_USER is missing"}));
    const ORVRepositoryBuilder::UpgradeResult done = Mend();
    EXPECT_EQ(Texts(done.remaining), Lines{wrongType});
    EXPECT_FALSE(done.remaining[0].fixable);
    EXPECT_EQ(done.mended.size(), 3u);
    EXPECT_EQ(Findings(), Lines{wrongType});
    EXPECT_EQ(Rows(u"SELECT USERID, LOGIN, FIRSTNAME, ACCESSLEVEL FROM ORV_USER"), Lines{"1|admin|7|Null"});
}

// The adapter takes a table's first unique index as its key: an added unique index leaves the key
// first, and a key that is no longer first is made first again.
TEST_P(Upgrade, KeepsEachKeyTheFirstKeyOfItsClass) {
    Run(u"DROP INDEX UQ_ORV_COMPTYPE_1");
    Run(u"DROP INDEX UQ_ORV_SYSPARAM_1");
    Run(u"CREATE UNIQUE INDEX UQ_ORV_SYSPARAM_1 ON ORV_SYSPARAM (PARAMNUMBER)");
    Lines expected = {"index UQ_ORV_COMPTYPE_1 of ORV_COMPTYPE is missing"};
    if (Sqlite()) {
        expected.push_back("key PK_ORV_SYSPARAM of ORV_SYSPARAM is not the first unique index of the table");
    }
    EXPECT_EQ(Findings(), expected);
    EXPECT_EQ(Texts(Mend().mended), expected);
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
    for (const char16_t* table : {u"ORV_COMPTYPE", u"ORV_SYSPARAM"}) {
        EXPECT_TRUE(
            ORVRepositorySameName(orvado::FromUtf8(KeyName(table, 0)), u"PK_" + std::u16string(table)))
            << KeyName(table, 0);
        EXPECT_TRUE(ORVRepositorySameName(orvado::FromUtf8(KeyName(table, 1)),
                                          u"UQ_" + std::u16string(table) + u"_1"))
            << KeyName(table, 1);
    }
}

// A procedure of another body is made anew; one of other parameters too where the database keeps
// procedures as text (SQLite); PostgreSQL would take it for another function.
TEST_P(Upgrade, MakesAProcedureOfAnotherBodyAnew) {
    const ORVRepositorySchema::Procedure& add = ORVRepositorySchema::Get().Procedures()[0];
    if (Sqlite()) {
        conn.DefineProcedure(add.name, {{u"COMPINSTCOUPLEID", u"INTEGER"}},
                             u"DELETE FROM ORV_DEFERREDACTION");
        EXPECT_EQ(Findings(),
                  Lines{"procedure ADD_ORV_DEFERREDACTION takes (COMPINSTCOUPLEID INTEGER), the repository "
                        "needs (COMPINSTCOUPLEID INTEGER, CLASSCOUPLEID INTEGER, CONDITION VARCHAR(890), "
                        "ACTIONSTATUS INTEGER, NOTE TEXT)"});
    } else {
        Run(u"CREATE OR REPLACE FUNCTION ADD_ORV_DEFERREDACTION(COMPINSTCOUPLEID integer, CLASSCOUPLEID "
            u"integer, "
            u"CONDITION varchar, ACTIONSTATUS integer, NOTE text) RETURNS void LANGUAGE sql AS $$DELETE FROM "
            u"ORV_DEFERREDACTION$$");
        EXPECT_EQ(Findings(), Lines{"procedure ADD_ORV_DEFERREDACTION has another body"});
    }
    Mend();
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
}

INSTANTIATE_TEST_SUITE_P(Repository, Upgrade, ::testing::Values(Db::SQLite, Db::Postgres),
                         repotest::ParamName);

// PostgreSQL holds a text column to its width: a narrower one is widened, the view over it made anew,
// and the row in it kept. (SQLite keeps any text in any column, so no width is a difference there.)
class UpgradeOnPostgres : public Upgrade {};

TEST_P(UpgradeOnPostgres, WidensANarrowerColumnUnderItsView) {
    Run(u"INSERT INTO ORV_JOB (JOBID) VALUES (1)");
    Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, COMPINSTSRCNAME) VALUES (1, 1, 'DB.Orders')");
    Run(u"DROP VIEW orv_jobaction_view");
    Run(u"ALTER TABLE ORV_JOBACTION ALTER COLUMN COMPINSTSRCNAME TYPE VARCHAR(64)");
    ORVRepositorySql(orvado::DialectKind::PostgreSQL)
        .CreateView(ORVRepositorySchema::Get().Views()[1])
        .Run(conn);
    const Lines narrow = {
        "column ORV_JOBACTION.COMPINSTSRCNAME is VARCHAR(64), the repository needs VARCHAR(129)"};
    EXPECT_EQ(Findings(), narrow);
    EXPECT_EQ(Texts(Mend().mended), narrow);
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
    const std::u16string longest(64, u'T');
    Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, COMPINSTSRCNAME) VALUES (2, 1, ?)",
        {Value(longest + u"." + longest)});
    EXPECT_EQ(Rows(u"SELECT JOBACTIONID, length(COMPINSTSRCNAME) FROM orv_jobaction_view ORDER BY 1"),
              (Lines{"1|9", "2|129"}));
}

INSTANTIATE_TEST_SUITE_P(Repository, UpgradeOnPostgres, ::testing::Values(Db::Postgres), repotest::ParamName);

}  // namespace
