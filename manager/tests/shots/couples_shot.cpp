// The net-change and deferred-action frames alone, on the demo's couples with rows as the server
// writes them, and the couple-selection dialog in both of its modes.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include "CouplePairRows.h"
#include "DLGClassCompInstCouple.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMDeferredAction.h"
#include "FRMNetChange.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"

namespace {

struct CouplesConfig {
    CouplesConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        managertest::AddCouplePairRows(repository);
        // The orders shown the other way round, so that the dialog draws both arrows.
        repository.Run(u"UPDATE ORV_CLASSCOUPLE SET DIRECTION = 2 WHERE CLASSCOUPLEID = 2");
    }
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

// The frame in instance-couple mode, for the demo's instance couple: the lines of both class couples.
template <class Frame>
orvtest::TourWindow Alone(const QString& title, bool editMode) {
    auto kept = std::make_shared<CouplesConfig>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(title);
    panel->resize(720, 220);
    new QVBoxLayout(panel.get());
    panel->layout()->setContentsMargins(0, 0, 0, 0);
    auto* frame = new Frame(panel.get(), panel.get(), kept->config);
    panel->layout()->addWidget(frame);
    frame->SetMode(Frame::kInstanceCoupleMode);
    frame->LoadCouple(1);
    if (editMode) {
        QTest::keyClick(frame->StringGrid, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    }
    return orvtest::TourWindow(std::move(panel), kept);
}

orvtest::TourWindow Selection(int mode) {
    auto kept = std::make_shared<CouplesConfig>();
    auto dialog = std::make_unique<TClassCompInstCoupleDLG>(nullptr, kept->repository.Connection());
    dialog->SetSelection(mode, 1);
    return orvtest::TourWindow(std::move(dialog), kept);
}

}  // namespace

ORV_TOUR_WINDOW(TNetChangeFRM) { return Alone<TNetChangeFRM>(QStringLiteral("ShopSource - ShopTarget"), false); }

ORV_TOUR_WINDOW(TDeferredActionFRM) {
    return Alone<TDeferredActionFRM>(QStringLiteral("ShopSource - ShopTarget"), false);
}

ORV_TOUR_WINDOW_STATE(TDeferredActionFRM, EditMode) {
    return Alone<TDeferredActionFRM>(QStringLiteral("ShopSource - ShopTarget"), true);
}

ORV_TOUR_DEFINE_(TClassCompInstCoupleDLG_0, "TClassCompInstCoupleDLG-0") {
    return Selection(TClassCompInstCoupleDLG::kClassCouples);
}

ORV_TOUR_DEFINE_(TClassCompInstCoupleDLG_1, "TClassCompInstCoupleDLG-1") {
    return Selection(TClassCompInstCoupleDLG::kInstanceCouples);
}
