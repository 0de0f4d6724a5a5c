// "ORV Login": the user name and password, the named connection to the repository, and the one
// repository connection of the run, ORVADOConnection, which every data set of the manager uses.
//
//   TADOLoginFRM login;                                  // loads the connections and the user name
//   if (UserPrompt::runModal(login) == QDialog::Accepted) {
//       ... login.Connection(), login.Kind(), login.AccessLevel(), login.ConnectionName() ...
//       login.CloseConnection();
//   }
//
// Ok, in this order:
// 1. saves the connections (UNTConnections.h);
// 2. an empty connection string: box 2062 (Information), and nothing more;
// 3. a string of no kind the manager knows (UNTProviderKind.h): box 2190 (Error); a data source name
//    is opened first and its database decides;
// 4. an SQLite file that does not exist: box 2200 (Error) naming it, and no file is made;
// 5. opens the connection; a failure (nobody listening, login refused, not a database) shows box
//    "Error" with 2063 and the reason on one line, and closes the connection;
// 6. checks the user (TLoginDM); a pass keeps the login values (UNTLoginValues.h) and closes the
//    window with OK; a failure shows box 2061 (Information), closes the connection and selects the
//    whole password.
// The window stays open after every box. Esc and "Cancel" close it with Cancel.
//
// - "Advanced" (Alt+D) closes the connection and runs the connection dialog on the user's list
//   (TADODatabaseInformationFRM; an empty list shows one entry "Default Connection"). Ok with an entry
//   that has a string takes its string, name and index and the dialog's list; Ok otherwise leaves no
//   connection chosen; the connections are saved either way.
// - "Administration" (Alt+N) shows only once a user administration is installed
//   (SetUserAdministration): it opens the connection and checks the user as Ok does, then shows the
//   administration to a user of access level 1 and box 2193 to any other.
// - When shown, the focus goes to the password when a user name is filled in, else to the user name.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "Ado.h"
#include "ORVManagerDialect.h"
#include "UNTConnections.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class TLoginDM;
class TSequenceDM;

class TADOLoginFRM : public QDialog {
    Q_OBJECT

public:
    explicit TADOLoginFRM(QWidget* parent = nullptr);
    ~TADOLoginFRM() override;

    // The user administration that the Administration link opens; none (the link hidden) unless set.
    using UserAdministration = std::function<void(TADOLoginFRM& login)>;
    static void SetUserAdministration(UserAdministration show);

    const orvado::Connection& Connection() const { return ORVADOConnection; }
    // The row ids of the open connection; valid from a successful Ok to CloseConnection.
    TSequenceDM& SequenceDM() const { return *sequence_; }
    ProviderKind Kind() const { return providerKind_; }
    int32_t AccessLevel() const { return accessLevel_; }
    const QString& ConnectionName() const { return connectionName_; }
    const QString& ConnectionString() const { return connectionString_; }
    const TConnectionList& UserList() const { return userList_; }
    int32_t SelectedIndex() const { return index_; }

    void CloseConnection();

    QLabel* ImageLogo;
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QLabel* LabelAdvanced;
    QLabel* LabelAdministration;
    QMenu* PopupMenu;
    QAction* AdvancedMenuItem;
    QAction* AdministrationMenuItem;

public slots:
    // Ok: closes the window with OK only once the user passed the check.
    void accept() override;
    void OkClick();
    void ChooseConnection();
    void AdministrationClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LoadConnections();
    void SaveConnections();
    // Opens the chosen connection as steps 2 to 5 of Ok do; false after a box.
    bool OpenConnection();
    // Checks the user on the open connection; nullopt after an error box.
    std::optional<bool> CheckUser();
    // Opens the connection and checks the user; false after a box (2061 with the password selected
    // for a user who failed the check).
    bool LogInUser();
    void RefuseUser();

    orvado::Connection ORVADOConnection;
    std::unique_ptr<TSequenceDM> sequence_;
    std::unique_ptr<TLoginDM> loginDM_;
    TConnectionList userList_;
    int32_t index_ = -1;
    QString connectionString_;
    QString connectionName_;
    ProviderKind providerKind_ = ProviderKind::Unknown;
    int32_t accessLevel_ = 0;
};
