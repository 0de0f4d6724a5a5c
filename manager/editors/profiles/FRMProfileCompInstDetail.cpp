/*
 * Edits the ordered list of component instances and instance couples that belong to one profile: a
 * tree offers what can be added, a grid holds the list, and the grid's order becomes RANK. Each
 * tree leaf carries an index into nodes_, and adding a leaf turns that entry into a new grid line
 * that is not yet stored. Lines read from the database keep both id columns as read, and these
 * find their row again at saving. SaveInstances writes without changing the lines; AcceptSave then
 * marks them stored, so it belongs after the caller's commit.
 */
#include "FRMProfileCompInstDetail.h"

#include <QTableView>
#include <QTreeWidget>

#include "SqlStatement.h"
#include "UNTRowValues.h"

namespace {

QString Q(const orvado::Value& value) { return RowText(value); }

// Passes 0 as the fallback, which FillGrid takes to mean that the column holds no id.
int Int(const orvado::Value& value) { return RowInt(value, 0); }

// Shared by tree and grid, so a couple reads the same whether it was just added or loaded.
const QString kCoupleJoin = QStringLiteral(" -- ");

// The condition that finds the row a line was read from, nulls matching nulls.
std::u16string StoredRow(const TCompInstInfo& line) {
    // In SQL a comparison with null by = is not true, so a null column needs IS NULL. A line read
    // as couple 12 and instance null gives COMPINSTCOUPLEID = :couple AND COMPINSTANCEID IS NULL.
    return std::u16string(u"PROFILEID = :profile AND ") +
           (line.StoredCouple.IsNull() ? u"COMPINSTCOUPLEID IS NULL" : u"COMPINSTCOUPLEID = :couple") + u" AND " +
           (line.StoredInstance.IsNull() ? u"COMPINSTANCEID IS NULL" : u"COMPINSTANCEID = :instance");
}

// Has to test the same two values as StoredRow, so that a parameter is bound just where the
// condition names it. Other parameters, such as :rank, are left to the caller.
void BindStored(SqlStatement& statement, const TCompInstInfo& line, int64_t profileId) {
    statement.setParam(u"profile", profileId);
    if (!line.StoredCouple.IsNull()) {
        statement.setParam(u"couple", line.StoredCouple);
    }
    if (!line.StoredInstance.IsNull()) {
        statement.setParam(u"instance", line.StoredInstance);
    }
}

}  // namespace

TProfileCompInstDetailFRM::TProfileCompInstDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection)
    : TDetailTreeGridForm(owner, panel), connection_(std::move(connection)) {
    setObjectName(QStringLiteral("ProfileCompInstDetailFRM"));
    SetColumnTitles({QStringLiteral("Component Instance / Component Couple")});
    FormCreate();
}

// Gives null for a node that carries no index, such as a heading. The pointer leads into a vector
// and goes stale once FillTree clears or extends nodes_, so it must not be kept.
const TCompInstInfo* TProfileCompInstDetailFRM::NodeData(const QTreeWidgetItem* node) const {
    if (node == nullptr || !node->data(0, Qt::UserRole).isValid()) {
        return nullptr;
    }
    const size_t index = node->data(0, Qt::UserRole).toUInt();
    return index < nodes_.size() ? &nodes_[index] : nullptr;
}

void TProfileCompInstDetailFRM::FillTree() {
    nodes_.clear();
    const auto node = [this](QTreeWidgetItem* parent, const QString& text, int id, int kind) {
        // The node gets the position of its entry, not a pointer, since the vector may move its
        // entries as it grows.
        nodes_.emplace_back(id, kind);
        AddNode(parent, text, static_cast<int>(nodes_.size() - 1));
    };
    // The inner join leaves out types without instances. Sorting by type id brings the instances
    // of a type together, as the grouping below needs; their order within a type is left open.
    SqlStatement instances(connection_, u"select t.COMPTYPEID, t.NAME, i.COMPINSTANCEID, i.NAME "
                                        u"from ORV_COMPTYPE t, ORV_COMPINSTANCE i where i.COMPTYPEID = t.COMPTYPEID "
                                        u"order by t.COMPTYPEID");
    QTreeWidgetItem* type = nullptr;
    int typeId = 0;
    for (orvado::Recordset rs = instances.open(); !rs.Eof(); rs.MoveNext()) {
        // A heading starts where the type id changes: ids 1, 1, 3 give two headings. The null test
        // covers a first row whose id equals the initial 0.
        if (type == nullptr || Int(rs[0].GetValue()) != typeId) {
            typeId = Int(rs[0].GetValue());
            type = AddNode(nullptr, Q(rs[1].GetValue()));
        }
        node(type, Q(rs[3].GetValue()), Int(rs[2].GetValue()), TCompInstInfo::kInstance);
    }
    SqlStatement couples(connection_,
                         u"select tc.COMPTYPECOUPLEID, t1.NAME, t2.NAME, c.COMPINSTCOUPLEID, i1.NAME, i2.NAME "
                         u"from ORV_COMPINSTCOUPLE c, ORV_COMPTYPECOUPLE tc, ORV_COMPTYPE t1, ORV_COMPTYPE t2, "
                         u"ORV_COMPINSTANCE i1, ORV_COMPINSTANCE i2 where c.COMPTYPECOUPLEID = tc.COMPTYPECOUPLEID "
                         u"and tc.COMPTYPE1ID = t1.COMPTYPEID and tc.COMPTYPE2ID = t2.COMPTYPEID "
                         u"and c.COMPINSTANCE1ID = i1.COMPINSTANCEID and c.COMPINSTANCE2ID = i2.COMPINSTANCEID "
                         u"order by tc.COMPTYPECOUPLEID");
    QTreeWidgetItem* couple = nullptr;
    int coupleId = 0;
    for (orvado::Recordset rs = couples.open(); !rs.Eof(); rs.MoveNext()) {
        // Compares the couple type's id, not the heading text, so couple types with equal names
        // stay apart.
        if (couple == nullptr || Int(rs[0].GetValue()) != coupleId) {
            coupleId = Int(rs[0].GetValue());
            couple = AddNode(nullptr, Q(rs[1].GetValue()) + QStringLiteral(" - ") + Q(rs[2].GetValue()));
        }
        node(couple, Q(rs[4].GetValue()) + kCoupleJoin + Q(rs[5].GetValue()), Int(rs[3].GetValue()),
             TCompInstInfo::kCouple);
    }
}

void TProfileCompInstDetailFRM::FillGrid() {
    // The left joins keep a profile row even when its couple or instance is null or finds no
    // match.
    SqlStatement rows(connection_,
                      u"select p.COMPINSTCOUPLEID, p.COMPINSTANCEID, i.NAME, i1.NAME, i2.NAME "
                      u"from ORV_COMPINSTPROF p "
                      u"left join ORV_COMPINSTANCE i on i.COMPINSTANCEID = p.COMPINSTANCEID "
                      u"left join ORV_COMPINSTCOUPLE c on c.COMPINSTCOUPLEID = p.COMPINSTCOUPLEID "
                      u"left join ORV_COMPINSTANCE i1 on i1.COMPINSTANCEID = c.COMPINSTANCE1ID "
                      u"left join ORV_COMPINSTANCE i2 on i2.COMPINSTANCEID = c.COMPINSTANCE2ID "
                      u"where p.PROFILEID = :profileid order by p.RANK");
    rows.setParam(u"profileid", Key);
    for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
        const int couple = Int(rs[0].GetValue());
        const int instance = Int(rs[1].GetValue());
        // As the server reads the row: the column that holds an id other than 0 tells what it is.
        const bool isInstance = instance != 0;
        // If both ids are set, the instance wins. A row with couple 12 and a null instance becomes
        // a couple line with Id 12.
        TCompInstInfo line(isInstance ? instance : couple, isInstance ? TCompInstInfo::kInstance : TCompInstInfo::kCouple);
        line.Stored = true;
        // Kept as raw values because Int would not tell a null from a 0, and StoredRow must.
        line.StoredCouple = rs[0].GetValue();
        line.StoredInstance = rs[1].GetValue();
        const QString text = isInstance ? Q(rs[2].GetValue()) : Q(rs[3].GetValue()) + kCoupleJoin + Q(rs[4].GetValue());
        PutLine({text}, &line, -1, false, false);
    }
}

bool TProfileCompInstDetailFRM::IsSelectionRefused() {
    const TCompInstInfo* chosen = NodeData(TreeView->currentItem());
    if (chosen == nullptr) {
        return true;
    }
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        const TCompInstInfo* listed = Instance(line);
        // Instance and couple ids come from different tables and may be equal, so the kind has to
        // match too.
        if (listed != nullptr && listed->Id == chosen->Id && listed->Kind == chosen->Kind) {
            return true;
        }
    }
    return false;
}

void TProfileCompInstDetailFRM::AddFromTree(QWidget* source, QTableView* grid, int column, int row) {
    const QTreeWidgetItem* node = TreeView->currentItem();
    // Needs a current node with data; IsSelectionRefused returns true for one without.
    const TCompInstInfo line(NodeData(node)->Id, NodeData(node)->Kind);
    PutLine({node->text(0)}, &line, row, false, true);
    TDetailTreeGridForm::AddFromTree(source, grid, column, row);
}

void TProfileCompInstDetailFRM::SaveInstances(int64_t profileId) {
    // Removals go first. If instance 7 was removed and then added again, a later delete would also
    // match the newly inserted row and take it away.
    for (const std::unique_ptr<TObjectInfo>& removed : RemovedLines()) {
        const auto* line = dynamic_cast<const TCompInstInfo*>(removed.get());
        // A line added and removed between two saves has no row to delete.
        if (line == nullptr || !line->Stored) {
            continue;
        }
        SqlStatement remove(connection_, u"DELETE FROM ORV_COMPINSTPROF WHERE " + StoredRow(*line));
        BindStored(remove, *line, profileId);
        remove.execute();
    }
    int rank = 0;
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        const TCompInstInfo* line = Instance(n);
        if (line == nullptr) {
            continue;
        }
        ++rank;
        if (line->Stored) {
            // A stored row changes nothing but its rank; its ids stay as read.
            SqlStatement update(connection_, u"UPDATE ORV_COMPINSTPROF SET RANK = :rank WHERE " + StoredRow(*line));
            BindStored(update, *line, profileId);
            update.setParam(u"rank", rank);
            update.execute();
            continue;
        }
        SqlStatement insert(connection_, u"INSERT INTO ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, "
                                         u"RANK) VALUES (:profile, :couple, :instance, :rank)");
        // Exactly one id column is filled and the other is null, which is how FillGrid later
        // recognises the kind.
        const bool instance = line->Kind == TCompInstInfo::kInstance;
        insert.setParam(u"profile", profileId);
        insert.setParam(u"couple", instance ? orvado::Value::Null() : orvado::Value(line->Id));
        insert.setParam(u"instance", instance ? orvado::Value(line->Id) : orvado::Value::Null());
        insert.setParam(u"rank", rank);
        insert.execute();
    }
}

void TProfileCompInstDetailFRM::AcceptSave() {
    // Every line now stands for the row written for it.
    for (int n = 1; n <= Lines().LineCount(); ++n) {
        auto* line = dynamic_cast<TCompInstInfo*>(Lines().Object(n));
        // Without this step the next save would insert the new lines a second time. Done before a
        // rollback, it would make the next save update rows that do not exist.
        if (line != nullptr && !line->Stored) {
            const bool instance = line->Kind == TCompInstInfo::kInstance;
            line->Stored = true;
            line->StoredCouple = instance ? orvado::Value::Null() : orvado::Value(line->Id);
            line->StoredInstance = instance ? orvado::Value(line->Id) : orvado::Value::Null();
        }
    }
    ClearObjects();
}
