// A channel between two ends in this process, for what needs control of both sides: different
// frame bounds, a peer of another protocol version, hostile bytes.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "Eventually.h"
#include "RpcChannel.h"
#include "RpcProxy.h"
#include "RpcTestEnv.h"

namespace {

using orvcom::ComPtr;
using orvcom::Variant;

inline constexpr CLSID CLSID_Echo = orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0010}");

// Answers every member with a copy of its first argument, or with that many bytes (an I4).
class Echo : public orvcom::ObjectRoot, public IDispatch {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) { return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv); }
    HRESULT GetTypeInfoCount(uint32_t* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, uint32_t*) override {
        if (!dp || dp->cArgs == 0 || !result)
            return S_OK;
        if (dp->rgvarg[0].vt == VT_I4) {
            result->vt = VT_ARRAY | VT_UI1;
            result->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(dp->rgvarg[0].lVal));
            return S_OK;
        }
        return VariantCopy(result, &dp->rgvarg[0]);
    }
};

HRESULT MakeEcho(REFCLSID, REFIID riid, void** ppv) {
    return orvcom::CreateInstance<Echo>(riid, ppv);
}

// Every member waits inside until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int left = 0;
    bool open = false;
    HRESULT nested = S_FALSE;  // of the last call back into the caller

    void Reset() {
        std::lock_guard lock(mutex);
        inside = 0;
        left = 0;
        open = false;
        nested = S_FALSE;
    }
};

HRESULT EchoCall(IDispatch* echo, const VARIANT& arg, VARIANT* result);

class Waiter : public Echo {
public:
    static Gate& TheGate() {
        static Gate gate;
        return gate;
    }
    // An object passed in is called back before the wait.
    HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, uint32_t*) override {
        HRESULT nested = S_FALSE;
        if (dp && dp->cArgs == 1 && dp->rgvarg[0].vt == VT_DISPATCH) {
            Variant back;
            nested = EchoCall(dp->rgvarg[0].pdispVal, Variant::I4(16), &back);
        }
        Gate& g = TheGate();
        std::unique_lock lock(g.mutex);
        g.nested = nested;
        ++g.inside;
        g.changed.notify_all();
        g.changed.wait(lock, [&] { return g.open; });
        ++g.left;
        g.changed.notify_all();
        return S_OK;
    }
};

struct Pair {
    std::shared_ptr<orvrpc::Channel> client;
    std::shared_ptr<orvrpc::Channel> server;
};

Pair Connect(orvrpc::ChannelOptions client, orvrpc::ChannelOptions server, orvrpc::ClassSource source = MakeEcho) {
    orvrpc::UniqueFd a, b;
    EXPECT_TRUE(orvrpc::MakeSocketPair(a, b).ok());
    orvrpc::UniqueFd a2(dup(a.Get())), b2(dup(b.Get()));
    Pair p;
    p.server = orvrpc::Channel::Open(std::move(b), std::move(b2), server,
                                     [&](orvrpc::Channel& c) { c.SetClassSource(source); });
    p.client = orvrpc::Channel::Open(std::move(a), std::move(a2), client);
    return p;
}

Pair Connect(uint64_t clientMax, uint64_t serverMax) {
    orvrpc::ChannelOptions client, server;
    client.maxFrameSize = clientMax;
    server.maxFrameSize = serverMax;
    return Connect(client, server);
}

HRESULT EchoCall(IDispatch* echo, const VARIANT& arg, VARIANT* result) {
    VARIANT args[1] = {arg};
    DISPPARAMS dp{args, nullptr, 1, 0};
    return echo->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
}

Variant ByteArray(uint32_t n) {
    Variant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, n);
    return v;
}

TEST(RpcChannel, AnOversizeFrameIsRefusedOnEitherSideAndTheChannelStaysOpen) {
    Pair p = Connect(1 << 20, 64 << 10);
    ComPtr<IDispatch> echo;
    ASSERT_EQ(p.client->CreateObject(CLSID_Echo, IID_IDispatch, echo.PutVoid()), S_OK);
    Variant back;
    // Above the sender's bound: refused before it leaves.
    EXPECT_EQ(EchoCall(echo.Get(), ByteArray(2 << 20), &back), orvrpc::RPC_X_BAD_STUB_DATA_HR);
    // Within ours, above the receiver's: refused there, read past, answered with the reason.
    EXPECT_EQ(EchoCall(echo.Get(), ByteArray(100000), &back), orvrpc::RPC_X_BAD_STUB_DATA_HR);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    orvcom::Bstr text;
    info->GetDescription(text.Put());
    EXPECT_NE(text.View().find(u"maximum frame size of 65536"), std::u16string_view::npos);
    // A reply over the receiver's bound: the server's answer is refused there instead.
    EXPECT_EQ(EchoCall(echo.Get(), Variant::I4(2 << 20), &back), orvrpc::RPC_X_BAD_STUB_DATA_HR);
    // Still open.
    EXPECT_EQ(EchoCall(echo.Get(), Variant::I4(1000), &back), S_OK);
    EXPECT_EQ(back.vt, VT_ARRAY | VT_UI1);
    EXPECT_TRUE(p.client->IsOpen());
    echo.Reset();
    p.client->Close("done");
    EXPECT_TRUE(p.server->WaitClosed(20000));
}

// A peer cannot make this side start threads or hold memory without bound: past either bound the
// channel closes with the reason, and the calls in flight fail.
TEST(RpcChannel, CallsPastTheThreadOrByteBoundCloseTheChannel) {
    struct Case {
        const char* name;
        uint32_t maxThreads;
        uint64_t maxBytes;
        uint32_t argumentBytes;
        int waiting;  // calls inside before the one too many
        const char* reason;
    };
    const Case cases[] = {
        {"threads", 2, uint64_t{512} << 20, 0, 2, "all 2 threads serving calls were busy"},
        {"bytes", 256, 10000, 6000, 1, "incoming calls hold more than 10000 bytes"},
    };
    for (const Case& c : cases) {
        Gate& gate = Waiter::TheGate();
        gate.Reset();
        orvrpc::ChannelOptions server;
        server.maxServeThreads = c.maxThreads;
        server.maxQueuedBytes = c.maxBytes;
        Pair p = Connect({}, server, [](REFCLSID, REFIID riid, void** ppv) {
            return orvcom::CreateInstance<Waiter>(riid, ppv);
        });
        ComPtr<IDispatch> waiter;
        ASSERT_EQ(p.client->CreateObject(CLSID_Echo, IID_IDispatch, waiter.PutVoid()), S_OK) << c.name;
        std::vector<HRESULT> results(c.waiting + 1, S_OK);
        std::vector<std::thread> calls;
        auto call = [&](int i) {
            calls.emplace_back([&, i] {
                Variant back;
                results[i] = EchoCall(waiter.Get(), ByteArray(c.argumentBytes), &back);
            });
        };
        for (int i = 0; i < c.waiting; ++i)
            call(i);
        {
            std::unique_lock lock(gate.mutex);
            ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.inside == c.waiting; }))
                << c.name;
        }
        call(c.waiting);
        EXPECT_TRUE(p.server->WaitClosed(20000)) << c.name;
        EXPECT_NE(p.server->CloseReason().find(c.reason), std::string::npos) << c.name << ": " << p.server->CloseReason();
        {
            std::unique_lock lock(gate.mutex);
            gate.open = true;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.left == gate.inside; });
        }
        for (auto& t : calls)
            t.join();
        for (size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i], orvrpc::RPC_S_CALL_FAILED_HR) << c.name << " " << i;
        EXPECT_EQ(gate.inside, c.waiting) << c.name;
        waiter.Reset();
        EXPECT_TRUE(p.client->WaitClosed(20000)) << c.name;
    }
}

// A call is often served by the thread that read it, while another reads on. A call that waits
// there, having called back into its caller, holds up neither other calls, nor their replies, nor
// one-way calls; rounds start with the pool idle and with it busy.
TEST(RpcChannel, ACallWaitingWhereItWasReadHoldsUpNothing) {
    constexpr CLSID CLSID_Waiter = orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0011}");
    Gate& gate = Waiter::TheGate();
    Pair p = Connect({}, {}, [&](REFCLSID clsid, REFIID riid, void** ppv) {
        return clsid == CLSID_Waiter ? orvcom::CreateInstance<Waiter>(riid, ppv) : MakeEcho(clsid, riid, ppv);
    });
    ComPtr<IDispatch> echo, waiter, callback;
    ASSERT_EQ(p.client->CreateObject(CLSID_Echo, IID_IDispatch, echo.PutVoid()), S_OK);
    ASSERT_EQ(p.client->CreateObject(CLSID_Waiter, IID_IDispatch, waiter.PutVoid()), S_OK);
    ASSERT_EQ(MakeEcho(CLSID_Echo, IID_IDispatch, callback.PutVoid()), S_OK);
    const auto echoes = [&](int threads, int calls) {
        std::atomic<int> failed{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back([&, t] {
                for (int i = 0; i < calls; ++i) {
                    Variant back;
                    if (EchoCall(echo.Get(), Variant::I4(t + i), &back) != S_OK || back.vt != (VT_ARRAY | VT_UI1) ||
                        back.parray->rgsabound[0].cElements != static_cast<uint32_t>(t + i))
                        failed.fetch_add(1);
                }
            });
        }
        for (auto& c : callers)
            c.join();
        return failed.load();
    };
    for (const bool busy : {false, true}) {
        gate.Reset();
        std::atomic<bool> stop{false};
        std::thread traffic;
        std::atomic<int> trafficFailed{0};
        if (busy)
            traffic = std::thread([&] {
                while (!stop.load())
                    trafficFailed += echoes(3, 20);
            });
        else
            ASSERT_EQ(echoes(1, 20), 0);  // sequential calls: threads stand by to read
        HRESULT waited = E_FAIL;
        std::thread longCall([&] {
            Variant arg;
            arg.vt = VT_DISPATCH;
            arg.pdispVal = callback.Get();
            arg.pdispVal->AddRef();
            Variant back;
            waited = EchoCall(waiter.Get(), arg, &back);
        });
        {
            std::unique_lock lock(gate.mutex);
            ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.inside == 1; }));
            EXPECT_EQ(gate.nested, S_OK) << "busy " << busy;
        }
        EXPECT_EQ(echoes(4, 100), 0) << "busy " << busy;
        EXPECT_EQ(p.client->Flush(), S_OK);
        {
            std::lock_guard lock(gate.mutex);
            EXPECT_EQ(gate.left, 0);
            gate.open = true;
            gate.changed.notify_all();
        }
        longCall.join();
        EXPECT_EQ(waited, S_OK) << "busy " << busy;
        stop = true;
        if (traffic.joinable())
            traffic.join();
        EXPECT_EQ(trafficFailed.load(), 0);
    }
    echo.Reset();
    waiter.Reset();
    p.client->Close("done");
    EXPECT_TRUE(p.server->WaitClosed(20000));
}

// The test as the peer, writing frames by hand.
struct RawPeer {
    orvrpc::UniqueFd fd;

    void Write(orvrpc::FrameKind kind, uint64_t id, orvrpc::WireWriter& body, std::vector<uint8_t>& out) {
        const auto length = static_cast<uint32_t>(orvrpc::kFrameHeadSize - 4 + body.Size());
        const size_t at = out.size();
        out.resize(at + orvrpc::kFrameHeadSize);
        std::memcpy(out.data() + at, &length, 4);
        out[at + 4] = static_cast<uint8_t>(kind);
        std::memcpy(out.data() + at + 5, &id, 8);
        out.insert(out.end(), body.Bytes().begin(), body.Bytes().end());
    }
    void Send(orvrpc::FrameKind kind, uint64_t id, orvrpc::WireWriter body) {
        std::vector<uint8_t> out;
        Write(kind, id, body, out);
        ASSERT_TRUE(orvrpc::WriteAll(fd.Get(), out.data(), out.size()).ok());
    }
    // The next frame: kind, id and payload.
    std::tuple<orvrpc::FrameKind, uint64_t, std::vector<uint8_t>> Read() {
        uint8_t head[orvrpc::kFrameHeadSize];
        EXPECT_TRUE(orvrpc::ReadAll(fd.Get(), head, sizeof head).ok());
        uint32_t length;
        uint64_t id;
        std::memcpy(&length, head, 4);
        std::memcpy(&id, head + 5, 8);
        std::vector<uint8_t> body(length - (orvrpc::kFrameHeadSize - 4));
        EXPECT_TRUE(orvrpc::ReadAll(fd.Get(), body.data(), body.size()).ok());
        return {static_cast<orvrpc::FrameKind>(head[4]), id, std::move(body)};
    }
};

// A channel whose peer is the test, writing frames by hand; the channel serves a Waiter for
// CLSID_Waiter and an Echo for any other class.
struct RawPair {
    static constexpr CLSID CLSID_Waiter = orvcom::Guid("{8C0A5E10-3F7B-4C2D-9E61-2B4D7A1C0012}");
    std::shared_ptr<orvrpc::Channel> channel;
    RawPeer peer;

    RawPair() {
        orvrpc::UniqueFd ours, theirs;
        EXPECT_TRUE(orvrpc::MakeSocketPair(ours, theirs).ok());
        orvrpc::UniqueFd ours2(dup(ours.Get()));
        channel = orvrpc::Channel::Open(std::move(ours), std::move(ours2), {}, [](orvrpc::Channel& c) {
            c.SetClassSource([](REFCLSID clsid, REFIID riid, void** ppv) {
                return clsid == CLSID_Waiter ? orvcom::CreateInstance<Waiter>(riid, ppv) : MakeEcho(clsid, riid, ppv);
            });
        });
        peer.fd = std::move(theirs);
        uint8_t greeting[orvrpc::kGreetingSize];
        EXPECT_TRUE(orvrpc::ReadAll(peer.fd.Get(), greeting, sizeof greeting).ok());
        EXPECT_TRUE(orvrpc::WriteAll(peer.fd.Get(), greeting, sizeof greeting).ok());
    }
    ~RawPair() { channel->Close("done"); }

    // The channel's id of a new object of `clsid`, or 0.
    uint64_t Create(REFCLSID clsid) {
        orvrpc::WireWriter create;
        create.PutGuid(clsid);
        create.PutGuid(IID_IDispatch);
        peer.Send(orvrpc::FrameKind::Create, 1, std::move(create));
        auto [kind, id, created] = peer.Read();
        orvrpc::WireReader r(created.data(), created.size());
        const bool made = kind == orvrpc::FrameKind::Reply && r.Get<HRESULT>() == S_OK && r.Get<uint8_t>() == 1;
        return made ? r.Get<uint64_t>() : 0;  // 1: an object of the sender
    }
    // A call of member 1 with no arguments that wants nothing back but the result code.
    static orvrpc::WireWriter Call(uint64_t object) {
        orvrpc::WireWriter call;
        call.Put(object);
        call.PutGuid(IID_IDispatch);
        call.Put(DISPID{1});
        call.Put(uint16_t{DISPATCH_METHOD});
        call.Put(LCID{0});
        call.Put(uint8_t{0});   // options
        call.Put(uint32_t{0});  // arguments
        call.Put(uint32_t{0});  // named arguments
        return call;
    }
};

// Frames that arrive together are each handled at once: a reply read behind a call that waits
// inside reaches its caller while the call still waits, whichever thread read them.
TEST(RpcChannel, AReplyReadBehindAWaitingCallIsDeliveredAtOnce) {
    Gate& gate = Waiter::TheGate();
    gate.Reset();
    RawPair pair;
    auto& channel = pair.channel;
    RawPeer& peer = pair.peer;
    const uint64_t waiter = pair.Create(RawPair::CLSID_Waiter);
    ASSERT_NE(waiter, 0u);

    for (const bool poolReads : {false, true}) {
        gate.Reset();
        std::vector<uint8_t> both;
        orvrpc::WireWriter call = RawPair::Call(waiter);
        const uint64_t callOfPeer = 100 + poolReads;
        peer.Write(orvrpc::FrameKind::Call, callOfPeer, call, both);
        size_t sent = 0;
        if (poolReads) {
            // Part of the call first: a pool thread reads it and holds the stream for the rest, so
            // the caller below waits for its reply without reading.
            sent = 5;
            ASSERT_TRUE(orvrpc::WriteAll(peer.fd.Get(), both.data(), sent).ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::promise<HRESULT> result;
        std::thread caller([&] {
            result.set_value(
                channel->Call(7, IID_IDispatch, 1, DISPATCH_METHOD, 0, nullptr, nullptr, nullptr, nullptr, false));
        });
        auto [callKind, callId, callBody] = peer.Read();
        ASSERT_EQ(callKind, orvrpc::FrameKind::Call);
        // The reply to it comes in one write behind the call that waits until the gate opens.
        orvrpc::WireWriter reply;
        reply.Put(HRESULT{S_OK});
        reply.Put(uint32_t{0});  // argument error
        reply.Put(uint8_t{0});   // no result
        reply.Put(uint32_t{0});  // no out values
        reply.Put(uint8_t{0});   // no EXCEPINFO
        reply.Put(uint8_t{0});   // no error information
        peer.Write(orvrpc::FrameKind::Reply, callId, reply, both);
        ASSERT_TRUE(orvrpc::WriteAll(peer.fd.Get(), both.data() + sent, both.size() - sent).ok());
        auto replied = result.get_future();
        const bool atOnce = replied.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(atOnce) << "pool reads " << poolReads;
        {
            std::unique_lock lock(gate.mutex);
            ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.inside == 1; }));
            EXPECT_EQ(gate.left, 0);
            gate.open = true;
            gate.changed.notify_all();
        }
        caller.join();
        EXPECT_EQ(replied.get(), S_OK);
        auto [answerKind, answerId, answer] = peer.Read();
        EXPECT_EQ(answerKind, orvrpc::FrameKind::Reply);
        EXPECT_EQ(answerId, callOfPeer);
    }
}

// Calls that arrive together may be served one after the other by the thread that read them;
// one that waits inside must not hold up those read behind it.
TEST(RpcChannel, ACallReadBehindAWaitingCallIsAnsweredWhileItWaits) {
    Gate& gate = Waiter::TheGate();
    gate.Reset();
    RawPair pair;
    const uint64_t waiter = pair.Create(RawPair::CLSID_Waiter);
    const uint64_t echo = pair.Create(CLSID_Echo);
    ASSERT_NE(waiter, 0u);
    ASSERT_NE(echo, 0u);
    std::vector<uint8_t> both;
    orvrpc::WireWriter first = RawPair::Call(waiter), second = RawPair::Call(echo);
    pair.peer.Write(orvrpc::FrameKind::Call, 10, first, both);
    pair.peer.Write(orvrpc::FrameKind::Call, 11, second, both);
    ASSERT_TRUE(orvrpc::WriteAll(pair.peer.fd.Get(), both.data(), both.size()).ok());
    // Should the second wait behind the first, no reply comes and the gate opens after 20 s.
    std::thread opener([&] {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.open; });
        gate.open = true;
        gate.changed.notify_all();
    });
    auto [kind, id, body] = pair.peer.Read();
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(id, 11u);
        EXPECT_EQ(gate.left, 0);
        gate.open = true;
        gate.changed.notify_all();
    }
    opener.join();
    EXPECT_EQ(kind, orvrpc::FrameKind::Reply);
    auto [laterKind, laterId, later] = pair.peer.Read();
    EXPECT_EQ(laterId, 10u);
}

// Callers whose replies another thread reads spin for them (while processors are idle) or sleep:
// whether the client or the server end closes while eight threads call, every caller returns, each
// answer that came is its own, and each call that did not fails as a lost peer.
TEST(RpcChannel, CallersOfManyThreadsAllReturnWhenTheChannelClosesUnderThem) {
    for (const bool clientCloses : {true, false}) {
        Pair p = Connect(orvrpc::ChannelOptions{}, orvrpc::ChannelOptions{});
        ComPtr<IDispatch> echo;
        ASSERT_EQ(p.client->CreateObject(CLSID_Echo, IID_IDispatch, echo.PutVoid()), S_OK);
        constexpr int kThreads = 8;
        std::atomic<int> wrong{0}, calls{0};
        std::vector<HRESULT> ended(kThreads, S_OK);
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&, t] {
                for (int i = 1;; ++i) {
                    Variant back;
                    const int32_t n = t * 64 + i % 64;
                    const HRESULT hr = EchoCall(echo.Get(), Variant::I4(n), &back);
                    if (hr != S_OK) {
                        ended[t] = hr;
                        return;
                    }
                    if (back.vt != (VT_ARRAY | VT_UI1) ||
                        back.parray->rgsabound[0].cElements != static_cast<uint32_t>(n))
                        wrong.fetch_add(1);
                    calls.fetch_add(1);
                }
            });
        }
        EXPECT_TRUE(rpctest::Eventually([&] { return calls.load() >= 200 * kThreads; }));
        (clientCloses ? p.client : p.server)->Close("closed under the callers");
        for (auto& c : callers)
            c.join();
        EXPECT_EQ(wrong.load(), 0) << "client closes " << clientCloses;
        for (HRESULT hr : ended)
            EXPECT_TRUE(hr == orvrpc::RPC_S_CALL_FAILED_HR || hr == RPC_E_DISCONNECTED)
                << std::hex << hr << " client closes " << clientCloses;
        echo.Reset();
        EXPECT_TRUE(p.client->WaitClosed(20000));
        EXPECT_TRUE(p.server->WaitClosed(20000));
    }
}

TEST(RpcChannel, APeerOfAnotherVersionIsRefusedNamingBoth) {
    orvrpc::UniqueFd a, b;
    ASSERT_TRUE(orvrpc::MakeSocketPair(a, b).ok());
    orvrpc::UniqueFd a2(dup(a.Get()));
    auto channel = orvrpc::Channel::Open(std::move(a), std::move(a2), {});
    uint8_t greeting[12];
    std::memcpy(greeting, orvrpc::kGreetingMagic, 8);
    const uint32_t version = 99;
    std::memcpy(greeting + 8, &version, 4);
    ASSERT_TRUE(orvrpc::WriteAll(b.Get(), greeting, sizeof greeting).ok());
    ASSERT_TRUE(channel->WaitClosed(20000));
    EXPECT_NE(channel->CloseReason().find("version 99"), std::string::npos);
    EXPECT_NE(channel->CloseReason().find("version 1"), std::string::npos);
    EXPECT_FALSE(channel->WaitGreeting(0));
}

// Random and mutated frames sent to a live channel that exports an object: it either answers or
// closes with a reason; it never crashes, hangs or allocates past its bound.
TEST(RpcChannel, HostileFramesCloseTheChannelWithAReason) {
    std::mt19937 random(1812);
    // A valid call to build mutations from: made by a real client, captured on the way.
    std::vector<uint8_t> valid;
    {
        orvrpc::UniqueFd a, b;
        ASSERT_TRUE(orvrpc::MakeSocketPair(a, b).ok());
        orvrpc::UniqueFd a2(dup(a.Get()));
        auto client = orvrpc::Channel::Open(std::move(a), std::move(a2), {});
        Variant arg = Variant::Str(u"hello");
        VARIANT args[1] = {arg};
        DISPPARAMS dp{args, nullptr, 1, 0};
        std::thread call([&] { client->Call(1, IID_IDispatch, 1, DISPATCH_METHOD, 0, &dp, nullptr, nullptr, nullptr, false); });
        uint8_t buffer[4096];
        size_t got = 0;
        while (valid.size() < 12 + 4 || valid.size() < 12 + 4 + *reinterpret_cast<uint32_t*>(valid.data() + 12)) {
            ASSERT_TRUE(orvrpc::ReadSome(b.Get(), buffer, sizeof buffer, &got).ok());
            valid.insert(valid.end(), buffer, buffer + got);
        }
        client->Close("captured");
        call.join();
        valid.erase(valid.begin(), valid.begin() + 12);  // the greeting
    }
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> frame = valid;
        if (round % 3 == 0) {
            frame.resize(4 + random() % 200);
            for (auto& byte : frame)
                byte = static_cast<uint8_t>(random());
        } else {
            for (int k = 1 + random() % 4; k > 0; --k)
                frame[random() % frame.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        {
            // The bytes follow a proper greeting.
            orvrpc::UniqueFd a, b;
            ASSERT_TRUE(orvrpc::MakeSocketPair(a, b).ok());
            orvrpc::UniqueFd b2(dup(b.Get()));
            auto victim = orvrpc::Channel::Open(std::move(b), std::move(b2), {},
                                                [](orvrpc::Channel& c) { c.SetClassSource(MakeEcho); });
            uint8_t greeting[12];
            std::memcpy(greeting, orvrpc::kGreetingMagic, 8);
            std::memcpy(greeting + 8, &orvrpc::kProtocolVersion, 4);
            ASSERT_TRUE(orvrpc::WriteAll(a.Get(), greeting, 12).ok());
            orvrpc::WriteAll(a.Get(), frame.data(), frame.size());
            // Either the channel closes with a reason, or it stays usable and ends with our end.
            shutdown(a.Get(), SHUT_WR);
            uint8_t sink[4096];
            size_t got = 0;
            while (orvrpc::ReadSome(a.Get(), sink, sizeof sink, &got).ok()) {
            }
            ASSERT_TRUE(victim->WaitClosed(20000));
            EXPECT_FALSE(victim->CloseReason().empty());
        }
    }
}

// The resident memory of this process, in bytes.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A header that announces the largest frame costs the receiver what arrives, not what it announces:
// the body is received in steps. The channel ends when the peer goes.
TEST(RpcChannel, AFrameHeaderClaimsNoMemoryBeforeItsBodyArrives) {
    RawPair pair;
    const size_t before = ResidentBytes();
    const uint32_t length = (uint32_t{256} << 20) - 4;
    std::vector<uint8_t> bytes(orvrpc::kFrameHeadSize + 100 * 1024, 0);
    std::memcpy(bytes.data(), &length, 4);
    bytes[4] = static_cast<uint8_t>(orvrpc::FrameKind::Release);
    ASSERT_TRUE(orvrpc::WriteAll(pair.peer.fd.Get(), bytes.data(), bytes.size()).ok());
    // Everything sent has been taken off the socket, so the reader is waiting inside the body.
    EXPECT_TRUE(Eventually([&] {
        int unread = -1;
        return ioctl(pair.peer.fd.Get(), SIOCOUTQ, &unread) == 0 && unread == 0;
    }));
    EXPECT_LT(ResidentBytes(), before + (size_t{1} << 20));
    pair.peer.fd.Reset();
    EXPECT_TRUE(pair.channel->WaitClosed(20000));
}

}  // namespace
