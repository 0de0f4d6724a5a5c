// The configurator: the repository's configuration in a navigation tree, the frame of the
// selected node beside it, and the commands New, Duplicate, Delete, Save, Cancel and Refresh.
//
//   TConfigMainFRM configurator(connection, ProviderKind::SQLite, u"Local"_s, sequence, accessLevel,
//                               main.ServerManager());     // the judge of scripts; none passes them all
//   if (configurator.Opened()) configurator.show();           // refused (box 2193) without full rights
//
// - The tree: "Component Types", "Component Type Couples", "Profiles", "Profile Groups",
//   "Parameters" (with "System Parameters", "User Parameters" and "All Properties"), "Global
//   Scripts" and "Specific Scripts", each level sorted by caption without regard to case; objects
//   the user's filters hide get no node, and their list node shows the filter image.
// - Before the selection changes (mouse, keys, SelectNode) and before the window closes, unsaved
//   edits are offered for saving (2059, Yes/No/Cancel); Cancel keeps node, frame and edits.
// - The commands' buttons, menu entries and shortcuts follow one enable rule; every save or delete
//   that wrote adds one to SCHEMA_VERSION, so that a running server reloads.
// - Size, place, splitter, expanded nodes and the last location are kept under FormDisposition.
// Window thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "Ado.h"
#include "FRMDetailMaster.h"
#include "FRMMaster.h"
#include "ORVManagerDialect.h"

class QAction;
class QLabel;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidgetItem;
class TConfigDM;
class TConfigNode;
class TConfigTree;
class TSequenceDM;
class TServerManager;
class TServerScriptCheck;

class TConfigMainFRM : public TMasterForm, public TDetailHost {
    Q_OBJECT

public:
    static constexpr int kMinWidth = 800;
    static constexpr int kMinHeight = 600;

    TConfigMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName,
                   TSequenceDM& sequence, int32_t accessLevel, TServerManager* server = nullptr,
                   QWidget* parent = nullptr);
    ~TConfigMainFRM() override;

    // False when the user may not configure (the box has been shown): the window is not to be shown.
    bool Opened() const { return opened_; }
    TConfigDM& Config() const { return *config_; }

    void FillTree();
    void SelectNode(int kind, int64_t id);
    bool SaveAll();
    void CancelAll();
    bool CanLeave();
    void UpdateToolState(bool modified);

    void New();
    void Duplicate();
    void Delete();
    void Refresh();

    void LoadLayout();
    void SaveLayout();
    void RestoreLastLocation();

    TDetailMasterFRM* DockedFrame() const { return frame_; }

    // TDetailHost
    void RebuildTree() override;
    void ClearMetaInformation() override;
    TServerManager* ServerManager() const override { return server_; }
    void SetSelectedCaption(const QString& caption) override;
    void DeleteSelectedNode() override;
    void NewRecord() override { New(); }
    // The server's check of a script (an empty text and a manager without server pass); a rejection
    // opens a "Script Error" window of this window's, and a server that fails to answer a box.
    bool ValidateScript(const QString& text, const QString& fileName) override;
    bool ScriptError() const;

    QToolBar* MenuToolBar;
    QToolBar* MainToolbar;
    QAction* ActionNew;
    QAction* ActionDuplicate;
    QAction* ActionDelete;
    QAction* ActionSave;
    QAction* ActionUndo;
    QAction* ActionRefresh;
    QAction* ActionExit;
    QAction* ActionHelp;
    QSplitter* RzSplitterMain;
    TConfigTree* TreeViewMain;
    QLabel* PanelTitle;
    QWidget* PanelMain;
    QLabel* LabelLegend;
    QStatusBar* StatusBar;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowNode(TConfigNode* node);
    void ShowListNode(TConfigNode* node);
    void DockFrame(int kind, bool list);
    void CloseFrame();
    void NodeChanged(QTreeWidgetItem* current);
    void AddNodes(TConfigNode* list, Dataset& rows, int kind, int32_t filterKind, const char16_t* key);
    struct InstanceRow;
    void FillTypes(TConfigNode* list, int typeKind, int instanceKind, const std::vector<InstanceRow>& instances);
    void FillCouples(TConfigNode* list, int coupleKind, int instanceCoupleKind);
    void RaiseSchemaVersion();
    // The tree's width at a first opening.
    int FirstTreeWidth() const;
    Dataset* ListDataset(int kind) const;

    orvado::Connection connection_;
    TSequenceDM& sequence_;
    TServerManager* server_;
    std::unique_ptr<TServerScriptCheck> scriptCheck_;
    std::unique_ptr<TConfigDM> config_;
    QPointer<TDetailMasterFRM> frame_;
    int lastObjectKind_ = -1;
    QString lastPath_;
    bool opened_ = false;
    bool filling_ = false;
    bool closing_ = false;
    bool selectFirstChild_ = false;
    bool refreshing_ = false;
    bool modified_ = false;
    bool locationRestored_ = false;
};
