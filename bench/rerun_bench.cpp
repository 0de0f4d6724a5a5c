// One step of bench/rerun.sh, each in a process of its own so that its peak resident memory is the
// step's alone: fill a SQLite source with the orders table, transfer it once into a SQLite target
// writing the CRC file (mode 0), rerun the transfer over the unchanged rows through that file
// (mode 3: every row read, met unchanged and skipped), or, as the anchor, the source's own full
// scan: the SELECT of every column of every row through the data-access layer, each value read.
//
// Usage: rerun_bench fill FILE ROWS
//        rerun_bench first SOURCE TARGET CRCFILE
//        rerun_bench rerun SOURCE TARGET CRCFILE
//        rerun_bench scan SOURCE
// "first", "rerun" and "scan" print "name=value" lines: seconds, cpu_seconds, read (rows),
// unchanged, failed, maxrss_kb (the process's peak resident memory).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "OrdersTable.h"
#include "TransferRun.h"

namespace {

long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

orvdemo::Endpoint Sqlite(const char* file) {
    return {orvado::FromUtf8(std::string("Driver=SQLite3;Database=") + file), {}, {}};
}

int Usage() {
    std::fprintf(stderr,
                 "usage: rerun_bench fill FILE ROWS | first SOURCE TARGET CRCFILE | rerun SOURCE TARGET CRCFILE | "
                 "scan SOURCE\n");
    return 2;
}

int Scan(const char* file) {
    orvado::Connection sqlite;
    sqlite.Open(Sqlite(file).connectionString);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    int64_t rows = 0;
    int64_t seen = 0;  // so that no value goes unread
    orvado::Recordset rs = sqlite.ExecuteStreamed(
        u"select id, code, name, amount, quantity, ordered_at, paid, remark from " + std::u16string(orvdemo::kOrdersTable));
    for (; !rs.Eof(); rs.MoveNext()) {
        for (const orvado::Value& value : rs.CurrentRow())
            seen += value.IsNull() ? 0 : 1;
        ++rows;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.3f\ncpu_seconds=%.3f\nread=%lld\nvalues=%lld\nmaxrss_kb=%ld\n", seconds,
                CpuSeconds() - cpu, static_cast<long long>(rows), static_cast<long long>(seen), MaxRssKb());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string step = argv[1];
    try {
        if (step == "fill" && argc == 4) {
            const int32_t rows = std::atoi(argv[3]);
            if (rows < 1) {
                return Usage();
            }
            orvado::Connection sqlite;
            sqlite.Open(Sqlite(argv[2]).connectionString);
            orvdemo::CreateOrdersTable(sqlite);
            orvdemo::FillOrders(sqlite, rows);
            return 0;
        }
        if (step == "scan" && argc == 3) {
            return Scan(argv[2]);
        }
        if ((step != "first" && step != "rerun") || argc != 5) {
            return Usage();
        }
        const bool rerun = step == "rerun";
        if (!rerun) {
            orvado::Connection target;
            target.Open(Sqlite(argv[3]).connectionString);
            orvdemo::CreateOrdersTable(target);
        }
        orvdemo::TableTransfer transfer(Sqlite(argv[2]), Sqlite(argv[3]), orvdemo::kOrdersTable,
                                        KXString(orvado::FromUtf8(argv[4])));
        if (!transfer.IsReady()) {
            std::fprintf(stderr, "the transfer cannot start:\n  %s\n", orvdemo::StatusText(transfer.Status()).c_str());
            return 1;
        }
        const orvdemo::RunCounts run =
            transfer.Run(rerun ? ORVAlgorithm::CrcSkip : ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
        std::printf("seconds=%.3f\ncpu_seconds=%.3f\nread=%u\ninserted=%u\nunchanged=%u\nfailed=%u\nmaxrss_kb=%ld\n",
                    run.seconds, run.cpuSeconds, run.read, run.inserted, run.unchanged, run.failed, MaxRssKb());
        if (!run.status.IsOk()) {
            std::printf("status=%s\n", orvdemo::StatusText(run.status).c_str());
        }
        return run.failed == 0 && !run.status.IsError() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rerun_bench: %s\n", e.what());
        return 1;
    }
}
