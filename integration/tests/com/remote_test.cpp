// The library's classes in another process: the surrogate serves them from their registration, as it
// does for a creation on another host.
#include <signal.h>

#include "ComTestModel.h"
#include "RpcActivation.h"
#include "com/ORVComDelta.h"
#include "com/ORVComModule.h"
#include "com/ORVComUtil.h"
#include "model/ORVDelta.h"

namespace {

using namespace comtest;

// The low word 0x0C09 is 3081, the number under which CatalogueText finds the message, and the set
// top bit makes the code a failure.
constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);  // 3081

// Runs one surrogate process and the channel to it. A constructor cannot leave the test by an
// ASSERT, so a failed start is recorded and leaves the channel null; the tests therefore check the
// channel before they use it. Proxies must be declared after this object, so that they are
// destroyed before it.
struct Surrogate {
    Surrogate() {
        // Writing to a pipe whose reader has died raises SIGPIPE, which by default ends the
        // process. Ignored, it turns into an ordinary write error, which the test that kills the
        // surrogate depends on. The setting holds for the whole test process from here on.
        signal(SIGPIPE, SIG_IGN);
        // The registration has to be in the store before the surrogate is asked for a class, as
        // that is where it looks the class up.
        EXPECT_EQ(DllRegisterServer(), S_OK);
        orvrpc::Connection connection;
        const HRESULT started = orvrpc::SystemStarter()->StartLocal(
            {ORV_SURROGATE, "-surrogate", "-Embedding", "--rpc-fd", "3"}, &connection);
        EXPECT_EQ(started, S_OK);
        if (FAILED(started))
            return;
        process = connection.process;
        orvrpc::ChannelOptions options = orvrpc::DefaultOptions();
        // Exited() rests on this option: the tests drop their proxies and then wait for the
        // process, without closing the channel themselves.
        options.closeWhenUnused = true;
        options.peerName = "orv23-surrogate";
        channel = orvrpc::Channel::Open(std::move(connection.in), std::move(connection.out), options);
        // A greeting that does not come is recorded as a failure, but the channel stays set, so
        // the test goes on to its first call.
        EXPECT_TRUE(channel->WaitGreeting(20000));
    }
    // After a normal run the channel is already closed. This covers a test that a failed ASSERT
    // left early, and the null check covers a surrogate that did not start.
    ~Surrogate() {
        if (channel && channel->IsOpen())
            channel->Close("test over");
    }
    // On failure the returned pointer is null and the error is already recorded, so callers assert
    // on the pointer before going on.
    template <class Itf>
    ComPtr<Itf> Create(REFCLSID clsid) {
        ComPtr<Itf> object;
        EXPECT_EQ(channel->CreateObject(clsid, Itf::iid, object.PutVoid()), S_OK);
        return object;
    }
    // The surrogate ends once nothing of it is held, and is reaped.
    bool Exited() const { return process && process->WaitExit(20000).has_value(); }

    // Taken over from the connection so that the process can be waited for or killed after the
    // channel has taken the two pipe ends. It stays null when the start failed, and Exited() then
    // answers false.
    std::shared_ptr<orvrpc::ServerProcess> process;
    std::shared_ptr<orvrpc::Channel> channel;
};

// The id starts as DISPID_UNKNOWN, so after a failed lookup the following Invoke gets an id that
// stands for no member, not a random one.
DISPID IdOf(IDispatch* object, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    const OLECHAR* names[] = {name};
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << orvcom::ToUtf8(name);
    return id;
}

TEST(ComAcrossProcesses, TheSurrogateServesTheAdapterManager) {
    Surrogate surrogate;
    ASSERT_TRUE(surrogate.channel);
    ComPtr<IDispatch> manager = surrogate.Create<IDispatch>(CLSID_AdapterManager);
    ASSERT_TRUE(manager);

    // Late bound: Count, then Item(0) whose error arrives in the EXCEPINFO.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant count;
    ASSERT_EQ(manager->Invoke(IdOf(manager.Get(), u"Count"), IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_PROPERTYGET, &none, &count, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(count.vt, VT_I4);
    EXPECT_GE(count.lVal, 1);
    // Items are counted from 1, so 0 is the nearest index outside the range.
    Variant zero = Variant::I4(0);
    DISPPARAMS one{&zero, nullptr, 1, 0};
    Variant name;
    EXCEPINFO failure{};
    // Both flags go together because a script's object(0) does not tell a method call from a
    // property read.
    EXPECT_EQ(manager->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_METHOD | DISPATCH_PROPERTYGET, &one, &name, &failure, nullptr),
              DISP_E_EXCEPTION);
    // Invoke itself says only DISP_E_EXCEPTION; the code of the object travels in scode, with
    // source and description beside it.
    EXPECT_EQ(failure.scode, kOutOfRange);
    EXPECT_EQ(orvcom::BstrView(failure.bstrSource), u"AdapterManager object");
    EXPECT_EQ(orvcom::BstrView(failure.bstrDescription), CatalogueText(3081));
    // The strings in an EXCEPINFO belong to the caller, who has to free them.
    orvcom::ClearExcepInfo(&failure);

    // Typed, through the proxy of the interface.
    ComPtr<IAdapterManager> typed;
    ASSERT_EQ(manager.As(typed), S_OK);
    int32_t typedCount = 0;
    ASSERT_EQ(typed->get_Count(&typedCount), S_OK);
    EXPECT_EQ(typedCount, count.lVal);
    Bstr first;
    EXPECT_EQ(typed->Item(1, first.Put()), S_OK);
    EXPECT_FALSE(first.View().empty());
    (void)TakeErrorInfo();
    // The early bound call returns the code directly, and its texts come through the error
    // information. That was emptied just before, so what is read next can only stem from this
    // call.
    EXPECT_EQ(typed->Item(0, first.Put()), kOutOfRange);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"AdapterManager object");
    EXPECT_EQ(info.description, CatalogueText(3081));

    // An adapter object made there, with the manager there as its parent.
    ComPtr<IORVAdapter> adapter;
    // Asked for in lower case, the adapter is found and then answers with its own spelling,
    // "OLEDB".
    ASSERT_EQ(typed->GetAdapter(Variant::Str(u"oledb"), adapter.Put()), S_OK);
    Bstr adapterName;
    ASSERT_EQ(adapter->get_Name(adapterName.Put()), S_OK);
    EXPECT_EQ(adapterName.View(), u"OLEDB");
    ComPtr<IDispatch> parent;
    ASSERT_EQ(adapter->get_Parent(parent.Put()), S_OK);
    // The parent comes back over the channel as an object this side already holds. It has to be
    // recognised as the same one as manager, not appear as a second object.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), manager.Get()));

    // Every proxy has to go before the wait, since a single one still held would keep the
    // surrogate running.
    parent.Reset();
    adapter.Reset();
    typed.Reset();
    manager.Reset();
    EXPECT_TRUE(surrogate.Exited());
}

TEST(ComAcrossProcesses, APropertyBagMadeThereRendersItsOptions) {
    Surrogate surrogate;
    ASSERT_TRUE(surrogate.channel);
    ComPtr<IORVDynamicProperties> bag = surrogate.Create<IORVDynamicProperties>(CLSID_DynamicProperties);
    ASSERT_TRUE(bag);
    ASSERT_EQ(bag->AddNewProperty(Bstr(u"a").Get(), Variant::I4(1), nullptr, 3, Variant::Missing()), S_OK);
    // The name is "b" and the caption "B", so the rendered text, which shows "/b:", proves that
    // names and not captions are written.
    ASSERT_EQ(
        bag->AddNewProperty(Bstr(u"b").Get(), Variant::Str(u"x y"), Bstr(u"B").Get(), 3, Variant::Missing()),
        S_OK);
    Bstr text;
    ASSERT_EQ(bag->ToString(text.Put()), S_OK);
    // Each property becomes a slash, its name, a colon and the quoted value, followed by a blank,
    // the last one included. The number 1 is quoted like a text.
    EXPECT_EQ(text.View(), u"/a:\"1\" /b:\"x y\" ");

    // Its property objects cross typed too.
    ComPtr<IORVProperty> property;
    ASSERT_EQ(bag->get_Item(Variant::Str(u"B"), property.Put()), S_OK);
    ComPtr<IORVProperty2> withCaption;
    // The caption is read through a second interface of the property, so this query has to be
    // answered across the channel as well.
    ASSERT_EQ(property.As(withCaption), S_OK);
    Bstr caption;
    ASSERT_EQ(withCaption->get_Caption(caption.Put()), S_OK);
    EXPECT_EQ(caption.View(), u"B");

    // A bag of this process copies one of the other.
    ComPtr<IORVDynamicProperties> local;
    ASSERT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                               IORVDynamicProperties::iid, local.PutVoid()),
              S_OK);
    // The source is a proxy, so the copy has to be made through the interface and cannot reach
    // into the other bag's memory. Data objects behave differently: their CopyFrom refuses a
    // source from the other process.
    ASSERT_EQ(local->FromProperties(bag.Get()), S_OK);
    Bstr copied;
    ASSERT_EQ(local->ToString(copied.Put()), S_OK);
    EXPECT_EQ(copied.View(), text.View());

    // The local bag is not released here. That the surrogate still ends shows that the copy keeps
    // no reference to the bag it came from.
    withCaption.Reset();
    property.Reset();
    bag.Reset();
    EXPECT_TRUE(surrogate.Exited());
}

// A connection object made there, over an SQLite file of this run, opened as the surrogate's own.
ComPtr<IORVConnection2> OpenThere(Surrogate& surrogate, const SqliteShop& shop) {
    // Manager and adapter are released when this function returns, so the connection alone is
    // handed on. Null means that a step before opening failed; a failed Open is recorded, but the
    // connection is returned all the same.
    ComPtr<IAdapterManager> manager = surrogate.Create<IAdapterManager>(CLSID_AdapterManager);
    ComPtr<IORVAdapter> adapter;
    ComPtr<IORVConnection> made;
    if (!manager || manager->GetAdapter(Variant::Str(u"OLEDB"), adapter.Put()) != S_OK ||
        adapter->NewConnection(made.Put()) != S_OK)
        return nullptr;
    // Typed, asked of the proxy.
    ComPtr<IORVConnection2> connection;
    EXPECT_EQ(made.As(connection), S_OK);
    if (connection) {
        EXPECT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    }
    return connection;
}

// Invokes a member by name with the arguments in script order.
Variant Call(IDispatch* object, const char16_t* member, std::vector<Variant> arguments,
             uint16_t flags = DISPATCH_METHOD) {
    // COM expects the arguments last one first: {"", "ORDERNO"} is passed as {"ORDERNO", ""}. The
    // vector has to live until Invoke returns, because DISPPARAMS merely points into it.
    std::vector<Variant> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    Variant result;
    EXPECT_EQ(object->Invoke(IdOf(object, member), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result,
                             nullptr, nullptr),
              S_OK)
        << orvcom::ToUtf8(member);
    // After a failed call this is still an empty variant, which the callers catch by checking its
    // type before they use the content.
    return result;
}

// An ASSERT in here leaves this helper and not the calling test, which goes on with the failure
// recorded.
void ExpectWholeRows(const VARIANT& rows, int32_t count) {
    ASSERT_EQ(rows.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayGetDim(rows.parray), 2u);
    // Both start at -1, so a bound that could not be read does not pass for a valid one.
    int32_t columns = -1, last = -1;
    SafeArrayGetUBound(rows.parray, 1, &columns);
    SafeArrayGetUBound(rows.parray, 2, &last);
    // Upper bounds are the last index, not a count: 2 means three columns, and 1500 rows give
    // 1499.
    EXPECT_EQ(columns, 2);
    ASSERT_EQ(last, count - 1);
    // First, middle and last row stand for the rest: with 1500 rows these are 0, 750 and 1499,
    // holding the orders 1, 751 and 1500.
    for (int32_t row : {0, count / 2, count - 1}) {
        // The column comes first and the row second, in step with dimensions 1 and 2 above. Column
        // 0 is the order number and column 2 the text.
        const int32_t number[2] = {0, row};
        const int32_t text[2] = {2, row};
        Variant orderNo, orderText;
        ASSERT_EQ(SafeArrayGetElement(rows.parray, number, &orderNo), S_OK);
        ASSERT_EQ(SafeArrayGetElement(rows.parray, text, &orderText), S_OK);
        EXPECT_EQ(orderNo.lVal, row + 1);
        EXPECT_EQ(Text(orderText), u"order " + orvcom::FromUtf8(std::to_string(row + 1)));
    }
}

TEST(ComAcrossProcesses, AConnectionThereReadsWholeArraysLateAndEarlyBound) {
    SqliteShop shop(1500);
    Surrogate surrogate;
    ASSERT_TRUE(surrogate.channel);
    {
        // The inner block ends the life of the proxies and of the variants that hold objects
        // before the surrogate's exit is awaited.
        ComPtr<IORVConnection2> connection = OpenThere(surrogate, shop);
        ASSERT_TRUE(connection);

        // Late bound, as a script there would.
        Variant classes = Call(connection.Get(), u"Classes", {}, DISPATCH_PROPERTYGET);
        ASSERT_EQ(classes.vt, VT_DISPATCH);
        Variant orders = Call(classes.pdispVal, u"Item", {Variant::Str(u"ORDERS")}, DISPATCH_PROPERTYGET);
        ASSERT_EQ(orders.vt, VT_DISPATCH);
        // Sorting by ORDERNO is what lets ExpectWholeRows derive the expected order number from
        // the row index.
        Variant iterator =
            Call(orders.pdispVal, u"GetObjects", {Variant::Str(u""), Variant::Str(u"ORDERNO")});
        ASSERT_EQ(iterator.vt, VT_DISPATCH);
        // With -1 the whole result comes in one array. The second argument is simply left out
        // here, while the typed call further down has to pass a missing value for it.
        ExpectWholeRows(Call(iterator.pdispVal, u"FetchArray", {Variant::I4(-1)}), 1500);

        // Typed through the proxies.
        ComPtr<IORVClasses> typedClasses;
        ASSERT_EQ(connection->get_Classes(typedClasses.Put()), S_OK);
        ComPtr<IORVClass> typedOrders;
        ASSERT_EQ(typedClasses->get_Item(Variant::Str(u"orders"), typedOrders.Put()), S_OK);
        ComPtr<IORVIterator> typedIterator;
        ASSERT_EQ(typedOrders->GetObjects(nullptr, Bstr(u"ORDERNO").Get(), 0, typedIterator.Put()), S_OK);
        Variant rows;
        ASSERT_EQ(typedIterator->FetchArray(-1, Variant::Missing(), &rows), S_OK);
        ExpectWholeRows(rows, 1500);
        int32_t count = 0;
        ASSERT_EQ(typedOrders->GetCount(nullptr, &count), S_OK);
        EXPECT_EQ(count, 1500);

        // Objects of this process are no objects of the surrogate's library, and the other way round.
        ComPtr<IORVClass2> orders2;
        ASSERT_EQ(typedOrders.As(orders2), S_OK);
        KXSmartPtr<orvmem::MemAdapter> memAdapter(new orvmem::MemAdapter(u"MemRemote"));
        KXSmartPtr<orvmem::MemConnection> memConnection(
            new orvmem::MemConnection(*memAdapter, u"Remote", {}));
        memConnection->EnableChangeLog();
        ComPtr<IORVDelta> localDelta;
        ASSERT_EQ(
            CORVCOMDelta::Factory::CreateInstance({memConnection->ChangeLog(), false}, localDelta.Put()),
            S_OK);
        ComPtr<IORVIterator> fromDelta;
        // The delta reaches the surrogate as a proxy to this process. The implementation behind it
        // cannot be got at from there, so both calls have to refuse it.
        EXPECT_EQ(orders2->GetObjectsFromDelta(localDelta.Get(), nullptr, nullptr, 0, fromDelta.Put()),
                  E_NOINTERFACE);
        EXPECT_EQ(orders2->FlushObjects(localDelta.Get(), nullptr), E_NOINTERFACE);
        VARIANT_BOOL more = VARIANT_FALSE;
        // FetchArray has read to the end, so the iterator goes back to the start before a single
        // object is taken from it.
        ASSERT_EQ(typedIterator->Reset(), S_OK);
        ASSERT_EQ(typedIterator->Next(&more), S_OK);
        ComPtr<IDispatch> remoteObject;
        ASSERT_EQ(typedIterator->get_CurrentObject(remoteObject.Put()), S_OK);
        ComPtr<IORVDataObject> remoteData;
        // Data objects cross the process border as IDispatch and not as their typed interface.
        // Their attributes are therefore reached by name, as the next test does.
        ASSERT_EQ(remoteObject->QueryInterface(IORVDataObject::iid, remoteData.PutVoid()), E_NOINTERFACE);
        EXPECT_FALSE(CORVCOMUtil::GetORVObjectFromIUnknown(remoteObject.Get()).IsValid());
        // The delta was made from the change log of the memory connection, so it is released
        // before that connection drops its classes.
        localDelta.Reset();
        memConnection->DropClasses();

        ASSERT_EQ(connection->Close(), S_OK);
    }
    EXPECT_TRUE(surrogate.Exited());
}

TEST(ComAcrossProcesses, DataObjectsThereAnswerTheirNamesThroughTheProxy) {
    SqliteShop shop(3);
    Surrogate surrogate;
    ASSERT_TRUE(surrogate.channel);
    {
        ComPtr<IORVConnection2> connection = OpenThere(surrogate, shop);
        ASSERT_TRUE(connection);
        const ComPtr<IORVClass> orders = ClassOf(connection.Get(), u"ORDERS");

        // Found there by a KeyFields object made there, which crosses typed.
        ComPtr<IORVKeys> keys;
        ASSERT_EQ(orders->get_Keys(keys.Put()), S_OK);
        ComPtr<IORVKey> primary;
        // Keys are counted from 1 like the other collections, and so are the key fields: field 1
        // is given the value 2, which looks for order 2.
        ASSERT_EQ(keys->get_Item(Variant::I4(1), primary.Put()), S_OK);
        ComPtr<IORVKeyFields> fields;
        ASSERT_EQ(primary->CreateKeyFields(fields.Put()), S_OK);
        ASSERT_EQ(fields->put_Value(Variant::I4(1), Variant::I4(2)), S_OK);
        ComPtr<IDispatch> order;
        // The key fields were made in the surrogate and go back to it, so it recognises them as
        // its own object. A delta made on this side gets no such welcome.
        ASSERT_EQ(orders->FindObject(Variant::Dispatch(fields.Get()), order.Put()), S_OK);

        // Its attributes by name, read and written through the proxy, and saved in a transaction.
        ComPtr<IDispatch> begun;
        ASSERT_EQ(connection->BeginTransaction(Bstr(u"remote").Get(), VARIANT_FALSE, begun.Put()), S_OK);
        ComPtr<IORVTransaction> transaction;
        ASSERT_EQ(begun.As(transaction), S_OK);
        EXPECT_EQ(Text(Invoked(order.Get(), u"text", kRead).result), u"order 2");
        // The write goes to the object in the surrogate; the row follows with SaveObject and is
        // settled by Commit. The file is looked at after that, by way of the test's own access and
        // not the remote connection.
        ASSERT_EQ(Invoked(order.Get(), u"TEXT", DISPATCH_PROPERTYPUT, {Variant::Str(u"changed there")}).hr, S_OK);
        ASSERT_EQ(Invoked(order.Get(), u"SaveObject", DISPATCH_METHOD).hr, S_OK);
        ASSERT_EQ(transaction->Commit(), S_OK);
        EXPECT_EQ(shop.Count(u"ORDERS where ORDERNO = 2 and TEXT = 'changed there'"), 1);
        Invoked unknown(order.Get(), NameId(order.Get(), u"NOSUCH"), kRead);
        // An unknown name is answered by the result of the call itself and not as an exception
        // with an EXCEPINFO.
        EXPECT_EQ(unknown.hr, DISP_E_MEMBERNOTFOUND);

        // A data object of this process does not copy one of the other.
        const ComPtr<IORVConnection> local = OpenSqlite(shop);
        const ComPtr<IORVClass> localOrders = ClassOf(local.Get(), u"ORDERS");
        ComPtr<IDispatch> made;
        ASSERT_EQ(localOrders->NewObject(Variant::Missing(), VARIANT_FALSE, made.Put()), S_OK);
        ComPtr<IORVDataObject2> copy;
        ASSERT_EQ(made.As(copy), S_OK);
        // The proxy is a valid object but has no data object of this library behind it, hence an
        // invalid argument. As an attribute value, in the next call, it is the variant type that
        // is turned down.
        EXPECT_EQ(copy->CopyFrom(order.Get(), VARIANT_FALSE), E_INVALIDARG);
        EXPECT_EQ(copy->SetAttr(Bstr(u"TEXT").Get(), Variant::Dispatch(order.Get())), DISP_E_BADVARTYPE);
        ASSERT_EQ(local->Close(), S_OK);

        ASSERT_EQ(connection->Close(), S_OK);
    }
    EXPECT_TRUE(surrogate.Exited());
}

TEST(ComAcrossProcesses, ASurrogateKilledBetweenTwoStepsFailsTheNextOne) {
    SqliteShop shop(5);
    Surrogate surrogate;
    ASSERT_TRUE(surrogate.channel);
    ComPtr<IORVConnection2> connection = OpenThere(surrogate, shop);
    ASSERT_TRUE(connection);
    ComPtr<IORVClasses> classes;
    ASSERT_EQ(connection->get_Classes(classes.Put()), S_OK);
    ComPtr<IORVClass> orders;
    ASSERT_EQ(classes->get_Item(Variant::Str(u"ORDERS"), orders.Put()), S_OK);
    ComPtr<IORVIterator> iterator;
    ASSERT_EQ(orders->GetObjects(nullptr, nullptr, 0, iterator.Put()), S_OK);
    VARIANT_BOOL more = VARIANT_FALSE;
    // One step has to succeed first, so that the failure of the next can be put down to the kill
    // and not to the query.
    ASSERT_EQ(iterator->Next(&more), S_OK);
    ASSERT_EQ(more, VARIANT_TRUE);

    // SIGKILL cannot be caught, so the surrogate gets no chance to close the channel in good
    // order.
    ASSERT_EQ(kill(surrogate.process->Pid(), SIGKILL), 0);
    // Waiting for the end makes the next call meet a dead process for certain; without it the call
    // could still be answered.
    const std::optional<int> ended = surrogate.process->WaitExit(20000);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFSIGNALED(*ended));
    const HRESULT hr = iterator->Next(&more);
    // Either code is right: the call may break while it is under way, or this side may have
    // noticed the lost connection before it began.
    EXPECT_TRUE(hr == static_cast<HRESULT>(0x800706BEu) || hr == RPC_E_DISCONNECTED) << std::hex << hr;
    // What this side holds goes quietly.
    EXPECT_TRUE(FAILED(connection->Close()));
    // With the other side gone, letting go of the proxies must neither hang nor bring the test
    // process down.
    iterator.Reset();
    orders.Reset();
    classes.Reset();
    connection.Reset();
}

}  // namespace
