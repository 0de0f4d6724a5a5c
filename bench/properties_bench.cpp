// The property grid and the tree-grid frame against the plain SELECTs of their rows, on SQLite and
// PostgreSQL in one run: an owner with 2,000 type-level properties and an instance with 2,000
// overrides loaded by the instance-level grid (LoadProperties + LoadOverrides) against the two
// SELECTs of the same rows; the save after one changed value against that SELECT plus one keyed
// UPDATE in a transaction; a tree-grid descendant loading 5,000 lines against the SELECT of its rows.
// Run through bench/manager.sh, which gives the SQLite folder and the PostgreSQL cluster.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMDetailTreeGrid.h"
#include "FRMPropertieMaster.h"
#include "ManagerBenchRepository.h"
#include "RatioReporter.h"

namespace {

// Each level gets this many rows, so Fill writes 2 * 2,000 property rows and 5,000 line rows,
// 9,000 in all.
constexpr int kProperties = 2000;
constexpr int kLines = 5000;
const std::u16string kSchema = u"properties_bench";
// Names sort as text: Property1, Property10, Property100 and so on. Property1, which has id 1,
// therefore comes first, and it is the row that SelectAndOneUpdate changes.
constexpr char16_t kTypeRows[] = u"SELECT PROPERTIESID, NAME, VALUE, DESCRIPTION, PASSWORD FROM ORV_PROPERTIES "
                                 u"WHERE TABLENAME = 'ORV_COMPTYPE' AND RECORDID = 1 ORDER BY NAME";
constexpr char16_t kOverrideRows[] = u"SELECT PROPERTIESID, NAME, VALUE FROM ORV_PROPERTIES WHERE TABLENAME = "
                                     u"'ORV_COMPINSTANCE' AND RECORDID = 1";
// Of the rows Fill writes, only the parameter lines have a null TABLENAME, so this condition keeps
// both property levels out.
constexpr char16_t kLineRows[] = u"SELECT PROPERTIESID, NAME FROM ORV_PROPERTIES WHERE TABLENAME IS NULL ORDER BY NAME";

using orvbench::Number;

// Runs as the fill callback for both databases, so its SQL has to work on SQLite and PostgreSQL
// alike. One transaction covers everything, which spares a commit for each of the 9,000 inserts.
void Fill(orvado::Connection& connection) {
    connection.BeginTrans();
    connection.Execute(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (1, 'OleDB', 'OLEDB')");
    connection.Execute(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (1, 1, 'ShopSource')");
    orvado::Command insert(connection, u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, "
                                       u"DESCRIPTION, PASSWORD) VALUES (?, ?, ?, ?, ?, ?, 0)");
    int64_t id = 0;
    // One command serves all rows. Parameters count from 0 in the order of the column list, and
    // PASSWORD is a fixed 0 in the text.
    const auto add = [&](const orvado::Value& table, const orvado::Value& record, const std::u16string& name,
                         const std::u16string& value) {
        insert.SetParameter(0, ++id);
        insert.SetParameter(1, table);
        insert.SetParameter(2, record);
        insert.SetParameter(3, name);
        insert.SetParameter(4, value);
        insert.SetParameter(5, u"What " + name + u" says");
        insert.Execute();
    };
    // The two levels take turns with the ids: type-level rows get the odd ones (1 to 3999),
    // overrides the even ones (2 to 4000). Both use the same names, so each override has a
    // type-level property to go with.
    for (int n = 1; n <= kProperties; ++n) {
        add(orvado::Value(std::u16string(u"ORV_COMPTYPE")), orvado::Value(int64_t{1}), u"Property" + Number(n),
            u"default " + Number(n));
        add(orvado::Value(std::u16string(u"ORV_COMPINSTANCE")), orvado::Value(int64_t{1}), u"Property" + Number(n),
            u"override " + Number(n));
    }
    for (int n = 1; n <= kLines; ++n) {
        add(orvado::Value::Null(), orvado::Value::Null(), u"Parameter" + Number(n), u"value");
    }
    // The ids above were counted by hand, so the sequence row is brought up to the last one used,
    // 9000.
    connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = " + Number(id) + u" WHERE TABLENAME = 'ORV_PROPERTIES'");
    connection.CommitTrans();
}

// Both connections are static locals, so the first call builds and fills both databases, whichever
// one it asks for. Later calls hand out the same connections, and rows changed by one benchmark
// stay changed for the next.
orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(false, u"properties", Fill);
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(true, kSchema, Fill);
    return postgres ? pg : sqlite;
}

// Member order matters: members are built in declaration order, sequence takes connection, and
// config takes both.
struct Module {
    explicit Module(bool postgres)
        : connection(Repository(postgres)),
          sequence(connection, ORVManagerDialect(postgres ? ProviderKind::PostgreSQL : ProviderKind::SQLite),
                   [](int32_t) {}),
          config(connection, postgres ? ProviderKind::PostgreSQL : ProviderKind::SQLite, sequence, 1) {}
    orvado::Connection connection;
    TSequenceDM sequence;
    TConfigDM config;
};

using orvbench::ReadAll;

// Module, host and grid are made once outside the timed loop, so an iteration costs just the two
// loads into the same grid.
void GridLoad(benchmark::State& state, bool postgres) {
    Module module(postgres);
    QWidget host;
    TPropertieMasterFRM grid(&host, &host, module.config);
    grid.SetChildMode(true);
    for (auto _ : state) {
        grid.LoadProperties(u"ORV_COMPTYPE", 1);
        grid.LoadOverrides(u"ORV_COMPINSTANCE", 1);
        benchmark::DoNotOptimize(grid.LineCount());
    }
}

void SelectsOfTheGrid(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAll(connection, kTypeRows) + ReadAll(connection, kOverrideRows));
    }
}

// The grid is loaded once, before timing starts, so the loop measures the edit and the save.
void GridSaveOneValue(benchmark::State& state, bool postgres) {
    Module module(postgres);
    QWidget host;
    TPropertieMasterFRM grid(&host, &host, module.config);
    grid.LoadProperties(u"ORV_COMPTYPE", 1);
    int round = 0;
    for (auto _ : state) {
        QAbstractItemModel& cells = *grid.StringGrid->model();
        // The counter makes each text differ from the one the previous iteration saved: "changed
        // 1", then "changed 2".
        cells.setData(cells.index(0, 1), QStringLiteral("changed %1").arg(++round));
        grid.Modified = true;
        if (!grid.SaveProperties()) {
            state.SkipWithError("save failed");
        }
    }
}

// The SELECT stands inside the transaction together with the UPDATE. The command is made before
// the loop, so an iteration only sets its parameter and executes it.
void SelectAndOneUpdate(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    orvado::Command update(connection, u"UPDATE ORV_PROPERTIES SET VALUE = ? WHERE PROPERTIESID = 1");
    int round = 0;
    for (auto _ : state) {
        connection.BeginTrans();
        benchmark::DoNotOptimize(ReadAll(connection, kTypeRows));
        update.SetParameter(0, u"changed " + Number(++round));
        update.Execute();
        connection.CommitTrans();
    }
}

struct Info : TObjectInfo {
    // Copying as Info keeps the id even when the caller holds just a TObjectInfo.
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<Info>(*this); }
    int64_t id = 0;
};

// A descendant that lists the user parameters as lines.
class ParameterLines : public TDetailTreeGridForm {
public:
    ParameterLines(QWidget* host, orvado::Connection connection)
        : TDetailTreeGridForm(host, host), connection_(connection) {}
    // Reads the same query as SelectOfTheLines, so the pair differs by the cost of the lines. One
    // Info is refilled for each row, and its address goes to PutLine with the name.
    void FillGrid() override {
        Info info;
        for (orvado::Recordset rs = connection_.Execute(kLineRows); !rs.Eof(); rs.MoveNext()) {
            info.id = rs[0].GetValue().AsInt();
            PutLine({QString::fromStdU16String(rs[1].GetValue().ToText())}, &info, -1, false, false);
        }
    }

private:
    orvado::Connection connection_;
};

void TreeGridLoad(benchmark::State& state, bool postgres) {
    QWidget host;
    ParameterLines lines(&host, Repository(postgres));
    for (auto _ : state) {
        // FillGrid takes no key, so the 1 does not choose the rows: each load lists all 5,000
        // lines.
        lines.LoadDetail(1);
        benchmark::DoNotOptimize(lines.Lines().LineCount());
    }
}

void SelectOfTheLines(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAll(connection, kLineRows));
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::ManagerBenchWindows();
    // Must exist before a benchmark creates its QWidget host.
    QApplication application(argc, argv);
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"GridLoad", GridLoad},
            {"SelectsOfTheGrid", SelectsOfTheGrid},
            {"GridSaveOneValue", GridSaveOneValue},
            {"SelectAndOneUpdate", SelectAndOneUpdate},
            {"TreeGridLoad", TreeGridLoad},
            {"SelectOfTheLines", SelectOfTheLines},
        },
        {
            {"GridLoad", "SelectsOfTheGrid"},
            {"GridSaveOneValue", "SelectAndOneUpdate"},
            {"TreeGridLoad", "SelectOfTheLines"},
        });
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    // The connection to PostgreSQL is closed before its schema is dropped. The status is kept from
    // before this cleanup so that it can still be returned.
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
