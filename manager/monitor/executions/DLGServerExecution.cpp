/*
 * Lets the user choose a profile or group and the component instances, runs them on a worker
 * thread and follows the run in an output window. FillDialog loads the tree, the instances and the
 * stored settings; ButtonStartClick checks the choice, sets the running state and starts the
 * thread, whose finished signal leads to RunEnded, which takes that state back. Apart from its own
 * runs the dialog can watch the server through watching_, opened by ConnectToWatch and closed by
 * EndWatching. The running state lives in the main window, and while it is set the dialog refuses
 * to close.
 */
#include "DLGServerExecution.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "DLGConfirmExecute.h"
#include "DLGServerOutput.h"
#include "DMFilter.h"
#include "Dataset.h"
#include "FRMMain.h"
#include "ORVCheckList.h"
#include "UNTExecutionString.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"
#include "UNTServerCall.h"
#include "UNTServerExecutionThread.h"
#include "UNTServerLib.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kStop = 2011;
constexpr int32_t kStart = 2014;
constexpr int32_t kComError = 2015;
constexpr int32_t kNoInstance = 2171;
constexpr int32_t kInstanceNotPassable = 2220;

// Both roles sit on each tree node: its TNodeInfo and its image number. The image number is also
// the node's kind, which stays readable while the running icon is shown.
constexpr int kInfoRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

// These constants are initialised in the order they are written, so the key below, which is built
// from this one, has to follow it.
const QString kLastExecutionKey = QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) + QStringLiteral("\\LastExecution");
const QString kLastConnectionKey = kLastExecutionKey + QStringLiteral("\\LastConnection");
const QString kOptionsKey = QStringLiteral("\\") + QString::fromUtf16(kORVOptionsKey);

// Goes through a floating value and rounds to the nearest, so an id delivered as 2.9999 becomes 3,
// where a plain cast would give 2.
int32_t Number(Dataset& rows, const char16_t* field) {
    return static_cast<int32_t>(std::lround(rows.field(field).asFloat()));
}

QString Text(Dataset& rows, const char16_t* field) {
    return rows.field(field).isNull() ? QString() : QString::fromStdU16String(rows.field(field).asText());
}

// The running icon hides the kind; calling again with running false brings the profile or group
// icon back.
QIcon NodeIcon(const QStyle* style, int image, bool running) {
    if (running) {
        return style->standardIcon(QStyle::SP_MediaPlay);
    }
    return style->standardIcon(image == TServerExecutionDLG::kProfileImage ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
}

}  // namespace

// The main window is kept by reference and must outlive the dialog. The hand-over made here is
// shared with the run's thread and the watching connection, which are given it in place of the
// output window.
TServerExecutionDLG::TServerExecutionDLG(TMainFRM& main, QWidget* parent)
    : QDialog(parent), main_(main), handOver_(TOutputHandOver::Make()) {
    setObjectName(QStringLiteral("ServerExecutionDLG"));
    setWindowTitle(QStringLiteral("Server Execution"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // White, as the platform's base colour is.
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, surface.color(QPalette::Base));
    setPalette(surface);

    TreeView = new QTreeWidget(this);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView->setMinimumSize(260, 220);
    auto* treeLabel = new QLabel(QStringLiteral("&Profiles and Groups:"), this);
    treeLabel->setBuddy(TreeView);

    CheckListBox = new TORVCheckList(this);
    CheckListBox->setObjectName(QStringLiteral("CheckListBox"));
    CheckListBox->setMinimumSize(220, 220);
    auto* instancesLabel = new QLabel(QStringLiteral("Component &Instances:"), this);
    instancesLabel->setBuddy(CheckListBox);

    auto* outputBox = new QGroupBox(QStringLiteral("Output"), this);
    rdoOnScreen = new QRadioButton(QStringLiteral("On Screen"), outputBox);
    rdoOnScreen->setObjectName(QStringLiteral("rdoOnScreen"));
    rdoNoOutput = new QRadioButton(QStringLiteral("No Output"), outputBox);
    rdoNoOutput->setObjectName(QStringLiteral("rdoNoOutput"));
    rdoOnScreen->setChecked(true);
    rztxtBufferSize = new QLineEdit(QString::number(kDefaultBufferSize), outputBox);
    rztxtBufferSize->setObjectName(QStringLiteral("rztxtBufferSize"));
    // Allows at most five digits, so 99999 is the largest entry and toInt cannot overflow. An
    // empty field passes too; BufferSize and eventFilter put the default in its place.
    rztxtBufferSize->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), rztxtBufferSize));
    rztxtBufferSize->setToolTip(QStringLiteral("Max number of lines kept in the buffer of the output window"));
    rztxtBufferSize->setMaximumWidth(rztxtBufferSize->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    rztxtBufferSize->installEventFilter(this);
    auto* bufferLabel = new QLabel(QStringLiteral("&Buffer Size (lines)"), outputBox);
    bufferLabel->setBuddy(rztxtBufferSize);
    rzchkOutputToFile = new QCheckBox(QStringLiteral("Output To File"), outputBox);
    rzchkOutputToFile->setObjectName(QStringLiteral("rzchkOutputToFile"));
    rzchkOutputToFile->setToolTip(QStringLiteral("Write the results of the integration directly into a file"));
    auto* outputLayout = new QGridLayout(outputBox);
    outputLayout->addWidget(rdoOnScreen, 0, 0, 1, 2);
    outputLayout->addWidget(rdoNoOutput, 1, 0, 1, 2);
    outputLayout->addWidget(bufferLabel, 2, 0);
    outputLayout->addWidget(rztxtBufferSize, 2, 1);
    outputLayout->addWidget(rzchkOutputToFile, 3, 0, 1, 2);

    auto* detailBox = new QGroupBox(QStringLiteral("Details"), this);
    rdoNoVerbose = new QRadioButton(QStringLiteral("No Details"), detailBox);
    rdoNoVerbose->setObjectName(QStringLiteral("rdoNoVerbose"));
    rdoVerbose = new QRadioButton(QStringLiteral("Details"), detailBox);
    rdoVerbose->setObjectName(QStringLiteral("rdoVerbose"));
    rdoFullVerbose = new QRadioButton(QStringLiteral("Full Details"), detailBox);
    rdoFullVerbose->setObjectName(QStringLiteral("rdoFullVerbose"));
    rdoVerbose->setChecked(true);
    auto* detailLayout = new QVBoxLayout(detailBox);
    detailLayout->addWidget(rdoNoVerbose);
    detailLayout->addWidget(rdoVerbose);
    detailLayout->addWidget(rdoFullVerbose);
    detailLayout->addStretch();

    ImageFilters = new QLabel(this);
    ImageFilters->setObjectName(QStringLiteral("ImageFilters"));
    ImageFilters->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    LabelFilters = new QLabel(QStringLiteral("Filters applied"), this);
    LabelFilters->setObjectName(QStringLiteral("LabelFilters"));
    ButtonStart = new QPushButton(GetLanguageString(kStart), this);
    ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
    ButtonStart->setDefault(true);
    ButtonStart->setAutoDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Close"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setAutoDefault(false);
    // "Stop" needs the same room as "Start".
    const int buttonWidth = std::max({ButtonStart->sizeHint().width(), ButtonCancel->sizeHint().width(),
                                      fontMetrics().horizontalAdvance(GetLanguageString(kStop)) + 24});
    ButtonStart->setMinimumWidth(buttonWidth);
    ButtonCancel->setMinimumWidth(buttonWidth);

    auto* lists = new QGridLayout;
    lists->addWidget(treeLabel, 0, 0);
    lists->addWidget(instancesLabel, 0, 1);
    lists->addWidget(TreeView, 1, 0);
    lists->addWidget(CheckListBox, 1, 1);
    auto* options = new QHBoxLayout;
    options->addWidget(outputBox);
    options->addWidget(detailBox);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ImageFilters);
    bottom->addWidget(LabelFilters);
    bottom->addStretch();
    bottom->addWidget(ButtonStart);
    bottom->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(options);
    layout->addLayout(bottom);
    // Holds the dialog at its layout's size hint, so it cannot be resized by hand and adapts when
    // the filter note is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ButtonStart, &QPushButton::clicked, this, &TServerExecutionDLG::ButtonStartClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &TServerExecutionDLG::close);
    connect(TreeView, &QTreeWidget::itemSelectionChanged, this, &TServerExecutionDLG::UpdateButtons);
    connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
        // A double-click on a node with children only folds or unfolds it; one on a node without
        // children acts like the button.
        if (node != nullptr && node->childCount() == 0) {
            ButtonStartClick();
        }
    });
    connect(rdoOnScreen, &QRadioButton::toggled, rztxtBufferSize, &QLineEdit::setEnabled);
    // RunEnded starts this timer once per run, and half a second later it closes a watching
    // connection that is still open.
    TimerUnAdvise.setInterval(500);
    TimerUnAdvise.setSingleShot(true);
    connect(&TimerUnAdvise, &QTimer::timeout, this, &TServerExecutionDLG::EndWatching);

    // Has to come last: it fills the widgets made above and relies on their connections.
    FillDialog();
}

TServerExecutionDLG::~TServerExecutionDLG() {
    // A sink still waiting on the queue lets go; a run still going is stopped and waited for.
    handOver_->Close();
    // A QThread must not be destroyed while it runs, so the run is aborted and then waited for.
    // Without a server to abort it, the wait lasts until the run ends by itself.
    if (thread_ && thread_->isRunning()) {
        if (const orvcom::ComPtr<IORVServerMain6> main = main_.GetServer()) {
            main->AbortExecution();
        }
        thread_->wait();
    }
    watching_.Disconnect();
    // The flag ties the closing of the output window to this dialog, which is about to be gone.
    if (output_ && output_->CloseDialog) {
        output_->CloseDialog = false;
    }
}

// A null parent makes a top-level node. The image number is stored besides the icon because
// MarkNode changes the icon later.
QTreeWidgetItem* TServerExecutionDLG::AddNode(QTreeWidgetItem* parent, const TNodeInfo& info, const QString& text,
                                              int image) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView);
    node->setText(0, text);
    node->setData(0, kInfoRole, QVariant::fromValue(info));
    node->setData(0, kImageRole, image);
    node->setIcon(0, NodeIcon(style(), image, false));
    return node;
}

// A null node answers -1, and InfoOf answers a default TNodeInfo, so callers need not test first.
int TServerExecutionDLG::ImageOf(const QTreeWidgetItem* node) { return node ? node->data(0, kImageRole).toInt() : -1; }

TNodeInfo TServerExecutionDLG::InfoOf(const QTreeWidgetItem* node) {
    return node ? node->data(0, kInfoRole).value<TNodeInfo>() : TNodeInfo();
}

// Rebuilds the dialog from the repository and can be called again: what an earlier filling left, a
// watching connection included, is cleared first.
void TServerExecutionDLG::FillDialog() {
    TreeView->clear();
    // Clearing the tree deleted its items, so a pointer to the running node would dangle.
    runningNode_ = nullptr;
    CheckListBox->clear();
    EndWatching();
    watchingConnection_ = false;
    watchingDialog_ = false;
    // Dropped before the first ReadFilterFlag below, so the flags are not answered from an earlier
    // filling's cache.
    TFilterDM::DropFilterCache();

    bool hidden = false;
    Dataset tree(main_.Connection());
    tree.setSql(main_.Dialect().ExecutionTreeQuery());
    tree.open();
    for (tree.first(); !tree.eof(); tree.next()) {
        TNodeInfo info{Number(tree, u"profgroupid"), Number(tree, u"id"),     Number(tree, u"membrtype"),
                       Number(tree, u"rank"),        Text(tree, u"groupname"), Text(tree, u"name")};
        // A row with a group id is a member and goes below that group's node, which the group's
        // first row creates. Two rows with group 5 and members 11 and 12 give one top-level node
        // and two children. A row with -1 stands at the top level, and only such rows are subject
        // to the profile filter.
        if (info.groupId != -1) {
            QTreeWidgetItem* group = nullptr;
            for (int i = 0; i < TreeView->topLevelItemCount() && group == nullptr; ++i) {
                QTreeWidgetItem* node = TreeView->topLevelItem(i);
                // A top-level group node carries the group's own id in memberId, as the creation
                // below sets it, and -1 as its groupId.
                if (ImageOf(node) == kGroupImage && InfoOf(node).memberId == info.groupId) {
                    group = node;
                }
            }
            if (group == nullptr) {
                group = AddNode(nullptr, TNodeInfo{-1, info.groupId, 1, -1, QString(), info.groupName}, info.groupName,
                                kGroupImage);
            }
            // Member type 2 is a profile, other types are shown as groups. A group nested this way
            // stays without children, since the search above looks at top-level nodes only.
            AddNode(group, info, info.name, info.memberType == 2 ? kProfileImage : kGroupImage);
        } else if (TFilterDM::ReadFilterFlag(info.name, kFilterProfile)) {
            AddNode(nullptr, info, info.name, kProfileImage);
        } else {
            // Remembers that at least one profile was left out, which shows the "Filters applied"
            // note at the end. Instances left out by their type do not count for it.
            hidden = true;
        }
    }

    QStringList instances;
    std::vector<bool> marks;
    {
        Dataset rows(main_.Connection());
        // The left join keeps an instance whose type row is missing; its type name is null and
        // reaches the filter as empty text.
        rows.setSql(u"SELECT i.NAME, t.NAME AS TYPENAME FROM ORV_COMPINSTANCE i "
                    u"LEFT JOIN ORV_COMPTYPE t ON t.COMPTYPEID = i.COMPTYPEID ORDER BY i.COMPINSTANCEID");
        rows.open();
        for (rows.first(); !rows.eof(); rows.next()) {
            if (TFilterDM::ReadFilterFlag(Text(rows, u"TYPENAME"), kFilterCompType)) {
                instances << Text(rows, u"NAME");
            }
        }
    }
    // Marks of the last run by case-folded name, so a mark stored for "Shop" is found for "SHOP"
    // as well.
    QHash<QString, bool> stored;
    // If the store cannot be read, the marks read so far are kept and the list is still filled.
    try {
        TORVRegistry registry;
        if (registry.OpenKeyReadOnly(kLastConnectionKey)) {
            for (const QString& name : registry.GetValueNames()) {
                stored.insert(name.toCaseFolded(), registry.ReadBool(name));
            }
        }
    } catch (const ERegistryException&) {
    }
    // An instance without a stored mark, such as a new one, starts checked.
    for (const QString& name : instances) {
        CheckListBox->AddItem(name, stored.value(name.toCaseFolded(), true) ? Qt::Checked : Qt::Unchecked);
    }

    // A window of an earlier filling stays as it is.
    output_ = main_.NewOutputWindow();
    // The thread and the watching connection know only the hand-over, so it must be pointed at the
    // new window before either is started.
    handOver_->SetOutput(output_);
    connect(output_, &TServerOutputDLG::Closing, this, &TServerExecutionDLG::OutputClosing);
    connect(output_, &TServerOutputDLG::StopRequested, &main_, &TMainFRM::StopExecution);

    // Needs the filled tree, because it selects the last profile or group by its name.
    LoadSettings();
    LabelFilters->setVisible(hidden);
    ImageFilters->setVisible(hidden);
    UpdateButtons();
}

// Starts from defaults (on screen, level 2, default buffer, no file) and replaces only the values
// that exist. The controls are set after the try block, so values read before an error still take
// effect. Level 1 selects "No Details" and 3 "Full Details"; any other number, 7 for example,
// selects "Details".
void TServerExecutionDLG::LoadSettings() {
    bool onScreen = true;
    int32_t level = 2;
    int32_t bufferSize = kDefaultBufferSize;
    bool toFile = false;
    try {
        TORVRegistry registry;
        if (registry.OpenKeyReadOnly(kLastExecutionKey)) {
            const QString name = registry.ReadString(QStringLiteral("ProfileGroupName"));
            // The kind is stored beside the name because a profile and a group may share one;
            // without a stored kind a profile is looked for.
            const int32_t type = registry.ValueExists(QStringLiteral("ProfileGroupType"))
                                     ? registry.ReadInteger(QStringLiteral("ProfileGroupType"))
                                     : kProfileImage;
            type == kProfileImage ? SelectProfile(name) : SelectProfileGroup(name);
        }
        if (registry.OpenKeyReadOnly(kOptionsKey)) {
            if (registry.ValueExists(QStringLiteral("Display.Output"))) {
                onScreen = registry.ReadBool(QStringLiteral("Display.Output"));
            }
            if (registry.ValueExists(QStringLiteral("Display.Level"))) {
                level = registry.ReadInteger(QStringLiteral("Display.Level"));
            }
            if (registry.ValueExists(QStringLiteral("Display.BufferSize"))) {
                bufferSize = registry.ReadInteger(QStringLiteral("Display.BufferSize"));
            }
            if (registry.ValueExists(QStringLiteral("Display.OutputToFile"))) {
                toFile = registry.ReadBool(QStringLiteral("Display.OutputToFile"));
            }
        }
    } catch (const ERegistryException&) {
        // What could not be read keeps its default.
    }
    (onScreen ? rdoOnScreen : rdoNoOutput)->setChecked(true);
    (level == 1 ? rdoNoVerbose : level == 3 ? rdoFullVerbose : rdoVerbose)->setChecked(true);
    rztxtBufferSize->setText(QString::number(bufferSize));
    // Set directly as well, because a radio button that already has the wanted state emits no
    // toggled signal.
    rztxtBufferSize->setEnabled(onScreen);
    rzchkOutputToFile->setChecked(toFile);
}

void TServerExecutionDLG::SaveSettings() {
    try {
        TORVRegistry registry;
        // Without a current node the name and kind stored earlier stay as they are.
        if (const QTreeWidgetItem* node = TreeView->currentItem(); node && registry.OpenKey(kLastExecutionKey, true)) {
            registry.WriteString(QStringLiteral("ProfileGroupName"), node->text(0));
            registry.WriteInteger(QStringLiteral("ProfileGroupType"), ImageOf(node));
        }
        if (registry.OpenKey(kLastConnectionKey, true)) {
            // The old marks go first, so names no longer in the list leave nothing behind. The
            // marks are then written anew from the list.
            for (const QString& name : registry.GetValueNames()) {
                registry.DeleteValue(name);
            }
            for (int row = 0; row < CheckListBox->count(); ++row) {
                registry.WriteBool(CheckListBox->item(row)->text(), CheckListBox->ItemState(row) == Qt::Checked);
            }
        }
        if (registry.OpenKey(kOptionsKey, true)) {
            registry.WriteBool(QStringLiteral("Display.Output"), rdoOnScreen->isChecked());
            // Stored as 1, 2 or 3, the numbers LoadSettings reads; the execution string counts the
            // same choices from 0.
            registry.WriteInteger(QStringLiteral("Display.Level"),
                                  rdoNoVerbose->isChecked() ? 1 : rdoFullVerbose->isChecked() ? 3 : 2);
            registry.WriteInteger(QStringLiteral("Display.BufferSize"), BufferSize());
            registry.WriteBool(QStringLiteral("Display.OutputToFile"), rzchkOutputToFile->isChecked());
        }
    } catch (const ERegistryException&) {
        // Settings are a convenience: a store that refuses them stops nothing.
    }
}

// Counts characters, not the value: "99" gives the default and "100" gives 100.
int32_t TServerExecutionDLG::BufferSize() const {
    const QString text = rztxtBufferSize->text();
    return text.size() < 3 ? kDefaultBufferSize : text.toInt();
}

// Applies the rule of BufferSize to the visible text when the field loses the focus, so the user
// sees the number that will be used. The event is still passed on, since the line edit needs it
// too.
bool TServerExecutionDLG::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rztxtBufferSize && event->type() == QEvent::FocusOut && rztxtBufferSize->text().size() < 3) {
        rztxtBufferSize->setText(QString::number(kDefaultBufferSize));
    }
    return QDialog::eventFilter(watched, event);
}

// Compares top-level nodes only, with case. A profile listed only below a group is not found, and
// without a match the selection stays as it is.
void TServerExecutionDLG::SelectProfile(const QString& name) {
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = TreeView->topLevelItem(i);
        if (ImageOf(node) == kProfileImage && node->text(0) == name) {
            TreeView->setCurrentItem(node);
            return;
        }
    }
}

// The same search for nodes of any kind but a profile.
void TServerExecutionDLG::SelectProfileGroup(const QString& name) {
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = TreeView->topLevelItem(i);
        if (ImageOf(node) != kProfileImage && node->text(0) == name) {
            TreeView->setCurrentItem(node);
            return;
        }
    }
}

// During a run of this dialog the button reads "Stop" and must stay usable even when nothing is
// selected.
void TServerExecutionDLG::UpdateButtons() {
    ButtonStart->setEnabled(Executing() || !TreeView->selectedItems().isEmpty());
}

// True from the creation of the thread until RunEnded releases it, so it can still be true shortly
// after the thread's work is done.
bool TServerExecutionDLG::Executing() const { return thread_ != nullptr; }

// Output can arrive in two ways: through the watching connection, or through this dialog's own run
// when it was started on screen.
bool TServerExecutionDLG::OutputConnected() const {
    return watching_.Connected() || (thread_ && thread_->OnScreen());
}

// Switches icon and bold type together and keeps runningNode_ in step. A null node is accepted
// because RunEnded passes runningNode_, which FillDialog may have reset meanwhile.
void TServerExecutionDLG::MarkNode(QTreeWidgetItem* node, bool running) {
    if (node == nullptr) {
        return;
    }
    node->setIcon(0, NodeIcon(style(), ImageOf(node), running));
    QFont font = node->font(0);
    font.setBold(running);
    node->setFont(0, font);
    runningNode_ = running ? node : nullptr;
}

void TServerExecutionDLG::ButtonStartClick() {
    // A double-click in the tree comes here without passing the button, so its enabled state is
    // tested again.
    if (!ButtonStart->isEnabled()) {
        return;
    }
    const QStringList checked = CheckListBox->CheckedItems();
    if (checked.isEmpty()) {
        UserPrompt::information(GetLanguageString(kNoInstance));
        return;
    }
    // While a run is on, the same button asks for a stop and leaves; the captions and states are
    // set back later, in RunEnded.
    if (main_.RunningState()) {
        main_.StopExecution();
        return;
    }
    QTreeWidgetItem* node = TreeView->currentItem();
    if (node == nullptr) {
        return;
    }
    // Every name is tested before anything is started or changed; the first one refused is named
    // in the message.
    for (const QString& name : checked) {
        if (!PassableInstanceName(name)) {
            UserPrompt::error(FormatLanguageString(kInstanceNotPassable, {name}));
            return;
        }
    }
    if (LoadOptions().AskOnExecute) {
        TConfirmExecuteDLG confirm(node->text(0), this);
        if (UserPrompt::runModal(confirm) != TQuestionDLG::Yes) {
            return;
        }
    }
    // Closes a watching connection left from before, and with it a closing timer that is still
    // pending.
    EndWatching();
    // Fetched before any state is changed, so returning without a server leaves nothing to undo.
    TServerManager* server = main_.ServerManager();
    if (server == nullptr) {
        return;
    }
    const bool onScreen = rdoOnScreen->isChecked();
    // 0, 1 and 2 stand for no details, details and full details, each one less than the stored
    // Display.Level.
    const int32_t verbose = rdoNoVerbose->isChecked() ? 0 : rdoFullVerbose->isChecked() ? 2 : 1;
    const QString line = BuildExecutionString(node->text(0), verbose, rzchkOutputToFile->isChecked(),
                                              main_.LoginName(), checked);
    if (onScreen && output_) {
        output_->ClearOutput();
        output_->SetBufferSize(BufferSize());
        // For a run of its own the dialog must stay when the output window is closed, so the flags
        // set by SetWatchingOnly are taken back.
        output_->CloseDialog = false;
        watchingDialog_ = false;
        output_->show();
        output_->raise();
    }
    // From here until RunEnded the dialog counts as running: closing is refused and the button
    // reads "Stop". What is set here has its counterpart there, so a step added to one belongs in
    // the other.
    main_.SetRunningState(true);
    main_.SetBusy(true);
    ButtonStart->setText(GetLanguageString(kStop));
    if (output_) {
        output_->SetStopEnabled(true);
        output_->SetBufferSize(BufferSize());
    }
    MarkNode(node, true);
    // The thread gets the hand-over and not the window, so the destructor can cut the link by
    // closing the hand-over.
    thread_ = std::make_unique<TServerExecutionThread>(*server, handOver_, line, onScreen);
    // Queued, so RunEnded runs from the dialog's event loop. Called directly in the finishing
    // thread, it would wait for and delete the very thread it runs in.
    connect(thread_.get(), &QThread::finished, this, &TServerExecutionDLG::RunEnded, Qt::QueuedConnection);
    // With the dialog as context these handlers run in its thread, the only one where message
    // boxes may be shown.
    connect(thread_.get(), &TServerExecutionThread::Failed, this, [](const QString& text) { UserPrompt::error(text); });
    connect(thread_.get(), &TServerExecutionThread::ServerAborted, this,
            [] { EndOnServerAbort(EServerAbortException()); });
    thread_->start();
    // Stores the choice as soon as the run is started; reject stores it again on closing.
    SaveSettings();
}

void TServerExecutionDLG::RunEnded() {
    if (thread_) {
        // The finished signal comes shortly before the thread has fully ended; waiting here makes
        // the deletion on the next line permissible.
        thread_->wait();
        thread_.reset();
    }
    MarkNode(runningNode_, false);
    if (watching_.Connected()) {
        // The connection stays open for the timer's 500 ms; a new start or a refilling ends it
        // earlier through EndWatching.
        TimerUnAdvise.start();
    }
    ButtonStart->setText(GetLanguageString(kStart));
    if (output_) {
        output_->SetStopEnabled(false);
    }
    main_.SetRunningState(false);
    main_.SetBusy(false);
    UpdateButtons();
    // Sent last, when the thread is released and the states are back, so a receiver finds
    // Executing false.
    emit RunFinished();
}

// Answers whether output is connected afterwards. Without a server, or when output is already
// connected, it only reports the present state and opens nothing, so calling it twice makes no
// second connection.
bool TServerExecutionDLG::ConnectToWatch() {
    const orvcom::ComPtr<IORVServerMain6> main = main_.GetServer();
    if (!main || OutputConnected()) {
        return OutputConnected();
    }
    // Set before the call and taken back if connecting fails.
    watchingConnection_ = true;
    HRESULT hr = S_OK;
    QString problem;
    // The lambda writes to local variables that are read right below, so the call has to be
    // complete when CallAwayFromWindow returns.
    CallAwayFromWindow([&] { hr = watching_.Connect(main.Get(), handOver_, &problem); });
    // Tested before the general failure, so an aborted server is not first reported as an ordinary
    // COM error.
    if (IsServerAbort(hr)) {
        EndOnServerAbort(EServerAbortException());
    }
    if (FAILED(hr)) {
        watchingConnection_ = false;
        UserPrompt::error(GetLanguageString(kComError) + QStringLiteral("\r\n") + problem);
        return false;
    }
    return true;
}

// Can be called at any time: without a connection it only stops the timer and clears the flag.
// FillDialog and ButtonStartClick rely on that and call it without asking first.
void TServerExecutionDLG::EndWatching() {
    TimerUnAdvise.stop();
    if (!watching_.Connected()) {
        watchingConnection_ = false;
        return;
    }
    HRESULT hr = S_OK;
    QString problem;
    CallAwayFromWindow([&] { hr = watching_.Disconnect(&problem); });
    // Cleared whatever the result was; a failed disconnect is reported below but does not leave
    // the dialog marked as connecting.
    watchingConnection_ = false;
    if (IsServerAbort(hr)) {
        EndOnServerAbort(EServerAbortException());
    }
    if (FAILED(hr)) {
        UserPrompt::error(GetLanguageString(kComError) + QStringLiteral("\r\n") + problem);
    }
}

// Makes the output window the leading one: when the user closes it, OutputClosing closes this
// dialog too.
void TServerExecutionDLG::SetWatchingOnly() {
    watchingDialog_ = true;
    if (output_) {
        output_->CloseDialog = true;
    }
}

void TServerExecutionDLG::OutputClosing() {
    if (output_ && output_->CloseDialog) {
        // The connection goes before the dialog does, so a problem while disconnecting can still
        // be shown.
        EndWatching();
        close();
    }
}

// Esc, "Close" and the window's close button all come here (QDialog's close event calls reject):
// closing there once more would be ignored, and the dialog would never go.
void TServerExecutionDLG::reject() {
    // Refuses Esc during a run; calls arriving through the close event have passed the same test
    // in closeEvent.
    if (main_.RunningState()) {
        return;
    }
    // Runs on each way of closing, and only once the refusal above is passed.
    SaveSettings();
    QDialog::reject();
}

// Ignoring the event keeps the window open during a run. Otherwise the base class calls reject,
// which stores the settings and hides the dialog.
void TServerExecutionDLG::closeEvent(QCloseEvent* event) {
    if (main_.RunningState()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
