// The actions of one profile as the server runs them, in rank order: services of a component type,
// script actions and data transfers of class couples. The tree offers every script and class couple;
// a panel below the grid edits the options of the current line.
//
//   TProfileActionDetailFRM actions(owner, panel, connection, &sequence);
//   actions.LoadDetail(profileId);
//   ... the user edits ...
//   RepositoryTransaction save(connection);
//   actions.SaveActions(profileId);     // throws on a failure: the caller's transaction rolls back
//   save.commit();
//
// - A component type under "Service" lists its services when first expanded, as the server reads
//   them from the type's model instance; a type without one lists none.
// - Option values are kept as read: all four delete types (0 to 3) and match types (0 to 3) are drawn
//   and offered; a null DEFAULTVALUE is written back null, a null dependency null.
// - Saving rewrites the profile's action rows; kept actions keep their ACTIONID, and the service
//   parameters of a removed service action go with it.
// - TypesChanged: an option of some line changed since the last load or save (the Delete key, the
//   option panel); toggling Active and restoring defaults mark the profile modified only.
// - Hints: the pointer resting 500 ms on an action's name shows 2191 beside it.
// - "Column Selector" shows or hides the kind and option columns. Its four choices and the five of
//   "Fields To Restore" are kept under FormDisposition ("Profile.Show...", "Profile.Restore..."): at
//   a first start only the name and the active symbol show, and only "Enabled" is restored.
// Window thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Ado.h"
#include "FRMDetailTreeGrid.h"
#include "SqlStatement.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeWidgetItem;
class TServerManager;

// The line object of the action grid and the data of an addable tree node.
class TActionInfo : public TObjectInfo {
public:
    static constexpr int kService = 0;
    static constexpr int kScript = 1;
    static constexpr int kDataTransfer = 2;

    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TActionInfo>(*this); }
    void Assign(const TActionInfo& other) { *this = other; }

    int MainId = -1;
    int Id = 0;
    int Kind = kScript;
    int RunType = 1;
    int DeleteType = -1;
    int MatchType = -1;
    int Dep1 = -1;
    int Dep2 = -1;
    int Active = 1;
    int DefaultValue = 0;
    bool DefaultValueNull = false;  // read as null: written back null
};

// A component type under "Service" in the tree.
class TCompTypeInfo : public TObjectInfo {
public:
    TCompTypeInfo(int id, QString name) : TypeId(id), TypeName(std::move(name)) {}
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TCompTypeInfo>(*this); }
    int TypeId;
    QString TypeName;
};

class TProfileActionDetailFRM : public TDetailTreeGridForm {
    Q_OBJECT

public:
    // Grid columns.
    static constexpr int ColKind = 0, ColName = 1, ColRunMode = 2, ColDelete = 3, ColMatch = 4, ColActive = 5;
    // The profile's actions in rank order (parameter profileid), as the grid reads them.
    static const char16_t kActionQuery[];

    TProfileActionDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection, TSequenceDM* sequence);

    void FillTree() override;
    void FillGrid() override;
    bool IsSelectionRefused() override;
    void AddFromTree(QWidget* source, QTableView* grid, int column, int row) override;
    void DeleteLine() override;
    void GridMouseDown(const QPoint& position) override;
    void LoadDetail(int64_t key) override;
    // The server that lists a component type's services (none: the types show none).
    void SetServerManager(TServerManager* server) { server_ = server; }
    // A component type's services, loaded at its first expansion from its model instance.
    void TreeViewExpanding(QTreeWidgetItem* node);

    // Rewrites the profile's action rows from the grid, inside one transaction (joining the caller's).
    void SaveActions(int64_t profileId);
    // After the caller's commit: new lines take the ids written, TypesChanged and the removed lines clear.
    void AcceptSave();
    void ShowLineOptions();
    void MarkTypesChanged();
    void ToggleActive();
    void RestoreLine(int line);
    void RestoreAll();
    void SetAllActive(int active);
    TActionInfo* Action(int line) const { return dynamic_cast<TActionInfo*>(Lines().Object(line)); }
    // The text column `column` draws for a line (empty where nothing is drawn).
    static QString OptionText(const TActionInfo& action, int column);

    bool TypesChanged = false;
    bool ShowingLine = false;
    // The check marks of "Fields To Restore".
    bool RestoreTransferType = false, RestoreDeleteType = false, RestoreMatchType = false,
         RestoreRunType = false, RestoreEnabledType = true;

    QStackedWidget* PageControlRunType;
    QWidget* TabSheetService;
    QWidget* TabSheetScript;
    QWidget* TabSheetDataTransfer;
    QButtonGroup* rdoGrpRunModeService;
    QButtonGroup* rdoGrpRunModeScript;
    QButtonGroup* rdoGrpTransferMode;
    QButtonGroup* rdoGrpDeleteType;
    QButtonGroup* rdoGrpMatchType;
    QComboBox* DBLookupComboBoxDepService;
    QComboBox* DBLookupComboBoxDep1Script;
    QComboBox* DBLookupComboBoxDep2Script;
    QToolButton* sbtnColSel;
    QMenu* pmnColSelector;
    QTimer* HintTimer;
    QLabel* HintWindow;

    void HideHint();
    // Shows or hides a column; a shown one takes its stored width, else 100.
    void ShowColumn(int column, bool show);

protected:
    void FormShow() override;
    void FormClose() override;
    void StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QButtonGroup* RadioGroup(QWidget* page, const QString& title, const QStringList& items);
    QComboBox* Lookup();
    void FillLookups();
    void SetLookup(QComboBox* box, int key);
    void FlipActive(TActionInfo& action);
    void OptionChosen(const std::function<void(TActionInfo&)>& change);
    // The symbol of column 5's zone, from the cell's left edge.
    static QRect ActiveSymbol(const QRect& cell);

    void GridMouseMove(const QPoint& position);
    void HintTimerTimer();
    bool OverName(const QPoint& position) const;

    orvado::Connection connection_;
    // Prepared once: every profile shown runs them again.
    SqlStatement actionRows_;
    SqlStatement scriptRows_;
    SqlStatement coupleRows_;
    SqlStatement typeRows_;
    std::vector<std::pair<int, QString>> types_;  // the component types by name, as the lookups and the tree show them
    TServerManager* server_ = nullptr;
    std::vector<std::pair<QString, QAction*>> settings_;  // the nine check entries by value name
    bool settingsRead_ = false;
    QPoint hintPoint_;
    QTreeWidgetItem* serviceRoot_ = nullptr;
    std::vector<std::unique_ptr<TObjectInfo>> nodes_;  // the tree nodes' data, by the index they carry
    std::vector<int> written_;                          // SaveActions' ids, by line
};
