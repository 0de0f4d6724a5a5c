/*
 * Lets tool bars lie at free pixel places inside one strip and be dragged by a grip laid over each
 * bar's left margin. While the mouse is down the grip moves its bar directly, snapped to rows; on
 * release it asks the strip's DropPlace for the final spot and then emits the signal. The strip
 * watches its bars through an event filter, fits them to their contents and announces a new size
 * hint when their place, size or visibility changes. Its height is worked out from the bars'
 * geometries at each call and stored nowhere.
 */
#include "ORVControlBar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kGripWidth = 10;

// The grip at a bar's left edge, by which the user drags the bar.
class ToolBarGrip : public QWidget {
public:
    ToolBarGrip(QToolBar* bar, TORVControlBar* strip) : QWidget(bar), bar_(bar), strip_(strip) {
        setObjectName(bar->objectName() + QStringLiteral("Grip"));
        setCursor(Qt::SizeAllCursor);
        setGeometry(0, 0, kGripWidth, bar->height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        option.state |= QStyle::State_Horizontal;
        style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, this);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            grabbedAt_ = event->position().toPoint();
            dragging_ = true;
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_) {
            return;
        }
        // The event position is relative to the grip, which moves along with the bar, so
        // subtracting the grab point leaves only the shift since the last move. The two mappings
        // go from grip to bar and from bar to strip.
        const QPoint wanted = bar_->mapToParent(mapToParent(event->position().toPoint() - grabbedAt_));
        const int row = strip_->RowHeight();
        // Rounds to the nearest row: with rows 28 high, y 40 gives 28 and y 43 gives 56. RowHeight
        // is at least 1, so the division is defined.
        const int top = std::max(0, static_cast<int>(std::lround(static_cast<double>(wanted.y()) / row)) * row);
        // The inner max keeps the upper bound from falling below 0 when the bar is wider than the
        // strip; std::clamp needs ordered bounds.
        const int left = std::clamp(wanted.x(), 0, std::max(0, strip_->width() - bar_->width()));
        bar_->move(left, std::min(top, strip_->BarsHeight()));
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !dragging_) {
            return;
        }
        dragging_ = false;
        bar_->move(strip_->DropPlace(bar_, bar_->pos()));
        strip_->updateGeometry();
        emit strip_->ToolBarMoved(bar_);
    }

private:
    QToolBar* bar_;
    TORVControlBar* strip_;
    QPoint grabbedAt_;
    bool dragging_ = false;
};

}  // namespace

TORVControlBar::TORVControlBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainControlBar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TORVControlBar::AddToolBar(QToolBar* bar, int top, int left) {
    // Read before setParent, which hides the bar itself. A bar that was never shown is hidden too,
    // so the explicit flag is what tells a deliberate hide from a new bar.
    const bool hiddenOnPurpose = bar->testAttribute(Qt::WA_WState_ExplicitShowHide) && bar->isHidden();
    bar->setParent(this);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContentsMargins(kGripWidth, 0, 0, 0);
    new ToolBarGrip(bar, this);
    bar->installEventFilter(this);
    bars_.append(bar);
    FitToContents(bar);
    bar->move(left, top);
    bar->setVisible(!hiddenOnPurpose);
    updateGeometry();
}

void TORVControlBar::FitToContents(QToolBar* bar) {
    bar->resize(bar->sizeHint());
    // The grip is found by a name built from the bar's object name, so that name has to be set
    // before AddToolBar and stay the same afterwards.
    if (auto* grip = bar->findChild<QWidget*>(bar->objectName() + QStringLiteral("Grip"), Qt::FindDirectChildrenOnly)) {
        grip->setGeometry(0, 0, kGripWidth, bar->height());
    }
}

bool TORVControlBar::eventFilter(QObject* watched, QEvent* event) {
    auto* bar = qobject_cast<QToolBar*>(watched);
    if (bar && bars_.contains(bar)) {
        switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::ActionAdded:
            case QEvent::ActionRemoved:
            case QEvent::ActionChanged:
                FitToContents(bar);
                updateGeometry();
                break;
            // These two follow the bar's own hidden flag, which BarsHeight tests, even while the
            // strip itself is not on screen.
            case QEvent::ShowToParent:
            case QEvent::HideToParent:
            case QEvent::Move:
            case QEvent::Resize:
                updateGeometry();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Hidden bars count too, so the rows keep their height when a bar is hidden.
int TORVControlBar::RowHeight() const {
    int height = 0;
    for (const QToolBar* bar : bars_) {
        height = std::max(height, bar->sizeHint().height());
    }
    return std::max(height, 1);
}

int TORVControlBar::BarsHeight(const QToolBar* except) const {
    int bottom = 0;
    for (const QToolBar* bar : bars_) {
        if (bar != except && !bar->isHidden()) {
            // QRect::bottom() is the last pixel inside, hence the + 1: top 28 and height 26 give
            // 54.
            bottom = std::max(bottom, bar->geometry().bottom() + 1);
        }
    }
    return bottom;
}

QSize TORVControlBar::sizeHint() const { return QSize(QWidget::sizeHint().width(), BarsHeight()); }

QSize TORVControlBar::minimumSizeHint() const { return QSize(0, BarsHeight()); }

QPoint TORVControlBar::DropPlace(QToolBar* bar, QPoint wanted) const {
    QPoint place = wanted;
    // Repeats until a whole pass moves nothing, since a step to the right can land on a bar
    // already checked. Each step goes past the right edge of an overlapping bar, so x only grows
    // and the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QToolBar* other : bars_) {
            if (other == bar || other->isHidden() || other->y() != place.y()) {
                continue;
            }
            const QRect there(place, bar->size());
            if (there.intersects(other->geometry())) {
                place.setX(other->geometry().right() + 1);
                moved = true;
            }
        }
    }
    // No room left in the row: the bar starts a new one under the other shown bars, its own old
    // place not counted.
    if (place.x() + bar->width() > width()) {
        place = QPoint(0, BarsHeight(bar));
    }
    return place;
}
