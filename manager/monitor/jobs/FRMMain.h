// The main window: its start on the repository the login opened, and, later, the job monitor.
//
//   TMainFRM main(login.Connection(), login.Kind(), login.ConnectionName(), login.SequenceDM());
//   switch (main.Start()) {
//       case TMainFRM::StartResult::Started: main.SetAccessLevel(login.AccessLevel()); ... break;
//       case TMainFRM::StartResult::NotStarted: ...   // the login window comes back
//       case TMainFRM::StartResult::Fatal: ...        // the manager ends with exit code 1
//   }
//
// Start, with the hourglass, letting paint events through between its steps (the splash runs):
// 1. the caption "iVorn Flowline Junctura", with " - " and the connection's name unless that is empty
//    or "Default Connection" (any case); the parameter module;
// 2. the repository's version, system parameter 3, must be "2.3.0", else error box 2095 with the
//    version found and the one expected (CheckVersions reuses the result);
// 3. ConnectServer (below): not started when it fails, Fatal when Init fails;
// 4. the default script language, system parameter 4: absent, box 2039 and Fatal; its row of
//    ORV_SCRIPTLANGUAGE is added when missing (NAME 2071 "VB Script", DEFAULTLANGUAGE 1);
// 5. EnsureSchemaParams.
// A database error on the way shows box "Error" with 2063 and its reason: not started.
// Closing the window emits Closed.
//
// ConnectServer: the initialisation string of the login values (UNTInitString.h); the server manager
// on the host of system parameter 1 (SERVERNAME_REMOTE, none: this machine) with the manager's own
// arguments; without a server the window starts all the same (no runs, no meta information).
// CheckVersions: the server's GetInternalVersion must be 0 (else box 2092 with 2093 and 2094), and the
// repository's version must have passed; each failure has had its box. Then, with the hourglass: Init
// (its failure shows the server's text and ends the manager with exit code 1), whether the server runs
// a profile on this repository (the running state), and, when it does not, ResetStaleJobs.
// ResetStaleJobs marks the jobs left executing (JOBEXECSTATUS 0) as cancelled with status error,
// unless a server that the user's instance manager lists runs on this repository.
// A broken server connection anywhere shows box 2187 and ends the manager with exit code 4.
//
// When the window is first shown, TimerShow (1 ms) opens the configurator on system parameter 1
// (node kind 11, its SYSPARAMID, -1 when it has none) when the remote host could not be reached, so
// that the user can correct the name (ShowConfigurator, or the opener that SetConfiguratorOpener
// installed in its place).
//
// The running state (a profile runs on this repository) and the busy flag (a run started here goes
// on) are kept for the window's entries and buttons; RunningStateChanged tells of each change.
// OpenServerExecution (true from the window's own start command) makes, fills or refills and shows
// the execution dialog, or gives none: without a server; while running, after StopExecution (from
// the start command) or box 2096 (from an editor). With the switch PURGE, at its first opening in a
// run only: a user of access level 1 is asked 2007 ("Confirm?") whatever AskOnPurge says, and Yes
// deletes the whole job log in one transaction, logged in ORVMANAGER.LOG, when no profile runs on
// this repository; other levels get box 2193. ShowServerOutput shows the output window and watches a
// run that goes on. StopExecution asks 2085 and, on Yes, aborts the server's run.
#pragma once

#include <QString>

#include <QPointer>
#include <QStringList>

#include <array>
#include <map>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Ado.h"
#include "Dataset.h"
#include "FRMMaster.h"
#include "ORVManagerDialect.h"
#include "ORVServerLib.h"
#include "UNTJobLogQuery.h"
#include "UNTJobLogReader.h"
#include "UNTRecordCountThread.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;
class TConfigMainFRM;
class TORVColumnChooserDialog;
class TJobLogDetails;
class TJobLogGridPanel;
class TMainDM;
class QAction;
class TParamDataModule;
struct TGridColumnSetting;
struct TMainSettings;
class TSequenceDM;
class TServerExecutionDLG;
class TServerManager;
class TServerOutputDLG;

class TMainFRM : public TMasterForm {
    Q_OBJECT

public:
    enum class StartResult { Started, NotStarted, Fatal };

    static constexpr char16_t kAcceptedRepositoryVersion[] = u"2.3.0";
    static constexpr int kMinimumWidth = 850;
    static constexpr int kMinimumHeight = 600;

    TMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName, TSequenceDM& sequence,
             QWidget* parent = nullptr);
    ~TMainFRM() override;

    StartResult Start();

    // Level 1 gives full rights: it enables the entries that need them.
    void SetAccessLevel(int32_t level);
    int32_t AccessLevel() const { return accessLevel_; }
    // Whether the repository's version passed at the start; nullopt before it was checked.
    std::optional<bool> DatabaseVersionValid() const { return databaseVersionValid_; }
    // The user's login name as typed in the login window, which runs are logged under.
    void SetLoginName(const QString& name) { loginName_ = name; }
    const QString& LoginName() const { return loginName_; }
    // The manager's arguments after the program's name (the application's, unless set).
    void SetManagerArguments(const QStringList& arguments) { arguments_ = arguments; }
    const QStringList& ManagerArguments() const { return arguments_; }

    const orvado::Connection& Connection() const { return connection_; }
    const ORVManagerDialect& Dialect() const { return dialect_; }

    StartResult ConnectServer();
    bool CheckVersions();
    void ResetStaleJobs();
    TServerManager* ServerManager() const { return server_.get(); }
    orvcom::ComPtr<IORVServerMain6> GetServer() const;

    bool RunningState() const { return running_; }
    void SetRunningState(bool running);
    bool Busy() const { return busy_; }
    void SetBusy(bool busy) { busy_ = busy; }

    TServerExecutionDLG* OpenServerExecution(bool fromStartCommand);
    TServerExecutionDLG* ExecutionDialog() const;
    void ShowServerOutput();
    // A new output window, owned by this window.
    TServerOutputDLG* NewOutputWindow();

    // How the configurator is opened on a node (kind, id) in place of ShowConfigurator; none: that.
    using ConfiguratorOpener = std::function<void(TMainFRM& main, int32_t kind, int32_t id)>;
    static void SetConfiguratorOpener(ConfiguratorOpener opener);

    static QString Caption(const QString& connectionName);

    // The job monitor: the lookup lists, the settings and the grids (the start's last step).
    void OpenMonitor();
    bool MonitorOpen() const { return monitorOpen_; }
    // How the grids' workers open their sessions; the login's unless set before OpenMonitor.
    void SetRepositoryOpener(RepositoryOpener opener) { opener_ = std::move(opener); }
    TMainDM& DM() const { return *dm_; }
    TJobLogGridPanel* GridPanel(JobLogGrid grid) const { return panels_[static_cast<size_t>(grid)]; }
    TJobLogDetails* DetailsPane() const { return Details; }
    // An entry of the menus by its object name ("RefreshMenuItem"); null for none.
    QAction* Entry(const QString& name) const;
    QToolBar* ToolBar(const QString& name) const;

    // The grid percentages of the master splitter: layout 0 by its width, layout 1 by its height.
    static int MasterPercent(int layout, int width, int height);
    void SetLayout(int layout);
    int Layout() const { return layout_; }
    // Bit 1 the job grid, bit 2 the job-action grid.
    void SetViewFlags(int flags);
    int ViewFlags() const;
    void SetFilterBit(int32_t bit, bool on);
    void RefreshNow();
    void RefreshLookupLists();
    void DeleteCurrentRow(JobLogGrid grid);
    // Makes the row of that key current in its grid, putting the grids above it on its job and job
    // action first; false when the row is not among the grid's rows (gone, or filtered out). The row
    // shows once its page and position are read.
    bool LocateRow(JobLogGrid grid, int64_t id);
    void ShowRecordCountText(const QString& text);
    QString RecordCountText() const;
    void LoadSettings();
    void SaveSettings();
    // The settings the window holds now, as SaveSettings writes them.
    TMainSettings CurrentSettings() const;

    // Brings the open configurator back to its normal size, or opens one (level 1 only).
    void ShowConfigurator();
    TConfigMainFRM* Configurator() const;
    void ShowImportExport();
    // The column chooser over the three grids, on the tab of the grid whose button was pressed.
    void ShowColumnChooser();

    QTimer* RefreshTimer = nullptr;
    // Its choice is kept with the window's settings.
    TORVColumnChooserDialog* ColumnChooser = nullptr;
    QComboBox* ProfileDBLookupComboBox = nullptr;
    QComboBox* SourceComponentComboBox = nullptr;
    QLabel* SourceComponentLabel = nullptr;
    QComboBox* SourceClassComboBox = nullptr;
    QComboBox* TargetComponentComboBox = nullptr;
    QComboBox* TargetClassComboBox = nullptr;
    QDateEdit* DateTimePicker = nullptr;
    QCheckBox* DateCheckBox = nullptr;
    QToolButton* btnOutput = nullptr;
    QToolButton* btnExecute = nullptr;

public slots:
    void StopExecution();

signals:
    void Closed();
    void RunningStateChanged(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The window's widgets, menus and tool bars.
    void CreateMonitor();
    void CreateToolBars();
    void PlaceToolBars();
    // Every entry of the menus, with its key and what it does: one table.
    void CreateEntries();
    QAction* AddEntry(const char* name, const QString& text, const QKeySequence& key, QMenu* menu,
                      void (TMainFRM::*slot)(), bool checkable = false);
    void CreateFilterEntries();
    QComboBox* AddList(QToolBar* bar, const char* name, const QString& label, int32_t bit);
    void ConnectGrid(TJobLogGridPanel* panel);

    // The grid's columns for the view shown; kept widths, places and visibility by field.
    void SetGridColumns(JobLogGrid grid);
    std::vector<TGridColumnSetting> GridColumns(JobLogGrid grid) const;
    void ApplyGridColumns(JobLogGrid grid, const std::vector<TGridColumnSetting>& columns);
    void UpdateSortIndicator(JobLogGrid grid);
    void TitleClick(JobLogGrid grid, int section);

    // Opens the grid's query on its master's current row, at `at` when given.
    void OpenGrid(JobLogGrid grid, bool keepRow);
    void ReopenAll(bool keepRows);
    void CurrentRowChanged(JobLogGrid grid);
    void ShowDetails(JobLogGrid grid);
    // The whole texts of the row of `key` (the pages hold them cut).
    std::map<std::u16string, QString> WholeTexts(JobLogGrid grid, const orvado::Value& key);
    QString UppermostProfile() const;
    // Where the row of `key` stands in the grid's query under that master; nullopt when it is not
    // among its rows.
    std::optional<TJobLogAnchor> AnchorOf(JobLogGrid grid, const orvado::Value& key,
                                          const std::optional<orvado::Value>& master);

    void ApplyMask(int32_t mask);
    void FilterEntryToggled(int32_t bit, bool on);
    void DateFilterChanged();
    void ListCloseUp(QComboBox* list, int32_t bit);
    void FillList(QComboBox* list, const std::u16string& sql);

    void SetGridShown(JobLogGrid grid, bool shown);
    void ApplyLayoutPercents();
    void ApplyDetailsPercents();
    void PlaceSplitters();
    void SetFindButtons();
    void UpdateEntries();
    void DrawRunningState();
    bool ProfileRunsHere();

    // The entries' slots.
    void ExitClick();
    // The administration's windows: Find on the grid the user is in (or the one whose find button is
    // on), Purge and Administration for full rights only, the help pages, About.
    void FindClick();
    void OpenFindOn(JobLogGrid grid);
    void PurgeClick();
    void AdministrationClick();
    void HelpTopicsClick();
    void AboutClick();
    void ExecuteClick();
    void OutputClick();
    void RefreshClick() { RefreshNow(); }
    void DetailsClick();
    void AutoRefreshClick();
    void RecordCountClick();
    void CombinedJobsClick();
    void CombinedJobActionsClick();
    void VerticalClick() { SetLayout(1); }
    void HorizontalClick() { SetLayout(0); }
    void ColumnSelectorClick() { ShowColumnChooser(); }
    void ToolbarsClick();

    // The start's steps in their order; `failure` receives the text of the box that stopped them.
    StartResult StartSteps(QString& failure);
    // The checks of the start: each answers the text of the box that stops it, empty when it passed.
    QString DatabaseVersionFailure();
    // The default script language's row is added when missing.
    QString ScriptLanguageFailure();
    void LetPaint();
    void TimerShowTimer();
    void PurgeOnRequest();

    orvado::Connection connection_;
    ORVManagerDialect dialect_;
    QString connectionName_;
    TSequenceDM& sequence_;
    std::unique_ptr<TParamDataModule> parameters_;
    Dataset QuerySetLanguage;
    std::optional<bool> databaseVersionValid_;
    int32_t accessLevel_ = 0;
    QString loginName_;
    QStringList arguments_;
    bool running_ = false;
    bool busy_ = false;
    bool shown_ = false;
    bool purgeAsked_ = false;
    // The destructor frees the dialog and the output windows before the server they use.
    std::unique_ptr<TServerManager> server_;
    std::vector<QPointer<TServerOutputDLG>> outputWindows_;
    QPointer<TServerExecutionDLG> executionDialog_;
    QPointer<TConfigMainFRM> configurator_;

    // The job monitor. The grids' models end before the reader they use.
    std::unique_ptr<TMainDM> dm_;
    RepositoryOpener opener_;
    std::unique_ptr<TJobLogReader> reader_;
    std::array<TJobLogGridPanel*, 3> panels_{};
    QSplitter* MasterRzSplitter = nullptr;
    QSplitter* RzSplitterJobJobAction = nullptr;
    QSplitter* RzSplitterJobActionTX = nullptr;
    QWidget* PanelDetails = nullptr;
    TJobLogDetails* Details = nullptr;
    QLabel* HintPanel = nullptr;
    QLabel* RecordCountPanel = nullptr;
    QMenu* FileMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QMenu* IntegrationMenu = nullptr;
    QMenu* FiltersMenu = nullptr;
    QMenu* OptionsMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QMenu* CombinedViewMenu = nullptr;
    std::map<QString, QAction*> entries_;
    std::map<QString, QToolBar*> toolBars_;
    std::vector<QToolBar*> toolBarOrder_;
    std::map<int32_t, QAction*> filterEntries_;
    std::array<std::vector<TGridColumnSetting>, 3> keptColumns_;
    std::array<int, 2> rememberedSizes_{-1, -1};
    std::array<bool, 3> firstRowWanted_{};
    // A LocateRow under way: the row each grid on its way opens at, under the master key it needs.
    struct TLocating {
        std::optional<orvado::Value> master;
        TJobLogAnchor at;
    };
    std::array<std::optional<TLocating>, 3> locating_;
    std::optional<std::array<std::optional<int32_t>, 6>> loadedSplitters_;
    int layout_ = 0;
    bool creating_ = true;
    bool monitorOpen_ = false;
};
