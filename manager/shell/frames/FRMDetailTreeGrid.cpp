/*
 * Lets the user build an ordered list of lines from the nodes of a tree, by double-click, button,
 * menu or drag, and then move or delete them. The lines_ object holds the texts and the current
 * line; the model and the delegate only read it, and ShowLines brings the table up to date after a
 * change. Lines count from 1 while table rows count from 0, so each crossing between the two adds
 * or subtracts one. LoadDetail refills both sides, and user changes pass through SetModified,
 * which puts the owner's detail dataset into Edit.
 */
#include "FRMDetailTreeGrid.h"

#include <QApplication>
#include <QCollator>
#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "DMSequence.h"
#include "DataSource.h"
#include "Dataset.h"
#include "FRMDetailMaster.h"
#include "UNTLanguage.h"
#include "UNTLinesModel.h"
#include "UserPrompt.h"

const char* const TDetailTreeGridForm::kLineMimeType = "application/x-orv-tree-grid-line";

namespace {

constexpr int32_t kConfirmDeleteAll = 2065;
// Sits beside Qt::UserRole, which holds a node's data, and records whether a folder shows its
// closed or open icon. Nodes with data never get it from AddNode, so it reads as 0 for them and
// expanding or collapsing leaves their icon alone.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kClosedFolder = 1;
constexpr int kOpenFolder = 2;

}  // namespace

// The grid's view of the lines: line n is row n - 1, the titles are the horizontal header.
class TTreeGridModel : public TLinesModel {
public:
    // The line and column counts are handed over only here and in Refresh, while CellText reads
    // lines_ at every call. After lines come or go, Refresh has to run before the table matches
    // them.
    TTreeGridModel(const TreeGridLines& lines, QObject* parent)
        : TLinesModel(lines.LineCount(), lines.ColumnCount(), parent), lines_(lines) {}

    void Refresh() { Resize(lines_.LineCount(), lines_.ColumnCount()); }

private:
    // Row 0 shows line 1: the title row is the header.
    QString CellText(int row, int column) const override { return lines_.Text(row + 1, column); }

    const TreeGridLines& lines_;
};

class TTreeGridDelegate : public QStyledItemDelegate {
public:
    explicit TTreeGridDelegate(TDetailTreeGridForm* frame) : QStyledItemDelegate(frame), frame_(frame) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // StringGridDrawCell changes the pen, and the view goes on using the same painter for
        // other cells.
        painter->save();
        frame_->StringGridDrawCell(*painter, option.rect, index.row() + 1, index.column());
        painter->restore();
    }

private:
    TDetailTreeGridForm* frame_;
};

// Member order matters: model_ asks lines_ for its counts while it is being constructed, so lines_
// must be declared before it. The model also keeps a reference to lines_ rather than a copy.
TDetailTreeGridForm::TDetailTreeGridForm(QWidget* owner, QWidget* panel, TSequenceDM* sequence)
    : TDockableFRM(owner, panel),
      Splitter(new QSplitter(Qt::Horizontal, this)),
      TreeView(new QTreeWidget),
      StringGrid(new QTableView),
      AddButton(new QToolButton),
      DeleteButton(new QToolButton),
      MoveDownButton(new QToolButton),
      MoveUpButton(new QToolButton),
      TreePopup(new QMenu(this)),
      GridPopup(new QMenu(this)),
      sequence_(sequence),
      model_(new TTreeGridModel(lines_, this)),
      // Made once: the style reads an icon's images anew at each request.
      closedFolder_(style()->standardIcon(QStyle::SP_DirClosedIcon)),
      openFolder_(style()->standardIcon(QStyle::SP_DirOpenIcon)) {
    setObjectName(QStringLiteral("DetailTreeGridForm"));
    Splitter->setObjectName(QStringLiteral("Splitter"));
    TreeView->setObjectName(QStringLiteral("TreeView"));
    StringGrid->setObjectName(QStringLiteral("StringGrid"));

    const auto button = [](QToolButton* b, const QString& name, const QString& text, QStyle::StandardPixmap icon) {
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(b->style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
    };
    button(AddButton, QStringLiteral("AddButton"), QStringLiteral("Add to Grid"), QStyle::SP_ArrowRight);
    button(DeleteButton, QStringLiteral("DeleteButton"), QStringLiteral("Delete Selected Line"), QStyle::SP_TrashIcon);
    button(MoveDownButton, QStringLiteral("MoveDownButton"), QStringLiteral("Move Down"), QStyle::SP_ArrowDown);
    button(MoveUpButton, QStringLiteral("MoveUpButton"), QStringLiteral("Move Up"), QStyle::SP_ArrowUp);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* leftTools = new QHBoxLayout;
    leftTools->addWidget(AddButton);
    leftTools->addStretch();
    leftLayout->addLayout(leftTools);
    leftLayout->addWidget(TreeView);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* rightTools = new QHBoxLayout;
    rightTools->addWidget(DeleteButton);
    rightTools->addStretch();
    rightTools->addWidget(MoveDownButton);
    rightTools->addWidget(MoveUpButton);
    rightLayout->addLayout(rightTools);
    rightLayout->addWidget(StringGrid);
    Splitter->addWidget(left);
    Splitter->addWidget(right);
    Splitter->setHandleWidth(6);
    Splitter->setChildrenCollapsible(false);
    left->setMinimumWidth(40);
    SetSplitterPosition(Splitter, 145);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter);

    TreeView->setHeaderHidden(true);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setMouseTracking(true);  // hot tracking
    TreeView->setDragEnabled(true);
    TreeView->setDragDropMode(QAbstractItemView::DragOnly);
    TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    QAction* addEntry = TreePopup->addAction(QStringLiteral("Add to Grid"));
    addEntry->setObjectName(QStringLiteral("AddtoGrid1"));
    // The menu entry, the double-click and the button share one slot, so its checks on the
    // selected node hold for all three.
    connect(addEntry, &QAction::triggered, this, &TDetailTreeGridForm::TreeViewDblClick);
    connect(TreeView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { TreePopup->popup(TreeView->viewport()->mapToGlobal(at)); });
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this, &TDetailTreeGridForm::TreeViewDblClick);
    connect(AddButton, &QToolButton::clicked, this, &TDetailTreeGridForm::TreeViewDblClick);
    connect(TreeView, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // Runs at every expansion, not just the first, and SelectNextNode calls it too, so
        // FillBranch has to cope with a branch that is already filled.
        FillBranch(item);
        if (item->data(0, kImageRole).toInt() == kClosedFolder) {
            item->setData(0, kImageRole, kOpenFolder);
            item->setIcon(0, openFolder_);
        }
    });
    connect(TreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kImageRole).toInt() == kOpenFolder) {
            item->setData(0, kImageRole, kClosedFolder);
            item->setIcon(0, closedFolder_);
        }
    });

    StringGrid->setModel(model_);
    MarkStringGrid(StringGrid);
    StringGrid->verticalHeader()->hide();
    StringGrid->verticalHeader()->setDefaultSectionSize(19);
    StringGrid->horizontalHeader()->setStretchLastSection(true);
    StringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid->setTabKeyNavigation(false);
    StringGrid->setAcceptDrops(true);
    StringGrid->viewport()->setAcceptDrops(true);
    StringGrid->setItemDelegate(new TTreeGridDelegate(this));
    // Two filters are needed: mouse and drag events reach the viewport, while key presses reach
    // the table itself.
    StringGrid->viewport()->installEventFilter(this);
    StringGrid->installEventFilter(this);
    const auto entry = [this](const QString& name, const QString& text, void (TDetailTreeGridForm::*slot)()) {
        QAction* action = GridPopup->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, slot);
    };
    entry(QStringLiteral("Deletecurrentitem1"), QStringLiteral("Delete Selected Line"),
          &TDetailTreeGridForm::Deletecurrentitem1Click);
    entry(QStringLiteral("DeleteAllLines1"), QStringLiteral("Delete All Lines"),
          &TDetailTreeGridForm::DeleteAllLines1Click);
    entry(QStringLiteral("MoveUp1"), QStringLiteral("Move Up"), &TDetailTreeGridForm::SpeedButton5Click);
    entry(QStringLiteral("MoveDown1"), QStringLiteral("Move Down"), &TDetailTreeGridForm::SpeedButton4Click);
    connect(DeleteButton, &QToolButton::clicked, this, &TDetailTreeGridForm::Deletecurrentitem1Click);
    connect(MoveDownButton, &QToolButton::clicked, this, &TDetailTreeGridForm::SpeedButton4Click);
    connect(MoveUpButton, &QToolButton::clicked, this, &TDetailTreeGridForm::SpeedButton5Click);
    // Has to come after setModel, which gives the table a new selection model. While ShowLines is
    // running, showing_ stops the table's index changes from being written back to lines_ as if
    // the user had moved; the signal is emitted either way.
    connect(StringGrid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                if (!showing_ && current.row() >= 0) {
                    lines_.SetCurrent(current.row() + 1);
                }
                emit CurrentCellChanged(current.row(), current.column(), previous.row(), previous.column());
            });
    ShowLines();
}

void TDetailTreeGridForm::SetCurrentLine(int line) {
    lines_.SetCurrent(line);
    ShowLines();
}

void TDetailTreeGridForm::SetCellText(int line, int column, const QString& text) {
    if (lines_.SetText(line, column, text)) {
        ShowLines();
    }
}

void TDetailTreeGridForm::ShowLines() {
    showing_ = true;
    model_->Refresh();
    StringGrid->setCurrentIndex(model_->index(lines_.Current() - 1, std::max(0, StringGrid->currentIndex().column())));
    showing_ = false;
    StringGrid->viewport()->update();
}

void TDetailTreeGridForm::SetColumnTitles(const QStringList& titles) {
    // The column count is settled first, so the header has a section to measure for each title
    // below. Widths only grow: a column of 100 whose title needs 120 becomes 120, and one of 150
    // stays.
    if (titles.size() != lines_.ColumnCount()) {
        lines_.SetColumnCount(static_cast<int>(titles.size()));
        ShowLines();
    }
    model_->SetTitles(titles);
    for (int column = 0; column < titles.size(); ++column) {
        // Wide enough for its title at least.
        StringGrid->setColumnWidth(column, std::max(StringGrid->columnWidth(column),
                                                    StringGrid->horizontalHeader()->sectionSizeHint(column)));
    }
}

// A frame may be built with a null sequence as long as it never asks for an id; asking then throws
// std::logic_error.
int32_t TDetailTreeGridForm::NextId(std::u16string_view tableName) {
    if (sequence_ == nullptr) {
        throw std::logic_error("The tree-grid frame was made without its row counters.");
    }
    return sequence_->NextId(tableName);
}

namespace {

// A node that shows an icon the frame keeps, in place of a copy of its own.
class TKeptIconNode : public QTreeWidgetItem {
public:
    // Stores only the pointer, so the icon must outlive the node.
    explicit TKeptIconNode(const QIcon* icon) : icon_(icon) {}
    QVariant data(int column, int role) const override {
        QVariant value = QTreeWidgetItem::data(column, role);
        // An icon set on the node itself still wins; the kept one fills in only for column 0 when
        // the node has none.
        return column == 0 && role == Qt::DecorationRole && !value.isValid() ? QVariant(*icon_) : value;
    }

private:
    const QIcon* icon_;
};

}  // namespace

// Invalid data makes the node a folder: it gets the closed icon, whatever icon was passed, and
// cannot be added to the grid. Valid data makes it an entry, which shows the passed icon if there
// is one. A null parent puts the node at the top level.
QTreeWidgetItem* TDetailTreeGridForm::AddNode(QTreeWidgetItem* parent, const QString& text, const QVariant& data,
                                              const QIcon* icon) {
    // Complete before it goes in: a shown tree announces each change of a node in it to its views.
    QTreeWidgetItem* node = data.isValid() && icon != nullptr ? new TKeptIconNode(icon) : new QTreeWidgetItem;
    node->setText(0, text);
    node->setData(0, Qt::UserRole, data);
    if (!data.isValid()) {
        node->setData(0, kImageRole, kClosedFolder);
        node->setIcon(0, closedFolder_);
    }
    if (parent != nullptr) {
        parent->addChild(node);
    } else {
        TreeView->addTopLevelItem(node);
    }
    return node;
}

namespace {

// Stable, and cheap for nodes that come in a few sorted runs, as rows read in name order do: the runs
// are found and merged pairwise. Each text is read from its node once.
void SortByText(QList<QTreeWidgetItem*>& nodes, const QCollator& collator) {
    struct Keyed {
        QString text;
        QTreeWidgetItem* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(nodes.size());
    for (QTreeWidgetItem* node : nodes) {
        keyed.push_back({node->text(0), node});
    }
    // Texts that the collator finds equal are not less either way, so they do not end a run and
    // they keep their incoming order.
    const auto less = [&](const Keyed& a, const Keyed& b) { return collator.compare(a.text, b.text) < 0; };
    using Run = std::vector<Keyed>::iterator;
    // Holds the boundaries of the sorted runs, the end included. For b d a c e they are 0, 2 and
    // 5: two runs. Each step advances by at least one element, so the loop ends; an empty list has
    // one boundary and skips both loops.
    std::vector<Run> runs{keyed.begin()};
    while (runs.back() != keyed.end()) {
        runs.push_back(std::is_sorted_until(runs.back(), keyed.end(), less));
    }
    // Two boundaries mean one sorted run. Each pass merges neighbours: 0, 2, 5, 7 becomes 0, 5, 7
    // and then 0, 7.
    while (runs.size() > 2) {
        std::vector<Run> merged{runs.front()};
        for (size_t i = 2; i < runs.size(); i += 2) {
            // On a tie inplace_merge takes from the earlier range first, which keeps the whole
            // sort stable.
            std::inplace_merge(runs[i - 2], runs[i - 1], runs[i], less);
            merged.push_back(runs[i]);
        }
        // An even number of boundaries means an odd number of runs. The last run had no partner,
        // so its end is carried over to the next pass.
        if (runs.size() % 2 == 0) {
            merged.push_back(runs.back());
        }
        runs = std::move(merged);
    }
    for (size_t i = 0; i < keyed.size(); ++i) {
        nodes[static_cast<qsizetype>(i)] = keyed[i].node;
    }
}

// Sorts nodes outside a tree, and every level below them.
void SortNodes(QList<QTreeWidgetItem*>& nodes, const QCollator& collator) {
    SortByText(nodes, collator);
    for (QTreeWidgetItem* node : nodes) {
        if (node->childCount() > 0) {
            // The children are detached while they are sorted and come back in their new order, so
            // each level is put back once, from the deepest up.
            QList<QTreeWidgetItem*> children = node->takeChildren();
            SortNodes(children, collator);
            node->addChildren(children);
        }
    }
}

// Orders by the default locale's collation instead of by character code. Names that differ only in
// case tie, and so keep the order in which they were added.
QCollator TextOrder() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

void TDetailTreeGridForm::SortTree(QTreeWidget* tree) {
    SortBranch(tree->invisibleRootItem());
}

void TDetailTreeGridForm::SortBranch(QTreeWidgetItem* parent) {
    const QCollator order = TextOrder();
    // Sorted out of the tree, which would announce every move; the expanded branches stay expanded.
    QList<QTreeWidgetItem*> expanded;
    // Searches collapsed branches too, so an expanded node under a collapsed parent is remembered
    // as well. Nodes without children are passed over, having nothing to expand.
    const std::function<void(QTreeWidgetItem*)> findExpanded = [&](QTreeWidgetItem* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            if (child->childCount() > 0) {
                if (child->isExpanded()) {
                    expanded << child;
                }
                findExpanded(child);
            }
        }
    };
    findExpanded(parent);
    // takeChildren hands the nodes over without deleting them, so the pointers in expanded stay
    // valid until the nodes are back.
    QList<QTreeWidgetItem*> nodes = parent->takeChildren();
    SortNodes(nodes, order);
    parent->addChildren(nodes);
    // The view holds the expanded state and drops it when nodes leave the tree, so it can be
    // restored only after addChildren. For nodes of TreeView this emits itemExpanded, which calls
    // FillBranch on them again.
    for (QTreeWidgetItem* node : expanded) {
        node->setExpanded(true);
    }
}

void TDetailTreeGridForm::RefillTree() {
    ClearTree();
    FillTree();
    SortTree(TreeView);
}

void TDetailTreeGridForm::ClearTree() {
    TreeView->setUpdatesEnabled(false);
    TreeView->clear();
    TreeView->setUpdatesEnabled(true);
}

void TDetailTreeGridForm::ClearGrid() {
    lines_.Clear();
    ShowLines();
}

// Key is set before anything is filled, so the fill steps can rely on it. If FillGrid throws, the
// flags are reset, the lines read so far are shown and the exception goes on to the caller; the
// saved row is restored only after a full read. HighlightRows ends as true whatever it was before.
void TDetailTreeGridForm::LoadDetail(int64_t key) {
    Key = key;
    RefillTree();
    ClearGrid();
    HighlightRows = false;
    // The lines are shown once, when all are read.
    loading_ = true;
    try {
        FillGrid();
    } catch (...) {
        loading_ = false;
        HighlightRows = true;
        ShowLines();
        throw;
    }
    loading_ = false;
    HighlightRows = true;
    lines_.RestoreSavedRow();
    ShowLines();
}

// Adds no line here and ignores its arguments; it only starts the edit. A column and row of -1
// mean that no cell was aimed at, as when the node comes from a double-click.
void TDetailTreeGridForm::AddFromTree(QWidget* /*source*/, QTableView* /*target*/, int /*column*/, int /*row*/) {
    SetModified();
}

void TDetailTreeGridForm::PutLine(const QStringList& texts, const TObjectInfo* info, int row, bool fillEmpty,
                                  bool select) {
    lines_.PutLine(texts, info, row, fillEmpty, select);
    // During LoadDetail the refresh is left to its end; otherwise 200 lines would refresh the
    // table 200 times.
    if (!loading_) {
        ShowLines();
    }
}

// Only a dataset in Browse is switched to Edit, so repeated calls do nothing more and a new row in
// Insert stays one. Without an owning detail frame, or with a closed, empty or read-only dataset,
// nothing happens.
void TDetailTreeGridForm::SetModified() {
    auto* owner = qobject_cast<TDetailMasterFRM*>(Owner());
    DataSource* source = owner != nullptr ? owner->DetailSource() : nullptr;
    Dataset* detail = source != nullptr ? source->dataset() : nullptr;
    if (detail != nullptr && detail->isOpen() && !detail->isEmpty() && detail->writable() &&
        detail->state() == DatasetState::Browse) {
        detail->edit();
    }
}

void TDetailTreeGridForm::DeleteLine() {
    // When nothing was deleted, the owner's record is not put into Edit; the two move handlers
    // follow the same rule.
    if (lines_.DeleteLine()) {
        ShowLines();
        SetModified();
    }
}

void TDetailTreeGridForm::Deletecurrentitem1Click() {
    DeleteLine();
}

void TDetailTreeGridForm::DeleteAllLines1Click() {
    if (UserPrompt::confirm(GetLanguageString(kConfirmDeleteAll)) != UserPrompt::Answer::Yes) {
        return;
    }
    lines_.DeleteAllLines();
    ShowLines();
    SetModified();
}

// Moves the current line down; SpeedButton5Click moves it up. The toolbar buttons and the grid's
// popup menu both end in these two.
void TDetailTreeGridForm::SpeedButton4Click() {
    if (lines_.MoveDown()) {
        ShowLines();
        SetModified();
    }
}

void TDetailTreeGridForm::SpeedButton5Click() {
    if (lines_.MoveUp()) {
        ShowLines();
        SetModified();
    }
}

bool TDetailTreeGridForm::SelectedNodeCarriesData() const {
    const QTreeWidgetItem* node = TreeView->currentItem();
    // The current item can be deselected and still be current, so both are checked. Folders fail
    // the last test, because AddNode gives them invalid data.
    return node != nullptr && node->isSelected() && node->data(0, Qt::UserRole).isValid();
}

void TDetailTreeGridForm::SelectNextNode(QTreeWidget* tree) {
    QTreeWidgetItem* node = tree->currentItem();
    if (node == nullptr) {
        return;
    }
    // The next item of a depth-first walk, collapsed branches included.
    if (tree == TreeView) {
        // The iterator walks only nodes that exist, so the branch is filled first to let the walk
        // enter it. From a folder A with child A1, followed by B, the steps are A1 and then B. At
        // the last node the iterator yields null and the selection stays.
        FillBranch(node);
    }
    QTreeWidgetItemIterator walk(node);
    ++walk;
    if (*walk != nullptr) {
        tree->setCurrentItem(*walk);
    }
}

void TDetailTreeGridForm::TreeViewDblClick() {
    if (!SelectedNodeCarriesData()) {
        return;
    }
    if (!IsSelectionRefused()) {
        AddFromTree(TreeView, StringGrid, -1, -1);
    }
    // A refused node is stepped over as well, so repeated clicks do not get stuck on it. A folder
    // returned earlier and stays selected.
    if (SelectNextAfterAdd) {
        SelectNextNode(TreeView);
    }
}

int TDetailTreeGridForm::LineAt(const QPoint& position) const {
    const int row = StringGrid->rowAt(position.y());
    return row < 0 ? 0 : row + 1;
}

// Runs on every drag move as well as on the drop, so IsSelectionRefused may be asked many times in
// one drag. A dragged line may go anywhere but onto itself; the empty area gives 0 and is
// accepted. Nodes may come from any QTreeWidget, not just TreeView.
bool TDetailTreeGridForm::AcceptsDrop(QObject* source, const QPoint& position) {
    if (source == StringGrid) {
        return LineAt(position) != lines_.Current();
    }
    auto* tree = qobject_cast<QTreeWidget*>(source);
    if (tree == nullptr) {
        return false;
    }
    const QTreeWidgetItem* node = tree->currentItem();
    return node != nullptr && node->data(0, Qt::UserRole).isValid() && !IsSelectionRefused();
}

void TDetailTreeGridForm::DropOnGrid(QObject* source, const QPoint& position) {
    if (!AcceptsDrop(source, position)) {
        return;
    }
    const int line = LineAt(position);
    if (source == StringGrid) {
        lines_.Swap(lines_.Current(), line == 0 ? lines_.LineCount() : line);
        ShowLines();
    } else {
        const int column = StringGrid->columnAt(position.x());
        // Below the rows the target becomes -1, the same value TreeViewDblClick passes for no
        // particular row.
        AddFromTree(qobject_cast<QWidget*>(source), StringGrid, column, line == 0 ? -1 : line);
    }
    SetModified();
}

void TDetailTreeGridForm::StartLineDrag() {
    // Cleared before exec, which runs until the drag ends and takes the mouse release with it; a
    // flag left set would start another drag at the next move.
    pressed_ = false;
    auto* drag = new QDrag(StringGrid);
    auto* data = new QMimeData;
    // The format marks the drag as one of this grid's lines. The number is not read back on the
    // drop, which takes the line from lines_.Current().
    data->setData(QString::fromLatin1(kLineMimeType), QByteArray::number(lines_.Current()));
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

QObject* TDetailTreeGridForm::DragSource(const QDropEvent& event) const {
    // An event that names no source (sent, or from outside the program) is told by its data: a line,
    // a tree's node, or nothing this grid takes.
    QObject* source = event.source();
    if (source == nullptr) {
        const QMimeData* data = event.mimeData();
        source = data->hasFormat(QString::fromLatin1(kLineMimeType)) ? static_cast<QObject*>(StringGrid)
                 : data->hasFormat(QStringLiteral("application/x-qabstractitemmodeldatalist"))
                     ? static_cast<QObject*>(TreeView)
                     : nullptr;
    }
    // The viewport and the table count as one source, so AcceptsDrop and DropOnGrid need to
    // compare with StringGrid alone.
    return source == StringGrid->viewport() ? StringGrid : source;
}

bool TDetailTreeGridForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            DeleteLine();
            // The key is consumed, so the table does not handle it a second time.
            return true;
        }
        if (event->type() == QEvent::KeyRelease) {
            StringGrid->viewport()->update();
        }
        return TDockableFRM::eventFilter(watched, event);
    }
    if (watched != StringGrid->viewport()) {
        return TDockableFRM::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton) {
                GridPopup->popup(mouse->globalPosition().toPoint());
                // The table never sees a right press, so its current row does not follow the
                // pointer.
                return true;
            }
            // The filter gets the press before the table does, so the table has not yet moved its
            // current row when GridMouseDown runs.
            GridMouseDown(mouse->position().toPoint());
            pressed_ = mouse->button() == Qt::LeftButton && DragLines;
            pressedAt_ = mouse->position().toPoint();
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Horizontal and vertical distance are added: 3 pixels right and 2 down start the
            // drag, 4 down alone do not. This keeps a slightly shaky click from becoming a drag.
            if (pressed_ && (mouse->buttons() & Qt::LeftButton) &&
                (mouse->position().toPoint() - pressedAt_).manhattanLength() >= 5) {
                StartLineDrag();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            pressed_ = false;
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // One cast serves both cases, since QDragEnterEvent derives from QDragMoveEvent.
            // Returning true keeps the table's own drag handling from overruling the answer.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (AcceptsDrop(DragSource(*drag), drag->position().toPoint())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            DropOnGrid(DragSource(*drop), drop->position().toPoint());
            drop->acceptProposedAction();
            return true;
        }
        default:
            break;
    }
    return TDockableFRM::eventFilter(watched, event);
}

void TDetailTreeGridForm::StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) {
    // The highlight follows the current line in lines_, not the view's selection, and each cell of
    // that line is painted alike, so the whole row stands out.
    const bool current = line == lines_.Current();
    const QPalette& colours = palette();
    if (HighlightRows) {
        painter.fillRect(rect, colours.color(current ? QPalette::Highlight : QPalette::Window));
        painter.setPen(colours.color(current ? QPalette::HighlightedText : QPalette::WindowText));
    } else {
        painter.setPen(colours.color(QPalette::Text));
    }
    // Leaves 3 pixels free on each side. In a cell 100 wide the text gets 94, and eliding uses
    // that reduced width, so the dots stay inside the margin.
    const QRect text = rect.adjusted(3, 0, -3, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(lines_.Text(line, column), Qt::ElideRight, text.width()));
}
