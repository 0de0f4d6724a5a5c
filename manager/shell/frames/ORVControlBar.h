// The strip of tool bars at the top of the manager's main windows: each QToolBar lies at a pixel
// place of its own, in rows, and the strip is as high as its lowest shown bar.
//
//   auto* bar = new QToolBar(QStringLiteral("Main"));
//   bar->setObjectName(QStringLiteral("MainToolBar"));
//   controlBar->AddToolBar(bar, 0, 11);                      // top 0, left 11
//
// - A bar keeps its place while hidden, so that it comes back where it was.
// - Each bar has a grip at its left; dragging it moves the bar, its top snapping to the rows
//   (RowHeight apart) and its left kept inside the strip; a bar let go over others in its row moves
//   right of them, or below the rows when the row has no room left.
// - The order of the bars is the order they were added in.
#pragma once

#include <QList>
#include <QWidget>

class QToolBar;

class TORVControlBar : public QWidget {
    Q_OBJECT

public:
    explicit TORVControlBar(QWidget* parent = nullptr);

    // Takes `bar` as a child and places it; its size follows its contents from then on.
    void AddToolBar(QToolBar* bar, int top, int left);
    const QList<QToolBar*>& ToolBars() const { return bars_; }

    // The height of a row: the tallest bar's.
    int RowHeight() const;
    // The bottom of the lowest shown bar (0 with none shown), leaving out `except`.
    int BarsHeight(const QToolBar* except = nullptr) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where a bar dragged to `wanted` (strip coordinates) comes to lie.
    QPoint DropPlace(QToolBar* bar, QPoint wanted) const;

signals:
    // A bar was moved by the user.
    void ToolBarMoved(QToolBar* bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitToContents(QToolBar* bar);

    QList<QToolBar*> bars_;
};
