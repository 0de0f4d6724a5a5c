// Scripts as users write them: a VBScript that edits an SQLite file through the library, one that
// stops half way, and a For Each over many objects that keeps no wrapper behind.
#include <unistd.h>

#include "ComTestModel.h"
#include "com/ORVComModule.h"

namespace {

using namespace comtest;

// CUSTOMER (ID, CODE, NAME, AMOUNT) in a file of the run, with four rows; the file goes with it.
class CustomerFile {
public:
    // The rows are written through the same driver and connection string that the scripts use. The
    // connection is local to the constructor, so it is gone before a script opens the file.
    CustomerFile() {
        static std::atomic<int> made{0};
        file_ = RunFolder() + "/customers-" + std::to_string(getpid()) + "-" + std::to_string(made++) + ".db";
        orvado::Connection db;
        db.Open(ConnectionString());
        db.Execute(u"create table CUSTOMER (ID integer not null primary key, CODE varchar(10), NAME varchar(40), "
                   u"AMOUNT real)");
        // The amounts add up to 10 + 20.5 + 30 + 40 = 100.5, the total the Edit script returns.
        // Changing a row here means changing the expected texts and that total too.
        db.Execute(u"insert into CUSTOMER values (1, 'A', 'Smith', 10), (2, 'B', 'Jones', 20.5), "
                   u"(3, 'C', 'Brown', 30), (4, 'D', 'Green', 40)");
    }
    ~CustomerFile() { RemoveSqliteFile(file_); }
    CustomerFile(const CustomerFile&) = delete;
    CustomerFile& operator=(const CustomerFile&) = delete;

    std::u16string ConnectionString() const { return u"Driver=SQLite3;Database=" + orvcom::FromUtf8(file_); }
    // Every row as the sqlite3 program prints it.
    std::string Rows() const { return Sqlite3(file_, "select * from CUSTOMER order by ID"); }

private:
    std::string file_;
};

// AMOUNT is a real column, so sqlite3 prints 10 as 10.0.
constexpr const char* kUntouched = "1|A|Smith|10.0\n2|B|Jones|20.5\n3|C|Brown|30.0\n4|D|Green|40.0\n";

// Opens the file's connection as a user does: the adapter manager, the "OLEDB" adapter, its
// connect properties.
constexpr const char16_t* kOpen =
    u"Function OpenCustomers(connectionString)\n"
    u"  Set am = CreateObject(\"ORV.AdapterManager\")\n"
    u"  Set cn = am.GetAdapter(\"OLEDB\").NewConnection\n"
    u"  cn.Properties(\"Provider\").Value = \"Other\"\n"
    u"  cn.Properties(\"ConnectionString\").Value = connectionString\n"
    u"  cn.Open\n"
    u"  Set OpenCustomers = cn\n"
    u"End Function\n";

// The loop saves a customer while it is still walking the objects it was read with. The total
// covers all four rows, so it also shows that the walk went on to the end after the save.
constexpr const char16_t* kEdit =
    u"Function Edit(connectionString)\n"
    u"  Set cn = OpenCustomers(connectionString)\n"
    u"  Set t = cn.BeginTransaction(\"edit\")\n"
    u"  total = 0\n"
    u"  For Each c In cn.Classes(\"CUSTOMER\").GetObjects(\"\", \"ID\")\n"
    u"    total = total + c.AMOUNT\n"
    u"    If c.CODE = \"B\" Then\n"
    u"      c.NAME = \"Changed\"\n"
    u"      c.SaveObject\n"
    u"    End If\n"
    u"  Next\n"
    u"  t.Commit\n"
    u"  cn.Close\n"
    u"  Edit = total\n"
    u"End Function\n";

// Err.Raise leaves the function before any commit or close. Both t and cn are undeclared and so
// local to the function, which means they are released when it ends.
constexpr const char16_t* kStopped =
    u"Function Stopped(connectionString)\n"
    u"  Set cn = OpenCustomers(connectionString)\n"
    u"  Set t = cn.BeginTransaction(\"edit\")\n"
    u"  For Each c In cn.Classes(\"CUSTOMER\").GetObjects(\"CODE = 'A'\")\n"
    u"    c.NAME = \"Lost\"\n"
    u"    c.SaveObject\n"
    u"  Next\n"
    u"  Err.Raise 1000, \"Stopped\", \"stopped before the commit\"\n"
    u"End Function\n";

HRESULT RunScript(orvvbs::IScriptControl* control, const char16_t* procedure, const std::u16string& argument,
                  Variant& result) {
    ComPtr<orvvbs::IScriptModuleCollection> modules;
    ComPtr<orvvbs::IScriptModule> global;
    EXPECT_EQ(control->get_Modules(modules.Put()), S_OK);
    EXPECT_EQ(modules->get_Item(Variant::Str(u"Global"), global.Put()), S_OK);
    // The module's Run takes its arguments as an array of Variants. SafeArrayPutElement stores a
    // copy of the text, so the array and the local Variant are each freed on their own.
    SAFEARRAY* arguments = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    int32_t first = 0;
    Variant text = Variant::Str(argument);
    SafeArrayPutElement(arguments, &first, &text);
    // The result is returned and not checked here, because one of the callers expects the
    // procedure to fail. The array is destroyed in either case.
    const HRESULT hr = global->Run(Bstr(procedure).Get(), &arguments, &result);
    SafeArrayDestroy(arguments);
    return hr;
}

TEST(EndToEnd, AScriptEditsADatabaseInATransaction) {
    CustomerFile customers;
    ASSERT_EQ(customers.Rows(), kUntouched);
    const int32_t locked = ORVComModule().LockCount();
    {
        ComPtr<orvvbs::IScriptControl> control;
        ASSERT_EQ(orvvbs::CreateScriptControl(control.Put()), S_OK);
        ASSERT_EQ(control->put_Language(Bstr(u"VBScript").Get()), S_OK);
        ComPtr<orvvbs::IScriptModuleCollection> modules;
        ComPtr<orvvbs::IScriptModule> global;
        ASSERT_EQ(control->get_Modules(modules.Put()), S_OK);
        ASSERT_EQ(modules->get_Item(Variant::Str(u"Global"), global.Put()), S_OK);
        // All three texts go into the Global module, where Edit and Stopped find OpenCustomers by
        // name when they run.
        for (const char16_t* code : {kOpen, kEdit, kStopped})
            ASSERT_EQ(global->AddCode(Bstr(code).Get()), S_OK);

        Variant total;
        ASSERT_EQ(RunScript(control.Get(), u"Edit", customers.ConnectionString(), total), S_OK);
        // The script decides the type of the sum, so it is converted before dblVal is read.
        ASSERT_EQ(total.ChangeType(VT_R8), S_OK);
        EXPECT_EQ(total.dblVal, 100.5);
        const std::string edited = "1|A|Smith|10.0\n2|B|Changed|20.5\n3|C|Brown|30.0\n4|D|Green|40.0\n";
        EXPECT_EQ(customers.Rows(), edited);

        // Stopped after its save and before a commit: the released transaction rolls back.
        Variant nothing;
        // The low word 0x03E8 is 1000, the number the script raised; 0x800A is the part VBScript's
        // errors have in front.
        EXPECT_EQ(RunScript(control.Get(), u"Stopped", customers.ConnectionString(), nothing),
                  static_cast<HRESULT>(0x800A03E8u));
        ComPtr<orvvbs::IScriptError> error;
        ASSERT_EQ(control->get_Error(error.Put()), S_OK);
        Bstr description;
        ASSERT_EQ(error->get_Description(description.Put()), S_OK);
        EXPECT_EQ(description.View(), u"stopped before the commit");
        // The rows are compared with the edited text, not the untouched one: the change committed
        // by Edit stays, and the name "Lost" that was saved without a commit is gone.
        EXPECT_EQ(customers.Rows(), edited);
    }
    EXPECT_EQ(ORVComModule().LockCount(), locked);
    // This asks for more than the comparison above: S_OK means that nothing in the process holds
    // the module any longer, including objects left by tests that ran before.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(EndToEnd, ForEachOverManyObjectsKeepsNoWrapper) {
    constexpr int kObjects = 100000;
    KXSmartPtr<orvmem::MemAdapter> adapter(new orvmem::MemAdapter(u"MemMany"));
    KXSmartPtr<orvmem::MemConnection> connection(new orvmem::MemConnection(
        *adapter, u"Many", {{u"ITEM", {{u"ID", ORV::Integer}, {u"AMOUNT", ORV::Integer}}}}));
    connection->SetLogging(false);
    auto* items = static_cast<orvmem::MemClass*>(connection->GetClassP(u"ITEM"));
    for (int i = 0; i < kObjects; ++i)
        items->Insert({ORVData(i), ORVData(i % 7)});
    {
        ComPtr<IORVConnection> wrapped;
        ASSERT_EQ(CORVCOMConnection::Factory::CreateInstance({nullptr, connection.GetPtr(), nullptr, 0}, wrapped.Put()),
                  S_OK);
        const ComPtr<IORVClass> itemClass = ClassOf(wrapped.Get(), u"ITEM");
        Script script;
        // The class object is given to the script under the name items, so the script needs no
        // connection of its own.
        script.AddObject(u"items", itemClass.Get());
        ASSERT_TRUE(script.Run(u"Function Sum()\n"
                               u"  For Each item In items.GetObjects()\n"
                               u"    Sum = Sum + item.AMOUNT\n"
                               u"  Next\n"
                               u"End Function\n"));
        // Counted after the wrapper, the class object and the script exist, so any difference
        // comes from Sum() alone. The script is still alive at the second count, so the 100,000
        // data objects must have been released during the call and not at the script's end.
        const int32_t before = ORVComModule().LockCount();
        const Variant sum = script.Eval(u"Sum()");
        EXPECT_EQ(ORVComModule().LockCount(), before);
        int64_t expected = 0;
        // The amounts repeat 0 to 6, which add up to 21. 100,000 objects make 14,285 full rounds
        // and five more, so the sum is 299,985 + 10 = 299,995 and fits the 32 bits of lVal.
        for (int i = 0; i < kObjects; ++i)
            expected += i % 7;
        EXPECT_EQ(sum.lVal, expected);
    }
    // The script and the wrappers ended with the block above, so the classes are no longer in use
    // from COM when they are dropped.
    connection->DropClasses();
}

}  // namespace
