// The configurator's windows.
#include <gtest/gtest.h>

#include <QPushButton>

#include "ConfigTree.h"
#include "DLGDetailError.h"
#include "FRMConfigMain.h"
#include "LoginTestSupport.h"
#include "DLGFilter.h"
#include "DMFilter.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMDetailGrid.h"
#include "FRMDetailHeader.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTDetailFrames.h"
#include "UNTLanguage.h"

namespace {

// Shared by both pictures of this dialog, which differ only in whether the details are unfolded.
std::unique_ptr<TDetailErrorDLG> DetailError() {
    auto dialog = std::make_unique<TDetailErrorDLG>();
    // Text 2155 is put into the placeholder of text 2027, so the message follows the current
    // language.
    dialog->SetMessage(FormatLanguageString(2027, {GetLanguageString(2155)}));
    dialog->SetDetails({QStringLiteral("DemoShop   Export   "), QStringLiteral("Nightly   Archive   ")});
    return dialog;
}

// An SQLite repository with the demo's configuration and the configurator's data module over it.
struct DemoConfig {
    DemoConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        // Written before Open, so that the profile query already reads the note.
        repository.Run(u"UPDATE ORV_PROFILE SET NOTE = ? WHERE PROFILEID = 1",
                       {std::u16string(u"Customers before orders, then the totals are checked.")});
        config.Open();
    }
    // The first member, as the sequence and the data module below are built from its connection.
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

}  // namespace

// DemoShop in the bare header that the editors of named objects start from.
ORV_TOUR_WINDOW(TDetailHeaderFRM) {
    auto kept = std::make_shared<DemoConfig>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("DemoShop"));
    panel->resize(520, 300);
    // Made directly and not through GetDetailFrame, to get the header class itself. The panel is
    // its parent and so frees it.
    auto* frame = new TDetailHeaderFRM(panel.get(), kept->config, TConfigDM::kProfile, panel.get(), nullptr);
    frame->LoadDetail(1);
    return orvtest::TourWindow(std::move(panel), kept);
}

ORV_TOUR_WINDOW(TDetailErrorDLG) { return DetailError(); }

ORV_TOUR_WINDOW_STATE(TDetailErrorDLG, details) {
    auto dialog = DetailError();
    // click() runs the button's handler just as a user's click would, though the dialog is not on
    // screen yet. It does nothing on a disabled button.
    dialog->ButtonDetails->click();
    return dialog;
}

// The demo's profiles with a few more, as a new user sees them: all shown.
ORV_TOUR_WINDOW(TFilterDLG) {
    auto kept = std::make_shared<DemoConfig>();
    // The demo's own profile has id 1, so the new ones start at 2. The fixture has already opened
    // its datasets, but no second Open is needed: the dialog gets the connection and the SQL for
    // the profiles, not the data module.
    kept->repository.Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'Nightly'), (3, 'Weekly Archive'), "
                         u"(4, 'Month End')");
    auto dialog = std::make_unique<TFilterDLG>(kept->repository.Connection(), kFilterProfile,
                                               kept->repository.Dialect().ConfigProfiles());
    return orvtest::TourWindow(std::move(dialog), kept);
}

// The "Profiles" list.
ORV_TOUR_WINDOW(TDetailGridFRM) {
    auto kept = std::make_shared<DemoConfig>();
    kept->repository.Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE, LOGLEVELTYPE, OPTIMIZEPROCESS) VALUES "
                         u"(2, 'Nightly', 'Every night at two', 2, 0), (3, 'Month End', NULL, 2, 0)");
    // The fixture opened the datasets before the two rows were inserted. Without this second Open
    // the grid, which shows QRYProfile, would list only the profiles the demo brought.
    kept->config.Open();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("Profiles"));
    panel->resize(640, 260);
    auto* grid = new TDetailGridFRM(panel.get(), kept->config, 5, panel.get(), nullptr);
    grid->SetDataset(kept->config.QRYProfile);
    return orvtest::TourWindow(std::move(panel), kept);
}

// The demo's configuration with DemoShop selected.
ORV_TOUR_WINDOW(TConfigMainFRM) {
    // Cleared before the window is built, so that it does not start from what an earlier picture
    // left in the stores.
    managertest::ClearStores();
    auto kept = std::make_shared<DemoConfig>();
    // Done before the window is made, since it is given this same sequence.
    kept->sequence.EnsureSchemaParams();
    auto window = std::make_unique<TConfigMainFRM>(kept->repository.Connection(), kept->repository.Provider(),
                                                   QStringLiteral("Local"), kept->sequence, 1);
    // The selection goes to the profile, on to a script and back. The picture thus shows DemoShop
    // after the detail side has changed between two kinds of node, not just after its first load.
    window->SelectNode(TConfigDM::kProfile, 1);
    window->SelectNode(TConfigDM::kSpecificScript, 1);
    window->SelectNode(TConfigDM::kProfile, 1);
    return orvtest::TourWindow(std::move(window), kept);
}
