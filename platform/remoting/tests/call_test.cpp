// Calls into a real server process started through its registration: values, out values, errors,
// objects both ways, identity and lifetime, concurrency and one-way calls.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RpcActivation.h"
#include "RpcTestEnv.h"

namespace {

using orvcom::ComPtr;
using orvcom::Variant;

// Releases the service and waits for its process to end by itself.
void Finish(ComPtr<IRpcTestService>& service) {
    // The process is looked up while the proxy still exists, because the next step leaves
    // `service` null. Other interfaces on the server's objects should be dropped before this is
    // called, as the tests do with `dispatch`, `sei` and `child`.
    auto process = orvrpc::ProcessOf(service.Get());
    ASSERT_TRUE(process);
    service.Reset();
    const auto status = process->WaitExit(20000);
    ASSERT_TRUE(status.has_value());
    // WEXITSTATUS means something only when WIFEXITED holds, so a server killed by a signal fails
    // here too. The message prints the raw wait status: an exit code of 3 shows as 768.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Takes the calling thread's error object, so it must run on the thread that made the failing call
// and before another call replaces that object. GetErrorInfo answers S_FALSE when there is none,
// which is a success code, hence the comparison with S_OK.
std::u16string ErrorDescription() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK)
        return u"(none)";
    orvcom::Bstr text;
    info->GetDescription(text.Put());
    // Copied into a string of its own, since `text` frees the BSTR on return.
    return std::u16string(text.View());
}

TEST(RpcCall, ValuesOfEveryKindMakeTheRoundTrip) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    std::vector<std::pair<const char*, Variant>> rows;
    rows.emplace_back("empty", Variant());
    rows.emplace_back("null", Variant::Null());
    rows.emplace_back("I2", Variant::I2(-7));
    rows.emplace_back("I4", Variant::I4(123456789));
    rows.emplace_back("R8", Variant::R8(3.25));
    // A currency value counts ten-thousandths, so 1234567 stands for 123.4567. Setting the integer
    // keeps floating point out of the comparison.
    rows.emplace_back("CY", [] { Variant v; v.vt = VT_CY; v.cyVal.int64 = 1234567; return v; }());
    rows.emplace_back("DECIMAL", [] { Variant v; v.vt = VT_DECIMAL; v.decVal = DECIMAL{0, 2, DECIMAL_NEG, 1, 99}; return v; }());
    // Days since 30 December 1899, with the time as the fraction: noon on 1 January 2000.
    rows.emplace_back("DATE", Variant::Date(36526.5));
    rows.emplace_back("BOOL", Variant::Bool(true));
    rows.emplace_back("ERROR", Variant::Error(static_cast<SCODE>(0x800A0005)));  // not the missing marker
    // The length is given because a plain literal would end at the first NUL: 4 + 1 + 4 + 1 = 10
    // characters, the last of them a NUL.
    rows.emplace_back("BSTR with NULs", Variant::Str(std::u16string_view(u"pass\0word\0", 10)));
    rows.emplace_back("1-D bytes", [] {
        Variant v;
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = SafeArrayCreateVector(VT_UI1, 0, 4096);
        // The cast wraps at 256, so the values 0 to 255 repeat 16 times.
        for (int i = 0; i < 4096; ++i)
            static_cast<uint8_t*>(v.parray->pvData)[i] = static_cast<uint8_t>(i);
        return v;
    }());
    rows.emplace_back("2-D bytes", [] {
        // Each bound is an element count and a lower bound: indexes 0 to 1 by 1 to 3, six bytes in
        // all. The lower bound of 1 shows whether bounds travel along with the counts.
        SAFEARRAYBOUND b[2] = {{2, 0}, {3, 1}};
        Variant v;
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = SafeArrayCreate(VT_UI1, 2, b);
        for (int i = 0; i < 6; ++i)
            static_cast<uint8_t*>(v.parray->pvData)[i] = static_cast<uint8_t>(10 + i);
        return v;
    }());
    rows.emplace_back("2-D variants", [] {
        SAFEARRAYBOUND b[2] = {{2, 0}, {2, 0}};
        Variant v;
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = SafeArrayCreate(VT_VARIANT, 2, b);
        for (int32_t i = 0; i < 2; ++i)
            for (int32_t j = 0; j < 2; ++j) {
                int32_t at[2] = {i, j};
                // Column 0 holds numbers and column 1 strings: [1,0] is I4 1 and [1,1] is "r1".
                // The check below relies on this layout.
                Variant cell = j ? Variant::Str(u"r" + std::u16string(1, u'0' + i)) : Variant::I4(i);
                // The array stores its own copy, so `cell` may be destroyed at the end of each
                // turn.
                SafeArrayPutElement(v.parray, at, &cell);
            }
        return v;
    }());
    for (auto& [name, value] : rows) {
        Variant back;
        ASSERT_EQ(service->Echo(value, &back), S_OK) << name;
        Variant a = value, b = back;
        EXPECT_EQ(back.vt, value.vt) << name;
        if (value.vt & VT_ARRAY) {
            const uint32_t dims = SafeArrayGetDim(value.parray);
            ASSERT_EQ(SafeArrayGetDim(back.parray), dims) << name;
            // The SafeArray bound functions number dimensions from 1, not 0.
            for (uint32_t d = 1; d <= dims; ++d) {
                int32_t l1, l2, u1, u2;
                SafeArrayGetLBound(value.parray, d, &l1);
                SafeArrayGetLBound(back.parray, d, &l2);
                SafeArrayGetUBound(value.parray, d, &u1);
                SafeArrayGetUBound(back.parray, d, &u2);
                EXPECT_EQ(l1, l2) << name;
                EXPECT_EQ(u1, u2) << name;
            }
            if ((value.vt & VT_TYPEMASK) == VT_UI1) {
                // Six bytes are the whole of the 2-D array and the start of the 4096-byte one, so
                // a new row of bytes needs at least six. Full contents are compared in the test of
                // large arrays.
                EXPECT_EQ(std::memcmp(value.parray->pvData, back.parray->pvData, value.parray->cbCapacity > 0 ? 6 : 0), 0)
                    << name;
            } else {
                // This cell holds a string in both arrays. An index in column 0 would hold an I4,
                // whose bstrVal is no pointer.
                int32_t at[2] = {1, 1};
                Variant x, y;
                SafeArrayGetElement(value.parray, at, &x);
                SafeArrayGetElement(back.parray, at, &y);
                EXPECT_EQ(orvcom::BstrView(x.bstrVal), orvcom::BstrView(y.bstrVal)) << name;
            }
        } else if (value.vt == VT_BSTR) {
            EXPECT_EQ(orvcom::BstrView(back.bstrVal), orvcom::BstrView(value.bstrVal)) << name;
        } else if (value.vt == VT_DECIMAL) {
            EXPECT_EQ(std::memcmp(&back.decVal, &value.decVal, sizeof(DECIMAL)), 0) << name;
        } else {
            // The eight bytes of the value are compared as one integer, so R8 and DATE must come
            // back bit for bit. For narrower types such as I2 the bytes they leave unused must
            // match as well.
            EXPECT_EQ(back.llVal, value.llVal) << name;
        }
    }
    Finish(service);
}

// Arrays large enough to be sent from where they lie and received into kept room arrive whole,
// each call its own bytes, whichever of the caller's threads calls.
TEST(RpcCall, LargeByteArraysCrossWholeBothWays) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    // Byte i is (i * 31 + seed) mod 256: with seed 0 it runs 0, 31, 62 and reaches 23 at index 9.
    // Another seed changes every byte, so a reply that belongs to a different call does not
    // compare equal.
    const auto bytes = [](uint32_t size, uint8_t seed) {
        Variant v;
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = SafeArrayCreateVector(VT_UI1, 0, size);
        for (uint32_t i = 0; i < size; ++i)
            static_cast<uint8_t*>(v.parray->pvData)[i] = static_cast<uint8_t>(i * 31 + seed);
        return v;
    };
    // Returns a bool instead of asserting, so that worker threads can use it and add up the
    // results.
    const auto echoes = [&](uint32_t size, uint8_t seed) {
        const Variant sent = bytes(size, seed);
        Variant back;
        if (service->Echo(sent, &back) != S_OK || back.vt != (VT_ARRAY | VT_UI1))
            return false;
        // Stays -1 if the bound cannot be read, which makes the length 0 and the comparison below
        // false.
        int32_t upper = -1;
        SafeArrayGetUBound(back.parray, 1, &upper);
        // The length is compared first, so memcmp never reads past a shorter reply.
        return upper + 1 == static_cast<int32_t>(size) &&
               std::memcmp(sent.parray->pvData, back.parray->pvData, size) == 0;
    };
    // Growing, then smaller than the room a larger one left.
    for (const uint32_t size : {64u * 1024, (1u << 20) + 7, 3u << 20, 100u * 1024})
        EXPECT_TRUE(echoes(size, static_cast<uint8_t>(size))) << size;
    // From threads at once, on streams of their own.
    std::vector<std::thread> threads;
    std::atomic<int> whole{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Every call differs from the others: thread 2 sends 524290 bytes with seeds 20 to 24,
            // thread 3 sends 524291 with seeds 30 to 34.
            for (int i = 0; i < 5; ++i)
                whole += echoes((512u << 10) + static_cast<uint32_t>(t), static_cast<uint8_t>(t * 10 + i));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(whole.load(), 20);
    Finish(service);
}

TEST(RpcCall, OutValuesAreWrittenBack) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    // Through the typed proxy.
    BSTR text = SysAllocString(u"in");
    int32_t number = 41;
    // Starts as a string, so writing back has to replace a value that owns memory with a plain R8.
    Variant any = Variant::Str(u"replaced");
    ASSERT_EQ(service->Fill(&text, &number, &any), S_OK);
    EXPECT_EQ(orvcom::BstrView(text), u"in!");
    // Frees the string that came back: the call has replaced the pointer allocated above.
    SysFreeString(text);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(any.vt, VT_R8);
    EXPECT_EQ(any.dblVal, 2.5);
    // Late bound, by reference to typed values.
    BSTR s = SysAllocString(u"x");
    int32_t n = 1;
    Variant v;
    VARIANT args[3];
    // DISPPARAMS lists arguments last to first, so args[2] is the first parameter. The array is of
    // raw VARIANTs because its entries only point at `s`, `n` and `v`, which are released on their
    // own.
    args[2].vt = VT_BYREF | VT_BSTR;
    args[2].pbstrVal = &s;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &n;
    args[0] = Variant::ByRef(&v).Detach();
    DISPPARAMS dp{args, nullptr, 3, 0};
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(service.As(dispatch), S_OK);
    ASSERT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(orvcom::BstrView(s), u"x!");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(v.vt, VT_R8);
    SysFreeString(s);
    dispatch.Reset();
    Finish(service);
}

TEST(RpcCall, FailuresCarryTheirErrorInformation) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    // A typed call: the member's result and the thread's error information.
    orvcom::Bstr text(u"it went wrong");
    // 0x80041234 does not fit a positive int32_t; the cast keeps its bits and makes it negative,
    // which is what marks an HRESULT as a failure.
    EXPECT_EQ(service->Fail(text.Get(), static_cast<int32_t>(0x80041234)), static_cast<HRESULT>(0x80041234));
    EXPECT_EQ(ErrorDescription(), u"it went wrong");
    // Late bound with an EXCEPINFO.
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(service.As(dispatch), S_OK);
    // Last argument first: the code is args[0] although Fail takes the text before it.
    Variant args[2] = {Variant::I4(static_cast<int32_t>(0x80045678)), Variant::Str(u"late")};
    DISPPARAMS dp{args, nullptr, 2, 0};
    EXCEPINFO e{};
    // Invoke reports only that the member failed; the member's own code is in `e.scode`.
    EXPECT_EQ(dispatch->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &e, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(e.scode, static_cast<SCODE>(0x80045678));
    EXPECT_EQ(orvcom::BstrView(e.bstrDescription), u"late");
    EXPECT_EQ(orvcom::BstrView(e.bstrSource), u"RpcTestService");
    orvcom::ClearExcepInfo(&e);
    // Answered by the exporter.
    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(service.As(sei), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IRpcTestService::iid), S_OK);
    // S_FALSE is a success code too, so SUCCEEDED could not tell this answer from the one above.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    // Names are looked up by the exporter.
    const OLECHAR* name = u"twice";
    // Starts at 0 so that an id left unwritten fails the check. The name is in lower case, unlike
    // the member Twice, so the lookup has to ignore case.
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 5);
    dispatch.Reset();
    sei.Reset();
    Finish(service);
}

TEST(RpcCall, ObjectsCrossBothWaysWithOneIdentity) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    auto channel = orvrpc::ChannelOf(service.Get());
    ASSERT_TRUE(channel);

    // A callback object passed in, and called back during the call.
    ComPtr<IRpcTestCallback> callback;
    ASSERT_EQ(orvcom::CreateInstance<rpctest::TestCallback>(callback.Put()), S_OK);
    int32_t result = 0;
    ASSERT_EQ(service->CallBack(callback.Get(), 9, &result), S_OK);
    EXPECT_EQ(result, 10);

    // An object passed out: two paths give one proxy; QueryInterface(IUnknown) agrees.
    ComPtr<IRpcTestService> child1, child2;
    ASSERT_EQ(service->Child(child1.Put()), S_OK);
    ASSERT_EQ(service->Child(child2.Put()), S_OK);
    EXPECT_EQ(child1.Get(), child2.Get());
    // COM identity rests on IUnknown: each request for it on one object must give the same
    // pointer.
    ComPtr<IUnknown> unknown1, unknown2;
    child1.As(unknown1);
    child2.As(unknown2);
    EXPECT_EQ(unknown1.Get(), unknown2.Get());
    EXPECT_FALSE(orvcom::SameObject(child1.Get(), service.Get()));
    ComPtr<IRpcTestCallback> notACallback;
    EXPECT_EQ(child1.As(notACallback), E_NOINTERFACE);

    // Our object kept by the server comes back as itself.
    ASSERT_EQ(service->Keep(callback.Get()), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(service->Kept(back.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(back.Get(), callback.Get()));
    // And its proxy there, sent back too, is the child itself.
    ASSERT_EQ(service->Keep(child1.Get()), S_OK);
    ASSERT_EQ(service->Kept(back.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(back.Get(), child1.Get()));
    // `back` still refers to the child's proxy and would keep the child exported while the counts
    // below are checked.
    back.Reset();

    // Counts: the server exports the service and the child; ours go back to zero once dropped.
    int32_t exports = 0;
    ASSERT_EQ(service->ExportCount(&exports), S_OK);
    EXPECT_EQ(exports, 2);
    child1.Reset();
    child2.Reset();
    unknown1.Reset();
    unknown2.Reset();
    ASSERT_EQ(service->Drop(), S_OK);
    EXPECT_TRUE(rpctest::Eventually([&] {
        int32_t n = 0;
        // `n` starts at 0, so a failed call is merely tried again. The one export left is the
        // service, which this test still holds.
        return SUCCEEDED(service->ExportCount(&n)) && n == 1;
    }));
    EXPECT_TRUE(rpctest::Eventually([&] { return channel->ExportCount() == 0; }));
    // Only ours is left, once the channel's hold is let go (just after the count drops).
    EXPECT_TRUE(rpctest::Eventually([&] {
        // AddRef returns the new count: our own reference plus this probe makes 2. A reference
        // still held by the channel would make 3.
        const uint32_t n = callback->AddRef();
        callback->Release();
        return n == 2;
    }));
    Finish(service);
}

TEST(RpcCall, CallsRunConcurrently) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    // The barrier answers only once 8 calls are inside it at once.
    {
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                int32_t inside = 0;
                // A server that ran calls one after another would never have eight inside, so a
                // timely S_OK proves they overlapped on the one shared proxy.
                if (service->Barrier(8, &inside) == S_OK && inside >= 8)
                    ok.fetch_add(1);
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(ok.load(), 8);
    }
    // 1,000 calls from 8 threads each get their own answer.
    {
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 125; ++i) {
                    int32_t r = 0;
                    // No two calls share a number: thread 3 at i = 5 sends 3005 and expects 6010,
                    // so an answer delivered to the wrong caller is counted.
                    const int32_t n = t * 1000 + i;
                    if (service->Twice(n, &r) != S_OK || r != 2 * n)
                        wrong.fetch_add(1);
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
    // While a long call waits (and calls back into us), a second object answers another thread.
    {
        ComPtr<IRpcTestService> child;
        ASSERT_EQ(service->Child(child.Put()), S_OK);
        // The long call goes from `longCall` to the server and back into Ping, which waits here
        // for `otherDone`. The main thread sets that flag only after the child has answered, so
        // Ping answers 2 only if the child's call got through meanwhile.
        class Slow : public rpctest::TestCallback {
        public:
            HRESULT Ping(int32_t n, int32_t* result) override {
                // Nested: called back while our call into the server waits; it waits in turn for
                // the other thread's call to come through.
                std::unique_lock lock(mutex);
                entered = true;
                changed.notify_all();
                // The wait gives up the mutex, letting the main thread set the flag. After 30
                // seconds it ends anyway with -1, so a blocked server fails the test instead of
                // hanging it.
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return otherDone; });
                *result = otherDone ? n + 1 : -1;
                return S_OK;
            }
            std::mutex mutex;
            std::condition_variable changed;
            bool entered = false;
            bool otherDone = false;
        };
        ComPtr<IRpcTestCallback> slowItf;
        // `slow` reaches the mutex and flags that the interface does not offer; `slowItf` holds
        // the reference that keeps the object alive.
        orvcom::Object<Slow>* slow = nullptr;
        ASSERT_EQ(orvcom::CreateObject<Slow>(&slow), S_OK);
        slow->QueryInterface(IRpcTestCallback::iid, slowItf.PutVoid());
        int32_t longResult = 0;
        std::thread longCall([&] { service->CallBack(slowItf.Get(), 1, &longResult); });
        {
            std::unique_lock lock(slow->mutex);
            // The child is called only after Ping has reported that it is inside, so that the two
            // calls really overlap.
            slow->changed.wait_for(lock, std::chrono::seconds(30), [&] { return slow->entered; });
        }
        int32_t r = 0;
        EXPECT_EQ(child->Twice(21, &r), S_OK);
        EXPECT_EQ(r, 42);
        {
            std::lock_guard lock(slow->mutex);
            slow->otherDone = true;
            slow->changed.notify_all();
        }
        longCall.join();
        // Read only after the join, since the other thread writes it: 1 + 1 = 2.
        EXPECT_EQ(longResult, 2);
        child.Reset();
        service->Drop();
    }
    Finish(service);
}

TEST(RpcCall, OneWayCallsArriveInOrderAndFlushWaitsForThem) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    for (int32_t i = 0; i < 500; ++i)
        ASSERT_EQ(service->Note(i), S_OK);
    ASSERT_EQ(orvrpc::ChannelOf(service.Get())->Flush(), S_OK);
    Variant notes;
    ASSERT_EQ(service->Notes(&notes), S_OK);
    ASSERT_EQ(notes.vt, VT_ARRAY | VT_I4);
    int32_t upper = -1;
    SafeArrayGetUBound(notes.parray, 1, &upper);
    // Stops the test on a wrong count, before the loop reads elements. 500 notes from 0 to 499
    // make each value equal to its index, so a lost or swapped note shows.
    ASSERT_EQ(upper, 499);
    for (int32_t i = 0; i <= upper; ++i)
        EXPECT_EQ(static_cast<int32_t*>(notes.parray->pvData)[i], i);
    Finish(service);
}

// The child's own view: no secret on its command line or in its environment, and no descriptor of
// another channel (which would keep that peer from ever seeing the stream end).
TEST(RpcCall, AServerSeesOnlyItsOwnChannel) {
    ComPtr<IRpcTestService> service = rpctest::StartService();
    ASSERT_TRUE(service);
    const std::u16string secret = u"Password=s3cr3t-in-the-channel";
    Variant back;
    // The secret has reached the server and come back before /proc is read, so the search covers a
    // process that has really received it.
    ASSERT_EQ(service->Echo(Variant::Str(secret), &back), S_OK);
    auto process = orvrpc::ProcessOf(service.Get());
    ASSERT_TRUE(process);
    for (const char* part : {"cmdline", "environ"}) {
        std::ifstream file("/proc/" + std::to_string(process->Pid()) + "/" + part, std::ios::binary);
        // Without this check a file that could not be opened would read as empty and pass the
        // search.
        ASSERT_TRUE(file) << part;
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find("s3cr3t"), std::string::npos) << part;
    }
    const std::string fds = "/proc/" + std::to_string(process->Pid()) + "/fd";
    // Descriptor 3 is expected to be the channel. Its link reads "socket:[inode]", so equal text
    // means the same socket.
    const std::string channel = std::filesystem::read_symlink(fds + "/3").string();
    EXPECT_EQ(channel.rfind("socket:", 0), 0u) << channel;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        // A descriptor may close between the listing and this read. The error then gives an empty
        // target, which is skipped instead of throwing.
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        // Standard input, output and error are left out. Other sockets must be the channel itself,
        // and duplicates of it are accepted because they share its inode.
        if (std::stoi(entry.path().filename().string()) > 2 && target.rfind("socket:", 0) == 0) {
            EXPECT_EQ(target, channel) << entry.path();
        }
    }
    Finish(service);
}

}  // namespace
