// The type couple editor against the plain SELECTs of its rows, on SQLite and PostgreSQL in one run:
// a type couple with 2,000 class couples (five field couples each) loaded by the editor against the
// SELECTs of the same rows (class couples, the first couple's field couples and script, the instance
// couples, the properties); the save after one class couple's batch size changed against that SELECT
// plus the writes of that couple (its row and the type couple's) in one transaction. The server is not
// started: the trees stay empty, as with the meta information not yet read. Run through
// bench/manager.sh couples, which gives the SQLite folder and the PostgreSQL cluster.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMClassCoupleMapping.h"
#include "FRMCompTypeCouple.h"
#include "ManagerBenchRepository.h"
#include "RatioReporter.h"
#include "UNTDetailFrames.h"

namespace {

// With five fields each, these couples make 10,000 field couples.
constexpr int kClassCouples = 2000;
constexpr int kFieldsEach = 5;
const std::u16string kSchema = u"couples_bench";
// The order matters: SelectAndTheCouplesWrites takes the first entry, the class couples, by its
// index. The ids in the statements are the ones Fill gives to the type couple, the first class
// couple and its script.
const std::vector<const char16_t*> kLoadRows = {
    u"SELECT CLASSCOUPLEID, SCRIPTID, READBATCHSIZE, WRITEBATCHSIZE, FILTERSRC, FILTERDST, FILTEREXPSRC, "
    u"FILTEREXPDST, CLASSSRCNAME, CLASSDSTNAME, DIRECTION, NAME FROM ORV_CLASSCOUPLE WHERE COMPTYPECOUPLEID = 1 "
    u"ORDER BY CLASSCOUPLEID",
    u"SELECT F.FIELDCOUPLEID, F.FIELDSRCNAME, F.FIELDDSTNAME, F.EDITMODETYPE, F.EXPRESSIONSRC, C.DIRECTION FROM "
    u"ORV_FIELDCOUPLE F JOIN ORV_CLASSCOUPLE C ON C.CLASSCOUPLEID = F.CLASSCOUPLEID WHERE F.CLASSCOUPLEID = 1 ORDER "
    u"BY F.FIELDCOUPLEID",
    u"SELECT TEXTREADONLY, SCRIPTLANGUAGEID, TEXT, NAME FROM ORV_SCRIPT WHERE SCRIPTID = 1",
    u"SELECT C.COMPINSTCOUPLEID, I1.NAME, I2.NAME FROM ORV_COMPINSTCOUPLE C LEFT JOIN ORV_COMPINSTANCE I1 ON "
    u"I1.COMPINSTANCEID = C.COMPINSTANCE1ID LEFT JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = C.COMPINSTANCE2ID "
    u"WHERE C.COMPTYPECOUPLEID = 1 ORDER BY C.COMPINSTCOUPLEID",
    u"SELECT PROPERTIESID, NAME, VALUE, DESCRIPTION, PASSWORD FROM ORV_PROPERTIES WHERE TABLENAME = "
    u"'ORV_COMPTYPECOUPLE' AND RECORDID = 1 ORDER BY NAME",
};

using orvbench::Number;

// Fills the repository in one transaction, each row after the rows its ids refer to. Both sides of
// the type couple are the same type, while the instance couple joins two different instances.
void Fill(orvado::Connection& connection) {
    connection.BeginTrans();
    connection.Execute(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (1, 'OleDB', 'OLEDB')");
    connection.Execute(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (1, 1, 'ShopSource')");
    connection.Execute(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (2, 1, 'ShopTarget')");
    connection.Execute(u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (1, 1, 1)");
    connection.Execute(u"INSERT INTO ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, "
                       u"COMPTYPECOUPLEID) VALUES (1, 1, 2, 1)");
    connection.Execute(u"INSERT INTO ORV_SCRIPT (SCRIPTID, SCRIPTLANGUAGEID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) "
                       u"VALUES (1, 0, 'C1-C1 :OleDB-OleDB', 3, 0, 'Function OnBeforeSave(src, tgt, isNew)')");
    orvado::Command couple(connection, u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, "
                                       u"CLASSSRCNAME, CLASSDSTNAME, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, "
                                       u"FILTEREXPSRC, FILTEREXPDST) VALUES (?, 1, ?, ?, ?, ?, 1, 1000, 1000, 0, 0)");
    orvado::Command field(connection, u"INSERT INTO ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, "
                                      u"FIELDDSTNAME, EDITMODETYPE, EXPRESSIONSRC) VALUES (?, ?, ?, ?, 3, 0)");
    // Runs on across the couples, so field f of couple n gets the id (n - 1) * 5 + f. Field 2 of
    // couple 3, for example, is 12.
    int64_t fields = 0;
    for (int64_t n = 1; n <= kClassCouples; ++n) {
        couple.SetParameter(0, n);
        // Only the first couple has a script, the one row inserted into ORV_SCRIPT above; the
        // others store NULL.
        couple.SetParameter(1, n == 1 ? orvado::Value(int64_t{1}) : orvado::Value::Null());
        couple.SetParameter(2, u"Couple " + Number(n));
        couple.SetParameter(3, u"C" + Number(n));
        couple.SetParameter(4, u"C" + Number(n));
        couple.Execute();
        for (int f = 1; f <= kFieldsEach; ++f) {
            field.SetParameter(0, ++fields);
            field.SetParameter(1, n);
            field.SetParameter(2, u"F" + Number(f));
            field.SetParameter(3, u"F" + Number(f));
            field.Execute();
        }
    }
    // The rows got their ids by hand, so the counters of these tables are moved far past them. The
    // highest id in use is 10,000, the last field couple, against a counter of 10,000,000.
    for (const char16_t* table : {u"ORV_CLASSCOUPLE", u"ORV_FIELDCOUPLE", u"ORV_SCRIPT", u"ORV_COMPTYPECOUPLE",
                                  u"ORV_COMPINSTCOUPLE", u"ORV_COMPINSTANCE", u"ORV_COMPTYPE"}) {
        connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = 10000000 WHERE TABLENAME = '" + std::u16string(table) +
                           u"'");
    }
    connection.CommitTrans();
}

// The first call prepares both databases, whichever one it asks for; later calls only pick a
// connection. Callers take it before their loops, so the filling is not measured.
orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(false, u"couples", Fill);
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(true, kSchema, Fill);
    return postgres ? pg : sqlite;
}

ProviderKind Provider(bool postgres) {
    return postgres ? ProviderKind::PostgreSQL : ProviderKind::SQLite;
}

// The configurator's data module with the editor docked on the type couple.
struct Docked {
    // The members are initialised in the order they are declared, not in the order of this list.
    // The connection has to stay declared before sequence, and sequence before config, because
    // each is built from the ones before it.
    explicit Docked(bool postgres)
        : connection(Repository(postgres)),
          sequence(connection, ORVManagerDialect(Provider(postgres)), [](int32_t) {}),
          config(connection, Provider(postgres), sequence, 1) {
        config.Open();
        // Moves to the type couple that the benchmarks load with LoadDetail(1). The query has to
        // be open by then, so this follows config.Open().
        config.QRYCompTypeCouple.locate(u"COMPTYPECOUPLEID", orvado::Value(1));
        // The cast is not checked at run time. It holds only as long as the kind asked for is
        // kCompTypeCouple, so the two must be changed together.
        frame = static_cast<TCompTypeCoupleFRM*>(
            GetDetailFrame({&host, config, TConfigDM::kCompTypeCouple, &host, nullptr}));
    }
    orvado::Connection connection;
    TSequenceDM sequence;
    TConfigDM config;
    // Declared after config, so it is destroyed first and its child widgets go while the data
    // module still exists.
    QWidget host;
    TCompTypeCoupleFRM* frame = nullptr;
};

using orvbench::ReadAll;

// One docked editor serves all iterations, so its construction is not measured and each load after
// the first replaces lines already shown.
void EditorLoad(benchmark::State& state, bool postgres) {
    Docked docked(postgres);
    for (auto _ : state) {
        docked.frame->LoadDetail(1);
        benchmark::DoNotOptimize(docked.frame->ClassCoupleFrame->Lines().LineCount());
    }
}

// Of the rows Fill inserts, one iteration reads 2,007: 2,000 class couples, 5 field couples, 1
// script and 1 instance couple. Fill adds no properties, but their query still runs, as its cost
// belongs to the comparison.
void SelectsOfTheEditor(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        size_t rows = 0;
        for (const char16_t* sql : kLoadRows) {
            rows += ReadAll(connection, sql);
        }
        benchmark::DoNotOptimize(rows);
    }
}

void EditorSaveOneCouple(benchmark::State& state, bool postgres) {
    Docked docked(postgres);
    // Loaded once before the loop, so that only the edit and the save are measured.
    docked.frame->LoadDetail(1);
    int round = 0;
    for (auto _ : state) {
        // The value has to differ from the one saved before, or there would be no change to write.
        // Starting from the 1000 that Fill stored, round 1 sets 1001, round 2 sets 1000, round 3
        // sets 1001 again.
        docked.frame->EditBatchSizeRead->setText(QString::number(1000 + (++round % 2)));
        if (!docked.frame->SaveDetail()) {
            state.SkipWithError("save failed");
        }
    }
}

// The baseline for EditorSaveOneCouple. Both commands are created once outside the loop, so an
// iteration pays for running them, for the SELECT and for the commit.
void SelectAndTheCouplesWrites(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    orvado::Command couple(connection, u"UPDATE ORV_CLASSCOUPLE SET READBATCHSIZE = ? WHERE CLASSCOUPLEID = 1");
    orvado::Command type(connection, u"UPDATE ORV_COMPTYPECOUPLE SET MODIFICATIONDATE = CURRENT_TIMESTAMP WHERE "
                                     u"COMPTYPECOUPLEID = 1");
    int round = 0;
    for (auto _ : state) {
        connection.BeginTrans();
        // Reads all 2,000 class couples although one is written, because the editor's save is
        // compared with that SELECT plus the writes.
        benchmark::DoNotOptimize(ReadAll(connection, kLoadRows[0]));
        // Alternates between 1001 and 1000 like the editor's benchmark, so both sides write the
        // same values.
        couple.SetParameter(0, int64_t{1000 + (++round % 2)});
        couple.Execute();
        type.Execute();
        connection.CommitTrans();
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::ManagerBenchWindows();
    QApplication application(argc, argv);
    // The second list sets each editor benchmark beside its plain SQL counterpart. It finds them
    // by name, so the names must match those in the first list.
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"EditorLoad", EditorLoad},
            {"SelectsOfTheEditor", SelectsOfTheEditor},
            {"EditorSaveOneCouple", EditorSaveOneCouple},
            {"SelectAndTheCouplesWrites", SelectAndTheCouplesWrites},
        },
        {
            {"EditorLoad", "SelectsOfTheEditor"},
            {"EditorSaveOneCouple", "SelectAndTheCouplesWrites"},
        });
    // The status is kept until the cleanup is done, so the schema is dropped even when the run
    // reports a failure, and the process still returns that result.
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    // Closes the shared PostgreSQL connection before its schema is dropped. The copies held by
    // Docked are gone by now, since each lived inside one benchmark call.
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
