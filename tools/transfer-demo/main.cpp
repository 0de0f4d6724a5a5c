// orv-transfer-demo: the system's main job on its embedded default. Makes a SQLite file of business
// rows, moves them through the engine and the database adapter into a target database (a SQLite file
// beside it, or the database of an ODBC connection string), runs again over the unchanged rows, and
// says what each run did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "OrdersTable.h"
#include "TransferRun.h"
#include "output/ORVOutStream.h"

namespace {

// Turns the command line into one source, one target and two runs of a single transfer, then into
// an exit code. main parses into Options, and Demo derives the file paths and endpoints from it,
// fills the source, prepares the target and only then constructs the transfer, so both tables
// exist by that time. The first run leaves the CRC file that the second relies on, so their order
// matters. Failures travel two ways: a run's own failures come back in its counts and status and
// pass through Report, while exceptions from files or databases end in main's catch.
constexpr char kUsage[] =
    "Usage: orv-transfer-demo [--rows N] [--target CONNECTION-STRING [--user NAME]] FOLDER\n"
    "Makes FOLDER/orders-source.db with N orders (default 5000), transfers them through the engine\n"
    "and the database adapter into the table demo_orders of the target (default: the SQLite file\n"
    "FOLDER/orders-target.db, made afresh), then runs again over the unchanged rows with the CRC file\n"
    "FOLDER/orders.crc, and prints what each run did. The target table is made when it does not exist;\n"
    "rows already in it are updated by key. The password of --user is read from the environment\n"
    "variable ORV_DEMO_PASSWORD. Exits with 1 when a run fails or an object fails, 2 on bad arguments.\n";

// An empty target selects the SQLite file inside folder, and user has a meaning only beside a
// target.
struct Options {
    int32_t rows = 5000;
    std::string target;
    std::string user;
    std::filesystem::path folder;
};

// False means bad arguments, which main answers with the usage text and exit code 2. An option
// given last without its value matches no branch and is refused, as is a second folder; a repeated
// option keeps its last value.
bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rows" && hasValue) {
            char* end = nullptr;
            const long rows = std::strtol(argv[++i], &end, 10);
            // "12x" stops at the x and is refused, and an empty value yields 0 and fails the lower
            // bound. The upper bound also catches strtol's clamped overflow and keeps the cast to
            // int32_t lossless.
            if (*end != '\0' || rows < 1 || rows > 100000000) {
                std::fprintf(stderr, "--rows takes a number from 1 to 100000000\n");
                return false;
            }
            options.rows = static_cast<int32_t>(rows);
        } else if (arg == "--target" && hasValue) {
            options.target = argv[++i];
        } else if (arg == "--user" && hasValue) {
            options.user = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.folder.empty()) {
            options.folder = arg;
        } else {
            return false;
        }
    }
    // A user without a target is refused, because the default SQLite endpoint is built without
    // one.
    return !options.folder.empty() && (options.user.empty() || !options.target.empty());
}

void RemoveSqliteFile(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // A file that does not exist is no error here; other failures throw and end the demo.
        std::filesystem::remove(file.string() + suffix);
    }
}

std::u16string SqliteConnectionString(const std::filesystem::path& file) {
    return orvado::FromUtf8("Driver=SQLite3;Database=" + file.string());
}

// The target table where it is missing; on a SQLite file of ours, a fresh file.
void PrepareTarget(const orvdemo::Endpoint& target, const std::filesystem::path* ownFile) {
    // Null means the caller named the target: nothing is deleted, and rows already there can turn
    // the first run's inserts into updates.
    if (ownFile) {
        RemoveSqliteFile(*ownFile);
    }
    orvado::Connection connection;
    connection.Open(target.connectionString, target.user, target.password);
    orvdemo::CreateOrdersTable(connection);
}

bool Report(int number, const std::string& what, const orvdemo::RunCounts& run) {
    std::printf("Run %d: %s\n", number, what.c_str());
    std::printf("  read %u, inserted %u, updated %u, unchanged %u, failed %u, in %.2f s\n", run.read, run.inserted,
                run.updated, run.unchanged, run.failed, run.seconds);
    // One failed object is enough to fail the run, even when the status itself is no error. A
    // status that is neither ok nor an error is printed below but does not fail it.
    const bool ok = !run.status.IsError() && run.failed == 0;
    if (!run.status.IsOk()) {
        std::printf("  %s\n", orvdemo::StatusText(run.status).c_str());
    }
    return ok;
}

int Demo(const Options& options) {
    std::filesystem::create_directories(options.folder);
    // canonical throws on a path that does not exist, so the folder has to be created first.
    const std::filesystem::path folder = std::filesystem::canonical(options.folder);
    const std::filesystem::path sourceFile = folder / "orders-source.db";
    const std::filesystem::path targetFile = folder / "orders-target.db";
    const std::filesystem::path crcFile = folder / "orders.crc";

    orvdemo::Endpoint source{SqliteConnectionString(sourceFile), {}, {}};
    orvdemo::Endpoint target{SqliteConnectionString(targetFile), {}, {}};
    if (!options.target.empty()) {
        target.connectionString = orvado::FromUtf8(options.target);
        target.user = orvado::FromUtf8(options.user);
        // An unset variable gives null and leaves the password empty.
        if (const char* password = std::getenv("ORV_DEMO_PASSWORD")) {
            target.password = orvado::FromUtf8(password);
        }
    }

    std::printf("Transferring %d orders through the engine and the database adapter \"OLEDB\"\n", options.rows);
    std::printf("  source  %s\n", orvado::ToUtf8(orvado::MaskConnectionString(source.connectionString)).c_str());
    // A connection string from the command line can carry a password, so only its masked form is
    // printed.
    std::printf("  target  %s, table %s\n", orvado::ToUtf8(orvado::MaskConnectionString(target.connectionString)).c_str(),
                orvado::ToUtf8(orvdemo::kOrdersTable).c_str());
    RemoveSqliteFile(sourceFile);
    // With the old CRCs gone, the second run compares against what the first run of this
    // invocation wrote.
    std::filesystem::remove(crcFile);
    {
        orvado::Connection connection;
        connection.Open(source.connectionString);
        orvdemo::CreateOrdersTable(connection);
        orvdemo::FillOrders(connection, options.rows);
    }
    // The file is passed only for the default target, which keeps the deletion away from a
    // database the caller named.
    PrepareTarget(target, options.target.empty() ? &targetFile : nullptr);

    orvdemo::TableTransfer transfer(source, target, orvdemo::kOrdersTable,
                                    KXString(orvado::FromUtf8(crcFile.string())));
    if (!transfer.IsReady()) {
        std::printf("The transfer cannot start:\n  %s\n", orvdemo::StatusText(transfer.Status()).c_str());
        return 1;
    }
    const auto match = ORVAlgorithm::KeyMatch;
    std::printf("  match   every column by its name; %s\n\n", orvdemo::MatchModeName(match).c_str());

    bool ok = Report(1, orvdemo::ModeName(ORVAlgorithm::FullTransfer) + ", writing the CRC file",
                     transfer.Run(ORVAlgorithm::FullTransfer, match));
    // The run stands left of && so that it takes place even when the first one failed; the other
    // way round, a false ok would skip it. With 5000 rows and a fresh target, the first run should
    // insert 5000 and this one find 5000 unchanged.
    ok = Report(2, orvdemo::ModeName(ORVAlgorithm::CrcSkip), transfer.Run(ORVAlgorithm::CrcSkip, match)) && ok;

    orvado::Connection check;
    check.Open(target.connectionString, target.user, target.password);
    // The count covers the whole table, so it can exceed the rows transferred when the caller's
    // target already held others.
    std::printf("\nThe target table holds %lld rows. The files are in %s\n",
                static_cast<long long>(orvdemo::CountOrders(check)), folder.string().c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Help counts only as the sole argument; beside others it reaches Parse, which refuses it.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // What the transfer says on its way (texts repaired, files distrusted) reaches the console.
    StdConsole.Open();
    try {
        return Demo(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orv-transfer-demo: %s\n", e.what());
        return 1;
    }
}
