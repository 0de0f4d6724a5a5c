// The conversions that reach into the data model: an object's row of values, a data object's native
// object, and a KeyFields object's key, over the in-memory adapter.
#include "ComTestModel.h"
#include "MemAdapter.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"

namespace {

using namespace comtest;
using orvcom::QueryInterfaces;
using orvcom::Via;
using orvmem::MemAdapter;
using orvmem::MemClass;
using orvmem::MemConnection;

// 0xBD0 = 11 * 256 + 208 = 3024 rejects the key as a whole. 0xC32 = 12 * 256 + 50 = 3122 rejects
// one value in a key that is otherwise right.
constexpr HRESULT kBadKey = static_cast<HRESULT>(0xA0400BD0u);       // 3024
constexpr HRESULT kBadKeyValue = static_cast<HRESULT>(0xA0400C32u);  // 3122

// What a data object answers the library: its native object, through the private interface.
class FakeDataObject : public orvcom::ObjectRoot,
                       public orvcom::DispatchImpl<IORVStaticCollection>,
                       public IORVObjectPrivate {
public:
    explicit FakeDataObject(ORVObject object) : object_(std::move(object)) {}
    // IDispatch is answered by way of IORVStaticCollection. IORVObjectPrivate has to be in the
    // list, because the conversions under test get the native object through it.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVStaticCollection, Via<IDispatch, IORVStaticCollection>, IORVObjectPrivate>(
            this, riid, ppv);
    }
    // Returns S_OK even when object_ is invalid, so a caller has to check the object and not just
    // the result code. ADataObjectCarriesItsNativeObject relies on this for its second wrapper.
    HRESULT GetORVObject(ORVObject* object) override {
        *object = object_;
        return S_OK;
    }
    // The collection members fail on purpose-built grounds: a conversion that leaned on them
    // instead of the private interface would get E_NOTIMPL.
    HRESULT get_Count(int32_t*) override { return E_NOTIMPL; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

private:
    ORVObject object_;
};

// Gives each test its own adapter and connection with two classes. Customer has a key of two
// attributes and the foreign key Employer to Company, and its one row holds 10, "AB", a date and a
// user type that has no VARIANT form.
class ModelConversions : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        adapter_ = KXSmartPtr<MemAdapter>(new MemAdapter(u"MemCom"));
        connection_ = KXSmartPtr<MemConnection>(new MemConnection(
            *adapter_, u"ComShop",
            {
                {u"Company", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}},
                {u"Customer",
                 {{u"Company", ORV::Integer},
                  {u"Code", ORV::String, 10},
                  {u"Since", ORV::Date},
                  {u"Rest", ORV::UserType}},
                 {{u"PK", {u"Company", u"Code"}}},
                 {{u"Employer", {u"Company"}, u"Company", 0}}},
            }));
        customers_ = static_cast<MemClass*>(connection_->GetClassP(u"Customer"));
        // The values follow the order in which the attributes are declared above: Company, Code,
        // Since, Rest.
        customers_->Insert({ORVData(10), ORVData(u"AB"), ORVData(KXDateEx(2024, 6, 10)),
                            ORVData::CreateUserType(this, ORV::Reference, u"Fixture")});
    }
    void TearDown() override {
        // After this customers_ must not be used any more: it is a plain pointer to a class of
        // this connection.
        connection_->DropClasses();
        ORVAdapter::gGetError(true);
    }
    // The iterator starts before the first row, so GetNext() has to succeed before GetObject() has
    // something to return.
    ORVObject FirstCustomer() {
        ORVIterator rows = customers_->GetIterator(KXString(), KXString(), 0);
        EXPECT_TRUE(rows.GetNext().IsOk());
        return rows.GetObject();
    }

    KXSmartPtr<MemAdapter> adapter_;
    KXSmartPtr<MemConnection> connection_;
    MemClass* customers_ = nullptr;
};

TEST_F(ModelConversions, AnObjectFillsOneRowOfAnArray) {
    const ORVObject customer = FirstCustomer();
    // Each bound gives the number of elements and then the lower index: attributes 0 to 3 and rows
    // 0 to 1. The second dimension is the row that ORVObject2SafeArray() takes as its argument.
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {2, 0}};  // attribute first, row second
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_TRUE(CORVCOMUtil::ORVObject2SafeArray(array, 1, customer));
    // Indexes go in the order of the bounds, attribute before row. SafeArrayGetElement() hands out
    // a copy, so the value stays usable apart from the array.
    const auto cell = [&](int32_t attribute, int32_t row) {
        const int32_t at[2] = {attribute, row};
        Variant value;
        EXPECT_EQ(SafeArrayGetElement(array, at, &value), S_OK);
        return value;
    };
    EXPECT_EQ(cell(0, 1).lVal, 10);
    EXPECT_EQ(Text(cell(1, 1)), u"AB");
    EXPECT_EQ(cell(2, 1).vt, VT_DATE);
    EXPECT_EQ(cell(3, 1).vt, VT_EMPTY);                                    // no VARIANT form
    EXPECT_EQ(cell(0, 0).vt, VT_EMPTY);                                    // the other row untouched
    EXPECT_FALSE(CORVCOMUtil::ORVObject2SafeArray(array, 2, customer));    // no such row
    EXPECT_TRUE(CORVCOMUtil::ORVObject2SafeArray(array, 0, ORVObject()));  // no attributes: nothing to do
    // Destroying the array also clears the VARIANTs in it, including the string of cell (1, 1).
    SafeArrayDestroy(array);
}

TEST_F(ModelConversions, ADataObjectCarriesItsNativeObject) {
    const ORVObject customer = FirstCustomer();
    ComPtr<IDispatch> wrapper;
    // The customer is passed on to the constructor of FakeDataObject, and the wrapper is then
    // known to the test by IDispatch alone, as a client would hold it.
    ASSERT_EQ(orvcom::CreateInstance<FakeDataObject>(IDispatch::iid, wrapper.PutVoid(), customer), S_OK);
    EXPECT_EQ(CORVCOMUtil::GetORVObjectFromIUnknown(wrapper.Get()), customer);
    // Null is allowed and gives an invalid object, so callers can test the result instead of the
    // pointer.
    EXPECT_FALSE(CORVCOMUtil::GetORVObjectFromIUnknown(nullptr).IsValid());

    ORVData value;
    ASSERT_TRUE(CORVCOMUtil::VARIANT2ORVData(value, Variant::Dispatch(wrapper.Get())));
    EXPECT_EQ(value.GetType(), ORV::ORVObject);
    EXPECT_EQ(value.AsObject(), customer);

    // An invalid object behind it is no value.
    ComPtr<IDispatch> empty;
    ASSERT_EQ(orvcom::CreateInstance<FakeDataObject>(IDispatch::iid, empty.PutVoid(), ORVObject()), S_OK);
    EXPECT_FALSE(CORVCOMUtil::VARIANT2ORVData(value, Variant::Dispatch(empty.Get())));
    // The failed conversion leaves the target alone: it still has the type it got from the first
    // wrapper.
    EXPECT_EQ(value.GetType(), ORV::ORVObject);
}

TEST_F(ModelConversions, KeyFieldsBecomeAKeyOfTheClass) {
    // Both outputs start with values that the first call must change, 99 to 0 and true to false.
    // The key name is given as "pk" to show that case does not matter.
    uint32_t order = 99;
    bool foreign = true;
    std::vector<ORVData> values;
    ASSERT_EQ(CORVCOMUtil::VARIANT2ORVKeyData(order, foreign, values,
                                              KeyFields(u"pk", false, {Variant::I2(10), Variant::Str(u"AB")}),
                                              *customers_),
              S_OK);
    EXPECT_EQ(order, 0u);
    EXPECT_FALSE(foreign);
    ASSERT_EQ(values.size(), 2u);
    // The value went in as a 16-bit integer and arrives as the attribute's Integer.
    EXPECT_EQ(values[0].AsInteger(), 10);
    EXPECT_EQ(KXString(values[1].AsCharP()), KXString(u"AB"));

    ASSERT_EQ(CORVCOMUtil::VARIANT2ORVKeyData(order, foreign, values,
                                              KeyFields(u"Employer", true, {Variant::I4(10)}), *customers_),
              S_OK);
    // Employer has order 0 as PK did, because foreign keys are counted on their own. The order
    // means nothing without the flag beside it.
    EXPECT_EQ(order, 0u);
    EXPECT_TRUE(foreign);

    Variant wide;
    wide.vt = VT_I8;
    Variant nothing;
    // VT_DISPATCH with no object behind it. It counts as a bad key, whereas Null in the last row
    // is a mismatch of type.
    nothing.vt = VT_DISPATCH;
    // The rows differ in how far the conversion gets: no object, no such key, the wrong kind of
    // key, the wrong number of values, and finally a value that cannot be converted. In that row
    // the first value is good and the second is not, so the error has to name Code.
    const struct {
        const char* what;
        Variant fields;
        HRESULT expected;
        const char16_t* mentions;
    } rows[] = {
        {"no object", nothing, kBadKey, nullptr},
        {"an unknown key", KeyFields(u"Nope", false, {Variant::I4(1)}), kBadKey, nullptr},
        {"a foreign key asked as a key", KeyFields(u"Employer", false, {Variant::I4(1)}), kBadKey, nullptr},
        {"too few values", KeyFields(u"PK", false, {Variant::I4(1)}), kBadKey, nullptr},
        {"a value of no type of the model", KeyFields(u"PK", false, {Variant::I4(1), wide}), kBadKeyValue,
         u"Code"},
        {"not an object", Variant::Null(), DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        (void)TakeErrorInfo();
        // Filled with a leftover so that the check for an empty vector shows a failed call
        // clearing it, not merely adding nothing.
        values.assign(1, ORVData(5));
        EXPECT_EQ(CORVCOMUtil::VARIANT2ORVKeyData(order, foreign, values, row.fields, *customers_),
                  row.expected);
        EXPECT_TRUE(values.empty());
        const ErrorText info = TakeErrorInfo();
        // The library's own codes have facility 0x040, as in 0xA0400BD0, and come with error
        // information. DISP_E_TYPEMISMATCH is 0x80020005, facility 2, so its source is not
        // checked.
        if (HRESULT_FACILITY(row.expected) == 0x040) {
            EXPECT_EQ(info.source, u"KeyFields object");
            EXPECT_EQ(info.iid, IORVKeyFields::iid);
        }
        if (row.mentions) {
            EXPECT_NE(info.description.find(row.mentions), std::u16string::npos)
                << orvcom::ToUtf8(info.description);
        }
    }
}

}  // namespace
