/*
 * Adds a second tree to the right of the base's grid, so that mapping lines can be made from
 * either side's nodes, and supplies the helpers for filling both trees. The nodes of both carry an
 * index into one shared list, nodeInfos_, which NodeInfo resolves; the trees and that list
 * therefore have to be emptied together, before either is filled again. AskBeforeLineChange holds
 * back a change of line while edits on the current one are unsaved.
 */
#include "FRMDetailMapping.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "DataSource.h"
#include "Dataset.h"
#include "SqlStatement.h"
#include "UNTRowValues.h"
#include "UNTServerLib.h"
#include "UserPrompt.h"

bool TDetailMappingFRM::MetaInfoAvailable = true;

TDetailMappingFRM::TDetailMappingFRM(QWidget* owner, QWidget* panel, TSequenceDM* sequence)
    : TDetailTreeGridForm(owner, panel, sequence),
      TreeViewEx(new QTreeWidget),
      AddButtonEx(new QToolButton),
      TreePopupEx(new QMenu(this)),
      LabelTree(new QLabel),
      LabelTreeEx(new QLabel) {
    setObjectName(QStringLiteral("DetailMappingFRM"));
    TreeViewEx->setObjectName(QStringLiteral("TreeViewEx"));
    AddButtonEx->setObjectName(QStringLiteral("AddButtonEx"));
    LabelTree->setObjectName(QStringLiteral("LabelTree"));
    LabelTreeEx->setObjectName(QStringLiteral("LabelTreeEx"));
    SetSkipEmptyValues(true);
    DragLines = false;

    // The left tree's caption sits between its button and the tree.
    if (auto* left = qobject_cast<QVBoxLayout*>(TreeView->parentWidget()->layout())) {
        left->insertWidget(1, LabelTree);
    }
    AddButtonEx->setText(QStringLiteral("Add to Grid"));
    AddButtonEx->setToolTip(QStringLiteral("Add to Grid"));
    AddButtonEx->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
    AddButtonEx->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AddButtonEx->setAutoRaise(true);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* tools = new QHBoxLayout;
    tools->addWidget(AddButtonEx);
    tools->addStretch();
    rightLayout->addLayout(tools);
    rightLayout->addWidget(LabelTreeEx);
    rightLayout->addWidget(TreeViewEx);
    right->setMinimumWidth(40);
    // The grid and the right tree share the base's right pane, so that the base's splitter keeps
    // its two panes and its stored position.
    auto* lines = Splitter->widget(1);
    SplitterEx = new QSplitter(Qt::Horizontal);
    SplitterEx->setObjectName(QStringLiteral("SplitterEx"));
    // The old pane had to be fetched before this call, since widget(1) is SplitterEx afterwards.
    // Qt leaves the replaced widget without a parent, and SplitterEx takes it over with addWidget
    // just below.
    Splitter->replaceWidget(1, SplitterEx);
    SplitterEx->addWidget(lines);
    SplitterEx->addWidget(right);
    SplitterEx->setHandleWidth(6);
    SplitterEx->setChildrenCollapsible(false);
    SplitterEx->setStretchFactor(0, 1);
    SplitterEx->setStretchFactor(1, 0);

    TreeViewEx->setHeaderHidden(true);
    TreeViewEx->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeViewEx->setDragEnabled(true);
    TreeViewEx->setDragDropMode(QAbstractItemView::DragOnly);
    TreeViewEx->setContextMenuPolicy(Qt::CustomContextMenu);
    QAction* add = TreePopupEx->addAction(QStringLiteral("Add to Grid"));
    add->setObjectName(QStringLiteral("AddtoGrid2"));
    connect(add, &QAction::triggered, this, &TDetailMappingFRM::TreeViewExDblClick);
    connect(TreeViewEx, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { TreePopupEx->popup(TreeViewEx->viewport()->mapToGlobal(at)); });
    connect(TreeViewEx, &QTreeWidget::itemDoubleClicked, this, &TDetailMappingFRM::TreeViewExDblClick);
    connect(AddButtonEx, &QToolButton::clicked, this, &TDetailMappingFRM::TreeViewExDblClick);
    SetColumnTitles({QString(), QStringLiteral("Direction"), QString()});
}

void TDetailMappingFRM::ClearSecondTree() {
    TreeViewEx->setUpdatesEnabled(false);
    TreeViewEx->clear();
    TreeViewEx->setUpdatesEnabled(true);
}

// Both trees are emptied before nodeInfos_, and nodeInfos_ before the first fill: a node surviving
// the clear would find another node's info under its old index. LoadDone comes last, once the
// second tree and the base's load are through.
void TDetailMappingFRM::LoadDetail(int64_t key) {
    Key = key;
    // Deletions remembered for a save are never carried over to another load (a cancel, a reload).
    ClearObjects();
    ClearTree();
    ClearSecondTree();
    nodeInfos_.clear();
    FillSecondTree();
    SortTree(TreeViewEx);
    TDetailTreeGridForm::LoadDetail(key);
    LoadDone();
}

// Unlike LoadDetail, this leaves Key alone and does not call ClearObjects, so the deletions
// remembered for the save survive it.
void TDetailMappingFRM::RefillTrees() {
    ClearTree();
    ClearSecondTree();
    nodeInfos_.clear();  // the lines hold copies of their own
    FillTree();
    SortTree(TreeView);
    FillSecondTree();
    SortTree(TreeViewEx);
}

// Side 1 reads the first type and any other value the second. Without an open couple row the
// answer is 0, which MetaInfo turns down without a lookup.
int32_t TDetailMappingFRM::TypeId(int side) const {
    const Dataset* couple = couple_ != nullptr ? couple_->dataset() : nullptr;
    if (couple == nullptr || !couple->isOpen() || couple->isEmpty()) {
        return 0;
    }
    return RowInt(couple->value(side == 1 ? u"COMPTYPE1ID" : u"COMPTYPE2ID"), 0);
}

// The first lookup that yields nothing clears MetaInfoAvailable, which is static, so from then on
// the frames of this class get null without asking the server. A missing server or an id of 0 or
// less does not count as such a failure.
TCompInstanceMetaInfo* TDetailMappingFRM::MetaInfo(int32_t compTypeId) {
    if (!MetaInfoAvailable || server_ == nullptr || compTypeId <= 0) {
        return nullptr;
    }
    TCompInstanceMetaInfo* info = server_->FindOrLoadMetaInfo(compTypeId);
    if (info == nullptr) {
        MetaInfoAvailable = false;
    }
    return info;
}

// The node stores the position of its info, so the third one added gets 2, whichever tree it is
// in. The list owns the infos; pointers from NodeInfo stay good while it grows, but not after it
// is cleared. A null info is accepted, and such a node adds nothing on a double click.
QTreeWidgetItem* TDetailMappingFRM::AddMappingNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text,
                                                   std::unique_ptr<TObjectInfo> info) {
    auto* node = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    node->setText(0, text);
    nodeInfos_.push_back(std::move(info));
    node->setData(0, Qt::UserRole, static_cast<qulonglong>(nodeInfos_.size() - 1));
    return node;
}

TObjectInfo* TDetailMappingFRM::NodeInfo(const QTreeWidgetItem* node) const {
    if (node == nullptr || !node->data(0, Qt::UserRole).isValid()) {
        return nullptr;
    }
    const size_t index = node->data(0, Qt::UserRole).toULongLong();
    return index < nodeInfos_.size() ? nodeInfos_[index].get() : nullptr;
}

// Ids of 0 or less are answered without a query. The statement needs the parameters ID and OWNER
// and a first column that is positive for a hit, so a count of 0 and an empty result both mean not
// stored.
bool TDetailMappingFRM::IsStoredRow(SqlStatement& stored, int64_t id, int64_t owner) {
    if (id <= 0) {
        return false;
    }
    stored.setParam(u"ID", id);
    stored.setParam(u"OWNER", owner);
    orvado::Recordset rs = stored.open();
    return !rs.Eof() && RowInt(rs[0].GetValue(), 0) > 0;
}

// Walks from top to bottom, children before the next sibling, and compares with case; of several
// equal texts the first wins.
QTreeWidgetItem* TDetailMappingFRM::FindNode(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator walk(tree); *walk != nullptr; ++walk) {
        if ((*walk)->text(0) == text) {
            return *walk;
        }
    }
    return nullptr;
}

void TDetailMappingFRM::TreeViewExDblClick() {
    const QTreeWidgetItem* node = TreeViewEx->currentItem();
    // The current item can be unselected, for instance after a Ctrl+click on it, so being current
    // is not enough.
    if (node == nullptr || !node->isSelected() || NodeInfo(node) == nullptr) {
        return;
    }
    AddFromTree(TreeViewEx, StringGrid, -1, -1);
    if (SelectNextAfterAdd) {
        SelectNextNode(TreeViewEx);
    }
}

// Answers true when the event must be swallowed because the move is made later, after the save. On
// false the event goes its normal way, also after the edits were dropped.
bool TDetailMappingFRM::AskBeforeLineChange(QObject* watched, QEvent* event, bool changed,
                                            const std::function<void()>& save, const std::function<void()>& drop) {
    if (!changed) {
        return false;
    }
    // Lines count from 1 and 0 means no move: a click on grid row 2 gives 3, a click below the
    // last row 0.
    int target = 0;
    if (watched == StringGrid->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const int row = StringGrid->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        target = row < 0 ? 0 : row + 1;
    } else if (watched == StringGrid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        target = key == Qt::Key_Up ? CurrentLine() - 1 : key == Qt::Key_Down ? CurrentLine() + 1 : 0;
        if (target > Lines().LineCount()) {
            target = 0;
        }
    }
    if (target <= 0 || target == CurrentLine()) {
        return false;
    }
    if (UserPrompt::confirm(QStringLiteral("Field coupling and/or script has changed. Do you want to save changes?")) !=
        UserPrompt::Answer::Yes) {
        drop();
        return false;
    }
    // The save reloads the frames (or, when it fails, may close them): not while the event is delivered.
    QPointer<TDetailMappingFRM> self(this);
    // With this as its context the timer does not fire once the frame is gone; self covers the
    // frame being destroyed inside save itself. The swallowed event never moved the line, so the
    // move is made here.
    QTimer::singleShot(0, this, [self, save, target] {
        save();
        if (self != nullptr) {
            self->SetCurrentLine(target);
        }
    });
    return true;
}
