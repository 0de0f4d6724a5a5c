/*
 * Edits the class couples of one type couple: a line pairs a side-1 class with a side-2 class, and
 * its TClassInfo holds direction, name, filters and batch sizes. ShowCurrentCouple loads the
 * current line into the surrounding controls, and their signals come back through DetailChanged
 * and NameEditChange; showing_ tells the two apart. Field couples, script and values are held
 * outside the line and belong to the current one, so they are saved or dropped before another line
 * is entered. Saving takes three steps in order: PlanSave asks and collects, SaveClassCouples
 * writes, AcceptSave marks the lines as stored.
 */
#include "FRMClassCoupleMapping.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unordered_set>

#include "DLGConfirmDirection.h"
#include "DMConfig.h"
#include "FRMFieldCoupleMapping.h"
#include "FRMScriptClassCouple.h"
#include "SqlStatement.h"
#include "UNTCompInstanceMetaInfo.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTRowValues.h"
#include "UserPrompt.h"

namespace {

constexpr int32_t kProfilesTitle = 2050;
constexpr int kImageSize = 15;
// The two arrows of the "Direction" cell, from its left edge: the first asks for direction 2, the
// second for direction 1.
constexpr int kFirstArrow = 3;
// With images 15 pixels wide the arrows cover 3 to 17 and 20 to 34 from the cell's left edge.
// GridMouseDown accepts one pixel more on the right, up to 18 and 35, and the two ranges still do
// not meet.
constexpr int kSecondArrow = 20;
constexpr int kArrowTop = 2;

const QString kNameRequired = QStringLiteral("A name must be given to the class couple.");
const QString kContinueEditing = QStringLiteral("Continue editing (YES) or lose modifications (NO)?");
const QString kNewName = QStringLiteral("New Object");

// An arrow pointing left or right, in the colour of an active or a resting direction.
QPixmap Arrow(bool right, bool active) {
    QPixmap image(kImageSize, kImageSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = active ? QColor(0, 96, 192) : QColor(176, 176, 176);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QPainterPath path;
    if (right) {
        path.moveTo(1, 5); path.lineTo(8, 5); path.lineTo(8, 1); path.lineTo(14, 7.5);
        path.lineTo(8, 14); path.lineTo(8, 10); path.lineTo(1, 10);
    } else {
        // The left arrow is the right one mirrored, each x replaced by 15 - x: the tip at 14 moves
        // to 1, the tail at 1 to 14.
        path.moveTo(14, 5); path.lineTo(7, 5); path.lineTo(7, 1); path.lineTo(1, 7.5);
        path.lineTo(7, 14); path.lineTo(7, 10); path.lineTo(14, 10);
    }
    path.closeSubpath();
    painter.drawPath(path);
    return image;
}

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Empty filters are stored as NULL, not as empty text.
orvado::Value TextValue(const QString& text) {
    return text.isEmpty() ? orvado::Value::Null() : orvado::Value(text.toStdU16String());
}

}  // namespace

TClassCoupleMappingFRM::TClassCoupleMappingFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TDetailMappingFRM(owner, panel, &config.Sequence()),
      NameEdit(new QLineEdit),
      config_(config),
      coupleRows_(config.Connection(),
                  u"SELECT CLASSCOUPLEID, SCRIPTID, READBATCHSIZE, WRITEBATCHSIZE, FILTERSRC, FILTERDST, "
                  u"FILTEREXPSRC, FILTEREXPDST, CLASSSRCNAME, CLASSDSTNAME, DIRECTION, NAME FROM ORV_CLASSCOUPLE "
                  u"WHERE COMPTYPECOUPLEID = :ID ORDER BY CLASSCOUPLEID"),
      coupleStored_(
          config.Connection(),
          u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = :ID AND COMPTYPECOUPLEID = :OWNER"),
      coupleUpdate_(
          config.Connection(),
          u"UPDATE ORV_CLASSCOUPLE SET READBATCHSIZE = :RB, WRITEBATCHSIZE = :WB, FILTERSRC = :FS, "
          u"FILTERDST = :FD, FILTEREXPSRC = :ES, FILTEREXPDST = :ED, DIRECTION = :DIR, NAME = :NAME, "
          u"CLASSSRCNAME = :SRC, CLASSDSTNAME = :DST, SCRIPTID = :SCRIPT WHERE CLASSCOUPLEID = :ID"),
      coupleInsert_(
          config.Connection(),
          u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, READBATCHSIZE, WRITEBATCHSIZE, "
          u"FILTERSRC, FILTERDST, FILTEREXPSRC, FILTEREXPDST, DIRECTION, NAME, CLASSSRCNAME, CLASSDSTNAME, "
          u"SCRIPTID) VALUES (:ID, :TC, :RB, :WB, :FS, :FD, :ES, :ED, :DIR, :NAME, :SRC, :DST, :SCRIPT)") {
    setObjectName(QStringLiteral("ClassCoupleMappingFRM"));
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    SelectNextAfterAdd = true;
    // StringGridDrawCell picks by index: 0 is left resting, 1 left active, 2 right resting, 3
    // right active. A change of order here must be made there too.
    OptionImages = {Arrow(false, false), Arrow(false, true), Arrow(true, false), Arrow(true, true)};
    SetColumnTitles({QString(), QStringLiteral("Direction"), QString(), QStringLiteral("Name")});
    // The name is kept as a cell of the line but edited in the field below the grid.
    StringGrid->setColumnHidden(kNameColumn, true);
    // The last column is the hidden one, so stretching it would gain nothing; the two class
    // columns share the free width instead.
    StringGrid->horizontalHeader()->setStretchLastSection(false);
    StringGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    StringGrid->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // The second arrow ends 35 pixels into the column, so 60 holds both; a wider title widens it
    // further.
    StringGrid->setColumnWidth(1, std::max(60, StringGrid->horizontalHeader()->sectionSizeHint(1)));
    if (auto* grid = qobject_cast<QVBoxLayout*>(StringGrid->parentWidget()->layout())) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("Name:"));
        label->setBuddy(NameEdit);
        row->addWidget(label);
        row->addWidget(NameEdit, 1);
        grid->addLayout(row);
    }
    // The filter sees the field lose the focus, which is when NameEditExit checks for an empty
    // name.
    NameEdit->installEventFilter(this);
    // textEdited comes from typing alone, so a name set by ShowCurrentCouple or PlanSave does not
    // count as an edit.
    connect(NameEdit, &QLineEdit::textEdited, this, &TClassCoupleMappingFRM::NameEditChange);
    // Moving sideways within a line reloads nothing; reloading would throw away unsaved field
    // couples, script and values.
    connect(this, &TDetailTreeGridForm::CurrentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous && row >= 0 && !showing_) {
            ShowCurrentCouple();
        }
    });
    FormCreate();
}

// Lines are counted from 1, grid rows from 0. The result is null when the line carries no
// TClassInfo, and callers that change or use the couple test for that.
TClassInfo* TClassCoupleMappingFRM::Couple(int line) const {
    return dynamic_cast<TClassInfo*>(Lines().Object(line));
}

void TClassCoupleMappingFRM::SetSourceTypeName(const QString& name) {
    LabelTree->setText(name);
}

void TClassCoupleMappingFRM::SetDestinationTypeName(const QString& name) {
    LabelTreeEx->setText(name);
}

void TClassCoupleMappingFRM::AttachScriptFrame(TScriptClassCoupleFRM* frame) {
    script_ = frame;
    // The three signals pass the frame itself as the control, by which DetailChanged knows that
    // the script was touched.
    connect(script_, &TScriptFlatFRM::textChanged, this, [this] { DetailChanged(script_); });
    connect(script_, &TScriptFlatFRM::readOnlyClicked, this, [this] { DetailChanged(script_); });
    connect(script_, &TScriptDetailMasterFRM::languageChosen, this, [this] { DetailChanged(script_); });
}

// The six controls must be given together, since ShowCurrentCouple tests UserSource alone before
// it uses them all. The check boxes report user clicks, but the memos and batch fields also signal
// when code fills them; showing_ keeps those signals from marking the couple as edited.
void TClassCoupleMappingFRM::SetDetails(const TClassCoupleDetails& details) {
    details_ = details;
    for (QCheckBox* box : {details_.UserSource, details_.UserDestination}) {
        connect(box, &QCheckBox::clicked, this, [this, box] { DetailChanged(box); });
    }
    for (QPlainTextEdit* memo : {details_.FilterSource, details_.FilterDestination}) {
        connect(memo, &QPlainTextEdit::textChanged, this, [this, memo] { DetailChanged(memo); });
    }
    for (QLineEdit* edit : {details_.ReadBatch, details_.WriteBatch}) {
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { DetailChanged(edit); });
    }
}

// Side 1 fills the left tree and side 2 the right one. Without meta information the tree stays
// empty. Each node carries a blank TClassInfo, from which a line added by AddClass starts.
void TClassCoupleMappingFRM::FillClasses(QTreeWidget* tree, int side) {
    // A new couple has its classes once its types are chosen.
    if ((Key <= 0 && TypeId(side) <= 0) || !MetaInfoAvailable) {
        return;
    }
    const TCompInstanceMetaInfo* info = MetaInfo(TypeId(side));
    if (info == nullptr) {
        return;
    }
    for (int32_t c = 0; c < info->ClassCount(); ++c) {
        AddMappingNode(tree, nullptr, Q(info->GetClass(c).Name), std::make_unique<TClassInfo>());
    }
}

void TClassCoupleMappingFRM::FillTree() {
    FillClasses(TreeView, 1);
}

void TClassCoupleMappingFRM::FillSecondTree() {
    FillClasses(TreeViewEx, 2);
}

// The values are read by position, so this must follow the column order of the SELECT in the
// constructor.
void TClassCoupleMappingFRM::FillGrid() {
    coupleRows_.setParam(u"ID", Key);
    for (orvado::Recordset rs = coupleRows_.open(); !rs.Eof(); rs.MoveNext()) {
        TClassInfo couple;
        couple.CoupleId = RowInt(rs[0].GetValue(), -1);
        couple.ScriptId = RowInt(rs[1].GetValue(), -1);
        couple.ReadBatchSize = RowInt(rs[2].GetValue(), 0);
        couple.WriteBatchSize = RowInt(rs[3].GetValue(), 0);
        couple.FilterSource = RowText(rs[4].GetValue());
        couple.FilterDestination = RowText(rs[5].GetValue());
        couple.FilterSourceUserDefined = RowInt(rs[6].GetValue(), 0) != 0;
        couple.FilterDestinationUserDefined = RowInt(rs[7].GetValue(), 0) != 0;
        // NULL and any number other than 2 count as direction 1.
        couple.Direction = RowInt(rs[10].GetValue(), 1) == 2 ? 2 : 1;
        // What the row holds is remembered apart from the edited direction, so that saving can
        // tell whether the stored field couples have to be turned round.
        couple.StoredDirection = couple.Direction;
        const QString source = RowText(rs[8].GetValue());
        const QString destination = RowText(rs[9].GetValue());
        // Rows store source and destination, lines store sides. With direction 2 the source is
        // side 2: source ORDERS and destination SALES make a line with SALES on the left and
        // ORDERS on the right.
        couple.Side1Class = couple.Direction == 1 ? source : destination;
        couple.Side2Class = couple.Direction == 1 ? destination : source;
        couple.Name = RowText(rs[11].GetValue());
        PutLine({couple.Side1Class, QString(), couple.Side2Class, couple.Name}, &couple, -1, false, false);
    }
}

// The line gets a class on the side of the tree it came from; the other text is empty. While one
// side is empty, saving leaves the line out.
void TClassCoupleMappingFRM::AddClass(const QStringList& texts, const QTreeWidgetItem* node, int row) {
    PutLine(texts, NodeInfo(node), row, true, true);
    TDetailMappingFRM::AddFromTree(nullptr, StringGrid, -1, row);
    ShowCurrentCouple();
}

void TClassCoupleMappingFRM::AddFromTree(QWidget* source, QTableView* target, int column, int row) {
    if (source == TreeViewEx) {
        AddFromSecondTree(source, target, column, row);
        return;
    }
    // The tree must have a current item here. No name is given with the texts, so PlanSave asks
    // about the line if none has been typed by then.
    AddClass({TreeView->currentItem()->text(0), QString(), QString()}, TreeView->currentItem(), row);
}

void TClassCoupleMappingFRM::AddFromSecondTree(QWidget* /*source*/, QTableView* /*target*/, int /*column*/, int row) {
    AddClass({QString(), QString(), TreeViewEx->currentItem()->text(0)}, TreeViewEx->currentItem(), row);
}

void TClassCoupleMappingFRM::DeleteLine() {
    TDetailMappingFRM::DeleteLine();
    // The next line can move up into the deleted one's row. The row number then stays the same and
    // the cell-change handler does nothing, so the reload is done here.
    ShowCurrentCouple();
}

// Loads the current line into the frames and controls, or empties and disables them when there is
// none. showing_ is on for the whole of it, so the signals the filling sets off are not taken for
// edits. A return added in between would leave it on, and later edits would be ignored.
void TClassCoupleMappingFRM::ShowCurrentCouple() {
    showing_ = true;
    const TClassInfo* couple = Couple(CurrentLine());
    const int32_t id = couple != nullptr ? couple->CoupleId : -1;
    if (fields_ != nullptr) {
        fields_->LoadDetail(id);
    }
    Values.LoadCouple(id);
    if (script_ != nullptr) {
        script_->LoadScript(couple != nullptr ? couple->ScriptId : -1);
    }
    if (couple != nullptr && details_.UserSource != nullptr) {
        details_.UserSource->setChecked(couple->FilterSourceUserDefined);
        details_.UserDestination->setChecked(couple->FilterDestinationUserDefined);
        details_.FilterSource->setPlainText(couple->FilterSource);
        details_.FilterDestination->setPlainText(couple->FilterDestination);
        details_.ReadBatch->setText(QString::number(couple->ReadBatchSize));
        details_.WriteBatch->setText(QString::number(couple->WriteBatchSize));
    } else if (details_.UserSource != nullptr) {
        // Without a couple the controls are emptied here and disabled below, so no text of the
        // former line remains.
        details_.UserSource->setChecked(false);
        details_.UserDestination->setChecked(false);
        details_.FilterSource->clear();
        details_.FilterDestination->clear();
        details_.ReadBatch->clear();
        details_.WriteBatch->clear();
    }
    const bool any = couple != nullptr;
    if (details_.UserSource != nullptr) {
        for (QWidget* control : std::initializer_list<QWidget*>{details_.UserSource, details_.UserDestination,
                                                                 details_.FilterSource, details_.FilterDestination,
                                                                 details_.ReadBatch, details_.WriteBatch}) {
            control->setEnabled(any);
        }
    }
    if (script_ != nullptr) {
        script_->SetEditable(any);
    }
    if (fields_ != nullptr) {
        fields_->SetSourceClass(Lines().Text(CurrentLine(), 0));
        fields_->SetDestinationClass(Lines().Text(CurrentLine(), 2));
    }
    NameEdit->setText(any ? couple->Name : QString());
    NameEdit->setEnabled(any);
    // The flag belongs to the former line; left set, it would make NameEditExit ask for a name
    // nobody has edited.
    nameEdited_ = false;
    showing_ = false;
}

// Copies the control that changed into the current line's couple. The control is recognised by its
// pointer, so a new one needs both a connection in SetDetails and a branch here.
void TClassCoupleMappingFRM::DetailChanged(QObject* control) {
    // This runs before the showing_ test, so the memo follows the read-only mark during loading as
    // well.
    if (control == script_ && script_ != nullptr) {
        script_->MemoScript->setReadOnly(script_->ReadOnly());
    }
    TClassInfo* couple = Couple(CurrentLine());
    if (showing_ || couple == nullptr) {
        return;
    }
    // Putting "0" into an empty field signals a change and enters DetailChanged once more; that
    // inner call finds "0" and stores 0, then the outer one does the same. Text that is not a
    // whole number also gives 0.
    const auto batch = [](QLineEdit* edit) {
        if (edit->text().isEmpty()) {
            edit->setText(QStringLiteral("0"));
        }
        return edit->text().toInt();
    };
    if (control == details_.UserSource) {
        couple->FilterSourceUserDefined = details_.UserSource->isChecked();
    } else if (control == details_.UserDestination) {
        couple->FilterDestinationUserDefined = details_.UserDestination->isChecked();
    } else if (control == details_.FilterSource) {
        couple->FilterSource = details_.FilterSource->toPlainText();
    } else if (control == details_.FilterDestination) {
        couple->FilterDestination = details_.FilterDestination->toPlainText();
    } else if (control == details_.ReadBatch) {
        couple->ReadBatchSize = batch(details_.ReadBatch);
    } else if (control == details_.WriteBatch) {
        couple->WriteBatchSize = batch(details_.WriteBatch);
    } else if (control == script_ && script_ != nullptr) {
        // The script's text stays in its frame; SaveClassCouples has the frame write it.
        script_->Changed = true;
    }
    // SaveClassCouples skips stored lines without this mark, so a branch that changed the couple
    // without reaching it would lose the change.
    couple->Edited = true;
    SetModified();
}

void TClassCoupleMappingFRM::NameEditChange(const QString& text) {
    TClassInfo* couple = Couple(CurrentLine());
    if (showing_ || couple == nullptr) {
        return;
    }
    nameEdited_ = true;
    SetModified();
    couple->Name = text;
    couple->Edited = true;
    SetCellText(CurrentLine(), kNameColumn, text);
}

// Asks for a name when the field is left empty after an edit.
void TClassCoupleMappingFRM::NameEditExit() {
    if (showing_ || !nameEdited_) {
        return;
    }
    // Cleared before the box opens, so leaving the field again without typing does not ask a
    // second time; PlanSave catches a name that is still empty.
    nameEdited_ = false;
    SetModified();
    if (NameEdit->text().trimmed().isEmpty()) {
        UserPrompt::information(kNameRequired, QStringLiteral("Information"));
        NameEdit->setFocus();
    }
}

// Counts what is held outside the line and would be lost by moving to another one. Name, filters,
// batch sizes and direction are not counted, since they stay in the line's TClassInfo until
// saving.
bool TClassCoupleMappingFRM::CurrentCoupleChanged() const {
    return (fields_ != nullptr && fields_->Changed) || (script_ != nullptr && script_->Changed) || Values.Modified();
}

void TClassCoupleMappingFRM::ForgetCurrentChanges() {
    if (fields_ != nullptr) {
        fields_->Changed = false;
    }
    if (script_ != nullptr) {
        script_->Changed = false;
    }
    Values.Forget();
}

bool TClassCoupleMappingFRM::eventFilter(QObject* watched, QEvent* event) {
    // Events of the name field skip the line-change question and go on to the base class.
    if (watched == NameEdit) {
        if (event->type() == QEvent::FocusOut) {
            NameEditExit();
        }
        return TDetailMappingFRM::eventFilter(watched, event);
    }
    // The first function saves, the second discards. A true result means the event must not reach
    // the grid, so the current line stays.
    const bool swallowed = AskBeforeLineChange(
        watched, event, CurrentCoupleChanged(),
        [this] {
            if (SaveAllRequested) {
                SaveAllRequested();
            }
        },
        [this] {
            // The marks are cleared first, so CancelRequested runs with the field and script
            // frames no longer counted as changed.
            ForgetCurrentChanges();
            if (CancelRequested) {
                CancelRequested();
            }
        });
    if (swallowed) {
        return true;
    }
    return TDetailMappingFRM::eventFilter(watched, event);
}

void TClassCoupleMappingFRM::RequestDirection(int line, int direction) {
    TClassInfo* couple = Couple(line);
    if (couple == nullptr) {
        return;
    }
    // The option is read again for each request, so switching it off in the question holds from
    // the next click on.
    if (LoadOptions().AskOnDirectionChanged) {
        TConfirmDirectionDLG ask(this);
        if (UserPrompt::runModal(ask) != TQuestionDLG::Yes) {
            return;
        }
    }
    if (!showing_) {
        SetModified();
    }
    // The classes keep their sides; which one is the source is worked out from the direction when
    // saving.
    couple->Direction = direction;
    couple->Edited = true;
    // The arrows are painted from the couple, not from a cell's text, so the grid has to be told
    // to repaint.
    StringGrid->viewport()->update();
}

void TClassCoupleMappingFRM::GridMouseDown(const QPoint& position) {
    const int row = StringGrid->rowAt(position.y());
    if (row < 0 || StringGrid->columnAt(position.x()) != 1 || Couple(row + 1) == nullptr) {
        return;
    }
    // Counted from the column's left edge with scrolling included: if the column starts at 200, a
    // click at 222 gives 22, which is the second arrow and asks for direction 1.
    const int x = position.x() - StringGrid->columnViewportPosition(1);
    if (x >= kFirstArrow && x <= kFirstArrow + 15) {
        RequestDirection(row + 1, 2);
    } else if (x >= kSecondArrow && x <= kSecondArrow + 15) {
        RequestDirection(row + 1, 1);
    }
}

void TClassCoupleMappingFRM::StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) {
    // For the arrow column the base class is given a number beyond the name column, so it does not
    // treat the cell as column 1.
    TDetailMappingFRM::StringGridDrawCell(painter, rect, line, column == 1 ? kNameColumn + 1 : column);
    if (column != 1) {
        return;
    }
    if (const TClassInfo* couple = Couple(line)) {
        const bool first = couple->Direction == 1;
        // Direction 1 draws images 0 and 3, left resting and right active; direction 2 draws 1 and
        // 2, left active and right resting.
        painter.drawPixmap(rect.left() + kFirstArrow, rect.top() + kArrowTop, OptionImages[first ? 0 : 1]);
        painter.drawPixmap(rect.left() + kSecondArrow, rect.top() + kArrowTop, OptionImages[first ? 3 : 2]);
    }
}

std::set<int> TClassCoupleMappingFRM::DuplicateLines() const {
    // The two classes and the direction of a line, compared in place: no text made of them per line.
    struct Pairing {
        // These point into the grid's own texts, so the lines must not change while the set is in
        // use.
        const QString* side1;
        const QString* side2;
        int32_t direction;
        bool operator==(const Pairing& other) const {
            return direction == other.direction && *side1 == *other.side1 && *side2 == *other.side2;
        }
    };
    struct PairingHash {
        size_t operator()(const Pairing& pairing) const {
            // Hashes the texts and not the pointers, because equality compares texts and equal
            // pairings must have equal hashes.
            return qHashMulti(0, *pairing.side1, *pairing.side2, pairing.direction);
        }
    };
    std::set<int> duplicates;
    std::unordered_set<Pairing, PairingHash> seen;
    seen.reserve(static_cast<size_t>(Lines().LineCount()));
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        if (const TClassInfo* couple = Couple(line)) {
            if (!seen.insert({&Lines().Text(line, 0), &Lines().Text(line, 2), couple->Direction}).second) {
                duplicates.insert(line);
            }
        }
    }
    return duplicates;
}

// Builds the name in the direction of the transfer, classes first and then types. For SALES and
// ORDERS of the types Shop and Store, direction 1 gives "SALES-ORDERS :Shop-Store" and direction 2
// "ORDERS-SALES :Store-Shop".
QString TClassCoupleMappingFRM::ScriptName(int line, const QString& type1Name, const QString& type2Name) const {
    const TClassInfo* couple = Couple(line);
    const bool first = couple == nullptr || couple->Direction == 1;
    const QString source = Lines().Text(line, first ? 0 : 2);
    const QString destination = Lines().Text(line, first ? 2 : 0);
    return source + u'-' + destination + QStringLiteral(" :") + (first ? type1Name : type2Name) + u'-' +
           (first ? type2Name : type1Name);
}

// Settles what the save will leave out, asking the user where needed, and deletes or writes no
// couple itself. The plan refers to lines by number, so no line may be added or removed before
// SaveClassCouples has used it.
void TClassCoupleMappingFRM::PlanSave(TCoupleSavePlan& plan) {
    plan.DuplicateLines = DuplicateLines();
    for (const std::unique_ptr<TObjectInfo>& removed : RemovedLines()) {
        const auto* couple = dynamic_cast<const TClassInfo*>(removed.get());
        // A removed line without a positive id has no row to protect.
        if (couple == nullptr || couple->CoupleId <= 0) {
            continue;
        }
        if (!config_.CheckObjectNotUsed(
                u"SELECT DISTINCT P.NAME FROM ORV_DATATRANSFER D JOIN ORV_ACTION A ON A.ACTIONID = D.DATATRANSFERID "
                u"JOIN ORV_PROFILE P ON P.PROFILEID = A.PROFILEID WHERE D.CLASSCOUPLEID = :ID ORDER BY P.NAME",
                {orvado::Value(couple->CoupleId)}, {u"NAME"}, GetLanguageString(kProfilesTitle))) {
            // A couple that a profile's data transfer still uses is kept: its removal is skipped
            // later.
            plan.KeptClassCouples.insert(couple->CoupleId);
        }
    }
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        TClassInfo* couple = Couple(n);
        if (couple == nullptr) {
            continue;
        }
        const QString side1 = Lines().Text(n, 0);
        const QString side2 = Lines().Text(n, 2);
        // A line with one side empty is listed for the caller and not written.
        if (side1.isEmpty() || side2.isEmpty()) {
            plan.Ignored << side1 + QStringLiteral(" - ") + side2;
            continue;
        }
        // Yes gives the line the name "New Object" and keeps it in the save; No leaves the line
        // out.
        if (couple->Name.trimmed().isEmpty()) {
            if (UserPrompt::confirm(kNameRequired + u'\n' + kContinueEditing, UserPrompt::Buttons::YesNo,
                                    QStringLiteral("Information")) != UserPrompt::Answer::Yes) {
                plan.UnnamedLines.insert(n);
                continue;
            }
            couple->Name = kNewName;
            couple->Edited = true;
            SetCellText(n, kNameColumn, kNewName);
            if (n == CurrentLine()) {
                showing_ = true;
                NameEdit->setText(kNewName);
                showing_ = false;
            }
            NameEdit->setFocus();
        }
        if (plan.DuplicateLines.count(n) != 0) {
            plan.Duplicates << side1 + QStringLiteral(" - ") + side2;
        }
    }
}

// Deletes the removed couples, then writes new and changed lines. The result is true when at least
// one row was inserted. The lines themselves stay as they were until AcceptSave, so a save that
// fails midway does not mark them as stored.
bool TClassCoupleMappingFRM::SaveClassCouples(int64_t typeCoupleId, const QString& type1Name,
                                              const QString& type2Name, const TCoupleSavePlan& plan) {
    written_.clear();
    bool inserted = false;
    for (const std::unique_ptr<TObjectInfo>& removed : RemovedLines()) {
        const auto* couple = dynamic_cast<const TClassInfo*>(removed.get());
        if (couple == nullptr || couple->CoupleId <= 0 || plan.KeptClassCouples.count(couple->CoupleId) != 0) {
            continue;
        }
        const std::vector<orvado::Value> id{orvado::Value(couple->CoupleId)};
        // The rows that refer to the couple go before the couple itself.
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_CLASSCOMPINST WHERE CLASSCOUPLEID = :ID", id);
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = :ID", id);
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_DEFERREDACTION WHERE CLASSCOUPLEID = :ID", id);
        // The script goes after the row that names it.
        SqlStatement script(config_.Connection(), u"SELECT SCRIPTID FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = :ID");
        // The script's id has to be read before the couple's row is deleted. A missing row or a
        // NULL gives 0, and then no script is deleted.
        script.setParam(u"ID", couple->CoupleId);
        orvado::Recordset rs = script.open();
        const int scriptId = rs.Eof() ? 0 : RowInt(rs[0].GetValue(), 0);
        config_.ExecuteRepositorySQL(u"DELETE FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = :ID", id);
        if (scriptId != 0) {
            config_.ExecuteRepositorySQL(u"DELETE FROM ORV_SCRIPT WHERE SCRIPTID = :ID", {orvado::Value(scriptId)});
        }
    }
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        const TClassInfo* couple = Couple(n);
        const QString side1 = Lines().Text(n, 0);
        const QString side2 = Lines().Text(n, 2);
        if (couple == nullptr || side1.isEmpty() || side2.isEmpty() || plan.UnnamedLines.count(n) != 0 ||
            plan.DuplicateLines.count(n) != 0) {
            continue;
        }
        const bool current = n == CurrentLine();
        // Changes in the frames belong to the current line, so they can force a write there even
        // when the line has no Edited mark.
        const bool currentChanged = current && (plan.SaveScript || Values.Modified() ||
                                                (fields_ != nullptr && fields_->Changed));
        if (couple->CoupleId > 0 && !couple->Edited && !currentChanged) {
            continue;  // as stored
        }
        const bool first = couple->Direction == 1;
        // The id must exist under this very type couple. One that belongs to another type couple
        // counts as new and is inserted with a fresh id.
        const bool stored = IsStoredRow(coupleStored_, couple->CoupleId, typeCoupleId);
        int32_t scriptId = couple->ScriptId;
        // The script is saved first because the couple's row has to name its id.
        if (current && plan.SaveScript && script_ != nullptr) {
            scriptId = script_->SaveScript(scriptId, ScriptName(n, type1Name, type2Name));
        }
        const int32_t id = stored ? couple->CoupleId : NextId(u"ORV_CLASSCOUPLE");
        SqlStatement& write = stored ? coupleUpdate_ : coupleInsert_;
        write.setParam(u"ID", id);
        // The UPDATE has no parameter for the type couple; the INSERT needs it.
        if (!stored) {
            write.setParam(u"TC", typeCoupleId);
        }
        write.setParam(u"RB", couple->ReadBatchSize);
        write.setParam(u"WB", couple->WriteBatchSize);
        write.setParam(u"FS", TextValue(couple->FilterSource));
        write.setParam(u"FD", TextValue(couple->FilterDestination));
        write.setParam(u"ES", couple->FilterSourceUserDefined ? 1 : 0);
        write.setParam(u"ED", couple->FilterDestinationUserDefined ? 1 : 0);
        write.setParam(u"DIR", couple->Direction);
        write.setParam(u"NAME", couple->Name.toStdU16String());
        // Turns sides back into source and destination, the reverse of FillGrid: with direction 2
        // the side-2 class is written as the source.
        write.setParam(u"SRC", (first ? side1 : side2).toStdU16String());
        write.setParam(u"DST", (first ? side2 : side1).toStdU16String());
        write.setParam(u"SCRIPT", scriptId > 0 ? orvado::Value(scriptId) : orvado::Value::Null());
        write.execute();
        inserted = inserted || !stored;
        // Kept for AcceptSave, which puts the script ids into the lines.
        written_.emplace_back(n, scriptId);
        if (current && stored && Values.Modified()) {
            Values.SaveValues();
        }
        // Changed field couples are written with the new direction, so they need no swap.
        // Otherwise, when the direction of a stored couple differs from its row, the names are
        // exchanged in place: ID to CUSTNO becomes CUSTNO to ID.
        if (current && fields_ != nullptr && fields_->Changed) {
            fields_->SaveFieldCouples(id, couple->Direction);
        } else if (stored && couple->StoredDirection != 0 && couple->StoredDirection != couple->Direction) {
            // The stored field couples name the old source's fields first.
            config_.ExecuteRepositorySQL(u"UPDATE ORV_FIELDCOUPLE SET FIELDSRCNAME = FIELDDSTNAME, FIELDDSTNAME = "
                                         u"FIELDSRCNAME WHERE CLASSCOUPLEID = :ID",
                                         {orvado::Value(id)});
        }
    }
    return inserted;
}

// To be called once the save has gone through, with the lines still in the same order. It returns
// whether a written line's direction differed from the stored one.
bool TClassCoupleMappingFRM::AcceptSave() {
    bool flipped = false;
    for (const auto& [line, scriptId] : written_) {
        if (TClassInfo* couple = Couple(line)) {
            // This comparison must come before StoredDirection is overwritten below.
            flipped = flipped || couple->StoredDirection != couple->Direction;
            couple->ScriptId = scriptId > 0 ? scriptId : -1;
            couple->Side1Class = Lines().Text(line, 0);
            couple->Side2Class = Lines().Text(line, 2);
            couple->StoredDirection = couple->Direction;
            couple->Edited = false;
        }
    }
    // Emptied so that a second call changes nothing and returns false.
    written_.clear();
    return flipped;
}
