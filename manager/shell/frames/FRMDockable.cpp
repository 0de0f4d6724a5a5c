/*
 * Docks a frame into its panel and carries splitter positions and grid column widths between the
 * registry and the widgets. Construction only embeds the frame; LoadDisposition runs from
 * FormCreate, and closeEvent leads through FormClose to SaveDisposition. Loading and saving both
 * pick their controls through Owned and build the value names from object names and the window
 * title, so these must be set before FormCreate and stay the same until closing. A position for a
 * splitter that is not laid out yet waits in a dynamic property, which saving reads too.
 */
#include "FRMDockable.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "UNTDisposition.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"

namespace {

// Holds a position not applied yet. While it is valid, one PendingPosition filter is installed on
// the splitter.
constexpr char kPendingPosition[] = "orvPendingPosition";
// Marks a QTableView whose column widths are kept like a QTableWidget's.
constexpr char kStringGrid[] = "orvStringGrid";

// Applies a splitter position once the splitter has the size it is shown at.
class PendingPosition : public QObject {
public:
    using QObject::QObject;

protected:
    // Lets events pass until a show or resize finds the splitter visible with a real extent, then
    // applies the position once and retires. Returning false leaves the event to the splitter
    // itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* splitter = static_cast<QSplitter*>(watched);
        const bool laidOut = event->type() == QEvent::Show || event->type() == QEvent::Resize;
        const int extent = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
        if (laidOut && splitter->isVisible() && extent > 0) {
            const int position = splitter->property(kPendingPosition).toInt();
            // Must be cleared: SplitterPosition prefers a valid pending value to the real sizes,
            // so a leftover would hide every later move by the user.
            splitter->setProperty(kPendingPosition, QVariant());
            splitter->removeEventFilter(this);
            // Deferred because this object's own eventFilter is still running.
            deleteLater();
            TDockableFRM::SetSplitterPosition(splitter, position);
        }
        return false;
    }
};

// The frame whose controls `widget` belongs to: the nearest docked frame above it.
const TDockableFRM* FrameOf(const QWidget* widget) {
    // The search starts at the parent, so a frame passed in yields the frame around it, not
    // itself; OwnedFrames relies on that.
    for (const QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
        if (auto* frame = qobject_cast<const TDockableFRM*>(above)) {
            return frame;
        }
    }
    return nullptr;
}

// Appends a frame after its children have been searched, so inner frames come first; `root` itself
// is not added.
void CollectFrames(QWidget* root, QList<TDockableFRM*>& frames) {
    for (QObject* child : root->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            CollectFrames(widget, frames);
            if (auto* frame = qobject_cast<TDockableFRM*>(widget)) {
                frames.append(frame);
            }
        }
    }
}

}  // namespace

// The parent is `panel`; `owner` is only remembered. A layout already on the panel is reused, with
// its margins and spacing set to 0 so that the frame fills it.
TDockableFRM::TDockableFRM(QWidget* owner, QWidget* panel) : QWidget(panel), owner_(owner) {
    setObjectName(QStringLiteral("DockableFRM"));
    setWindowTitle(QStringLiteral("DockableFRM"));
    if (panel) {
        auto* layout = panel->layout();
        if (!layout) {
            layout = new QVBoxLayout(panel);
        }
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(this);
    }
}

void TDockableFRM::OnKeyDown(int&, Qt::KeyboardModifiers) {}

// findChildren descends into docked frames too, so each hit is kept only if its nearest frame is
// this one. A splitter inside an inner frame is found here but left to that frame.
template <class T>
QList<T*> TDockableFRM::Owned() const {
    QList<T*> owned;
    for (T* control : findChildren<T*>()) {
        if (FrameOf(control) == this) {
            owned.append(control);
        }
    }
    return owned;
}

QList<QSplitter*> TDockableFRM::OwnedSplitters() const { return Owned<QSplitter>(); }

void TDockableFRM::MarkStringGrid(QTableView* grid) {
    grid->setProperty(kStringGrid, true);
}

QList<QTableView*> TDockableFRM::OwnedGrids() const {
    QList<QTableView*> grids;
    for (QTableView* view : Owned<QTableView>()) {
        if (qobject_cast<QTableWidget*>(view) != nullptr || view->property(kStringGrid).toBool()) {
            grids.append(view);
        }
    }
    return grids;
}

QList<TDockableFRM*> TDockableFRM::OwnedFrames() const { return Owned<TDockableFRM>(); }

QList<TDockableFRM*> TDockableFRM::DockedFramesInOrder(QWidget* root) {
    QList<TDockableFRM*> frames;
    CollectFrames(root, frames);
    return frames;
}

int TDockableFRM::SplitterPosition(const QSplitter* splitter) {
    const QVariant pending = splitter->property(kPendingPosition);
    // A frame closed before its splitter was laid out thus stores the position it loaded, not the
    // sizes of an unshown splitter.
    if (pending.isValid()) {
        return pending.toInt();
    }
    const QList<int> sizes = splitter->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

void TDockableFRM::SetSplitterPosition(QSplitter* splitter, int position) {
    if (splitter->count() < 2) {
        return;
    }
    const int extent = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
    if (!splitter->isVisible() || extent <= 0) {
        // A second call before the layout only replaces the value. The splitter is the filter's
        // parent, so a splitter that is never shown still deletes it.
        if (!splitter->property(kPendingPosition).isValid()) {
            splitter->installEventFilter(new PendingPosition(splitter));
        }
        splitter->setProperty(kPendingPosition, position);
        return;
    }
    // With an extent of 400, a handle of 5 and position 150, the panes get 150 and 245. A position
    // beyond the extent gives the second pane 0 and leaves the fitting to QSplitter.
    const int panes = extent - splitter->handleWidth();
    splitter->setSizes({position, std::max(0, panes - position)});
}

void TDockableFRM::LoadDisposition() {
    const TUserOptions options = LoadOptions();
    TORVRegistry registry;
    if (!registry.OpenKeyReadOnly(QString::fromUtf16(kORVFormDispositionKey))) {
        return;
    }
    const QString frame = objectName();
    for (QSplitter* splitter : OwnedSplitters()) {
        if (const auto position = ReadLayoutValue(registry, SplitterValueName(frame, splitter->objectName()))) {
            SetSplitterPosition(splitter, *position);
            splitter->setOpaqueResize(options.RealTimeDrag);
        }
    }
    const QString prefix = GridPrefix(windowTitle(), frame);
    for (QTableView* grid : OwnedGrids()) {
        // Only columns present now are restored, so a grid needs its model and columns before
        // FormCreate runs.
        for (int column = 0; column < grid->model()->columnCount(); ++column) {
            if (const auto width = ReadLayoutValue(registry, GridColumnValueName(prefix, grid->objectName(), column))) {
                grid->setColumnWidth(column, *width);
            }
        }
    }
}

void TDockableFRM::SaveDisposition() {
    TORVRegistry registry;
    if (!registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true)) {
        return;
    }
    const QString frame = objectName();
    for (QSplitter* splitter : OwnedSplitters()) {
        registry.WriteInteger(SplitterValueName(frame, splitter->objectName()), SplitterPosition(splitter));
    }
    const QString prefix = GridPrefix(windowTitle(), frame);
    for (QTableView* grid : OwnedGrids()) {
        for (int column = 0; column < grid->model()->columnCount(); ++column) {
            // A hidden column keeps the width stored for it.
            if (grid->columnWidth(column) > 0) {
                registry.WriteInteger(GridColumnValueName(prefix, grid->objectName(), column), grid->columnWidth(column));
            }
        }
    }
}

void TDockableFRM::FormCreate() { LoadDisposition(); }

void TDockableFRM::FormClose() {
    // Lists only the frames docked directly in this one; each closes its own inner frames through
    // its own FormClose.
    for (TDockableFRM* inner : OwnedFrames()) {
        inner->close();
    }
    SaveDisposition();
}

void TDockableFRM::FormShow() {}

void TDockableFRM::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TDockableFRM::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}
