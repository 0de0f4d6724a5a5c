// The transfer of a business table of 1,000,000 rows from a SQLite file into PostgreSQL through the
// engine and the database adapter, against PostgreSQL's COPY loading the same rows in the same run;
// then the rerun over the unchanged rows through the CRC file, against the full transfer; then the
// load again in transactions of 10,000 objects instead of 1,000, as a bulk load would be configured;
// then the load again with the targets read first (target match mode 3), against COPY. Run through
// bench/transfer.sh, which starts the PostgreSQL cluster and gives its coordinates in PGHOST, PGPORT,
// PGUSER, PGPASSWORD and PGDATABASE (psql reads the same).
//
// Usage: transfer_bench FOLDER [ROWS [PHASES]]
//   PHASES: a comma-separated subset of copy, mode2, rerun, bulk, mode3 (default: all; rerun needs
//           mode2)
//
// COPY loads the rows three times and its median is the anchor: a single load varies by half on a
// shared machine. Each transfer line also gives the process's CPU time in it, which shows what the
// client itself spends beside what it waits for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BenchPostgres.h"
#include "OrdersTable.h"
#include "TransferRun.h"

namespace {

const std::set<std::string> kPhases = {"copy", "mode2", "rerun", "bulk", "mode3"};
// Each write batch is a transaction, whose commit waits for the server to insert what it still holds.
constexpr uint32_t kBulkWriteBatch = 10000;

bool ParsePhases(const std::string& text, std::set<std::string>& phases) {
    std::stringstream list(text);
    for (std::string phase; std::getline(list, phase, ',');) {
        if (!kPhases.contains(phase)) {
            return false;
        }
        phases.insert(phase);
    }
    return !phases.empty() && (!phases.contains("rerun") || phases.contains("mode2"));
}

void PrintTransfer(const char* what, const orvdemo::RunCounts& run, double copy, const std::string& mode,
                   uint32_t writeBatch = orvdemo::TableTransfer::kBatchSize) {
    std::printf("%-44s %9.2f s   ", what, run.seconds);
    if (copy > 0) {
        std::printf("%.2f x COPY   ", run.seconds / copy);
    }
    std::printf("(CPU %.2f s, %.2f s on the transfer's thread; inserted %u, failed %u; %s; write batch %u)\n",
                run.cpuSeconds, run.threadCpuSeconds, run.inserted, run.failed, mode.c_str(), writeBatch);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: transfer_bench FOLDER [ROWS [copy,mode2,rerun,bulk,mode3]]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int32_t rows = argc >= 3 ? std::atoi(argv[2]) : 1000000;
    if (rows < 1) {
        std::fprintf(stderr, "transfer_bench: ROWS must be a positive number\n");
        return 2;
    }
    std::set<std::string> phases = kPhases;
    if (argc == 4 && (phases.clear(), !ParsePhases(argv[3], phases))) {
        std::fprintf(
            stderr,
            "transfer_bench: PHASES is a list of copy, mode2, rerun, bulk and mode3 (rerun with mode2)\n");
        return 2;
    }
    try {
        const std::string sourceFile = (folder / "orders.db").string();
        const std::string csvFile = (folder / "orders.csv").string();
        const orvdemo::Endpoint source{orvado::FromUtf8("Driver=SQLite3;Database=" + sourceFile), {}, {}};
        const orvdemo::Endpoint target = orvbench::PostgresFromEnvironment("transfer_bench", "bench/transfer.sh");

        std::fprintf(stderr, "Writing %d rows into the SQLite source...\n", rows);
        {
            orvado::Connection sqlite;
            sqlite.Open(source.connectionString);
            orvdemo::CreateOrdersTable(sqlite);
            orvdemo::FillOrders(sqlite, rows);
        }
        orvado::Connection postgres;
        postgres.Open(target.connectionString, target.user, target.password);

        double copy = 0;
        if (phases.contains("copy")) {
            // The anchor loads the very rows of the source, exported before its clock starts.
            if (!orvbench::ExportOrders(sourceFile, csvFile)) {
                std::fprintf(stderr, "transfer_bench: the rows could not be exported for COPY\n");
                return 1;
            }
            std::fprintf(stderr, "PostgreSQL COPY, three times...\n");
            std::vector<double> loads;
            for (int i = 0; i < 3; ++i) {
                loads.push_back(orvbench::CopyOrders(postgres, csvFile, rows));
                if (loads.back() < 0) {
                    std::fprintf(stderr, "transfer_bench: COPY did not load %d rows\n", rows);
                    return 1;
                }
            }
            std::sort(loads.begin(), loads.end());
            copy = loads[1];
            std::filesystem::remove(csvFile);
        }

        const auto match = ORVAlgorithm::KeyMatch;
        const auto preloaded = ORVAlgorithm::PreloadedKeyMatch;
        const KXString crcFile(orvado::FromUtf8((folder / "orders.crc").string()));
        orvdemo::RunCounts full;
        orvdemo::RunCounts again;
        orvdemo::RunCounts bulk;
        orvdemo::RunCounts third;
        long long landed = -1;
        if (phases.contains("mode2")) {
            orvbench::FreshOrdersTable(postgres);
            orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable, crcFile);
            if (!transfer.IsReady()) {
                std::fprintf(stderr, "the transfer cannot start:\n  %s\n",
                             orvdemo::StatusText(transfer.Status()).c_str());
                return 1;
            }
            std::fprintf(stderr, "The transfer...\n");
            full = transfer.Run(ORVAlgorithm::FullTransfer, match);
            if (phases.contains("rerun")) {
                std::fprintf(stderr, "The rerun over the unchanged rows...\n");
                again = transfer.Run(ORVAlgorithm::CrcSkip, match);
            }
            landed = static_cast<long long>(orvdemo::CountOrders(postgres));
        }
        if (phases.contains("bulk")) {
            orvbench::FreshOrdersTable(postgres);
            orvdemo::TableTransfer transfer(
                source, target, orvdemo::kOrdersTable,
                KXString(orvado::FromUtf8((folder / "orders-bulk.crc").string())));
            std::fprintf(stderr, "The transfer in write batches of %u...\n", kBulkWriteBatch);
            bulk = transfer.Run(ORVAlgorithm::FullTransfer, match, kBulkWriteBatch);
        }
        if (phases.contains("mode3")) {
            // The same load as another action (nothing to resume), with every target read first: none yet.
            orvbench::FreshOrdersTable(postgres);
            orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable, crcFile);
            std::fprintf(stderr, "The transfer with the targets preloaded...\n");
            third = transfer.Run(ORVAlgorithm::FullTransfer, preloaded);
        }

        std::printf("\n%d rows of 8 columns, SQLite file -> PostgreSQL\n", rows);
        if (copy > 0) {
            std::printf("%-44s %9.2f s   (median of three)\n", "PostgreSQL COPY (psql \\copy, CSV)", copy);
        }
        bool ok = true;
        if (phases.contains("mode2")) {
            PrintTransfer("transfer, data transfer mode 0", full, copy, orvdemo::MatchModeName(match));
            ok = ok && full.failed == 0 && landed == rows;
        }
        if (phases.contains("rerun")) {
            std::printf(
                "%-44s %9.2f s   %.1f %% of the transfer   (CPU %.2f s, %.2f s on the transfer's thread; "
                "unchanged %u, inserted %u, updated %u)\n",
                "rerun, data transfer mode 3 (CRC file)", again.seconds, 100.0 * again.seconds / full.seconds,
                again.cpuSeconds, again.threadCpuSeconds, again.unchanged, again.inserted, again.updated);
        }
        if (phases.contains("mode2")) {
            std::printf("afterwards, letting go of the objects and result records: %.2f s (transfer)",
                        full.releaseSeconds);
            if (phases.contains("rerun")) {
                std::printf(", %.2f s (rerun)", again.releaseSeconds);
            }
            std::printf("\nrows in the target: %lld\n", landed);
        }
        if (phases.contains("bulk")) {
            PrintTransfer("the same in larger write batches", bulk, copy, orvdemo::MatchModeName(match),
                          kBulkWriteBatch);
            ok = ok && bulk.failed == 0 && bulk.inserted == static_cast<uint32_t>(rows);
        }
        if (phases.contains("mode3")) {
            PrintTransfer("transfer, data transfer mode 0", third, copy, orvdemo::MatchModeName(preloaded));
            ok = ok && third.failed == 0 && third.inserted == static_cast<uint32_t>(rows);
        }
        for (const orvdemo::RunCounts* run : {&full, &again, &bulk, &third}) {
            if (!run->status.IsOk()) {
                std::printf("%s\n", orvdemo::StatusText(run->status).c_str());
                ok = ok && !run->status.IsError();
            }
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
}
