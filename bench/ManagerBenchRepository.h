// The repositories of the manager's benchmarks, as bench/manager.sh lays them out: one on SQLite in
// the folder ORV_BENCH_FOLDER names, one in a schema of its own on the throw-away PostgreSQL cluster
// (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE). Each is made once, by `fill` after the tables;
// DropSchema removes the PostgreSQL one at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Ado.h"
#include "ORVRepositoryBuilder.h"

namespace orvbench {

// A variable that is not set ends the program with status 2.
inline std::string ManagerBenchVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        std::fprintf(stderr, "%s is not set (run bench/manager.sh)\n", name);
        std::exit(2);
    }
    return value;
}

inline std::u16string ManagerBenchPostgres() {
    return orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + ManagerBenchVariable("PGHOST") +
                            ";Port=" + ManagerBenchVariable("PGPORT") + ";Database=" + ManagerBenchVariable("PGDATABASE"));
}

inline orvado::Connection ManagerBenchAdmin() {
    orvado::Connection admin;
    admin.Open(ManagerBenchPostgres(), orvado::FromUtf8(ManagerBenchVariable("PGUSER")),
               orvado::FromUtf8(ManagerBenchVariable("PGPASSWORD")));
    return admin;
}

// A new repository: on SQLite the file `name`.db of the folder, on PostgreSQL the schema `name`.
inline orvado::Connection MakeManagerBenchRepository(bool postgres, const std::u16string& name,
                                                     const std::function<void(orvado::Connection&)>& fill) {
    orvado::Connection connection;
    if (postgres) {
        orvado::Connection admin = ManagerBenchAdmin();
        admin.Execute(u"drop schema if exists " + name + u" cascade");
        admin.Execute(u"create schema " + name);
        connection.Open(ManagerBenchPostgres() + u";ConnSettings={set search_path to " + name + u"}",
                        orvado::FromUtf8(ManagerBenchVariable("PGUSER")),
                        orvado::FromUtf8(ManagerBenchVariable("PGPASSWORD")));
    } else {
        connection.Open(u"Driver=SQLite3;Database=" + orvado::FromUtf8(ManagerBenchVariable("ORV_BENCH_FOLDER")) + u"/" +
                            name + u".db",
                        {}, {});
    }
    ORVRepositoryBuilder(connection).Create();
    fill(connection);
    return connection;
}

// An id or count as the text of a statement's literal.
inline std::u16string Number(int64_t n) { return orvado::FromUtf8(std::to_string(n)); }

// The statement's rows taken into vectors, as a caller of the data-access layer would hold them: the
// anchor of the manager's lists. The number of rows.
inline size_t SelectIntoVectors(orvado::Connection& connection, const std::u16string& sql) {
    orvado::Recordset rs = connection.Execute(sql);
    std::vector<std::vector<orvado::Value>> rows;
    if (!rs.Eof()) {
        const std::span<const orvado::Value> first = rs.CurrentRow();
        rows.emplace_back(first.begin(), first.end());
        for (size_t count = 1;;) {
            rows.resize(count + 256);
            const size_t taken = rs.TakeNextRows(std::span(rows).subspan(count, 256));
            count += taken;
            if (taken == 0) {
                rows.resize(count);
                break;
            }
        }
    }
    return rows.size();
}

// Every value of every row read through the data-access layer: the anchor of a frame's load. The
// number of rows.
inline size_t ReadAll(orvado::Recordset rs) {
    size_t rows = 0;
    for (; !rs.Eof(); rs.MoveNext()) {
        for (size_t f = 0; f < rs.GetFields().Count(); ++f)
            benchmark::DoNotOptimize(rs[f].GetValue());
        ++rows;
    }
    return rows;
}

inline size_t ReadAll(orvado::Connection& connection, const char16_t* sql) { return ReadAll(connection.Execute(sql)); }

inline void DropManagerBenchSchema(const std::u16string& name) {
    ManagerBenchAdmin().Execute(u"drop schema " + name + u" cascade");
}

// A case of a manager benchmark, run on one of the two repositories.
using ManagerBenchCase = void (*)(benchmark::State&, bool postgres);

// Registers every case on SQLite and on PostgreSQL as BM_SQLite_<name> and BM_PostgreSQL_<name>, in
// milliseconds; the pairs of ours against its anchor, by their names, as RunWithRatios takes them.
inline std::vector<std::pair<std::string, std::string>> RegisterOnBothDatabases(
    const std::vector<std::pair<const char*, ManagerBenchCase>>& cases,
    const std::vector<std::pair<const char*, const char*>>& oursAgainstAnchor) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const bool postgres : {false, true}) {
        const std::string prefix = std::string("BM_") + (postgres ? "PostgreSQL_" : "SQLite_");
        for (const auto& [name, run] : cases) {
            benchmark::RegisterBenchmark((prefix + name).c_str(), run, postgres)->Unit(benchmark::kMillisecond);
        }
        for (const auto& [ours, anchor] : oursAgainstAnchor) {
            pairs.emplace_back(prefix + ours, prefix + anchor);
        }
    }
    return pairs;
}

// A benchmark of windows: offscreen, with the window system's runtime folder among the run's files.
inline void ManagerBenchWindows() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_RUNTIME_DIR", ManagerBenchVariable("ORV_BENCH_FOLDER").c_str(), 0);
}

}  // namespace orvbench
