// Calling threads with streams of their own: a thread that calls while another call waits on the
// channel's stream gets one; one-way calls keep their order beside them, nested callbacks get
// through, streams close with their threads and with the channel, and a peer that takes fewer (or
// none) leaves the other threads sharing the channel's stream.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "RpcActivation.h"
#include "RpcChannel.h"
#include "RpcTestEnv.h"

namespace {

using orvcom::ComPtr;
using orvcom::Variant;

// A door that calls wait at until the test opens it.
struct Door {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int left = 0;
    bool open = false;

    void Wait() {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ++left;
        changed.notify_all();
    }
    bool AwaitInside(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Opens, and waits until every call that waited has left: none touches the door after.
    bool OpenAndEmpty() {
        std::unique_lock lock(mutex);
        open = true;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return left == inside; });
    }
};

// The client's callback; Block waits at the door.
class DoorCallback : public rpctest::TestCallback {
public:
    explicit DoorCallback(Door& door) : door_(door) {}
    HRESULT Block() override {
        door_.Wait();
        return S_OK;
    }

private:
    Door& door_;
};

// The distinct sockets a process holds above standard error.
size_t Sockets(pid_t pid) {
    std::set<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (std::stoi(entry.path().filename().string()) > 2 && target.rfind("socket:", 0) == 0)
            sockets.insert(target);
    }
    return sockets.size();
}

// A call that waits on the channel's stream, held in the server by a callback into this process
// until the door opens: calls made meanwhile find the shared stream busy.
struct HeldCall {
    Door door;
    ComPtr<IRpcTestCallback> callback;
    std::thread thread;
    HRESULT result = E_FAIL;

    explicit HeldCall(IRpcTestService* service) {
        auto* made = new orvcom::Object<DoorCallback>(door);
        made->QueryInterface(IRpcTestCallback::iid, callback.PutVoid());
        thread = std::thread([this, service] { result = service->BlockIn(callback.Get()); });
        EXPECT_TRUE(door.AwaitInside(1));
    }
    HRESULT Release() {
        door.Open();
        thread.join();
        return result;
    }
};

ComPtr<IRpcTestService> Service() {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    EXPECT_TRUE(service);
    return service;
}

void Finish(ComPtr<IRpcTestService>& service) {
    auto process = orvrpc::ProcessOf(service.Get());
    ASSERT_TRUE(process);
    service.Reset();
    const auto status = process->WaitExit(20000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

constexpr int kThreads = 6;
constexpr int kCalls = 100;

TEST(RpcThreadStreams, OneWayCallsKeepTheirOrderBesideThreadsOwnStreams) {
    ComPtr<IRpcTestService> service = Service();
    ASSERT_TRUE(service);
    const pid_t server = orvrpc::ProcessOf(service.Get())->Pid();
    HeldCall held(service.Get());
    std::atomic<int> answered{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable leave;
    bool mayLeave = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                service->Note(t * 1000 + i);
                int32_t r = 0;
                answered += service->Twice(i, &r) == S_OK && r == 2 * i;
            }
            // Alive, with its stream, until the test has looked.
            std::unique_lock lock(mutex);
            ++done;
            leave.notify_all();
            leave.wait(lock, [&] { return mayLeave; });
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(leave.wait_for(lock, std::chrono::seconds(60), [&] { return done == kThreads; }));
    }
    // The channel's socket and one per calling thread.
    EXPECT_EQ(Sockets(server), 1u + kThreads);
    {
        std::lock_guard lock(mutex);
        mayLeave = true;
        leave.notify_all();
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered.load(), kThreads * kCalls);
    EXPECT_EQ(held.Release(), S_OK);
    // Gone with their threads.
    EXPECT_TRUE(rpctest::Eventually([&] { return Sockets(server) == 1; })) << Sockets(server);

    // Every thread's notes, in the order it sent them, once every one-way call was handled.
    ASSERT_EQ(orvrpc::ChannelOf(service.Get())->Flush(), S_OK);
    Variant notes;
    ASSERT_EQ(service->Notes(&notes), S_OK);
    ASSERT_EQ(notes.vt, VT_ARRAY | VT_I4);
    int32_t upper = -1;
    SafeArrayGetUBound(notes.parray, 1, &upper);
    ASSERT_EQ(upper + 1, kThreads * kCalls);
    std::map<int32_t, int32_t> next;
    for (int32_t i = 0; i <= upper; ++i) {
        const int32_t note = static_cast<int32_t*>(notes.parray->pvData)[i];
        EXPECT_EQ(note % 1000, next[note / 1000]++) << "thread " << note / 1000;
    }
    Finish(service);
}

TEST(RpcThreadStreams, NestedCallbacksGetThroughFromThreadsOwnStreams) {
    ComPtr<IRpcTestService> service = Service();
    ASSERT_TRUE(service);
    HeldCall held(service.Get());
    ComPtr<IRpcTestCallback> callback;
    ASSERT_EQ(orvcom::CreateInstance<rpctest::TestCallback>(callback.Put()), S_OK);
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                int32_t r = 0;
                // The server calls back into this process while this thread waits for it.
                right += service->CallBack(callback.Get(), t * 1000 + i, &r) == S_OK && r == t * 1000 + i + 1;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), kThreads * kCalls);
    EXPECT_EQ(static_cast<rpctest::TestCallback*>(callback.Get())->pings.load(), kThreads * kCalls);
    EXPECT_EQ(held.Release(), S_OK);
    callback.Reset();
    Finish(service);
}

// ---- Both ends in this process ---------------------------------------------------------------------

// Member 2 waits at the door; every other member answers its first argument.
class DoorEcho : public orvcom::ObjectRoot, public IDispatch {
public:
    static Door*& TheDoor() {
        static Door* door = nullptr;
        return door;
    }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) { return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv); }
    HRESULT GetTypeInfoCount(uint32_t* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, uint32_t*) override {
        if (id == 2) {
            TheDoor()->Wait();
            return S_OK;
        }
        return dp && dp->cArgs > 0 && result ? VariantCopy(result, &dp->rgvarg[0]) : S_OK;
    }
};

HRESULT Invoke(IDispatch* object, DISPID id, int32_t n, int32_t* back) {
    Variant arg = Variant::I4(n), result;
    VARIANT args[1] = {arg};
    DISPPARAMS dp{args, nullptr, 1, 0};
    const HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
    if (back)
        *back = result.vt == VT_I4 ? result.lVal : -1;
    return hr;
}

struct Ends {
    std::shared_ptr<orvrpc::Channel> client;
    std::shared_ptr<orvrpc::Channel> server;
    ComPtr<IDispatch> object;

    Ends(uint32_t clientStreams, uint32_t serverStreams) {
        orvrpc::UniqueFd a, b;
        EXPECT_TRUE(orvrpc::MakeSocketPair(a, b).ok());
        orvrpc::UniqueFd a2(dup(a.Get())), b2(dup(b.Get()));
        orvrpc::ChannelOptions clientOptions, serverOptions;
        clientOptions.maxThreadStreams = clientStreams;
        serverOptions.maxThreadStreams = serverStreams;
        server = orvrpc::Channel::Open(std::move(b), std::move(b2), serverOptions, [](orvrpc::Channel& c) {
            c.SetClassSource([](REFCLSID, REFIID riid, void** ppv) { return orvcom::CreateInstance<DoorEcho>(riid, ppv); });
        });
        client = orvrpc::Channel::Open(std::move(a), std::move(a2), clientOptions);
        EXPECT_EQ(client->CreateObject(CLSID_RpcTestService, IID_IDispatch, object.PutVoid()), S_OK);
    }
    ~Ends() {
        object.Reset();
        client->Close("done");
        server->WaitClosed(20000);
    }
};

// However many streams the peer takes (none, fewer than the threads, as many), every thread's calls
// are answered, each its own.
TEST(RpcThreadStreams, APeerThatTakesFewerStreamsLeavesTheOtherThreadsSharing) {
    for (const uint32_t taken : {0u, 2u, 64u}) {
        SCOPED_TRACE(taken);
        Door door;
        DoorEcho::TheDoor() = &door;
        Ends ends(64, taken);
        std::thread held([&] { Invoke(ends.object.Get(), 2, 0, nullptr); });
        ASSERT_TRUE(door.AwaitInside(1));
        std::atomic<int> right{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    int32_t back = 0;
                    right += Invoke(ends.object.Get(), 1, t * 1000 + i, &back) == S_OK && back == t * 1000 + i;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(right.load(), 8 * kCalls);
        door.Open();
        held.join();
        EXPECT_TRUE(door.OpenAndEmpty());
    }
}

// Calls waiting on their threads' own streams fail at once when the channel closes, as those on
// the shared stream do.
TEST(RpcThreadStreams, CallsWaitingOnTheirOwnStreamsFailWhenTheChannelCloses) {
    Door door;
    DoorEcho::TheDoor() = &door;
    Ends ends(64, 64);
    constexpr int kWaiting = 4;
    std::vector<HRESULT> results(kWaiting, S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWaiting; ++t) {
        threads.emplace_back([&, t] { results[t] = Invoke(ends.object.Get(), 2, t, nullptr); });
        ASSERT_TRUE(door.AwaitInside(t + 1));
    }
    ends.client->Close("closed by the test");
    for (auto& thread : threads)
        thread.join();
    for (const HRESULT hr : results)
        EXPECT_EQ(hr, orvrpc::RPC_S_CALL_FAILED_HR);
    int32_t back = 0;
    EXPECT_EQ(Invoke(ends.object.Get(), 1, 1, &back), RPC_E_DISCONNECTED);
    EXPECT_TRUE(door.OpenAndEmpty());
}

}  // namespace
