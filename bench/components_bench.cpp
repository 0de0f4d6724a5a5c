// The component editors against the plain statements of their rows, on SQLite and PostgreSQL in one
// run: a type whose model instance has 2,000 classes, 1,000 of them with scripts, its class list
// loaded (the precondition's query and the lines with their scripts, the meta information's names
// given as cached) against the plain SELECT of the type's script rows; and one of the type's 2,000
// instances saved as its model (the row, the model rule and SCHEMA_METAVERSION) against the same
// writes as plain statements in one transaction. Run through bench/manager.sh, which gives the
// SQLite folder and the PostgreSQL cluster.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "Dataset.h"
#include "FRMAdapterList.h"
#include "FRMCompTypeInst.h"
#include "ManagerBenchRepository.h"
#include "RatioReporter.h"
#include "UNTAdapterManager.h"

namespace {

constexpr int kClasses = 2000;
constexpr int kInstances = 2000;
const std::u16string kSchema = u"components_bench";
constexpr char16_t kScriptRows[] = u"SELECT S.SCRIPTID, S.TEXT, S.TEXTREADONLY, S.SCRIPTLANGUAGEID, L.NAME FROM ORV_SCRIPT "
                                   u"S JOIN ORV_SCRIPTCOMPTYPE L ON L.SCRIPTID = S.SCRIPTID WHERE L.COMPTYPEID = 1 "
                                   u"AND S.SCRIPTTYPE = 1";

using orvbench::Number;

QStringList ClassNames() {
    QStringList names;
    for (int n = 1; n <= kClasses; ++n) {
        names << QStringLiteral("CLASS%1").arg(n);
    }
    return names;
}

void Fill(orvado::Connection& connection) {
    connection.BeginTrans();
    connection.Execute(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (1, 'OleDB', 'OLEDB')");
    orvado::Command instance(connection, u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, MODEL) "
                                         u"VALUES (?, 1, ?, ?)");
    orvado::Command parameter(connection, u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES (?, "
                                          u"'PROVIDER', 'Other')");
    for (int n = 1; n <= kInstances; ++n) {
        instance.SetParameter(0, int64_t{n});
        instance.SetParameter(1, u"Instance" + Number(n));
        instance.SetParameter(2, int64_t{n == 1 ? 1 : 0});
        instance.Execute();
        parameter.SetParameter(0, int64_t{n});
        parameter.Execute();
    }
    orvado::Command script(connection, u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, "
                                       u"SCRIPTLANGUAGEID, TEXT) VALUES (?, ?, 1, 0, 0, ?)");
    orvado::Command link(connection, u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (1, ?, ?)");
    for (int n = 1; n <= kClasses; n += 2) {
        const std::u16string name = u"CLASS" + Number(n);
        script.SetParameter(0, int64_t{n});
        script.SetParameter(1, name);
        script.SetParameter(2, u"Function OnBeforeInsert(obj)\r\n    obj.CITY = UCase(obj.CITY)\r\nEnd Function\r\n");
        script.Execute();
        link.SetParameter(0, int64_t{n});
        link.SetParameter(1, name);
        link.Execute();
    }
    connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = " + Number(kInstances) +
                       u" WHERE TABLENAME = 'ORV_COMPINSTANCE'");
    connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = " + Number(kClasses) + u" WHERE TABLENAME = 'ORV_SCRIPT'");
    connection.CommitTrans();
}

orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(false, u"components", Fill);
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(true, kSchema, Fill);
    return postgres ? pg : sqlite;
}

struct Module {
    explicit Module(bool postgres)
        : connection(Repository(postgres)),
          sequence(connection, ORVManagerDialect(Kind(postgres)), [](int32_t) {}),
          config(connection, Kind(postgres), sequence, 1) {
        sequence.EnsureSchemaParams();
    }
    static ProviderKind Kind(bool postgres) { return postgres ? ProviderKind::PostgreSQL : ProviderKind::SQLite; }
    orvado::Connection connection;
    TSequenceDM sequence;
    TConfigDM config;
};

// The class list as it loads once the meta information is cached.
class ClassList : public TClassListFRM {
public:
    using TClassListFRM::TClassListFRM;
    void Load(int64_t key, const QStringList& names) {
        TAdapterListFRM::LoadDetail(key);
        if (Precondition(key)) {
            ShowScripts(names);
        }
    }
};

void ClassListLoad(benchmark::State& state, bool postgres) {
    Module module(postgres);
    QWidget host;
    ClassList list(&host, &host, module.config);
    const QStringList names = ClassNames();
    for (auto _ : state) {
        list.Load(1, names);
        benchmark::DoNotOptimize(list.LineCount());
    }
    if (list.LineCount() != kClasses || !list.LineBold(0) || list.LineBold(1)) {
        state.SkipWithError("the lines are not the classes with their scripts");
    }
}

void SelectOfTheScripts(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    for (auto _ : state) {
        size_t rows = 0;
        for (orvado::Recordset rs = connection.Execute(kScriptRows); !rs.Eof(); rs.MoveNext()) {
            for (size_t f = 0; f < rs.GetFields().Count(); ++f) {
                benchmark::DoNotOptimize(rs[f].GetValue());
            }
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}

struct NoHost : TDetailHost {
    void RebuildTree() override {}
    void ClearMetaInformation() override {}
    void SetSelectedCaption(const QString&) override {}
    void DeleteSelectedNode() override {}
};

// Instances 1 and 2 take turns as the model, each saved through its editor's box.
void InstanceSavedAsModel(benchmark::State& state, bool postgres) {
    Module module(postgres);
    module.config.Open();
    module.config.OpenInstances(1);
    QWidget host;
    NoHost detailHost;
    TAdapterManager* adapters = AdapterManagerOf(&host, QString());
    TCompTypeInstFRM frame(&host, module.config, TConfigDM::kCompInstance, &host, &detailHost, adapters);
    Dataset& instances = module.config.QRYCompInst;
    int64_t next = 2;
    for (auto _ : state) {
        state.PauseTiming();
        frame.LoadDetail(next);
        // The window's event loop runs before the user saves: it delivers what the load posted and
        // frees the panel's old controls. Without it they would pile up under the frame for every
        // save to walk, and each control freed later would search the grown queue of posted events.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        instances.edit();
        instances.field(u"MODEL").setValue(orvado::Value(true));
        state.ResumeTiming();
        if (!frame.SaveDetail()) {
            state.SkipWithError("save failed");
            break;
        }
        next = next == 2 ? 1 : 2;
    }
}

void PlainModelWrites(benchmark::State& state, bool postgres) {
    Module module(postgres);
    orvado::Connection& connection = module.connection;
    orvado::Command row(connection, u"UPDATE ORV_COMPINSTANCE SET MODEL = 1, MODIFICATIONDATE = ? WHERE COMPINSTANCEID "
                                    u"= ?");
    orvado::Command clear(connection, u"UPDATE ORV_COMPINSTANCE SET MODEL = 0 WHERE COMPTYPEID = 1 AND MODEL = 1 AND "
                                      u"COMPINSTANCEID <> ?");
    orvado::Command mark(connection, u"UPDATE ORV_COMPINSTANCE SET MODEL = 1 WHERE COMPINSTANCEID = ?");
    orvado::Command version(connection, u"UPDATE ORV_SYSPARAM SET PARAMVALUE = ? WHERE PARAMNUMBER = 6");
    int64_t next = 2;
    int round = 0;
    for (auto _ : state) {
        connection.BeginTrans();
        row.SetParameter(0, module.config.GetServerTime());
        row.SetParameter(1, next);
        row.Execute();
        clear.SetParameter(0, next);
        clear.Execute();
        mark.SetParameter(0, next);
        mark.Execute();
        version.SetParameter(0, Number(++round));
        version.Execute();
        connection.CommitTrans();
        next = next == 2 ? 1 : 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvbench::ManagerBenchWindows();
    QApplication application(argc, argv);
    const auto pairs = orvbench::RegisterOnBothDatabases(
        {
            {"ClassListLoad", ClassListLoad},
            {"SelectOfTheScripts", SelectOfTheScripts},
            {"InstanceSavedAsModel", InstanceSavedAsModel},
            {"PlainModelWrites", PlainModelWrites},
        },
        {
            {"ClassListLoad", "SelectOfTheScripts"},
            {"InstanceSavedAsModel", "PlainModelWrites"},
        });
    const int status = orvbench::RunWithRatios(argc, argv, pairs);
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
