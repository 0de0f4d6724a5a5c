// Writing 100,000 rows of an 8-column table through the data-access layer, one transaction each,
// against each database's own bulk path in the same run: the sqlite3 shell's .import, PostgreSQL's
// COPY, and for a batch that mixes inserts and updates by key, COPY into a temporary table followed by
// INSERT ... ON CONFLICT DO UPDATE. The layer runs one row at a time (a prepared command) and as a
// batch, on PostgreSQL through its own client and through the ODBC driver. Run through bench/ado.sh.
//
// Without ORV_BENCH_PG_STATE the program starts a throw-away PostgreSQL cluster from a guardian
// process, which stops it and removes the files however this program ends (signals included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "Ado.h"

namespace {

constexpr int kRows = 100000;

const char16_t kCreate[] =
    u"create table rows_in (id integer primary key, customer varchar(60), city varchar(40), "
    u"amount double precision, quantity integer, created timestamp, active boolean, note varchar(200))";
const char16_t kInsert[] =
    u"insert into rows_in (id, customer, city, amount, quantity, created, active, note) "
    u"values (?, ?, ?, ?, ?, ?, ?, ?)";
const char16_t kUpdate[] =
    u"update rows_in set customer = ?, city = ?, amount = ?, quantity = ?, created = ?, active = ?, "
    u"note = ? where id = ?";

// Row `i` of the data; `round` changes the values that the mixed batch writes over existing rows.
std::vector<orvado::Value> MakeRow(int i, int round = 0) {
    const int k = i + round;
    return {i,
            orvado::FromUtf8("customer " + std::to_string(k) + " O'Neil"),
            orvado::FromUtf8(k % 3 == 0 ? "M\xC3\xBCnchen" : "Lyon"),
            k * 0.25,
            k % 1000,
            orvado::Timestamp{1950 + k % 120, static_cast<uint32_t>(1 + k % 12),
                              static_cast<uint32_t>(1 + k % 28), static_cast<uint32_t>(k % 24),
                              static_cast<uint32_t>(k % 60), 0, 0},
            k % 2 == 0,
            orvado::FromUtf8(k % 5 == 0 ? std::string() : "note, \"quoted\", " + std::to_string(k))};
}

std::string Folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-ado-bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return pattern;
    }();
    return folder;
}

std::string CsvField(const orvado::Value& v) {
    switch (v.Kind()) {
        case orvado::ValueKind::Bool:
            return v.AsBool() ? "1" : "0";
        case orvado::ValueKind::Text: {
            std::string s = orvado::ToUtf8(v.AsText());
            for (size_t at = s.find('"'); at != std::string::npos; at = s.find('"', at + 2)) {
                s.insert(at, 1, '"');
            }
            return '"' + s + '"';
        }
        case orvado::ValueKind::Double: {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", v.AsDouble());
            return buffer;
        }
        default:
            return orvado::ToUtf8(v.ToText());
    }
}

// The rows as CSV, for the databases' own loaders.
std::string CsvFile(int round) {
    const std::string path = Folder() + "/rows" + std::to_string(round) + ".csv";
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        for (int i = 0; i < kRows; ++i) {
            std::string line;
            for (const orvado::Value& v : MakeRow(i, round)) {
                line += (line.empty() ? "" : ",") + CsvField(v);
            }
            out << line << '\n';
        }
    }
    return path;
}

void Progress(const char* what) {
    std::fprintf(stderr, "  running %s...\n", what);
}

// Times `run` on a fresh table; `prepare` fills it first where the case needs that.
void Timed(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& run) {
    for (auto _ : state) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The layer's paths, given the rows the caller holds (made before the clock starts, as a transfer
// has them in hand).
using Rows = std::vector<std::vector<orvado::Value>>;

Rows InsertRows() {
    Rows rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(MakeRow(i));
    }
    return rows;
}

// Even keys exist already and are updated (their key moved last, as the UPDATE takes it); odd keys are
// new and inserted, interleaved as a transfer's save sends them.
Rows MixedRows() {
    Rows rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(MakeRow(i, 1));
        if (i % 2 == 0) {
            std::rotate(rows.back().begin(), rows.back().begin() + 1, rows.back().end());
        }
    }
    return rows;
}

void OneAtATime(orvado::Connection& conn, Rows& rows) {
    orvado::Command insert(conn, kInsert);
    conn.BeginTrans();
    for (const auto& row : rows) {
        for (size_t p = 0; p < row.size(); ++p) {
            insert.SetParameter(p, row[p]);
        }
        insert.Execute();
    }
    conn.CommitTrans();
}

void AsBatch(orvado::Connection& conn, Rows& rows) {
    orvado::Batch batch(conn);
    const size_t insert = batch.AddStatement(kInsert);
    for (auto& row : rows) {
        batch.AddRow(insert, std::move(row));
    }
    conn.BeginTrans();
    for (const orvado::BatchResult& r : batch.Execute()) {
        if (!r.Succeeded()) {
            std::fprintf(stderr, "a row failed: %s\n", r.error->what());
            std::exit(1);
        }
    }
    conn.CommitTrans();
}

void MixedBatch(orvado::Connection& conn, Rows& rows) {
    orvado::Batch batch(conn);
    const size_t insert = batch.AddStatement(kInsert);
    const size_t update = batch.AddStatement(kUpdate);
    for (size_t i = 0; i < rows.size(); ++i) {
        batch.AddRow(i % 2 == 0 ? update : insert, std::move(rows[i]));
    }
    conn.BeginTrans();
    for (const orvado::BatchResult& r : batch.Execute()) {
        if (!r.Succeeded() || r.recordsAffected != 1) {
            std::fprintf(stderr, "a row failed or missed\n");
            std::exit(1);
        }
    }
    conn.CommitTrans();
}

void Prefill(orvado::Connection& conn) {
    orvado::Batch batch(conn);
    const size_t insert = batch.AddStatement(kInsert);
    for (int i = 0; i < kRows; i += 2) {
        batch.AddRow(insert, MakeRow(i));
    }
    batch.Execute();
}

// SQLite

std::string SqliteFile(const char* name) {
    const std::string db = Folder() + "/" + name + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(db + suffix);
    }
    return db;
}

void SqliteLayer(benchmark::State& state, void (*write)(orvado::Connection&, Rows&), const char* name) {
    Progress(name);
    orvado::Connection conn;
    Rows rows;
    Timed(
        state,
        [&] {
            conn.Close();
            conn.Open(orvado::FromUtf8("Driver=SQLite3;Database=" + SqliteFile(name)));
            conn.Execute(kCreate);
            rows = InsertRows();
        },
        [&] { write(conn, rows); });
}

void BM_SQLite_Import(benchmark::State& state) {
    Progress("sqlite3 .import");
    const std::string csv = CsvFile(0);
    std::string db;
    Timed(
        state,
        [&] {
            db = SqliteFile("import");
            Shell("sqlite3 '" + db + "' \"" + orvado::ToUtf8(kCreate) + "\"");
        },
        [&] { Shell("sqlite3 '" + db + "' '.import --csv " + csv + " rows_in'"); });
}
void BM_SQLite_OneAtATime(benchmark::State& state) {
    SqliteLayer(state, OneAtATime, "sqlite-one");
}
void BM_SQLite_Batch(benchmark::State& state) {
    SqliteLayer(state, AsBatch, "sqlite-batch");
}

// PostgreSQL

std::map<std::string, std::string>& PgValues() {
    static std::map<std::string, std::string> values;
    return values;
}

void ReadPgState(const std::string& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            PgValues()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    if (PgValues()["PGSOCKETDIR"].empty()) {
        std::fprintf(stderr, "no PostgreSQL cluster in %s\n", file.c_str());
        std::exit(1);
    }
}

// The guardian: starts the cluster, tells this process, and when this process is gone (the pipe
// closes on every kind of end, SIGKILL included) stops the cluster and removes the folder.
pid_t guardian = -1;
int guardianLife = -1;

void StartOwnCluster() {
    const std::string state = Folder() + "/pg.state";
    int life[2];
    int ready[2];
    if (pipe2(life, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    std::fprintf(stderr, "Starting a throw-away PostgreSQL cluster (a few seconds)...\n");
    guardian = fork();
    if (guardian < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (guardian == 0) {
        // A Ctrl-C reaches the whole process group: the guardian stays to clean up.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        close(life[1]);
        close(ready[0]);
        const std::string script = std::string("'") + ORV_PG_CLUSTER_SCRIPT + "' ";
        const char ok = std::system((script + "start '" + state + "'").c_str()) == 0 ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        close(ready[1]);
        char c;
        while (read(life[0], &c, 1) > 0 || errno == EINTR) {
        }
        (void)std::system((script + "stop '" + state + "' >/dev/null 2>&1").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(Folder(), ignored);
        _exit(0);
    }
    close(life[0]);
    close(ready[1]);
    guardianLife = life[1];
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || ok != 1) {
        std::fprintf(stderr, "the PostgreSQL cluster could not be started\n");
        std::exit(1);
    }
    close(ready[0]);
    ReadPgState(state);
}

void StopOwnCluster() {
    if (guardian > 0) {
        std::fprintf(stderr, "Stopping the PostgreSQL cluster...\n");
        close(guardianLife);
        waitpid(guardian, nullptr, 0);
        guardian = -1;
    }
}

std::u16string PgConnectionString(bool odbc) {
    auto& v = PgValues();
    return orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + v["PGSOCKETDIR"] + ";Port=" +
                            v["PGPORT"] + ";Database=" + v["PGDATABASE"] + (odbc ? ";Native=No" : ""));
}

void PgLayer(benchmark::State& state, void (*write)(orvado::Connection&, Rows&), bool odbc, bool prefill,
             const char* name) {
    Progress(name);
    auto& v = PgValues();
    orvado::Connection conn;
    Rows rows;
    conn.Open(PgConnectionString(odbc), orvado::FromUtf8(v["PGUSER"]), orvado::FromUtf8(v["PGPASSWORD"]));
    Timed(
        state,
        [&] {
            conn.Execute(u"drop table if exists rows_in");
            conn.Execute(kCreate);
            if (prefill) {
                Prefill(conn);
            }
            rows = prefill ? MixedRows() : InsertRows();
            conn.Execute(u"checkpoint");
        },
        [&] { write(conn, rows); });
}

std::string Psql() {
    auto& v = PgValues();
    // The password goes through psql's environment only, never its command line.
    setenv("PGPASSWORD", v["PGPASSWORD"].c_str(), 1);
    return "psql -q -X -v ON_ERROR_STOP=1 -h '" + v["PGSOCKETDIR"] + "' -p " + v["PGPORT"] + " -U " +
           v["PGUSER"] + " -d " + v["PGDATABASE"];
}

void BM_PostgreSQL_Copy(benchmark::State& state) {
    Progress("PostgreSQL COPY");
    const std::string csv = CsvFile(0);
    Timed(
        state,
        [&] {
            Shell(Psql() + " -c 'drop table if exists rows_in' -c \"" + orvado::ToUtf8(kCreate) +
                  "\" -c checkpoint >/dev/null");
        },
        [&] { Shell(Psql() + " -c \"\\copy rows_in from '" + csv + "' with (format csv)\" >/dev/null"); });
}

// COPY into a temporary table, then one INSERT ... ON CONFLICT DO UPDATE, in one transaction.
void BM_PostgreSQL_CopyMerge(benchmark::State& state) {
    Progress("PostgreSQL COPY + ON CONFLICT");
    const std::string csv = CsvFile(1);
    auto& v = PgValues();
    orvado::Connection conn;
    conn.Open(PgConnectionString(false), orvado::FromUtf8(v["PGUSER"]), orvado::FromUtf8(v["PGPASSWORD"]));
    const std::string script = Folder() + "/merge.sql";
    std::ofstream(script)
        << "begin;\n"
           "create temporary table rows_new (like rows_in) on commit drop;\n"
           "\\copy rows_new from '"
        << csv
        << "' with (format csv)\n"
           "insert into rows_in select * from rows_new on conflict (id) do update set "
           "customer = excluded.customer, city = excluded.city, amount = excluded.amount, "
           "quantity = excluded.quantity, created = excluded.created, active = excluded.active, "
           "note = excluded.note;\n"
           "commit;\n";
    Timed(
        state,
        [&] {
            conn.Execute(u"drop table if exists rows_in");
            conn.Execute(kCreate);
            Prefill(conn);
            conn.Execute(u"checkpoint");
        },
        [&] { Shell(Psql() + " -f '" + script + "' >/dev/null"); });
}

void BM_PostgreSQL_OneAtATime(benchmark::State& state) {
    PgLayer(state, OneAtATime, false, false, "PostgreSQL layer, one row at a time");
}
void BM_PostgreSQL_Batch(benchmark::State& state) {
    PgLayer(state, AsBatch, false, false, "PostgreSQL layer, batch");
}
void BM_PostgreSQL_MixedBatch(benchmark::State& state) {
    PgLayer(state, MixedBatch, false, true, "PostgreSQL layer, mixed batch");
}
void BM_PostgreSQL_OdbcOneAtATime(benchmark::State& state) {
    PgLayer(state, OneAtATime, true, false, "PostgreSQL layer over ODBC, one row at a time (about a minute)");
}
void BM_PostgreSQL_OdbcBatch(benchmark::State& state) {
    PgLayer(state, AsBatch, true, false, "PostgreSQL layer over ODBC, batch (about a minute)");
}

#define ORV_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
ORV_BENCH(BM_SQLite_Import);
ORV_BENCH(BM_SQLite_OneAtATime);
ORV_BENCH(BM_SQLite_Batch);
ORV_BENCH(BM_PostgreSQL_Copy);
ORV_BENCH(BM_PostgreSQL_OneAtATime);
ORV_BENCH(BM_PostgreSQL_Batch);
ORV_BENCH(BM_PostgreSQL_CopyMerge);
ORV_BENCH(BM_PostgreSQL_MixedBatch);
// Slow: one round of each.
ORV_BENCH(BM_PostgreSQL_OdbcOneAtATime)->Repetitions(1);
ORV_BENCH(BM_PostgreSQL_OdbcBatch)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Before any thread exists: the guardian is a fork of this process.
    if (const char* state = std::getenv("ORV_BENCH_PG_STATE")) {
        ReadPgState(state);
    } else {
        StartOwnCluster();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unsetenv("PGPASSWORD");
    StopOwnCluster();
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
