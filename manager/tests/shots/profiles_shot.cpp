// The profile editor on each of its pages and option panels, the question before changed action
// options are written, and the profile-group editor.
#include <gtest/gtest.h>

#include <QFile>
#include <QTabWidget>
#include <QTreeWidget>

#include "DLGConfirmProfileChanged.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMProfile.h"
#include "FRMProfileActionDetail.h"
#include "FRMProfileGroup.h"
#include "FRMProfileGroupDetail.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTDetailFrames.h"

namespace {

// The demo's configuration with a service action of the source's type and the group Nightly.
struct ProfilesConfig {
    // The rows are written before the configuration is opened at the end, so that opening finds
    // them all.
    ProfilesConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        // Action 4 of profile 1, at rank 4: the line that the service window asks for with
        // ProfileOnLine(4).
        repository.Run(u"INSERT INTO ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) VALUES (4, 1, 4, 2, 0)");
        repository.Run(u"INSERT INTO ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) "
                       u"VALUES (4, 1, 1, 'Refresh', 2)");
        repository.Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, NOTE, EXECFLOWTYPE) "
                       u"VALUES (1, 'Nightly', 'The shop, every night', 1)");
        // Makes DemoShop, profile 1, the one member of group 1; this is the child that appears
        // when Nightly is expanded.
        repository.Run(u"INSERT INTO ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFILEID, RANK) VALUES (1, 1, 1)");
        QFile checkTotals(QStringLiteral(ORV_DEMO_SCRIPTS "/Specific/CheckTotals.vbs"));
        checkTotals.open(QIODevice::ReadOnly);
        // The script is bound as a parameter, so quotes and line breaks in it need no escaping in
        // the statement.
        repository.Run(u"UPDATE ORV_SCRIPT SET TEXT = :TEXT WHERE NAME = 'CheckTotals'",
                       {orvado::Value(QString::fromUtf8(checkTotals.readAll()).toStdU16String())});
        config.Open();
    }
    managertest::ManagerTestRepository repository;
    // Both this and the configuration are built from the members above them, so the order of
    // declaration matters.
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

// Creates the frame for the kind inside a panel, loads record 1 and only then runs show, which can
// therefore rely on loaded data. Record 1 is DemoShop among the profiles and Nightly among the
// groups.
orvtest::TourWindow Docked(int kind, const QString& title, const std::function<void(TDetailMasterFRM&)>& show) {
    auto kept = std::make_shared<ProfilesConfig>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(title);
    panel->resize(900, 620);
    TDetailMasterFRM* frame = GetDetailFrame({panel.get(), kept->config, kind, panel.get(), nullptr});
    frame->LoadDetail(1);
    show(*frame);
    return orvtest::TourWindow(std::move(panel), kept);
}

// The cast holds because the frame was requested for kProfile. The line is made current first,
// since ShowLineOptions takes no line of its own. The lambda runs before Docked returns.
orvtest::TourWindow ProfileOnLine(int line) {
    return Docked(TConfigDM::kProfile, QStringLiteral("DemoShop"), [line](TDetailMasterFRM& frame) {
        auto& actions = *static_cast<TProfileFRM&>(frame).ActionDetailFrame;
        actions.SetCurrentLine(line);
        actions.ShowLineOptions();
    });
}

}  // namespace

ORV_TOUR_DEFINE_(TProfileFRM_Action_Transfer, "TProfileFRM-Action-Transfer") { return ProfileOnLine(1); }

ORV_TOUR_DEFINE_(TProfileFRM_Action_Script, "TProfileFRM-Action-Script") { return ProfileOnLine(3); }

ORV_TOUR_DEFINE_(TProfileFRM_Action_Service, "TProfileFRM-Action-Service") { return ProfileOnLine(4); }

ORV_TOUR_DEFINE_(TProfileFRM_ComponentInstance, "TProfileFRM-ComponentInstance") {
    // Page indexes count from 0, so this turns to the second page.
    return Docked(TConfigDM::kProfile, QStringLiteral("DemoShop"),
                  [](TDetailMasterFRM& frame) { static_cast<TProfileFRM&>(frame).PageControl1->setCurrentIndex(1); });
}

ORV_TOUR_DEFINE_(TProfileFRM_Script, "TProfileFRM-Script") {
    return Docked(TConfigDM::kProfile, QStringLiteral("DemoShop"),
                  [](TDetailMasterFRM& frame) { static_cast<TProfileFRM&>(frame).ShowActionScript(3, TActionInfo::kScript); });
}

ORV_TOUR_WINDOW(TConfirmProfileChangedDLG) {
    return std::make_unique<TConfirmProfileChangedDLG>();
}

ORV_TOUR_WINDOW(TProfileGroupFRM) {
    // Nightly opened: its members are made at that moment.
    return Docked(TConfigDM::kProfileGroup, QStringLiteral("Nightly"), [](TDetailMasterFRM& frame) {
        QTreeWidget& tree = *static_cast<TProfileGroupFRM&>(frame).MembersFrame->TreeView;
        // Without the recursive flag only top-level items are searched, so the group has to stand
        // at the root under exactly this name. With no match value(0) is null, and there would be
        // nothing to expand.
        tree.findItems(QStringLiteral("Nightly"), Qt::MatchExactly).value(0)->setExpanded(true);
    });
}
