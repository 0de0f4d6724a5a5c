// What a session leaves outside its database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "AdoTestDb.h"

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

}  // namespace
