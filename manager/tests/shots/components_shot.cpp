// The component instance frame on the demo's ShopSource, as loaded and with the SQL Server provider
// chosen.
#include <gtest/gtest.h>

#include <QComboBox>

#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMCompTypeInst.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTDetailFrames.h"

namespace {

struct DemoConfig {
    DemoConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        config.Open();
        config.OpenInstances(1);
    }
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

orvtest::TourWindow ShopSource(const QString& provider) {
    auto kept = std::make_shared<DemoConfig>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("ShopSource"));
    panel->resize(560, 720);
    auto* frame = qobject_cast<TCompTypeInstFRM*>(
        GetDetailFrame({panel.get(), kept->config, TConfigDM::kCompInstance, panel.get(), nullptr}));
    frame->LoadDetail(1);
    if (!provider.isEmpty()) {
        auto* combo = qobject_cast<QComboBox*>(frame->FindProperty(QStringLiteral("Provider"))->Control);
        combo->setCurrentIndex(combo->findText(provider));
    }
    return orvtest::TourWindow(std::move(panel), kept);
}

}  // namespace

ORV_TOUR_WINDOW(TCompTypeInstFRM) { return ShopSource(QString()); }
ORV_TOUR_WINDOW_STATE(TCompTypeInstFRM, SQLServer) { return ShopSource(QStringLiteral("SQLServer")); }
