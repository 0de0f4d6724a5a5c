// The loader's rules and the profiles' rules, each a row of a table: a change to the fixture
// repository, then what the load gives. Every case runs on SQLite and PostgreSQL, and, where the
// repository's data alone decide it, the image replayed as a slave gives the same.
#include <gtest/gtest.h>

#include <functional>

#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerMessage.h"
#include "RepositoryFixture.h"
#include "ServerConfig/ServerCfg.h"

namespace {

using servertest::Listing;
using servertest::Loaded;
using servertest::Numbers;
using servertest::TextOf;
using namespace ServerCfg;

// One row of a rule table: the changes run in order on a fresh fixture repository, both loads
// follow, and then the check sees the two results. With slaveAlike set, the slave's status numbers
// and listing must also match the main load's, even when the load is meant to fail.
struct Case {
    const char* name;
    // Each entry is an SQL statement or an "@key <table>" directive. Order matters: the directive
    // has to stand before the insert that repeats an id, or the table's key would reject the row.
    // An empty list tests the fixture as it is.
    std::vector<std::u16string> changes;
    // Thrown statuses of a missing class or column come from the repository alone.
    bool slaveAlike;
    // An ASSERT in here returns from this function only, so RunCases still goes on to the slave
    // comparison and the remaining cases still run.
    std::function<void(const Loaded&)> check;
};

// A case-sensitive substring search in the whole text of the status. It shows that a text occurs
// somewhere, not which of several collected errors it belongs to, so the checks pair it with
// Numbers.
bool Holds(const ORVStatus& status, const std::string& text) {
    return TextOf(status).find(text) != std::string::npos;
}

// Applies the case's changes, loads the repository as main and as slave, and hands both results to
// the check. The trace puts the case's name on each failure below, which is needed because one
// test runs the whole table.
void RunCases(servertest::Repository& repository, const Case& c) {
    SCOPED_TRACE(c.name);
    for (const std::u16string& change : c.changes) {
        // "@key <table>" takes a table's key away, so that it holds repeated ids.
        if (change.starts_with(u"@key ")) {
            // The prefix "@key " is five characters long, so "@key ORV_ACTION" leaves
            // "ORV_ACTION".
            repository.DropKey(change.substr(5));
        } else {
            repository.Execute(change);
        }
    }
    const auto loaded = servertest::LoadBoth(repository);
    c.check(*loaded);
    if (c.slaveAlike) {
        // Only the numbers are compared here, with the slave's text shown on failure. The listing
        // comparison that follows also covers partly loaded configurations: a load that stops
        // halfway must leave the slave with the same records as the main one.
        EXPECT_EQ(Numbers(loaded->slaveStatus), Numbers(loaded->mainStatus)) << TextOf(loaded->slaveStatus);
        EXPECT_EQ(Listing(loaded->slave), Listing(loaded->main));
    }
}

// ---- The loader ------------------------------------------------------------------------------------

class LoaderRules : public servertest::RepositoryTest {};

const Case kLoaderCases[] = {
    {"type numbers 1, 2 and 5",
     {u"delete from ORV_RUNTYPE",
      u"insert into ORV_RUNTYPE (RUNTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, TYPELANGUAGE) values "
      u"(11, 5, 'Five', 'Run five', 'ENU')",
      u"insert into ORV_RUNTYPE (RUNTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, TYPELANGUAGE) values "
      u"(12, 1, 'One', 'Run one', 'ENU')",
      u"insert into ORV_RUNTYPE (RUNTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, TYPELANGUAGE) values "
      u"(13, 2, 'Two', 'Run two', 'ENU')",
      u"insert into ORV_RUNTYPE (RUNTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, TYPELANGUAGE) values "
      u"(14, 3, 'Three', 'Run three', 'DEU')"},
     true,
     [](const Loaded& loaded) {
         // The rows carry ids 11 to 14 but are looked up by TYPENUMBER, and they were inserted out
         // of order (5, 1, 2). The lookup is given no configuration, so it reads state shared
         // outside the loaded objects.
         ASSERT_TRUE(loaded.mainStatus.IsOk()) << TextOf(loaded.mainStatus);
         EXPECT_EQ(CfgRecordById(RunTypeTable, 1).typeDescription, u"Run one");
         EXPECT_EQ(CfgRecordById(RunTypeTable, 2).typeName, u"Two");
         // Number 3 has a row, but in DEU while the load reads ENU, and number 4 has none. Both
         // lie below the highest number, 5, so they exist as entries with null fields, and looking
         // them up does not throw.
         for (const int32_t gap : {3, 4}) {
             EXPECT_TRUE(CfgRecordById(RunTypeTable, gap).typeName.IsNull());
             EXPECT_TRUE(CfgRecordById(RunTypeTable, gap).typeDescription.IsNull());
         }
         EXPECT_EQ(CfgRecordById(RunTypeTable, 5).typeName, u"Five");
         // Just outside the range on either side: 0 is below the first number and 6 is past the
         // last. Here the lookup throws 5039, naming the table, instead of returning an empty
         // entry.
         for (const int32_t outside : {0, 6}) {
             try {
                 CfgRecordById(RunTypeTable, outside);
                 ADD_FAILURE() << outside;
             } catch (const ORVStatus& thrown) {
                 EXPECT_EQ(Numbers(thrown), std::vector<int32_t>{5039});
                 EXPECT_TRUE(Holds(thrown, "ORV_RunType")) << TextOf(thrown);
             }
         }
     }},
    {"no script types in the language",
     {u"delete from ORV_SCRIPTTYPE where TYPELANGUAGE = 'ENU'"},
     true,
     [](const Loaded& loaded) {
         // Only the ENU rows of one type table are gone, so 5048 comes exactly once.
         EXPECT_EQ(Numbers(loaded.mainStatus), std::vector<int32_t>{5048});
         EXPECT_TRUE(Holds(loaded.mainStatus, "ORV_ScriptType")) << TextOf(loaded.mainStatus);
         EXPECT_FALSE(loaded.main.IsLoaded());
         // A failure in the type tables ends the load before any records are read, so these
         // collections stay empty.
         EXPECT_TRUE(loaded.main.scripts.empty() && loaded.main.compTypes.empty() &&
                     loaded.main.profiles.empty());
     }},
    {"a global script linked to a component type",
     {u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (2, 31, 'nightly')"},
     true,
     [](const Loaded& loaded) {
         // The inserted row links script 31 to component type 2 under the name "nightly"; the
         // error text carries that name.
         EXPECT_EQ(Numbers(loaded.mainStatus), std::vector<int32_t>{5049});
         EXPECT_TRUE(Holds(loaded.mainStatus, ": nightly: 4")) << TextOf(loaded.mainStatus);
         // An error that is not fatal lets the current stage finish and stops the load before the
         // next one. Compare the missing mapping script below, whose fatal error ends the stage at
         // once.
         EXPECT_TRUE(loaded.mainStatus.IsError() && !loaded.mainStatus.IsFatal());
         // The rest of the components loaded; the load stopped after them.
         EXPECT_EQ(loaded.main.GetClassCoupleP(42)->fieldCouples.size(), 1u);
         EXPECT_TRUE(loaded.main.GetCompTypeP(2)->classScripts.count(u"ORDERS"));
         EXPECT_TRUE(loaded.main.sysParams.empty() && loaded.main.properties.empty() &&
                     loaded.main.profiles.empty());
     }},
    {"batch sizes below 1 and mapping scripts",
     {},
     true,
     [](const Loaded& loaded) {
         // The fixture already holds the rows for this rule. Couple 41 has batch sizes below 1,
         // which load as 0, and no script, which loads as null. Couple 40 keeps its 500 and its
         // script.
         ASSERT_TRUE(loaded.mainStatus.IsOk()) << TextOf(loaded.mainStatus);
         const ClassCouple* back = loaded.main.GetClassCoupleP(41);
         EXPECT_EQ(back->readBatchSize, 0);
         EXPECT_EQ(back->writeBatchSize, 0);
         EXPECT_EQ(back->script, nullptr);
         EXPECT_EQ(loaded.main.GetClassCoupleP(40)->readBatchSize, 500);
         EXPECT_EQ(loaded.main.GetClassCoupleP(40)->script->name, u"MapOrders");
     }},
    {"a mapping script that does not exist",
     {u"update ORV_CLASSCOUPLE set SCRIPTID = 999 where CLASSCOUPLEID = 41"},
     true,
     [](const Loaded& loaded) {
         // A script id that is set but matches no script is fatal, unlike a couple without a
         // script, which loads with a null one.
         EXPECT_EQ(Numbers(loaded.mainStatus), std::vector<int32_t>{5025});
         EXPECT_TRUE(loaded.mainStatus.IsFatal());
         EXPECT_TRUE(Holds(loaded.mainStatus, ORVServerText(5025).AsUTF8() + " GlobalScript(999)"))
             << TextOf(loaded.mainStatus);
         // The stage ended there: no field couples, nothing after it.
         EXPECT_TRUE(loaded.main.GetClassCoupleP(40)->fieldCouples.empty());
         EXPECT_TRUE(loaded.main.profiles.empty());
     }},
    {"repeated ids keep the first row",
     {u"@key ORV_COMPINSTANCE", u"@key ORV_COMPTYPE",
      u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (10, 2, 'Shadow', "
      u"'x')",
      u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (2, 'Other', 'NONE')"},
     true,
     [](const Loaded& loaded) {
         // Repeated ids are no error: the later rows are dropped without a message.
         ASSERT_TRUE(loaded.mainStatus.IsOk()) << TextOf(loaded.mainStatus);
         EXPECT_EQ(loaded.main.GetCompInstanceP(10)->name, u"Source");
         EXPECT_EQ(loaded.main.GetCompTypeP(2)->name, u"ERP");
         // The dropped row put instance 10 under type 2. Had it been attached before its id was
         // found to be taken, the type would have two instances here and the name index an
         // "ERP.Shadow".
         EXPECT_EQ(loaded.main.GetCompTypeP(2)->instances.size(), 1u);
         EXPECT_EQ(loaded.main.compInstancesByName.count(u"ERP.Shadow"), 0u);
         // The first row of a connect parameter's name wins, whatever its case.
         EXPECT_EQ(loaded.main.GetCompInstanceP(12)->connectParams.Find(u"client")->Value().AsString(),
                   u"100");
     }},
    {"a missing class",
     {u"drop table ORV_COMPINSTPROF"},
     false,
     [](const Loaded& loaded) {
         EXPECT_EQ(Numbers(loaded.mainStatus), std::vector<int32_t>{3005});
         EXPECT_TRUE(Holds(loaded.mainStatus, "ORV_CompInstProf")) << TextOf(loaded.mainStatus);
         EXPECT_FALSE(loaded.main.IsLoaded());
     }},
    {"a missing column",
     {u"alter table ORV_SERVICE drop column RUNTYPE"},
     false,
     [](const Loaded& loaded) {
         EXPECT_EQ(Numbers(loaded.mainStatus), std::vector<int32_t>{3071});
         const ORVStatus& status = loaded.mainStatus;
         // The class name is compared without regard to case, while the attribute must be spelled
         // exactly "RunType", although the SQL writes it in capitals.
         EXPECT_TRUE(ORVNoCaseEqual(status.GetContext(u"Class").AsString(), u"ORV_Service"))
             << TextOf(status);
         EXPECT_EQ(status.GetContext(u"Attribute").AsString(), u"RunType");
     }},
};

// All cases run inside one test per database, so each has to start from a clean state of its own.
TEST_P(LoaderRules, EachRule) {
    for (const Case& c : kLoaderCases) {
        // Takes away an adapter error left by the case before, so that it cannot show up in this
        // one.
        ORVAdapter::gGetError(true);
        // The new repository is built before the assignment releases the old one, so for a moment
        // both exist.
        repository = std::make_unique<servertest::Repository>(GetParam());
        RunCases(*repository, c);
    }
}

// A language is quoted as a literal of the condition: one with a quote reads no rows, and fails no
// statement.
TEST_P(LoaderRules, TheLanguageIsQuoted) {
    // The language is set for the whole process, not for one load. It goes back to ENU right after
    // the load, because the other cases expect the fixture's ENU rows to be read.
    InitServerMessageFile(u"E'N");
    const auto loaded = servertest::LoadBoth(*repository);
    InitServerMessageFile(u"ENU");
    // Ten times 5048, the number that a type table without rows in the language gives. The
    // parentheses matter: braces would make a vector of the two values 10 and 5048. The load
    // collects the error of each such table instead of stopping at the first.
    EXPECT_EQ(Numbers(loaded->mainStatus), std::vector<int32_t>(10, 5048)) << TextOf(loaded->mainStatus);
    EXPECT_TRUE(Holds(loaded->mainStatus, "E'N")) << TextOf(loaded->mainStatus);
}

SERVER_REPOSITORY_TESTS(LoaderRules);

}  // namespace

namespace {

// ---- Profiles, groups and actions -------------------------------------------------------------------

class ProfileRules : public servertest::RepositoryTest {};

// Returns null for a group, so the cast is only made on a profile that has actions. Callers
// dereference the result directly and must pass the key of a plain profile, which is positive.
ProfileAction* ProfileOf(const Loaded& loaded, int32_t key) {
    Profile* profile = loaded.main.GetProfileP(key);
    return profile->IsGroup() ? nullptr : static_cast<ProfileAction*>(profile);
}

// Each case here is alike on the slave, so the failing ones must replay to the same error numbers
// and the same partial listing.
const Case kProfileCases[] = {
    {"a profile and a group of one number",
     {u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (5, 'Group five', 1)"},
     true,
     [](const Loaded& loaded) {
         ASSERT_TRUE(loaded.mainStatus.IsOk()) << TextOf(loaded.mainStatus);
         // Profiles and groups share one lookup: a profile is kept under its number and a group
         // under the negated number. Row 5 of each table therefore gives keys 5 and -5, and the
         // group's own id is negative too.
         EXPECT_EQ(loaded.main.GetProfileP(5)->name, u"Weekly");
         EXPECT_FALSE(loaded.main.GetProfileP(5)->IsGroup());
         EXPECT_EQ(loaded.main.GetProfileP(-5)->name, u"Group five");
         EXPECT_TRUE(loaded.main.GetProfileP(-5)->IsGroup());
         EXPECT_EQ(loaded.main.GetProfileP(-5)->id, -5);
     }},
    {"groups in themselves and in their members",
     {u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 2, "
      u"0, 7)",
      u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 1, "
      u"0, 8)",
      u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 0, "
      u"0, 9)",
      u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 1, "
      u"1, 10)"},
     true,
     [](const Loaded& loaded) {
         // Each bad row adds an error and is skipped: group 2 in itself, group 2 holding group 1
         // that already holds it, a row naming neither a group nor a profile, and a row naming
         // both. Only direct mutual membership is refused; a ring of three groups loads.
         EXPECT_EQ(Numbers(loaded.mainStatus), (std::vector<int32_t>{5034, 5036, 5025, 5025}))
             << TextOf(loaded.mainStatus);
         const ORVStatus itself = loaded.mainStatus.Get(0);
         // The context entries are keyed by the server's message texts, so the key is fetched by
         // number and follows the language in use.
         EXPECT_EQ(itself.GetContext(ORVServerText(5019)).AsString(), u"Weekly only");
         const ORVStatus cycle = loaded.mainStatus.Get(2);
         EXPECT_EQ(cycle.GetContext(ORVServerText(5019)).AsString(), u"Everything");
         EXPECT_EQ(cycle.GetContext(ORVServerText(5020)).AsString(), u"Weekly only");
         // The rows were skipped; the load went on to the actions.
         const auto* group = static_cast<const ProfileGroup*>(loaded.main.GetProfileP(-2));
         // The negative key makes this a group, which the cast relies on. One member remains, the
         // fixture's own.
         ASSERT_EQ(group->members.size(), 1u);
         EXPECT_EQ(group->members[0]->name, u"Weekly");
         EXPECT_EQ(ProfileOf(loaded, 1)->actions.size(), 2u);
     }},
    {"actions of unknown profiles and unknown actions",
     {u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (60, 99, 1, 3, "
      u"1)",
      u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (77, 1, 9, 3, 1)",
      u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) "
      u"values (53, 0, 0, 0, 1)",
      u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (53, 5, 2, 1, "
      u"1)"},
     true,
     [](const Loaded& loaded) {
         // Action 60 names profile 99, which does not exist. Action 77 is of type 3, but no
         // ORV_DATATRANSFER row has that id. Action 53 has its ORV_SCRIPTACTION row, but with
         // script id 0, so it counts as unknown as well.
         EXPECT_EQ(Numbers(loaded.mainStatus), (std::vector<int32_t>{5025, 5046, 5046}))
             << TextOf(loaded.mainStatus);
         EXPECT_TRUE(Holds(loaded.mainStatus, ORVServerText(5046).AsUTF8() + ": 77"))
             << TextOf(loaded.mainStatus);
         EXPECT_TRUE(Holds(loaded.mainStatus, ORVServerText(5046).AsUTF8() + ": 53"))
             << TextOf(loaded.mainStatus);
         // The skipped rows leave the profiles with the actions they had in the fixture.
         EXPECT_EQ(ProfileOf(loaded, 1)->actions.size(), 2u);
         EXPECT_EQ(ProfileOf(loaded, 5)->actions.size(), 1u);
     }},
    {"an action of a group",
     {u"@key ORV_ACTION",
      u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (52, -1, 0, 2, "
      u"1)"},
     true,
     [](const Loaded& loaded) {
         // Since groups live under negated numbers, PROFILEID -1 does find a record, the group
         // "Everything". A group cannot hold actions, and this is fatal, whereas an unknown
         // profile is only skipped.
         EXPECT_EQ(Numbers(loaded.mainStatus), std::vector<int32_t>{5033});
         EXPECT_TRUE(loaded.mainStatus.IsFatal());
         EXPECT_TRUE(Holds(loaded.mainStatus, "Everything")) << TextOf(loaded.mainStatus);
     }},
    {"flags, positions, parameters and the first profile of an id",
     {u"@key ORV_PROFILE",
      u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
      u"(1, 'Daily again', 0, 0, 0)"},
     true,
     [](const Loaded& loaded) {
         ASSERT_TRUE(loaded.mainStatus.IsOk()) << TextOf(loaded.mainStatus);
         const ProfileAction* daily = ProfileOf(loaded, 1);
         EXPECT_EQ(daily->name, u"Daily");
         // Compared for equality, so no other flag may be set. The dropped second row had
         // OPTIMIZEPROCESS 0, so this also shows that it did not overwrite the first.
         EXPECT_EQ(daily->flags, ProfileAction::OptimizeProcess);
         EXPECT_EQ(daily->logLevelType, 2);
         ASSERT_EQ(daily->actions.size(), 2u);
         EXPECT_EQ(daily->actions[0]->GetType(), Action::DataTransferType);
         EXPECT_TRUE(daily->actions[0]->enabled);
         // Positions count from 0, so the second action has 1.
         EXPECT_EQ(daily->actions[1]->position, 1);
         // A disabled action is still loaded and keeps its place in the list; whoever runs the
         // profile has to look at the flag.
         EXPECT_FALSE(daily->actions[1]->enabled);
         EXPECT_EQ(daily->actions[1]->profile, daily);
         const auto* service = static_cast<const ServiceAction*>(ProfileOf(loaded, 5)->actions[0].GetPtr());
         ORVPropertyCollection parameters = service->parameters;
         ASSERT_EQ(parameters.size(), 2u);
         EXPECT_EQ(parameters.Find(u"PLANT")->Value().AsString(), u"1000");
         EXPECT_EQ(ProfileOf(loaded, 5)->flags, ProfileAction::ErrTemplate);
     }},
    {"display names and sides",
     {u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
      u"values (54, 41, 0, 1, 0)",
      u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (54, 5, 2, 3, "
      u"1)"},
     true,
     [](const Loaded& loaded) {
         // Transfer 54 uses class couple 41, the one running from Target to Source, and its rank 2
         // puts it behind the service action of profile 5.
         ASSERT_TRUE(loaded.mainStatus.IsOk()) << TextOf(loaded.mainStatus);
         const Cfg& cfg = loaded.main;
         const CompInstCouple& sameType = *cfg.GetCompInstCouple(20);  // Source, Target
         const CompInstCouple& mixed = *cfg.GetCompInstCouple(21);     // Source (DB), Plant (ERP)
         const CompInstance& source = *cfg.GetCompInstanceP(10);
         const Action& transfer = *ProfileOf(loaded, 1)->actions[0];
         const Action& script = *ProfileOf(loaded, 1)->actions[1];
         const Action& service = *ProfileOf(loaded, 5)->actions[0];
         const Action& backwards = *ProfileOf(loaded, 5)->actions[1];
         // Given an instance couple, a transfer shows instance names before the classes; given
         // nothing, it shows the component type names. A single instance gives it an empty name,
         // as it needs two sides. Scripts and services append the source instance, with the
         // destination in brackets.
         const struct {
             KXString shown;
             const char16_t* expected;
         } names[] = {
             {transfer.GetDisplayName(sameType), u"Orders - Orders (Source::ORDERS --> Target::ORDERS_COPY)"},
             {transfer.GetDisplayName(), u"Orders - Orders (DB::ORDERS --> DB::ORDERS_COPY)"},
             {transfer.GetDisplayName(source), u""},
             {backwards.GetDisplayName(sameType),
              u"Orders back - Orders back (Target::ORDERS --> Source::ORDERS_COPY)"},
             {backwards.GetDisplayName(), u"Orders back - Orders back (DB::ORDERS --> DB::ORDERS_COPY)"},
             {script.GetDisplayName(mixed), u"Nightly: Nightly: Plant (Source)"},
             {script.GetDisplayName(source), u"Nightly: Nightly: Source"},
             {script.GetDisplayName(), u"Nightly: Nightly"},
             {service.GetDisplayName(mixed), u"RELEASE: RELEASE: Plant (Source)"},
             {service.GetDisplayName(), u"RELEASE: RELEASE"},
             {transfer.GetTypeText(), ORVServerText(5158).c_str()},
             {script.GetTypeText(), ORVServerText(5114).c_str()},
             {service.GetTypeText(), ORVServerText(5157).c_str()},
         };
         for (const auto& n : names) {
             EXPECT_EQ(n.shown, n.expected);
         }
         EXPECT_EQ(transfer.SourceInstance(sameType)->name, u"Source");
         // The couple lists Source first, yet here it is the destination: the direction comes from
         // the action's class couple, not from the order within the instance couple.
         EXPECT_EQ(backwards.DestinationInstance(sameType)->name, u"Source");
         // Likewise for the script and the service: their source is Plant, the second instance of
         // the mixed couple.
         EXPECT_EQ(script.SourceInstance(mixed)->name, u"Plant");
         EXPECT_EQ(script.DestinationInstance(mixed)->name, u"Source");
         EXPECT_EQ(service.SourceInstance(mixed)->name, u"Plant");
     }},
};

// The fresh repository matters here because a case can leave data that makes every later load
// fail, such as the action given to a group.
TEST_P(ProfileRules, EachRule) {
    for (const Case& c : kProfileCases) {
        ORVAdapter::gGetError(true);
        repository = std::make_unique<servertest::Repository>(GetParam());
        RunCases(*repository, c);
    }
}

SERVER_REPOSITORY_TESTS(ProfileRules);

}  // namespace
