// The main's run log: 100,000 transaction records of one job action queued on the output writer and
// waited for until written, against the anchor: the same rows (columns, values, ids) by one batch
// insert in one transaction through the data-access layer. On SQLite, and on PostgreSQL when
// bench/server.sh gives a cluster (PGHOST and the rest); prints rows per second and the ratios.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "KXBinaryStream.h"
#include "RatioReporter.h"
#include "ServerBenchRepository.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVServerMain.h"
#include "output/ORVOutStream.h"

namespace {

constexpr int kRecords = 100000;
// 1718000000 seconds after the epoch is 2024-06-10 06:13:20 UTC, the same moment as the `date`
// that BM_BatchInsert binds, so both sides store one TRANSDATE. Change the two together.
constexpr time_t kWhen = 1718000000;

using orvado::Value;

std::u16string Note(int i) {
    return orvado::FromUtf8("Inserted order " + std::to_string(i));
}

using orvbench::Repository;

// One profile of one action.
void Fill(orvado::Connection& connection) {
    // The ids are relied on further down: BM_RunLog fetches profile 1 and takes the first of its
    // actions, which exists only because the ORV_ACTION row names PROFILEID 1.
    for (const char16_t* row : {
             u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (1, 'DB', 'OLEDB')",
             u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) values (52, 1, 0, "
             u"'RELEASE', 2)",
             u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (1, "
             u"'Bench', 0, 0, 0)",
             u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (52, 1, 1, 2, 1)",
         }) {
        connection.Execute(row);
    }
}

std::unique_ptr<Repository> MakeRepository(bool postgres) {
    return orvbench::MakeRepository(postgres, "orv_runlog_bench", u"ORVConfig", Fill);
}

// Three iterations make 300,000 rows, divided by the timed seconds alone. The deletes between
// iterations run while the timer is paused, so they do not lower the figure.
void RowsPerSecond(benchmark::State& state) {
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Lets each iteration begin with an empty table. BM_BatchInsert needs this in particular, as it
// hands out the ids 1 to 100,000 afresh every time.
void ClearTransactions(Repository& repository) {
    repository.sql.Execute(u"delete from ORV_TRANSACTION");
}

void BM_BatchInsert(benchmark::State& state) {
    const std::unique_ptr<Repository> repository = MakeRepository(state.range(0) == 1);
    if (!repository) {
        state.SkipWithError("no PostgreSQL cluster (run bench/server.sh)");
        return;
    }
    // The parents of the rows to come, which all carry JOBACTIONID 1. They go in once, before the
    // timed loop, and ClearTransactions leaves them in place.
    repository->sql.Execute(u"insert into ORV_JOB (JOBID, JOBSTATUS) values (1, 0)");
    repository->sql.Execute(u"insert into ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS) values (1, 1, 0)");
    const orvado::Timestamp date{2024, 6, 10, 6, 13, 20, 0};
    for (auto _ : state) {
        // A batch is built anew inside the timed loop, so binding the values and making the notes
        // count towards the anchor's time.
        orvado::Batch batch(repository->sql);
        const size_t statement = batch.AddStatement(
            u"insert into ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, ERRORCATEGORY, TRANSDATE, "
            u"TRANSACTYPE, SOURCE, TARGET, NOTE) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kRecords; ++i) {
            // Ids start at 1 while notes start at 0: i = 0 gives id 1 with "Inserted order 0", and
            // the last row is id 100,000 with "Inserted order 99999".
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
        // The commit belongs to the measured work; only the delete that follows is kept out of it.
        repository->sql.CommitTrans();
        state.PauseTiming();
        ClearTransactions(*repository);
        state.ResumeTiming();
    }
    RowsPerSecond(state);
}

void BM_RunLog(benchmark::State& state) {
    const std::unique_ptr<Repository> repository = MakeRepository(state.range(0) == 1);
    if (!repository) {
        state.SkipWithError("no PostgreSQL cluster (run bench/server.sh)");
        return;
    }
    // Takes no repository, so what it clears is shared by the whole process. It runs before the
    // main is created and again after its release, to keep ids reserved against one repository
    // from reaching the next.
    ForgetReservedIds();
    orvcom::Object<ORVServerMain>* main = nullptr;
    orvcom::CreateObject(&main);
    // The benchmark's own reference, given back by the Release on the failure path or by the one
    // at the end.
    main->AddRef();
    if (!orvbench::AdoptRepository(*main, *repository)) {
        state.SkipWithError("the configuration does not load");
        main->Release();
        return;
    }
    // The cast is unchecked and rests on profile 1 being the one that Fill inserted.
    auto* profile = static_cast<ServerCfg::ProfileAction*>(main->GetConfig()->GetProfileP(1));
    main->StartLogJob(profile, -1, nullptr);
    ExecutionAction record;
    record.action = profile->actions.at(0);
    main->OpenJobAction(1, record, 0);
    // Asks for the same 1 that OpenJobAction was given, so it has to come after that call. The
    // result is what the timed loop waits on.
    ORVLogJobAction* action = main->FindLogJobAction(1);
    // Made ahead of the timing, so that the loop measures queueing and writing, not string
    // building. The vector also outlives the loop, which keeps the c_str() pointers valid while
    // records are being written.
    std::vector<std::u16string> notes;
    for (int i = 0; i < kRecords; ++i) {
        notes.push_back(Note(i));
    }
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            main->Output().QueueTransactionLog(1, true, kWhen, 1, 0, notes[static_cast<size_t>(i)].c_str(),
                                               u"source", u"target");
        }
        // Without this wait the timer would cover little more than the queueing, and the delete
        // below could run while records were still on their way to the table.
        main->Output().WaitForTransactionsOf(*action);
        state.PauseTiming();
        ClearTransactions(*repository);
        state.ResumeTiming();
    }
    RowsPerSecond(state);
    // The main goes before `repository`, which is destroyed only when the function returns, so its
    // database outlasts it.
    main->Release();
    ForgetReservedIds();
}

// Wall-clock time is used because work done outside the benchmark's thread, as in a PostgreSQL
// server, would be absent from that thread's CPU time.
BENCHMARK(BM_BatchInsert)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLog)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The main's own lines are not wanted here.
    OutStream.Pause();
    // The pairs are matched by full benchmark name, and Iterations(3) and UseRealTime() each add a
    // suffix to it. Changing either registration means changing these strings too. The number
    // after the first slash is the Arg: 0 for SQLite, 1 for PostgreSQL.
    return orvbench::RunWithRatios(argc, argv,
                                   {{"BM_RunLog/0/iterations:3/real_time", "BM_BatchInsert/0/iterations:3/real_time"},
                                    {"BM_RunLog/1/iterations:3/real_time", "BM_BatchInsert/1/iterations:3/real_time"}});
}
