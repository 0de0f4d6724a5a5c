// The windows of a run: the execution dialog, the question before a run and the output window.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "DLGConfirmExecute.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMSequence.h"
#include "DemoRepository.h"
#include "FRMMain.h"
#include "ScreenshotTour.h"

namespace {

// The demo's repository behind a main window that has not started a server.
struct DemoMain {
    managertest::DemoRepository demo{managertest::Db::SQLite};
    orvado::Connection connection = demo.Connect();
    ORVManagerDialect dialect{ProviderKind::SQLite};
    TSequenceDM sequence{connection, dialect, [](int32_t) {}};
    TMainFRM main{connection, ProviderKind::SQLite, QStringLiteral("Demo"), sequence};
};

}  // namespace

// DemoShop selected, its instances checked.
ORV_TOUR_WINDOW(TServerExecutionDLG) {
    auto kept = std::make_shared<DemoMain>();
    auto dialog = std::make_unique<TServerExecutionDLG>(kept->main);
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    return orvtest::TourWindow(std::unique_ptr<QWidget>(dialog.release()), kept);
}

ORV_TOUR_WINDOW(TConfirmExecuteDLG) {
    return orvtest::TourWindow(std::make_unique<TConfirmExecuteDLG>(QStringLiteral("DemoShop")));
}

// After a run: the main thread's tab with a warning and an error line, the slave's tab beside it.
ORV_TOUR_WINDOW(TServerOutputDLG) {
    auto output = std::make_unique<TServerOutputDLG>(nullptr);
    output->resize(640, 360);
    output->AddOutput(0, 0, QStringLiteral("Profile DemoShop started.\r\n"));
    output->AddOutput(0, 0, QStringLiteral("Action 1: ShopSource -> ShopTarget, 200 objects read.\r\n"));
    output->AddOutput(0, 1, QStringLiteral("Warning: customer 17 has no e-mail address.\r\n"));
    output->AddOutput(0, 2, QStringLiteral("Error: order 4711 refers to the unknown customer 99.\r\n"));
    output->AddOutput(0, 0, QStringLiteral("Profile DemoShop ended: 199 saved, 1 error.\r\n"));
    output->AddOutput(5, 0, QStringLiteral("Saving 199 orders in 2 batches.\r\n"));
    output->SetTabCaption(0, QStringLiteral("Main"));
    output->SetTabCaption(5, QStringLiteral("OleDB.ShopTarget"));
    return orvtest::TourWindow(std::move(output));
}
