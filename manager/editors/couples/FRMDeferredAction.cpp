/*
 * Shows the ORV_DEFERREDACTION rows of one couple and writes the user's changes back, on top of a
 * base frame that owns the grid, the remembered deletions and the change flag. LoadLines fills
 * line objects that keep the loaded values, while the grid cells take the edits; WriteLines
 * compares the two to decide what to write. The mode has to be set before a load, as it picks the
 * column the key is matched with.
 */
#include "FRMDeferredAction.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QTableView>
#include <QToolButton>

#include "DMConfig.h"
#include "DMSequence.h"
#include "SqlStatement.h"

namespace {

constexpr int kConditionSize = 890;

// LoadLines reads these columns by position: 0 to 5 belong to the action, and those from 6 on go
// to PairCaptions in this order. The closing blank keeps the text apart from the joins appended to
// it.
constexpr char16_t kLinesSelect[] =
    u"SELECT d.DEFERREDACTIONID, d.COMPINSTCOUPLEID, d.CLASSCOUPLEID, d.CONDITION, d.ACTIONSTATUS, d.NOTE, "
    u"c.CLASSSRCNAME, c.CLASSDSTNAME, c.DIRECTION, i1.NAME AS NAME1, i2.NAME AS NAME2 FROM ORV_DEFERREDACTION d ";


// Keeps null and empty text apart. A column read as null and left empty is written null; one that
// held "abc" and was cleared is written as an empty text.
orvado::Value TextOrNull(const QString& text, bool wasNull) {
    return text.isEmpty() && wasNull ? orvado::Value::Null() : orvado::Value(text.toStdU16String());
}

}  // namespace

TDeferredActionFRM::TDeferredActionFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TCouplePairLinesFRM(owner, panel, config), PanelGodMode(PanelTop) {
    setObjectName(QStringLiteral("DeferredActionFRM"));
    PanelGodMode->setObjectName(QStringLiteral("PanelGodMode"));
    btnInsert = AddButton(QStringLiteral("btnInsert"), QStringLiteral("Insert action"), QStyle::SP_FileIcon, [] {});
    btnDelete = AddButton(QStringLiteral("btnDelete"), QStringLiteral("Delete action"), QStyle::SP_TrashIcon,
                          [this] { btnDeleteClick(); });
    btnDeleteAll = AddButton(QStringLiteral("btnDeleteAll"), QStringLiteral("Delete All action"),
                             QStyle::SP_DialogDiscardButton, [this] { btnDeleteAllClick(); });
    ButtonRow->addStretch();
    // Actions come from the server only: the panel shows the two deletes.
    btnInsert->setEnabled(false);
    btnInsert->setVisible(false);
    SetColumns({QStringLiteral("Class Couple / Component Instance Couple"), QStringLiteral("Condition"),
                QStringLiteral("Action Status"), QStringLiteral("Note")},
               {347, 82, 87, 80});
    StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    ClearLines();
    FormCreate();
}

// Null and unknown statuses both come out empty, so the shown text cannot be turned back into a
// status; WriteLines takes it from the line object instead.
QString TDeferredActionFRM::QueryACTIONSTATUSGetText(const std::optional<int>& status) {
    if (!status) {
        return QString();
    }
    switch (*status) {
        case 0: return QStringLiteral("Error");
        case 1: return QStringLiteral("Deferred");
        default: return QString();
    }
}

QString TDeferredActionFRM::DeleteQuestion() const {
    return QStringLiteral("Modifying deferred actions can desynchronize databases");
}

// A condition of 890 characters is accepted and one of 891 refused; Note, the other editable
// column, has no limit.
int TDeferredActionFRM::ColumnSize(int column) const {
    return column == ColCondition ? kConditionSize : 0;
}

bool TDeferredActionFRM::StringGridKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    // Ctrl and Shift must be held without Alt; other modifiers, such as the keypad's, were masked
    // out above and do not matter.
    if (held != (Qt::ControlModifier | Qt::ShiftModifier) || (key != Qt::Key_E && key != Qt::Key_D)) {
        return false;
    }
    // Set before the calls below, because OffersCoupleButton and EditingAllowed answer from it and
    // the repaint has to find the button on offer.
    editMode_ = true;
    PanelGodMode->show();
    if (!(LineCount() == 1 && LineAt(0) == nullptr)) {
        SetInPlaceEditing(true);
    }
    FitFirstColumn();
    StringGrid->viewport()->update();
    return true;
}

void TDeferredActionFRM::LoadLines() {
    const bool byClassCouple = Mode() == kClassCoupleMode;
    SqlStatement& rows =
        LinesQuery(kLinesSelect + PairJoins(u"d") +
                   (byClassCouple ? u"WHERE d.CLASSCOUPLEID = :key " : u"WHERE d.COMPINSTCOUPLEID = :key ") +
                   u"ORDER BY d.DEFERREDACTIONID");
    rows.setParam(u"key", Key());
    std::vector<std::unique_ptr<TCouplePairLine>> lines;
    std::vector<QStringList> texts;
    PairCaptions captions(false);
    for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
        auto line = std::make_unique<TDeferredAction>();
        line->DeferredActionId = Int(rs[0].GetValue(), -1);
        line->CompInstCoupleId = Int(rs[1].GetValue(), -1);
        line->ClassCoupleId = Int(rs[2].GetValue(), -1);
        line->Condition = Text(rs[3].GetValue());
        line->ConditionNull = rs[3].GetValue().IsNull();
        // Null is tested first: the fallback of 0 given to Int would turn a missing status into
        // "Error", and a later save could write that 0.
        line->ActionStatus = rs[4].GetValue().IsNull() ? std::nullopt : std::optional<int>(Int(rs[4].GetValue(), 0));
        line->Note = Text(rs[5].GetValue());
        line->NoteNull = rs[5].GetValue().IsNull();
        // Has to follow the two ids, which it copies as the stored pair. Called earlier it would
        // keep -1 and -1, PairChanged would be true for a line with a pair, and the next save
        // would rewrite untouched rows.
        line->KeepAsStored();
        texts.push_back({captions.Of(*line, rs, 6), line->Condition, QueryACTIONSTATUSGetText(line->ActionStatus), line->Note});
        lines.push_back(std::move(line));
    }
    ShowLoadedLines(std::move(lines), std::move(texts));
    // An empty result switches editing off even in edit mode; the next load that finds lines
    // switches it on again.
    if (LineCount() == 1 && LineAt(0) == nullptr) {
        SetInPlaceEditing(false);
    } else if (editMode_) {
        SetInPlaceEditing(true);
    }
}

// Deletes first, then walks the grid to update or insert. The line objects are only read here, so
// a save that was rolled back can be repeated from the same state.
void TDeferredActionFRM::WriteLines(orvado::Connection& connection) {
    SqlStatement remove(connection, u"DELETE FROM ORV_DEFERREDACTION WHERE DEFERREDACTIONID = :id");
    for (const std::unique_ptr<TCouplePairLine>& removed : Removed()) {
        const auto* action = dynamic_cast<const TDeferredAction*>(removed.get());
        if (action == nullptr || !action->Stored) {
            continue;
        }
        remove.setParam(u"id", action->DeferredActionId);
        remove.execute();
    }
    SqlStatement update(connection, u"UPDATE ORV_DEFERREDACTION SET COMPINSTCOUPLEID = :couple, CLASSCOUPLEID = :class, "
                                    u"CONDITION = :condition, ACTIONSTATUS = :status, NOTE = :note "
                                    u"WHERE DEFERREDACTIONID = :id");
    SqlStatement insert(connection, u"INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, "
                                    u"CONDITION, ACTIONSTATUS, NOTE) VALUES (:id, :couple, :class, :condition, :status, :note)");
    for (int row = 0; row < LineCount(); ++row) {
        const TDeferredAction* line = Line(row);
        if (line == nullptr || !line->HasPair()) {
            continue;
        }
        // The cells hold the edits; the line's own Condition and Note are still the values read at
        // the load.
        const QString condition = CellText(row, ColCondition);
        const QString note = CellText(row, ColNote);
        // Rows the user left as they were keep what the server wrote meanwhile.
        if (line->Stored && condition == line->Condition && note == line->Note && !line->PairChanged()) {
            continue;
        }
        const auto bind = [&](SqlStatement& write) {
            write.setParam(u"couple", line->CompInstCoupleId);
            write.setParam(u"class", line->ClassCoupleId);
            write.setParam(u"condition", TextOrNull(condition, line->ConditionNull));
            write.setParam(u"status", line->ActionStatus ? orvado::Value(*line->ActionStatus) : orvado::Value::Null());
            write.setParam(u"note", TextOrNull(note, line->NoteNull));
        };
        if (line->Stored) {
            bind(update);
            update.setParam(u"id", line->DeferredActionId);
            // Counts the updated rows: 1 finishes this line, 0 lets control fall through to the
            // insert.
            if (update.execute() != 0) {
                continue;
            }
        }
        // A new action, or one gone meanwhile: a row of its own, numbered as the server numbers them.
        bind(insert);
        insert.setParam(u"id", Config().Sequence().NextId(u"ORV_DEFERREDACTION"));
        insert.execute();
    }
}
