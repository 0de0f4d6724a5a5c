// The transfer of a business table of 1,000,000 rows from a SQLite file into PostgreSQL through the
// engine and the database adapter, against PostgreSQL's COPY loading the same rows in the same run;
// then the rerun over the unchanged rows through the CRC file, against the full transfer; then the
// load again with the targets read first (target match mode 3), against COPY. Run through
// bench/transfer.sh, which starts the PostgreSQL cluster and gives its coordinates in PGHOST, PGPORT,
// PGUSER, PGPASSWORD and PGDATABASE (psql reads the same).
//
// Usage: transfer_bench FOLDER [ROWS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "OrdersTable.h"
#include "TransferRun.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        std::fprintf(stderr, "transfer_bench: %s is not set (run bench/transfer.sh)\n", name);
        std::exit(2);
    }
    return value;
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An empty target table, its pages on disk, so that each contestant starts alike.
void FreshTable(orvado::Connection& postgres) {
    postgres.Execute(u"drop table if exists " + std::u16string(orvdemo::kOrdersTable));
    orvdemo::CreateOrdersTable(postgres);
    postgres.Execute(u"checkpoint");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: transfer_bench FOLDER [ROWS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int32_t rows = argc == 3 ? std::atoi(argv[2]) : 1000000;
    if (rows < 1) {
        std::fprintf(stderr, "transfer_bench: ROWS must be a positive number\n");
        return 2;
    }
    try {
        const std::string sourceFile = (folder / "orders.db").string();
        const std::string csvFile = (folder / "orders.csv").string();
        const orvdemo::Endpoint source{orvado::FromUtf8("Driver=SQLite3;Database=" + sourceFile), {}, {}};
        const orvdemo::Endpoint target{
            orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + Env("PGHOST") + ";Port=" + Env("PGPORT") +
                             ";Database=" + Env("PGDATABASE")),
            orvado::FromUtf8(Env("PGUSER")), orvado::FromUtf8(Env("PGPASSWORD"))};

        std::fprintf(stderr, "Writing %d rows into the SQLite source...\n", rows);
        {
            orvado::Connection sqlite;
            sqlite.Open(source.connectionString);
            orvdemo::CreateOrdersTable(sqlite);
            orvdemo::FillOrders(sqlite, rows);
        }
        // The anchor loads the very rows of the source, exported before its clock starts.
        Shell("sqlite3 -csv '" + sourceFile + "' 'select * from " + orvado::ToUtf8(orvdemo::kOrdersTable) + "' > '" +
              csvFile + "'");

        orvado::Connection postgres;
        postgres.Open(target.connectionString, target.user, target.password);

        std::fprintf(stderr, "PostgreSQL COPY...\n");
        FreshTable(postgres);
        const double copy = Seconds([&] {
            Shell("psql -q -X -v ON_ERROR_STOP=1 -c \"\\copy " + orvado::ToUtf8(orvdemo::kOrdersTable) + " from '" +
                  csvFile + "' with (format csv)\" >/dev/null");
        });
        if (orvdemo::CountOrders(postgres) != rows) {
            std::fprintf(stderr, "transfer_bench: COPY did not load %d rows\n", rows);
            return 1;
        }

        FreshTable(postgres);
        const auto match = ORVAlgorithm::KeyMatch;
        const auto preloaded = ORVAlgorithm::PreloadedKeyMatch;
        const KXString crcFile(orvado::FromUtf8((folder / "orders.crc").string()));
        orvdemo::RunCounts full;
        orvdemo::RunCounts again;
        orvdemo::RunCounts third;
        {
            orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable, crcFile);
            if (!transfer.IsReady()) {
                std::fprintf(stderr, "the transfer cannot start:\n  %s\n",
                             orvdemo::StatusText(transfer.Status()).c_str());
                return 1;
            }
            std::fprintf(stderr, "The transfer...\n");
            full = transfer.Run(ORVAlgorithm::FullTransfer, match);
            std::fprintf(stderr, "The rerun over the unchanged rows...\n");
            again = transfer.Run(ORVAlgorithm::CrcSkip, match);
        }
        const long long landed = static_cast<long long>(orvdemo::CountOrders(postgres));
        {
            // The same load as another action (nothing to resume), with every target read first: none yet.
            FreshTable(postgres);
            orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable, crcFile);
            std::fprintf(stderr, "The transfer with the targets preloaded...\n");
            third = transfer.Run(ORVAlgorithm::FullTransfer, preloaded);
        }

        std::printf("\n%d rows of 8 columns, SQLite file -> PostgreSQL; %s\n", rows,
                    orvdemo::MatchModeName(match).c_str());
        std::printf("%-44s %9.2f s\n", "PostgreSQL COPY (psql \\copy, CSV)", copy);
        std::printf("%-44s %9.2f s   %.2f x COPY   (inserted %u, failed %u)\n", "transfer, data transfer mode 0",
                    full.seconds, full.seconds / copy, full.inserted, full.failed);
        std::printf("%-44s %9.2f s   %.1f %% of the transfer   (unchanged %u, inserted %u, updated %u)\n",
                    "rerun, data transfer mode 3 (CRC file)", again.seconds, 100.0 * again.seconds / full.seconds,
                    again.unchanged, again.inserted, again.updated);
        std::printf("afterwards, letting go of the objects and result records: %.2f s (transfer), %.2f s (rerun)\n",
                    full.releaseSeconds, again.releaseSeconds);
        std::printf("rows in the target: %lld\n", landed);
        std::printf("%-44s %9.2f s   %.2f x COPY   (inserted %u, failed %u; %s)\n", "transfer, data transfer mode 0",
                    third.seconds, third.seconds / copy, third.inserted, third.failed,
                    orvdemo::MatchModeName(preloaded).c_str());
        bool ok = third.failed == 0 && third.inserted == static_cast<uint32_t>(rows);
        for (const orvdemo::RunCounts* run : {&full, &again, &third}) {
            if (!run->status.IsOk()) {
                std::printf("%s\n", orvdemo::StatusText(run->status).c_str());
                ok = ok && !run->status.IsError();
            }
        }
        return ok && landed == rows && full.failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
}
