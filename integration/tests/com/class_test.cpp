// Class objects over the in-memory adapter (what it logs, subclasses, keys added later) and over an
// SQLite file through the database adapter (counts, deletes, inserts, look-ups).
#include "ComTestModel.h"
#include "engine/ORVAdapter.h"

namespace {

using namespace comtest;
using orvmem::MemClass;

// These results share the high word 0xA040 and carry a message number in the low one. Where a test
// does not fix the number, it shifts the result right by 16 and compares just that high word.
constexpr HRESULT kNoFilter = static_cast<HRESULT>(0xA0400BF0u);      // 3056
constexpr HRESULT kNotFound = static_cast<HRESULT>(0xA0400C0Du);      // 3085
constexpr HRESULT kBadKey = static_cast<HRESULT>(0xA0400BD0u);        // 3024
constexpr HRESULT kNoSuchClass = static_cast<HRESULT>(0xA0400BBDu);   // 3005
constexpr HRESULT kLocked = static_cast<HRESULT>(0xA0400C08u);        // 3080
constexpr HRESULT kNotAttribute = static_cast<HRESULT>(0xA0400BFFu);  // 3071

// Lists the names an enumeration gives, in its order. The items arrive as IDispatch in a VARIANT,
// so Name is read late bound, which works for an item of any interface that has such a property.
std::vector<std::u16string> NamesOf(IUnknown* enumerable) {
    ComPtr<IEnumVARIANT> enumerator;
    EXPECT_EQ(enumerable->QueryInterface(IEnumVARIANT::iid, enumerator.PutVoid()), S_OK);
    std::vector<std::u16string> names;
    Variant item;
    // The test for `enumerator` is needed because the EXPECT above does not stop a failed query.
    // The count of fetched items may be null since one item is asked for at a time.
    while (enumerator && enumerator->Next(1, &item, nullptr) == S_OK) {
        DISPID id = DISPID_UNKNOWN;
        const OLECHAR* name[] = {u"Name"};
        EXPECT_EQ(item.pdispVal->GetIDsOfNames(IID_NULL, name, 1, 0, &id), S_OK);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant text;
        EXPECT_EQ(
            item.pdispVal->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &text, nullptr, nullptr),
            S_OK);
        names.push_back(Text(text));
        // Next writes over its out parameter without releasing what it held, so the item has to be
        // let go before the next round.
        item.Clear();
    }
    return names;
}

// A one-dimensional array of VARIANTs.
Variant VariantArray(std::vector<Variant> elements) {
    Variant array;
    // The type has to agree with the element type given to SafeArrayCreateVector below, because
    // readers of the VARIANT go by vt.
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(elements.size()));
    // SafeArrayPutElement stores a copy of each element, so the array does not depend on
    // `elements`, which ends with the function.
    for (int32_t i = 0; i < static_cast<int32_t>(elements.size()); ++i)
        SafeArrayPutElement(array.parray, &i, &elements[static_cast<size_t>(i)]);
    return array;
}

// As VariantArray, but the elements are plain BSTRs. The temporary Bstr in the loop may end at
// once, because the array gets its own copy of the text.
Variant TextArray(std::vector<std::u16string> texts) {
    Variant array;
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<uint32_t>(texts.size()));
    for (int32_t i = 0; i < static_cast<int32_t>(texts.size()); ++i)
        SafeArrayPutElement(array.parray, &i, Bstr(texts[static_cast<size_t>(i)]).Get());
    return array;
}

// Adds two customers of company 10, AB (Smith) and CD (Jones), to the base fixture. The tests
// count on exactly these rows: the batch counts, the number of steps and the row count after a
// save follow from them.
class MemClasses : public MemCustomers {
protected:
    void SetUp() override {
        MemCustomers::SetUp();
        // A failed ASSERT in the base's SetUp leaves that function alone, so without this check
        // the rows would be inserted into a shop that is not ready.
        if (HasFatalFailure()) {
            return;
        }
        Class(u"Customer").Insert({ORVData(10), ORVData(u"AB"), ORVData(u"Smith")});
        Class(u"Customer").Insert({ORVData(10), ORVData(u"CD"), ORVData(u"Jones")});
        // Clears what the set-up logged, so that a test can compare the entire log with what it
        // caused itself.
        connection_->ClearLog();
    }
    // Invokes a member late bound with no arguments, so that it takes its defaults.
    static HRESULT CallWithDefaults(IDispatch* object, const char16_t* member, Variant* result) {
        // GetIDsOfNames turns the member's name into the id that Invoke takes. The result of
        // Invoke is returned unchecked, for the caller to judge.
        DISPID id = DISPID_UNKNOWN;
        const OLECHAR* names[] = {member};
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        return object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, result, nullptr, nullptr);
    }
};

TEST_F(MemClasses, ClassesListsTheConnectionsClassesButItsInternalOnes) {
    ComPtr<IORVClasses> classes, again;
    ASSERT_EQ(connection->get_Classes(classes.Put()), S_OK);
    ASSERT_EQ(connection->get_Classes(again.Put()), S_OK);
    // Asking twice gives the same collection object, so plain pointers of one interface type can
    // be compared.
    EXPECT_EQ(classes.Get(), again.Get());
    ComPtr<IUnknown> all;
    ASSERT_EQ(classes->get__NewEnum(all.Put()), S_OK);
    // The names come sorted, and Internal is left out. Asking for Internal by name below fails as
    // for an item that does not exist, with 3081.
    EXPECT_EQ(NamesOf(all.Get()),
              (std::vector<std::u16string>{u"Company", u"Customer", u"NoFilter", u"Order", u"Special"}));
    ComPtr<IORVClass> internal;
    EXPECT_EQ(classes->get_Item(Variant::Str(u"Internal"), internal.Put()),
              static_cast<HRESULT>(0xA0400C09u));

    ComPtr<IDispatch> parent;
    ASSERT_EQ(customers->get_Parent(parent.Put()), S_OK);
    // The chain goes from the class object to the collection and from there to the connection. A
    // class does not name the connection as its direct parent.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), classes.Get()));
    ASSERT_EQ(classes->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), connection.Get()));

    int32_t capabilities = -1;
    ASSERT_EQ(customers->get_Capabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, cFilterSupport);
    ASSERT_EQ(ClassObject(connection.Get(), u"NoFilter")->get_Capabilities(&capabilities), S_OK);
    // Without the filter flag a class refuses conditions; GetObjects on NoFilter is expected to
    // fail with 3056 in the next test.
    EXPECT_EQ(capabilities, 0);
    VARIANT_BOOL available = VARIANT_TRUE;
    ASSERT_EQ(customers->get_IsInternalKeyAvailableOnNewObject(&available), S_OK);
    EXPECT_EQ(available, VARIANT_FALSE);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(customers.As(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVClass::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVClass2::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVIterator::iid), S_FALSE);
}

TEST_F(MemClasses, GetObjectsHandsItsArgumentsToTheClass) {
    Variant iterator;
    // Called with no arguments, GetObjects has to fill in an empty condition and a batch size of
    // 0, which the log shows as "[] 0".
    ASSERT_EQ(CallWithDefaults(customers.Get(), u"GetObjects", &iterator), S_OK);
    EXPECT_EQ(iterator.vt, VT_DISPATCH);
    ComPtr<IORVIterator> given;
    // The 25 is the batch size and has to reach the adapter unchanged, as the end of the second
    // log entry shows.
    ASSERT_EQ(customers->GetObjects(Bstr(u"Code = 'AB'").Get(), nullptr, 25, given.Put()), S_OK);
    EXPECT_EQ(connection_->Log(),
              (std::vector<std::string>{"Iterate Customer [] 0", "Iterate Customer [Code = 'AB'] 25"}));
    ComPtr<IDispatch> parent;
    ASSERT_EQ(given->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customers.Get()));

    // The class's own refusal, from the accumulated error: not "no iterator".
    (void)TakeErrorInfo();
    ComPtr<IORVIterator> refused;
    EXPECT_EQ(ClassObject(connection.Get(), u"NoFilter")
                  ->GetObjects(Bstr(u"Id = 1").Get(), nullptr, 0, refused.Put()),
              kNoFilter);
    EXPECT_FALSE(refused);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"Class object");
    // The error information names the wider interface, IORVClass2, although the class object
    // supports error information for IORVClass too.
    EXPECT_EQ(info.iid, IORVClass2::iid);
    // A condition the adapter cannot read.
    EXPECT_EQ(
        static_cast<uint32_t>(customers->GetObjects(Bstr(u"Code ~ 1").Get(), nullptr, 0, refused.Put())) >>
            16,
        0xA040u);
}

TEST_F(MemClasses, LoadObjectsReadsEverythingAtOnce) {
    ComPtr<IORVIterator> loaded;
    ASSERT_EQ(customers->LoadObjects(nullptr, nullptr, 1, loaded.Put()), S_OK);
    // Batches of one, all fetched before the first step.
    EXPECT_EQ(connection_->Count("Fetch Customer 1"), 2u);
    // Inserted after the load and before the first step. An iterator that still read from the
    // adapter would meet this row and make three steps; the loaded one makes two.
    Class(u"Customer").Insert({ORVData(10), ORVData(u"EF"), ORVData(u"Late")});
    int steps = 0;
    // The end is no failure: Next still returns S_OK and sets `more` to false. The test for S_OK
    // keeps a failing Next from looping on.
    for (VARIANT_BOOL more = VARIANT_TRUE; loaded->Next(&more) == S_OK && more;)
        ++steps;
    EXPECT_EQ(steps, 2);
}

TEST_F(MemClasses, FindObjectAnswersNothingWhenNothingIsThere) {
    (void)TakeErrorInfo();
    ComPtr<IDispatch> found;
    // S_FALSE is a success code, so a script sees no error, yet the thread's error information
    // still says why there is no object: message 3085.
    EXPECT_EQ(customers->FindObject(Variant::Str(u"Code = 'ZZ'"), found.Put()), S_FALSE);
    EXPECT_FALSE(found);
    ErrorText info = TakeErrorInfo();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(info.description, CatalogueText(3085));
    EXPECT_EQ(info.source, u"Class object");

    // FindObject takes either a condition as text, as here, or a KeyFields object, as below.
    ASSERT_EQ(customers->FindObject(Variant::Str(u"Code = 'CD'"), found.Put()), S_OK);
    Variant name;
    ComPtr<IORVDataObject> object;
    ASSERT_EQ(found.As(object), S_OK);
    // The attribute is Name; the lower-case spelling finds it as well.
    ASSERT_EQ(object->GetAttr(Bstr(u"name").Get(), &name), S_OK);
    EXPECT_EQ(Text(name), u"Jones");
    // By key too.
    ASSERT_EQ(
        customers->FindObject(KeyFields(u"PK", false, {Variant::I4(10), Variant::Str(u"AB")}), found.Put()),
        S_OK);
    ASSERT_EQ(found.As(object), S_OK);
    name.Clear();  // an out parameter
    ASSERT_EQ(object->GetAttr(Bstr(u"Name").Get(), &name), S_OK);
    EXPECT_EQ(Text(name), u"Smith");

    // A failed look-up is a failure, not an object that is missing.
    EXPECT_EQ(static_cast<uint32_t>(customers->FindObject(Variant::Str(u"Code ~ 1"), found.Put())) >> 16,
              0xA040u);
    // An integer is neither a condition nor key fields, so it is refused as an argument before any
    // look-up.
    EXPECT_EQ(customers->FindObject(Variant::I4(5), found.Put()), E_INVALIDARG);
    // Key fields over Employer do not do for picking out one object, and FindObject and
    // DeleteObject refuse them alike with 3024.
    EXPECT_EQ(customers->FindObject(KeyFields(u"Employer", true, {Variant::I4(10)}), found.Put()), kBadKey);
    EXPECT_EQ(customers->DeleteObject(KeyFields(u"Employer", true, {Variant::I4(10)})), kBadKey);
}

TEST_F(MemClasses, AnObjectOfASubclassHasThatSubclassAsParent) {
    MemClass& special = Class(u"Special");
    special.Insert({ORVData(20), ORVData(u"SP"), ORVData(u"Special")});
    ORVIterator rows = special.GetIterator(KXString(), KXString(), 0);
    // The iterator stands before its first row until GetNext has moved it, so GetObject below
    // depends on this step.
    ASSERT_TRUE(rows.GetNext().IsOk());
    Substitute hook(rows.GetObject());
    // The hook is given the row of Special and listens to the object events of Customer, so that a
    // look-up in Customer can hand out an object of another class.
    Class(u"Customer").ObjectUE().Advise(&hook);

    ComPtr<IDispatch> found;
    ASSERT_EQ(
        customers->FindObject(KeyFields(u"PK", false, {Variant::I4(10), Variant::Str(u"AB")}), found.Put()),
        S_OK);
    ComPtr<IORVDataObject> object;
    ASSERT_EQ(found.As(object), S_OK);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(object->get_Parent(parent.Put()), S_OK);
    // The look-up was made on Customer and by the key of its row AB, but the parent is the class
    // object of Special. It follows from the object's own class, not from the object that was
    // asked.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), ClassObject(connection.Get(), u"Special").Get()));
}

TEST_F(MemClasses, NewObjectMakesObjectsTheClassSaves) {
    ComPtr<IDispatch> made;
    // A missing first argument asks for a new object; the attributes are set afterwards and
    // nothing is stored until SaveObject.
    ASSERT_EQ(customers->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()), S_OK);
    ComPtr<IORVDataObject> object;
    ASSERT_EQ(made.As(object), S_OK);
    ASSERT_EQ(object->SetAttr(Bstr(u"Company").Get(), Variant::I4(11)), S_OK);
    ASSERT_EQ(object->SetAttr(Bstr(u"Code").Get(), Variant::Str(u"NEW")), S_OK);
    // Company took the value 11 above, but Employer refuses the same plain integer with 3070. The
    // refusal does not spoil the object: it can still be saved.
    EXPECT_EQ(object->SetAttr(Bstr(u"Employer").Get(), Variant::I4(11)),
              static_cast<HRESULT>(0xA0400BFEu));  // 3070
    ASSERT_EQ(object->SaveObject(), S_OK);
    // Two rows from the set-up and the one just saved.
    EXPECT_EQ(Class(u"Customer").Rows().size(), 3u);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(object->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customers.Get()));

    // The duplicate of the object of a key.
    ASSERT_EQ(customers->NewObject(KeyFields(u"PK", false, {Variant::I4(10), Variant::Str(u"AB")}),
                                   VARIANT_TRUE, made.Put()),
              S_OK);
    EXPECT_EQ(connection_->Count("Duplicate Customer"), 1u);
    ASSERT_EQ(made.As(object), S_OK);
    Variant name;
    ASSERT_EQ(object->GetAttr(Bstr(u"Name").Get(), &name), S_OK);
    EXPECT_EQ(Text(name), u"Smith");
    EXPECT_EQ(
        customers->NewObject(KeyFields(u"Employer", true, {Variant::I4(10)}), VARIANT_FALSE, made.Put()),
        kBadKey);

    // What the adapter refuses.
    connection_->Fail(orvmem::Operation::NewObject, ORVErrorFromMessage(3011));
    EXPECT_EQ(customers->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()),
              static_cast<HRESULT>(0xA0400BC3u));
    EXPECT_FALSE(made);
}

TEST_F(MemClasses, KeysAndForeignKeysTakeTheirAttributesAsAOneDimensionalArray) {
    ComPtr<IORVClass2> orders = ClassObject(connection.Get(), u"Order");
    // Must outlive the table, since one row refers to it by reference.
    Variant numbers = VariantArray({Variant::I4(1), Variant::I4(2)});
    // Two dimensions of one element each, both starting at 0. The element type is one that is
    // accepted, so the refusal can come from the number of dimensions alone.
    SAFEARRAYBOUND square[2] = {{1, 0}, {1, 0}};
    Variant twoDimensions;
    twoDimensions.vt = VT_ARRAY | VT_BSTR;
    twoDimensions.parray = SafeArrayCreate(VT_BSTR, 2, square);
    Variant integers;
    integers.vt = VT_ARRAY | VT_I4;
    // The reverse case: one dimension, as required, but elements that are neither texts nor
    // VARIANTs.
    integers.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    // The results show how far a call came. E_INVALIDARG means the array itself was refused; 3080
    // means it was read and the locked class answered. The two numbers fail differently as a
    // foreign key: two attributes cannot match the one of Company's PK, so 3024 comes before the
    // lock is noticed.
    const struct {
        const char* what;
        Variant attributes;
        HRESULT key;
        HRESULT foreignKey;  // to Company's PK of one attribute
    } rows[] = {
        // Accepted shapes reach the class, which its adapter has locked.
        {"texts", TextArray({u"Number"}), kLocked, kLocked},
        {"numbers by reference", Variant::ByRef(&numbers), kLocked, kBadKey},
        {"no array", Variant::Str(u"Number"), E_INVALIDARG, E_INVALIDARG},
        {"two dimensions", twoDimensions, E_INVALIDARG, E_INVALIDARG},
        {"integers", integers, E_INVALIDARG, E_INVALIDARG},
        {"missing", Variant::Missing(), E_INVALIDARG, E_INVALIDARG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(orders->AddKey(Bstr(u"Extra").Get(), row.attributes, nullptr), row.key);
        EXPECT_EQ(orders->AddForeignKey(Bstr(u"FK_Extra").Get(), row.attributes, Bstr(u"Company").Get(),
                                        Bstr(u"PK").Get()),
                  row.foreignKey);
    }
    EXPECT_EQ(twoDimensions.parray->cLocks, 0u);
    // Three calls that differ in the target alone: an unknown class gives 3005, an unknown key of
    // a known class 3024, and a target that exists 3080. The lock is thus reported last.
    EXPECT_EQ(orders->AddForeignKey(Bstr(u"FK_Extra").Get(), TextArray({u"Company"}), Bstr(u"Nowhere").Get(),
                                    Bstr(u"PK").Get()),
              kNoSuchClass);
    EXPECT_EQ(orders->AddForeignKey(Bstr(u"FK_Extra").Get(), TextArray({u"Company"}), Bstr(u"Company").Get(),
                                    Bstr(u"Nokey").Get()),
              kBadKey);
    EXPECT_EQ(orders->AddForeignKey(Bstr(u"FK_Extra").Get(), TextArray({u"Company"}), Bstr(u"Company").Get(),
                                    Bstr(u"PK").Get()),
              kLocked);
    // An unknown attribute is refused with 3071. A known one is accepted although the class is
    // locked against new keys.
    EXPECT_EQ(orders->AddVectorCondition(Bstr(u"Nope").Get(), nullptr, nullptr), kNotAttribute);
    EXPECT_EQ(orders->AddVectorCondition(Bstr(u"Number").Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(orders->AddVectorAttribute(Bstr(u"Lines").Get(), Bstr(u"Line").Get(), nullptr, nullptr),
              static_cast<HRESULT>(0xA0400BC3u));  // 3011: the adapter has none
}

// A class its adapter leaves open takes keys later, and its Keys list shows them.
class OpenClass : public MemShop {
protected:
    // Does not call the base's SetUp but builds its own adapter and connection, with one class
    // that has a key (Target) and one left open without any (Loose).
    void SetUp() override {
        ORVAdapter::gGetError(true);
        adapter_ = KXSmartPtr<orvmem::MemAdapter>(new orvmem::MemAdapter(u"MemOpen"));
        orvmem::ClassSpec loose{u"Loose",
                                {{u"Id", ORV::Integer}, {u"2", ORV::Integer}, {u"Ref", ORV::Integer}}};
        // Has to be set before `loose` goes into the list of classes below, because the list takes
        // a copy.
        loose.open = true;
        connection_ = KXSmartPtr<orvmem::MemConnection>(new orvmem::MemConnection(
            *adapter_, u"OpenShop", {{u"Target", {{u"Id", ORV::Integer}}, {{u"PK", {u"Id"}}}}, loose}));
        ASSERT_NE(connection_->GetClassP(u"Target"), nullptr);
        ASSERT_NE(connection_->GetClassP(u"Loose"), nullptr);
    }
};

TEST_F(OpenClass, AddedKeysAppearInTheNextKeysList) {
    ComPtr<IORVConnection2> connection = Wrap();
    ComPtr<IORVClass2> loose = ClassObject(connection.Get(), u"Loose");
    ComPtr<IORVKeys> before;
    // Taken before any key is added, to show later that a list already handed out does not change.
    ASSERT_EQ(loose->get_Keys(before.Put()), S_OK);
    // A number inside a VARIANT array names an attribute. Loose has Id, 2 and Ref, so the 2 leads
    // to the same attribute as a position counted from one and as a name.
    Variant numbers = VariantArray({Variant::I4(2)});
    ASSERT_EQ(loose->AddKey(Bstr(u"ByNumber").Get(), Variant::ByRef(&numbers), Bstr(u"a hint").Get()), S_OK);
    ASSERT_EQ(loose->AddForeignKey(Bstr(u"ToTarget").Get(), TextArray({u"Ref"}), Bstr(u"Target").Get(),
                                   Bstr(u"PK").Get()),
              S_OK);
    ComPtr<IORVKeys> after;
    ASSERT_EQ(loose->get_Keys(after.Put()), S_OK);
    // Adding keys makes the class hand out a new collection: the old one still counts 0, the new
    // one 2.
    EXPECT_NE(before.Get(), after.Get());
    int32_t count = 0;
    ASSERT_EQ(before->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);  // what it listed
    ASSERT_EQ(after->get_Count(&count), S_OK);
    // ASSERT, because the items 1 and 2 read next exist only if the count is right.
    ASSERT_EQ(count, 2);
    ComPtr<IORVKey> key, foreign;
    ASSERT_EQ(after->get_Item(Variant::I4(1), key.Put()), S_OK);
    ASSERT_EQ(after->get_Item(Variant::I4(2), foreign.Put()), S_OK);
    Bstr hint;
    ASSERT_EQ(key->get_Hint(hint.Put()), S_OK);
    EXPECT_EQ(hint.View(), u"a hint");
    ComPtr<IORVAttributes> attributes;
    ASSERT_EQ(key->get_Attributes(attributes.Put()), S_OK);
    ComPtr<IORVAttribute> attribute;
    ASSERT_EQ(attributes->get_Item(Variant::I4(1), attribute.Put()), S_OK);
    Bstr name;
    ASSERT_EQ(attribute->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"2");
    ASSERT_EQ(foreign->get_Hint(hint.Put()), S_OK);
    // A foreign key has no hint, which is a null string here, not an empty one.
    EXPECT_EQ(hint.Get(), nullptr);
    ComPtr<IORVClass> related;
    ASSERT_EQ(foreign->get_RelatedClass(related.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(related.Get(), ClassObject(connection.Get(), u"Target").Get()));
}

// ---- SQLite --------------------------------------------------------------------------------------

class SqliteClasses : public ::testing::Test {
protected:
    // Goes the way a client does: from the adapter to a connection, Open with the shop's connect
    // string, then the classes and one of them by name. The classes are asked for after Open, when
    // the connection has its database.
    void SetUp() override {
        ORVAdapter::gGetError(true);
        ComPtr<IORVConnection> made;
        ASSERT_EQ(OleDBAdapter()->NewConnection(made.Put()), S_OK);
        ASSERT_EQ(made->Open(Bstr(shop.ConnectString()).Get()), S_OK);
        ASSERT_EQ(made.As(connection), S_OK);
        ComPtr<IORVClasses> classes;
        ASSERT_EQ(connection->get_Classes(classes.Put()), S_OK);
        ComPtr<IORVClass> found;
        // The class is listed as ORDERS; the look-up ignores case.
        ASSERT_EQ(classes->get_Item(Variant::Str(u"orders"), found.Put()), S_OK);
        ASSERT_EQ(found.As(orders), S_OK);
    }

    // Holds five orders at the start. It is declared before the COM pointers so that it is
    // destroyed after them, when the connection has been released.
    SqliteShop shop{5};
    ComPtr<IORVConnection2> connection;
    ComPtr<IORVClass2> orders;
};

TEST_F(SqliteClasses, CountsDeletesAndInsertsRows) {
    ComPtr<IORVClasses> classes;
    ASSERT_EQ(connection->get_Classes(classes.Put()), S_OK);
    ComPtr<IUnknown> all;
    ASSERT_EQ(classes->get__NewEnum(all.Put()), S_OK);
    // The view ORDERVIEW is listed as a class beside the two tables.
    EXPECT_EQ(NamesOf(all.Get()), (std::vector<std::u16string>{u"CUSTOMER", u"ORDERS", u"ORDERVIEW"}));

    int32_t count = 0;
    ASSERT_EQ(orders->GetCount(nullptr, &count), S_OK);
    EXPECT_EQ(count, 5);
    // Of the order numbers 1 to 5, 4 and 5 pass the condition. Deleting by the same condition
    // leaves 3 rows, and the insert below makes 4.
    ASSERT_EQ(orders->GetCount(Bstr(u"ORDERNO > 3").Get(), &count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(orders->DeleteObjects(Bstr(u"ORDERNO > 3").Get()), S_OK);
    EXPECT_EQ(shop.Count(u"ORDERS"), 3);

    ComPtr<IDispatch> made;
    ASSERT_EQ(orders->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()), S_OK);
    ComPtr<IORVDataObject> order;
    ASSERT_EQ(made.As(order), S_OK);
    ASSERT_EQ(order->SetAttr(Bstr(u"ORDERNO").Get(), Variant::I4(100)), S_OK);
    ASSERT_EQ(order->SetAttr(Bstr(u"CUSTID").Get(), Variant::I4(1)), S_OK);
    ASSERT_EQ(order->SetAttr(Bstr(u"TEXT").Get(), Variant::Str(u"new")), S_OK);
    ASSERT_EQ(order->SaveObject(), S_OK);
    EXPECT_EQ(shop.Count(u"ORDERS"), 4);

    // SQL the database refuses is the database's error.
    EXPECT_EQ(static_cast<uint32_t>(orders->GetCount(Bstr(u"NOSUCHCOLUMN = 1").Get(), &count)) >> 16,
              0xA040u);
    // An error of the database must not look like an object that was not found, which would be
    // S_FALSE.
    EXPECT_EQ(static_cast<uint32_t>(orders->FindObject(Variant::Str(u"NOSUCHCOLUMN = 1"), made.Put())) >> 16,
              0xA040u);
}

TEST_F(SqliteClasses, AScriptFindsNothingWithoutAnError) {
    ComPtr<IDispatch> classObject(orders.Get());
    Script script;
    script.AddObject(u"orders", classObject.Get());
    // The script sets no error handling, so a look-up that raised an error for the missing order
    // 999 would end it and fail Run. FindObject answers S_FALSE, `o` becomes Nothing and
    // Err.Number stays 0.
    ASSERT_TRUE(
        script.Run(u"Set o = orders.FindObject(\"ORDERNO = 999\")\n"
                   u"missing = o Is Nothing\n"
                   u"number = Err.Number\n"
                   u"Set o = orders.FindObject(\"ORDERNO = 2\")\n"
                   u"text = o.GetAttr(\"TEXT\")\n"));
    EXPECT_EQ(script.Eval(u"missing").boolVal, VARIANT_TRUE);
    EXPECT_EQ(script.Eval(u"number").lVal, 0);
    // The second look-up shows that the script can go on to find an object after the first found
    // none.
    EXPECT_EQ(Text(script.Eval(u"text")), u"order 2");
}

}  // namespace
