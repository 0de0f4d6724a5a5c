/*
 * Edits the ordered members of a profile group, picked from a tree of profiles and groups.
 * FillTree reads the rows into nodes_, and a tree node carries just its index there. Members of a
 * group wait in members_ until FillBranch makes them nodes, while memberGroups_ keeps the links
 * between groups for the test that refuses a group holding itself. SaveMembers replaces the stored
 * rows with the grid's lines, and AcceptSave then refills the tree.
 */
#include "FRMProfileGroupDetail.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "SqlStatement.h"
#include "UNTRowValues.h"

using profilegroups::TNodeInfo;

// connection_ has to stay declared ahead of the statements: members are initialised in declaration
// order, and the statements are built from connection_ because the parameter has been moved from.
TProfileGroupDetailFRM::TProfileGroupDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection)
    : TDetailTreeGridForm(owner, panel),
      connection_(std::move(connection)),
      profileRows_(connection_, u"select PROFILEID, NAME from ORV_PROFILE order by NAME"),
      groupRows_(connection_, u"select PROFGROUPID, NAME from ORV_PROFGROUP order by NAME"),
      memberRows_(connection_, u"select PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK "
                               u"from ORV_PROFGROUPMEMBR order by PROFGROUPID, RANK"),
      membersOfKey_(connection_, u"select m.RANK, m.MEMBRPROFILEID, m.MEMBRPROFGROUPID, p.NAME, g.NAME "
                                 u"from ORV_PROFGROUPMEMBR m "
                                 u"left join ORV_PROFILE p on p.PROFILEID = m.MEMBRPROFILEID "
                                 u"left join ORV_PROFGROUP g on g.PROFGROUPID = m.MEMBRPROFGROUPID "
                                 u"where m.PROFGROUPID = :profgroupid"),
      // Made once: the style reads an icon's images anew at each request.
      profileIcon_(style()->standardIcon(QStyle::SP_FileIcon)),
      groupIcon_(style()->standardIcon(QStyle::SP_DirIcon)) {
    setObjectName(QStringLiteral("ProfileGroupDetailFRM"));
    SelectNextAfterAdd = true;
    SetColumnTitles({QStringLiteral("Current Groups")});
    StringGrid->horizontalHeader()->setDefaultSectionSize(400);
    StringGrid->horizontalHeader()->setStretchLastSection(true);
    FormCreate();
}

// The result points into nodes_ and lasts only until the next AddTreeNode or FillTree, as a
// growing vector may move its elements. A node without an index, or with one past the end, gives
// nullptr.
const TNodeInfo* TProfileGroupDetailFRM::NodeData(const QTreeWidgetItem* node) const {
    if (node == nullptr || !node->data(0, Qt::UserRole).isValid()) {
        return nullptr;
    }
    const size_t index = node->data(0, Qt::UserRole).toUInt();
    return index < nodes_.size() ? &nodes_[index] : nullptr;
}

void TProfileGroupDetailFRM::FillTree() {
    // Indexes start again at 0, so nodes of an earlier fill would now point at the wrong data.
    nodes_.clear();
    memberGroups_.clear();
    members_.clear();
    // The top-level nodes are made outside the tree and go in at once: a shown tree announces each
    // node it takes to its views.
    QTreeWidgetItem outside;
    // Three statements in all: the member rows are named from the profiles and groups read first.
    std::unordered_map<int, QString> profileNames;
    for (orvado::Recordset rs = profileRows_.open(); !rs.Eof(); rs.MoveNext()) {
        const int id = RowInt(rs[0].GetValue(), 0);
        const QString& name = profileNames[id] = RowText(rs[1].GetValue());
        AddTreeNode(&outside, TNodeInfo(0, id, name));
    }
    // Keeps each group's node beside its id, because the member rows that decide on its expansion
    // sign are read only later.
    std::vector<std::pair<int, QTreeWidgetItem*>> groupNodes;
    std::unordered_map<int, QString> groupNames;
    for (orvado::Recordset rs = groupRows_.open(); !rs.Eof(); rs.MoveNext()) {
        const int id = RowInt(rs[0].GetValue(), 0);
        const QString& name = groupNames[id] = RowText(rs[1].GetValue());
        groupNodes.emplace_back(id, AddTreeNode(&outside, TNodeInfo(id, 0, name)));
    }
    struct Membership {
        int kind, rank, member;
        TNodeInfo info;
    };
    std::unordered_map<int, std::vector<Membership>> members;
    for (orvado::Recordset rs = memberRows_.open(); !rs.Eof(); rs.MoveNext()) {
        const int owner = RowInt(rs[0].GetValue(), 0);
        const int group = RowInt(rs[1].GetValue(), 0);
        const int profile = RowInt(rs[2].GetValue(), 0);
        const int rank = RowInt(rs[3].GetValue(), 0);
        // A row that names no existing member shows nothing, as a join would drop it.
        if (const auto named = profileNames.find(profile); profile > 0 && named != profileNames.end()) {
            members[owner].push_back({0, rank, profile, TNodeInfo(0, profile, named->second)});
        }
        if (const auto named = groupNames.find(group); group > 0 && named != groupNames.end()) {
            // These are the stored links. Unsaved lines of the edited group need not be here,
            // since the walk in ContainsEdited ends as soon as it reaches that group.
            memberGroups_[owner].insert(group);
            members[owner].push_back({1, rank, group, TNodeInfo(group, 0, named->second)});
        }
    }
    // A group's members are made at its first expansion: most of them are never looked at.
    for (const auto& [id, group] : groupNodes) {
        // A group without member rows gets an empty list here and is skipped, so it shows no
        // expansion sign.
        std::vector<Membership>& list = members[id];
        if (list.empty()) {
            continue;
        }
        // Its member profiles first, then its member groups, each in rank order.
        std::sort(list.begin(), list.end(), [](const Membership& a, const Membership& b) {
            return std::tie(a.kind, a.rank, a.member) < std::tie(b.kind, b.rank, b.member);
        });
        std::vector<TNodeInfo>& shown = members_[id];
        for (Membership& m : list) {
            shown.push_back(std::move(m.info));
        }
        // The node has no children yet, and without this policy Qt would show nothing to expand,
        // so FillBranch would not get its turn.
        group->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // takeChildren hands the nodes over; any left under the local item would be deleted with it on
    // return.
    TreeView->addTopLevelItems(outside.takeChildren());
}

QTreeWidgetItem* TProfileGroupDetailFRM::AddTreeNode(QTreeWidgetItem* parent, TNodeInfo data) {
    // Name and kind are read before the move, which may leave data.Name empty.
    const QString name = data.Name;
    const bool group = data.IsGroup();
    nodes_.push_back(std::move(data));
    return AddNode(parent, name, static_cast<int>(nodes_.size() - 1), group ? &groupIcon_ : &profileIcon_);
}

// Only top-level groups are filled, so the tree stays two levels deep and groups that hold each
// other cannot unroll without end. The child count keeps a second expansion from adding the
// members twice.
void TProfileGroupDetailFRM::FillBranch(QTreeWidgetItem* node) {
    const TNodeInfo* data = NodeData(node);
    if (data == nullptr || !data->IsGroup() || node->parent() != nullptr || node->childCount() > 0) {
        return;
    }
    const auto members = members_.find(data->GroupId);
    if (members == members_.end()) {
        return;
    }
    // From the first AddTreeNode on, data may dangle because nodes_ grows. The loop reads members_
    // alone, which AddTreeNode does not touch.
    for (const TNodeInfo& member : members->second) {
        AddTreeNode(node, member);
    }
    SortBranch(node);
}

void TProfileGroupDetailFRM::FillGrid() {
    struct Row {
        int rank, kind, member;
        TNodeInfo info;
    };
    std::vector<Row> rows;
    membersOfKey_.setParam(u"profgroupid", Key);
    for (orvado::Recordset rs = membersOfKey_.open(); !rs.Eof(); rs.MoveNext()) {
        const int profile = RowInt(rs[1].GetValue(), 0);
        const int group = RowInt(rs[2].GetValue(), 0);
        const int rank = RowInt(rs[0].GetValue(), 0);
        // The left joins leave the name null where the member's own row is missing. Such a member
        // gets no line, and as SaveMembers writes only lines, its row is gone after the next save.
        if (profile > 0 && !rs[3].GetValue().IsNull()) {
            rows.push_back({rank, 0, profile, TNodeInfo(0, profile, RowText(rs[3].GetValue()))});
        } else if (group > 0 && !rs[4].GetValue().IsNull()) {
            rows.push_back({rank, 1, group, TNodeInfo(group, 0, RowText(rs[4].GetValue()))});
        }
    }
    // Members of one rank all show: profiles before groups, then by id.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // For example, profile 9 and group 4 at rank 2 and group 7 at rank 1 come out as group 7,
        // profile 9, group 4.
        return std::tie(a.rank, a.kind, a.member) < std::tie(b.rank, b.kind, b.member);
    });
    for (const Row& row : rows) {
        PutLine({row.info.Name}, &row.info, -1, false, false);
    }
}

// Walks down the stored links with a stack instead of recursion. With Key 5, where 2 holds 3 and 3
// holds 5, the stack goes from 2 to 3 to 5 and the answer is true. The start is tested too, so the
// edited group itself is refused.
bool TProfileGroupDetailFRM::ContainsEdited(int group) const {
    std::set<int> seen;
    std::vector<int> open{group};
    while (!open.empty()) {
        const int next = open.back();
        open.pop_back();
        if (next == Key) {
            return true;
        }
        // A group reached by two paths, or by a loop in the stored rows, is followed once; without
        // this a loop would never end.
        if (!seen.insert(next).second) {
            continue;
        }
        if (const auto held = memberGroups_.find(next); held != memberGroups_.end()) {
            open.insert(open.end(), held->second.begin(), held->second.end());
        }
    }
    return false;
}

bool TProfileGroupDetailFRM::IsSelectionRefused() {
    const TNodeInfo* chosen = NodeData(TreeView->currentItem());
    return chosen == nullptr || (chosen->IsGroup() && ContainsEdited(chosen->GroupId));
}

void TProfileGroupDetailFRM::AddFromTree(QWidget* source, QTableView* grid, int column, int row) {
    // Depends on IsSelectionRefused having turned down a node without data, since the pointer is
    // not tested here. The copy keeps the member independent of nodes_.
    const TNodeInfo member = *NodeData(TreeView->currentItem());
    PutLine({member.Name}, &member, row, false, true);
    TDetailTreeGridForm::AddFromTree(source, grid, column, row);
}

void TProfileGroupDetailFRM::StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) {
    const TNodeInfo* member = Member(line);
    // A line without a member has neither icon nor name here, so the base draws it.
    if (member == nullptr) {
        TDetailTreeGridForm::StringGridDrawCell(painter, rect, line, column);
        return;
    }
    const bool current = line == CurrentLine();
    painter.fillRect(rect, palette().color(current ? QPalette::Highlight : QPalette::Window));
    painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::WindowText));
    // The icon is at most 16 pixels and leaves 2 above and below: a row 18 high gives 14, one 30
    // high gives 16. The text starts at 20, clear of the widest icon.
    const int side = std::min(16, rect.height() - 4);
    (member->IsGroup() ? groupIcon_ : profileIcon_).paint(&painter, QRect(rect.left() + 2, rect.top() + 2, side, side));
    const QRect text = rect.adjusted(20, 0, -3, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(member->Name, Qt::ElideRight, text.width()));
}

void TProfileGroupDetailFRM::SaveMembers(int64_t groupId) {
    // All rows go first and are written anew, so order, removals and additions need no comparison.
    // Between the two steps the group has no members, which is why the caller's transaction must
    // span both.
    SqlStatement(connection_, u"Delete FROM ORV_PROFGROUPMEMBR WHERE PROFGROUPID = " +
                                  QString::number(groupId).toStdU16String())
        .execute();
    SqlStatement insert(connection_, u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, "
                                     u"MEMBRPROFILEID, RANK) values (:group, :memberGroup, :memberProfile, :rank)");
    // Counts members and not lines: a member, an empty line and another member get ranks 1 and 2,
    // without a gap.
    int rank = 0;
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        const TNodeInfo* member = Member(line);
        if (member == nullptr) {
            continue;
        }
        insert.setParam(u"group", groupId);
        // A member carries 0 for the id that does not apply, and that column is stored as null.
        insert.setParam(u"memberGroup", member->GroupId > 0 ? orvado::Value(member->GroupId) : orvado::Value::Null());
        insert.setParam(u"memberProfile",
                        member->ProfileId > 0 ? orvado::Value(member->ProfileId) : orvado::Value::Null());
        insert.setParam(u"rank", ++rank);
        insert.execute();
    }
}

void TProfileGroupDetailFRM::AcceptSave() {
    ClearObjects();
    // The refill also renews memberGroups_, so the next refusal test knows the links just saved.
    RefillTree();
}
