// The Collection of a vector attribute over the in-memory adapter: positions and KeyFields, one
// data object per element, appending, removing and clearing, and For Each over a snapshot.
#include "ComTestModel.h"
#include "com/ORVComModule.h"
#include "com/ORVComUtil.h"
#include "engine/ORVMatch.h"
#include "model/ORVOffLine.h"

namespace {

using namespace comtest;

constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);  // 3081

class VectorCollections : public OrderShop {
protected:
    void SetUp() override {
        OrderShop::SetUp();
        order = Find(u"ORDERS", u"ORDERNO = 10");
        Invoked read(order.Get(), u"LINES", kRead);
        ASSERT_EQ(read.hr, S_OK);
        // The interface pointer asked for here has its own reference, so lines stays valid after
        // the result of the read is cleared at the end of SetUp.
        ASSERT_EQ(ComPtr<IDispatch>(read.result.pdispVal).As(lines), S_OK);
    }
    int32_t Count() {
        int32_t count = -1;
        EXPECT_EQ(lines->get_Count(&count), S_OK);
        return count;
    }
    // Passing a VARIANT by value copies it without its contents. The caller's Variant still owns
    // them and lives until the end of the calling expression, which covers the call. On an
    // expected failure the callers also check that no item came back.
    ComPtr<IDispatch> Item(VARIANT index, HRESULT expected = S_OK) {
        ComPtr<IDispatch> item;
        EXPECT_EQ(lines->get_Item(index, item.Put()), expected);
        return item;
    }
    // Goes past the wrapper to the native object, so the number does not depend on the property
    // access of the data object.
    static int32_t NumberOf(IDispatch* line) {
        return CORVCOMUtil::GetORVObjectFromIUnknown(line).GetData(u"NO").AsInteger();
    }
    // The line numbers the native vector holds.
    std::vector<int32_t> Native() {
        std::vector<int32_t> numbers;
        // The range from 0 with 0xFFFFFFFF asks for the whole vector. It is kept in a named
        // variable so that it outlives the loop over AsVector().
        const ORVData held = CORVCOMUtil::GetORVObjectFromIUnknown(order.Get()).GetData(u"LINES", 0, 0xFFFFFFFF);
        for (const ORVObject& line : held.AsVector())
            numbers.push_back(line.GetData(u"NO").AsInteger());
        return numbers;
    }
    // A new line object of this process, numbered.
    ComPtr<IDispatch> NewLine(int32_t number) {
        ComPtr<IORVClass> lineClass;
        EXPECT_EQ(CORVCOMUtil::GetClass(u"LINE", connectionObject.Get(), lineClass.Put()), S_OK);
        ComPtr<IDispatch> made;
        // With the argument missing, the object starts without an object to copy from. Nothing is
        // saved here, so the line exists in memory only.
        EXPECT_EQ(lineClass->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()), S_OK);
        EXPECT_EQ(Invoked(made.Get(), u"NO", DISPATCH_PROPERTYPUT, {Variant::I4(number)}).hr, S_OK);
        return made;
    }

    ComPtr<IDispatch> order;
    ComPtr<IORVCollection> lines;
};

TEST_F(VectorCollections, PositionsCountFromOneAndOthersAreRefused) {
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(NumberOf(Item(Variant::I4(1)).Get()), 1);
    const ComPtr<IDispatch> second = Item(Variant::I2(2));
    EXPECT_EQ(NumberOf(second.Get()), 2);
    // Pointers are compared, not numbers: one element has one wrapper, however often and with
    // whatever integer type it is asked for.
    EXPECT_EQ(Item(Variant::I4(2)).Get(), second.Get());
    Variant two = Variant::I4(2);
    // VBScript passes variables by reference, so an index wrapped in VT_BYREF must be followed to
    // its value.
    EXPECT_EQ(Item(Variant::ByRef(&two)).Get(), second.Get());
    ComPtr<IORVDataObject> secondData;
    ASSERT_EQ(second.As(secondData), S_OK);
    ComPtr<IDispatch> parent;
    ASSERT_EQ(secondData->get_Parent(parent.Put()), S_OK);
    Invoked className(parent.Get(), u"Name", kRead);
    EXPECT_EQ(Text(className.result), u"LINE");

    // Outside the vector, 0 and below included: 3081, and the vector stays as it was.
    for (const int32_t position : {4, 0, -1}) {
        (void)TakeErrorInfo();
        EXPECT_FALSE(Item(Variant::I4(position), kOutOfRange)) << position;
        EXPECT_EQ(TakeErrorInfo().source, u"Collection object");
        EXPECT_EQ(lines->Remove(Variant::I4(position)), kOutOfRange) << position;
    }
    EXPECT_EQ(Native(), (std::vector<int32_t>{1, 2, 3}));
    // The type is checked before the range. "1" and 1.0 would name a valid position after
    // conversion, and they are refused all the same.
    for (Variant index : {Variant::Str(u"x"), Variant::Str(u"1"), Variant::R8(1.0), Variant(), Variant::Null()})
        EXPECT_FALSE(Item(index, E_INVALIDARG));
    EXPECT_EQ(lines->Remove(Variant::Str(u"1")), E_INVALIDARG);
    EXPECT_EQ(lines->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(lines->get_Item(Variant::I4(1), nullptr), E_POINTER);
}

// The key is compared with the elements of the vector, and NO = 3 leads to the same wrapper as
// position 3. No match gives 3021, while a key name that the class does not have gives 3024
// (0xBD0).
TEST_F(VectorCollections, ElementsAreFoundByKeyFields) {
    const ComPtr<IDispatch> third = Item(KeyFields(u"PK", false, {Variant::I4(3)}));
    EXPECT_EQ(NumberOf(third.Get()), 3);
    EXPECT_EQ(Item(Variant::I4(3)).Get(), third.Get());
    EXPECT_FALSE(Item(KeyFields(u"PK", false, {Variant::I4(9)}), static_cast<HRESULT>(0xA0400BCDu)));  // 3021
    EXPECT_FALSE(Item(KeyFields(u"NOSUCH", false, {Variant::I4(3)}), static_cast<HRESULT>(0xA0400BD0u)));
}

TEST_F(VectorCollections, WrappersFollowTheirElementsThroughRemoveAppendAndClear) {
    const ComPtr<IDispatch> first = Item(Variant::I4(1));
    const ComPtr<IDispatch> second = Item(Variant::I4(2));
    ASSERT_EQ(lines->Remove(Variant::I4(1)), S_OK);
    EXPECT_EQ(Native(), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(Item(Variant::I4(1)).Get(), second.Get());

    const ComPtr<IDispatch> added = NewLine(4);
    ASSERT_EQ(lines->Append(added.Get()), S_OK);
    EXPECT_EQ(Native(), (std::vector<int32_t>{2, 3, 4}));
    // The appended object itself comes back, not a second wrapper around the same line.
    EXPECT_EQ(Item(Variant::I4(3)).Get(), added.Get());
    EXPECT_EQ(lines->Append(nullptr), E_INVALIDARG);
    // A connection is a valid COM object but no data object, so it is turned away like null.
    EXPECT_EQ(lines->Append(connectionObject.Get()), E_INVALIDARG);

    // For Each sees the elements there were when it began.
    Script script;
    script.AddObject(u"order", order.Get());
    script.AddObject(u"extra", NewLine(5).Get());
    EXPECT_TRUE(script.Run(u"Function Walk()\n"
                           u"  For Each line In order.LINES\n"
                           u"    Walk = Walk & line.NO & \" \"\n"
                           u"    If line.NO = 2 Then order.LINES.Append extra\n"
                           u"  Next\n"
                           u"End Function\n"));
    EXPECT_EQ(Text(script.Eval(u"Walk()")), u"2 3 4 ");
    EXPECT_EQ(Count(), 4);
    ComPtr<IUnknown> enumeration;
    // Taken while the collection still has four elements, so the walk after Clear() has something
    // to show.
    ASSERT_EQ(lines->get__NewEnum(enumeration.Put()), S_OK);

    ASSERT_EQ(lines->Clear(), S_OK);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(Native().empty());
    // Wrappers held stay usable; the enumerator taken before still walks its snapshot.
    EXPECT_EQ(Invoked(second.Get(), u"NO", kRead).result.lVal, 2);
    EXPECT_EQ(Invoked(first.Get(), u"TEXT", kRead).hr, S_OK);
    ComPtr<IEnumVARIANT> walk;
    ASSERT_EQ(enumeration.As(walk), S_OK);
    Variant element;
    uint32_t fetched = 0;
    EXPECT_EQ(walk->Next(1, &element, &fetched), S_OK);
    EXPECT_EQ(element.pdispVal, second.Get());
    ComPtr<IUnknown> none;
    ASSERT_EQ(lines->get__NewEnum(none.Put()), S_OK);
    ComPtr<IEnumVARIANT> emptyWalk;
    ASSERT_EQ(none.As(emptyWalk), S_OK);
    Variant nothing;
    // An empty collection still has an enumerator, and it ends at once. fetched was 1 from the
    // walk before, so the 0 has to be written by this call.
    EXPECT_EQ(emptyWalk->Next(1, &nothing, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(VectorCollections, TheCollectionHoldsItsDataObjectWhileAClientHoldsIt) {
    ComPtr<IDispatch> parent;
    ASSERT_EQ(lines->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), order.Get()));
    // This reference would keep the data object alive by itself, so it goes before the count is
    // taken.
    parent.Reset();
    const int32_t before = ORVComModule().LockCount();
    order.Reset();  // the collection keeps its data object
    EXPECT_EQ(ORVComModule().LockCount(), before);
    ASSERT_EQ(lines->get_Parent(parent.Put()), S_OK);
    EXPECT_EQ(Invoked(parent.Get(), u"ORDERNO", kRead).result.lVal, 10);
    parent.Reset();
    lines.Reset();  // both go
    // Two locks fall together, one for the collection and one for the data object that it alone
    // still held. A cycle of references between them would leave the count at before.
    EXPECT_EQ(ORVComModule().LockCount(), before - 2);
}

// A script's deep copy of an order whose lines are held by a body that hands out only the part of a
// vector asked for (the library's offline objects, of another connection): every line arrives.
TEST_F(VectorCollections, AScriptsDeepCopyTakesEveryLine) {
    // A second connection with classes of the same names, in which LINES is a vector of LINE. It
    // is separate from the fixture's shop, so the copy has to cross from one connection to the
    // other.
    const KXSmartPtr<orvmem::MemConnection> elsewhere(new orvmem::MemConnection(
        *adapter_, u"Elsewhere",
        {
            {u"LINE", {{u"NO", ORV::Integer}, {u"TEXT", ORV::String, 20}, {u"AMOUNT", ORV::Float}}, {{u"PK", {u"NO"}}}},
            {u"ORDERS", {{u"ORDERNO", ORV::Integer}, {u"LINES", ORV::ORVVector, 0, 0, {}, u"LINE"}}, {{u"PK", {u"ORDERNO"}}}},
        }));
    ORVObjectFactory factory;
    ORVObject source;
    // The order is made from its key value alone: 20 becomes its ORDERNO, which the copy shows at
    // the end.
    factory.GetObject(*elsewhere->GetClassP(u"ORDERS"), 0, {ORVData(20)}, source);
    for (int32_t number = 1; number <= 3; ++number) {
        ORVObject line;
        factory.NewObject(*elsewhere->GetClassP(u"LINE"), line);
        ASSERT_TRUE(line.SetData(u"NO", ORVData(number * 10)).IsOk());
        // 0xFFFFFFFF as the position appends. The lines go in as 10, 20, 30 and must come out of
        // the copy in that order.
        ASSERT_TRUE(source.AddVectorData(u"LINES", line, 0xFFFFFFFF).IsOk());
    }
    ComPtr<IORVConnection> elsewhereObject;
    ASSERT_EQ(CORVCOMConnection::Factory::CreateInstance({nullptr, elsewhere.GetPtr(), nullptr, 0},
                                                         elsewhereObject.Put()),
              S_OK);
    ComPtr<IDispatch> sourceObject;
    ASSERT_EQ(CORVCOMUtil::CreateDataObject(source, elsewhereObject.Get(), sourceObject.Put()), S_OK);
    ASSERT_TRUE(sourceObject);

    Script script;
    script.AddObject(u"source", sourceObject.Get());
    script.AddObject(u"orders", ClassOf(connectionObject.Get(), u"ORDERS").Get());
    // True asks for the deep copy that takes the lines along. The loop then walks the copy's own
    // collection, so the count and the numbers come from two different paths.
    ASSERT_TRUE(script.Run(u"Set copy = orders.NewObject\n"
                           u"copy.CopyFrom source, True\n"
                           u"numbers = \"\"\n"
                           u"For Each line In copy.LINES: numbers = numbers & line.NO & \" \": Next\n"));
    EXPECT_EQ(Text(script.Eval(u"copy.LINES.Count & \": \" & numbers")), u"3: 10 20 30 ");
    EXPECT_EQ(script.Eval(u"copy.ORDERNO").lVal, 20);
    // Copying ties the classes of the two connections together. These ties are undone while both
    // classes still exist, since DropClasses() below removes those of elsewhere.
    ORVMatchContainer::gUnmatchClass(elsewhere->GetClassP(u"ORDERS"), &Class(u"ORDERS"));
    ORVMatchContainer::gUnmatchClass(elsewhere->GetClassP(u"LINE"), &Class(u"LINE"));
    sourceObject.Reset();
    elsewhereObject.Reset();
    elsewhere->DropClasses();
}

}  // namespace
