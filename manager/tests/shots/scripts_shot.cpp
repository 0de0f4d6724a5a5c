// The script editors and their dialogs.
#include <gtest/gtest.h>

#include <QFile>

#include "DLGScriptSearch.h"
#include "FRMScriptFlat.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTScriptSearch.h"

namespace {

using managertest::Db;
using orvado::Value;

QString DemoScript(const char* path) {
    QFile file(QString::fromUtf8(ORV_DEMO_SCRIPTS) + u'/' + QString::fromUtf8(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

}  // namespace

// The editor with the demo's specific script, and its two dialogs filled from a first search.
ORV_TOUR_WINDOW(TScriptFlatFRM) {
    auto repository = std::make_shared<managertest::ManagerTestRepository>(Db::SQLite);
    auto window = std::make_unique<QWidget>();
    window->resize(640, 420);
    auto* frame = new TScriptFlatFRM(window.get(), window.get(), repository->Connection());
    frame->LoadScript(true, Value(0), DemoScript("Specific/CheckTotals.vbs"), QStringLiteral("CheckTotals"), 1);
    return {std::move(window), repository};
}

namespace {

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

ORV_TOUR_WINDOW(ScriptSearchDialog) { return FilledSearchDialog(false); }
ORV_TOUR_WINDOW(ScriptReplaceDialog) { return FilledSearchDialog(true); }
ORV_TOUR_WINDOW(TScriptReplaceQuestionDLG) {
    return std::make_unique<TScriptReplaceQuestionDLG>(nullptr, QStringLiteral("Compared"));
}
