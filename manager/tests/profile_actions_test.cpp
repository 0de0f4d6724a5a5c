// The action grid of a profile on the demo's repository: what it shows of the stored actions, the
// options a user changes, and what a save writes (exactly the grid, in one transaction).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QStackedWidget>
#include <QToolButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "DMSequence.h"
#include "DemoConfigFixture.h"
#include "FRMProfileActionDetail.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "TableDump.h"
#include "UNTLanguage.h"

namespace {

using orvado::Value;

// Fixture for the action grid on a demo repository. A test opens the frame on a profile, acts on
// it through clicks, keys or its handlers, and then compares the lines in memory with the stored
// rows. Grid lines count from 1 here, while rows of the grid's model count from 0.
class ProfileActionsOnRepository : public managertest::OnDemoConfiguration<QWidget> {
protected:

    TProfileActionDetailFRM& Open(int64_t profile = 1) {
        // A second Open replaces the window and points `frame` at the new one, so a reference
        // returned earlier must not be used after it.
        window = std::make_unique<QWidget>();
        window->resize(1000, 600);
        frame = new TProfileActionDetailFRM(window.get(), window.get(), repository->Connection(), sequence.get());
        frame->LoadDetail(profile);
        window->show();
        // Mouse clicks and cell rectangles need a window that is laid out and on screen, so the
        // frame is handed out only after this wait.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *frame;
    }
    managertest::TableDump Tables() { return managertest::DumpTables(repository->Connection(), repository->Provider()); }
    std::string Text(const std::u16string& sql) { return orvado::ToUtf8(repository->Scalar(sql).ToText()); }
    void Save() {
        // SaveActions throws when writing fails, and AcceptSave is then not reached. New lines
        // therefore keep the id -1 after a failed save.
        frame->SaveActions(1);
        frame->AcceptSave();
    }
    // Returns the first line with that name, or 0, which is no valid line as they start at 1.
    int LineNamed(const QString& name) const {
        for (int line = 1; line <= frame->Lines().LineCount(); ++line) {
            if (frame->Lines().Text(line, TProfileActionDetailFRM::ColName) == name) {
                return line;
            }
        }
        return 0;
    }
    // Without dx the click lands in the middle of the cell; with it, that many pixels from the
    // cell's left edge. The active column needs this, because its symbol reacts at 12 pixels but
    // not at 120.
    void ClickCell(int line, int column, int dx = -1) {
        QRect cell = frame->StringGrid->visualRect(frame->StringGrid->model()->index(line - 1, column));
        const QPoint at = dx < 0 ? cell.center() : QPoint(cell.left() + dx, cell.center().y());
        QTest::mouseClick(frame->StringGrid->viewport(), Qt::LeftButton, {}, at);
    }
    void AddNode(const QString& text) {
        // The search goes through the whole tree and takes the first match, so a text should be
        // unique among the nodes. value(0) gives null when nothing matches, which the assertion
        // catches; it ends this helper, not the calling test.
        QTreeWidgetItem* node = frame->TreeView->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_NE(node, nullptr) << text.toStdString();
        frame->TreeView->setCurrentItem(node);
        frame->TreeViewDblClick();
    }
    // A service action of the demo's source type at the end of DemoShop, with one parameter.
    void AddServiceRow(int id, int rank) {
        // The action, its service and the parameter share one id, which is how the later checks
        // find the parameters of a removed service.
        repository->Run(u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) "
                        u"values (?, 1, ?, 2, 1)", {Value(id), Value(rank)});
        // The null dependency is read into the line as Dep1 = -1 and shown as an empty choice in
        // the panel.
        repository->Run(u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) "
                        u"values (?, 1, null, 'Refresh', 1)", {Value(id)});
        repository->Run(u"insert into ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) values (?, 'DEPTH', '2')", {Value(id)});
    }

    TProfileActionDetailFRM* frame = nullptr;
};

TEST_P(ProfileActionsOnRepository, TheDemoShowsItsStoredOptionsAndASaveWithoutEditsChangesNothing) {
    TProfileActionDetailFRM& f = Open();
    ASSERT_EQ(f.Lines().LineCount(), 3);
    const auto shown = [&](int line) {
        QStringList texts;
        for (int column = 0; column <= TProfileActionDetailFRM::ColMatch; ++column) {
            // The name comes from the grid's own text, the other columns from the action's option
            // values. A script has no delete or match type, so its last two fields are empty.
            texts << (column == TProfileActionDetailFRM::ColName ? f.Lines().Text(line, column)
                                                                   : f.OptionText(*f.Action(line), column));
        }
        return texts.join("|").toStdString();
    };
    EXPECT_EQ(shown(1), "Data Transfer|Customers|Net Change CRC|No Delete|On Demand");
    EXPECT_EQ(shown(2), "Data Transfer|Orders|Net Change CRC|No Delete|On Demand");
    EXPECT_EQ(shown(3), "Script|CheckTotals|Run Many||");
    EXPECT_EQ(f.Action(3)->Dep1, 1);
    EXPECT_EQ(f.Action(3)->Dep2, 1);
    EXPECT_TRUE(f.Action(1)->DefaultValueNull);

    // The panel offers the stored match type: "On Demand" is checked, not "None".
    f.SetCurrentLine(1);
    f.ShowLineOptions();
    EXPECT_EQ(f.rdoGrpMatchType->checkedId(), 2);
    // Transfer mode buttons are numbered one below the stored type: button 2 stands for type 3,
    // "Net Change CRC".
    EXPECT_EQ(f.rdoGrpTransferMode->checkedId(), 2);

    // All tables are dumped, not just those of the actions, so an unwanted write elsewhere in the
    // dump would show as well.
    const auto before = Tables();
    Save();
    EXPECT_TRUE(managertest::Differences(before, Tables()).empty());
    EXPECT_FALSE(f.TypesChanged);
}

TEST_P(ProfileActionsOnRepository, TheActiveSymbolWritesOnlyThatActionsFlag) {
    TProfileActionDetailFRM& f = Open();
    const auto before = Tables();
    const int orders = LineNamed("Orders");
    ClickCell(orders, TProfileActionDetailFRM::ColActive, 12);
    EXPECT_EQ(f.Action(orders)->Active, 0);
    // TypesChanged follows the type options, not the active flag; the new flag is written by the
    // save all the same.
    EXPECT_FALSE(f.TypesChanged);
    // A click beside the symbol changes nothing.
    ClickCell(orders, TProfileActionDetailFRM::ColActive, 120);
    EXPECT_EQ(f.Action(orders)->Active, 0);
    Save();
    const auto changes = managertest::Differences(before, Tables());
    ASSERT_EQ(changes.size(), 1U);
    // "-" marks the row before and "+" the row after. The fields are id, profile, rank, action
    // type, enabled and default value, so only the fifth differs, 1 to 0.
    EXPECT_EQ(changes.at("ORV_ACTION"), (std::vector<std::string>{"+2|1|2|3|0|null", "-2|1|2|3|1|null"}));
}

TEST_P(ProfileActionsOnRepository, MovedLinesAreRankedInGridOrderAndKeepTheirIds) {
    TProfileActionDetailFRM& f = Open();
    f.SetCurrentLine(3);
    // The current line moves along with its action, so the second click lifts the same one:
    // Customers, Orders, CheckTotals becomes CheckTotals, Customers, Orders, with ids 3, 1, 2.
    QTest::mouseClick(f.MoveUpButton, Qt::LeftButton);
    QTest::mouseClick(f.MoveUpButton, Qt::LeftButton);
    Save();
    EXPECT_EQ(Text(u"select ACTIONID from ORV_ACTION where RANK = 1"), "3");
    EXPECT_EQ(Text(u"select ACTIONID from ORV_ACTION where RANK = 2"), "1");
    EXPECT_EQ(Text(u"select ACTIONID from ORV_ACTION where RANK = 3"), "2");
    EXPECT_EQ(Text(u"select COMPTYPEDEP1ID from ORV_SCRIPTACTION where SCRIPTACTIONID = 3"), "1");
}

TEST_P(ProfileActionsOnRepository, EveryDeleteAndMatchTypeIsOfferedAndStored) {
    TProfileActionDetailFRM& f = Open();
    ClickCell(1, TProfileActionDetailFRM::ColName);
    ASSERT_EQ(f.PageControlRunType->currentWidget(), f.TabSheetDataTransfer);
    ASSERT_EQ(f.rdoGrpMatchType->buttons().size(), 4);
    ASSERT_EQ(f.rdoGrpDeleteType->buttons().size(), 4);
    QTest::mouseClick(f.rdoGrpMatchType->button(3), Qt::LeftButton);
    EXPECT_EQ(f.OptionText(*f.Action(1), TProfileActionDetailFRM::ColMatch), "Load All");
    EXPECT_TRUE(f.TypesChanged);
    QTest::mouseClick(f.rdoGrpDeleteType->button(2), Qt::LeftButton);
    QTest::mouseClick(f.rdoGrpTransferMode->button(0), Qt::LeftButton);
    Save();
    EXPECT_FALSE(f.TypesChanged);
    // Match and delete type are stored as the number of their button, 3 and 2. Button 0 of the
    // transfer mode is stored as 1, as those types start at 1.
    EXPECT_EQ(Text(u"select MATCHTYPE from ORV_DATATRANSFER where DATATRANSFERID = 1"), "3");
    EXPECT_EQ(Text(u"select DELETETYPE from ORV_DATATRANSFER where DATATRANSFERID = 1"), "2");
    EXPECT_EQ(Text(u"select TRANSFERTYPE from ORV_DATATRANSFER where DATATRANSFERID = 1"), "1");
    // Orders was not the current line and keeps its stored type.
    EXPECT_EQ(Text(u"select MATCHTYPE from ORV_DATATRANSFER where DATATRANSFERID = 2"), "2");
}

TEST_P(ProfileActionsOnRepository, NewLinesStartWithTheirKindsDefaultsAndTakeTheNextIds) {
    TProfileActionDetailFRM& f = Open();
    f.SetCurrentLine(3);
    f.StringGrid->setCurrentIndex(f.StringGrid->model()->index(2, 0));
    AddNode("CheckTotals");
    AddNode("Customers");
    ASSERT_EQ(f.Lines().LineCount(), 5);
    const TActionInfo& script = *f.Action(4);
    // MainId -1 marks a line without a stored row, and the save replaces it with a real id. -1 in
    // Dep1 and Dep2 means no dependency and is stored as null.
    EXPECT_EQ(std::tuple(script.MainId, script.Kind, script.RunType, script.Active, script.Dep1, script.Dep2),
              std::tuple(-1, 1, 1, 1, -1, -1));
    const TActionInfo& transfer = *f.Action(5);
    // Kind is the grid's own numbering: a data transfer is 2 here but is saved as ACTIONTYPE 3, as
    // the "5,3,0" below shows (rank, type, default value).
    EXPECT_EQ(std::tuple(transfer.Kind, transfer.RunType, transfer.DeleteType, transfer.MatchType, transfer.Active),
              std::tuple(2, 1, 0, 0, 1));
    EXPECT_EQ(f.OptionText(transfer, TProfileActionDetailFRM::ColRunMode), "Regen");
    // A component type under "Service" is no action.
    QTreeWidgetItem* type = f.TreeView->findItems("Service", Qt::MatchExactly).value(0)->child(0);
    ASSERT_NE(type, nullptr);
    f.TreeView->setCurrentItem(type);
    f.TreeViewDblClick();
    EXPECT_EQ(f.Lines().LineCount(), 5);

    Save();
    // The demo's actions use the ids 1 to 3, so the two new lines get 4 and 5 in grid order.
    EXPECT_EQ(f.Action(4)->MainId, 4);
    EXPECT_EQ(f.Action(5)->MainId, 5);
    EXPECT_EQ(Text(u"select COMPTYPEDEP1ID from ORV_SCRIPTACTION where SCRIPTACTIONID = 4"), "Null");
    EXPECT_EQ(Text(u"select RANK || ',' || ACTIONTYPE || ',' || DEFAULTVALUE from ORV_ACTION where ACTIONID = 5"), "5,3,0");
}

TEST_P(ProfileActionsOnRepository, AFailureAtTheLastInsertWritesNothingAndKeepsTheLines) {
    // A stray script-action row holds the id the new line will take, so its last insert fails.
    repository->Run(u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, SCRIPTID, RUNTYPE) values (4, 1, 1)");
    TProfileActionDetailFRM& f = Open();
    // An edit to an existing line is added to the failing save: its flag must be rolled back in
    // the tables yet stay changed in the grid, so that the user can save again.
    ClickCell(2, TProfileActionDetailFRM::ColActive, 12);
    f.SetCurrentLine(3);
    AddNode("CheckTotals");
    const auto before = Tables();
    // SaveActions is called directly, as the exception must reach this check.
    EXPECT_ANY_THROW(f.SaveActions(1));
    EXPECT_TRUE(managertest::Differences(before, Tables()).empty());
    EXPECT_EQ(f.Lines().LineCount(), 4);
    EXPECT_EQ(f.Action(4)->MainId, -1);
    EXPECT_EQ(f.Action(2)->Active, 0);
}

TEST_P(ProfileActionsOnRepository, ARemovedServiceTakesItsParametersAndAKeptOneKeepsThem) {
    AddServiceRow(10, 4);
    AddServiceRow(11, 5);
    TProfileActionDetailFRM& f = Open();
    ASSERT_EQ(f.Lines().LineCount(), 5);
    EXPECT_EQ(f.OptionText(*f.Action(4), TProfileActionDetailFRM::ColKind), "Service");
    EXPECT_EQ(f.Action(4)->Dep1, -1);
    ClickCell(4, TProfileActionDetailFRM::ColName);
    EXPECT_EQ(f.PageControlRunType->currentWidget(), f.TabSheetService);
    EXPECT_EQ(f.DBLookupComboBoxDepService->currentText(), "");
    // The menu's delete leaves TypesChanged, the Delete key sets it.
    f.Deletecurrentitem1Click();
    EXPECT_FALSE(f.TypesChanged);
    Save();
    EXPECT_EQ(Text(u"select count(*) from ORV_SERVICEPARAM where SERVICEID = 10"), "0");
    EXPECT_EQ(Text(u"select count(*) from ORV_SERVICEPARAM where SERVICEID = 11"), "1");
    EXPECT_EQ(Text(u"select COMPTYPEDEPID from ORV_SERVICE where SERVICEID = 11"), "Null");
    // The kept service moves up from rank 5 to 4, because ranks are given anew from the grid's
    // order.
    EXPECT_EQ(Text(u"select RANK from ORV_ACTION where ACTIONID = 11"), "4");

    f.StringGrid->setFocus();
    f.SetCurrentLine(4);
    QTest::keyClick(f.StringGrid, Qt::Key_Delete);
    EXPECT_TRUE(f.TypesChanged);
    // Of five lines the menu removed one and the key another. The second removal is not saved
    // here.
    EXPECT_EQ(f.Lines().LineCount(), 3);
}

TEST_P(ProfileActionsOnRepository, AnEmptiedGridRemovesEveryActionRow) {
    TProfileActionDetailFRM& f = Open();
    // The answer has to be in place before the call below, which asks for confirmation.
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, GetLanguageString(2065), UserPrompt::Answer::Yes);
    f.DeleteAllLines1Click();
    Save();
    // The detail tables are counted too, since deleting just the ORV_ACTION rows would leave
    // transfer and script rows without their action.
    for (const std::u16string table : {u"ORV_ACTION", u"ORV_DATATRANSFER", u"ORV_SCRIPTACTION"}) {
        EXPECT_EQ(Text(u"select count(*) from " + table), "0");
    }
}

TEST_P(ProfileActionsOnRepository, DefaultsAreRestoredFromTheirBitsForTheCheckedFields) {
    repository->Run(u"update ORV_ACTION set DEFAULTVALUE = 144 where ACTIONID = 1");
    repository->Run(u"update ORV_ACTION set DEFAULTVALUE = 0 where ACTIONID = 2");
    TProfileActionDetailFRM& f = Open();
    // Each flag admits one field to the restore. They are all set here because a first start has
    // only the enabled field checked.
    f.RestoreTransferType = f.RestoreDeleteType = f.RestoreMatchType = f.RestoreRunType = f.RestoreEnabledType = true;
    f.RestoreAll();
    const TActionInfo& customers = *f.Action(1);
    // 144 restores Customers to inactive, match type 1, delete type 1 and run type 2. Orders, with
    // 0, ends with the values it had: active, 2, 0 and 3.
    EXPECT_EQ(std::tuple(customers.Active, customers.MatchType, customers.DeleteType, customers.RunType),
              std::tuple(0, 1, 1, 2));
    const TActionInfo& orders = *f.Action(2);
    EXPECT_EQ(std::tuple(orders.Active, orders.MatchType, orders.DeleteType, orders.RunType), std::tuple(1, 2, 0, 3));
    // Restoring changes types without setting TypesChanged, and the save leaves the stored default
    // itself as it was: 144 stays 144, null stays null.
    EXPECT_FALSE(f.TypesChanged);
    Save();
    EXPECT_EQ(Text(u"select DEFAULTVALUE from ORV_ACTION where ACTIONID = 1"), "144");
    EXPECT_EQ(Text(u"select DEFAULTVALUE from ORV_ACTION where ACTIONID = 3"), "Null");
}

// The entry of a menu below `menu` reached through the texts given.
QAction* Entry(QMenu* menu, const QStringList& path) {
    // Each text is looked up in the submenu of the entry before it. A missing text, or a step
    // below an entry without a submenu, gives null; with equal texts in one menu the last one
    // counts.
    QAction* found = nullptr;
    for (const QString& text : path) {
        found = nullptr;
        for (QAction* entry : menu != nullptr ? menu->actions() : QList<QAction*>()) {
            if (entry->text() == text) {
                found = entry;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        menu = found->menu();
    }
    return found;
}

TEST_P(ProfileActionsOnRepository, AtAFirstStartOnlyNameAndActiveShowAndTheNineChoicesAreKept) {
    TProfileActionDetailFRM& f = Open();
    // Captures `this` and reads `frame` at each call, so after the second Open it reports on the
    // new frame. Columns come in model order, which puts ColDelete between name and active.
    const auto shown = [this] {
        std::vector<int> columns;
        for (int column = 0; column < frame->StringGrid->model()->columnCount(); ++column) {
            if (!frame->StringGrid->isColumnHidden(column)) {
                columns.push_back(column);
            }
        }
        return columns;
    };
    const QStringList restore{QStringLiteral("Restore Default Settings"), QStringLiteral("Fields To Restore")};
    const auto checked = [&restore](QMenu* popup) {
        QStringList marks;
        for (const char* field : {"Transfer Mode", "Delete Type", "Match Type", "Run Mode", "Enabled"}) {
            QAction* entry = Entry(popup, restore + QStringList{QString::fromLatin1(field)});
            EXPECT_NE(entry, nullptr) << field;
            if (entry != nullptr && entry->isChecked()) {
                marks << QString::fromLatin1(field);
            }
        }
        return marks;
    };
    EXPECT_EQ(shown(), (std::vector<int>{TProfileActionDetailFRM::ColName, TProfileActionDetailFRM::ColActive}));
    EXPECT_EQ(checked(f.GridPopup), QStringList{QStringLiteral("Enabled")});
    EXPECT_TRUE(f.RestoreEnabledType);
    EXPECT_FALSE(f.RestoreTransferType);

    QTest::mouseClick(f.sbtnColSel, Qt::LeftButton);
    EXPECT_TRUE(f.pmnColSelector->isVisible());
    f.pmnColSelector->hide();
    ASSERT_NE(Entry(f.pmnColSelector, {GetLanguageString(2149)}), nullptr);
    // Triggering the entry shows the delete column at its starting width of 100. The 130 set next
    // differs from it, so the second frame can prove that the width was kept and not just the
    // column.
    Entry(f.pmnColSelector, {GetLanguageString(2149)})->trigger();
    EXPECT_EQ(f.StringGrid->columnWidth(TProfileActionDetailFRM::ColDelete), 100);
    f.StringGrid->setColumnWidth(TProfileActionDetailFRM::ColDelete, 130);
    Entry(f.GridPopup, restore + QStringList{QStringLiteral("Transfer Mode")})->trigger();
    Entry(f.GridPopup, restore + QStringList{QStringLiteral("Enabled")})->trigger();
    EXPECT_TRUE(f.RestoreTransferType);
    EXPECT_FALSE(f.RestoreEnabledType);
    // The frame is closed as a user would close it, before Open replaces its window.
    f.close();

    // The next frame starts as this one was left, the shown column at the width it had.
    TProfileActionDetailFRM& again = Open();
    EXPECT_EQ(shown(), (std::vector<int>{TProfileActionDetailFRM::ColName, TProfileActionDetailFRM::ColDelete,
                                         TProfileActionDetailFRM::ColActive}));
    EXPECT_EQ(again.StringGrid->columnWidth(TProfileActionDetailFRM::ColDelete), 130);
    EXPECT_EQ(checked(again.GridPopup), QStringList{QStringLiteral("Transfer Mode")});
    EXPECT_TRUE(again.RestoreTransferType);
    EXPECT_FALSE(again.RestoreEnabledType);
}

// The pointer resting on an action's name for half a second shows where its script is.
TEST_P(ProfileActionsOnRepository, APointerRestingOnANameShowsTheHintThatAKeyHides) {
    TProfileActionDetailFRM& f = Open();
    QWidget* grid = f.StringGrid->viewport();
    const QRect name = f.StringGrid->visualRect(f.StringGrid->model()->index(0, TProfileActionDetailFRM::ColName));
    const QRect active = f.StringGrid->visualRect(f.StringGrid->model()->index(0, TProfileActionDetailFRM::ColActive));
    // The rectangle starts four row heights under the first row. With three lines in the demo
    // profile, that is past the last one.
    const QRect below(name.left(), name.bottom() + 4 * name.height(), name.width(), name.height());
    for (const auto& [where, at, hint] : {std::tuple("the name", name.center(), true),
                                          std::tuple("the active symbol", active.center(), false),
                                          std::tuple("below the lines", below.center(), false)}) {
        SCOPED_TRACE(where);
        QTest::mouseMove(grid, at);
        EXPECT_EQ(grid->cursor().shape(), hint ? Qt::PointingHandCursor : Qt::ArrowCursor);
        EXPECT_FALSE(f.HintWindow->isVisible());
        // The timer starts wherever the pointer moves in the grid; whether there is a hint to show
        // is settled when it runs out. The hand cursor appears at once, and over a name only.
        EXPECT_TRUE(f.HintTimer->isActive());
        QTest::qWait(0);
        if (hint) {
            ASSERT_TRUE(QTest::qWaitFor([&f] { return f.HintWindow->isVisible(); }, 5000));
            EXPECT_EQ(f.HintWindow->text(), GetLanguageString(2191));
            EXPECT_LE(f.HintWindow->width(), 400);
            // The hint stands 16 pixels right of and below the pointer, so it does not lie under
            // it.
            EXPECT_EQ(f.HintWindow->pos(), grid->mapToGlobal(at) + QPoint(16, 16));
            QTest::keyClick(f.StringGrid, Qt::Key_Down);
            EXPECT_FALSE(f.HintWindow->isVisible());
        } else {
            // Waiting for the timer to stop makes the next check meaningful: a hint that is absent
            // while the timer still runs would prove nothing.
            ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.HintTimer->isActive(); }, 5000));
            EXPECT_FALSE(f.HintWindow->isVisible());
        }
    }
}

// TEST_P only defines the test bodies; this line supplies the repositories they are run on.
MANAGER_ON_REPOSITORIES(ProfileActionsOnRepository);

}  // namespace
