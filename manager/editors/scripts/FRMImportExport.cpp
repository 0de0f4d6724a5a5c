/*
 * Turns the chosen action and folder into one command text and hands it to the caller's runner,
 * which answers with an error text or nothing. Folder changes share one path: the buttons and the
 * start-up code call GoTo, GoTo moves the tree's current item, and the tree's signal calls
 * TreeChanged, which updates the text field, the current folder and the back history. ActionChosen
 * and ShowModeTexts derive the captions, the Force Import box and the window size from the radio
 * buttons and advanced_. The constructor connects the signals before it calls FormCreate, because
 * restoring the stored folder already depends on them.
 */
#include "FRMImportExport.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "UNTHourglass.h"
#include "UNTImportExport.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// Lower bounds for the two modes; ShowModeTexts enlarges them when the captions or the font need
// more room.
const QSize kCompactSize(332, 108);
const QSize kAdvancedSize(376, 477);

QToolButton* ToolButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

// The connection serves only the construction, where FormCreate reads the server's name from it;
// commands go through the runner. The runner must hold a callable, since calling an empty
// std::function throws. The window flags switch off the default title bar buttons, so the dialog
// is left by Cancel, Escape or a compact run that succeeds.
TImportExportFRM::TImportExportFRM(QWidget* parent, orvado::Connection connection, Runner runner)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      runner_(std::move(runner)) {
    setObjectName(QStringLiteral("ImportExportFRM"));
    auto* layout = new QVBoxLayout(this);
    lblMainMessage = new QLabel(this);
    lblMainMessage->setObjectName(QStringLiteral("lblMainMessage"));
    QFont big = lblMainMessage->font();
    big.setPointSize(10);
    lblMainMessage->setFont(big);
    layout->addWidget(lblMainMessage);

    PanelAdvanced = new QWidget(this);
    PanelAdvanced->setObjectName(QStringLiteral("PanelAdvanced"));
    auto* advanced = new QVBoxLayout(PanelAdvanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    lblDirResult = new QLabel(PanelAdvanced);
    lblDirResult->setObjectName(QStringLiteral("lblDirResult"));
    advanced->addWidget(lblDirResult);
    auto* pathRow = new QHBoxLayout;
    txtDirName = new QLineEdit(PanelAdvanced);
    txtDirName->setObjectName(QStringLiteral("txtDirName"));
    lblDirResult->setBuddy(txtDirName);
    rzbtnApplyPathToTree = ToolButton(PanelAdvanced, "rzbtnApplyPathToTree", QStyle::SP_ArrowRight,
                                      QStringLiteral("Apply to Directory List"));
    pathRow->addWidget(txtDirName, 1);
    pathRow->addWidget(rzbtnApplyPathToTree);
    advanced->addLayout(pathRow);
    auto* treeRow = new QHBoxLayout;
    lblSelDir = new QLabel(GetLanguageString(1200), PanelAdvanced);
    lblSelDir->setObjectName(QStringLiteral("lblSelDir"));
    treeRow->addWidget(lblSelDir, 1);
    rzbtnBack = ToolButton(PanelAdvanced, "rzbtnBack", QStyle::SP_ArrowBack, GetLanguageString(1207));
    rzbtnUp = ToolButton(PanelAdvanced, "rzbtnUp", QStyle::SP_FileDialogToParent, GetLanguageString(1208));
    rzbtnNew = ToolButton(PanelAdvanced, "rzbtnNew", QStyle::SP_FileDialogNewFolder, GetLanguageString(1209));
    rzbtnHome = ToolButton(PanelAdvanced, "rzbtnHome", QStyle::SP_DirHomeIcon, QStringLiteral("Go To The Default Directory"));
    for (QToolButton* button : {rzbtnBack, rzbtnUp, rzbtnNew, rzbtnHome}) {
        treeRow->addWidget(button);
    }
    advanced->addLayout(treeRow);
    folders_ = new QFileSystemModel(this);
    // Lists folders only, hidden ones included; files do not appear in the tree.
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    folders_->setRootPath(QStringLiteral("/"));
    RzDirectoryTree = new QTreeView(PanelAdvanced);
    RzDirectoryTree->setObjectName(QStringLiteral("RzDirectoryTree"));
    RzDirectoryTree->setModel(folders_);
    RzDirectoryTree->setRootIndex(folders_->index(QStringLiteral("/")));
    // Starts at 1 so that the name in column 0 stays; the end follows the model's own column
    // count.
    for (int column = 1; column < folders_->columnCount(); ++column) {
        RzDirectoryTree->hideColumn(column);
    }
    RzDirectoryTree->setHeaderHidden(true);
    RzDirectoryTree->setSortingEnabled(true);
    RzDirectoryTree->sortByColumn(0, Qt::AscendingOrder);
    RzDirectoryTree->setContextMenuPolicy(Qt::CustomContextMenu);
    lblSelDir->setBuddy(RzDirectoryTree);
    advanced->addWidget(RzDirectoryTree, 1);
    DeleteDirectoryMenuItem = new QAction(QStringLiteral("Delete Directory"), this);
    DeleteDirectoryMenuItem->setObjectName(QStringLiteral("DeleteDirectoryMenuItem"));
    GroupBoxAction = new QGroupBox(GetLanguageString(1201), PanelAdvanced);
    GroupBoxAction->setObjectName(QStringLiteral("GroupBoxAction"));
    auto* action = new QHBoxLayout(GroupBoxAction);
    rdoExport = new QRadioButton(QStringLiteral("Export"), GroupBoxAction);
    rdoExport->setObjectName(QStringLiteral("rdoExport"));
    rdoImport = new QRadioButton(QStringLiteral("Import"), GroupBoxAction);
    rdoImport->setObjectName(QStringLiteral("rdoImport"));
    chkForceImport = new QCheckBox(QStringLiteral("Force Import"), GroupBoxAction);
    chkForceImport->setObjectName(QStringLiteral("chkForceImport"));
    action->addWidget(rdoExport);
    action->addWidget(rdoImport);
    action->addStretch(1);
    action->addWidget(chkForceImport);
    advanced->addWidget(GroupBoxAction);
    layout->addWidget(PanelAdvanced, 1);

    auto* buttons = new QHBoxLayout;
    btnAdvanced = new QPushButton(this);
    btnAdvanced->setObjectName(QStringLiteral("btnAdvanced"));
    btnAdvanced->setToolTip(QStringLiteral("Only available if the client and server reside on the same machine"));
    btnOK = new QPushButton(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnAdvanced);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &TImportExportFRM::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnAdvanced, &QPushButton::clicked, this, &TImportExportFRM::btnAdvancedClick);
    // clicked fires for the user's choice but not for setChecked, which is why FormCreate has to
    // call ActionChosen itself after restoring the stored action.
    connect(rdoExport, &QRadioButton::clicked, this, &TImportExportFRM::ActionChosen);
    connect(rdoImport, &QRadioButton::clicked, this, &TImportExportFRM::ActionChosen);
    // Moves of the current item reach TreeChanged here, whether they come from the mouse, the
    // keyboard or GoTo. An invalid index, as when the tree has no current item, keeps the last
    // folder.
    connect(RzDirectoryTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) {
                    TreeChanged(folders_->filePath(current));
                }
            });
    connect(rzbtnApplyPathToTree, &QToolButton::clicked, this,
            [this] { GoTo(NearestExistingFolder(txtDirName->text(), false)); });
    connect(rzbtnUp, &QToolButton::clicked, this, [this] { GoTo(NearestExistingFolder(txtDirName->text(), true)); });
    connect(rzbtnHome, &QToolButton::clicked, this, [this] { GoTo(homeFolder_); });
    // goingBack_ keeps TreeChanged from recording the folder being left, which would make Back
    // swing between two folders. After visits to A, B and C the history is A, B; Back takes B,
    // shows it and leaves only A.
    connect(rzbtnBack, &QToolButton::clicked, this, [this] {
        if (!history_.isEmpty()) {
            goingBack_ = true;
            GoTo(history_.takeLast());
            goingBack_ = false;
        }
        // Needed besides the same call in TreeChanged: if the folder taken from the history no
        // longer exists, GoTo returns early and TreeChanged does not run.
        rzbtnBack->setEnabled(!history_.isEmpty());
    });
    connect(rzbtnNew, &QToolButton::clicked, this, [this] {
        const QString folder = txtDirName->text();
        // mkdir creates a single level, so the parent must exist, and it fails for a folder that
        // is already there. A relative path counts from the working directory; it is made absolute
        // before the tree looks it up.
        if (!folder.isEmpty() && QDir().mkdir(folder)) {
            GoTo(QFileInfo(folder).absoluteFilePath());
        }
    });
    connect(DeleteDirectoryMenuItem, &QAction::triggered, this, [this] {
        const QString folder = txtDirName->text();
        // rmdir removes empty folders only, so a folder with content stays. The root is ruled out
        // before the attempt. After a removal the tree moves to the nearest folder above that
        // still exists.
        if (!folder.isEmpty() && folder != QStringLiteral("/") && QDir().rmdir(folder)) {
            UserPrompt::information(QStringLiteral("Directory ") + folder + QStringLiteral(" removed!"));
            GoTo(NearestExistingFolder(folder, true));
        }
    });
    connect(RzDirectoryTree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        // popup returns at once, so the menu is allocated and deletes itself on closing. The
        // action belongs to the dialog and outlives each menu. The position arrives in viewport
        // coordinates, hence the mapping through the viewport.
        auto* menu = new QMenu(RzDirectoryTree);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(DeleteDirectoryMenuItem);
        menu->popup(RzDirectoryTree->viewport()->mapToGlobal(at));
    });
    FormCreate(connection);
}

// Sets the start state in layers: first the defaults, then whatever options were stored. Each
// stored option may be absent, and then its default stands. It needs all widgets and connections
// in place, so the constructor calls it last.
void TImportExportFRM::FormCreate(orvado::Connection& connection) {
    advanced_ = false;
    const QString remote = RemoteServerName(connection);
    int error = 0;
    std::optional<QString> self = ThisComputerName(error);
    if (!self) {
        UserPrompt::error(QStringLiteral("Reason: The API call failed\n\nThe system reports the error code as ") +
                              QString::number(error),
                          QStringLiteral("Can't Get Computer Name"));
        // After the message the dialog still opens; the comparison below then works with an empty
        // name.
        self = QString();
    }
    btnAdvanced->setEnabled(IsThisComputer(remote, *self));

    homeFolder_ = QCoreApplication::applicationDirPath();
    // Goes to the program's folder first, so there is a valid current folder even if no last
    // folder was stored or it cannot be reached.
    GoTo(homeFolder_);
    rdoImport->setChecked(true);
    setWindowTitle(GetLanguageString(1212));

    const TImportExportOptions options = LoadImportExportOptions();
    if (options.LastDirectory && !options.LastDirectory->isEmpty()) {
        GoTo(NearestExistingFolder(*options.LastDirectory, false));
    }
    // Two questions in one optional: whether an action was stored at all, and if so whether it was
    // import.
    if (options.ActionImport) {
        (*options.ActionImport ? rdoImport : rdoExport)->setChecked(true);
    }
    if (options.ForceImport) {
        chkForceImport->setChecked(*options.ForceImport);
    }
    // The jumps above have already put entries into the history; cleared, Back starts out disabled
    // and cannot lead to a folder the user did not visit.
    history_.clear();
    rzbtnBack->setEnabled(false);
    // Runs after Force Import was restored, so a stored export clears that box again.
    ActionChosen();
    // ActionChosen refreshes these texts only in advanced mode, and the dialog starts in compact
    // mode.
    ShowModeTexts();
}

// Makes a folder the current one by moving the tree. A path the model cannot find changes nothing,
// neither the text field nor the history.
void TImportExportFRM::GoTo(const QString& folder) {
    const QModelIndex index = folders_->index(folder);
    if (!index.isValid()) {
        return;
    }
    // Setting the same current index again emits no signal, so TreeChanged is called directly.
    // This puts the folder back into the text field when the user has typed something else there.
    if (RzDirectoryTree->currentIndex() == index) {
        TreeChanged(folder);
    } else {
        RzDirectoryTree->setCurrentIndex(index);
    }
    RzDirectoryTree->scrollTo(index);
}

// Records the move from currentFolder_ to the new folder. The old value is needed for the history,
// so currentFolder_ is overwritten last.
void TImportExportFRM::TreeChanged(const QString& folder) {
    txtDirName->setText(folder);
    // Nothing is recorded on the way back, for the very first folder, for a move to the same
    // folder, or when the last entry already names the folder being left. Going from A to B with
    // an empty history gives the history A and the current folder B.
    if (!goingBack_ && !currentFolder_.isEmpty() && currentFolder_ != folder &&
        (history_.isEmpty() || history_.last() != currentFolder_)) {
        history_.append(currentFolder_);
    }
    rzbtnBack->setEnabled(!history_.isEmpty());
    currentFolder_ = folder;
}

void TImportExportFRM::ActionChosen() {
    const bool import = rdoImport->isChecked();
    lblDirResult->setText(GetLanguageString(import ? 1214 : 1213));
    // Forcing applies to imports only. The tick is dropped, not remembered, so switching to export
    // and back leaves the box empty.
    if (!import) {
        chkForceImport->setChecked(false);
    }
    chkForceImport->setEnabled(import);
    // The compact captions do not depend on the action, so only the advanced ones need a refresh.
    if (advanced_) {
        ShowModeTexts();
    }
}

// Brings the panel, the captions and the window size in line with advanced_ and the chosen action;
// call it after either has changed.
void TImportExportFRM::ShowModeTexts() {
    const bool import = rdoImport->isChecked();
    PanelAdvanced->setVisible(advanced_);
    if (advanced_) {
        lblMainMessage->setText(GetLanguageString(import ? 1218 : 1223));
        btnOK->setText(GetLanguageString(import ? 1220 : 1221));
        btnCancel->setText(GetLanguageString(1222));
        btnAdvanced->setText(GetLanguageString(1217));
    } else {
        lblMainMessage->setText(GetLanguageString(1219));
        btnOK->setText(GetLanguageString(1210));
        btnCancel->setText(GetLanguageString(1211));
        btnAdvanced->setText(GetLanguageString(1216));
    }
    // Recomputes the layout at once, so that minimumSizeHint below already reflects the panel just
    // shown or hidden and the new captions.
    layout()->activate();
    // Takes the larger value per dimension: a hint of 360 by 100 against the compact 332 by 108
    // gives 360 by 108.
    const QSize wanted = (advanced_ ? kAdvancedSize : kCompactSize).expandedTo(minimumSizeHint());
    setFixedSize(wanted);
}

void TImportExportFRM::btnAdvancedClick() {
    advanced_ = !advanced_;
    ShowModeTexts();
}

// Runs one command. The options are stored only after a success, so a failed run leaves the
// earlier ones in place and the dialog open for another try.
void TImportExportFRM::btnOKClick() {
    const bool import = rdoImport->isChecked();
    const QString command = ImportExportCommand(advanced_, import, currentFolder_, chkForceImport->isChecked());
    std::optional<QString> failure;
    {
        // The block ends the hourglass before an error message can appear, so the user does not
        // face a message box with a busy cursor.
        Hourglass busy;
        failure = runner_(command);
    }
    if (failure) {
        UserPrompt::error(*failure);
        return;
    }
    SaveImportExportOptions(txtDirName->text(), chkForceImport->isChecked(), import);
    if (!advanced_) {
        accept();
    }
}
