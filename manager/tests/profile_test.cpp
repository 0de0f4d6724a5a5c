// The profile editor docked in the configurator on the demo's repository: what a save writes (the
// profile's row, its instance rows and its actions, together or not at all), the question before
// changed action options are written, and the instance grid's rows as the server reads them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "ConfigTree.h"
#include "DLGConfirmProfileChanged.h"
#include "DMSequence.h"
#include "DemoConfigFixture.h"
#include "FRMConfigMain.h"
#include "FRMProfile.h"
#include "FRMProfileActionDetail.h"
#include "FRMProfileCompInstDetail.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "TableDump.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"

namespace {

using Changes = std::map<std::string, std::vector<std::string>>;

// Opens the configurator alone, without a main window, and checks saves by comparing dumps of the
// tables taken before and after. OpenDemoShop creates the window and sets frame, which the
// clicking helpers use, so it comes first in a test. Differences between two dumps name the rows
// that changed, and Beyond takes out what a save touches anyway, so a test can state the exact
// rows an edit may write. A stray write to another table then fails the comparison too.
class ProfileOnRepository : public managertest::OnDemoConfiguration<TConfigMainFRM> {
protected:

    TProfileFRM& OpenDemoShop() {
        window = std::make_unique<TConfigMainFRM>(repository->Connection(), repository->Provider(),
                                                  QStringLiteral("Local"), *sequence, 1);
        window->resize(1100, 750);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        for (QTreeWidgetItemIterator it(window->TreeViewMain); *it; ++it) {
            if (window->TreeViewMain->Node(*it)->Path() == QStringLiteral("Profiles:DemoShop")) {
                (*it)->parent()->setExpanded(true);
                // A child of a collapsed node has no rectangle, so the parent is expanded and the
                // layout forced before the position is asked for.
                window->TreeViewMain->doItemsLayout();
                const QRect rect = window->TreeViewMain->visualItemRect(*it);
                // A real click near the left edge of the item selects the profile, and the
                // configurator docks its editor in response.
                QTest::mouseClick(window->TreeViewMain->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
            }
        }
        frame = qobject_cast<TProfileFRM*>(window->DockedFrame());
        EXPECT_NE(frame, nullptr);
        return *frame;
    }
    void Save() {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    }
    managertest::TableDump Tables() { return managertest::DumpTables(repository->Connection(), repository->Provider()); }
    std::string Text(const std::u16string& sql) { return orvado::ToUtf8(repository->Scalar(sql).ToText()); }
    // The changes but the two every save makes: the profile's MODIFICATIONDATE and SCHEMA_VERSION.
    static Changes Beyond(Changes changes) {
        // A changed row shows up as two entries, the new one and the old one, so exactly two means
        // one row changed and is dropped. More entries stay and make the comparison fail.
        for (const char* table : {"ORV_PROFILE", "ORV_SYSPARAM"}) {
            // The index operator creates an empty entry for a table without changes; the erase
            // below removes it again, as the maps are compared as a whole.
            auto& rows = changes[table];
            if (rows.size() == 2) {
                rows.clear();
            }
            if (rows.empty()) {
                changes.erase(table);
            }
        }
        return changes;
    }
    void ClickActive(int line) {
        TProfileActionDetailFRM& actions = *frame->ActionDetailFrame;
        const QRect cell = actions.StringGrid->visualRect(
            actions.StringGrid->model()->index(line - 1, TProfileActionDetailFRM::ColActive));
        // Lines count from 1, model rows from 0. The click goes to the check box at the cell's
        // left edge, not to the cell's middle.
        QTest::mouseClick(actions.StringGrid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 12, cell.center().y()));
    }
    void AddInstance(const QString& name) {
        TProfileCompInstDetailFRM& instances = *frame->CompInstDetailFrame;
        // Instances may lie at any depth of the tree, hence the recursive search; the node is made
        // current because the handler is called without a mouse event.
        QTreeWidgetItem* node = instances.TreeView->findItems(name, Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_NE(node, nullptr) << name.toStdString();
        instances.TreeView->setCurrentItem(node);
        instances.TreeViewDblClick();
    }

    TProfileFRM* frame = nullptr;
};

TEST_P(ProfileOnRepository, OrdersSwitchedOffWritesOnlyItsFlagWithoutAQuestion) {
    TProfileFRM& f = OpenDemoShop();
    ASSERT_EQ(f.ActionDetailFrame->Lines().LineCount(), 3);
    ASSERT_EQ(f.CompInstDetailFrame->Lines().LineCount(), 1);
    EXPECT_EQ(f.CompInstDetailFrame->Instance(1)->Kind, TCompInstInfo::kCouple);
    EXPECT_EQ(f.LogLevels->checkedId(), 1);
    EXPECT_TRUE(f.SpeedButtonExecute->isEnabled());
    const auto before = Tables();
    ClickActive(2);
    EXPECT_TRUE(f.IsModified());
    // Executing is blocked while edits are unsaved and allowed again after the save.
    EXPECT_FALSE(f.SpeedButtonExecute->isEnabled());
    Save();
    EXPECT_FALSE(f.IsModified());
    EXPECT_TRUE(f.SpeedButtonExecute->isEnabled());
    const Changes changes = managertest::Differences(before, Tables());
    EXPECT_EQ(changes.at("ORV_PROFILE").size(), 2U);
    // The plus marks the row as it is now and the minus as it was: action 2 differs only in its
    // fifth field, the enabled flag, which went from 1 to 0.
    EXPECT_EQ(Beyond(changes), (Changes{{"ORV_ACTION", {"+2|1|2|3|0|null", "-2|1|2|3|1|null"}}}));

    // Switched on again and saved: every row but the profile's date is as the demo made it.
    ClickActive(2);
    Save();
    const Changes back = Beyond(managertest::Differences(before, Tables()));
    EXPECT_TRUE(back.empty()) << back.begin()->first;
}

TEST_P(ProfileOnRepository, AChangedTransferModeAsksFirstAndNoPutsTheStoredActionsBack) {
    // Both answers run on the same repository, No first, so that the second round still finds the
    // stored transfer type 3.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        TProfileFRM& f = OpenDemoShop();
        TProfileActionDetailFRM& actions = *f.ActionDetailFrame;
        const QRect cell = actions.StringGrid->visualRect(actions.StringGrid->model()->index(0, 1));
        QTest::mouseClick(actions.StringGrid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseClick(actions.rdoGrpTransferMode->button(0), Qt::LeftButton);
        ASSERT_TRUE(actions.TypesChanged);
        f.DBMemo1->setFocus();
        // The new text goes in front of the stored note, so the rounds leave "a" and then "ba".
        QTest::keyClicks(f.DBMemo1, yes ? "b" : "a");
        // The answer has to be registered before Save, which is what brings the dialog up.
        orvtest::Prompts().expectDialog("TConfirmProfileChangedDLG", [yes](QDialog& dialog) {
            auto& ask = static_cast<TConfirmProfileChangedDLG&>(dialog);
            EXPECT_EQ(ask.windowTitle(), "Profile Changed");
            QTest::mouseClick(yes ? ask.ButtonYes : ask.ButtonNo, Qt::LeftButton);
        });
        Save();
        // No puts back only the action options: the type stays 3 while the note is written all the
        // same. Yes writes 1. Either way the question is settled and TypesChanged is cleared.
        EXPECT_EQ(Text(u"select TRANSFERTYPE from ORV_DATATRANSFER where DATATRANSFERID = 1"), yes ? "1" : "3");
        EXPECT_EQ(Text(u"select NOTE from ORV_PROFILE where PROFILEID = 1"), yes ? "ba" : "a");
        EXPECT_EQ(actions.Action(1)->RunType, yes ? 1 : 3);
        EXPECT_FALSE(actions.TypesChanged);
        // Closes the editor before the next round, which would otherwise build its new window
        // while the old one still exists.
        window.reset();
    }
}

TEST_P(ProfileOnRepository, InstanceLinesKeepTheRowsTheyWereReadFrom) {
    TProfileFRM& f = OpenDemoShop();
    TProfileCompInstDetailFRM& instances = *f.CompInstDetailFrame;
    const std::string source = Text(u"select NAME from ORV_COMPINSTANCE where COMPINSTANCEID = 1");
    AddInstance(QString::fromStdString(source));
    ASSERT_EQ(instances.Lines().LineCount(), 2);
    // The same instance twice is refused; the couple of the same id is another line.
    AddInstance(QString::fromStdString(source));
    EXPECT_EQ(instances.Lines().LineCount(), 2);
    const auto before = Tables();
    Save();
    // One row is added and none altered, so the couple's row is left alone although it has the
    // same id. The last field is the rank, 2 for the second line.
    EXPECT_EQ(Beyond(managertest::Differences(before, Tables())), (Changes{{"ORV_COMPINSTPROF", {"+1|null|1|2"}}}));

    // The couple's line removed: exactly its row goes, the instance becomes the first.
    instances.SetCurrentLine(1);
    instances.Deletecurrentitem1Click();
    Save();
    EXPECT_EQ(Text(u"select count(*) from ORV_COMPINSTPROF"), "1");
    // The remaining instance moves up from rank 2 to rank 1.
    EXPECT_EQ(Text(u"select RANK from ORV_COMPINSTPROF where COMPINSTANCEID = 1"), "1");
}

TEST_P(ProfileOnRepository, AFailedSaveWritesNothingAndKeepsEveryEdit) {
    // A stray script-action row holds the id a new action takes: the last insert fails.
    repository->Run(u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, SCRIPTID, RUNTYPE) values (4, 1, 1)");
    TProfileFRM& f = OpenDemoShop();
    TProfileActionDetailFRM& actions = *f.ActionDetailFrame;
    // One edit for each part a save writes: an action's flag, an instance row, a new action and
    // the note. If any part were written on its own, the dump would show it.
    ClickActive(2);
    AddInstance(QString::fromStdString(Text(u"select NAME from ORV_COMPINSTANCE where COMPINSTANCEID = 1")));
    actions.SetCurrentLine(3);
    QTreeWidgetItem* script = actions.TreeView->findItems("CheckTotals", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_NE(script, nullptr);
    actions.TreeView->setCurrentItem(script);
    actions.TreeViewDblClick();
    f.DBMemo1->setFocus();
    QTest::keyClicks(f.DBMemo1, "kept");
    const auto before = Tables();
    // The pattern matches any message that is not empty; only the fact that an error is shown
    // matters here.
    orvtest::Prompts().expectMatching(UserPrompt::Kind::Error, QRegularExpression("."));
    Save();
    // The failing insert comes last, so whatever the save had written before it must have been
    // rolled back.
    EXPECT_TRUE(managertest::Differences(before, Tables()).empty());
    // The same frame shows every edit, still to be saved.
    ASSERT_EQ(window->DockedFrame(), &f);
    EXPECT_TRUE(f.IsModified());
    EXPECT_TRUE(window->ActionSave->isEnabled());
    EXPECT_EQ(f.DBMemo1->toPlainText(), "kept");
    EXPECT_EQ(actions.Lines().LineCount(), 4);
    EXPECT_EQ(actions.Action(2)->Active, 0);
    EXPECT_EQ(f.CompInstDetailFrame->Lines().LineCount(), 2);

    // Once the stray row is gone the same save goes through.
    repository->Run(u"delete from ORV_SCRIPTACTION where SCRIPTACTIONID = 4");
    // Nothing is entered again: the rows come from the edits the frame kept. The demo's three
    // actions and one instance row become 4 and 2.
    Save();
    EXPECT_FALSE(f.IsModified());
    EXPECT_EQ(Text(u"select count(*) from ORV_ACTION"), "4");
    EXPECT_EQ(Text(u"select count(*) from ORV_COMPINSTPROF"), "2");
    EXPECT_EQ(Text(u"select ACTIONENABLE from ORV_ACTION where ACTIONID = 2"), "0");
    EXPECT_EQ(Text(u"select NOTE from ORV_PROFILE where PROFILEID = 1"), "kept");
}

// Without this instantiation the parameterized tests above would not run.
MANAGER_ON_REPOSITORIES(ProfileOnRepository);

}  // namespace
