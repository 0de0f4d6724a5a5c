// Repositories for the manager's tests: made by `orv-repository create` on an SQLite file or in a
// schema of the tests' PostgreSQL cluster (testsupport/AdoTestDb, the cluster a CTest fixture), with
// configuration rows loaded from SQL files such as the demo's (tools/demo/shop-config.sql). Removed
// when the object ends.
//
//   managertest::ManagerTestRepository repository(Db::Postgres);
//   repository.LoadDemo();
//   Dataset profiles(repository.Connection());
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "ORVManagerDialect.h"

namespace orvado {
// Values print as their text in failures.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << ToUtf8(value.ToText());
}
}  // namespace orvado

namespace managertest {

using adotest::Db;
using adotest::U8;

class ManagerTestRepository {
public:
    explicit ManagerTestRepository(Db db);
    ~ManagerTestRepository();
    ManagerTestRepository(const ManagerTestRepository&) = delete;
    ManagerTestRepository& operator=(const ManagerTestRepository&) = delete;

    Db Kind() const { return db_->Kind(); }
    ProviderKind Provider() const;
    ORVManagerDialect Dialect() const { return ORVManagerDialect(Provider()); }
    // The connection string without user and password.
    const std::u16string& ConnectionString() const { return db_->ConnectionString(); }
    // The fixture's own session, as the manager's one repository connection.
    orvado::Connection& Connection() { return connection_; }
    // A session of its own (another manager, another user).
    orvado::Connection Connect() const { return db_->Connect(); }
    // A session of the repository with that connection string, as a child process of the test opens
    // it (the cluster's login is added on PostgreSQL).
    static orvado::Connection ConnectTo(const std::u16string& connectionString);

    // Makes a repository with orv-repository create: in an SQLite file (a path), or in the database
    // a connection string names, logging in with the cluster's user and password.
    static void Create(const std::string& target);

    // Runs the statements of a file, each ending with ";" at the end of a line ("--" lines are
    // comments); :source_connection and :target_connection become literals of connection strings
    // that no test opens.
    void Load(const std::string& file);
    // The demo's configuration: the profile "DemoShop" with its actions, instances and couples.
    void LoadDemo();

    // Runs SQL with values bound to "?" in order.
    void Run(const std::u16string& sql, const std::vector<orvado::Value>& values = {});
    // The first column of the first row, empty without rows.
    orvado::Value Scalar(const std::u16string& sql, const std::vector<orvado::Value>& values = {});

private:
    std::unique_ptr<adotest::TestDatabase> db_;
    orvado::Connection connection_;
};

// Tests that run on an SQLite and on a PostgreSQL repository, each made fresh for the test: a suite
// names an alias of OnRepository and runs on both with MANAGER_ON_REPOSITORIES(suite).
class OnRepository : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<ManagerTestRepository> repository;
};

std::string ParamName(const ::testing::TestParamInfo<Db>& info);

}  // namespace managertest

#define MANAGER_ON_REPOSITORIES(suite)                                                                    \
    INSTANTIATE_TEST_SUITE_P(Manager, suite, ::testing::Values(managertest::Db::SQLite, managertest::Db::Postgres), \
                             managertest::ParamName)
