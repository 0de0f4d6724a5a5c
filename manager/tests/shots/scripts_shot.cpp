// The script editors and their dialogs.
#include <gtest/gtest.h>

#include <QFile>

#include "DLGScriptError.h"
#include "DLGScriptSearch.h"
#include "DMSequence.h"
#include "FRMConfigMain.h"
#include "LoginTestSupport.h"
#include "FRMImportExport.h"
#include "FRMScriptGlobal.h"
#include "FRMScriptFlat.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTScriptSearch.h"

namespace {

using managertest::Db;
using orvado::Value;

// Reads a script by its path below the demo's script folder and turns each line feed into CR LF.
// The file must hold bare line feeds, or the carriage returns would double. If it cannot be opened
// the test is marked as failed but goes on with an empty text.
QString DemoScript(const char* path) {
    QFile file(QString::fromUtf8(ORV_DEMO_SCRIPTS) + u'/' + QString::fromUtf8(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

}  // namespace

// The editor with the demo's specific script, and its two dialogs filled from a first search.
ORV_TOUR_WINDOW(TScriptFlatFRM) {
    // The demo is not loaded here: the text, the name and the id are passed straight to
    // LoadScript.
    auto repository = std::make_shared<managertest::ManagerTestRepository>(Db::SQLite);
    auto window = std::make_unique<QWidget>();
    window->resize(640, 420);
    auto* frame = new TScriptFlatFRM(window.get(), window.get(), repository->Connection());
    frame->LoadScript(true, Value(0), DemoScript("Specific/CheckTotals.vbs"), QStringLiteral("CheckTotals"), 1);
    return {std::move(window), repository};
}

namespace {

// Both variants load the same state, with a replacement and its history included, so the two
// windows differ only by the flag given to the dialog.
std::unique_ptr<TScriptSearchDLG> FilledSearchDialog(bool replace) {
    TScriptSearchState state;
    state.SearchText = QStringLiteral("Compared");
    state.SearchHistory = {QStringLiteral("Compared"), QStringLiteral("Totals:")};
    state.ReplaceText = QStringLiteral("Matched");
    state.ReplaceHistory = {QStringLiteral("Matched")};
    state.WholeWords = true;
    auto dialog = std::make_unique<TScriptSearchDLG>(nullptr, replace);
    dialog->Load(state);
    return dialog;
}

}  // namespace

ORV_TOUR_WINDOW_STATE(TScriptSearchDLG, search) { return FilledSearchDialog(false); }
ORV_TOUR_WINDOW_STATE(TScriptSearchDLG, replace) { return FilledSearchDialog(true); }
ORV_TOUR_WINDOW(TScriptReplaceQuestionDLG) {
    return std::make_unique<TScriptReplaceQuestionDLG>(nullptr, QStringLiteral("Compared"));
}

namespace {

// The demo's repository with its scripts as the server's import leaves them, and the sequence the
// configurator stands on.
struct ScriptNode {
    // The comma expression loads the demo before the connection is passed on, so the sequence is
    // constructed over a filled repository. Loading in the constructor's body would be too late,
    // as the sequence would exist by then.
    ScriptNode() : repository(Db::SQLite), sequence((Load(repository), repository.Connection()), repository.Dialect(),
                                                    [](int32_t) {}) {
        sequence.EnsureSchemaParams();
    }
    // Static, because it runs while the node is still being constructed; it touches only the
    // repository it is given.
    static void Load(managertest::ManagerTestRepository& repository) {
        repository.LoadDemo();
        // The demo's script 1 gets its text from the file and a note. The text is bound to the
        // placeholder, so its quotes cannot break the statement.
        repository.Run(u"UPDATE ORV_SCRIPT SET TEXT = ?, NOTE = 'Prints the totals after the transfers' WHERE SCRIPTID = 1",
                       {Value(DemoScript("Specific/CheckTotals.vbs").toStdU16String())});
        // Script 2 is new and marked read-only through TEXTREADONLY; the global editor's window
        // selects it by this id.
        repository.Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, SCRIPTLANGUAGEID, TEXT) "
                       u"VALUES (2, 'Shop', 4, 1, 0, ?)",
                       {Value(DemoScript("Global/Shop.vbs").toStdU16String())});
    }
    // Has to stay declared before the sequence, whose initializer already uses it.
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence;
};

// The script's node selected in the configurator, its editor docked beside the tree.
orvtest::TourWindow ScriptNodeWindow(int nodeKind, int32_t id) {
    // Runs before the configurator is built, so that its constructor meets cleared stores.
    managertest::ClearStores();
    auto node = std::make_shared<ScriptNode>();
    auto window = std::make_unique<TConfigMainFRM>(node->repository.Connection(), node->repository.Provider(),
                                                   QStringLiteral("Local"), node->sequence, 1);
    window->SelectNode(nodeKind, id);
    return {std::move(window), node};
}

}  // namespace

// The id must belong to a script of the node's kind: 2 is the one inserted by Load, 1 the demo's
// CheckTotals.
ORV_TOUR_WINDOW_STATE(TScriptGlobalFRM, 21) { return ScriptNodeWindow(TScriptGlobalFRM::kGlobalScript, 2); }
ORV_TOUR_WINDOW_STATE(TScriptGlobalFRM, 23) { return ScriptNodeWindow(TScriptGlobalFRM::kSpecificScript, 1); }

// A server's answer of three lines.
ORV_TOUR_WINDOW(TScriptErrorDLG) {
    auto dialog = std::make_unique<TScriptErrorDLG>(nullptr);
    // The dialog is owned by a unique_ptr. If closing also deleted it, it would be destroyed
    // twice.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->SetErrorText(QStringLiteral("Script CheckTotals: RunScript takes 2 parameters, not 1\r\n"
                                        "Line 5: Sub RunScript(source)\r\nThe script was not saved."));
    return dialog;
}

namespace {

orvtest::TourWindow ImportExportWindow(bool advanced) {
    auto repository = std::make_shared<managertest::ManagerTestRepository>(Db::SQLite);
    auto dialog = std::make_unique<TImportExportFRM>(nullptr, repository->Connection(),
                                                     [](const QString&) { return std::optional<QString>(); });
    if (advanced) {
        // Calls the button's handler directly, which brings the dialog into its advanced state
        // before it is shown.
        dialog->btnAdvancedClick();
    }
    return {std::move(dialog), repository};
}

}  // namespace

ORV_TOUR_WINDOW(TImportExportFRM) { return ImportExportWindow(false); }
ORV_TOUR_WINDOW_STATE(TImportExportFRM, advanced) { return ImportExportWindow(true); }
