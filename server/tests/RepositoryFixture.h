// Repositories for the configuration's tests: made by the repository tool's builder on an SQLite file
// or a schema of the tests' PostgreSQL cluster, filled with a small configuration that touches every
// table the server reads, and opened as the server opens its repository (the database adapter).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "KXBinaryStream.h"
#include "ServerConfig/ServerCfg.h"
#include "model/ORVConnection.h"

namespace servertest {

// The fixture's configuration rows.
std::vector<std::u16string> FixtureRows();

class Repository {
public:
    // A new repository holding the rows (the fixture's by default).
    explicit Repository(adotest::Db db, const std::vector<std::u16string>& rows = FixtureRows());
    ~Repository();
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // SQL on the repository, for a case's changes.
    void Execute(const std::u16string& sql);
    void Execute(const std::vector<std::u16string>& statements);
    // The rows of a query, each as its values' texts joined by "|".
    std::vector<std::string> Rows(const std::u16string& sql);
    // The first value of a query's first row as text; "none" without a row, "null" for Null.
    std::string Scalar(const std::u16string& sql);
    bool IsSqlite() const { return db_.Kind() == adotest::Db::SQLite; }
    // A trigger that refuses every `event` ("insert", "update") on the table with the message.
    void RefuseWrites(const std::u16string& table, const std::u16string& event, const std::u16string& message);
    // Holds a lock of the whole table (PostgreSQL) until Unlock: whoever writes it waits.
    void LockTable(const std::u16string& table);
    void Unlock();
    // Whether a session waits for a lock of this repository's table (PostgreSQL).
    bool HasWaiterOn(const std::u16string& table);
    // Removes the key of a table, so that it takes repeated ids.
    void DropKey(const std::u16string& table);
    // The folder of an SQLite repository (empty for PostgreSQL), for files beside it.
    std::string Folder() const;

    // The repository as the server opens it: a connection of the database adapter.
    ORVConnection& Connection();
    // The environment of a child scenario that opens this repository (ChildRepository).
    std::vector<std::string> ChildEnvironment(const std::string& scenario) const;
    // The connect properties of the repository's database, for an instance that reaches it.
    std::vector<std::pair<std::u16string, std::u16string>> ConnectProperties() const;

private:
    adotest::TestDatabase db_;
    orvado::Connection sql_;
    KXSmartPtr<ORVConnection> connection_;
};

// The rows of a query, each as its values' texts joined by "|".
std::vector<std::string> RowsOf(orvado::Connection& connection, const std::u16string& sql);

// A repository opened as the server opens it, from its connect properties; throws when it does not.
KXSmartPtr<ORVConnection> OpenRepository(const std::vector<std::pair<std::u16string, std::u16string>>& properties);

// In a child scenario: the repository of the parent test, from the environment it was given.
KXSmartPtr<ORVConnection> ChildRepository();

// A load from the repository with its image, and the image replayed as a slave does.
struct Loaded {
    ServerCfg::Cfg main;
    ServerCfg::Cfg slave;
    ORVStatus mainStatus;
    ORVStatus slaveStatus;
    std::unique_ptr<KXBinaryStream> image =
        std::make_unique<KXBinaryStream>(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
};
// The main opens sealed values with the key of `secretKeyFile` (none opens without one).
std::unique_ptr<Loaded> LoadBoth(Repository& repository, const std::string& secretKeyFile = {});

std::string Listing(const ServerCfg::Cfg& cfg);
std::string TextOf(const ORVStatus& status);
// The numbers of a status's members, the technical markers left out, in order.
std::vector<int32_t> Numbers(const ORVStatus& status);

// Every test of the configuration runs on SQLite and on PostgreSQL.
class RepositoryTest : public ::testing::TestWithParam<adotest::Db> {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<Repository> repository;
};

std::string DbName(const ::testing::TestParamInfo<adotest::Db>& info);

}  // namespace servertest

#define SERVER_REPOSITORY_TESTS(suite) \
    INSTANTIATE_TEST_SUITE_P(          \
        Databases, suite, ::testing::Values(adotest::Db::SQLite, adotest::Db::Postgres), servertest::DbName)
