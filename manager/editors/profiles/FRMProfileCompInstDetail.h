// The component instances and instance couples a profile runs on, in rank order, picked from a
// tree of the instances under their types and the instance couples under their type couples.
//
//   TProfileCompInstDetailFRM instances(owner, panel, connection);
//   instances.LoadDetail(profileId);
//   instances.SaveInstances(profileId);   // in the caller's transaction; throws on a failure
//   instances.AcceptSave();               // after the commit
//
// - A row holds an instance or a couple; the other column holds null or 0, both read as absent.
//   Each line keeps the row it was read from: a save renumbers or deletes exactly that row, and a
//   new line writes null in the column that does not apply.
// - Each instance and each couple is at most once in a profile; an instance and a couple of the
//   same id are two lines.
#pragma once

#include "Ado.h"
#include "FRMDetailTreeGrid.h"

class TCompInstInfo : public TObjectInfo {
public:
    static constexpr int kInstance = 0;
    static constexpr int kCouple = 1;

    TCompInstInfo(int id, int kind) : Id(id), Kind(kind) {}
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TCompInstInfo>(*this); }

    int Id;
    int Kind;
    // The row the line was read from, its two columns as stored; a new line has none.
    bool Stored = false;
    orvado::Value StoredCouple;
    orvado::Value StoredInstance;
};

class TProfileCompInstDetailFRM : public TDetailTreeGridForm {
    Q_OBJECT

public:
    TProfileCompInstDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection);

    void FillTree() override;
    void FillGrid() override;
    bool IsSelectionRefused() override;
    void AddFromTree(QWidget* source, QTableView* grid, int column, int row) override;

    void SaveInstances(int64_t profileId);
    void AcceptSave();
    const TCompInstInfo* Instance(int line) const { return dynamic_cast<TCompInstInfo*>(Lines().Object(line)); }

private:
    // The node's data: its index in nodes_.
    const TCompInstInfo* NodeData(const QTreeWidgetItem* node) const;

    orvado::Connection connection_;
    std::vector<TCompInstInfo> nodes_;
};
