/*
 * Keeps the lines of one couple in a grid and collects the edits until a save. Two vectors run in
 * parallel, lines_ with the records and texts_ with the cell texts, and model and delegate read
 * both through the frame, so a change to them must be followed by a call to the model. A row whose
 * record is null is an empty row, and the grid keeps at least one row. LoadCouple fills the
 * vectors through LoadLines, edits pass through SetModified, deleted records wait in removed_, and
 * SaveLines runs WriteLines inside one transaction.
 */
#include "FRMCouplePairLines.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "DLGClassCompInstCouple.h"
#include "DMConfig.h"
#include "DataSource.h"
#include "Dataset.h"
#include "DatasetError.h"
#include "RepositoryTransaction.h"
#include "SqlStatement.h"
#include "UNTLanguage.h"
#include "UNTLinesModel.h"
#include "UserPrompt.h"

namespace {

constexpr int32_t kNeedsFullRights = 2193;
constexpr int32_t kTextTooLong = 2195;
constexpr int kTextInset = 2;
constexpr int kRowHeight = 20;

}  // namespace

// The grid's view of the frame's lines: row n is line n, the titles are the horizontal header.
class TCouplePairModel : public TLinesModel {
public:
    explicit TCouplePairModel(TCouplePairLinesFRM* frame) : TLinesModel(1, 0, frame), frame_(frame) {}

    // The row count comes from the frame, so lines_ must already hold its first row when this is
    // called.
    void SetColumns(const QStringList& titles) {
        Resize(frame_->LineCount(), static_cast<int>(titles.size()));
        SetTitles(titles);
    }
    // Takes the row count from lines_ again and keeps the columns; needed after lines_ grows,
    // shrinks or is replaced.
    void Refresh() { Resize(frame_->LineCount(), columnCount()); }

private:
    QString CellText(int row, int column) const override { return frame_->CellText(row, column); }
    bool CellEditable(int /*row*/, int column) const override { return frame_->ColumnEditable(column); }

    TCouplePairLinesFRM* frame_;
};

// Paints the frame's cells and hands typed texts to the frame, which may refuse them.
class TCouplePairDelegate : public QStyledItemDelegate {
public:
    explicit TCouplePairDelegate(TCouplePairLinesFRM* frame) : QStyledItemDelegate(frame), frame_(frame) {}

    // StringGridDrawCell sets pen and font without putting them back, so the painter's state is
    // saved around it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        frame_->StringGridDrawCell(*painter, option.rect, index.row(), index.column());
        painter->restore();
    }
    // Does not write to the model: AcceptTypedText stores the text through SetCell, or refuses it
    // and the cell keeps its old text. An editor closed with its text unchanged returns early, so
    // merely opening a cell does not mark the couple modified.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line == nullptr || line->text() == model->data(index).toString()) {
            return;
        }
        frame_->AcceptTypedText(index.row(), index.column(), line->text());
    }

private:
    TCouplePairLinesFRM* frame_;
};

TCouplePairLinesFRM::TCouplePairLinesFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TDockableFRM(owner, panel), PanelTop(new QWidget), StringGrid(new QTableView),
      ButtonRow(new QHBoxLayout(PanelTop)), config_(config), model_(new TCouplePairModel(this)) {
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    // The first empty row must exist before SetColumns below, which asks the frame for its line
    // count.
    lines_.push_back(nullptr);
    texts_.emplace_back();
    model_->SetColumns({QString()});
    StringGrid->setModel(model_);
    ButtonRow->setContentsMargins(2, 2, 2, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTop);
    layout->addWidget(StringGrid, 1);

    StringGrid->verticalHeader()->hide();
    StringGrid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    StringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid->horizontalHeader()->setHighlightSections(false);
    StringGrid->setTabKeyNavigation(false);
    StringGrid->setItemDelegate(new TCouplePairDelegate(this));
    StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt delivers key presses to the view itself but mouse presses to its viewport, so eventFilter
    // has to be installed on both.
    StringGrid->installEventFilter(this);
    StringGrid->viewport()->installEventFilter(this);
    // Only a width the user dragged sets userSized_, which stops FitFirstColumn from then on. Code
    // that changes widths must hold sizing_ true meanwhile, or its own change would count as the
    // user's.
    connect(StringGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
        if (section == 0 && !sizing_) {
            userSized_ = true;
        }
    });
}

TCouplePairLinesFRM::~TCouplePairLinesFRM() = default;

// The icon is a QStyle::StandardPixmap passed as an int. The layout gives the button to PanelTop
// as its parent, and the connection ends with this frame.
QToolButton* TCouplePairLinesFRM::AddButton(const QString& name, const QString& text, int icon,
                                            const std::function<void()>& run) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
    button->setAutoRaise(true);
    ButtonRow->addWidget(button);
    connect(button, &QToolButton::clicked, this, run);
    return button;
}

bool TCouplePairLinesFRM::ConfirmWarning(const QString& text) {
    return UserPrompt::confirm(text, UserPrompt::Buttons::OkCancel) == UserPrompt::Answer::Ok;
}

// Columns beyond the end of widths keep the width they have. Stretching the last section can
// resize column 0 when it is the only one, so it is also done while sizing_ is set.
void TCouplePairLinesFRM::SetColumns(const QStringList& titles, const std::vector<int>& widths) {
    sizing_ = true;
    model_->SetColumns(titles);
    for (int column = 0; column < static_cast<int>(widths.size()); ++column) {
        StringGrid->setColumnWidth(column, widths[static_cast<size_t>(column)]);
    }
    StringGrid->horizontalHeader()->setStretchLastSection(true);
    sizing_ = false;
}

// Widens the first column to its longest text but never narrows it. With a longest text of 200
// pixels it needs 200 + 4 + 20 + 4 = 228 when the couple button is offered, 208 otherwise; a
// column already 300 wide stays as it is.
void TCouplePairLinesFRM::FitFirstColumn() {
    if (userSized_) {
        return;
    }
    const QFontMetrics metrics(StringGrid->font());
    // Most lines of a couple share their first text: each text is measured once.
    QSet<QString> texts;
    for (const QStringList& line : texts_) {
        texts.insert(line.value(0));
    }
    int longest = 0;
    for (const QString& text : texts) {
        longest = std::max(longest, metrics.horizontalAdvance(text));
    }
    const int needed = longest + 2 * kTextInset + (OffersCoupleButton() ? 20 : 0) + 4;
    if (needed > StringGrid->columnWidth(0)) {
        sizing_ = true;
        StringGrid->setColumnWidth(0, needed);
        sizing_ = false;
    }
}

// Any value other than kInstanceCoupleMode counts as the class couple mode.
void TCouplePairLinesFRM::SetMode(int mode) {
    mode_ = mode == kInstanceCoupleMode ? kInstanceCoupleMode : kClassCoupleMode;
}

// Drops unsaved edits and the lines waiting in removed_. A key of -1 stands for a new couple:
// nothing is read, one empty row remains and typing is switched off.
void TCouplePairLinesFRM::LoadCouple(int64_t key) {
    key_ = key;
    removed_.clear();
    changed_ = false;
    loadPending_ = false;
    ClearLines();
    if (key_ == -1) {
        SetInPlaceEditing(false);
    } else {
        LoadLines();
        FitFirstColumn();
    }
}

// Spares the query while the frame is hidden: it only notes the key and shows one empty row, and
// FormShow reads the lines later. A second call before that replaces the key, so only the last
// couple is read.
void TCouplePairLinesFRM::LoadCoupleWhenShown(int64_t key) {
    if (isVisible()) {
        LoadCouple(key);
        return;
    }
    key_ = key;
    removed_.clear();
    changed_ = false;
    ClearLines();
    SetInPlaceEditing(false);
    loadPending_ = key != -1;
}

void TCouplePairLinesFRM::FormShow() {
    TDockableFRM::FormShow();
    // LoadCouple clears loadPending_, so showing the frame again does not read the lines anew and
    // lose edits.
    if (loadPending_) {
        LoadCouple(key_);
    }
}

// Keeps one statement and builds a new one only when the mode changes. The text is not compared,
// so a caller must pass the same SQL for the same mode; a different text would be ignored. A
// reference returned earlier dies when the mode changes.
SqlStatement& TCouplePairLinesFRM::LinesQuery(const std::u16string& sql) {
    if (!linesQuery_ || linesQueryMode_ != mode_) {
        linesQuery_ = std::make_unique<SqlStatement>(config_.Connection(), sql);
        linesQueryMode_ = mode_;
    }
    return *linesQuery_;
}

// The rights are checked before the transaction opens. An exception from WriteLines leaves before
// the commit.
void TCouplePairLinesFRM::SaveLines() {
    if (!config_.WritesAllowed()) {
        throw DatasetError(DatasetError::Kind::NotWritable, std::u16string(),
                           GetLanguageString(kNeedsFullRights).toStdU16String());
    }
    orvado::Connection connection = config_.Connection();
    RepositoryTransaction save(connection);
    WriteLines(connection);
    save.commit();
}

// The table behind alias must have both CLASSCOUPLEID and COMPINSTCOUPLEID, and alias must differ
// from c, ic, i1 and i2. The left joins keep a line whose class couple or instance couple is not
// found; its names then come back null. The closing blank lets the caller append the next clause
// directly.
std::u16string TCouplePairLinesFRM::PairJoins(const std::u16string& alias) {
    return u"LEFT JOIN ORV_CLASSCOUPLE c ON c.CLASSCOUPLEID = " + alias + u".CLASSCOUPLEID "
           u"LEFT JOIN ORV_COMPINSTCOUPLE ic ON ic.COMPINSTCOUPLEID = " + alias + u".COMPINSTCOUPLEID "
           u"LEFT JOIN ORV_COMPINSTANCE i1 ON i1.COMPINSTANCEID = ic.COMPINSTANCE1ID "
           u"LEFT JOIN ORV_COMPINSTANCE i2 ON i2.COMPINSTANCEID = ic.COMPINSTANCE2ID ";
}

QString TCouplePairLinesFRM::Text(const orvado::Value& value) {
    if (value.Kind() == orvado::ValueKind::Text) {
        return QString::fromStdU16String(value.AsText());
    }
    return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
}

// Builds the caption once per pair of ids and returns the stored one for later lines with the same
// pair. Starting at first, the row must hold five columns in this order: class source, class
// destination, direction, first and second instance name. A null direction counts as 1.
QString TCouplePairLinesFRM::PairCaptions::Of(const TCouplePairLine& line, const orvado::Recordset& row, size_t first) {
    const auto [made, isNew] = made_.try_emplace({line.ClassCoupleId, line.CompInstCoupleId});
    if (isNew) {
        made->second = PairCaption(Text(row[first].GetValue()), Text(row[first + 1].GetValue()),
                                   Int(row[first + 2].GetValue(), 1), Text(row[first + 3].GetValue()),
                                   Text(row[first + 4].GetValue()), blankBeforeInstances_);
    }
    return made->second;
}

int TCouplePairLinesFRM::Int(const orvado::Value& value, int otherwise) {
    return value.IsNull() ? otherwise : static_cast<int>(value.AsInt());
}

// Direction 2 swaps the two classes but not the instances: classes A and B with instances X and Y
// give "B -->  A / X - Y", and direction 1 gives "A -->  B / X - Y". blankBeforeInstances adds one
// more blank after the slash.
QString TCouplePairLinesFRM::PairCaption(const QString& classSrc, const QString& classDst, int direction,
                                         const QString& name1, const QString& name2, bool blankBeforeInstances) {
    const bool reversed = direction == 2;
    return (reversed ? classDst : classSrc) + QStringLiteral(" -->  ") + (reversed ? classSrc : classDst) +
           QStringLiteral(" / ") + (blankBeforeInstances ? QStringLiteral(" ") : QString()) + name1 +
           QStringLiteral(" - ") + name2;
}

// In a cell starting at 0, 100 wide and 20 high, the button starts at x 82, y 2 and is 16 by 16.
// Lower cells shrink it to their height less 3.
QRect TCouplePairLinesFRM::CoupleButton(const QRect& cell) {
    return QRect(cell.left() + cell.width() - 18, cell.top() + 2, 16, std::min(16, cell.height() - 3));
}

// Null means either a row outside the grid or an empty row. The frame still owns the line
// returned.
TCouplePairLine* TCouplePairLinesFRM::LineAt(int row) const {
    return row < 0 || row >= LineCount() ? nullptr : lines_[static_cast<size_t>(row)].get();
}

QString TCouplePairLinesFRM::CellText(int row, int column) const {
    return row < 0 || row >= LineCount() ? QString() : texts_[static_cast<size_t>(row)].value(column);
}

// Changes only the text and its display; marking the couple modified is left to the caller. A row
// may hold fewer texts than there are columns, so it is padded first, as indexing past its end is
// not allowed.
void TCouplePairLinesFRM::SetCell(int row, int column, const QString& text) {
    if (row < 0 || row >= LineCount() || column < 0 || column >= model_->columnCount()) {
        return;
    }
    QStringList& line = texts_[static_cast<size_t>(row)];
    while (line.size() <= column) {
        line.append(QString());
    }
    line[column] = text;
    model_->CellChanged(row, column);
}

void TCouplePairLinesFRM::SetCurrentCell(int row, int column) {
    StringGrid->setCurrentIndex(model_->index(row, column));
}

// Destroys the lines still held here. Lines that the save must know as deleted have to be moved to
// removed_ beforehand, as btnDeleteAllClick does.
void TCouplePairLinesFRM::ClearLines() {
    lines_.clear();
    lines_.push_back(nullptr);
    texts_.assign(1, QStringList());
    model_->Refresh();
}

// Fills the lone empty row instead of adding below it: after ClearLines the first call returns row
// 0 and the second returns row 1.
int TCouplePairLinesFRM::AppendLine(std::unique_ptr<TCouplePairLine> line, const QStringList& texts) {
    int row = 0;
    if (LineCount() > 1 || lines_.front() != nullptr) {
        row = LineCount();
        lines_.push_back(nullptr);
        texts_.emplace_back();
    }
    lines_[static_cast<size_t>(row)] = std::move(line);
    texts_[static_cast<size_t>(row)] = texts;
    model_->Refresh();
    return row;
}

// Replaces all rows with a single refresh. With no lines it leaves the empty row from ClearLines
// in place. Texts are cut or padded to the number of lines, since both vectors are read with the
// same row number.
void TCouplePairLinesFRM::ShowLoadedLines(std::vector<std::unique_ptr<TCouplePairLine>> lines,
                                          std::vector<QStringList> texts) {
    if (lines.empty()) {
        return;
    }
    lines_ = std::move(lines);
    texts_ = std::move(texts);
    texts_.resize(lines_.size());
    model_->Refresh();
}

void TCouplePairLinesFRM::SetInPlaceEditing(bool on) {
    editing_ = on;
    StringGrid->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                         QAbstractItemView::AnyKeyPressed
                                   : QAbstractItemView::NoEditTriggers);
}

void TCouplePairLinesFRM::SetModified() {
    // The detail record goes into edit state only from Browse; one already being edited or
    // inserted is left alone.
    Dataset* detail = detail_ != nullptr ? detail_->dataset() : nullptr;
    if (detail != nullptr && detail->isOpen() && !detail->isEmpty() && detail->writable() &&
        detail->state() == DatasetState::Browse) {
        detail->edit();
    }
    changed_ = true;
    // The first column is never typed into: its cells are not editable.
    if (EditingAllowed()) {
        SetInPlaceEditing(true);
    }
    if (OnModified) {
        OnModified();
    }
}

void TCouplePairLinesFRM::btnDeleteClick() {
    if (!ConfirmWarning(DeleteQuestion())) {
        return;
    }
    // Without a current cell the row is -1, which is taken as row 0.
    const int row = std::max(0, StringGrid->currentIndex().row());
    if (row >= LineCount()) {
        return;
    }
    if (lines_[static_cast<size_t>(row)] != nullptr) {
        removed_.push_back(std::move(lines_[static_cast<size_t>(row)]));
    }
    // The last row is emptied rather than erased, so that the grid keeps one row.
    if (LineCount() == 1) {
        ClearLines();
    } else {
        // Both vectors lose the same index before the model hears of it, because the model reads
        // its cells from them.
        lines_.erase(lines_.begin() + row);
        texts_.erase(texts_.begin() + row);
        model_->RowRemoved(row);
    }
    SetModified();
}

void TCouplePairLinesFRM::btnDeleteAllClick() {
    if (!ConfirmWarning(DeleteQuestion())) {
        return;
    }
    for (std::unique_ptr<TCouplePairLine>& line : lines_) {
        if (line != nullptr) {
            removed_.push_back(std::move(line));
        }
    }
    ClearLines();
    SetModified();
}

// A column size of 0 or less means no limit. With a size of 50, a text of 51 UTF-16 units is
// refused with a message and nothing is stored. A text typed into an empty row is shown, but does
// not mark the couple modified.
bool TCouplePairLinesFRM::AcceptTypedText(int row, int column, const QString& text) {
    const int size = ColumnSize(column);
    if (size > 0 && text.size() > size) {
        // The columns are titled after their fields.
        const QString field = column < model_->columnCount() ? model_->Title(column).toUpper() : QString::number(column);
        UserPrompt::error(FormatLanguageString(kTextTooLong, {field, QString::number(size), QString::number(text.size())}));
        return false;
    }
    SetCell(row, column, text);
    if (LineAt(row) != nullptr) {
        SetModified();
    }
    return true;
}

void TCouplePairLinesFRM::ChooseCouple(int row) {
    if (row < 0 || row >= LineCount()) {
        return;
    }
    std::unique_ptr<TCouplePairLine>& line = lines_[static_cast<size_t>(row)];
    if (line == nullptr) {
        line = NewLine();
    }
    // The class-couple mode picks the instance couple of the pair, the other mode the class couple.
    const bool byClassCouple = mode_ == kClassCoupleMode;
    TClassCompInstCoupleDLG dialog(this, config_.Connection());
    dialog.SetSelection(byClassCouple ? TClassCompInstCoupleDLG::kInstanceCouples : TClassCompInstCoupleDLG::kClassCouples,
                        key_);
    if (UserPrompt::runModal(dialog) != QDialog::Accepted || dialog.GetSelectedId() == -1) {
        return;
    }
    const int key = static_cast<int>(key_);
    // The loaded couple is one side of the pair and the chosen one the other: in class couple
    // mode, key 12 and choice 40 give ClassCoupleId 12 and CompInstCoupleId 40.
    line->ClassCoupleId = byClassCouple ? key : dialog.GetSelectedId();
    line->CompInstCoupleId = byClassCouple ? dialog.GetSelectedId() : key;
    SetCell(row, 0, dialog.GetSelectedPair());
    FitFirstColumn();
    SetModified();
}

// False lets eventFilter pass the key on to the grid; true would consume it.
bool TCouplePairLinesFRM::StringGridKeyDown(int /*key*/, Qt::KeyboardModifiers /*modifiers*/) {
    return false;
}

void TCouplePairLinesFRM::StringGridDrawCell(QPainter& painter, const QRect& rect, int row, int column) const {
    const bool selected = StringGrid->selectionModel()->isSelected(model_->index(row, column));
    const QPalette& colours = StringGrid->palette();
    painter.fillRect(rect, colours.color(selected ? QPalette::Highlight : QPalette::Base));
    painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QRect text = rect.adjusted(kTextInset, 0, -kTextInset, 0);
    const bool button = column == 0 && OffersCoupleButton();
    if (button) {
        // The text ends before the button, and the narrowed width also decides where it is elided.
        text.setRight(CoupleButton(rect).left() - kTextInset);
    }
    painter.setFont(StringGrid->font());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(CellText(row, column), Qt::ElideRight, text.width()));
    if (button) {
        QStyleOptionButton option;
        option.rect = CoupleButton(rect);
        option.text = QStringLiteral("…");
        option.state = QStyle::State_Enabled | QStyle::State_Raised;
        option.palette = colours;
        option.fontMetrics = painter.fontMetrics();
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, StringGrid);
    }
}

bool TCouplePairLinesFRM::StringGridMouseDown(const QPoint& position) {
    const QModelIndex index = StringGrid->indexAt(position);
    if (!index.isValid()) {
        return false;
    }
    StringGrid->setCurrentIndex(index);
    const QRect cell = StringGrid->visualRect(index);
    // Distance from the cell's right edge, matching CoupleButton: in a cell from 0 to 100, x 82 to
    // 98 counts as a hit. The height is not tested. Change these bounds together with the
    // rectangle there.
    const int fromRight = cell.left() + cell.width() - position.x();
    if (index.column() == 0 && OffersCoupleButton() && fromRight >= 2 && fromRight <= 18) {
        ChooseCouple(index.row());
        // True keeps the press from the grid, which would otherwise handle it after the dialog has
        // closed.
        return true;
    }
    return false;
}

bool TCouplePairLinesFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (StringGridKeyDown(key->key(), key->modifiers())) {
            return true;
        }
    } else if (watched == StringGrid->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && StringGridMouseDown(mouse->position().toPoint())) {
            return true;
        }
    }
    return TDockableFRM::eventFilter(watched, event);
}
