/*
 * Shows the net-change values of one class couple or one instance couple and writes the edited
 * ones back. LoadLines makes a TClassCompInst for each row; from then on the cells hold the user's
 * text, while the object keeps the name and value as loaded. WriteLines compares the two to see
 * what changed, and finds the row by the loaded name and the stored pair. Editing must therefore
 * leave the object's Name and Value alone.
 */
#include "FRMNetChange.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QTableView>
#include <QToolButton>

#include "DMConfig.h"
#include "SqlStatement.h"

namespace {

constexpr int kTextSize = 64;  // NAME and VALUE

// The pair's rows of one class couple (mode 0) or one instance couple (mode 1), with the names the
// first column shows.
constexpr char16_t kLinesSelect[] =
    u"SELECT n.CLASSCOUPLEID, n.COMPINSTCOUPLEID, n.NAME, n.VALUE, c.CLASSSRCNAME, c.CLASSDSTNAME, c.DIRECTION, "
    u"i1.NAME AS NAME1, i2.NAME AS NAME2 FROM ORV_CLASSCOMPINST n ";

}  // namespace

TNetChangeFRM::TNetChangeFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TCouplePairLinesFRM(owner, panel, config) {
    setObjectName(QStringLiteral("NetChangeFRM"));
    btnInsert = AddButton(QStringLiteral("btnInsert"), QStringLiteral("Insert value"), QStyle::SP_FileIcon,
                          [this] { btnInsertClick(); });
    btnDelete = AddButton(QStringLiteral("btnDelete"), QStringLiteral("Delete value"), QStyle::SP_TrashIcon,
                          [this] { btnDeleteClick(); });
    btnDeleteAll = AddButton(QStringLiteral("btnDeleteAll"), QStringLiteral("Delete All value"),
                             QStyle::SP_DialogDiscardButton, [this] { btnDeleteAllClick(); });
    ButtonRow->addStretch();
    SetColumns({QStringLiteral("Class Couple / Component Instance Couple"), QStringLiteral("Name"), QStringLiteral("Value")},
               {400, 122, 115});
    StringGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    ClearLines();
    FormCreate();
}

QString TNetChangeFRM::DeleteQuestion() const {
    return QStringLiteral("Modifying these fields can have disastrous consequences. Do you wish to continue ?");
}

int TNetChangeFRM::ColumnSize(int column) const {
    return column == ColName || column == ColValue ? kTextSize : 0;
}

// kLinesSelect uses the aliases c, i1 and i2, which PairJoins has to bring in. The key fixes one
// side of the pair, so the rows are sorted by the other side and then by name.
void TNetChangeFRM::LoadLines() {
    const bool byClassCouple = Mode() == kClassCoupleMode;
    SqlStatement& rows = LinesQuery(kLinesSelect + PairJoins(u"n") +
                                    (byClassCouple ? u"WHERE n.CLASSCOUPLEID = :key "
                                                     u"ORDER BY n.COMPINSTCOUPLEID, n.NAME"
                                                   : u"WHERE n.COMPINSTCOUPLEID = :key "
                                                     u"ORDER BY n.CLASSCOUPLEID, n.NAME"));
    rows.setParam(u"key", Key());
    std::vector<std::unique_ptr<TCouplePairLine>> lines;
    std::vector<QStringList> texts;
    PairCaptions captions(true);
    for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
        auto line = std::make_unique<TClassCompInst>();
        line->ClassCoupleId = Int(rs[0].GetValue(), -1);
        line->CompInstCoupleId = Int(rs[1].GetValue(), -1);
        line->Name = Text(rs[2].GetValue());
        line->Value = Text(rs[3].GetValue());
        // Both ids must be set by now, since WriteLines later looks for the row by the Stored
        // pair.
        line->KeepAsStored();
        // 4 is the place of CLASSSRCNAME in the select list, where the caption's columns begin; a
        // column put in ahead of it shifts this number.
        texts.push_back({captions.Of(*line, rs, 4), line->Name, line->Value});
        lines.push_back(std::move(line));
    }
    ShowLoadedLines(std::move(lines), std::move(texts));
    // Loaded rows have an object, so a single line without one means that the query gave no rows
    // and there is nothing to edit in place.
    SetInPlaceEditing(!(LineCount() == 1 && LineAt(0) == nullptr));
}

void TNetChangeFRM::btnInsertClick() {
    SetCurrentCell(AppendLine(nullptr, {}), ColName);
    SetModified();
}

// Deletes come before updates and inserts, so that a name freed by a deleted line can be used
// again for the same pair in one save, as when "A" is removed and a new "A" added.
void TNetChangeFRM::WriteLines(orvado::Connection& connection) {
    SqlStatement remove(connection, u"DELETE FROM ORV_CLASSCOMPINST WHERE CLASSCOUPLEID = :class "
                                    u"AND COMPINSTCOUPLEID = :couple AND NAME = :name");
    for (const std::unique_ptr<TCouplePairLine>& removed : Removed()) {
        const auto* value = dynamic_cast<const TClassCompInst*>(removed.get());
        if (value == nullptr || !value->Stored) {
            continue;
        }
        remove.setParam(u"class", value->StoredClassCoupleId);
        remove.setParam(u"couple", value->StoredCompInstCoupleId);
        remove.setParam(u"name", value->Name.toStdU16String());
        remove.execute();
    }
    SqlStatement update(connection, u"UPDATE ORV_CLASSCOMPINST SET CLASSCOUPLEID = :newclass, "
                                    u"COMPINSTCOUPLEID = :newcouple, NAME = :newname, VALUE = :value "
                                    u"WHERE CLASSCOUPLEID = :class AND COMPINSTCOUPLEID = :couple AND NAME = :name");
    SqlStatement insert(connection, u"INSERT INTO ORV_CLASSCOMPINST (CLASSCOUPLEID, COMPINSTCOUPLEID, NAME, VALUE) "
                                    u"VALUES (:class, :couple, :name, :value)");
    for (int row = 0; row < LineCount(); ++row) {
        const TClassCompInst* line = Line(row);
        const QString name = CellText(row, ColName);
        const QString value = CellText(row, ColValue);
        // An unfinished line is passed over without an error; an empty value does not hold a line
        // back.
        if (line == nullptr || !line->HasPair() || name.isEmpty()) {
            continue;
        }
        if (line->Stored) {
            // Rows the user left as they were keep what the server wrote meanwhile.
            if (name == line->Name && value == line->Value && !line->PairChanged()) {
                continue;
            }
            // The new values and the old key are bound apart. A line loaded as "A" and renamed to
            // "B" sets NAME to "B" where NAME is "A"; with the cell's name in :name the old row
            // would not be found.
            update.setParam(u"newclass", line->ClassCoupleId);
            update.setParam(u"newcouple", line->CompInstCoupleId);
            update.setParam(u"newname", name.toStdU16String());
            update.setParam(u"value", value.toStdU16String());
            update.setParam(u"class", line->StoredClassCoupleId);
            update.setParam(u"couple", line->StoredCompInstCoupleId);
            update.setParam(u"name", line->Name.toStdU16String());
            // When no row is hit, it was deleted or got another key since the load; the line then
            // goes on to the insert below and is stored anew.
            if (update.execute() != 0) {
                continue;
            }
        }
        insert.setParam(u"class", line->ClassCoupleId);
        insert.setParam(u"couple", line->CompInstCoupleId);
        insert.setParam(u"name", name.toStdU16String());
        insert.setParam(u"value", value.toStdU16String());
        insert.execute();
    }
}
