// The connection dialog and its string builder, used with keys and mouse, and the login window's
// Advanced action around them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "DLGConnectionBuilder.h"
#include "FRMADODatabaseInformation.h"
#include "FRMADOLogin.h"
#include "LoginTestSupport.h"
#include "OwnedTempFolder.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"

namespace {

using Kind = UserPrompt::Kind;

// Base fixture for the dialogs: emptied stores and a temporary folder for the repository files
// they ask for. The dialogs are modal, so a click that opens one returns only after it has closed.
// Whatever should happen inside has to be queued with Prompts() before that click.
class ConnectionDialog : public ::testing::Test {
protected:
    void SetUp() override {
        managertest::ClearStores();
        folder_ = orvtest::MakeTempFolder("orv-connection-dialog");
        // A fatal failure in SetUp() keeps the test body from running, so no test builds paths on
        // an empty folder name.
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        managertest::ClearStores();
        std::filesystem::remove_all(folder_);
    }

    // A file that exists, as a repository would.
    QString ExistingFile(const char* name) {
        const std::string path = folder_ + "/" + name;
        // The temporary stream creates the file and closes it at the end of the statement. It
        // stays empty, which is enough because these tests only need it to exist.
        std::ofstream(path) << "";
        return QString::fromStdString(path);
    }

    // The index identifies an entry independently of its place in the list: -1 belongs to "Default
    // Connection", the others count from 0. The dialog's last argument picks the first choice by
    // this index.
    static TNamedConnection Named(const char* name, int32_t index, const QString& string) {
        return TNamedConnection{QString::fromLatin1(name), TStringObject{index, string}};
    }

    // Walks to the entry with the arrow keys, one step at a time, so the dialog reacts as it does
    // to a user. The name has to match exactly. If it is missing, the ASSERT leaves before the
    // loop, which could never reach position -1.
    static void Choose(TADODatabaseInformationFRM& dialog, const char* name) {
        const int position = dialog.ConnectionNameCombo->findText(QString::fromLatin1(name));
        ASSERT_GE(position, 0) << name;
        dialog.ConnectionNameCombo->setFocus();
        while (dialog.ConnectionNameCombo->currentIndex() != position) {
            QTest::keyClick(dialog.ConnectionNameCombo,
                            dialog.ConnectionNameCombo->currentIndex() < position ? Qt::Key_Down : Qt::Key_Up);
        }
    }

    std::string folder_;
};

TEST_F(ConnectionDialog, TheStringShowsNoPasswordAndTheEntryKeepsIt) {
    // The password's key is found in either spelling and in any case. The braced value holds a
    // semicolon: cutting at the first one would leave "b}" readable behind the mask.
    const struct {
        const char* name;
        const char* string;
        const char* shown;
    } rows[] = {
        {"Odbc", "Driver=x;PWD=abc;UID=u", "Driver=x;PWD=********;UID=u"},
        {"Lower", "password=a;b=c", "password=********;b=c"},
        {"Braced", "Pwd={a;b};UID=u", "Pwd=********;UID=u"},
    };
    TConnectionList list;
    for (const auto& row : rows) {
        // The size before the append serves as the index, so the entries get 0, 1 and 2.
        list.append(Named(row.name, static_cast<int32_t>(list.size()), QString::fromLatin1(row.string)));
    }
    TADODatabaseInformationFRM dialog(nullptr, list, 0);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
    for (const auto& row : rows) {
        Choose(dialog, row.name);
        // The field shows eight asterisks whether the password has one letter or three, while the
        // entry behind it keeps the string unchanged for connecting.
        EXPECT_EQ(dialog.ConnectionStringEdit->text(), QString::fromLatin1(row.shown));
        ASSERT_TRUE(dialog.Selected());
        EXPECT_EQ(dialog.Selected()->Entry.ConnectionString, QString::fromLatin1(row.string));
        EXPECT_TRUE(dialog.BuildButton->isEnabled());
        EXPECT_TRUE(dialog.DeleteButton->isEnabled());
    }
    dialog.reject();
}

TEST_F(ConnectionDialog, NamesAreSortedAndTheDefaultConnectionCannotBeChanged) {
    // Entries and indexes are given out of order, so neither the order of arrival nor the index
    // can produce the expected list. By character code "beta" would come last; the sort ignores
    // case.
    TADODatabaseInformationFRM dialog(
        nullptr,
        {Named("beta", 1, QStringLiteral("b")), Named("Alpha", 0, QStringLiteral("a")),
         Named("Default Connection", -1, QStringLiteral("Driver=SQLite3;Database=/srv/shared.db")),
         Named("DefaultX", 2, QStringLiteral("x"))},
        -1);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
    QStringList names;
    for (int i = 0; i < dialog.ConnectionNameCombo->count(); ++i) {
        names << dialog.ConnectionNameCombo->itemText(i);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Default Connection"),
                                  QStringLiteral("DefaultX")}));
    // The -1 passed as the last argument selects the entry with that index, which is third in the
    // sorted list.
    EXPECT_EQ(dialog.ConnectionNameCombo->currentText(), QStringLiteral("Default Connection"));
    EXPECT_FALSE(dialog.BuildButton->isEnabled());
    EXPECT_FALSE(dialog.DeleteButton->isEnabled());
    Choose(dialog, "beta");
    EXPECT_TRUE(dialog.DeleteButton->isEnabled());
    // No prompt is queued, as Delete removes the entry without asking.
    QTest::mouseClick(dialog.DeleteButton, Qt::LeftButton);
    EXPECT_EQ(dialog.ConnectionNameCombo->count(), 3);
    // The choice passes over "Default Connection", which moved into the freed place, and lands on
    // "DefaultX".
    EXPECT_EQ(dialog.ConnectionNameCombo->currentText(), QStringLiteral("DefaultX"));
    // The indexes close up after a delete: "beta" had 1, so "DefaultX" drops from 2 to 1.
    EXPECT_EQ(dialog.Selected()->Entry.Index, 1);
    dialog.reject();
}

TEST_F(ConnectionDialog, AddAsksForANameAndBuildsItsStringAtOnce) {
    const QString file = ExistingFile("repo.db");
    TADODatabaseInformationFRM dialog(nullptr, {Named("Default Connection", -1, QString())}, -1);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
    // Add asks for the name first and opens the builder straight after it, so both are queued in
    // that order for one click.
    orvtest::Prompts().expectText(QStringLiteral("New Connection"), QStringLiteral("Name"), QStringLiteral("Local"));
    orvtest::Prompts().expectDialog(QStringLiteral("TConnectionBuilderDLG"), [&](QDialog& shown) {
        // The cast relies on the class name given to expectDialog() above.
        auto& builder = static_cast<TConnectionBuilderDLG&>(shown);
        // With no string to read, the builder starts on SQLite.
        EXPECT_TRUE(builder.KindSQLite->isChecked());
        QTest::keyClicks(builder.FileEdit, file);
        QTest::mouseClick(builder.ButtonOk, Qt::LeftButton);
    });
    QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
    EXPECT_EQ(dialog.ConnectionNameCombo->currentText(), QStringLiteral("Local"));
    ASSERT_TRUE(dialog.Selected());
    EXPECT_EQ(dialog.Selected()->Entry.ConnectionString, QStringLiteral("Driver=SQLite3;Database=") + file);
    // The first connection of the user's own gets 0, since the default one stands outside the
    // count with -1.
    EXPECT_EQ(dialog.Selected()->Entry.Index, 0);

    // "Default Connection" is refused without a word; a cancelled name adds nothing.
    orvtest::Prompts().expectText(QStringLiteral("New Connection"), QStringLiteral("Name"),
                                  QStringLiteral("default connection"));
    QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
    orvtest::Prompts().expectText(QStringLiteral("New Connection"), QStringLiteral("Name"), std::nullopt);
    QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
    // "Default Connection" and "Local". The refused name was written in lower case, so the
    // comparison ignores case, and neither attempt opened a builder.
    EXPECT_EQ(dialog.ConnectionNameCombo->count(), 2);
    dialog.reject();
}

TEST_F(ConnectionDialog, TheBuilderRefusesAMissingFileAndChoosesOne) {
    const QString file = ExistingFile("chosen.db");
    TConnectionBuilderDLG builder(nullptr, QString());
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(builder));
    const QString missing = QString::fromStdString(folder_ + "/missing.db");
    QTest::keyClicks(builder.FileEdit, missing);
    orvtest::Prompts().expect(Kind::Error, QStringLiteral("The repository file %1 does not exist.").arg(missing));
    QTest::mouseClick(builder.ButtonOk, Qt::LeftButton);
    // A refused Ok leaves the builder open with its entry, so the user can correct the path.
    EXPECT_TRUE(builder.isVisible());
    // SQLite can create a missing database when it opens one, so the test makes sure that checking
    // the path left no file behind.
    EXPECT_FALSE(std::filesystem::exists(missing.toStdString()));

    orvtest::Prompts().expectDialog(QStringLiteral("QFileDialog"), [&](QDialog& shown) {
        // This is the object name of the name field in Qt's own file dialog; a native dialog of
        // the platform would have no such child.
        auto* name = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, file);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_EQ(shown.result(), QDialog::Accepted);
    });
    QTest::mouseClick(builder.ChooseFileButton, Qt::LeftButton);
    // The chosen file replaces the missing path typed before and is not added to it.
    EXPECT_EQ(builder.FileEdit->text().toStdString(), file.toStdString());
    QTest::mouseClick(builder.ButtonOk, Qt::LeftButton);
    EXPECT_EQ(builder.result(), QDialog::Accepted);
    EXPECT_EQ(builder.ConnectionString(), QStringLiteral("Driver=SQLite3;Database=") + file);
}

TEST_F(ConnectionDialog, TheBuilderReadsEachKindBackIntoItsFields) {
    // The file has to exist even here, because accepting the builder checks it.
    const QString sqlite = QStringLiteral("Driver=SQLite3;Database=") + ExistingFile("repo.db");
    // The port differs from the usual 5432, so 5433 can only come from the string. The password
    // needs its braces because of the semicolon.
    const QString postgres = QStringLiteral("Driver={PostgreSQL Unicode};Servername=db.example;Port=5433;Database=orv;"
                                            "UID=anna;PWD={pw;x}");
    const QString odbc = QStringLiteral("DSN=orvtest;UID=anna;PWD=secret");
    for (const QString& string : {sqlite, postgres, odbc}) {
        TConnectionBuilderDLG builder(nullptr, string);
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(builder));
        // Nothing is edited: Return accepts what was read, so the string that comes out has to
        // equal the one that went in.
        QTest::keyClick(&builder, Qt::Key_Return);
        EXPECT_EQ(builder.result(), QDialog::Accepted) << string.toStdString();
        EXPECT_EQ(builder.ConnectionString(), string);
        // Each string either has no password or keeps it, so there is nothing to tell the user
        // about.
        EXPECT_FALSE(builder.PasswordLeftOut());
        if (string == postgres) {
            EXPECT_TRUE(builder.KindPostgreSQL->isChecked());
            EXPECT_EQ(builder.HostEdit->text(), QStringLiteral("db.example"));
            EXPECT_EQ(builder.PortEdit->value(), 5433);
            // The braces belong to the string's syntax. The field shows the bare password, and
            // they are put back when the string is built.
            EXPECT_EQ(builder.PasswordEdit->text(), QStringLiteral("pw;x"));
            // A password found in the string counts as one that may be saved; otherwise accepting
            // would drop it.
            EXPECT_TRUE(builder.AllowSavingPasswordCheck->isChecked());
        }
        if (string == odbc) {
            EXPECT_TRUE(builder.KindOdbc->isChecked());
            // A string of neither known kind goes into the ODBC field whole, with the password
            // masked. The result above still holds the real one, so the mask is never taken for
            // the password.
            EXPECT_EQ(builder.OdbcEdit->text(), QStringLiteral("DSN=orvtest;UID=anna;PWD=********"));
        }
    }
}

TEST_F(ConnectionDialog, APasswordTypedButNotSavedIsTold) {
    for (const bool allowSaving : {false, true}) {
        SCOPED_TRACE(allowSaving ? "saving allowed" : "not saved");
        TADODatabaseInformationFRM dialog(nullptr, {Named("Server", 0, QString())}, 0);
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
        orvtest::Prompts().expectDialog(QStringLiteral("TConnectionBuilderDLG"), [&](QDialog& shown) {
            auto& builder = static_cast<TConnectionBuilderDLG&>(shown);
            QTest::mouseClick(builder.KindPostgreSQL, Qt::LeftButton);
            QTest::keyClicks(builder.HostEdit, QStringLiteral("db.example"));
            QTest::keyClicks(builder.DatabaseEdit, QStringLiteral("orv"));
            QTest::keyClicks(builder.UserEdit, QStringLiteral("anna"));
            QTest::keyClicks(builder.PasswordEdit, QStringLiteral("s3cret"));
            if (allowSaving) {
                // The click goes to the box at the left edge, since the middle of a wide check box
                // can lie outside the part that reacts.
                QTest::mouseClick(builder.AllowSavingPasswordCheck, Qt::LeftButton, {},
                                  QPoint(6, builder.AllowSavingPasswordCheck->height() / 2));
            }
            QTest::mouseClick(builder.ButtonOk, Qt::LeftButton);
        });
        // The message is queued only for the pass that leaves the password out, after the builder,
        // as it follows the builder's Ok.
        if (!allowSaving) {
            orvtest::Prompts().expect(Kind::Information, GetLanguageString(2192));
        }
        QTest::mouseClick(dialog.BuildButton, Qt::LeftButton);
        // Port 5432 was never typed, it is the builder's preset. The password comes last, and only
        // if saving was allowed.
        const QString expected = QStringLiteral("Driver={PostgreSQL Unicode};Servername=db.example;Port=5432;Database=orv;UID=anna") +
                                 (allowSaving ? QStringLiteral(";PWD=s3cret") : QString());
        EXPECT_EQ(dialog.Selected()->Entry.ConnectionString, expected);
        EXPECT_EQ(dialog.ConnectionStringEdit->text().contains(QStringLiteral("s3cret")), false);
        dialog.reject();
    }
}

TEST_F(ConnectionDialog, AdvancedFromTheLoginWindowKeepsTheChoice) {
    const QString file = ExistingFile("repo.db");
    // Stored before the login window is built, so that it starts with this connection and its
    // user.
    managertest::StoreConnection(QStringLiteral("Old"), QStringLiteral("Driver=SQLite3;Database=/srv/old.db"),
                                 QStringLiteral("anna"));
    TADOLoginFRM login;
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(login));
    EXPECT_EQ(QApplication::focusWidget(), login.PasswordEdit);
    // Three dialogs run inside one another. The prompts for the inner two are queued from within
    // the outer handler, as they are raised while that dialog is still open.
    orvtest::Prompts().expectDialog(QStringLiteral("TADODatabaseInformationFRM"), [&](QDialog& shown) {
        auto& dialog = static_cast<TADODatabaseInformationFRM&>(shown);
        EXPECT_EQ(dialog.ConnectionNameCombo->currentText(), QStringLiteral("Old"));
        orvtest::Prompts().expectText(QStringLiteral("New Connection"), QStringLiteral("Name"), QStringLiteral("Local"));
        orvtest::Prompts().expectDialog(QStringLiteral("TConnectionBuilderDLG"), [&](QDialog& builder) {
            QTest::keyClicks(static_cast<TConnectionBuilderDLG&>(builder).FileEdit, file);
            QTest::keyClick(&builder, Qt::Key_Return);
        });
        QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
        // Return accepts the dialog with the new entry chosen; the login window takes over name
        // and string from it.
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QTest::keyClick(&login, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(login.ConnectionName(), QStringLiteral("Local"));
    EXPECT_EQ(login.ConnectionString(), QStringLiteral("Driver=SQLite3;Database=") + file);
    EXPECT_EQ(login.SelectedIndex(), 0);
    // The new connection joins "Old" and does not replace it.
    EXPECT_EQ(login.UserList().size(), 2);

    // Stored at once: a new login window chooses it.
    login.reject();
    // The first window was rejected, so the new choice can't depend on a completed login.
    TADOLoginFRM again;
    EXPECT_EQ(again.ConnectionName(), QStringLiteral("Local"));
    EXPECT_EQ(again.UserList().size(), 2);

    // Ok on an entry without a string leaves no connection chosen.
    orvtest::Prompts().expectDialog(QStringLiteral("TADODatabaseInformationFRM"), [&](QDialog& shown) {
        auto& dialog = static_cast<TADODatabaseInformationFRM&>(shown);
        orvtest::Prompts().expectText(QStringLiteral("New Connection"), QStringLiteral("Name"), QStringLiteral("Empty"));
        // Escape in the builder keeps the name just added, but leaves it without a string.
        orvtest::Prompts().expectDialog(QStringLiteral("TConnectionBuilderDLG"),
                                        [](QDialog& builder) { QTest::keyClick(&builder, Qt::Key_Escape); });
        QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
        QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
    });
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(again));
    // The same action as Alt+D, this time by mouse. The click goes near the left edge, where the
    // label's text begins.
    QTest::mouseClick(again.LabelAdvanced, Qt::LeftButton, {}, QPoint(5, again.LabelAdvanced->height() / 2));
    // The login window doesn't fall back to "Local", although that was chosen before.
    EXPECT_TRUE(again.ConnectionName().isEmpty());
    EXPECT_TRUE(again.ConnectionString().isEmpty());
}

}  // namespace
