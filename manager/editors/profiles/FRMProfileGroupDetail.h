// The members of a profile group, in the order the server runs them: profiles and groups picked from
// a tree of every profile and every group with its members.
//
//   TProfileGroupDetailFRM members(owner, panel, connection);
//   members.LoadDetail(groupId);
//   members.SaveMembers(groupId);    // in the caller's transaction; ranks 1, 2, ... in grid order
//
// - Every member row is a line, also members that share a RANK (in rank order, profiles before
//   groups, then by id).
// - The group itself, and a group that holds it directly or through nested groups, is refused: a
//   group that holds itself could never run.
// - The tree reads its rows with three statements; a group's members become its nodes at its first
//   expansion (or when adding walks on into it).
#pragma once

#include <QIcon>

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "Ado.h"
#include "FRMDetailTreeGrid.h"
#include "SqlStatement.h"

// The data of a tree node and of a member line (a namespace of its own: other windows have a
// TNodeInfo of their own).
namespace profilegroups {

class TNodeInfo : public TObjectInfo {
public:
    TNodeInfo(int groupId, int profileId, QString name) : GroupId(groupId), ProfileId(profileId), Name(std::move(name)) {}
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TNodeInfo>(*this); }
    void Assign(const TNodeInfo& other) { *this = other; }
    bool IsGroup() const { return GroupId > 0; }

    int GroupId;
    int ProfileId;
    QString Name;
};

}  // namespace profilegroups

class TProfileGroupDetailFRM : public TDetailTreeGridForm {
    Q_OBJECT

public:
    using TNodeInfo = profilegroups::TNodeInfo;

    TProfileGroupDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection);

    void FillTree() override;
    // A group's members, made at its first expansion.
    void FillBranch(QTreeWidgetItem* node) override;
    void FillGrid() override;
    bool IsSelectionRefused() override;
    void AddFromTree(QWidget* source, QTableView* grid, int column, int row) override;
    void SaveMembers(int64_t groupId);
    // After the commit: the tree shows the new membership.
    void AcceptSave();
    const TNodeInfo* Member(int line) const { return dynamic_cast<TNodeInfo*>(Lines().Object(line)); }

protected:
    void StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) override;

private:
    const TNodeInfo* NodeData(const QTreeWidgetItem* node) const;
    QTreeWidgetItem* AddTreeNode(QTreeWidgetItem* parent, TNodeInfo data);
    // Whether `group` is the group edited or holds it, directly or through nested groups.
    bool ContainsEdited(int group) const;

    orvado::Connection connection_;
    // Prepared once: each load runs them again.
    SqlStatement profileRows_;
    SqlStatement groupRows_;
    SqlStatement memberRows_;
    SqlStatement membersOfKey_;
    QIcon profileIcon_;
    QIcon groupIcon_;
    std::vector<TNodeInfo> nodes_;
    std::map<int, std::set<int>> memberGroups_;             // group -> the groups it holds
    std::unordered_map<int, std::vector<TNodeInfo>> members_;  // group -> its members as its branch shows them
};
