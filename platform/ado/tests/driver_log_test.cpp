// What a session leaves outside its database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "ChildScenario.h"
#include "OwnedTempFolder.h"

namespace {

// The PostgreSQL driver's logs in /tmp, of every process. Only a log that appears during a test
// counts: other programs of this machine may have left logs under a process id reused since.
std::set<std::string> DriverLogs() {
    std::set<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("psqlodbc_") && name.ends_with(".log")) {
            logs.insert(name);
        }
    }
    return logs;
}

// Sessions of both kinds under the driver configuration in the folder ORV_TEST_DRIVER_FOLDER, as a
// program that is not a test reads it, the native one with its schema rowsets, which the driver
// lists; ORV_TEST_ATTRIBUTES ends each connection string. The child's process id ends the names of
// its logs.
ORV_CHILD_SCENARIO(ado_sessions_under_a_driver_configuration) {
    setenv("ODBCSYSINI", std::getenv("ORV_TEST_DRIVER_FOLDER"), 1);
    const char* attributes = std::getenv("ORV_TEST_ATTRIBUTES");
    for (adotest::Db kind : {adotest::Db::PostgresOdbc, adotest::Db::Postgres}) {
        adotest::TestDatabase db(kind);
        orvado::Connection conn;
        conn.Open(db.ConnectionString() + orvado::FromUtf8(attributes ? attributes : ""), db.User(),
                  db.Password());
        conn.Execute(u"select 1");
        conn.OpenSchema(orvado::SchemaKind::Tables);
        conn.Close();
    }
    std::printf("pid=%d\npassword=%s\n", static_cast<int>(getpid()), adotest::Cluster().password.c_str());
    return 0;
}

orvtest::ChildResult SessionsUnder(const std::string& folder, const std::string& attributes = {}) {
    return orvtest::RunScenario("ado_sessions_under_a_driver_configuration",
                                {"ORV_TEST_DRIVER_FOLDER=" + folder, "ORV_TEST_ATTRIBUTES=" + attributes});
}

// The system's driver configuration (Debian's turns the communication log on) and the test tree's:
// a process that connected leaves no log of its own in /tmp.
TEST(AdoDriverLog, APostgreSqlSessionLeavesNoDriverLog) {
    for (const std::string& folder : {std::string("/etc"), std::string(std::getenv("ODBCSYSINI"))}) {
        const std::set<std::string> before = DriverLogs();
        const orvtest::ChildResult child = SessionsUnder(folder);
        ASSERT_EQ(child.exitCode, 0) << folder << ": " << child.out << child.err;
        const std::string ownEnd = child.Values()["pid"] + ".log";
        for (const std::string& name : DriverLogs()) {
            if (!before.contains(name) && name.ends_with(ownEnd)) {
                ADD_FAILURE() << folder << ": /tmp/" << name;
                std::filesystem::remove("/tmp/" + name);
            }
        }
    }
}

// Logs that a connection string turns on, into the folder of the driver configuration's Logdir:
// they never hold the password that the layer hands to the driver, through its ODBC sessions or the
// schema rowsets of its own. The configuration's own switches turn nothing on.
TEST(AdoDriverLog, LogsTurnedOnForAConnectionNeverHoldThePassword) {
    const std::string folder = orvtest::MakeTempFolder("orv-driver-log");
    ASSERT_FALSE(folder.empty());
    const std::string logs = folder + "/logs";
    std::filesystem::create_directory(logs);
    std::ofstream(folder + "/odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=1\nCommLog=1\n"
                                               "Logdir=" << logs << "\n";
    const orvtest::ChildResult quiet = SessionsUnder(folder);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
    EXPECT_TRUE(std::filesystem::is_empty(logs));
    const orvtest::ChildResult child = SessionsUnder(folder, ";Debug=1;CommLog=1");
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    const std::string password = child.Values()["password"];
    ASSERT_FALSE(password.empty()) << child.out;
    // A log may hold the password quoted as a connection string quotes it: its pieces between the
    // characters that quoting changes are looked for.
    std::vector<std::string> pieces;
    for (size_t at = 0; at < password.size();) {
        const size_t end = std::min(password.find_first_of(";{}=", at), password.size());
        if (end - at >= 6) {
            pieces.push_back(password.substr(at, end - at));
        }
        at = end + 1;
    }
    ASSERT_FALSE(pieces.empty()) << password;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& piece : pieces) {
            EXPECT_EQ(content.find(piece), std::string::npos) << entry.path();
        }
        ++files;
    }
    // The driver wrote its logs: they were searched.
    EXPECT_GT(files, 0u);
    std::filesystem::remove_all(folder);
}

}  // namespace
