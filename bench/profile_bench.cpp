// A profile run through orv-server against the bare engine on the same rows, in one run: the
// engine's transfer of transfer_bench's orders (its mode 2 phase: SQLite file -> PostgreSQL, key
// match, batches of 1,000) is the anchor; ours is orv-server at VERBOSE 0 running a profile of one
// data-transfer action with the same settings (log level 0) on an SQLite repository, which starts a
// slave process that moves the rows. Ours is timed from the program's start to its exit: loading
// the configuration, starting the slave and writing the job rows count. Then the same run at
// VERBOSE 1 (a line per object, its output into a file) against the run at VERBOSE 0. Run through
// bench/profile.sh, which starts the PostgreSQL cluster (PGHOST and the rest).
//
// Usage: profile_bench FOLDER ORV_SERVER [ROWS [verbose]]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchPostgres.h"
#include "ORVRepositoryBuilder.h"
#include "OrdersTable.h"
#include "ServerRun.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5 || (argc == 5 && std::string(argv[4]) != "verbose")) {
        std::fprintf(stderr, "usage: profile_bench FOLDER ORV_SERVER [ROWS [verbose]]\n");
        return 2;
    }
    const bool withVerbose = argc == 5;
    const std::filesystem::path folder = argv[1];
    const std::string server = argv[2];
    const int32_t rows = argc >= 4 ? std::atoi(argv[3]) : 1000000;
    if (rows < 1) {
        std::fprintf(stderr, "profile_bench: ROWS must be a positive number\n");
        return 2;
    }
    try {
        const std::string sourceFile = (folder / "orders.db").string();
        const orvdemo::Endpoint source{orvado::FromUtf8("Driver=SQLite3;Database=" + sourceFile), {}, {}};
        const orvdemo::Endpoint target = orvbench::PostgresFromEnvironment("profile_bench", "bench/profile.sh");
        std::fprintf(stderr, "Writing %d rows into the SQLite source...\n", rows);
        {
            orvado::Connection sqlite;
            sqlite.Open(source.connectionString);
            orvdemo::CreateOrdersTable(sqlite);
            orvdemo::FillOrders(sqlite, rows);
        }
        const std::string repositoryFile = (folder / "repository.db").string();
        {
            orvado::Connection sql;
            sql.Open(orvado::FromUtf8("Driver=SQLite3;Database=" + repositoryFile));
            ORVRepositoryBuilder(sql).Create();
            FillRepository(sql, source, target);
        }
        orvado::Connection postgres;
        postgres.Open(target.connectionString, target.user, target.password);

        orvbench::FreshOrdersTable(postgres);
        orvdemo::RunCounts engine;
        {
            orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable,
                                            KXString(orvado::FromUtf8((folder / "orders.crc").string())));
            if (!transfer.IsReady()) {
                std::fprintf(stderr, "the transfer cannot start:\n  %s\n", orvdemo::StatusText(transfer.Status()).c_str());
                return 1;
            }
            std::fprintf(stderr, "The bare engine's transfer...\n");
            engine = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
        }
        const bool engineMoved = engine.failed == 0 && orvdemo::CountOrders(postgres) == rows;

        const std::vector<std::string> arguments = {"/PROFILE:Bench", "/NoTimeout", "/Provider:Other",
                                                    "/ConnectionString:Driver=SQLite3;Database=" + repositoryFile};
        const auto run = [&](const char* verbose, const std::string& output) {
            orvbench::FreshOrdersTable(postgres);
            std::vector<std::string> words = arguments;
            words.push_back(verbose);
            const double seconds = orvbench::RunServer(server, words, output);
            return orvdemo::CountOrders(postgres) == rows ? seconds : -1;
        };
        std::fprintf(stderr, "The profile run through orv-server...\n");
        const double ours = run("/VERBOSE:0", "/dev/null");
        double verbose = 0;
        if (withVerbose) {
            std::fprintf(stderr, "The same at VERBOSE 1...\n");
            verbose = run("/VERBOSE:1", (folder / "verbose.out").string());
        }

        std::printf("\n%d rows of 8 columns, SQLite file -> PostgreSQL, key match, batches of 1,000\n", rows);
        std::printf("%-52s %9.2f s\n", "bare engine (transfer_bench's mode 2 transfer)", engine.seconds);
        if (ours < 0 || verbose < 0 || !engineMoved) {
            std::printf("a run failed: engine %s, orv-server %s, at VERBOSE 1 %s\n", engineMoved ? "ok" : "failed",
                        ours < 0 ? "failed" : "ok", verbose < 0 ? "failed" : "ok");
            return 1;
        }
        std::printf("%-52s %9.2f s   %.3f x the engine (goal: at most 1.10)\n",
                    "orv-server profile run, VERBOSE 0 (start to exit)", ours, ours / engine.seconds);
        if (withVerbose) {
            std::printf("%-52s %9.2f s   %.3f x VERBOSE 0 (goal: at most 1.20)\n",
                        "the same at VERBOSE 1, output into a file", verbose, verbose / ours);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_bench: %s\n", e.what());
        return 1;
    }
}
