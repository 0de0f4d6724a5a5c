// The plug-in as the library meets it: found beside libORV23-Lib and made on the first use of its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ChildScenario.h"
#include "PluginFiles.h"
#include "engine/ORVAdapter.h"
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
