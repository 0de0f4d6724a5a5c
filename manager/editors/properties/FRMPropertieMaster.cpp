/*
 * Shows the properties of one owner in a grid, lets the user edit them and writes the changes back
 * to ORV_PROPERTIES. LoadProperties fills the lines with the type's or couple's rows; for an
 * instance LoadOverrides then lays the stored overrides over those lines, so it has to run second.
 * lines_ holds one TProperty per row and texts_ the cell texts the model reads; a secret's real
 * text stays in its TProperty while its cell shows a mask. Edits go through MarkModified, and a
 * save runs AskBeforeSave, SaveWithOwner and AfterOwnerSaved in that order. Until SaveWithOwner
 * writes, deletions are only collected in DeletedProperties.
 */
#include "FRMPropertieMaster.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "DataSource.h"
#include "Dataset.h"
#include "DatasetError.h"
#include "RepositoryTransaction.h"
#include "SecureValueSealer.h"
#include "SqlStatement.h"
#include "UNTErrorText.h"
#include "UNTLanguage.h"
#include "UNTLinesModel.h"
#include "UNTSecrets.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kNameTitle = 2017;
constexpr int32_t kFieldRequired = 2030;
constexpr int32_t kValueTitle = 2034;
constexpr int32_t kDefaultValueTitle = 2115;
constexpr int32_t kPropertyExists = 2118;
constexpr int32_t kNeedsFullRights = 2193;
constexpr int32_t kSealPlainValues = 2250;
constexpr int32_t kNoSecretKey = 2251;

// Milliseconds the pointer has to rest before the hint shows; the next two are pixels, for the
// hint's wrapping width and its distance from the pointer.
constexpr int kHintDelay = 500;
constexpr int kHintWidth = 400;
constexpr int kHintOffset = 16;

// Null reads as an empty text, so a description that TextOrNull stored as null compares equal to
// the empty one it came from.
QString Q(const orvado::Value& value) {
    // A text from the row's own string, not from a copy made first.
    if (value.Kind() == orvado::ValueKind::Text) {
        return QString::fromStdU16String(value.AsText());
    }
    return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
}

// A text field's own string, without a copy; `other` holds the text of any other kind.
QStringView TextView(const orvado::Value& value, QString& other) {
    // The view borrows its characters from the value, or from `other` below, so both must outlive
    // its use. LoadOverrides keeps to this by passing the view to apply() within the same
    // expression.
    if (value.Kind() == orvado::ValueKind::Text) {
        return QStringView(value.AsText());
    }
    other = Q(value);
    return other;
}

// A property's name as the server's collections find it, without regard to case: compared and
// hashed by folded code points, as toCaseFolded() would, without making the folded copy.
struct FoldedName {
    QStringView text;

    // Reads one code point at `at` and moves `at` past it, by one unit or by two for a surrogate
    // pair. 'H' (0x48) comes back as 'h' (0x68); the caller must make sure that `at` is still
    // inside the text.
    static char32_t Next(QStringView text, qsizetype& at) {
        char32_t code = text[at++].unicode();
        if (code < 0x80) {  // most names: folded here rather than through the tables
            return code >= u'A' && code <= u'Z' ? code + (u'a' - u'A') : code;
        }
        // Half of a surrogate pair without its partner does not get here: it is folded as the
        // single unit it is, so broken text cannot push `at` past the end.
        if (QChar::isHighSurrogate(code) && at < text.size() && text[at].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(static_cast<char16_t>(code), text[at++].unicode());
        }
        return QChar::toCaseFolded(code);
    }
    friend bool operator==(FoldedName a, FoldedName b) {
        if (a.text == b.text) {
            return true;
        }
        // Each side has its own index, because a folded pair may match while the two texts stand
        // at different unit positions.
        qsizetype i = 0;
        qsizetype j = 0;
        while (i < a.text.size() && j < b.text.size()) {
            if (Next(a.text, i) != Next(b.text, j)) {
                return false;
            }
        }
        // Both texts must be used up: "Host" against "Hosts" leaves the loop with no difference
        // found, yet j is still 4 of 5 and the names differ.
        return i == a.text.size() && j == b.text.size();
    }
    // Hashes the same folded code points that operator== compares. Names that are equal must hash
    // alike, or the QHash in LoadOverrides would miss an override written as "HOST" for the line
    // "Host"; change the folding only in Next, which both use.
    friend size_t qHash(FoldedName name, size_t seed) {
        size_t hash = seed;
        for (qsizetype at = 0; at < name.text.size();) {
            hash = hash * 31 + Next(name.text, at);
        }
        return qHash(hash);
    }
};

// An empty text is bound as null, and Q turns that null back into an empty text on loading.
orvado::Value TextOrNull(const QString& text) {
    return text.isEmpty() ? orvado::Value::Null() : orvado::Value(text.toStdU16String());
}

// Tells override rows from the rows they override: ORV_COMPINSTANCE and ORV_COMPINSTCOUPLE contain
// INST, ORV_COMPTYPECOUPLE does not. The overview relies on it to split the one couple query
// between LoadProperties and LoadOverrides.
bool IsInstanceTable(const QString& table) {
    return table.contains(QLatin1StringView("INST"));
}

// The text broken into lines no wider than `width` pixels of the hint's font.
QString Wrapped(const QString& text, int width) {
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, QToolTip::font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text the line takes, so it has to be set before textStart
            // and textLength are read.
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines.join(u'\n');
}

}  // namespace

// The grid's cells read from the frame's texts; a typed text goes to the frame.
class TPropertyGridModel : public TLinesModel {
public:
    // Starts without rows or columns; ClearLines gives the model its first size through ShowLines.
    explicit TPropertyGridModel(TPropertieMasterFRM* frame) : TLinesModel(0, 0, frame), frame_(frame) {}

    // Stores the text only. Marking the frame as modified is left to the callers, as
    // TPropertyDelegate::setModelData does after comparing the text with the old one.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::EditRole) {
            return false;
        }
        frame_->SetCell(index.row(), index.column(), value.toString());
        return true;
    }

private:
    QString CellText(int row, int column) const override { return frame_->CellText(row, column); }
    bool CellEditable(int row, int column) const override { return frame_->CellEditable(row, column); }

    TPropertieMasterFRM* frame_;
};

// What WriteProperties did to one line. The entries are applied to the lines by SaveProperties
// after the commit, so a failed save leaves ids and stored values as they were.
struct TPropertieMasterFRM::Written {
    int row;
    int64_t id;      // -1: the override row was deleted
    QString value;   // as stored (sealed for a secret)
};

// The grid's editor: a secret's editor starts empty and echoes nothing, and left empty keeps the
// stored value; a typed secret goes behind the mask at once.
class TPropertyDelegate : public QStyledItemDelegate {
public:
    explicit TPropertyDelegate(TPropertieMasterFRM* frame) : QStyledItemDelegate(frame), frame_(frame) {}

    // Only the value cell of a password property gets the hidden echo; the name of such a property
    // is edited in the open.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && Secret(index)) {
            line->setEchoMode(QLineEdit::Password);
        }
        return editor;
    }
    // The cell holds the mask and not the secret, so loading it into the editor would let the mask
    // be saved as the new value.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (Secret(index)) {
            if (auto* line = qobject_cast<QLineEdit*>(editor)) {
                line->clear();
            }
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        const QString typed = line != nullptr ? line->text() : QString();
        if (Secret(index)) {
            // An editor left empty means no change, so a secret cannot be cleared by typing
            // nothing. The Delete key in eventFilter empties it instead.
            if (!typed.isEmpty()) {
                // SetLineValue and not setData: the typed text has to reach the TProperty, with
                // only the mask going into the cell.
                frame_->SetLineValue(index.row(), typed);
                frame_->MarkModified();
            }
            return;
        }
        // Opening an editor and leaving it with the same text must not mark the frame as modified,
        // or the user would be asked about a change never made.
        if (typed == model->data(index).toString()) {
            return;
        }
        // Typing into the empty line at type level makes a property of it.
        if (frame_->PropertyAt(index.row()) == nullptr && !frame_->InstanceLevel() && index.row() >= 0) {
            // This must come before setModelData, because a line without a TProperty is skipped by
            // CheckProperties and WriteProperties, and the typed text would never be stored.
            frame_->lines_[static_cast<size_t>(index.row())] = frame_->NewProperty(0);
        }
        QStyledItemDelegate::setModelData(editor, model, index);
        frame_->MarkModified();
    }

private:
    // Looks at the property's flag and the column, not at the cell's text, so a plain value that
    // happens to look like the mask is still treated as plain.
    bool Secret(const QModelIndex& index) const {
        const TProperty* property = frame_->PropertyAt(index.row());
        return property != nullptr && property->Password == 1 && index.column() == frame_->ValueColumn();
    }
    TPropertieMasterFRM* frame_;
};

// The statements for loading and saving are kept as members and used again with new parameters.
// The buttons and the grid are created without a parent and come to belong to the frame when the
// layouts take them in.
TPropertieMasterFRM::TPropertieMasterFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TDockableFRM(owner, panel),
      AddButton(new QToolButton),
      AddPswButton(new QToolButton),
      EditDescButton(new QToolButton),
      DeleteButton(new QToolButton),
      StringGrid(new QTableView),
      PopupMenu1(new QMenu(this)),
      config_(config),
      coupleInstances_(config.Connection(),
                       u"SELECT COMPINSTANCE1ID, COMPINSTANCE2ID FROM ORV_COMPINSTCOUPLE "
                       u"WHERE COMPINSTCOUPLEID = :ID"),
      coupleRows_(config.Connection(), config.Dialect().ConfigCouplePropertiesQuery()),
      ownRows_(config.Connection(),
               u"SELECT PROPERTIESID, NAME, VALUE, DESCRIPTION, PASSWORD FROM ORV_PROPERTIES "
               u"WHERE TABLENAME = :T AND RECORDID = :R ORDER BY NAME"),
      overrideRows_(config.Connection(),
                    u"SELECT PROPERTIESID, NAME, VALUE FROM ORV_PROPERTIES "
                    u"WHERE TABLENAME = :T AND RECORDID = :R"),
      remove_(config.Connection(), u"DELETE FROM ORV_PROPERTIES WHERE PROPERTIESID = :ID"),
      update_(config.Connection(),
              u"UPDATE ORV_PROPERTIES SET NAME = :NAME, VALUE = :VALUE, PASSWORD = :PASSWORD, "
              u"DESCRIPTION = :DESCRIPTION, MODIFICATIONDATE = :MODIFIED WHERE PROPERTIESID = :ID"),
      insert_(config.Connection(),
              u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, "
              u"DESCRIPTION, PASSWORD, MODIFICATIONDATE) VALUES (:ID, :TABLENAME, :RECORDID, "
              u":NAME, :VALUE, :DESCRIPTION, :PASSWORD, :MODIFIED)"),
      model_(new TPropertyGridModel(this)) {
    setObjectName(QStringLiteral("PropertieMasterFRM"));
    setWindowTitle(QStringLiteral("ParentPropertyMasterFRM"));
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    StringGrid->setModel(model_);
    MarkStringGrid(StringGrid);
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(2, 2, 2, 2);
    // Each call makes a tool button and a menu entry that run the same function. The order of the
    // four calls fixes the order of the menu's entries, which the context menu below matches with
    // the buttons by position.
    const auto button = [&](QToolButton* b, const QString& name, const QString& hint, const QString& entryText,
                            QStyle::StandardPixmap icon, const std::function<void()>& run) {
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIcon(style()->standardIcon(icon));
        b->setAutoRaise(true);
        tools->addWidget(b);
        connect(b, &QToolButton::clicked, this, run);
        QAction* entry = PopupMenu1->addAction(entryText);
        entry->setObjectName(name + QStringLiteral("Entry"));
        connect(entry, &QAction::triggered, this, run);
    };
    button(AddButton, QStringLiteral("AddButton"), QStringLiteral("Insert Property"), QStringLiteral("Insert property"),
           QStyle::SP_FileIcon, [this] { AddProperty(0); });
    button(AddPswButton, QStringLiteral("AddPswButton"), QStringLiteral("Insert Password Property"),
           QStringLiteral("Insert password property"), QStyle::SP_FileLinkIcon, [this] { AddProperty(1); });
    button(EditDescButton, QStringLiteral("EditDescButton"), QStringLiteral("Edit Property Description"),
           QStringLiteral("Edit property description"), QStyle::SP_FileDialogDetailedView,
           [this] { EditPropertyDescriptionClick(); });
    button(DeleteButton, QStringLiteral("DeleteButton"), QStringLiteral("Delete Property"),
           QStringLiteral("Delete property"), QStyle::SP_TrashIcon, [this] { DeleteProperty(); });
    // Short captions beside the icons, the hints telling the rest.
    AddButton->setText(QStringLiteral("Insert"));
    AddPswButton->setText(QStringLiteral("Insert Password"));
    EditDescButton->setText(QStringLiteral("Description"));
    DeleteButton->setText(QStringLiteral("Delete"));
    tools->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(tools);
    layout->addWidget(StringGrid);

    StringGrid->verticalHeader()->hide();
    StringGrid->verticalHeader()->setDefaultSectionSize(19);
    StringGrid->horizontalHeader()->setStretchLastSection(true);
    StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    StringGrid->setTabKeyNavigation(false);
    StringGrid->setItemDelegate(new TPropertyDelegate(this));
    StringGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without tracking, the viewport gets move events only while a mouse button is held, and the
    // hint would not start when the pointer merely rests on a line.
    StringGrid->viewport()->setMouseTracking(true);
    // Key presses arrive at the grid itself and mouse events at its viewport, so eventFilter has
    // to watch both.
    StringGrid->installEventFilter(this);
    StringGrid->viewport()->installEventFilter(this);
    connect(StringGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        HideHint();
        const QList<QAction*> entries = PopupMenu1->actions();
        // Same order as the button() calls above, since entry i takes its enabled state from
        // button i. UpdateButtons then has only the buttons to care for.
        const QToolButton* buttons[] = {AddButton, AddPswButton, EditDescButton, DeleteButton};
        for (int i = 0; i < entries.size() && i < 4; ++i) {
            entries[i]->setEnabled(buttons[i]->isEnabled());
        }
        PopupMenu1->popup(StringGrid->viewport()->mapToGlobal(at));
    });
    HintTimer.setInterval(kHintDelay);
    // One shot per rest of the pointer: eventFilter starts it again on the next move.
    HintTimer.setSingleShot(true);
    connect(&HintTimer, &QTimer::timeout, this, [this] { HintTimerTimer(); });
    // Gives the frame its one empty line and the model its size, which AppendLine and AllowEditing
    // need, as both look at lines_.front().
    ClearLines(2);
    FormCreate();
}

// A tooltip belongs to the application and not to this widget, so it is taken down here rather
// than left on screen for its full time.
TPropertieMasterFRM::~TPropertieMasterFRM() {
    HideHint();
}

// Null means either a row outside the lines, such as -1 for no current cell, or the empty line
// that has no property yet. Callers that must tell the two apart check the row as well.
TProperty* TPropertieMasterFRM::PropertyAt(int row) const {
    return row < 0 || row >= static_cast<int>(lines_.size()) ? nullptr : lines_[static_cast<size_t>(row)].get();
}

int TPropertieMasterFRM::LineCount() const {
    return static_cast<int>(lines_.size());
}

// The texts lie row after row in one list: with 3 columns, row 2 column 1 is at 2 * 3 + 1 = 7.
// Anything outside the grid reads as empty.
QString TPropertieMasterFRM::CellText(int row, int column) const {
    if (row < 0 || row >= LineCount() || column < 0 || column >= columns_) {
        return QString();
    }
    return texts_[static_cast<size_t>(row * columns_ + column)];
}

// At type level every cell can be edited, the empty line's included. At instance level only the
// value of an existing property can, as names and default values belong to the type.
bool TPropertieMasterFRM::CellEditable(int row, int column) const {
    return !InstanceLevel() || (column == ValueColumn() && PropertyAt(row) != nullptr);
}

void TPropertieMasterFRM::SetCurrentCell(int row, int column) {
    StringGrid->setCurrentIndex(model_->index(row, column));
}

int TPropertieMasterFRM::CurrentRow() const {
    return StringGrid->currentIndex().row();
}

// The overview has Source, name, default value and value, so 3; an instance has name, default
// value and value, so 2; a type has name and value, so 1.
int TPropertieMasterFRM::ValueColumn() const {
    return Overview() ? 3 : childMode_ ? 2 : NameCol + 1;
}

// The value to check and save. A secret comes from its TProperty because its cell holds the mask;
// any other value comes from the cell, where edits land first.
QString TPropertieMasterFRM::LineValue(int row) const {
    const TProperty* property = PropertyAt(row);
    if (property != nullptr && property->Password == 1) {
        return InstanceLevel() ? property->OverrideValue : property->Value;
    }
    return CellText(row, ValueColumn());
}

// Counterpart of LineValue: a secret goes into the TProperty and its cell gets the mask, a plain
// value goes into the cell alone. It does not mark the frame as modified.
void TPropertieMasterFRM::SetLineValue(int row, const QString& value) {
    TProperty* property = PropertyAt(row);
    if (property != nullptr && property->Password == 1) {
        (InstanceLevel() ? property->OverrideValue : property->Value) = value;
    }
    SetCell(row, ValueColumn(), property != nullptr ? Shown(*property, value) : value);
}

// An empty secret is shown empty rather than masked, so the user can see that no value is set.
QString TPropertieMasterFRM::Shown(const TProperty& property, const QString& value) const {
    return property.Password == 1 && !value.isEmpty() ? QString::fromUtf16(kMaskedSecret) : value;
}

// Changes the text without telling the model. A loop of Put calls is followed by one ShowLines;
// for a single cell SetCell does both.
void TPropertieMasterFRM::Put(int row, int column, QString text) {
    texts_[static_cast<size_t>(row * columns_ + column)] = std::move(text);
}

void TPropertieMasterFRM::SetCell(int row, int column, const QString& text) {
    Put(row, column, text);
    model_->CellChanged(row, column);
}

void TPropertieMasterFRM::ShowLines() {
    model_->Resize(LineCount(), columns_);
}

void TPropertieMasterFRM::SetTitles(const QStringList& titles) {
    model_->SetTitles(titles);
}

// The lines and their texts go at once; the grid shows the empty line.
void TPropertieMasterFRM::ClearLines(int columns) {
    lines_.clear();
    lines_.push_back(nullptr);
    columns_ = columns;
    texts_.assign(static_cast<size_t>(columns), QString());
    ShowLines();
}

// A line of empty cells, or the empty line made the first; shown with ShowLines.
int TPropertieMasterFRM::AppendLine(std::unique_ptr<TProperty> property) {
    int row = 0;
    // After ClearLines the first property fills the empty line and gets row 0; the next one finds
    // that line in use and gets row 1. The texts grow by one row together with the lines.
    if (LineCount() > 1 || lines_.front() != nullptr) {
        row = LineCount();
        lines_.push_back(nullptr);
        texts_.resize(texts_.size() + static_cast<size_t>(columns_));
    }
    lines_[static_cast<size_t>(row)] = std::move(property);
    return row;
}

// The new property takes the table currently shown. Until SaveProperties gives it an id,
// WriteProperties inserts it rather than updating a row.
std::unique_ptr<TProperty> TPropertieMasterFRM::NewProperty(int password) const {
    auto property = std::make_unique<TProperty>();
    property->Password = password;
    property->TableName = QString::fromStdU16String(tableName_);
    return property;
}

void TPropertieMasterFRM::SetChildMode(bool on) {
    childMode_ = on;
    setWindowTitle(on ? QStringLiteral("ChildPropertyMasterFRM") : QStringLiteral("ParentPropertyMasterFRM"));
    NameCol = 0;
    // The lines are dropped with the mode, because texts laid out for 2 columns would be read at
    // the wrong places with 3.
    ClearLines(on ? 3 : 2);
    if (on) {
        SetTitles({GetLanguageString(kNameTitle), GetLanguageString(kDefaultValueTitle), GetLanguageString(kValueTitle)});
        FitColumns();
    } else {
        SetTitles({GetLanguageString(kNameTitle), GetLanguageString(kValueTitle)});
    }
    LoadDisposition();
    UpdateButtons();
}

void TPropertieMasterFRM::UpdateButtons() {
    // Adding, deleting and describing properties is a matter of the type, so an instance has all
    // four buttons off.
    for (QToolButton* b : {AddButton, AddPswButton, EditDescButton, DeleteButton}) {
        b->setEnabled(!InstanceLevel());
    }
}

// Loads the rows that define the properties and forgets earlier edits and collected deletions. For
// an instance the owner named here is its type, and LoadOverrides switches to the instance
// afterwards.
void TPropertieMasterFRM::LoadProperties(const std::u16string& tableName, int64_t recordId) {
    HideHint();
    Modified = false;
    tableName_ = tableName;
    recordId_ = recordId;
    ClearDeleted();
    orvado::Connection connection = config_.Connection();
    if (Overview()) {
        NameCol = 1;
        ClearLines(4);
        SetTitles({QStringLiteral("Source"), GetLanguageString(kNameTitle), GetLanguageString(kDefaultValueTitle),
                   GetLanguageString(kValueTitle)});
        SqlStatement& couple = coupleInstances_;
        couple.setParam(u"ID", CoupleId);
        orvado::Recordset instances = couple.open();
        // The two instances of the couple, 0 if it has no row. OwnerTable needs them to tell to
        // which side's instance a line's override belongs, so they are read before any line is
        // used.
        instance1_ = instances.Eof() ? 0 : instances[0].GetValue().AsInt();
        instance2_ = instances.Eof() ? 0 : instances[1].GetValue().AsInt();
        SqlStatement& rows = coupleRows_;
        rows.setParam(u"ID", CoupleId);
        for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
            const QString table = Q(rs[u"TABLENAME"].GetValue());
            if (IsInstanceTable(table)) {
                // Override rows come from the same query and are left to LoadOverrides, which
                // matches them to lines that must all exist by then.
                continue;
            }
            auto property = std::make_unique<TProperty>();
            property->Id = rs[u"PROPERTIESID"].GetValue().AsInt();
            property->Password = rs[u"PASSWORD"].GetValue().IsNull() ? 0 : static_cast<int>(rs[u"PASSWORD"].GetValue().AsInt());
            property->Value = Q(rs[u"VALUE"].GetValue());
            property->Description = Q(rs[u"DESCRIPTION"].GetValue());
            property->Source = Q(rs[u"TYPENAME"].GetValue());
            property->TableName = table;
            property->TypeNumber = static_cast<int>(rs[u"TYPENUMBER"].GetValue().AsInt());
            property->RecordId = rs[u"RECORDID"].GetValue().AsInt();
            // The texts are taken out of the property before AppendLine, which takes ownership and
            // leaves the pointer null.
            property->StoredName = Q(rs[u"NAME"].GetValue());
            QString name = property->StoredName;
            QString shown = Shown(*property, property->Value);
            QString source = property->Source;
            const int row = AppendLine(std::move(property));
            Put(row, 0, std::move(source));
            Put(row, 1, std::move(name));
            Put(row, 2, std::move(shown));
        }
    } else {
        NameCol = 0;
        ClearLines(childMode_ ? 3 : 2);
        if (childMode_) {
            SetTitles({GetLanguageString(kNameTitle), GetLanguageString(kDefaultValueTitle),
                       GetLanguageString(kValueTitle)});
        } else {
            SetTitles({GetLanguageString(kNameTitle), GetLanguageString(kValueTitle)});
        }
        SqlStatement& rows = ownRows_;
        rows.setParam(u"T", tableName);
        rows.setParam(u"R", recordId);
        const QString table = QString::fromStdU16String(tableName);
        for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
            auto property = std::make_unique<TProperty>();
            property->Id = rs[0].GetValue().AsInt();
            property->StoredName = Q(rs[1].GetValue());
            property->Value = Q(rs[2].GetValue());
            property->Description = Q(rs[3].GetValue());
            property->Password = rs[4].GetValue().IsNull() ? 0 : static_cast<int>(rs[4].GetValue().AsInt());
            property->TableName = table;
            // The stored copies are what WriteProperties compares with to skip lines that did not
            // change.
            property->StoredValue = property->Value;
            property->StoredDescription = property->Description;
            QString name = property->StoredName;
            QString shown = Shown(*property, property->Value);
            const int row = AppendLine(std::move(property));
            Put(row, 0, std::move(name));
            Put(row, 1, std::move(shown));
        }
    }
    // Put told the model nothing, so the grid learns of all the lines here at once.
    ShowLines();
    FitColumns();
    AllowEditing();
    UpdateButtons();
    SetCurrentCell(0, NameCol);
}

void TPropertieMasterFRM::FitColumns() {
    // Before the frame is laid out its grid is as wide as the panel it fills will make it.
    const int width = std::max({StringGrid->viewport()->width(), parentWidget() != nullptr ? parentWidget()->width() - 4 : 0, 300});
    // An instance's columns are plain shares of the width: at 800 pixels they get 280, 200 and
    // 320.
    if (childMode_ && !Overview()) {
        StringGrid->setColumnWidth(0, width * 35 / 100);
        StringGrid->setColumnWidth(1, width * 25 / 100);
        StringGrid->setColumnWidth(2, width * 40 / 100);
        return;
    }
    // The longest text as the grid's font paints it, with the cell's margins.
    const auto fit = [&](int column, int percent) {
        // As wide as its longest text and its title, at least `percent` of the grid.
        const QFontMetrics metrics = StringGrid->fontMetrics();
        int longest = StringGrid->horizontalHeader()->sectionSizeHint(column);
        for (int row = 0; row < LineCount(); ++row) {
            longest = std::max(longest, metrics.horizontalAdvance(CellText(row, column)) + 12);
        }
        StringGrid->setColumnWidth(column, std::max(longest, width * percent / 100));
    };
    if (Overview()) {
        fit(0, 10);
    }
    fit(NameCol, 15);
    fit(NameCol + 1, 10);
}

void TPropertieMasterFRM::AllowEditing() {
    // With only the empty line, an instance has nothing to override, so editing is switched off.
    // eventFilter looks at this setting too before it treats a key as an edit.
    const bool anyLine = lines_.front() != nullptr;
    if (InstanceLevel()) {
        StringGrid->setEditTriggers(anyLine ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                  QAbstractItemView::AnyKeyPressed
                                            : QAbstractItemView::NoEditTriggers);
    }
}

// Finds the table and record that own a line's row, for inserts and for matching overrides. In the
// overview this differs by line: TypeNumber 0 is the couple itself, 1 its first instance and the
// rest its second; elsewhere each line has the frame's one owner.
QString TPropertieMasterFRM::OwnerTable(const TProperty& property, int64_t& recordId) const {
    if (Overview()) {
        if (property.TypeNumber == 0) {
            recordId = CoupleId;
            return QStringLiteral("ORV_COMPINSTCOUPLE");
        }
        recordId = property.TypeNumber == 1 ? instance1_ : instance2_;
        return QStringLiteral("ORV_COMPINSTANCE");
    }
    recordId = recordId_;
    return QString::fromStdU16String(tableName_);
}

// Turns the lines of a type into those of an instance. From here on Id, StoredName and StoredValue
// speak of the override row, while Value and Description stay the type's.
void TPropertieMasterFRM::LoadOverrides(const std::u16string& tableName, int64_t recordId) {
    const int column = ValueColumn();
    for (int row = 0; row < LineCount(); ++row) {
        if (TProperty* property = PropertyAt(row)) {
            // Until now the id was that of the type's row. Left in place, saving an instance's
            // value would update the type's property for every instance; -1 makes the save insert
            // an override instead.
            property->Id = -1;
            property->OverrideValue.clear();
            property->StoredValue.clear();
            property->StoredDescription = property->Description;
            property->SealPending = false;
            Put(row, column, QString());
        }
    }
    // The frame's owner is now the instance, and OwnerTable names it for new override rows.
    tableName_ = tableName;
    if (!Overview()) {
        recordId_ = recordId;
    }
    orvado::Connection connection = config_.Connection();
    // The lines by name, so that each override row finds its lines at once: a name's last line (+ 1,
    // 0 for none), and from each line the one before it of that name. The keys are views of the name
    // cells, which stay as they are until the end.
    QHash<FoldedName, int> lastOf;
    lastOf.reserve(LineCount());
    std::vector<int> before(lines_.size(), -1);
    // For the names Host, Port and HOST the last entry of "host" ends as 3, before[2] is 0 and
    // before[0] is -1. A lookup then visits rows 2 and 0 and stops.
    for (int row = 0; row < LineCount(); ++row) {
        if (PropertyAt(row) != nullptr) {
            int& last = lastOf[FoldedName{texts_[static_cast<size_t>(row * columns_ + NameCol)]}];
            before[static_cast<size_t>(row)] = last - 1;
            last = row + 1;
        }
    }
    const auto apply = [&](const QString& table, int64_t owner, int64_t id, QStringView name, const QString& value) {
        // An unknown name yields 0 - 1 = -1 and the loop does not run, so an override whose
        // property the type no longer has is passed over.
        for (int row = lastOf.value(FoldedName{name}) - 1; row >= 0; row = before[static_cast<size_t>(row)]) {
            TProperty* property = PropertyAt(row);
            // Outside the overview every line is the one owner's, the one just loaded.
            int64_t lineOwner = 0;
            // In the overview both sides of a couple can have a property of the same name, so the
            // name alone is not enough and the owner must match as well.
            if (Overview() && (OwnerTable(*property, lineOwner) != table || lineOwner != owner)) {
                continue;
            }
            property->Id = id;
            property->OverrideValue = value;
            property->StoredValue = value;
            const QString& lineName = texts_[static_cast<size_t>(row * columns_ + NameCol)];
            // Takes the line's own string when the spelling is the same, which shares its data
            // instead of making a copy.
            property->StoredName = name == lineName ? lineName : name.toString();
            // Writes only to the value column. The hash keys are views into the name cells, and
            // changing one of those, or resizing texts_, would leave the keys dangling.
            Put(row, column, Shown(*property, value));
        }
    };
    if (Overview()) {
        SqlStatement& rows = coupleRows_;
        rows.setParam(u"ID", CoupleId);
        for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
            const QString table = Q(rs[u"TABLENAME"].GetValue());
            if (IsInstanceTable(table)) {
                QString other;
                apply(table, rs[u"RECORDID"].GetValue().AsInt(), rs[u"PROPERTIESID"].GetValue().AsInt(),
                      TextView(rs[u"NAME"].GetValue(), other), Q(rs[u"VALUE"].GetValue()));
            }
        }
    } else {
        SqlStatement& rows = overrideRows_;
        rows.setParam(u"T", tableName);
        rows.setParam(u"R", recordId);
        const QString table = QString::fromStdU16String(tableName);
        for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
            QString other;
            apply(table, recordId, rs[0].GetValue().AsInt(), TextView(rs[1].GetValue(), other), Q(rs[2].GetValue()));
        }
    }
    ShowLines();
    AllowEditing();
}

void TPropertieMasterFRM::OfferSealing(const QString& ownerName) {
    std::vector<TProperty*> plain;
    for (int row = 0; row < LineCount(); ++row) {
        TProperty* property = PropertyAt(row);
        // Only stored rows count: a type's default value shown beside an instance without an
        // override has Id -1 and is not this owner's to seal.
        if (property != nullptr && property->Id >= 0 && NeedsSeal(*property, LineValue(row))) {
            plain.push_back(property);
        }
    }
    // The key is read only if there is something to seal, and without a key there is nothing to
    // offer.
    if (plain.empty() || SecureValueSealer::ReadPublicKey(config_.Connection()).empty()) {
        return;
    }
    if (UserPrompt::confirm(FormatLanguageString(kSealPlainValues, {ownerName})) != UserPrompt::Answer::Yes) {
        return;
    }
    for (TProperty* property : plain) {
        // The value itself stays as it is. The mark makes WriteProperties write a line it would
        // otherwise skip as unchanged, and the sealing happens there.
        property->SealPending = true;
    }
    MarkModified();
}

// Empty secrets and sealed ones need nothing, so saving once more does not raise the question of a
// key for them.
bool TPropertieMasterFRM::NeedsSeal(const TProperty& property, const QString& value) const {
    return property.Password == 1 && !value.isEmpty() && !SecureValueSealer::IsSealed(value);
}

// Called after each edit by the user, by an accepted offer to seal and by a refused or failed
// save. Besides setting the flag it informs the host through OnModified.
void TPropertieMasterFRM::MarkModified() {
    Modified = true;
    if (OnModified) {
        OnModified();
    }
    Dataset* detail = detail_ != nullptr ? detail_->dataset() : nullptr;
    // Puts the owner's record into edit state along with its properties. Only a record in Browse
    // is touched, so calling this for every keystroke does no harm to one already being edited or
    // inserted.
    if (detail != nullptr && detail->isOpen() && !detail->isEmpty() && detail->writable() &&
        detail->state() == DatasetState::Browse) {
        detail->edit();
    }
}

// The password argument becomes the property's flag: 1 makes its value a secret, 0 a plain one.
void TPropertieMasterFRM::AddProperty(int password) {
    if (InstanceLevel()) {
        return;
    }
    const int row = AppendLine(NewProperty(password));
    for (int column = 0; column < columns_; ++column) {
        Put(row, column, QString());
    }
    ShowLines();
    SetCurrentCell(row, NameCol);
    StringGrid->setFocus(Qt::OtherFocusReason);
    MarkModified();
}

void TPropertieMasterFRM::DeleteProperty() {
    const int row = CurrentRow();
    TProperty* property = PropertyAt(row);
    if (property == nullptr || InstanceLevel()) {
        return;
    }
    // A property that was never saved has no row and no overrides, so it only leaves the grid.
    if (property->Id >= 0) {
        // A copy is kept because the line's own TProperty goes away below, while the row is
        // deleted only on saving.
        auto deleted = std::make_unique<TProperty>(*property);
        DeletedProperties.push_back(std::move(deleted));
        // Its overrides go with it: those of the type's instances, or the type couple's instance couples.
        const bool couple = tableName_ == u"ORV_COMPTYPECOUPLE";
        SqlStatement overrides(config_.Connection(),
                               couple ? u"SELECT PROPERTIESID, DESCRIPTION, TABLENAME FROM ORV_PROPERTIES WHERE "
                                        u"TABLENAME = 'ORV_COMPINSTCOUPLE' AND upper(NAME) = upper(:N) AND RECORDID IN "
                                        u"(SELECT COMPINSTCOUPLEID FROM ORV_COMPINSTCOUPLE WHERE COMPTYPECOUPLEID = :ID)"
                                      : u"SELECT PROPERTIESID, DESCRIPTION, TABLENAME FROM ORV_PROPERTIES WHERE "
                                        u"TABLENAME = 'ORV_COMPINSTANCE' AND upper(NAME) = upper(:N) AND RECORDID IN "
                                        u"(SELECT COMPINSTANCEID FROM ORV_COMPINSTANCE WHERE COMPTYPEID = :ID)");
        // Searches by the stored name, not the cell's: if Host was renamed to Server but not
        // saved, the overrides in the database are still called Host.
        overrides.setParam(u"N", property->StoredName.toStdU16String());
        overrides.setParam(u"ID", recordId_);
        for (orvado::Recordset rs = overrides.open(); !rs.Eof(); rs.MoveNext()) {
            auto override = std::make_unique<TProperty>();
            override->Id = rs[0].GetValue().AsInt();
            override->Description = Q(rs[1].GetValue());
            override->TableName = Q(rs[2].GetValue());
            DeletedProperties.push_back(std::move(override));
        }
    }
    // The last line is emptied and not removed, which keeps the rule that one line is always
    // there.
    if (LineCount() == 1) {
        lines_.front().reset();
        for (int column = 0; column < columns_; ++column) {
            Put(0, column, QString());
        }
        ShowLines();
    } else {
        lines_.erase(lines_.begin() + row);
        // Row 2 of 3 columns takes texts 6 to 8 with it. Lines and texts must shrink together,
        // before the model is told, as it reads the remaining rows from them.
        const auto first = texts_.begin() + static_cast<std::ptrdiff_t>(row) * columns_;
        texts_.erase(first, first + columns_);
        model_->RowRemoved(row);
    }
    MarkModified();
}

void TPropertieMasterFRM::EditPropertyDescriptionClick() {
    const int row = CurrentRow();
    TProperty* property = PropertyAt(row);
    if (property == nullptr) {
        return;
    }
    const QString name = CellText(row, NameCol);
    const std::optional<QString> answer =
        UserPrompt::askText(name + QStringLiteral(" Description"), QStringLiteral("Description:"), property->Description);
    // No answer means the question was cancelled; that and an unchanged text leave the frame
    // unmodified.
    if (answer && *answer != property->Description) {
        property->Description = *answer;
        MarkModified();
    }
}

// Checks the lines before anything is asked or written. Names matter only where they can be
// edited, so an instance skips straight to its secrets.
bool TPropertieMasterFRM::CheckProperties() {
    // Takes the user to the offending line and keeps the edits marked, so the next attempt to save
    // checks again.
    const auto refuse = [this](int row, const QString& text) {
        UserPrompt::information(text);
        SetCurrentCell(row, NameCol);
        MarkModified();
        return false;
    };
    if (!InstanceLevel()) {
        // Ids of rows this save will rewrite or delete. Their stored names do not count as taken,
        // so a deleted name may be used again and two lines may be renamed in one go.
        std::set<int64_t> ours;
        for (const auto& deleted : DeletedProperties) {
            ours.insert(deleted->Id);
        }
        for (int row = 0; row < LineCount(); ++row) {
            if (const TProperty* property = PropertyAt(row); property != nullptr && property->Id >= 0) {
                ours.insert(property->Id);
            }
        }
        // The owner's rows that no line edits: a name on one of them is taken.
        QSet<QString> taken;
        SqlStatement rows(config_.Connection(), u"SELECT PROPERTIESID, NAME FROM ORV_PROPERTIES WHERE TABLENAME = :T "
                                                u"AND RECORDID = :R");
        rows.setParam(u"T", tableName_);
        rows.setParam(u"R", recordId_);
        for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
            if (ours.count(rs[0].GetValue().AsInt()) == 0) {
                taken.insert(Q(rs[1].GetValue()).toCaseFolded());
            }
        }
        for (int row = 0; row < LineCount(); ++row) {
            if (PropertyAt(row) == nullptr) {
                continue;
            }
            const QString name = CellText(row, NameCol).trimmed();
            if (name.isEmpty()) {
                return refuse(row, FormatLanguageString(kFieldRequired, {GetLanguageString(kNameTitle)}));
            }
            // Each accepted name joins the taken ones, so "Host" in row 0 makes "host" in row 3 a
            // duplicate, just as a row of the owner that no line shows would.
            QString folded = name.toCaseFolded();
            if (taken.contains(folded)) {
                return refuse(row, GetLanguageString(kPropertyExists));
            }
            taken.insert(std::move(folded));
        }
    }
    for (int row = 0; row < LineCount(); ++row) {
        const TProperty* property = PropertyAt(row);
        // Looks for a plain secret that is new, changed or marked for sealing while no public key
        // exists. One warning is enough for all lines, and it does not refuse the save.
        if (property != nullptr && NeedsSeal(*property, LineValue(row)) &&
            (LineValue(row) != property->StoredValue || property->SealPending || property->Id < 0) &&
            SecureValueSealer::ReadPublicKey(config_.Connection()).empty()) {
            UserPrompt::warning(GetLanguageString(kNoSecretKey));
            break;
        }
    }
    return true;
}

// Writes the collected deletions and the changed lines. It runs inside the transaction of
// SaveProperties and leaves the lines untouched, reporting through `written` what to carry over;
// errors pass to the caller as exceptions.
void TPropertieMasterFRM::WriteProperties(std::vector<Written>& written) {
    orvado::Connection connection = config_.Connection();
    const SecureValueSealer sealer(SecureValueSealer::ReadPublicKey(connection));
    // Read once, so that all rows of one save carry the same modification time.
    const orvado::Value now(config_.GetServerTime());
    SqlStatement& remove = remove_;
    // Deletions go first, so a property deleted and added again under the same name does not meet
    // its old row.
    for (const auto& deleted : DeletedProperties) {
        if (deleted->Id >= 0) {
            remove.setParam(u"ID", deleted->Id);
            remove.execute();
        }
    }
    SqlStatement& update = update_;
    SqlStatement& insert = insert_;
    for (int row = 0; row < LineCount(); ++row) {
        const TProperty* property = PropertyAt(row);
        if (property == nullptr) {
            continue;
        }
        const QString name = CellText(row, NameCol).trimmed();
        const QString value = LineValue(row);
        if (InstanceLevel()) {
            // An empty value at instance level means no override: the row is deleted and the
            // instance falls back to the type's default. Without a row there is nothing to do.
            if (value.isEmpty()) {
                if (property->Id >= 0) {
                    remove.setParam(u"ID", property->Id);
                    remove.execute();
                    written.push_back({row, -1, QString()});
                }
                continue;
            }
            // An instance writes a line only for its value, as name and description are the
            // type's.
            if (property->Id >= 0 && value == property->StoredValue && !property->SealPending) {
                continue;
            }
        } else if (property->Id >= 0 && name == property->StoredName && value == property->StoredValue &&
                   property->Description == property->StoredDescription && !property->SealPending) {
            continue;
        }
        const QString stored = property->Password == 1 ? sealer.Seal(value) : value;
        const auto bind = [&](SqlStatement& statement) {
            statement.setParam(u"NAME", name.toStdU16String());
            statement.setParam(u"VALUE", stored.toStdU16String());
            statement.setParam(u"PASSWORD", int64_t{property->Password == 1 ? 1 : 0});
            statement.setParam(u"DESCRIPTION", TextOrNull(property->Description));
            statement.setParam(u"MODIFIED", now);
        };
        if (property->Id >= 0) {
            bind(update);
            update.setParam(u"ID", property->Id);
            // If the update finds no row, it was deleted in the meantime, and the line goes on to
            // be inserted under a new id instead of being lost.
            if (update.execute() == 1) {
                written.push_back({row, property->Id, stored});
                continue;
            }
        }
        // The owner is asked for each line, because in the overview neighbouring lines can belong
        // to different records.
        int64_t owner = 0;
        const QString table = OwnerTable(*property, owner);
        const int64_t id = config_.NextId(u"ORV_PROPERTIES");
        bind(insert);
        insert.setParam(u"ID", id);
        insert.setParam(u"TABLENAME", table.toStdU16String());
        insert.setParam(u"RECORDID", owner);
        insert.execute();
        written.push_back({row, id, stored});
    }
}

// Returns false if nothing was saved, with the user already told why. The edits stay in the grid
// in that case.
bool TPropertieMasterFRM::SaveProperties() {
    if (!config_.WritesAllowed()) {
        UserPrompt::error(GetLanguageString(kNeedsFullRights));
        return false;
    }
    std::vector<Written> written;
    try {
        RepositoryTransaction save(config_.Connection());
        WriteProperties(written);
        // The lines are brought up to date only after this has succeeded; had they taken new ids
        // earlier, a later save would try to update rows that were never kept.
        save.commit();
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
        MarkModified();
        return false;
    }
    const int column = ValueColumn();
    // Rows are addressed by index, which holds because no line is added or removed between writing
    // and here. Lines that were skipped are not in the list and keep their stored values.
    for (const Written& w : written) {
        TProperty& property = *lines_[static_cast<size_t>(w.row)];
        property.Id = w.id;
        property.SealPending = false;
        property.StoredName = CellText(w.row, NameCol).trimmed();
        property.StoredDescription = property.Description;
        // The override is gone, so the line is back to having no row: a value typed later is
        // inserted anew.
        if (w.id < 0) {
            property.OverrideValue.clear();
            property.StoredValue.clear();
            continue;
        }
        // The secret in memory is replaced by the text as stored, so the typed secret is not kept
        // and the next save finds the line unchanged.
        if (property.Password == 1) {
            (InstanceLevel() ? property.OverrideValue : property.Value) = w.value;
            SetCell(w.row, column, Shown(property, w.value));
        } else if (!InstanceLevel()) {
            property.Value = w.value;
        }
        property.StoredValue = w.value;
    }
    ClearDeleted();
    Modified = false;
    return true;
}

// First step of a save with the owner. False means that a check refused and the save must stop;
// true only means it may go on, with the answer kept in decision_ for the next two steps.
bool TPropertieMasterFRM::AskBeforeSave(QWidget* parent) {
    decision_ = Decision::None;
    if (!Modified) {
        return true;
    }
    if (!CheckProperties()) {
        return false;
    }
    TConfirmPropertyChangedDLG ask(parent);
    // Any answer but Yes means giving up the property edits, while the save of the owner goes on.
    // The lines are reloaded later, in AfterOwnerSaved.
    decision_ = UserPrompt::runModal(ask) == TQuestionDLG::Yes ? Decision::Write : Decision::Reload;
    return true;
}

// Throws instead of returning false, so that a failure here also stops the caller's save of the
// owner. With no changes, or after No, it does nothing.
void TPropertieMasterFRM::SaveWithOwner() {
    if (decision_ == Decision::Write && !SaveProperties()) {
        throw DatasetError(DatasetError::Kind::WrongState, u"", u"The properties were not saved.");
    }
}

// Last step: after No it brings back the stored properties. The decision is cleared so that it
// cannot act on a later save.
void TPropertieMasterFRM::AfterOwnerSaved(const std::function<void()>& reload) {
    if (decision_ == Decision::Reload && reload) {
        reload();
    }
    decision_ = Decision::None;
}

void TPropertieMasterFRM::HideHint() {
    HintTimer.stop();
    QToolTip::hideText();
}

void TPropertieMasterFRM::HintTimerTimer() {
    HintTimer.stop();
    // The pointer is kept in global coordinates and mapped only now. Below the last line rowAt
    // gives -1, for which PropertyAt returns null and no hint appears.
    const QPoint at = StringGrid->viewport()->mapFromGlobal(lastPointer_);
    const int row = StringGrid->rowAt(at.y());
    const TProperty* property = PropertyAt(row);
    if (property == nullptr || property->Description.isEmpty() || !StringGrid->viewport()->rect().contains(at)) {
        return;
    }
    // The last argument is in milliseconds and keeps the hint up for an hour, so in practice it
    // goes when HideHint is called.
    QToolTip::showText(lastPointer_ + QPoint(kHintOffset, kHintOffset), Wrapped(property->Description, kHintWidth),
                       StringGrid->viewport(), QRect(), 60 * 60 * 1000);
}

void TPropertieMasterFRM::OnKeyDown(int& key, Qt::KeyboardModifiers shift) {
    HideHint();
    TDockableFRM::OnKeyDown(key, shift);
}

void TPropertieMasterFRM::showEvent(QShowEvent* event) {
    TDockableFRM::showEvent(event);
    // The shares of the instance level's columns, of the width the grid now has.
    if (childMode_ && !Overview()) {
        FitColumns();
    }
}

void TPropertieMasterFRM::leaveEvent(QEvent* event) {
    HideHint();
    TDockableFRM::leaveEvent(event);
}

bool TPropertieMasterFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // A move event that reports the same position is ignored; otherwise it would hide the hint
        // and start the wait over.
        if (global != lastPointer_) {
            HideHint();
            lastPointer_ = global;
            HintTimer.start();
        }
    } else if (watched == StringGrid->viewport() && event->type() == QEvent::Leave) {
        HideHint();
    } else if (watched == StringGrid && event->type() == QEvent::KeyPress) {
        // While a cell is edited its editor takes the keys; those it leaves come here, as they did.
        auto* key = static_cast<QKeyEvent*>(event);
        HideHint();
        // Keys get here before the grid handles them. Insert and Delete end here, while a
        // printable key is only prepared for and passed on, so that the grid opens its editor.
        const QModelIndex cell = StringGrid->currentIndex();
        const int row = cell.row();
        const bool editable = cell.isValid() && CellEditable(row, cell.column()) &&
                              StringGrid->editTriggers() != QAbstractItemView::NoEditTriggers;
        if (key->key() == Qt::Key_Insert) {
            // At instance level AddProperty returns without doing anything, and the key is still
            // consumed.
            AddProperty(0);
            return true;
        }
        if (key->key() == Qt::Key_Delete) {
            if (editable && (PropertyAt(row) != nullptr)) {
                // The value goes through SetLineValue so that a secret is emptied in its TProperty
                // too. Clearing only the cell would hide the mask, and the old secret would stay.
                if (cell.column() == ValueColumn()) {
                    SetLineValue(row, QString());
                } else {
                    SetCell(row, cell.column(), QString());
                }
                MarkModified();
            }
            return true;
        }
        if (editable && !key->text().isEmpty() && key->text().at(0).isPrint()) {
            // Typing into the empty line makes a property of it.
            if (PropertyAt(row) == nullptr && !InstanceLevel() && row >= 0) {
                // Done before the grid opens the editor, so that the delegate finds a property in
                // the line.
                lines_[static_cast<size_t>(row)] = NewProperty(0);
            }
            if (PropertyAt(row) != nullptr) {
                MarkModified();
            }
        }
    }
    // Reached by events not consumed above, printable keys among them.
    return TDockableFRM::eventFilter(watched, event);
}
