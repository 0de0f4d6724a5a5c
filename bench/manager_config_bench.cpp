// The configurator over a large repository, on SQLite and PostgreSQL in one run: 200 component types
// with 5 instances each, 100 type couples, 5,000 profiles, 200 profile groups and 1,000 scripts of
// 4 KB (half of them global). The window opened until its tree is shown (offscreen), and its
// Refresh, each against the plain SELECTs of the same rows through platform/ado (every statement
// the tree is filled from, its rows taken into vectors); the "Profiles" list docked and shown
// against its SELECT. Run through bench/manager.sh config, which gives the folder for the SQLite
// repository and the user's stores, and the PostgreSQL cluster (PGHOST, PGPORT, PGUSER, PGPASSWORD,
// PGDATABASE).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "ConfigTree.h"
#include "DMSequence.h"
#include "FRMConfigMain.h"
#include "ManagerBenchRepository.h"
#include "ORVManagerDialect.h"
#include "RatioReporter.h"

namespace {

// The fill derives ids from these counts, so they depend on each other: couple i joins types 2i -
// 1 and 2i, which keeps kCouples at no more than half of kTypes (100 couples use up types 1 to
// 200).
constexpr int kTypes = 200;
constexpr int kInstancesPerType = 5;
constexpr int kCouples = 100;
constexpr int kProfiles = 5000;
constexpr int kGroups = 200;
constexpr int kScripts = 1000;
const std::u16string kSchema = u"manager_config_bench";

using orvbench::Number;

// Runs one prepared INSERT count times. The callback gets the row number, starting at 1, which the
// callers use as the key, and returns the values in the order of the statement's question marks;
// parameter positions start at 0. It opens no transaction itself, so the caller has to hold one
// around a large fill.
void Insert(orvado::Connection& connection, const std::u16string& sql, int count,
            const std::function<std::vector<orvado::Value>(int)>& row) {
    orvado::Command insert(connection, sql);
    for (int i = 1; i <= count; ++i) {
        const std::vector<orvado::Value> values = row(i);
        for (size_t p = 0; p < values.size(); ++p) {
            insert.SetParameter(static_cast<int>(p), values[p]);
        }
        insert.Execute();
    }
}

// Fills an empty repository, since the ids start at 1 in each table. Component types go in before
// the instances and couples that refer to their ids. Everything is written in one transaction, so
// the thousands of rows don't each pay for a commit of their own.
void FillConfiguration(orvado::Connection& connection) {
    const orvado::Timestamp when{2026, 3, 1, 8, 0, 0};
    std::u16string text;
    // Whole copies are appended until the length reaches 4096 or more, then the resize cuts the
    // text to exactly 4096 UTF-16 units. The last copy may therefore end in the middle of a line.
    while (text.size() < 4096) {
        text += u"Sub Main()\r\n    Log \"Moves the orders of one region, then checks the totals\"\r\nEnd Sub\r\n";
    }
    text.resize(4096);
    connection.BeginTrans();
    Insert(connection, u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME, MODIFICATIONDATE) VALUES (?, ?, ?, ?)",
           kTypes, [&](int i) -> std::vector<orvado::Value> {
               return {i, u"Component Type " + Number(i), u"ADAPTER" + Number(i % 7), when};
           });
    Insert(connection,
           u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, MODEL, MODIFICATIONDATE) "
           u"VALUES (?, ?, ?, 0, ?)",
           kTypes * kInstancesPerType, [&](int i) -> std::vector<orvado::Value> {
               // Integer division gives each type a run of five instances: 1 to 5 belong to type
               // 1, 6 to type 2, and 1000 to type 200.
               return {i, 1 + (i - 1) / kInstancesPerType, u"Instance " + Number(i), when};
           });
    Insert(connection,
           u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID, MODIFICATIONDATE) "
           u"VALUES (?, ?, ?, ?)",
           kCouples, [&](int i) -> std::vector<orvado::Value> { return {i, 2 * i - 1, 2 * i, when}; });
    Insert(connection,
           u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE, OPTIMIZEPROCESS, ERRTEMPLATE, LOGLEVELTYPE, "
           u"MODIFICATIONDATE, GLOBALCOMMIT) VALUES (?, ?, ?, 0, 0, 2, ?, 0)",
           kProfiles, [&](int i) -> std::vector<orvado::Value> {
               return {i, u"Profile " + Number(i), u"Moves the orders of region " + Number(i % 97), when};
           });
    Insert(connection,
           u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE, MODIFICATIONDATE) VALUES (?, ?, 1, ?)",
           kGroups, [&](int i) -> std::vector<orvado::Value> { return {i, u"Group " + Number(i), when}; });
    Insert(connection,
           u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, TEXT, TEXTREADONLY, SCRIPTTYPE, MODIFICATIONDATE) "
           u"VALUES (?, ?, ?, 0, ?, ?)",
           kScripts, [&](int i) -> std::vector<orvado::Value> {
               // Even rows get 4 and odd rows 0, 500 scripts each; TreeStatements passes the same
               // two values to ConfigScripts.
               return {i, u"Script " + Number(i), text, i % 2 == 0 ? 4 : 0, when};
           });
    connection.CommitTrans();
}

// The sequence is built from the connection, so it is declared after it and is destroyed before
// it.
struct Repository {
    orvado::Connection connection;
    ProviderKind kind;
    std::unique_ptr<TSequenceDM> sequence;
};

// Each repository is built and filled on the first call for its database and then shared by the
// benchmarks. The callers fetch it before their timing loop, which keeps the fill out of the
// measured time.
Repository& Of(bool postgres) {
    const auto make = [](bool pg) {
        Repository made{orvbench::MakeManagerBenchRepository(pg, pg ? kSchema : u"configuration", FillConfiguration),
                        pg ? ProviderKind::PostgreSQL : ProviderKind::SQLite, nullptr};
        made.sequence = std::make_unique<TSequenceDM>(made.connection, ORVManagerDialect(made.kind), [](int32_t) {});
        made.sequence->EnsureSchemaParams();
        return made;
    };
    if (postgres) {
        static Repository pg = make(true);
        return pg;
    }
    static Repository sqlite = make(false);
    return sqlite;
}

// Events are processed before returning, so the work that showing the window has queued counts as
// part of opening it. The sequence is dereferenced here, so this must not be called for PostgreSQL
// once main has reset it.
std::unique_ptr<TConfigMainFRM> OpenConfigurator(Repository& repository) {
    auto window = std::make_unique<TConfigMainFRM>(repository.connection, repository.kind, QStringLiteral("Bench"),
                                                   *repository.sequence, 1);
    window->show();
    QApplication::processEvents();
    return window;
}

// Every statement the tree is filled from, each once.
std::vector<std::u16string> TreeStatements(ProviderKind kind) {
    const ORVManagerDialect dialect(kind);
    return {dialect.ConfigCompTypes(),
            u"SELECT COMPINSTANCEID, COMPTYPEID, NAME FROM ORV_COMPINSTANCE",
            dialect.ConfigCompTypeCouples(),
            dialect.ConfigProfiles(),
            dialect.ConfigProfileGroups(),
            dialect.ConfigUserParameters(),
            dialect.ConfigScripts(4),
            dialect.ConfigScripts(0),
            dialect.ConfigSystemParameters(),
            dialect.ConfigAllProperties(),
            dialect.ConfigCompInstCouples()};
}

void ConfiguratorOpen(benchmark::State& state, bool postgres) {
    Repository& repository = Of(postgres);
    for (auto _ : state) {
        auto window = OpenConfigurator(repository);
        benchmark::DoNotOptimize(window->TreeViewMain->topLevelItemCount());
        // Destroying the window, and the events this leaves behind, happen with the clock stopped;
        // only opening is measured.
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

// One window serves all the rounds, and opening it falls outside the loop.
void ConfiguratorRefresh(benchmark::State& state, bool postgres) {
    auto window = OpenConfigurator(Of(postgres));
    for (auto _ : state) {
        window->Refresh();
        QApplication::processEvents();
    }
}

// The baseline for both opening and refreshing. The results are summed and handed to DoNotOptimize
// so that the reads can't be optimized away.
void TreeSelects(benchmark::State& state, bool postgres) {
    Repository& repository = Of(postgres);
    const std::vector<std::u16string> statements = TreeStatements(repository.kind);
    for (auto _ : state) {
        size_t rows = 0;
        for (const std::u16string& sql : statements) {
            rows += orvbench::SelectIntoVectors(repository.connection, sql);
        }
        benchmark::DoNotOptimize(rows);
    }
}

TConfigNode* ListNode(TConfigMainFRM& window, int kind) {
    return window.TreeViewMain->Find(kind, TConfigNode::kListId);
}

void ProfilesListDocked(benchmark::State& state, bool postgres) {
    auto window = OpenConfigurator(Of(postgres));
    TConfigNode* profiles = ListNode(*window, 5);
    TConfigNode* groups = ListNode(*window, 7);
    for (auto _ : state) {
        state.PauseTiming();
        // The groups node is selected first, untimed, so that selecting the profiles is a real
        // change in each round. Without it, every round after the first would select the node that
        // is already current.
        window->TreeViewMain->Select(groups);
        QApplication::processEvents();
        state.ResumeTiming();
        window->TreeViewMain->Select(profiles);
        QApplication::processEvents();
    }
}

void ProfilesSelect(benchmark::State& state, bool postgres) {
    Repository& repository = Of(postgres);
    const std::u16string sql = ORVManagerDialect(repository.kind).ConfigProfiles();
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvbench::SelectIntoVectors(repository.connection, sql));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = orvbench::ManagerBenchVariable("ORV_BENCH_FOLDER");
    // Set before QApplication is constructed, because Qt picks its platform plugin there. The
    // final 0 keeps a value already in the environment, so another platform can be chosen from
    // outside.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window system's runtime folder and the user's and machine's stores (filters, layout) go
    // with the run's own files.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
    // The final 1 replaces any inherited value, so the run doesn't use the user's own settings.
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("ORV_ETC", (folder + "/etc").c_str(), 1);
    QApplication application(argc, argv);
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"ConfiguratorOpen", ConfiguratorOpen},
            {"ConfiguratorRefresh", ConfiguratorRefresh},
            {"TreeSelects", TreeSelects},
            {"ProfilesListDocked", ProfilesListDocked},
            {"ProfilesSelect", ProfilesSelect},
        },
        {
            {"ConfiguratorOpen", "TreeSelects"},
            {"ConfiguratorRefresh", "TreeSelects"},
            {"ProfilesListDocked", "ProfilesSelect"},
        });
    // The status is held until the cleanup is done and then becomes the exit code.
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    // The sequence is released while its connection is still open, and the connection is closed
    // before the schema is dropped. If a filter skipped the PostgreSQL benchmarks, this first call
    // builds that repository just to remove it.
    Of(true).sequence.reset();
    Of(true).connection.Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
