/*
 * Checks the model a connection builds from a database: its classes, keys and foreign keys, and
 * the text dump of a class. A database with customers and orders is created first, and the adapter
 * connects afterwards and is asked for each class by name. A second test opens a connection that
 * must fail and looks at what it leaves behind: error numbers, no classes and a masked password.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "OleDBTestConnection.h"

using namespace orvoledb;
using adotest::BothDatabases;
using adotest::Db;

namespace {

// Cuts each wide character down to one byte, so it suits ASCII text only, such as the dumps
// compared below.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += static_cast<char>(c);
    }
    return narrow;
}

using oledbtest::AdapterRef;

// Upper case makes one expectation fit databases that spell unquoted names differently.
std::string Name(const KXString& name) {
    return oledbtest::Upper(oledbtest::U8(name));
}

}  // namespace

TEST_P(BothDatabases, ClassesKeysAndForeignKeysOfADatabase) {
    oledbtest::CreateCustomersAndOrders(conn);
    // Drops errors gathered so far, so that the message of the assertion below tells only of this
    // connect.
    ORVAdapter::gGetError(true);

    AdapterRef ref;
    KXSmartPtr<OleDBConnection> c = oledbtest::Connect(*ref.adapter, *db);
    ASSERT_TRUE(c->IsValid()) << orvado::ToUtf8(
        static_cast<std::u16string>(ORVStatusText(ORVAdapter::gGetError(true))));

    ORVClass* customer = c->GetClassP(u"CUSTOMER");
    ORVClass* orders = c->GetClassP(u"ORDERS");
    ORVClass* codes = c->GetClassP(u"CUSTOMERCODES");
    ASSERT_TRUE(customer && orders && codes);
    EXPECT_EQ(customer->vGetType(), ORV::cMainClass);
    EXPECT_EQ(orders->vGetType(), ORV::cMainClass);
    EXPECT_EQ(codes->vGetType(), ORV::cView);
    EXPECT_EQ(c->GetClassP(u"NOSUCHTABLE"), nullptr);

    ASSERT_EQ(customer->GetNbKey(), 2u);
    EXPECT_EQ(customer->GetKeyP(1)->GetAttributeOrders(), (std::vector<uint32_t>{2, 1}));
    ASSERT_EQ(orders->GetNbForeignKey(), 1u);
    const ORVForeignKey& fk = orders->GetForeignKey(0);
    // Named after its column; the class prefixes a name that an attribute already has.
    EXPECT_EQ(Name(fk.GetName()), "FK_CUSTID");
    EXPECT_EQ(&fk.GetForeignClass(), customer);
    EXPECT_EQ(fk.GetForeignIndex(), 0u);

    std::wostringstream brief;
    orders->vDump(brief, false);
    EXPECT_EQ(Name(KXString(orvado::FromUtf8(Narrow(brief.str())))), "ORDERS HAS 2 FIELD(S)\n");
    std::wostringstream detailed;
    orders->vDump(detailed, true);
    const std::string lines = Narrow(detailed.str());
    std::istringstream in(lines);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    // A field line has fixed columns: the type fills 55 to 74, a blank is at 75, and the eight
    // characters from 76 tell about null, 84 in all.
    ASSERT_EQ(line.size(), 55u + 20u + 1u + 8u) << line;
    EXPECT_EQ(line.substr(55, 20), "DBTYPE_I4           ");
    EXPECT_EQ(line.substr(76), "Not Null");
    std::getline(in, line);
    EXPECT_EQ(line.substr(76), "    Null");

    EXPECT_TRUE(c->Close().IsOk());
    EXPECT_FALSE(c->IsValid());
    // Closing a closed connection is no error.
    EXPECT_TRUE(c->Close().IsOk());
}

TEST(OleDBModel, AConnectionThatCannotOpenIsInvalidWithItsCause) {
    AdapterRef ref;
    ORVAdapter::gGetError(true);
    KXSmartPtr<OleDBConnection> c = static_cast<OleDBConnection*>(
        ref.adapter->vNewConnection(u"bad",
                                    u"/Provider:Other /Password:s3cret "
                                    u"/ConnectionString:Driver=SQLite3;Database=/nonexistent-orv/a/b.db"));
    EXPECT_FALSE(c->IsValid());
    const ORVStatus errors = ORVAdapter::gGetError(true);
    EXPECT_TRUE(errors.Is(3016));
    EXPECT_TRUE(errors.Is(3059));
    EXPECT_EQ(c->GetClassP(u"ANY"), nullptr);
    // The connection's copy of the password prints masked.
    EXPECT_EQ(orvado::ToUtf8(static_cast<std::u16string>(c->GetConnectionProperty(u"Password").ValueText())),
              "****");
    EXPECT_EQ(ORVStatusText(errors).Find(u"s3cret"), KXString::npos);
}
