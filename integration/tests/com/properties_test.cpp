// The property bag, from VBScript as scripts use it and from C++ where the server does.
#include "ComTestSupport.h"
#include "com/ORVComProperties.h"

namespace {

using namespace comtest;

// Each property becomes /name:"value" with a space behind it, the last one included. In the script
// "c""d" stands for the value c"d, which is rendered as "c""d". The value of t contains what looks
// like a second option, and doubling its quotes keeps it inside the first.
TEST(ComDynamicProperties, RendersAnOptionStringWithItsQuotesDoubled) {
    Script script;
    ASSERT_TRUE(
        script.Run(u"Set bag = CreateObject(\"ORV.DynamicProperties\")\n"
                   u"bag.AddNewProperty \"a\", 1\n"
                   u"bag.AddNewProperty \"b\", \"x y\"\n"
                   u"plain = bag.ToString\n"
                   u"bag.AddNewProperty \"n\", Null\n"
                   u"bag.AddNewProperty \"e\", Empty\n"
                   u"withNothing = bag.ToString\n"
                   u"bag.Clear\n"
                   u"bag.AddNewProperty \"c\", \"c\"\"d\"\n"
                   u"bag.AddNewProperty \"t\", \"x\"\" /Password:\"\"y\"\n"
                   u"quoted = bag.ToString\n"));
    EXPECT_EQ(Text(script.Eval(u"plain")), u"/a:\"1\" /b:\"x y\" ");
    // Null and Undefined values are left out.
    EXPECT_EQ(Text(script.Eval(u"withNothing")), u"/a:\"1\" /b:\"x y\" ");
    // A value cannot close its quotes and add an option.
    EXPECT_EQ(Text(script.Eval(u"quoted")), u"/c:\"c\"\"d\" /t:\"x\"\" /Password:\"\"y\" ");
}

TEST(ComDynamicProperties, AnEmptyBagRendersANullString) {
    ComPtr<IORVDynamicProperties> bag;
    ASSERT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                               IORVDynamicProperties::iid, bag.PutVoid()),
              S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(bag->ToString(&text), S_OK);
    // Success with a null BSTR, which COM treats as an empty string. C++ callers must not read
    // through the pointer without a check.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(bag->ToString(nullptr), E_POINTER);
}

// Each write goes through one way of naming the property and is read through another, so 10 and 11
// can arrive only if both reach the same one. Unlike the KeyFields and Collection objects, the bag
// takes the double 1.0 as a position. Errors are let through only after the lookups that must
// succeed, so a failure there still stops the script.
TEST(ComDynamicProperties, ItemsByPositionNumberAndNameReachOneProperty) {
    Script script;
    ASSERT_TRUE(
        script.Run(u"Set bag = CreateObject(\"ORV.DynamicProperties\")\n"
                   u"bag.AddNewProperty \"a\", 1, \"First\"\n"
                   u"bag.AddNewProperty \"b\", 2\n"
                   u"bag(1).Value = 10\n"
                   u"viaNumber = bag.Item(1.0).Value\n"
                   u"bag(\"A\").Value = 11\n"
                   u"viaPosition = bag.Item(1).Value\n"
                   u"names = bag(1).Name & bag(1.0).Name & bag(\"A\").Name & bag(2).Name\n"
                   u"caption = bag(\"a\").Caption\n"
                   u"On Error Resume Next\n"
                   u"Set p = bag(0)\n"
                   u"zero = Hex(Err.Number)\n"
                   u"Err.Clear\n"
                   u"Set p = bag(\"zz\")\n"
                   u"absent = Hex(Err.Number)\n"
                   u"Err.Clear\n"
                   u"Set p = bag(3)\n"
                   u"past = Hex(Err.Number)\n"));
    // CLng brings the value to a Long, so lVal is the right member to read whatever integer type
    // the property returned.
    EXPECT_EQ(script.Eval(u"CLng(viaNumber)").lVal, 10);
    EXPECT_EQ(script.Eval(u"CLng(viaPosition)").lVal, 11);
    // Position 1, 1.0 and "A" all give "a", and position 2 gives "b".
    EXPECT_EQ(Text(script.Eval(u"names")), u"aaab");
    EXPECT_EQ(Text(script.Eval(u"caption")), u"First");
    // 80070057 is E_INVALIDARG. Position 0, a position past the end and an unknown name are not
    // told apart.
    EXPECT_EQ(Text(script.Eval(u"zero")), u"80070057");
    EXPECT_EQ(Text(script.Eval(u"absent")), u"80070057");
    EXPECT_EQ(Text(script.Eval(u"past")), u"80070057");
}

// The fourth argument is 1 for r and 16 for s, and both report the attributes 3. For s the caption
// is left out by the empty place between the commas.
TEST(ComDynamicProperties, NewPropertiesAreReadWriteWhateverTheyAreGiven) {
    Script script;
    ASSERT_TRUE(
        script.Run(u"Set bag = CreateObject(\"ORV.DynamicProperties\")\n"
                   u"bag.AddNewProperty \"r\", \"x\", \"Read only?\", 1\n"
                   u"bag.AddNewProperty \"s\", 5, , 16\n"
                   u"attributes = bag(\"r\").Attributes & \" \" & bag(\"s\").Attributes\n"
                   u"types = bag(\"r\").Type & \" \" & bag(\"s\").Type\n"
                   u"count = bag.Count\n"
                   u"bag.Remove \"r\"\n"
                   u"afterRemove = bag.Count & bag(1).Name\n"
                   u"For Each p In bag\n"
                   u"  walked = walked & p.Name\n"
                   u"Next\n"
                   u"On Error Resume Next\n"
                   u"bag.AddNewProperty \"S\", 1\n"
                   u"duplicate = Hex(Err.Number)\n"));
    EXPECT_EQ(Text(script.Eval(u"attributes")), u"3 3");
    EXPECT_EQ(Text(script.Eval(u"types")), u"6 2");  // cString, cInteger
    EXPECT_EQ(script.Eval(u"CLng(count)").lVal, 2);
    // Positions close up after a removal: one property is left, and s has moved from position 2 to
    // 1.
    EXPECT_EQ(Text(script.Eval(u"afterRemove")), u"1s");
    EXPECT_EQ(Text(script.Eval(u"walked")), u"s");
    // "S" collides with the existing "s", as names are compared without regard to case.
    EXPECT_EQ(Text(script.Eval(u"duplicate")), u"A0400BE8");  // 3048: the name is taken
}

// FromProperties() replaces the contents, so "Old" is gone and the count is 3, not 4. A property
// without a value is copied too, with its caption.
TEST(ComDynamicProperties, FromPropertiesCopiesNamesValuesAndCaptions) {
    Script script;
    ASSERT_TRUE(script.Run(
        u"Set source = CreateObject(\"ORV.DynamicProperties\")\n"
        u"source.AddNewProperty \"Host\", \"db1\", \"Server\"\n"
        u"source.AddNewProperty \"Port\", 5432\n"
        u"source.AddNewProperty \"Unset\", Empty, \"Nothing yet\"\n"
        u"Set copy = CreateObject(\"ORV.DynamicProperties\")\n"
        u"copy.AddNewProperty \"Old\", 1\n"
        u"copy.FromProperties source\n"
        u"copied = copy.Count & \" \" & copy(\"Host\").Value & \" \" & copy(\"Host\").Caption & \" \" & "
        u"copy(\"Port\").Value & \" \" & copy(\"Unset\").Caption & \" \" & copy(\"Unset\").Type\n"
        u"copy.FromProperties copy\n"
        u"itself = copy.ToString\n"));
    EXPECT_EQ(Text(script.Eval(u"copied")), u"3 db1 Server 5432 Nothing yet 1");
    // A bag copied from itself keeps its properties.
    EXPECT_EQ(Text(script.Eval(u"itself")), u"/Host:\"db1\" /Port:\"5432\" ");

    ComPtr<IORVDynamicProperties> bag;
    ASSERT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                               IORVDynamicProperties::iid, bag.PutVoid()),
              S_OK);
    EXPECT_EQ(bag->FromProperties(nullptr), E_INVALIDARG);
}

// The server shows a collection of its own through the bag; its property flags hold.
struct SharedBag : ::testing::Test {
    // Fixed can only be read and Hidden only be written. The concrete object is made first because
    // InternalSetValues() is not reached through the COM interface, and the interface is asked for
    // once the collection is in place. The test and the bag then work on the same values.
    void SetUp() override {
        values = new ORVPropertyCollection;
        ORVProperty fixed(u"Fixed", ORVData(u"one"), ORVProperty::Read, u"Fixed value");
        fixed.SetChoice({u"one", u"two", u"three"});
        values->Add(fixed);
        values->Add(ORVProperty(u"Hidden", ORVData(7), ORVProperty::Write));
        orvcom::Object<CORVCOMDynamicProperties>* made = nullptr;
        ASSERT_EQ(orvcom::CreateObject(&made), S_OK);
        made->InternalSetValues(values);
        ASSERT_EQ(made->QueryInterface(IORVDynamicProperties::iid, bag.PutVoid()), S_OK);
    }
    ComPtr<IORVProperty> Item(const char16_t* name) {
        ComPtr<IORVProperty> item;
        EXPECT_EQ(bag->get_Item(Variant::Str(name), item.Put()), S_OK);
        return item;
    }
    KXSmartPtr<ORVPropertyCollection> values;
    ComPtr<IORVDynamicProperties> bag;
};

TEST_F(SharedBag, PropertyFlagsDecideWhatAPropertyObjectAllows) {
    (void)TakeErrorInfo();
    // "two" is one of the choices of Fixed, so the refusal comes from the missing write flag and
    // not from the value. The stored "one" must survive it.
    EXPECT_EQ(Item(u"Fixed")->put_Value(Variant::Str(u"two")), static_cast<HRESULT>(0xA0400C0Bu));  // 3083
    ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"Property object");
    // The error names IORVProperty2, although the call was made through IORVProperty.
    EXPECT_EQ(info.iid, IORVProperty2::iid);
    EXPECT_EQ(values->Get(u"Fixed").Value().AsString(), KXString(u"one"));

    Variant value;
    EXPECT_EQ(Item(u"Hidden")->get_Value(&value), static_cast<HRESULT>(0xA0400C0Au));  // 3082
    // The refused read leaves nothing in the out value, so the 7 of a write-only property does not
    // leak out with the error.
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(Item(u"Hidden")->put_Value(Variant::I4(8)), S_OK);
    EXPECT_EQ(values->Get(u"Hidden").GetType() & ORVProperty::Write, ORVProperty::Write);

    // A VARIANT without a data-model form.
    Variant wide;
    wide.vt = VT_I8;
    // Hidden can be written, so this failure is about the type alone and uses the system code
    // instead of one of the library's.
    EXPECT_EQ(Item(u"Hidden")->put_Value(wide), DISP_E_BADVARTYPE);
}

TEST_F(SharedBag, ValuesIsTheChoiceListFromZero) {
    Variant choices;
    ASSERT_EQ(Item(u"Fixed")->Values(&choices), S_OK);
    ASSERT_EQ(choices.vt, VT_ARRAY | VT_BSTR);
    int32_t lower = -1, upper = -1;
    ASSERT_EQ(SafeArrayGetLBound(choices.parray, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(choices.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    const int32_t last = 2;
    BSTR element = nullptr;
    // For a string array the element handed out is a copy that belongs to the caller, hence the
    // SysFreeString() below.
    ASSERT_EQ(SafeArrayGetElement(choices.parray, &last, &element), S_OK);
    EXPECT_EQ(orvcom::BstrView(element), u"three");
    SysFreeString(element);

    Variant none;
    ASSERT_EQ(Item(u"Hidden")->Values(&none), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(none.parray, 1, &upper), S_OK);
    // Without choices there is still an array, with no elements: lower bound 0 plus length 0 minus
    // 1 gives -1. Loops from the lower to the upper bound then run zero times.
    EXPECT_EQ(upper, -1);
}

// Hidden starts at position 2 and moves to 1 when Fixed is removed. The property object fetched
// before still writes to the right one, which a stored position would not allow.
TEST_F(SharedBag, APropertyObjectFollowsItsPropertyByName) {
    ComPtr<IORVProperty> hidden = Item(u"Hidden");
    ASSERT_EQ(bag->Remove(Variant::Str(u"fixed")), S_OK);
    EXPECT_EQ(values->size(), 1u);  // the shared collection changed
    EXPECT_EQ(hidden->put_Value(Variant::I4(9)), S_OK);

    ASSERT_EQ(bag->Remove(Variant::I4(1)), S_OK);
    // Its property is gone: writing fails and adds nothing.
    EXPECT_EQ(hidden->put_Value(Variant::I4(10)), static_cast<HRESULT>(0xA0400BD8u));
    EXPECT_TRUE(values->empty());
    EXPECT_EQ(bag->Remove(Variant::I4(1)), E_INVALIDARG);
}

}  // namespace
