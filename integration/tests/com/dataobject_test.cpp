// Data objects' fixed members over the in-memory adapter: attributes and foreign keys by name, the
// objects they refer to, copying, saving and deleting, and the host's own data objects.
#include "ComTestModel.h"
#include "com/ORVComUtil.h"

namespace {

using namespace comtest;

// The low 16 bits of the HRESULT carry the model's number: 0x0BFE is 11 * 256 + 254. The cast is
// needed because the literal is beyond a signed 32-bit value.
constexpr HRESULT kNotAttribute = static_cast<HRESULT>(0xA0400BFEu);  // 3070

// Keeps both sides of the same data at hand: native classes and objects for preparing and checking
// rows, and the COM objects under test, which are made over the same adapter.
class DataObjects : public MemShop {
protected:
    // The customer must be stored and read back before the orders, because order 1 takes the
    // object itself as a value. The COM objects are made last, when all rows exist.
    void SetUp() override {
        MemShop::SetUp();
        Class(u"Customer").Insert({ORVData(10), ORVData(u"AB"), ORVData(u"Smith")});
        ORVIterator read = Class(u"Customer").GetIterator(KXString(), KXString(), 0);
        ASSERT_TRUE(read.GetNext().IsOk());
        smith = read.GetObject();
        Class(u"Order").Insert({ORVData(1), ORVData(&smith, ORV::Duplicate), ORVData(10), ORVData(u"AB")});
        // The counterpart to order 1: its object reference is null, and its key (10, ZZ) matches
        // no customer, as the only one stored is (10, AB).
        Class(u"Order").Insert({ORVData(2), ORVData(0, ORV::Null), ORVData(10), ORVData(u"ZZ")});
        connection = Wrap();
        orders = ClassObject(connection.Get(), u"Order");
        customers = ClassObject(connection.Get(), u"Customer");
    }
    // Builds a condition such as "Number = 1" and lets the class object find the row. The checks
    // are EXPECT because ASSERT needs a function that returns void.
    ComPtr<IORVDataObject2> Order(int number) {
        ComPtr<IDispatch> found;
        const std::u16string condition = u"Number = " + orvcom::FromUtf8(std::to_string(number));
        EXPECT_EQ(orders->FindObject(Variant::Str(condition), found.Put()), S_OK);
        ComPtr<IORVDataObject2> order;
        EXPECT_EQ(found.As(order), S_OK);
        return order;
    }
    // Follows a referenced customer through COM alone, from the VARIANT's object to its Name, so
    // the text proves which row was reached.
    static std::u16string NameOf(const VARIANT& customer) {
        EXPECT_EQ(customer.vt, VT_DISPATCH);
        ComPtr<IORVDataObject> data;
        EXPECT_EQ(ComPtr<IDispatch>(customer.pdispVal).As(data), S_OK);
        Variant name;
        EXPECT_EQ(data->GetAttr(Bstr(u"Name").Get(), &name), S_OK);
        return Text(name);
    }

    // The native object is kept so that tests can wrap it themselves and compare it with what
    // comes back.
    ORVObject smith;
    ComPtr<IORVConnection2> connection;
    ComPtr<IORVClass2> orders;
    ComPtr<IORVClass2> customers;
};

TEST_F(DataObjects, MembersAreReadByNameAndReferencedObjectsAreDataObjects) {
    ComPtr<IORVDataObject2> first = Order(1);
    Variant value;
    // The attribute is found although its name is given in capitals.
    ASSERT_EQ(first->GetAttr(Bstr(u"NUMBER").Get(), &value), S_OK);
    EXPECT_EQ(value.lVal, 1);

    // A foreign key and an object attribute give data objects, each the same one every time.
    Variant byKey, again, byAttribute;
    ASSERT_EQ(first->GetAttr(Bstr(u"customer").Get(), &byKey), S_OK);
    ASSERT_EQ(first->GetAttr(Bstr(u"Customer").Get(), &again), S_OK);
    ASSERT_EQ(first->GetAttr(Bstr(u"Buyer").Get(), &byAttribute), S_OK);
    EXPECT_EQ(NameOf(byKey), u"Smith");
    EXPECT_EQ(NameOf(byAttribute), u"Smith");
    // Plain pointers are compared here, both being IDispatch: asking twice, even in a different
    // spelling, must not make a second data object.
    EXPECT_EQ(byKey.pdispVal, again.pdispVal);
    ComPtr<IORVDataObject> referenced;
    ASSERT_EQ(ComPtr<IDispatch>(byKey.pdispVal).As(referenced), S_OK);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(referenced->get_Parent(parent.Put()), S_OK);
    // The pointers are of different interfaces and may differ for one object, so COM identity is
    // compared. The customer's parent is the very class object that the connection handed out in
    // SetUp.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customers.Get()));

    // Nothing where nothing is referred to.
    ComPtr<IORVDataObject2> second = Order(2);
    ASSERT_EQ(second->GetAttr(Bstr(u"Customer").Get(), &value), S_OK);
    // An object type with a null pointer is what a script sees as Nothing, so it can test the
    // result with Is Nothing. Null or EMPTY would break that test.
    EXPECT_EQ(value.vt, VT_DISPATCH);
    EXPECT_EQ(value.pdispVal, nullptr);
    ASSERT_EQ(second->GetAttr(Bstr(u"Buyer").Get(), &value), S_OK);
    EXPECT_EQ(value.vt, VT_DISPATCH);
    EXPECT_EQ(value.pdispVal, nullptr);

    (void)TakeErrorInfo();
    EXPECT_EQ(first->GetAttr(Bstr(u"Nope").Get(), &value), kNotAttribute);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"DataObject object");
    EXPECT_EQ(info.iid, IORVDataObject2::iid);
    // A foreign key can be read by its name but not set by it, so the answer is the same as for an
    // unknown name.
    EXPECT_EQ(first->SetAttr(Bstr(u"Customer").Get(), Variant::I4(1)), kNotAttribute);
    Variant wide;
    wide.vt = VT_I8;
    // The attribute exists, but an I8 has no form in the model, so the type is refused and not the
    // name.
    EXPECT_EQ(first->SetAttr(Bstr(u"Code").Get(), wide), DISP_E_BADVARTYPE);
    EXPECT_EQ(first->GetAttr(Bstr(u"Number").Get(), nullptr), E_POINTER);

    // The same members late bound.
    Script script;
    ComPtr<IDispatch> object(first.Get());
    script.AddObject(u"order", object.Get());
    // The customer's code "AB" joined to the name of the order's class, "Order": both steps run
    // through Invoke.
    EXPECT_EQ(Text(script.Eval(u"order.GetAttr(\"Customer\").GetAttr(\"Code\") & order.Parent.Name")),
              u"ABOrder");

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(first.As(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVDataObject::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVDataObject2::iid), S_FALSE);
}

// The row count follows the steps: two orders from SetUp, three after the copy is saved, two again
// once the first is deleted.
TEST_F(DataObjects, CopySaveAndDelete) {
    ComPtr<IDispatch> made;
    ASSERT_EQ(orders->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()), S_OK);
    ComPtr<IORVDataObject2> copy;
    ASSERT_EQ(made.As(copy), S_OK);
    ComPtr<IORVDataObject2> first = Order(1);
    EXPECT_EQ(copy->CopyFrom(nullptr, VARIANT_FALSE), E_INVALIDARG);
    EXPECT_EQ(copy->CopyFrom2(orders.Get(), VARIANT_FALSE, VARIANT_TRUE), E_INVALIDARG);  // no data object
    ASSERT_EQ(copy->CopyFrom(first.Get(), VARIANT_FALSE), S_OK);
    // The copy took over the number 1 with everything else, so it gets its own before it is saved.
    ASSERT_EQ(copy->SetAttr(Bstr(u"Number").Get(), Variant::I4(3)), S_OK);
    ASSERT_EQ(copy->SaveObject(), S_OK);
    EXPECT_EQ(Class(u"Order").Rows().size(), 3u);
    EXPECT_EQ(copy->DeepLoad(), static_cast<HRESULT>(0xA0400BC3u));  // 3011: nothing more to load here

    ASSERT_EQ(first->Delete(), S_OK);
    EXPECT_EQ(connection_->Count("Delete Order"), 1u);
    EXPECT_EQ(Class(u"Order").Rows().size(), 2u);
    // The copy must not depend on its source, which is deleted by now. Its native object is
    // fetched through the private interface, and member 0, the Number, still holds 3.
    ORVObject behind;
    ComPtr<IORVObjectPrivate> native;
    ASSERT_EQ(copy.As(native), S_OK);
    ASSERT_EQ(native->GetORVObject(&behind), S_OK);
    EXPECT_EQ(behind.GetData(0u).AsInteger(), 3);
}

// The class object that becomes the parent is looked up through the given connection, so it is the
// same one that the connection gave out before.
TEST_F(DataObjects, TheHostWrapsObjectsOfItsOwn) {
    ComPtr<IDispatch> wrapped;
    ASSERT_EQ(CORVCOMUtil::CreateDataObject(smith, connection.Get(), wrapped.Put()), S_OK);
    ASSERT_TRUE(wrapped);
    ComPtr<IORVDataObject> data;
    ASSERT_EQ(wrapped.As(data), S_OK);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(data->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customers.Get()));
    EXPECT_EQ(CORVCOMUtil::GetORVObjectFromIUnknown(wrapped.Get()), smith);

    // Without an object, or a class object to find: no data object, and no failure.
    ASSERT_EQ(CORVCOMUtil::CreateDataObject(ORVObject(), connection.Get(), wrapped.Put()), S_OK);
    // S_OK alone does not promise an object here: a caller must test the pointer before using it.
    EXPECT_FALSE(wrapped);
    ASSERT_EQ(CORVCOMUtil::CreateDataObject(smith, nullptr, wrapped.Put()), S_OK);
    EXPECT_FALSE(wrapped);
}

}  // namespace
