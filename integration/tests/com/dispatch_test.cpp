// Data objects late bound: the process's member names, Invoke's paths and refusals, classes made
// where destroyed ones were, foreign keys, keys, vector attributes and copies, over the in-memory
// adapter.
#include <cstdio>

#include "ChildScenario.h"
#include "ComTestModel.h"
#include "com/ORVComDataObject.h"
#include "com/ORVComUtil.h"
#include "engine/ORVMatch.h"

namespace {

using namespace comtest;

// The low word of these values is the library's error number in hexadecimal: 0x0BD0 is 3024,
// 0x0BCD is 3021 and 0x0BFC is 3068.
constexpr HRESULT kBadKey = static_cast<HRESULT>(0xA0400BD0u);      // 3024
constexpr HRESULT kNoObject = static_cast<HRESULT>(0xA0400BCDu);    // 3021
constexpr HRESULT kSeveral = static_cast<HRESULT>(0xA0400BFCu);     // 3068
// The number has to stay above 1,024 for the last part of the names scenario to go past the first
// tables.
constexpr int kWideAttributes = 1100;

// ---- Names, in a process of their own ------------------------------------------------------------

// The first object read from a class through its class object.
ComPtr<IDispatch> FirstOf(IORVConnection* connection, const char16_t* className) {
    ComPtr<IORVClasses> classes;
    ComPtr<IORVClass> owner;
    ComPtr<IORVIterator> iterator;
    VARIANT_BOOL more = VARIANT_FALSE;
    ComPtr<IDispatch> object;
    // The chain stops at the first call that fails, and more is looked at only after Next has
    // succeeded. A failure or a class without objects therefore gives a null pointer, which the
    // caller has to check.
    if (connection->get_Classes(classes.Put()) == S_OK &&
        classes->get_Item(Variant::Str(className), owner.Put()) == S_OK &&
        owner->GetObjects(nullptr, nullptr, 0, iterator.Put()) == S_OK && iterator->Next(&more) == S_OK && more)
        iterator->get_CurrentObject(object.Put());
    return object;
}

std::string Hex(int64_t value) {
    char text[32];
    // Going through 32 bits keeps a negative HRESULT at eight digits: 0x80020006 prints as
    // 80020006, not with eight more f digits in front.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(static_cast<uint32_t>(value)));
    return text;
}

// Member names are numbered in the order in which the process first asks for them, so names asked
// for by other tests would shift the numbers. A process of its own starts at 1. The order of the
// lookups below is part of the test: moving one changes the numbers the parent test expects.
ORV_CHILD_SCENARIO(com_member_names) {
    using orvmem::AttributeSpec;
    std::vector<AttributeSpec> wide;
    for (int i = 0; i < kWideAttributes; ++i)
        wide.push_back({KXString().Format(u"W%d", i), ORV::Integer});
    KXSmartPtr<orvmem::MemAdapter> adapter(new orvmem::MemAdapter(u"MemNames"));
    KXSmartPtr<orvmem::MemConnection> connection(new orvmem::MemConnection(
        *adapter, u"Names",
        {
            {u"A", {{u"NAME", ORV::String, 10}, {u"CODE", ORV::String, 10}, {u"delete", ORV::String, 10}}},
            {u"B", {{u"ID", ORV::Integer}, {u"Name", ORV::String, 10}}},
            {u"C", {{u"ID", ORV::Integer}}},
            {u"WIDE", wide},
        }));
    // The values follow the order of the attributes in the class's definition above: NAME, CODE,
    // delete.
    static_cast<orvmem::MemClass*>(connection->GetClassP(u"A"))
        ->Insert({ORVData(u"a-name"), ORVData(u"a-code"), ORVData(u"a-delete")});
    static_cast<orvmem::MemClass*>(connection->GetClassP(u"B"))->Insert({ORVData(5), ORVData(u"b-name")});
    static_cast<orvmem::MemClass*>(connection->GetClassP(u"C"))->Insert({ORVData(6)});
    std::vector<ORVData> values;
    for (int i = 0; i < kWideAttributes; ++i)
        values.emplace_back(i * 10);
    static_cast<orvmem::MemClass*>(connection->GetClassP(u"WIDE"))->Insert(values);
    {
        ComPtr<IORVConnection> wrapped;
        CORVCOMConnection::Factory::CreateInstance({nullptr, connection.GetPtr(), nullptr, 0}, wrapped.Put());
        const ComPtr<IDispatch> a = FirstOf(wrapped.Get(), u"A");
        const ComPtr<IDispatch> b = FirstOf(wrapped.Get(), u"B");
        const ComPtr<IDispatch> c = FirstOf(wrapped.Get(), u"C");
        const ComPtr<IDispatch> w = FirstOf(wrapped.Get(), u"WIDE");
        // The exit code 1 fails the parent test's first check, before it looks for printed values.
        if (!a || !b || !c || !w)
            return 1;

        // This has to be the first lookup of a member name in the process, because its answer is
        // expected to be 1.
        std::printf("first=%ld\n", static_cast<long>(NameId(a.Get(), u"name")));
        std::printf("cases=%ld %ld\n", static_cast<long>(NameId(a.Get(), u"NAME")),
                    static_cast<long>(NameId(a.Get(), u"Name")));
        // The fixed members have ids at the top of the positive range, 0x7FFFFFFF and downwards,
        // while attribute names count up from 1. "get_parent" gives the same id as "Parent", and
        // case does not matter here either.
        std::printf("fixed=%s %s %s %s\n", Hex(NameId(a.Get(), u"Parent")).c_str(),
                    Hex(NameId(a.Get(), u"get_parent")).c_str(), Hex(NameId(a.Get(), u"CopyFrom2")).c_str(),
                    Hex(NameId(a.Get(), u"SAVEOBJECT")).c_str());
        DISPID unknown = 0;
        const OLECHAR* nope[] = {u"Nope"};
        const HRESULT refused = a->GetIDsOfNames(IID_NULL, nope, 1, 0, &unknown);
        std::printf("unknown=%s %ld\n", Hex(refused).c_str(), static_cast<long>(unknown));
        // An unknown name is not kept: the next member name takes the next number.
        std::printf("next=%ld\n", static_cast<long>(NameId(a.Get(), u"code")));
        DISPID two[2] = {0, 0};
        const OLECHAR* named[] = {u"NAME", u"CODE"};
        // In GetIDsOfNames the first name is the member and those after it are names of its
        // arguments. CODE is a known attribute by now, but as an argument name it is not found:
        // the call answers 80020006, with 1 for NAME and -1 for CODE.
        const HRESULT second = a->GetIDsOfNames(IID_NULL, named, 2, 0, two);
        std::printf("second=%s %ld %ld\n", Hex(second).c_str(), static_cast<long>(two[0]), static_cast<long>(two[1]));

        // "delete" is the fixed member; GetAttr still reads the attribute.
        std::printf("delete=%s\n", Hex(NameId(a.Get(), u"delete")).c_str());
        // The name goes to GetAttr as an argument and not through GetIDsOfNames, so the fixed
        // member of the same name does not get in its way.
        Invoked byGetAttr(a.Get(), u"GetAttr", kRead, {Variant::Str(u"DELETE")});
        std::printf("getattr=%s\n", byGetAttr.hr == S_OK ? orvcom::ToUtf8(Text(byGetAttr.result)).c_str() : "?");

        // One id for both classes with the name; the third lacks it.
        const DISPID shared = NameId(b.Get(), u"name");
        Invoked inB(b.Get(), shared, kRead);
        std::printf("shared=%ld %s\n", static_cast<long>(shared),
                    inB.hr == S_OK ? orvcom::ToUtf8(Text(inB.result)).c_str() : "?");
        // The name lookup succeeds even though class C has no such attribute, because the number
        // belongs to the name and not to the class. The refusal comes from Invoke, as 80020003,
        // member not found.
        Invoked inC(c.Get(), NameId(c.Get(), u"NAME"), kRead);
        std::printf("third=%ld %s\n", static_cast<long>(NameId(c.Get(), u"NAME")), Hex(inC.hr).c_str());

        // Beyond the first tables' 1,024 names.
        DISPID last = 0;
        // The lookups use a small w against attributes defined with a capital W. Only the last id
        // is kept; the value read through it is 1099 * 10 = 10990.
        for (int i = 0; i < kWideAttributes; ++i)
            last = NameId(w.Get(), KXString().Format(u"w%d", i).c_str());
        Invoked lastValue(w.Get(), last, kRead);
        std::printf("wide=%ld %ld\n", static_cast<long>(last), lastValue.hr == S_OK ? static_cast<long>(lastValue.result.lVal) : -1L);
    }
    // The wrappers were released at the end of the block above, so none of them still refers to a
    // class when the classes are dropped.
    connection->DropClasses();
    return 0;
}

TEST(DataObjectNames, OneNumberingPerProcessWithoutRegardToCase) {
    const orvtest::ChildResult run = orvtest::RunScenario("com_member_names");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto values = run.Values();
    EXPECT_EQ(values.at("first"), "1");
    EXPECT_EQ(values.at("cases"), "1 1");
    // The four ids belong to Parent, get_parent, CopyFrom2 and SAVEOBJECT, in that order.
    EXPECT_EQ(values.at("fixed"), "7ffffff9 7ffffff9 7ffffff8 7fffffff");
    EXPECT_EQ(values.at("unknown"), "80020006 -1");
    EXPECT_EQ(values.at("next"), "2");
    EXPECT_EQ(values.at("second"), "80020006 1 -1");
    EXPECT_EQ(values.at("delete"), "7ffffffd");
    EXPECT_EQ(values.at("getattr"), "a-delete");
    EXPECT_EQ(values.at("shared"), "1 b-name");
    EXPECT_EQ(values.at("third"), "1 80020003");
    // W0 to W1099 after name and code: 3 to 1102.
    EXPECT_EQ(values.at("wide"), std::to_string(2 + kWideAttributes) + " " + std::to_string((kWideAttributes - 1) * 10));
}

// ---- Invoke --------------------------------------------------------------------------------------

class LateBound : public OrderShop {
protected:
    // The base class comes first, since Find needs the shop it sets up. A failed assertion here
    // keeps the test body from running, so the tests use both objects without checking them for
    // null.
    void SetUp() override {
        OrderShop::SetUp();
        order = Find(u"ORDERS", u"ORDERNO = 10");
        empty = Find(u"ORDERS", u"ORDERNO = 11");
        ASSERT_TRUE(order && empty);
    }
    // The native object behind a data object.
    static ORVObject Native(IDispatch* object) { return CORVCOMUtil::GetORVObjectFromIUnknown(object); }
    // A failed read is recorded and gives an empty text, so the caller's comparison fails as well
    // instead of reading a result that was never set.
    static std::u16string TextOf(IDispatch* object, const char16_t* member) {
        Invoked read(object, member, kRead);
        EXPECT_EQ(read.hr, S_OK) << orvcom::ToUtf8(member);
        return read.hr == S_OK ? Text(read.result) : std::u16string();
    }

    // Order 10 refers to customer 1, Smith, and to a buyer, and it has lines.
    ComPtr<IDispatch> order;
    // Order 11 refers to neither a customer nor a buyer, which makes it the case of a reference to
    // nothing and a clean target for puts.
    ComPtr<IDispatch> empty;
};

TEST_F(LateBound, InvokeRefusesWhatItDoesNotServe) {
    const DISPID number = NameId(order.Get(), u"ORDERNO");
    const DISPID lines = NameId(order.Get(), u"LINES");
    Variant array;
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    struct Case {
        const char* what;
        DISPID id;
        uint16_t flags;
        std::vector<Variant> arguments;
        HRESULT expected;
        // This value means that the case does not check the argument index. Where an index is
        // given, it counts as IDispatch does, from the last argument.
        uint32_t argErr = 0xFFFFFFFF;
    };
    // Arguments are listed here in reading order, but IDispatch takes them last first. For the
    // default member set with {1, "x"}, "x" is argument 0 and the key name 1 is argument 1, so the
    // error index is 1. With a single argument the index is 0.
    const Case cases[] = {
        {"a fixed member read as a property", 0x7FFFFFF9, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
        {"Set on an attribute", number, DISPATCH_PROPERTYPUTREF, {Variant::I4(1)}, DISP_E_MEMBERNOTFOUND},
        {"neither get nor put", number, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"an id never given", 0x40000000, kRead, {}, DISP_E_MEMBERNOTFOUND},
        {"a negative id", -7, kRead, {}, DISP_E_MEMBERNOTFOUND},
        {"the default member read with a number", DISPID_VALUE, kRead, {Variant::I4(1)}, DISP_E_TYPEMISMATCH, 0},
        {"the default member set with a number as key name", DISPID_VALUE, DISPATCH_PROPERTYPUT,
         {Variant::I4(1), Variant::Str(u"x")}, DISP_E_TYPEMISMATCH, 1},
        {"the default member read without a key name", DISPID_VALUE, kRead, {}, DISP_E_BADPARAMCOUNT},
        {"the default member set with a value only", DISPID_VALUE, DISPATCH_PROPERTYPUT, {Variant::I4(1)},
         DISP_E_BADPARAMCOUNT},
        {"an attribute read with an index", number, kRead, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT},
        {"a read with two arguments", lines, kRead, {Variant::I4(1), Variant::I4(2)}, DISP_E_BADPARAMCOUNT},
        {"an attribute set with two values", number, DISPATCH_PROPERTYPUT, {Variant::I4(1), Variant::I4(2)},
         DISP_E_BADPARAMCOUNT},
        {"a fixed member with an argument too many", 0x7FFFFFFF, DISPATCH_METHOD, {Variant::I4(1)},
         DISP_E_BADPARAMCOUNT},
        {"GetAttr without its name", 0x7FFFFFFA, kRead, {}, DISP_E_BADPARAMCOUNT},
        {"an array put into an attribute", number, DISPATCH_PROPERTYPUT, {array}, DISP_E_BADVARTYPE},
        {"a vector element at 2.5", lines, kRead, {Variant::R8(2.5)}, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        Invoked call(order.Get(), c.id, c.flags, c.arguments);
        EXPECT_EQ(call.hr, c.expected) << c.what;
        if (c.argErr != 0xFFFFFFFF) {
            EXPECT_EQ(call.argErr, c.argErr) << c.what;
        }
    }
    // A refused put changes nothing.
    EXPECT_EQ(Native(order.Get()).GetData(u"ORDERNO").AsInteger(), 10);

    // These calls go to Invoke directly because they break its contract in ways the helper does
    // not: an interface id other than IID_NULL, and no DISPPARAMS at all.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant result;
    EXPECT_EQ(order->Invoke(number, IDispatch::iid, 0, kRead, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(order->Invoke(number, IID_NULL, 0, kRead, nullptr, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);

    // A library error arrives in the EXCEPINFO with its HRESULT, source and catalogue text.
    Invoked noKey(order.Get(), DISPID_VALUE, kRead, {Variant::Str(u"NOKEY")});
    EXPECT_EQ(noKey.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(noKey.failure.scode, kBadKey);
    EXPECT_EQ(orvcom::BstrView(noKey.failure.bstrSource), u"DataObject object");
    EXPECT_EQ(orvcom::BstrView(noKey.failure.bstrDescription), CatalogueText(3024));
    // Without an EXCEPINFO, the HRESULT itself.
    Variant key = Variant::Str(u"NOKEY");
    DISPPARAMS one{&key, nullptr, 1, 0};
    EXPECT_EQ(order->Invoke(DISPID_VALUE, IID_NULL, 0, kRead, &one, &result, nullptr, nullptr), kBadKey);
}

TEST_F(LateBound, AttributesAreReadAndWrittenByName) {
    EXPECT_EQ(Invoked(order.Get(), u"orderno", kRead).result.lVal, 10);
    ASSERT_EQ(Invoked(order.Get(), u"OrderNo", DISPATCH_PROPERTYPUT, {Variant::I4(12)}).hr, S_OK);
    EXPECT_EQ(Native(order.Get()).GetData(u"ORDERNO").AsInteger(), 12);
    // The fixed members through Invoke, with the method flag.
    Invoked parent(order.Get(), u"Parent", DISPATCH_METHOD);
    ASSERT_EQ(parent.hr, S_OK);
    // The parent of a data object is its class object, hence the class's name.
    EXPECT_EQ(TextOf(parent.result.pdispVal, u"Name"), u"ORDERS");
    Invoked get(order.Get(), u"GetAttr", DISPATCH_METHOD, {Variant::Str(u"ORDERNO")});
    EXPECT_EQ(get.result.lVal, 12);
    ASSERT_EQ(Invoked(order.Get(), u"SetAttr", DISPATCH_METHOD, {Variant::Str(u"ORDERNO"), Variant::I4(13)}).hr, S_OK);
    EXPECT_EQ(Native(order.Get()).GetData(u"ORDERNO").AsInteger(), 13);
    // An integer beyond 32 bits reads whole, as the Double that holds it.
    ASSERT_TRUE(Native(order.Get()).SetData(u"ORDERNO", ORVData(int64_t{1} << 40, ORV::Integer)).IsOk());
    Invoked big(order.Get(), u"ORDERNO", kRead);
    // 2 to the power of 40 does not fit the 32 bits of VT_I4. A Double holds whole numbers exactly
    // up to 2 to the power of 53, so the comparison below needs no tolerance.
    ASSERT_EQ(big.result.vt, VT_R8);
    EXPECT_EQ(big.result.dblVal, 1099511627776.0);

    // An object without a class has no members and refuses the named ones.
    ComPtr<IORVClass> classObject;
    ASSERT_EQ(CORVCOMUtil::GetClass(u"ORDERS", connectionObject.Get(), classObject.Put()), S_OK);
    ComPtr<IDispatch> nothing;
    // The wrapper is made around a null native object, though it is given a class object of
    // ORDERS.
    ASSERT_EQ(CORVCOMObject::New(ORVObject(), classObject.Get(), nothing.Put()), S_OK);
    // The id is taken from a real order, which works because ids are shared by the whole process.
    // Late bound, the missing object shows as an unknown member; through GetAttr and SetAttr below
    // it is error 3021.
    EXPECT_EQ(Invoked(nothing.Get(), NameId(order.Get(), u"ORDERNO"), kRead).hr, DISP_E_MEMBERNOTFOUND);
    ComPtr<IORVDataObject> early;
    ASSERT_EQ(nothing.As(early), S_OK);
    Variant value;
    EXPECT_EQ(early->GetAttr(Bstr(u"ORDERNO").Get(), &value), kNoObject);
    EXPECT_EQ(early->SetAttr(Bstr(u"ORDERNO").Get(), Variant::I4(1)), kNoObject);
    EXPECT_EQ(NameId(nothing.Get(), u"NotKnownAnywhere"), DISPID_UNKNOWN);
}

// ---- Classes at the address of destroyed ones ----------------------------------------------------

TEST(DataObjectClasses, AClassMadeWhereADestroyedOneWasReadsItsOwnMembers) {
    using orvmem::AttributeSpec;
    // An adapter, a connection with a single class SHAPE and one row, and the COM wrapper over
    // them, kept together so that one destructor can take them down in the right order.
    struct Made {
        KXSmartPtr<orvmem::MemAdapter> adapter;
        KXSmartPtr<orvmem::MemConnection> connection;
        ComPtr<IORVConnection> wrapped;
        const void* address = nullptr;

        explicit Made(std::vector<AttributeSpec> attributes, std::vector<ORVData> row) {
            adapter = KXSmartPtr<orvmem::MemAdapter>(new orvmem::MemAdapter(u"MemShape"));
            connection = KXSmartPtr<orvmem::MemConnection>(
                new orvmem::MemConnection(*adapter, u"Shape", {{u"SHAPE", std::move(attributes)}}));
            auto* shape = static_cast<orvmem::MemClass*>(connection->GetClassP(u"SHAPE"));
            shape->Insert(std::move(row));
            // The address is kept as a number to compare and is not followed once the class is
            // gone.
            address = shape;
            CORVCOMConnection::Factory::CreateInstance({nullptr, connection.GetPtr(), nullptr, 0}, wrapped.Put());
        }
        ~Made() {
            // The wrapper goes before the classes, so that it does not outlast what it wraps.
            wrapped.Reset();
            connection->DropClasses();
        }
    };
    const void* old = nullptr;
    // The id outlives the first class and is used again on the later one. It stands for the name
    // RIGHT_SIDE and not for a place in a class.
    DISPID right = DISPID_UNKNOWN;
    {
        Made first({{u"LEFT_SIDE", ORV::Integer}, {u"RIGHT_SIDE", ORV::Integer}}, {ORVData(1), ORVData(2)});
        // Declared after the Made object, the data object is released before it, while its class
        // still exists.
        const ComPtr<IDispatch> object = FirstOf(first.wrapped.Get(), u"SHAPE");
        right = NameId(object.Get(), u"RIGHT_SIDE");
        EXPECT_EQ(Invoked(object.Get(), right, kRead).result.lVal, 2);
        old = first.address;
    }
    // Classes of the same size with the attributes the other way round, made until one lands where
    // the first was.
    std::vector<std::unique_ptr<Made>> kept;
    bool reused = false;
    // The classes that missed stay alive in kept. Were they destroyed, the next attempt could be
    // given the same wrong address again and the loop would get nowhere.
    for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
        kept.push_back(std::make_unique<Made>(
            std::vector<AttributeSpec>{{u"RIGHT_SIDE", ORV::String, 10}, {u"LEFT_SIDE", ORV::Integer}},
            std::vector<ORVData>{ORVData(u"right"), ORVData(4)}));
        reused = kept.back()->address == old;
    }
    const ComPtr<IDispatch> object = FirstOf(kept.back()->wrapped.Get(), u"SHAPE");
    // RIGHT_SIDE was the second attribute and is now the first, and its type changed from integer
    // to string. Anything remembered from the old class at this address would lead to LEFT_SIDE
    // and its 4 instead of "right". The read has to be correct whether or not the address was
    // reused.
    Invoked read(object.Get(), right, kRead);
    ASSERT_EQ(read.hr, S_OK);
    EXPECT_EQ(Text(read.result), u"right");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back; elsewhere the pools hand the address out again.
    EXPECT_TRUE(reused);
#endif
}

// ---- Foreign keys and keys -----------------------------------------------------------------------

TEST_F(LateBound, AForeignKeyGivesTheObjectItRefersToAndIsSetByACondition) {
    Invoked first(order.Get(), u"FK_CUSTOMER", kRead);
    Invoked again(order.Get(), u"fk_customer", kRead, {Variant::I4(99)});  // an argument is ignored
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_EQ(first.result.vt, VT_DISPATCH);
    // Both reads give the same data object, so a script that compares references sees one
    // customer.
    EXPECT_EQ(first.result.pdispVal, again.result.pdispVal);
    EXPECT_EQ(TextOf(first.result.pdispVal, u"NAME"), u"Smith");

    // Set to another object, the next read gives a data object of that one, and keeps it.
    ASSERT_EQ(Invoked(order.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT, {Variant::Str(u"ID = 2")}).hr, S_OK);
    EXPECT_EQ(Native(order.Get()).GetData(u"CUSTID").AsInteger(), 2);
    Invoked changed(order.Get(), u"FK_CUSTOMER", kRead);
    Invoked unchanged(order.Get(), u"FK_CUSTOMER", kRead);
    // Comparing the pointers is sound because first still holds its reference, so the new data
    // object cannot have been given the same address.
    EXPECT_NE(changed.result.pdispVal, first.result.pdispVal);
    EXPECT_EQ(changed.result.pdispVal, unchanged.result.pdispVal);
    EXPECT_EQ(TextOf(changed.result.pdispVal, u"NAME"), u"Jones");
    // The one handed out before still wraps its own object.
    EXPECT_EQ(TextOf(first.result.pdispVal, u"NAME"), u"Smith");

    // Nothing where nothing is referred to, and no error.
    Invoked none(empty.Get(), u"FK_CUSTOMER", kRead);
    EXPECT_EQ(none.hr, S_OK);
    // A null pointer of type VT_DISPATCH is what VBScript sees as Nothing, so a script can test
    // the result with Is Nothing.
    EXPECT_EQ(none.result.vt, VT_DISPATCH);
    EXPECT_EQ(none.result.pdispVal, nullptr);
    Invoked noBuyer(empty.Get(), u"BUYER", kRead);
    EXPECT_EQ(noBuyer.result.vt, VT_DISPATCH);
    EXPECT_EQ(noBuyer.result.pdispVal, nullptr);
    Invoked buyer(order.Get(), u"BUYER", kRead);
    EXPECT_EQ(TextOf(buyer.result.pdispVal, u"CODE"), u"A");

    // Null clears it; a data object sets it; a condition selecting several refuses; Set is not served.
    ASSERT_EQ(Invoked(order.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT, {Variant::Null()}).hr, S_OK);
    EXPECT_EQ(Native(order.Get()).GetData(u"CUSTID").GetType(), ORV::Null);
    // The data object of Jones that the earlier reads kept must not come back once the key is
    // null.
    EXPECT_EQ(Invoked(order.Get(), u"FK_CUSTOMER", kRead).result.pdispVal, nullptr);
    // The buyer of order 10 is customer 1, so putting its data object gives order 11 a CUSTID of
    // 1.
    ASSERT_EQ(Invoked(empty.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT, {Variant::Dispatch(buyer.result.pdispVal)}).hr,
              S_OK);
    EXPECT_EQ(Native(empty.Get()).GetData(u"CUSTID").AsInteger(), 1);
    Invoked several(order.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT, {Variant::Str(u"")});
    EXPECT_EQ(several.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(several.failure.scode, kSeveral);
    // DISPATCH_PROPERTYPUTREF is what a script's Set statement sends; a plain assignment sends
    // DISPATCH_PROPERTYPUT, as above.
    EXPECT_EQ(Invoked(order.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUTREF, {Variant::Dispatch(buyer.result.pdispVal)}).hr,
              DISP_E_MEMBERNOTFOUND);
    // A number is neither a condition, nor Null, nor an object, and is not taken as the key's
    // value even though CUSTID is an integer.
    Invoked number(order.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT, {Variant::I4(1)});
    EXPECT_EQ(number.failure.scode, E_INVALIDARG);
}

TEST_F(LateBound, KeysAreReadAsKeyFieldsAndSetFromThem) {
    // The default member takes the name of a key, in any case, and gives the key's values as an
    // object with one field for each of its attributes.
    Invoked key(order.Get(), DISPID_VALUE, kRead, {Variant::Str(u"pk")});
    ASSERT_EQ(key.hr, S_OK);
    ComPtr<IORVKeyFields> fields;
    ASSERT_EQ(ComPtr<IDispatch>(key.result.pdispVal).As(fields), S_OK);
    int32_t count = 0;
    ASSERT_EQ(fields->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    Variant value;
    ASSERT_EQ(fields->get_Value(Variant::Str(u"ORDERNO"), &value), S_OK);
    EXPECT_EQ(value.lVal, 10);

    // A text is no key.
    Invoked text(order.Get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {Variant::Str(u"PK"), Variant::Str(u"x")});
    EXPECT_EQ(text.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(text.failure.scode, kBadKey);

    // A key from a KeyFields object of the class.
    ASSERT_EQ(fields->put_Value(Variant::I4(1), Variant::I4(12)), S_OK);
    ASSERT_EQ(Invoked(empty.Get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {Variant::Str(u"PK"), Variant::Dispatch(fields.Get())})
                  .hr,
              S_OK);
    EXPECT_EQ(Native(empty.Get()).GetData(u"ORDERNO").AsInteger(), 12);

    // A foreign key from the foreign key's own KeyFields, or from a key of the referenced class.
    Invoked ownKey(order.Get(), DISPID_VALUE, kRead, {Variant::Str(u"FK_CUSTOMER")});
    ASSERT_EQ(ownKey.hr, S_OK);
    // The key fields carry order 10's reference to customer 1 over to order 11, which referred to
    // nobody.
    ASSERT_EQ(Invoked(empty.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT, {ownKey.result}).hr, S_OK);
    EXPECT_EQ(Native(empty.Get()).GetData(u"CUSTID").AsInteger(), 1);
    Invoked customer(order.Get(), u"FK_CUSTOMER", kRead);
    Invoked byCode(customer.result.pdispVal, DISPID_VALUE, kRead, {Variant::Str(u"BYCODE")});
    ComPtr<IORVKeyFields> codes;
    ASSERT_EQ(ComPtr<IDispatch>(byCode.result.pdispVal).As(codes), S_OK);
    // codes and byCode.result are the same object seen through two interfaces, so the change shows
    // in the value put below. BYCODE identifies a customer by code: with "C" in place of Smith's
    // "A" it finds customer 3, and that ID is what arrives in CUSTID.
    ASSERT_EQ(codes->put_Value(Variant::I4(1), Variant::Str(u"C")), S_OK);
    ASSERT_EQ(Invoked(empty.Get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {Variant::Str(u"FK_CUSTOMER"), byCode.result}).hr,
              S_OK);
    EXPECT_EQ(Native(empty.Get()).GetData(u"CUSTID").AsInteger(), 3);
    // Any other key of the referenced class's name, or a foreign key's KeyFields for a key: 3024.
    Invoked unknownKey(empty.Get(), u"FK_CUSTOMER", DISPATCH_PROPERTYPUT,
                       {KeyFields(u"NOSUCH", false, {Variant::I4(1)})});
    EXPECT_EQ(unknownKey.failure.scode, kBadKey);
    // ownKey was read from FK_CUSTOMER. It has one integer field just as PK has, but it belongs to
    // another key and is refused.
    Invoked foreignForKey(empty.Get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {Variant::Str(u"PK"), ownKey.result});
    EXPECT_EQ(foreignForKey.failure.scode, kBadKey);
    // Something that is neither a value nor a KeyFields object does not convert.
    EXPECT_EQ(Invoked(empty.Get(), DISPID_VALUE, DISPATCH_PROPERTYPUT,
                      {Variant::Str(u"PK"), Variant::Dispatch(connectionObject.Get())})
                  .hr,
              DISP_E_BADVARTYPE);
}

// ---- Vector attributes ---------------------------------------------------------------------------

TEST_F(LateBound, AVectorAttributeIsItsCollectionAndAnIndexItsElement) {
    Invoked lines(order.Get(), u"LINES", kRead);
    ASSERT_EQ(lines.hr, S_OK);
    ComPtr<IORVCollection> collection;
    ASSERT_EQ(ComPtr<IDispatch>(lines.result.pdispVal).As(collection), S_OK);
    // Repeated reads, and the early bound GetAttr below, give the same collection object, so a
    // reference a script holds stays the one the order uses.
    EXPECT_EQ(Invoked(order.Get(), u"LINES", kRead).result.pdispVal, lines.result.pdispVal);
    Variant early;
    ComPtr<IORVDataObject> data;
    ASSERT_EQ(order.As(data), S_OK);
    ASSERT_EQ(data->GetAttr(Bstr(u"lines").Get(), &early), S_OK);
    EXPECT_EQ(early.pdispVal, lines.result.pdispVal);
    Invoked parent(lines.result.pdispVal, u"Parent", kRead);
    // The two pointers may be different interfaces of one object, so they are compared by COM
    // identity and not by address.
    EXPECT_TRUE(orvcom::SameObject(parent.result.pdispVal, order.Get()));

    Invoked second(order.Get(), u"LINES", kRead, {Variant::I4(2)});
    ASSERT_EQ(second.hr, S_OK);
    EXPECT_EQ(TextOf(second.result.pdispVal, u"TEXT"), u"line 2");
    Invoked byItem(lines.result.pdispVal, DISPID_VALUE, kRead, {Variant::I2(2)});
    EXPECT_EQ(byItem.result.pdispVal, second.result.pdispVal);
    Invoked beyond(order.Get(), u"LINES", kRead, {Variant::I4(4)});
    EXPECT_EQ(beyond.hr, DISP_E_EXCEPTION);
    // The low word 0x0C09 is the library's error 3081. An index out of range is an error of the
    // library, while the index 2.5 in the refusals above fails as a type mismatch.
    EXPECT_EQ(beyond.failure.scode, static_cast<HRESULT>(0xA0400C09u));
}

// ---- Copies --------------------------------------------------------------------------------------

TEST_F(LateBound, CopiesFollowTheAutomaticOrTheRegisteredMatch) {
    const ComPtr<IDispatch> smith = Find(u"CUSTOMER", u"ID = 1");
    // The checks in here are EXPECT and not ASSERT, because a failed ASSERT returns without a
    // value and so cannot stand in a function that returns one.
    auto newSupplier = [&] {
        ComPtr<IORVClass> suppliers;
        EXPECT_EQ(CORVCOMUtil::GetClass(u"SUPPLIER", connectionObject.Get(), suppliers.Put()), S_OK);
        ComPtr<IDispatch> made;
        EXPECT_EQ(suppliers->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()), S_OK);
        ComPtr<IORVDataObject2> supplier;
        EXPECT_EQ(made.As(supplier), S_OK);
        return supplier;
    };
    // An ID that was never set adds nothing before the comma, which is how the last copy below
    // shows that it got the name alone.
    auto dump = [&](IDispatch* object) {
        const ORVObject native = Native(object);
        return native.GetData(u"ID").AsString() + u"," + native.GetData(u"NAME").AsString();
    };
    ComPtr<IORVDataObject2> byCopyFrom = newSupplier();
    ComPtr<IORVDataObject2> byCopyFrom2 = newSupplier();
    ASSERT_EQ(byCopyFrom->CopyFrom(smith.Get(), VARIANT_TRUE), S_OK);
    // The last argument asks for the automatic match. With it, CopyFrom2 has to give what CopyFrom
    // gives.
    ASSERT_EQ(byCopyFrom2->CopyFrom2(smith.Get(), VARIANT_TRUE, VARIANT_TRUE), S_OK);
    EXPECT_EQ(dump(byCopyFrom.Get()), u"1,Smith");
    EXPECT_EQ(dump(byCopyFrom2.Get()), dump(byCopyFrom.Get()));
    // The source must be a data object: null is refused, and so is the connection, although it is
    // a valid COM object.
    EXPECT_EQ(byCopyFrom->CopyFrom(nullptr, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(byCopyFrom2->CopyFrom2(connectionObject.Get(), VARIANT_TRUE, VARIANT_FALSE), E_INVALIDARG);

    // Without automatic match: the registered match of the pair, here the name alone.
    ORVClass& customers = Class(u"CUSTOMER");
    ORVClass& suppliers = Class(u"SUPPLIER");
    // The pair's match is taken out first, so that the one added below is the one the copy finds.
    ORVMatchContainer::gUnmatchClass(&customers, &suppliers);
    KXSmartPtr<ORVMatch> nameOnly(new ORVMatch(customers, suppliers));
    // NAME to NAME is the only pair of attributes in this match. Smith's ID of 1 therefore stays
    // behind and the dump is ",Smith" instead of "1,Smith".
    nameOnly->AddInfo({ORVMatch::Matched, ORVMatch::OnInsert | ORVMatch::OnUpdate, ORVMatch::Sync,
                       customers.GetAttributeExt(u"NAME"), suppliers.GetAttributeExt(u"NAME")});
    ORVMatchContainer::gAddMatch(*nameOnly);
    ComPtr<IORVDataObject2> registered = newSupplier();
    ASSERT_EQ(registered->CopyFrom2(smith.Get(), VARIANT_FALSE, VARIANT_FALSE), S_OK);
    EXPECT_EQ(dump(registered.Get()), u",Smith");
    // The container is reached through static functions and is not part of the fixture, so the
    // match is taken out before the classes it refers to go.
    ORVMatchContainer::gUnmatchClass(&customers, &suppliers);
}

}  // namespace
