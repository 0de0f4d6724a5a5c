// The manager's check list: a list of items with check marks that reports, through one signal, every
// user action that may have changed them, and that the user reorders by dragging.
//
//   auto* list = new TORVCheckList(parent);
//   list->AddItem(u"ShopSource"_s, Qt::Checked);
//   connect(list, &TORVCheckList::changed, [&] { ... list->CheckedItems() ... });
//
// - Item states: unchecked, checked and greyed (Qt::PartiallyChecked); a disabled item shows
//   greyed and cannot change. Space and a click on the mark toggle an enabled item.
// - changed() fires after every key release and after every release of the left mouse button on
//   the list.
// - Dragging an item moves it: the drag image is the item's text in a focus frame (10 pixels wider
//   than the text, the item's height, the hot spot at its centre); a drop below the last item moves
//   it to the end; an item dropped on another takes its place, the items between moving one step.
//   Only the list's own items are taken. While dragging, a timer of its own (ScrollDelay, 200 ms) scrolls one item up when
//   the pointer is less than two item heights below the top and the first item is out of sight, or
//   one item down within the bottom two item heights while items lie below; Qt's own automatic
//   scrolling is off.
#pragma once

#include <QListWidget>
#include <QPixmap>
#include <QTimer>

class TORVCheckList : public QListWidget {
    Q_OBJECT

public:
    explicit TORVCheckList(QWidget* parent = nullptr);

    QListWidgetItem* AddItem(const QString& text, Qt::CheckState state = Qt::Unchecked, bool enabled = true);
    Qt::CheckState ItemState(int row) const;
    void SetItemState(int row, Qt::CheckState state);
    bool ItemEnabled(int row) const;
    void SetItemEnabled(int row, bool enabled);
    QStringList Items() const;
    // The texts of the checked items, in list order.
    QStringList CheckedItems() const;

    unsigned ScrollDelay() const { return scrollDelay_; }
    void SetScrollDelay(unsigned milliseconds);

    // Moves the item at `from` to `to` (both inside the list) and makes it current.
    void MoveItem(int from, int to);
    // Where a drop at `position` (viewport coordinates) puts the current item: the item under it, or
    // the last when it lies below the items.
    int DropTarget(const QPoint& position) const;

    // The drag image of the current item (null without one).
    QPixmap BuildDragImage() const;
    // One step of the automatic scrolling for a pointer at `position` (viewport coordinates): -1 up,
    // 1 down, 0 none; the list has scrolled by it.
    int ScrollFor(const QPoint& position);

signals:
    void changed();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    virtual void ScrollTimer();

private:
    unsigned scrollDelay_ = 200;
    QTimer scrollTimer_;
};
