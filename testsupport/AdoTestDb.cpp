/*
 * Gives each test a database of its own: a file in a temporary folder for the SQLite kinds, a
 * fresh schema in a shared cluster for the PostgreSQL ones. The first call of Cluster() finds or
 * starts that cluster, and its connection values then serve the whole process. TestDatabase builds
 * its connection string from them, and the BothDatabases fixture makes one TestDatabase per test,
 * connects to it and closes the connection before the database goes. After construction, a
 * non-empty folder_ is what marks an SQLite database.
 */
#include "AdoTestDb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "OwnedTempFolder.h"

// The PostgreSQL driver loses the description of a statement that was prepared but never executed,
// and of a failed call. The layer's own handles would still show: the driver manager allocates them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:psqlodbcw.so\n";
}

namespace adotest {

namespace {

// Splits at the first '=', so "K=a=b" gives K the value "a=b". Lines without '=' are skipped, a
// repeated key keeps its last value, and a file that cannot be opened gives an empty map.
std::map<std::string, std::string> ReadState(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

// A cluster of this process's own, when the program runs outside CTest.
struct OwnCluster {
    // Stays empty unless Cluster() starts a cluster itself; the destructor then has nothing to
    // stop.
    std::string folder;
    std::string State() const { return folder + "/cluster.state"; }
    ~OwnCluster() {
        if (!folder.empty()) {
            // The state file handed to the script lies in the folder, so the stop has to come
            // before the folder is removed.
            const std::string cmd =
                std::string("'") + ORV_PG_CLUSTER_SCRIPT + "' stop '" + State() + "' >/dev/null 2>&1";
            (void)std::system(cmd.c_str());
            std::filesystem::remove_all(folder);
        }
    }
};

std::string MakeFolder() {
    std::string folder = orvtest::MakeTempFolder("orv-ado-test");
    if (folder.empty()) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return folder;
}

// The process id separates programs that share one cluster, the counter the databases within one
// program: 1234_0, then 1234_1.
std::string Unique() {
    static std::atomic<int> counter{0};
    return std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// Runs SQL as the cluster's superuser in its default database.
void AdminExecute(const std::u16string& sql) {
    const PgCluster& c = Cluster();
    orvado::Connection admin;
    admin.Open(orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + c.socketDir + ";Port=" + c.port +
                                ";Database=" + c.database),
               orvado::FromUtf8(c.user), orvado::FromUtf8(c.password));
    admin.Execute(sql);
}

}  // namespace

std::string NameOf(Db db) {
    switch (db) {
        case Db::SQLite:
            return "SQLite";
        case Db::SQLiteOdbc:
            return "SQLiteOdbc";
        case Db::Postgres:
            return "PostgreSQL";
        case Db::PostgresOdbc:
            return "PostgreSQLOdbc";
    }
    return "?";
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them distinct,
// which binds the strings NameOf returns.
std::string ParamName(const ::testing::TestParamInfo<Db>& info) {
    return NameOf(info.param);
}

const PgCluster& Cluster() {
    // Both statics are set up once, even with several threads calling. If the lambda throws,
    // cluster stays uninitialised and the next call runs it again.
    static OwnCluster own;
    static PgCluster cluster = [] {
        std::string state;
        const char* named = std::getenv("ORV_TEST_PG_STATE");
        // A variable that is unset or names an unreadable file is passed over, and the build's own
        // state file is tried next.
        if (named != nullptr && access(named, R_OK) == 0) {
            state = named;
        } else if (access(ORV_PG_STATE_FILE, R_OK) == 0) {
            state = ORV_PG_STATE_FILE;
        } else {
            // Set before the script runs, so that the destructor of own also cleans up after a
            // start that failed.
            own.folder = MakeFolder();
            const std::string cmd =
                std::string("'") + ORV_PG_CLUSTER_SCRIPT + "' start '" + own.State() + "'";
            if (std::system(cmd.c_str()) != 0) {
                throw std::runtime_error("the PostgreSQL cluster of the tests could not be started");
            }
            state = own.State();
            // Child scenarios of this program use it too, rather than start (and perhaps leave) their own.
            setenv("ORV_TEST_PG_STATE", state.c_str(), 1);
        }
        // Looking up an absent key with [] yields an empty string, so a missing line in the state
        // file shows up as an empty field and not as an error here. The order below must match the
        // members of PgCluster.
        auto v = ReadState(state);
        return PgCluster{v["PGSOCKETDIR"], v["PGPORT"], v["PGUSER"], v["PGPASSWORD"], v["PGDATABASE"]};
    }();
    return cluster;
}

TestDatabase::TestDatabase(Db db) : db_(db) {
    if (db == Db::SQLite || db == Db::SQLiteOdbc) {
        folder_ = MakeFolder();
        file_ = folder_ + "/test.db";
        // Native=No is the only difference between the two SQLite kinds: it selects the ODBC
        // driver in place of the layer's own client.
        connectionString_ =
            orvado::FromUtf8("Driver=SQLite3;Database=" + file_ + (db == Db::SQLiteOdbc ? ";Native=No" : ""));
    } else {
        const PgCluster& c = Cluster();
        // Made of letters, digits and underscores only, such as t_1234_0, so it can stand unquoted
        // in the SQL and in the search_path setting.
        schema_ = "t_" + Unique();
        AdminExecute(orvado::FromUtf8("create schema " + schema_));
        // The search_path makes unqualified table names of each connection resolve to this schema.
        // The braces keep the setting together as one value of the connection string.
        connectionString_ =
            orvado::FromUtf8("Driver={PostgreSQL Unicode};Servername=" + c.socketDir + ";Port=" + c.port +
                             ";Database=" + c.database + ";ConnSettings={set search_path to " + schema_ +
                             "}" + (db == Db::PostgresOdbc ? ";Native=No" : ""));
    }
}

TestDatabase::~TestDatabase() {
    // An exception leaving a destructor would end the program, so a failed cleanup is reported as
    // a test failure instead.
    try {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        } else {
            // With cascade, the tables and other objects a test left in the schema go too.
            AdminExecute(orvado::FromUtf8("drop schema " + schema_ + " cascade"));
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "cleaning up the test database: " << e.what();
    }
}

// Looking at folder_ first also keeps an SQLite test from calling Cluster(), which might start a
// PostgreSQL cluster for nothing.
std::u16string TestDatabase::User() const {
    return !folder_.empty() ? std::u16string() : orvado::FromUtf8(Cluster().user);
}

std::u16string TestDatabase::Password() const {
    return !folder_.empty() ? std::u16string() : orvado::FromUtf8(Cluster().password);
}

orvado::Connection TestDatabase::Connect() const {
    orvado::Connection c;
    c.Open(connectionString_, User(), Password());
    return c;
}

// Programs that use only the databases define no tests of these fixtures.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BothDatabases);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SqliteOnly);

// Each BothDatabases test runs four times, with names ending in the kind, such as /SQLiteOdbc.
INSTANTIATE_TEST_SUITE_P(Ado, BothDatabases,
                         ::testing::Values(Db::SQLite, Db::SQLiteOdbc, Db::Postgres, Db::PostgresOdbc),
                         ParamName);

INSTANTIATE_TEST_SUITE_P(Ado, SqliteOnly, ::testing::Values(Db::SQLite, Db::SQLiteOdbc), ParamName);

void BothDatabases::SetUp() {
    db = std::make_unique<TestDatabase>(GetParam());
    conn = db->Connect();
}

void BothDatabases::TearDown() {
    // Closed first: in PostgreSQL, dropping the schema would wait for locks that an open
    // transaction of this connection still held.
    conn.Close();
    db.reset();
}

}  // namespace adotest
