// orv-manager's command line without a window: --add-connection NAME stores the string of its
// standard input as the user's connection NAME and selects it, keeping the others; --help. In this
// process on the test's stores, and once as the program itself, which must open no window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "LoginTestSupport.h"
#include "OwnedTempFolder.h"
#include "UNTCommandLine.h"
#include "UNTConnections.h"
#include "UNTRegistry.h"
#include "UNTScrambler.h"

namespace {

// It has no password and a driver the command accepts, so a refusal of a case built on it comes
// from the one thing that case changes.
const QString kSqlite = QStringLiteral("Driver=SQLite3;Database=/srv/orv/shop.db");
// The braces hold spaces and an equals sign that must come through storing unchanged. The word
// orv_demo in them is also what the program test searches the store file for, to see that the
// string is not there in clear.
const QString kPostgres =
    QStringLiteral("Driver={PostgreSQL Unicode};Servername=/run/pg;Port=5432;Database=shop;"
                   "ConnSettings={set search_path to orv_demo};UID=orv");

struct CommandRun {
    // Empty when the arguments ask for no command, which is different from an exit code of 0.
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

// Runs the command on string streams in place of the process's own, so a test can supply the input
// and look at output and errors separately.
CommandRun RunWith(const QStringList& arguments, const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.exitCode = RunCommandLine(arguments, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The user's list as "name=string" in stored order, and the selected connection's name.
struct Stored {
    QStringList list;
    QString selected;
    QString userName;
};

// Reads back through LoadConnections, so the tests compare the strings as the manager gets them,
// in clear, and not the scrambled bytes that the store holds.
Stored ReadStored() {
    const TStoredConnections loaded = LoadConnections();
    Stored stored;
    for (const TNamedConnection& connection : loaded.UserList) {
        stored.list.append(connection.Name + u'=' + connection.Entry.ConnectionString);
    }
    stored.selected = loaded.ConnectionName;
    stored.userName = loaded.UserName;
    return stored;
}

class AddConnection : public ::testing::Test {
protected:
    void SetUp() override { managertest::ClearStores(); }
    void TearDown() override { managertest::ClearStores(); }
};

struct StoreCase {
    const char* what;
    // Empty means that nothing is saved beforehand, not even a user name.
    QList<TNamedConnection> before;  // stored first, the first of them selected
    QString name;
    std::string input;
    QStringList after;
    QString selected;
};

TEST_F(AddConnection, StoresTheConnectionSelectedBesideTheUsersOthers) {
    // Every entry gets index 0 here; the loop below numbers them before they are saved.
    const auto named = [](const char* name, const QString& string) {
        return TNamedConnection{QString::fromUtf8(name), TStringObject{0, string}};
    };
    const QString older = QStringLiteral("Driver=SQLite3;Database=/old/shop.db");
    // The third case shows that names match without regard to case and that the new spelling wins:
    // "shop DEMO" leaves one entry, "Shop demo". Its CR LF is taken off like the LF of the first
    // case. In the last, Zulu and Alpha are saved in that order and come back as Alpha, Shop demo,
    // Zulu.
    const StoreCase cases[] = {
        {"into an empty list, its line end taken off", {}, QStringLiteral("Shop demo"), kSqlite.toStdString() + "\n",
         {QStringLiteral("Shop demo=") + kSqlite}, QStringLiteral("Shop demo")},
        {"in place of the entry of that name", {named("Local", older), named("Shop demo", older)},
         QStringLiteral("Shop demo"), kSqlite.toStdString(), {QStringLiteral("Local=") + older, QStringLiteral("Shop demo=") + kSqlite},
         QStringLiteral("Shop demo")},
        {"in place of one whose name differs in case", {named("shop DEMO", older)}, QStringLiteral("Shop demo"),
         kPostgres.toStdString() + "\r\n", {QStringLiteral("Shop demo=") + kPostgres}, QStringLiteral("Shop demo")},
        {"between two others, in name order", {named("Zulu", older), named("Alpha", older)},
         QStringLiteral("Shop demo"), kSqlite.toStdString(),
         {QStringLiteral("Alpha=") + older, QStringLiteral("Shop demo=") + kSqlite, QStringLiteral("Zulu=") + older}, QStringLiteral("Shop demo")},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case has to clear what the one before it
        // stored.
        managertest::ClearStores();
        if (!c.before.isEmpty()) {
            TConnectionList list = c.before;
            // The index follows the position in the list: in the last case Zulu gets 0 and Alpha
            // 1.
            for (int i = 0; i < list.size(); ++i) {
                list[i].Entry.Index = i;
            }
            // The 0 selects the first entry, such as Local in the second case, so finding Shop
            // demo selected afterwards shows that the command moved the selection.
            SaveConnections(QStringLiteral("anna"), list, 0);
        }
        const CommandRun run = RunWith({QStringLiteral("--add-connection"), c.name}, c.input);
        // An empty exit code fails here too, since an empty optional never equals 0.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const Stored stored = ReadStored();
        EXPECT_EQ(stored.list, c.after);
        EXPECT_EQ(stored.selected, c.selected);
        // The command must keep the user name saved with the list, and must not make one up where
        // none was stored.
        EXPECT_EQ(stored.userName, c.before.isEmpty() ? QString() : QStringLiteral("anna"));
    }
}

struct RefusalCase {
    const char* what;
    QStringList arguments;
    std::string input;
    const char* reason;  // a part of what the error says
};

TEST_F(AddConnection, RefusesBadInputAndStoresNothing) {
    // Valid up to its last part, so only the password can be the reason for the refusal.
    const std::string passwordAtEnd = kPostgres.toStdString() + ";PWD=s3cret";
    // The reserved name is refused in lower case too. A lone line end counts as empty input. The
    // braced password has a semicolon inside its value and a key in lower case. The last string is
    // 25 + 5000 = 5025 bytes, over the limit of 4096.
    const RefusalCase cases[] = {
        {"no name", {QStringLiteral("--add-connection")}, kSqlite.toStdString(), "Usage: orv-manager"},
        {"a word after the name", {QStringLiteral("--add-connection"), QStringLiteral("A"), QStringLiteral("B")},
         kSqlite.toStdString(), "Usage: orv-manager"},
        {"a blank name", {QStringLiteral("--add-connection"), QStringLiteral("  ")}, kSqlite.toStdString(),
         "a name other than"},
        {"the machine's default", {QStringLiteral("--add-connection"), QStringLiteral("default connection")},
         kSqlite.toStdString(), "a name other than \"Default Connection\""},
        {"an empty input", {QStringLiteral("--add-connection"), QStringLiteral("X")}, "\n", "was empty"},
        {"two lines", {QStringLiteral("--add-connection"), QStringLiteral("X")}, kSqlite.toStdString() + "\n" + kSqlite.toStdString(),
         "one line"},
        {"a password", {QStringLiteral("--add-connection"), QStringLiteral("X")}, passwordAtEnd, "holds a password"},
        {"a password of another spelling", {QStringLiteral("--add-connection"), QStringLiteral("X")},
         "Provider=SQLOLEDB.1;password={a;b};User ID=sa;Data Source=s", "holds a password"},
        {"a kind the login refuses", {QStringLiteral("--add-connection"), QStringLiteral("X")},
         "Provider=MSDASQL;Data Source=x;Driver=Other", "names no database the manager knows"},
        {"more than a stored value holds", {QStringLiteral("--add-connection"), QStringLiteral("X")},
         "Driver=SQLite3;Database=/" + std::string(5000, 'a'), "longer than the 4096 bytes"},
    };
    // The stores are not cleared between cases: an entry wrongly stored by one would fail it and
    // the cases after it.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandRun run = RunWith(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // The error must not repeat the password it complains of; this matters for the case that
        // uses passwordAtEnd.
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
        EXPECT_TRUE(ReadStored().list.isEmpty());
    }
}

TEST(ManagerCommandLine, HelpNamesTheDemosConnectionAndTheLoginOtherLinesOpenTheWindows) {
    const CommandRun help = RunWith({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // The line break between "X11 or" and "Wayland" is part of the expected text, so wrapping the
    // help differently fails this test.
    for (const char* part : {"--add-connection NAME", "\"Shop demo\"", "\"administrator\"", "\"AdminInitialPassword\"",
                             "SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Install", "\"quillfeatherz\"", "Options > Administration",
                             "QT_QPA_PLATFORM=offscreen", "X11 or\nWayland"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    // This asks whether there is an exit code, not whether it is zero: a returned 0 would fail as
    // well.
    EXPECT_FALSE(RunWith({}).exitCode);
    EXPECT_FALSE(RunWith({QStringLiteral("/PURGE"), QStringLiteral("/VERBOSE:2")}).exitCode);
}

// The program itself, on stores of its own, on a display platform that does not exist: a window
// would end it with an error.
TEST(ManagerCommandLine, TheProgramStoresTheConnectionScrambledInAFileOnlyTheUserReadsWithoutAWindow) {
    const std::string folder = orvtest::MakeTempFolder("orv-manager-add");
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> environment = managertest::ScopedStoreFolders::StoreEnvironment(folder);
    environment.push_back("QT_QPA_PLATFORM=no-such-platform");
    const orvtest::ChildResult added =
        orvtest::RunChild(ORV_MANAGER_PROGRAM, {"--add-connection", "Shop demo"}, environment, kPostgres.toStdString() + "\n");
    EXPECT_EQ(added.exitCode, 0) << added.out << added.err;
    EXPECT_EQ(added.out + added.err, "");
    // Runs on the same stores after the successful one, so the checks below also show that a
    // refusal leaves the earlier entry alone.
    const orvtest::ChildResult refused = orvtest::RunChild(ORV_MANAGER_PROGRAM, {"--add-connection", "Other"}, environment,
                                                           kSqlite.toStdString() + ";PWD=s3cret");
    EXPECT_EQ(refused.exitCode, 2);

    const std::string file = managertest::ScopedStoreFolders::UserStoreFile(folder);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits; 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str().find("s3cret"), std::string::npos);
    EXPECT_EQ(text.str().find("orv_demo"), std::string::npos) << "stored in clear";
    {
        // This process reads the child's stores only within this block, which ends before the
        // folder is removed.
        const managertest::ScopedStoreFolders stores(folder);
        TORVRegistry user;
        ASSERT_TRUE(user.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\AdminDatabase\\ConnectionStrings")));
        EXPECT_EQ(user.GetValueNames(), QStringList{QStringLiteral("Shop demo")});
        // The line end sent with the input is not part of the stored value. Comparing with a fresh
        // scramble relies on ScrambleText giving the same bytes for the same text.
        EXPECT_EQ(user.ReadBinaryData(QStringLiteral("Shop demo")), ScrambleText(kPostgres));
        EXPECT_EQ(LoadConnections().ConnectionName, QStringLiteral("Shop demo"));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
