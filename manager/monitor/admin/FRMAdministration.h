// "Administration": the manager's users ("User Administration") and the six user options ("General
// Options"), for the repository connection of the run.
//
//   auto* administration = new TAdministrationFRM(connection, sequence, accessLevel);
//   administration->setAttribute(Qt::WA_DeleteOnClose);
//   administration->show();                         // the main window; the login window runs it modally
//
// - The grid shows each user's FullName by login; a double click edits. "Edit user" needs a row,
//   "Delete user" a row that is not the built-in account; the list's pop-up entries follow them.
// - New user: a row in Insert and the user dialog; OK takes the next id of "ORV_USER" and posts, Cancel
//   drops the row. A login that another row has (upper-cased), or any failure on the way, shows box
//   2033 with 2017 titled "Error" and drops the row. Edit user: the same dialog on the row in Edit;
//   a login of another row gives the same box, another failure the database's message, and the row
//   is restored. Delete user asks 2041 with the login (Yes/No).
// - The user writes only with full rights (level 1); another level gets box 2193 from every write.
// - Closing the window ("OK", Esc, the title bar) stores the six options together.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>

#include "Ado.h"

class DatasetTableModel;
class QAction;
class QCheckBox;
class QTabWidget;
class QTableView;
class QToolButton;
class TSequenceDM;
class TUserQuery;

class TAdministrationFRM : public QDialog {
    Q_OBJECT

public:
    TAdministrationFRM(orvado::Connection connection, TSequenceDM& sequence, int32_t accessLevel,
                       QWidget* parent = nullptr);
    ~TAdministrationFRM() override;

    TUserQuery& Users() { return *users_; }

    QTabWidget* PageControl;
    QToolButton* ButtonNewUser;
    QToolButton* ButtonEditUser;
    QToolButton* ButtonDeleteUser;
    QAction* NewUserAction;
    QAction* EditUserAction;
    QAction* DeleteUserAction;
    QAction* MenuNew;
    QAction* MenuEdit;
    QAction* MenuDelete;
    QTableView* GridUsers;
    // In the options' order: AskOnExit, AskOnExecute, AskOnPurge, AskOnDirectionChanged,
    // AskOnProfileChanged, RealTimeDrag.
    QCheckBox* CheckBoxOptions[6];

public slots:
    void NewUser();
    void EditUser();
    void DeleteUser();
    void done(int result) override;

private:
    bool MayWrite() const;
    void CurrentRowChanged();
    void ShowCurrentRow();
    // Posts the row after OK of the user dialog; false after a box (the row dropped or restored).
    void PostUser(bool newUser);

    std::unique_ptr<TUserQuery> users_;
    TSequenceDM& sequence_;
    int32_t accessLevel_;
    DatasetTableModel* model_ = nullptr;
};
