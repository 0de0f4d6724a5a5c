// "Import/Export Scripts": has the server import script files into the repository, from its default
// location (compact mode) or, when the server runs on this computer, import from or export to a
// folder picked in a folder tree (advanced mode). The manager never touches the files itself.
//
//   TImportExportFRM dialog(mainWindow, connection, [&](const QString& command) {
//       return server.Execute(command);              // nullopt, or the server's error text
//   });
//   UserPrompt::runModal(dialog);
//
// - A run that fails shows the server's text and stores nothing; a compact run that succeeds closes
//   the dialog, an advanced one stays open for more. A successful run stores the folder, the action
//   and "Force Import" for the next opening.
// - "Advanced" is disabled when SERVERNAME_REMOTE names another computer.
// - The back button returns along the folders visited, most recent first.
// - Creating or deleting a folder that fails changes nothing and says nothing.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

#include "Ado.h"

class QAction;
class QCheckBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeView;

class TImportExportFRM : public QDialog {
    Q_OBJECT

public:
    using Runner = std::function<std::optional<QString>(const QString& command)>;

    TImportExportFRM(QWidget* parent, orvado::Connection connection, Runner runner);

    bool Advanced() const { return advanced_; }
    const QString& HomeFolder() const { return homeFolder_; }
    const QString& CurrentFolder() const { return currentFolder_; }

    void btnAdvancedClick();
    void btnOKClick();

    QLabel* lblMainMessage = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnAdvanced = nullptr;
    QWidget* PanelAdvanced = nullptr;
    QLabel* lblDirResult = nullptr;
    QLineEdit* txtDirName = nullptr;
    QToolButton* rzbtnApplyPathToTree = nullptr;
    QToolButton* rzbtnBack = nullptr;
    QToolButton* rzbtnUp = nullptr;
    QToolButton* rzbtnNew = nullptr;
    QToolButton* rzbtnHome = nullptr;
    QLabel* lblSelDir = nullptr;
    QTreeView* RzDirectoryTree = nullptr;
    QAction* DeleteDirectoryMenuItem = nullptr;
    QGroupBox* GroupBoxAction = nullptr;
    QRadioButton* rdoExport = nullptr;
    QRadioButton* rdoImport = nullptr;
    QCheckBox* chkForceImport = nullptr;

private:
    void FormCreate(orvado::Connection& connection);
    void GoTo(const QString& folder);
    void TreeChanged(const QString& folder);
    void ActionChosen();
    void ShowModeTexts();

    Runner runner_;
    QFileSystemModel* folders_ = nullptr;
    bool advanced_ = false;
    bool goingBack_ = false;
    QString homeFolder_;
    QString currentFolder_;
    QStringList history_;
};
