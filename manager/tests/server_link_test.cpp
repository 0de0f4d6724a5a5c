// What the manager sends its server and writes of it: the initialisation string read back as the
// server reads it, the manager's switches passed on, and the manager's own log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <filesystem>

#include "KXCommandLine.h"
#include "LoginTestSupport.h"
#include "OwnedTempFolder.h"
#include "UNTInitString.h"
#include "UNTManagerLog.h"

namespace {

// Builds one login for a table row. The connection string defaults to empty because the SQL Server
// and Oracle rows carry their server and catalog in switches of their own, while the PostgreSQL
// and SQLite rows give the same facts inside the connection string.
TLoginValues Login(ProviderKind kind, const char* user, const char* password, const char* catalog,
                   const char* source, const char* connectionString = "") {
    TLoginValues login;
    login.Kind = kind;
    login.UserId = QString::fromUtf8(user);
    login.Password = QString::fromUtf8(password);
    login.InitialCatalog = QString::fromUtf8(catalog);
    login.DataSource = QString::fromUtf8(source);
    login.ConnectionString = QString::fromUtf8(connectionString);
    return login;
}

// The options of an argument line as the server's parser reads them: "NAME=value" each.
std::vector<std::string> ReadBack(const QString& line) {
    // Both "/" and "-" start a switch and ":" parts name from value, so a slash or a colon inside
    // a password is read correctly only if the line was quoted properly.
    const KXCommandLine parsed(KXString(line.toStdU16String()), u"/-", u":", false);
    std::vector<std::string> options;
    for (const KXCommandLineArgument& argument : parsed.GetParsedArgumentVector()) {
        // The "=" appears only for an argument that has a value, even an empty one: "/password:"
        // reads back as "password=", where a bare switch would give its name alone.
        options.push_back(argument.GetArgument().AsUTF8() +
                          (argument.GetArgType() == ArgWithValue ? "=" + argument.GetValueAsString().AsUTF8() : ""));
    }
    return options;
}

TEST(InitString, EachKindAsTheServerReadsItBack) {
    using V = std::vector<std::string>;
    // Each row pairs the exact text with what it must mean. An empty password depends on the rest
    // of the login: SQL Server without a user turns to "/trustedconnection:yes", SQL Server with a
    // user keeps an empty "/password:", and PostgreSQL leaves the switch out. Values holding a
    // blank are quoted, so the SQLite connection string, which has none, stays bare.
    const struct {
        TLoginValues login;
        const char* line;
        V options;
    } rows[] = {
        {Login(ProviderKind::SqlServer, "sa", "pw", "orv", "db1"),
         " /provider:SQLServer /user:sa /password:pw /server:db1 /database:orv",
         V{"provider=SQLServer", "user=sa", "password=pw", "server=db1", "database=orv"}},
        {Login(ProviderKind::SqlServer, "", "", "orv", "db1"),
         " /provider:SQLServer /trustedconnection:yes /server:db1 /database:orv",
         V{"provider=SQLServer", "trustedconnection=yes", "server=db1", "database=orv"}},
        {Login(ProviderKind::Oracle, "scott", "tiger", "", "ORCL"),
         " /provider:Oracle /user:scott /password:tiger /datasource:ORCL",
         V{"provider=Oracle", "user=scott", "password=tiger", "datasource=ORCL"}},
        // A blank and a quote stay inside their value: no switch is added.
        {Login(ProviderKind::SqlServer, "sa", "a /x:y \"q\"", "orv", "db1"),
         " /provider:SQLServer /user:sa /password:\"a /x:y \"\"q\"\"\" /server:db1 /database:orv",
         V{"provider=SQLServer", "user=sa", "password=a /x:y \"q\"", "server=db1", "database=orv"}},
        {Login(ProviderKind::SqlServer, "sa", "", "orv", "db1"),
         " /provider:SQLServer /user:sa /password: /server:db1 /database:orv",
         V{"provider=SQLServer", "user=sa", "password=", "server=db1", "database=orv"}},
        {Login(ProviderKind::PostgreSQL, "orv", "s3 cr\"et", "orv", "/run/pg",
               "Driver={PostgreSQL Unicode};Servername=/run/pg;Port=5432;Database=orv"),
         " /provider:Other /connectionstring:\"Driver={PostgreSQL Unicode};Servername=/run/pg;Port=5432;Database=orv\""
         " /user:orv /password:\"s3 cr\"\"et\"",
         V{"provider=Other", "connectionstring=Driver={PostgreSQL Unicode};Servername=/run/pg;Port=5432;Database=orv",
           "user=orv", "password=s3 cr\"et"}},
        // No password: the server's driver reads the password file.
        {Login(ProviderKind::PostgreSQL, "orv", "", "orv", "/run/pg", "Driver={PostgreSQL Unicode};Database=orv"),
         " /provider:Other /connectionstring:\"Driver={PostgreSQL Unicode};Database=orv\" /user:orv",
         V{"provider=Other", "connectionstring=Driver={PostgreSQL Unicode};Database=orv", "user=orv"}},
        {Login(ProviderKind::SQLite, "", "", "", "/srv/orv/repo.db", "Driver=SQLite3;Database=/srv/orv/repo.db"),
         " /provider:Other /connectionstring:Driver=SQLite3;Database=/srv/orv/repo.db",
         V{"provider=Other", "connectionstring=Driver=SQLite3;Database=/srv/orv/repo.db"}},
    };
    for (const auto& row : rows) {
        const QString line = BuildInitString(row.login);
        // The first check pins the order and quoting of the text; the second proves that the
        // parser recovers the values from it.
        EXPECT_EQ(line.toStdString(), row.line);
        EXPECT_EQ(ReadBack(line), row.options) << row.line;
    }
}

TEST(InitString, EveryPasswordReadsBackWhole) {
    // Passwords that strain the quoting: quotes alone, leading, trailing or in the middle, a tab,
    // nothing at all, and one that looks like a switch.
    for (const char* password : {"a /x:y \"q\"", "\"", "\"\"", "\" a", "a \"", "x\"y", "\"x\"", "tab\there", "", "/x"}) {
        const QString line = BuildInitString(Login(ProviderKind::SqlServer, "sa", password, "orv", "db1"));
        const std::vector<std::string> options = ReadBack(line);
        // Provider, user, password, server and database make five. A password that broke out of
        // its quotes could change that count, and the assertion stops the test before options[2]
        // is read from a list too short.
        ASSERT_EQ(options.size(), 5u) << line.toStdString();
        EXPECT_EQ(options[2], std::string("password=") + password) << line.toStdString();
    }
}

// The order typed does not matter between kinds of switch: "/verbose:3" comes first in the first
// row and is written last. Plain switches come out in upper case with a slash, so "-force" becomes
// "/FORCE". Script options with a colon keep their order among themselves, and a repeated one is
// kept.
TEST(InitString, TheManagersSwitchesFollowInTheirOrder) {
    const struct {
        QStringList arguments;
        const char* switches;
    } rows[] = {
        {{"/verbose:3", "-force", "/ImportScript:C:\\s"}, " /FORCE /IMPORTSCRIPT:\"C:\\s\" /verbose:3"},
        {{"-DatabaseEdit", "/CONSOLE", "-debug", "/consoletofile", "/export", "-ExportScript"},
         " /CONSOLE /CONSOLETOFILE /DEBUG /EXPORTSCRIPT /DATABASEEDIT"},
        // Each script option with its folder in quotes (inner quotes doubled); an export without one alone.
        {{"/EXPORTSCRIPT:", "/importscript:", "/ExportScript:/tmp/a \"b\""},
         " /EXPORTSCRIPT: /IMPORTSCRIPT: /EXPORTSCRIPT:\"/tmp/a \"\"b\"\"\""},
        // A switch must be the whole argument; the time-out follows the detail level, each as typed.
        {{"/CONNECTIONTIMEOUT:30", "/forced", "--force", "/Verbose:2"}, " /Verbose:2 /CONNECTIONTIMEOUT:30"},
        {{"-PURGE"}, ""},
        {{}, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ManagerSwitches(row.arguments).toStdString(), row.switches) << row.arguments.join(u' ').toStdString();
    }
    EXPECT_TRUE(HasManagerSwitch({"a", "/purge"}, QStringLiteral("PURGE")));
    EXPECT_TRUE(HasManagerSwitch({"-Purge"}, QStringLiteral("PURGE")));
    // A value, a missing prefix or a longer word each prevent a match; case and the choice of "/"
    // or "-" do not.
    EXPECT_FALSE(HasManagerSwitch({"/purge:1", "purge", "/purged"}, QStringLiteral("PURGE")));
}

class ManagerLog : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = orvtest::MakeTempFolder("orv-manager-log");
        ASSERT_FALSE(folder_.empty());
        saved_ = qgetenv("XDG_STATE_HOME");
        // Points the log into the test's own folder. "state" is not created here, so the writer
        // has to make the whole path itself.
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(folder_ + "/state"));
    }
    void TearDown() override {
        qputenv("XDG_STATE_HOME", saved_);
        std::error_code ignored;
        // The error_code overload reports failure without throwing, so a failed clean-up does not
        // fail the test.
        std::filesystem::remove_all(folder_, ignored);
    }
    // A log that cannot be opened reads as empty, which then fails the line count in the test.
    static QByteArray Log() {
        QFile file(ManagerLogPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::string folder_;
    QByteArray saved_;
};

TEST_F(ManagerLog, RecordsAreAppendedWithTheirLayoutAndNoPassword) {
    // A text of 2049 units with a pair across the 250th: converted whole, on one line.
    QString text = QString(249, u'a') + QString::fromUtf16(u"\U0001F600") + QString(1798, u'b');
    // Sizes count UTF-16 units and the emoji takes two: 249 + 2 + 1798 = 2049. Cutting the text
    // after unit 250 would split the pair and spoil the character.
    ASSERT_EQ(text.size(), 2049);
    WriteManagerLog(text);
    // Two spellings of a password in one message: "PWD=" ends at the semicolon, while the quoted
    // value must be masked up to its closing quote, blank included.
    WriteManagerLog(QStringLiteral("Open failed: Driver=X;PWD=s3cret; /user:u /password:\"a b\" /server:s"));

    EXPECT_EQ(ManagerLogPath(), QString::fromStdString(folder_ + "/state/orv23/ORVMANAGER.LOG"));
    const QList<QByteArray> lines = Log().split('\n');
    ASSERT_EQ(lines.size(), 9);  // two records of four lines, and what follows the last line end
    // Lines end in CR LF; splitting at the line feed leaves the carriage return on each.
    const QByteArray rule = QByteArray(54, '-') + '\r';
    EXPECT_EQ(lines[0], rule);
    EXPECT_TRUE(lines[1].startsWith("- ") && lines[1].endsWith('\r') && lines[1].size() > 8) << lines[1].constData();
    EXPECT_EQ(lines[2], rule);
    EXPECT_EQ(lines[3], text.toUtf8() + '\r');
    EXPECT_EQ(lines[4], rule);
    // The mask is eight stars for both passwords, so it does not give away their length.
    EXPECT_EQ(lines[7], "Open failed: Driver=X;PWD=********; /user:u /password:******** /server:s\r");
    EXPECT_EQ(lines[8], "");

    struct stat file {};
    struct stat dir {};
    ASSERT_EQ(stat((folder_ + "/state/orv23/ORVMANAGER.LOG").c_str(), &file), 0);
    ASSERT_EQ(stat((folder_ + "/state/orv23").c_str(), &dir), 0);
    // The mask 0777 drops the file type bits. Only the owner may read or write the log, and only
    // the owner may enter its folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

TEST_F(ManagerLog, AFolderThatCannotBeMadeIsAnError) {
    // The temporary QFile creates the file and closes it at the end of the statement. With a plain
    // file named "state", no folder can be made beneath it.
    ASSERT_TRUE(QFile(QString::fromStdString(folder_ + "/state")).open(QIODevice::WriteOnly));  // a file in its place
    EXPECT_THROW(WriteManagerLog(QStringLiteral("x")), std::runtime_error);
}

}  // namespace
