// The plug-in as the library meets it: found beside libORV23-Lib and made on the first use of its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ChildScenario.h"
#include "OleDBTestConnection.h"
#include "PluginFiles.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "status/ORVStatus.h"

namespace {

// In a child, so that no adapter made by another test of this program has taken the name "OLEDB".
ORV_CHILD_SCENARIO(oledb_plugin) {
    ORVAdapter* adapter = ORVAdapter::gGetInstance(u"OleDB");
    std::printf("adapter=%s\n", adapter ? adapter->GetName().AsUTF8().c_str() : "null");
    if (!adapter) {
        return 1;
    }
    std::printf("path=%s\n", adapter->GetDLLPath().AsUTF8().c_str());
    ORVConnection* connection = ORVAdapter::gOpen(
        u"OLEDB", u"c", u"/Provider:Other /ConnectionString:Driver=SQLite3;Database=/nonexistent-orv/a/b.db");
    std::printf("refused=%d\n", connection == nullptr);
    std::printf("error=%d\n", ORVAdapter::gGetError(true).Is(3016));
    return 0;
}

// A SQLite file of two tables, a view, a two-column unique index and a foreign key, opened by name.
ORV_CHILD_SCENARIO(oledb_plugin_opens_a_file) {
    adotest::TestDatabase file(adotest::Db::SQLite);
    orvado::Connection db = file.Connect();
    oledbtest::CreateCustomersAndOrders(db);
    ORVConnection* connection = ORVAdapter::gOpen(
        u"OLEDB", u"c", u"/Provider:Other /ConnectionString:" + KXString(file.ConnectionString()));
    if (!connection) {
        return 1;
    }
    std::vector<ORVClass*> classes;
    connection->vGetClassList(classes, ORV::cAllClasses);
    std::printf("classes=%zu\n", classes.size());
    for (const char16_t* name : {u"CUSTOMER", u"ORDERS", u"CUSTOMERCODES"}) {
        std::printf("type.%s=%d\n", KXString(name).AsUTF8().c_str(), connection->GetClassP(name)->vGetType());
    }
    const ORVKey& code = connection->GetClassP(u"CUSTOMER")->GetKey(1);
    std::printf("key=%u,%u\n", code.GetAttributeOrders()[0], code.GetAttributeOrders()[1]);
    ORVClass* orders = connection->GetClassP(u"ORDERS");
    std::printf("fk=%s\n",
                orders->GetNbForeignKey() == 1 ? orders->GetForeignKey(0).GetName().AsUTF8().c_str() : "");
    ORVAdapter::gCloseAll(KXString());
    return 0;
}

TEST(OleDBPlugin, OpensAFileByTheAdapterName) {
    const orvtest::ChildResult child = orvtest::RunScenario("oledb_plugin_opens_a_file");
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    auto values = child.Values();
    EXPECT_EQ(values["classes"], "3");
    EXPECT_EQ(values["type.CUSTOMER"], "1");
    EXPECT_EQ(values["type.ORDERS"], "1");
    EXPECT_EQ(values["type.CUSTOMERCODES"], "4");
    EXPECT_EQ(values["key"], "2,1");
    EXPECT_EQ(values["fk"], "FK_CUSTID");
}

TEST(OleDBPlugin, TheLibraryFindsAndLoadsItByItsAdapterName) {
    const orvtest::ChildResult child = orvtest::RunScenario("oledb_plugin");
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    auto values = child.Values();
    EXPECT_EQ(values["adapter"], "OLEDB");
    EXPECT_NE(values["path"].find("ORVA10-OleDB.so"), std::string::npos) << values["path"];
    // A database that cannot be opened gives no connection, and the reason is the database's error.
    EXPECT_EQ(values["refused"], "1");
    EXPECT_EQ(values["error"], "1");
}

TEST(OleDBPlugin, ExportsOnlyDllNewAdapter) {
    std::string bytes = plugintest::ReadBytes(plugintest::Built("ORVA10-OleDB.so"));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(plugintest::ElfView{bytes}.Exports(), std::set<std::string>{"DllNewAdapter"});
}

}  // namespace
