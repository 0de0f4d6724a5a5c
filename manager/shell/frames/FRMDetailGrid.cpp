/*
 * Shows the records of a borrowed dataset in a read-only table, with a leading column of eye
 * images on lists that can be filtered. Those images come from no field: the delegate looks up the
 * stored flag of the row's NAME each time it paints. The list kind governs the button, the hint,
 * the extra column and the filter kind, so SetListKind has to precede SetDataset, which picks the
 * columns. The filter dialog runs over the dataset's own statement, and a repaint is then enough
 * to show the new flags.
 */
#include "FRMDetailGrid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "DLGFilter.h"
#include "DMConfig.h"
#include "DMFilter.h"
#include "DatasetTableModel.h"
#include "UserPrompt.h"

namespace {

constexpr char kGridHint[] = "Use the filter button to edit the visible column";
constexpr char16_t kVisible[] = u"VISIBLE";

QPixmap OptionPixmap(bool shown) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shown) {
        // An open eye.
        painter.setPen(QPen(QColor(0x1f, 0x6f, 0x2f), 1.5));
        painter.setBrush(QColor(0xe8, 0xf5, 0xe9));
        painter.drawEllipse(QRectF(1.5, 4.5, 13, 7));
        painter.setBrush(QColor(0x1f, 0x6f, 0x2f));
        painter.drawEllipse(QRectF(5.5, 5.5, 5, 5));
    } else {
        // A closed one.
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5));
        // Qt counts arc angles in sixteenths of a degree: starting at 180 degrees and running 180
        // more draws the lower half of the ellipse, a lowered lid.
        painter.drawArc(QRectF(1.5, 2.5, 13, 8), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(3, 13), QPointF(13, 3));
    }
    return pixmap;
}

// Draws the VISIBLE column's images and memo fields' whole texts; every other cell as usual.
class GridDelegate : public QStyledItemDelegate {
public:
    // The frame is both the parent that deletes the delegate and the source of its images, dataset
    // and filter kind.
    GridDelegate(TDetailGridFRM* frame) : QStyledItemDelegate(frame), frame_(frame) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Columns are recognised by heading, not by position, and without regard to case, so a
        // field named "Note" is drawn as a memo too.
        const QString heading = index.model()->headerData(index.column(), Qt::Horizontal).toString().toUpper();
        const bool visible = heading == QString::fromUtf16(kVisible);
        if (!visible && heading != QStringLiteral("NOTE") && heading != QStringLiteral("TEXT")) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        // Clip and pen are set for this cell only; without the save and restore they would carry
        // over to the cells painted next.
        painter->save();
        // The base class paints nothing for these cells, so the background and the selection
        // colour have to be drawn here.
        painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        painter->setClipRect(option.rect);
        if (visible) {
            painter->drawPixmap(option.rect.topLeft() + QPoint(5, 4), frame_->OptionImage(Shown(index) ? 0 : 1));
        } else {
            painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
            const QString text = index.data(Qt::DisplayRole).toString();
            // Line breaks in the text start new lines, and what does not fit is cut by the clip.
            painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
        }
        painter->restore();
    }

private:
    bool Shown(const QModelIndex& index) const {
        const Dataset* dataset = frame_->GridDataset();
        const int name = dataset == nullptr ? -1 : dataset->fieldIndex(u"NAME");
        // A missing dataset gives -1 as well, so the first test also keeps the second from using a
        // null pointer. Where no name can be found the row counts as shown.
        if (name < 0 || index.row() >= dataset->recordCount()) {
            return true;
        }
        // The model's row number is used directly as the dataset's record number, so the model
        // must keep the records in dataset order.
        const orvado::Value& value = dataset->valueAt(index.row(), name);
        return TFilterDM::ReadFilterFlag(
            value.IsNull() || value.IsEmpty() ? QString() : QString::fromStdU16String(value.ToText()),
            frame_->ListFilterKind());
    }

    TDetailGridFRM* frame_;
};

}  // namespace

// Members are initialised in the order the class declares them: Panel1 must stay declared before
// ButtonFilter, which it parents, and PopupMenu1 before Newrecord1, which it creates.
TDetailGridFRM::TDetailGridFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailMasterFRM(owner, config, kind, panel, host),
      Panel1(new QWidget(this)),
      ButtonFilter(new QPushButton(QStringLiteral("Filters..."), Panel1)),
      DBGrid(new QTableView(this)),
      PopupMenu1(new QMenu(this)),
      Newrecord1(PopupMenu1->addAction(QStringLiteral("New Record"))),
      images_{OptionPixmap(true), OptionPixmap(false)} {
    setObjectName(QStringLiteral("DetailGridFRM"));
    Panel1->setObjectName(QStringLiteral("Panel1"));
    ButtonFilter->setObjectName(QStringLiteral("ButtonFilter"));
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(4, 4, 4, 4);
    top->addStretch(1);
    top->addWidget(ButtonFilter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(DBGrid, 1);

    DBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid->setShowGrid(true);
    DBGrid->setWordWrap(false);
    // Whole rows are selected, so Tab moves on to the next control rather than along a row.
    DBGrid->setTabKeyNavigation(false);
    DBGrid->verticalHeader()->hide();
    DBGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Widths from the first rows, not from thousands of them.
    DBGrid->horizontalHeader()->setResizeContentsPrecision(50);
    DBGrid->setItemDelegate(new GridDelegate(this));
    DBGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(DBGrid->viewport()->mapToGlobal(at)); });
    connect(ButtonFilter, &QPushButton::clicked, this, &TDetailGridFRM::ButtonFilterClick);
    connect(Newrecord1, &QAction::triggered, this, &TDetailGridFRM::Newrecord1Click);
    // Touches the button and the grid, so it has to wait until both exist.
    SetListKind(kind);
    FormCreate();
}

// Defined here, where DatasetTableModel is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
TDetailGridFRM::~TDetailGridFRM() = default;

bool TDetailGridFRM::HasFilter() const {
    // Kinds are ruled out rather than listed, so a newly added kind has a filter unless it is
    // named here.
    return listKind_ != 9 && listKind_ != 10 && listKind_ != 12 && listKind_ != 14;
}

// Does not rebuild the columns of a dataset already set; the VISIBLE column follows at the next
// SetDataset.
void TDetailGridFRM::SetListKind(int listKind) {
    listKind_ = listKind;
    ButtonFilter->setEnabled(HasFilter());
    DBGrid->setToolTip(HasFilter() ? QString::fromLatin1(kGridHint) : QString());
}

int32_t TDetailGridFRM::ListFilterKind() const {
    switch (listKind_) {
        case 3:
            return kFilterCompTypeCouple;
        case 5:
            return kFilterProfile;
        case 7:
            return kFilterProfileGroup;
        case 20:
            return kFilterScriptGlobal;
        case 22:
            return kFilterScriptSpecific;
        default:
            // Also the answer for kinds without a filter, such as 9, so HasFilter has to be asked
            // first where that matters.
            return kFilterCompType;
    }
}

void TDetailGridFRM::SetDataset(Dataset& dataset) {
    // Only the address is kept: the dataset must outlive its use by this frame.
    dataset_ = &dataset;
    // This deletes the former model while the grid still shows it; Qt's views let go of a
    // destroyed model, and setModel below supplies the new one.
    model_ = std::make_unique<DatasetTableModel>(dataset);
    std::vector<std::u16string> columns;
    // With fields NAME and NOTE, kind 5 gives VISIBLE, NAME, NOTE, and kind 9 just NAME, NOTE.
    if (HasFilter()) {
        columns.push_back(kVisible);
    }
    for (int field = 0; field < dataset.fieldCount(); ++field) {
        columns.push_back(dataset.fieldDef(field).name);
    }
    model_->setColumns(std::move(columns));
    DBGrid->setModel(model_.get());
    // Every heading readable; long texts (notes, scripts) kept to a column of a usual width.
    DBGrid->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    for (int column = 0; column < model_->columnCount(); ++column) {
        // A column fitted to 600 pixels is cut to 240, one of 90 stays; the user can still drag it
        // wider.
        DBGrid->setColumnWidth(column, std::min(DBGrid->columnWidth(column), 240));
    }
}

void TDetailGridFRM::ButtonFilterClick() {
    if (dataset_ == nullptr) {
        return;
    }
    TFilterDLG dialog(dataset_->connection(), ListFilterKind(), dataset_->sql(), this);
    if (UserPrompt::runModal(dialog) == QDialog::Accepted) {
        // The rows themselves are unchanged and only their flags may differ, so nothing is queried
        // again for the grid.
        DBGrid->viewport()->update();
    }
}

void TDetailGridFRM::Newrecord1Click() {
    // The frame may have been given no host; the entry then does nothing.
    if (Host() != nullptr) {
        Host()->NewRecord();
    }
}
