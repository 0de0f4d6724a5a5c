/*
 * Prepares the databases and connections of the ERP tests and records the SQL they send. A test's
 * SetUp makes its database and runs the fixture script over it, Open connects the adapter, and
 * TearDown closes the connection before it drops the database. The text helpers turn names and
 * statuses into UTF-8 for comparing and for failure messages.
 */
#include "ErpTestDb.h"

#include <algorithm>

#include "ChildProcess.h"

namespace erptest {

void MakeFixture(const adotest::TestDatabase& db, const std::vector<std::string>& options) {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    // A database with a file is SQLite; otherwise the script gets the cluster's connection text
    // and the schema to fill.
    if (!db.File().empty()) {
        args = {"sqlite", db.File()};
    } else {
        const adotest::PgCluster& cluster = adotest::Cluster();
        args = {"postgres",
                "host=" + cluster.socketDir + " port=" + cluster.port + " dbname=" + cluster.database +
                    " user=" + cluster.user,
                "--schema", db.Schema()};
        // PostgreSQL's client library takes the password from this variable, so it is not among
        // the arguments.
        environment.push_back("PGPASSWORD=" + cluster.password);
    }
    args.insert(args.end(), options.begin(), options.end());
    const orvtest::ChildResult made = orvtest::RunChild(ORV_ERP_FIXTURE, args, environment, {}, 300);
    // A failed ASSERT returns from this function only; the caller runs on.
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
}

std::u16string UserOf(const adotest::TestDatabase& db) {
    return db.User().empty() ? u"erp" : db.User();
}

KXSmartPtr<ORVPropertyCollection> ErpProperties(const adotest::TestDatabase& db) {
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    given->Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    given->Add(ORVProperty(u"User", ORVData(KXString(UserOf(db))), 3));
    given->Add(ORVProperty(u"Password", ORVData(KXString(db.Password())), 3));
    given->Add(ORVProperty(u"ConnectionString", ORVData(KXString(db.ConnectionString())), 3));
    return given;
}

SqlCapture::SqlCapture() {
    // The recorder holds `this`, so the destructor must put the previous one back before the
    // members go. Nested captures therefore have to end in reverse order.
    previous_ = orvado::SetSqlRecorder([this](std::u16string_view sql) {
        const std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(orvado::ToUtf8(sql));
    });
}

SqlCapture::~SqlCapture() {
    orvado::SetSqlRecorder(previous_);
}

std::vector<std::string> SqlCapture::Texts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

// Looks for a text equal to the whole statement, not for a part of one.
bool SqlCapture::Saw(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
}

std::string U8(const KXString& text) {
    return orvado::ToUtf8(static_cast<std::u16string>(text));
}

std::string TextOf(const ORVStatus& status) {
    return U8(ORVStatusText(status));
}

std::string AllText(const ORVStatus& status) {
    std::string all = TextOf(status) + "\n";
    const auto contexts = [&](const ORVStatus& s) {
        for (const auto& [name, value] : s.GetContext()) {
            all += U8(name) + "=" + U8(value.AsString()) + "\n";
        }
    };
    contexts(status);
    // Goes one level down: the contexts of the members are added, not those of the members' own
    // members.
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        contexts(status.Get(static_cast<int32_t>(i)));
    }
    return all;
}

std::string Spelt(const adotest::TestDatabase& db, const std::string& name) {
    if (!db.File().empty()) {
        return name;
    }
    std::string lower = name;
    // The unsigned char matters, as std::tolower is undefined for negative values. ORDER_HEAD
    // becomes order_head.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

void ErpTest::SetUp() {
    db = std::make_unique<adotest::TestDatabase>(GetParam());
    MakeFixture(*db);
    ORVAdapter::gGetError(true);
}

void ErpTest::TearDown() {
    // Still null when the test never called Open.
    if (c) {
        c->Close();
    }
    c = nullptr;
    // Comes after Close, so that errors added while closing do not reach the next test.
    ORVAdapter::gGetError(true);
    db.reset();
}

void ErpTest::Open() {
    KXSmartPtr<ORVPropertyCollection> given = ErpProperties(*db);
    c = static_cast<orverp::OleDBConnection*>(ref.adapter->vNewConnection(u"erp", *given));
    ASSERT_TRUE(c->IsValid()) << AllText(ORVAdapter::gGetError(true));
}

orverp::OleDBClass* ErpTest::Class(const std::string& name) {
    return static_cast<orverp::OleDBClass*>(c->GetClassP(KXString(orvado::FromUtf8(name))));
}

// Programs that use only the databases define no tests of these fixtures.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ErpTest);

}  // namespace erptest
