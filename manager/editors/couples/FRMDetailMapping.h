// The base of the couple editors' mapping frames: the tree-grid frame with a second tree on the right
// of the grid (side 2), so that a line pairs a choice of each side. Side 1 is the left tree and the
// first column, side 2 the right tree and the last, whatever the direction of data.
//
//   class TCouplesFRM : public TDetailMappingFRM {
//       void FillTree() override { AddMappingNode(TreeView, nullptr, name, std::make_unique<TInfo>(...)); }
//       void FillSecondTree() override { AddMappingNode(TreeViewEx, nullptr, ...); }
//       void AddFromTree(QWidget* source, ...) override { ... NodeInfo(tree->currentItem()) ... }
//   };
//   frame->SetDataSource(&config.DSCompTypeCouple);    // COMPTYPE1ID, COMPTYPE2ID of the couple shown
//   frame->LoadDetail(typeCoupleId);
//
// - The right tree has its own "Add to Grid" button, popup entry and double-click; its nodes drop on
//   the grid like the left tree's. Lines are not dragged; empty texts never overwrite a line's.
// - Every load drops the deletions remembered since the last one.
// - MetaInfoAvailable is shared by every mapping frame of the process: the first that finds no meta
//   information for a type clears it, so that the others of the same load do not ask the server again.
// Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FRMDetailTreeGrid.h"

class DataSource;
class QLabel;
class SqlStatement;
class TCompInstanceMetaInfo;
class TServerManager;

// The line object of every mapping frame.
class TMappingInfo : public TObjectInfo {
public:
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TMappingInfo>(*this); }
};

class TDetailMappingFRM : public TDetailTreeGridForm {
    Q_OBJECT

public:
    TDetailMappingFRM(QWidget* owner, QWidget* panel, TSequenceDM* sequence = nullptr);

    static bool MetaInfoAvailable;

    void LoadDetail(int64_t key) override;
    bool IsSelectionRefused() override { return false; }
    virtual void FillSecondTree() {}
    virtual void SetDataSource(DataSource* source) { couple_ = source; }
    void ClearSecondTree();
    // Both trees filled again (the couple's types changed); the lines stay.
    void RefillTrees();

    void SetServerManager(TServerManager* server) { server_ = server; }
    // The type of side 1 or 2 of the couple shown (COMPTYPE1ID, COMPTYPE2ID); 0 when none.
    int32_t TypeId(int side) const;
    // The meta information of a type, or none (which clears MetaInfoAvailable).
    TCompInstanceMetaInfo* MetaInfo(int32_t compTypeId);

    // A node of `tree` under `parent` (top level when null) that carries `info`.
    QTreeWidgetItem* AddMappingNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text,
                                    std::unique_ptr<TObjectInfo> info);
    // The object a node carries; nullptr for none.
    TObjectInfo* NodeInfo(const QTreeWidgetItem* node) const;
    // Whether `stored`, a COUNT(*) of :ID under :OWNER, finds the row `id` of a line under `owner`;
    // false for a new line (no id yet).
    static bool IsStoredRow(SqlStatement& stored, int64_t id, int64_t owner);
    // The first node of the tree, depth first, whose caption is `text`.
    static QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& text);

    QSplitter* SplitterEx;
    QTreeWidget* TreeViewEx;
    QToolButton* AddButtonEx;
    QMenu* TreePopupEx;
    QLabel* LabelTree;
    QLabel* LabelTreeEx;

public slots:
    void TreeViewExDblClick();

protected:
    DataSource* CoupleSource() const { return couple_; }
    // Before a press or an arrow key makes another line current while `changed` holds: asks
    // "Field coupling and/or script has changed. ..."; Yes swallows the event and, once it has been
    // handled, runs `save` and makes the target line current; No runs `drop` and lets the event go.
    // True when the event is swallowed.
    bool AskBeforeLineChange(QObject* watched, QEvent* event, bool changed, const std::function<void()>& save,
                             const std::function<void()>& drop);
    // Called once the lines are shown after a load.
    virtual void LoadDone() {}

private:
    DataSource* couple_ = nullptr;
    TServerManager* server_ = nullptr;
    std::vector<std::unique_ptr<TObjectInfo>> nodeInfos_;
};
