// Transaction objects on SQLite: committing, rolling back, ending, restarting and releasing, with
// the rows of the file counted by the sqlite3 program and each status in the connection's Status.
#include "ComTestModel.h"

namespace {

using namespace comtest;

constexpr HRESULT kNotActive = static_cast<HRESULT>(0xA0400BE2u);  // 3042

class SqliteTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        connection = OpenSqlite(shop);
        // The single equals sign is meant: it stores the class for the tests and then checks that
        // the pointer is not empty.
        ASSERT_TRUE(orders = ClassOf(connection.Get(), u"ORDERS"));
    }
    // The autoCommit value is the transaction's default: it decides what Restart and the release
    // of a still active transaction do with the rows. BeginTransaction hands out an IDispatch, so
    // the transaction interface is queried from it.
    ComPtr<IORVTransaction> Begin(const char16_t* name, VARIANT_BOOL autoCommit) {
        ComPtr<IDispatch> made;
        EXPECT_EQ(connection->BeginTransaction(Bstr(name).Get(), autoCommit, made.Put()), S_OK)
            << orvcom::ToUtf8(TakeErrorInfo().description);
        ComPtr<IORVTransaction> transaction;
        EXPECT_EQ(made.As(transaction), S_OK);
        return transaction;
    }
    // Saves a new order.
    void Insert(int32_t number) {
        // The save belongs to the transaction that is active at the time, so tests call this
        // between Begin and the end. A failed ASSERT here leaves this helper only, not the calling
        // test.
        ComPtr<IDispatch> order;
        ASSERT_EQ(orders->NewObject(Variant::Missing(), VARIANT_FALSE, order.Put()), S_OK);
        ASSERT_EQ(Invoked(order.Get(), u"ORDERNO", DISPATCH_PROPERTYPUT, {Variant::I4(number)}).hr, S_OK);
        ASSERT_EQ(Invoked(order.Get(), u"CUSTID", DISPATCH_PROPERTYPUT, {Variant::I4(1)}).hr, S_OK);
        ASSERT_EQ(Invoked(order.Get(), u"SaveObject", DISPATCH_METHOD).hr, S_OK);
    }
    // The count comes back as the program's text output, so tests compare it with strings such as
    // "4".
    std::string Rows() const { return shop.Sqlite3("select count(*) from ORDERS"); }
    // The numbers of the statuses in the connection's Status collection.
    std::vector<int32_t> Statuses() {
        ComPtr<IORVStatus> status;
        EXPECT_EQ(connection->get_Status(status.Put()), S_OK);
        int32_t count = 0;
        EXPECT_EQ(status->get_Count(&count), S_OK);
        std::vector<int32_t> numbers;
        // Collection positions start at 1, so the loop runs up to and including count. An empty
        // collection gives an empty vector.
        for (int32_t i = 1; i <= count; ++i) {
            ComPtr<IORVStatusObject> item;
            EXPECT_EQ(status->get_Item(i, item.Put()), S_OK);
            int32_t number = -1;
            item->get_Number(&number);
            numbers.push_back(number);
        }
        return numbers;
    }

    // The shop starts with three orders, the base of all row counts below. It is declared before
    // the connection and the class, so those two are released before it is destroyed.
    SqliteShop shop{3};
    ComPtr<IORVConnection> connection;
    ComPtr<IORVClass> orders;
};

TEST_F(SqliteTransactions, CommitEndsItAndASecondCommitIsRefused) {
    // Late bound without AutoCommit: it rolls back by default.
    Invoked begun(connection.Get(), u"BeginTransaction", DISPATCH_METHOD, {Variant::Str(u"t")});
    ASSERT_EQ(begun.hr, S_OK);
    ComPtr<IORVTransaction> transaction;
    ASSERT_EQ(ComPtr<IDispatch>(begun.result.pdispVal).As(transaction), S_OK);
    // Preset to the opposite of the expected answer, so that the getter has to write it.
    VARIANT_BOOL flag = VARIANT_TRUE;
    ASSERT_EQ(transaction->get_AutoCommit(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_EQ(transaction->get_Active(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(transaction->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), connection.Get()));

    Insert(10);
    ASSERT_EQ(transaction->Commit(), S_OK);
    // The three orders of the shop plus number 10.
    EXPECT_EQ(Rows(), "4");
    ASSERT_EQ(transaction->get_Active(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);

    (void)TakeErrorInfo();
    EXPECT_EQ(transaction->Commit(), kNotActive);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"Transaction object");
    EXPECT_EQ(info.iid, IORVTransaction::iid);
    // The refused commit is also reported through the connection, with 3042 as the first entry,
    // and not just by the HRESULT and the error information.
    const std::vector<int32_t> refused = Statuses();
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.front(), 3042);
    EXPECT_EQ(transaction->Rollback(), kNotActive);

    // A commit that works leaves its own status alone: nothing of an error.
    const ComPtr<IORVTransaction> next = Begin(u"next", VARIANT_FALSE);
    Insert(11);
    ASSERT_EQ(next->Commit(), S_OK);
    // The 3042 entries from the refused calls are gone after the good commit. The severity below
    // is preset to cFatal so that cOk must come from the call.
    EXPECT_TRUE(Statuses().empty());
    ComPtr<IORVStatus> status;
    ASSERT_EQ(connection->get_Status(status.Put()), S_OK);
    StatusSeverityTypeEnum severity = cFatal;
    ASSERT_EQ(status->get_Severity(&severity), S_OK);
    EXPECT_EQ(severity, cOk);
    EXPECT_EQ(Rows(), "5");
}

// With AutoCommit off, Restart rolls order 10 back and the same object goes on as an active
// transaction. Order 11 belongs to that second run and is committed, so it is the one new row
// left.
TEST_F(SqliteTransactions, RestartEndsByTheDefaultAndBeginsAgain) {
    const ComPtr<IORVTransaction> transaction = Begin(u"restarted", VARIANT_FALSE);
    Insert(10);
    ASSERT_EQ(transaction->Restart(), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(transaction->get_Active(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    Insert(11);
    ASSERT_EQ(transaction->Commit(), S_OK);
    EXPECT_EQ(shop.Sqlite3("select ORDERNO from ORDERS where ORDERNO > 3"), "11");
}

TEST_F(SqliteTransactions, EndTakesItsArgumentWhateverAutoCommitSays) {
    const ComPtr<IORVTransaction> rolledBack = Begin(u"first", VARIANT_TRUE);
    Insert(20);
    // AutoCommit is on, yet the argument wins: order 20 is rolled back and the count stays at 3.
    ASSERT_EQ(rolledBack->End(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Rows(), "3");

    const ComPtr<IORVTransaction> committed = Begin(u"second", VARIANT_FALSE);
    Insert(21);
    // The opposite case: AutoCommit is off, but order 21 is committed.
    ASSERT_EQ(committed->End(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Rows(), "4");
    EXPECT_EQ(shop.Sqlite3("select ORDERNO from ORDERS where ORDERNO > 3"), "21");
}

TEST_F(SqliteTransactions, AReleasedActiveTransactionEndsByItsDefault) {
    {
        // This is the one reference the test holds, so leaving the block releases the transaction
        // while it is still active. Its default is to roll back, and order 30 is lost.
        const ComPtr<IORVTransaction> dropped = Begin(u"dropped", VARIANT_FALSE);
        Insert(30);
    }
    EXPECT_EQ(Rows(), "3");
    {
        const ComPtr<IORVTransaction> kept = Begin(u"kept", VARIANT_FALSE);
        // The default can be changed after the start. The value at the time of release counts, so
        // order 31 is committed although the transaction began with AutoCommit off.
        ASSERT_EQ(kept->put_AutoCommit(VARIANT_TRUE), S_OK);
        VARIANT_BOOL flag = VARIANT_FALSE;
        ASSERT_EQ(kept->get_AutoCommit(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
        Insert(31);
    }
    EXPECT_EQ(Rows(), "4");
    EXPECT_EQ(shop.Sqlite3("select ORDERNO from ORDERS where ORDERNO > 3"), "31");

    // Not on a closed connection.
    ASSERT_EQ(connection->Close(), S_OK);
    ComPtr<IDispatch> none;
    // The refusal leaves the output pointer empty. The low 16 bits of the code, 0x0BCA, are 3018.
    EXPECT_EQ(connection->BeginTransaction(Bstr(u"late").Get(), VARIANT_FALSE, none.Put()),
              static_cast<HRESULT>(0xA0400BCAu));  // 3018
    EXPECT_FALSE(none);
}

}  // namespace
