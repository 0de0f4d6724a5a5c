// The profile editors against the plain statements of their rows, on SQLite and PostgreSQL in one
// run: a profile of 500 actions loaded by the action grid against the plain SELECT of its actions;
// the save after one toggle against the same deletes and inserts run plainly in one transaction; the
// group editor's tree over 5,000 profiles and 500 groups of 10 members against the plain SELECTs of
// those rows. Run through bench/manager.sh, which gives the SQLite folder and the PostgreSQL cluster.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>
#include <vector>

#include "Ado.h"
#include "DMSequence.h"
#include "FRMProfileActionDetail.h"
#include "FRMProfileGroupDetail.h"
#include "ManagerBenchRepository.h"
#include "ORVManagerDialect.h"
#include "RatioReporter.h"
#include "RepositoryTransaction.h"

namespace {

// Half of the actions are odd, so WriteActions writes 250 transfers and 250 script actions. The
// ids in the tables run from 1 up to these counts, and the highest is kProfiles.
constexpr int kActions = 500;
constexpr int kCouples = 10;
constexpr int kProfiles = 5000;
constexpr int kGroups = 500;
constexpr int kMembers = 10;
// Repository creates the PostgreSQL side under this name and main drops it by the same name at the
// end, so both must keep using the constant.
const std::u16string kSchema = u"profiles_bench";

using orvbench::Number;

// Profile 1's actions, odd ones transfers and even ones script actions; the first switched on or off.
void WriteActions(orvado::Command& action, orvado::Command& transfer, orvado::Command& script, int64_t firstActive) {
    // Shared by Fill and PlainDeletesAndInserts, which prepare their own statements. Their
    // placeholders must keep this order: action takes id, type, rank and enabled flag; transfer
    // takes id and class couple; script takes only the id.
    for (int a = 1; a <= kActions; ++a) {
        const bool isTransfer = a % 2 == 1;
        action.SetParameter(0, int64_t{a});
        action.SetParameter(1, int64_t{isTransfer ? 3 : 1});
        action.SetParameter(2, int64_t{a});
        // Only action 1 carries the caller's flag; the other 499 are written as enabled, so two
        // calls with different flags differ in a single row.
        action.SetParameter(3, a == 1 ? firstActive : int64_t{1});
        action.Execute();
        // The detail row reuses the action's id as its own key, which is how the deletes in
        // PlainDeletesAndInserts find it again.
        orvado::Command& detail = isTransfer ? transfer : script;
        detail.SetParameter(0, int64_t{a});
        if (isTransfer) {
            // Only the transfer statement has a second placeholder. Action 1 gets couple 2, action
            // 9 couple 10 and action 11 couple 2 again: as a is odd here, the even couples are the
            // ones used.
            detail.SetParameter(1, int64_t{a % kCouples + 1});
        }
        detail.Execute();
    }
}

// Profile 1 holds the actions, half transfers of the class couples and half script actions; the
// other profiles and the groups are the group editor's tree.
void Fill(orvado::Connection& connection) {
    // One transaction spans the whole fill. Without it SQLite would commit each of the more than
    // ten thousand inserts on its own, which is far slower.
    connection.BeginTrans();
    connection.Execute(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (1, 'OleDB', 'OLEDB')");
    connection.Execute(u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (1, 1, 1)");
    connection.Execute(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY) VALUES (1, 'Check', 0, 0)");
    for (int c = 1; c <= kCouples; ++c) {
        connection.Execute(u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, NAME, CLASSSRCNAME, "
                           u"CLASSDSTNAME, DIRECTION) VALUES (" + Number(c) + u", 1, 'Couple" + Number(c) +
                           u"', 'A', 'A', 1)");
    }
    orvado::Command profile(connection, u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, LOGLEVELTYPE, OPTIMIZEPROCESS, "
                                        u"ERRTEMPLATE) VALUES (?, ?, 1, 0, 0)");
    for (int p = 1; p <= kProfiles; ++p) {
        profile.SetParameter(0, int64_t{p});
        profile.SetParameter(1, u"Profile" + Number(p));
        profile.Execute();
    }
    orvado::Command action(connection, u"INSERT INTO ORV_ACTION (ACTIONID, PROFILEID, ACTIONTYPE, RANK, ACTIONENABLE) "
                                       u"VALUES (?, 1, ?, ?, ?)");
    orvado::Command transfer(connection, u"INSERT INTO ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, "
                                         u"TRANSFERTYPE, MATCHTYPE) VALUES (?, ?, 0, 1, 0)");
    orvado::Command script(connection, u"INSERT INTO ORV_SCRIPTACTION (SCRIPTACTIONID, SCRIPTID, RUNTYPE) VALUES (?, 1, 1)");
    WriteActions(action, transfer, script, 1);
    orvado::Command group(connection, u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (?, ?, 1)");
    orvado::Command member(connection, u"INSERT INTO ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFILEID, RANK) VALUES (?, ?, ?)");
    for (int g = 1; g <= kGroups; ++g) {
        group.SetParameter(0, int64_t{g});
        group.SetParameter(1, u"Group" + Number(g));
        group.Execute();
        for (int m = 1; m <= kMembers; ++m) {
            member.SetParameter(0, int64_t{g});
            // The sum runs through 5,000 consecutive values, 11 to 5010, so each profile is a
            // member of exactly one group. Group 1 gets profiles 12 to 21, group 499 gets 4992 to
            // 5000 and then profile 1 by the wrap, and group 500 gets 2 to 11.
            member.SetParameter(1, int64_t{(g * kMembers + m) % kProfiles + 1});
            member.SetParameter(2, int64_t{m});
            member.Execute();
        }
    }
    for (const char16_t* table : {u"ORV_ACTION", u"ORV_PROFILE", u"ORV_PROFGROUP"}) {
        // The ids above were written by hand and reach at most 5,000, so the counters are moved
        // well past them.
        connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = 100000 WHERE TABLENAME = '" + std::u16string(table) + u"'");
    }
    connection.CommitTrans();
}

// Both connections are function-local statics: the first call, whichever database it asks for,
// builds and fills the two of them, and later calls hand back the same ones. The benchmarks
// therefore share their rows, and a change saved by one is seen by the next.
orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(false, u"profiles", Fill);
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(true, kSchema, Fill);
    return postgres ? pg : sqlite;
}

using orvbench::ReadAll;

struct Grid {
    explicit Grid(bool postgres)
        : sequence(Repository(postgres), ORVManagerDialect(postgres ? ProviderKind::PostgreSQL : ProviderKind::SQLite),
                   [](int32_t) {}),
          actions(&host, &host, Repository(postgres), &sequence) {}
    // The order of these members matters: actions is given pointers to host and sequence, so both
    // must be constructed before it and destroyed after it.
    QWidget host;
    TSequenceDM sequence;
    TProfileActionDetailFRM actions;
};

void ActionsLoad(benchmark::State& state, bool postgres) {
    // The grid is built outside the loop, so the time covers LoadDetail and the line count but not
    // the creation of the widgets.
    Grid grid(postgres);
    for (auto _ : state) {
        grid.actions.LoadDetail(1);
        benchmark::DoNotOptimize(grid.actions.Lines().LineCount());
    }
}

void SelectOfTheActions(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    std::u16string sql = TProfileActionDetailFRM::kActionQuery;
    // The grid's own query text is reused, with each 10-character name turned into a positional
    // placeholder. The search can restart from the beginning because the replacement never
    // contains the name.
    for (size_t at; (at = sql.find(u":profileid")) != std::u16string::npos;) {
        sql.replace(at, 10, u"?");
    }
    orvado::Command query(connection, sql);
    for (auto _ : state) {
        // This counts on the query naming :profileid three times; if kActionQuery gains or loses
        // one, the bound has to follow.
        for (int p = 0; p < 3; ++p) {
            query.SetParameter(p, int64_t{1});
        }
        benchmark::DoNotOptimize(ReadAll(query.Execute()));
    }
}

void SaveAfterOneToggle(benchmark::State& state, bool postgres) {
    Grid grid(postgres);
    grid.actions.LoadDetail(1);
    for (auto _ : state) {
        // The toggle acts on the state the previous round left, so each save has a change to
        // write.
        grid.actions.SetCurrentLine(1);
        grid.actions.ToggleActive();
        RepositoryTransaction save(Repository(postgres));
        grid.actions.SaveActions(1);
        save.commit();
        // AcceptSave comes after the commit, so an exception from SaveActions or from the commit
        // leaves it uncalled.
        grid.actions.AcceptSave();
    }
}

// What the save runs, as plain statements: the detail and action rows deleted, then written again.
void PlainDeletesAndInserts(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    // The subquery reads ORV_ACTION, so the detail tables must be emptied before the action rows
    // go. In the other order it would find no ids, the old details would stay, and the inserts
    // would meet the same ids again.
    const std::u16string ofProfile = u"(SELECT ACTIONID FROM ORV_ACTION WHERE PROFILEID = 1)";
    orvado::Command services(connection, u"SELECT a.ACTIONID FROM ORV_ACTION a, ORV_SERVICE s WHERE s.SERVICEID = "
                                         u"a.ACTIONID AND a.PROFILEID = 1");
    orvado::Command action(connection, u"INSERT INTO ORV_ACTION (ACTIONID, PROFILEID, ACTIONTYPE, RANK, ACTIONENABLE, "
                                       u"DEFAULTVALUE) VALUES (?, 1, ?, ?, ?, NULL)");
    orvado::Command transfer(connection, u"INSERT INTO ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, "
                                         u"TRANSFERTYPE, MATCHTYPE) VALUES (?, ?, 0, 1, 0)");
    orvado::Command script(connection, u"INSERT INTO ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, "
                                       u"SCRIPTID, RUNTYPE) VALUES (?, NULL, NULL, 1, 1)");
    int round = 0;
    for (auto _ : state) {
        connection.BeginTrans();
        benchmark::DoNotOptimize(ReadAll(services.Execute()));
        for (const char16_t* table : {u"DELETE FROM ORV_SCRIPTACTION WHERE SCRIPTACTIONID IN ",
                                      u"DELETE FROM ORV_SERVICE WHERE SERVICEID IN ",
                                      u"DELETE FROM ORV_DATATRANSFER WHERE DATATRANSFERID IN "}) {
            connection.Execute(table + ofProfile);
        }
        connection.Execute(u"DELETE FROM ORV_ACTION WHERE PROFILEID = 1");
        // The flag alternates as the toggle does: round 1 writes 1, round 2 writes 0, round 3
        // writes 1.
        WriteActions(action, transfer, script, ++round % 2);
        connection.CommitTrans();
    }
}

void GroupTree(benchmark::State& state, bool postgres) {
    QWidget host;
    // Declared after host, whose address it takes, so that it is destroyed first.
    TProfileGroupDetailFRM members(&host, &host, Repository(postgres));
    for (auto _ : state) {
        members.LoadDetail(1);
        benchmark::DoNotOptimize(members.Lines().LineCount());
    }
}

void SelectsOfTheGroups(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        // Adding the three results makes one value that depends on all the reads. C++ leaves open
        // which operand runs first, and no SELECT here needs another's result.
        benchmark::DoNotOptimize(ReadAll(connection.Execute(u"SELECT PROFILEID, NAME FROM ORV_PROFILE ORDER BY NAME")) +
                                 ReadAll(connection.Execute(u"SELECT PROFGROUPID, NAME FROM ORV_PROFGROUP ORDER BY NAME")) +
                                 ReadAll(connection.Execute(u"SELECT PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK "
                                                            u"FROM ORV_PROFGROUPMEMBR ORDER BY PROFGROUPID, RANK")));
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::ManagerBenchWindows();
    // Qt needs the application object before any widget exists, and the benchmarks create theirs
    // while RunWithRatios runs.
    QApplication application(argc, argv);
    // The second list pairs each editor benchmark with its plain counterpart by name, so the
    // strings must match those in the first list.
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"ActionsLoad", ActionsLoad},
            {"SelectOfTheActions", SelectOfTheActions},
            {"SaveAfterOneToggle", SaveAfterOneToggle},
            {"PlainDeletesAndInserts", PlainDeletesAndInserts},
            {"GroupTree", GroupTree},
            {"SelectsOfTheGroups", SelectsOfTheGroups},
        },
        {
            {"ActionsLoad", "SelectOfTheActions"},
            {"SaveAfterOneToggle", "PlainDeletesAndInserts"},
            {"GroupTree", "SelectsOfTheGroups"},
        });
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    // The connection is closed before the drop, since locks still held by its session would make
    // PostgreSQL's DROP SCHEMA wait. If no benchmark has called Repository yet, this call builds
    // both repositories first.
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
