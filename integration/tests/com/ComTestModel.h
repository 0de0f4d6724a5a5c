// What the tests of the model's COM objects share: KeyFields objects a client fills, a shop in the
// in-memory adapter wrapped as the host wraps a connection, and a shop in an SQLite file of the run
// reached through the database adapter.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Ado.h"
#include "ChildProcess.h"
#include "ComTestSupport.h"
#include "MemAdapter.h"
#include "com/ORVComConnection.h"
#include "hooks/ORVClassHooks.h"
#include "model/ORVVector.h"

namespace comtest {

using orvcom::QueryInterfaces;
using orvcom::Via;

// ---- KeyFields a client fills: only what the library reads of them answers ---------------------

class FakeKey : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVKey> {
public:
    FakeKey(std::u16string name, bool foreign) : name_(std::move(name)), foreign_(foreign) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVKey, Via<IDispatch, IORVKey>>(this, riid, ppv);
    }
    HRESULT get_Name(BSTR* name) override {
        *name = Bstr(name_).Detach();
        return S_OK;
    }
    HRESULT get_Foreign(VARIANT_BOOL* foreign) override {
        *foreign = foreign_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Attributes(IORVAttributes**) override { return E_NOTIMPL; }
    HRESULT get_RelatedClass(IORVClass**) override { return E_NOTIMPL; }
    HRESULT CreateKeyFields(IORVKeyFields**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Hint(BSTR*) override { return E_NOTIMPL; }

private:
    std::u16string name_;
    bool foreign_;
};

class FakeKeyFields : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVKeyFields> {
public:
    FakeKeyFields(IORVKey* key, std::vector<Variant> values) : key_(key), values_(std::move(values)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVKeyFields, Via<IDispatch, IORVKeyFields>>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* count) override {
        *count = static_cast<int32_t>(values_.size());
        return S_OK;
    }
    HRESULT get_Value(VARIANT index, VARIANT* value) override {
        VariantInit(value);
        const size_t position = static_cast<size_t>(index.lVal - 1);
        return position < values_.size() ? VariantCopy(value, &values_[position]) : E_INVALIDARG;
    }
    HRESULT get_Key(IORVKey** key) override {
        *key = ComPtr<IORVKey>(key_).Detach();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_Value(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT put_Key(IORVKey*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

private:
    ComPtr<IORVKey> key_;
    std::vector<Variant> values_;
};

// A KeyFields object of the key of that name with these values, as a VARIANT argument.
Variant KeyFields(const char16_t* key, bool foreign, std::vector<Variant> values);

// A class-object hook that answers every key look-up of the class with another object.
class Substitute : public ORVClassObjectUE {
public:
    explicit Substitute(ORVObject replacement) : replacement_(std::move(replacement)) {}
    void OnAfterGetObject(ORVStatus&, ORVClass&, ORVObject& object) override { object = replacement_; }

private:
    ORVObject replacement_;
};

// ---- A shop in the in-memory adapter -------------------------------------------------------------

// Company (Id), Customer (Company, Code, Name; an internal key, a foreign key to Company, a subclass
// Special, net change), Order (Number, Buyer holding a Customer, Company, Code; keys on Number and
// on Buyer, a foreign key to Customer), the internal class Internal and NoFilter without filter
// support. Every class is made, so that the connection lists them all.
class MemShop : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    orvmem::MemClass& Class(const char16_t* name) {
        return static_cast<orvmem::MemClass&>(*connection_->GetClassP(name));
    }
    // The connection object over the native connection, as the host makes it.
    ComPtr<IORVConnection2> Wrap();
    ComPtr<IORVClass2> ClassObject(IORVConnection* connection, const char16_t* name);

    KXSmartPtr<orvmem::MemAdapter> adapter_;
    KXSmartPtr<orvmem::MemConnection> connection_;
};

// The shop with its connection object and the Customer class object, as most tests begin.
class MemCustomers : public MemShop {
protected:
    void SetUp() override {
        MemShop::SetUp();
        connection = Wrap();
        customers = ClassObject(connection.Get(), u"Customer");
        ASSERT_TRUE(customers);
    }

    ComPtr<IORVConnection2> connection;
    ComPtr<IORVClass2> customers;
};

inline void MemShop::SetUp() {
    using orvmem::ClassSpec;
    ORVAdapter::gGetError(true);
    adapter_ = KXSmartPtr<orvmem::MemAdapter>(new orvmem::MemAdapter(u"MemCom"));
    ClassSpec internal{u"Internal", {{u"Id", ORV::Integer}}, {{u"PK", {u"Id"}}}};
    internal.internal = true;
    ClassSpec noFilter{u"NoFilter", {{u"Id", ORV::Integer}}, {}, {}, {}, true, false, false};
    connection_ = KXSmartPtr<orvmem::MemConnection>(new orvmem::MemConnection(
        *adapter_, u"ComShop",
        {
            {u"Company", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}},
            {u"Customer",
             {{u"Company", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}},
             {{u"PK", {u"Company", u"Code"}, true}},
             {{u"Employer", {u"Company"}, u"Company", 0}},
             {},
             true,
             true,
             true,
             false,
             true},
            {u"Special",
             {{u"Company", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}},
             {{u"PK", {u"Company", u"Code"}}},
             {},
             u"Customer"},
            {u"Order",
             {{u"Number", ORV::Integer, 9},
              {u"Buyer", ORV::ORVObject, 0, 0, {}, u"Customer"},
              {u"Company", ORV::Integer},
              {u"Code", ORV::String, 10}},
             {{u"PK", {u"Number"}}, {u"ByBuyer", {u"Buyer"}}},
             {{u"Customer", {u"Company", u"Code"}, u"Customer", 0}}},
            internal,
            noFilter,
        }));
    for (const char16_t* name : {u"Company", u"Customer", u"Special", u"Order", u"Internal", u"NoFilter"})
        ASSERT_NE(connection_->GetClassP(name), nullptr);
}

inline void MemShop::TearDown() {
    connection_->DropClasses();
    ORVAdapter::gGetError(true);
}

inline ComPtr<IORVConnection2> MemShop::Wrap() {
    ComPtr<IORVConnection> made;
    EXPECT_EQ(
        CORVCOMConnection::Factory::CreateInstance({nullptr, connection_.GetPtr(), nullptr, 0}, made.Put()),
        S_OK);
    ComPtr<IORVConnection2> connection;
    EXPECT_EQ(made.As(connection), S_OK);
    return connection;
}

inline ComPtr<IORVClass2> MemShop::ClassObject(IORVConnection* connection, const char16_t* name) {
    ComPtr<IORVClasses> classes;
    EXPECT_EQ(connection->get_Classes(classes.Put()), S_OK);
    ComPtr<IORVClass> found;
    if (classes) {
        EXPECT_EQ(classes->get_Item(Variant::Str(name), found.Put()), S_OK) << orvcom::ToUtf8(name);
    }
    ComPtr<IORVClass2> typed;
    if (found) {
        EXPECT_EQ(found.As(typed), S_OK);
    }
    return typed;
}

// ---- Late binding --------------------------------------------------------------------------------

// The DISPID of a name (DISPID_UNKNOWN when the object does not know it).
inline DISPID NameId(IDispatch* object, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    const OLECHAR* names[] = {name};
    object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// One call of Invoke with the arguments in script order; a put names its value as scripts do.
struct Invoked {
    HRESULT hr = E_FAIL;
    Variant result;
    EXCEPINFO failure{};
    uint32_t argErr = 0xFFFFFFFF;

    Invoked(IDispatch* object, DISPID id, uint16_t flags, std::vector<Variant> arguments = {}) {
        std::vector<Variant> reversed(arguments.rbegin(), arguments.rend());
        DISPID named = DISPID_PROPERTYPUT;
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<uint32_t>(reversed.size()),
                          put && !reversed.empty() ? 1u : 0u};
        hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &failure, &argErr);
    }
    Invoked(IDispatch* object, const char16_t* name, uint16_t flags, std::vector<Variant> arguments = {})
        : Invoked(object, NameId(object, name), flags, std::move(arguments)) {}
    ~Invoked() { orvcom::ClearExcepInfo(&failure); }
    Invoked(const Invoked&) = delete;
    Invoked& operator=(const Invoked&) = delete;
};
inline constexpr uint16_t kRead = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The class object of that name of a connection object.
inline ComPtr<IORVClass> ClassOf(IORVConnection* connection, const char16_t* name) {
    ComPtr<IORVClasses> classes;
    EXPECT_EQ(connection->get_Classes(classes.Put()), S_OK);
    ComPtr<IORVClass> found;
    if (classes) {
        EXPECT_EQ(classes->get_Item(Variant::Str(name), found.Put()), S_OK) << orvcom::ToUtf8(name);
    }
    return found;
}

// ---- An order shop in the in-memory adapter ------------------------------------------------------

// CUSTOMER (ID, CODE, NAME, and an attribute named "delete"; keys PK on ID and BYCODE on CODE),
// LINE (NO, TEXT, AMOUNT; key PK), ORDERS (ORDERNO, CUSTID, BUYER holding a CUSTOMER, LINES a vector
// of LINE; key PK, foreign key FK_CUSTOMER on CUSTID) and SUPPLIER (ID, NAME). Customers 1 "A"
// Smith, 2 "B" Jones, 3 "C" Brown; order 10 of customer 1, bought by Smith, with lines 1 to 3 (1.5,
// 2.5, 3.5); order 11 of no customer, with no lines.
class OrderShop : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override {
        connectionObject.Reset();
        connection_->DropClasses();
        ORVAdapter::gGetError(true);
    }
    orvmem::MemClass& Class(const char16_t* name) {
        return static_cast<orvmem::MemClass&>(*connection_->GetClassP(name));
    }
    // A data object found by a condition on a class.
    ComPtr<IDispatch> Find(const char16_t* className, const std::u16string& condition);

    KXSmartPtr<orvmem::MemAdapter> adapter_;
    KXSmartPtr<orvmem::MemConnection> connection_;
    ComPtr<IORVConnection> connectionObject;
};

inline void OrderShop::SetUp() {
    ORVAdapter::gGetError(true);
    adapter_ = KXSmartPtr<orvmem::MemAdapter>(new orvmem::MemAdapter(u"MemOrders"));
    connection_ = KXSmartPtr<orvmem::MemConnection>(new orvmem::MemConnection(
        *adapter_, u"OrderShop",
        {
            {u"CUSTOMER",
             {{u"ID", ORV::Integer}, {u"CODE", ORV::String, 10}, {u"NAME", ORV::String, 40}, {u"delete", ORV::String, 10}},
             {{u"PK", {u"ID"}}, {u"BYCODE", {u"CODE"}}}},
            {u"LINE", {{u"NO", ORV::Integer}, {u"TEXT", ORV::String, 20}, {u"AMOUNT", ORV::Float}}, {{u"PK", {u"NO"}}}},
            {u"ORDERS",
             {{u"ORDERNO", ORV::Integer},
              {u"CUSTID", ORV::Integer},
              {u"BUYER", ORV::ORVObject, 0, 0, {}, u"CUSTOMER"},
              {u"LINES", ORV::ORVVector, 0, 0, {}, u"LINE"}},
             {{u"PK", {u"ORDERNO"}}},
             {{u"FK_CUSTOMER", {u"CUSTID"}, u"CUSTOMER", 0}}},
            {u"SUPPLIER", {{u"ID", ORV::Integer}, {u"NAME", ORV::String, 40}}, {{u"PK", {u"ID"}}}},
        }));
    Class(u"CUSTOMER").Insert({ORVData(1), ORVData(u"A"), ORVData(u"Smith"), ORVData(u"one")});
    Class(u"CUSTOMER").Insert({ORVData(2), ORVData(u"B"), ORVData(u"Jones"), ORVData(u"two")});
    Class(u"CUSTOMER").Insert({ORVData(3), ORVData(u"C"), ORVData(u"Brown"), ORVData(u"three")});
    for (int i = 1; i <= 3; ++i)
        Class(u"LINE").Insert({ORVData(i), ORVData(KXString().Format(u"line %d", i)), ORVData(i + 0.5)});
    ORVVector lines;
    ORVIterator read = Class(u"LINE").GetIterator(KXString(), KXString(), 0);
    ASSERT_TRUE(lines.AddObjects(read, 0).IsOk());
    const ORVObject smith = Class(u"CUSTOMER").GetObject(0, {ORVData(1)}, false, 3);
    ASSERT_TRUE(smith.IsValid());
    Class(u"ORDERS").Insert({ORVData(10), ORVData(1), ORVData(&smith, ORV::Duplicate), ORVData(&lines, ORV::Duplicate)});
    const ORVVector none;
    Class(u"ORDERS").Insert({ORVData(11), ORVData(0, ORV::Null), ORVData(0, ORV::Null), ORVData(&none, ORV::Duplicate)});
    Class(u"SUPPLIER").Insert({ORVData(7), ORVData(u"Acme")});
    ASSERT_EQ(CORVCOMConnection::Factory::CreateInstance({nullptr, connection_.GetPtr(), nullptr, 0},
                                                         connectionObject.Put()),
              S_OK);
}

inline ComPtr<IDispatch> OrderShop::Find(const char16_t* className, const std::u16string& condition) {
    const ComPtr<IORVClass> owner = ClassOf(connectionObject.Get(), className);
    ComPtr<IDispatch> found;
    EXPECT_EQ(owner->FindObject(Variant::Str(condition), found.Put()), S_OK) << orvcom::ToUtf8(condition);
    return found;
}

// ---- A shop in an SQLite file --------------------------------------------------------------------

// Removes an SQLite file of a test with the files SQLite keeps beside it.
inline void RemoveSqliteFile(const std::string& file) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(file + suffix, ignored);
}

// CUSTOMER (ID, NAME), ORDERS (ORDERNO, CUSTID references CUSTOMER, TEXT) with `orders` rows, and
// the view ORDERVIEW; the file goes with the object.
class SqliteShop {
public:
    explicit SqliteShop(int orders = 3) {
        static std::atomic<int> made{0};
        file_ = RunFolder() + "/shop-" + std::to_string(getpid()) + "-" + std::to_string(made++) + ".db";
        orvado::Connection db;
        db.Open(ConnectionString());
        db.Execute(u"create table CUSTOMER (ID integer not null primary key, NAME varchar(40))");
        db.Execute(
            u"create table ORDERS (ORDERNO integer not null primary key, CUSTID integer references "
            u"CUSTOMER(ID), "
            u"TEXT varchar(20))");
        db.Execute(u"create view ORDERVIEW as select ORDERNO, TEXT from ORDERS");
        db.Execute(u"insert into CUSTOMER values (1, 'Smith')");
        db.BeginTrans();
        for (int i = 1; i <= orders; ++i)
            db.Execute(u"insert into ORDERS values (" + orvcom::FromUtf8(std::to_string(i)) +
                       u", 1, 'order " + orvcom::FromUtf8(std::to_string(i)) + u"')");
        db.CommitTrans();
    }
    ~SqliteShop() { RemoveSqliteFile(file_); }
    SqliteShop(const SqliteShop&) = delete;
    SqliteShop& operator=(const SqliteShop&) = delete;

    std::u16string ConnectionString() const { return u"Driver=SQLite3;Database=" + orvcom::FromUtf8(file_); }
    // The database adapter's text form of its connect properties.
    std::u16string ConnectString() const {
        return u"/Provider:Other /ConnectionString:" + ConnectionString();
    }
    // What the sqlite3 program prints for one statement on the file, without its last line end.
    std::string Sqlite3(const std::string& sql) const;
    int64_t Count(std::u16string_view table) const {
        orvado::Connection db;
        db.Open(ConnectionString());
        return db.Execute(u"select count(*) from " + std::u16string(table))[0].GetValue().AsInt();
    }

private:
    std::string file_;
};

// What the sqlite3 program prints for one statement on a file.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
    std::string program = "sqlite3";
    for (const char* folder : {"/bin", "/usr/local/bin", "/usr/bin"}) {
        if (std::filesystem::exists(std::filesystem::path(folder) / "sqlite3"))
            program = (std::filesystem::path(folder) / "sqlite3").string();
    }
    const orvtest::ChildResult run = orvtest::RunChild(program, {file, sql});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

inline std::string SqliteShop::Sqlite3(const std::string& sql) const {
    std::string out = comtest::Sqlite3(file_, sql);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The database adapter's object, from a new adapter manager.
inline ComPtr<IORVAdapter> OleDBAdapter() {
    ComPtr<IAdapterManager> manager;
    EXPECT_EQ(CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                               manager.PutVoid()),
              S_OK);
    ComPtr<IORVAdapter> adapter;
    if (manager) {
        EXPECT_EQ(manager->GetAdapter(Variant::Str(u"OLEDB"), adapter.Put()), S_OK);
    }
    return adapter;
}

// A connection object of the database adapter, open on the shop's file.
inline ComPtr<IORVConnection> OpenSqlite(const SqliteShop& shop) {
    ComPtr<IORVConnection> made;
    EXPECT_EQ(OleDBAdapter()->NewConnection(made.Put()), S_OK);
    if (made) {
        EXPECT_EQ(made->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    }
    return made;
}

}  // namespace comtest
