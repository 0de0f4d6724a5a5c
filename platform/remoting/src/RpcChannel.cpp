#include "RpcChannel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ComClassRegistry.h"
#include "RpcProxy.h"
#include "WinRegistry.h"

namespace orvrpc {

namespace {

constexpr uint8_t kWantResult = 1;
constexpr uint8_t kWantExcepInfo = 2;
constexpr uint8_t kWantArgErr = 4;
constexpr uint8_t kObjectNull = 0;
constexpr uint8_t kObjectOfSender = 1;
constexpr uint8_t kObjectOfReceiver = 2;
constexpr uint32_t kMaxNames = 1024;

bool ReadSetting(const char16_t* name, uint32_t& out) {
    using namespace orvwin;
    for (PredefinedKey root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key;
        if (RegOpenKeyExW(HKEY(root), u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Remoting", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            continue;
        uint32_t type = 0, value = 0, size = sizeof value;
        const LSTATUS s = RegQueryValueExW(key, name, &type, reinterpret_cast<uint8_t*>(&value), &size);
        RegCloseKey(key);
        if (s == ERROR_SUCCESS && type == REG_DWORD) {
            out = value;
            return true;
        }
    }
    return false;
}

void SetErrorText(const std::string& text) {
    orvcom::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put())))
        return;
    create->SetSource(u"ORV remoting");
    create->SetDescription(orvcom::FromUtf8(text).c_str());
    orvcom::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(info)))
        SetErrorInfo(0, info.Get());
}

void PutErrorInfo(WireWriter& w) {
    orvcom::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) {
        w.Put(uint8_t{0});
        return;
    }
    w.Put(uint8_t{1});
    GUID g{};
    info->GetGUID(&g);
    w.PutGuid(g);
    orvcom::Bstr source, description, helpFile;
    uint32_t context = 0;
    info->GetSource(source.Put());
    info->GetDescription(description.Put());
    info->GetHelpFile(helpFile.Put());
    info->GetHelpContext(&context);
    w.PutText(source.Get());
    w.PutText(description.Get());
    w.PutText(helpFile.Get());
    w.Put(context);
}

// Reads what PutErrorInfo wrote and sets it as this thread's error information.
void TakeErrorInfo(WireReader& r) {
    if (r.Get<uint8_t>() == 0) {
        SetErrorInfo(0, nullptr);
        return;
    }
    const GUID g = r.GetGuid();
    orvcom::Bstr source = orvcom::Bstr::Adopt(r.GetText());
    orvcom::Bstr description = orvcom::Bstr::Adopt(r.GetText());
    orvcom::Bstr helpFile = orvcom::Bstr::Adopt(r.GetText());
    const uint32_t context = r.Get<uint32_t>();
    if (r.Failed())
        return;
    orvcom::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put())))
        return;
    create->SetGUID(g);
    create->SetSource(std::u16string(source.View()).c_str());
    create->SetDescription(std::u16string(description.View()).c_str());
    create->SetHelpFile(std::u16string(helpFile.View()).c_str());
    create->SetHelpContext(context);
    orvcom::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(info)))
        SetErrorInfo(0, info.Get());
}

// Frees what a by-reference target holds before a new value is stored there.
void FreeTarget(VARTYPE vt, void* target) {
    if (vt & VT_ARRAY) {
        SafeArrayDestroy(*static_cast<SAFEARRAY**>(target));
        return;
    }
    switch (vt) {
    case VT_BSTR:
        SysFreeString(*static_cast<BSTR*>(target));
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (auto* p = *static_cast<IUnknown**>(target))
            p->Release();
        break;
    default:
        break;
    }
}

// Stores `value` (taken over) into the caller's by-reference argument `arg`.
void StoreOut(VARIANT& arg, VARIANT& value) {
    if (arg.vt == (VT_BYREF | VT_VARIANT)) {
        VariantClear(arg.pvarVal);
        *arg.pvarVal = value;
        VariantInit(&value);
        return;
    }
    const VARTYPE target = arg.vt & ~VT_BYREF;
    if (value.vt != target && FAILED(VariantChangeType(&value, &value, 0, target))) {
        VariantClear(&value);
        return;
    }
    FreeTarget(target, arg.byref);
    std::memcpy(arg.byref, &value.llVal, ValueSize(target));
    VariantInit(&value);
}

// The frame's bytes and the blocks it refers to, in their order on the wire.
void Parts(WireWriter& frame, std::vector<iovec>& parts) {
    std::vector<uint8_t>& bytes = frame.Bytes();
    size_t at = 0;
    for (const WireWriter::InPlace& block : frame.InPlaceBlocks()) {
        parts.push_back({bytes.data() + at, block.at - at});
        parts.push_back({const_cast<uint8_t*>(block.data), block.size});
        at = block.at;
    }
    parts.push_back({bytes.data() + at, bytes.size() - at});
}

}  // namespace

ChannelOptions DefaultOptions() {
    ChannelOptions o;
    uint32_t v = 0;
    if (ReadSetting(u"MaxFrameSize", v) && v >= 4096)
        o.maxFrameSize = v;
    if (ReadSetting(u"MaxServeThreads", v) && v > 0)
        o.maxServeThreads = v;
    o.maxQueuedBytes = std::max<uint64_t>(o.maxQueuedBytes, 2 * o.maxFrameSize);
    o.maxThreadStreams = 64;
    return o;
}

// ---- Object references -------------------------------------------------------------------------

struct Channel::Marshaler : ObjectMarshaler {
    explicit Marshaler(Channel& c) : channel(c) {}
    Channel& channel;
    std::vector<uint64_t> exported;  // one entry per reference this frame carries

    HRESULT WriteObject(WireWriter& w, IUnknown* object) override {
        orvcom::ComPtr<IUnknown> identity;
        HRESULT hr = object->QueryInterface(IID_IUnknown, identity.PutVoid());
        if (FAILED(hr))
            return hr;
        Proxy* proxy = nullptr;
        if (SUCCEEDED(identity->QueryInterface(IID_IRpcProxy, reinterpret_cast<void**>(&proxy))) && proxy) {
            const bool ours = &proxy->Owner() == &channel;
            const uint64_t id = proxy->Id();
            proxy->Release();
            if (ours) {
                w.Put(kObjectOfReceiver);
                w.Put(id);
                return S_OK;
            }
        }
        std::lock_guard lock(channel.mutex_);
        if (!channel.open_)
            return RPC_E_DISCONNECTED;
        uint64_t id;
        auto it = channel.exportIds_.find(identity.Get());
        if (it != channel.exportIds_.end()) {
            id = it->second;
        } else {
            id = channel.nextObject_++;
            channel.exportIds_.emplace(identity.Get(), id);
            channel.exports_[id].object = identity;
            channel.everUsed_ = true;
        }
        ++channel.exports_[id].refs;
        exported.push_back(id);
        w.Put(kObjectOfSender);
        w.Put(id);
        return S_OK;
    }

    HRESULT ReadObject(WireReader& r, IUnknown** out) override {
        *out = nullptr;
        const uint8_t owner = r.Get<uint8_t>();
        if (owner == kObjectNull)
            return r.Failed() ? RPC_X_BAD_STUB_DATA_HR : S_OK;
        const uint64_t id = r.Get<uint64_t>();
        if (r.Failed() || (owner != kObjectOfSender && owner != kObjectOfReceiver)) {
            r.Fail();
            return RPC_X_BAD_STUB_DATA_HR;
        }
        std::lock_guard lock(channel.mutex_);
        if (owner == kObjectOfReceiver) {
            auto it = channel.exports_.find(id);
            if (it == channel.exports_.end())
                return RPC_E_DISCONNECTED;
            *out = it->second.object.Get();
            (*out)->AddRef();
            return S_OK;
        }
        auto it = channel.proxies_.find(id);
        if (it != channel.proxies_.end() && it->second->TryAddRef()) {
            ++it->second->held;
            *out = it->second->Identity();
            return S_OK;
        }
        // A proxy whose count reached 0 gives its references back itself; this one starts anew.
        auto* proxy = new Proxy(channel.shared_from_this(), id);
        channel.proxies_[id] = proxy;
        channel.everUsed_ = true;
        *out = proxy->Identity();
        return S_OK;
    }

    // The frame was not sent: the references it carried were never given.
    void Undo() {
        for (uint64_t id : exported)
            channel.ReleaseExport(id, 1);
        exported.clear();
    }
};

namespace {

// What one sleep and wake-up costs the processor, as this process's threads paid it lately: the
// time of a sleeping thread in its futex wait, its read or its poll, and of the waker in its futex
// wake, a sample now and then. Every spin of the channel is bounded by it, so a spin that finds
// nothing costs no more than the sleep it tried to spare: long where processors wake slowly (idle,
// or virtual ones), short where they wake fast. A thread that spins long on a busy machine also
// loses its claim to the processor, and wakes later when it does sleep.
class WakeCost {
public:
    static std::chrono::nanoseconds Bound() {
        return std::chrono::nanoseconds(std::clamp<int64_t>(estimate_.load(std::memory_order_relaxed), kMinNs, kMaxNs));
    }
    // Runs `sleep` (a wait, or the wake of a sleeper), timing it on the thread's processor clock now
    // and then.
    template <class Sleep>
    static void Timed(Sleep sleep) {
        thread_local uint32_t count = 0;
        if (++count % kSampleEvery != 0) {
            sleep();
            return;
        }
        const int64_t before = ThreadNs();
        sleep();
        const int64_t spent = std::min<int64_t>(ThreadNs() - before, kMaxNs);
        // Two sides pay for a wake-up: the sample stands for its side, the estimate for both.
        const int64_t old = estimate_.load(std::memory_order_relaxed);
        estimate_.store(old + (2 * spent - old) / 8, std::memory_order_relaxed);
    }

private:
    static int64_t ThreadNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    }
    static constexpr int64_t kMinNs = 1'000;
    static constexpr int64_t kMaxNs = 50'000;
    static constexpr uint32_t kSampleEvery = 8;
    static inline std::atomic<int64_t> estimate_{10'000};
};

// Bits one thread waits for until another sets them, with no lock between the two. The waiter
// spins briefly before it sleeps (the answer often comes within microseconds), and never yields:
// on a busy machine a yield hands the processor to anybody. The setter enters the kernel only when
// the waiter sleeps.
struct EventBits {
    static constexpr uint32_t kSleeping = 0x80000000u;
    std::atomic<uint32_t> bits{0};

    void Set(uint32_t bit) {
        if (bits.fetch_or(bit, std::memory_order_acq_rel) & kSleeping)
            WakeCost::Timed([&] { syscall(SYS_futex, &bits, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); });
    }
    // Returns the bits once any is set.
    uint32_t Wait() {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (const uint32_t b = Peek())
                return b;
            __builtin_ia32_pause();
        }
        for (;;) {
            uint32_t b = bits.load(std::memory_order_acquire);
            if (b & ~kSleeping)
                return b & ~kSleeping;
            if (!(b & kSleeping) &&
                !bits.compare_exchange_weak(b, b | kSleeping, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            WakeCost::Timed(
                [&] { syscall(SYS_futex, &bits, FUTEX_WAIT_PRIVATE, b | kSleeping, nullptr, nullptr, 0); });
        }
    }
    uint32_t Peek() const { return bits.load(std::memory_order_acquire) & ~kSleeping; }
    void Clear() { bits.store(0, std::memory_order_relaxed); }

private:
    static constexpr int kSpins = 16;
};

}  // namespace

// While calls flow, the next bytes usually arrive within microseconds; a thread that finds them
// still awake spares a wake-up on both sides (the writer's system call wakes nobody). The spin is
// bounded by the cost of a wake-up, one thread per role spins, and after a few spins in a row that
// found nothing only an occasional probe spins: sparse traffic is not charged for it.
bool Channel::SpinGate::Open() {
    constexpr uint32_t kMaxMisses = 4;
    constexpr uint32_t kProbeEvery = 16;
    static const bool worthIt = std::thread::hardware_concurrency() > 1;
    return worthIt && (misses.load(std::memory_order_relaxed) < kMaxMisses ||
                       skipped.fetch_add(1, std::memory_order_relaxed) % kProbeEvery == 0);
}

template <class Ready>
bool Channel::SpinGate::SpinOpened(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + WakeCost::Bound();
    do {
        if (ready()) {
            misses.store(0, std::memory_order_relaxed);
            return true;
        }
        for (int i = 0; i < 16; ++i)
            __builtin_ia32_pause();
    } while (std::chrono::steady_clock::now() < until);
    misses.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// A call waiting for its reply. Whoever completes it or hands it the read role holds a reference,
// so the waiter may leave as soon as it sees its bit.
struct Channel::Pending {
    static constexpr uint32_t kDone = 1;  // `failure` and `reply` are set
    static constexpr uint32_t kLead = 2;  // handed the read role
    EventBits state;
    HRESULT failure = S_OK;
    FrameBuffer reply;

    bool Done() const { return state.Peek() & kDone; }
};

// A thread of the pool; its record lives as long as the channel.
struct Channel::Worker {
    static constexpr uint32_t kTask = 1;
    static constexpr uint32_t kQuit = 2;
    EventBits state;
    Task task;  // handed over with kTask
};

// A calling thread's own stream to the peer. Its two ends take turns: the caller writes a request
// and reads its reply, the serving thread reads the request and writes the reply, so neither needs
// a lock to write.
struct Channel::Lane {
    Lane(UniqueFd socket, bool accepted) : fd(std::move(socket)), accepted(accepted) { in.fd = fd.Get(); }
    UniqueFd fd;
    const bool accepted;  // the peer's calling thread's, served here
    Inbound in;
    FrameBuffer frame;   // the last frame read, kept with its room for the next
    uint64_t calls = 0;  // of the calling side, numbering its requests
};

// The streams a thread opened, one per channel it called; closed when the thread ends.
struct Channel::ThreadLanes {
    struct Entry {
        uint64_t serial;
        std::weak_ptr<Channel> channel;
        std::shared_ptr<Lane> lane;  // null: the thread shares the channel's stream
    };
    std::vector<Entry> entries;

    ~ThreadLanes() {
        for (Entry& entry : entries) {
            if (!entry.lane)
                continue;
            // The peer's thread of the stream sees it end and ends too.
            shutdown(entry.lane->fd.Get(), SHUT_RDWR);
            if (const std::shared_ptr<Channel> channel = entry.channel.lock())
                channel->DropLane(entry.lane);
        }
    }
};

Channel::Reply::~Reply() {
    // The stream's next reply reads into this room rather than into a new one.
    if (lane && lane->frame.capacity() < frame.capacity())
        lane->frame.swap(frame);
    else if (channel)
        channel->KeepRoom(std::move(frame));
}

void Channel::KeepRoom(FrameBuffer&& frame) {
    if (frame.capacity() < kKeptRoomFrom || frame.capacity() > kKeptRoomUpTo)
        return;
    FrameBuffer gone;  // let go outside the lock
    std::lock_guard lock(roomMutex_);
    if (room_.size() < kRoomsKept) {
        room_.push_back(std::move(frame));
        return;
    }
    const auto smallest = std::min_element(room_.begin(), room_.end(), [](const auto& a, const auto& b) {
        return a.capacity() < b.capacity();
    });
    if (smallest->capacity() < frame.capacity()) {
        gone = std::move(*smallest);
        *smallest = std::move(frame);
    }
}

void Channel::TakeRoom(FrameBuffer& frame, size_t size) {
    FrameBuffer gone;
    std::lock_guard lock(roomMutex_);
    for (FrameBuffer& kept : room_) {
        if (kept.capacity() >= size) {
            frame.swap(kept);
            gone = std::move(kept);
            kept = std::move(room_.back());
            room_.pop_back();
            return;
        }
    }
}

void Channel::FrameBuffer::resize(size_t size) {
    if (size > capacity_) {
        const size_t room = std::max(size, capacity_ + capacity_ / 2);
        std::unique_ptr<uint8_t[]> grown(new uint8_t[room]);
        if (size_ > 0)
            std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = room;
    }
    size_ = size;
}

// ---- Life --------------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> glbChannelSerial{0};
// Descriptors passed along with the channel's stream and not yet claimed by their Lane frames.
constexpr size_t kMostPassedWaiting = 4;
}  // namespace

Channel::Channel(UniqueFd in, UniqueFd out, ChannelOptions options)
    : options_(std::move(options)), in_(std::move(in)), out_(std::move(out)), serial_(++glbChannelSerial) {}

Channel::~Channel() = default;

std::shared_ptr<Channel> Channel::Open(UniqueFd in, UniqueFd out, ChannelOptions options,
                                       const std::function<void(Channel&)>& prepare) {
    std::shared_ptr<Channel> c(new Channel(std::move(in), std::move(out), std::move(options)));
    if (prepare)
        prepare(*c);
    c->Start();
    return c;
}

void Channel::Start() {
    struct stat st {};
    const bool socket = fstat(in_.Get(), &st) == 0 && S_ISSOCK(st.st_mode);
    if (socket) {
        // A caller can only read if a Close can wake it, which shutdown() does for sockets only.
        poller_.Reset(epoll_create1(EPOLL_CLOEXEC));
        wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        epoll_event wake{EPOLLIN, {.u32 = 1}};
        epoll_event in{EPOLLONESHOT, {.u32 = 0}};  // not armed: the reader thread reads the greeting
        callersRead_ = poller_ && wake_ && epoll_ctl(poller_.Get(), EPOLL_CTL_ADD, wake_.Get(), &wake) == 0 &&
                       epoll_ctl(poller_.Get(), EPOLL_CTL_ADD, in_.Get(), &in) == 0;
        int domain = 0;
        socklen_t size = sizeof domain;
        lanesAllowed_ = options_.maxThreadStreams > 0 && callersRead_ &&
                        getsockopt(in_.Get(), SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
    }
    inbound_.fd = in_.Get();
    inbound_.spin = callersRead_;
    inbound_.takesStreams = lanesAllowed_;
    WireWriter greeting;
    greeting.PutBytes(kGreetingMagic, sizeof kGreetingMagic);
    greeting.Put(kProtocolVersion);
    IoStatus s = Write(greeting);
    if (!s.ok()) {
        Shutdown("greeting: " + s.Text(), false);
        return;
    }
    std::thread([self = shared_from_this()] { self->ReaderLoop(); }).detach();
}

bool Channel::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::string Channel::CloseReason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

bool Channel::WaitGreeting(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    closed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return greeted_ || !open_; });
    return greeted_ && open_;
}

bool Channel::WaitClosed(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) {
        closed_.wait(lock, [&] { return !open_; });
        return true;
    }
    return closed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !open_; });
}

size_t Channel::ExportCount() const {
    std::lock_guard lock(mutex_);
    return exports_.size();
}

size_t Channel::ProxyCount() const {
    std::lock_guard lock(mutex_);
    return proxies_.size();
}

void Channel::SetClassSource(ClassSource source) {
    std::lock_guard lock(mutex_);
    classSource_ = std::move(source);
}

void Channel::SetOnClosed(std::function<void(const std::string&)> handler) {
    std::unique_lock lock(mutex_);
    if (open_) {
        onClosed_ = std::move(handler);
        return;
    }
    const std::string reason = reason_;
    lock.unlock();
    if (handler)
        handler(reason);
}

void Channel::SetOnLastExportReleased(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onLastExport_ = std::move(handler);
}

void Channel::Attach(std::shared_ptr<void> attachment) {
    std::lock_guard lock(mutex_);
    attachment_ = std::move(attachment);
}

std::shared_ptr<void> Channel::Attachment() const {
    std::lock_guard lock(mutex_);
    return attachment_;
}

void Channel::Close(const std::string& reason) {
    Shutdown(reason, false);
}

void Channel::Shutdown(const std::string& reason, bool error) {
    std::unordered_map<uint64_t, Export> released;
    std::function<void(const std::string&)> onClosed;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return;
        open_ = false;
        closing_ = true;
        reason_ = reason;
        released.swap(exports_);
        exportIds_.clear();
        onClosed = std::move(onClosed_);
        // Wakes the reader and ends the stream before anyone learns of the close, so nothing is
        // sent after it. The descriptors themselves close with the channel, so no other thread can
        // be handed a number still in use here.
        shutdown(in_.Get(), SHUT_RDWR);
        shutdown(out_.Get(), SHUT_RDWR);
        {
            std::lock_guard lanes(lanesMutex_);
            lanesOpen_ = false;
            for (const std::shared_ptr<Lane>& lane : lanes_)
                shutdown(lane->fd.Get(), SHUT_RDWR);
        }
        closed_.notify_all();
    }
    if (error)
        std::fprintf(stderr, "ORV remoting: connection to %s closed: %s\n", options_.peerName.c_str(),
                     reason.c_str());
    // What the peer held is let go before its callers learn of the loss.
    released.clear();
    {
        std::lock_guard lock(pendingMutex_);
        pendingOpen_ = false;
        for (auto& [id, pending] : pending_) {
            pending->failure = RPC_S_CALL_FAILED_HR;
            pending->state.Set(Pending::kDone);
        }
        pending_.clear();
        followers_.clear();
        if (wake_) {
            const uint64_t one = 1;
            (void)!write(wake_.Get(), &one, sizeof one);
        }
    }
    {
        std::lock_guard lock(queueMutex_);
        queueOpen_ = false;
        for (Worker* idle : idleWorkers_)
            idle->state.Set(Worker::kQuit);
        idleWorkers_.clear();
        oneWayWork_.notify_all();
        watchWake_.notify_all();
    }
    if (onClosed)
        onClosed(reason);
}

void Channel::CheckUnused() {
    bool end = false;
    {
        std::lock_guard lock(mutex_);
        end = options_.closeWhenUnused && open_ && everUsed_ && proxies_.empty() && exports_.empty();
    }
    if (end)
        shutdown(out_.Get(), SHUT_WR);  // the peer sees the end and closes its side
}

// ---- Sending -----------------------------------------------------------------------------------

orvcom::ComPtr<IUnknown> Channel::Exported(uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = exports_.find(id);
    return it == exports_.end() ? orvcom::ComPtr<IUnknown>() : it->second.object;
}

WireWriter Channel::Refusal(HRESULT hr) {
    WireWriter w = NewFrame();
    w.Put(hr);
    w.Put(uint32_t{0});  // argument error
    w.Put(uint8_t{0});   // no result
    w.Put(uint32_t{0});  // no out values
    w.Put(uint8_t{0});   // no EXCEPINFO
    PutErrorInfo(w);
    return w;
}

WireWriter Channel::NewFrame() {
    WireWriter w;
    w.SendInPlace();
    w.Bytes().reserve(256);
    w.Bytes().resize(kFrameHeadSize);
    return w;
}

HRESULT Channel::Send(FrameKind kind, uint64_t id, WireWriter& frame, Marshaler* sent, Lane* lane, int passed) {
    auto& bytes = frame.Bytes();
    const uint64_t length = frame.WholeSize() - 4;
    if (length > options_.maxFrameSize) {
        if (sent)
            sent->Undo();
        SetErrorText("a frame of " + std::to_string(length) + " bytes exceeds the maximum frame size of " +
                     std::to_string(options_.maxFrameSize) + " bytes");
        return RPC_X_BAD_STUB_DATA_HR;
    }
    const auto length32 = static_cast<uint32_t>(length);
    std::memcpy(bytes.data(), &length32, 4);
    bytes[4] = static_cast<uint8_t>(kind);
    std::memcpy(bytes.data() + 5, &id, 8);
    IoStatus s;
    if (lane) {
        std::vector<iovec> parts;
        Parts(frame, parts);
        s = WriteAll(lane->fd.Get(), parts.data(), parts.size());
    } else {
        s = Write(frame, passed);
    }
    if (!s.ok()) {
        Shutdown(s.Text(), false);
        return RPC_S_CALL_FAILED_HR;
    }
    return S_OK;
}

IoStatus Channel::Write(WireWriter& frame, int passed) {
    constexpr size_t kMaxWaiting = size_t{4} << 20;
    // Blocks in place must be written before their owner goes on; so must a passed descriptor,
    // which travels with its frame's first byte.
    const bool alone = passed >= 0 || !frame.InPlaceBlocks().empty();
    std::unique_lock lock(writeMutex_);
    if (writing_) {
        // The thread that writes takes this frame along, unless much waits for it already.
        writeRoom_.wait(lock, [&] { return !writing_ || (!alone && waitingBytes_ < kMaxWaiting); });
        if (writing_ && writeFailure_.ok()) {
            waitingBytes_ += frame.Bytes().size();
            waiting_.push_back(std::move(frame.Bytes()));
            return {};
        }
    }
    if (!writeFailure_.ok())
        return writeFailure_;
    writing_ = true;
    std::vector<iovec> parts;
    Parts(frame, parts);
    std::vector<std::vector<uint8_t>> batch;
    IoStatus s;
    for (;;) {
        lock.unlock();
        s = passed >= 0 ? WriteAllPassing(out_.Get(), parts.data(), parts.size(), std::exchange(passed, -1))
                        : WriteAll(out_.Get(), parts.data(), parts.size());
        batch.clear();
        lock.lock();
        if (!s.ok()) {
            writeFailure_ = s;
            waiting_.clear();
            waitingBytes_ = 0;
            break;
        }
        if (waiting_.empty())
            break;
        batch.swap(waiting_);
        waitingBytes_ = 0;
        writeRoom_.notify_all();
        parts.clear();
        for (auto& waiting : batch)
            parts.push_back({waiting.data(), waiting.size()});
    }
    writing_ = false;
    writeRoom_.notify_all();
    return s;
}

HRESULT Channel::Request(FrameKind kind, WireWriter& frame, Marshaler* sent, Reply& reply) {
    // A thread alone calling has the shared stream to itself, reading its own reply; one that calls
    // while others wait on it gets a stream of its own.
    if (ForThePool(kind) && lanesAllowed_) {
        if (std::shared_ptr<Lane> lane = LaneOfThisThread(sharedCalls_.load(std::memory_order_relaxed) > 0))
            return LaneRequest(lane, kind, frame, sent, reply);
    }
    sharedCalls_.fetch_add(1, std::memory_order_relaxed);
    const HRESULT hr = SharedRequest(kind, frame, sent, reply);
    sharedCalls_.fetch_sub(1, std::memory_order_relaxed);
    return hr;
}

HRESULT Channel::SharedRequest(FrameKind kind, WireWriter& frame, Marshaler* sent, Reply& reply, int passed) {
    auto pending = std::make_shared<Pending>();
    uint64_t id;
    bool lead = false;
    {
        std::unique_lock lock(pendingMutex_);
        if (!pendingOpen_) {
            lock.unlock();
            if (sent)
                sent->Undo();
            return RPC_E_DISCONNECTED;
        }
        id = nextCall_++;
        pending_[id] = pending;
        if (!reading_ && callersRead_) {
            reading_ = true;
            ArmPoller(false);
            lead = true;
        } else {
            followers_.push_back(pending);
        }
    }
    const HRESULT hr = Send(kind, id, frame, sent, nullptr, passed);
    if (FAILED(hr)) {
        std::lock_guard lock(pendingMutex_);
        // Unless already completed (the channel closed): then it is handled below.
        if (pending_.erase(id) == 1) {
            std::erase(followers_, pending);
            if (lead || (pending->state.Peek() & Pending::kLead))
                PassReadRole(false);
            return hr;
        }
    }
    AwaitReply(*pending, lead);
    if (FAILED(pending->failure))
        return pending->failure;
    reply.frame = std::move(pending->reply);
    reply.channel = this;
    return S_OK;
}

HRESULT Channel::LaneRequest(const std::shared_ptr<Lane>& lane, FrameKind kind, WireWriter& frame, Marshaler* sent,
                             Reply& reply) {
    if (closing_) {
        if (sent)
            sent->Undo();
        return RPC_E_DISCONNECTED;
    }
    const uint64_t id = ++lane->calls;
    HRESULT hr = Send(kind, id, frame, sent, lane.get());
    if (FAILED(hr))
        return hr;
    bool skipped = false;
    const IoStatus s = ReadFrame(lane->in, lane->frame, skipped);
    if (!s.ok()) {
        // The peer, or the channel, went away during the call.
        Shutdown(s.Text(), !s.IsClosed() && IsOpen());
        return RPC_S_CALL_FAILED_HR;
    }
    uint64_t replyTo;
    std::memcpy(&replyTo, lane->frame.data() + 5, 8);
    if (static_cast<FrameKind>(lane->frame[4]) != FrameKind::Reply || replyTo != id) {
        Shutdown("a frame other than the reply to call " + std::to_string(id) + " on a calling thread's stream", true);
        return RPC_S_CALL_FAILED_HR;
    }
    if (skipped)
        return RPC_X_BAD_STUB_DATA_HR;
    reply.frame.swap(lane->frame);
    reply.lane = lane;
    return S_OK;
}

void Channel::AwaitReply(Pending& mine, bool lead) {
    if (!lead) {
        replySpin_.Spin([&] { return mine.state.Peek() != 0; });
        lead = mine.state.Wait() & Pending::kLead;
    }
    if (!lead)
        return;
    // Every way out of reading completes this call: its reply came, or the channel closed.
    FrameBuffer frame;
    bool open = true;
    while (!mine.Done() && (open = ReadAndHandleFrame(frame))) {
    }
    // Replies read along with this one go to their callers now, not after the next reader woke.
    while (open && FrameBuffered() && (open = ReadAndHandleFrame(frame))) {
    }
    {
        std::lock_guard lock(pendingMutex_);
        PassReadRole(false);
    }
    // Reading stopped at a close that another thread began: it fails this call a moment later.
    if (!mine.Done()) {
        mine.state.bits.fetch_and(~Pending::kLead, std::memory_order_relaxed);
        while (!(mine.state.Wait() & Pending::kDone)) {
        }
    }
}

bool Channel::ForThePool(FrameKind kind) {
    return kind == FrameKind::Call || kind == FrameKind::Create || kind == FrameKind::Query ||
           kind == FrameKind::SupportsErrorInfo || kind == FrameKind::GetIDsOfNames;
}

bool Channel::PassReadRole(bool poolThread) {
    if (!pendingOpen_) {
        reading_ = false;
        return true;
    }
    const bool buffered = inbound_.start != inbound_.end;
    // Waking a caller to read costs a thread switch before the next bytes are read; a thread
    // standing by is woken by the bytes themselves, and a pool thread holding the role reads on.
    const bool callerReads = standingBy_ == 0 && !followers_.empty();
    if (poolThread && (buffered || callerReads))
        return false;
    if (callerReads) {
        // The latest to wait: its thread is the likeliest to be warm.
        followers_.back()->state.Set(Pending::kLead);
        followers_.pop_back();
        return true;
    }
    if (buffered) {
        // The rest of what was read must be handled before the stream is polled again.
        roleToReader_ = true;
        const uint64_t one = 1;
        (void)!write(wake_.Get(), &one, sizeof one);
        return true;
    }
    reading_ = false;
    ArmPoller(true);
    return true;
}

void Channel::ArmPoller(bool armed) {
    // One-shot: the reader thread is woken once, and not while a caller reads.
    epoll_event in{armed ? EPOLLIN | EPOLLONESHOT : EPOLLONESHOT, {.u32 = 0}};
    epoll_ctl(poller_.Get(), EPOLL_CTL_MOD, in_.Get(), &in);
}

bool Channel::Complete(uint64_t id, HRESULT failure, FrameBuffer* reply) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(pendingMutex_);
        auto it = pending_.find(id);
        if (it == pending_.end())
            return false;
        pending = std::move(it->second);
        pending_.erase(it);
        std::erase(followers_, pending);
    }
    if (reply)
        pending->reply = std::move(*reply);
    pending->failure = failure;
    pending->state.Set(Pending::kDone);
    return true;
}

void Channel::Answer(Task& task, WireWriter& frame, Marshaler* sent) {
    Handled(task);
    if (Send(FrameKind::Reply, task.id, frame, sent, task.lane) == RPC_X_BAD_STUB_DATA_HR) {
        // The answer is too big for the bound: the peer gets the refusal (and its text) instead.
        WireWriter refusal = Refusal(RPC_X_BAD_STUB_DATA_HR);
        Send(FrameKind::Reply, task.id, refusal, nullptr, task.lane);
    }
}

HRESULT Channel::Call(uint64_t object, REFIID iid, DISPID dispid, uint16_t flags, LCID lcid, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr, bool oneWay) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& dp = params ? *params : none;
    if ((dp.cArgs && !dp.rgvarg) || dp.cNamedArgs > dp.cArgs || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
        return E_INVALIDARG;
    if (result)
        VariantInit(result);
    Marshaler sent(*this);
    WireWriter w = NewFrame();
    w.Put(object);
    w.PutGuid(iid);
    w.Put(dispid);
    w.Put(flags);
    w.Put(lcid);
    w.Put(static_cast<uint8_t>((result ? kWantResult : 0) | (excepInfo ? kWantExcepInfo : 0) |
                               (argErr ? kWantArgErr : 0)));
    w.Put(dp.cArgs);
    w.Put(dp.cNamedArgs);
    for (uint32_t i = 0; i < dp.cNamedArgs; ++i)
        w.Put(dp.rgdispidNamedArgs[i]);
    for (uint32_t i = 0; i < dp.cArgs; ++i) {
        const HRESULT hr = WriteVariant(w, dp.rgvarg[i], &sent, true);
        if (FAILED(hr)) {
            sent.Undo();
            if (argErr)
                *argErr = i;
            return hr;
        }
    }
    if (oneWay)
        return Send(FrameKind::OneWay, 0, w, &sent);

    Reply reply;
    HRESULT hr = Request(FrameKind::Call, w, &sent, reply);
    if (FAILED(hr))
        return hr;
    WireReader r(reply.Payload(), reply.PayloadSize());
    Marshaler received(*this);
    hr = r.Get<HRESULT>();
    const uint32_t replyArgErr = r.Get<uint32_t>();
    if (argErr)
        *argErr = replyArgErr;
    if (r.Get<uint8_t>()) {
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(ReadVariant(r, value, &received)) && result)
            *result = value;
        else
            VariantClear(&value);
    }
    const uint32_t outs = r.Get<uint32_t>();
    for (uint32_t i = 0; i < outs && !r.Failed(); ++i) {
        const uint32_t index = r.Get<uint32_t>();
        VARIANT value;
        VariantInit(&value);
        if (FAILED(ReadVariant(r, value, &received)))
            break;
        if (index < dp.cArgs && (dp.rgvarg[index].vt & VT_BYREF))
            StoreOut(dp.rgvarg[index], value);
        VariantClear(&value);
    }
    if (r.Get<uint8_t>()) {
        EXCEPINFO e{};
        e.wCode = r.Get<uint16_t>();
        e.bstrSource = r.GetText();
        e.bstrDescription = r.GetText();
        e.bstrHelpFile = r.GetText();
        e.dwHelpContext = r.Get<uint32_t>();
        e.scode = r.Get<SCODE>();
        if (excepInfo)
            *excepInfo = e;
        else
            orvcom::ClearExcepInfo(&e);
    }
    TakeErrorInfo(r);
    if (r.Failed()) {
        Shutdown("a malformed reply", true);
        return RPC_S_CALL_FAILED_HR;
    }
    return hr;
}

HRESULT Channel::CreateObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    WireWriter w = NewFrame();
    w.PutGuid(clsid);
    w.PutGuid(riid);
    Reply reply;
    HRESULT hr = Request(FrameKind::Create, w, nullptr, reply);
    if (FAILED(hr))
        return hr;
    WireReader r(reply.Payload(), reply.PayloadSize());
    hr = r.Get<HRESULT>();
    Marshaler received(*this);
    IUnknown* object = nullptr;
    const HRESULT read = received.ReadObject(r, &object);
    TakeErrorInfo(r);
    if (r.Failed() || FAILED(read)) {
        if (object)
            object->Release();
        Shutdown("a malformed reply", true);
        return RPC_S_CALL_FAILED_HR;
    }
    if (FAILED(hr) || !object) {
        if (object)
            object->Release();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

HRESULT Channel::RequestResult(FrameKind kind, WireWriter& frame) {
    Reply reply;
    const HRESULT hr = Request(kind, frame, nullptr, reply);
    if (FAILED(hr))
        return hr;
    WireReader r(reply.Payload(), reply.PayloadSize());
    const HRESULT result = r.Get<HRESULT>();
    return r.Failed() ? RPC_S_CALL_FAILED_HR : result;
}

HRESULT Channel::Flush() {
    WireWriter w = NewFrame();
    return RequestResult(FrameKind::Flush, w);
}

HRESULT Channel::Query(uint64_t object, REFIID iid) {
    WireWriter w = NewFrame();
    w.Put(object);
    w.PutGuid(iid);
    return RequestResult(FrameKind::Query, w);
}

HRESULT Channel::SupportsErrorInfo(uint64_t object, REFIID iid) {
    WireWriter w = NewFrame();
    w.Put(object);
    w.PutGuid(iid);
    return RequestResult(FrameKind::SupportsErrorInfo, w);
}

HRESULT Channel::GetIDsOfNames(uint64_t object, const OLECHAR* const* names, uint32_t count, LCID lcid,
                               DISPID* ids) {
    if (!names || !ids || count == 0 || count > kMaxNames)
        return E_INVALIDARG;
    WireWriter w = NewFrame();
    w.Put(object);
    w.Put(lcid);
    w.Put(count);
    for (uint32_t i = 0; i < count; ++i) {
        orvcom::Bstr name(names[i]);
        w.PutText(name.Get());
    }
    Reply reply;
    HRESULT hr = Request(FrameKind::GetIDsOfNames, w, nullptr, reply);
    if (FAILED(hr))
        return hr;
    WireReader r(reply.Payload(), reply.PayloadSize());
    hr = r.Get<HRESULT>();
    if (r.Get<uint32_t>() != count)
        return r.Failed() ? RPC_S_CALL_FAILED_HR : hr;
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = r.Get<DISPID>();
    return r.Failed() ? RPC_S_CALL_FAILED_HR : hr;
}

void Channel::ProxyGone(Proxy* proxy) {
    uint64_t held;
    {
        std::lock_guard lock(mutex_);
        auto it = proxies_.find(proxy->Id());
        if (it != proxies_.end() && it->second == proxy)
            proxies_.erase(it);
        held = proxy->held;
    }
    bool open;
    {
        std::lock_guard lock(mutex_);
        open = open_;
    }
    if (open) {
        WireWriter w = NewFrame();
        w.Put(proxy->Id());
        w.Put(held);
        Send(FrameKind::Release, 0, w, nullptr);
    }
    CheckUnused();
}

void Channel::ReleaseExport(uint64_t id, uint64_t count) {
    orvcom::ComPtr<IUnknown> released;
    std::function<void()> onLast;
    {
        std::lock_guard lock(mutex_);
        auto it = exports_.find(id);
        if (it == exports_.end())
            return;
        it->second.refs -= std::min(count, it->second.refs);
        if (it->second.refs > 0)
            return;
        released = std::move(it->second.object);
        exportIds_.erase(released.Get());
        exports_.erase(it);
        if (exports_.empty())
            onLast = onLastExport_;
    }
    released.Reset();
    if (onLast)
        onLast();
    CheckUnused();
}

// ---- Receiving ---------------------------------------------------------------------------------

IoStatus Channel::ReadSomeOf(Inbound& in, void* data, size_t size, size_t* got) {
    return in.takesStreams ? ReceiveSome(in.fd, data, size, got, in.passed, kMostPassedWaiting)
                           : ReadSome(in.fd, data, size, got);
}

IoStatus Channel::ReadExact(Inbound& in, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    if (in.buffer.empty())
        in.buffer.resize(65536);
    while (size > 0) {
        if (in.start == in.end) {
            size_t got = 0;
            if (size >= in.buffer.size()) {
                // Big: straight into place.
                IoStatus s = ReadSomeOf(in, p, size, &got);
                if (!s.ok())
                    return s;
                p += got;
                size -= got;
                continue;
            }
            if (in.spin) {
                // An end or a failure also stops the spin; the read below then reports it.
                readSpin_.Spin([&] {
                    const ssize_t n =
                        in.takesStreams
                            ? ReceiveOnce(in.fd, in.buffer.data(), in.buffer.size(), in.passed, kMostPassedWaiting,
                                          MSG_DONTWAIT)
                            : recv(in.fd, in.buffer.data(), in.buffer.size(), MSG_DONTWAIT);
                    got = n > 0 ? static_cast<size_t>(n) : 0;
                    return n >= 0 || (errno != EAGAIN && errno != EINTR);
                });
            }
            IoStatus s;
            if (got == 0) {
                if (in.spin)
                    WakeCost::Timed([&] { s = ReadSomeOf(in, in.buffer.data(), in.buffer.size(), &got); });
                else
                    s = ReadSomeOf(in, in.buffer.data(), in.buffer.size(), &got);
            }
            if (!s.ok())
                return s;
            in.start = 0;
            in.end = got;
        }
        const size_t n = std::min(size, in.end - in.start);
        std::memcpy(p, in.buffer.data() + in.start, n);
        in.start += n;
        p += n;
        size -= n;
    }
    return {};
}

bool Channel::FrameBuffered() const {
    const size_t buffered = inbound_.end - inbound_.start;
    if (buffered < kFrameHeadSize)
        return false;
    uint32_t length;
    std::memcpy(&length, inbound_.buffer.data() + inbound_.start, 4);
    return buffered >= size_t{length} + 4;
}

IoStatus Channel::ReadFrame(Inbound& in, FrameBuffer& frame, bool& skipped) {
    skipped = false;
    uint8_t head[kFrameHeadSize];
    IoStatus s = ReadExact(in, head, sizeof head);
    if (!s.ok())
        return s;
    uint32_t length;
    std::memcpy(&length, head, 4);
    if (length < kFrameHeadSize - 4)
        return IoStatus::Failure("a frame shorter than its header", RPC_X_BAD_STUB_DATA_HR);
    const size_t body = length - (kFrameHeadSize - 4);
    if (body > kKeptRoomFrom && frame.capacity() < sizeof head + body)
        TakeRoom(frame, sizeof head + body);
    frame.assign(head, head + sizeof head);
    if (length > options_.maxFrameSize) {
        // Refused but read past, so that the stream stays in step.
        skipped = true;
        uint8_t sink[65536];
        for (size_t left = body; left > 0;) {
            const size_t n = std::min(left, sizeof sink);
            s = ReadExact(in, sink, n);
            if (!s.ok())
                return s;
            left -= n;
        }
        return {};
    }
    // In steps that grow with what has arrived: memory follows the bytes the peer really sent, not
    // what its header claims. A buffer kept from an earlier frame takes them in one step.
    constexpr size_t kFirstStep = 64 * 1024;
    for (size_t have = 0; have < body;) {
        const size_t room = frame.capacity() - frame.size();
        const size_t step = std::min(body - have, std::max({kFirstStep, have, room}));
        frame.resize(sizeof head + have + step);
        s = ReadExact(in, frame.data() + sizeof head + have, step);
        if (!s.ok())
            return s;
        have += step;
    }
    return {};
}

void Channel::ReaderLoop() {
    uint8_t greeting[kGreetingSize];
    IoStatus s = ReadExact(inbound_, greeting, sizeof greeting);
    if (!s.ok()) {
        Shutdown("greeting: " + s.Text(), !s.IsClosed());
        return;
    }
    uint32_t version;
    std::memcpy(&version, greeting + 8, 4);
    if (std::memcmp(greeting, kGreetingMagic, sizeof kGreetingMagic) != 0) {
        Shutdown("the peer does not speak this protocol", true);
        return;
    }
    if (version != kProtocolVersion) {
        Shutdown("the peer speaks protocol version " + std::to_string(version) + ", this process version " +
                     std::to_string(kProtocolVersion),
                 true);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        greeted_ = true;
        closed_.notify_all();
    }
    if (!callersRead_) {
        FrameBuffer frame;
        while (ReadAndHandleFrame(frame)) {
        }
        return;
    }
    Worker* me;
    {
        std::lock_guard lock(queueMutex_);
        me = workers_.emplace_back(std::make_unique<Worker>()).get();
    }
    Work(*me, true);
}

bool Channel::AwaitReadRole() {
    {
        std::lock_guard lock(pendingMutex_);
        standingByHint_.store(++standingBy_, std::memory_order_relaxed);
    }
    const auto leave = [&](bool took) {
        standingByHint_.store(--standingBy_, std::memory_order_relaxed);
        return took;
    };
    for (;;) {
        epoll_event events[2];
        int n = 0;
        if (!standBySpinning_.exchange(true)) {
            const bool took = SpinStandingBy([&] { return (n = epoll_wait(poller_.Get(), events, 2, 0)) != 0; });
            standBySpinning_.store(false);
            if (took) {
                std::lock_guard lock(pendingMutex_);
                return leave(true);
            }
        }
        if (n == 0)
            WakeCost::Timed([&] { n = epoll_wait(poller_.Get(), events, 2, -1); });
        if (n < 0 && errno != EINTR) {
            Shutdown(IoStatus::FromErrno("epoll_wait", errno).Text(), true);
            std::lock_guard lock(pendingMutex_);
            return leave(false);
        }
        bool readable = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u32 == 0) {
                readable = true;
            } else {
                uint64_t count;
                (void)!read(wake_.Get(), &count, sizeof count);
            }
        }
        std::lock_guard lock(pendingMutex_);
        if (!pendingOpen_) {
            // The next thread standing by learns of the close too.
            const uint64_t one = 1;
            (void)!write(wake_.Get(), &one, sizeof one);
            return leave(false);
        }
        if (roleToReader_) {
            roleToReader_ = false;
            return leave(true);
        }
        // Else the stream became readable while a caller read: that caller arms the poller again.
        if (readable && !reading_) {
            reading_ = true;
            return leave(true);
        }
    }
}

template <class Polled>
bool Channel::SpinStandingBy(Polled polled) {
    bool took = false;
    {
        std::lock_guard lock(pendingMutex_);
        if (!reading_ && pendingOpen_ && pending_.empty() && !roleToReader_) {
            reading_ = true;
            ArmPoller(false);
            took = true;
        }
    }
    if (!took) {
        standBySpin_.Spin(polled);
        return false;
    }
    uint8_t next;
    // An end or a failure counts as bytes: reading reports it.
    if (standBySpin_.Spin([&] {
            const ssize_t r = recv(in_.Get(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
            return r >= 0 || (errno != EAGAIN && errno != EINTR);
        }))
        return true;
    std::lock_guard lock(pendingMutex_);
    --standingBy_;  // the role goes to another thread, or to a caller that came meanwhile
    PassReadRole(false);
    ++standingBy_;
    return false;
}

Channel::RoleEnd Channel::ReadAsPoolThread(bool holding, std::optional<Task>& serveHere, FrameBuffer& frame) {
    if (!holding && !AwaitReadRole())
        return RoleEnd::Closed;
    std::vector<Task> calls;
    for (;;) {
        if (!ReadAndHandleFrame(frame, &calls))
            return RoleEnd::Closed;
        if (!calls.empty() && !FrameBuffered()) {
            if (PassToStandingBy()) {
                // This thread serves what it read, one call after the other, rather than waking a
                // thread for each; the watch hands the rest to the pool should a call take long.
                serveHere.emplace(std::move(calls.front()));
                Defer(calls, 1);
                return RoleEnd::Serve;
            }
            // Nobody would read on: the pool serves them.
            for (Task& task : calls)
                if (!Enqueue(std::move(task), false))
                    return RoleEnd::Closed;
            calls.clear();
        }
        std::lock_guard lock(pendingMutex_);
        if (PassReadRole(true))
            return pendingOpen_ ? RoleEnd::Passed : RoleEnd::Closed;
    }
}

bool Channel::PassToStandingBy() {
    std::lock_guard lock(pendingMutex_);
    if (standingBy_ == 0 || !pendingOpen_)
        return false;
    PassReadRole(false);
    return true;
}

bool Channel::ReadAndHandleFrame(FrameBuffer& frame, std::vector<Task>* calls) {
    bool skipped = false;
    IoStatus s = ReadFrame(inbound_, frame, skipped);
    if (!s.ok()) {
        Shutdown(s.Text(), !s.IsClosed() && IsOpen());
        return false;
    }
    const auto kind = static_cast<FrameKind>(frame[4]);
    uint64_t id;
    std::memcpy(&id, frame.data() + 5, 8);
    if (skipped) {
        uint32_t length;
        std::memcpy(&length, frame.data(), 4);
        const std::string text = "a frame of " + std::to_string(length) + " bytes exceeds the maximum frame size of " +
                                 std::to_string(options_.maxFrameSize) + " bytes";
        if (ForThePool(kind) || kind == FrameKind::Flush || kind == FrameKind::Lane) {
            SetErrorText(text);
            WireWriter w = Refusal(RPC_X_BAD_STUB_DATA_HR);
            SetErrorInfo(0, nullptr);  // the reader may be a caller, whose own error information this is not
            Send(FrameKind::Reply, id, w, nullptr);
        } else if (kind == FrameKind::Reply) {
            Complete(id, RPC_X_BAD_STUB_DATA_HR, nullptr);
        }
        return true;
    }
    if (kind == FrameKind::Lane) {
        AcceptLane(id);
        return true;
    }
    Task task{kind, id, std::move(frame)};
    if (kind != FrameKind::Reply) {
        if (calls && ForThePool(kind)) {
            if (!Admit(task))
                return false;
            calls->push_back(std::move(task));
            return true;
        }
        return Dispatch(std::move(task));
    }
    if (!Complete(id, S_OK, &task.frame)) {
        // A reply to nothing asked: the stream cannot be trusted any more.
        Shutdown("a reply to call " + std::to_string(id) + ", which was not asked", true);
        return false;
    }
    return true;
}

bool Channel::Dispatch(Task task) {
    switch (task.kind) {
    case FrameKind::Release: {
        WireReader r(task.Payload(), task.PayloadSize());
        const uint64_t object = r.Get<uint64_t>();
        r.Get<uint64_t>();  // the count, read when the release is handled
        if (r.Failed() || r.Left() != 0 || object == 0) {
            Shutdown("a malformed release", true);
            return false;
        }
        // Let go on the one-way thread, in order with the one-way calls: an object's last Release
        // may run a destructor that calls the peer, and the reader must stay free for its reply.
        [[fallthrough]];
    }
    case FrameKind::OneWay:
    case FrameKind::Flush:
        return Enqueue(std::move(task), true);
    default:
        if (ForThePool(task.kind))
            return Enqueue(std::move(task), false);
        Shutdown("a frame of unknown kind " + std::to_string(static_cast<int>(task.kind)), true);
        return false;
    }
}

bool Channel::Admit(Task& task) {
    std::string overflow;
    {
        std::lock_guard lock(queueMutex_);
        if (!queueOpen_)
            return false;
        overflow = Hold(task, false);
    }
    if (overflow.empty())
        return true;
    Shutdown(overflow, true);
    return false;
}

std::string Channel::Hold(Task& task, bool oneWay) {
    if (heldBytes_ + task.PayloadSize() > options_.maxQueuedBytes)
        return "incoming calls hold more than " + std::to_string(options_.maxQueuedBytes) + " bytes";
    if (!oneWay && serving_.load() >= options_.maxServeThreads)
        return "a call arrived while all " + std::to_string(options_.maxServeThreads) +
               " threads serving calls were busy";
    heldBytes_ += task.PayloadSize();
    task.held = true;
    if (!oneWay)
        serving_.fetch_add(1);
    return {};
}

bool Channel::Enqueue(Task task, bool oneWay) {
    std::string overflow;
    bool startThread = false;
    Worker* worker = nullptr;
    {
        std::lock_guard lock(queueMutex_);
        if (!queueOpen_)
            return false;
        if (!task.held)
            overflow = Hold(task, oneWay);
        if (overflow.empty()) {
            if (oneWay) {
                oneWay_.push_back(std::move(task));
                startThread = !std::exchange(oneWayThread_, true);
            } else if (!idleWorkers_.empty() && tasks_.size() >= returning_.load()) {
                // Straight to a waiting thread, which then needs no lock to start; but a thread on
                // its way back from a call takes the next one without being woken at all.
                worker = idleWorkers_.back();
                idleWorkers_.pop_back();
                worker->task = std::move(task);
            } else {
                tasks_.push_back(std::move(task));
                startThread = tasks_.size() > returning_.load();
                if (startThread)
                    worker = workers_.emplace_back(std::make_unique<Worker>()).get();
            }
        }
    }
    if (!overflow.empty()) {
        Shutdown(overflow, true);
        return false;
    }
    auto self = shared_from_this();
    if (oneWay && startThread)
        std::thread([self] { self->OneWayLoop(); }).detach();
    else if (oneWay)
        oneWayWork_.notify_one();
    else if (startThread)
        std::thread([self, worker] { self->Work(*worker, false); }).detach();
    else if (worker)
        worker->state.Set(Worker::kTask);
    return true;
}

void Channel::Defer(std::vector<Task>& calls, size_t from) {
    bool start = false;
    {
        std::lock_guard lock(queueMutex_);
        if (!queueOpen_)
            return;
        for (size_t i = from; i < calls.size(); ++i)
            deferred_.push_back(std::move(calls[i]));
        if (calls.size() > from) {
            start = !std::exchange(watching_, true);
            if (watchAsleep_)
                watchWake_.notify_one();
        }
    }
    calls.clear();
    if (start)
        std::thread([self = shared_from_this()] { self->WatchLoop(); }).detach();
}

void Channel::WatchLoop() {
    // Long enough for the thread that deferred calls to come back for them after a short call;
    // short enough that a waiting call holds the others up no longer than a blink.
    constexpr auto kTick = std::chrono::microseconds(200);
    constexpr int kQuietTicks = 50;
    std::unique_lock lock(queueMutex_);
    uint64_t seen = 0;
    int quiet = 0;
    while (queueOpen_) {
        if (deferred_.empty()) {
            seen = 0;
            if (++quiet >= kQuietTicks) {
                // Nothing deferred for a while: sleep until a call is.
                watchAsleep_ = true;
                watchWake_.wait(lock, [&] { return !queueOpen_ || !deferred_.empty(); });
                watchAsleep_ = false;
                quiet = 0;
            }
        } else {
            quiet = 0;
            if (deferred_.front().id == seen) {
                // Still waiting since the last tick: the pool takes them as it takes any call.
                std::deque<Task> waiting = std::exchange(deferred_, {});
                lock.unlock();
                for (Task& task : waiting)
                    if (!Enqueue(std::move(task), false))
                        break;
                lock.lock();
            }
            seen = deferred_.empty() ? 0 : deferred_.front().id;
        }
        watchWake_.wait_for(lock, kTick);
    }
}

void Channel::Handled(Task& task) {
    if (!task.held)
        return;
    task.held = false;
    heldBytes_.fetch_sub(task.PayloadSize());
    if (ForThePool(task.kind)) {
        serving_.fetch_sub(1);
        // A pool thread is free for the next call as soon as this one's reply is made; the thread
        // of a calling thread's stream serves that stream alone.
        if (!task.lane)
            returning_.fetch_add(1);
    }
}

void Channel::Work(Worker& me, bool holding) {
    FrameBuffer frame;
    bool reads = callersRead_;
    bool served = false;  // back from serving a call, holding no role
    std::unique_lock lock(queueMutex_);
    for (;;) {
        std::optional<Task> task;
        if (!tasks_.empty()) {
            task.emplace(std::move(tasks_.front()));
            tasks_.pop_front();
            lock.unlock();
        } else if (served && !deferred_.empty()) {
            // A thread between roles only: one that reads or stands by must not leave its post.
            task.emplace(std::move(deferred_.front()));
            deferred_.pop_front();
            lock.unlock();
        } else if (!queueOpen_) {
            break;
        } else if (reads && (holding || standingByHint_.load(std::memory_order_relaxed) < 2)) {
            // Two threads standing by: one to read, one so that the reader can serve what it read.
            served = false;
            lock.unlock();
            const RoleEnd end = ReadAsPoolThread(std::exchange(holding, false), task, frame);
            if (end != RoleEnd::Serve) {
                reads = end == RoleEnd::Passed;
                lock.lock();
                continue;
            }
        } else {
            served = false;
            me.state.Clear();
            idleWorkers_.push_back(&me);
            lock.unlock();
            if (me.state.Wait() == Worker::kQuit) {
                lock.lock();
                break;
            }
            task.emplace(std::move(me.task));
        }
        Serve(*task);
        Handled(*task);
        KeepRoom(std::move(task->frame));
        served = true;
        lock.lock();
        returning_.fetch_sub(1);
    }
}

void Channel::OneWayLoop() {
    std::unique_lock lock(queueMutex_);
    for (;;) {
        oneWayWork_.wait(lock, [&] { return !oneWay_.empty() || !queueOpen_; });
        if (oneWay_.empty())
            break;
        Task task = std::move(oneWay_.front());
        oneWay_.pop_front();
        lock.unlock();
        if (task.kind == FrameKind::Flush) {
            WireWriter w = NewFrame();
            w.Put(S_OK);
            Answer(task, w, nullptr);
        } else if (task.kind == FrameKind::Release) {
            WireReader r(task.Payload(), task.PayloadSize());
            const uint64_t object = r.Get<uint64_t>();
            ReleaseExport(object, r.Get<uint64_t>());
        } else {
            ServeCall(task, true);
        }
        Handled(task);
        KeepRoom(std::move(task.frame));
        lock.lock();
    }
}

void Channel::Serve(Task& task) {
    switch (task.kind) {
    case FrameKind::Call:
        ServeCall(task, false);
        break;
    case FrameKind::Create:
        ServeCreate(task);
        break;
    case FrameKind::Query:
        ServeQuery(task, false);
        break;
    case FrameKind::SupportsErrorInfo:
        ServeQuery(task, true);
        break;
    case FrameKind::GetIDsOfNames:
        ServeGetIDs(task);
        break;
    default:
        break;
    }
}

void Channel::ServeCall(Task& task, bool oneWay) {
    WireReader r(task.Payload(), task.PayloadSize());
    Marshaler received(*this);
    const uint64_t objectId = r.Get<uint64_t>();
    const IID iid = r.GetGuid();
    const DISPID dispid = r.Get<DISPID>();
    const uint16_t flags = r.Get<uint16_t>();
    const LCID lcid = r.Get<LCID>();
    const uint8_t options = r.Get<uint8_t>();
    const uint32_t cArgs = r.Get<uint32_t>();
    const uint32_t cNamed = r.Get<uint32_t>();
    if (cNamed > cArgs || !r.CanHold(cArgs, 2) || !r.CanHold(cNamed, 4)) {
        Shutdown("a malformed call", true);
        return;
    }
    std::vector<DISPID> named(cNamed);
    for (auto& n : named)
        n = r.Get<DISPID>();
    std::vector<orvcom::Variant> storage(cArgs);
    std::vector<VARIANT> args(cArgs);
    std::vector<VARTYPE> byRef(cArgs);
    for (uint32_t i = 0; i < cArgs && !r.Failed(); ++i) {
        if (FAILED(ReadVariant(r, storage[i], &received, &byRef[i])))
            break;
        if (byRef[i] == (VT_BYREF | VT_VARIANT)) {
            args[i].vt = byRef[i];
            args[i].pvarVal = &storage[i];
        } else if (byRef[i]) {
            args[i].vt = byRef[i];
            args[i].byref = &storage[i].llVal;
        } else {
            args[i] = storage[i];
        }
    }
    if (r.Failed() || r.Left() != 0) {
        Shutdown("a malformed call", true);
        return;
    }

    orvcom::ComPtr<IUnknown> object = Exported(objectId);
    HRESULT hr = RPC_E_DISCONNECTED;
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    uint32_t argErr = 0;
    DISPPARAMS dp{args.data(), named.data(), cArgs, cNamed};
    SetErrorInfo(0, nullptr);
    if (object) {
        if (iid == IID_IDispatch || iid == IID_NULL) {
            orvcom::ComPtr<IDispatch> dispatch;
            hr = object.As(dispatch);
            if (SUCCEEDED(hr))
                hr = dispatch->Invoke(dispid, IID_NULL, lcid, flags, &dp,
                                      (options & kWantResult) ? &result : nullptr,
                                      (options & kWantExcepInfo) ? &excep : nullptr, &argErr);
        } else if (const InterfaceInfo* info = FindInterface(iid)) {
            IUnknown* itf = nullptr;
            hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
            if (SUCCEEDED(hr)) {
                hr = info->description->Invoke(itf, dispid, IID_NULL, lcid, flags, &dp,
                                               (options & kWantResult) ? &result : nullptr,
                                               (options & kWantExcepInfo) ? &excep : nullptr, &argErr);
                itf->Release();
            }
        } else {
            hr = E_NOINTERFACE;
        }
    }
    // Dropped before the answer: once the caller has it, the caller may end and its own release
    // must be the object's last, never this thread's while the process exits.
    object.Reset();
    if (oneWay) {
        VariantClear(&result);
        orvcom::ClearExcepInfo(&excep);
        SetErrorInfo(0, nullptr);
        return;
    }
    Marshaler sent(*this);
    WireWriter w = NewFrame();
    w.Put(hr);
    w.Put(argErr);
    const bool hasResult = (options & kWantResult) && result.vt != VT_EMPTY;
    w.Put(static_cast<uint8_t>(hasResult));
    HRESULT marshalled = hasResult ? WriteVariant(w, result, &sent) : S_OK;
    uint32_t outs = 0;
    for (uint32_t i = 0; i < cArgs; ++i)
        outs += byRef[i] != 0;
    w.Put(outs);
    for (uint32_t i = 0; i < cArgs && SUCCEEDED(marshalled); ++i) {
        if (!byRef[i])
            continue;
        w.Put(i);
        marshalled = WriteVariant(w, storage[i], &sent);
    }
    const bool hasExcep = hr == DISP_E_EXCEPTION && (options & kWantExcepInfo);
    w.Put(static_cast<uint8_t>(hasExcep));
    if (hasExcep) {
        if (excep.pfnDeferredFillIn)
            excep.pfnDeferredFillIn(&excep);
        w.Put(excep.wCode);
        w.PutText(excep.bstrSource);
        w.PutText(excep.bstrDescription);
        w.PutText(excep.bstrHelpFile);
        w.Put(excep.dwHelpContext);
        w.Put(excep.scode);
    }
    PutErrorInfo(w);
    orvcom::ClearExcepInfo(&excep);
    if (FAILED(marshalled)) {
        sent.Undo();
        SetErrorText("a result or out value that cannot cross processes");
        WireWriter refusal = Refusal(marshalled);
        Answer(task, refusal, nullptr);
    } else {
        Answer(task, w, &sent);  // may send the result's blocks from where they lie
    }
    VariantClear(&result);
}

void Channel::ServeCreate(Task& task) {
    WireReader r(task.Payload(), task.PayloadSize());
    const CLSID clsid = r.GetGuid();
    const IID iid = r.GetGuid();
    if (r.Failed() || r.Left() != 0) {
        Shutdown("a malformed creation request", true);
        return;
    }
    ClassSource source;
    {
        std::lock_guard lock(mutex_);
        source = classSource_;
    }
    SetErrorInfo(0, nullptr);
    orvcom::ComPtr<IUnknown> object;
    HRESULT hr;
    if (source) {
        hr = source(clsid, iid, object.PutVoid());
    } else {
        orvcom::ComPtr<IClassFactory> factory;
        hr = orvcom::ClassRegistry::Instance().GetClassObject(clsid, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                                              IID_IClassFactory, factory.PutVoid());
        if (SUCCEEDED(hr))
            hr = factory->CreateInstance(nullptr, iid, object.PutVoid());
    }
    Marshaler sent(*this);
    WireWriter w = NewFrame();
    w.Put(hr);
    if (SUCCEEDED(hr) && object) {
        if (const HRESULT failed = sent.WriteObject(w, object.Get()); FAILED(failed)) {
            WireWriter refusal = Refusal(failed);
            Answer(task, refusal, nullptr);
            return;
        }
    } else {
        w.Put(kObjectNull);
    }
    PutErrorInfo(w);
    object.Reset();
    Answer(task, w, &sent);
}

void Channel::ServeQuery(Task& task, bool supportsErrorInfo) {
    WireReader r(task.Payload(), task.PayloadSize());
    const uint64_t objectId = r.Get<uint64_t>();
    const IID iid = r.GetGuid();
    if (r.Failed() || r.Left() != 0) {
        Shutdown("a malformed query", true);
        return;
    }
    orvcom::ComPtr<IUnknown> object = Exported(objectId);
    HRESULT hr = RPC_E_DISCONNECTED;
    if (object && supportsErrorInfo) {
        orvcom::ComPtr<ISupportErrorInfo> sei;
        hr = object.As(sei);
        if (SUCCEEDED(hr))
            hr = sei->InterfaceSupportsErrorInfo(iid);
    } else if (object) {
        IUnknown* itf = nullptr;
        hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
        if (itf)
            itf->Release();
    }
    WireWriter w = NewFrame();
    w.Put(hr);
    Answer(task, w, nullptr);
}

void Channel::ServeGetIDs(Task& task) {
    WireReader r(task.Payload(), task.PayloadSize());
    const uint64_t objectId = r.Get<uint64_t>();
    const LCID lcid = r.Get<LCID>();
    const uint32_t count = r.Get<uint32_t>();
    if (count == 0 || count > kMaxNames || !r.CanHold(count, 4)) {
        Shutdown("a malformed name lookup", true);
        return;
    }
    std::vector<orvcom::Bstr> names(count);
    std::vector<const OLECHAR*> pointers(count);
    std::vector<std::u16string> texts(count);
    for (uint32_t i = 0; i < count; ++i) {
        names[i] = orvcom::Bstr::Adopt(r.GetText());
        texts[i] = std::u16string(names[i].View());
        pointers[i] = texts[i].c_str();
    }
    if (r.Failed() || r.Left() != 0) {
        Shutdown("a malformed name lookup", true);
        return;
    }
    orvcom::ComPtr<IUnknown> object = Exported(objectId);
    std::vector<DISPID> ids(count, DISPID_UNKNOWN);
    HRESULT hr = RPC_E_DISCONNECTED;
    if (object) {
        orvcom::ComPtr<IDispatch> dispatch;
        hr = object.As(dispatch);
        if (SUCCEEDED(hr))
            hr = dispatch->GetIDsOfNames(IID_NULL, pointers.data(), count, lcid, ids.data());
    }
    WireWriter w = NewFrame();
    w.Put(hr);
    w.Put(count);
    for (DISPID id : ids)
        w.Put(id);
    Answer(task, w, nullptr);
}

// ---- Calling threads' own streams ----------------------------------------------------------------

Channel::ThreadLanes& Channel::LanesOfThisThread() {
    thread_local ThreadLanes lanes;
    return lanes;
}

std::shared_ptr<Channel::Lane> Channel::LaneOfThisThread(bool open) {
    ThreadLanes& mine = LanesOfThisThread();
    for (const ThreadLanes::Entry& entry : mine.entries) {
        if (entry.serial == serial_)
            return entry.lane;
    }
    if (!open || lanesRefused_.load(std::memory_order_relaxed))
        return nullptr;
    // Channels that closed since leave the thread's list as it grows.
    std::erase_if(mine.entries, [](const ThreadLanes::Entry& entry) {
        const std::shared_ptr<Channel> channel = entry.channel.lock();
        return !channel || channel->closing_;
    });
    std::shared_ptr<Lane> lane = OpenLane();
    mine.entries.push_back({serial_, weak_from_this(), lane});
    return lane;
}

std::shared_ptr<Channel::Lane> Channel::OpenLane() {
    UniqueFd mine, theirs;
    if (!MakeSocketPair(mine, theirs).ok())
        return nullptr;
    auto lane = std::make_shared<Lane>(std::move(mine), false);
    {
        std::lock_guard lock(lanesMutex_);
        if (!lanesOpen_)
            return nullptr;
        lanes_.push_back(lane);
    }
    WireWriter w = NewFrame();
    Reply reply;
    HRESULT hr = SharedRequest(FrameKind::Lane, w, nullptr, reply, theirs.Get());
    if (SUCCEEDED(hr)) {
        WireReader r(reply.Payload(), reply.PayloadSize());
        hr = r.Get<HRESULT>();
        if (r.Failed())
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr))
        return lane;
    // E_NOTIMPL: the peer takes none, or the stream did not reach it (ssh between); else it has as
    // many as it takes: this thread shares the channel's stream.
    if (hr == E_NOTIMPL)
        lanesRefused_ = true;
    DropLane(lane);
    return nullptr;
}

void Channel::AcceptLane(uint64_t id) {
    UniqueFd socket;
    if (!inbound_.passed.empty()) {
        socket = std::move(inbound_.passed.front());
        inbound_.passed.erase(inbound_.passed.begin());
    }
    struct stat st {};
    HRESULT hr = S_OK;
    if (!lanesAllowed_ || !socket || fstat(socket.Get(), &st) != 0 || !S_ISSOCK(st.st_mode))
        hr = E_NOTIMPL;
    std::shared_ptr<Lane> lane;
    if (hr == S_OK) {
        lane = std::make_shared<Lane>(std::move(socket), true);
        std::lock_guard lock(lanesMutex_);
        if (!lanesOpen_ || acceptedLanes_ >= options_.maxThreadStreams) {
            hr = E_OUTOFMEMORY;
        } else {
            lanes_.push_back(lane);
            ++acceptedLanes_;
        }
    }
    if (hr == S_OK) {
        try {
            std::thread([self = shared_from_this(), lane] { self->ServeLane(lane); }).detach();
        } catch (const std::system_error&) {
            DropLane(lane);
            hr = E_OUTOFMEMORY;
        }
    }
    WireWriter w = NewFrame();
    w.Put(hr);
    Send(FrameKind::Reply, id, w, nullptr);
}

void Channel::ServeLane(const std::shared_ptr<Lane>& lane) {
    for (;;) {
        bool skipped = false;
        const IoStatus s = ReadFrame(lane->in, lane->frame, skipped);
        // The calling thread ended, or the channel closed.
        if (!s.ok())
            break;
        const auto kind = static_cast<FrameKind>(lane->frame[4]);
        uint64_t id;
        std::memcpy(&id, lane->frame.data() + 5, 8);
        if (!ForThePool(kind)) {
            Shutdown("a frame of kind " + std::to_string(static_cast<int>(kind)) + " on a calling thread's stream",
                     true);
            break;
        }
        if (skipped) {
            uint32_t length;
            std::memcpy(&length, lane->frame.data(), 4);
            SetErrorText("a frame of " + std::to_string(length) + " bytes exceeds the maximum frame size of " +
                         std::to_string(options_.maxFrameSize) + " bytes");
            WireWriter w = Refusal(RPC_X_BAD_STUB_DATA_HR);
            SetErrorInfo(0, nullptr);
            Send(FrameKind::Reply, id, w, nullptr, lane.get());
            continue;
        }
        Task task{kind, id, std::move(lane->frame)};
        task.lane = lane.get();
        if (!Admit(task))
            break;
        Serve(task);
        Handled(task);
        lane->frame = std::move(task.frame);  // its room serves the next call
    }
    DropLane(lane);
}

void Channel::DropLane(const std::shared_ptr<Lane>& lane) {
    std::lock_guard lock(lanesMutex_);
    const auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    if (it == lanes_.end())
        return;
    lanes_.erase(it);
    if (lane->accepted)
        --acceptedLanes_;
}

std::shared_ptr<Channel> ChannelOf(IUnknown* object) {
    if (!object)
        return nullptr;
    Proxy* proxy = nullptr;
    if (FAILED(object->QueryInterface(IID_IRpcProxy, reinterpret_cast<void**>(&proxy))) || !proxy)
        return nullptr;
    std::shared_ptr<Channel> channel = proxy->OwnerPtr();
    proxy->Release();
    return channel;
}

}  // namespace orvrpc
