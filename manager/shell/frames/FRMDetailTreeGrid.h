// The base of the editors in which the user builds an ordered list of lines from a tree of choices:
// the tree on the left, the lines on the right (the grid's header is the title row, line n its row
// n - 1), one line object (TObjectInfo) behind each line. The frame adds, moves and deletes lines
// and remembers the removed objects; reading and writing the repository is its descendants'.
//
//   class TGroupMembersFRM : public TDetailTreeGridForm {
//       void FillTree() override { ... AddNode(nullptr, "DemoShop", QVariant(id)) ... }
//       void FillGrid() override { ... PutLine({name}, &info, -1, false, false) ... }
//       bool IsSelectionRefused() override { return AlreadyListed(...); }
//       void AddFromTree(QWidget* source, QTableView* grid, int column, int row) override {
//           PutLine({...}, &info, row, false, true);
//           TDetailTreeGridForm::AddFromTree(source, grid, column, row);
//       }
//   };
//   frame->LoadDetail(profileGroupId);
//
// - A tree node carries data when its Qt::UserRole value is valid; one without (a heading) is never
//   added. Trees sort by text without regard to case, ties in the order the nodes came.
// - A large tree may make a node's children at its first expansion (FillBranch, the node showing an
//   expand indicator until then); the walk to the next node after an add makes them first.
// - Adding: a double-click on the tree, "Add to Grid" (button and the tree's menu) and a tree node
//   dropped on the grid. A left press on the grid drags its line once the pointer moved 5 pixels
//   (DragLines); dropped on another line the two swap, below the last line it swaps with the last.
// - Every change of the lines puts the owner's detail data set into edit state (SetModified).
// - SetColumnTitles gives the grid as many columns as titles.
// - "Delete All Lines" asks 2065 first. Window thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <cstdint>

#include "FRMDockable.h"
#include "UNTTreeGridLines.h"

class QMenu;
class QDropEvent;
class QMimeData;
class QPainter;
class QSplitter;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TSequenceDM;
class TTreeGridModel;

class TDetailTreeGridForm : public TDockableFRM {
    Q_OBJECT

public:
    TDetailTreeGridForm(QWidget* owner, QWidget* panel, TSequenceDM* sequence = nullptr);

    // The lines' mime type while a line of this grid is dragged.
    static const char* const kLineMimeType;

    int64_t Key = 0;
    bool HighlightRows = true;
    bool DragLines = true;
    bool SelectNextAfterAdd = false;
    bool SkipEmptyValues() const { return lines_.SkipEmptyValues; }
    void SetSkipEmptyValues(bool skip) { lines_.SkipEmptyValues = skip; }

    const TreeGridLines& Lines() const { return lines_; }
    std::vector<std::unique_ptr<TObjectInfo>>& RemovedLines() { return lines_.RemovedLines; }
    int CurrentLine() const { return lines_.Current(); }
    void SetCurrentLine(int line);
    // One cell's text changed in place, its line's object kept.
    void SetCellText(int line, int column, const QString& text);

    // The ten operations a descendant fills in.
    virtual void FillTree() {}
    virtual void FillGrid() {}
    virtual bool IsSelectionRefused() { return true; }
    virtual void AddFromTree(QWidget* source, QTableView* target, int column, int row);
    virtual void AddFromSecondTree(QWidget* /*source*/, QTableView* /*target*/, int /*column*/, int /*row*/) {}
    virtual void PutLine(const QStringList& texts, const TObjectInfo* info, int row, bool fillEmpty, bool select);
    virtual void SetModified();
    virtual void DeleteLine();
    virtual void GridMouseDown(const QPoint& /*position*/) {}
    virtual void LoadDetail(int64_t key);
    // Makes the children of a node that a large tree makes at its first expansion; called at each
    // expansion and before a walk passes the node's collapsed branch. The base makes none.
    virtual void FillBranch(QTreeWidgetItem* /*node*/) {}

    void ClearTree();
    void ClearGrid();
    void SetColumnTitles(const QStringList& titles);
    int32_t NextId(std::u16string_view tableName);
    void ClearObjects() { lines_.ClearObjects(); }
    void SelectNextNode(QTreeWidget* tree);
    // A node under `parent` (the tree's top level when null); `data` invalid for a heading, which
    // shows a folder, else `icon` if any (kept by the caller as long as the node).
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, const QVariant& data = QVariant(),
                             const QIcon* icon = nullptr);
    // Sorts every level of the tree by text without regard to case, keeping ties in order.
    static void SortTree(QTreeWidget* tree);
    // The same for the levels below one node.
    static void SortBranch(QTreeWidgetItem* parent);
    // The tree emptied, filled (FillTree) and sorted.
    void RefillTree();

    // What a drag over the grid or a drop on it does, at a point of the grid's viewport; the source
    // is the grid itself for a line, a tree for a node.
    bool AcceptsDrop(QObject* source, const QPoint& position);
    void DropOnGrid(QObject* source, const QPoint& position);

    QSplitter* Splitter;
    QTreeWidget* TreeView;
    // A view over the lines; their texts are read and written through the frame (Lines, SetCellText).
    QTableView* StringGrid;
    QToolButton* AddButton;
    QToolButton* DeleteButton;
    QToolButton* MoveDownButton;
    QToolButton* MoveUpButton;
    QMenu* TreePopup;
    QMenu* GridPopup;

signals:
    // The grid's current cell moved, as the user or the frame moved it; rows from 0, -1 for none.
    void CurrentCellChanged(int row, int column, int previousRow, int previousColumn);

public slots:
    void TreeViewDblClick();
    void SpeedButton4Click();  // Move Down
    void SpeedButton5Click();  // Move Up
    void Deletecurrentitem1Click();
    void DeleteAllLines1Click();

protected:
    // Paints a cell of line `line`: the base fills its background (while HighlightRows) and draws
    // its text; descendants that draw more call it first.
    virtual void StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The lines shown again after a change of the model.
    void ShowLines();

private:
    friend class TTreeGridDelegate;
    bool SelectedNodeCarriesData() const;
    // The line under a point of the viewport: 0 outside the lines.
    int LineAt(const QPoint& position) const;
    void StartLineDrag();
    // The grid for a dragged line, the tree for a node.
    QObject* DragSource(const QDropEvent& event) const;

    TreeGridLines lines_;
    TSequenceDM* sequence_;
    TTreeGridModel* model_;
    QIcon closedFolder_;
    QIcon openFolder_;
    QPoint pressedAt_;
    bool pressed_ = false;
    bool showing_ = false;
    bool loading_ = false;
};
