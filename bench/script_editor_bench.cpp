// The script editors against the bare editor control and the data-access layer, on SQLite and on
// PostgreSQL in one run: a global script of 50,000 lines (2 MB) opened by TScriptGlobalFRM (its
// query read, then LoadDetail) against the plain SELECT of its row plus a bare QsciScintilla::setText
// of the same text; replacing its 10,000 hits with "All" answered at the first against a bare
// findFirst/replace loop over the same text. Offscreen. Run through bench/manager.sh, which gives the
// folder for the SQLite repository and the PostgreSQL cluster (PGHOST, PGPORT, PGUSER, PGPASSWORD,
// PGDATABASE).
#include <benchmark/benchmark.h>

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QDialog>

#include <cstdlib>
#include <string>

#include "Ado.h"
#include "Dataset.h"
#include "FRMScriptFlat.h"
#include "FRMScriptGlobal.h"
#include "ManagerBenchRepository.h"
#include "RatioReporter.h"
#include "UNTScriptCheck.h"
#include "UNTScriptSearch.h"
#include "UserPrompt.h"

namespace {

constexpr int kLines = 50000;
constexpr char16_t kSelectRow[] = u"SELECT * FROM ORV_SCRIPT WHERE SCRIPTID = 1";

// 50,000 lines of about 40 characters, CR LF, "Compared" on every fifth.
const QString& ScriptText() {
    static const QString text = [] {
        QString built;
        for (int line = 1; line <= kLines; ++line) {
            built += line % 5 == 0 ? QStringLiteral("    total = Compared(source, \"T%1\")\r\n").arg(line, 6, 10, QChar(u'0'))
                                   : QStringLiteral("    value = value + %1 ' running sum\r\n").arg(line, 6, 10, QChar(u'0'));
        }
        return built;
    }();
    return text;
}

const std::u16string kSchema = u"script_editor_bench";

void FillScript(orvado::Connection& connection) {
    orvado::Command insert(connection, u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, "
                                       u"SCRIPTLANGUAGEID, TEXT) VALUES (1, 'Large', 4, 0, 0, ?)");
    insert.SetParameter(0, ScriptText().toStdU16String());
    insert.Execute();
}

orvado::Connection& Repository(bool postgres) {
    static orvado::Connection sqlite = orvbench::MakeManagerBenchRepository(false, u"scripts", FillScript);
    static orvado::Connection pg = orvbench::MakeManagerBenchRepository(true, kSchema, FillScript);
    return postgres ? pg : sqlite;
}

void GlobalFrameLoad(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    Dataset scripts(connection);
    scripts.setSql(u"SELECT * FROM ORV_SCRIPT WHERE SCRIPTTYPE = 4");
    TServerScriptCheck check(nullptr);
    QWidget window;
    window.resize(800, 600);
    // Only loaded here: nothing is posted.
    auto* frame = new TScriptGlobalFRM(&window, &window, scripts, TScriptGlobalFRM::kGlobalScript, check, [] { return false; });
    for (auto _ : state) {
        scripts.close();
        scripts.open();
        frame->LoadDetail(1);
        benchmark::DoNotOptimize(frame->ScriptFrame->MemoScript->length());
    }
}

void SelectAndSetText(benchmark::State& state, bool postgres) {
    orvado::Connection& connection = Repository(postgres);
    QsciScintilla editor;
    editor.setUtf8(true);
    editor.resize(800, 600);
    for (auto _ : state) {
        orvado::Recordset row = connection.Execute(kSelectRow);
        editor.setText(QString::fromStdU16String(row[size_t{4}].GetValue().ToText()));
        benchmark::DoNotOptimize(editor.length());
    }
}

// Answers the question of the first hit with "All".
class AnswerAll : public UserPrompt::Handler {
public:
    UserPrompt::Reply Answer(const UserPrompt::Request&) override {
        UserPrompt::Reply reply;
        reply.dialogResult = 3;
        return reply;
    }
};

void FrameReplaceAll(benchmark::State& state) {
    AnswerAll answers;
    UserPrompt::install(&answers);
    QWidget window;
    window.resize(800, 600);
    auto* frame = new TScriptFlatFRM(&window, &window, Repository(false));
    TScriptSearchState& search = ScriptSearchState();
    search.SearchText = QStringLiteral("Compared");
    search.ReplaceText = QStringLiteral("Matched");
    for (auto _ : state) {
        state.PauseTiming();
        frame->SetText(ScriptText());
        frame->SearchFromCaret = false;
        state.ResumeTiming();
        frame->DoSearch(true, false);
    }
    UserPrompt::install(nullptr);
}

void BareReplaceLoop(benchmark::State& state) {
    QsciScintilla editor;
    editor.setUtf8(true);
    editor.resize(800, 600);
    for (auto _ : state) {
        state.PauseTiming();
        editor.setText(ScriptText());
        state.ResumeTiming();
        for (bool found = editor.findFirst(QStringLiteral("Compared"), false, false, false, false, true, 0, 0); found;
             found = editor.findNext()) {
            editor.replace(QStringLiteral("Matched"));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window system's runtime folder goes with the run's own files, not into the temp folder.
    setenv("XDG_RUNTIME_DIR", orvbench::ManagerBenchVariable("ORV_BENCH_FOLDER").c_str(), 0);
    QApplication application(argc, argv);
    for (const bool postgres : {false, true}) {
        const std::string db = postgres ? "PostgreSQL" : "SQLite";
        benchmark::RegisterBenchmark(("BM_" + db + "_GlobalFrameLoad").c_str(), GlobalFrameLoad, postgres)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_" + db + "_SelectAndSetText").c_str(), SelectAndSetText, postgres)
            ->Unit(benchmark::kMillisecond);
    }
    // The editor control's own find and replace loop takes minutes over 10,000 hits of 2 MB: one
    // round of each is enough.
    benchmark::RegisterBenchmark("BM_FrameReplaceAll", FrameReplaceAll)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
    benchmark::RegisterBenchmark("BM_BareReplaceLoop", BareReplaceLoop)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
    const int status = orvbench::RunWithRatios(argc, argv,
                                               {{"BM_SQLite_GlobalFrameLoad", "BM_SQLite_SelectAndSetText"},
                                                {"BM_PostgreSQL_GlobalFrameLoad", "BM_PostgreSQL_SelectAndSetText"},
                                                {"BM_FrameReplaceAll", "BM_BareReplaceLoop"}});
    Repository(true).Close();
    orvbench::DropManagerBenchSchema(kSchema);
    return status;
}
