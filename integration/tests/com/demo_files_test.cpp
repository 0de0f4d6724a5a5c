// Scripts through the COM interface on the shop demo's own SQLite files (tools/demo): a classes
// collection held across the connection's Close, and a deep copy of an order into the target file.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ComTestModel.h"
#include "com/ORVComModule.h"

namespace {

using namespace comtest;

// A file made from the demo's tables and rows (shop-tables.sql, shop-source.sql) with a few customers
// and orders, or from its tables alone; it goes with the object.
class DemoFile {
public:
    DemoFile(const char* role, bool withRows) {
        // The counter tells apart the files of one process and the process id tells apart
        // processes that share the run folder. A test with a source and a target gets, for
        // instance, names ending in 0.db and 1.db.
        static std::atomic<int> made{0};
        file_ = RunFolder() + "/demo-" + role + "-" + std::to_string(getpid()) + "-" + std::to_string(made++) + ".db";
        std::string sql = Read("shop-tables.sql");
        if (withRows) {
            std::string rows = Read("shop-source.sql");
            for (const auto& [name, value] : {std::pair{":customers", "4"}, std::pair{":orders", "6"}}) {
                // The search resumes where the value was just put, not after it. It ends because
                // neither value contains its placeholder: ":orders" becomes "6", and the next find
                // starts at that "6".
                for (size_t at = rows.find(name); at != std::string::npos; at = rows.find(name, at))
                    rows.replace(at, std::strlen(name), value);
            }
            sql += rows;
        }
        Sqlite3(file_, "\n" + sql);  // a first "-" would be read as an option
    }
    ~DemoFile() { RemoveSqliteFile(file_); }
    // The destructor removes the file, so a copy would take the file away from the object it was
    // copied from.
    DemoFile(const DemoFile&) = delete;
    DemoFile& operator=(const DemoFile&) = delete;

    std::u16string ConnectionString() const { return u"Driver=SQLite3;Database=" + orvcom::FromUtf8(file_); }
    std::string Query(const std::string& sql) const { return Sqlite3(file_, sql); }

private:
    // A file that cannot be opened gives empty text. The expectation then names it, but does not
    // stop the test, so later failures may only follow from this one.
    static std::string Read(const char* name) {
        std::ifstream in(std::string(ORV_DEMO_FOLDER) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(text.str().empty()) << name;
        return text.str();
    }
    std::string file_;
};

// Run once in a Script, this defines the function for the scripts that the same Script runs
// afterwards. The connection comes back open, and closing it is left to the caller.
constexpr const char16_t* kOpen =
    u"Function OpenShop(connectionString)\n"
    u"  Set am = CreateObject(\"ORV.AdapterManager\")\n"
    u"  Set cn = am.GetAdapter(\"OLEDB\").NewConnection\n"
    u"  cn.Properties(\"Provider\").Value = \"Other\"\n"
    u"  cn.Properties(\"ConnectionString\").Value = connectionString\n"
    u"  cn.Open\n"
    u"  Set OpenShop = cn\n"
    u"End Function\n";

TEST(DemoFiles, AClassesCollectionHeldAcrossCloseAnswersThatTheConnectionIsClosed) {
    DemoFile source("source", true);
    // Taken before the script exists, so that the comparison at the end covers everything the
    // script and its objects add.
    const int32_t locked = ORVComModule().LockCount();
    {
        Script script;
        ASSERT_TRUE(script.Run(kOpen));
        // After On Error Resume Next, each line stores Err.Number at once and clears it, so a
        // number belongs to one call and cannot carry over to the next. The variables are set to
        // Nothing last, because the held collection and class object are what the calls after
        // Close test.
        ASSERT_TRUE(script.Run(u"Set cn = OpenShop(\"" + source.ConnectionString() +
                               u"\")\n"
                               u"Set classes = cn.Classes\n"
                               u"Set orders = classes(\"ORDERS\")\n"
                               u"before = classes.Count & \" \" & orders.GetCount(\"\")\n"
                               u"cn.Close\n"
                               u"On Error Resume Next\n"
                               u"Set x = cn.Classes: closed = Err.Number: Err.Clear\n"
                               u"Set first = classes.Item(1): item = Err.Number: Err.Clear\n"
                               u"n = classes.Count: count = Err.Number: Err.Clear\n"
                               u"For Each c In classes: Next: walk = Err.Number: Err.Clear\n"
                               u"n = orders.GetCount(\"\"): held = Err.Number: Err.Clear\n"
                               u"name = orders.Name: named = Err.Number: Err.Clear\n"
                               u"active = orders.Parent.Parent.Active: parented = Err.Number: Err.Clear\n"
                               u"Set cn = Nothing\n"
                               u"Set classes = Nothing\n"
                               u"Set orders = Nothing\n"));
        // The 6 is the number put in place of ":orders" when the source file was made. Reading it
        // before Close shows that the same two objects worked while the connection was open.
        EXPECT_EQ(Text(script.Eval(u"before")), u"2 6");
        // The number from cn.Classes is the reference for the other calls. Its low word is the
        // library's error number: 0x0BCA is 3018.
        const int32_t closed = script.Eval(u"closed").lVal;
        EXPECT_EQ(static_cast<uint32_t>(closed), 0xA0400BCAu);  // 3018, the connection is not open
        for (const char16_t* name : {u"item", u"count", u"held", u"named"}) {
            EXPECT_EQ(script.Eval(name).lVal, closed) << orvcom::ToUtf8(name);
        }
        EXPECT_NE(script.Eval(u"walk").lVal, 0);  // no enumerator to walk
        // The failed Set assigned nothing, so the variable still has the value VBScript gives a
        // variable at the start.
        EXPECT_EQ(Text(script.Eval(u"TypeName(first)")), u"Empty");
        // The class object's parents are still there, the connection among them, closed.
        EXPECT_EQ(script.Eval(u"parented").lVal, 0);
        EXPECT_EQ(script.Eval(u"active").boolVal, VARIANT_FALSE);
    }
    // The script's global variables live as long as the Script, so the count is compared after the
    // block has destroyed it.
    EXPECT_EQ(ORVComModule().LockCount(), locked);
}

TEST(DemoFiles, ADeepCopyOfAnOrderCarriesEveryValue) {
    DemoFile source("source", true);
    DemoFile target("target", false);
    {
        Script script;
        ASSERT_TRUE(script.Run(kOpen));
        // The copies are saved inside a transaction on the target, which has to be committed
        // before the connection is closed. The condition picks the orders with ID 1 and 2.
        ASSERT_TRUE(script.Run(u"Set from = OpenShop(\"" + source.ConnectionString() + u"\")\n" +
                               u"Set into = OpenShop(\"" + target.ConnectionString() + u"\")\n" +
                               u"Set t = into.BeginTransaction(\"copy\")\n"
                               u"For Each o In from.Classes(\"ORDERS\").GetObjects(\"ID <= 2\", \"ID\")\n"
                               u"  Set copy = into.Classes(\"ORDERS\").NewObject\n"
                               u"  copy.CopyFrom o, True\n"
                               u"  copy.SaveObject\n"
                               u"Next\n"
                               u"t.Commit\n"
                               u"from.Close\n"
                               u"into.Close\n"));
    }
    // Named columns and a fixed order make the two printed texts comparable as they are.
    const std::string columns = "select ID, CUSTOMERID, CODE, AMOUNT, QUANTITY, ORDEREDAT, PAID from ORDERS order by ID";
    // The limit stands on the source alone, which holds more orders than were copied. The target
    // is read whole, so an extra row there would show as a difference.
    EXPECT_EQ(target.Query(columns), source.Query(columns + " limit 2"));
    EXPECT_EQ(target.Query("select count(*) from ORDERS"), "2\n");
}

}  // namespace
