/*
 * Shows a list of checkable items that the user reorders by dragging. startDrag runs the drag with
 * its own image and a timer that scrolls near the edges; the drag handlers accept only the list's
 * own items, and dropEvent moves the current item through MoveItem. `changed` is emitted after key
 * and left-button releases, whether or not a state differs.
 */
#include "ORVCheckList.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

TORVCheckList::TORVCheckList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    // The timer below scrolls while dragging, one item a step.
    setAutoScroll(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    scrollTimer_.setInterval(static_cast<int>(scrollDelay_));
    connect(&scrollTimer_, &QTimer::timeout, this, [this] { ScrollTimer(); });
}

QListWidgetItem* TORVCheckList::AddItem(const QString& text, Qt::CheckState state, bool enabled) {
    auto* item = new QListWidgetItem(text, this);
    // Replaces the default flags. Without the drop flag an item is no drop target of its own;
    // without the enabled flag the user can neither check nor drag it.
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                   (enabled ? Qt::ItemIsEnabled : Qt::NoItemFlags));
    item->setCheckState(state);
    return item;
}

// A row out of range has no item and reads as unchecked; SetItemState ignores such a row.
Qt::CheckState TORVCheckList::ItemState(int row) const {
    const QListWidgetItem* it = item(row);
    return it ? it->checkState() : Qt::Unchecked;
}

void TORVCheckList::SetItemState(int row, Qt::CheckState state) {
    if (QListWidgetItem* it = item(row)) {
        it->setCheckState(state);
    }
}

bool TORVCheckList::ItemEnabled(int row) const {
    const QListWidgetItem* it = item(row);
    return it && (it->flags() & Qt::ItemIsEnabled);
}

void TORVCheckList::SetItemEnabled(int row, bool enabled) {
    if (QListWidgetItem* it = item(row)) {
        // Changes the enabled bit alone, so the item stays checkable and draggable once enabled
        // again.
        it->setFlags(enabled ? it->flags() | Qt::ItemIsEnabled : it->flags() & ~Qt::ItemIsEnabled);
    }
}

QStringList TORVCheckList::Items() const {
    QStringList texts;
    for (int row = 0; row < count(); ++row) {
        texts << item(row)->text();
    }
    return texts;
}

QStringList TORVCheckList::CheckedItems() const {
    QStringList texts;
    for (int row = 0; row < count(); ++row) {
        // Partially checked items are left out.
        if (item(row)->checkState() == Qt::Checked) {
            texts << item(row)->text();
        }
    }
    return texts;
}

void TORVCheckList::SetScrollDelay(unsigned milliseconds) {
    scrollDelay_ = milliseconds;
    scrollTimer_.setInterval(static_cast<int>(milliseconds));
}

void TORVCheckList::keyReleaseEvent(QKeyEvent* event) {
    // The base handles the event first, so a listener reads the states as they are after it.
    QListWidget::keyReleaseEvent(event);
    emit changed();
}

void TORVCheckList::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit changed();
    }
}

// Draws the current item's text in a focus frame, 10 pixels wider than the text: 60 pixels of text
// give an image of 70. Without a current item the pixmap is null and startDrag sets no image.
QPixmap TORVCheckList::BuildDragImage() const {
    const QListWidgetItem* current = currentItem();
    if (current == nullptr) {
        return QPixmap();
    }
    const QSize size(fontMetrics().horizontalAdvance(current->text()) + 10, visualItemRect(current).height());
    // An empty row rectangle would make a null pixmap that cannot be painted on, hence the
    // fallback size.
    QPixmap image(size.isValid() && !size.isEmpty() ? size : QSize(10, fontMetrics().height()));
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.rect = image.rect();
    frame.backgroundColor = Qt::white;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(QPoint(4, 1 + fontMetrics().ascent()), current->text());
    return image;
}

void TORVCheckList::startDrag(Qt::DropActions /*supportedActions*/) {
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty()) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(model()->mimeData(indexes));
    const QPixmap image = BuildDragImage();
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    scrollTimer_.start();
    // Blocks until the drag ends, while the timer keeps ticking. The result is ignored because
    // dropEvent has already moved the item; removing the selected row after a move, as the stock
    // view does, would lose it.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    scrollTimer_.stop();
    viewport()->update();
}

// `to` is the row the item ends on, counted after its removal. In A B C D, moving 0 to 2 gives B C
// A D, and 3 to 1 gives A D B C. The same item object is reinserted, so its check state and flags
// survive.
void TORVCheckList::MoveItem(int from, int to) {
    if (from < 0 || from >= count() || to < 0 || to >= count() || from == to) {
        return;
    }
    QListWidgetItem* moved = takeItem(from);
    insertItem(to, moved);
    setCurrentRow(to);
}

// A point below the items means the last row. An empty list gives -1, which MoveItem rejects.
int TORVCheckList::DropTarget(const QPoint& position) const {
    const QModelIndex under = indexAt(position);
    return under.isValid() ? under.row() : count() - 1;
}

namespace {

// A drag of this list's own items: from the list itself, or a sent event with its data.
bool OwnDrag(const TORVCheckList* list, const QDropEvent* event) {
    return event->source() == list ||
           (event->source() == nullptr &&
            event->mimeData()->hasFormat(QStringLiteral("application/x-qabstractitemmodeldatalist")));
}

}  // namespace

void TORVCheckList::dragEnterEvent(QDragEnterEvent* event) {
    if (OwnDrag(this, event)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TORVCheckList::dragMoveEvent(QDragMoveEvent* event) {
    // Over the dragged item's own row a drop would change nothing, so it is refused there.
    if (OwnDrag(this, event) && DropTarget(event->position().toPoint()) != currentRow()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TORVCheckList::dropEvent(QDropEvent* event) {
    if (!OwnDrag(this, event)) {
        event->ignore();
        return;
    }
    MoveItem(currentRow(), DropTarget(event->position().toPoint()));
    event->acceptProposedAction();
}

// Polls the cursor rather than waiting for move events, so scrolling goes on while the pointer
// rests near an edge.
void TORVCheckList::ScrollTimer() { ScrollFor(viewport()->mapFromGlobal(QCursor::pos())); }

// Scrolls one item if the point lies within two item heights of the top or bottom edge, and
// returns the step made: -1, 1 or 0. With items of 20, a viewport of 200 and 30 items, y below 40
// scrolls up until row 0 is first, and y from 160 to 199 scrolls down until row 20 is first, where
// the remaining 10 items just fill the view.
int TORVCheckList::ScrollFor(const QPoint& position) {
    if (count() == 0) {
        return 0;
    }
    const int itemHeight = std::max(1, sizeHintForRow(0));
    QScrollBar* bar = verticalScrollBar();
    const int firstVisible = bar->value();  // per item: the bar counts items
    if (position.y() >= 0 && position.y() < 2 * itemHeight && firstVisible > 0) {
        bar->setValue(firstVisible - 1);
        return -1;
    }
    const int height = viewport()->height();
    if (position.y() < height && position.y() >= height - 2 * itemHeight &&
        (count() - firstVisible) * itemHeight > height) {
        bar->setValue(firstVisible + 1);
        return 1;
    }
    return 0;
}
