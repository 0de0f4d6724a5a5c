// The type couple editor on each of its pages, and the question before a class couple's direction
// changes.
#include <gtest/gtest.h>

#include <QTabWidget>

#include "CouplePairRows.h"
#include "DLGConfirmDirection.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMCompTypeCouple.h"
#include "DemoRepository.h"
#include "FRMDetailMaster.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTDetailFrames.h"
#include "UNTInitString.h"
#include "UNTLoginValues.h"
#include "UNTServerLib.h"

namespace {

// The demo's configuration with net-change values and deferred actions as the server leaves them, a
// mapping script and a property of the type couple.
struct CouplesConfig {
    // All rows are written before config.Open, so the datasets read them at once. The demo comes
    // first, because the later statements refer to its type couple 1 and class couple 1.
    CouplesConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        managertest::AddCouplePairRows(repository);
        repository.Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE) VALUES (1, "
                       u"'ORV_COMPTYPECOUPLE', 1, 'MATCHING', 'ID')");
        // char(13) || char(10) puts a line break into the text, which makes a script of three
        // lines. These are SQLite functions, so the statement fits the provider chosen above.
        repository.Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, SCRIPTLANGUAGEID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) VALUES "
                       u"(2, 0, 'CUSTOMERS-CUSTOMERS :OleDB-OleDB', 3, 1, 'Function OnBeforeSave(src, tgt, isNew)' || char(13) "
                       u"|| char(10) || '    tgt.NAME = UCase(src.NAME)' || char(13) || char(10) || 'End Function')");
        // Needs the script with id 2 from the statement before. The doubled quotes are SQL
        // escapes: the stored filter reads SEGMENT = 'key'.
        repository.Run(u"UPDATE ORV_CLASSCOUPLE SET SCRIPTID = 2, FILTERSRC = 'SEGMENT = ''key''' WHERE CLASSCOUPLEID = 1");
        config.Open();
    }
    // Must come before sequence and config, which are built from it.
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

// The page picks the outer tab, and detailsPage the inner tab of page 0 or page 1. Couple(0, 3)
// opens the fourth inner tab of the first page. Any other page ignores detailsPage. No host is
// passed, so these pictures run without a server.
orvtest::TourWindow Couple(int page, int detailsPage) {
    auto kept = std::make_shared<CouplesConfig>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("OleDB - OleDB"));
    panel->resize(980, 720);
    auto* frame = static_cast<TCompTypeCoupleFRM*>(
        GetDetailFrame({panel.get(), kept->config, TConfigDM::kCompTypeCouple, panel.get(), nullptr}));
    // Puts the query on the couple before the frame loads it; the id here and in LoadDetail must
    // be the same.
    kept->config.QRYCompTypeCouple.locate(u"COMPTYPECOUPLEID", orvado::Value(1));
    frame->LoadDetail(1);
    frame->PageControl->setCurrentIndex(page);
    if (page == 0) {
        frame->PageControlDetails->setCurrentIndex(detailsPage);
    } else if (page == 1) {
        frame->PageControlInstance->setCurrentIndex(detailsPage);
    }
    return orvtest::TourWindow(std::move(panel), kept);
}

// The shop demo with the manager's server, whose meta information fills the class and field trees.
struct ServedDemo : TDetailHost {
    // The members are set up in the order they are declared, and each needs those before it. The
    // comma expression stores the global login values before the connection is made, and the
    // server's init string is built from these values later in the same list. Moving connection
    // below server would build that string too early.
    ServedDemo()
        : demo(managertest::Db::SQLite),
          connection((LoginValues() = MakeLoginValues(demo.Provider(), demo.UserConnectionString()), demo.Connect())),
          dialect(demo.Provider()),
          sequence(connection, dialect, [](int32_t) {}),
          config(connection, demo.Provider(), sequence, 1),
          server(connection, QString(), BuildInitString(LoginValues()), QStringList()) {
        // The server is started before the datasets open and before a frame can ask for it through
        // ServerManager().
        server.InitServer();
        config.Open();
    }
    // The login values are global, so they are cleared for the pictures that follow. For the same
    // reason two of these objects should not live at once: the first to go would clear the values
    // of the other.
    ~ServedDemo() override { ClearLoginValues(); }
    // This and the next three calls are what a frame asks of the configurator around it. The panel
    // has no tree, so they do nothing.
    void RebuildTree() override {}
    void ClearMetaInformation() override {}
    void SetSelectedCaption(const QString&) override {}
    void DeleteSelectedNode() override {}
    // The interface wants a changeable server from a const method, hence the cast. The host keeps
    // ownership of it.
    TServerManager* ServerManager() const override { return const_cast<TServerManager*>(&server); }

    managertest::DemoRepository demo;
    orvado::Connection connection;
    ORVManagerDialect dialect;
    TSequenceDM sequence;
    TConfigDM config;
    TServerManager server;
};

}  // namespace

// The customers' field mapping, the trees read from the server.
ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_ClassCouple, "TCompTypeCoupleFRM-ClassCouple") {
    auto kept = std::make_shared<ServedDemo>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("OleDB - OleDB"));
    panel->resize(980, 720);
    // Unlike in Couple, the last argument is the host, through which the frame reaches the server.
    // The host is in kept, which goes along with the panel and so outlives this function.
    auto* frame = static_cast<TCompTypeCoupleFRM*>(
        GetDetailFrame({panel.get(), kept->config, TConfigDM::kCompTypeCouple, panel.get(), kept.get()}));
    kept->config.QRYCompTypeCouple.locate(u"COMPTYPECOUPLEID", orvado::Value(1));
    // No tab is chosen afterwards, so the editor is shown on the page it opens with.
    frame->LoadDetail(1);
    return orvtest::TourWindow(std::move(panel), kept);
}

ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_Details, "TCompTypeCoupleFRM-Details") { return Couple(0, 1); }

ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_Scripts, "TCompTypeCoupleFRM-Scripts") { return Couple(0, 2); }

ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_NetChange, "TCompTypeCoupleFRM-NetChange") { return Couple(0, 3); }

ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_DeferredActions, "TCompTypeCoupleFRM-DeferredActions") { return Couple(0, 4); }

// The only picture of page 1, here with its third inner tab.
ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_ComponentInstance, "TCompTypeCoupleFRM-ComponentInstance") {
    return Couple(1, 2);
}

// Page 2 has no inner tabs to set, so the 0 has no effect.
ORV_TOUR_DEFINE_(TCompTypeCoupleFRM_Properties, "TCompTypeCoupleFRM-Properties") { return Couple(2, 0); }

ORV_TOUR_WINDOW(TConfirmDirectionDLG) {
    return std::make_unique<TConfirmDirectionDLG>();
}
