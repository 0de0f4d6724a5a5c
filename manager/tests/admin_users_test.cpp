// The manager's users: FullName, the user dialog's checks, and the administration window on SQLite
// and PostgreSQL repositories as an administrator uses it (new, edit, delete, the built-in account,
// the options), refused to a user without full rights, and opened from the login window.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "DLGUserInformation.h"
#include "DMLogin.h"
#include "DMSequence.h"
#include "FRMADOLogin.h"
#include "FRMAdministration.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ORVManager.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTPassword.h"
#include "UNTRegistry.h"
#include "UNTUserAdministration.h"

namespace {

using managertest::OnRepository;
using orvado::Value;
using Kind = UserPrompt::Kind;

// A first name alone is dropped: with no last name the result is the bare login, so "Admin2", "",
// "Ann" gives "Admin2". The parenthesis needs a last name, and a first name then follows it after
// a comma.
TEST(UserFullName, TheNamesGoInTheParenthesisTheLastNameOpens) {
    const struct {
        const char* login;
        const char* last;
        const char* first;
        const char* full;
    } cases[] = {
        {"Admin2", "", "", "Admin2"},
        {"Admin2", "Smith", "", "Admin2 - (Smith)"},
        {"Admin2", "Smith", "Ann", "Admin2 - (Smith, Ann)"},
        {"Admin2", "", "Ann", "Admin2"},
    };
    // The literals go through fromLatin1, so a name added to the table has to stay within Latin-1.
    for (const auto& c : cases) {
        EXPECT_EQ(UserFullName(QString::fromLatin1(c.login), QString::fromLatin1(c.last), QString::fromLatin1(c.first)),
                  QString::fromLatin1(c.full));
    }
    // The built-in login is recognised in lower case too, and as a whole word: one letter more, as
    // in "administrators", makes it an ordinary account.
    EXPECT_TRUE(IsBuiltInAccount(QStringLiteral("administrator")));
    EXPECT_FALSE(IsBuiltInAccount(QStringLiteral("administrators")));
}

// Rows that break several rules at once show which check comes first. With login, password and
// confirmation all empty the answer names the login; with a login given it names the password. An
// edit, newUser false, may leave the password empty, yet a confirmation typed without one is still
// a mismatch.
TEST(UserEntry, TheLoginThePasswordItsConfirmationAndItsLengthAreCheckedInThisOrder) {
    // The limit counts UTF-8 bytes, not characters: this password has 36 characters of two bytes
    // each and just fits, while one more ASCII letter makes 37 characters but 73 bytes.
    const QString fits = QString(36, QChar(0xE9));       // 72 bytes in UTF-8
    const QString tooLong = fits + QStringLiteral("x");  // 73
    const struct {
        bool newUser;
        QString login, password, confirmation;
        // No message means the entry is accepted. In those rows informationTitle plays no part, as
        // it is compared only when there is a refusal.
        std::optional<QString> message;
        bool informationTitle;
    } cases[] = {
        {true, {}, {}, {}, QStringLiteral("Field Login is required."), true},
        {true, QStringLiteral("anna"), {}, {}, QStringLiteral("Field Password is required."), true},
        {false, QStringLiteral("anna"), {}, {}, std::nullopt, true},
        {true, QStringLiteral("anna"), QStringLiteral("a"), QStringLiteral("b"), GetLanguageString(2016), false},
        {false, QStringLiteral("anna"), {}, QStringLiteral("b"), GetLanguageString(2016), false},
        {true, QStringLiteral("anna"), tooLong, tooLong, QStringLiteral("A password may hold at most 72 bytes."), false},
        {true, QStringLiteral("anna"), fits, fits, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login.toStdString() + "/" + std::to_string(c.password.size()));
        const std::optional<TUserEntryRefusal> refusal = CheckUserEntry(c.newUser, c.login, c.password, c.confirmation);
        // ASSERT rather than EXPECT: a mismatch ends the test here, so inside the block below
        // c.message is known to hold a value when it is dereferenced.
        ASSERT_EQ(refusal.has_value(), c.message.has_value());
        if (refusal) {
            EXPECT_EQ(refusal->message, *c.message);
            EXPECT_EQ(refusal->informationTitle, c.informationTitle);
        }
    }
}

// Removes the whole SOFTWARE tree of the current user's key. The fixture calls it before and after
// each test, so options stored by one test cannot become the starting values of the next.
void ClearRegistry() { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }

// Each test starts with exactly three accounts: the built-in one and Admin2 at level 1, and jdoe
// at level 0. The tests rely on these numbers, on the spelling of the names and on jdoe being the
// third grid row.
class Users : public OnRepository {
protected:
    // The base class comes first because everything below uses its repository. The sequence is
    // built from the dialect, and Add draws its ids from the sequence, so both must exist before
    // the first account is added. The DELETE clears accounts already in the table, which would
    // upset the counts.
    void SetUp() override {
        OnRepository::SetUp();
        ClearRegistry();
        dialect = std::make_unique<ORVManagerDialect>(repository->Provider());
        sequence = std::make_unique<TSequenceDM>(repository->Connection(), *dialect, [](int32_t) {});
        repository->Run(u"DELETE FROM ORV_USER");
        Add(u"ADMINISTRATOR", 1);
        Add(u"Admin2", 1, u"Smith", u"Ann");
        Add(u"jdoe", 0, u"Doe");
    }
    // Takes things down in the reverse order of use: the window, which was given the connection
    // and the sequence, then the sequence, and the base class with its repository last.
    void TearDown() override {
        window.reset();
        ClearRegistry();
        sequence.reset();
        OnRepository::TearDown();
    }
    // The last name comes before the first name in the parameters but after it in the INSERT, so
    // Add(u"Admin2", 1, u"Smith", u"Ann") stores FIRSTNAME Ann and LASTNAME Smith. All accounts
    // added here share the password "secret", stored hashed as the login check expects it.
    void Add(const char16_t* login, int level, const char16_t* last = u"", const char16_t* first = u"") {
        repository->Run(u"INSERT INTO ORV_USER (USERID, LOGIN, FIRSTNAME, LASTNAME, PASSWORD, ACCESSLEVEL) VALUES "
                        u"(?, ?, ?, ?, ?, ?)",
                        {Value(sequence->NextId(u"ORV_USER")), Value(login), Value(first), Value(last),
                         Value(HashPassword(QStringLiteral("secret")).toStdU16String()), Value(level)});
    }
    // The level is that of the user at work, not of an account in the list: 1 has full rights, 2
    // is refused. A second call replaces the window, so a reference returned by an earlier call
    // must not be used afterwards.
    TAdministrationFRM& Open(int32_t level = 1) {
        window = std::make_unique<TAdministrationFRM>(repository->Connection(), *sequence, level);
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(*window));
        return *window;
    }
    // Reads the names from the grid's own model, in the order of its rows, so that a check covers
    // what the administrator sees and not just what the table holds.
    QStringList Names() {
        QStringList names;
        QAbstractItemModel* model = window->GridUsers->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            names << model->index(row, 0).data().toString();
        }
        return names;
    }
    // Selects by a real click, so the buttons react as they do for a user. The name must match the
    // grid's text in full, for instance "jdoe - (Doe)". A missing name gives -1 and fails the
    // assertion, but that leaves only this helper; the calling test runs on.
    void Select(const QString& name) {
        const int row = static_cast<int>(Names().indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        // The click goes to the viewport because visualRect gives its rectangle in viewport
        // coordinates.
        QTest::mouseClick(window->GridUsers->viewport(), Qt::LeftButton, {},
                          window->GridUsers->visualRect(window->GridUsers->model()->index(row, 0)).center());
    }
    // Reads the table directly, past the window and its data set, so it shows what was really
    // written. The column is joined into the statement since a parameter can stand for a value but
    // not for a column name; the login is bound.
    QString Stored(const char16_t* column, const char16_t* login) {
        return QString::fromStdU16String(
            repository->Scalar(u"SELECT " + std::u16string(column) + u" FROM ORV_USER WHERE LOGIN = ?", {Value(login)})
                .ToText());
    }
    int64_t Count() { return repository->Scalar(u"SELECT COUNT(*) FROM ORV_USER").AsInt(); }
    // Asks the login's own check instead of comparing hashes, which proves that what the
    // administration stores is what the login window accepts.
    bool LogsIn(const QString& login, const QString& password) {
        TLoginDM check(repository->Connection(), *sequence);
        return check.CheckUser(login, password);
    }
    // The user dialog is filled as typed; OK is clicked, and `more` runs while it is still open.
    static void Fill(QDialog& shown, const QStringList& values, std::function<void(TUserInformationDLG&)> more = {}) {
        // The values go by position: first name, last name, login, password, confirmation. A
        // shorter list leaves the remaining fields alone, and a list of more than five would run
        // past the array.
        auto& dialog = static_cast<TUserInformationDLG&>(shown);
        QLineEdit* edits[] = {dialog.EditFirstName, dialog.EditLastName, dialog.EditLogin, dialog.EditPassword,
                              dialog.EditConfirmPassword};
        for (qsizetype i = 0; i < values.size(); ++i) {
            // Typing replaces the selected text, but an empty value sends no key and so keeps the
            // old text. {{}, {}, "admin2"} therefore changes the login alone; this helper cannot
            // be used to empty a field.
            edits[i]->selectAll();
            QTest::keyClicks(edits[i], values[i]);
        }
        QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
        if (more) {
            more(dialog);
        }
    }

    // Members are destroyed from the last to the first, so the window still goes before the
    // sequence and the dialect it was built with.
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TAdministrationFRM> window;
};

TEST_P(Users, ANewUserGetsAHashedPasswordANewIdAndLevelNormal) {
    TAdministrationFRM& admin = Open();
    EXPECT_EQ(Names(), (QStringList{QStringLiteral("ADMINISTRATOR"), QStringLiteral("Admin2 - (Smith, Ann)"),
                                    QStringLiteral("jdoe - (Doe)")}));
    // The expectation has to be set before the click: the dialog is opened, filled and closed
    // while the click is being handled, which is why the row can be counted directly after it.
    orvtest::Prompts().expectDialog("TUserInformationDLG", [](QDialog& shown) {
        auto& dialog = static_cast<TUserInformationDLG&>(shown);
        EXPECT_EQ(dialog.ComboAccessLevel->currentText(), QStringLiteral("Normal"));
        EXPECT_TRUE(dialog.EditPassword->text().isEmpty());
        Fill(shown, {QStringLiteral("Ann"), QStringLiteral("Berg"), QStringLiteral("aberg"), QStringLiteral("Pass1"),
                     QStringLiteral("Pass1")});
    });
    QTest::mouseClick(admin.ButtonNewUser, Qt::LeftButton);
    EXPECT_EQ(Count(), 4);
    const QString hash = Stored(u"PASSWORD", u"aberg");
    // The form of a bcrypt text: "$2b$" names the scheme and 12 the cost. Those 7 characters, 22
    // of salt and 31 of hash make the 60 checked next.
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$2b$12$"))) << hash.toStdString();
    EXPECT_EQ(hash.size(), 60);
    EXPECT_EQ(Stored(u"ACCESSLEVEL", u"aberg"), QStringLiteral("0"));
    EXPECT_EQ(Stored(u"FIRSTNAME", u"aberg"), QStringLiteral("Ann"));
    EXPECT_NE(Stored(u"USERID", u"aberg"), QString());
    EXPECT_TRUE(Names().contains(QStringLiteral("aberg - (Berg, Ann)")));
    // Passwords are compared without regard to case, as logins are: "Pass1" was typed and "pASS1"
    // opens the account. The last check, with "pass2", shows that a different password is still
    // refused.
    EXPECT_TRUE(LogsIn(QStringLiteral("aberg"), QStringLiteral("pASS1")));
    EXPECT_TRUE(LogsIn(QStringLiteral("ABERG"), QStringLiteral("pass1")));
    EXPECT_FALSE(LogsIn(QStringLiteral("aberg"), QStringLiteral("pass2")));
}

TEST_P(Users, TheDialogRefusesWhatIsMissingOrWrongAndStaysOpen) {
    TAdministrationFRM& admin = Open();
    orvtest::Prompts().expectDialog("TUserInformationDLG", [](QDialog& shown) {
        // The empty list makes Fill click OK on an untouched dialog. That brings the message about
        // the missing login, which is expected further down, before the button that opens the
        // dialog is clicked. The lambda then mends one fault at a time, and each OK runs into the
        // next check.
        Fill(shown, {}, [](TUserInformationDLG& dialog) {
            EXPECT_TRUE(dialog.isVisible());
            orvtest::Prompts().expect(Kind::Information, QStringLiteral("Field Password is required."));
            QTest::keyClicks(dialog.EditLogin, QStringLiteral("anna"));
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
            orvtest::Prompts().expect(Kind::Information, GetLanguageString(2016), UserPrompt::Answer::Ok,
                                      QStringLiteral("User Information"));
            QTest::keyClicks(dialog.EditPassword, QStringLiteral("a"));
            QTest::keyClicks(dialog.EditConfirmPassword, QStringLiteral("b"));
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
            orvtest::Prompts().expect(Kind::Information, GetLanguageString(2240), UserPrompt::Answer::Ok,
                                      QStringLiteral("User Information"));
            // One byte per letter, so 73 letters are one byte over the limit. setText replaces the
            // "a" and "b" left from the step before, where further key clicks would have added to
            // them.
            const QString tooLong(73, u'x');
            dialog.EditPassword->setText(tooLong);
            dialog.EditConfirmPassword->setText(tooLong);
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
            EXPECT_TRUE(dialog.isVisible());
            QTest::mouseClick(dialog.ButtonCancel, Qt::LeftButton);
        });
    });
    orvtest::Prompts().expect(Kind::Information, QStringLiteral("Field Login is required."));
    QTest::mouseClick(admin.ButtonNewUser, Qt::LeftButton);
    // Cancelling must leave no half-made row behind, neither in the table nor in the grid.
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Names().size(), 3);

    // A login another row has, in any case: the row is dropped.
    for (const char* login : {"ADMIN2", "JDoe"}) {
        SCOPED_TRACE(login);
        orvtest::Prompts().expectDialog("TUserInformationDLG", [login](QDialog& shown) {
            // The entry is complete and passes the checks on missing fields, confirmation and
            // length, so what remains to refuse it is the login, which differs from a stored one
            // only in case.
            Fill(shown, {{}, {}, QString::fromLatin1(login), QStringLiteral("pw"), QStringLiteral("pw")});
        });
        orvtest::Prompts().expect(Kind::Information, QStringLiteral("This Name is used by another object."),
                                  UserPrompt::Answer::Ok, QStringLiteral("Error"));
        QTest::mouseClick(admin.ButtonNewUser, Qt::LeftButton);
        EXPECT_EQ(Count(), 3);
        EXPECT_EQ(Names().size(), 3);
    }
    // An edit to another row's login: the row keeps its values.
    Select(QStringLiteral("jdoe - (Doe)"));
    // The names are left as they are and an edit needs no password, so the taken login is the one
    // thing wrong with this entry.
    orvtest::Prompts().expectDialog("TUserInformationDLG",
                                    [](QDialog& shown) { Fill(shown, {{}, {}, QStringLiteral("admin2")}); });
    orvtest::Prompts().expect(Kind::Information, QStringLiteral("This Name is used by another object."),
                              UserPrompt::Answer::Ok, QStringLiteral("Error"));
    QTest::mouseClick(admin.ButtonEditUser, Qt::LeftButton);
    EXPECT_EQ(Stored(u"LASTNAME", u"jdoe"), QStringLiteral("Doe"));
    EXPECT_TRUE(Names().contains(QStringLiteral("jdoe - (Doe)")));
}

TEST_P(Users, AnEditWithoutAPasswordKeepsTheHashAndDeleteAsks) {
    TAdministrationFRM& admin = Open();
    // Read before the edit, as the comparison afterwards needs the old text; hashing "secret"
    // again would give another salt and so another hash.
    const QString hash = Stored(u"PASSWORD", u"jdoe");
    Select(QStringLiteral("jdoe - (Doe)"));
    EXPECT_TRUE(admin.ButtonDeleteUser->isEnabled());
    orvtest::Prompts().expectDialog("TUserInformationDLG", [](QDialog& shown) {
        auto& dialog = static_cast<TUserInformationDLG&>(shown);
        EXPECT_EQ(dialog.EditLogin->text(), QStringLiteral("jdoe"));
        EXPECT_FALSE(dialog.EditLogin->isReadOnly());
        // The level must be chosen before Fill, because Fill ends by clicking OK.
        dialog.ComboAccessLevel->setCurrentIndex(1);
        Fill(shown, {QStringLiteral("John")});
    });
    // A double click on a row opens the same dialog as the edit button. Row 2 is the third row,
    // jdoe.
    QTest::mouseDClick(admin.GridUsers->viewport(), Qt::LeftButton, {},
                       admin.GridUsers->visualRect(admin.GridUsers->model()->index(2, 0)).center());
    EXPECT_EQ(Stored(u"PASSWORD", u"jdoe"), hash);
    EXPECT_EQ(Stored(u"FIRSTNAME", u"jdoe"), QStringLiteral("John"));
    EXPECT_EQ(Stored(u"ACCESSLEVEL", u"jdoe"), QStringLiteral("1"));
    EXPECT_TRUE(Names().contains(QStringLiteral("jdoe - (Doe, John)")));

    // The first name has changed the text in the grid, so the row has to be looked up under its
    // new name.
    Select(QStringLiteral("jdoe - (Doe, John)"));
    orvtest::Prompts().expect(Kind::Confirm, QStringLiteral("Delete user jdoe ?"), UserPrompt::Answer::No);
    QTest::mouseClick(admin.ButtonDeleteUser, Qt::LeftButton);
    EXPECT_EQ(Count(), 3);
    orvtest::Prompts().expect(Kind::Confirm, QStringLiteral("Delete user jdoe ?"), UserPrompt::Answer::Yes,
                              QStringLiteral("Confirm?"));
    // The same deletion through the menu action. The answer No left the row selected, so it is not
    // selected again.
    admin.MenuDelete->trigger();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Names().size(), 2);
}

TEST_P(Users, TheBuiltInAccountKeepsItsLoginAndLevelAndTakesANewPassword) {
    // Mixed case shows that the account is known by its login whatever the case. It is changed
    // before the window opens, so that the grid lists the new spelling.
    repository->Run(u"UPDATE ORV_USER SET LOGIN = 'Administrator' WHERE LOGIN = 'ADMINISTRATOR'");
    TAdministrationFRM& admin = Open();
    Select(QStringLiteral("Administrator"));
    EXPECT_TRUE(admin.ButtonEditUser->isEnabled());
    EXPECT_FALSE(admin.ButtonDeleteUser->isEnabled());
    EXPECT_FALSE(admin.MenuDelete->isEnabled());
    admin.DeleteUser();  // refused where it acts: no question
    EXPECT_EQ(Count(), 3);
    orvtest::Prompts().expectDialog("TUserInformationDLG", [](QDialog& shown) {
        auto& dialog = static_cast<TUserInformationDLG&>(shown);
        EXPECT_TRUE(dialog.EditLogin->isReadOnly());
        EXPECT_TRUE(dialog.EditFirstName->isReadOnly());
        EXPECT_TRUE(dialog.EditLastName->isReadOnly());
        EXPECT_FALSE(dialog.ComboAccessLevel->isEnabled());
        EXPECT_EQ(dialog.ComboAccessLevel->currentIndex(), 1);
        // A key typed into the read-only login must have no effect; the stored LOGIN is checked
        // for that below. Fill then skips the three locked fields with empty values and types just
        // the password and its confirmation.
        QTest::keyClicks(dialog.EditLogin, QStringLiteral("x"));
        Fill(shown, {{}, {}, {}, QStringLiteral("n3w"), QStringLiteral("n3w")});
    });
    QTest::mouseClick(admin.ButtonEditUser, Qt::LeftButton);
    EXPECT_EQ(Stored(u"LOGIN", u"Administrator"), QStringLiteral("Administrator"));
    EXPECT_EQ(Stored(u"ACCESSLEVEL", u"Administrator"), QStringLiteral("1"));
    EXPECT_TRUE(LogsIn(QStringLiteral("administrator"), QStringLiteral("N3W")));
    // Moving to an ordinary account must enable deletion again, so the button follows the selected
    // row.
    Select(QStringLiteral("Admin2 - (Smith, Ann)"));
    EXPECT_TRUE(admin.ButtonDeleteUser->isEnabled());
}

TEST_P(Users, TheSixOptionsAreStoredOnClosingAndOnlyFullRightsWrite) {
    TAdministrationFRM& admin = Open();
    admin.PageControl->setCurrentIndex(1);
    for (QCheckBox* box : admin.CheckBoxOptions) {
        // Clicks near the left edge, at half height, where the box itself is drawn. A check box
        // can be wider than its text, and a click in the empty space beside the text would not
        // toggle it.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    }
    QTest::keyClick(&admin, Qt::Key_Escape);
    const TUserOptions defaults;
    TUserOptions flipped = defaults;
    // The registry was cleared in SetUp, so the window began with the defaults, and one click on
    // each box must leave each of these six options inverted. An option added to the window needs
    // an entry here too, or the comparison with the loaded options fails.
    for (bool TUserOptions::*option : {&TUserOptions::AskOnExit, &TUserOptions::AskOnExecute, &TUserOptions::AskOnPurge,
                                       &TUserOptions::AskOnDirectionChanged, &TUserOptions::AskOnProfileChanged,
                                       &TUserOptions::RealTimeDrag}) {
        flipped.*option = !(defaults.*option);
    }
    EXPECT_EQ(LoadOptions(), flipped);

    // This replaces the first window, so `admin` is not valid from here on.
    TAdministrationFRM& normal = Open(2);
    const QString hash = Stored(u"PASSWORD", u"jdoe");
    // Each of the three actions must answer with this error and open nothing: no user dialog and
    // no delete question is expected.
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
    QTest::mouseClick(normal.ButtonNewUser, Qt::LeftButton);
    Select(QStringLiteral("jdoe - (Doe)"));
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
    QTest::mouseClick(normal.ButtonEditUser, Qt::LeftButton);
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
    QTest::mouseClick(normal.ButtonDeleteUser, Qt::LeftButton);
    normal.PageControl->setCurrentIndex(1);
    QTest::mouseClick(normal.CheckBoxOptions[0], Qt::LeftButton, {}, QPoint(4, normal.CheckBoxOptions[0]->height() / 2));
    // This user closes with OK, after clicking an option, and the stored options must still be
    // those the first window wrote.
    QTest::mouseClick(normal.findChild<QPushButton*>(QStringLiteral("ButtonOk")), Qt::LeftButton);
    EXPECT_EQ(LoadOptions(), flipped);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Stored(u"PASSWORD", u"jdoe"), hash);
}

// The TEST_P bodies above run only through this instantiation, once for each kind of repository.
MANAGER_ON_REPOSITORIES(Users);

// Adds nothing to its base; the separate name gives these tests a suite of their own to
// instantiate.
class AdministrationLink : public managertest::OnLoginRepository {};

TEST_P(AdministrationLink, OpensTheAdministrationForFullRightsAndRefusesOthers) {
    // The login window reaches the administration through this function, which is held statically
    // and so outlasts any one window. The end of the test sets it back to an empty one.
    TADOLoginFRM::SetUserAdministration(ShowUserAdministration);
    repository->Run(u"DELETE FROM ORV_USER");
    // Both have the same password, so the level alone decides the outcome: 1 opens the
    // administration, 2 is refused.
    for (const auto& [id, login, level] : {std::tuple{1, u"boss", 1}, std::tuple{2, u"clerk", 2}}) {
        repository->Run(u"INSERT INTO ORV_USER (USERID, LOGIN, PASSWORD, ACCESSLEVEL) VALUES (?, ?, ?, ?)",
                        {Value(id), Value(login), Value(HashPassword(QStringLiteral("pw")).toStdU16String()),
                         Value(level)});
    }
    for (const char* user : {"boss", "clerk"}) {
        SCOPED_TRACE(user);
        TADOLoginFRM login;
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(login));
        QTest::keyClicks(login.UserEdit, QString::fromLatin1(user));
        QTest::keyClicks(login.PasswordEdit, QStringLiteral("pw"));
        if (std::string(user) == "boss") {
            orvtest::Prompts().expectDialog("TAdministrationFRM", [](QDialog& shown) {
                auto& admin = static_cast<TAdministrationFRM&>(shown);
                EXPECT_EQ(admin.GridUsers->model()->rowCount(), 2);
                // Closes the administration at once; the key click that opened it returns only
                // then.
                admin.accept();
            });
        } else {
            orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
        }
        QTest::keyClick(&login, Qt::Key_N, Qt::AltModifier);
        // The login window must stay open in both cases, after the administration has closed as
        // well as after the refusal.
        EXPECT_TRUE(login.isVisible());
    }
    TADOLoginFRM::SetUserAdministration({});
}

MANAGER_ON_REPOSITORIES(AdministrationLink);

}  // namespace
