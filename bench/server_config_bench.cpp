// The server's configuration load from a repository of 1,000 class couples with 20 field couples
// each (two component types, 100 scripts, four instances, 50 profiles of 20 actions), recording its
// image, against the anchor: the same rows of the 30 tables read by plain SELECTs through the
// data-access layer, every column fetched. Then the image replayed into a fresh configuration, as a
// slave does, and (on SQLite) the load without its image and the adapter's objects alone, which
// show where the time goes. On SQLite, and on PostgreSQL when bench/server.sh gives a cluster (PGHOST
// and the rest); run through bench/server.sh, which prints the ratios and the image size. With
// --rounds=N (the first argument): N interleaved rounds of the SELECTs and the load instead, each
// round's ratio, then their median and range, the last line of each database ending "x plain SELECTs".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "KXBinaryStream.h"
#include "RatioReporter.h"
#include "ServerBenchRepository.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerConfig/ServerCfgStream.h"
#include "Spread.h"
#include "engine/ORVAdapter.h"
#include "model/ORVIterator.h"
#include "output/ORVOutStream.h"

namespace {

constexpr int kClassCouples = 1000;
constexpr int kFieldCouples = 20;
constexpr int kScripts = 100;
constexpr int kProfiles = 50;
constexpr int kActionsPerProfile = 20;

using orvado::Value;

std::u16string U16(const std::string& text) {
    return orvado::FromUtf8(text);
}

// Rows of one statement, sent as one batch.
void Insert(const orvado::Connection& connection, const std::u16string& sql,
            const std::vector<std::vector<Value>>& rows) {
    orvado::Batch batch(connection);
    const size_t statement = batch.AddStatement(sql);
    for (const std::vector<Value>& row : rows) {
        batch.AddRow(statement, row);
    }
    for (const orvado::BatchResult& result : batch.Execute()) {
        if (!result.Succeeded()) {
            throw std::runtime_error("a fixture row was refused: " +
                                     orvado::ToUtf8(result.error->Description()));
        }
    }
}

void Fill(const orvado::Connection& connection) {
    Insert(connection, u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (?, ?, ?)",
           {{1, u"DB", u"OLEDB"}, {2, u"ERP", u"VORNIV"}});
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 4; ++i) {
        rows.push_back({10 + i, 1 + i % 2, U16("Instance " + std::to_string(i)), u"server"});
    }
    Insert(connection,
           u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (?, ?, ?, ?)",
           rows);
    rows.clear();
    for (int i = 0; i < 4; ++i) {
        rows.push_back(
            {10 + i, u"ConnectionString", U16("Driver=SQLite3;Database=/data/db" + std::to_string(i))});
        rows.push_back({10 + i, u"Provider", u"Other"});
    }
    Insert(connection, u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (?, ?, ?)", rows);
    Insert(connection,
           u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (?, ?, ?)",
           {{5, 1, 2}});
    Insert(connection,
           u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, "
           u"COMPTYPECOUPLEID) "
           u"values (?, ?, ?, ?)",
           {{20, 10, 11, 5}, {21, 12, 13, 5}});
    rows.clear();
    for (int i = 1; i <= kScripts; ++i) {
        const std::string text =
            "Sub Map" + std::to_string(i) + "(source, target)\n" + std::string(400, ' ') + "End Sub\n";
        rows.push_back({i, U16("Script " + std::to_string(i)), i % 10 == 0 ? 4 : 3, 0, U16(text)});
    }
    Insert(connection,
           u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (?, ?, ?, ?, ?)",
           rows);
    rows.clear();
    std::vector<std::vector<Value>> fields;
    for (int i = 1; i <= kClassCouples; ++i) {
        const std::u16string source = U16("SOURCE_TABLE_" + std::to_string(i));
        rows.push_back({i, 5, i % kScripts == 0 ? 0 : i % kScripts, U16("Couple " + std::to_string(i)),
                        source, U16("TARGET_TABLE_" + std::to_string(i)), u"STATUS = 'OPEN'", Value::Null(),
                        1, 1000, 100, 0, 0});
        for (int f = 0; f < kFieldCouples; ++f) {
            fields.push_back({i * kFieldCouples + f, i, U16("SOURCE_COLUMN_" + std::to_string(f)),
                              U16("TARGET_COLUMN_" + std::to_string(f)), 3, 0});
        }
    }
    Insert(connection,
           u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
           u"CLASSDSTNAME, "
           u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) "
           u"values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           rows);
    Insert(connection,
           u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, "
           u"EDITMODETYPE, "
           u"EXPRESSIONSRC) values (?, ?, ?, ?, ?, ?)",
           fields);
    rows.clear();
    std::vector<std::vector<Value>> transfers;
    std::vector<std::vector<Value>> actions;
    std::vector<std::vector<Value>> instances;
    for (int p = 1; p <= kProfiles; ++p) {
        rows.push_back({p, U16("Profile " + std::to_string(p)), p % 2, 1, 0});
        instances.push_back({p, 20 + p % 2, 0, 1});
        for (int a = 0; a < kActionsPerProfile; ++a) {
            const int id = (p - 1) * kActionsPerProfile + a + 1;
            transfers.push_back({id, id, 0, 1, 2});
            actions.push_back({id, p, a, 3, 1});
        }
    }
    Insert(connection,
           u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
           u"(?, ?, ?, ?, ?)",
           rows);
    Insert(
        connection,
        u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
        u"values (?, ?, ?, ?, ?)",
        transfers);
    Insert(connection,
           u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (?, ?, ?, "
           u"?, ?)",
           actions);
    Insert(connection,
           u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (?, ?, "
           u"?, ?)",
           instances);
    Insert(connection, u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (?, ?, ?)",
           {{1, u"All profiles", 1}});
    rows.clear();
    for (int p = 1; p <= kProfiles; ++p) {
        rows.push_back({1, 0, p, p});
    }
    Insert(connection,
           u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (?, "
           u"?, ?, ?)",
           rows);
    rows.clear();
    for (int i = 0; i < 100; ++i) {
        rows.push_back(
            {1000 + i, u"ORV_CompInstance", 10 + i % 4, U16("Property " + std::to_string(i)), u"value", 0});
    }
    Insert(connection,
           u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
           u"(?, ?, ?, ?, ?, ?)",
           rows);
}

// One repository per database kind, made once for all runs.
using orvbench::Repository;

// Closed by main before the libraries' own state goes.
std::unique_ptr<Repository> glbRepositories[2];

Repository* TheRepository(bool postgres) {
    std::unique_ptr<Repository>& held = glbRepositories[postgres ? 1 : 0];
    if (!held) {
        held = orvbench::MakeRepository(postgres, "orv_server_bench", postgres ? u"ORVConfigPg" : u"ORVConfig", Fill);
    }
    return held.get();
}

// The SELECT of a table as the loader asks for it, every column.
std::u16string SelectOf(const ServerCfg::ConfigTable& table) {
    std::u16string sql = u"select * from " + std::u16string(table.className);
    if (table.index < ServerCfg::kTypeTableCount) {
        sql += u" where TYPELANGUAGE = 'ENU'";
    }
    if (*table.order) {
        sql += u" order by " + std::u16string(table.order);
    }
    return sql;
}

// The anchor once: every row of the loader's tables read by plain SELECTs, every column fetched; the
// values read.
int64_t PlainSelects(Repository& repository) {
    int64_t values = 0;
    for (const int32_t index : ServerCfg::ConfigTableOrder()) {
        orvado::Recordset rows =
            orvado::Recordset::Open(repository.sql, SelectOf(ServerCfg::ConfigTables()[index]));
        const size_t columns = rows.GetFields().Count();
        for (; !rows.Eof(); rows.MoveNext()) {
            for (size_t c = 0; c < columns; ++c) {
                benchmark::DoNotOptimize(rows.GetFields()[c].GetValue());
                ++values;
            }
        }
    }
    return values;
}

// The load once, recording its image: the configuration, or none when the load failed.
std::unique_ptr<ServerCfg::Cfg> Load(Repository& repository, uint32_t* imageSize = nullptr) {
    auto cfg = std::make_unique<ServerCfg::Cfg>();
    KXBinaryStream image(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    cfg->connection = repository.adapterConnection.GetPtr();
    cfg->stream = &image;
    if (!cfg->LoadConfiguration().IsOk()) {
        return nullptr;
    }
    if (imageSize) {
        *imageSize = image.Size();
    }
    cfg->stream = nullptr;
    return cfg;
}

void BM_PlainSelects(benchmark::State& state) {
    Repository* repository = TheRepository(state.range(0) == 1);
    if (!repository) {
        state.SkipWithError("no PostgreSQL cluster (run bench/server.sh)");
        return;
    }
    int64_t values = 0;
    for (auto _ : state) {
        values += PlainSelects(*repository);
    }
    state.counters["values"] =
        benchmark::Counter(static_cast<double>(values), benchmark::Counter::kAvgIterations);
}

void BM_Load(benchmark::State& state) {
    Repository* repository = TheRepository(state.range(0) == 1);
    if (!repository) {
        state.SkipWithError("no PostgreSQL cluster (run bench/server.sh)");
        return;
    }
    uint32_t imageSize = 0;
    for (auto _ : state) {
        std::unique_ptr<ServerCfg::Cfg> cfg = Load(*repository, &imageSize);
        if (!cfg) {
            state.SkipWithError("the load failed");
            return;
        }
        // Unloading is not part of the load.
        state.PauseTiming();
        cfg.reset();
        state.ResumeTiming();
    }
    state.counters["image_bytes"] = imageSize;
}

void BM_Replay(benchmark::State& state) {
    Repository* repository = TheRepository(false);
    ServerCfg::Cfg main;
    KXBinaryStream image(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    main.connection = repository->adapterConnection.GetPtr();
    main.stream = &image;
    main.LoadConfiguration();
    for (auto _ : state) {
        KXMemoryBuffer bytes(image.GetBuffer(), image.Size());
        KXBinaryStream reader(bytes);
        ServerCfg::Cfg slave;
        slave.stream = &reader;
        if (!slave.LoadConfiguration().IsOk()) {
            state.SkipWithError("the replay failed");
            return;
        }
    }
    state.counters["image_bytes"] = image.Size();
}

// Where the load's time goes: the same load without recording the image, and the repository's
// objects alone, read through the database adapter's iterators and dropped.
void BM_LoadWithoutImage(benchmark::State& state) {
    Repository* repository = TheRepository(false);
    for (auto _ : state) {
        auto cfg = std::make_unique<ServerCfg::Cfg>();
        cfg->connection = repository->adapterConnection.GetPtr();
        if (!cfg->LoadConfiguration().IsOk()) {
            state.SkipWithError("the load failed");
            return;
        }
        state.PauseTiming();
        cfg.reset();
        state.ResumeTiming();
    }
}

void BM_ObjectsAlone(benchmark::State& state) {
    Repository* repository = TheRepository(false);
    for (auto _ : state) {
        for (const int32_t index : ServerCfg::ConfigTableOrder()) {
            const ServerCfg::ConfigTable& table = ServerCfg::ConfigTables()[index];
            ORVIterator objects =
                repository->adapterConnection->GetClassP(table.className)
                    ->GetIterator(index < ServerCfg::kTypeTableCount ? u"TYPELANGUAGE = 'ENU'" : u"",
                                  table.order, 0);
            while (objects.GetNext().IsOk()) {
                benchmark::DoNotOptimize(objects.GetObject());
            }
        }
    }
}

BENCHMARK(BM_LoadWithoutImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSelects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond);

// Milliseconds that one run of `step` takes: the median of the runs in a quarter of a second (at
// least three), so that one round's figure is not one scheduler's whim. What a run answers is let go
// after its time is taken (unloading is not part of the load).
template <class Step>
double MillisecondsOf(Step step) {
    std::vector<double> runs;
    const auto start = std::chrono::steady_clock::now();
    while (runs.size() < 3 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250)) {
        const auto before = std::chrono::steady_clock::now();
        const auto answer = step();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        benchmark::DoNotOptimize(answer);
    }
    return orvbench::SpreadOf(runs).median;
}

// Interleaved rounds of the anchor and the load on each database kind: each round's times and ratio,
// then the ratios' median and range. False when a load failed.
bool RunRounds(int rounds) {
    for (const bool postgres : {false, true}) {
        Repository* repository = TheRepository(postgres);
        if (!repository) {
            std::printf("PostgreSQL: no cluster (run bench/server.sh)\n");
            continue;
        }
        const char* kind = postgres ? "PostgreSQL" : "SQLite";
        const double goal = postgres ? 1.5 : 2.0;
        std::printf("\nThe configuration load against plain SELECTs of the same rows on %s, %d rounds\n",
                    kind, rounds);
        std::printf("%-6s %-6s %14s %10s %12s\n", "round", "load", "SELECTs ms", "load ms", "x SELECTs");
        std::vector<double> ratios;
        for (int round = 1; round <= rounds; ++round) {
            std::ifstream loadAverage("/proc/loadavg");
            std::string machine;
            loadAverage >> machine;
            const double anchor = MillisecondsOf([&] { return PlainSelects(*repository); });
            bool loaded = true;
            const double ours = MillisecondsOf([&] {
                std::unique_ptr<ServerCfg::Cfg> cfg = Load(*repository);
                loaded = loaded && cfg;
                return cfg;
            });
            if (!loaded) {
                std::printf("round %d: the load failed\n", round);
                return false;
            }
            ratios.push_back(ours / anchor);
            std::printf("%-6d %-6s %14.2f %10.2f %12.2f\n", round, machine.c_str(), anchor, ours,
                        ratios.back());
            std::fflush(stdout);
        }
        std::printf("the load on %s against plain SELECTs (goal: at most %.1f): %s x plain SELECTs\n", kind,
                    goal, orvbench::SpreadText(orvbench::SpreadOf(ratios)).c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The loader's progress lines are not wanted here.
    OutStream.Pause();
    int rounds = 0;
    if (argc >= 2 && std::string(argv[1]).starts_with("--rounds=")) {
        rounds = std::atoi(argv[1] + 9);
        if (rounds < 1) {
            std::fprintf(stderr, "server_config_bench: --rounds= takes a positive number\n");
            return 2;
        }
        const bool done = RunRounds(rounds);
        for (std::unique_ptr<Repository>& repository : glbRepositories) {
            repository.reset();
        }
        return done ? 0 : 1;
    }
    const int result = orvbench::RunWithRatios(argc, argv,
                                               {{"BM_Load/0", "BM_PlainSelects/0"},
                                                {"BM_Load/1", "BM_PlainSelects/1"},
                                                {"BM_Replay", "BM_Load/0"},
                                                {"BM_ObjectsAlone", "BM_PlainSelects/0"},
                                                {"BM_LoadWithoutImage", "BM_PlainSelects/0"}});
    for (std::unique_ptr<Repository>& repository : glbRepositories) {
        repository.reset();
    }
    return result;
}
