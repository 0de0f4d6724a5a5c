// One step of bench/scale.sh, each in a process of its own so that its peak resident memory is the
// transfer's alone: fill a SQLite source with the orders table, or transfer it into PostgreSQL through
// the engine and the database adapter (target match mode 2, write batches of 1,000, the results let
// go at each transaction end as the server does). The PostgreSQL coordinates come in PGHOST, PGPORT,
// PGUSER, PGPASSWORD and PGDATABASE (bench/throwaway-postgres.sh sets them).
//
// Usage: scale_bench fill FILE ROWS
//        scale_bench fresh
//        scale_bench transfer FILE [CRCFILE [rerun]]
// "fresh" makes the PostgreSQL orders table anew and empty, as before each transfer (for the COPY
// anchors).
// "rerun" runs in mode 3 over the target and the CRC file that the transfer before it left: every row
// is met unchanged and skipped.
// A transfer prints "name=value" lines: seconds, cpu_seconds, read, inserted, unchanged, failed,
// maxrss_kb (the process's peak resident memory), before_kb (the same before the transfer, with both
// connections open).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "BenchPostgres.h"
#include "OrdersTable.h"
#include "TransferRun.h"

namespace {

long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Usage() {
    std::fprintf(stderr, "usage: scale_bench fill FILE ROWS | scale_bench fresh | scale_bench transfer FILE [CRCFILE [rerun]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "fresh") {
        try {
            const orvdemo::Endpoint target = orvbench::PostgresFromEnvironment("scale_bench", "bench/scale.sh");
            orvado::Connection postgres;
            postgres.Open(target.connectionString, target.user, target.password);
            orvbench::FreshOrdersTable(postgres);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "scale_bench: %s\n", e.what());
            return 1;
        }
    }
    if (argc < 3) {
        return Usage();
    }
    const std::string step = argv[1];
    const orvdemo::Endpoint source{orvado::FromUtf8(std::string("Driver=SQLite3;Database=") + argv[2]), {}, {}};
    try {
        if (step == "fill" && argc == 4) {
            const int32_t rows = std::atoi(argv[3]);
            if (rows < 1) {
                return Usage();
            }
            orvado::Connection sqlite;
            sqlite.Open(source.connectionString);
            orvdemo::CreateOrdersTable(sqlite);
            orvdemo::FillOrders(sqlite, rows);
            return 0;
        }
        const bool rerun = argc == 5 && std::string(argv[4]) == "rerun";
        if (step != "transfer" || argc > 5 || (argc == 5 && !rerun)) {
            return Usage();
        }
        const orvdemo::Endpoint target = orvbench::PostgresFromEnvironment("scale_bench", "bench/scale.sh");
        if (!rerun) {
            orvado::Connection postgres;
            postgres.Open(target.connectionString, target.user, target.password);
            orvbench::FreshOrdersTable(postgres);
        }
        const KXString crcFile(argc >= 4 ? orvado::FromUtf8(argv[3]) : std::u16string());
        orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable, crcFile);
        if (!transfer.IsReady()) {
            std::fprintf(stderr, "the transfer cannot start:\n  %s\n", orvdemo::StatusText(transfer.Status()).c_str());
            return 1;
        }
        const long before = MaxRssKb();
        const orvdemo::RunCounts run =
            transfer.Run(rerun ? ORVAlgorithm::CrcSkip : ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
        std::printf("seconds=%.3f\ncpu_seconds=%.3f\nread=%u\ninserted=%u\nunchanged=%u\nfailed=%u\nmaxrss_kb=%ld\n"
                    "before_kb=%ld\n",
                    run.seconds, run.cpuSeconds, run.read, run.inserted, run.unchanged, run.failed, MaxRssKb(), before);
        if (!run.status.IsOk()) {
            std::printf("status=%s\n", orvdemo::StatusText(run.status).c_str());
        }
        return run.failed == 0 && !run.status.IsError() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scale_bench: %s\n", e.what());
        return 1;
    }
}
