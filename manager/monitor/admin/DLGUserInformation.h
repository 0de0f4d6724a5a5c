// "User Information": the current row of QueryUser in Insert or Edit, its names and login bound to
// the row, the password typed twice, the access level a list ("Normal" 0, "Administrator" 1).
//
//   users.Query.insert();
//   TUserInformationDLG dialog(users.Query, true, this);
//   if (UserPrompt::runModal(dialog) == QDialog::Accepted) { ... post ... } else { users.Query.cancel(); }
//
// OK stores the access level, then refuses with a box (CheckUserEntry) and stays open, or stores a
// typed password as its hash in PASSWORD (empty fields keep the stored hash) and closes. The typed
// passwords are cleared whenever the dialog closes. For the built-in account the names and the
// login are read-only and the level stays "Administrator".
#pragma once

#include <QDialog>

class Dataset;
class QComboBox;
class QLineEdit;
class QPushButton;

class TUserInformationDLG : public QDialog {
    Q_OBJECT

public:
    TUserInformationDLG(Dataset& query, bool newUser, QWidget* parent = nullptr);

    QLineEdit* EditFirstName;
    QLineEdit* EditLastName;
    QLineEdit* EditLogin;
    QLineEdit* EditPassword;
    QLineEdit* EditConfirmPassword;
    QComboBox* ComboAccessLevel;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

public slots:
    void accept() override;
    void done(int result) override;

private:
    Dataset& query_;
    bool newUser_;
    bool builtIn_;
};
