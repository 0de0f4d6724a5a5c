/*
 * Builds the shop demo by running its script in a temporary folder, and takes it down again in the
 * destructor. On PostgreSQL the constructor first creates a database and points PGPASSFILE at a
 * password file, because the script and later connections rely on both. The connection strings are
 * derived from the folder or the database name, and the server runs and Connect methods are built
 * on them.
 */
#include "DemoRepository.h"

#include <unistd.h>

#include <QFile>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"

namespace managertest {

namespace {

// Together with the process id this gives each PostgreSQL demo its own database name, also when
// several test processes share the cluster.
std::atomic<int> glbDemoCounter{0};

// Holds no login: callers pass user and password separately or append them as UID and PWD.
std::string PgOdbc(const std::string& database) {
    const adotest::PgCluster& c = adotest::Cluster();
    return "Driver={PostgreSQL Unicode};Servername=" + c.socketDir + ";Port=" + c.port + ";Database=" + database;
}

// Connects to the cluster's own database, not the demo's, since PostgreSQL cannot drop the
// database a session is connected to.
void PgAdmin(const std::u16string& sql) {
    const adotest::PgCluster& c = adotest::Cluster();
    orvado::Connection admin;
    admin.Open(orvado::FromUtf8(PgOdbc(c.database)), orvado::FromUtf8(c.user), orvado::FromUtf8(c.password));
    admin.Execute(sql);
}

// A field of libpq's password file: "\" and ":" escaped.
std::string PassField(const std::string& text) {
    // For example, a:b\c becomes a\:b\\c; unescaped, the colon would end the field early.
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == ':') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

}  // namespace

DemoRepository::DemoRepository(Db db, int orders, int customers, std::vector<std::string> environment) : db_(db) {
    folder_ = orvtest::MakeTempFolder("orv-manager-demo");
    if (folder_.empty()) {
        ADD_FAILURE() << "no temporary folder";
        // database_ is still empty here, so the destructor neither drops a database nor touches
        // PGPASSFILE.
        return;
    }
    std::vector<std::string> args = {"--orders", std::to_string(orders), "--customers", std::to_string(customers),
                                     "--prepare"};
    if (db_ != Db::SQLite) {
        const adotest::PgCluster& c = adotest::Cluster();
        database_ = "orv_demo_" + std::to_string(getpid()) + "_" + std::to_string(glbDemoCounter++);
        PgAdmin(u"CREATE DATABASE " + orvado::FromUtf8(database_));
        args.insert(args.end(), {"--postgres", "host=" + c.socketDir + " port=" + c.port + " dbname=" + database_ +
                                                   " user=" + c.user});
        environment.push_back("ORV_REPOSITORY_PASSWORD=" + c.password);
        // The target's login (a user without a password in the repository) finds it here.
        const std::string passFile = folder_ + "/pgpass";
        {
            // The inner block closes the stream, so the line is on disk before the script runs.
            std::ofstream pass(passFile);
            pass << "*:*:*:" << PassField(c.user) << ":" << PassField(c.password) << "\n";
        }
        // libpq ignores a password file that group or others can read.
        std::filesystem::permissions(passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // qgetenv returns an empty array both for an unset and for an empty variable, so the flag
        // is needed to restore the right one. As each demo saves the value it finds, PostgreSQL
        // demos that overlap must be destroyed in reverse order.
        hadPassFile_ = qEnvironmentVariableIsSet("PGPASSFILE");
        savedPassFile_ = qgetenv("PGPASSFILE");
        qputenv("PGPASSFILE", QByteArray::fromStdString(passFile));
    }
    args.push_back(ORV_PROGRAMS_FOLDER);
    args.push_back(folder_ + "/demo");
    const orvtest::ChildResult made = orvtest::RunChild(ORV_DEMO_SCRIPT, args, environment, {}, 120);
    output_ = made.out + made.err;
    // A failed script marks the test as failed but the object is still constructed, so its
    // destructor runs and removes what was made.
    EXPECT_EQ(made.exitCode, 0) << output_;
}

DemoRepository::~DemoRepository() {
    if (db_ != Db::SQLite && !database_.empty()) {
        try {
            // FORCE ends sessions still connected to the database, which would otherwise make the
            // drop fail.
            PgAdmin(u"DROP DATABASE " + orvado::FromUtf8(database_) + u" WITH (FORCE)");
        } catch (const std::exception& e) {
            // An exception must not leave a destructor, so it is reported as a test failure and
            // the remaining cleanup goes on.
            ADD_FAILURE() << e.what();
        }
        hadPassFile_ ? qputenv("PGPASSFILE", savedPassFile_) : qunsetenv("PGPASSFILE");
    }
    // A run's CRC files are named after the repository: its file's path with "_" for "/", or its
    // database.
    std::string name = db_ == Db::SQLite ? folder_ + "/demo/repository.db" : database_;
    // /tmp/x/demo/repository.db becomes _tmp_x_demo_repository.db; a database name holds no slash
    // and stays as it is.
    std::replace(name.begin(), name.end(), '/', '_');
    std::error_code ignored;
    // With the error code given, a missing ORVCRC folder yields no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORV_PROGRAMS_FOLDER) + "/ORVCRC", ignored)) {
        // A prefix test; the added "-" keeps the name orv_demo_7_1 from matching files of
        // orv_demo_7_10. The folder is shared with other runs, so only this repository's files may
        // go.
        if (!name.empty() && entry.path().filename().string().rfind(name + "-", 0) == 0) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    if (!folder_.empty()) {
        std::filesystem::remove_all(folder_, ignored);
    }
}

// The login is passed beside the connection string, with the password in the environment and not
// among the arguments. The caller's switches come last.
orvtest::ChildResult DemoRepository::RunServer(const std::vector<std::string>& switches) const {
    std::vector<std::string> args = {"/Provider:Other", "/ConnectionString:" + ConnectionString().toStdString()};
    std::vector<std::string> environment = {"ORV_SECRET_KEY_FILE=" + KeyFile()};
    if (db_ != Db::SQLite) {
        args.push_back("/User:" + adotest::Cluster().user);
        environment.push_back("ORV_REPOSITORY_PASSWORD=" + adotest::Cluster().password);
    }
    args.insert(args.end(), switches.begin(), switches.end());
    return orvtest::RunChild(std::string(ORV_PROGRAMS_FOLDER) + "/orv-server", args, environment, {}, 120);
}

orvtest::ChildResult DemoRepository::RunProfile(const std::string& name) const {
    return RunServer({"/PROFILE:" + name, "/VERBOSE:1"});
}

QString DemoRepository::ConnectionString() const {
    if (db_ == Db::SQLite) {
        return QString::fromStdString("Driver=SQLite3;Database=" + folder_ + "/demo/repository.db");
    }
    // The search path lets statements name the demo's tables without a schema; the target differs
    // from the repository only in this path.
    return QString::fromStdString(PgOdbc(database_) + ";ConnSettings={set search_path to orv_demo}");
}

QString DemoRepository::UserConnectionString() const {
    QString string = ConnectionString();
    if (db_ != Db::SQLite) {
        const adotest::PgCluster& c = adotest::Cluster();
        string += QStringLiteral(";UID=") + QString::fromStdString(c.user) + QStringLiteral(";PWD=") +
                  QString::fromStdU16String(orvado::ConnectionStringValue(orvado::FromUtf8(c.password)));
    }
    return string;
}

QString DemoRepository::TargetConnectionString() const {
    if (db_ == Db::SQLite) {
        return QString::fromStdString("Driver=SQLite3;Database=" + folder_ + "/demo/target.db");
    }
    return QString::fromStdString(PgOdbc(database_) + ";ConnSettings={set search_path to shop_target}");
}

std::string DemoRepository::Password() const { return db_ == Db::SQLite ? std::string() : adotest::Cluster().password; }

orvado::Connection DemoRepository::Connect() const {
    orvado::Connection connection;
    connection.Open(UserConnectionString().toStdU16String());
    return connection;
}

orvado::Connection DemoRepository::ConnectTarget() const {
    orvado::Connection connection;
    QString string = TargetConnectionString();
    if (db_ != Db::SQLite) {
        string += QStringLiteral(";UID=") + QString::fromStdString(adotest::Cluster().user) + QStringLiteral(";PWD=") +
                  QString::fromStdU16String(orvado::ConnectionStringValue(orvado::FromUtf8(adotest::Cluster().password)));
    }
    connection.Open(string.toStdU16String());
    return connection;
}

// The source is a SQLite file on both kinds of repository, so no login is added.
orvado::Connection DemoRepository::ConnectSource() const {
    orvado::Connection connection;
    connection.Open(orvado::FromUtf8("Driver=SQLite3;Database=" + folder_ + "/demo/source.db"));
    return connection;
}

}  // namespace managertest
