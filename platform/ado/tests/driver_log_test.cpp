// What a session leaves outside its database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "AdoTestDb.h"

namespace {

// Debian's driver configuration turns on the PostgreSQL driver's communication log, a file in /tmp
// for every process that connects; the tests run with a driver configuration of their own.
TEST(AdoDriverLog, APostgreSqlSessionLeavesNoDriverLog) {
    {
        adotest::TestDatabase db(adotest::Db::Postgres);
        orvado::Connection conn = db.Connect();
        conn.Execute(u"select 1");
        conn.Close();
    }
    const std::string ownEnd = std::to_string(getpid()) + ".log";
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename().string();
        const bool ownLog = name.starts_with("psqlodbc_") && name.ends_with(ownEnd);
        EXPECT_FALSE(ownLog) << entry.path();
    }
}

}  // namespace
