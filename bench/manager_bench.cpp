// The manager's data set against the data-access layer's own paths on a repository, on SQLite and on
// PostgreSQL in one run: 50,000 ORV_PROFILE rows opened by a Dataset against Connection::Execute of
// the same statement taking its rows into vectors; 5,000 edits posted one by one against a prepared
// UPDATE by key; 5,000 inserts posted against a prepared INSERT. Each write runs as its own statement
// outside a transaction on both sides. Run through bench/manager.sh, which gives the folder for the
// SQLite repository and the PostgreSQL cluster (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "Dataset.h"
#include "ManagerBenchRepository.h"
#include "RatioReporter.h"

namespace {

constexpr int kRows = 50000;
constexpr int kWrites = 5000;
constexpr char16_t kSelect[] = u"SELECT * FROM ORV_PROFILE ORDER BY PROFILEID";

using orvbench::Number;

// Each run makes its repositories anew, holding kRows profiles.
const std::u16string kSchema = u"manager_bench";

// The repository's name-space triggers are dropped before the fill: each scans both tables for
// upper(NAME), which no index serves, some 27 ms a write at 50,000 profiles on SQLite; the same on
// both sides, they would make every write case measure the trigger and not the data set.
void FillProfiles(orvado::Connection& connection, bool postgres) {
    if (postgres) {
        connection.Execute(u"DROP TRIGGER IF EXISTS TR_ORV_PROFILE_NAME ON ORV_PROFILE");
    } else {
        connection.Execute(u"DROP TRIGGER IF EXISTS TR_ORV_PROFILE_NAME_INSERT");
        connection.Execute(u"DROP TRIGGER IF EXISTS TR_ORV_PROFILE_NAME_UPDATE");
    }
    connection.BeginTrans();
    orvado::Command insert(connection,
                           u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE, OPTIMIZEPROCESS, ERRTEMPLATE, "
                           u"LOGLEVELTYPE, MODIFICATIONDATE, GLOBALCOMMIT) VALUES (?, ?, ?, 0, 0, 1, ?, 0)");
    for (int id = 1; id <= kRows; ++id) {
        insert.SetParameter(0, id);
        insert.SetParameter(1, u"Profile " + Number(id));
        insert.SetParameter(2, u"Moves the orders of region " + Number(id % 97) + u" every night");
        insert.SetParameter(3, orvado::Timestamp{2026, 1 + static_cast<uint32_t>(id % 12), 1 + static_cast<uint32_t>(id % 28),
                                                 8, 0, 0});
        insert.Execute();
    }
    connection.CommitTrans();
}

orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(
        false, u"repository", [](orvado::Connection& c) { FillProfiles(c, false); });
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(
        true, kSchema, [](orvado::Connection& c) { FillProfiles(c, true); });
    return postgres ? pg : sqlite;
}

void DatasetOpen(benchmark::State& state, bool postgres) {
    Dataset profiles(Repository(postgres));
    profiles.setSql(kSelect);
    for (auto _ : state) {
        profiles.open();
        benchmark::DoNotOptimize(profiles.recordCount());
        profiles.close();
    }
}

void ExecuteIntoVectors(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvbench::SelectIntoVectors(connection, kSelect));
    }
}

void DatasetEdits(benchmark::State& state, bool postgres) {
    Dataset profiles(Repository(postgres));
    profiles.setSql(u"SELECT PROFILEID, NAME FROM ORV_PROFILE WHERE PROFILEID <= " + Number(kWrites) +
                    u" ORDER BY PROFILEID");
    profiles.setUpdateTable(u"ORV_PROFILE");
    profiles.setKeyFields({u"PROFILEID"});
    profiles.open();
    static int round = 0;
    for (auto _ : state) {
        ++round;
        // Each round, in whichever call it comes, gives new names: a post that changes nothing writes nothing.
        int id = 0;
        for (profiles.first(); !profiles.eof(); profiles.next()) {
            profiles.edit();
            profiles.field(1).setValue(u"Edited " + Number(round) + u" " + Number(++id));
            profiles.post();
        }
    }
}

void PreparedUpdates(benchmark::State& state, bool postgres) {
    orvado::Command update(Repository(postgres), u"UPDATE ORV_PROFILE SET NAME = ? WHERE PROFILEID = ?");
    static int round = 0;
    for (auto _ : state) {
        ++round;
        for (int id = 1; id <= kWrites; ++id) {
            update.SetParameter(0, u"Updated " + Number(round) + u" " + Number(id));
            update.SetParameter(1, id);
            update.Execute();
        }
    }
}

// The rows the inserts add are removed between rounds, outside the time.
void RemoveInserted(benchmark::State& state, orvado::Connection& connection) {
    state.PauseTiming();
    connection.Execute(u"DELETE FROM ORV_PROFILE WHERE PROFILEID > " + Number(kRows));
    state.ResumeTiming();
}

void DatasetInserts(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        state.PauseTiming();
        Dataset profiles(connection);
        profiles.setSql(u"SELECT PROFILEID, NAME FROM ORV_PROFILE WHERE PROFILEID > " + Number(kRows));
        profiles.setUpdateTable(u"ORV_PROFILE");
        profiles.setKeyFields({u"PROFILEID"});
        profiles.open();
        state.ResumeTiming();
        for (int id = kRows + 1; id <= kRows + kWrites; ++id) {
            profiles.insert();
            profiles.field(0).setValue(id);
            profiles.field(1).setValue(u"Inserted " + Number(id));
            profiles.post();
        }
        RemoveInserted(state, connection);
    }
}

void PreparedInserts(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    orvado::Command insert(connection, u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (?, ?)");
    for (auto _ : state) {
        for (int id = kRows + 1; id <= kRows + kWrites; ++id) {
            insert.SetParameter(0, id);
            insert.SetParameter(1, u"Inserted " + Number(id));
            insert.Execute();
        }
        RemoveInserted(state, connection);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"DatasetOpen", DatasetOpen},
            {"ExecuteIntoVectors", ExecuteIntoVectors},
            {"DatasetEdits", DatasetEdits},
            {"PreparedUpdates", PreparedUpdates},
            {"DatasetInserts", DatasetInserts},
            {"PreparedInserts", PreparedInserts},
        },
        {
            {"DatasetOpen", "ExecuteIntoVectors"},
            {"DatasetEdits", "PreparedUpdates"},
            {"DatasetInserts", "PreparedInserts"},
        });
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
