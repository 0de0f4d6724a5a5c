// The column chooser over three grids as a user works its window: moving, hiding and showing
// columns, the button rules, Apply and Cancel, the values kept in the registry and the window's place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "LoginTestSupport.h"
#include "ORVCheckList.h"
#include "ORVColumnChooser.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTRegistry.h"

namespace {

// The chooser writes under this key and Stored() reads from it, so both must use the same
// constant.
const QString kKey = QString::fromUtf16(kORVFormDispositionKey);

// A grid whose columns are known by field name.
struct Grid {
    // Each column carries two header texts: the display text with underscores turned into blanks,
    // and the plain field name under its own role. ROWS_READ is displayed as "ROWS READ" but is
    // still found as ROWS_READ.
    Grid(const QString& name, const QStringList& fields) : model(3, static_cast<int>(fields.size())) {
        view.setObjectName(name);
        for (int c = 0; c < fields.size(); ++c) {
            model.setHeaderData(c, Qt::Horizontal, QString(fields[c]).replace('_', ' '));
            model.setHeaderData(c, Qt::Horizontal, fields[c], TORVColumnChooserDialog::kFieldNameRole);
        }
        view.setModel(&model);
    }
    // The fields as shown, hidden ones left out.
    QStringList Shown() const {
        // Moving a header section changes its visual place, not its model column. The loop
        // therefore walks the visual places and maps each one back to the model column before
        // asking for the field.
        QStringList fields;
        const QHeaderView* header = view.horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (!header->isSectionHidden(column)) {
                fields << TORVColumnChooserDialog::FieldOfColumn(&view, column);
            }
        }
        return fields;
    }
    // Declared before the view, so that the view, which only points to the model, is destroyed
    // first.
    QStandardItemModel model;
    QTableView view;
};

class ColumnChooser : public ::testing::Test {
protected:
    // The stores are cleared before and after each test, so no value left by one test can be read
    // by the next. The object name becomes the prefix of the stored value names, and the order of
    // the AddGridLink calls gives the grid number in them: Grid0 is jobs, Grid2 is transactions.
    void SetUp() override {
        managertest::ClearStores();
        chooser.setObjectName("frmMainColSel");
        chooser.RegistryKey = kKey;
        // The captions are filled by position, so these strings must keep the order in which the
        // members are declared.
        chooser.Captions = {"Apply", "Cancel", "Check All", "Check List", "Dialog", "Down", "Up", "OK", "Uncheck All"};
        chooser.AddGridLink(&jobs.view, "Jobs");
        chooser.AddGridLink(&actions.view, "Job Actions");
        chooser.AddGridLink(&transactions.view, "Transactions");
    }
    void TearDown() override { managertest::ClearStores(); }

    // Opens the chooser; `work` acts on its window and closes it.
    bool Run(const std::function<void(TORVDBGridChooserForm&)>& work, int page = 0) {
        // The handler is registered before Execute, because Execute does not return until the
        // window is closed. `work` therefore has to end with a click that closes it. Run returns
        // true when that was OK and false when it was Cancel.
        orvtest::Prompts().expectDialog("TORVDBGridChooserForm", [&](QDialog& dialog) {
            work(static_cast<TORVDBGridChooserForm&>(dialog));
        });
        return chooser.Execute(page);
    }
    // Makes the page current before handing it out, so that the clicks and keys that follow reach
    // visible widgets.
    static TORVColumnChooserForm& Tab(TORVDBGridChooserForm& form, int page) {
        form.PageControl->setCurrentIndex(page);
        return *form.Tabs()[static_cast<size_t>(page)];
    }
    // Gives any value as text, so that strings and numbers can be compared in the same way. A
    // missing key and a missing value both give "missing".
    static QString Stored(const QString& name) {
        TORVRegistry registry;
        if (!registry.OpenKeyReadOnly(kKey) || !registry.ValueExists(name)) {
            return "missing";
        }
        return registry.ValueType(name) == orvwin::REG_SZ ? registry.ReadString(name)
                                                          : QString::number(registry.ReadInteger(name));
    }

    // The grids are declared before the chooser, which holds links to their views, so the chooser
    // is destroyed while the views still exist.
    Grid jobs{"JobsGrid", {"JOBID", "PROFILENAME", "STARTTIME", "STATE"}};
    Grid actions{"ActionsGrid", {"ACTIONID", "NAME", "ROWS_READ"}};
    Grid transactions{"TransactionsGrid", {"TRANSACTIONID", "CLASSNAME"}};
    TORVColumnChooserDialog chooser;
};

TEST_F(ColumnChooser, CaptionsStartEmptyAndTheWindowShowsOneTabPerGrid) {
    const TORVColumnChooserDialogCaptions fresh;
    EXPECT_TRUE(fresh.ApplyButton.isEmpty() && fresh.Dialog.isEmpty() && fresh.UncheckAllHint.isEmpty());
    EXPECT_FALSE(Run(
        [](TORVDBGridChooserForm& form) {
            EXPECT_EQ(form.windowTitle(), "Dialog");
            EXPECT_EQ(form.PageControl->count(), 3);
            EXPECT_EQ(form.PageControl->currentIndex(), 2);
            EXPECT_EQ(form.PageControl->tabText(1), "Job Actions");
            TORVColumnChooserForm& tab = Tab(form, 0);
            EXPECT_EQ(tab.ColumnChkLst->Items(), (QStringList{"JOBID", "PROFILENAME", "STARTTIME", "STATE"}));
            EXPECT_EQ(tab.ColumnChkLst->currentRow(), 0);
            // The first row is current, so it cannot go further up. All columns are checked, so
            // Check All has nothing left to do and is disabled as well.
            EXPECT_FALSE(tab.MoveUpTlBtn->isEnabled());
            EXPECT_TRUE(tab.MoveDownTlBtn->isEnabled());
            EXPECT_FALSE(tab.CheckAllTlBtn->isEnabled());
            EXPECT_TRUE(tab.UncheckAllTlBtn->isEnabled());
            QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
        },
        2));
    EXPECT_EQ(Stored("frmMainColSelGrid0Field0_Name"), "missing");
}

TEST_F(ColumnChooser, AMoveIsStoredByFieldNameWithEachIndexItsPlace) {
    ASSERT_TRUE(Run([](TORVDBGridChooserForm& form) {
        TORVColumnChooserForm& tab = Tab(form, 0);
        // STARTTIME starts in row 2. The selection follows the moved item, so two clicks carry the
        // same column to row 0, where the up button goes dead.
        tab.ColumnChkLst->setCurrentRow(2);
        QTest::mouseClick(tab.MoveUpTlBtn, Qt::LeftButton);
        QTest::mouseClick(tab.MoveUpTlBtn, Qt::LeftButton);
        EXPECT_FALSE(tab.MoveUpTlBtn->isEnabled());
        QTest::mouseClick(form.OkBtn, Qt::LeftButton);
    }));
    EXPECT_EQ(jobs.Shown(), (QStringList{"STARTTIME", "JOBID", "PROFILENAME", "STATE"}));
    // The slots are numbered by shown place and not by model column: STARTTIME is model column 2
    // but is stored as Field0. The loop below relies on this when it expects _Index to equal the
    // slot number.
    chooser.SaveToRegistry();
    const QStringList order{"STARTTIME", "JOBID", "PROFILENAME", "STATE"};
    for (int j = 0; j < order.size(); ++j) {
        const QString base = "frmMainColSelGrid0Field" + QString::number(j);
        EXPECT_EQ(Stored(base + "_Name"), order[j]);
        EXPECT_EQ(Stored(base + "_Index"), QString::number(j));
        EXPECT_EQ(Stored(base + "_Visible"), "1");
        EXPECT_EQ(Stored(base + "_CanChange"), "1");
    }
    // The save also covers a grid that was not touched in the window.
    EXPECT_EQ(Stored("frmMainColSelGrid2Field1_Name"), "CLASSNAME");
}

TEST_F(ColumnChooser, ColumnsTheUserMayNotChange) {
    TORVDBGridLink& link = *chooser.DBGridLinks()[0];
    chooser.SetColumnVisible(link, 1, false);
    // With no user options a hidden column is left out of the list altogether, while a shown one
    // is listed but greyed. Hence three items below for four columns.
    link.ColumnLinks[1].UserOptions = 0;  // PROFILENAME: hidden, fixed
    link.ColumnLinks[0].UserOptions = 0;  // JOBID: shown, fixed
    ASSERT_TRUE(Run([](TORVDBGridChooserForm& form) {
        TORVColumnChooserForm& tab = Tab(form, 0);
        EXPECT_EQ(tab.ColumnChkLst->Items(), (QStringList{"JOBID", "STARTTIME", "STATE"}));
        EXPECT_EQ(tab.ColumnChkLst->ItemState(0), Qt::Checked);
        EXPECT_FALSE(tab.ColumnChkLst->ItemEnabled(0));
        // Uncheck All leaves the fixed one checked.
        QTest::mouseClick(tab.UncheckAllTlBtn, Qt::LeftButton);
        EXPECT_EQ(tab.ColumnChkLst->CheckedItems(), QStringList{"JOBID"});
        // The fixed column still counts as checked, so the tab is not empty and OK stays available
        // although the user has unchecked everything he could.
        EXPECT_TRUE(form.OkBtn->isEnabled());
        QTest::mouseClick(form.OkBtn, Qt::LeftButton);
    }));
    EXPECT_EQ(jobs.Shown(), QStringList{"JOBID"});
}

TEST_F(ColumnChooser, OkAndApplyWaitForACheckedColumnOnEveryTab) {
    EXPECT_FALSE(Run([](TORVDBGridChooserForm& form) {
        // Only this tab is emptied. The other two keep all their columns, so a single empty tab is
        // enough to block both buttons.
        TORVColumnChooserForm& tab = Tab(form, 1);
        QTest::mouseClick(tab.UncheckAllTlBtn, Qt::LeftButton);
        EXPECT_FALSE(form.OkBtn->isEnabled());
        EXPECT_FALSE(form.ApplyBtn->isEnabled());
        EXPECT_TRUE(tab.CheckAllTlBtn->isEnabled());
        EXPECT_FALSE(tab.UncheckAllTlBtn->isEnabled());
        tab.ColumnChkLst->setCurrentRow(1);
        // One mark set by key is enough to release the buttons again.
        QTest::keyClick(tab.ColumnChkLst, Qt::Key_Space);
        EXPECT_TRUE(form.OkBtn->isEnabled());
        EXPECT_TRUE(form.ApplyBtn->isEnabled());
        QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    }));
    // At Cancel only NAME was checked in the window, yet the grid still shows all three columns:
    // marks reach the grid through OK or Apply alone.
    EXPECT_EQ(actions.Shown(), (QStringList{"ACTIONID", "NAME", "ROWS_READ"}));
}

TEST_F(ColumnChooser, ApplyActsAtOnceAndCancelKeepsItWritingNothing) {
    EXPECT_FALSE(Run([this](TORVDBGridChooserForm& form) {
        TORVColumnChooserForm& tab = Tab(form, 2);
        tab.ColumnChkLst->setCurrentRow(0);
        QTest::keyClick(tab.ColumnChkLst, Qt::Key_Space);
        QTest::mouseClick(form.ApplyBtn, Qt::LeftButton);
        // Checked while the window is still open, which shows that Apply itself changed the grid
        // and not the closing.
        EXPECT_EQ(transactions.Shown(), QStringList{"CLASSNAME"});
        QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    }));
    EXPECT_EQ(transactions.Shown(), QStringList{"CLASSNAME"});
    EXPECT_EQ(Stored("frmMainColSelGrid2Field0_Name"), "missing");
}

TEST_F(ColumnChooser, AStoredChoiceRestoresOrderWidthsAndVisibility) {
    TORVDBGridLink& link = *chooser.DBGridLinks()[0];
    // The calls address columns by their current place, so their order matters. After STATE moves
    // to the front the places are STATE, JOBID, PROFILENAME, STARTTIME. Place 1 is then JOBID,
    // which gets the width, and place 2 is PROFILENAME, which is hidden.
    chooser.SetColumnPosition(link, 3, 0);
    chooser.SetColumnWidth(link, 1, 140);
    chooser.SetColumnVisible(link, 2, false);
    chooser.SaveToRegistry();
    ASSERT_EQ(jobs.Shown(), (QStringList{"STATE", "JOBID", "STARTTIME"}));

    // A second grid in the original order stands for the next start of the program. Its chooser
    // needs the same object name and key, or it would look for other values, and the grid must be
    // linked before loading.
    Grid again{"JobsGrid", {"JOBID", "PROFILENAME", "STARTTIME", "STATE"}};
    TORVColumnChooserDialog restored;
    restored.setObjectName("frmMainColSel");
    restored.RegistryKey = kKey;
    restored.AddGridLink(&again.view, "Jobs");
    restored.LoadFromRegistry();
    EXPECT_EQ(again.Shown(), (QStringList{"STATE", "JOBID", "STARTTIME"}));
    // The view is asked by model column, which the move did not change: 0 is JOBID and 1 is
    // PROFILENAME.
    EXPECT_EQ(again.view.columnWidth(0), 140);
    EXPECT_TRUE(again.view.isColumnHidden(1));
    // The links are reordered along with the header, so a link's index is again its shown place.
    EXPECT_EQ(restored.DBGridLinks()[0]->ColumnLinks[0].ColumnFieldName, "STATE");
}

TEST_F(ColumnChooser, AWindowStoredOffTheScreenComesBackInside) {
    {
        // The block ends this registry object before the chooser opens the same key.
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger("DBGridChooserTop", 5000);
        registry.WriteInteger("DBGridChooserLeft", 5000);
        registry.WriteInteger("DBGridChooserWidth", 300);
        registry.WriteInteger("DBGridChooserHeight", 280);
    }
    // Taken inside the handler, because the window is gone once Execute returns. The place
    // includes the window frame, so that the title bar has to be on the screen too, while the size
    // is the inner one that was stored.
    QRect shown;
    QSize size;
    EXPECT_FALSE(Run([&shown, &size](TORVDBGridChooserForm& form) {
        shown = form.frameGeometry();
        size = form.size();
        QTest::mouseClick(form.CancelBtn, Qt::LeftButton);
    }));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(size, QSize(300, 280));
    EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y();
    // The corrected place is written back even though the window was cancelled. Only the column
    // choice depends on OK or Apply.
    EXPECT_EQ(Stored("DBGridChooserLeft"), QString::number(shown.x()));
}

TEST_F(ColumnChooser, AnItemDroppedBelowTheLastMovesToTheEnd) {
    TORVCheckList list;
    for (const char* text : {"JOBID", "PROFILENAME", "STARTTIME", "STATE"}) {
        list.AddItem(text, Qt::Checked);
    }
    list.resize(200, 200);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(list));
    // The drag takes the current row, so this picks PROFILENAME as the item to move.
    list.setCurrentRow(1);
    QMimeData data;
    data.setData("application/x-qabstractitemmodeldatalist", "");
    // Sends the events in the order a real drag does: enter, move, then the drop only if the move
    // was accepted. The return value tells whether the list would take the item at that point. All
    // of them go to the viewport, which receives an item view's drag events.
    const auto dragTo = [&](const QPoint& at) {
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list.viewport(), &enter);
        QDragMoveEvent over(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(list.viewport(), &over);
        if (over.isAccepted()) {
            QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(list.viewport(), &drop);
        }
        return over.isAccepted();
    };
    // Four pixels above the lower edge, which is below the fourth and last item in a list this
    // high.
    ASSERT_TRUE(dragTo(QPoint(20, list.viewport()->height() - 4)));
    EXPECT_EQ(list.Items(), (QStringList{"JOBID", "STARTTIME", "STATE", "PROFILENAME"}));
    // The current row follows the item. The next two drags rely on this, as they move PROFILENAME
    // again from its new place.
    EXPECT_EQ(list.currentRow(), 3);
    // Below the last again: it is there already, nothing is taken.
    EXPECT_FALSE(dragTo(QPoint(20, list.viewport()->height() - 4)));
    // Onto another item: it takes that item's place.
    ASSERT_TRUE(dragTo(list.visualItemRect(list.item(0)).center()));
    EXPECT_EQ(list.Items(), (QStringList{"PROFILENAME", "JOBID", "STARTTIME", "STATE"}));
}

}  // namespace
