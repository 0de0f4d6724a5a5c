// The static collections: a class's attributes over the in-memory adapter, collections built from
// pairs of its own, and property collections over a bag of values.
#include "ComTestModel.h"
#include "com/ORVComAttribute.h"
#include "com/ORVComProperties.h"
#include "model/ORVAttribute.h"

namespace {

using namespace comtest;

// The low word is the library's error number, 0x0C09 being 3081, so the same number serves for the
// message looked up with CatalogueText.
constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);  // 3081

// Starts each test with the attributes collection of the Customer class, whose positions are
// fixed: 1 is Company, 2 is Code, 3 is Name.
class StaticCollections : public MemCustomers {
protected:
    void SetUp() override {
        MemCustomers::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the next line would go through a customers pointer that may be null.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(customers->get_Attributes(attributes.Put()), S_OK);
    }
    // Returns a copy of the text, because the Bstr frees its string when the function ends.
    std::u16string NameOf(IORVAttribute* attribute) {
        Bstr name;
        EXPECT_EQ(attribute->get_Name(name.Put()), S_OK);
        return std::u16string(name.View());
    }
    // The objects a For Each over the collection yields.
    template <class Collection>
    std::vector<ComPtr<IDispatch>> Enumerated(Collection* collection) {
        // Takes the route a script engine takes: _NewEnum hands out an IUnknown, which is then
        // asked for IEnumVARIANT.
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(collection->get__NewEnum(unknown.Put()), S_OK);
        ComPtr<IEnumVARIANT> enumerator;
        EXPECT_EQ(unknown.As(enumerator), S_OK);
        std::vector<ComPtr<IDispatch>> objects;
        Variant item;
        // Asking for one element at a time is what permits the null fetched count. Any result but
        // S_OK, such as S_FALSE at the end, stops the loop.
        while (enumerator && enumerator->Next(1, &item, nullptr) == S_OK) {
            objects.emplace_back(item.pdispVal);
            // Next overwrites the variant without releasing what it held, so each element has to
            // be cleared before the following call.
            item.Clear();
        }
        return objects;
    }

    ComPtr<IORVAttributes> attributes;
};

TEST_F(StaticCollections, ItemTakesAPositionFromOneOrANameAndNothingElse) {
    int32_t count = 0;
    ASSERT_EQ(attributes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    // The by-reference row points at this variable, so it must outlive the table.
    Variant second = Variant::I4(2);
    Variant empty;
    const struct {
        const char* what;
        Variant index;
        HRESULT expected;
        const char16_t* name;
    } rows[] = {
        {"1", Variant::I4(1), S_OK, u"Company"},
        {"an Integer", Variant::I2(3), S_OK, u"Name"},
        {"a variable by reference", Variant::ByRef(&second), S_OK, u"Code"},
        {"a name in another case", Variant::Str(u"cODE"), S_OK, u"Code"},
        {"0", Variant::I4(0), kOutOfRange, nullptr},
        {"Count + 1", Variant::I4(4), kOutOfRange, nullptr},
        {"-1", Variant::I2(-1), kOutOfRange, nullptr},
        {"an unknown name", Variant::Str(u"Nope"), kOutOfRange, nullptr},
        {"the empty name", Variant::Str(u""), kOutOfRange, nullptr},
        {"1.5", Variant::R8(1.5), E_INVALIDARG, nullptr},
        {"1.0", Variant::R8(1.0), E_INVALIDARG, nullptr},
        {"Empty", empty, E_INVALIDARG, nullptr},
        {"Null", Variant::Null(), E_INVALIDARG, nullptr},
        {"True", Variant::Bool(true), E_INVALIDARG, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        (void)TakeErrorInfo();
        ComPtr<IORVAttribute> item;
        // The row's index goes in as a VARIANT, as from a script. Whole numbers and strings are
        // looked up; a Double is refused by its type, so 1.0 fails just as 1.5 does.
        EXPECT_EQ(attributes->get_Item(row.index, item.Put()), row.expected);
        // Error information belongs to the thread, so it is taken before NameOf makes another call
        // that could replace it.
        const ErrorText info = TakeErrorInfo();
        if (row.name) {
            ASSERT_TRUE(item);
            EXPECT_EQ(NameOf(item.Get()), row.name);
        } else {
            EXPECT_FALSE(item);
        }
        // A failed lookup carries error information, a wrong index type only the bare code: 4
        // gives kOutOfRange with a description, True gives E_INVALIDARG with none.
        EXPECT_EQ(info.present, row.expected == kOutOfRange);
        if (row.expected == kOutOfRange) {
            EXPECT_EQ(info.source, u"StaticCollection object");
            EXPECT_EQ(info.iid, IORVAttributes::iid);
            EXPECT_EQ(info.description, CatalogueText(3081));
        }
    }
}

TEST_F(StaticCollections, EachItemIsOneObjectWhichForEachYieldsToo) {
    ComPtr<IORVAttribute> first, again, byName;
    ASSERT_EQ(attributes->get_Item(Variant::I4(1), first.Put()), S_OK);
    ASSERT_EQ(attributes->get_Item(Variant::I4(1), again.Put()), S_OK);
    ASSERT_EQ(attributes->get_Item(Variant::Str(u"COMPANY"), byName.Put()), S_OK);
    // All three pointers have the same interface type, so comparing them directly is enough to
    // show that position and name lead to one object.
    EXPECT_EQ(first.Get(), again.Get());
    EXPECT_EQ(first.Get(), byName.Get());

    const std::vector<ComPtr<IDispatch>> all = Enumerated(attributes.Get());
    ASSERT_EQ(all.size(), 3u);
    for (int32_t i = 1; i <= 3; ++i) {
        ComPtr<IORVAttribute> item;
        ASSERT_EQ(attributes->get_Item(Variant::I4(i), item.Put()), S_OK);
        // Positions count from one and the vector from zero, so item 1 is compared with all[0].
        // The two pointers have different interface types and may differ even for one object,
        // hence SameObject.
        EXPECT_TRUE(orvcom::SameObject(item.Get(), all[static_cast<size_t>(i - 1)].Get())) << i;
    }

    // The item's parent is the collection; the collection's the class object.
    ComPtr<IDispatch> parent;
    ASSERT_EQ(first->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), attributes.Get()));
    ASSERT_EQ(attributes->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customers.Get()));

    // Its own interface and IDispatch, not the base.
    ComPtr<IORVStaticCollection> base;
    // A client that asks for the shared base interface is turned away, although the collection's
    // own interface builds on the same behaviour.
    EXPECT_EQ(attributes.As(base), E_NOINTERFACE);
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(attributes.As(dispatch), S_OK);
}

TEST_F(StaticCollections, ANameListedTwiceFindsTheFirst) {
    ORVClass& owner = Class(u"Customer");
    // Two different attributes are listed under names that differ only in case, so a lookup that
    // ignores case matches both pairs.
    CORVCOMAttributes::Pairs pairs{{owner.GetAttributeP(0u), KXString(u"Twice")},
                                   {owner.GetAttributeP(1u), KXString(u"TWICE")}};
    ComPtr<IORVAttributes> listed;
    // The first argument is the parent. It is null here, which get_Parent below reports as S_OK
    // with a null pointer, not as an error.
    ASSERT_EQ(CORVCOMAttributes::Factory::CreateInstance({nullptr, &pairs}, listed.Put()), S_OK);
    ComPtr<IORVAttribute> byName, first, second;
    ASSERT_EQ(listed->get_Item(Variant::Str(u"twice"), byName.Put()), S_OK);
    ASSERT_EQ(listed->get_Item(Variant::I4(1), first.Put()), S_OK);
    ASSERT_EQ(listed->get_Item(Variant::I4(2), second.Put()), S_OK);
    EXPECT_EQ(byName.Get(), first.Get());
    EXPECT_NE(second.Get(), first.Get());
    // The pair's name serves for lookup only: the second item is listed as TWICE but still gives
    // its attribute's own name, Code.
    EXPECT_EQ(NameOf(second.Get()), u"Code");
    ComPtr<IDispatch> parent;
    ASSERT_EQ(listed->get_Parent(parent.Put()), S_OK);
    EXPECT_FALSE(parent);
}

TEST_F(StaticCollections, AnEmptyCollectionHasNothingToGive) {
    ComPtr<IORVProperties> none;
    ASSERT_EQ(CDefaultPropertyDelegate::CreatePropertyCollection(
                  nullptr, KXSmartPtr<ORVPropertyCollection>(new ORVPropertyCollection), none.Put()),
              S_OK);
    // Starts at -1 so that the zero checked below can only have come from the call.
    int32_t count = -1;
    ASSERT_EQ(none->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Enumerated(none.Get()).empty());
    for (Variant index : {Variant::I4(1), Variant::I4(0), Variant::Str(u"a")}) {
        ComPtr<IORVProperty> item;
        EXPECT_EQ(none->get_Item(index, item.Put()), kOutOfRange);
    }
    ComPtr<IORVProperties2> rendered;
    ASSERT_EQ(none.As(rendered), S_OK);
    Bstr text;
    ASSERT_EQ(rendered->ToString(text.Put()), S_OK);
    // With nothing to render the result is a null BSTR, which COM clients treat as the empty
    // string.
    EXPECT_EQ(text.Get(), nullptr);
    // An empty bag is a valid collection, but a null pointer in place of the bag is refused.
    EXPECT_EQ(CDefaultPropertyDelegate::CreatePropertyCollection(nullptr, KXSmartPtr<ORVPropertyCollection>(),
                                                                 none.Put()),
              E_INVALIDARG);
}

TEST_F(StaticCollections, APropertyCollectionRendersItsOptionsAndHoldsItsParent) {
    KXSmartPtr<ORVPropertyCollection> values(new ORVPropertyCollection);
    values->Add(ORVProperty(u"User", ORVData(u"smith"), 3));
    // A property whose value is Null is a member of the collection, yet ToString leaves it out.
    values->Add(ORVProperty(u"Nothing", ORVData(0, ORV::Null), 3));
    values->Add(ORVProperty(u"Title", ORVData(u"Mr \"Big\""), 3));
    ComPtr<IORVProperties> properties;
    {
        // Nobody keeps it in a member: it keeps the parent for its whole life.
        ComPtr<IDispatch> parent(customers.Get());
        ASSERT_EQ(CDefaultPropertyDelegate::CreatePropertyCollection(parent.Get(), values, properties.Put()),
                  S_OK);
    }
    // The pointer in the block is gone and the fixture's goes here. The parent must still be a
    // working class object, which the get_Name call below proves.
    customers.Reset();
    ComPtr<IDispatch> parent;
    ASSERT_EQ(properties->get_Parent(parent.Put()), S_OK);
    ComPtr<IORVClass> stillThere;
    ASSERT_EQ(parent.As(stillThere), S_OK);
    Bstr name;
    ASSERT_EQ(stillThere->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"Customer");

    ComPtr<IORVProperties2> rendered;
    ASSERT_EQ(properties.As(rendered), S_OK);
    Bstr text;
    ASSERT_EQ(rendered->ToString(text.Put()), S_OK);
    // Each option is written as /Name:"value" and a space, the last one included. Quotes inside a
    // value are doubled, so Mr "Big" comes out as "Mr ""Big""".
    EXPECT_EQ(text.View(), u"/User:\"smith\" /Title:\"Mr \"\"Big\"\"\" ");
    // Its property objects work on the shared values.
    ComPtr<IORVProperty> user;
    ASSERT_EQ(properties->get_Item(Variant::Str(u"user"), user.Put()), S_OK);
    ASSERT_EQ(user->put_Value(Variant::Str(u"jones")), S_OK);
    // The new value is read from the bag the test itself holds, so a write through the COM
    // property must reach that bag and not a copy.
    EXPECT_EQ(KXString(values->Find(u"User")->Value().AsCharP()), KXString(u"jones"));
}

}  // namespace
