// ERP databases for the tests: the fixture script's database (adapters/erp/fixture/erp-fixture.sh)
// in a test database of its own (a SQLite file, or a schema of the tests' PostgreSQL cluster), the
// ERP adapter's connections to it, and the SQL texts sent meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "erp/OleDBAdapter.h"
#include "erp/OleDBClass.h"
#include "erp/OleDBConnection.h"
#include "status/ORVStatus.h"

namespace erptest {

// Runs the fixture script over the database with these further options ("--customers", "5"); a
// failure fails the test with the script's words.
void MakeFixture(const adotest::TestDatabase& db, const std::vector<std::string>& options = {});

// The login every fixture connection names: SQLite ignores it, PostgreSQL's is the cluster's.
std::u16string UserOf(const adotest::TestDatabase& db);

// The connect properties of a connection to the database through the ERP adapter.
KXSmartPtr<ORVPropertyCollection> ErpProperties(const adotest::TestDatabase& db);

// An adapter for one test; the connections hold references on it.
template <class Adapter>
struct AdapterRef {
    Adapter* adapter = new Adapter;
    AdapterRef() { adapter->AddRef(); }
    ~AdapterRef() { adapter->Release(); }
    AdapterRef(const AdapterRef&) = delete;
    AdapterRef& operator=(const AdapterRef&) = delete;
};

// The SQL texts sent through the data-access layer while it lives, as UTF-8.
class SqlCapture {
public:
    SqlCapture();
    ~SqlCapture();
    SqlCapture(const SqlCapture&) = delete;
    SqlCapture& operator=(const SqlCapture&) = delete;

    std::vector<std::string> Texts();
    bool Saw(const std::string& text);

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::function<void(std::u16string_view)> previous_;
};

std::string U8(const KXString& text);
inline std::string U8(std::u16string_view text) {
    return orvado::ToUtf8(text);
}
inline std::string U8(const char16_t* text) {
    return orvado::ToUtf8(text);
}
std::string TextOf(const ORVStatus& status);
// Every text of the status and its members, with their contexts.
std::string AllText(const ORVStatus& status);
// As the database spells a name of the fixture: PostgreSQL folds it to lower case.
std::string Spelt(const adotest::TestDatabase& db, const std::string& name);

// A test on each database with an ERP fixture in it and the ERP adapter's connection to it, opened
// by Open and closed at the end; the accumulated error is cleared before and after.
class ErpTest : public ::testing::TestWithParam<adotest::Db> {
protected:
    void SetUp() override;
    void TearDown() override;
    // Connects; the connection must open.
    void Open();
    bool Sqlite() const { return GetParam() == adotest::Db::SQLite || GetParam() == adotest::Db::SQLiteOdbc; }
    std::string Spelt(const std::string& name) const { return erptest::Spelt(*db, name); }
    orverp::OleDBClass* Class(const std::string& name);

    std::unique_ptr<adotest::TestDatabase> db;
    AdapterRef<orverp::OleDBAdapter> ref;
    KXSmartPtr<orverp::OleDBConnection> c;
};

}  // namespace erptest
