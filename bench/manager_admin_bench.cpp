// The job log's purge and find on SQLite and PostgreSQL in one run: a purge of the jobs ended before a
// day, half of 100 jobs with 1,000,000 transactions in all, against the same three DELETE statements
// run through platform/ado in one transaction (goal: at most 1.1x); a find over the 1,000,000
// transactions until its first hit is shown, against the plain SELECT of the find through platform/ado
// until its first row is read (goal: at most 1.5x). The log is filled anew before each purge, outside
// the timing. Run through bench/manager.sh admin, which gives the folder for the SQLite repository and
// the PostgreSQL cluster (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE).
#include <benchmark/benchmark.h>

#include <QDate>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ado.h"
#include "ManagerBenchRepository.h"
#include "ORVRepositoryBuilder.h"
#include "RatioReporter.h"
#include "SqlStatement.h"
#include "UNTFind.h"
#include "UNTPurge.h"

namespace {

const std::u16string kSchema = u"manager_admin_bench";
constexpr int kJobs = 100;
constexpr int kTransactionsPerJob = 10000;

struct Repository {
    orvado::Connection connection;
    ProviderKind kind;
};

// 100 jobs, one action each with 10,000 transactions; the odd jobs ended on 2024-03-04, the even ones
// on 2024-03-06.
void Fill(Repository& r) {
    orvado::Connection& c = r.connection;
    c.Execute(u"DELETE FROM ORV_TRANSACTION");
    c.Execute(u"DELETE FROM ORV_JOBACTION");
    c.Execute(u"DELETE FROM ORV_JOB");
    const bool postgres = r.kind == ProviderKind::PostgreSQL;
    const auto series = [&](int last) {
        const std::u16string n = orvado::FromUtf8(std::to_string(last));
        return postgres ? u"FROM generate_series(1, " + n + u") i"
                        : u"FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                              u") SELECT i FROM n)";
    };
    const std::u16string early = postgres ? u"TIMESTAMP '2024-03-04 12:00:00'" : u"'2024-03-04 12:00:00'";
    const std::u16string late = postgres ? u"TIMESTAMP '2024-03-06 12:00:00'" : u"'2024-03-06 12:00:00'";
    c.Execute(u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS, JOBEND) SELECT i, 'Profile ' || i, 2, "
              u"0, CASE WHEN i % 2 = 1 THEN " + early + u" ELSE " + late + u" END " + series(kJobs));
    c.Execute(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ACTIONTYPE) SELECT i, i, 0, 3 " +
              series(kJobs));
    c.Execute(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, TRANSACTYPE, SOURCE, TARGET) "
              u"SELECT i, 1 + (i - 1) / " + orvado::FromUtf8(std::to_string(kTransactionsPerJob)) +
              u", 0, 1, 'source record ' || i, 'target record ' || i " + series(kJobs * kTransactionsPerJob));
    if (postgres) {
        c.Execute(u"ANALYZE ORV_JOB");
        c.Execute(u"ANALYZE ORV_JOBACTION");
        c.Execute(u"ANALYZE ORV_TRANSACTION");
    }
}

Repository Make(bool postgres) {
    Repository r;
    std::u16string connectionString;
    std::u16string user, password;
    if (postgres) {
        user = orvado::FromUtf8(orvbench::ManagerBenchVariable("PGUSER"));
        password = orvado::FromUtf8(orvbench::ManagerBenchVariable("PGPASSWORD"));
        orvado::Connection admin;
        admin.Open(orvbench::ManagerBenchPostgres(), user, password);
        admin.Execute(u"drop schema if exists " + kSchema + u" cascade");
        admin.Execute(u"create schema " + kSchema);
        connectionString = orvbench::ManagerBenchPostgres() + u";ConnSettings={set search_path to " + kSchema + u"}";
        r.kind = ProviderKind::PostgreSQL;
    } else {
        connectionString = u"Driver=SQLite3;Database=" + orvado::FromUtf8(orvbench::ManagerBenchVariable("ORV_BENCH_FOLDER")) + u"/admin.db";
        r.kind = ProviderKind::SQLite;
    }
    r.connection.Open(connectionString, user, password);
    ORVRepositoryBuilder(r.connection).Create();
    return r;
}

Repository& Of(bool postgres) {
    static Repository sqlite = Make(false);
    static Repository pg = Make(true);
    return postgres ? pg : sqlite;
}

// The whole log for the finds, which a purge before them halved.
Repository& Whole(bool postgres) {
    Repository& r = Of(postgres);
    orvado::Recordset count = r.connection.Execute(u"SELECT COUNT(*) FROM ORV_TRANSACTION");
    if (orvado::Value(count[0].GetValue()).ToText() != orvado::FromUtf8(std::to_string(kJobs * kTransactionsPerJob))) {
        Fill(r);
    }
    return r;
}

void ManagerPurge(benchmark::State& state, bool postgres) {
    Repository& r = Of(postgres);
    const ORVManagerDialect dialect(r.kind);
    for (auto _ : state) {
        state.PauseTiming();
        Fill(r);
        state.ResumeTiming();
        benchmark::DoNotOptimize(PurgeBeforeDate(r.connection, dialect, QDate(2024, 3, 5)));
    }
}

void PlainPurge(benchmark::State& state, bool postgres) {
    Repository& r = Of(postgres);
    const std::vector<std::u16string> statements = ORVManagerDialect(r.kind).PurgeBeforeDateStatements(2024, 3, 5);
    for (auto _ : state) {
        state.PauseTiming();
        Fill(r);
        state.ResumeTiming();
        r.connection.BeginTrans();
        for (const std::u16string& statement : statements) {
            r.connection.Execute(statement);
        }
        r.connection.CommitTrans();
    }
}

// A hit near the end of the transactions' order: every row is read before it.
const TFindRequest kFind{JobLogGrid::Transaction, {kFindSourceObject}, u"record 999999", false, true, {}};

void ManagerFind(benchmark::State& state, bool postgres) {
    Repository& r = Whole(postgres);
    const std::optional<TFindStatement> statement = BuildFindStatement(ORVManagerDialect(r.kind), kFind);
    int64_t shown = 0;
    TFindSearch search(r.connection, [&](JobLogGrid, int64_t id) {
        shown = id;
        return true;
    });
    for (auto _ : state) {
        search.Start(*statement);
        benchmark::DoNotOptimize(search.Next());
    }
    benchmark::DoNotOptimize(shown);
}

void PlainFind(benchmark::State& state, bool postgres) {
    Repository& r = Whole(postgres);
    const std::optional<TFindStatement> statement = BuildFindStatement(ORVManagerDialect(r.kind), kFind);
    for (auto _ : state) {
        SqlStatement find(r.connection, statement->sql);
        find.setParam(kFindTextParameter, statement->pattern);
        orvado::Recordset rows = find.open();
        benchmark::DoNotOptimize(rows.Eof() ? orvado::Value::Null() : orvado::Value(rows[0].GetValue()));
    }
}

void Register() {
    for (const bool postgres : {false, true}) {
        const std::string prefix = std::string("BM_") + (postgres ? "PostgreSQL_" : "SQLite_");
        benchmark::RegisterBenchmark((prefix + "ManagerPurge").c_str(), ManagerPurge, postgres)
            ->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark((prefix + "PlainPurge").c_str(), PlainPurge, postgres)
            ->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark((prefix + "ManagerFind").c_str(), ManagerFind, postgres)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "PlainFind").c_str(), PlainFind, postgres)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    Fill(Of(false));
    Fill(Of(true));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* db : {"SQLite", "PostgreSQL"}) {
        const std::string prefix = std::string("BM_") + db + "_";
        pairs.emplace_back(prefix + "ManagerPurge/iterations:1", prefix + "PlainPurge/iterations:1");
        pairs.emplace_back(prefix + "ManagerFind", prefix + "PlainFind");
    }
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    Of(true).connection.Close();
    orvado::Connection admin = orvbench::ManagerBenchAdmin();
    admin.Execute(u"drop schema " + kSchema + u" cascade");
    return status;
}
