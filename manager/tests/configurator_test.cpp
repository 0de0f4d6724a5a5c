// The configurator window on SQLite and PostgreSQL repositories with the demo's configuration,
// driven with keys and mouse: its tree, the commands and their enable rules, the unsaved-changes
// question, the schema counter and the layout kept for the next opening.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include "ConfigTree.h"
#include "DMConfig.h"
#include "DMFilter.h"
#include "DMSequence.h"
#include "FRMConfigMain.h"
#include "FRMDetailGrid.h"
#include "FRMDetailHeader.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "UNTHelp.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTRegistry.h"

namespace {

using managertest::OnRepository;
using orvado::Value;
using Kind = UserPrompt::Kind;

// Base fixture for the window tests: a repository holding the demo configuration, emptied stores,
// and one sequence that is handed to each window Open() makes. The windows are locals of the
// tests, so they are gone before TearDown() takes the sequence and then the repository away.
class ConfiguratorOnRepository : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        // The tests count on starting with no kept layout and no filter: the first opening is
        // checked for its default size and splitter, and the child lists for every object.
        managertest::ClearStores();
        repository->LoadDemo();
        // The sequence works on the repository's own connection, so it can only be made after the
        // base SetUp(). Its callback ignores the number it is given.
        sequence = std::make_unique<TSequenceDM>(repository->Connection(), repository->Dialect(), [](int32_t) {});
        sequence->EnsureSchemaParams();
    }
    // Undoes SetUp() in reverse: the sequence goes first because it was built on the connection
    // that the base class then gives up.
    void TearDown() override {
        sequence.reset();
        managertest::ClearStores();
        OnRepository::TearDown();
    }

    // Builds a window for the given rights level. A refused one is returned too, but never shown,
    // so a caller that passes another level has to ask Opened() itself. The wait for exposure
    // comes before any key or click is sent. A failed wait is reported with EXPECT, as a function
    // that returns a value can't use ASSERT.
    std::unique_ptr<TConfigMainFRM> Open(int32_t level = 1) {
        auto window = std::make_unique<TConfigMainFRM>(repository->Connection(), repository->Provider(),
                                                       QStringLiteral("Local"), *sequence, level);
        if (window->Opened()) {
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return window;
    }

    // Reads the counter from the table at each call, so a test takes it before and after a step
    // and compares the difference. std::stoll throws if the parameter holds no number, so the row
    // has to be there first.
    int64_t SchemaVersion() {
        return std::stoll(adotest::Text(repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5")));
    }

    // A real mouse click at the middle of the node's row. Scrolling comes first because
    // visualItemRect() is in viewport coordinates, and a row outside the visible part would put
    // the click beside the viewport. A null node fails the test but only leaves this helper, and
    // the test goes on.
    static void Click(TConfigMainFRM& window, TConfigNode* node) {
        ASSERT_NE(node, nullptr);
        window.TreeViewMain->scrollToItem(node);
        QTest::mouseClick(window.TreeViewMain->viewport(), Qt::LeftButton, {},
                          window.TreeViewMain->visualItemRect(node).center());
    }

    // Finds a node by its full path, the captions from the root down joined by colons, as in
    // "Profiles:DemoShop". The iterator also visits nodes under collapsed parents, and
    // scrollToItem() expands those parents, so looking up a child changes what is open in the
    // tree. A path that is not found fails the test and gives null, so callers that use the result
    // directly need a path that exists.
    static TConfigNode* Named(TConfigMainFRM& window, const QString& path) {
        for (QTreeWidgetItemIterator it(window.TreeViewMain); *it; ++it) {
            if (window.TreeViewMain->Node(*it)->Path() == path) {
                window.TreeViewMain->scrollToItem(*it);
                return window.TreeViewMain->Node(*it);
            }
        }
        ADD_FAILURE() << "no node " << path.toStdString();
        return nullptr;
    }

    // Captions of the direct children in tree order, which lets one comparison check both content
    // and sorting. Deeper levels are left out.
    static QStringList Children(QTreeWidgetItem* node) {
        QStringList captions;
        for (int i = 0; i < node->childCount(); ++i) {
            captions << node->child(i)->text(0);
        }
        return captions;
    }

    // Passed by reference to the windows, so it has to outlive each of them.
    std::unique_ptr<TSequenceDM> sequence;
};

TEST_P(ConfiguratorOnRepository, OpensWithTheSortedRootsAndIsRefusedWithoutFullRights) {
    // The names pin down the sort order: the leading blank comes first, and "alpha" stands before
    // "DemoShop" because case is ignored. By character code it would come last, after "Zulu".
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'alpha'), (3, 'Zulu'), (4, ' Blank')");
    auto window = Open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Configurator - Local"));
    QStringList roots;
    for (int i = 0; i < window->TreeViewMain->topLevelItemCount(); ++i) {
        roots << window->TreeViewMain->topLevelItem(i)->text(0);
    }
    EXPECT_EQ(roots, (QStringList{"Component Type Couples", "Component Types", "Global Scripts", "Parameters",
                                  "Profile Groups", "Profiles", "Specific Scripts"}));
    EXPECT_EQ(Children(Named(*window, QStringLiteral("Parameters"))),
              (QStringList{"All Properties", "System Parameters", "User Parameters"}));
    EXPECT_EQ(Children(Named(*window, QStringLiteral("Profiles"))), (QStringList{" Blank", "alpha", "DemoShop", "Zulu"}));
    EXPECT_GE(window->width(), 800);
    EXPECT_GE(window->height(), 600);

    // The expectation has to be queued before Open(2), as the refusal is shown while the window is
    // being opened.
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
    auto refused = Open(2);
    EXPECT_FALSE(refused->Opened());
}

TEST_P(ConfiguratorOnRepository, F1OpensTheHelpIndex) {
    std::vector<QUrl> opened;
    // SetUrlOpener() hands back the opener it replaces. That one is put back before the check,
    // because the lambda refers to a local vector and must not stay installed after the test.
    const UrlOpener previous = SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    auto window = Open();
    QTest::keyClick(window.get(), Qt::Key_F1);
    SetUrlOpener(previous);
    // Comparing with a list of one address also proves that the key opened the help once, not
    // twice.
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(HelpIndexFile())});
}

TEST_P(ConfiguratorOnRepository, ANewProfileSavedWithCtrlSRaisesTheSchemaVersionOnce) {
    auto window = Open();
    // Taken after opening, so that only the commands below count towards the difference.
    const int64_t before = SchemaVersion();
    Click(*window, Named(*window, QStringLiteral("Profiles")));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(SchemaVersion(), before) << "nothing to save";

    QTest::keyClick(window->TreeViewMain, Qt::Key_N, Qt::ControlModifier);
    auto* header = qobject_cast<TDetailHeaderFRM*>(window->DockedFrame());
    ASSERT_NE(header, nullptr);
    // The node exists before anything is saved. It starts with a placeholder caption and then
    // follows the name as it is typed.
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), QStringLiteral("New Object"));
    // The keys below are sent to this field, so the test stops here if New did not move the focus
    // to the name.
    ASSERT_TRUE(header->DBEdit1->hasFocus());
    EXPECT_FALSE(window->ActionNew->isEnabled());
    QTest::keyClick(header->DBEdit1, Qt::Key_N, Qt::ControlModifier);  // beside a pending edit: nothing
    QTest::keyClicks(header->DBEdit1, QStringLiteral("Nightly"));
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), QStringLiteral("Nightly"));
    QTest::keyClick(header->DBEdit1, Qt::Key_S, Qt::ControlModifier);

    // Only the name was typed. The other columns show the defaults a new profile gets and that
    // saving fills in the modification date.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_PROFILE WHERE NAME = 'Nightly' AND LOGLEVELTYPE = 2 AND "
                                 u"OPTIMIZEPROCESS = 0 AND MODIFICATIONDATE IS NOT NULL"),
              Value(1));
    // The demo's profile and the new one: the second Ctrl+N left no extra row behind.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_PROFILE"), Value(2));
    // New, typing and the ignored second New leave the counter alone. The one save raises it by
    // one.
    EXPECT_EQ(SchemaVersion(), before + 1);
    // After the save the node carries the key of the stored row, which later commands on this node
    // depend on.
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->Id(),
              repository->Scalar(u"SELECT PROFILEID FROM ORV_PROFILE WHERE NAME = 'Nightly'").AsInt());
    EXPECT_TRUE(window->ActionNew->isEnabled() == false) << "a profile node has no New";
    EXPECT_TRUE(window->ActionDuplicate->isEnabled());
}

TEST_P(ConfiguratorOnRepository, DuplicateTwiceThenDeleteMovesToANeighbour) {
    auto window = Open();
    Click(*window, Named(*window, QStringLiteral("Profiles:DemoShop")));
    const int64_t before = SchemaVersion();
    QTest::keyClick(window->TreeViewMain, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), QStringLiteral("Copy of DemoShop"));
    // The first duplicate selected the copy, so the original has to be chosen again. Otherwise the
    // second command would make a copy of the copy.
    Click(*window, Named(*window, QStringLiteral("Profiles:DemoShop")));
    window->ActionDuplicate->trigger();
    // A second copy gets a number because the plain name is taken. It sorts ahead of the first, as
    // "2" comes before "of".
    EXPECT_EQ(Children(Named(*window, QStringLiteral("Profiles"))),
              (QStringList{"Copy 2 of DemoShop", "Copy of DemoShop", "DemoShop"}));
    // Duplicating takes the actions along: nine rows for three profiles, three to each.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_ACTION"), Value(9));

    // The second copy is still the current node, so it is the one that Ctrl+Delete asks about and
    // removes.
    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2058), UserPrompt::Answer::Yes);
    QTest::keyClick(window->TreeViewMain, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_PROFILE WHERE NAME = 'Copy 2 of DemoShop'"), Value(0));
    // Two duplicates and one delete, each raising the counter by one.
    EXPECT_EQ(SchemaVersion(), before + 3);
    ASSERT_NE(window->TreeViewMain->CurrentNode(), nullptr);
    // The deleted node was the first in its list, so the selection passes to the one that followed
    // it.
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), QStringLiteral("Copy of DemoShop"));

    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2058), UserPrompt::Answer::No);
    window->ActionDelete->trigger();
    // The answer No keeps both remaining profiles, the original and its first copy.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_PROFILE"), Value(2));
}

// Cancel to the question keeps the node, the frame and the edit, for a click and for Refresh; No
// drops the edit and moves on.
TEST_P(ConfiguratorOnRepository, CancelToTheUnsavedQuestionKeepsNodeFrameAndEdit) {
    auto window = Open();
    Click(*window, Named(*window, QStringLiteral("Profiles:DemoShop")));
    auto* header = qobject_cast<TDetailHeaderFRM*>(window->DockedFrame());
    ASSERT_NE(header, nullptr);
    header->DBEdit1->setFocus();
    // End moves the cursor behind the text and drops a selection, so the X is appended and does
    // not replace the name.
    QTest::keyClick(header->DBEdit1, Qt::Key_End);
    QTest::keyClicks(header->DBEdit1, QStringLiteral("X"));
    EXPECT_TRUE(window->ActionSave->isEnabled());
    // With an edit pending the Refresh command is disabled, which is why the test calls Refresh()
    // directly further down to reach the question.
    EXPECT_FALSE(window->ActionRefresh->isEnabled());

    const QString question = GetLanguageString(2059);
    // Each way of leaving gets its own answer: a click on another node, an arrow key in the tree
    // and a refresh. An answer serves one question only.
    orvtest::Prompts().expect(Kind::Confirm, question, UserPrompt::Answer::Cancel);
    Click(*window, Named(*window, QStringLiteral("Profile Groups")));
    orvtest::Prompts().expect(Kind::Confirm, question, UserPrompt::Answer::Cancel);
    QTest::keyClick(window->TreeViewMain, Qt::Key_Up);
    orvtest::Prompts().expect(Kind::Confirm, question, UserPrompt::Answer::Cancel);
    window->Refresh();
    // Without this check, steps that did nothing at all would pass the comparisons below just as
    // well.
    orvtest::Prompts().VerifyAllShown();
    // The path is made from the caption, which already follows the unsaved edit.
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->Path(), QStringLiteral("Profiles:DemoShopX"));
    // The same pointer means that the frame stayed docked and was not built again with the old
    // data.
    EXPECT_EQ(window->DockedFrame(), header);
    EXPECT_EQ(header->DBEdit1->text(), QStringLiteral("DemoShopX"));

    // Escape takes the edit back without a question. Field, caption and Save command return
    // together, and the table never saw the X.
    QTest::keyClick(header->DBEdit1, Qt::Key_Escape);
    EXPECT_EQ(header->DBEdit1->text(), QStringLiteral("DemoShop"));
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), QStringLiteral("DemoShop"));
    EXPECT_FALSE(window->ActionSave->isEnabled());
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(u"DemoShop"));
}

TEST_P(ConfiguratorOnRepository, TheCommandsFollowTheSelectedNode) {
    // Gives the "Profile Groups:Nightly Run" row of the table below a node to select.
    repository->Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (1, 'Nightly Run', 1)");
    auto window = Open();
    // The pattern behind the rows: a list offers New, an object offers Duplicate and Delete, and
    // "System Parameters" offers none of the three.
    const struct {
        const char* path;
        bool newOne, duplicate, remove;
    } rows[] = {
        {"Profiles", true, false, false},
        {"Profiles:DemoShop", false, true, true},
        {"Profile Groups:Nightly Run", false, true, true},
        {"Specific Scripts:CheckTotals", false, true, true},
        {"Parameters", true, false, false},
        {"Parameters:System Parameters", false, false, false},
        {"Parameters:User Parameters", true, false, false},
        {"Parameters:All Properties", true, false, false},
        {"Global Scripts", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        window->TreeViewMain->Select(Named(*window, QString::fromLatin1(row.path)));
        EXPECT_EQ(window->ActionNew->isEnabled(), row.newOne);
        EXPECT_EQ(window->ActionDuplicate->isEnabled(), row.duplicate);
        EXPECT_EQ(window->ActionDelete->isEnabled(), row.remove);
        EXPECT_FALSE(window->ActionSave->isEnabled());
        EXPECT_FALSE(window->ActionUndo->isEnabled());
        EXPECT_TRUE(window->ActionRefresh->isEnabled());
    }
    // A disabled command's shortcut does nothing.
    window->TreeViewMain->Select(Named(*window, QStringLiteral("Parameters:System Parameters")));
    QTest::keyClick(window->TreeViewMain, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(window->TreeViewMain, Qt::Key_Delete, Qt::ControlModifier);
    // Still the demo's single profile: neither shortcut changed the profiles.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_PROFILE"), Value(1));
}

// What the user's filters hide gets no node, and its list shows the filter's image, open or closed;
// a list that hides nothing keeps the plain one.
TEST_P(ConfiguratorOnRepository, FilteredObjectsHaveNoNodeAndTheirListShowsTheFilter) {
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'alpha'), (3, 'Zulu')");
    // A filter entry is a value named after the object, under the key of its kind. Here 0 hides
    // the object. The entries are written before the window opens, as the tree is checked right
    // after opening.
    for (const auto& [kind, name] : {std::pair{kFilterProfile, "alpha"}, std::pair{kFilterCompType, "OleDB"}}) {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(TFilterDM::FilterPath(kind), true));
        registry.WriteInteger(QString::fromLatin1(name), 0);
    }
    // QIcon has no comparison, so both sides are turned into images and compared by their pixels.
    const auto image = [](QTreeWidgetItem* node) { return node->icon(0).pixmap(16, 16).toImage(); };
    const auto expected = [](TConfigTree::Image which) { return TConfigTree::NodeImage(which).toImage(); };
    auto window = Open();
    TConfigNode* profiles = Named(*window, QStringLiteral("Profiles"));
    EXPECT_EQ(Children(profiles), (QStringList{"DemoShop", "Zulu"}));
    EXPECT_EQ(image(profiles), expected(TConfigTree::FilteredListImage));
    profiles->setExpanded(true);
    EXPECT_EQ(image(profiles), expected(TConfigTree::FilteredExpandedImage));
    // The one filter on component types counts in both places of the tree. With "OleDB" hidden the
    // lists are empty, and the image still tells that something is left out.
    for (const char* path : {"Component Types", "Parameters:All Properties:Component Types"}) {
        SCOPED_TRACE(path);
        TConfigNode* types = Named(*window, QString::fromLatin1(path));
        EXPECT_EQ(types->childCount(), 0);
        EXPECT_EQ(image(types), expected(TConfigTree::FilteredListImage));
    }
    TConfigNode* groups = Named(*window, QStringLiteral("Profile Groups"));
    EXPECT_EQ(image(groups), expected(TConfigTree::ListImage));
    groups->setExpanded(true);
    EXPECT_EQ(image(groups), expected(TConfigTree::ExpandedListImage));
}

// Browsing with the keys shows a node once they pause; a click shows it at once, and so does a
// click or a key outside the tree while the keys' node waits, before the event is handled.
TEST_P(ConfiguratorOnRepository, KeysShowTheNodeOnceTheyPauseAndAClickAtOnce) {
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'Alpha')");
    auto window = Open();
    TConfigTree& tree = *window->TreeViewMain;
    // Asks for the docked frame at each use, because showing another node can replace it. It gives
    // null while a list is docked.
    const auto header = [&] { return qobject_cast<TDetailHeaderFRM*>(window->DockedFrame()); };
    Named(*window, QStringLiteral("Profiles"))->setExpanded(true);
    Click(*window, Named(*window, QStringLiteral("Profiles")));
    // A QPointer turns null when its frame is destroyed, so the test never compares with a
    // dangling address.
    QPointer<TDetailMasterFRM> list = window->DockedFrame();
    ASSERT_NE(qobject_cast<TDetailGridFRM*>(list.data()), nullptr);

    // The first key reaches Alpha, the second DemoShop. The tree selects at once, while the frame
    // still shows the list.
    QTest::keyClick(&tree, Qt::Key_Down);
    QTest::keyClick(&tree, Qt::Key_Down);
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    EXPECT_EQ(tree.CurrentNode()->Path(), QStringLiteral("Profiles:DemoShop"));
    EXPECT_TRUE(tree.ChangePending());
    EXPECT_EQ(window->DockedFrame(), list.data()) << "shown before the keys paused";
    EXPECT_TRUE(window->ActionDuplicate->isEnabled()) << "the commands follow the selected node";
    // The ten seconds only limit a failing run; the wait ends as soon as the header is docked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return header() != nullptr; }, 10000));
    // Coarse timers may fire up to a twentieth early.
    EXPECT_GE(sinceLastKey.elapsed(), TConfigTree::kKeyChangeDelay * 19 / 20);
    EXPECT_EQ(header()->DBEdit1->text(), QStringLiteral("DemoShop"));

    // No waiting here: a click has to dock its node before it returns.
    Click(*window, Named(*window, QStringLiteral("Profiles:Alpha")));
    EXPECT_FALSE(tree.ChangePending());
    ASSERT_NE(header(), nullptr);
    EXPECT_EQ(header()->DBEdit1->text(), QStringLiteral("Alpha"));

    // A key typed into the frame while DemoShop waits edits DemoShop, not Alpha.
    QTest::keyClick(&tree, Qt::Key_Down);
    ASSERT_TRUE(tree.ChangePending());
    // Moving the focus alone does not bring up the waiting node. The End key does, and since
    // header() is evaluated again for the next call, the X goes to the frame that shows DemoShop.
    header()->DBEdit1->setFocus();  // as Tab moves it
    QTest::keyClick(header()->DBEdit1, Qt::Key_End);
    QTest::keyClicks(header()->DBEdit1, QStringLiteral("X"));
    EXPECT_FALSE(tree.ChangePending());
    EXPECT_EQ(header()->DBEdit1->text(), QStringLiteral("DemoShopX"));
    EXPECT_EQ(Named(*window, QStringLiteral("Profiles:Alpha"))->text(0), QStringLiteral("Alpha"));
    // The edit has to go before the next move, or leaving the node would raise the unsaved-changes
    // question.
    QTest::keyClick(header()->DBEdit1, Qt::Key_Escape);
    EXPECT_EQ(header()->DBEdit1->text(), QStringLiteral("DemoShop"));

    // A click into the frame while the list waits shows the list; the click goes with the old frame.
    QPointer<TDetailMasterFRM> shown = window->DockedFrame();
    // From DemoShop over Alpha to the list node.
    QTest::keyClick(&tree, Qt::Key_Up);
    QTest::keyClick(&tree, Qt::Key_Up);
    ASSERT_TRUE(tree.ChangePending());
    // Worked out before the press, because the press destroys the field. The release then goes to
    // the panel at the same spot, as there is no field left to receive it.
    const QPoint at = header()->DBEdit1->mapTo(window->PanelMain, QPoint(4, 4));
    QTest::mousePress(header()->DBEdit1, Qt::LeftButton);
    QTest::mouseRelease(window->PanelMain, Qt::LeftButton, {}, at);
    EXPECT_FALSE(tree.ChangePending());
    // Null shows that the old frame was destroyed, not merely hidden.
    EXPECT_EQ(shown, nullptr);
    EXPECT_NE(qobject_cast<TDetailGridFRM*>(window->DockedFrame()), nullptr);
    EXPECT_EQ(tree.CurrentNode()->Path(), QStringLiteral("Profiles"));
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(u"DemoShop"));
}

// Size, splitter, expanded nodes and the last location come back; a place that is gone selects
// nothing; a size of the wrong type gives 800 x 600.
TEST_P(ConfiguratorOnRepository, TheLayoutComesBackAtTheNextOpening) {
    // The tree's share of the splitter in whole percent: 300 and 700 give 300 * 100 / 1000 = 30.
    // The division cuts off the rest, so the later comparison allows a difference of one.
    const auto percent = [](TConfigMainFRM& window) {
        const QList<int> sizes = window.RzSplitterMain->sizes();
        return sizes[0] * 100 / (sizes[0] + sizes[1]);
    };
    int stored = 0;
    {
        auto window = Open();
        // A first opening: a fifth of the window, wider where the roots' captions need it.
        EXPECT_GE(percent(*window), 20);
        EXPECT_LE(percent(*window), 50);
        EXPECT_EQ(window->TreeViewMain->horizontalScrollBar()->maximum(), 0) << "a caption is cut";
        // The window is sized and its events are handled before the splitter is set, since a later
        // resize would share out the width again.
        window->resize(1000, 700);
        QTest::qWait(1);
        window->RzSplitterMain->setSizes({300, 700});
        // Read back instead of assumed, as the splitter may adjust the sizes it is asked for. The
        // variable stands outside the block so that it outlives the first window.
        stored = percent(*window);
        Named(*window, QStringLiteral("Parameters"))->setExpanded(true);
        Click(*window, Named(*window, QStringLiteral("Profiles:DemoShop")));
        window->close();
    }
    {
        auto window = Open();
        EXPECT_EQ(window->size(), QSize(1000, 700));
        EXPECT_TRUE(Named(*window, QStringLiteral("Parameters"))->isExpanded());
        ASSERT_NE(window->TreeViewMain->CurrentNode(), nullptr);
        EXPECT_EQ(window->TreeViewMain->CurrentNode()->Path(), QStringLiteral("Profiles:DemoShop"));
        // The last location is shown with its frame as well, not just selected in the tree.
        EXPECT_NE(window->DockedFrame(), nullptr);
        EXPECT_NEAR(percent(*window), stored, 1);
        window->close();
    }
    // The remembered path "Profiles:DemoShop" now leads to no node.
    repository->Run(u"UPDATE ORV_PROFILE SET NAME = 'Renamed' WHERE PROFILEID = 1");
    {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVFormDispositionKey), false));
        // Only the width gets the wrong type, yet the kept height of 700 is dropped with it: the
        // window opens at 800 x 600, not 800 x 700.
        registry.WriteString(QStringLiteral("ConfigMainFRM.Width"), QStringLiteral("1000"));
    }
    auto window = Open();
    EXPECT_EQ(window->size(), QSize(800, 600));
    // With its place gone the window neither selects a neighbour nor docks a frame.
    EXPECT_EQ(window->TreeViewMain->CurrentNode(), nullptr);
    EXPECT_EQ(window->DockedFrame(), nullptr);
}

// TEST_P only defines the tests; this gives the suite the repositories to run on.
MANAGER_ON_REPOSITORIES(ConfiguratorOnRepository);

}  // namespace
