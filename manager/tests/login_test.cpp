// The login window on SQLite and PostgreSQL repositories: the user check with its boxes, the built-in
// account, the older plain passwords, and the connections that cannot be used.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "ChildScenario.h"
#include "DMLogin.h"
#include "FRMADOLogin.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "OwnedTempFolder.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTPassword.h"
#include "UNTRegistry.h"
#include "UserPrompt.h"

namespace {

using managertest::Db;
using orvado::Value;
using UserPromptKind = UserPrompt::Kind;

// The tests reach the database by two ways: through the login window, and through `repository`,
// whose statements on ORV_USER put users in place and read back what the window wrote.
class LoginOnRepository : public managertest::OnLoginRepository {
protected:
    // A login on a window of its own: whether it passed, with the level it kept.
    struct Attempt {
        bool passed;
        int32_t level;
    };
    // The window lives only for this call, so its result and level are copied out before it is
    // destroyed. A dialog that was not accepted has the result Rejected, so a refused login gives
    // `passed` false although the window was still open. A test that expects a refusal has to
    // script its message box before calling.
    Attempt LogIn(const QString& user, const QString& password) {
        TADOLoginFRM login;
        managertest::TypeLogin(login, user, password);
        return Attempt{login.result() == QDialog::Accepted, login.AccessLevel()};
    }

    // The key is one above the highest USERID, and COALESCE makes it 1 on an empty table. The
    // password is stored as given, which is how a test gets a plain one.
    void AddUser(const char16_t* login, const char16_t* password, int level) {
        repository->Run(u"INSERT INTO ORV_USER (USERID, LOGIN, PASSWORD, ACCESSLEVEL) VALUES "
                        u"((SELECT COALESCE(MAX(USERID), 0) + 1 FROM ORV_USER), ?, ?, ?)",
                        {Value(login), Value(password), Value(level)});
    }

    QString StoredPassword(const char16_t* login) {
        return QString::fromStdU16String(
            repository->Scalar(u"SELECT PASSWORD FROM ORV_USER WHERE LOGIN = ?", {Value(login)}).ToText());
    }

    int64_t Users() { return repository->Scalar(u"SELECT COUNT(*) FROM ORV_USER").AsInt(); }
};
using LoginRefused = LoginOnRepository;

const QString kAdministrator = QStringLiteral("administrator");
// Holds for the built-in account while the machine has no AdminInitialPassword of its own.
const QString kInitialPassword = QStringLiteral("quillfeatherz");

TEST_P(LoginOnRepository, TheFirstLoginMakesTheAdministratorAndTheLoginValuesAreKept) {
    TADOLoginFRM login;
    managertest::TypeLogin(login, kAdministrator, kInitialPassword);
    ASSERT_EQ(login.result(), QDialog::Accepted);
    // Level 1 carries the full rights; a user of level 2 is refused the administration further
    // down.
    EXPECT_EQ(login.AccessLevel(), 1);
    EXPECT_EQ(login.ConnectionName(), QStringLiteral("Local"));
    EXPECT_EQ(login.Kind(), repository->Provider());
    // After an accepted login the connection stays open for the caller until CloseConnection.
    // After a refusal the window has closed it already.
    EXPECT_TRUE(login.Connection().IsOpen());

    EXPECT_EQ(Users(), 1);
    EXPECT_EQ(repository->Scalar(u"SELECT LOGIN FROM ORV_USER"), Value(u"administrator"));
    EXPECT_EQ(repository->Scalar(u"SELECT ACCESSLEVEL FROM ORV_USER"), Value(1));
    const QString stored = StoredPassword(u"administrator");
    // A bcrypt hash has 60 characters: 7 for the prefix with version and cost 12, then 22 of salt
    // and 31 of digest. The salt differs each time, so no fixed text can be compared and
    // PasswordMatches has to decide.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("$2b$12$")) && stored.size() == 60) << stored.toStdString();
    EXPECT_TRUE(PasswordMatches(kInitialPassword, stored));

    EXPECT_EQ(LoginValues().Kind, repository->Provider());
    // User and password are kept in fields of their own, so the string that is kept must carry
    // neither attribute.
    const QString withoutLogin = LoginValues().ConnectionString;
    // The attributes, not the letters: a temporary folder's random name may hold "uid".
    EXPECT_FALSE(withoutLogin.contains(QStringLiteral("PWD="), Qt::CaseInsensitive));
    EXPECT_FALSE(withoutLogin.contains(QStringLiteral("UID="), Qt::CaseInsensitive));
    // Only the PostgreSQL repository has a server login whose user and password can be compared.
    if (repository->Kind() == Db::Postgres) {
        EXPECT_EQ(LoginValues().Password, managertest::ClusterPassword());
        EXPECT_EQ(LoginValues().UserId, QString::fromStdString(adotest::Cluster().user));
    }
    login.CloseConnection();
    EXPECT_FALSE(login.Connection().IsOpen());
}

TEST_P(LoginOnRepository, LoginsAndPasswordsWithoutRegardToCase) {
    AddUser(u"jdoe", u"Secret", 2);
    // The rows share one repository and their order matters. The second row meets the plain
    // password and turns it into a hash, so the third one tests the comparison with the hash. The
    // name of 130 letters must be refused like an unknown one and not end in an error box.
    const struct {
        QString user;
        QString password;
        bool passes;
        int32_t level;
    } rows[] = {
        {QStringLiteral("ADMINISTRATOR"), QStringLiteral("QUILLFEATHERZ"), false, 0},  // users exist: no account
        {QStringLiteral("JDOE"), QStringLiteral("secret"), true, 2},
        {QStringLiteral("jdoe"), QStringLiteral("SECRET"), true, 2},
        {QStringLiteral("jdoe"), QStringLiteral("secrets"), false, 0},
        {QStringLiteral("nobody"), QStringLiteral("secret"), false, 0},
        {QString(130, u'j'), QStringLiteral("secret"), false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user.toStdString() + " / " + row.password.toStdString());
        // The box comes up while the login is being typed, so it has to be expected beforehand.
        // String 2061 serves a wrong password, an unknown user and an overlong name alike, which
        // leaves open what was wrong.
        if (!row.passes) {
            orvtest::Prompts().expect(UserPromptKind::Information, GetLanguageString(2061));
        }
        const Attempt attempt = LogIn(row.user, row.password);
        EXPECT_EQ(attempt.passed, row.passes);
        EXPECT_EQ(attempt.level, row.level);
    }
    // The plain password became its hash at the first login, which the later ones matched.
    EXPECT_TRUE(IsPasswordHash(StoredPassword(u"jdoe")));
    // The user was added with a capital letter in the password, so this match shows that the hash
    // disregards case as well.
    EXPECT_TRUE(PasswordMatches(QStringLiteral("secret"), StoredPassword(u"jdoe")));
    // Still the one added user: the refused administrator of the first row left no row behind.
    EXPECT_EQ(Users(), 1);
}

TEST_P(LoginOnRepository, AWrongPasswordIsSelectedForTheNextTry) {
    TADOLoginFRM login;
    orvtest::Prompts().expect(UserPromptKind::Information, GetLanguageString(2061));
    // One letter short of the accepted password.
    managertest::TypeLogin(login, kAdministrator, QStringLiteral("quillfeather"));
    EXPECT_TRUE(login.isVisible());
    // Typed keys replace what is selected and go to the widget with the focus. Without the full
    // selection the second try below would be appended to the wrong password.
    EXPECT_EQ(login.PasswordEdit->selectedText(), QStringLiteral("quillfeather"));
    // One asterisk for each of the twelve typed characters, so the edit shows the length but not
    // the text.
    EXPECT_EQ(login.PasswordEdit->displayText(), QString(12, u'*'));
    EXPECT_EQ(QApplication::focusWidget(), login.PasswordEdit);
    // A refusal gives the connection up, so nothing stays open between two tries.
    EXPECT_FALSE(login.Connection().IsOpen());
    EXPECT_EQ(login.AccessLevel(), 0);

    // Typing over the selection, as a user does.
    QTest::keyClicks(login.PasswordEdit, kInitialPassword);
    QTest::keyClick(login.PasswordEdit, Qt::Key_Return);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_EQ(login.AccessLevel(), 1);
}

TEST_P(LoginOnRepository, TheInitialPasswordIsTheMachinesSetting) {
    {
        // The registry object ends with this block, before the first login looks for the setting.
        TORVRegistry machine(orvwin::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey(u'\\' + QString::fromUtf16(kORVInstallKey), true));
        machine.WriteString(QStringLiteral("AdminInitialPassword"), QStringLiteral("s3cret"));
    }
    orvtest::Prompts().expect(UserPromptKind::Information, GetLanguageString(2061));
    // The machine's setting replaces the usual initial password and does not stand beside it. It
    // is compared without regard to case too: it is stored in small letters and typed in capitals
    // on the next line.
    EXPECT_FALSE(LogIn(kAdministrator, kInitialPassword).passed);
    EXPECT_TRUE(LogIn(kAdministrator, QStringLiteral("S3CRET")).passed);
    // The refused try made no user, and the accepted one made a single row.
    EXPECT_EQ(Users(), 1);
}

TEST_P(LoginOnRepository, ARepositoryOfOtherUsersGetsNoAdministrator) {
    // The built-in account is there only while ORV_USER is empty. One other user is enough to have
    // it refused, even with its right password.
    AddUser(u"anna", u"x", 1);
    orvtest::Prompts().expect(UserPromptKind::Information, GetLanguageString(2061));
    EXPECT_FALSE(LogIn(kAdministrator, kInitialPassword).passed);
    EXPECT_EQ(Users(), 1);
    // upper() finds the row however the name is spelled.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_USER WHERE upper(LOGIN) = 'ADMINISTRATOR'"), Value(0));
}

TEST_P(LoginOnRepository, AConnectionThatFailsIsToldWithItsReasonAndClosed) {
    // A table the check needs is gone: the database's own reason, on one line.
    repository->Run(u"DROP TABLE ORV_USER");
    TADOLoginFRM login;
    // String 2063 and the line break are escaped, so their punctuation counts literally. What
    // follows must be one line that names the missing table; a reason with more text on a second
    // line would not match. PostgreSQL folds unquoted names to lower case and SQLite repeats them
    // as written, hence the match without regard to case.
    orvtest::Prompts().expectMatching(
        UserPromptKind::Error,
        QRegularExpression(QRegularExpression::escape(GetLanguageString(2063) + QStringLiteral("\r\n")) +
                               QStringLiteral("[^\\r\\n]*orv_user[^\\r\\n]*$"),
                           QRegularExpression::CaseInsensitiveOption));
    managertest::TypeLogin(login, kAdministrator, kInitialPassword);
    EXPECT_TRUE(login.isVisible());
    // The failure came from a statement on a connection that had opened, so the window has to
    // close it on this path too.
    EXPECT_FALSE(login.Connection().IsOpen());
}

// Connections that cannot be used, whatever the repository.
class LoginWithoutRepository : public ::testing::Test {
protected:
    // Cleared on both sides of a test, so that a broken connection stored by one does not meet the
    // next.
    void SetUp() override { managertest::ClearStores(); }
    void TearDown() override { managertest::ClearStores(); }

    // Logs in on that connection, expecting the error box the text matches.
    void RefusedWith(const QString& connectionString, const QRegularExpression& text) {
        managertest::StoreConnection(QStringLiteral("Broken"), connectionString);
        TADOLoginFRM login;
        orvtest::Prompts().expectMatching(UserPromptKind::Error, text);
        managertest::TypeLogin(login, kAdministrator, kInitialPassword);
        EXPECT_TRUE(login.isVisible());
        EXPECT_FALSE(login.Connection().IsOpen());
        // Nothing pending means that the expected box did come up. Without this check a login that
        // failed silently would pass, since its window is visible and its connection closed as
        // well.
        EXPECT_EQ(orvtest::Prompts().pending(), 0u) << connectionString.toStdString();
    }
    // The escaping makes punctuation literal, and the anchors demand the whole text of the box, so
    // an added reason would not match.
    static QRegularExpression Exactly(const QString& text) {
        return QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(text)));
    }
    // String 2063, a line break and a reason of one line that matches `reason`.
    static QRegularExpression Reported(const QString& reason) {
        // `reason` goes in as a pattern and is not escaped here, so a caller whose text has
        // special characters escapes it first, as the port test does. The anchors and the classes
        // without line breaks reject a reason of more than one line.
        return QRegularExpression(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(GetLanguageString(2063) + QStringLiteral("\r\n")) +
            QStringLiteral("[^\\r\\n]*") + reason + QStringLiteral("[^\\r\\n]*")));
    }
};

TEST_F(LoginWithoutRepository, NoConnectionChosenSaysSoAlone) {
    // Index -1 and no machine list.
    TConnectionList none;
    SaveConnections(QString(), none, -1);
    TADOLoginFRM login;
    EXPECT_TRUE(login.ConnectionString().isEmpty());
    // An information with string 2062 by itself, unlike the error with string 2063 and a reason
    // that a failing connection gives.
    orvtest::Prompts().expect(UserPromptKind::Information, GetLanguageString(2062));
    managertest::TypeLogin(login, kAdministrator, kInitialPassword);
    EXPECT_TRUE(login.isVisible());
}

TEST_F(LoginWithoutRepository, ProvidersNoDialectKnowsAreRefused) {
    // The second string names no provider at all and gets the same answer as the unknown one:
    // string 2190 with no reason after it.
    for (const char* string : {"Provider=MSDASQL;DSN=x", "Foo=1"}) {
        RefusedWith(QString::fromLatin1(string), Exactly(GetLanguageString(2190)));
    }
    // SQL Server and Oracle are known, but no driver for them is here: the layer says why.
    for (const char* string : {"Provider=SQLOLEDB.1;Data Source=s", "Provider=MSDAORA.1"}) {
        // This is the ODBC driver manager's message for a driver or data source it cannot find, so
        // the two cases hold only on a machine without those drivers.
        RefusedWith(QString::fromLatin1(string), Reported(QStringLiteral("Data source name not found")));
    }
}

TEST_F(LoginWithoutRepository, AMissingSQLiteFileIsNeverMade) {
    const std::string folder = orvtest::MakeTempFolder("orv-login-test");
    const QString file = QString::fromStdString(folder + "/missing.db");
    // SQLite by default makes a missing file when it opens a database, so a mistyped path could
    // turn into a new, empty repository. The window answers with its own text instead, and the
    // check below looks for the file itself.
    RefusedWith(QStringLiteral("Driver=SQLite3;Database=") + file,
                Exactly(QStringLiteral("The repository file %1 does not exist.").arg(file)));
    EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
    std::filesystem::remove_all(folder);
}

TEST_F(LoginWithoutRepository, AFileThatIsNoDatabaseAndARefusedLoginAreToldWithTheirReasons) {
    const std::string folder = orvtest::MakeTempFolder("orv-login-test");
    const std::string file = folder + "/notes.db";
    // 4096 bytes are more than SQLite's header of 100, and they do not begin with its fixed text,
    // so the file is refused for its content and not for its length. The temporary stream is
    // closed at the end of the statement, before the login opens the file.
    std::ofstream(file) << std::string(4096, 'x');
    RefusedWith(QStringLiteral("Driver=SQLite3;Database=") + QString::fromStdString(file),
                Reported(QStringLiteral("not a database")));
    std::filesystem::remove_all(folder);

    const adotest::PgCluster& cluster = adotest::Cluster();
    // Server, port, database and user are the cluster's own, so the password is the one part that
    // can fail.
    RefusedWith(QStringLiteral("Driver={PostgreSQL Unicode};Servername=%1;Port=%2;Database=%3;UID=%4;PWD=wrongpassword")
                    .arg(QString::fromStdString(cluster.socketDir), QString::fromStdString(cluster.port),
                         QString::fromStdString(cluster.database), QString::fromStdString(cluster.user)),
                Reported(QStringLiteral("password authentication failed")));
    // back() is the box that RefusedWith has just matched. The connection string held the
    // password, and the reason shown must not repeat it.
    EXPECT_FALSE(orvtest::Prompts().shown().back().text.contains(QStringLiteral("wrongpassword")));
}

TEST_F(LoginWithoutRepository, APostgreSQLPortNobodyListensOnIsNamedWithoutThePassword) {
    const adotest::PgCluster& cluster = adotest::Cluster();
    const QString password = managertest::ClusterPassword();
    // One call of arg with all four texts replaces the places in a single pass. Chained calls
    // would look for places again in the text already filled in, so a password with a percent sign
    // and a digit could be altered.
    const QString string = QStringLiteral("Driver={PostgreSQL Unicode};Servername=%1;Port=1;Database=%2;UID=%3;PWD=%4")
                               .arg(QString::fromStdString(cluster.socketDir), QString::fromStdString(cluster.database),
                                    QString::fromStdString(cluster.user),
                                    QString::fromStdU16String(orvado::ConnectionStringValue(password.toStdU16String())));
    // PostgreSQL names its socket file .s.PGSQL. followed by the port, so port 1 gives the name
    // looked for here. The dots need the escaping because Reported takes a pattern.
    RefusedWith(string, Reported(QRegularExpression::escape(QStringLiteral("/.s.PGSQL.1\" failed"))));
    // An assertion, because back() on an empty list is undefined.
    ASSERT_FALSE(orvtest::Prompts().shown().empty());
    EXPECT_FALSE(orvtest::Prompts().shown().back().text.contains(password));
}

TEST_F(LoginWithoutRepository, TheAdministrationLinkShowsOnlyWithAnAdministration) {
    TADOLoginFRM login;
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(login));
    // Link and menu entry depend on the function given to SetUserAdministration. None is given
    // here, and the test that gives one takes it back at its end.
    EXPECT_FALSE(login.LabelAdministration->isVisible());
    EXPECT_FALSE(login.AdministrationMenuItem->isEnabled());
    // Alt+N does nothing: no box, no dialog.
    QTest::keyClick(&login, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(login.isVisible());
}

TEST_P(LoginOnRepository, TheAdministrationOpensForFullRightsOnly) {
    int shown = 0;
    // The function is kept for the class and not for one window, so it serves each login window
    // made after this line. It refers to the local `shown`, so it has to be taken back before the
    // test returns.
    TADOLoginFRM::SetUserAdministration([&](TADOLoginFRM& login) {
        ++shown;
        EXPECT_TRUE(login.Connection().IsOpen());
    });
    AddUser(u"administrator", u"pw", 1);
    AddUser(u"jdoe", u"pw", 2);
    for (const char* user : {"administrator", "jdoe"}) {
        SCOPED_TRACE(user);
        TADOLoginFRM login;
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(login));
        EXPECT_TRUE(login.LabelAdministration->isVisible());
        QTest::keyClicks(login.UserEdit, QString::fromLatin1(user));
        QTest::keyClicks(login.PasswordEdit, QStringLiteral("pw"));
        // Name and password are right for this user, but level 2 is not enough: the box says so
        // and the function is not called.
        if (std::string(user) == "jdoe") {
            orvtest::Prompts().expect(UserPromptKind::Error, GetLanguageString(2193));
        }
        QTest::keyClick(&login, Qt::Key_N, Qt::AltModifier);
        // Opening the administration is not a login. Whether it was shown or refused, the window
        // stays and the connection used for the check is closed, although it was open while the
        // function ran.
        EXPECT_TRUE(login.isVisible());
        EXPECT_FALSE(login.Connection().IsOpen());
    }
    TADOLoginFRM::SetUserAdministration({});
    // Two users tried and one was let in, the one of level 1.
    EXPECT_EQ(shown, 1);
}

// Tests written with TEST_P run only for the parameters they are given, which happens here.
MANAGER_ON_REPOSITORIES(LoginOnRepository);

// A data source name: its database tells the kind.
ORV_CHILD_SCENARIO(login_through_a_data_source_name) {
    managertest::StoreConnection(QStringLiteral("Reports"), QString::fromUtf8(std::getenv("LOGIN_TEST_STRING")));
    TADOLoginFRM login;
    managertest::TypeLogin(login, kAdministrator, kInitialPassword);
    // The test below reads these lines by name from the child's output, so the names have to agree
    // with the ones it asks for.
    std::printf("accepted=%d\nkind=%d\n", login.result() == QDialog::Accepted ? 1 : 0, static_cast<int>(login.Kind()));
    login.CloseConnection();
    return 0;
}

TEST(LoginThroughADataSourceName, TheClustersDataSourceIsPostgreSQL) {
    // Has to outlive the child's run, because the child logs in to this repository.
    managertest::ManagerTestRepository repository(Db::Postgres);
    const std::string folder = orvtest::MakeTempFolder("orv-login-dsn");
    const adotest::PgCluster& cluster = adotest::Cluster();
    // The section's name is the data source name used in the string below, and ODBCINI points the
    // child's driver manager to this file. The child gets a process of its own, so the test's own
    // environment stays as it is.
    std::ofstream(folder + "/odbc.ini") << "[orvtest]\nDriver=PostgreSQL Unicode\nServername=" << cluster.socketDir
                                        << "\nPort=" << cluster.port << "\nDatabase=" << cluster.database << "\n";
    // ConnSettings holds the statements the PostgreSQL driver sends on connecting. The child gets
    // those of the repository's own string, so its session is set up alike; without any the value
    // is empty.
    const std::u16string settings =
        orvado::ConnectionStringAttribute(repository.ConnectionString(), u"ConnSettings").value_or(u"");
    const QString string = QStringLiteral("DSN=orvtest;UID=%1;PWD=%2;ConnSettings=%3")
                               .arg(QString::fromStdString(cluster.user),
                                    QString::fromStdU16String(
                                        orvado::ConnectionStringValue(managertest::ClusterPassword().toStdU16String())),
                                    QString::fromStdU16String(orvado::ConnectionStringValue(settings)));
    const orvtest::ChildResult run = orvtest::RunScenario(
        "login_through_a_data_source_name", {"ODBCINI=" + folder + "/odbc.ini", "LOGIN_TEST_STRING=" + string.toStdString()});
    std::filesystem::remove_all(folder);
    auto values = run.Values();
    // The exit code comes first, with the child's output as the message, since the values mean
    // nothing if the child did not run through.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(values["accepted"], "1");
    EXPECT_EQ(values["kind"], std::to_string(static_cast<int>(ProviderKind::PostgreSQL)));
}

}  // namespace
