// The deferred actions of one class couple shown by their frame against the plain SELECT of the same
// rows, on SQLite and PostgreSQL in one run: 10,000 actions of the demo's customers couple, loaded
// by TDeferredActionFRM in class-couple mode (goal: at most 1.5x). Run through bench/manager.sh,
// which gives the SQLite folder and the PostgreSQL cluster.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>
#include <vector>

#include "Ado.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMDeferredAction.h"
#include "ManagerBenchRepository.h"
#include "RatioReporter.h"

namespace {

// Sets the rows Fill inserts, the sequence value it stores and the line count FrameLoad expects.
constexpr int kActions = 10000;
const std::u16string kSchema = u"couple_pair_bench";
// The rows the frame shows, with the names of their couples.
constexpr char16_t kActionRows[] =
    u"SELECT d.DEFERREDACTIONID, d.COMPINSTCOUPLEID, d.CLASSCOUPLEID, d.CONDITION, d.ACTIONSTATUS, d.NOTE, "
    u"c.CLASSSRCNAME, c.CLASSDSTNAME, c.DIRECTION, i1.NAME, i2.NAME FROM ORV_DEFERREDACTION d "
    u"LEFT JOIN ORV_CLASSCOUPLE c ON c.CLASSCOUPLEID = d.CLASSCOUPLEID "
    u"LEFT JOIN ORV_COMPINSTCOUPLE ic ON ic.COMPINSTCOUPLEID = d.COMPINSTCOUPLEID "
    u"LEFT JOIN ORV_COMPINSTANCE i1 ON i1.COMPINSTANCEID = ic.COMPINSTANCE1ID "
    u"LEFT JOIN ORV_COMPINSTANCE i2 ON i2.COMPINSTANCEID = ic.COMPINSTANCE2ID "
    u"WHERE d.CLASSCOUPLEID = 1 ORDER BY d.DEFERREDACTIONID";

using orvbench::Number;

// Inserts each row after the rows its ids refer to: the type, the instances, the type couple, the
// instance couple, the class couple and last the actions. One transaction around it all spares a
// commit for each of the 10,000 actions.
void Fill(orvado::Connection& connection) {
    connection.BeginTrans();
    for (const char16_t* sql :
         {u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (1, 'OleDB', 'OLEDB')",
          u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (1, 1, 'ShopSource')",
          u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (2, 1, 'ShopTarget')",
          u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (1, 1, 1)",
          u"INSERT INTO ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
          u"VALUES (1, 1, 2, 1)",
          u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, NAME, CLASSSRCNAME, CLASSDSTNAME, DIRECTION, "
          u"READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) "
          u"VALUES (1, 1, 'Customers', 'CUSTOMERS', 'CUSTOMERS', 1, 1000, 1000, 0, 0)"}) {
        connection.Execute(sql);
    }
    // Both couple ids are the literal 1, so every action matches the WHERE clause of kActionRows
    // and the couple that FrameLoad loads.
    orvado::Command insert(connection, u"INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, "
                                       u"CLASSCOUPLEID, CONDITION, ACTIONSTATUS, NOTE) VALUES (?, 1, 1, ?, ?, ?)");
    for (int n = 1; n <= kActions; ++n) {
        insert.SetParameter(0, int64_t{n});
        insert.SetParameter(1, u"ID = " + Number(n));
        // The status alternates: action 1 gets 1, action 2 gets 0, which makes 5,000 of each.
        insert.SetParameter(2, int64_t{n % 2});
        insert.SetParameter(3, u"Row " + Number(n) + u" was locked by another session");
        insert.Execute();
    }
    // The ids above were given by hand, so the stored counter is moved up to the last of them,
    // 10000.
    connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = " + Number(kActions) +
                       u" WHERE TABLENAME = 'ORV_DEFERREDACTION'");
    connection.CommitTrans();
}

// Both statics are initialised on the first call, whichever database is asked for, so that call
// prepares the two repositories. The benchmarks call it before their loops, which keeps this work
// out of the measured time.
orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(false, u"couple_pair", Fill);
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(true, kSchema, Fill);
    return postgres ? pg : sqlite;
}

void FrameLoad(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    const ProviderKind kind = postgres ? ProviderKind::PostgreSQL : ProviderKind::SQLite;
    TSequenceDM sequence(connection, ORVManagerDialect(kind), [](int32_t) {});
    TConfigDM config(connection, kind, sequence, 1);
    QWidget host;
    // Declared after host, so it is destroyed first. A Qt parent that went first would delete its
    // children, and this frame lives on the stack.
    TDeferredActionFRM frame(&host, &host, config);
    // Set before any load, so that the 1 given to LoadCouple means class couple 1.
    frame.SetMode(TDeferredActionFRM::kClassCoupleMode);
    for (auto _ : state) {
        frame.LoadCouple(1);
        benchmark::DoNotOptimize(frame.LineCount());
    }
    // A frame that showed fewer lines would look faster than it is. The check stands after the
    // loop, where it costs no measured time, and sees the last load.
    if (frame.LineCount() != kActions) {
        state.SkipWithError("not every action shown");
    }
}

void SelectOfTheActions(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        size_t rows = 0;
        // The query runs again on each iteration. Reading all 11 columns of the 10,000 rows makes
        // 110,000 values, so the baseline pays for fetching the data and not just for stepping
        // over rows.
        for (orvado::Recordset rs = connection.Execute(kActionRows); !rs.Eof(); rs.MoveNext()) {
            for (size_t f = 0; f < rs.GetFields().Count(); ++f) {
                benchmark::DoNotOptimize(rs[f].GetValue());
            }
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::ManagerBenchWindows();
    // Must exist before FrameLoad creates its first QWidget. It also removes the arguments Qt
    // recognises from argc and argv before the benchmark run reads them.
    QApplication application(argc, argv);
    // The pairs refer to the benchmarks by name, so a name changed in the first list has to change
    // in the second too.
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"DeferredActionsShown", FrameLoad},
            {"SelectOfTheActions", SelectOfTheActions},
        },
        {
            {"DeferredActionsShown", "SelectOfTheActions"},
        });
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    // The connection is closed before its schema is dropped. If no benchmark has called Repository
    // yet, this call first builds both repositories.
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
