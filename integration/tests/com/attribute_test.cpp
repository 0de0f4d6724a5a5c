// Attribute and key objects over the in-memory adapter: what they describe, the related classes they
// walk to, and the chain of parents a client holding only one of them keeps alive.
#include "ComTestModel.h"
#include "com/ORVComClass.h"
#include "model/ORVDelta.h"

namespace {

using namespace comtest;

// Holds a COM connection over the in-memory shop and the class object of Order, from which the
// tests reach attributes and keys. The helpers fetch the collection anew on each call and keep no
// reference to it, so what survives afterwards is what the returned item itself holds.
class Descriptions : public MemShop {
protected:
    void SetUp() override {
        MemShop::SetUp();
        connection = Wrap();
        orders = ClassObject(connection.Get(), u"Order");
        ASSERT_TRUE(orders);
    }
    // Item appears in no parameter, so callers have to name both template arguments. A failed
    // look-up is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
    // that returns a value; the caller still gets a pointer and has to allow for an empty one.
    template <class Collection, class Item>
    static ComPtr<Item> ItemOf(Collection* collection, Variant index) {
        ComPtr<Item> item;
        EXPECT_EQ(collection->get_Item(index, item.Put()), S_OK);
        return item;
    }
    ComPtr<IORVAttribute> Attribute(IORVClass* owner, const char16_t* name) {
        ComPtr<IORVAttributes> attributes;
        EXPECT_EQ(owner->get_Attributes(attributes.Put()), S_OK);
        return ItemOf<IORVAttributes, IORVAttribute>(attributes.Get(), Variant::Str(name));
    }
    // The collection hands out IORVKey, so the wider IORVKey2 is asked for separately. The index
    // may be a position or a name.
    ComPtr<IORVKey2> Key(IORVClass* owner, Variant index) {
        ComPtr<IORVKeys> keys;
        EXPECT_EQ(owner->get_Keys(keys.Put()), S_OK);
        const ComPtr<IORVKey> item = ItemOf<IORVKeys, IORVKey>(keys.Get(), index);
        ComPtr<IORVKey2> key;
        EXPECT_EQ(item.As(key), S_OK);
        return key;
    }
    // Returns a copy, because the view refers to the text of a Bstr that ends with this function.
    static std::u16string NameOf(IORVKey* key) {
        Bstr name;
        EXPECT_EQ(key->get_Name(name.Put()), S_OK);
        return std::u16string(name.View());
    }

    ComPtr<IORVConnection2> connection;
    ComPtr<IORVClass2> orders;
};

TEST_F(Descriptions, AttributesDescribeTheClass) {
    // A length is not a matter of texts alone: the integer Number has 9, while Company, an integer
    // too, has 0.
    const struct {
        const char16_t* name;
        DataTypeEnum type;
        int32_t length;
    } rows[] = {
        {u"Number", cInteger, 9},
        {u"Buyer", cObject, 0},
        {u"Company", cInteger, 0},
        {u"Code", cString, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(orvcom::ToUtf8(row.name));
        ComPtr<IORVAttribute> attribute = Attribute(orders.Get(), row.name);
        ASSERT_TRUE(attribute);
        Bstr name;
        // The start values match no row, so a getter that succeeds without writing its result is
        // noticed.
        DataTypeEnum type = cUndefined;
        int32_t length = -1, access = -1;
        ASSERT_EQ(attribute->get_Name(name.Put()), S_OK);
        ASSERT_EQ(attribute->get_Type(&type), S_OK);
        ASSERT_EQ(attribute->get_Length(&length), S_OK);
        ASSERT_EQ(attribute->get_Access(&access), S_OK);
        EXPECT_EQ(name.View(), row.name);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(access, cAttrReadWrite);
    }

    // Stripping is the adapter's: this one strips, and cannot be told otherwise.
    ComPtr<IORVAttribute> code = Attribute(orders.Get(), u"Code");
    VARIANT_BOOL stripped = VARIANT_FALSE;
    ASSERT_EQ(code->get_Stripped(&stripped), S_OK);
    EXPECT_EQ(stripped, VARIANT_TRUE);
    (void)TakeErrorInfo();
    EXPECT_EQ(code->put_Stripped(VARIANT_FALSE), static_cast<HRESULT>(0xA0400BC3u));  // 3011
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"Attribute object");
    EXPECT_EQ(info.iid, IORVAttribute::iid);
    ComPtr<ISupportErrorInfo> support;
    // The attribute object sets error information, as just read, but does not offer
    // ISupportErrorInfo, unlike the manager and the class objects.
    EXPECT_EQ(code.As(support), E_NOINTERFACE);

    // A class whose attributes are only readable: the changes of a delta.
    ComPtr<IORVClass> changes;
    // This class object is made by the factory straight from the native delta class, not taken
    // from the connection's Classes.
    ASSERT_EQ(CORVCOMClass::Factory::CreateInstance(ORVDelta::GetDeltaClassP(*connection_), changes.Put()),
              S_OK);
    int32_t access = -1;
    ASSERT_EQ(Attribute(changes.Get(), u"status")->get_Access(&access), S_OK);
    EXPECT_EQ(access, cAttrRead);
}

TEST_F(Descriptions, RelatedClassesAreTheObjectsOfTheConnectionsClasses) {
    ComPtr<IORVClass2> customers = ClassObject(connection.Get(), u"Customer");
    ComPtr<IORVClass> related;
    ASSERT_EQ(Attribute(orders.Get(), u"Buyer")->get_RelatedClass(related.Put()), S_OK);
    // The two pointers are of different interfaces, IORVClass and IORVClass2, so the question is
    // whether one object stands behind both.
    EXPECT_TRUE(orvcom::SameObject(related.Get(), customers.Get()));
    // Code refers to no class. That is no error: the call succeeds and replaces the Customer that
    // `related` held with nothing.
    ASSERT_EQ(Attribute(orders.Get(), u"Code")->get_RelatedClass(related.Put()), S_OK);
    EXPECT_FALSE(related);

    // Unique keys first, then the foreign keys.
    ComPtr<IORVKeys> keys;
    ASSERT_EQ(orders->get_Keys(keys.Put()), S_OK);
    int32_t count = 0;
    ASSERT_EQ(keys->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);
    // In the order of the list: positions 1 and 2 are the unique keys, and position 3, names[2],
    // is the foreign one.
    const char16_t* names[] = {u"PK", u"ByBuyer", u"Customer"};
    for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IORVKey2> key = Key(orders.Get(), Variant::I4(i));
        EXPECT_EQ(NameOf(key.Get()), names[i - 1]);
        VARIANT_BOOL foreign = VARIANT_TRUE;
        ASSERT_EQ(key->get_Foreign(&foreign), S_OK);
        EXPECT_EQ(foreign != VARIANT_FALSE, i == 3);
    }
    // The key is called PK; names are matched without regard to case.
    ComPtr<IORVKey2> unique = Key(orders.Get(), Variant::Str(u"pk"));
    ASSERT_EQ(unique->get_RelatedClass(related.Put()), S_OK);
    EXPECT_FALSE(related);
    Bstr hint;
    ASSERT_EQ(unique->get_Hint(hint.Put()), S_OK);
    EXPECT_EQ(hint.View(), u"");
    // COM treats a null BSTR and an empty one as the same text, so the pointer is checked as well:
    // a unique key without a hint gives an allocated empty string, whereas the foreign key below
    // gives null.
    EXPECT_NE(hint.Get(), nullptr);

    ComPtr<IORVKey2> foreign = Key(orders.Get(), Variant::Str(u"Customer"));
    ASSERT_EQ(foreign->get_RelatedClass(related.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(related.Get(), customers.Get()));
    ASSERT_EQ(foreign->get_Hint(hint.Put()), S_OK);
    EXPECT_EQ(hint.Get(), nullptr);
    VARIANT_BOOL internal = VARIANT_TRUE;
    ASSERT_EQ(foreign->get_IsInternal(&internal), S_OK);
    EXPECT_EQ(internal, VARIANT_FALSE);
    // Customer's first key is internal, whereas Order's foreign key, asked just before, is not.
    ASSERT_EQ(Key(customers.Get(), Variant::I4(1))->get_IsInternal(&internal), S_OK);
    EXPECT_EQ(internal, VARIANT_TRUE);
    // Every call makes a new KeyFields object over the key.
    ComPtr<IORVKeyFields> fields, again;
    ASSERT_EQ(foreign->CreateKeyFields(fields.Put()), S_OK);
    ASSERT_EQ(foreign->CreateKeyFields(again.Put()), S_OK);
    EXPECT_FALSE(orvcom::SameObject(fields.Get(), again.Get()));

    // A key's attributes: the class's attributes, but their chain has the key, not the class.
    ComPtr<IORVAttributes> ofKey;
    ASSERT_EQ(Key(orders.Get(), Variant::Str(u"ByBuyer"))->get_Attributes(ofKey.Put()), S_OK);
    ComPtr<IORVAttribute> buyer = ItemOf<IORVAttributes, IORVAttribute>(ofKey.Get(), Variant::I4(1));
    Bstr name;
    ASSERT_EQ(buyer->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"Buyer");
    // Reached through the class, Buyer gave Customer as its related class. Reached through the
    // key, the same call fails, and `related`, which still held Customer, must come back empty.
    EXPECT_EQ(buyer->get_RelatedClass(related.Put()), E_NOINTERFACE);
    EXPECT_FALSE(related);
}

TEST_F(Descriptions, AClientHoldingOneAttributeKeepsItsChain) {
    ComPtr<IORVAttributes> ofKey;
    ASSERT_EQ(Key(orders.Get(), Variant::Str(u"Customer"))->get_Attributes(ofKey.Put()), S_OK);
    ComPtr<IORVAttribute> code = ItemOf<IORVAttributes, IORVAttribute>(ofKey.Get(), Variant::Str(u"Code"));
    // The two attributes come by different routes: `code` from the collection of a key, `buyer`
    // from that of the class. Both chains are tested.
    ComPtr<IORVAttribute> buyer = Attribute(orders.Get(), u"Buyer");
    // The keys collection and the key were temporaries and are gone already. After these three
    // releases the test holds nothing but the two attributes, so whatever is reached below was
    // kept alive by them.
    ofKey.Reset();
    orders.Reset();
    connection.Reset();

    // Up from the key's attribute: its collection, the key, the keys, the class object.
    ComPtr<IDispatch> link;
    // `link` is reused for each step up, and the typed pointer taken from it is what the next step
    // asks for its parent.
    ASSERT_EQ(code->get_Parent(link.Put()), S_OK);
    ComPtr<IORVAttributes> attributes;
    ASSERT_EQ(link.As(attributes), S_OK);
    ASSERT_EQ(attributes->get_Parent(link.Put()), S_OK);
    ComPtr<IORVKey> key;
    ASSERT_EQ(link.As(key), S_OK);
    EXPECT_EQ(NameOf(key.Get()), u"Customer");
    ASSERT_EQ(key->get_Parent(link.Put()), S_OK);
    ComPtr<IORVKeys> keys;
    ASSERT_EQ(link.As(keys), S_OK);
    ASSERT_EQ(keys->get_Parent(link.Put()), S_OK);
    ComPtr<IORVClass> owner;
    ASSERT_EQ(link.As(owner), S_OK);
    Bstr name;
    ASSERT_EQ(owner->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"Order");
    // And the class attribute still finds its related class through the connection.
    ComPtr<IORVClass> related;
    // Finding the class object of Customer needs the connection, which the test has released;
    // `buyer` has to hold it through its parents.
    ASSERT_EQ(buyer->get_RelatedClass(related.Put()), S_OK);
    ASSERT_EQ(related->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"Customer");
}

}  // namespace
