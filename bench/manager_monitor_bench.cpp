// The job monitor's grid over a job action of 1,000,000 transactions, on SQLite and PostgreSQL in one
// run: the grid model opened until its first page is shown, against the plain SELECT of that page (the
// same SQL, order and page clause through platform/ado, its rows taken into vectors); pages read after
// a known row at the start, the middle and the end, each against the plain SELECT of the first page
// (a deep page should cost what the first does). Then the process's resident memory after the model
// scrolled through every row, against the same model over an empty log, and the same for the main
// window, offscreen, its transaction grid scrolled by the view from the first row to the last
// (PostgreSQL; goal: within 100 MB). Run through bench/manager.sh monitor, which gives the folder for
// the SQLite repository and the PostgreSQL cluster (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "Ado.h"
#include "DMMain.h"
#include "DMSequence.h"
#include "FRMMain.h"
#include "ManagerBenchRepository.h"
#include "ORVRepositoryBuilder.h"
#include "RatioReporter.h"
#include "SqlStatement.h"
#include "UNTJobLogGrid.h"
#include "UNTJobLogModel.h"

namespace {

constexpr int64_t kRows = 1000000;
const std::u16string kSchema = u"manager_monitor_bench";

struct Repository {
    std::u16string connectionString;
    std::u16string user;
    std::u16string password;
    orvado::Connection connection;
    ProviderKind kind;

    RepositoryOpener Opener() const {
        return [cs = connectionString, u = user, p = password] {
            orvado::Connection session;
            session.Open(cs, u, p);
            return session;
        };
    }
};

Repository Make(bool postgres) {
    Repository r;
    if (postgres) {
        r.user = orvado::FromUtf8(orvbench::ManagerBenchVariable("PGUSER"));
        r.password = orvado::FromUtf8(orvbench::ManagerBenchVariable("PGPASSWORD"));
        orvado::Connection admin;
        admin.Open(orvbench::ManagerBenchPostgres(), r.user, r.password);
        admin.Execute(u"drop schema if exists " + kSchema + u" cascade");
        admin.Execute(u"create schema " + kSchema);
        r.connectionString = orvbench::ManagerBenchPostgres() + u";ConnSettings={set search_path to " + kSchema + u"}";
        r.kind = ProviderKind::PostgreSQL;
    } else {
        r.connectionString = u"Driver=SQLite3;Database=" + orvado::FromUtf8(orvbench::ManagerBenchVariable("ORV_BENCH_FOLDER")) + u"/monitor.db";
        r.kind = ProviderKind::SQLite;
    }
    r.connection.Open(r.connectionString, r.user, r.password);
    ORVRepositoryBuilder(r.connection).Create();
    r.connection.Execute(u"INSERT INTO ORV_JOB (JOBID, JOBSTATUS, ERRORCATEGORY, PROFILENAME, JOBEXECSTATUS) VALUES "
                         u"(1, 0, 0, 'Big', 2)");
    r.connection.Execute(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ERRORCATEGORY, ACTIONTYPE) VALUES "
                         u"(10, 1, 0, 0, 3)");
    r.connection.Execute(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ERRORCATEGORY, ACTIONTYPE) VALUES "
                         u"(11, 1, 0, 0, 3)");
    const std::u16string insert =
        u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, ERRORCATEGORY, TRANSACTYPE, SOURCE, "
        u"TARGET, NOTE) SELECT i, 10, i % 5, i % 2, i % 4, 'source record ' || i, 'target record ' || i, "
        u"'the note of transaction ' || i ";
    if (postgres) {
        r.connection.Execute(insert + u"FROM generate_series(1, 1000000) i");
        r.connection.Execute(u"ANALYZE ORV_TRANSACTION");
    } else {
        r.connection.Execute(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) " +
                             insert + u"FROM n");
    }
    return r;
}

Repository& Of(bool postgres) {
    static Repository sqlite = Make(false);
    static Repository pg = Make(true);
    return postgres ? pg : sqlite;
}

// The plain page: the statement through platform/ado, its rows into vectors.
size_t PlainPage(orvado::Connection& connection, const std::u16string& sql, const TStatementValues& values) {
    SqlStatement statement(connection, sql);
    for (const auto& [name, value] : values) {
        statement.setParam(name, value);
    }
    orvado::Recordset rows = statement.open();
    std::vector<std::vector<orvado::Value>> taken;
    for (; !rows.Eof(); rows.MoveNext()) {
        const std::span<const orvado::Value> row = rows.CurrentRow();
        taken.emplace_back(row.begin(), row.end());
    }
    return taken.size();
}

bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 600000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!done()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return done();
}

void ModelFirstPage(benchmark::State& state, bool postgres) {
    Repository& r = Of(postgres);
    TJobLogReader reader(r.Opener());
    TMainDM dm(r.kind);
    TJobLogModel model(JobLogGrid::Transaction, reader, r.Opener());
    model.SetColumns({u"TRANSACTIONID", u"NOTE"}, {QStringLiteral("ID"), QStringLiteral("Note")});
    model.SetCountDelay(std::chrono::hours(1));
    for (auto _ : state) {
        model.Open(dm.Query(JobLogGrid::Transaction), orvado::Value(10));
        Until([&] { return model.rowCount() > 0; });
        state.PauseTiming();
        model.Close();
        Until([&] { return reader.Pending() == 0; });
        state.ResumeTiming();
    }
}

void PlainFirstPage(benchmark::State& state, bool postgres) {
    Repository& r = Of(postgres);
    TMainDM dm(r.kind);
    const std::u16string sql = dm.Query(JobLogGrid::Transaction).PageSql(PageRead::First, false, TJobLogModel::kPageRows);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainPage(r.connection, sql, {{u"jobactionid", orvado::Value(10)}}));
    }
}

// A page after the row before `row` (rows are in descending key order: row r holds key kRows - r).
void PageAt(benchmark::State& state, bool postgres, int64_t row) {
    Repository& r = Of(postgres);
    TMainDM dm(r.kind);
    const std::u16string sql = dm.Query(JobLogGrid::Transaction).PageSql(PageRead::After, false, TJobLogModel::kPageRows);
    const TStatementValues values{{u"jobactionid", orvado::Value(10)}, {kPageKeyParameter, orvado::Value(kRows - row + 1)}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainPage(r.connection, sql, values));
    }
}

int64_t ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return 0;
}

// The resident memory after the model scrolled through every row of the action, against the model
// over the empty action.
void Memory(bool postgres) {
    Repository& r = Of(postgres);
    TJobLogReader reader(r.Opener());
    TMainDM dm(r.kind);
    TJobLogModel model(JobLogGrid::Transaction, reader, r.Opener());
    model.SetColumns({u"TRANSACTIONID", u"SOURCE", u"TARGET", u"NOTE"}, {"ID", "Source", "Target", "Note"});
    model.Open(dm.Query(JobLogGrid::Transaction), orvado::Value(11));
    Until([&] { return model.Idle(); });
    const int64_t empty = ResidentKilobytes();
    model.Open(dm.Query(JobLogGrid::Transaction), orvado::Value(10));
    Until([&] { return model.Idle() && model.Count().has_value(); });
    for (int64_t row = 0; row < model.rowCount(); row += TJobLogModel::kPageRows) {
        model.data(model.index(static_cast<int>(row), 1));
        Until([&] { return model.Idle(); });
    }
    std::printf("memory %s: %lld kB resident over the empty action, %lld kB after scrolling %lld rows, "
                "%lld kB more (%zu pages held)\n",
                postgres ? "PostgreSQL" : "SQLite", static_cast<long long>(empty),
                static_cast<long long>(ResidentKilobytes()), static_cast<long long>(model.rowCount()),
                static_cast<long long>(ResidentKilobytes() - empty), model.PagesHeld());
}

// The resident memory of the main window after its transaction grid scrolled through every row of
// the action, a page's worth of rows at a time and then to the end, against the same window on the
// empty action. Its settings go where bench/manager.sh puts the run's configuration.
void WindowMemory(bool postgres) {
    Repository& r = Of(postgres);
    const ORVManagerDialect dialect(r.kind);
    TSequenceDM sequence(r.connection, dialect, [](int32_t) {});
    TMainFRM main(r.connection, r.kind, QStringLiteral("Bench"), sequence);
    main.SetRepositoryOpener(r.Opener());
    main.SetAccessLevel(1);
    main.OpenMonitor();
    main.show();
    const auto settled = [&] {
        for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
            if (!main.GridPanel(grid)->Model->Idle()) {
                return false;
            }
        }
        return true;
    };
    TJobLogModel& transactions = *main.GridPanel(JobLogGrid::Transaction)->Model;
    QTableView* view = main.GridPanel(JobLogGrid::Transaction)->View;
    Until(settled);
    main.LocateRow(JobLogGrid::JobAction, 11);
    Until(settled);
    const int64_t empty = ResidentKilobytes();
    main.LocateRow(JobLogGrid::JobAction, 10);
    Until([&] { return settled() && transactions.Count().has_value(); });
    for (int row = 0; row < transactions.rowCount(); row += static_cast<int>(TJobLogModel::kPageRows)) {
        view->scrollTo(transactions.index(row, 1));
        Until(settled);
    }
    view->scrollToBottom();
    Until(settled);
    const int64_t after = ResidentKilobytes();
    std::printf("window memory %s: %lld kB resident over the empty action, %lld kB after scrolling %d rows, "
                "%lld kB more (%zu pages held)\n",
                postgres ? "PostgreSQL" : "SQLite", static_cast<long long>(empty), static_cast<long long>(after),
                transactions.rowCount(), static_cast<long long>(after - empty), transactions.PagesHeld());
}

void Register() {
    for (const bool postgres : {false, true}) {
        const std::string prefix = std::string("BM_") + (postgres ? "PostgreSQL_" : "SQLite_");
        benchmark::RegisterBenchmark((prefix + "ModelFirstPage").c_str(), ModelFirstPage, postgres)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "PlainFirstPage").c_str(), PlainFirstPage, postgres)
            ->Unit(benchmark::kMillisecond);
        for (const auto& [name, row] : {std::pair<const char*, int64_t>{"PageAtStart", 1000},
                                        {"PageInMiddle", 500000}, {"PageAtEnd", 999000}}) {
            benchmark::RegisterBenchmark((prefix + name).c_str(), PageAt, postgres, row)->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    Register();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* db : {"SQLite", "PostgreSQL"}) {
        const std::string prefix = std::string("BM_") + db + "_";
        pairs.emplace_back(prefix + "ModelFirstPage", prefix + "PlainFirstPage");
        for (const char* page : {"PageAtStart", "PageInMiddle", "PageAtEnd"}) {
            pairs.emplace_back(prefix + page, prefix + "PlainFirstPage");
        }
    }
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    // SQLite's planner sorts the action's rows for each page (the repository has no index of action and
    // key together), about a second a page here: its scroll through a thousand pages is left out.
    Memory(true);
    WindowMemory(true);
    Of(true).connection.Close();
    orvado::Connection admin = orvbench::ManagerBenchAdmin();
    admin.Execute(u"drop schema " + kSchema + u" cascade");
    return status;
}
