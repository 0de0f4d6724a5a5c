// Statuses as scripts see them: the collection, its sub-statuses and their context.
#include "ComTestSupport.h"
#include "com/ORVComStatus.h"
#include "message/ORVLibMessage.h"

namespace {

using namespace comtest;

// In both codes the low 16 bits are the message number: 0x0C09 is 3081 and 0x0BD8 is 3032. A test
// can therefore hold a returned HRESULT against the message text of the same number.
constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);   // 3081
constexpr HRESULT kUnknownName = static_cast<HRESULT>(0xA0400BD8u);  // 3032

// Makes a status of one entry, with the argument filled into the catalogue text of that number.
// The fixed file name is what get_Source hands back later, so a change here breaks that check.
ORVStatus PlainError(ORV::StatusType severity, int32_t number, const char16_t* argument) {
    const KXFormatArg args[] = {KXFormatArg(argument)};
    return ORVErrorConditionFuncTech(false, severity, number, "Orders.cpp", 12,
                                     ORVLibMessageText(number, KXFormatArgs(args)));
}

// Each test gets a collection that starts with an empty status and no parent. Tests put statuses
// in through the implementation pointer and read them back through the interface, as a client
// would.
struct StatusFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(CORVCOMStatus::Factory::CreateInstance({ORVStatus(), nullptr}, status.Put(), &object),
                  S_OK);
    }
    // The count starts at -1, so a call that leaves it untouched cannot pass for an empty
    // collection.
    int32_t Count() {
        int32_t count = -1;
        EXPECT_EQ(status->get_Count(&count), S_OK);
        return count;
    }
    // Positions start at 1. A fatal ASSERT cannot be used in a function that returns a value, so a
    // failure is recorded here and the caller still gets the pointer.
    ComPtr<IORVStatusObject> Item(int32_t index) {
        ComPtr<IORVStatusObject> item;
        EXPECT_EQ(status->get_Item(index, item.Put()), S_OK);
        return item;
    }
    ComPtr<IORVStatus> status;
    // Holds no reference. Once status is reset, this pointer is good only while something else,
    // such as a held wrapper, keeps the collection alive.
    CORVCOMStatus::Factory::Object* object = nullptr;
};

TEST_F(StatusFixture, OneErrorIsAListOfOneThatDescribesIt) {
    object->SetStatus(PlainError(ORV::Error, 3005, u"CUSTOMER"));
    EXPECT_EQ(Count(), 1);
    ComPtr<IORVStatusObject> first = Item(1);
    ASSERT_TRUE(first);
    int32_t number = 0, subCount = -1;
    StatusSeverityTypeEnum severity = cOk;
    Bstr description, source;
    EXPECT_EQ(first->get_Number(&number), S_OK);
    EXPECT_EQ(first->get_Description(description.Put()), S_OK);
    EXPECT_EQ(first->get_Source(source.Put()), S_OK);
    EXPECT_EQ(first->get_Severity(&severity), S_OK);
    EXPECT_EQ(first->get_Count(&subCount), S_OK);
    EXPECT_EQ(number, 3005);
    EXPECT_EQ(description.View(),
              u"The class CUSTOMER referenced by a foreign key was not found in the target connection.");
    EXPECT_EQ(source.View(), u"Orders.cpp");
    EXPECT_EQ(severity, cError);
    EXPECT_EQ(subCount, 0);                 // a single status has no sub-statuses
    EXPECT_EQ(Item(1).Get(), first.Get());  // asked twice, one object
    EXPECT_EQ(status->get_Severity(&severity), S_OK);
    EXPECT_EQ(severity, cError);

    ComPtr<IDispatch> parent;
    ASSERT_EQ(first->get_Parent(parent.Put()), S_OK);
    // The two pointers are of different interface types, so the test asks whether they belong to
    // one object instead of comparing addresses.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), status.Get()));
}

// All rounds use the same collection, so Item(1) has to come from the status just set and not from
// the round before. An entry of severity OK is still an item that can be fetched.
TEST_F(StatusFixture, SeveritiesOfTheFourKinds) {
    const struct {
        ORV::StatusType native;
        StatusSeverityTypeEnum expected;
    } rows[] = {{ORV::Fatal, cFatal}, {ORV::Error, cError}, {ORV::Warning, cWarning}, {ORV::OK, cOk}};
    for (const auto& row : rows) {
        object->SetStatus(PlainError(row.native, 3005, u"X"));
        StatusSeverityTypeEnum severity = cOk;
        ASSERT_EQ(Item(1)->get_Severity(&severity), S_OK);
        EXPECT_EQ(severity, row.expected);
    }
}

TEST_F(StatusFixture, AfterClearNothingIsLeft) {
    object->SetStatus(PlainError(ORV::Error, 3005, u"X"));
    ASSERT_EQ(status->Clear(), S_OK);
    EXPECT_EQ(Count(), 0);
    (void)TakeErrorInfo();
    ComPtr<IORVStatusObject> none;
    // Error information left by earlier calls was taken just before, so what is read next can only
    // come from this failed get_Item.
    EXPECT_EQ(status->get_Item(1, none.Put()), kOutOfRange);
    EXPECT_FALSE(none);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"Status object");
    EXPECT_EQ(info.description, CatalogueText(3081));
    // Position 0 is refused like one past the end; it is not taken as the first item.
    EXPECT_EQ(status->get_Item(0, none.Put()), kOutOfRange);

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(status->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> enumerator;
    ASSERT_EQ(unknown.As(enumerator), S_OK);
    Variant element;
    // Starts at 7 so that the 0 checked below must have been written by Next. An empty collection
    // still gives an enumerator, which ends at once with S_FALSE.
    uint32_t fetched = 7;
    EXPECT_EQ(enumerator->Next(1, &element, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(StatusFixture, ANewStatusGivesNewWrappersAndAHeldOldOneStaysWhole) {
    ORVStatus two = PlainError(ORV::Error, 3005, u"A");
    // The status it is added to stays the first entry and the added one becomes the second, hence
    // a count of 2.
    two.Add(PlainError(ORV::Warning, 3055, u"B"));
    object->SetStatus(two);
    ASSERT_EQ(Count(), 2);
    ComPtr<IORVStatusObject> old = Item(1);
    object->SetStatus(PlainError(ORV::Fatal, 3029, u""));
    ComPtr<IORVStatusObject> fresh = Item(1);
    // The old wrapper is still held, so its address cannot have been reused and different pointers
    // do mean different objects.
    EXPECT_NE(fresh.Get(), old.Get());
    int32_t number = 0;
    ASSERT_EQ(fresh->get_Number(&number), S_OK);
    EXPECT_EQ(number, 3029);
    ASSERT_EQ(old->get_Number(&number), S_OK);
    // The old wrapper answers from the status it was made for, although the collection now holds
    // 3029.
    EXPECT_EQ(number, 3005);

    // The collection's client lets go while a client holds the old wrapper: its Parent still answers it.
    const int32_t before = ORVComModule().LockCount();
    fresh.Reset();
    status.Reset();
    // Nothing is destroyed yet: the old wrapper keeps the collection alive as its parent, and the
    // collection keeps the new wrapper.
    EXPECT_EQ(ORVComModule().LockCount(), before);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(old->get_Parent(parent.Put()), S_OK);
    ComPtr<IORVStatus> collection;
    ASSERT_EQ(parent.As(collection), S_OK);
    int32_t count = 0;
    EXPECT_EQ(collection->get_Count(&count), S_OK);
    // The collection reached through Parent shows its present state: the single fatal status, not
    // the two entries it had when the old wrapper was made.
    EXPECT_EQ(count, 1);
    collection.Reset();
    parent.Reset();
    old.Reset();  // the last: the collection and its new wrapper go with it
    // Three objects go together: the old wrapper, the collection and the new wrapper.
    EXPECT_EQ(ORVComModule().LockCount(), before - 3);
}

TEST_F(StatusFixture, TheContextByPositionAndByName) {
    ORVStatus error = PlainError(ORV::Error, 3005, u"X");
    // Set in the order Table, Column, which is the reverse of name order, so the positions checked
    // below cannot come from the order of insertion.
    error.SetContext(u"Table", ORVData(u"ORDERS"));
    error.SetContext(u"Column", ORVData(7));
    object->SetStatus(error);
    ComPtr<IORVContextDict> context;
    ASSERT_EQ(Item(1)->get_Context(context.Put()), S_OK);
    ComPtr<IORVContextDict> again;
    ASSERT_EQ(Item(1)->get_Context(again.Put()), S_OK);
    // Asking twice gives the same dictionary object.
    EXPECT_EQ(again.Get(), context.Get());

    int32_t count = 0;
    ASSERT_EQ(context->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    // Name order: "Column" first. Positions 1 or less give the first.
    for (int32_t position : {0, 1, -3}) {
        Variant value;
        ASSERT_EQ(context->get_Item(Variant::I4(position), &value), S_OK);
        EXPECT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, 7);
    }
    Variant value;
    // A 16-bit integer serves as a position too. Position 2 is "Table", the second of the two
    // names.
    ASSERT_EQ(context->get_Item(Variant::I2(2), &value), S_OK);
    EXPECT_EQ(orvcom::BstrView(value.bstrVal), u"ORDERS");
    value.Clear();
    ASSERT_EQ(context->get_Item(Variant::Str(u"Table"), &value), S_OK);
    EXPECT_EQ(orvcom::BstrView(value.bstrVal), u"ORDERS");
    value.Clear();
    // Only the low end is forgiving: 0 and -3 gave the first value, but 3 is past the two entries
    // and is refused.
    EXPECT_EQ(context->get_Item(Variant::I4(3), &value), kOutOfRange);
    EXPECT_EQ(context->get_Item(Variant::Str(u"absent"), &value), kUnknownName);
    EXPECT_EQ(TakeErrorInfo().source, u"ContextDictionary object");
    EXPECT_EQ(context->get_Item(Variant::Str(u"table"), &value), kUnknownName);  // names exactly
    // The type decides, not the value: 1.0 would be a usable position, yet a floating-point index
    // is an invalid argument, and so is an empty VARIANT.
    EXPECT_EQ(context->get_Item(Variant::R8(1.0), &value), E_INVALIDARG);
    EXPECT_EQ(context->get_Item(Variant(), &value), E_INVALIDARG);

    Bstr name;
    ASSERT_EQ(context->get_Name(2, name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"Table");
    EXPECT_EQ(context->get_Name(3, name.Put()), kOutOfRange);
    VARIANT_BOOL exists = VARIANT_FALSE;
    ASSERT_EQ(context->Exists(Bstr(u"Table").Get(), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    ASSERT_EQ(context->Exists(Bstr(u"absent").Get(), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);

    // A value without a VARIANT form: 3062, no error information.
    ORVStatus odd = PlainError(ORV::Error, 3005, u"X");
    odd.SetContext(u"Nothing", ORVData());
    object->SetStatus(odd);
    ASSERT_EQ(Item(1)->get_Context(context.Put()), S_OK);
    (void)TakeErrorInfo();
    // The low 16 bits, 0x0BF6, are 3062. The entry exists at position 1; it is its value that
    // cannot be handed out.
    EXPECT_EQ(context->get_Item(Variant::I4(1), &value), static_cast<HRESULT>(0xA0400BF6u));
    EXPECT_FALSE(TakeErrorInfo().present);
}

TEST_F(StatusFixture, AScriptWalksTheSubStatusesWithForEach) {
    ORVStatus list = PlainError(ORV::Error, 3005, u"A");
    list.Add(PlainError(ORV::Warning, 3055, u"B"));
    list.Add(PlainError(ORV::Fatal, 3029, u""));
    object->SetStatus(list);
    Script script;
    script.AddObject(u"status", status.Get());
    ASSERT_TRUE(
        script.Run(u"Dim seen\n"
                   u"For Each s In status\n"
                   u"  seen = seen & s.Number & \"/\" & s.Severity & \" \"\n"
                   u"Next\n"
                   u"first = status(1).Description\n"));
    // Each entry reads number/severity in the order of adding, the status that was added to coming
    // first: error is 2, warning 1 and fatal 3. The script's status(1) picks the first of them, so
    // its index also starts at 1.
    EXPECT_EQ(Text(script.Eval(u"seen")), u"3005/2 3055/1 3029/3 ");
    EXPECT_EQ(Text(script.Eval(u"first")),
              u"The class A referenced by a foreign key was not found in the target connection.");
}

}  // namespace
