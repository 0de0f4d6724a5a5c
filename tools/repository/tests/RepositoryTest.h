// Repositories for the tests: an SQLite file or a schema of the tests' PostgreSQL cluster, made by
// ORVRepositoryBuilder, read back through the data-access layer and through the database adapter
// "OLEDB" as the server reads it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "KXString.h"
#include "ORVRepositoryBuilder.h"

class ORVConnection;

namespace orvado {
// Values print as their text in failures.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << ToUtf8(value.ToText());
}
}  // namespace orvado

namespace repotest {

using adotest::Db;
using adotest::U8;

// A database of its own per test, through the layer's own sessions unless the test names a driver.
class Repository : public ::testing::TestWithParam<Db> {
public:
    void SetUp() override;
    void TearDown() override;

    bool Sqlite() const { return GetParam() == Db::SQLite || GetParam() == Db::SQLiteOdbc; }
    // Creates the repository; the test fails unless it was made.
    void MakeRepository();
    // Check's lines.
    std::vector<std::string> Findings();
    // Runs SQL (values bound in order).
    void Run(const std::u16string& sql, const std::vector<orvado::Value>& values = {});
    // The first column of the first row.
    orvado::Value Scalar(const std::u16string& sql, const std::vector<orvado::Value>& values = {});
    // Every row as "a|b|c" texts, in the statement's order.
    std::vector<std::string> Rows(const std::u16string& sql);
    // The words that name the test's database to orv-repository: its file, or the login and the
    // connection string (the password goes in ORV_REPOSITORY_PASSWORD).
    std::vector<std::string> ToolTarget() const;
    // The adapter's connection to the test's database (closed at the end of the test).
    ORVConnection* OpenAdapter(const KXString& name = u"repository");

    std::unique_ptr<adotest::TestDatabase> db;
    orvado::Connection conn;

private:
    std::vector<KXString> opened_;
};

// The adapter's connection to a database, as the server opens its repository.
ORVConnection* OpenAdapter(const KXString& name, const std::u16string& connectionString,
                           const std::u16string& user, const std::u16string& password);

// The repository's rows (every table, in the order of all its columns) and its objects as the
// catalogue lists them: equal dumps mean nothing was written.
std::string Dump(orvado::Connection& connection);

// The bytes of a file.
std::string FileBytes(const std::string& path);

// The schema that the test database's connection string works in (PostgreSQL).
std::string SchemaOf(const adotest::TestDatabase& db);

std::string ParamName(const ::testing::TestParamInfo<Db>& info);

}  // namespace repotest
