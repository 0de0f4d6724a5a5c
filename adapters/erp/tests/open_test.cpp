// Opening connections: the given properties checked against the adapter's table, the providers that
// cannot be reached here, secrets kept out of every text, the cursor location.
#include <gtest/gtest.h>

#include <cstdio>

#include "ChildScenario.h"
#include "ErpTestDb.h"
#include "message/ORVLibMessage.h"
#include "output/ORVOutStream.h"

using namespace erptest;
using adotest::Db;

namespace {

// A password that no text may show.
constexpr char16_t kSecret[] = u"Zq7;PWD={sec}ret";

KXSmartPtr<orverp::OleDBConnection> OpenText(orverp::OleDBAdapter& adapter, const std::u16string& text) {
    return static_cast<orverp::OleDBConnection*>(adapter.vNewConnection(u"c", KXString(text)));
}

std::string AccumulatedText() {
    return AllText(ORVAdapter::gGetError(true));
}

}  // namespace

TEST(ErpOpen, ASqliteFileOpensWithAUserAndLeavesNoError) {
    adotest::TestDatabase file(Db::SQLite);
    MakeFixture(file, {"--customers", "3", "--orders", "1"});
    AdapterRef<orverp::OleDBAdapter> ref;
    ORVAdapter::gGetError(true);
    KXSmartPtr<orverp::OleDBConnection> c =
        OpenText(*ref.adapter, u"/provider:other /User:erp /ConnectionString:" + file.ConnectionString());
    EXPECT_TRUE(c->IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
    EXPECT_NE(c->GetClassP(u"CUSTOMER"), nullptr);
    c->Close();
}

TEST(ErpOpen, RefusedPropertiesAndUnreachableProvidersLeaveItUnopened) {
    adotest::TestDatabase file(Db::SQLite);
    MakeFixture(file, {"--customers", "3", "--orders", "1"});
    const std::u16string sqlite = u" /ConnectionString:" + file.ConnectionString();
    const std::string required = U8(ORVLibMessageText(3065, KXFormatArgs())) + ": User";
    const KXString provider(u"Provider");
    const KXFormatArg name[] = {KXFormatArg(provider)};
    const std::string refused = U8(ORVLibMessageText(3053, KXFormatArgs(name)));
    const struct {
        const char* what;
        std::u16string text;
        int32_t number;       // of the accumulated error
        std::string message;  // its text, when it is a free text
    } rows[] = {
        {"no user", u"/Provider:Other" + sqlite, -1, required},
        {"a provider outside the choices", u"/Provider:Sybase /User:erp" + sqlite, -1, refused},
        // unixODBC has none of these providers: the driver manager's error, translated.
        {"SQLServer", u"/Provider:SQLServer /Server:s1 /Database:d1 /User:erp /Password:p", 3016, ""},
        {"Oracle", u"/Provider:Oracle /DataSource:ORCL /User:erp /Password:p", 3016, ""},
        {"Informix", u"/Provider:Informix /DataSource:ids /Database:erp /User:erp", 3016, ""},
        {"a missing file", u"/Provider:Other /User:erp /ConnectionString:Driver=SQLite3;Database=/nonexistent-orv/e.db",
         3016, ""},
    };
    AdapterRef<orverp::OleDBAdapter> ref;
    const std::string unknownProvider = U8(orvoledb::OleDBMessageText(6002, orverp::kCatalogue));
    for (const auto& row : rows) {
        ORVAdapter::gGetError(true);
        KXSmartPtr<orverp::OleDBConnection> c = OpenText(*ref.adapter, row.text);
        EXPECT_FALSE(c->IsValid()) << row.what;
        const ORVStatus error = ORVAdapter::gGetError(true);
        const std::string all = AllText(error);
        EXPECT_TRUE(error.IsError()) << row.what;
        EXPECT_EQ(error.GetVal(), row.number) << row.what << "\n" << all;
        if (!row.message.empty()) {
            EXPECT_EQ(U8(error.GetMsg()), row.message) << row.what;
        }
        // Each of them is refused for its own cause: no evaluation says the provider is unknown.
        EXPECT_EQ(all.find(unknownProvider), std::string::npos) << row.what << "\n" << all;
    }
}

// Connections that cannot open with a distinctive password: every status, every copy of the
// properties and every line written on the way are free of it.
ORV_CHILD_SCENARIO(erp_password_shows_nowhere) {
    adotest::TestDatabase db(Db::Postgres);
    AdapterRef<orverp::OleDBAdapter> ref;
    const std::u16string attempts[] = {
        u"/Provider:SQLServer /Server:s1 /Database:d1 /User:erp /Password:" + std::u16string(kSecret),
        u"/Provider:Other /User:" + db.User() + u" /Password:" + kSecret + u" /ConnectionString:" + db.ConnectionString(),
    };
    for (const std::u16string& text : attempts) {
        KXSmartPtr<orverp::OleDBConnection> c = OpenText(*ref.adapter, text);
        const ORVStatus error = ORVAdapter::gGetError(true);
        std::printf("valid=%d\n%s", c->IsValid() ? 1 : 0, AllText(error).c_str());
        ErrStream << error << std::endl;
        for (const ORVProperty& property : c->GetConnectionProperties()) {
            std::printf("%s=%s\n", U8(property.Name()).c_str(), U8(property.ValueText()).c_str());
        }
    }
    return 0;
}

TEST(ErpOpen, APasswordShowsInNoStatusCopyOrOutput) {
    const orvtest::ChildResult child = orvtest::RunScenario("erp_password_shows_nowhere");
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    const std::string all = child.out + child.err;
    EXPECT_EQ(all.find("valid=1"), std::string::npos) << all;
    EXPECT_NE(all.find("Password=****"), std::string::npos) << all;
    for (const char* piece : {"Zq7", "{sec}ret"}) {
        EXPECT_EQ(all.find(piece), std::string::npos) << piece << "\n" << all;
    }
}

// The cursor location is the client's, unless the string names the provider that keeps its own; an
// attribute the driver ignores carries that name here.
TEST_P(ErpTest, TheCursorLocationIsTheClientsUnlessTheStringNamesDCOLEDB) {
    for (const bool dcoledb : {false, true}) {
        KXSmartPtr<ORVPropertyCollection> given = ErpProperties(*db);
        if (dcoledb) {
            given->Find(u"ConnectionString")
                ->Set(ORVData(KXString(db->ConnectionString() + u";Description=via DCOLEDB")));
        }
        c = static_cast<orverp::OleDBConnection*>(ref.adapter->vNewConnection(u"erp", *given));
        ASSERT_TRUE(c->IsValid()) << AccumulatedText();
        const auto* session = static_cast<const orvado::Connection*>(c->vGetPhysicalConnection());
        EXPECT_EQ(static_cast<int>(session->GetCursorLocation()), dcoledb ? 2 : 3) << dcoledb;
        c->Close();
        c = nullptr;
    }
}
