// Profiles and profile groups share one space of names: the database refuses a name that another
// row of either table holds, in any case; check names the rows of a repository made before the rule.
#include "RepositoryTest.h"

namespace {

using repotest::Db;
using repotest::Repository;
using Lines = std::vector<std::string>;

// Each test starts with the profile Daily and the group Weekly, both numbered 1. The numbers may
// coincide because each table counts for itself; only the names are shared.
class Names : public Repository {
protected:
    void SetUp() override {
        Repository::SetUp();
        MakeRepository();
        Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (1, 'Daily')");
        Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (1, 'Weekly')");
    }
    // Whether the database took the statement.
    bool Takes(const std::u16string& sql) {
        // A refusal counts only if its message is that of the name rule. A statement refused for
        // another reason, such as a number already in use, still returns false but also fails the
        // test.
        try {
            Run(sql);
            return true;
        } catch (const orvado::DbError& e) {
            EXPECT_NE(adotest::U8(e.Description()).find("a profile or profile group of this name exists"),
                      std::string::npos)
                << adotest::U8(e.Description());
            return false;
        }
    }
};

// The cases run in order on one database and build on each other. The last one may take 'Daily'
// only because the case before it renamed profile 1 to 'Nightly', which freed the name.
TEST_P(Names, ANameHeldByAProfileOrAGroupIsRefusedInAnyCase) {
    const struct {
        const char16_t* sql;
        bool taken;
    } cases[] = {
        {u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (2, 'daily')", false},
        {u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'DAILY')", false},
        {u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (3, 'weekly')", false},
        {u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (3, 'WEEKLY')", false},
        {u"UPDATE ORV_PROFGROUP SET NAME = 'dAILY' WHERE PROFGROUPID = 1", false},
        {u"UPDATE ORV_PROFILE SET NAME = 'Weekly' WHERE PROFILEID = 1", false},
        // A row keeps its own name, whatever else changes, and may change its case.
        {u"UPDATE ORV_PROFILE SET NAME = 'DAILY', NOTE = 'x' WHERE PROFILEID = 1", true},
        {u"UPDATE ORV_PROFGROUP SET NOTE = 'y' WHERE PROFGROUPID = 1", true},
        {u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (4, 'Hourly')", true},
        {u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (4, 'Daily and Weekly')", true},
        {u"UPDATE ORV_PROFILE SET NAME = 'Nightly' WHERE PROFILEID = 1", true},
        {u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (5, 'Daily')", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Takes(c.sql), c.taken) << adotest::U8(c.sql);
    }
    // What is left of the cases: profiles 1 Nightly and 4 Hourly, groups 1 Weekly, 4 Daily and
    // Weekly, and 5 Daily. A refused statement that left a row behind would add a sixth name.
    EXPECT_EQ(Rows(u"SELECT NAME FROM ORV_PROFILE UNION ALL SELECT NAME FROM ORV_PROFGROUP ORDER BY 1"),
              (Lines{"Daily", "Daily and Weekly", "Hourly", "Nightly", "Weekly"}));
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
}

// A repository that holds one name twice, from before the rule: check names the rows, upgrade adds
// the rule and leaves the rows for a user to rename.
TEST_P(Names, CheckNamesTheRowsOfARepositoryMadeBeforeTheRule) {
    // An SQLite trigger answers one event, so insert and update need one each, four in all. In
    // PostgreSQL one trigger can serve both events, so two are enough.
    const std::vector<std::pair<std::string, std::string>> triggers =
        Sqlite() ? std::vector<std::pair<std::string, std::string>>{{"TR_ORV_PROFILE_NAME_INSERT", "ORV_PROFILE"},
                                                                    {"TR_ORV_PROFILE_NAME_UPDATE", "ORV_PROFILE"},
                                                                    {"TR_ORV_PROFGROUP_NAME_INSERT", "ORV_PROFGROUP"},
                                                                    {"TR_ORV_PROFGROUP_NAME_UPDATE", "ORV_PROFGROUP"}}
                 : std::vector<std::pair<std::string, std::string>>{{"TR_ORV_PROFILE_NAME", "ORV_PROFILE"},
                                                                    {"TR_ORV_PROFGROUP_NAME", "ORV_PROFGROUP"}};
    Lines missing;
    for (const auto& [trigger, table] : triggers) {
        // PostgreSQL wants the table in DROP TRIGGER, while SQLite takes the trigger's name alone.
        Run(orvado::FromUtf8("DROP TRIGGER " + trigger + (Sqlite() ? "" : " ON " + table)));
        missing.push_back("trigger " + trigger + " of " + table + " is missing");
    }
    // These inserts pass only because the triggers are gone. Daily is now held three times and
    // Weekly twice.
    Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (7, 'DAILY')");
    Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (3, 'daily')");
    Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (4, 'Weekly')");
    // One line for each shared name, not for each pair: profiles by number, then groups, each with
    // its own spelling.
    const Lines shared = {R"(profile 1 "Daily" and profile 3 "daily" and profile group 7 "DAILY" share one name)",
                          R"(profile 4 "Weekly" and profile group 1 "Weekly" share one name)"};
    Lines expected = missing;
    // Findings gives the missing triggers ahead of the shared names, and the comparison depends on
    // that order.
    expected.insert(expected.end(), shared.begin(), shared.end());
    EXPECT_EQ(Findings(), expected);

    const ORVRepositoryBuilder::UpgradeResult done = ORVRepositoryBuilder(conn).Upgrade();
    // Four triggers are mended on SQLite and two on PostgreSQL. The shared names do not count as
    // mended.
    EXPECT_EQ(done.mended.size(), missing.size());
    Lines remaining;
    for (const ORVRepositoryFinding& f : done.remaining) {
        EXPECT_EQ(f.kind, ORVRepositoryFinding::Kind::SharedName);
        EXPECT_FALSE(f.fixable);
        remaining.push_back(adotest::U8(f.text));
    }
    EXPECT_EQ(remaining, shared);
    EXPECT_EQ(Findings(), shared);
    // The rows that already share a name do not keep the restored trigger from refusing a new one.
    EXPECT_FALSE(Takes(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (8, 'Daily')"));
}

// A trigger that does otherwise is made anew.
TEST_P(Names, AChangedTriggerIsMadeAnew) {
    // The SQLite trigger is replaced by one of the same name that does nothing. On PostgreSQL only
    // the function behind the trigger changes, so a look at the trigger's own definition would
    // find no difference.
    if (Sqlite()) {
        Run(u"DROP TRIGGER TR_ORV_PROFGROUP_NAME_INSERT");
        Run(u"CREATE TRIGGER TR_ORV_PROFGROUP_NAME_INSERT BEFORE INSERT ON ORV_PROFGROUP BEGIN SELECT 1; END");
    } else {
        Run(u"CREATE OR REPLACE FUNCTION TR_ORV_PROFGROUP_NAME() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            u"RETURN NEW; END $$");
    }
    const std::string trigger = Sqlite() ? "TR_ORV_PROFGROUP_NAME_INSERT" : "TR_ORV_PROFGROUP_NAME";
    EXPECT_EQ(Findings(), (Lines{"trigger " + trigger + " of ORV_PROFGROUP does otherwise"}));
    ORVRepositoryBuilder(conn).Upgrade();
    EXPECT_TRUE(Findings().empty()) << ::testing::PrintToString(Findings());
    // Clean findings alone would not prove that the rule works again, so a name differing from
    // 'Daily' only in case is tried.
    EXPECT_FALSE(Takes(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME) VALUES (2, 'daily')"));
}

INSTANTIATE_TEST_SUITE_P(Repository, Names, ::testing::Values(Db::SQLite, Db::Postgres), repotest::ParamName);

}  // namespace
