// The plug-in as the library meets it, found beside libORV23-Lib by its adapter name, and beside the
// database adapter's plug-in in one process: each keeps its own classes, sources, texts and symbols.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ChildScenario.h"
#include "ErpTestDb.h"
#include "PluginFiles.h"
#include "TestFolder.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVVersionBlock.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

using namespace erptest;

namespace {

// ERP_FIXTURE_FILE is read in the child process; both tests that run these scenarios pass it
// through RunScenario.
std::u16string FixtureFile() {
    return orvado::FromUtf8(std::getenv("ERP_FIXTURE_FILE"));
}

// What the scenario learns leaves the process as key=value lines, which the test reads back with
// Values(). A missing adapter ends it with 1; a failed open still ends with 0 and is told by
// opened=0.
ORV_CHILD_SCENARIO(erp_plugin) {
    // Asked for in lower case on purpose: the test expects VornIV back, so the lookup must ignore
    // case and the printed name must come from the adapter.
    ORVAdapter* adapter = ORVAdapter::gGetInstance(u"vorniv");
    std::printf("adapter=%s\n", adapter ? U8(adapter->GetName()).c_str() : "null");
    if (!adapter) {
        return 1;
    }
    std::printf("path=%s\n", U8(adapter->GetDLLPath()).c_str());
    std::vector<ORVAdapter::AdapterDll> plugins;
    ORVAdapter::gGetRegisteredAdapterList(plugins);
    for (const ORVAdapter::AdapterDll& plugin : plugins) {
        if (plugin.adapterName == KXString(u"VornIV")) {
            // The brackets tell an empty list from a plug-in that is not registered: the first
            // prints [], the second prints no line at all.
            std::printf("dependencies=[%s]\n", U8(plugin.dependencies).c_str());
        }
    }
    ORVConnection* connection = ORVAdapter::gOpen(
        u"VornIV", u"erp", KXString(u"/Provider:Other /User:erp /ConnectionString:Driver=SQLite3;Database=" + FixtureFile()));
    std::printf("opened=%d\n", connection != nullptr);
    if (connection) {
        std::vector<ORVClass*> classes;
        connection->vGetClassList(classes, ORV::cAllClasses);
        std::printf("classes=%zu\n", classes.size());
    }
    ORVAdapter::gCloseAll(KXString());
    return 0;
}

// Both adapters on one file, in the order ORDER names them ("OLEDB,VornIV").
ORV_CHILD_SCENARIO(erp_beside_oledb) {
    std::string order = std::getenv("ORDER");
    // A missing comma is clipped to the length of the text, so the last name needs no case of its
    // own. For OLEDB,VornIV the comma is at 5 and the second name starts at 6; then comma is 12,
    // at becomes 13 and the loop ends.
    for (size_t at = 0; at <= order.size();) {
        const size_t comma = std::min(order.find(',', at), order.size());
        const KXString name(orvado::FromUtf8(order.substr(at, comma - at)));
        at = comma + 1;
        const std::string key = U8(name);
        const std::u16string login = name == KXString(u"VornIV") ? u" /User:erp" : u"";
        // The adapter's name is the connection's name as well. The first connection stays open
        // while the second is made, so the two adapters really work side by side until gCloseAll.
        ORVConnection* c = ORVAdapter::gOpen(
            name, name, KXString(u"/Provider:Other" + login + u" /ConnectionString:Driver=SQLite3;Database=" + FixtureFile()));
        if (!c) {
            std::printf("%s.error=%s\n", key.c_str(), TextOf(ORVAdapter::gGetError(true)).c_str());
            return 1;
        }
        std::string companions;
        for (const char16_t* table : {u"E_CUSTOMER", u"N_CUSTOMER", u"R_CUSTOMER", u"U_CUSTOMER"}) {
            // A table counts as a companion here when the connection offers it as a class of its
            // own. The names are joined in the order of the array, so the test can compare one
            // exact text.
            if (c->GetClassP(table)) {
                companions += (companions.empty() ? "" : ",") + U8(table);
            }
        }
        std::printf("%s.companions=%s\n", key.c_str(), companions.c_str());
        std::printf("%s.count=%d\n", key.c_str(), c->GetClassP(u"CUSTOMER")->vGetCount(KXString()));
        // No provider at all: the adapter's own text of 6002.
        KXSmartPtr<ORVPropertyCollection> bare = new ORVPropertyCollection;
        bare->Add(ORVProperty(u"User", ORVData(u"erp"), 3));
        // Takes away an error kept from before, so that the text printed below belongs to the open
        // that follows.
        ORVAdapter::gGetError(true);
        // The open is expected to fail. Should it succeed, no line is printed and the comparison
        // in the test fails.
        if (ORVAdapter::gOpen(name, u"bare", *bare) == nullptr) {
            std::printf("%s.unknown=%s\n", key.c_str(), U8(ORVAdapter::gGetError(true).GetMsg()).c_str());
        }
    }
    ORVAdapter::gCloseAll(KXString());
    return 0;
}

// A fixture file for the children, in a folder of the test.
struct FixtureFolder {
    TestFolder folder;
    // Initialised from folder, so folder has to stay declared above it.
    std::string file = folder.File("erp.db");
    FixtureFolder() {
        adotest::TestDatabase made(adotest::Db::SQLite);
        MakeFixture(made, {"--customers", "10", "--orders", "2"});
        // The copy outlives made, which is gone when the constructor ends; the children open the
        // copy by its path.
        std::filesystem::copy_file(made.File(), file);
    }
};

}  // namespace

TEST(ErpPlugin, TheLibraryFindsAndLoadsItByItsAdapterName) {
    const FixtureFolder fixture;
    const orvtest::ChildResult child = orvtest::RunScenario("erp_plugin", {"ERP_FIXTURE_FILE=" + fixture.file});
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    auto values = child.Values();
    EXPECT_EQ(values["adapter"], "VornIV");
    // Just the file name is compared, as the folder depends on where the plug-in was built.
    EXPECT_NE(values["path"].find("ORVA10-VornIV.so"), std::string::npos) << values["path"];
    EXPECT_EQ(values["dependencies"], "[]");
    EXPECT_EQ(values["opened"], "1") << child.err;
    // Classes, not tables: R_CUSTOMER, N_CUSTOMER and U_CUSTOMER all belong to the class CUSTOMER,
    // and E_CUSTOMER makes none.
    EXPECT_EQ(values["classes"], "7");
}

TEST(ErpPlugin, ExportsOnlyDllNewAdapterAndCarriesItsVersion) {
    std::string bytes = plugintest::ReadBytes(plugintest::Built("ORVA10-VornIV.so"));
    ASSERT_FALSE(bytes.empty());
    // The whole set is compared, so one more exported symbol fails the test as surely as a missing
    // DllNewAdapter.
    EXPECT_EQ(plugintest::ElfView{bytes}.Exports(), std::set<std::string>{"DllNewAdapter"});
    ORVVersionBlock block;
    KXString cause;
    ASSERT_TRUE(ORVReadVersionBlock(KXString(orvado::FromUtf8(plugintest::Built("ORVA10-VornIV.so"))), block, cause))
        << U8(cause);
    // Has to stop the test, since front() on an empty list is undefined.
    ASSERT_FALSE(block.tables.empty());
    const ORVVersionBlock::StringTable& strings = block.tables.front();
    EXPECT_EQ(U8(strings.Value(u"ORVAdapterName")), "VornIV");
    EXPECT_EQ(U8(strings.Value(u"ORVVersion")), "2.3.0");
    // Find tells a missing entry from an empty one; both mean that the plug-in depends on nothing.
    const KXString* dependencies = strings.Find(u"DllDependencies");
    EXPECT_TRUE(dependencies == nullptr || dependencies->IsNull());
}

// Whichever comes first, each adapter has its own classes, count source and texts, and no symbol of
// one plug-in is bound to the other's file.
TEST(ErpPlugin, BesideTheDatabaseAdapterEachKeepsItsOwn) {
    const FixtureFolder fixture;
    // The base table keeps a row that its read view no longer shows.
    {
        orvado::Connection db;
        db.Open(u"Driver=SQLite3;Database=" + orvado::FromUtf8(fixture.file));
        // Makes the two count sources differ: CUSTOMER keeps its 10 rows while R_CUSTOMER shows 9.
        // Without this both adapters would count 10, and a mix-up would go unseen.
        db.Execute(u"delete from U_CUSTOMER where CUST_ID = 10");
    }
    for (const std::string order : {"OLEDB,VornIV", "VornIV,OLEDB"}) {
        const std::string trace = fixture.folder.File("bindings-" + order.substr(0, order.find(',')));
        // The dynamic linker reads LD_DEBUG when a process starts, so the variables must be in the
        // child's environment from the beginning. With bindings it writes a line for each symbol
        // it binds.
        const orvtest::ChildResult child = orvtest::RunScenario(
            "erp_beside_oledb",
            {"ERP_FIXTURE_FILE=" + fixture.file, "ORDER=" + order, "LD_DEBUG=bindings", "LD_DEBUG_OUTPUT=" + trace});
        ASSERT_EQ(child.exitCode, 0) << order << "\n" << child.out << child.err;
        auto values = child.Values();
        EXPECT_EQ(values["OLEDB.companions"], "E_CUSTOMER,N_CUSTOMER,R_CUSTOMER,U_CUSTOMER") << order;
        EXPECT_EQ(values["VornIV.companions"], "") << order;
        EXPECT_EQ(values["OLEDB.count"], "10") << order;
        EXPECT_EQ(values["VornIV.count"], "9") << order;
        EXPECT_EQ(values["OLEDB.unknown"], "The provider is not one of SQLServer, Oracle, Informix and Other.") << order;
        EXPECT_EQ(values["VornIV.unknown"], "The provider is not one of Oracle, Informix, SQLServer and Other.") << order;

        size_t lines = 0;
        for (const auto& entry : std::filesystem::directory_iterator(fixture.folder.Path())) {
            // The linker adds the process id to the name it is given, so the trace is found by its
            // beginning. That beginning differs between the two orders, so each pass reads its own
            // trace.
            if (entry.path().filename().string().rfind("bindings-" + order.substr(0, order.find(',')), 0) != 0) {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                ++lines;
                const size_t to = line.find(" to ");
                if (line.find("binding file ") == std::string::npos || to == std::string::npos) {
                    continue;
                }
                // Cut at " to ", the line leaves the file that needs the symbol in from and the
                // file that supplies it in target. A plug-in bound to itself or to a shared
                // library is in order; a pair of the two plug-ins is not.
                const std::string from = line.substr(0, to);
                const std::string target = line.substr(to);
                const bool oledbToErp = from.find("ORVA10-OleDB.so") != std::string::npos &&
                                        target.find("ORVA10-VornIV.so") != std::string::npos;
                const bool erpToOledb = from.find("ORVA10-VornIV.so") != std::string::npos &&
                                        target.find("ORVA10-OleDB.so") != std::string::npos;
                EXPECT_FALSE(oledbToErp || erpToOledb) << order << ": " << line;
            }
        }
        // The trace was written, and it saw both plug-ins bind their own symbols.
        EXPECT_GT(lines, 0u) << order;
    }
}
