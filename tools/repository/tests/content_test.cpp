// What a new repository holds, and how its views and job log behave.
#include "RepositoryTest.h"

namespace {

using orvado::Timestamp;
using orvado::Value;
using repotest::Db;
using repotest::Repository;

class Content : public Repository {
protected:
    void SetUp() override {
        Repository::SetUp();
        MakeRepository();
    }
};

// Type rows as "number|name" per table, in number order, all of language ENU.
TEST_P(Content, TheTypeTablesHoldTheNumbersTheProgramsUse) {
    const struct {
        const char16_t* table;
        std::vector<std::string> rows;
    } cases[] = {
        {u"ORV_ACTIONTYPE", {"1|Script Action", "2|Service Action", "3|Data Transfer"}},
        {u"ORV_DELETETYPE", {"0|No Delete", "1|Delete Unreferenced", "2|Net Delete", "3|Delete All"}},
        {u"ORV_TRANSFERTYPE", {"1|Regen", "2|Net Change", "3|Net Change CRC"}},
        {u"ORV_MATCHTYPE", {"0|None", "1|Manual", "2|On Demand", "3|Load All"}},
        {u"ORV_RUNTYPE", {"1|Run Once", "2|Run Many"}},
        {u"ORV_LOGLEVELTYPE", {"0|Errors Only", "1|Warnings And Errors", "2|All Transactions"}},
        {u"ORV_EXECFLOWTYPE", {"1|Sequence", "2|Parallel"}},
        {u"ORV_EDITMODETYPE", {"1|Insert", "2|Update", "4|Template", "8|Replicate", "16|On Lookup"}},
        {u"ORV_SCRIPTTYPE",
         {"0|Specific Script", "1|Class Script", "2|Service Script", "3|Mapping Script", "4|Global Script",
          "5|Connection Script"}},
        {u"ORV_TRANSACTYPE", {"0|Delete", "1|Insert", "2|Update", "3|Summary"}},
    };
    for (const auto& c : cases) {
        const std::u16string table(c.table);
        EXPECT_EQ(Rows(u"SELECT TYPENUMBER, TYPEDESCRIPTION FROM " + table +
                       u" WHERE TYPELANGUAGE = 'ENU' ORDER BY TYPENUMBER"),
                  c.rows)
            << repotest::U8(table);
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + table + u" WHERE TYPELANGUAGE <> 'ENU'"), Value(0));
    }
}

// Each parameter with its type and the server's default, found by its name as the server finds it.
TEST_P(Content, TheSystemParametersHoldTheServersDefaults) {
    EXPECT_EQ(
        Rows(u"SELECT t.TYPENUMBER, t.TYPENAME, p.PARAMTYPE, p.PARAMVALUE FROM ORV_SYSPARAMTYPE t JOIN "
             u"ORV_SYSPARAM p ON p.PARAMNUMBER = t.TYPENUMBER WHERE t.TYPELANGUAGE = 'ENU' ORDER BY 1"),
        (std::vector<std::string>{
            "1|SERVERNAME_REMOTE|0|", "3|VERSION|0|2.3.0", "4|DEFAULT_SCRIPT_LANGUAGE|1|0",
            "5|SCHEMA_VERSION|1|0", "6|SCHEMA_METAVERSION|1|0", "7|COM_STACK|3|0", "8|REPLAY_MAX_NUMBER|1|2",
            "9|REPLAY_DELAY|1|10", "10|REPLAY_ENABLE_SKIP_FIRST_N|3|0", "11|ENABLE_NETCHANGE_CRC|3|0",
            "12|SERVER_LANGUAGE|0|ENU", "13|FORCE_STOP_SERVER_DELAY|1|-1", "14|SECRET_PUBLIC_KEY|0|"}));
    EXPECT_EQ(Rows(u"SELECT SCRIPTLANGUAGEID, NAME, DEFAULTLANGUAGE FROM ORV_SCRIPTLANGUAGE"),
              (std::vector<std::string>{"0|VB Script|1"}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_USER"), Value(0));
}

// A row for every key the programs allocate, at the highest id seeded under it.
TEST_P(Content, TheSequenceCountsFromTheSeededIds) {
    EXPECT_EQ(
        Rows(u"SELECT TABLENAME, CURVAL FROM ORV_SEQUENCE ORDER BY TABLENAME"),
        (std::vector<std::string>{"M_SYSPARAM|14", "M_SYSPARAMTYPE|14", "ORV_ACTION|0", "ORV_CLASSCOUPLE|0",
                                  "ORV_COMPINSTANCE|0", "ORV_COMPINSTCOUPLE|0", "ORV_COMPTYPE|0",
                                  "ORV_COMPTYPECOUPLE|0", "ORV_DEFERREDACTION|0", "ORV_FIELDCOUPLE|0",
                                  "ORV_JOB|0", "ORV_JOBACTION|0", "ORV_PROFGROUP|0", "ORV_PROFILE|0",
                                  "ORV_PROPERTIES|0", "ORV_SCRIPT|0", "ORV_TRANSACTION|0", "ORV_USER|0"}));
}

// The views give whole seconds, null while a run has no end; deleting a job takes its job actions and
// their transactions with it; the references are checked at commit, so the order of a batch's rows does
// not matter.
TEST_P(Content, TheJobLogsViewsAndPurge) {
    const Value ten(Timestamp{2024, 3, 1, 10, 0, 0, 0});
    const Value later(Timestamp{2024, 3, 1, 10, 1, 30, 0});
    conn.BeginTrans();
    Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS) VALUES (?, ?, 0)",
        {Value(1), Value(1)});
    Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS) VALUES (?, ?, 0)",
        {Value(2), Value(2)});
    Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBACTIONSTART, JOBACTIONEND) VALUES (?, ?, ?, ?)",
        {Value(1), Value(1), ten, later});
    Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBACTIONSTART) VALUES (?, ?, ?)",
        {Value(2), Value(2), ten});
    Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTART, JOBEND, PROFILENAME) VALUES (?, ?, ?, ?)",
        {Value(1), ten, later, Value(u"P")});
    Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTART, PROFILENAME) VALUES (?, ?, ?)", {Value(2), ten, Value(u"P")});
    conn.CommitTrans();

    EXPECT_EQ(Rows(u"SELECT JOBID, PROFILENAME, ELAPSEDTIME FROM orv_job_view ORDER BY JOBID"),
              (std::vector<std::string>{"1|P|90", "2|P|Null"}));
    EXPECT_EQ(Rows(u"SELECT JOBACTIONID, JOBID, ELAPSEDTIME FROM orv_jobaction_view WHERE JOBID = 1"),
              (std::vector<std::string>{"1|1|90"}));
    EXPECT_EQ(Rows(u"SELECT JOBACTIONID, ELAPSEDTIME FROM orv_jobaction_view WHERE JOBID = 2"),
              (std::vector<std::string>{"2|Null"}));

    Run(u"DELETE FROM ORV_JOB WHERE JOBID = 1");
    EXPECT_EQ(Rows(u"SELECT JOBACTIONID FROM ORV_JOBACTION"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(Rows(u"SELECT TRANSACTIONID FROM ORV_TRANSACTION"), (std::vector<std::string>{"2"}));

    // A transaction of a job action that is not there is refused at the commit, and nothing stays.
    conn.BeginTrans();
    Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID) VALUES (?, ?)", {Value(3), Value(99)});
    EXPECT_THROW(conn.CommitTrans(), orvado::DbError);
    if (conn.InTransaction()) {
        conn.RollbackTrans();
    }
    EXPECT_EQ(Rows(u"SELECT TRANSACTIONID FROM ORV_TRANSACTION"), (std::vector<std::string>{"2"}));
}

INSTANTIATE_TEST_SUITE_P(Repository, Content, ::testing::Values(Db::SQLite, Db::Postgres),
                         repotest::ParamName);

}  // namespace
