#include "FRMProfileGroupDetail.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <tuple>

#include "SqlStatement.h"
#include "UNTRowValues.h"

using profilegroups::TNodeInfo;

TProfileGroupDetailFRM::TProfileGroupDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection)
    : TDetailTreeGridForm(owner, panel),
      connection_(std::move(connection)),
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

const TNodeInfo* TProfileGroupDetailFRM::NodeData(const QTreeWidgetItem* node) const {
    if (node == nullptr || !node->data(0, Qt::UserRole).isValid()) {
        return nullptr;
    }
    const size_t index = node->data(0, Qt::UserRole).toUInt();
    return index < nodes_.size() ? &nodes_[index] : nullptr;
}

void TProfileGroupDetailFRM::FillTree() {
    nodes_.clear();
    memberGroups_.clear();
    const auto node = [this](QTreeWidgetItem* parent, TNodeInfo data) {
        const QString name = data.Name;
        const bool group = data.IsGroup();
        nodes_.push_back(std::move(data));
        QTreeWidgetItem* item = AddNode(parent, name, static_cast<int>(nodes_.size() - 1));
        item->setIcon(0, group ? groupIcon_ : profileIcon_);
        return item;
    };
    SqlStatement profiles(connection_, u"select PROFILEID, NAME from ORV_PROFILE order by NAME");
    for (orvado::Recordset rs = profiles.open(); !rs.Eof(); rs.MoveNext()) {
        node(nullptr, TNodeInfo(0, RowInt(rs[0].GetValue(), 0), RowText(rs[1].GetValue())));
    }
    // All members at once, in place of a query per group.
    struct Membership {
        int rank, member;
        TNodeInfo info;
    };
    std::map<int, std::vector<Membership>> members;
    SqlStatement memberProfiles(connection_, u"select m.PROFGROUPID, p.PROFILEID, p.NAME, m.RANK "
                                             u"from ORV_PROFGROUPMEMBR m, ORV_PROFILE p "
                                             u"where m.MEMBRPROFILEID = p.PROFILEID order by m.RANK");
    for (orvado::Recordset rs = memberProfiles.open(); !rs.Eof(); rs.MoveNext()) {
        members[RowInt(rs[0].GetValue(), 0)].push_back(
            {RowInt(rs[3].GetValue(), 0), 0, TNodeInfo(0, RowInt(rs[1].GetValue(), 0), RowText(rs[2].GetValue()))});
    }
    SqlStatement memberGroups(connection_, u"select m.PROFGROUPID, g.PROFGROUPID, g.NAME, m.RANK "
                                           u"from ORV_PROFGROUP g, ORV_PROFGROUPMEMBR m "
                                           u"where m.MEMBRPROFGROUPID = g.PROFGROUPID order by m.RANK");
    for (orvado::Recordset rs = memberGroups.open(); !rs.Eof(); rs.MoveNext()) {
        const int owner = RowInt(rs[0].GetValue(), 0);
        const int member = RowInt(rs[1].GetValue(), 0);
        memberGroups_[owner].insert(member);
        members[owner].push_back({RowInt(rs[3].GetValue(), 0), 1, TNodeInfo(member, 0, RowText(rs[2].GetValue()))});
    }
    SqlStatement groups(connection_, u"select PROFGROUPID, NAME from ORV_PROFGROUP order by NAME");
    for (orvado::Recordset rs = groups.open(); !rs.Eof(); rs.MoveNext()) {
        const int id = RowInt(rs[0].GetValue(), 0);
        QTreeWidgetItem* group = node(nullptr, TNodeInfo(id, 0, RowText(rs[1].GetValue())));
        // Its member profiles first, then its member groups, each in rank order.
        std::vector<Membership>& list = members[id];
        std::stable_sort(list.begin(), list.end(), [](const Membership& a, const Membership& b) {
            return std::tie(a.member, a.rank) < std::tie(b.member, b.rank);
        });
        for (const Membership& m : list) {
            node(group, m.info);
        }
    }
}

void TProfileGroupDetailFRM::FillGrid() {
    struct Row {
        int rank, kind, member;
        TNodeInfo info;
    };
    std::vector<Row> rows;
    SqlStatement memberRows(connection_,
                            u"select m.RANK, m.MEMBRPROFILEID, m.MEMBRPROFGROUPID, p.NAME, g.NAME "
                            u"from ORV_PROFGROUPMEMBR m "
                            u"left join ORV_PROFILE p on p.PROFILEID = m.MEMBRPROFILEID "
                            u"left join ORV_PROFGROUP g on g.PROFGROUPID = m.MEMBRPROFGROUPID "
                            u"where m.PROFGROUPID = :profgroupid");
    memberRows.setParam(u"profgroupid", Key);
    for (orvado::Recordset rs = memberRows.open(); !rs.Eof(); rs.MoveNext()) {
        const int profile = RowInt(rs[1].GetValue(), 0);
        const int group = RowInt(rs[2].GetValue(), 0);
        const int rank = RowInt(rs[0].GetValue(), 0);
        if (profile > 0 && !rs[3].GetValue().IsNull()) {
            rows.push_back({rank, 0, profile, TNodeInfo(0, profile, RowText(rs[3].GetValue()))});
        } else if (group > 0 && !rs[4].GetValue().IsNull()) {
            rows.push_back({rank, 1, group, TNodeInfo(group, 0, RowText(rs[4].GetValue()))});
        }
    }
    // Members of one rank all show: profiles before groups, then by id.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.rank, a.kind, a.member) < std::tie(b.rank, b.kind, b.member);
    });
    for (const Row& row : rows) {
        PutLine({row.info.Name}, &row.info, -1, false, false);
    }
}

bool TProfileGroupDetailFRM::ContainsEdited(int group) const {
    std::set<int> seen;
    std::vector<int> open{group};
    while (!open.empty()) {
        const int next = open.back();
        open.pop_back();
        if (next == Key) {
            return true;
        }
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
    const TNodeInfo member = *NodeData(TreeView->currentItem());
    PutLine({member.Name}, &member, row, false, true);
    TDetailTreeGridForm::AddFromTree(source, grid, column, row);
}

void TProfileGroupDetailFRM::StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) {
    const TNodeInfo* member = Member(line);
    if (member == nullptr) {
        TDetailTreeGridForm::StringGridDrawCell(painter, rect, line, column);
        return;
    }
    const bool current = line == CurrentLine();
    painter.fillRect(rect, palette().color(current ? QPalette::Highlight : QPalette::Window));
    painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::WindowText));
    const int side = std::min(16, rect.height() - 4);
    (member->IsGroup() ? groupIcon_ : profileIcon_).paint(&painter, QRect(rect.left() + 2, rect.top() + 2, side, side));
    const QRect text = rect.adjusted(20, 0, -3, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(member->Name, Qt::ElideRight, text.width()));
}

void TProfileGroupDetailFRM::SaveMembers(int64_t groupId) {
    SqlStatement(connection_, u"Delete FROM ORV_PROFGROUPMEMBR WHERE PROFGROUPID = " +
                                  QString::number(groupId).toStdU16String())
        .execute();
    int rank = 0;
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        const TNodeInfo* member = Member(line);
        if (member == nullptr) {
            continue;
        }
        SqlStatement insert(connection_, u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, "
                                         u"MEMBRPROFILEID, RANK) values (:group, :memberGroup, :memberProfile, :rank)");
        insert.setParam(u"group", groupId);
        insert.setParam(u"memberGroup", member->GroupId > 0 ? orvado::Value(member->GroupId) : orvado::Value::Null());
        insert.setParam(u"memberProfile",
                        member->ProfileId > 0 ? orvado::Value(member->ProfileId) : orvado::Value::Null());
        insert.setParam(u"rank", ++rank);
        insert.execute();
    }
}

void TProfileGroupDetailFRM::AcceptSave() {
    ClearObjects();
    ClearTree();
    FillTree();
    SortTree(TreeView);
}
