// Databases for the tests of the data-access layer: an SQLite file in a private folder, or a schema
// of its own in the PostgreSQL cluster that CTest starts for the tests
// (platform/ado/tests/pg-cluster.sh). Each test program compiles it with its own cluster script and
// state file (ORV_PG_CLUSTER_SCRIPT, ORV_PG_STATE_FILE).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Ado.h"

namespace adotest {

// Each database through the layer's own client (the default) and through its ODBC driver.
enum class Db { SQLite, SQLiteOdbc, Postgres, PostgresOdbc };

std::string NameOf(Db db);

// The connection values of the tests' PostgreSQL cluster. Under CTest the cluster is a fixture and its
// values come from the file the fixture wrote (or the one named by ORV_TEST_PG_STATE); a test program
// run by hand without one starts a cluster of its own for its lifetime, which its child scenarios use.
struct PgCluster {
    std::string socketDir;
    std::string port;
    std::string user;
    std::string password;
    std::string database;
};
const PgCluster& Cluster();

// A database of its own for one test, removed at the end.
class TestDatabase {
public:
    explicit TestDatabase(Db db);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Db Kind() const { return db_; }
    // The connection string without user and password.
    const std::u16string& ConnectionString() const { return connectionString_; }
    std::u16string User() const;
    std::u16string Password() const;
    // A new open connection.
    orvado::Connection Connect() const;
    // Where an SQLite database lies (empty for PostgreSQL).
    const std::string& File() const { return file_; }
    // The PostgreSQL schema of its own (empty for SQLite).
    const std::string& Schema() const { return schema_; }

private:
    Db db_;
    std::string folder_;
    std::string file_;
    std::string schema_;
    std::u16string connectionString_;
};

// Fixture of the tests that run on both databases.
class BothDatabases : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<TestDatabase> db;
    orvado::Connection conn;
    bool Sqlite() const { return GetParam() == Db::SQLite || GetParam() == Db::SQLiteOdbc; }
    bool Odbc() const { return GetParam() == Db::SQLiteOdbc || GetParam() == Db::PostgresOdbc; }
};

// Tests that concern SQLite alone, through the layer's own client and through the ODBC driver.
class SqliteOnly : public ::testing::TestWithParam<Db> {};

std::string ParamName(const ::testing::TestParamInfo<Db>& info);

// Rows a test keeps itself, for a batch that reads them where they are (orvado::BatchRowValues). Texts
// of odd columns come through the batch's scratch, as a caller's that writes them on demand.
class KeptRows {
public:
    // Adds the row to the batch: held by the batch, or kept here.
    void Add(orvado::Batch& batch, size_t statement, std::vector<orvado::Value> values, bool kept) {
        if (!kept) {
            batch.AddRow(statement, std::move(values));
            return;
        }
        rows_.emplace_back(std::move(values));
        batch.AddRow(statement, rows_.back());
    }

private:
    class Row final : public orvado::BatchRowValues {
    public:
        explicit Row(std::vector<orvado::Value> values) : values_(std::move(values)) {}
        size_t Count() const override { return values_.size(); }
        orvado::ValueView At(size_t column, std::u16string& scratch) const override {
            const orvado::Value& value = values_[column];
            if (column % 2 == 1 && value.Kind() == orvado::ValueKind::Text) {
                scratch = value.AsText();
                return orvado::ValueView(scratch);
            }
            return value;
        }

    private:
        std::vector<orvado::Value> values_;
    };
    std::deque<Row> rows_;
};

// UTF-16 literals print as UTF-8 in failures.
inline std::string U8(std::u16string_view s) {
    return orvado::ToUtf8(s);
}
// A value's text, for comparisons in tests.
inline std::string Text(const orvado::Value& v) {
    return orvado::ToUtf8(v.ToText());
}

}  // namespace adotest
