// The throw-away PostgreSQL cluster a benchmark's script started (bench/throwaway-postgres.sh gives
// its coordinates in PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE), and the orders table the
// transfer benchmarks load into it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "OrdersTable.h"
#include "TransferRun.h"

namespace orvbench {

// The cluster as an endpoint; a variable that is not set ends the program with status 2, naming the
// script that sets it.
inline orvdemo::Endpoint PostgresFromEnvironment(const char* program, const char* script) {
    const auto variable = [&](const char* name) {
        const char* value = std::getenv(name);
        if (!value || !*value) {
            std::fprintf(stderr, "%s: %s is not set (run %s)\n", program, name, script);
            std::exit(2);
        }
        return std::string(value);
    };
    return orvdemo::Endpoint{orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + variable("PGHOST") +
                                              ";Port=" + variable("PGPORT") + ";Database=" + variable("PGDATABASE")),
                             orvado::FromUtf8(variable("PGUSER")), orvado::FromUtf8(variable("PGPASSWORD"))};
}

// An empty orders table, its pages on disk, so that each contestant starts alike.
inline void FreshOrdersTable(orvado::Connection& postgres) {
    postgres.Execute(u"drop table if exists " + std::u16string(orvdemo::kOrdersTable));
    orvdemo::CreateOrdersTable(postgres);
    postgres.Execute(u"checkpoint");
}

// The source's orders as a CSV file for COPY, written before any clock starts; false when sqlite3
// fails.
inline bool ExportOrders(const std::string& sourceFile, const std::string& csvFile) {
    const std::string command = "sqlite3 -csv '" + sourceFile + "' 'select * from " +
                                orvado::ToUtf8(orvdemo::kOrdersTable) + "' > '" + csvFile + "'";
    return std::system(command.c_str()) == 0;
}

// Seconds that psql's \\copy takes to load the CSV file into a fresh orders table (the process's start
// included, as a user would run it); -1 when it fails or loads another number of rows.
inline double CopyOrders(orvado::Connection& postgres, const std::string& csvFile, int64_t rows) {
    FreshOrdersTable(postgres);
    const std::string command = "psql -q -X -v ON_ERROR_STOP=1 -c \"\\copy " + orvado::ToUtf8(orvdemo::kOrdersTable) +
                                " from '" + csvFile + "' with (format csv)\" >/dev/null";
    const auto start = std::chrono::steady_clock::now();
    const bool ran = std::system(command.c_str()) == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ran && orvdemo::CountOrders(postgres) == rows ? seconds : -1;
}

}  // namespace orvbench
