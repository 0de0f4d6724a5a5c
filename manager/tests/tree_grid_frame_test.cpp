// The tree-grid frame as a user works it, through a descendant that lists a few shop objects: the
// ways a node becomes a line, the nodes that never do, lines dragged onto lines, and the deletes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <utility>
#include <vector>

#include "FRMDetailTreeGrid.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"

namespace {

// One string keeps comparisons and failure messages short. A single empty text joins to "" just as
// an empty list does, so "" below stands for a grid with only its empty line.
std::string Joined(const QStringList& texts) { return texts.join("|").toStdString(); }

// The object behind a node or line. A copy made through the base class is still a Node with its
// id, which the casts in this file rely on.
struct Node : TObjectInfo {
    explicit Node(int id) : id(id) {}
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<Node>(*this); }
    int id;
};

class ShopLines : public TDetailTreeGridForm {
public:
    explicit ShopLines(QWidget* window) : TDetailTreeGridForm(window, window) {
        SetColumnTitles({"Component", "Id"});
        FormCreate();
    }
    // The nodes come in unsorted and in mixed case, to give the sort something to do. The tree is
    // expanded because a node inside a closed branch has no rectangle to click.
    void FillTree() override {
        QTreeWidgetItem* heading = AddNode(nullptr, "Instances");
        AddNode(heading, "ShopTarget", 2);
        AddNode(heading, "shopSource", 1);
        AddNode(heading, "Archive", 3);
        AddNode(nullptr, "Couples");
        TreeView->expandAll();
    }
    // Stands in for a load from a repository: one line for each id in stored, in that order. A
    // test fills stored before it calls LoadDetail.
    void FillGrid() override {
        ++filled;
        for (const int id : stored) {
            const Node node(id);
            PutLine({NameOf(id), QString::number(id)}, &node, -1, false, false);
        }
    }
    // Refuses a node whose id some line already holds. Lines count from 1, and the empty line has
    // no object, hence the null check before the cast.
    bool IsSelectionRefused() override {
        const int id = TreeView->currentItem()->data(0, Qt::UserRole).toInt();
        for (int line = 1; line <= Lines().LineCount(); ++line) {
            if (Lines().Object(line) != nullptr && static_cast<Node*>(Lines().Object(line))->id == id) {
                return true;
            }
        }
        return false;
    }
    // Puts the line for the current node at the row asked for; the base version runs last, when
    // the line is in place.
    void AddFromTree(QWidget* source, QTableView* grid, int column, int row) override {
        const int id = TreeView->currentItem()->data(0, Qt::UserRole).toInt();
        const Node node(id);
        PutLine({NameOf(id), QString::number(id)}, &node, row, false, true);
        TDetailTreeGridForm::AddFromTree(source, grid, column, row);
    }
    static QString NameOf(int id) { return id == 1 ? "shopSource" : id == 2 ? "ShopTarget" : "Archive"; }

    // Reads the first column through the view's model, so the tests compare what a user sees and
    // not the frame's own records.
    QStringList Shown() const {
        QStringList texts;
        const QAbstractItemModel& shown = *StringGrid->model();
        for (int row = 0; row < shown.rowCount(); ++row) {
            texts << shown.index(row, 0).data().toString();
        }
        return texts;
    }
    // Searches below the headings too; null when no node has this text.
    QTreeWidgetItem* NodeNamed(const QString& text) const {
        return TreeView->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }
    QPoint CellCentre(int line) const { return StringGrid->visualRect(StringGrid->model()->index(line - 1, 0)).center(); }
    // Plays a drag by sending its events straight to the viewport, without the loop a real drag
    // may run. The source is used only to choose the data: the frame's own line type, or the type
    // Qt's item views give a dragged node.
    void Drop(QObject* sourceKind, const QPoint& at) {
        QMimeData data;
        if (sourceKind == StringGrid) {
            data.setData(QString::fromLatin1(kLineMimeType), "1");
        } else {
            data.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), "");
        }
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(StringGrid->viewport(), &enter);
        QDragMoveEvent over(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(StringGrid->viewport(), &over);
        QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        // As in a real drag, the drop follows only a move that was accepted; accepted keeps that
        // verdict for the test.
        if (over.isAccepted()) {
            QApplication::sendEvent(StringGrid->viewport(), &drop);
        }
        accepted = over.isAccepted();
    }

    std::vector<int> stored;
    int filled = 0;
    bool accepted = false;
};

// The window is declared before the frame, so it is built first and destroyed last. The frame, its
// child, must go first: it then leaves its parent, which would otherwise delete a member.
struct Shown {
    Shown() : frame(&window) {
        window.resize(520, 300);
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(window));
    }
    QWidget window;
    ShopLines frame;
};

TEST(TreeGridFrame, TheTreeSortsWithoutRegardToCaseAndEveryWayOfAddingAddsOnce) {
    Shown shown;
    ShopLines& frame = shown.frame;
    frame.LoadDetail(7);
    EXPECT_EQ(frame.Key, 7);
    // Couples sorts before Instances, so the heading with the shop objects is the second one.
    QTreeWidgetItem* heading = frame.TreeView->topLevelItem(1);
    ASSERT_EQ(heading->text(0), "Instances");
    EXPECT_EQ(heading->child(0)->text(0), "Archive");
    EXPECT_EQ(heading->child(1)->text(0), "shopSource");
    EXPECT_EQ(heading->child(2)->text(0), "ShopTarget");
    EXPECT_EQ(Joined(frame.Shown()), "");  // the empty line

    // A double-click uses the empty line.
    const QRect archive = frame.TreeView->visualItemRect(frame.NodeNamed("Archive"));
    QTest::mouseClick(frame.TreeView->viewport(), Qt::LeftButton, {}, archive.center());
    EXPECT_EQ(frame.TreeView->currentItem(), frame.NodeNamed("Archive"));
    QTest::mouseDClick(frame.TreeView->viewport(), Qt::LeftButton, {}, archive.center());
    EXPECT_EQ(Joined(frame.Shown()), "Archive");
    // Twice is refused by the descendant.
    QTest::mouseDClick(frame.TreeView->viewport(), Qt::LeftButton, {}, archive.center());
    EXPECT_EQ(Joined(frame.Shown()), "Archive");

    // The two other ways of adding, the button and the popup's action, each add the node that is
    // current.
    frame.TreeView->setCurrentItem(frame.NodeNamed("shopSource"));
    QTest::mouseClick(frame.AddButton, Qt::LeftButton);
    frame.TreeView->setCurrentItem(frame.NodeNamed("ShopTarget"));
    frame.TreePopup->findChild<QAction*>("AddtoGrid1")->trigger();
    EXPECT_EQ(Joined(frame.Shown()), "Archive|shopSource|ShopTarget");
    // The line added last is the current one, which the DeleteLine below counts on.
    EXPECT_EQ(frame.CurrentLine(), 3);

    // A tree node dropped on a line replaces it; the replaced object is remembered.
    frame.DeleteLine();
    frame.TreeView->setCurrentItem(frame.NodeNamed("ShopTarget"));
    frame.Drop(frame.TreeView, frame.CellCentre(1));
    EXPECT_TRUE(frame.accepted);
    EXPECT_EQ(Joined(frame.Shown()), "ShopTarget|shopSource");
    ASSERT_EQ(frame.RemovedLines().size(), 2U);
    EXPECT_EQ(static_cast<Node*>(frame.RemovedLines()[1].get())->id, 3);
}

// Sorting as rows arrive: already in order, in a few ordered runs, backwards, with ties that differ in
// case only (they keep the order they came in); an expanded branch stays expanded.
TEST(TreeGridFrame, SortingKeepsTiesInOrderWhateverRunsTheNodesComeIn) {
    // Each case gives the texts as they arrive and as they must end up. "Beta", "delta" and
    // "alpha", "Gamma" are two ordered runs to be merged; "Shop", "shop", "SHOP" are equal without
    // regard to case and must keep that order.
    const std::vector<std::pair<QStringList, QStringList>> cases{
        {{"a", "b", "c"}, {"a", "b", "c"}},
        {{"Beta", "delta", "alpha", "Gamma"}, {"alpha", "Beta", "delta", "Gamma"}},
        {{"e", "d", "c", "b", "a"}, {"a", "b", "c", "d", "e"}},
        {{"Shop", "b", "shop", "a", "SHOP", "c"}, {"a", "b", "c", "Shop", "shop", "SHOP"}},
        {{}, {}},
    };
    for (const auto& [given, sorted] : cases) {
        QTreeWidget tree;
        // Created first but last in the order, so the sort has to move the expanded branch past
        // the other nodes whenever there are some.
        QTreeWidgetItem* branch = new QTreeWidgetItem(&tree, {"zz"});
        for (const QString& text : given) {
            new QTreeWidgetItem(&tree, {text});
            new QTreeWidgetItem(branch, {text});
        }
        tree.expandItem(branch);
        TDetailTreeGridForm::SortTree(&tree);
        QStringList top;
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            top << tree.topLevelItem(i)->text(0);
        }
        EXPECT_EQ(Joined(top), Joined(QStringList(sorted) << "zz"));
        QStringList below;
        for (int i = 0; i < branch->childCount(); ++i) {
            below << branch->child(i)->text(0);
        }
        EXPECT_EQ(Joined(below), Joined(sorted));
        // Without children there is nothing to expand, so the empty case is let off.
        EXPECT_TRUE(given.isEmpty() || branch->isExpanded());
    }
}

TEST(TreeGridFrame, AHeadingIsNeverAddedAndDoesNotMoveTheSelection) {
    Shown shown;
    ShopLines& frame = shown.frame;
    frame.SelectNextAfterAdd = true;
    frame.LoadDetail(1);
    QTreeWidgetItem* heading = frame.NodeNamed("Instances");
    frame.TreeView->setCurrentItem(heading);
    QTest::mouseClick(frame.AddButton, Qt::LeftButton);
    EXPECT_EQ(frame.TreeView->currentItem(), heading);
    EXPECT_EQ(Joined(frame.Shown()), "");
    // The heading is still the current node, so the drop is refused while the pointer moves and no
    // drop event is sent.
    frame.Drop(frame.TreeView, frame.CellCentre(1));
    EXPECT_FALSE(frame.accepted);

    // With data the selection walks on, also past a refused node.
    frame.TreeView->setCurrentItem(frame.NodeNamed("Archive"));
    QTest::mouseClick(frame.AddButton, Qt::LeftButton);
    EXPECT_EQ(frame.TreeView->currentItem()->text(0), "shopSource");
    // Archive already has its line, so this press adds nothing, yet the selection still moves on
    // to shopSource.
    frame.TreeView->setCurrentItem(frame.NodeNamed("Archive"));
    QTest::mouseClick(frame.AddButton, Qt::LeftButton);
    EXPECT_EQ(frame.TreeView->currentItem()->text(0), "shopSource");
    EXPECT_EQ(Joined(frame.Shown()), "Archive");
    // The first press adds shopSource and selects ShopTarget; the second adds ShopTarget and finds
    // no node after it, so the selection stays.
    QTest::mouseClick(frame.AddButton, Qt::LeftButton);
    QTest::mouseClick(frame.AddButton, Qt::LeftButton);
    EXPECT_EQ(Joined(frame.Shown()), "Archive|shopSource|ShopTarget");
    EXPECT_EQ(frame.TreeView->currentItem()->text(0), "ShopTarget");  // the last node of the walk
}

// A left press on a line starts its drag once the pointer has moved 5 pixels, and only with
// DragLines. Where the platform runs a drag's own loop, the user ends it with Escape; where it has
// none, the drag ends at once. Either way the drag object tells that it started.
TEST(TreeGridFrame, ALineDragStartsAfterFivePixelsAndOnlyWithDragLines) {
    Shown shown;
    ShopLines& frame = shown.frame;
    frame.stored = {1, 2, 3};
    frame.LoadDetail(1);
    QWidget* viewport = frame.StringGrid->viewport();
    // The distance is the sum of both directions: {3, 2} makes 5 and starts a drag, although the
    // straight line is only about 3.6 pixels; {4, 0} makes 4 and does not. The last row moves far
    // enough but has DragLines off.
    const struct {
        bool dragLines;
        QPoint moved;
        bool starts;
    } rows[] = {{true, {4, 0}, false}, {true, {3, 2}, true}, {true, {0, 5}, true}, {false, {12, 0}, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.dragLines << " " << row.moved.x() << "," << row.moved.y());
        frame.DragLines = row.dragLines;
        // Drags that ended go at the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A drag object is a child of the grid, so a count above this one tells that a new drag
        // began.
        const qsizetype before = frame.StringGrid->findChildren<QDrag*>().size();
        const auto started = [&] { return frame.StringGrid->findChildren<QDrag*>().size() > before; };
        bool startedInItsLoop = false;
        // Set before the mouse moves, because a platform with its own drag loop does not return
        // from the move until the drag ends. The timer then fires inside that loop, notes the drag
        // and presses Escape.
        QTimer::singleShot(0, &frame, [&] {
            startedInItsLoop = started();
            QTest::keyClick(shown.window.windowHandle(), Qt::Key_Escape);
        });
        const QPoint from = frame.CellCentre(2);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, from + row.moved);
        EXPECT_EQ(startedInItsLoop || started(), row.starts);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + row.moved);
        // Gives the timer its turn if no drag loop did, while the local variables it refers to
        // still live.
        QCoreApplication::processEvents();
        EXPECT_EQ(Joined(frame.Shown()), "shopSource|ShopTarget|Archive") << "a cancelled drag moves nothing";
    }
}

TEST(TreeGridFrame, ADroppedLineSwapsAndDeletesGoToRemovedLines) {
    Shown shown;
    ShopLines& frame = shown.frame;
    frame.stored = {1, 2, 3};
    frame.LoadDetail(1);
    EXPECT_EQ(Joined(frame.Shown()), "shopSource|ShopTarget|Archive");
    EXPECT_EQ(frame.CurrentLine(), 1);

    // Onto line 3: a swap, not a shift. The current line itself takes nothing.
    frame.Drop(frame.StringGrid, frame.CellCentre(1));
    EXPECT_FALSE(frame.accepted);
    frame.Drop(frame.StringGrid, frame.CellCentre(3));
    EXPECT_EQ(Joined(frame.Shown()), "Archive|ShopTarget|shopSource");
    EXPECT_EQ(frame.CurrentLine(), 3);
    // Below the last line counts as the last.
    frame.SetCurrentLine(1);
    frame.Drop(frame.StringGrid, QPoint(20, frame.StringGrid->viewport()->height() - 3));
    EXPECT_EQ(Joined(frame.Shown()), "shopSource|ShopTarget|Archive");

    // A reload keeps the current line.
    frame.LoadDetail(1);
    EXPECT_EQ(frame.CurrentLine(), 3);

    frame.StringGrid->setFocus();
    // Deletes the current line, 3, which holds Archive; the key goes to the grid, hence the focus
    // before it.
    QTest::keyClick(frame.StringGrid, Qt::Key_Delete);
    EXPECT_EQ(Joined(frame.Shown()), "shopSource|ShopTarget");
    EXPECT_EQ(frame.RemovedLines().size(), 1U);

    // Queued before the action is triggered, because the question is asked and answered inside
    // trigger(). No leaves the lines alone.
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, GetLanguageString(2065), UserPrompt::Answer::No);
    frame.GridPopup->findChild<QAction*>("DeleteAllLines1")->trigger();
    EXPECT_EQ(Joined(frame.Shown()), "shopSource|ShopTarget");
    orvtest::Prompts().expect(UserPrompt::Kind::Confirm, GetLanguageString(2065), UserPrompt::Answer::Yes);
    frame.GridPopup->findChild<QAction*>("DeleteAllLines1")->trigger();
    EXPECT_EQ(Joined(frame.Shown()), "");
    // The one deleted by key and the two deleted now.
    EXPECT_EQ(frame.RemovedLines().size(), 3U);
    frame.ClearObjects();
    EXPECT_TRUE(frame.RemovedLines().empty());

    // Move Up on line 1 and Move Down on the last do nothing.
    frame.stored = {1, 2};
    frame.LoadDetail(1);
    frame.SetCurrentLine(1);
    QTest::mouseClick(frame.MoveUpButton, Qt::LeftButton);
    EXPECT_EQ(Joined(frame.Shown()), "shopSource|ShopTarget");
    QTest::mouseClick(frame.MoveDownButton, Qt::LeftButton);
    EXPECT_EQ(Joined(frame.Shown()), "ShopTarget|shopSource");
    EXPECT_EQ(frame.CurrentLine(), 2);
    QTest::mouseClick(frame.MoveDownButton, Qt::LeftButton);
    EXPECT_EQ(Joined(frame.Shown()), "ShopTarget|shopSource");
}

}  // namespace
