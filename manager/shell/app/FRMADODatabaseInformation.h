// "ADO Database information": the named connections, each with its string, to choose, add, delete
// and build.
//
//   TADODatabaseInformationFRM dialog(this, userList, index);
//   if (UserPrompt::runModal(dialog) == QDialog::Accepted) {
//       if (const std::optional<TNamedConnection> chosen = dialog.Selected()) { ... }
//       userList = dialog.Entries();
//   }
//
// - The names are sorted without regard to case; the entry whose index is the given one is selected.
// - Selecting a name shows its string with every PWD and Password value as "********" (the entry
//   keeps the string whole) and enables "..." and delete, except for the default connection (named
//   "Default Connection", or the machine's, index -1).
// - "Add a new connection" asks for a name ("New Connection", "Name"), adds the entry at its sorted
//   place (TConnectionEntries: "Default Connection" is refused silently, a name already there is
//   selected) and opens the string builder on it at once.
// - "Delete the current connection" removes the entry and selects the last one.
// - "..." opens TConnectionBuilderDLG on the string; its result replaces the entry's string, and a
//   password typed but not allowed to be saved is told with box 2192.
#pragma once

#include <QDialog>

#include <optional>

#include "UNTConnections.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

class TADODatabaseInformationFRM : public QDialog {
    Q_OBJECT

public:
    TADODatabaseInformationFRM(QWidget* parent, const TConnectionList& connections, int32_t selectedIndex);

    TConnectionList Entries() const { return entries_.List(); }
    // The selected entry; nullopt when none is.
    std::optional<TNamedConnection> Selected() const;

    QComboBox* ConnectionNameCombo;
    QToolButton* AddButton;
    QToolButton* DeleteButton;
    QLineEdit* ConnectionStringEdit;
    QPushButton* BuildButton;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

public slots:
    void AddClick();
    void DeleteClick();
    void BuildClick();

private:
    void FillNames(int selected);
    void ShowSelected();
    bool IsDefaultEntry(int position) const;

    TConnectionEntries entries_;
};
