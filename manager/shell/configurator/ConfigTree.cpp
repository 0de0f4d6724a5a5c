/*
 * Guards and delays the change of the current node. Mouse presses, cursor moves and Select ask
 * mayChange before the base class moves anything; the change then reaches CurrentChanged, which
 * emits currentNodeShown at once or, while a key press is being handled, starts the delay timer.
 * List icons follow from two states, expanded and filtered, and are chosen again whenever either
 * changes.
 */
#include "ConfigTree.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>

#include <array>

namespace {

// Continues after the node's kIdRole and kKindRole; a new role must not reuse any of the three.
constexpr int kFilteredRole = Qt::UserRole + 2;

}  // namespace

// While the base constructor runs, a virtual call cannot reach this class's setData, so the sort
// key is set here as well.
TConfigNode::TConfigNode(const QString& caption, int64_t id, int kind)
    : QTreeWidgetItem(QStringList{caption}), sortKey_(caption.toCaseFolded()) {
    SetId(id);
    setData(0, kKindRole, kind);
    setIcon(0, TConfigTree::NodeIcon(id == kListId ? TConfigTree::ListImage : TConfigTree::ObjectImage));
}

QString TConfigNode::Path() const {
    QStringList captions;
    // A top-level item has no parent, which ends the walk. "Daily" below "Jobs" gives
    // "Jobs:Daily".
    for (const QTreeWidgetItem* node = this; node != nullptr; node = node->parent()) {
        captions.prepend(node->text(0));
    }
    return captions.join(QLatin1Char(':'));
}

bool TConfigNode::operator<(const QTreeWidgetItem& other) const {
    // Every item of the tree is a node.
    return sortKey_ < static_cast<const TConfigNode&>(other).sortKey_;
}

void TConfigNode::setData(int column, int role, const QVariant& value) {
    if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        // Set before the base class announces the change, so that whoever sorts in answer to it
        // compares the new caption.
        sortKey_ = value.toString().toCaseFolded();
    }
    QTreeWidgetItem::setData(column, role, value);
}

TConfigTree::TConfigTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setUniformRowHeights(true);
    // Captions are never cut: a narrow tree scrolls sideways.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The single column is also the last one; stretched, it would no longer follow the width of
    // its content.
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemExpanded, this, &TConfigTree::UpdateListImage);
    connect(this, &QTreeWidget::itemCollapsed, this, &TConfigTree::UpdateListImage);
    changeDelay_.setSingleShot(true);
    changeDelay_.setInterval(kKeyChangeDelay);
    // Reads the current item when the timer fires, so nodes the keys merely passed over are not
    // shown.
    connect(&changeDelay_, &QTimer::timeout, this, [this] { emit currentNodeShown(currentItem()); });
    connect(this, &QTreeWidget::currentItemChanged, this, &TConfigTree::CurrentChanged);
}

void TConfigTree::CurrentChanged(QTreeWidgetItem* current) {
    if (keyBrowsing_) {
        // Starting again restarts the wait: key moves at 0, 200 and 400 ms give one signal, at
        // about 900 ms.
        changeDelay_.start();
        return;
    }
    // Drops a node still waiting from the keys, which would otherwise cause a second signal later.
    changeDelay_.stop();
    emit currentNodeShown(current);
}

void TConfigTree::keyPressEvent(QKeyEvent* event) {
    // The base class changes the current item within this call, so CurrentChanged sees the flag
    // set; it is restored on every way out.
    const QScopedValueRollback browsing(keyBrowsing_, true);
    QTreeWidget::keyPressEvent(event);
}

const QIcon& TConfigTree::NodeIcon(Image image) {
    // Painted once, as a large tree has thousands of nodes; kept to the end, as pixmaps may not
    // outlive the application object that a static's destructor would follow.
    static const auto* icons = [] {
        // The size and the loop's bound match the five values of Image; a new image must raise
        // both.
        auto* painted = new std::array<QIcon, 5>;
        for (int i = 0; i < 5; ++i) {
            (*painted)[i] = QIcon(NodeImage(static_cast<Image>(i)));
        }
        return painted;
    }();
    return (*icons)[image];
}

QPixmap TConfigTree::NodeImage(Image image) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (image == ObjectImage) {
        painter.setPen(QColor(0x30, 0x50, 0x90));
        painter.setBrush(QColor(0xdc, 0xe8, 0xfa));
        painter.drawRect(QRectF(3.5, 1.5, 9, 13));
        painter.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 5.5));
        painter.drawLine(QPointF(5.5, 8.5), QPointF(10.5, 8.5));
        painter.drawLine(QPointF(5.5, 11.5), QPointF(9.5, 11.5));
        return pixmap;
    }
    const bool open = image == ExpandedListImage || image == FilteredExpandedImage;
    painter.setPen(QColor(0x8a, 0x6a, 0x10));
    painter.setBrush(QColor(0xf4, 0xd0, 0x6a));
    painter.drawRect(QRectF(1.5, 4.5, 13, 9));
    painter.drawRect(QRectF(1.5, 2.5, 5, 2));
    if (open) {
        painter.setBrush(QColor(0xfa, 0xe6, 0xa8));
        painter.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
    }
    if (image == FilteredListImage || image == FilteredExpandedImage) {
        // A funnel: some children are hidden.
        painter.setPen(QColor(0xa0, 0x20, 0x20));
        painter.setBrush(QColor(0xe0, 0x40, 0x40));
        painter.drawPolygon(QPolygonF({QPointF(7.5, 8.5), QPointF(15.5, 8.5), QPointF(12.5, 11.5), QPointF(12.5, 15.5),
                                       QPointF(10.5, 15.5), QPointF(10.5, 11.5)}));
    }
    return pixmap;
}

void TConfigTree::SetListImage(TConfigNode* list, bool filtered) {
    // Kept on the item, so that expanding or collapsing it later can still choose the funnel
    // image.
    list->setData(0, kFilteredRole, filtered);
    UpdateListImage(list);
}

void TConfigTree::UpdateListImage(QTreeWidgetItem* item) {
    auto* node = Node(item);
    // The expand and collapse signals come for any node; one that is not a list keeps its icon.
    if (!node->IsList()) {
        return;
    }
    const bool filtered = node->data(0, kFilteredRole).toBool();
    const bool open = node->isExpanded();
    node->setIcon(0, NodeIcon(filtered ? (open ? FilteredExpandedImage : FilteredListImage)
                                        : (open ? ExpandedListImage : ListImage)));
}

TConfigNode* TConfigTree::Find(int kind, int64_t id) const {
    for (QTreeWidgetItemIterator it(const_cast<TConfigTree*>(this)); *it; ++it) {
        auto* node = Node(*it);
        // Both are compared because the id alone does not identify a node: lists share kListId.
        if (node->Kind() == kind && node->Id() == id) {
            return node;
        }
    }
    return nullptr;
}

bool TConfigTree::Select(QTreeWidgetItem* node) {
    // Selecting the node that is already current asks nothing and emits nothing.
    if (node == currentItem()) {
        return true;
    }
    if (mayChange && !mayChange()) {
        return false;
    }
    setCurrentItem(node);
    if (node != nullptr) {
        scrollToItem(node);
    }
    return currentItem() == node;
}

void TConfigTree::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // A press on empty space or on the current node does not ask. A refused press never reaches
    // the base class, so the selection stays as well.
    if (target != nullptr && target != currentItem() && mayChange && !mayChange()) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void TConfigTree::focusInEvent(QFocusEvent* event) {
    if (currentItem() == nullptr) {
        // Skips the item view's own handler, which would make a first item current; the repaint is
        // then requested here.
        QAbstractScrollArea::focusInEvent(event);
        viewport()->update();
        return;
    }
    QTreeWidget::focusInEvent(event);
}

QModelIndex TConfigTree::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // The base class only works out the target index here, so answering the present index is
    // enough to refuse the move. At the end of the tree the target equals the current index and
    // nothing is asked.
    const QModelIndex moved = QTreeWidget::moveCursor(action, modifiers);
    if (moved.isValid() && moved != currentIndex() && mayChange && !mayChange()) {
        return currentIndex();
    }
    return moved;
}
