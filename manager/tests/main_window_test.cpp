// The main window's job monitor as a user drives it, offscreen, on SQLite and PostgreSQL repositories
// over a small job log: the three grids with their masters and details, the details pane, title
// clicks, filters from entries, date and lists, views and layouts, refresh, deletion, the keys of
// the menus, and the settings kept from one window to the next.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "DMMain.h"
#include "DLGFind.h"
#include "DMSequence.h"
#include "Eventually.h"
#include "FRMConfigMain.h"
#include "FRMMain.h"
#include "JobLogFixture.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ORVCheckList.h"
#include "ORVColumnChooser.h"
#include "ScriptedPrompt.h"
#include "UNTJobLogGrid.h"
#include "UNTJobLogTexts.h"
#include "UNTLanguage.h"
#include "UNTMainSettings.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"

#include <set>

namespace {

using managertest::Db;
using managertest::OnRepository;
using orvado::Value;

// Whether the entry shows the picture: the running state's play or stop.
bool Shows(const QAction& entry, MonitorTool tool) {
    // Both pictures are brought to one image format first, so the comparison depends on the pixels
    // and not on how each picture is held.
    const auto image = [](const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); };
    return image(entry.icon().pixmap(16, 16)) == image(MonitorToolPixmap(tool));
}

// The connection string is copied into the function, so the opener does not depend on the
// repository object, and each call connects anew.
RepositoryOpener OpenerOf(const managertest::ManagerTestRepository& repository) {
    const std::u16string connectionString = repository.ConnectionString();
    return [connectionString] { return managertest::ManagerTestRepository::ConnectTo(connectionString); };
}

// A main window over the fixture's log, as after the start without a server.
class MainWindowOnRepository : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        // Cleared before the option below is saved, since clearing afterwards would take it away
        // again.
        managertest::ClearStores();
        // The windows here close without the exit question, which has a test of its own.
        SaveOption(kOptionAskOnExit, false);
        managertest::Fill(*repository, log);
        // The profile list reads the profiles.
        repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (1, 'Sales'), (2, 'O''Brien'), "
                        u"(3, 'Sales order by region')");
        // The sequence module is built on the dialect, so the dialect has to exist first.
        dialect = std::make_unique<ORVManagerDialect>(repository->Provider());
        sequence = std::make_unique<TSequenceDM>(repository->Connection(), *dialect, [](int32_t) {});
    }
    void TearDown() override {
        // The window works on the sequence module and on the repository's connection, so it goes
        // first and the repository last. The stores are cleared after the window, because a window
        // leaves its settings there.
        main.reset();
        sequence.reset();
        managertest::ClearStores();
        OnRepository::TearDown();
    }

    // Opens with full rights unless told otherwise. The opener and the level are set before the
    // monitor opens. The call comes back once the window is active, which keys and focus need, and
    // once the grids have read their rows.
    TMainFRM& Open(int32_t level = 1) {
        main = std::make_unique<TMainFRM>(repository->Connection(), repository->Provider(), QStringLiteral("Local"),
                                          *sequence);
        main->SetRepositoryOpener(OpenerOf(*repository));
        main->SetAccessLevel(level);
        main->OpenMonitor();
        main->show();
        main->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
        EXPECT_TRUE(Settled());
        return *main;
    }

    // Every grid read what it had to and the current rows' details followed.
    bool Settled() {
        // All three grids must be idle in the same pass, because a new current row in a master
        // makes the grids below it read again. Events are processed before each look, as one still
        // waiting could start another reading.
        return Within(60, [&] {
            QCoreApplication::processEvents();
            for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
                if (!Model(grid).Idle()) {
                    return false;
                }
            }
            return true;
        });
    }

    TJobLogModel& Model(JobLogGrid grid) const { return *main->GridPanel(grid)->Model; }
    QTableView* View(JobLogGrid grid) const { return main->GridPanel(grid)->View; }

    // The keys of the grid's rows as it shows them.
    std::vector<int64_t> Keys(JobLogGrid grid, const std::u16string& field) {
        // A missing or non-numeric cell gives -1 and is not left out, so the places in the list
        // remain the rows of the grid.
        std::vector<int64_t> keys;
        for (int row = 0; row < Model(grid).rowCount(); ++row) {
            keys.push_back(CodeOf(Model(grid).ValueAt(row, field).value_or(Value::Null())).value_or(-1));
        }
        return keys;
    }

    // -1 when the grid has no current row.
    int64_t CurrentKey(JobLogGrid grid) const {
        const std::optional<Value> key = Model(grid).CurrentKey();
        return key ? CodeOf(*key).value_or(-1) : -1;
    }

    void ClickRow(JobLogGrid grid, int row) {
        QTableView* view = View(grid);
        // The click goes to the cell's place in the viewport, as a user's would, so selection,
        // current row and the grids below change by the normal way.
        const QRect cell = view->visualRect(Model(grid).index(row, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        // An assertion in a helper ends the helper and not the test that called it.
        ASSERT_TRUE(Settled());
    }

    void ClickTitle(JobLogGrid grid, const std::u16string& field) {
        QHeaderView* header = View(grid)->horizontalHeader();
        // A field the grid does not show gives -1, for which there is no place to click.
        const int section = Model(grid).ColumnOfField(field);
        ASSERT_GE(section, 0);
        // The middle of the title, because a press near its edge would start resizing the column.
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        ASSERT_TRUE(Settled());
    }

    // Does not wait for the grids: after a key that makes them read, the test calls Settled
    // itself.
    void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    }

    const managertest::Log log;
    // Members are destroyed in reverse order, so even without TearDown the window would go before
    // the sequence module, and that before the dialect.
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TMainFRM> main;
};

TEST_P(MainWindowOnRepository, TheGridsFollowTheirMastersAndTheDetailsPaneTheCurrentRows) {
    TMainFRM& window = Open();
    // Newest first: without a sort the key orders, descending.
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3, 2, 1}));
    // The first row of each grid is the current one, so the actions below are those of job 3 and
    // the transactions those of action 15.
    EXPECT_EQ(CurrentKey(JobLogGrid::Job), 3);
    EXPECT_EQ(Keys(JobLogGrid::JobAction, u"JOBACTIONID"), (std::vector<int64_t>{15, 14}));
    // Each of these actions has four transactions in the fixture's log: 120 to 123 belong to
    // action 15, and 104 to 107, further down, to action 11.
    EXPECT_EQ(Keys(JobLogGrid::Transaction, u"TRANSACTIONID"), (std::vector<int64_t>{123, 122, 121, 120}));

    // Rows count from 0 and the newest job comes first, so row 2 is job 1.
    ClickRow(JobLogGrid::Job, 2);
    EXPECT_EQ(CurrentKey(JobLogGrid::Job), 1);
    EXPECT_EQ(Keys(JobLogGrid::JobAction, u"JOBACTIONID"), (std::vector<int64_t>{11, 10}));
    ClickRow(JobLogGrid::JobAction, 0);
    EXPECT_EQ(Keys(JobLogGrid::Transaction, u"TRANSACTIONID"), (std::vector<int64_t>{107, 106, 105, 104}));

    // Transaction 105 has type 10, which has no row: it stays, with no type picture.
    ClickRow(JobLogGrid::Transaction, 2);
    EXPECT_EQ(CurrentKey(JobLogGrid::Transaction), 105);
    TJobLogDetails* details = window.DetailsPane();
    // The click into the transaction grid has brought this page up.
    EXPECT_EQ(details->currentIndex(), TJobLogDetails::kTransactionPage);
    // Status 0 without a category, which reads as functional.
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Status")), QStringLiteral("Functional Done"));
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Profile Name")), QStringLiteral("Sales"));
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Source")),
              QStringLiteral("Shop.Other.CUSTOMERS"));
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Source Record")), QStringLiteral("src"));
    // The note whole, its line break kept; the grid shows it as one line.
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Note")), QStringLiteral("line\nnext"));
    const int note = Model(JobLogGrid::Transaction).ColumnOfField(u"NOTE");
    EXPECT_EQ(Model(JobLogGrid::Transaction).index(2, note).data().toString(), QStringLiteral("line  next"));

    // The focus alone changes the page. No row is clicked, so the job described below is still job
    // 1.
    View(JobLogGrid::Job)->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(details->currentIndex(), TJobLogDetails::kJobPage);
    EXPECT_EQ(details->Text(TJobLogDetails::kJobPage, QStringLiteral("Status")), QStringLiteral("Functional Done"));
    EXPECT_EQ(details->Text(TJobLogDetails::kJobPage, QStringLiteral("Execution Status")), QStringLiteral("Completed"));
}

TEST_P(MainWindowOnRepository, LocateRowPutsTheMastersOnTheRowsJobAndActionFirst) {
    TMainFRM& window = Open();
    // The sort by date means that the row cannot be reached by counting keys.
    ClickTitle(JobLogGrid::Transaction, u"TRANSDATE");
    // The window stands on job 3, while transaction 105 belongs to action 11 of job 1. Both
    // masters have to move before the transaction grid can list the row at all.
    ASSERT_TRUE(window.LocateRow(JobLogGrid::Transaction, 105));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(CurrentKey(JobLogGrid::Job), 1);
    EXPECT_EQ(CurrentKey(JobLogGrid::JobAction), 11);
    EXPECT_EQ(CurrentKey(JobLogGrid::Transaction), 105);
    // The model's current row and the view's marked row are kept apart, so both have to be on the
    // transaction.
    EXPECT_EQ(View(JobLogGrid::Transaction)->currentIndex().row(), Model(JobLogGrid::Transaction).CurrentRow());

    // A row the filter leaves out, and one that does not exist.
    window.Entry(QStringLiteral("FatalErrorMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    // The filter leaves job 3 alone, so the job above transaction 105 is no longer listed.
    EXPECT_FALSE(window.LocateRow(JobLogGrid::Transaction, 105));
    EXPECT_FALSE(window.LocateRow(JobLogGrid::Job, 99));
    // Two failed searches must not spoil a later one: action 14 lies under job 3, which the filter
    // still shows.
    ASSERT_TRUE(window.LocateRow(JobLogGrid::JobAction, 14));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(CurrentKey(JobLogGrid::Job), 3);
    EXPECT_EQ(CurrentKey(JobLogGrid::JobAction), 14);
}

TEST_P(MainWindowOnRepository, FindOverEveryJobsActionsStandsOnTheHitsInOtherJobs) {
    TMainFRM& window = Open();
    // Find serves the topmost grid shown: the job actions' once the job grid is hidden, when they
    // list every job's. "customers" is in the actions 10 and 11 of job 1 and 12 of job 2, none of
    // job 3, whose action the grid stood on.
    QTest::mouseClick(window.GridPanel(JobLogGrid::Job)->HideButton, Qt::LeftButton);
    ASSERT_TRUE(Settled());
    ClickRow(JobLogGrid::JobAction, 0);
    // Makes sure that the search starts on an action of job 3, so that each hit lies in another
    // job.
    ASSERT_EQ(CodeOf(Model(JobLogGrid::JobAction).ValueAt(0, u"JOBID").value_or(Value::Null())).value_or(-1), 3);
    Key(&window, Qt::Key_F, Qt::ControlModifier);
    TFindDLG* find = TFindDLG::Current();
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->Grid(), JobLogGrid::JobAction);
    QTest::keyClicks(find->EditTextToFind, QStringLiteral("customers"));
    std::set<int64_t> hits;
    // The first hit comes by Return in the edit and the other two by the button. The order of the
    // hits is left open: the set only demands three different actions after three steps.
    for (int step = 0; step < 3; ++step) {
        if (step == 0) {
            Key(find->EditTextToFind, Qt::Key_Return);
        } else {
            QTest::mouseClick(find->ButtonFindNext, Qt::LeftButton);
        }
        ASSERT_TRUE(Settled());
        const int64_t action = CurrentKey(JobLogGrid::JobAction);
        SCOPED_TRACE(action);
        hits.insert(action);
        const int row = Model(JobLogGrid::JobAction).CurrentRow();
        // The row the view marks must be the one the model stands on, or the user would see a row
        // other than the hit.
        EXPECT_EQ(View(JobLogGrid::JobAction)->currentIndex().row(), row);
        // Action 12 is the one hit of job 2; the actions 10 and 11 belong to job 1.
        EXPECT_EQ(CodeOf(Model(JobLogGrid::JobAction).ValueAt(row, u"JOBID").value_or(Value::Null())).value_or(-1),
                  action == 12 ? 2 : 1);
    }
    EXPECT_EQ(hits, (std::set<int64_t>{10, 11, 12}));
    // After the three hits the fourth step finds nothing more and reports that with string 2009.
    orvtest::Prompts().expect(UserPrompt::Kind::Information, GetLanguageString(2009));
    QTest::mouseClick(find->ButtonFindNext, Qt::LeftButton);
    // Deleted here, before TearDown takes the main window away.
    delete find;
}

TEST_P(MainWindowOnRepository, TitleClicksSortAscendingDescendingThenNotAndANoteTitleIsInert) {
    Open();
    ClickTitle(JobLogGrid::Job, u"PROFILENAME");
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{2, 1, 3}));  // O'Brien, Sales, Sales order...
    // The indicator in the title has to tell the same order as the rows, so both are checked after
    // each click.
    QHeaderView* header = View(JobLogGrid::Job)->horizontalHeader();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    ClickTitle(JobLogGrid::Job, u"PROFILENAME");
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3, 1, 2}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The third click drops the sort, and the rows fall back to the order by key, newest first.
    ClickTitle(JobLogGrid::Job, u"PROFILENAME");
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3, 2, 1}));
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_EQ(main->DM().Sort(JobLogGrid::Job).Order, 0);

    ClickTitle(JobLogGrid::Job, u"NOTE");
    // The last sorted field is remembered with order 0, and the click on NOTE changes neither the
    // field nor the order.
    EXPECT_EQ(main->DM().Sort(JobLogGrid::Job), (TGridSort{u"PROFILENAME", 0}));
    EXPECT_FALSE(header->isSortIndicatorShown());
}

TEST_P(MainWindowOnRepository, FilterEntriesDatesAndListsNarrowTheGrids) {
    TMainFRM& window = Open();
    // Fatal errors: jobs of status 4 and above.
    window.Entry(QStringLiteral("FatalErrorMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    // Job 3 is the one job of the log with such a status.
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3}));
    // The entries are switches: the second trigger takes the filter off again.
    window.Entry(QStringLiteral("FatalErrorMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.DM().Mask(), 0);

    // The categories exclude each other.
    window.Entry(QStringLiteral("TechnicalErrorMenuItem"))->trigger();
    window.Entry(QStringLiteral("FunctionalErrorMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    // Switching the functional errors on takes the technical ones out of the mask, so one category
    // remains and not the sum of both.
    EXPECT_EQ(window.DM().Mask(), kFilterFunctional);
    EXPECT_FALSE(window.Entry(QStringLiteral("TechnicalErrorMenuItem"))->isChecked());
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{1}));
    window.Entry(QStringLiteral("FunctionalErrorMenuItem"))->trigger();

    // The date: jobs that started on or after March 5.
    window.DateTimePicker->setDate(QDate(2024, 3, 5));
    QTest::mouseClick(window.DateCheckBox, Qt::LeftButton);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.DM().Mask(), kFilterDate);
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3, 2}));
    QTest::mouseClick(window.DateCheckBox, Qt::LeftButton);
    ASSERT_TRUE(Settled());

    // The profile list: Down picks the next name as a close-up does, Delete empties it.
    QComboBox* profiles = window.ProfileDBLookupComboBox;
    // Entry 0 is the empty name, which stands for no profile filter.
    EXPECT_EQ(profiles->itemText(0), QString());
    // The names are sorted and do not follow the profiles' keys: Sales has the lower key but comes
    // after O'Brien. The apostrophe also tests that such a name gets through the filter as a
    // value.
    EXPECT_EQ(profiles->itemText(1), QStringLiteral("O'Brien"));
    profiles->setFocus();
    Key(profiles, Qt::Key_Down);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(profiles->currentText(), QStringLiteral("O'Brien"));
    EXPECT_EQ(window.DM().Mask(), kFilterProfile);
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{2}));
    // Two choices directly after each other, with no wait for the grids in between. The last one
    // has to stand.
    Key(profiles, Qt::Key_Down);
    Key(profiles, Qt::Key_Up);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(profiles->currentText(), QStringLiteral("O'Brien"));
    // Delete chooses the empty entry, which takes the profile's bit out of the mask and brings all
    // three jobs back.
    Key(profiles, Qt::Key_Delete);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(profiles->currentText(), QString());
    EXPECT_EQ(window.DM().Mask(), 0);
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3, 2, 1}));
}

TEST_P(MainWindowOnRepository, ViewsHideGridsAndTheLowerGridsTakeTheJobColumns) {
    TMainFRM& window = Open();
    // Transactions alone: every transaction, with its job's and action's columns first.
    window.Entry(QStringLiteral("JobsMenuItem"))->trigger();
    window.Entry(QStringLiteral("JobActionsMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    // The flags add up: 1 for the job grid and 2 for the job-action grid. With 0 the transaction
    // grid is alone.
    EXPECT_EQ(window.ViewFlags(), 0);
    EXPECT_FALSE(window.GridPanel(JobLogGrid::Job)->isVisible());
    EXPECT_FALSE(window.GridPanel(JobLogGrid::JobAction)->isVisible());
    // The six actions of the log with four transactions each.
    EXPECT_EQ(Model(JobLogGrid::Transaction).rowCount(), 24);
    EXPECT_EQ(Model(JobLogGrid::Transaction).Columns().front(), u"JOBID");
    EXPECT_EQ(Model(JobLogGrid::Transaction).headerData(1, Qt::Horizontal).toString(), QStringLiteral("Profile Name"));
    EXPECT_GE(Model(JobLogGrid::Transaction).ColumnOfField(u"CLASSSRCNAME"), 0);

    // The profile list filters the transactions now.
    window.ProfileDBLookupComboBox->setFocus();
    Key(window.ProfileDBLookupComboBox, Qt::Key_Down);
    Key(window.ProfileDBLookupComboBox, Qt::Key_Down);  // Sales
    ASSERT_TRUE(Settled());
    // Sales is the profile of job 1, whose two actions have four transactions each.
    EXPECT_EQ(Model(JobLogGrid::Transaction).rowCount(), 8);
    Key(window.ProfileDBLookupComboBox, Qt::Key_Delete);

    // Job actions back: all of them, each telling its job.
    window.Entry(QStringLiteral("JobActionsMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.ViewFlags(), 2);
    EXPECT_EQ(Model(JobLogGrid::JobAction).rowCount(), 6);
    EXPECT_EQ(Model(JobLogGrid::JobAction).Columns().front(), u"JOBID");
    QHeaderView* actionTitles = View(JobLogGrid::JobAction)->horizontalHeader();
    // The grid has just got another set of columns, so each one is checked to be visible and wide
    // enough to read.
    for (int section = 0; section < Model(JobLogGrid::JobAction).columnCount(); ++section) {
        EXPECT_FALSE(actionTitles->isSectionHidden(section)) << section;
        EXPECT_GE(actionTitles->sectionSize(section), 30) << section;
    }
    // One pixel into the first section has to hit that same section, so column 0 lies where the
    // header says it does.
    EXPECT_EQ(actionTitles->logicalIndexAt(actionTitles->sectionViewportPosition(0) + 1), 0);
    // The job's columns have moved up to the action grid, so the transactions below do not repeat
    // them.
    EXPECT_EQ(Model(JobLogGrid::Transaction).ColumnOfField(u"JOBID"), -1);

    // The hide button of the job-action grid, then the job grid back: view 1.
    window.Entry(QStringLiteral("JobsMenuItem"))->trigger();
    ASSERT_TRUE(Settled());
    QTest::mouseClick(window.GridPanel(JobLogGrid::JobAction)->HideButton, Qt::LeftButton);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(window.ViewFlags(), 1);
    // The button and the menu entry work on the same view, so the entry has to lose its check when
    // the button hides the grid.
    EXPECT_FALSE(window.Entry(QStringLiteral("JobActionsMenuItem"))->isChecked());
    // The transactions of the current job (3): its two actions' eight.
    EXPECT_EQ(Model(JobLogGrid::Transaction).rowCount(), 8);
    EXPECT_EQ(Model(JobLogGrid::Transaction).ColumnOfField(u"JOBID"), -1);
    // With the action grid hidden the transactions carry this column themselves, while the job's
    // key stays in the job grid above.
    EXPECT_GE(Model(JobLogGrid::Transaction).ColumnOfField(u"COMPINSTSRCNAME"), 0);
}

TEST(MainWindowLayout, TheMasterSplitterGivesTheGridsTheirPercentages) {
    // The function is static, so its numbers are checked without a window or a repository.
    EXPECT_EQ(TMainFRM::MasterPercent(0, 1000, 700), 60);
    EXPECT_EQ(TMainFRM::MasterPercent(1, 1000, 600), 66);
}

TEST_P(MainWindowOnRepository, F10AndF11SwitchLayoutsAndTheirEntriesFollow) {
    TMainFRM& window = Open();
    Key(View(JobLogGrid::Job), Qt::Key_F10);
    EXPECT_EQ(window.Layout(), 1);
    EXPECT_TRUE(window.Entry(QStringLiteral("VerticalMenuItem"))->isChecked());
    // In a vertical splitter the parts lie one above the other, in a horizontal one side by side.
    EXPECT_EQ(window.findChild<QSplitter*>(QStringLiteral("MasterRzSplitter"))->orientation(), Qt::Vertical);
    Key(View(JobLogGrid::Job), Qt::Key_F11);
    EXPECT_EQ(window.Layout(), 0);
    EXPECT_TRUE(window.Entry(QStringLiteral("HorizontalMenuItem"))->isChecked());
    EXPECT_EQ(window.findChild<QSplitter*>(QStringLiteral("MasterRzSplitter"))->orientation(), Qt::Horizontal);
}

TEST_P(MainWindowOnRepository, F5AndTheTimerRefreshListsAndGridsAtTheirRows) {
    TMainFRM& window = Open();
    // Job 2 is in row 1 now and in row 2 once job 4 is listed above it. The check after F5
    // therefore proves that the key is kept and not the row number.
    ClickRow(JobLogGrid::Job, 1);
    EXPECT_EQ(CurrentKey(JobLogGrid::Job), 2);
    repository->Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTATUS, PROFILENAME, JOBEXECSTATUS) VALUES (4, 0, 'Zebra', 2)");
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (4, 'Zebra')");
    Key(View(JobLogGrid::Job), Qt::Key_F5);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{4, 3, 2, 1}));
    EXPECT_EQ(CurrentKey(JobLogGrid::Job), 2);
    // After the empty entry, O'Brien, Sales and Sales order by region, the new name is at index 4,
    // so F5 reads the profile list anew as well.
    EXPECT_EQ(window.ProfileDBLookupComboBox->findText(QStringLiteral("Zebra")), 4);

    // Half a minute, in milliseconds. The timer runs only while the entry is checked.
    EXPECT_EQ(window.RefreshTimer->interval(), 30000);
    EXPECT_FALSE(window.RefreshTimer->isActive());
    window.Entry(QStringLiteral("AutoRefreshMenuItem"))->trigger();
    EXPECT_TRUE(window.RefreshTimer->isActive());
    repository->Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTATUS, PROFILENAME, JOBEXECSTATUS) VALUES (5, 0, 'Yak', 2)");
    // One firing, soon.
    QSignalSpy fired(window.RefreshTimer, &QTimer::timeout);
    window.RefreshTimer->start(10);
    ASSERT_TRUE(fired.wait(10000));
    // Switched off after the first firing, so that further refreshes do not keep the grids busy
    // while Settled waits for them.
    window.Entry(QStringLiteral("AutoRefreshMenuItem"))->trigger();
    EXPECT_FALSE(window.RefreshTimer->isActive());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID").front(), 5);
}

TEST_P(MainWindowOnRepository, DeleteAsksAndTakesTheJobWithEverythingUnderIt) {
    Open();
    // Asks the database and not the grid, so a row that merely vanished from view would still be
    // counted.
    const auto count = [&](const char16_t* sql) { return CodeOf(repository->Scalar(sql)).value_or(-1); };
    ClickRow(JobLogGrid::Job, 2);  // job 1
    View(JobLogGrid::Job)->setFocus();
    // The answer No comes first: the question has to come before the deletion, and all three jobs
    // stay.
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, QStringLiteral("Delete job 1 with its job actions and transactions?"),
                              UserPrompt::Answer::No);
    Key(View(JobLogGrid::Job), Qt::Key_Delete);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOB"), 3);

    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, QStringLiteral("Delete job 1 with its job actions and transactions?"),
                              UserPrompt::Answer::Yes);
    Key(View(JobLogGrid::Job), Qt::Key_Delete);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOB"), 2);
    // The actions of job 1 were 10 and 11. Both levels below the job are checked, since a
    // transaction hangs on its action and not directly on the job.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOBACTION WHERE JOBID = 1"), 0);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_TRANSACTION WHERE JOBACTIONID IN (10, 11)"), 0);
    EXPECT_EQ(Keys(JobLogGrid::Job, u"JOBID"), (std::vector<int64_t>{3, 2}));

    // The question names transaction 123, so after the deletion the grids stand on job 3 and its
    // action 15.
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, QStringLiteral("Delete transaction 123?"),
                              UserPrompt::Answer::Yes);
    QTest::mouseClick(main->GridPanel(JobLogGrid::Transaction)->DeleteButton, Qt::LeftButton);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_TRANSACTION WHERE TRANSACTIONID = 123"), 0);

    // While a profile runs on this repository nothing is deleted, and nothing is asked.
    main->SetRunningState(true);
    ASSERT_TRUE(Settled());
    // An information takes the place of the question, so the key reaches the deletion but does not
    // get past the running state.
    orvtest::Prompts().expect(UserPrompt::Kind::Information, GetLanguageString(2186));
    View(JobLogGrid::Job)->setFocus();
    Key(View(JobLogGrid::Job), Qt::Key_Delete);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOB"), 2);
    // While a run goes on the execute entry turns into its stop: string 2084 takes the place of
    // 2083, and the picture changes with it.
    EXPECT_EQ(main->Entry(QStringLiteral("ExecuteMenuItem"))->text(), GetLanguageString(2084));
    EXPECT_TRUE(Shows(*main->Entry(QStringLiteral("ExecuteMenuItem")), MonitorTool::Stop));
}

// The rows under a deleted one go with it even where the schema would not take them along.
TEST_P(MainWindowOnRepository, DeletingLeavesNoOrphansOnASchemaWithoutForeignKeys) {
    // Done before the window opens. With the keys gone the database takes nothing along, so the
    // rows below have to be deleted by the window's own statements.
    managertest::WithoutJobLogForeignKeys(repository->Connection(), repository->Kind());
    Open();
    const auto count = [&](const char16_t* sql) { return CodeOf(repository->Scalar(sql)).value_or(-1); };
    ClickRow(JobLogGrid::Job, 2);  // job 1
    View(JobLogGrid::Job)->setFocus();
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, QStringLiteral("Delete job 1 with its job actions and transactions?"),
                              UserPrompt::Answer::Yes);
    Key(View(JobLogGrid::Job), Qt::Key_Delete);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOB"), 2);
    // Counts the rows whose master is missing, which the schema no longer prevents.
    EXPECT_EQ(managertest::JobLogOrphans(repository->Connection()), 0);

    // Read from the grid and not written as a number, because the question has to name whichever
    // action is current after the job is gone.
    const int64_t action = CurrentKey(JobLogGrid::JobAction);
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm,
                              QStringLiteral("Delete job action %1 with its transactions?").arg(action),
                              UserPrompt::Answer::Yes);
    QTest::mouseClick(main->GridPanel(JobLogGrid::JobAction)->DeleteButton, Qt::LeftButton);
    ASSERT_TRUE(Settled());
    // Of six actions two went with job 1 and one was deleted by itself, which leaves 3.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOBACTION"), 3);
    // Of 24 transactions, job 1 took eight and the deleted action four: 24 - 8 - 4 = 12.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_TRANSACTION"), 12);
    EXPECT_EQ(managertest::JobLogOrphans(repository->Connection()), 0);
}

TEST_P(MainWindowOnRepository, WithoutFullRightsDeletingIsRefusedAndItsKeysAreInert) {
    TMainFRM& window = Open(2);
    EXPECT_FALSE(window.GridPanel(JobLogGrid::Job)->DeleteButton->isEnabled());
    View(JobLogGrid::Job)->setFocus();
    // No box is expected for this key, because for level 2 it does not reach the deletion.
    Key(View(JobLogGrid::Job), Qt::Key_Delete);
    orvtest::Prompts().expect(UserPrompt::Kind::Error, GetLanguageString(2193));
    // The call passes by the disabled button and the inert key. The deletion checks the rights
    // itself, so it is refused with a box of its own.
    window.DeleteCurrentRow(JobLogGrid::Job);
    EXPECT_EQ(CodeOf(repository->Scalar(u"SELECT COUNT(*) FROM ORV_JOB")).value_or(-1), 3);

    // The configurator too: Ctrl+I does nothing.
    EXPECT_FALSE(window.Entry(QStringLiteral("ConfiguratorMenuItem"))->isEnabled());
    Key(View(JobLogGrid::Job), Qt::Key_I, Qt::ControlModifier);
    // A null pointer means that no configurator has been made.
    EXPECT_EQ(window.Configurator(), nullptr);
}

TEST_P(MainWindowOnRepository, TheKeysOfTheMenusActOnlyWhileTheirEntriesAreEnabled) {
    TMainFRM& window = Open();
    struct Row {
        const char* entry;
        QKeySequence key;
        bool enabled;
    };
    // Without a server the runs' entries are off.
    const std::vector<Row> rows{
        {"ExitMenuItem", QKeySequence(Qt::ALT | Qt::Key_F4), true},
        {"FindMenuItem", QKeySequence(Qt::CTRL | Qt::Key_F), true},
        {"ConfiguratorMenuItem", QKeySequence(Qt::CTRL | Qt::Key_I), true},
        {"ExecuteMenuItem", QKeySequence(Qt::CTRL | Qt::Key_E), false},
        {"OutputMenuItem", QKeySequence(Qt::CTRL | Qt::Key_O), false},
        {"ColumnSelectorMenuItem", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), true},
        {"RefreshMenuItem", QKeySequence(Qt::Key_F5), true},
        {"DetailsPanelMenuItem", QKeySequence(Qt::CTRL | Qt::Key_D), true},
        {"ShowRecordCountMenuItem", QKeySequence(Qt::Key_F6), true},
        {"VerticalMenuItem", QKeySequence(Qt::Key_F10), true},
        {"HorizontalMenuItem", QKeySequence(Qt::Key_F11), true},
        {"ImportExportMenuItem", QKeySequence(Qt::Key_F7), false},
        {"AdministrationMenuItem", QKeySequence(Qt::CTRL | Qt::Key_A), true},
        {"HelpTopicsMenuItem", QKeySequence(Qt::Key_F1), true},
        {"PurgeMenuItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), true},
    };
    for (const Row& row : rows) {
        QAction* entry = window.Entry(QString::fromLatin1(row.entry));
        ASSERT_NE(entry, nullptr) << row.entry;
        EXPECT_EQ(entry->shortcut(), row.key) << row.entry;
        EXPECT_EQ(entry->isEnabled(), row.enabled) << row.entry;
    }
    // String 2083 and the execute picture belong to the state in which nothing runs.
    EXPECT_EQ(window.Entry(QStringLiteral("ExecuteMenuItem"))->text(), GetLanguageString(2083));
    EXPECT_TRUE(Shows(*window.Entry(QStringLiteral("ExecuteMenuItem")), MonitorTool::Execute));

    // Ctrl+D hides the details pane, and its character is never typed.
    QComboBox* profiles = window.ProfileDBLookupComboBox;
    // The keys go to the list and not to a grid, so the menu's shortcut has to work from a control
    // that takes typed characters itself.
    profiles->setFocus();
    Key(profiles, Qt::Key_D, Qt::ControlModifier);
    EXPECT_FALSE(window.DetailsPane()->isVisible());
    EXPECT_FALSE(window.Entry(QStringLiteral("DetailsPanelMenuItem"))->isChecked());
    Key(profiles, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(window.DetailsPane()->isVisible());

    // F6 switches the record count off and clears its panel.
    ASSERT_TRUE(Within(30, [&] {
        QCoreApplication::processEvents();
        return window.RecordCountText() == QStringLiteral("4 transaction(s) found");
    }));
    // The four transactions are those of action 15. Switching off clears the text at once, while
    // after switching on the number takes a while to come, so the test waits for it as it did the
    // first time.
    Key(View(JobLogGrid::Job), Qt::Key_F6);
    EXPECT_EQ(window.RecordCountText(), QString());
    Key(View(JobLogGrid::Job), Qt::Key_F6);
    ASSERT_TRUE(Within(30, [&] {
        QCoreApplication::processEvents();
        return window.RecordCountText() == QStringLiteral("4 transaction(s) found");
    }));

    // Ctrl+E without a server opens nothing.
    Key(View(JobLogGrid::Job), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(window.ExecutionDialog(), nullptr);

    // Ctrl+I opens the configurator for level 1, once.
    Key(View(JobLogGrid::Job), Qt::Key_I, Qt::ControlModifier);
    ASSERT_NE(window.Configurator(), nullptr);
    TConfigMainFRM* configurator = window.Configurator();
    EXPECT_TRUE(configurator->isVisible());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Key(View(JobLogGrid::Job), Qt::Key_I, Qt::ControlModifier);
    // The same object as before: the second key makes no second configurator.
    EXPECT_EQ(window.Configurator(), configurator);
    // Exit closes the configurator, then the window.
    window.Entry(QStringLiteral("ExitMenuItem"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(Within(10, [&] {
        // An object given to deleteLater goes only when its DeferredDelete event is handled, and
        // processEvents leaves such events waiting outside a running event loop. They are
        // therefore sent here by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.Configurator() == nullptr;
    }));
}

TEST_P(MainWindowOnRepository, ClosingWhileARunOfThisManagerGoesOnIsRefused) {
    TMainFRM& window = Open();
    // Stands for a run started by this manager, without needing one.
    window.SetBusy(true);
    orvtest::Prompts().expect(UserPrompt::Kind::Information, GetLanguageString(2176));
    window.close();
    EXPECT_TRUE(window.isVisible());
    window.SetBusy(false);
    // With the run over the window closes without a box, because SetUp has switched the exit
    // question off.
    window.close();
    EXPECT_FALSE(window.isVisible());
}

TEST_P(MainWindowOnRepository, TheWindowComesBackAsItWasLeft) {
    {
        TMainFRM& window = Open();
        window.resize(1010, 720);
        window.Entry(QStringLiteral("VerticalMenuItem"))->trigger();
        window.Entry(QStringLiteral("JobsMenuItem"))->trigger();
        window.Entry(QStringLiteral("WarningMenuItem"))->trigger();
        // The date is changed without checking its box. It has to come back later although the
        // mask then holds the warning filter alone.
        window.DateTimePicker->setDate(QDate(2024, 3, 5));
        window.Entry(QStringLiteral("ShowRecordCountMenuItem"))->trigger();
        ASSERT_TRUE(Settled());
        // The job grid is hidden by now, so the sort and the column width are set on the action
        // grid, which is still shown.
        ClickTitle(JobLogGrid::JobAction, u"NAME");
        View(JobLogGrid::JobAction)->horizontalHeader()->resizeSection(
            Model(JobLogGrid::JobAction).ColumnOfField(u"NOTE"), 222);
        window.close();
        // Reset by hand, because Open builds the new window before its assignment destroys the old
        // one. The two would then exist at the same time.
        main.reset();
    }
    TMainFRM& window = Open();
    EXPECT_EQ(window.size(), QSize(1010, 720));
    EXPECT_EQ(window.Layout(), 1);
    // 2 is the action grid without the job grid, as JobsMenuItem left it.
    EXPECT_EQ(window.ViewFlags(), 2);
    EXPECT_EQ(window.DM().Mask(), kFilterWarning);
    EXPECT_TRUE(window.Entry(QStringLiteral("WarningMenuItem"))->isChecked());
    EXPECT_EQ(window.DateTimePicker->date(), QDate(2024, 3, 5));
    EXPECT_FALSE(window.Entry(QStringLiteral("ShowRecordCountMenuItem"))->isChecked());
    // One click on the title gives order 1, ascending.
    EXPECT_EQ(window.DM().Sort(JobLogGrid::JobAction), (TGridSort{u"NAME", 1}));
    EXPECT_EQ(View(JobLogGrid::JobAction)->horizontalHeader()->sectionSize(
                  Model(JobLogGrid::JobAction).ColumnOfField(u"NOTE")),
              222);
}

TEST_P(MainWindowOnRepository, TheColumnChoiceOverTheThreeGridsIsRestoredAfterReopening) {
    // The fields each grid shows, in their order.
    const auto shown = [this](JobLogGrid grid) {
        // Goes through the columns by their place on the screen and translates each to its index
        // in the model. A moved column keeps that index, so counting by index would not show the
        // new order.
        QStringList fields;
        const QHeaderView* header = View(grid)->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (!header->isSectionHidden(column)) {
                fields << TORVColumnChooserDialog::FieldOfColumn(View(grid), column);
            }
        }
        return fields;
    };
    QStringList chosen;
    {
        TMainFRM& window = Open();
        ASSERT_TRUE(Settled());
        const QStringList before = shown(JobLogGrid::Job);
        // The dialog below works on the second and the third column, so there have to be three.
        ASSERT_GE(before.size(), 3);
        // The dialog opens while the key below is being handled, so what happens in it has to be
        // scripted beforehand.
        orvtest::Prompts().expectDialog("TORVDBGridChooserForm", [](QDialog& dialog) {
            auto& form = static_cast<TORVDBGridChooserForm&>(dialog);
            EXPECT_EQ(form.PageControl->count(), 3);
            EXPECT_EQ(form.PageControl->tabText(2), QStringLiteral("Transactions"));
            form.PageControl->setCurrentIndex(0);
            TORVColumnChooserForm& tab = *form.Tabs()[0];
            // The second column hidden, the third moved to the front.
            tab.ColumnChkLst->setCurrentRow(1);
            QTest::keyClick(tab.ColumnChkLst, Qt::Key_Space);
            // Each click moves the column up by one, so two of them take it from row 2 to row 0.
            // The hidden column stays in the list and counts as a row.
            tab.ColumnChkLst->setCurrentRow(2);
            QTest::mouseClick(tab.MoveUpTlBtn, Qt::LeftButton);
            QTest::mouseClick(tab.MoveUpTlBtn, Qt::LeftButton);
            QTest::mouseClick(form.OkBtn, Qt::LeftButton);
        });
        Key(View(JobLogGrid::Job), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        chosen = shown(JobLogGrid::Job);
        QStringList expected = before;
        // The same change on the list of fields: from A, B, C, D the second goes, which leaves A,
        // C, D, and C moves from place 1 to the front, giving C, A, D.
        expected.removeAt(1);
        expected.move(1, 0);
        EXPECT_EQ(chosen, expected);
        window.close();
        main.reset();
    }
    Open();
    ASSERT_TRUE(Settled());
    // Compared with what the first window showed after the choice, so both the hidden column and
    // the order have to be restored.
    EXPECT_EQ(shown(JobLogGrid::Job), chosen);
}

TEST_P(MainWindowOnRepository, AnotherVersionOfTheSettingsGivesTheDefaultsAndKeepsOtherWindowsValues) {
    {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true));
        // 16 is the version in use, so the values below count as another version's. They are
        // written before the window opens, because it reads them on its way up.
        registry.WriteInteger(QStringLiteral("Version"), 15);
        registry.WriteInteger(QStringLiteral("MainForm.Width"), 1200);
        registry.WriteInteger(QStringLiteral("MainForm.CombinedView"), 1);
        registry.WriteInteger(QStringLiteral("ConfigMainFRM.Width"), 990);
    }
    TMainFRM& window = Open();
    // The stored width of 1200 is not taken. expandedTo takes the larger value for width and
    // height separately, so the default is 800 by 600 unless the minimum is larger.
    EXPECT_EQ(window.size(), QSize(TMainFRM::kMinimumWidth, TMainFRM::kMinimumHeight).expandedTo(QSize(800, 600)));
    // Both upper grids shown, instead of the stored view 1.
    EXPECT_EQ(window.ViewFlags(), 3);
    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), false));
    // The old value is deleted and not just passed over, while the other window's width in the
    // same key survives.
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("MainForm.Width")));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("ConfigMainFRM.Width")), 990);
}

MANAGER_ON_REPOSITORIES(MainWindowOnRepository);

}  // namespace
