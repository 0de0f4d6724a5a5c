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

// Debian's driver configuration turns on the PostgreSQL driver's communication log, a file in /tmp
// for every process that connects; the tests run with a driver configuration of their own.
// Only a log that appears during the test counts: other programs of this machine may have left logs
// under a process id that this test process now reuses.
std::set<std::string> OwnDriverLogs() {
    const std::string ownEnd = std::to_string(getpid()) + ".log";
    std::set<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("psqlodbc_") && name.ends_with(ownEnd)) {
            logs.insert(name);
        }
    }
    return logs;
}

TEST(AdoDriverLog, APostgreSqlSessionLeavesNoDriverLog) {
    const std::set<std::string> before = OwnDriverLogs();
    for (adotest::Db kind : {adotest::Db::PostgresOdbc, adotest::Db::Postgres}) {
        adotest::TestDatabase db(kind);
        orvado::Connection conn = db.Connect();
        conn.Execute(u"select 1");
        conn.Close();
    }
    for (const std::string& name : OwnDriverLogs()) {
        EXPECT_TRUE(before.contains(name)) << "/tmp/" << name;
    }
}

// Sessions of both kinds under the driver configuration of ORV_TEST_DRIVER_CONFIG, the native one
// with its schema rowsets, which the driver lists.
ORV_CHILD_SCENARIO(ado_sessions_under_a_driver_configuration) {
    setenv("ODBCSYSINI", std::getenv("ORV_TEST_DRIVER_CONFIG"), 1);
    for (adotest::Db kind : {adotest::Db::PostgresOdbc, adotest::Db::Postgres}) {
        adotest::TestDatabase db(kind);
        orvado::Connection conn = db.Connect();
        conn.Execute(u"select 1");
        conn.OpenSchema(orvado::SchemaKind::Tables);
        conn.Close();
    }
    std::printf("password=%s\n", adotest::Cluster().password.c_str());
    return 0;
}

// A user's driver configuration that turns the driver's logs on: the logs never hold the password
// that the layer hands to the driver, through its ODBC sessions or the schema rowsets of its own.
TEST(AdoDriverLog, LogsTurnedOnForTheDriverNeverHoldThePassword) {
    const std::string folder = orvtest::MakeTempFolder("orv-driver-log");
    ASSERT_FALSE(folder.empty());
    const std::string logs = folder + "/logs";
    std::filesystem::create_directory(logs);
    std::ofstream(folder + "/odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=1\nCommLog=1\n"
                                               "Logdir=" << logs << "\n";
    const orvtest::ChildResult child =
        orvtest::RunScenario("ado_sessions_under_a_driver_configuration", {"ORV_TEST_DRIVER_CONFIG=" + folder});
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
