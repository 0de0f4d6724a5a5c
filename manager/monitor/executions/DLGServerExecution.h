// "Server Execution": the profiles and groups of the repository, its component instances, and the
// run's options; Start runs the selected profile or group on the manager's server and shows its
// output live.
//
//   TServerExecutionDLG* dialog = main.OpenServerExecution(true);   // made, filled and shown
//   dialog->SelectProfile(u"DemoShop"_s);
//   QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
//
// Filling (at creation and each time it is opened again):
// - TreeView: every profile the profile filter lets through (TFilterDM kind 2) and every group with
//   members, each group's members below it in the order they run (rank), in the database's order of
//   group names (ORVManagerDialect::ExecutionTreeQuery). "Filters applied" shows when the filter hid
//   a profile.
// - CheckListBox: the instances whose component type the type filter lets through (kind 0), checked
//   as stored under LastExecution\LastConnection (checked when nothing is stored).
// - a new output window (the one of an earlier filling stays as it is); the node stored as
//   LastExecution's ProfileGroupName and ProfileGroupType (2 profile, 0 group) is selected, the
//   Options values Display.Output, Display.Level, Display.BufferSize and Display.OutputToFile set.
// Start (also a double click on a node without children; enabled while a node is selected):
// 1. no instance checked: box 2171; an instance whose name holds "," or begins or ends with a blank:
//    box 2220; nothing runs;
// 2. while a run goes on (the main window's running state): the main window's StopExecution;
// 3. with AskOnExecute, TConfirmExecuteDLG; only Yes goes on;
// 4. a connection made to watch a run is ended; with "On Screen" the output window is emptied, given
//    the buffer size and shown; the main window becomes running and busy, Start reads "Stop", the
//    output window's Stop button is enabled, the node is marked; a TServerExecutionThread runs the
//    execution string (UNTExecutionString.h) with the login's user name;
// 5. the settings are stored (the node, every instance's mark, the four Display values).
// When the run ends: the node unmarked, Start "Start", Stop disabled, the main window idle; a watching
// connection is ended 500 ms later (TimerUnAdvise). A failure of the run shows its box (2015, or
// 2012 with 2063 and the server's text); a broken server connection box 2187 and exit code 4.
// The buffer size takes 3 to 5 digits; left empty or shorter, it becomes 20000. It is enabled only
// with "On Screen". Closing is refused while the main window runs; closing stores the settings.
// Window thread only.
#pragma once

#include <QDialog>
#include <QMetaType>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "UNTOutputEvent.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TMainFRM;
class TORVCheckList;
class TServerExecutionThread;
class TServerOutputDLG;

// What a node of the tree stands for: its row of the tree's query.
struct TNodeInfo {
    int32_t groupId = -1;   // the group the node is a member of; -1 for a node at the top
    int32_t memberId = 0;   // the profile's or the group's id
    int32_t memberType = 2; // 1 group, 2 profile
    int32_t rank = -1;
    QString groupName;
    QString name;
};
Q_DECLARE_METATYPE(TNodeInfo)

class TServerExecutionDLG : public QDialog {
    Q_OBJECT

public:
    // The tree images: a profile 2, a group 0.
    static constexpr int kProfileImage = 2;
    static constexpr int kGroupImage = 0;
    static constexpr int kDefaultBufferSize = 20000;

    explicit TServerExecutionDLG(TMainFRM& main, QWidget* parent = nullptr);
    ~TServerExecutionDLG() override;

    void FillDialog();
    void SelectProfile(const QString& name);
    void SelectProfileGroup(const QString& name);

    TServerOutputDLG* OutputWindow() const { return output_; }
    // Whether a run started here goes on.
    bool Executing() const;
    // Whether a sink of this dialog receives the server's output (a run's or a watching one).
    bool OutputConnected() const;
    // Connects a sink on the window thread to watch a run that goes on; false after box 2015.
    bool ConnectToWatch();
    void EndWatching();
    // The dialog was made only to watch a run: closing its output window closes it too.
    void SetWatchingOnly();
    bool WatchingOnly() const { return watchingDialog_; }
    int32_t BufferSize() const;
    // The image of a node: kProfileImage or kGroupImage.
    static int ImageOf(const QTreeWidgetItem* node);
    static TNodeInfo InfoOf(const QTreeWidgetItem* node);
    // The node marked as running, if any.
    QTreeWidgetItem* RunningNode() const { return runningNode_; }

    QTreeWidget* TreeView;
    TORVCheckList* CheckListBox;
    QRadioButton* rdoOnScreen;
    QRadioButton* rdoNoOutput;
    QRadioButton* rdoNoVerbose;
    QRadioButton* rdoVerbose;
    QRadioButton* rdoFullVerbose;
    QLineEdit* rztxtBufferSize;
    QCheckBox* rzchkOutputToFile;
    QPushButton* ButtonStart;
    QPushButton* ButtonCancel;
    QLabel* LabelFilters;
    QLabel* ImageFilters;
    QTimer TimerUnAdvise;

public slots:
    void ButtonStartClick();
    void reject() override;

signals:
    void RunFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadSettings();
    void SaveSettings();
    void UpdateButtons();
    void MarkNode(QTreeWidgetItem* node, bool running);
    void RunEnded();
    void OutputClosing();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const TNodeInfo& info, const QString& text, int image);

    TMainFRM& main_;
    std::shared_ptr<TOutputHandOver> handOver_;
    QPointer<TServerOutputDLG> output_;
    std::unique_ptr<TServerExecutionThread> thread_;
    TOutputConnection watching_;
    bool watchingConnection_ = false;
    bool watchingDialog_ = false;
    QTreeWidgetItem* runningNode_ = nullptr;
};
