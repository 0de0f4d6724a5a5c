// The profile editor in the configurator of a main window on the demo's repository with its real
// server: the scripts behind actions checked by the server and saved with the profile, a component
// type's services listed by the server, the execution dialog opened from the editor, and what the next
// run of the server does after a save.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

#include "ConfigTree.h"
#include "DLGScriptError.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "DemoMainWindowFixture.h"
#include "DemoRepository.h"
#include "Eventually.h"
#include "FRMConfigMain.h"
#include "FRMMain.h"
#include "FRMProfile.h"
#include "FRMProfileActionDetail.h"
#include "FRMProfileCompInstDetail.h"
#include "FRMProfileGroup.h"
#include "FRMProfileGroupDetail.h"
#include "FRMScriptFlat.h"
#include "LoginTestSupport.h"
#include "ScriptedPrompt.h"
#include "ServerChildren.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTServerLib.h"

namespace {

using managertest::Db;

// Works the profile editor inside the main window's configurator and then asks three witnesses
// what happened: the widgets, the repository's rows and the output of a real server run.
// OpenDemoShop sets configurator and frame, which Save, DoubleClickName, AppendLine and
// ErrorWindows use, so it has to come first in a test. Edits go in as mouse and key events where
// the wiring matters, and through the detail frames' handlers elsewhere. Text reads the repository
// by SQL on the fixture's connection, independent of what the editor shows.
class ProfileOnDemoServer : public managertest::OnDemoMainWindow {
protected:
    void TearDown() override {
        // The configurator goes before the base fixture takes down what it works on. Deleting a
        // null pointer does nothing, should a test not have opened it.
        delete main->Configurator();
        OnDemoMainWindow::TearDown();
    }

    // The configurator of the main window on DemoShop.
    TProfileFRM& OpenDemoShop() {
        main->ShowConfigurator();
        configurator = main->Configurator();
        EXPECT_NE(configurator, nullptr);
        configurator->resize(1100, 750);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(configurator));
        configurator->SelectNode(TConfigDM::kProfile, 1);
        frame = qobject_cast<TProfileFRM*>(configurator->DockedFrame());
        EXPECT_NE(frame, nullptr);
        // Lets pending layout events run, so that the cell rectangles the tests click on are the
        // final ones.
        QApplication::processEvents();
        return *frame;
    }
    // Saves with Ctrl+S, as the user does. Qt delivers a window's shortcut only while that window
    // is active, hence the wait before the key.
    void Save() {
        configurator->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(configurator));
        QTest::keyClick(configurator, Qt::Key_S, Qt::ControlModifier);
    }
    void DoubleClickName(int line) {
        QTableView& grid = *frame->ActionDetailFrame->StringGrid;
        const QRect cell = grid.visualRect(grid.model()->index(line - 1, TProfileActionDetailFRM::ColName));
        // An empty rectangle or a centre outside the viewport would send the double-click nowhere,
        // and the test would fail later for a reason hard to see.
        ASSERT_FALSE(cell.isEmpty());
        ASSERT_TRUE(grid.viewport()->rect().contains(cell.center()));
        // An item view takes its mouse events on the viewport, not on the view itself.
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    }
    // The user adds a line at the end of the shown script.
    void AppendLine(const QString& line) {
        QsciScintilla& memo = *frame->ScriptFrame->MemoScript;
        memo.setFocus();
        // Ctrl+End puts the cursor behind the last character and Return opens a new line, so the
        // script's text then ends with exactly the given line, which the endsWith checks count on.
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(&memo, Qt::Key_Return);
        QTest::keyClicks(&memo, line);
    }
    QString Text(const std::u16string& sql) {
        orvado::Command command(connection, sql);
        orvado::Recordset rows = command.Execute();
        // No row and a null value both come back as an empty string, so callers need no separate
        // check.
        return rows.Eof() || rows[0].GetValue().IsNull() ? QString() : QString::fromStdU16String(rows[0].GetValue().ToText());
    }
    QString CheckTotals() { return Text(u"select TEXT from ORV_SCRIPT where NAME = 'CheckTotals'"); }
    QString CustomersMapping() {
        // The script is reached through class couple 1 and not by name. Were the couple's SCRIPTID
        // null, the join would find no row and the text would be empty.
        return Text(u"select s.TEXT from ORV_SCRIPT s, ORV_CLASSCOUPLE c where c.CLASSCOUPLEID = 1 and s.SCRIPTID = c.SCRIPTID");
    }
    // findChildren also returns dialogs that are hidden, so only the visible ones are counted as
    // open.
    size_t ErrorWindows() const {
        size_t open = 0;
        for (const TScriptErrorDLG* dialog : configurator->findChildren<TScriptErrorDLG*>()) {
            open += dialog->isVisible() ? 1 : 0;
        }
        return open;
    }
    // CheckTotals made editable and given `checkTotalsLine`, then the customers' mapping script given
    // a comment: one after the other, on the hidden "Script" page.
    void EditBothScripts(const QString& checkTotalsLine) {
        TProfileFRM& f = OpenDemoShop();
        // The script page has no visible tab; a double-click on an action's name is what brings it
        // up.
        EXPECT_FALSE(f.PageControl1->isTabVisible(2));
        DoubleClickName(3);
        ASSERT_EQ(f.PageControl1->currentWidget(), f.ScriptTabSheet);
        EXPECT_EQ(f.ScriptFrame->ScriptName, QStringLiteral("CheckTotals"));
        EXPECT_EQ(f.ScriptFrame->Text(), CheckTotals());
        // The script arrives read-only and merely showing it is no edit. Clearing the check box
        // already is one, since the flag is stored with the script.
        ASSERT_TRUE(f.ScriptFrame->ReadOnly());
        EXPECT_FALSE(f.IsModified());
        QTest::mouseClick(f.ScriptFrame->CheckBoxTextReadOnly, Qt::LeftButton);
        EXPECT_TRUE(f.IsModified());
        AppendLine(checkTotalsLine);
        QTest::mouseClick(f.btnBack, Qt::LeftButton);
        EXPECT_EQ(f.PageControl1->currentIndex(), 0);
        DoubleClickName(1);
        ASSERT_TRUE(f.ScriptFrame->Text().contains(QStringLiteral("OnBeforeSave")));
        // The click toggles the box, so it is made only when the script is locked; otherwise it
        // would lock a script that can be edited.
        if (f.ScriptFrame->ReadOnly()) {
            QTest::mouseClick(f.ScriptFrame->CheckBoxTextReadOnly, Qt::LeftButton);
        }
        AppendLine(QStringLiteral("' the names in capitals"));
        // Back on CheckTotals: the edit is there as the user left it.
        DoubleClickName(3);
        EXPECT_TRUE(f.ScriptFrame->Text().endsWith(checkTotalsLine));
        EXPECT_FALSE(f.ScriptFrame->ReadOnly());
    }

    TConfigMainFRM* configurator = nullptr;
    TProfileFRM* frame = nullptr;
};

TEST_P(ProfileOnDemoServer, ScriptsEditedOneAfterTheOtherAreCheckedAndWrittenWithTheProfile) {
    // The stored text is kept from before the edits, so that a save that wrote nothing cannot
    // pass.
    const QString checkTotals = CheckTotals(), mapping = CustomersMapping();
    ASSERT_FALSE(mapping.isEmpty());
    EditBothScripts(QStringLiteral("' checked after the transfers"));
    Save();
    EXPECT_EQ(ErrorWindows(), 0u);
    EXPECT_FALSE(frame->IsModified());
    EXPECT_FALSE(configurator->ActionSave->isEnabled());
    // EditBothScripts ends on CheckTotals, so the frame still shows that script and its text can
    // be compared with the stored one.
    EXPECT_EQ(CheckTotals(), frame->ScriptFrame->Text());
    EXPECT_NE(CheckTotals(), checkTotals);
    EXPECT_EQ(Text(u"select TEXTREADONLY from ORV_SCRIPT where NAME = 'CheckTotals'"), QStringLiteral("0"));
    EXPECT_TRUE(CustomersMapping().endsWith(QStringLiteral("' the names in capitals")));
    // The list of edited scripts holds what is still to be written, so a complete save leaves it
    // empty.
    EXPECT_TRUE(frame->EditedScripts().empty());

    // The server runs what was written.
    const orvtest::ChildResult run = demo->RunProfile("DemoShop");
    // Exit codes up to 1 are accepted; the output decides whether the run did its work.
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Totals: the target holds 40 of 40 customers"), std::string::npos) << run.out;
}

TEST_P(ProfileOnDemoServer, ARejectedScriptStaysUnwrittenAndTheProfileModified) {
    const QString checkTotals = CheckTotals();
    // The closing bracket without an opening one cannot be parsed, so the server's check has to
    // turn this script down. The comment added to the mapping script is harmless.
    EditBothScripts(QStringLiteral("Dim wrong)"));
    Save();
    // Two scripts were edited and one is wrong, so one window opens. The good one is written all
    // the same, and the rejected one alone stays in EditedScripts.
    EXPECT_EQ(ErrorWindows(), 1u);
    EXPECT_EQ(CheckTotals(), checkTotals);
    EXPECT_TRUE(CustomersMapping().endsWith(QStringLiteral("' the names in capitals")));
    // The profile stays modified so that the rejected text can be corrected and saved again
    // instead of being lost.
    EXPECT_TRUE(frame->IsModified());
    EXPECT_TRUE(configurator->ActionSave->isEnabled());
    EXPECT_TRUE(frame->ScriptFrame->Text().endsWith(QStringLiteral("Dim wrong)")));
    ASSERT_EQ(frame->EditedScripts().size(), 1u);

    // Cancel drops the rejected edit and shows the stored text again.
    QTest::mouseClick(configurator->MainToolbar->widgetForAction(configurator->ActionUndo), Qt::LeftButton);
    EXPECT_FALSE(frame->IsModified());
    EXPECT_TRUE(frame->EditedScripts().empty());
    EXPECT_EQ(frame->ScriptFrame->Text(), checkTotals);
    // The unlocked state was part of the rejected edit and never reached the repository, so the
    // box is set again too.
    EXPECT_TRUE(frame->ScriptFrame->ReadOnly());
}

TEST_P(ProfileOnDemoServer, ATransferWithoutMappingScriptShowsAnEmptyPageThatTakesNoText) {
    // Done before the editor opens, so that it loads the second transfer without a script.
    connection.Execute(u"update ORV_CLASSCOUPLE set SCRIPTID = null where CLASSCOUPLEID = 2");
    TProfileFRM& f = OpenDemoShop();
    DoubleClickName(2);
    EXPECT_EQ(f.PageControl1->currentWidget(), f.ScriptTabSheet);
    EXPECT_TRUE(f.ScriptFrame->Text().isEmpty());
    EXPECT_FALSE(f.ScriptFrame->isEnabled());
    EXPECT_FALSE(f.IsModified());
}

// The services of a component type come from its model instance's database: its procedures.
TEST_P(ProfileOnDemoServer, AComponentTypeListsItsModelInstancesServicesAndTheRunCallsTheOneAdded) {
    orvado::Connection target = demo->ConnectTarget();
    // RUNS is the trace the procedure leaves: the value 7 is written by NOTE_RUN and counted after
    // the run.
    target.Execute(u"create table RUNS (ID integer)");
    // SQLite has no stored procedures of its own, so the connection defines one; the other
    // database gets a real function in SQL.
    if (GetParam() == Db::SQLite) {
        target.DefineProcedure(u"NOTE_RUN", {}, u"insert into RUNS (ID) values (7)");
    } else {
        target.Execute(u"create function NOTE_RUN() returns void as $$ insert into RUNS (ID) values (7) $$ language sql");
    }
    // Opens the services node and then its first component type, and returns that type's node. It
    // is called again after LoadDetail, so that no node from before the reload is used.
    const auto typeNode = [this] {
        QTreeWidget& tree = *frame->ActionDetailFrame->TreeView;
        QTreeWidgetItem* services = tree.findItems(GetLanguageString(2076), Qt::MatchExactly).value(0);
        EXPECT_NE(services, nullptr);
        tree.expandItem(services);
        QTreeWidgetItem* type = services != nullptr ? services->child(0) : nullptr;
        EXPECT_NE(type, nullptr);
        EXPECT_EQ(type->text(0), QStringLiteral("OleDB"));
        tree.setFocus();
        tree.setCurrentItem(type);
        // The type is opened with the right arrow, as the user would, since its services are
        // listed on opening.
        QTest::keyClick(&tree, Qt::Key_Right);
        return type;
    };
    // Without a model instance the type lists none and the server is not asked.
    OpenDemoShop();
    QTreeWidgetItem* type = typeNode();
    EXPECT_EQ(type->childCount(), 0);
    EXPECT_EQ(type->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);

    // Instance 2 becomes the type's model by SQL while the editor is open, so the profile has to
    // be loaded again for the tree to take notice.
    connection.Execute(u"update ORV_COMPINSTANCE set MODEL = 1 where COMPINSTANCEID = 2");
    frame->LoadDetail(1);
    type = typeNode();
    ASSERT_TRUE(type->isExpanded());
    QTreeWidgetItem* service = nullptr;
    for (int i = 0; i < type->childCount(); ++i) {
        // PostgreSQL folds an unquoted name to lower case, so NOTE_RUN may be listed as note_run
        // there. The query on ORV_SERVICE uses upper for the same reason.
        if (type->child(i)->text(0).compare(QStringLiteral("NOTE_RUN"), Qt::CaseInsensitive) == 0) {
            service = type->child(i);
        }
    }
    ASSERT_NE(service, nullptr);
    // The type itself is not an action.
    frame->ActionDetailFrame->TreeViewDblClick();
    EXPECT_EQ(frame->ActionDetailFrame->Lines().LineCount(), 3);
    frame->ActionDetailFrame->SetCurrentLine(3);
    frame->ActionDetailFrame->TreeView->setCurrentItem(service);
    frame->ActionDetailFrame->TreeViewDblClick();
    ASSERT_EQ(frame->ActionDetailFrame->Lines().LineCount(), 4);
    EXPECT_EQ(frame->ActionDetailFrame->Action(4)->Kind, TActionInfo::kService);
    // The service runs on the profile's instance of its type.
    TProfileCompInstDetailFRM& instances = *frame->CompInstDetailFrame;
    // The instance sits below other nodes, so the search has to be recursive.
    instances.TreeView->setCurrentItem(
        instances.TreeView->findItems(QStringLiteral("ShopTarget"), Qt::MatchExactly | Qt::MatchRecursive).value(0));
    instances.TreeViewDblClick();
    // The demo's one instance line and ShopTarget make 2.
    ASSERT_EQ(instances.Lines().LineCount(), 2);
    Save();
    EXPECT_FALSE(frame->IsModified());
    // The demo has actions 1 to 3, so the new one has id 4, and its service row carries the same
    // id. The joined text reads: component type 1, run type 1, name.
    EXPECT_EQ(Text(u"select COMPTYPEID || ' ' || RUNTYPE || ' ' || upper(NAME) from ORV_SERVICE where SERVICEID = 4"),
              QStringLiteral("1 1 NOTE_RUN"));

    const orvtest::ChildResult run = demo->RunProfile("DemoShop");
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    // Counted in the target database itself, so only a call that really happened satisfies it.
    orvado::Recordset runs = target.Execute(u"select count(*) from RUNS where ID = 7");
    EXPECT_GE(runs[0].GetValue().AsInt(), 1) << run.out << run.err;
}

// Orders switched off and CheckTotals moved to the top: the next run checks the empty target first
// and transfers the customers only.
TEST_P(ProfileOnDemoServer, TheNextRunDoesWhatTheSavedGridShows) {
    TProfileFRM& f = OpenDemoShop();
    TProfileActionDetailFRM& actions = *f.ActionDetailFrame;
    const QRect active = actions.StringGrid->visualRect(actions.StringGrid->model()->index(1, TProfileActionDetailFRM::ColActive));
    // The click lands 12 pixels in from the cell's left edge, where the check box is, as the
    // middle of a wide cell could miss it.
    QTest::mouseClick(actions.StringGrid->viewport(), Qt::LeftButton, {}, QPoint(active.left() + 12, active.center().y()));
    actions.SetCurrentLine(3);
    QTest::mouseClick(actions.MoveUpButton, Qt::LeftButton);
    QTest::mouseClick(actions.MoveUpButton, Qt::LeftButton);
    Save();
    EXPECT_FALSE(f.IsModified());
    QStringList ranks;
    // Read in rank order, each entry is an action's id and its enabled flag. Moving a line changes
    // ranks and keeps ids, so 3:1, 1:1, 2:0 says: check first, customers next, orders switched
    // off.
    for (orvado::Recordset r = connection.Execute(u"select ACTIONID, ACTIONENABLE from ORV_ACTION order by RANK"); !r.Eof();
         r.MoveNext()) {
        ranks << QString::fromStdU16String(r[0].GetValue().ToText() + u":" + r[1].GetValue().ToText());
    }
    EXPECT_EQ(ranks, (QStringList{"3:1", "1:1", "2:0"}));

    const orvtest::ChildResult run = demo->RunProfile("DemoShop");
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    // The zeros prove the order: had the check run after the transfer, it would have counted 40
    // customers.
    const size_t totals = run.out.find("Totals: the target holds 0 of 40 customers and 0 of 200 orders.");
    ASSERT_NE(totals, std::string::npos) << run.out;
    // A disabled action leaves no row in the job's actions at all, while the customers' transfer
    // leaves exactly one.
    EXPECT_EQ(Text(u"select count(*) from ORV_JOBACTION where upper(CLASSSRCNAME) = 'ORDERS'"), QStringLiteral("0"));
    EXPECT_EQ(Text(u"select count(*) from ORV_JOBACTION where upper(CLASSSRCNAME) = 'CUSTOMERS'"), QStringLiteral("1"));
    orvado::Recordset customers = demo->ConnectTarget().Execute(u"select count(*) from CUSTOMERS");
    // The customers did arrive after the check that still found none.
    EXPECT_EQ(customers[0].GetValue().AsInt(), 40);
}

// "Nightly" made with New in the configurator, DemoShop its member: the server runs it by its name.
TEST_P(ProfileOnDemoServer, AGroupMadeWithNewRunsItsProfile) {
    // Read before New is pressed, as the new group takes the id after the last one given out.
    const QString next = QString::number(Text(u"select CURVAL from ORV_SEQUENCE where TABLENAME = 'ORV_PROFGROUP'").toInt() + 1);
    OpenDemoShop();
    // The iterator visits the whole tree, nested nodes included. The groups' node must be current
    // because New makes an object of the kind selected.
    for (QTreeWidgetItemIterator it(configurator->TreeViewMain); *it; ++it) {
        if (configurator->TreeViewMain->Node(*it)->Path() == QStringLiteral("Profile Groups")) {
            configurator->TreeViewMain->setCurrentItem(*it);
        }
    }
    configurator->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(configurator));
    QTest::keyClick(configurator, Qt::Key_N, Qt::ControlModifier);
    // The configurator now docks another kind of frame, so the group editor is fetched anew; the
    // member frame still points to the profile's editor and is not used here.
    auto* group = qobject_cast<TProfileGroupFRM*>(configurator->DockedFrame());
    ASSERT_NE(group, nullptr);
    group->DBEdit1->setFocus();
    group->DBEdit1->selectAll();
    QTest::keyClicks(group->DBEdit1, "Nightly");
    EXPECT_EQ(group->ExecutionFlows->checkedId(), 1);
    TProfileGroupDetailFRM& members = *group->MembersFrame;
    members.TreeView->setCurrentItem(members.TreeView->findItems(QStringLiteral("DemoShop"), Qt::MatchExactly).value(0));
    members.TreeViewDblClick();
    Save();
    EXPECT_FALSE(group->IsModified());
    EXPECT_EQ(Text(u"select PROFGROUPID || ',' || EXECFLOWTYPE from ORV_PROFGROUP where NAME = 'Nightly'"), next + ",1");
    // As null would swallow the whole concatenation, the missing member group is read as -1: new
    // group, no group, profile 1, rank 1.
    EXPECT_EQ(Text(u"select PROFGROUPID || ',' || coalesce(MEMBRPROFGROUPID, -1) || ',' || MEMBRPROFILEID || ',' || RANK "
                   u"from ORV_PROFGROUPMEMBR"),
              next + ",-1,1,1");

    // The group's name is given where a profile's name stands elsewhere. Full totals for customers
    // and orders show that every step of DemoShop ran through the group.
    const orvtest::ChildResult run = demo->RunProfile("Nightly");
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Totals: the target holds 40 of 40 customers and 200 of 200 orders."), std::string::npos)
        << run.out;
}

// The execution dialog of the main window, opened from the editor with the profile chosen.
TEST_P(ProfileOnDemoServer, ExecuteProfileAndCtrlEOpenTheExecutionDialogOnlyWhileNothingIsEdited) {
    TProfileFRM& f = OpenDemoShop();
    // Looks among all top-level widgets, because the dialog is not part of the configurator, and
    // takes only a visible one. The cast on the last return gives both returns the same type,
    // which the lambda's deduced result needs.
    const auto dialog = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* execution = qobject_cast<TServerExecutionDLG*>(top); execution != nullptr && execution->isVisible()) {
                return execution;
            }
        }
        return static_cast<TServerExecutionDLG*>(nullptr);
    };
    const auto ctrlE = [this] {
        configurator->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(configurator));
        // The key goes to the action grid, a child deep in the editor, so the shortcut has to work
        // from where the user's focus is.
        QTest::keyClick(frame->ActionDetailFrame->StringGrid, Qt::Key_E, Qt::ControlModifier);
    };
    f.DBMemo1->setFocus();
    // One typed character makes the profile modified, which must block both ways to the dialog:
    // the button is disabled and Ctrl+E opens nothing.
    QTest::keyClicks(f.DBMemo1, "x");
    EXPECT_FALSE(f.SpeedButtonExecute->isEnabled());
    ctrlE();
    EXPECT_EQ(dialog(), nullptr);
    QTest::mouseClick(configurator->MainToolbar->widgetForAction(configurator->ActionUndo), Qt::LeftButton);
    ASSERT_TRUE(f.SpeedButtonExecute->isEnabled());

    QTest::mouseClick(f.SpeedButtonExecute, Qt::LeftButton);
    TServerExecutionDLG* shown = dialog();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->TreeView->currentItem(), nullptr);
    EXPECT_EQ(shown->TreeView->currentItem()->text(0), QStringLiteral("DemoShop"));
    // The selection is cleared before hiding, so DemoShop can be current the second time only if
    // Ctrl+E chose it again. The same dialog object is shown again, not a new one.
    shown->TreeView->setCurrentItem(nullptr);
    shown->hide();
    ctrlE();
    ASSERT_EQ(dialog(), shown);
    ASSERT_NE(shown->TreeView->currentItem(), nullptr);
    EXPECT_EQ(shown->TreeView->currentItem()->text(0), QStringLiteral("DemoShop"));
    shown->hide();
}

// Runs every test above for the repository kinds the macro names; the database branch in the
// service test depends on this parameter.
MANAGER_ON_REPOSITORIES(ProfileOnDemoServer);

}  // namespace
