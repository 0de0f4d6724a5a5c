// A profile run through orv-server against its two anchors on the same rows, in interleaved rounds
// of one run: PostgreSQL's COPY (psql's \copy of the rows exported as CSV beforehand) and the bare
// engine (transfer_bench's mode 2 transfer: SQLite file -> PostgreSQL, key match, batches of 1,000,
// without a CRC file, as the profile runs). Ours is orv-server at VERBOSE 0 running a profile of one
// data-transfer action with the same settings (log level 0) on an SQLite repository, which starts a
// slave process that moves the rows. Ours is timed from the program's start to its exit: loading
// the configuration, starting the slave and writing the job rows count. The first round adds the
// same run at VERBOSE 1 (a line per object, its output into a file) against the run at VERBOSE 0.
// Each round prints its times, the load average and both ratios; then the medians and ranges, the
// last line ending "<ratio> x one COPY". Run through bench/profile.sh, which starts the PostgreSQL
// cluster (PGHOST and the rest). ROUNDS 0 writes the source, its CSV export (orders.csv) and the
// repository (repository.db) into FOLDER and stops, for scripts that run the profile their own way.
//
// Usage: profile_bench FOLDER ORV_SERVER [ROWS [ROUNDS]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchPostgres.h"
#include "ORVRepositoryBuilder.h"
#include "OrdersTable.h"
#include "ServerRun.h"
#include "Spread.h"
#include "TransferRun.h"

namespace {

// The profile "Bench": one data transfer of the orders from the instance Source to Target.
void FillRepository(orvado::Connection& sql, const orvdemo::Endpoint& source, const orvdemo::Endpoint& target) {
    std::vector<std::u16string> rows =
        orvbench::InstanceRows(source.connectionString, target.connectionString, target.user, target.password);
    const std::vector<std::u16string> profile = orvbench::BenchProfileRows(orvdemo::kOrdersTable, u"NULL");
    rows.insert(rows.end(), profile.begin(), profile.end());
    for (const std::u16string& row : rows) {
        sql.Execute(row);
    }
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    file >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: profile_bench FOLDER ORV_SERVER [ROWS [ROUNDS]]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string server = argv[2];
    const int32_t rows = argc >= 4 ? std::atoi(argv[3]) : 1000000;
    const std::string roundsText = argc >= 5 ? argv[4] : "5";
    const int rounds = std::atoi(roundsText.c_str());
    if (rows < 1 || roundsText.find_first_not_of("0123456789") != std::string::npos || roundsText.empty()) {
        std::fprintf(stderr, "profile_bench: ROWS must be a positive number, ROUNDS not negative\n");
        return 2;
    }
    try {
        const std::string sourceFile = (folder / "orders.db").string();
        const std::string csvFile = (folder / "orders.csv").string();
        const orvdemo::Endpoint source{orvado::FromUtf8("Driver=SQLite3;Database=" + sourceFile), {}, {}};
        const orvdemo::Endpoint target = orvbench::PostgresFromEnvironment("profile_bench", "bench/profile.sh");
        std::fprintf(stderr, "Writing %d rows into the SQLite source...\n", rows);
        {
            orvado::Connection sqlite;
            sqlite.Open(source.connectionString);
            orvdemo::CreateOrdersTable(sqlite);
            orvdemo::FillOrders(sqlite, rows);
        }
        if (!orvbench::ExportOrders(sourceFile, csvFile)) {
            std::fprintf(stderr, "profile_bench: the rows could not be exported for COPY\n");
            return 1;
        }
        const std::string repositoryFile = (folder / "repository.db").string();
        {
            orvado::Connection sql;
            sql.Open(orvado::FromUtf8("Driver=SQLite3;Database=" + repositoryFile));
            ORVRepositoryBuilder(sql).Create();
            FillRepository(sql, source, target);
        }
        if (rounds == 0) {
            return 0;
        }
        orvado::Connection postgres;
        postgres.Open(target.connectionString, target.user, target.password);

        const std::vector<std::string> arguments = {"/PROFILE:Bench", "/NoTimeout", "/Provider:Other",
                                                    "/ConnectionString:Driver=SQLite3;Database=" + repositoryFile};
        // Seconds of orv-server's run into a fresh table, -1 when it failed or moved other rows.
        const auto run = [&](const char* verbose, const std::string& output) {
            orvbench::FreshOrdersTable(postgres);
            std::vector<std::string> words = arguments;
            words.push_back(verbose);
            const double seconds = orvbench::RunServer(server, words, output);
            return orvdemo::CountOrders(postgres) == rows ? seconds : -1;
        };
        // Seconds of the bare engine's transfer into a fresh table, -1 when an object failed.
        const auto engine = [&]() -> double {
            orvbench::FreshOrdersTable(postgres);
            orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable, KXString());
            if (!transfer.IsReady()) {
                std::fprintf(stderr, "the transfer cannot start:\n  %s\n",
                             orvdemo::StatusText(transfer.Status()).c_str());
                return -1;
            }
            const orvdemo::RunCounts counts = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
            return counts.failed == 0 && orvdemo::CountOrders(postgres) == rows ? counts.seconds : -1;
        };

        std::printf("%d rows of 8 columns, SQLite file -> PostgreSQL, key match, batches of 1,000; %d rounds\n",
                    rows, rounds);
        std::printf("%-6s %-6s %10s %10s %12s %12s %12s\n", "round", "load", "COPY s", "engine s", "orv-server s",
                    "x engine", "x one COPY");
        std::vector<double> copies, engines, ours, toEngine, toCopy;
        double verbose = 0;
        double firstQuiet = 0;
        for (int round = 1; round <= rounds; ++round) {
            std::fprintf(stderr, "Round %d of %d: COPY, the bare engine, orv-server...\n", round, rounds);
            const std::string load = LoadAverage();
            const double copy = orvbench::CopyOrders(postgres, csvFile, rows);
            const double bare = engine();
            const double quiet = run("/VERBOSE:0", "/dev/null");
            if (copy < 0 || bare < 0 || quiet < 0) {
                std::printf("round %d failed: COPY %s, engine %s, orv-server %s\n", round, copy < 0 ? "failed" : "ok",
                            bare < 0 ? "failed" : "ok", quiet < 0 ? "failed" : "ok");
                return 1;
            }
            if (round == 1) {
                std::fprintf(stderr, "The same at VERBOSE 1...\n");
                firstQuiet = quiet;
                verbose = run("/VERBOSE:1", (folder / "verbose.out").string());
                std::filesystem::remove(folder / "verbose.out");
                if (verbose < 0) {
                    std::printf("the run at VERBOSE 1 failed\n");
                    return 1;
                }
            }
            copies.push_back(copy);
            engines.push_back(bare);
            ours.push_back(quiet);
            toEngine.push_back(quiet / bare);
            toCopy.push_back(quiet / copy);
            std::printf("%-6d %-6s %10.2f %10.2f %12.2f %12.3f %12.3f\n", round, load.c_str(), copy, bare, quiet,
                        toEngine.back(), toCopy.back());
            std::fflush(stdout);
        }
        std::printf("\nmedian (range) over %d rounds\n", rounds);
        std::printf("%-52s %s s\n", "PostgreSQL COPY (psql \\copy, CSV)", orvbench::SpreadText(orvbench::SpreadOf(copies)).c_str());
        std::printf("%-52s %s s\n", "bare engine (transfer_bench's mode 2 transfer)",
                    orvbench::SpreadText(orvbench::SpreadOf(engines)).c_str());
        std::printf("%-52s %s s\n", "orv-server profile run, VERBOSE 0 (start to exit)",
                    orvbench::SpreadText(orvbench::SpreadOf(ours)).c_str());
        std::printf("%-52s %.3f x VERBOSE 0 (goal: at most 1.20)\n", "round 1 at VERBOSE 1, output into a file",
                    verbose / firstQuiet);
        std::printf("the profile run against the bare engine (goal: at most 1.10): %s x the engine\n",
                    orvbench::SpreadText(orvbench::SpreadOf(toEngine), 3).c_str());
        const orvbench::Spread copyRatio = orvbench::SpreadOf(toCopy);
        std::printf("the profile run against one COPY, range %.3f-%.3f (goal: at most 1.8), median: %.3f x one COPY\n",
                    copyRatio.low, copyRatio.high, copyRatio.median);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_bench: %s\n", e.what());
        return 1;
    }
}
