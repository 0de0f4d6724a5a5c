// Connections opened, closed and found through their adapters and the process-wide table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KXSmartPtr.h"
#include "MemAdapter.h"
#include "ShopModel.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMatch.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

namespace {

// An adapter whose connections are shops in memory; the connect string "invalid" makes one that is
// not valid, "none" none at all.
class ShopAdapter : public orvmem::MemAdapter {
public:
    explicit ShopAdapter(const KXString& name) : MemAdapter(name) {}
    // Counts the calls of vNewConnection, including those that yield no connection. Atomic because
    // the thread test opens on one adapter from several threads.
    std::atomic<int> made{0};

private:
    // The connect string picks the outcome: "none" leaves 3023 in the accumulated error and
    // returns null, "invalid" returns a connection whose vIsValid is false, and anything else,
    // such as "shop", returns a valid one.
    ORVConnection* vNewConnection(const KXString& name, const KXString& connectString) override {
        ++made;
        if (connectString == u"none") {
            gAddError(ORVErrorFromMessage(3023));
            return nullptr;
        }
        auto* connection = new ShopConnection(*this, name, shop::Classes());
        connection->valid = connectString != u"invalid";
        return connection;
    }

    class ShopConnection : public orvmem::MemConnection {
    public:
        using MemConnection::MemConnection;
        bool valid = true;
        bool vIsValid() const override { return valid; }
    };
};

// Counts the events of an adapter's hook list; may answer OnBeforeOpen or OnBeforeClose with 3088.
class OpenCloseHook : public ORVAdapterUE {
public:
    bool handleOpen = false;
    bool handleClose = false;
    int beforeOpen = 0, afterOpen = 0, beforeClose = 0, afterClose = 0;
    std::vector<KXString> closed;
    void OnBeforeOpen(ORVStatus& status, ORVAdapter*, ORVConnection*&) override {
        // Counted before the answer is given, so an open that the hook handles is counted as well.
        ++beforeOpen;
        if (handleOpen) {
            status.Add(ORVErrorFromMessage(ORVStatusNumber::HookHandled));
        }
    }
    void OnAfterOpen(ORVStatus&, ORVAdapter*, ORVConnection*&) override { ++afterOpen; }
    void OnBeforeClose(ORVStatus& status, ORVConnection* connection) override {
        ++beforeClose;
        closed.push_back(connection->GetName());
        if (handleClose) {
            status.Add(ORVErrorFromMessage(ORVStatusNumber::HookHandled));
        }
    }
    void OnAfterClose(ORVStatus&, ORVConnection*) override { ++afterClose; }
};

// Two adapters, each with a hook of its own, so a test can tell which adapter's hooks an open or
// close has fired.
class AdapterConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        a->UE().Advise(&hooksA);
        b->UE().Advise(&hooksB);
    }
    void TearDown() override {
        // The empty name stands for the connections of every adapter. It runs in TearDown, while
        // the hooks are still alive, because closing calls them. The count after it shows that no
        // test leaves an entry in the process-wide table.
        ORVAdapter::gCloseAll(u"");
        EXPECT_EQ(ORVAdapter::gGetNbConnection(), 0u);
        ORVAdapter::gGetError(true);
    }

    // Turns names into UTF-8 text so that a list can be compared with literals; order and spelling
    // stay as they are.
    static std::vector<std::string> Names(const std::vector<KXString>& names) {
        std::vector<std::string> texts;
        for (const KXString& name : names) {
            texts.push_back(name.AsUTF8());
        }
        return texts;
    }

    KXSmartPtr<ShopAdapter> a{new ShopAdapter(u"ShopA")};
    KXSmartPtr<ShopAdapter> b{new ShopAdapter(u"ShopB")};
    OpenCloseHook hooksA;
    OpenCloseHook hooksB;
};

}  // namespace

TEST_F(AdapterConnections, ANameOpenOnAnotherAdapterIsClosedFirstThenTakenInBothTables) {
    ORVConnection* first = a->Open(u"C1", KXString(u"shop"));
    ASSERT_NE(first, nullptr);
    // Opened as "C1" and found as "c1": connection names are looked up without regard to case.
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"c1"), first);
    // Any adapter finds it, whatever its own table holds.
    EXPECT_EQ(b->GetConnectionP(u"C1"), first);
    KXSmartPtr<ORVConnection> keep(first);

    // The same name in another case, on the other adapter. The connection open on ShopA has to be
    // closed before the new one takes the name, and it is ShopA's hooks that see that close.
    ORVConnection* second = ORVAdapter::gOpen(u"shopb", u"c1", KXString(u"shop"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(hooksA.beforeClose, 1);
    EXPECT_EQ(hooksA.afterClose, 1);
    // Readable only because `keep` still holds a reference to the closed connection. Its log has
    // the one entry that the close wrote.
    EXPECT_EQ(static_cast<orvmem::MemConnection*>(keep.GetPtr())->Log(), std::vector<std::string>{"Disconnect"});
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"C1"), second);
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"shopB", u"C1"), second);
    std::vector<KXString> namesA, namesB;
    a->GetConnectionList(namesA);
    b->GetConnectionList(namesB);
    EXPECT_TRUE(namesA.empty());
    // The list shows the spelling of the latest open, "c1", not the "C1" of the first.
    EXPECT_EQ(Names(namesB), std::vector<std::string>{"c1"});
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), 1u);
    // Taking the name over is no failure, so the implied close leaves nothing in the accumulated
    // error.
    EXPECT_EQ(ORVAdapter::gGetError(true).GetSeverity(), ORV::OK);
}

TEST_F(AdapterConnections, AHookThatHandlesTheOpenPreventsTheAdaptersOwnAndLeavesNo3088) {
    hooksA.handleOpen = true;
    ORVAdapter::gAddError(ORVErrorFromMessage(3030));  // there before the call, there after it
    // The hook handles the open without supplying a connection, so the caller gets null and
    // vNewConnection is not called.
    EXPECT_EQ(a->Open(u"C2", KXString(u"shop")), nullptr);
    EXPECT_EQ(a->made.load(), 0);
    // The after hook still fires for an open that the before hook has handled.
    EXPECT_EQ(hooksA.afterOpen, 1);
    const ORVStatus error = ORVAdapter::gGetError(true);
    EXPECT_FALSE(error.Is(ORVStatusNumber::HookHandled));
    EXPECT_TRUE(error.Is(3030));
}

TEST_F(AdapterConnections, FailedAndInvalidOpensLeaveTheirReasonAndNoEntry) {
    // Here the reason is the 3023 that vNewConnection itself left in the accumulated error.
    EXPECT_EQ(a->Open(u"C3", KXString(u"none")), nullptr);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3023));
    // This time a connection is made, but it is not valid, so Open answers null and the table
    // stays empty.
    EXPECT_EQ(a->Open(u"C3", KXString(u"invalid")), nullptr);
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), 0u);
    // An adapter name that cannot be found gives 3023 as well.
    EXPECT_EQ(ORVAdapter::gOpen(u"NoSuchAdapter", u"C3", KXString(u"shop")), nullptr);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3023));
    // The base adapter makes no connection.
    KXSmartPtr<ORVAdapter> bare(new orvmem::MemAdapter(u"Bare"));
    EXPECT_EQ(bare->Open(u"C3", ORVEmptyPropertyCollection()), nullptr);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3011));
}

TEST_F(AdapterConnections, AnonymousNamesRegisterAndCloseAsAnyOther) {
    ORVConnection* anonymous = a->Open(u"", KXString(u"shop"));
    ASSERT_NE(anonymous, nullptr);
    // The name is made up by the open, so it has to be read back from the connection. Only its
    // prefix is fixed; "_AnonymousConnection-" is 21 characters long, hence the SubStr below.
    const KXString name = anonymous->GetName();
    EXPECT_EQ(name.SubStr(0, 21).AsUTF8(), "_AnonymousConnection-");
    EXPECT_EQ(ORVAdapter::gGetConnectionP(name), anonymous);
    EXPECT_TRUE(ORVAdapter::gClose(name).IsOk());
    EXPECT_EQ(ORVAdapter::gGetConnectionP(name), nullptr);
}

TEST_F(AdapterConnections, CloseFiresItsHooksAndAHandledCloseKeepsTheConnection) {
    ASSERT_NE(a->Open(u"C4", KXString(u"shop")), nullptr);
    hooksA.handleClose = true;
    EXPECT_TRUE(ORVAdapter::gClose(u"ShopA", u"C4").IsOk());  // the 3088 removed
    // The close answered OK, yet the connection is still there: an OK from gClose alone does not
    // prove that it is gone.
    EXPECT_NE(ORVAdapter::gGetConnectionP(u"C4"), nullptr);
    hooksA.handleClose = false;
    EXPECT_TRUE(a->Close(u"c4").IsOk());
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"C4"), nullptr);
    // One handled close and one real close make two of each; the after hook fires for the handled
    // one too.
    EXPECT_EQ(hooksA.beforeClose, 2);
    EXPECT_EQ(hooksA.afterClose, 2);
    // With the connection gone, closing it again gives 3030, through the adapter as through the
    // process-wide table.
    EXPECT_EQ(a->Close(u"C4").GetVal(), 3030);
    EXPECT_EQ(ORVAdapter::gClose(u"C4").GetVal(), 3030);
}

TEST_F(AdapterConnections, ListsAndClassPathsResolveThroughTheTables) {
    ASSERT_NE(a->Open(u"Beta", KXString(u"shop")), nullptr);
    ASSERT_NE(b->Open(u"alpha", KXString(u"shop")), nullptr);
    std::vector<KXString> all, ofA;
    EXPECT_TRUE(ORVAdapter::gGetConnectionList(all, u"").IsOk());
    // Sorted without regard to case: "Beta" was opened first, and by character code its capital B
    // would also come before "alpha".
    EXPECT_EQ(Names(all), (std::vector<std::string>{"alpha", "Beta"}));
    EXPECT_TRUE(ORVAdapter::gGetConnectionList(ofA, u"shopa").IsOk());
    EXPECT_EQ(Names(ofA), std::vector<std::string>{"Beta"});
    // An unknown adapter gives 3029 here, while an unknown connection gives 3030 further down.
    EXPECT_EQ(ORVAdapter::gGetConnectionList(ofA, u"NoSuchAdapter").GetVal(), 3029);

    ORVClass* customer = ORVAdapter::gGetClassP(u"beta::Customer");
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(customer->GetName().AsUTF8(), "Customer");
    // Adapter, connection and class names are all matched without regard to case, and each form of
    // the look-up ends at the same class object.
    EXPECT_EQ(a->GetClassP(u"Beta::customer"), customer);
    EXPECT_EQ(b->GetClassP(u"Beta", u"Customer"), customer);
    EXPECT_EQ(ORVAdapter::gGetClassP(u"ShopA", u"Beta", u"Customer"), customer);
    // A single colon does not separate connection and class, so this path finds nothing.
    EXPECT_EQ(ORVAdapter::gGetClassP(u"Beta:Customer"), nullptr);
    EXPECT_EQ(ORVAdapter::gGetClassP(u"Gamma::Customer"), nullptr);

    std::vector<KXString> classes;
    EXPECT_EQ(ORVAdapter::gGetClassList(classes, u"Gamma", -1).GetVal(), 3030);
    EXPECT_TRUE(ORVAdapter::gGetClassList(classes, u"BETA", -1).IsOk());
    // gGetClassList appends to the vector it is given. The size after the second connection is
    // therefore the sum of both lists, which the empty name must then give in one call on a
    // cleared vector.
    const size_t ofBeta = classes.size();
    EXPECT_GT(ofBeta, 0u);
    ASSERT_NE(ORVAdapter::gGetClassP(u"alpha::Client"), nullptr);
    EXPECT_TRUE(ORVAdapter::gGetClassList(classes, u"alpha", -1).IsOk());
    const size_t ofBoth = classes.size();
    classes.clear();
    EXPECT_TRUE(ORVAdapter::gGetClassList(classes, u"", -1).IsOk());
    EXPECT_EQ(classes.size(), ofBoth);

    EXPECT_TRUE(ORVAdapter::gCloseAll(u"ShopB").IsOk());
    // Only alpha belonged to ShopB; Beta on ShopA stays open.
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), 1u);
}

TEST_F(AdapterConnections, MatchesAreFoundByClassPaths) {
    ASSERT_NE(a->Open(u"Beta", KXString(u"shop")), nullptr);
    ASSERT_NE(b->Open(u"alpha", KXString(u"shop")), nullptr);
    ORVClass* from = ORVAdapter::gGetClassP(u"Beta::Customer");
    ORVClass* to = ORVAdapter::gGetClassP(u"alpha::Customer");
    ASSERT_TRUE(from && to);
    // Looking for a match does not make one: there is none until gMatchClass is called.
    EXPECT_EQ(ORVMatchContainer::gFindMatch(u"Beta::Customer", u"alpha::Customer"), nullptr);
    ORVMatch* match = ORVMatchContainer::gMatchClass(u"beta::Customer", u"ALPHA::Customer", true);
    ASSERT_NE(match, nullptr);
    // The match made by paths is the one found by class pointers, so both forms share one table.
    EXPECT_EQ(ORVMatchContainer::gFindMatch(from, to), match);
    EXPECT_EQ(ORVMatchContainer::gFindMatch(u"Beta::Customer", u"alpha::Customer"), match);
    // A path that does not resolve: nothing found, made or let go.
    EXPECT_EQ(ORVMatchContainer::gMatchClass(u"Beta::Customer", u"Gamma::Customer", true), nullptr);
    EXPECT_EQ(ORVMatchContainer::gFindMatch(u"Beta::Nothing", u"alpha::Customer"), nullptr);
    ORVMatchContainer::gUnmatchClass(u"Gamma::Customer", u"alpha::Customer");
    EXPECT_EQ(ORVMatchContainer::gFindMatch(from, to), match);
    ORVMatchContainer::gUnmatchClass(u"Beta::Customer", u"alpha::Customer");
    EXPECT_EQ(ORVMatchContainer::gFindMatch(from, to), nullptr);
}

// Threads that open, find, list and close connections of their own at once, as the main's threads
// of a parallel group do, leave both tables exact.
TEST(AdapterConnectionTables, ThreadsOpeningAndClosingAtOnceLeaveThemExact) {
    // A plain TEST has no fixture to empty the accumulated error, so it is taken here and again at
    // the end.
    ORVAdapter::gGetError(true);
    const KXSmartPtr<ShopAdapter> adapter(new ShopAdapter(u"ShopThreads"));
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Thread 3 in round 17 uses "T3_17". No two opens may share a name, since opening
                // one that is already open closes the other connection first.
                const KXString name = KXString().Format(u"T%d_%d", t, round);
                ORVConnection* opened = adapter->Open(name, KXString(u"shop"));
                std::vector<KXString> names;
                adapter->GetConnectionList(names);
                // The conditions run in order and stop at the first that fails, so Close is called
                // only after a successful open. The list may hold names of other threads at that
                // moment; all that is certain is that it is not empty while this thread's
                // connection is open.
                if (!opened || ORVAdapter::gGetConnectionP(name) != opened || names.empty() ||
                    !adapter->Close(name).IsOk() || ORVAdapter::gGetConnectionP(name) != nullptr) {
                    // Threads only count here; the checks are made on the main thread after the
                    // joins.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads of 200 rounds: exactly 1600 connections, one for each open.
    EXPECT_EQ(adapter->made.load(), kThreads * kRounds);
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), 0u);
    std::vector<KXString> left;
    adapter->GetConnectionList(left);
    EXPECT_TRUE(left.empty());
    ORVAdapter::gGetError(true);
}
