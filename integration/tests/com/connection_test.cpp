// Connection objects on SQLite through the database adapter, as the manager and scripts use them
// (adapter manager, "OLEDB", NewConnection), and over connections the host opened itself.
#include "ComTestModel.h"
#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"

namespace {

using namespace comtest;

// In these codes too the low word is the error number: 0x0BCA is 3018, 0x0C00 is 3072 and 0x0BD8
// is 3032.
constexpr HRESULT kNotOpen = static_cast<HRESULT>(0xA0400BCAu);      // 3018
constexpr HRESULT kAlreadyOpen = static_cast<HRESULT>(0xA0400C00u);  // 3072
constexpr HRESULT kGone = static_cast<HRESULT>(0xA0400BD8u);         // 3032

// Holds one adapter from both sides: the COM object that clients use and the native adapter behind
// it, through which the tests check what the COM calls really did.
class Connections : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        adapter = OleDBAdapter();
        ASSERT_TRUE(adapter);
        native = ORVAdapter::gGetInstance(u"OLEDB");
        ASSERT_NE(native, nullptr);
        // The counter is global to the adapters, so tests compare with this starting value and not
        // with zero.
        openBefore = ORVAdapter::gGetNbConnection();
    }
    void TearDown() override {
        // The test body's own pointers are already released here, so a count above the starting
        // value means that some connection outlived its last user.
        EXPECT_EQ(ORVAdapter::gGetNbConnection(), openBefore) << "a connection was left open";
        ORVAdapter::gGetError(true);
    }
    // Asserts that return cannot be used in a function with a result, so a failure is recorded and
    // a null pointer comes back for the caller to check.
    ComPtr<IORVConnection2> NewConnection() {
        ComPtr<IORVConnection> made;
        EXPECT_EQ(adapter->NewConnection(made.Put()), S_OK);
        ComPtr<IORVConnection2> connection;
        if (made) {
            EXPECT_EQ(made.As(connection), S_OK);
        }
        return connection;
    }
    // Asks the connection for its Properties anew on each call, so it shows the present state. A
    // property object that a test keeps shows whether an older one follows later changes.
    static ComPtr<IORVProperty> Property(IORVConnection* connection, const char16_t* name) {
        ComPtr<IORVProperties> properties;
        EXPECT_EQ(connection->get_Properties(properties.Put()), S_OK);
        ComPtr<IORVProperty> property;
        EXPECT_EQ(properties->get_Item(Variant::Str(name), property.Put()), S_OK) << orvcom::ToUtf8(name);
        return property;
    }
    static int32_t AttributesOf(IORVProperty* property) {
        int32_t attributes = -1;
        EXPECT_EQ(property->get_Attributes(&attributes), S_OK);
        return attributes;
    }
    static std::u16string ValueOf(IORVProperty* property) {
        Variant value;
        EXPECT_EQ(property->get_Value(&value), S_OK);
        return Text(value);
    }
    static bool Active(IORVConnection* connection) {
        VARIANT_BOOL active = VARIANT_TRUE;
        EXPECT_EQ(connection->get_Active(&active), S_OK);
        // VARIANT_TRUE is -1, not 1, so the flag is compared with VARIANT_FALSE and not with a C++
        // true.
        return active != VARIANT_FALSE;
    }

    ComPtr<IORVAdapter> adapter;
    ORVAdapter* native = nullptr;
    size_t openBefore = 0;
};

TEST_F(Connections, BeforeOpenThePropertiesAreThisObjectsCopyOfTheAdaptersDefaults) {
    ComPtr<IORVConnection2> connection = NewConnection();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(Active(connection.Get()));
    ComPtr<IDispatch> parent;
    ASSERT_EQ(connection->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), adapter.Get()));

    // Every connect property of the adapter, in its order, with its attributes and caption.
    const ORVPropertyCollection& defaults = native->vGetConnectProperties();
    ComPtr<IORVProperties> properties;
    ASSERT_EQ(connection->get_Properties(properties.Put()), S_OK);
    int32_t count = 0;
    ASSERT_EQ(properties->get_Count(&count), S_OK);
    ASSERT_EQ(static_cast<size_t>(count), defaults.size());
    // The COM collection counts from one and the native one from zero: item 1 must match
    // defaults[0].
    for (int32_t i = 1; i <= count; ++i) {
        const ORVProperty& expected = defaults[static_cast<size_t>(i - 1)];
        SCOPED_TRACE(expected.Name().AsUTF8());
        ComPtr<IORVProperty> property;
        ASSERT_EQ(properties->get_Item(Variant::I4(i), property.Put()), S_OK);
        Bstr name;
        ASSERT_EQ(property->get_Name(name.Put()), S_OK);
        EXPECT_EQ(name.View(), std::u16string_view(expected.Name().c_str(), expected.Name().Length()));
        // The COM attributes show only the low byte of the native type, so the higher bits are
        // masked off before comparing.
        EXPECT_EQ(AttributesOf(property.Get()), static_cast<int32_t>(expected.GetType() & 0xFF));
    }

    // Provider is Dynamic: setting it has the adapter switch the Read and Write bits of the others.
    ComPtr<IORVProperty> connectionString = Property(connection.Get(), u"ConnectionString");
    EXPECT_EQ(AttributesOf(connectionString.Get()) & cReadWrite, 0);
    ASSERT_EQ(Property(connection.Get(), u"Provider")->put_Value(Variant::Str(u"Other")), S_OK);
    // The property object was taken before Provider changed, so it has to read its attributes
    // afresh. With Provider set to Other, ConnectionString gains both bits and Server has neither.
    EXPECT_EQ(AttributesOf(connectionString.Get()) & cReadWrite, cReadWrite);
    EXPECT_EQ(AttributesOf(Property(connection.Get(), u"Server").Get()) & cReadWrite, 0);

    // Only this object's defaults changed: a second one lists the adapter's.
    ComPtr<IORVConnection2> second = NewConnection();
    EXPECT_EQ(ValueOf(Property(second.Get(), u"Provider").Get()), u"");
    EXPECT_EQ(AttributesOf(Property(second.Get(), u"ConnectionString").Get()) & cReadWrite, 0);
    // The native adapter's own property must be untouched as well, or one client's choice would
    // leak into each connection made later.
    EXPECT_EQ(native->vGetConnectProperty(u"Provider").Value().AsString(), KXString(u""));
}

TEST_F(Connections, OpenWithTheDefaultsThenCloseGivesBackWhatTheConnectionHad) {
    SqliteShop shop;
    ComPtr<IORVConnection2> connection = NewConnection();
    // Provider has to come first: until it is set, ConnectionString is neither readable nor
    // writable.
    ASSERT_EQ(Property(connection.Get(), u"Provider")->put_Value(Variant::Str(u"Other")), S_OK);
    // Taken before Open, it reads the live property after.
    ComPtr<IORVProperty> connectionString = Property(connection.Get(), u"ConnectionString");
    ASSERT_EQ(connectionString->put_Value(Variant::Str(shop.ConnectionString())), S_OK);

    // An empty connect string adds no options, so Open works from the defaults set above. The null
    // passed further down, after Close, does the same.
    ASSERT_EQ(connection->Open(Bstr(u"").Get()), S_OK);
    EXPECT_TRUE(Active(connection.Get()));
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), openBefore + 1);
    EXPECT_EQ(ValueOf(connectionString.Get()), shop.ConnectionString());
    ASSERT_EQ(connectionString->put_Value(Variant::Str(u"changed")), S_OK);
    std::vector<ORVConnection*> open;
    native->GetConnectionList(open);
    // The list comes from the native adapter and must hold just the connection opened here, which
    // makes open[0] the one behind the COM object.
    ASSERT_EQ(open.size(), 1u);
    // Proves that a write through the property object taken before Open reached the live
    // connection and not the defaults it was first taken from.
    EXPECT_EQ(open[0]->GetConnectionProperty(u"ConnectionString").Value().AsString(), KXString(u"changed"));
    // The real string is put back because Close makes the connection's values the new defaults,
    // and the second Open at the end relies on them.
    ASSERT_EQ(connectionString->put_Value(Variant::Str(shop.ConnectionString())), S_OK);

    (void)TakeErrorInfo();
    // A second Open is refused and must leave the running connection as it is, so the object is
    // still active afterwards.
    EXPECT_EQ(connection->Open(nullptr), kAlreadyOpen);
    EXPECT_EQ(TakeErrorInfo().source, u"Connection object");
    EXPECT_TRUE(Active(connection.Get()));
    Bstr schema;
    EXPECT_EQ(connection->get_SchemaType(schema.Put()), S_OK);
    // This comparison has to come before Close: open[0] is a plain pointer that keeps nothing
    // alive.
    EXPECT_EQ(schema.View(),
              std::u16string_view(open[0]->GetSchemaType().c_str(), open[0]->GetSchemaType().Length()));

    ASSERT_EQ(connection->Close(), S_OK);
    EXPECT_FALSE(Active(connection.Get()));
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), openBefore);
    ComPtr<IORVClasses> classes;
    EXPECT_EQ(connection->get_Classes(classes.Put()), kNotOpen);
    EXPECT_EQ(connection->get_SchemaType(schema.Put()), kNotOpen);
    // Closing twice is an error, not a silent success.
    EXPECT_EQ(connection->Close(), kNotOpen);
    ComPtr<IORVStatus> status;
    // Unlike Classes and SchemaType, Status still answers on a closed connection, with an empty
    // collection.
    ASSERT_EQ(connection->get_Status(status.Put()), S_OK);
    int32_t statuses = -1;
    ASSERT_EQ(status->get_Count(&statuses), S_OK);
    EXPECT_EQ(statuses, 0);
    // The defaults are now what the connection had: its values, readable and writable.
    ComPtr<IORVProperty> after = Property(connection.Get(), u"ConnectionString");
    EXPECT_EQ(ValueOf(after.Get()), shop.ConnectionString());
    // Equality, not a bit test: after Close the property carries the read and write bits and no
    // others.
    EXPECT_EQ(AttributesOf(after.Get()), cReadWrite);
    EXPECT_EQ(ValueOf(Property(connection.Get(), u"Provider").Get()), u"Other");
    // And open it again.
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    ASSERT_EQ(connection->Close(), S_OK);
}

TEST_F(Connections, AnOpenTheAdapterRefusesLeavesTheObjectAsItWas) {
    ComPtr<IORVConnection2> connection = NewConnection();
    (void)TakeErrorInfo();
    // The database path lies in a directory that does not exist, and SQLite creates a missing file
    // but not a missing directory, so the adapter cannot open it.
    const HRESULT hr = connection->Open(
        Bstr(u"/Provider:Other /ConnectionString:Driver=SQLite3;Database=/nonexistent-orv/x/y.db").Get());
    // Only the high word is checked, since the error number depends on what the driver reports.
    // Any code of this family passes: 0xA0400BCA, for one, masks to 0xA0400000.
    EXPECT_EQ(static_cast<uint32_t>(hr) & 0xFFFF0000u, 0xA0400000u) << std::hex << hr;
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"Connection object");
    EXPECT_EQ(info.iid, IORVConnection2::iid);
    EXPECT_FALSE(info.description.empty());
    EXPECT_FALSE(Active(connection.Get()));
    // The refused string named Other as its provider, and none of that may remain in the object's
    // defaults.
    EXPECT_EQ(ValueOf(Property(connection.Get(), u"Provider").Get()), u"");
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), openBefore);
}

TEST_F(Connections, WhatTheObjectOpenedGoesWithItAndWhatTheHostOpenedStays) {
    SqliteShop shop;
    {
        ComPtr<IORVConnection2> connection = NewConnection();
        // There is no Close in this block on purpose: releasing the last pointer at its end must
        // close the connection, which the count after it confirms.
        ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
        EXPECT_EQ(ORVAdapter::gGetNbConnection(), openBefore + 1);
    }
    EXPECT_EQ(ORVAdapter::gGetNbConnection(), openBefore);

    // This connection is opened through the native adapter, so the host owns it and the COM object
    // made below only wraps it.
    ORVConnection* hosts = native->Open(u"HostsOwn", KXString(shop.ConnectString()));
    ASSERT_NE(hosts, nullptr);
    {
        ComPtr<IORVConnection> wrapped;
        CORVCOMConnection::Factory::Object* object = nullptr;
        // The adapter argument is null because the object finds it through the connection, as the
        // GetAdapter check shows.
        ASSERT_EQ(
            CORVCOMConnection::Factory::CreateInstance({nullptr, hosts, nullptr, 0}, wrapped.Put(), &object),
            S_OK);
        EXPECT_EQ(object->GetCurrentConnection().GetPtr(), hosts);
        EXPECT_EQ(object->GetAdapter().GetPtr(), native);
        EXPECT_TRUE(Active(wrapped.Get()));
        ComPtr<IORVClasses> classes;
        // Builds the classes collection too, so that letting go of the wrapper also lets go of
        // objects that hang from it.
        ASSERT_EQ(wrapped->get_Classes(classes.Put()), S_OK);
    }
    // The adapter must still know the connection by its name and at the same address after the
    // wrapper is gone.
    EXPECT_EQ(native->GetConnectionP(u"HostsOwn"), hosts);
    // Nobody else closes the host's connection; left open, it would fail the count in TearDown.
    EXPECT_TRUE(hosts->Close().IsOk());
}

TEST_F(Connections, APropertiesCollectionLetGoByOpenKeepsItsConnection) {
    SqliteShop shop;
    ComPtr<IORVConnection2> connection = NewConnection();
    ComPtr<IORVProperties> before;
    ASSERT_EQ(connection->get_Properties(before.Put()), S_OK);
    ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    ComPtr<IORVProperties> after;
    ASSERT_EQ(connection->get_Properties(after.Put()), S_OK);
    // Open replaces the collection. Both are held at this point, so different addresses really do
    // mean different objects.
    EXPECT_NE(before.Get(), after.Get());
    ASSERT_EQ(connection->Close(), S_OK);
    // Releases the newer collection first, so that it cannot be what keeps the connection object
    // alive in the checks below.
    after.Reset();
    // Kept as a plain pointer to compare with, because another counted reference would hide
    // whether the old collection holds the connection.
    IORVConnection2* const held = connection.Get();
    connection.Reset();  // the old collection still holds it
    ComPtr<IDispatch> parent;
    ASSERT_EQ(before->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), held));
    ComPtr<IORVProperty> provider;
    ASSERT_EQ(before->get_Item(Variant::Str(u"Provider"), provider.Put()), S_OK);
    // The collection was taken when Provider was still unset, yet it now shows Other: it reads the
    // object's current defaults, which Close filled from the connection.
    EXPECT_EQ(ValueOf(provider.Get()), u"Other");  // what the closed connection had
}

// A classes collection and a class object kept across Close answer as the closed connection does,
// never over the classes Close let go; their parents stay alive.
TEST_F(Connections, AClassesCollectionKeptAcrossCloseAnswersThatItIsClosed) {
    SqliteShop shop;
    ComPtr<IORVConnection2> connection = NewConnection();
    ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    ComPtr<IORVClasses> classes;
    ASSERT_EQ(connection->get_Classes(classes.Put()), S_OK);
    ComPtr<IORVClass> held;
    // A class object is kept along with its collection, since each must find out for itself that
    // the connection has closed.
    ASSERT_EQ(classes->get_Item(Variant::Str(u"ORDERS"), held.Put()), S_OK);
    ASSERT_EQ(connection->Close(), S_OK);

    // Valid positions and valid names are used on purpose: the closed state must be reported
    // before any lookup, so the answer is kNotOpen and not an out-of-range error.
    for (Variant index : {Variant::I4(1), Variant::I4(2), Variant::Str(u"ORDERS"), Variant::Str(u"CUSTOMER")}) {
        ComPtr<IORVClass> item;
        (void)TakeErrorInfo();
        EXPECT_EQ(classes->get_Item(index, item.Put()), kNotOpen) << orvcom::ToUtf8(Text(index));
        EXPECT_FALSE(item);
        // The error names the collection that was called, not the connection whose state caused
        // it.
        EXPECT_EQ(TakeErrorInfo().source, u"StaticCollection object");
    }
    int32_t count = -1;
    EXPECT_EQ(classes->get_Count(&count), kNotOpen);
    // The count is set to zero even though the call fails, so a client that ignores the result
    // does not loop over stale positions.
    EXPECT_EQ(count, 0);
    ComPtr<IUnknown> enumerator;
    EXPECT_EQ(classes->get__NewEnum(enumerator.Put()), kNotOpen);
    Bstr name;
    EXPECT_EQ(held->get_Name(name.Put()), kNotOpen);
    int32_t rows = -1;
    // Counting, iterating and searching would need the native class that Close let go, so each has
    // to stop before reaching it.
    EXPECT_EQ(held->GetCount(Bstr(u"").Get(), &rows), kNotOpen);
    ComPtr<IORVIterator> iterator;
    EXPECT_EQ(held->GetObjects(Bstr(u"").Get(), Bstr(u"").Get(), 0, iterator.Put()), kNotOpen);
    EXPECT_FALSE(iterator);
    ComPtr<IDispatch> found;
    EXPECT_EQ(held->FindObject(Variant::Str(u"ORDERNO = 1"), found.Put()), kNotOpen);
    ComPtr<IORVAttributes> attributes;
    EXPECT_EQ(held->get_Attributes(attributes.Put()), kNotOpen);

    // Let go of the connection and the collection: each parent is still there for what a client holds.
    IORVConnection2* const opened = connection.Get();
    // Plain pointers again, used only for comparison: from here on the class object alone must
    // keep its collection alive, and the collection its connection.
    IORVClasses* const listing = classes.Get();
    connection.Reset();
    classes.Reset();
    ComPtr<IDispatch> parent;
    ASSERT_EQ(held->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), listing));
    ComPtr<IORVClasses> again;
    ASSERT_EQ(parent.As(again), S_OK);
    ComPtr<IDispatch> grandparent;
    ASSERT_EQ(again->get_Parent(grandparent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(grandparent.Get(), opened));
    VARIANT_BOOL active = VARIANT_TRUE;
    ComPtr<IORVConnection> closed;
    ASSERT_EQ(grandparent.As(closed), S_OK);
    ASSERT_EQ(closed->get_Active(&active), S_OK);
    // The connection reached through two parents is a working object that still knows it is
    // closed.
    EXPECT_EQ(active, VARIANT_FALSE);
}

// A collection of the connection's first Open, kept across a second Open, reaches none of its classes.
TEST_F(Connections, AClassesCollectionOfAnEarlierOpenStaysClosed) {
    SqliteShop shop;
    ComPtr<IORVConnection2> connection = NewConnection();
    ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    ComPtr<IORVClasses> first;
    ASSERT_EQ(connection->get_Classes(first.Put()), S_OK);
    ASSERT_EQ(connection->Close(), S_OK);
    // The same connection object is open again here, so asking whether it is open is not enough:
    // the old collection must know that its own opening has ended.
    ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    ComPtr<IORVClass> item;
    EXPECT_EQ(first->get_Item(Variant::I4(1), item.Put()), kNotOpen);
    ComPtr<IORVClasses> second;
    ASSERT_EQ(connection->get_Classes(second.Put()), S_OK);
    // The first collection is still held, so its address cannot have been used again and the
    // comparison is sound.
    EXPECT_NE(first.Get(), second.Get());
    ASSERT_EQ(second->get_Item(Variant::I4(1), item.Put()), S_OK);
    int32_t rows = -1;
    ASSERT_EQ(ComPtr<IORVClass>(ClassOf(connection.Get(), u"ORDERS"))->GetCount(Bstr(u"").Get(), &rows), S_OK);
    // The second opening must reach real data, not just list names: the shop has three orders.
    EXPECT_EQ(rows, 3);
    item.Reset();
    ASSERT_EQ(connection->Close(), S_OK);
}

TEST_F(Connections, ConnectionPropertiesOfAnOpenConnection) {
    SqliteShop shop;
    ComPtr<IORVConnection2> connection = NewConnection();
    // Connection properties belong to a live connection, so before Open even a well-formed call is
    // refused.
    EXPECT_EQ(connection->SetConnectionProperty(Bstr(u"Extra").Get(), Variant::I4(5)), kNotOpen);
    ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    ComPtr<IORVProperties> properties;
    ASSERT_EQ(connection->get_Properties(properties.Put()), S_OK);
    int32_t before = 0;
    ASSERT_EQ(properties->get_Count(&before), S_OK);
    ASSERT_EQ(connection->SetConnectionProperty(Bstr(u"Extra").Get(), Variant::I4(5)), S_OK);
    // Property fetches a new collection, and that one lists Extra; the collection taken before the
    // call does not.
    ComPtr<IORVProperty> extra = Property(connection.Get(), u"Extra");
    Variant value;
    ASSERT_EQ(extra->get_Value(&value), S_OK);
    // The value comes back with the type it was given, a four-byte integer, and not as text.
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 5);
    Variant wide;
    // Only the type tag is set, as the type alone decides: an eight-byte integer is not accepted
    // as a property value.
    wide.vt = VT_I8;
    EXPECT_EQ(connection->SetConnectionProperty(Bstr(u"Extra").Get(), wide), DISP_E_BADVARTYPE);
    // The collection held before lists what it listed.
    int32_t still = 0;
    ASSERT_EQ(properties->get_Count(&still), S_OK);
    EXPECT_EQ(still, before);
    ASSERT_EQ(connection->Close(), S_OK);
}

TEST_F(Connections, ADefaultThatVanishedCannotBeSet) {
    ComPtr<IORVConnection> connection;
    CORVCOMConnection::Factory::Object* object = nullptr;
    // Made through the factory and not through NewConnection, because the test needs the
    // implementation object to replace the defaults behind the client's back.
    ASSERT_EQ(
        CORVCOMConnection::Factory::CreateInstance({native, nullptr, nullptr, 0}, connection.Put(), &object),
        S_OK);
    ComPtr<IORVProperty> user = Property(connection.Get(), u"User");
    ORVPropertyCollection without;
    without.Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    // The property object for User was taken from the earlier defaults, and the new set has no
    // property of that name.
    object->SetDefaultProperties(without);
    (void)TakeErrorInfo();
    EXPECT_EQ(user->put_Value(Variant::Str(u"smith")), kGone);
    EXPECT_EQ(TakeErrorInfo().source, u"Property object");
    // The failed write must not bring User back: the set keeps its single Provider entry with its
    // value.
    ASSERT_EQ(object->GetDefaultPropertiesSP()->size(), 1u);
    EXPECT_EQ(object->GetDefaultPropertiesSP()->Find(u"Provider")->Value().AsString(), KXString(u"Other"));
    EXPECT_EQ(object->GetDefaultPropertiesSP()->Find(u"User"), nullptr);
}

TEST_F(Connections, AScriptOpensAConnectionAndWalksItsClasses) {
    SqliteShop shop;
    ComPtr<IDispatch> adapterObject(adapter.Get());
    Script script;
    script.AddObject(u"adapter", adapterObject.Get());
    // Repeats the earlier steps as late-bound calls through IDispatch, in the same order: Provider
    // before ConnectionString, then Open with its argument left out.
    ASSERT_TRUE(
        script.Run(u"Set c = adapter.NewConnection\n"
                   u"c.Properties(\"Provider\").Value = \"Other\"\n"
                   u"c.Properties(\"ConnectionString\").Value = \"" +
                   shop.ConnectionString() +
                   u"\"\n"
                   u"c.Open\n"
                   u"names = \"\"\n"
                   u"For Each k In c.Classes: names = names & k.Name & \" \": Next\n"));
    // The loop adds a space after each name, hence the one at the end. The view is listed as a
    // class beside the two tables.
    EXPECT_EQ(Text(script.Eval(u"names")), u"CUSTOMER ORDERS ORDERVIEW ");
    // Shows that names ignore case from a script as well, and that the filter argument of GetCount
    // may be omitted.
    EXPECT_EQ(script.Eval(u"c.Classes(\"orders\").GetCount()").lVal, 3);
    // The script closes and drops its connection itself, so the count in TearDown does not depend
    // on when the script engine goes away.
    ASSERT_TRUE(script.Run(u"c.Close\nSet c = Nothing\n"));
}

}  // namespace
