/*
 * Checks how objects send events and how they are created by class ID. Source hands out a
 * connection point, sinks are advised on it, Fire calls those still connected, and reference
 * counts show who keeps whom alive. The registry tests create objects from a shared library,
 * through a class object registered in this process, and through an installed remote activator.
 * The ClassRegistry is shared by these tests, so an entry made by one stays there until it is
 * taken out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TestObjects.h"

using orvcom::ComPtr;
using orvcom::Variant;

namespace {

struct ITestEvents : IUnknown {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7B10}");
    virtual HRESULT OnOutput(int32_t id, BSTR text) = 0;
};

class Sink : public orvcom::ObjectRoot, public ITestEvents {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<ITestEvents>(this, riid, ppv);
    }
    // Copies the text, because the BSTR belongs to Fire and is freed when that returns.
    HRESULT OnOutput(int32_t id, BSTR text) override {
        received.push_back(std::to_string(id) + ":" + orvcom::ToUtf8(orvcom::BstrView(text)));
        return S_OK;
    }
    std::vector<std::string> received;
};

class Source : public orvcom::ObjectRoot, public orvcom::ConnectionPointContainerImpl {
public:
    Source() : events_(AddConnectionPoint(ITestEvents::iid)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IConnectionPointContainer>(this, riid, ppv);
    }
    // One string is lent to the sinks in turn. Their HRESULTs are ignored, so a sink that returns
    // a failure does not stop the rest.
    void Fire(int32_t id, const char16_t* text) {
        orvcom::Bstr b(text);
        for (auto& sink : events_.Sinks<ITestEvents>())
            sink->OnOutput(id, b.Get());
    }
    // The constructor taking an int raises this and the destructor lowers it, so the test creates
    // its Source with an argument to keep the two in step.
    static inline int live = 0;
    ~Source() override { --live; }
    Source(int) : Source() { ++live; }

private:
    orvcom::ConnectionPoint& events_;
};

TEST(ConnectionPoints, AdviseFireAndUnadvise) {
    // CreateObject hands over an object with no reference counted yet; the query below takes the
    // first. source itself counts nothing and is valid only while some interface pointer holds the
    // object.
    orvcom::Object<Source>* source = nullptr;
    ASSERT_EQ(orvcom::CreateObject<Source>(&source, 0), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(source->QueryInterface(IConnectionPointContainer::iid, container.PutVoid()), S_OK);

    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IDispatch::iid, point.Put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(ITestEvents::iid, point.Put()), S_OK);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ITestEvents::iid);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(back.Get(), container.Get()));

    orvcom::Object<Sink>* first = nullptr;
    orvcom::Object<Sink>* second = nullptr;
    ASSERT_EQ(orvcom::CreateObject<Sink>(&first), S_OK);
    ASSERT_EQ(orvcom::CreateObject<Sink>(&second), S_OK);
    ComPtr<ITestEvents> hold1(first), hold2(second);

    uint32_t c1 = 0, c2 = 0;
    ASSERT_EQ(point->Advise(hold1.Get(), &c1), S_OK);
    ASSERT_EQ(point->Advise(hold2.Get(), &c2), S_OK);
    EXPECT_EQ(c1, 1u);
    EXPECT_EQ(c2, 2u);
    EXPECT_EQ(first->RefCount(), 2);  // the point holds one

    source->Fire(1, u"both");
    ASSERT_EQ(point->Unadvise(c1), S_OK);
    EXPECT_EQ(point->Unadvise(c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(first->RefCount(), 1);
    source->Fire(2, u"second only");
    EXPECT_EQ(first->received, (std::vector<std::string>{"1:both"}));
    EXPECT_EQ(second->received, (std::vector<std::string>{"1:both", "2:second only"}));

    uint32_t c3 = 0;
    // A TestItem does not offer ITestEvents, so it is refused. The refusals use up no cookie:
    // after 1 and 2 above, the next one given is 3.
    auto notASink = MakeItem();
    EXPECT_EQ(point->Advise(notASink.Get(), &c3), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Advise(nullptr, &c3), E_POINTER);
    ASSERT_EQ(point->Advise(hold1.Get(), &c3), S_OK);
    EXPECT_EQ(c3, 3u);  // cookies are not reused

    // The point keeps its container alive; the container's end releases the sinks.
    container.Reset();
    // With container and back gone, point holds the last reference to the Source, so source must
    // not be used past point.Reset().
    back.Reset();
    EXPECT_EQ(Source::live, 1);
    point.Reset();
    EXPECT_EQ(Source::live, 0);
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 1);
}

// The object library built beside the tests.
const char* kServerLibrary = ORV_COM_TEST_SERVER;
constexpr CLSID kAnswerClass = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}");

// Reads this process's memory map on Linux afresh on each call, so the answer is for this moment.
// A map that cannot be opened gives false.
bool LibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libcom_test_server") != std::string::npos)
            return true;
    }
    return false;
}

TEST(ClassRegistry, CreatesFromALibraryByClassIdOrProgId) {
    auto& registry = orvcom::ClassRegistry::Instance();
    ASSERT_EQ(
        registry.RegisterLibraryClass(kAnswerClass, u"ORVTest.Answer.1", u"ORVTest.Answer", kServerLibrary),
        S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"orvtest.answer", &clsid), S_OK);
    EXPECT_EQ(clsid, kAnswerClass);
    // CLSIDFromString takes a ProgID as well as the braced form.
    ASSERT_EQ(CLSIDFromString(u"ORVTest.Answer.1", &clsid), S_OK);
    ASSERT_EQ(CLSIDFromString(u"{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}", &clsid), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"ORVTest.Nothing", &clsid), CO_E_CLASSSTRING);
    OLECHAR* progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kAnswerClass, &progId), S_OK);
    EXPECT_EQ(std::u16string_view(progId), u"ORVTest.Answer.1");
    CoTaskMemFree(progId);
    // The braced form has 32 digits, 4 hyphens and 2 braces, which is 38 characters; the
    // terminator makes 39, so a buffer of 38 is refused with 0.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(kAnswerClass, text, 39), 39);
    EXPECT_EQ(StringFromGUID2(kAnswerClass, text, 38), 0);

    // Registering does not load the library; the first creation does.
    EXPECT_FALSE(LibraryMapped());
    ComPtr<IDispatch> answer;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, answer.PutVoid()), S_OK);
    EXPECT_TRUE(LibraryMapped());
    Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(answer->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 42);

    auto outer = MakeItem();
    ComPtr<IDispatch> aggregated;
    EXPECT_EQ(
        CoCreateInstance(clsid, outer.Get(), CLSCTX_INPROC_SERVER, IDispatch::iid, aggregated.PutVoid()),
        CLASS_E_NOAGGREGATION);

    // The library stays while an object of it lives, and goes when asked after that.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryMapped());
    answer.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(LibraryMapped());
    // The registration outlives the unloading, so this loads the library again.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, answer.PutVoid()), S_OK);
    answer.Reset();

    const CLSID unknown = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7CFF}");
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IDispatch::iid, answer.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // A missing file is not noticed on registration. It shows on creation, with a different error
    // from that of an unregistered class.
    ASSERT_EQ(registry.RegisterLibraryClass(unknown, u"", u"", "/nonexistent/libnothing.so"), S_OK);
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, answer.PutVoid()),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(registry.UnregisterClass(unknown), S_OK);
}

TEST(ClassRegistry, ClassObjectsOfThisProcessAndTheRemoteSeam) {
    const CLSID local = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C10}");
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(orvcom::GetClassFactory<TestItem>(IClassFactory::iid, factory.PutVoid()), S_OK);
    uint32_t cookie = 0;
    // The class object serves creations until its cookie is revoked; after that a second revoke
    // and a new creation both fail.
    ASSERT_EQ(CoRegisterClassObject(local, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    ComPtr<ITestItem> item;
    ASSERT_EQ(CoCreateInstance(local, nullptr, CLSCTX_LOCAL_SERVER, ITestItem::iid, item.PutVoid()), S_OK);
    item.Reset();
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(local, nullptr, CLSCTX_LOCAL_SERVER, ITestItem::iid, item.PutVoid()),
              REGDB_E_CLASSNOTREG);

    // Classes of other processes go to the activator that the object RPC installs.
    std::u16string askedHost;
    CLSID askedClass{};
    // The lambda captures locals by reference, so it is removed at the end of the test, before
    // they go. It makes a TestItem for whatever class is asked and notes the class and host.
    orvcom::ClassRegistry::Instance().SetRemoteActivator(
        [&](REFCLSID clsid, std::u16string_view host, REFIID riid, void** ppv) {
            askedClass = clsid;
            askedHost = host;
            return orvcom::CreateInstance<TestItem>(riid, ppv);
        });
    ASSERT_EQ(CoCreateInstance(local, nullptr, CLSCTX_LOCAL_SERVER, ITestItem::iid, item.PutVoid()), S_OK);
    EXPECT_EQ(askedClass, local);
    EXPECT_EQ(askedHost, u"");
    // CLSCTX_INPROC_SERVER alone does not reach the activator, although the activator would accept
    // the class.
    EXPECT_EQ(CoCreateInstance(local, nullptr, CLSCTX_INPROC_SERVER, ITestItem::iid, item.PutVoid()),
              REGDB_E_CLASSNOTREG);

    COSERVERINFO server{0, u"otherhost", nullptr, 0};
    MULTI_QI qi[2] = {{&ITestItem::iid, nullptr, 0}, {&IEnumVARIANT::iid, nullptr, 0}};
    // A TestItem offers ITestItem but not IEnumVARIANT, so one of the two queries succeeds. The
    // call returns a success code, and the hr of each entry tells them apart.
    EXPECT_EQ(CoCreateInstanceEx(local, nullptr, CLSCTX_REMOTE_SERVER, &server, 2, qi),
              CO_S_NOTALLINTERFACES);
    EXPECT_EQ(askedHost, u"otherhost");
    EXPECT_EQ(qi[0].hr, S_OK);
    EXPECT_EQ(qi[1].hr, E_NOINTERFACE);
    // pItf is a raw pointer with its own reference, so it is released by hand.
    qi[0].pItf->Release();
    orvcom::ClassRegistry::Instance().SetRemoteActivator(nullptr);
}

}  // namespace
