// The library's classes in another process: the surrogate serves them from their registration, as it
// does for a creation on another host.
#include <signal.h>

#include "ComTestSupport.h"
#include "RpcActivation.h"
#include "com/ORVComModule.h"

namespace {

using namespace comtest;

constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);  // 3081

struct Surrogate {
    Surrogate() {
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(DllRegisterServer(), S_OK);
        orvrpc::Connection connection;
        const HRESULT started = orvrpc::SystemStarter()->StartLocal(
            {ORV_SURROGATE, "-surrogate", "-Embedding", "--rpc-fd", "3"}, &connection);
        EXPECT_EQ(started, S_OK);
        if (FAILED(started))
            return;
        process = connection.process;
        orvrpc::ChannelOptions options = orvrpc::DefaultOptions();
        options.closeWhenUnused = true;
        options.peerName = "orv23-surrogate";
        channel = orvrpc::Channel::Open(std::move(connection.in), std::move(connection.out), options);
        EXPECT_TRUE(channel->WaitGreeting(20000));
    }
    ~Surrogate() {
        if (channel && channel->IsOpen())
            channel->Close("test over");
    }
    template <class Itf>
    ComPtr<Itf> Create(REFCLSID clsid) {
        ComPtr<Itf> object;
        EXPECT_EQ(channel->CreateObject(clsid, Itf::iid, object.PutVoid()), S_OK);
        return object;
    }
    // The surrogate ends once nothing of it is held, and is reaped.
    bool Exited() const { return process && process->WaitExit(20000).has_value(); }

    std::shared_ptr<orvrpc::ServerProcess> process;
    std::shared_ptr<orvrpc::Channel> channel;
};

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
    Variant zero = Variant::I4(0);
    DISPPARAMS one{&zero, nullptr, 1, 0};
    Variant name;
    EXCEPINFO failure{};
    EXPECT_EQ(manager->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                              DISPATCH_METHOD | DISPATCH_PROPERTYGET, &one, &name, &failure, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(failure.scode, kOutOfRange);
    EXPECT_EQ(orvcom::BstrView(failure.bstrSource), u"AdapterManager object");
    EXPECT_EQ(orvcom::BstrView(failure.bstrDescription), CatalogueText(3081));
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
    EXPECT_EQ(typed->Item(0, first.Put()), kOutOfRange);
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"AdapterManager object");
    EXPECT_EQ(info.description, CatalogueText(3081));

    // An adapter object made there, with the manager there as its parent.
    ComPtr<IORVAdapter> adapter;
    ASSERT_EQ(typed->GetAdapter(Variant::Str(u"oledb"), adapter.Put()), S_OK);
    Bstr adapterName;
    ASSERT_EQ(adapter->get_Name(adapterName.Put()), S_OK);
    EXPECT_EQ(adapterName.View(), u"OLEDB");
    ComPtr<IDispatch> parent;
    ASSERT_EQ(adapter->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), manager.Get()));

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
    ASSERT_EQ(
        bag->AddNewProperty(Bstr(u"b").Get(), Variant::Str(u"x y"), Bstr(u"B").Get(), 3, Variant::Missing()),
        S_OK);
    Bstr text;
    ASSERT_EQ(bag->ToString(text.Put()), S_OK);
    EXPECT_EQ(text.View(), u"/a:\"1\" /b:\"x y\" ");

    // Its property objects cross typed too.
    ComPtr<IORVProperty> property;
    ASSERT_EQ(bag->get_Item(Variant::Str(u"B"), property.Put()), S_OK);
    ComPtr<IORVProperty2> withCaption;
    ASSERT_EQ(property.As(withCaption), S_OK);
    Bstr caption;
    ASSERT_EQ(withCaption->get_Caption(caption.Put()), S_OK);
    EXPECT_EQ(caption.View(), u"B");

    // A bag of this process copies one of the other.
    ComPtr<IORVDynamicProperties> local;
    ASSERT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                               IORVDynamicProperties::iid, local.PutVoid()),
              S_OK);
    ASSERT_EQ(local->FromProperties(bag.Get()), S_OK);
    Bstr copied;
    ASSERT_EQ(local->ToString(copied.Put()), S_OK);
    EXPECT_EQ(copied.View(), text.View());

    withCaption.Reset();
    property.Reset();
    bag.Reset();
    EXPECT_TRUE(surrogate.Exited());
}

}  // namespace
