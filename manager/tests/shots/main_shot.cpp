// The main window over a log like the demo's after two runs of DemoShop: its layouts and its views,
// with the details pane and the record count.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableView>
#include <QTest>

#include "DMMain.h"
#include "DMSequence.h"
#include "Eventually.h"
#include "FRMMain.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTJobLogGrid.h"

namespace {

using managertest::Db;

// Two runs of DemoShop: the first's customers with warnings (type 10) and their summary, the second
// clean.
void FillDemoLog(managertest::ManagerTestRepository& repository) {
    repository.Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (1, 'DemoShop')");
    // Run 1 carries status 2 and error category 0, run 2 status 0 and no category. The action and
    // transaction rows below repeat this pairing: a row without a warning has NULL as its
    // category.
    repository.Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTATUS, ERRORCATEGORY, JOBSTART, JOBEND, PROFILENAME, USERID, "
                   u"JOBEXECSTATUS, NOTE) VALUES "
                   u"(1, 2, 0, '2024-03-05 09:12:04', '2024-03-05 09:12:09', 'DemoShop', 'administrator', 2, "
                   u"'Profile DemoShop ended: 240 saved, 3 warnings.'), "
                   u"(2, 0, NULL, '2024-03-05 11:40:31', '2024-03-05 11:40:35', 'DemoShop', 'administrator', 2, "
                   u"'Profile DemoShop ended: 240 saved.')");
    // Each run gets two actions whose ids start with the run's digit: 10 and 11 for run 1, 20 and
    // 21 for run 2. The transactions refer to these ids, so the two must change together.
    for (int job = 1; job <= 2; ++job) {
        const std::u16string j = job == 1 ? u"1" : u"2";
        const std::u16string customers = job == 1 ? u"10" : u"20";
        const std::u16string orders = job == 1 ? u"11" : u"21";
        // The conditional text fills two columns at once, JOBSTATUS and ERRORCATEGORY. Only the
        // customers' action of run 1 gets the warning pair; its orders' action stays at 0 and
        // NULL.
        repository.Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ERRORCATEGORY, JOBACTIONSTART, "
                       u"JOBACTIONEND, COMPINSTSRCNAME, CLASSSRCNAME, COMPINSTDSTNAME, CLASSDSTNAME, NAME, ACTIONTYPE, "
                       u"NOTE) VALUES (" + customers + u", " + j + u", " + (job == 1 ? u"2, 0" : u"0, NULL") +
                       u", '2024-03-05 09:12:05', '2024-03-05 09:12:06', 'OleDB.ShopSource', 'CUSTOMERS', "
                       u"'OleDB.ShopTarget', 'CUSTOMERS', 'Customers', 3, '40 customers read, 40 written.'), (" +
                       orders + u", " + j + u", 0, NULL, '2024-03-05 09:12:06', '2024-03-05 09:12:09', 'OleDB.ShopSource', "
                       u"'ORDERS', 'OleDB.ShopTarget', 'ORDERS', 'Orders', 3, '200 orders read, 200 written.')");
    }
    // The second column ties each row to its action: 100 to 103 belong to action 10, 104 and 105
    // to action 11, 200 to action 20 and 201 to action 21. Action 10 thus shows three warnings and
    // one summary, which matches the "3 warnings" in the notes.
    repository.Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, ERRORCATEGORY, TRANSDATE, "
                   u"TRANSACTYPE, SOURCE, TARGET, NOTE) VALUES "
                   u"(100, 10, 2, 0, '2024-03-05 09:12:05', 10, 'CUSTOMERID=17', NULL, "
                   u"'Customer 17 has no e-mail address.'), "
                   u"(101, 10, 2, 0, '2024-03-05 09:12:05', 10, 'CUSTOMERID=23', NULL, "
                   u"'Customer 23 has no e-mail address.'), "
                   u"(102, 10, 2, 0, '2024-03-05 09:12:06', 10, 'CUSTOMERID=31', NULL, "
                   u"'Customer 31 has no e-mail address.'), "
                   u"(103, 10, 0, NULL, '2024-03-05 09:12:06', 3, NULL, NULL, '40 read, 40 written, 3 warnings.'), "
                   u"(104, 11, 0, NULL, '2024-03-05 09:12:07', 1, 'ORDERID=4711', 'ORDERID=4711\tTOTAL=129.90', "
                   u"'Order 4711 inserted.'), "
                   u"(105, 11, 0, NULL, '2024-03-05 09:12:08', 2, 'ORDERID=4712', 'ORDERID=4712\tTOTAL=18.40', "
                   u"'Order 4712 updated.'), "
                   u"(200, 20, 0, NULL, '2024-03-05 11:40:32', 3, NULL, NULL, '40 read, 40 written.'), "
                   u"(201, 21, 0, NULL, '2024-03-05 11:40:34', 3, NULL, NULL, '200 read, 200 written.')");
}

// The stores are cleared once the members exist and again before they go. The sequence is built
// from the connection and the dialect, so it has to stay declared after both.
struct Kept {
    Kept() { managertest::ClearStores(); }
    ~Kept() { managertest::ClearStores(); }
    managertest::ManagerTestRepository repository{Db::SQLite};
    ORVManagerDialect dialect{ProviderKind::SQLite};
    TSequenceDM sequence{repository.Connection(), dialect, [](int32_t) {}};
};

// Builds the window over a filled log, waits for the grids to load and, for view 3 alone, walks
// down from a run to its action. The repository and the sequence live in kept, which travels with
// the window; otherwise they would be gone on return.
orvtest::TourWindow MainWindow(int layout, int view) {
    auto kept = std::make_shared<Kept>();
    FillDemoLog(kept->repository);
    auto main = std::make_unique<TMainFRM>(kept->repository.Connection(), ProviderKind::SQLite,
                                           QStringLiteral("Demo"), kept->sequence);
    // Copied into the opener, which the window may still call when this function has returned.
    const std::u16string connectionString = kept->repository.ConnectionString();
    main->SetRepositoryOpener(
        [connectionString] { return managertest::ManagerTestRepository::ConnectTo(connectionString); });
    main->SetAccessLevel(1);
    main->OpenMonitor();
    main->SetLayout(layout);
    main->SetViewFlags(view);
    // True once all three grid models are idle and the record count is written. Events are
    // processed on each call, since results that arrive through the event loop would otherwise
    // never reach the models.
    const auto settled = [&] {
        QCoreApplication::processEvents();
        for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
            if (!main->GridPanel(grid)->Model->Idle()) {
                return false;
            }
        }
        return main->RecordCountText().contains(QStringLiteral("found"));
    };
    Within(30, settled);
    // The first run's customers and their summary, as a user picks them.
    if (view == 3) {
        // Rows count from 0, so this is the second line. The wait after it lets the action grid
        // refill for the chosen run before a row is picked there.
        main->GridPanel(JobLogGrid::Job)->View->selectRow(1);
        Within(30, settled);
        main->GridPanel(JobLogGrid::JobAction)->View->selectRow(1);
        Within(30, settled);
    }
    main->GridPanel(JobLogGrid::Transaction)->View->setFocus();
    QCoreApplication::processEvents();
    // The window leaves its typed pointer and is owned as a QWidget, whose virtual destructor
    // still destroys the whole TMainFRM.
    return orvtest::TourWindow(std::unique_ptr<QWidget>(main.release()), kept);
}

}  // namespace

ORV_TOUR_WINDOW(TMainFRM) { return MainWindow(0, 3); }
ORV_TOUR_WINDOW_STATE(TMainFRM, vertical) { return MainWindow(1, 3); }
ORV_TOUR_WINDOW_STATE(TMainFRM, view0) { return MainWindow(0, 0); }
ORV_TOUR_WINDOW_STATE(TMainFRM, view1) { return MainWindow(0, 1); }
ORV_TOUR_WINDOW_STATE(TMainFRM, view2) { return MainWindow(1, 2); }
