/*
 * Loads, edits and saves the field couples of one class couple. FillGrid turns stored rows into
 * grid lines, and the TFieldInfo behind a line carries what its cells do not show, such as the row
 * id and the expression flag. Tree fields are fetched a level at a time, as foreign-key nodes are
 * opened. SaveFieldCouples takes the two names from the cells but the mode and the expression flag
 * from the object, so an edit has to reach the right one. The couple's data source must be set
 * before the trees are filled, because TypeId reads each side's type from it.
 */
#include "FRMFieldCoupleMapping.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "SqlStatement.h"
#include "UNTCompInstanceMetaInfo.h"
#include "UNTRowValues.h"

namespace {

constexpr int kFilledRole = Qt::UserRole + 2;
constexpr int32_t kInsert = 1;
constexpr int32_t kUpdate = 2;
// Place of the check box inside a mark cell. The painting and the hit test in GridMouseDown share
// these numbers, so a press counts from x = 5 to 5 + 12 - 1 = 16 of the cell.
constexpr int kOptionLeft = 5;
constexpr int kOptionTop = 4;
constexpr int kOptionSize = 12;

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

// The statements are built from connection_, which works because connection_ is declared ahead of
// them: members are initialised in the order of their declaration, not of this list.
TFieldCoupleMappingFRM::TFieldCoupleMappingFRM(QWidget* owner, QWidget* panel, TSequenceDM* sequence,
                                               orvado::Connection connection)
    : TDetailMappingFRM(owner, panel, sequence),
      LabelFieldSRC(new QLabel(QStringLiteral("Source:"))),
      EditFieldSRC(new QLineEdit),
      CheckBoxExpressionSRC(new QCheckBox(QStringLiteral("User-Defined Source"))),
      connection_(std::move(connection)),
      fieldRows_(connection_,
                 u"SELECT F.FIELDCOUPLEID, F.FIELDSRCNAME, F.FIELDDSTNAME, F.EDITMODETYPE, F.EXPRESSIONSRC, "
                 u"C.DIRECTION "
                 u"FROM ORV_FIELDCOUPLE F JOIN ORV_CLASSCOUPLE C ON C.CLASSCOUPLEID = F.CLASSCOUPLEID "
                 u"WHERE F.CLASSCOUPLEID = :CLASSCOUPLEID ORDER BY F.FIELDCOUPLEID"),
      fieldRemove_(connection_, u"DELETE FROM ORV_FIELDCOUPLE WHERE FIELDCOUPLEID = :ID"),
      fieldStored_(
          connection_,
          u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE FIELDCOUPLEID = :ID AND CLASSCOUPLEID = :OWNER"),
      fieldUpdate_(connection_,
                   u"UPDATE ORV_FIELDCOUPLE SET FIELDSRCNAME = :SRC, FIELDDSTNAME = :DST, "
                   u"EDITMODETYPE = :MODE, EXPRESSIONSRC = :EXPR WHERE FIELDCOUPLEID = :ID"),
      fieldInsert_(
          connection_,
          u"INSERT INTO ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, "
          u"FIELDDSTNAME, EDITMODETYPE, EXPRESSIONSRC) VALUES (:ID, :CC, :SRC, :DST, :MODE, :EXPR)") {
    setObjectName(QStringLiteral("FieldCoupleMappingFRM"));
    EditFieldSRC->setObjectName(QStringLiteral("EditFieldSRC"));
    CheckBoxExpressionSRC->setObjectName(QStringLiteral("CheckBoxExpressionSRC"));
    EditFieldSRC->setMaxLength(kSourceLimit);
    LabelFieldSRC->setBuddy(EditFieldSRC);
    SelectNextAfterAdd = true;
    SetColumnTitles({QString(), QString(), QStringLiteral("Insert"), QStringLiteral("Update")});
    StringGrid->horizontalHeader()->setStretchLastSection(false);
    StringGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    StringGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    StringGrid->setColumnWidth(2, 50);
    StringGrid->setColumnWidth(3, 50);
    if (auto* grid = qobject_cast<QVBoxLayout*>(StringGrid->parentWidget()->layout())) {
        auto* row = new QHBoxLayout;
        row->addWidget(LabelFieldSRC);
        row->addWidget(EditFieldSRC, 1);
        row->addWidget(CheckBoxExpressionSRC);
        grid->addLayout(row);
    }
    EditFieldSRC->setEnabled(false);
    CheckBoxExpressionSRC->setEnabled(false);
    // textEdited and clicked report the user's actions alone, not setText or setChecked, so
    // ShowCurrentField can fill the controls without marking the line as edited.
    connect(EditFieldSRC, &QLineEdit::textEdited, this, &TFieldCoupleMappingFRM::EditFieldSRCChange);
    connect(CheckBoxExpressionSRC, &QCheckBox::clicked, this, &TFieldCoupleMappingFRM::CheckBoxExpressionSRCClick);
    for (QTreeWidget* tree : {TreeView, TreeViewEx}) {
        connect(tree, &QTreeWidget::itemExpanded, this, &TFieldCoupleMappingFRM::TreeViewExpanding);
    }
    connect(this, &TDetailTreeGridForm::CurrentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous && row >= 0) {
            ShowCurrentField();
        }
    });
    FormCreate();
}

TFieldInfo* TFieldCoupleMappingFRM::Field(int line) const {
    return dynamic_cast<TFieldInfo*>(Lines().Object(line));
}

// An empty name leaves the tree empty. Changed is cleared as well, so an edit made before this
// call no longer counts as one.
void TFieldCoupleMappingFRM::SetSourceClass(const QString& name) {
    LabelTree->setText(name);
    ClearTree();
    if (!name.isEmpty()) {
        FillFieldTree(TreeView, nullptr, name, TypeId(1));
        SortTree(TreeView);
    }
    Changed = false;
}

void TFieldCoupleMappingFRM::SetDestinationClass(const QString& name) {
    LabelTreeEx->setText(name);
    ClearSecondTree();
    if (!name.isEmpty()) {
        FillFieldTree(TreeViewEx, nullptr, name, TypeId(2));
        SortTree(TreeViewEx);
    }
    Changed = false;
}

// Adds one level: readable attributes first, then foreign keys without their children. Going
// deeper here would never end for a class whose key refers back to itself. Missing meta
// information or an unknown class adds nothing.
void TFieldCoupleMappingFRM::FillFieldTree(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& className,
                                           int32_t compTypeId) {
    const TCompInstanceMetaInfo* info = MetaInfo(compTypeId);
    if (info == nullptr) {
        return;
    }
    const int32_t index = info->IndexOfClass(className);
    if (index < 0) {
        return;
    }
    for (int32_t a = 0; a < info->AttributeCount(index); ++a) {
        const ORVAttributeInfo attribute = info->GetAttribute(index, a);
        if ((attribute.Access & ORVAttributeInfo::cAttrRead) == 0) {
            continue;
        }
        auto field = std::make_unique<TFieldInfo>();
        field->Attribute = attribute;
        AddMappingNode(tree, parent, Q(attribute.Name), std::move(field));
    }
    for (int32_t k = 0; k < info->ForeignKeyCount(index); ++k) {
        const ORVForeignKeyInfo key = info->GetForeignKey(index, k);
        auto field = std::make_unique<TFieldInfo>();
        field->ForeignKey = key;
        QTreeWidgetItem* node = AddMappingNode(tree, parent, Q(key.Name), std::move(field));
        // The node has no children yet; without the forced indicator the user would have nothing
        // to open and TreeViewExpanding would not run.
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

void TFieldCoupleMappingFRM::TreeViewExpanding(QTreeWidgetItem* node) {
    const auto* field = dynamic_cast<const TFieldInfo*>(NodeInfo(node));
    if (field == nullptr || !field->ForeignKey || node->data(0, kFilledRole).toBool()) {
        return;
    }
    // Marked before the fetch, so that opening the node again neither adds the fields twice nor
    // repeats a lookup that found nothing.
    node->setData(0, kFilledRole, true);
    QTreeWidget* tree = node->treeWidget();
    FillFieldTree(tree, node, Q(field->ForeignKey->ForeignClass), TypeId(tree == TreeView ? 1 : 2));
    SortBranch(node);
    if (node->childCount() == 0) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
}

// The direction decides which stored name goes left. With direction 2, FIELDSRCNAME "ID" and
// FIELDDSTNAME "CUSTNO" show as "CUSTNO" and "ID". An EDITMODETYPE of 5 shows "1" for Insert and
// "0" for Update, while its bit 4 stays in the object.
void TFieldCoupleMappingFRM::FillGrid() {
    fieldRows_.setParam(u"CLASSCOUPLEID", Key);
    for (orvado::Recordset rs = fieldRows_.open(); !rs.Eof(); rs.MoveNext()) {
        const int direction = RowInt(rs[5].GetValue(), 0);
        if (direction != 1 && direction != 2) {
            continue;
        }
        TFieldInfo field;
        field.Id = RowInt(rs[0].GetValue(), -1);
        field.SourceName = RowText(rs[1].GetValue());
        field.DestinationName = RowText(rs[2].GetValue());
        field.EditMode = RowInt(rs[3].GetValue(), 0);
        field.SourceIsExpression = RowInt(rs[4].GetValue(), 0) != 0;
        const QString left = direction == 1 ? field.SourceName : field.DestinationName;
        const QString right = direction == 1 ? field.DestinationName : field.SourceName;
        PutLine({left, right, (field.EditMode & kInsert) != 0 ? QStringLiteral("1") : QStringLiteral("0"),
                 (field.EditMode & kUpdate) != 0 ? QStringLiteral("1") : QStringLiteral("0")},
                &field, -1, false, false);
    }
}

// The order matters: PutLine writes the cells, RecomputeEditMode then reads the marks back from
// them, and ShowCurrentField comes last so that the source controls show the finished line.
void TFieldCoupleMappingFRM::PutField(const QStringList& texts, const QTreeWidgetItem* node, int row) {
    PutLine(texts, NodeInfo(node), row, true, true);
    RecomputeEditMode(CurrentLine());
    TDetailMappingFRM::AddFromTree(nullptr, StringGrid, -1, row);
    ShowCurrentField();
}

// A source other than the right tree counts as the left one. The tree used must have a current
// node, since its text is read directly.
void TFieldCoupleMappingFRM::AddFromTree(QWidget* source, QTableView* target, int column, int row) {
    if (source == TreeViewEx) {
        AddFromSecondTree(source, target, column, row);
        return;
    }
    PutField({TreeView->currentItem()->text(0), QString(), QStringLiteral("1"), QStringLiteral("1")},
             TreeView->currentItem(), row);
}

void TFieldCoupleMappingFRM::AddFromSecondTree(QWidget* /*source*/, QTableView* /*target*/, int /*column*/, int row) {
    PutField({QString(), TreeViewEx->currentItem()->text(0), QStringLiteral("1"), QStringLiteral("1")},
             TreeViewEx->currentItem(), row);
}

void TFieldCoupleMappingFRM::SetModified() {
    Changed = true;
    TDetailMappingFRM::SetModified();
}

// Only the text "1" sets a bit; "0", "-1" and an empty cell clear it. An EditMode of 7 with the
// cells "0" and "1" becomes 4 | 0 | 2 = 6.
void TFieldCoupleMappingFRM::RecomputeEditMode(int line) {
    TFieldInfo* field = Field(line);
    if (field == nullptr) {
        return;
    }
    // Only the two bits the grid shows; a stored line's others stay.
    field->EditMode = (field->EditMode & ~(kInsert | kUpdate)) |
                      (Lines().Text(line, 2) == QLatin1String("1") ? kInsert : 0) |
                      (Lines().Text(line, 3) == QLatin1String("1") ? kUpdate : 0);
}

// Toggles a mark when the press falls on its box. The test is horizontal, so the height within the
// row does not matter. A "-1" cell stays as it is, and the box is drawn disabled to match.
void TFieldCoupleMappingFRM::GridMouseDown(const QPoint& position) {
    const int row = StringGrid->rowAt(position.y());
    const int column = StringGrid->columnAt(position.x());
    const int line = row + 1;
    if (row < 0 || column <= 1 || Field(line) == nullptr) {
        return;
    }
    const QString cell = Lines().Text(line, column);
    const int x = position.x() - StringGrid->columnViewportPosition(column);
    if (cell == QLatin1String("-1") || x < kOptionLeft || x > kOptionLeft + kOptionSize - 1) {
        return;
    }
    if (!showing_) {
        SetModified();
    }
    SetCellText(line, column, cell == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1"));
    // Has to follow SetCellText, because the bits are read from the cell's new text.
    RecomputeEditMode(line);
}

void TFieldCoupleMappingFRM::DeleteLine() {
    TDetailMappingFRM::DeleteLine();
    ShowCurrentField();
}

void TFieldCoupleMappingFRM::UpdateSourceControls() {
    const bool any = Field(1) != nullptr;
    EditFieldSRC->setEnabled(any);
    CheckBoxExpressionSRC->setEnabled(any);
}

// showing_ keeps the two edit handlers from writing back to the line while the controls are being
// filled from it.
void TFieldCoupleMappingFRM::ShowCurrentField() {
    showing_ = true;
    EditFieldSRC->setText(Lines().Text(CurrentLine(), 0));
    if (const TFieldInfo* field = Field(CurrentLine())) {
        CheckBoxExpressionSRC->setChecked(field->SourceIsExpression);
    }
    UpdateSourceControls();
    showing_ = false;
}

void TFieldCoupleMappingFRM::EditFieldSRCChange(const QString& text) {
    TFieldInfo* field = Field(CurrentLine());
    if (showing_ || field == nullptr) {
        return;
    }
    field->SourceName = text;
    SetCellText(CurrentLine(), 0, text);
    SetModified();
}

void TFieldCoupleMappingFRM::CheckBoxExpressionSRCClick() {
    TFieldInfo* field = Field(CurrentLine());
    if (showing_ || field == nullptr) {
        return;
    }
    field->SourceIsExpression = CheckBoxExpressionSRC->isChecked();
    SetModified();
}

void TFieldCoupleMappingFRM::StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) {
    if (column <= 1 || Field(line) == nullptr) {
        // Column 4 lies past the last column, so the mark cells of a line without object get no
        // text.
        TDetailMappingFRM::StringGridDrawCell(painter, rect, line, column == 1 || column == 0 ? column : 4);
        return;
    }
    TDetailMappingFRM::StringGridDrawCell(painter, rect, line, 4);  // the background alone
    const QString cell = Lines().Text(line, column);
    if (cell.isEmpty()) {
        return;
    }
    QStyleOptionButton box;
    box.rect = QRect(rect.left() + kOptionLeft, rect.top() + kOptionTop, kOptionSize, kOptionSize);
    box.state = cell == QLatin1String("1") ? QStyle::State_On : QStyle::State_Off;
    if (cell != QLatin1String("-1")) {
        box.state |= QStyle::State_Enabled;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
}

// Deletes the removed rows first, then writes the lines from top to bottom. The direction comes
// from the caller and not from the loaded rows, so after a change of direction the same cells are
// stored under the opposite columns.
void TFieldCoupleMappingFRM::SaveFieldCouples(int64_t classCoupleId, int direction) {
    for (const std::unique_ptr<TObjectInfo>& removed : RemovedLines()) {
        const auto* field = dynamic_cast<const TFieldInfo*>(removed.get());
        // A line added and removed again before a save still has the id -1 and no row to delete.
        if (field != nullptr && field->Id > 0) {
            fieldRemove_.setParam(u"ID", field->Id);
            fieldRemove_.execute();
        }
    }
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        const TFieldInfo* field = Field(n);
        if (field == nullptr) {
            continue;
        }
        // A row deleted meanwhile, or one of another class couple, is not found, and the line is
        // then inserted under a new id.
        const bool stored = IsStoredRow(fieldStored_, field->Id, classCoupleId);
        SqlStatement& write = stored ? fieldUpdate_ : fieldInsert_;
        write.setParam(u"ID", stored ? field->Id : NextId(u"ORV_FIELDCOUPLE"));
        if (!stored) {
            write.setParam(u"CC", classCoupleId);
        }
        const QString left = Lines().Text(n, 0);
        const QString right = Lines().Text(n, 1);
        // The reverse of FillGrid: the cells "CUSTNO" and "ID" with direction 2 store "ID" as
        // FIELDSRCNAME and "CUSTNO" as FIELDDSTNAME.
        write.setParam(u"SRC", (direction == 2 ? right : left).toStdU16String());
        write.setParam(u"DST", (direction == 2 ? left : right).toStdU16String());
        write.setParam(u"MODE", field->EditMode);
        write.setParam(u"EXPR", field->SourceIsExpression ? 1 : 0);
        write.execute();
    }
}
