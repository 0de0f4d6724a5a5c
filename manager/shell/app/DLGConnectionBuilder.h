// "Build the connection string": the string of a repository on an SQLite file, on a PostgreSQL
// server, or an ODBC string typed as it stands (UNTConnectionFields.h).
//
//   TConnectionBuilderDLG builder(this, entry.ConnectionString);
//   if (UserPrompt::runModal(builder) == QDialog::Accepted) {
//       entry.ConnectionString = builder.ConnectionString();
//       if (builder.PasswordLeftOut()) { ... box 2192 ... }
//   }
//
// - The given string is read back into the fields of its kind.
// - SQLite: the file, typed or chosen; "Ok" refuses a file that does not exist with box 2200 and the
//   dialog stays.
// - PostgreSQL: host, port (5432), database, user, password and "Allow saving password" (unticked for
//   a string without a password); the string holds the password only when saving it is allowed.
// - ODBC: the string with its passwords shown as "********"; a "********" left standing keeps the
//   password it stood for.
#pragma once

#include <QDialog>

#include "UNTConnectionFields.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

class TConnectionBuilderDLG : public QDialog {
    Q_OBJECT

public:
    TConnectionBuilderDLG(QWidget* parent, const QString& connectionString);

    // The string of the fields (after Ok).
    QString ConnectionString() const;
    TConnectionFields Fields() const;
    bool PasswordLeftOut() const { return Fields().PasswordLeftOut(); }

    QRadioButton* KindSQLite;
    QRadioButton* KindPostgreSQL;
    QRadioButton* KindOdbc;
    QStackedWidget* Pages;
    QLineEdit* FileEdit;
    QPushButton* ChooseFileButton;
    QLineEdit* HostEdit;
    QSpinBox* PortEdit;
    QLineEdit* DatabaseEdit;
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QCheckBox* AllowSavingPasswordCheck;
    QLineEdit* OdbcEdit;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

public slots:
    void accept() override;

private slots:
    void ChooseFile();

private:
    void ShowKind(TConnectionKind kind);

    QString original_;
    // The attributes of the given string that no field holds, kept for a string of its kind.
    TConnectionKind readKind_;
    QString others_;
};
