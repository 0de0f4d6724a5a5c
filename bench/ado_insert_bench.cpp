// Inserting 100,000 rows through the data-access layer (one prepared, bound statement in one
// transaction) against each database's own fastest path on the same machine: the sqlite3 shell's
// .import of the same rows, and PostgreSQL's COPY through psql. Run through bench/ado.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Ado.h"

namespace {

constexpr int kRows = 100000;

struct Row {
    int id;
    std::string name;
    double amount;
    orvado::Timestamp at;
};

Row MakeRow(int i) {
    return Row{i, "customer " + std::to_string(i) + " O'Neil", i * 0.25,
               orvado::Timestamp{1950 + i % 120, static_cast<uint32_t>(1 + i % 12),
                                 static_cast<uint32_t>(1 + i % 28), static_cast<uint32_t>(i % 24),
                                 static_cast<uint32_t>(i % 60), 0, 0}};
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

// The same rows as CSV, for the databases' own loaders.
std::string CsvFile() {
    static const std::string file = [] {
        const std::string path = Folder() + "/rows.csv";
        std::ofstream out(path);
        for (int i = 0; i < kRows; ++i) {
            const Row r = MakeRow(i);
            std::string name = r.name;
            for (size_t at = name.find('"'); at != std::string::npos; at = name.find('"', at + 2)) {
                name.insert(at, 1, '"');
            }
            out << r.id << ",\"" << name << "\"," << r.amount << ',' << orvado::ToUtf8(r.at.ToText()) << '\n';
        }
        return path;
    }();
    return file;
}

const char16_t kCreate[] =
    u"create table rows_in (id integer primary key, name varchar(60), amount double precision, "
    u"at timestamp)";

void InsertThroughLayer(benchmark::State& state, const std::u16string& connectionString,
                        const std::u16string& user, const std::u16string& password, bool dropFirst) {
    for (auto _ : state) {
        orvado::Connection conn;
        conn.Open(connectionString, user, password);
        if (dropFirst) {
            conn.Execute(u"drop table if exists rows_in");
        }
        conn.Execute(kCreate);
        orvado::Command insert(conn, u"insert into rows_in (id, name, amount, at) values (?, ?, ?, ?)");
        const auto start = std::chrono::steady_clock::now();
        conn.BeginTrans();
        for (int i = 0; i < kRows; ++i) {
            const Row r = MakeRow(i);
            insert.SetParameter(0, r.id);
            insert.SetParameter(1, orvado::FromUtf8(r.name));
            insert.SetParameter(2, r.amount);
            insert.SetParameter(3, r.at);
            insert.Execute();
        }
        conn.CommitTrans();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RunTimed(benchmark::State& state, const std::string& prepare, const std::string& command) {
    for (auto _ : state) {
        if (std::system(prepare.c_str()) != 0) {
            state.SkipWithError(("failed: " + prepare).c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(kRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SQLite_Layer(benchmark::State& state) {
    const std::string db = Folder() + "/layer.db";
    std::filesystem::remove(db);
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    InsertThroughLayer(state, orvado::FromUtf8("Driver=SQLite3;Database=" + db), u"", u"", true);
}

void BM_SQLite_ShellImport(benchmark::State& state) {
    const std::string db = Folder() + "/shell.db";
    const std::string prepare =
        "rm -f '" + db + "' && sqlite3 '" + db + "' \"" + orvado::ToUtf8(kCreate) + "\"";
    RunTimed(state, prepare, "sqlite3 '" + db + "' '.import --csv " + CsvFile() + " rows_in'");
}

// The PostgreSQL cluster: the one named by ORV_BENCH_PG_STATE, else one of the benchmark's own.
std::map<std::string, std::string> PgState() {
    static std::string stateFile;
    static bool own = false;
    if (stateFile.empty()) {
        if (const char* s = std::getenv("ORV_BENCH_PG_STATE")) {
            stateFile = s;
        } else {
            stateFile = Folder() + "/pg.state";
            own = true;
            if (std::system(
                    ("'" + std::string(ORV_PG_CLUSTER_SCRIPT) + "' start '" + stateFile + "'").c_str()) !=
                0) {
                std::fprintf(stderr, "the PostgreSQL cluster could not be started\n");
                std::exit(1);
            }
            std::atexit([] {
                (void)std::system(
                    ("'" + std::string(ORV_PG_CLUSTER_SCRIPT) + "' stop '" + stateFile + "'").c_str());
            });
        }
    }
    (void)own;
    std::map<std::string, std::string> v;
    std::ifstream in(stateFile);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            v[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return v;
}

void BM_PostgreSQL_Layer(benchmark::State& state) {
    auto v = PgState();
    InsertThroughLayer(state,
                       orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + v["PGSOCKETDIR"] +
                                        ";Port=" + v["PGPORT"] + ";Database=" + v["PGDATABASE"]),
                       orvado::FromUtf8(v["PGUSER"]), orvado::FromUtf8(v["PGPASSWORD"]), true);
}

void BM_PostgreSQL_Copy(benchmark::State& state) {
    auto v = PgState();
    // The password goes through the environment of psql only, never its command line.
    setenv("PGPASSWORD", v["PGPASSWORD"].c_str(), 1);
    const std::string psql = "psql -q -X -v ON_ERROR_STOP=1 -h '" + v["PGSOCKETDIR"] + "' -p " + v["PGPORT"] +
                             " -U " + v["PGUSER"] + " -d " + v["PGDATABASE"];
    const std::string prepare =
        psql + " -c 'drop table if exists rows_in' -c \"" + orvado::ToUtf8(kCreate) + "\" >/dev/null";
    RunTimed(state, prepare,
             psql + " -c \"\\copy rows_in from '" + CsvFile() + "' with (format csv)\" >/dev/null");
    unsetenv("PGPASSWORD");
}

BENCHMARK(BM_SQLite_Layer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SQLite_ShellImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PostgreSQL_Layer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PostgreSQL_Copy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
