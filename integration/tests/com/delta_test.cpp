// Delta objects over the in-memory adapter's change log: made by a connection, read by a class,
// emptied, reset; read-only for scripts of a transfer; deltas that support little.
#include "ComTestModel.h"
#include "com/ORVComDelta.h"
#include "model/ORVDelta.h"

namespace {

using namespace comtest;

// A delta of the model's defaults: it deletes nothing (3011) and resets without changing anything.
class PlainDelta : public ORVDelta {
public:
    // Starts without properties, and the reset below adds none, so a collection made from this
    // delta is empty.
    explicit PlainDelta(ORVConnection& connection) : ORVDelta(connection, ORVEmptyPropertyCollection()) {}
    ORVStatus vReset(ORVPropertyCollection&) override { return ORVStatus(); }

private:
    // With a private destructor the object cannot live on the stack or be deleted from outside the
    // class, so it has to be made with new and held by a smart pointer.
    ~PlainDelta() override = default;
};

// A collection of one property, whose value is an object without a default value.
class ObjectValuedProperty : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVProperty> {
public:
    // Holds a reference of its own, so the object lives at least as long as the property that
    // answers it.
    explicit ObjectValuedProperty(IDispatch* value) : value_(value) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVProperty, Via<IDispatch, IORVProperty>>(this, riid, ppv);
    }
    // Detach passes ownership of the reference to the caller. Without it the temporary would
    // release the object at the end of the statement.
    HRESULT get_Value(VARIANT* value) override {
        *value = Variant::Dispatch(value_.Get()).Detach();
        return S_OK;
    }
    // The string changes owner in the same way, and the caller has to free it.
    HRESULT get_Name(BSTR* name) override {
        *name = Bstr(u"Object").Detach();
        return S_OK;
    }
    HRESULT put_Value(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_Type(DataTypeEnum*) override { return E_NOTIMPL; }
    HRESULT get_Attributes(int32_t*) override { return E_NOTIMPL; }
    HRESULT Values(VARIANT*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

private:
    ComPtr<IDispatch> value_;
};

class OneObjectValued : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVProperties> {
public:
    explicit OneObjectValued(IDispatch* value) : value_(value) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVProperties, Via<IDispatch, IORVProperties>>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* count) override {
        *count = 1;
        return S_OK;
    }
    // The index is ignored: each call makes a new property around the same object, and the caller
    // receives a reference through QueryInterface.
    HRESULT get_Item(VARIANT, IORVProperty** item) override {
        orvcom::Object<ObjectValuedProperty>* made = nullptr;
        const HRESULT hr = orvcom::CreateObject<ObjectValuedProperty>(&made, value_.Get());
        return FAILED(hr) ? hr : made->QueryInterface(IORVProperty::iid, reinterpret_cast<void**>(item));
    }
    // There is no enumerator, so the collection can be read only by its count and items.
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

private:
    ComPtr<IDispatch> value_;
};

// A delta object of another kind: it is no delta of this library.
class ForeignDelta : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVDelta> {
public:
    // Looks like a delta from outside, as it answers for IORVDelta. With every method left at
    // E_NOTIMPL, an E_NOINTERFACE in the tests can only come from the check for the library's own
    // kind.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVDelta, Via<IDispatch, IORVDelta>>(this, riid, ppv);
    }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Properties(IORVProperties**) override { return E_NOTIMPL; }
    HRESULT get_HasDeleteSupport(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete(IORVDataObject*) override { return E_NOTIMPL; }
    HRESULT DeleteAll() override { return E_NOTIMPL; }
    HRESULT Reset(IORVProperties**) override { return E_NOTIMPL; }
    HRESULT Flush(IORVProperties**) override { return E_NOTIMPL; }
};

// The log lies in the in-memory connection and the COM delta works on it, so tests act through COM
// and then look at the log's entries and the commands counted.
class Deltas : public MemShop {
protected:
    // The first change has no earlier row and the second has both, so a reader that took the wrong
    // side would find no name for the first and "Old" for the second.
    void SetUp() override {
        MemShop::SetUp();
        connection_->AddChange(u"Customer", 1, {}, {ORVData(10), ORVData(u"AB"), ORVData(u"Smith")});
        connection_->AddChange(u"Customer", 2, {ORVData(10), ORVData(u"CD"), ORVData(u"Old")},
                               {ORVData(10), ORVData(u"CD"), ORVData(u"New")});
        connection = Wrap();
        ASSERT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                                   IORVDynamicProperties::iid, asked.PutVoid()),
                  S_OK);
        ASSERT_EQ(asked->AddNewProperty(Bstr(u"Since").Get(), Variant::Str(u"2024-06-10"), nullptr, 3,
                                        Variant::Missing()),
                  S_OK);
        // Given as a number on purpose, so that a test can see it arrive in the delta as the text
        // "50".
        ASSERT_EQ(
            asked->AddNewProperty(Bstr(u"Batch").Get(), Variant::I4(50), nullptr, 3, Variant::Missing()),
            S_OK);
    }
    // Each call goes through the connection with the same two properties. EXPECT is used because
    // the function returns a value.
    ComPtr<IORVDelta> NewDelta() {
        ComPtr<IORVDelta> delta;
        EXPECT_EQ(connection->CreateNewDelta(asked.Get(), cNetChange, delta.Put()), S_OK);
        return delta;
    }
    // Looks past COM at the collection the log itself holds. It is a reference and not a copy, so
    // it shows later changes too.
    const ORVPropertyCollection& LogProperties() const {
        return static_cast<const ORVDelta&>(*connection_->ChangeLog()).GetProperties();
    }
    // Gives one text for a whole collection, each property as /Name:"value" with a blank after it,
    // the last one included.
    static std::u16string Rendered(IORVProperties* properties) {
        ComPtr<IORVProperties2> withText;
        EXPECT_EQ(ComPtr<IORVProperties>(properties).As(withText), S_OK);
        Bstr text;
        EXPECT_EQ(withText->ToString(text.Put()), S_OK);
        return std::u16string(text.View());
    }

    ComPtr<IORVConnection2> connection;
    ComPtr<IORVDynamicProperties> asked;
};

TEST_F(Deltas, AConnectionMakesADeltaOfTheGivenPropertiesAsText) {
    ComPtr<IORVConnection> inactive;
    // An adapter without a connection gives an object that exists but is not active.
    ASSERT_EQ(
        CORVCOMConnection::Factory::CreateInstance({adapter_.GetPtr(), nullptr, nullptr, 0}, inactive.Put()),
        S_OK);
    ComPtr<IORVConnection2> idle;
    ASSERT_EQ(inactive.As(idle), S_OK);
    // Preset to the opposite of what is expected, so the check fails if the call leaves it
    // unwritten.
    VARIANT_BOOL supported = VARIANT_TRUE;
    ASSERT_EQ(idle->get_HasDeltaSupport(&supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);

    ComPtr<IORVDelta> delta;
    // The unsupported case must fail cleanly here too: the flag above tells a caller beforehand,
    // and the call itself answers E_FAIL.
    EXPECT_EQ(idle->CreateNewDelta(asked.Get(), cNetChange, delta.Put()), E_FAIL);
    EXPECT_EQ(connection->CreateNewDelta(nullptr, cNetChange, delta.Put()), E_INVALIDARG);
    // The cast makes a context outside the accepted ones, as a script could pass any number.
    EXPECT_EQ(connection->CreateNewDelta(asked.Get(), static_cast<DeltaContextEnum>(3), delta.Put()),
              E_INVALIDARG);
    EXPECT_EQ(connection->CreateNewDelta(asked.Get(), cNetChange, nullptr), E_POINTER);
    // A value without a text form is never read as one, and nothing is made.
    ComPtr<IORVProperties> objectValued;
    // The connection serves as the property's value: it is an object and has no text form, so the
    // collection cannot be turned into text properties.
    ASSERT_EQ(orvcom::CreateInstance<OneObjectValued>(IORVProperties::iid, objectValued.PutVoid(),
                                                      connection.Get()),
              S_OK);
    EXPECT_EQ(connection->CreateNewDelta(objectValued.Get(), cNetChange, delta.Put()), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(delta);
    // The refusal comes before the log is touched, so it has received none of the properties.
    EXPECT_TRUE(LogProperties().empty());

    delta = NewDelta();
    ASSERT_TRUE(delta);
    const ORVPropertyCollection& taken = LogProperties();
    // Order and number are kept, so index 1 is Batch, the property whose value was an I4 when it
    // was given.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].Name(), KXString(u"Batch"));
    EXPECT_EQ(taken[1].Value().GetType(), ORV::String);
    EXPECT_EQ(taken[1].Value().AsString(), KXString(u"50"));
    ComPtr<IDispatch> parent;
    ASSERT_EQ(delta->get_Parent(parent.Put()), S_OK);
    EXPECT_FALSE(parent);
    ASSERT_EQ(delta->get_HasDeleteSupport(&supported), S_OK);
    EXPECT_EQ(supported, VARIANT_TRUE);
}

// Changing one collection must reach neither another collection nor the delta. Batch is set to 99
// in the first, while the second and the log still say 50.
TEST_F(Deltas, PropertiesAreACopyEachTime) {
    ComPtr<IORVDelta> delta = NewDelta();
    ComPtr<IORVProperties> first, second;
    ASSERT_EQ(delta->get_Properties(first.Put()), S_OK);
    ASSERT_EQ(delta->get_Properties(second.Put()), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(Rendered(first.Get()), u"/Since:\"2024-06-10\" /Batch:\"50\" ");
    EXPECT_EQ(Rendered(second.Get()), Rendered(first.Get()));
    ComPtr<IORVProperty> batch;
    // The property is found as "batch" although its name is Batch.
    ASSERT_EQ(first->get_Item(Variant::Str(u"batch"), batch.Put()), S_OK);
    ASSERT_EQ(batch->put_Value(Variant::Str(u"99")), S_OK);
    EXPECT_EQ(Rendered(second.Get()), u"/Since:\"2024-06-10\" /Batch:\"50\" ");
    EXPECT_EQ(LogProperties()[1].Value().AsString(), KXString(u"50"));
    // The collection keeps the delta object it came from.
    ComPtr<IDispatch> parent;
    ASSERT_EQ(first->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), delta.Get()));

    // Reset answers what the delta wrote during the reset.
    ComPtr<IORVProperties> renewed;
    // The two given properties come back with a third, Position, that was not among those asked
    // for: the reset added it.
    ASSERT_EQ(delta->Reset(renewed.Put()), S_OK);
    EXPECT_EQ(Rendered(renewed.Get()), u"/Since:\"2024-06-10\" /Batch:\"50\" /Position:\"2\" ");
    EXPECT_EQ(connection_->Count("Reset changes"), 1u);
    ASSERT_EQ(delta->Flush(renewed.Put()), S_OK);  // a flush is a reset here
    EXPECT_EQ(connection_->Count("Reset changes"), 2u);
}

// Every change is a data object of its own, with the status and the changed customer as
// attributes. The same object is later handed back to the delta to have that change forgotten.
TEST_F(Deltas, AClassReadsTheChangesAndTheDeltaForgetsThemOneByOne) {
    ComPtr<IORVDelta> delta = NewDelta();
    ComPtr<IORVClass2> customers = ClassObject(connection.Get(), u"Customer");
    ComPtr<IORVIterator> changes;
    ASSERT_EQ(customers->GetObjectsFromDelta(delta.Get(), nullptr, nullptr, 0, changes.Put()), S_OK);
    std::vector<int32_t> statuses;
    std::vector<std::u16string> names;
    ComPtr<IDispatch> first;
    // A failing Next ends the loop as well as a normal end does. The comparison of statuses after
    // it catches a list that stopped too early.
    for (VARIANT_BOOL more = VARIANT_TRUE; changes->Next(&more) == S_OK && more;) {
        ComPtr<IDispatch> change;
        ASSERT_EQ(changes->get_CurrentObject(change.Put()), S_OK);
        ComPtr<IORVDataObject> data;
        ASSERT_EQ(change.As(data), S_OK);
        Variant status, current;
        ASSERT_EQ(data->GetAttr(Bstr(u"status").Get(), &status), S_OK);
        ASSERT_EQ(data->GetAttr(Bstr(u"current").Get(), &current), S_OK);
        ASSERT_EQ(current.vt, VT_DISPATCH);
        ComPtr<IORVDataObject> customer;
        ASSERT_EQ(ComPtr<IDispatch>(current.pdispVal).As(customer), S_OK);
        Variant name;
        ASSERT_EQ(customer->GetAttr(Bstr(u"Name").Get(), &name), S_OK);
        statuses.push_back(status.lVal);
        names.push_back(Text(name));
        // Keeps the first change alive beyond the loop, as the deletion below needs the object
        // itself.
        if (!first)
            first = change;
    }
    // Both lists follow the order in which SetUp added the changes, and the names are those of the
    // current rows.
    EXPECT_EQ(statuses, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Smith", u"New"}));

    ComPtr<IORVDataObject> forget;
    ASSERT_EQ(first.As(forget), S_OK);
    EXPECT_EQ(delta->Delete(nullptr), E_INVALIDARG);
    // One of the two entries goes and the other stays, so a delta can be emptied step by step as
    // its changes are dealt with.
    ASSERT_EQ(delta->Delete(forget.Get()), S_OK);
    EXPECT_EQ(connection_->ChangeLog()->Entries().size(), 1u);
    EXPECT_EQ(connection_->Count("Forget change 1"), 1u);

    // Only a delta object of this library will do.
    ComPtr<IORVDelta> foreign;
    ASSERT_EQ(orvcom::CreateInstance<ForeignDelta>(IORVDelta::iid, foreign.PutVoid()), S_OK);
    // Two different answers: an object of the wrong kind is E_NOINTERFACE, and a missing one is
    // E_INVALIDARG. Flushing below keeps to the same rule.
    EXPECT_EQ(customers->GetObjectsFromDelta(foreign.Get(), nullptr, nullptr, 0, changes.Put()),
              E_NOINTERFACE);
    EXPECT_EQ(customers->GetObjectsFromDelta(nullptr, nullptr, nullptr, 0, changes.Put()), E_INVALIDARG);
    EXPECT_EQ(customers->FlushObjects(foreign.Get(), nullptr), E_NOINTERFACE);
    EXPECT_EQ(customers->FlushObjects(nullptr, nullptr), E_INVALIDARG);
    // Flushed with its condition, by the class's adapter; the delta stays as it was.
    ASSERT_EQ(customers->FlushObjects(delta.Get(), Bstr(u"Code = 'A'").Get()), S_OK);
    // A null condition is passed on as an empty one, which the log of commands shows as [].
    ASSERT_EQ(customers->FlushObjects(delta.Get(), nullptr), S_OK);
    EXPECT_EQ(connection_->Count("Flush Customer [Code = 'A']"), 1u);
    EXPECT_EQ(connection_->Count("Flush Customer []"), 1u);
    EXPECT_EQ(connection_->ChangeLog()->Entries().size(), 1u);
    ComPtr<IDispatch> bag(asked.Get());
    ComPtr<IDispatch> classObject(customers.Get());
    Script script;
    script.AddObject(u"customers", classObject.Get());
    script.AddObject(u"bag", bag.Get());
    // The bag is an object but no delta, so the call raises a script error. Resume Next lets the
    // script go on to store the error number, of which only being other than 0 is required.
    ASSERT_TRUE(script.Run(
        u"On Error Resume Next\nSet it = customers.GetObjectsFromDelta(bag)\nnumber = Err.Number\n"));
    EXPECT_NE(script.Eval(u"number").lVal, 0);
}

// The flag given to the factory decides: true refuses every change before it reaches the log,
// false passes it to the delta, whatever that supports.
TEST_F(Deltas, AReadOnlyDeltaRefusesChangesAndUnsupportedOnesAreNoFailure) {
    ComPtr<IORVDelta> readOnly;
    ASSERT_EQ(CORVCOMDelta::Factory::CreateInstance({connection_->ChangeLog(), true}, readOnly.Put()), S_OK);
    (void)TakeErrorInfo();
    EXPECT_EQ(readOnly->DeleteAll(), E_FAIL);
    ComPtr<IORVProperties> renewed;
    EXPECT_EQ(readOnly->Reset(renewed.Put()), E_FAIL);
    EXPECT_EQ(readOnly->Flush(renewed.Put()), E_FAIL);
    // The refusal is a bare code: a caller finds no description to show.
    EXPECT_FALSE(TakeErrorInfo().present);
    EXPECT_EQ(connection_->ChangeLog()->Entries().size(), 2u);
    ComPtr<IORVProperties> properties;
    EXPECT_EQ(readOnly->get_Properties(properties.Put()), S_OK);  // reading is allowed

    // Holds a reference for the whole test, while the COM object is made from the plain pointer.
    KXSmartPtr<ORVDelta> plain(new PlainDelta(*connection_));
    ComPtr<IORVDelta> unsupported;
    ASSERT_EQ(CORVCOMDelta::Factory::CreateInstance({plain.GetPtr(), false}, unsupported.Put()), S_OK);
    // The model's answer that it deletes nothing is turned into success. A caller that must know
    // whether changes are really removed has to ask HasDeleteSupport, which answers false here.
    EXPECT_EQ(unsupported->DeleteAll(), S_OK);  // 3011
    VARIANT_BOOL supported = VARIANT_TRUE;
    ASSERT_EQ(unsupported->get_HasDeleteSupport(&supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);
    ASSERT_EQ(unsupported->Flush(renewed.Put()), S_OK);
    // Starts at -1, so that the 0 below is known to have been written: the flush gave a
    // collection, only an empty one.
    int32_t count = -1;
    ASSERT_EQ(renewed->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

}  // namespace
