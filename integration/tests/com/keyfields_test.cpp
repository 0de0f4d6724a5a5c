// KeyFields objects: values by position and by name, changing the key, snapshots and the creating
// key over the in-memory adapter; finding, making and deleting objects by them on SQLite.
#include "ComTestModel.h"

namespace {

using namespace comtest;

// The low word is the message number, 0xC09 = 12 * 256 + 9 = 3081, and the high word 0xA040 sets
// the failure bit and facility 0x040. The cast is needed because the unsigned literal does not fit
// a signed HRESULT.
constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);  // 3081
constexpr HRESULT kBadKey = static_cast<HRESULT>(0xA0400BD0u);      // 3024
constexpr HRESULT kNoValue = static_cast<HRESULT>(0xA0400C32u);     // 3122

// The key of that name of a class object.
ComPtr<IORVKey> KeyOf(IORVClass* owner, const Variant& index) {
    // EXPECT is used since ASSERT needs a function that returns void. After a failure the key
    // comes back empty, and passing it to FieldsOf() would then dereference null.
    ComPtr<IORVKeys> keys;
    EXPECT_EQ(owner->get_Keys(keys.Put()), S_OK);
    ComPtr<IORVKey> key;
    if (keys) {
        EXPECT_EQ(keys->get_Item(index, key.Put()), S_OK);
    }
    return key;
}

// The key must not be null. A new KeyFields object is asked for on each call, so values put into
// one result are not expected in the next.
ComPtr<IORVKeyFields> FieldsOf(IORVKey* key) {
    ComPtr<IORVKeyFields> fields;
    EXPECT_EQ(key->CreateKeyFields(fields.Put()), S_OK);
    return fields;
}

int32_t CountOf(IORVKeyFields* fields) {
    // Starts at -1, so a call that writes nothing cannot pass for an empty key.
    int32_t count = -1;
    EXPECT_EQ(fields->get_Count(&count), S_OK);
    return count;
}

// Every test starts with the unfilled KeyFields of Customer's primary key. SetUp builds them as a
// chain in which each step needs the one before: connection, class objects, key, fields.
// Customer's key has two fields, Company and Code, while Order's has one, Number, so a change of
// key shows in the count.
class MemKeyFields : public MemShop {
protected:
    void SetUp() override {
        MemShop::SetUp();
        connection = Wrap();
        customers = ClassObject(connection.Get(), u"Customer");
        orders = ClassObject(connection.Get(), u"Order");
        customerKey = KeyOf(customers.Get(), Variant::Str(u"PK"));
        fields = FieldsOf(customerKey.Get());
    }
    // Checks the result code and hands back whatever the call left in the value. For an expected
    // failure the callers ignore the returned Variant.
    Variant Value(const VARIANT& index, HRESULT expected = S_OK) {
        Variant value;
        EXPECT_EQ(fields->get_Value(index, &value), expected);
        return value;
    }

    ComPtr<IORVConnection2> connection;
    ComPtr<IORVClass2> customers;
    ComPtr<IORVClass2> orders;
    ComPtr<IORVKey> customerKey;
    ComPtr<IORVKeyFields> fields;
};

// Position 1 is Company and position 2 is Code. A value put under one way of naming a field is
// read back under the other: 10 goes in as "COMPANY" and comes out as "company" and as position 1.
// Fields that were never set read as VT_EMPTY, which is not an error.
TEST_F(MemKeyFields, ValuesAreReachedByPositionOrByNameInAnyCase) {
    EXPECT_EQ(CountOf(fields.Get()), 2);
    EXPECT_EQ(Value(Variant::I4(1)).vt, VT_EMPTY);
    EXPECT_EQ(Value(Variant::Str(u"Code")).vt, VT_EMPTY);
    ASSERT_EQ(fields->put_Value(Variant::Str(u"COMPANY"), Variant::I4(10)), S_OK);
    ASSERT_EQ(fields->put_Value(Variant::I2(2), Variant::Str(u"AB")), S_OK);
    EXPECT_EQ(Value(Variant::Str(u"company")).lVal, 10);
    EXPECT_EQ(Value(Variant::I4(1)).lVal, 10);
    EXPECT_EQ(Text(Value(Variant::Str(u"CODE"))), u"AB");

    (void)TakeErrorInfo();
    // With two fields the valid positions are 1 and 2, so 0 and 3 fall just outside either end.
    // Pending error information is taken first, so that the source read next can come only from
    // this call.
    Value(Variant::I4(0), kOutOfRange);
    EXPECT_EQ(TakeErrorInfo().source, u"KeyFields object");
    Value(Variant::I4(3), kOutOfRange);
    Value(Variant::Str(u"Name"), kOutOfRange);
    // These indexes fail for their type, not their range, hence E_INVALIDARG instead of 3081. Even
    // the whole number 1.0 is refused when it arrives as a double.
    for (const Variant& index : {Variant::R8(1.5), Variant::R8(1.0), Variant(), Variant::Dispatch(fields.Get())})
        Value(index, E_INVALIDARG);
    // Writing checks the position as reading does, so a third value cannot be added to a key of
    // two fields.
    EXPECT_EQ(fields->put_Value(Variant::I4(3), Variant::I4(1)), kOutOfRange);
    EXPECT_EQ(fields->get_Value(Variant::I4(1), nullptr), E_POINTER);
    // The object sets error information, as the source read above shows, yet does not offer
    // ISupportErrorInfo. Clients cannot discover the error text by asking for that interface.
    ComPtr<ISupportErrorInfo> none;
    EXPECT_EQ(fields.As(none), E_NOINTERFACE);
}

TEST_F(MemKeyFields, AnotherKeyEmptiesTheValuesAndTheCreatorStaysTheParent) {
    ASSERT_EQ(fields->put_Value(Variant::I4(1), Variant::I4(10)), S_OK);
    // The enumerator is taken between writing 10 and writing 11. Finding 10 in it at the end
    // therefore proves a snapshot, since an enumerator reading the live object would give 11.
    ComPtr<IUnknown> before;
    ASSERT_EQ(fields->get__NewEnum(before.Put()), S_OK);
    ASSERT_EQ(fields->put_Value(Variant::I4(1), Variant::I4(11)), S_OK);

    // Nothing changes nothing.
    EXPECT_EQ(fields->put_Key(nullptr), E_INVALIDARG);
    EXPECT_EQ(CountOf(fields.Get()), 2);
    EXPECT_EQ(Value(Variant::I4(1)).lVal, 11);

    // Order's key is also called PK, so identity is compared through SameObject() and not by name.
    const ComPtr<IORVKey> orderKey = KeyOf(orders.Get(), Variant::Str(u"PK"));
    ASSERT_EQ(fields->put_Key(orderKey.Get()), S_OK);
    EXPECT_EQ(CountOf(fields.Get()), 1);
    // The new key has a field at position 1 as well, but the 11 stored there must not carry over
    // to it.
    EXPECT_EQ(Value(Variant::Str(u"Number")).vt, VT_EMPTY);
    ComPtr<IORVKey> key;
    ASSERT_EQ(fields->get_Key(key.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(key.Get(), orderKey.Get()));
    ComPtr<IDispatch> parent;
    ASSERT_EQ(fields->get_Parent(parent.Put()), S_OK);
    // Key and Parent part ways here: Key follows put_Key(), while Parent stays the key whose
    // CreateKeyFields() made the object.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customerKey.Get()));

    // The enumerator taken before keeps what the values were then.
    ComPtr<IEnumVARIANT> walk;
    ASSERT_EQ(before.As(walk), S_OK);
    Variant values[3];
    uint32_t fetched = 0;
    // Three elements are asked for and two exist, so Next() returns S_FALSE with fetched = 2. That
    // is the enumerator's normal way to say it ran out, not a failure.
    EXPECT_EQ(walk->Next(3, values, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(values[0].lVal, 10);
    // Code was never set, and the snapshot still has a slot for it, so positions in the walk match
    // positions in the key.
    EXPECT_EQ(values[1].vt, VT_EMPTY);
}

// The same rules through late binding: kf(...) relies on Value being the default member, and For
// Each on the enumerator. The loop appends ";" after each value, giving "10;AB;" in key order.
TEST_F(MemKeyFields, AScriptFillsThemAndSetsTheirKey) {
    Script script;
    script.AddObject(u"connection", connection.Get());
    ASSERT_TRUE(script.Run(u"Set customers = connection.Classes(\"Customer\")\n"
                           u"Set kf = customers.Keys(\"PK\").CreateKeyFields()\n"
                           u"kf(\"Company\") = 10\n"
                           u"kf(2) = \"AB\"\n"
                           u"For Each v In kf: text = text & v & \";\": Next\n"
                           u"before = kf.Count\n"
                           u"Set kf.Key = connection.Classes(\"Order\").Keys(\"PK\")\n"
                           u"after = kf.Count\n"
                           u"parent = kf.Parent.Name\n"));
    EXPECT_EQ(Text(script.Eval(u"text")), u"10;AB;");
    EXPECT_EQ(script.Eval(u"before").lVal, 2);
    EXPECT_EQ(script.Eval(u"after").lVal, 1);
    EXPECT_EQ(Text(script.Eval(u"parent")), u"PK");
    // TypeName(kf(1)) is "Empty" because setting the Order key dropped the 10, and "PK" in front
    // of it is the name of the new key.
    EXPECT_EQ(Text(script.Eval(u"kf.Key.Name & TypeName(kf(1))")), u"PKEmpty");
}

// ---- On SQLite -----------------------------------------------------------------------------------

class SqliteKeyFields : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        connection = OpenSqlite(shop);
        ASSERT_TRUE(orders = ClassOf(connection.Get(), u"ORDERS"));
        // The primary key comes first, the foreign keys after the keys.
        ComPtr<IORVKeys> keys;
        // The tests reach the keys by position, so SetUp stops at once if there are not exactly
        // two or if the second is not a foreign key. Otherwise later failures would point at the
        // wrong cause.
        ASSERT_EQ(orders->get_Keys(keys.Put()), S_OK);
        int32_t count = 0;
        ASSERT_EQ(keys->get_Count(&count), S_OK);
        ASSERT_EQ(count, 2);
        ASSERT_EQ(keys->get_Item(Variant::I4(1), primary.Put()), S_OK);
        ASSERT_EQ(keys->get_Item(Variant::I4(2), foreign.Put()), S_OK);
        VARIANT_BOOL isForeign = VARIANT_FALSE;
        ASSERT_EQ(foreign->get_Foreign(&isForeign), S_OK);
        ASSERT_EQ(isForeign, VARIANT_TRUE);
    }
    // Packs a primary key value as the VT_DISPATCH argument that FindObject(), NewObject() and
    // DeleteObject() take. The lower-case "orderno" depends on field names matching in any case.
    Variant Number(int32_t number) {
        ComPtr<IORVKeyFields> fields = FieldsOf(primary.Get());
        EXPECT_EQ(fields->put_Value(Variant::Str(u"orderno"), Variant::I4(number)), S_OK);
        return Variant::Dispatch(fields.Get());
    }

    // Declared first and so destroyed last: members go in reverse order, and the COM objects below
    // are released before the shop whose connection they use.
    SqliteShop shop{5};
    ComPtr<IORVConnection> connection;
    ComPtr<IORVClass> orders;
    ComPtr<IORVKey> primary;
    ComPtr<IORVKey> foreign;
};

// The steps share one database and their order matters. Five orders become six when 30 is saved
// and five again when 1 is deleted, and the refused calls at the end must leave that number alone.
TEST_F(SqliteKeyFields, ObjectsAreFoundMadeAndDeletedByKey) {
    ComPtr<IDispatch> found;
    ASSERT_EQ(orders->FindObject(Number(2), found.Put()), S_OK);
    EXPECT_EQ(Text(Invoked(found.Get(), u"TEXT", kRead).result), u"order 2");

    // A new object for an object that the key finds (the copy between objects of one class takes
    // only what its match replicates: nothing here); none for a key that finds nothing.
    ComPtr<IDispatch> copy;
    ASSERT_EQ(orders->NewObject(Number(3), VARIANT_FALSE, copy.Put()), S_OK);
    // The new object needs its own number before saving, as 3 belongs to the order it was made
    // from.
    ASSERT_EQ(Invoked(copy.Get(), u"ORDERNO", DISPATCH_PROPERTYPUT, {Variant::I4(30)}).hr, S_OK);
    ASSERT_EQ(Invoked(copy.Get(), u"TEXT", DISPATCH_PROPERTYPUT, {Variant::Str(u"thirty")}).hr, S_OK);
    ASSERT_EQ(Invoked(copy.Get(), u"SaveObject", DISPATCH_METHOD).hr, S_OK);
    // The argument is a table name with a condition behind it, so one call checks that the row
    // exists and holds both values.
    EXPECT_EQ(shop.Count(u"ORDERS where ORDERNO = 30 and TEXT = 'thirty'"), 1);
    // 0xC0D is 3085. It differs from the 3024 below: this key is well formed and merely finds no
    // order.
    EXPECT_EQ(orders->NewObject(Number(999), VARIANT_FALSE, copy.Put()), static_cast<HRESULT>(0xA0400C0Du));

    ASSERT_EQ(orders->DeleteObject(Number(1)), S_OK);
    EXPECT_EQ(shop.Count(u"ORDERS"), 5);
    EXPECT_EQ(shop.Count(u"ORDERS where ORDERNO = 1"), 0);

    // A foreign key's values find nothing here; a value without a data-model form names its attribute.
    ComPtr<IORVKeyFields> byCustomer = FieldsOf(foreign.Get());
    ASSERT_EQ(byCustomer->put_Value(Variant::I4(1), Variant::I4(1)), S_OK);
    const Variant customer = Variant::Dispatch(byCustomer.Get());
    // The value itself is fine, but the three calls accept a key of the primary kind and answer
    // 3024 for a foreign one.
    EXPECT_EQ(orders->FindObject(customer, found.Put()), kBadKey);
    EXPECT_EQ(orders->NewObject(customer, VARIANT_FALSE, copy.Put()), kBadKey);
    EXPECT_EQ(orders->DeleteObject(customer), kBadKey);
    (void)TakeErrorInfo();
    // These fields were created and never filled. The empty value is reported as 3122 with the
    // attribute's name, ahead of any search for an order.
    EXPECT_EQ(orders->FindObject(Variant::Dispatch(FieldsOf(primary.Get()).Get()), found.Put()), kNoValue);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"KeyFields object");
    EXPECT_NE(info.description.find(u"ORDERNO"), std::u16string::npos) << orvcom::ToUtf8(info.description);
    EXPECT_EQ(shop.Count(u"ORDERS"), 5);
}

}  // namespace
