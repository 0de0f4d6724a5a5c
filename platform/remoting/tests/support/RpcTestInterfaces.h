// The interfaces the remoting tests call across processes, with their descriptions and proxies.
#pragma once

#include "Com.h"
#include "RpcProxy.h"

// Defines the contract between the test clients and the test servers: class ids, two interfaces, a
// description of each and a proxy for each. A client's call enters the proxy, which forwards it to
// the other process, where the real object runs it; a callback takes the same path in the opposite
// direction. A method therefore appears in its interface, its description, its proxy and the
// implementing class, and a change to its signature or number has to be made in all of them that
// state it. Each program expands the registration macro once, before it makes calls.
inline constexpr CLSID CLSID_RpcTestService = orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0001}");
inline constexpr CLSID CLSID_RpcTestShared = orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0002}");
inline constexpr CLSID CLSID_RpcTestLibrary = orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0003}");

// Called back by the server; IUnknown-based, so it crosses through its description alone.
struct IRpcTestCallback : IUnknown {
    static constexpr IID iid = orvcom::Guid("8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0101");
    // The service's CallBack passes n and result straight on to this method, so a callback that
    // answers 6 for 5 makes CallBack answer 6 as well.
    virtual HRESULT Ping(int32_t n, int32_t* result) = 0;
    virtual HRESULT Block() = 0;                 // returns only when its process ends
    virtual HRESULT Note(int32_t sequence) = 0;  // one-way

protected:
    // Protected and not virtual: an object cannot be deleted through the interface, only given up
    // with Release.
    ~IRpcTestCallback() = default;
};

struct IRpcTestService : IDispatch {
    static constexpr IID iid = orvcom::Guid("8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0102");
    virtual HRESULT Echo(VARIANT value, VARIANT* result) = 0;
    // The three arguments go both ways, so the caller must initialise them. The service appends
    // "!" to the text, adds 1 to the number and replaces the VARIANT with the double 2.5: "ab" and
    // 4 come back as "ab!" and 5.
    virtual HRESULT Fill(BSTR* text, int32_t* number, VARIANT* any) = 0;
    // The call returns the given code as its own result, with the description as error
    // information, so a test can choose the failure it wants to see arrive.
    virtual HRESULT Fail(BSTR description, int32_t code) = 0;
    // Returns once count calls have arrived in the server process, which needs the server to run
    // them at the same time; if it ran them one after another, the first would wait until its time
    // limit.
    virtual HRESULT Barrier(int32_t count, int32_t* inside) = 0;
    virtual HRESULT Twice(int32_t n, int32_t* result) = 0;
    virtual HRESULT CallBack(IRpcTestCallback* callback, int32_t n, int32_t* result) = 0;
    // Gives the same object on each call until Drop, after which a new one is made.
    virtual HRESULT Child(IRpcTestService** child) = 0;
    // The server holds one object at a time: a second Keep replaces the first, and null lets go of
    // it.
    virtual HRESULT Keep(IUnknown* object) = 0;
    virtual HRESULT Kept(IUnknown** object) = 0;
    virtual HRESULT Drop() = 0;
    // Counts what the server's channel exports, or gives -1 when the process has no channel set.
    virtual HRESULT ExportCount(int32_t* count) = 0;
    virtual HRESULT Pid(int32_t* pid) = 0;
    virtual HRESULT Note(int32_t sequence) = 0;  // one-way
    virtual HRESULT Notes(VARIANT* sequences) = 0;
    virtual HRESULT BlockIn(IRpcTestCallback* callback) = 0;  // calls callback->Block()
    virtual HRESULT Relay(int32_t* peerPid) = 0;  // starts a peer server and blocks in it
    // Relay does not return while its peer blocks, so a client reads the peer's pid here from
    // another thread; it is 0 until the peer is known.
    virtual HRESULT PeerPid(int32_t* pid) = 0;
    virtual HRESULT Entered(int32_t* count) = 0;  // calls inside BlockIn so far
    virtual HRESULT Print(BSTR line) = 0;         // writes the line on standard output

protected:
    ~IRpcTestService() = default;
};

template <>
struct orvcom::DispatchTraits<IRpcTestCallback> {
    // Built on the first call and kept until the process ends, so the reference stays valid. The
    // numbers identify the methods, and the oneWay list at the end of this header repeats that of
    // Note, 3; renumbering Note means changing both.
    static const orvcom::DispatchInterface& Description() {
        static const orvcom::DispatchInterface d(u"IRpcTestCallback", IRpcTestCallback::iid, nullptr,
                                                 {
                                                     orvcom::Method<&IRpcTestCallback::Ping>(1, u"Ping"),
                                                     orvcom::Method<&IRpcTestCallback::Block>(2, u"Block"),
                                                     orvcom::Method<&IRpcTestCallback::Note>(3, u"Note"),
                                                 });
        return d;
    }
};

template <>
struct orvcom::DispatchTraits<IRpcTestService> {
    // As above, Note's number, 13, is repeated in the oneWay list. Fill alone is marked kNoRetval,
    // because its last pointer is an argument that goes both ways and not the result of the call.
    static const orvcom::DispatchInterface& Description() {
        using S = IRpcTestService;
        static const orvcom::DispatchInterface d(u"IRpcTestService", S::iid, nullptr,
                                                 {
                                                     orvcom::Method<&S::Echo>(1, u"Echo"),
                                                     orvcom::Method<&S::Fill>(2, u"Fill", {}, orvcom::kNoRetval),
                                                     orvcom::Method<&S::Fail>(3, u"Fail"),
                                                     orvcom::Method<&S::Barrier>(4, u"Barrier"),
                                                     orvcom::Method<&S::Twice>(5, u"Twice"),
                                                     orvcom::Method<&S::CallBack>(6, u"CallBack"),
                                                     orvcom::Method<&S::Child>(7, u"Child"),
                                                     orvcom::Method<&S::Keep>(8, u"Keep"),
                                                     orvcom::Method<&S::Kept>(9, u"Kept"),
                                                     orvcom::Method<&S::Drop>(10, u"Drop"),
                                                     orvcom::Method<&S::ExportCount>(11, u"ExportCount"),
                                                     orvcom::Method<&S::Pid>(12, u"Pid"),
                                                     orvcom::Method<&S::Note>(13, u"Note"),
                                                     orvcom::Method<&S::Notes>(14, u"Notes"),
                                                     orvcom::Method<&S::BlockIn>(15, u"BlockIn"),
                                                     orvcom::Method<&S::Relay>(16, u"Relay"),
                                                     orvcom::Method<&S::PeerPid>(17, u"PeerPid"),
                                                     orvcom::Method<&S::Entered>(18, u"Entered"),
                                                     orvcom::Method<&S::Print>(19, u"Print"),
                                                 });
        return d;
    }
};

// Used by the server when it calls a client's callback. The member pointer given to Forward
// selects the method, so it must name the same method as the override around it; two methods with
// equal signatures would otherwise be confused without a compile error.
class RpcTestCallbackProxy final : public orvrpc::TypedProxy<IRpcTestCallback> {
public:
    using TypedProxy::TypedProxy;
    HRESULT Ping(int32_t n, int32_t* result) override { return Forward<&IRpcTestCallback::Ping>(n, result); }
    HRESULT Block() override { return Forward<&IRpcTestCallback::Block>(); }
    HRESULT Note(int32_t sequence) override { return Forward<&IRpcTestCallback::Note>(sequence); }
};

// What a client holds after activation. The interface's methods are pure virtual, so one added
// there without an override here leaves this class abstract and the build fails.
class RpcTestServiceProxy final : public orvrpc::TypedProxy<IRpcTestService> {
public:
    using S = IRpcTestService;
    using TypedProxy::TypedProxy;
    HRESULT Echo(VARIANT value, VARIANT* result) override { return Forward<&S::Echo>(value, result); }
    HRESULT Fill(BSTR* text, int32_t* number, VARIANT* any) override {
        return Forward<&S::Fill>(text, number, any);
    }
    HRESULT Fail(BSTR description, int32_t code) override { return Forward<&S::Fail>(description, code); }
    HRESULT Barrier(int32_t count, int32_t* inside) override { return Forward<&S::Barrier>(count, inside); }
    HRESULT Twice(int32_t n, int32_t* result) override { return Forward<&S::Twice>(n, result); }
    HRESULT CallBack(IRpcTestCallback* callback, int32_t n, int32_t* result) override {
        return Forward<&S::CallBack>(callback, n, result);
    }
    HRESULT Child(IRpcTestService** child) override { return Forward<&S::Child>(child); }
    HRESULT Keep(IUnknown* object) override { return Forward<&S::Keep>(object); }
    HRESULT Kept(IUnknown** object) override { return Forward<&S::Kept>(object); }
    HRESULT Drop() override { return Forward<&S::Drop>(); }
    HRESULT ExportCount(int32_t* count) override { return Forward<&S::ExportCount>(count); }
    HRESULT Pid(int32_t* pid) override { return Forward<&S::Pid>(pid); }
    // One-way: success here does not tell that the server has handled the note. Tests read Notes
    // to see what arrived and in which order.
    HRESULT Note(int32_t sequence) override { return Forward<&S::Note>(sequence); }
    HRESULT Notes(VARIANT* sequences) override { return Forward<&S::Notes>(sequences); }
    // The calling thread stays in Forward until the server answers or is lost, so tests make this
    // call on a thread of its own and watch Entered from another.
    HRESULT BlockIn(IRpcTestCallback* callback) override { return Forward<&S::BlockIn>(callback); }
    HRESULT Relay(int32_t* peerPid) override { return Forward<&S::Relay>(peerPid); }
    HRESULT PeerPid(int32_t* pid) override { return Forward<&S::PeerPid>(pid); }
    HRESULT Entered(int32_t* count) override { return Forward<&S::Entered>(count); }
    HRESULT Print(BSTR line) override { return Forward<&S::Print>(line); }
};

// In one .cpp file of each program.
#define RPC_TEST_REGISTER_INTERFACES()                                              \
    ORV_RPC_INTERFACE(IRpcTestCallback, RpcTestCallbackProxy, {.oneWay = {3}}); \
    ORV_RPC_INTERFACE(IRpcTestService, RpcTestServiceProxy, {.oneWay = {13}})
