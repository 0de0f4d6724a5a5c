// The main's run log: 100,000 transaction records of one job action queued on the output writer and
// waited for until written, against the anchor: the same rows (columns, values, ids) by one batch
// insert in one transaction through the data-access layer. On SQLite, and on PostgreSQL when
// bench/server.sh gives a cluster (PGHOST and the rest); prints rows per second and the ratios.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "KXBinaryStream.h"
#include "ORVRepositoryBuilder.h"
#include "RatioReporter.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVServerMain.h"
#include "engine/ORVAdapter.h"
#include "output/ORVOutStream.h"

namespace {

constexpr int kRecords = 100000;
constexpr time_t kWhen = 1718000000;

using orvado::Value;

std::u16string U16(const std::string& text) {
    return orvado::FromUtf8(text);
}

std::u16string Note(int i) {
    return U16("Inserted order " + std::to_string(i));
}

// A repository with one profile of one action, opened through the database adapter.
struct Repository {
    std::u16string connectionString;
    std::u16string user;
    std::u16string password;
    orvado::Connection sql;
    KXSmartPtr<ORVConnection> adapterConnection;
    std::string folder;
    std::u16string schema;

    ~Repository() {
        if (adapterConnection) {
            adapterConnection->Close();
        }
        if (!schema.empty()) {
            sql.Execute(u"drop schema " + schema + u" cascade");
        }
        sql.Close();
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
};

std::unique_ptr<Repository> MakeRepository(bool postgres) {
    auto repository = std::make_unique<Repository>();
    if (postgres) {
        const char* host = std::getenv("PGHOST");
        if (!host) {
            return nullptr;
        }
        const std::u16string server =
            U16(std::string("Driver={PostgreSQL Unicode};Servername=") + host +
                ";Port=" + std::getenv("PGPORT") + ";Database=" + std::getenv("PGDATABASE"));
        repository->user = U16(std::getenv("PGUSER"));
        repository->password = U16(std::getenv("PGPASSWORD"));
        repository->schema = U16("orv_runlog_bench_" + std::to_string(getpid()));
        orvado::Connection admin;
        admin.Open(server, repository->user, repository->password);
        admin.Execute(u"create schema " + repository->schema);
        admin.Close();
        repository->connectionString =
            server + u";ConnSettings={set search_path to " + repository->schema + u"}";
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-runlog-bench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("no temporary folder");
        }
        repository->folder = pattern;
        repository->connectionString = U16("Driver=SQLite3;Database=" + pattern + "/repository.db");
    }
    repository->sql.Open(repository->connectionString, repository->user, repository->password);
    ORVRepositoryBuilder(repository->sql).Create();
    for (const char16_t* row : {
             u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (1, 'DB', 'OLEDB')",
             u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) values (52, 1, 0, "
             u"'RELEASE', 2)",
             u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (1, "
             u"'Bench', 0, 0, 0)",
             u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (52, 1, 1, 2, 1)",
         }) {
        repository->sql.Execute(row);
    }

    ORVPropertyCollection properties;
    properties.Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    properties.Add(ORVProperty(u"ConnectionString", ORVData(KXString(repository->connectionString)), 3));
    if (postgres) {
        properties.Add(ORVProperty(u"User", ORVData(KXString(repository->user)), 3));
        properties.Add(ORVProperty(u"Password", ORVData(KXString(repository->password)), 3));
    }
    ORVAdapter* adapter = ORVAdapter::gGetInstance(u"OLEDB");
    repository->adapterConnection = adapter ? adapter->Open(u"ORVConfig", properties) : nullptr;
    if (!repository->adapterConnection) {
        throw std::runtime_error("the repository does not open: " +
                                 ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8());
    }
    return repository;
}

void ClearTransactions(Repository& repository) {
    repository.sql.Execute(u"delete from ORV_TRANSACTION");
}

void BM_BatchInsert(benchmark::State& state) {
    const std::unique_ptr<Repository> repository = MakeRepository(state.range(0) == 1);
    if (!repository) {
        state.SkipWithError("no PostgreSQL cluster (run bench/server.sh)");
        return;
    }
    repository->sql.Execute(u"insert into ORV_JOB (JOBID, JOBSTATUS) values (1, 0)");
    repository->sql.Execute(u"insert into ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS) values (1, 1, 0)");
    const orvado::Timestamp date{2024, 6, 10, 6, 13, 20, 0};
    for (auto _ : state) {
        orvado::Batch batch(repository->sql);
        const size_t statement = batch.AddStatement(
            u"insert into ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, ERRORCATEGORY, TRANSDATE, "
            u"TRANSACTYPE, SOURCE, TARGET, NOTE) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kRecords; ++i) {
            batch.AddRow(statement, {Value(i + 1), Value(1), Value(0), Value(0), Value(date), Value(1),
                                     Value(u"source"), Value(u"target"), Value(Note(i))});
        }
        repository->sql.BeginTrans();
        for (const orvado::BatchResult& result : batch.Execute()) {
            if (!result.Succeeded()) {
                state.SkipWithError("a row was refused");
                return;
            }
        }
        repository->sql.CommitTrans();
        state.PauseTiming();
        ClearTransactions(*repository);
        state.ResumeTiming();
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_RunLog(benchmark::State& state) {
    const std::unique_ptr<Repository> repository = MakeRepository(state.range(0) == 1);
    if (!repository) {
        state.SkipWithError("no PostgreSQL cluster (run bench/server.sh)");
        return;
    }
    ForgetReservedIds();
    orvcom::Object<ORVServerMain>* main = nullptr;
    orvcom::CreateObject(&main);
    main->AddRef();
    auto config = std::make_unique<ServerCfg::Cfg>();
    config->connection = repository->adapterConnection.GetPtr();
    config->stream = new KXBinaryStream(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    if (!config->LoadConfiguration().IsOk() ||
        !main->AdoptConfiguration(repository->adapterConnection, std::move(config)).IsOk()) {
        state.SkipWithError("the configuration does not load");
        main->Release();
        return;
    }
    auto* profile = static_cast<ServerCfg::ProfileAction*>(main->GetConfig()->GetProfileP(1));
    main->StartLogJob(profile, -1, nullptr);
    ExecutionAction record;
    record.action = profile->actions.at(0);
    main->OpenJobAction(1, record, 0);
    ORVLogJobAction* action = main->FindLogJobAction(1);
    std::vector<std::u16string> notes;
    for (int i = 0; i < kRecords; ++i) {
        notes.push_back(Note(i));
    }
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            main->Output().QueueTransactionLog(1, true, kWhen, 1, 0, notes[static_cast<size_t>(i)].c_str(),
                                               u"source", u"target");
        }
        main->Output().WaitForTransactionsOf(*action);
        state.PauseTiming();
        ClearTransactions(*repository);
        state.ResumeTiming();
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    main->Release();
    ForgetReservedIds();
}

BENCHMARK(BM_BatchInsert)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLog)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The main's own lines are not wanted here.
    OutStream.Pause();
    return orvbench::RunWithRatios(argc, argv,
                                   {{"BM_RunLog/0/iterations:3/real_time", "BM_BatchInsert/0/iterations:3/real_time"},
                                    {"BM_RunLog/1/iterations:3/real_time", "BM_BatchInsert/1/iterations:3/real_time"}});
}
