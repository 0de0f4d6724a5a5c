// The throw-away PostgreSQL cluster a benchmark's script started (bench/throwaway-postgres.sh gives
// its coordinates in PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE), and the orders table the
// transfer benchmarks load into it.
#pragma once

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

}  // namespace orvbench
