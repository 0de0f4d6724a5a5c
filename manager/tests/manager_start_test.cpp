// The manager's run from the login to the main window, as a user meets it: a new user on SQLite and
// PostgreSQL repositories (in a process of its own, whose command line, output and stores are then
// searched for the password), and the main window's start checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildScenario.h"
#include "DLGConnectionBuilder.h"
#include "FRMADODatabaseInformation.h"
#include "FRMADOLogin.h"
#include "FRMMain.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ORVManager.h"
#include "OwnedTempFolder.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTPassword.h"
#include "UNTRegistry.h"
#include "UNTScrambler.h"
#include "UNTSecrets.h"
#include "WinRegistry.h"

namespace {

using managertest::Db;
using orvado::Value;
using Kind = UserPrompt::Kind;

// The searches for the password at the end of the new user's test spell the initial password out
// again, so a change here has to be made there as well.
const QString kAdministrator = QStringLiteral("administrator");
const QString kInitialPassword = QStringLiteral("quillfeatherz");

// Calls `atMain` on the main window once it shows, then closes it, while the manager runs.
class MainWindowWatch {
public:
    // The main window is created inside RunORVManager(), which returns only when the run is over,
    // so a timer that fires within that run has to find it. The watch must therefore be
    // constructed before the call and outlive it. The lambda holds `this`, so the object has to
    // stay where it was built.
    explicit MainWindowWatch(std::function<void(TMainFRM&)> atMain) : atMain_(std::move(atMain)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* main = qobject_cast<TMainFRM*>(window);
                // isVisible() is asked first, so a window that is still hidden is not waited for.
                // If the wait for the exposure times out, nothing is counted and the next tick
                // tries again.
                if (main != nullptr && main->isVisible() && QTest::qWaitForWindowExposed(main)) {
                    ++seen;
                    atMain_(*main);
                    // The run ends without the exit question.
                    SaveOption(kOptionAskOnExit, false);
                    // close() delivers the close event before it returns, so the option above has
                    // to be saved by then. A window that stayed visible after this would be
                    // counted again on a later tick, which is why the tests compare `seen` with
                    // exactly 1.
                    main->close();
                }
            }
        });
        timer_.start(10);
    }
    int seen = 0;

private:
    std::function<void(TMainFRM&)> atMain_;
    // Declared after atMain_, so it is destroyed first and no tick can reach a callback that is
    // already gone.
    QTimer timer_;
};

// The login window's callback: types the login and clicks Ok.
std::function<void(QDialog&)> LogInWith(const QString& user, const QString& password) {
    // The login and password are captured by value because the callback runs later, during
    // RunORVManager(), when the arguments of LogInWith may no longer exist. The cast is unchecked:
    // register the callback only under the class name TADOLoginFRM.
    return [user, password](QDialog& shown) {
        managertest::TypeLogin(static_cast<TADOLoginFRM&>(shown), user, password);
    };
}

// Writes one `key=value` line to the child's output. The parent test looks the values up by the
// same key through ChildResult::Values(), so a key renamed here has to be renamed there.
void Print(const char* key, const QString& value) {
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

// A PostgreSQL database of its own, which a string of the builder reaches without a search path.
class OwnDatabase {
public:
    // The process id keeps test processes that run side by side apart, and the counter does so for
    // several objects in one process: process 4711 gets orv_login_4711_0, then orv_login_4711_1.
    // The name has only lower-case letters, digits and underscores, so it needs no quoting in the
    // SQL. The database has to exist before the repository can be created in it.
    OwnDatabase() : name_("orv_login_" + std::to_string(getpid()) + "_" + std::to_string(counter_++)) {
        Admin(u"CREATE DATABASE " + orvado::FromUtf8(name_));
        managertest::ManagerTestRepository::Create(orvado::ToUtf8(ConnectionString(false)));
    }
    // PostgreSQL refuses to drop a database that still has sessions. FORCE ends them first, so a
    // connection left open by a failed check does not keep the database alive.
    ~OwnDatabase() { Admin(u"DROP DATABASE " + orvado::FromUtf8(name_) + u" WITH (FORCE)"); }
    const std::string& Name() const { return name_; }
    // The string as the builder writes it, with the password or without.
    std::u16string ConnectionString(bool withPassword) const {
        // The test scrambles this text and compares it with the stored bytes, so the order and
        // spelling of the keys must match the builder's to the character. For the directory
        // /tmp/pg, port 5433 and user tester it ends in
        // `Servername=/tmp/pg;Port=5433;Database=orv_login_4711_0;UID=tester`, and a saved
        // password follows as the last key.
        const adotest::PgCluster& c = adotest::Cluster();
        std::u16string string = orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + c.socketDir + ";Port=" +
                                                 c.port + ";Database=" + name_ + ";UID=" + c.user);
        if (withPassword) {
            string += u";PWD=" + orvado::ConnectionStringValue(orvado::FromUtf8(c.password));
        }
        return string;
    }
    // Uses the form with the password in every case, so the test can look into the repository even
    // when the manager under test got its password from a file.
    orvado::Connection Connect() const {
        orvado::Connection connection;
        connection.Open(ConnectionString(true));
        return connection;
    }

private:
    // Connects to the cluster's own database, since the new one does not exist yet at CREATE and a
    // session cannot drop the database it is connected to. Each call opens a connection of its
    // own.
    static void Admin(const std::u16string& sql) {
        const adotest::PgCluster& c = adotest::Cluster();
        orvado::Connection admin;
        admin.Open(orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + c.socketDir + ";Port=" + c.port +
                                    ";Database=" + c.database),
                   orvado::FromUtf8(c.user), orvado::FromUtf8(c.password));
        admin.Execute(sql);
    }
    static inline std::atomic<int> counter_{0};
    std::string name_;
};

// The whole road of a new user, in a process of its own: "Advanced", Add "Local", "..." builds the
// string, Ok, then the login; the main window's caption and level are printed, and it is closed.
ORV_CHILD_SCENARIO(manager_as_a_new_user) {
    // The parent must set this variable: a std::string cannot be built from the null pointer that
    // getenv returns for a missing one.
    const std::string folder = std::getenv("LOGIN_TEST_FOLDER");
    // Has to come before the run, so that the manager reads and writes its registry below the
    // test's folder, where the parent and the second start look for it.
    orvwin::RegSetStoreFolders(folder + "/machine", folder + "/user");
    const std::string kind = std::getenv("LOGIN_TEST_KIND");
    orvtest::ScriptedPrompt& prompts = orvtest::Prompts();
    // Each dialog is scripted inside the callback of the dialog that opens it, just before the
    // click that does so. The path is login, Advanced, Add, name, builder, and then back outwards
    // through the Ok buttons to the login. The callbacks capture local variables by reference,
    // which holds because RunORVManager() is called from this same function.
    prompts.expectDialog(QStringLiteral("TADOLoginFRM"), [&](QDialog& shown) {
        auto& login = static_cast<TADOLoginFRM&>(shown);
        Print("title", login.windowTitle());
        Print("focus", QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        prompts.expectDialog(QStringLiteral("TADODatabaseInformationFRM"), [&](QDialog& information) {
            auto& dialog = static_cast<TADODatabaseInformationFRM&>(information);
            prompts.expectText(QStringLiteral("New Connection"), QStringLiteral("Name"), QStringLiteral("Local"));
            prompts.expectDialog(QStringLiteral("TConnectionBuilderDLG"), [&](QDialog& shownBuilder) {
                auto& builder = static_cast<TConnectionBuilderDLG&>(shownBuilder);
                // No kind button is clicked for SQLite, so this branch relies on the builder
                // opening with the file kind chosen.
                if (kind == "sqlite") {
                    QTest::keyClicks(builder.FileEdit, QString::fromUtf8(std::getenv("LOGIN_TEST_FILE")));
                } else {
                    const adotest::PgCluster& c = adotest::Cluster();
                    QTest::mouseClick(builder.KindPostgreSQL, Qt::LeftButton);
                    QTest::keyClicks(builder.HostEdit, QString::fromStdString(c.socketDir));
                    // Typing then replaces the port already shown; otherwise the digits would be
                    // added to it.
                    builder.PortEdit->selectAll();
                    QTest::keyClicks(builder.PortEdit, QString::fromStdString(c.port));
                    QTest::keyClicks(builder.DatabaseEdit, QString::fromUtf8(std::getenv("LOGIN_TEST_DATABASE")));
                    QTest::keyClicks(builder.UserEdit, QString::fromStdString(c.user));
                    // With postgres-file the password field stays empty, and libpq takes the
                    // password from the file named in PGPASSFILE.
                    if (kind == "postgres-saved") {
                        QTest::keyClicks(builder.PasswordEdit, QString::fromStdString(c.password));
                        // Space toggles the box that has the focus, so this relies on the box
                        // being unticked when the builder opens.
                        builder.AllowSavingPasswordCheck->setFocus();
                        QTest::keyClick(builder.AllowSavingPasswordCheck, Qt::Key_Space);
                    }
                }
                QTest::mouseClick(builder.ButtonOk, Qt::LeftButton);
            });
            QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
            // Read after the builder has closed and before Ok closes this dialog. The parent
            // compares it with the masked form of the expected string.
            Print("shown", dialog.ConnectionStringEdit->text());
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
        });
        // Without a position QTest clicks the centre of the widget, which can lie beyond the text
        // when the label is wider than its words. Five pixels from the left edge at half the
        // height stays at the start of the text.
        QTest::mouseClick(login.LabelAdvanced, Qt::LeftButton, {}, QPoint(5, login.LabelAdvanced->height() / 2));
        managertest::TypeLogin(login, kAdministrator, kInitialPassword);
    });
    MainWindowWatch watch([](TMainFRM& main) {
        Print("caption", main.windowTitle());
        Print("level", QString::number(main.AccessLevel()));
        Print("width", QString::number(main.width()));
    });
    // The code is kept until the results are printed and then returned, as the parent checks it
    // before it reads any value.
    const int exitCode = RunORVManager();
    Print("main_windows", QString::number(watch.seen));
    // Zero means that every scripted dialog and prompt did appear.
    Print("pending", QString::number(prompts.pending()));
    // Printing the boxes brings their text into the output, so the parent's search for the
    // passwords covers them too.
    for (const orvtest::ShownPrompt& prompt : prompts.shown()) {
        Print("prompt", prompt.title + u':' + prompt.text);
    }
    std::ifstream cmdline("/proc/self/cmdline");
    std::stringstream command;
    command << cmdline.rdbuf();
    std::printf("cmdline=%s\n", command.str().c_str());
    return exitCode;
}

// The next start: the same connection and user, the focus on the password; the user cancels.
ORV_CHILD_SCENARIO(manager_started_again) {
    // The parent passes the same folder as for the first start, so this run finds the store which
    // that one left behind.
    const std::string folder = std::getenv("LOGIN_TEST_FOLDER");
    orvwin::RegSetStoreFolders(folder + "/machine", folder + "/user");
    orvtest::Prompts().expectDialog(QStringLiteral("TADOLoginFRM"), [](QDialog& shown) {
        auto& login = static_cast<TADOLoginFRM&>(shown);
        Print("connection", login.ConnectionName());
        Print("user", login.UserEdit->text());
        Print("focus", QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        QTest::keyClick(&login, Qt::Key_Escape);
    });
    const int exitCode = RunORVManager();
    Print("pending", QString::number(orvtest::Prompts().pending()));
    return exitCode;
}

// The values differ in where the password comes from: SQLite needs none, PostgreSQLSaved has it in
// the connection string, and PostgreSQLPasswordFile leaves it out of the string and lets libpq
// read it from a file.
enum class NewUser { SQLite, PostgreSQLSaved, PostgreSQLPasswordFile };

class ManagerAsANewUser : public ::testing::TestWithParam<NewUser> {
protected:
    void SetUp() override {
        folder_ = orvtest::MakeTempFolder("orv-manager-start");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file that cannot be opened gives an empty text, so a search in a store that was never
    // written finds nothing.
    std::string FileText(const std::string& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder_;
};

TEST_P(ManagerAsANewUser, ReachesTheMainWindowAndIsOfferedTheSameConnectionNextTime) {
    const adotest::PgCluster& cluster = adotest::Cluster();
    std::vector<std::string> environment{"LOGIN_TEST_FOLDER=" + folder_};
    // Stays null for SQLite, and that later decides how the repository is opened. It is declared
    // before the repository connection and lives to the end of the test, so the database is still
    // there for the second start.
    std::unique_ptr<OwnDatabase> database;
    QString expected;
    std::string file;
    switch (GetParam()) {
        case NewUser::SQLite:
            file = folder_ + "/repo.db";
            managertest::ManagerTestRepository::Create(file);
            environment.insert(environment.end(), {"LOGIN_TEST_KIND=sqlite", "LOGIN_TEST_FILE=" + file});
            expected = QStringLiteral("Driver=SQLite3;Database=") + QString::fromStdString(file);
            break;
        case NewUser::PostgreSQLSaved:
        case NewUser::PostgreSQLPasswordFile: {
            database = std::make_unique<OwnDatabase>();
            const bool saved = GetParam() == NewUser::PostgreSQLSaved;
            environment.insert(environment.end(), {std::string("LOGIN_TEST_KIND=") + (saved ? "postgres-saved" : "postgres-file"),
                                                   "LOGIN_TEST_DATABASE=" + database->Name()});
            if (!saved) {
                // libpq's password file, which only its owner may read.
                const std::string passwords = folder_ + "/pgpass";
                // The fields are host, port, database, user and password; for a Unix socket the
                // host is the socket's directory. The stream is a temporary, so the file is
                // written and closed at the end of this statement, before the permissions change
                // and the child starts.
                std::ofstream(passwords) << cluster.socketDir << ":" << cluster.port << ":" << database->Name() << ":"
                                         << cluster.user << ":" << cluster.password << "\n";
                // libpq ignores a password file that the group or others can access.
                std::filesystem::permissions(passwords, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                environment.push_back("PGPASSFILE=" + passwords);
            }
            // PWD is expected in the stored string only when the user ticked the box that allows
            // saving it.
            expected = QString::fromStdU16String(database->ConnectionString(saved));
            break;
        }
    }

    const orvtest::ChildResult run = orvtest::RunScenario("manager_as_a_new_user", environment, {}, 120);
    auto values = run.Values();
    // Stops here on failure, since the checks below depend on the repository and store that a
    // complete run leaves.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(values["title"], "ORV Login");
    EXPECT_EQ(values["focus"], "UserEdit");
    EXPECT_EQ(values["caption"], "iVorn Flowline Junctura - Local");
    EXPECT_EQ(values["level"], "1");
    EXPECT_EQ(values["main_windows"], "1");
    EXPECT_EQ(values["pending"], "0");
    EXPECT_GE(std::stoi(values["width"]), TMainFRM::kMinimumWidth);

    // One user, the administrator, with a bcrypt hash.
    orvado::Connection repository = database ? database->Connect() : managertest::ManagerTestRepository::ConnectTo(
                                                                         u"Driver=SQLite3;Database=" + orvado::FromUtf8(file));
    // The columns are read by position below: 0 is the login, 1 the hash, 2 the level. No order is
    // needed, because a second row already fails the test.
    orvado::Recordset users = repository.Execute(u"SELECT LOGIN, PASSWORD, ACCESSLEVEL FROM ORV_USER");
    ASSERT_FALSE(users.Eof());
    EXPECT_EQ(adotest::Text(users[0].GetValue()), "administrator");
    const std::string hash = adotest::Text(users[1].GetValue());
    // The prefix names the 2b variant and cost 12. Its 7 characters, 22 of salt and 31 of hash
    // make the 60 checked next.
    EXPECT_EQ(hash.substr(0, 7), "$2b$12$");
    EXPECT_EQ(hash.size(), 60u);
    EXPECT_EQ(adotest::Text(users[2].GetValue()), "1");
    users.MoveNext();
    EXPECT_TRUE(users.Eof());
    users.Close();
    repository.Close();

    // The user's store: the user name, Index "0" and the connection's scrambled bytes, mode 0600.
    const std::string userStore = folder_ + "/user/registry.txt";
    struct stat info {};
    ASSERT_EQ(stat(userStore.c_str(), &info), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Both folders have to be read before RegSetStoreFolders below replaces them, or there would
    // be nothing to go back to.
    const std::string machineFolder = std::filesystem::path(orvwin::RegStoreFile(orvwin::HKEY_LOCAL_MACHINE)).parent_path();
    const std::string userFolder = std::filesystem::path(orvwin::RegStoreFile(orvwin::HKEY_CURRENT_USER)).parent_path();
    orvwin::RegSetStoreFolders(folder_ + "/machine", folder_ + "/user");
    {
        // The test's own stores again, however the checks end.
        struct Restore {
            std::string machine, user;
            ~Restore() { orvwin::RegSetStoreFolders(machine, user); }
        } restore{machineFolder, userFolder};
        // Declared after `restore`, so it is destroyed first, while the folders still point to the
        // child's stores.
        TORVRegistry user;
        ASSERT_TRUE(user.OpenKeyReadOnly(u'\\' + QString::fromUtf16(kORVLoginInformationKey)));
        EXPECT_EQ(user.ReadString(QStringLiteral("UserName")), kAdministrator);
        ASSERT_TRUE(user.OpenKeyReadOnly(u'\\' + QString::fromUtf16(kORVAdminDatabaseKey)));
        EXPECT_EQ(user.ReadString(QStringLiteral("Index")), QStringLiteral("0"));
        // Without a leading backslash the key is opened below the one opened just before, so these
        // two calls must stay in this order.
        ASSERT_TRUE(user.OpenKeyReadOnly(QStringLiteral("ConnectionStrings")));
        EXPECT_EQ(user.ValueType(QStringLiteral("Local")), orvwin::REG_BINARY);
        // Compares whole byte sequences, which works because ScrambleText gives the same bytes for
        // the same text. One differing character in the expected string is enough to fail.
        EXPECT_EQ(user.ReadBinaryData(QStringLiteral("Local")), ScrambleText(expected));
    }

    // No password anywhere: command line, output, boxes, registry files.
    for (const std::string& secret : {cluster.password, std::string("quillfeatherz")}) {
        EXPECT_EQ(values["cmdline"].find(secret), std::string::npos);
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_EQ(FileText(userStore).find(secret), std::string::npos);
        EXPECT_EQ(FileText(folder_ + "/machine/registry.txt").find(secret), std::string::npos);
    }
    // With a saved password the field must show the masked string; the other two cases hold no
    // password in it.
    EXPECT_EQ(values["shown"], MaskSecrets(expected).toStdString());

    // The environment is passed again unchanged: the folder carries the remembered user and
    // connection over to this start.
    const orvtest::ChildResult again = orvtest::RunScenario("manager_started_again", environment, {}, 60);
    auto next = again.Values();
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(next["connection"], "Local");
    EXPECT_EQ(next["user"], "administrator");
    // The first start had the focus on the user name; now that the name is filled in, it is on the
    // password.
    EXPECT_EQ(next["focus"], "PasswordEdit");
    EXPECT_EQ(next["pending"], "0");
}

INSTANTIATE_TEST_SUITE_P(Manager, ManagerAsANewUser,
                         ::testing::Values(NewUser::SQLite, NewUser::PostgreSQLSaved, NewUser::PostgreSQLPasswordFile),
                         [](const ::testing::TestParamInfo<NewUser>& info) {
                             // The text becomes the last part of the test's name, so it must be
                             // unique and made of letters, digits and underscores.
                             return info.param == NewUser::SQLite            ? std::string("SQLite")
                                    : info.param == NewUser::PostgreSQLSaved ? std::string("PostgreSQLPasswordSaved")
                                                                             : std::string("PostgreSQLPasswordFile");
                         });

// The main window's start on repositories of both kinds, through the manager's run.
using ManagerStart = managertest::OnLoginRepository;

TEST_P(ManagerStart, ALevelTwoUserReachesTheMainWindowWithLevelTwo) {
    // The row needs a real hash, made by HashPassword, for the login with `pw` to succeed.
    repository->Run(u"INSERT INTO ORV_USER (USERID, LOGIN, PASSWORD, ACCESSLEVEL) VALUES (1, 'jdoe', ?, 2)",
                    {Value(HashPassword(QStringLiteral("pw")).toStdU16String())});
    orvtest::Prompts().expectDialog(QStringLiteral("TADOLoginFRM"), LogInWith(QStringLiteral("jdoe"), QStringLiteral("pw")));
    int32_t level = 0;
    QString caption;
    // The level and caption are copied out here because the window is closed before
    // RunORVManager() returns.
    MainWindowWatch watch([&](TMainFRM& main) {
        level = main.AccessLevel();
        caption = main.windowTitle();
        EXPECT_EQ(main.DatabaseVersionValid(), true);
    });
    EXPECT_EQ(RunORVManager(), 0);
    EXPECT_EQ(watch.seen, 1);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(caption.toStdString(), "iVorn Flowline Junctura - Local");
    // The schema counters are made when missing; the language row is there.
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_SYSPARAM WHERE PARAMNUMBER IN (5, 6)"), Value(2));
}

TEST_P(ManagerStart, ARepositoryOfAnotherVersionSendsTheUserBackToTheLogin) {
    // Parameter 3 holds the repository's version, and 2.2.0 differs from the 2.3.0 that the
    // manager expects.
    repository->Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = '2.2.0' WHERE PARAMNUMBER = 3");
    // The three expectations follow the run: a login that succeeds, the version error, then a
    // second login window whose connection must be closed again. Cancelling that one ends the run
    // with exit code 0.
    orvtest::Prompts()
        .expectDialog(QStringLiteral("TADOLoginFRM"), LogInWith(kAdministrator, kInitialPassword))
        .expect(Kind::Error, QStringLiteral("Invalid database version.\r\n\r\nCurrent:\r\n2.2.0\r\nExpecting:\r\n2.3.0"))
        .expectDialog(QStringLiteral("TADOLoginFRM"), [](QDialog& shown) {
            auto& login = static_cast<TADOLoginFRM&>(shown);
            EXPECT_FALSE(login.Connection().IsOpen());
            QTest::mouseClick(login.ButtonCancel, Qt::LeftButton);
        });
    // The callback does nothing, but the watch still counts, and it would close a main window that
    // appeared by mistake instead of leaving the run waiting.
    MainWindowWatch watch([](TMainFRM&) {});
    EXPECT_EQ(RunORVManager(), 0);
    EXPECT_EQ(watch.seen, 0);
}

TEST_P(ManagerStart, WithoutTheDefaultScriptLanguageTheManagerEndsWithExitCodeOne) {
    repository->Run(u"DELETE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 4");
    // Unlike a wrong version, this error does not lead back to the login: only one login is
    // scripted, and the run ends with 1.
    orvtest::Prompts()
        .expectDialog(QStringLiteral("TADOLoginFRM"), LogInWith(kAdministrator, kInitialPassword))
        .expect(Kind::Error, GetLanguageString(2039));
    MainWindowWatch watch([](TMainFRM&) {});
    EXPECT_EQ(RunORVManager(), 1);
    EXPECT_EQ(watch.seen, 0);
}

TEST_P(ManagerStart, AMissingLanguageRowIsAddedAndLanguageZeroIsValid) {
    // With the table empty, the run itself must write the row checked below: id 0, named VB Script
    // and marked as default. The main window must still open, so an id of 0 may not be taken for a
    // missing language.
    repository->Run(u"DELETE FROM ORV_SCRIPTLANGUAGE");
    orvtest::Prompts().expectDialog(QStringLiteral("TADOLoginFRM"), LogInWith(kAdministrator, kInitialPassword));
    MainWindowWatch watch([](TMainFRM&) {});
    EXPECT_EQ(RunORVManager(), 0);
    EXPECT_EQ(watch.seen, 1);
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_SCRIPTLANGUAGE WHERE SCRIPTLANGUAGEID = 0"), Value(u"VB Script"));
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_SCRIPTLANGUAGE WHERE DEFAULTLANGUAGE = 1"), Value(1));
}

MANAGER_ON_REPOSITORIES(ManagerStart);

TEST(MainWindowCaption, NamesTheConnectionUnlessItIsTheDefault) {
    EXPECT_EQ(TMainFRM::Caption(QStringLiteral("Local")), QStringLiteral("iVorn Flowline Junctura - Local"));
    // The odd capitals show that the default connection's name is compared without regard to case.
    // An empty name gives the bare title as well.
    EXPECT_EQ(TMainFRM::Caption(QStringLiteral("default CONNECTION")), QStringLiteral("iVorn Flowline Junctura"));
    EXPECT_EQ(TMainFRM::Caption(QString()), QStringLiteral("iVorn Flowline Junctura"));
}

}  // namespace
