/*
 * Checks connections and their transactions against an in-memory adapter whose log shows each
 * begin, commit and rollback in order. The tests cover the naming of connections, the making of
 * classes on demand, closing, and connect properties. The larger part follows transactions: they
 * nest on one connection, ending an older one ends the newer ones first, and a failed commit turns
 * the rest into rollbacks. Failures are planted on the connection before the call under test, and
 * hooks advised on it see what holds at the moment a transaction ends. A hook is a local object,
 * so it has to be unadvised before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "ShopModel.h"
#include "engine/ORVObjectsStatus.h"
#include "model/ORVTransaction.h"

using namespace shop;

namespace {

// Counts what the plug-in is asked to make; "Broken" comes out invalid.
class CountingConnection : public MemConnection {
public:
    using MemConnection::MemConnection;
    ORVClass* vNewClass(const KXString& name) override {
        // Counted before the name is looked at, so attempts that give an invalid class or none are
        // counted too.
        ++made_;
        if (ORVNoCaseEqual(name, u"Broken")) {
            class Broken : public MemClass {
            public:
                using MemClass::MemClass;
                bool vIsValid() const override { return false; }
            };
            // An invalid class is an object, not a null pointer. This lets the tests see that
            // GetClassP turns it into null for its caller.
            return new Broken(*this, ClassSpec{u"Broken", {}});
        }
        return MemConnection::vNewClass(name);
    }
    int made_ = 0;
};

// Records the transaction each end hook is given.
class EndWatcher : public ORVConnectionUE {
public:
    // Keeps the name of the transaction handed to the hook, which need not be the one being ended:
    // when A's commit ends B first, A's name is recorded for both ends.
    void OnBeforeEndTransaction(ORVStatus&, ORVTransaction* transaction, bool commit) override {
        calls_.push_back("before " + transaction->GetName().AsUTF8() + (commit ? " commit" : " rollback"));
    }
    void OnAfterEndTransaction(ORVStatus&, ORVTransaction* transaction, bool commit) override {
        calls_.push_back("after " + transaction->GetName().AsUTF8() + (commit ? " commit" : " rollback"));
    }
    std::vector<std::string> calls_;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { ORVAdapter::gGetError(true); }
    void TearDown() override {
        // Some tests never open the fixture's connection or have already released it, so there may
        // be nothing to drop.
        if (!connection_.IsNull()) {
            connection_->DropClasses();
        }
        ORVAdapter::gGetError(true);
    }
    // A second call replaces the connection, and with it the log and the count of made classes.
    CountingConnection& Open() {
        connection_ = KXSmartPtr<CountingConnection>(new CountingConnection(*adapter_, u"Shop", Classes()));
        return *connection_;
    }
    std::vector<std::string> Transactions() const {
        std::vector<std::string> lines;
        for (const std::string& line : connection_->Log()) {
            // rfind with position 0 matches at the start of the line only, so it serves as a
            // "starts with" test. Other log lines, such as "Disconnect", are left out.
            if (line.rfind("Begin", 0) == 0 || line.rfind("Commit", 0) == 0 || line.rfind("Rollback", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared before the connection, so it is destroyed after it; the connection is built on a
    // reference to this adapter.
    KXSmartPtr<MemAdapter> adapter_{new MemAdapter(u"Mem")};
    KXSmartPtr<CountingConnection> connection_;
};

}  // namespace

// Runs as a scenario of its own because the expected numbers 0 and 1 hold only if no anonymous
// connection was made before. The results are printed as name=value lines for the test to read.
ORV_CHILD_SCENARIO(anonymous_connections) {
    using namespace orvmem;
    KXSmartPtr<MemAdapter> adapter(new MemAdapter(u"Mem"));
    KXSmartPtr<MemConnection> first(new MemConnection(*adapter, u"", {}));
    KXSmartPtr<MemConnection> second(new MemConnection(*adapter, u"", {}));
    std::printf("first=%s\nsecond=%s\n", first->GetName().AsUTF8().c_str(), second->GetName().AsUTF8().c_str());
    std::mutex lock;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Made before the lock is taken, so the threads really compete for numbers; the
                // mutex guards just the set. The guard is declared later and so is released first,
                // and the connection is destroyed outside the lock.
                KXSmartPtr<MemConnection> made(new MemConnection(*adapter, u"", {}));
                std::lock_guard<std::mutex> guard(lock);
                names.insert(made->GetName().AsUTF8());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("distinct=%zu\n", names.size());
    return 0;
}

TEST(ConnectionNames, AnonymousConnectionsCountFromZeroAndNeverShareANumber) {
    const auto values = orvtest::RunScenario("anonymous_connections").Values();
    EXPECT_EQ(values.at("first"), "_AnonymousConnection-0");
    EXPECT_EQ(values.at("second"), "_AnonymousConnection-1");
    // Eight threads make 200 connections each, 1600 in all. Each connection is gone before its
    // thread makes the next, so the full count also shows that a freed number is not given out
    // again.
    EXPECT_EQ(values.at("distinct"), "1600");
}

TEST_F(ConnectionTest, ClassesAreMadeOnDemandAndListedByScope) {
    CountingConnection& connection = Open();
    // With false as second argument the call only looks among the classes already made: it returns
    // null and asks the plug-in for nothing.
    EXPECT_EQ(connection.GetClassP(u"Customer", false), nullptr);
    EXPECT_EQ(connection.made_, 0);
    ORVClass* customers = connection.GetClassP(u"customer");
    ASSERT_NE(customers, nullptr);
    // Its foreign key made Company as well.
    EXPECT_EQ(connection.made_, 2);
    // Names are found whatever their case: the class asked for as "customer" comes back for
    // "CUSTOMER".
    EXPECT_EQ(connection.GetClassP(u"CUSTOMER", false), customers);
    EXPECT_EQ(connection.GetClassP(u"Broken"), nullptr);
    EXPECT_EQ(connection.GetClassP(u"Broken"), nullptr);
    // Two from Customer and Company, then one for each request for Broken. An invalid class is not
    // kept, so a second request makes it again.
    EXPECT_EQ(connection.made_, 4);
    EXPECT_EQ(connection.GetClassP(u"Nosuch"), nullptr);
    connection.GetClassP(u"Special");

    std::vector<KXString> none;
    // A scope of 0 selects no class, and that is a success with an empty list, not an error.
    EXPECT_TRUE(connection.vGetClassList(none, 0).IsOk());
    EXPECT_TRUE(none.empty());
    std::vector<ORVClass*> listed;
    ASSERT_TRUE(connection.vGetClassList(listed, ORV::cAllClasses).IsOk());
    std::vector<std::string> names;
    for (const ORVClass* owner : listed) {
        names.push_back(owner->GetName().AsUTF8());
    }
    // By level, then in table order.
    EXPECT_EQ(names, (std::vector<std::string>{"Company", "Customer", "Special"}));
}

TEST_F(ConnectionTest, ClosingTwiceDisconnectsOnce) {
    CountingConnection& connection = Open();
    ORVClass* customers = connection.GetClassP(u"Customer");
    // Holds the class across Close, so that it can still be asked for its connection afterwards.
    // It then answers null.
    KXSmartPtr<ORVClass> held(customers);
    EXPECT_TRUE(connection.Close().IsOk());
    EXPECT_EQ(customers->GetConnectionP(), nullptr);
    EXPECT_EQ(connection.GetClassP(u"Customer", false), nullptr);
    EXPECT_TRUE(connection.Close().IsOk());
    int disconnects = 0;
    for (const std::string& line : connection.Log()) {
        // The comparison adds 1 for each matching line and 0 for the others.
        disconnects += line == "Disconnect";
    }
    EXPECT_EQ(disconnects, 1);
}

TEST_F(ConnectionTest, ConnectPropertiesKeepTheirSecureBit) {
    ORVPropertyCollection given;
    given.Add(ORVProperty(u"User", ORVData(u"sa"), ORVProperty::Read | ORVProperty::Optional, u"User name"));
    given.Add(ORVProperty(u"Password", ORVData(u"secret"), ORVProperty::Read | ORVProperty::Secure));
    KXSmartPtr<MemConnection> connection(new MemConnection(*adapter_, u"Props", {}, given));
    // The connection sets the access bits itself: User was given as Read and Optional and comes
    // back as Read and Write. Its caption is dropped as well.
    EXPECT_EQ(connection->GetConnectionProperty(u"user").GetType(), uint32_t{ORVProperty::Read | ORVProperty::Write});
    EXPECT_TRUE(connection->GetConnectionProperty(u"user").Caption().IsNull());
    EXPECT_EQ(connection->GetConnectionProperty(u"Password").GetType(), 19u);
    EXPECT_EQ(connection->GetConnectionProperty(u"Password").Value().AsString().AsUTF8(), "secret");
    // Timeout was not among the properties given at the start; setting it adds it, and it is found
    // again in another case.
    EXPECT_TRUE(connection->SetConnectionProperty(u"Timeout", ORVData(30)).IsOk());
    EXPECT_EQ(connection->GetConnectionProperty(u"TIMEOUT").Value().AsInteger(), 30);
}

TEST_F(ConnectionTest, EndingATransactionEndsTheNewerOnesFirst) {
    CountingConnection& connection = Open();
    EndWatcher watcher;
    connection.UE().Advise(&watcher);
    // The constructor already begins the transaction, so the order of these two lines makes A the
    // older one and B the newer.
    ORVTransaction a(u"A", &connection, ORV::Rollback);
    ORVTransaction b(u"B", &connection, ORV::Rollback);
    ASSERT_TRUE(a.IsActive() && b.IsActive());
    EXPECT_EQ(connection.IncObjectGroup(), 1);
    // The group was raised through the connection and is read back through the transaction.
    EXPECT_EQ(a.GetObjectGroup(), 1);
    EXPECT_TRUE(a.Commit().IsOk());
    EXPECT_FALSE(b.IsActive());
    EXPECT_EQ(Transactions(), (std::vector<std::string>{"Begin A", "Begin B", "Commit B", "Commit A"}));
    // Two pairs of calls, one for B's end and one for A's, and both are given A, the transaction
    // on which Commit was called.
    EXPECT_EQ(watcher.calls_, (std::vector<std::string>{"before A commit", "after A commit", "before A commit",
                                                        "after A commit"}));
    // B was ended by A's commit, so its own commit finds nothing active and gives 3042. The
    // connection answers the same once no transaction is left.
    EXPECT_TRUE(b.Commit().Is(3042));
    ORVObjectsStatus objects;
    EXPECT_TRUE(connection.CommitTransaction(objects).Is(3042));
    EXPECT_TRUE(connection.RollbackTransaction().Is(3042));
    EXPECT_EQ(connection.GetObjectGroup(), -1);

    // End, Restart and the default action.
    ORVTransaction c(u"C", &connection, ORV::Default);
    // Default is settled when the transaction is made: asked for its default action, it answers
    // Rollback.
    EXPECT_EQ(c.GetDefaultAction(), ORV::Rollback);
    EXPECT_TRUE(c.Restart().IsOk());
    EXPECT_TRUE(c.IsActive());
    EXPECT_TRUE(c.End(ORV::Commit).IsOk());
    // Restart on an ended transaction reports 3042 for the part that could not be ended, but
    // begins again all the same.
    EXPECT_TRUE(c.Restart().Is(3042));
    EXPECT_TRUE(c.IsActive());
    EXPECT_TRUE(c.End(ORV::Default).IsOk());
    // For C the log reads in pairs: the first Restart gives "Rollback C" and "Begin C", End gives
    // "Commit C", the second Restart has just "Begin C" to add, and the last End rolls back by
    // default.
    EXPECT_EQ(Transactions(), (std::vector<std::string>{"Begin A", "Begin B", "Commit B", "Commit A", "Begin C",
                                                        "Rollback C", "Begin C", "Commit C", "Begin C", "Rollback C"}));
    connection.UE().UnAdvise(&watcher);
}

TEST_F(ConnectionTest, AFailedCommitRollsTheOlderOnesBack) {
    CountingConnection& connection = Open();
    ORVTransaction a(u"A", &connection, ORV::Rollback);
    ORVTransaction b(u"B", &connection, ORV::Rollback);
    // A's commit has to commit B first, so the planted failure strikes B. A is then rolled back
    // instead of committed, its caller gets B's error, and both are inactive.
    connection.Fail(Operation::Commit, ORVErrorFromMessage(3011), 0, 1);
    const ORVStatus committed = a.Commit();
    EXPECT_TRUE(committed.Is(3011)) << TextOf(committed);
    EXPECT_FALSE(a.IsActive());
    EXPECT_FALSE(b.IsActive());
    EXPECT_EQ(Transactions(), (std::vector<std::string>{"Begin A", "Begin B", "Rollback A"}));
}

// Marked before the after-end hooks, which may read the records there.
class MarksAtTheEnd : public ORVConnectionUE {
public:
    explicit MarksAtTheEnd(const ORVObjectsStatus& objects) : objects_(objects) {}
    void OnAfterEndTransaction(ORVStatus&, ORVTransaction*, bool) override {
        // Adds one entry per record on each call, so the length of the list is the number of
        // records times the number of ends seen.
        for (const auto& [pair, record] : objects_.Get()) {
            marked.push_back(record.status.Is(3092));
        }
    }
    std::vector<bool> marked;

private:
    // A reference, not a copy, so the hook sees marks made up to the moment it runs. The records
    // must outlive the hook.
    const ORVObjectsStatus& objects_;
};

TEST_F(ConnectionTest, AFailedCommitMarksEveryObjectWhenTheAdapterDoesNotCommitOnErrors) {
    const struct {
        bool commitOnErrors;
        ORVStatus commit;
        bool marked;
    } rows[] = {
        {false, ORVErrorFromMessage(3011), true},
        {true, ORVErrorFromMessage(3011), false},
        // Committed with a warning: nothing is lost.
        {false, ORVWarningAt(__FILE__, __LINE__, 3011), false},
    };
    CountingConnection& connection = Open();
    MemClass& lines = static_cast<MemClass&>(*connection.GetClassP(u"Line"));
    for (const auto& row : rows) {
        SCOPED_TRACE(TextOf(row.commit) + (row.commitOnErrors ? " commits on errors" : ""));
        adapter_->commitOnErrors = row.commitOnErrors;
        ORVObjectsStatus objects;
        objects.AddStatusTarget(lines.NewObject(), ORVStatus(), ORV::Insert);
        objects.AddStatusTarget(lines.NewObject(), ORVStatus(), ORV::Insert);
        MarksAtTheEnd hook(objects);
        connection.UE().Advise(&hook);
        // The last argument ties the records to this transaction; they are the ones marked with
        // 3092 when its writes are lost.
        ORVTransaction write(u"W", &connection, ORV::Rollback, nullptr, &objects);
        int lostNotices = 0;
        write.SetLostWritesHandler([&lostNotices] { ++lostNotices; });
        connection.Fail(Operation::Commit, row.commit, 0, 1);
        // Holds for the warning row too: Is compares the number, and the severity alone decides
        // whether anything was lost.
        EXPECT_TRUE(write.Commit().Is(3011));
        connection.UE().UnAdvise(&hook);
        // Two records and one end give two entries. The check after it reads the records again, so
        // a mark set only after the hooks would fail here first.
        EXPECT_EQ(hook.marked, std::vector<bool>(2, row.marked));
        for (const auto& [pair, record] : objects.Get()) {
            EXPECT_EQ(record.status.Is(3092), row.marked);
        }
        // The notice follows the failed commit, not the marks: the second row, where the adapter
        // commits on errors, leaves the records unmarked but still gives one notice.
        EXPECT_EQ(lostNotices, row.commit.IsError() ? 1 : 0);
    }
}

TEST_F(ConnectionTest, ACommitRolledBackAfterANewerOneFailedLosesItsWritesOnce) {
    CountingConnection& connection = Open();
    adapter_->commitOnErrors = false;
    MemClass& lines = static_cast<MemClass&>(*connection.GetClassP(u"Line"));
    ORVObjectsStatus objects;
    objects.AddStatusTarget(lines.NewObject(), ORVStatus(), ORV::Insert);
    ORVTransaction a(u"A", &connection, ORV::Rollback, nullptr, &objects);
    // B is given no records of its own, so the one record checked below belongs to A.
    ORVTransaction b(u"B", &connection, ORV::Rollback);
    int lostNotices = 0;
    a.SetLostWritesHandler([&lostNotices] { ++lostNotices; });
    MarksAtTheEnd hook(objects);
    connection.UE().Advise(&hook);
    connection.Fail(Operation::Commit, ORVErrorFromMessage(3011), 0, 1);
    EXPECT_TRUE(a.Commit().Is(3011));
    connection.UE().UnAdvise(&hook);
    EXPECT_EQ(Transactions(), (std::vector<std::string>{"Begin A", "Begin B", "Rollback A"}));
    // B's failed commit already lost A's writes: both after-end hooks see them marked, once.
    EXPECT_EQ(hook.marked, (std::vector<bool>{true, true}));
    EXPECT_EQ(lostNotices, 1);
    ASSERT_EQ(objects.Count(), 1u);
    const std::string text = TextOf(objects.Get().begin()->second.status);
    // The first and the last occurrence being the same place means the mark is there once. Both
    // searches would also agree if it were missing, which is why the next check is needed.
    EXPECT_EQ(text.find("3092"), text.rfind("3092")) << text;
    EXPECT_NE(text.find("3092"), std::string::npos) << text;
}

TEST_F(ConnectionTest, TheUnnamedTransactionBelongsToTheConnection) {
    CountingConnection& connection = Open();
    EXPECT_TRUE(connection.StartTransaction().IsOk());
    ASSERT_NE(connection.CurrentTransactionP(), nullptr);
    EXPECT_TRUE(connection.RollbackTransaction().IsOk());
    EXPECT_EQ(connection.CurrentTransactionP(), nullptr);
    connection.Fail(Operation::Begin, ORVErrorFromMessage(3011), 0, 1);
    EXPECT_TRUE(connection.StartTransaction().Is(3011));
    // A begin that fails leaves no current transaction behind, so the next one can start as if
    // nothing had happened.
    EXPECT_EQ(connection.CurrentTransactionP(), nullptr);
    ORVTransaction refused(u"R", &connection, ORV::Rollback);
    EXPECT_TRUE(refused.IsActive());
    // The unnamed transaction is logged with an empty name after the blank. The failed begin
    // leaves no line.
    EXPECT_EQ(Transactions(), (std::vector<std::string>{"Begin ", "Rollback ", "Begin R"}));
    ORVTransaction nowhere(u"N", KXString(u"NoSuchConnection"), ORV::Rollback);
    EXPECT_FALSE(nowhere.IsActive());
    // A constructor has no status to return, so the unknown connection name is reported through
    // the adapter's global error, as 3030.
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3030));
}

TEST_F(ConnectionTest, DestroyingAConnectionRollsBackAndCutsTransactionsOff) {
    Open();
    // Shares the log with the connection, so it can still be read after the connection is
    // destroyed.
    const std::shared_ptr<MemState> state = connection_->State();
    ORVStatus reported;
    auto a = std::make_unique<ORVTransaction>(u"A", connection_.GetPtr(), ORV::Commit, &reported);
    auto b = std::make_unique<ORVTransaction>(u"B", connection_.GetPtr(), ORV::Commit);
    connection_->DropClasses();
    connection_ = 0;
    // Both transactions have Commit as their default, but the end of the connection rolls them
    // back, the newer one first.
    EXPECT_EQ(state->Log(), (std::vector<std::string>{"Begin A", "Begin B", "Rollback B", "Rollback A"}));
    EXPECT_FALSE(a->IsActive());
    EXPECT_EQ(a->GetConnectionP(), nullptr);
    // The transaction objects outlive their connection. They have been cut off and made inactive,
    // so ending one gives 3042 and does not touch the connection.
    EXPECT_TRUE(a->Commit().Is(3042));

    // Closed first: the records are forgotten, the transaction stays active until it is ended.
    Open();
    ORVTransaction c(u"C", connection_.GetPtr(), ORV::Commit, &reported);
    connection_->Close();
    EXPECT_TRUE(c.IsActive());
    connection_ = 0;
    // Still active but without a connection to commit on, so the error is 3022 and not 3042. The
    // failed attempt nevertheless ends the transaction.
    EXPECT_TRUE(c.Commit().Is(3022));
    EXPECT_FALSE(c.IsActive());
    // The cast picks the constructor that takes a connection pointer over the one that takes a
    // connection name. With no connection the transaction never becomes active.
    ORVTransaction d(u"D", static_cast<ORVConnection*>(nullptr), ORV::Commit);
    EXPECT_FALSE(d.IsActive());
    EXPECT_TRUE(d.Rollback().Is(3042));
}
