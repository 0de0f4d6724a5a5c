// The object RPC: one full-duplex byte stream between two processes, over which each side calls
// the objects the other exports.
//
//   auto channel = orvrpc::Channel::Open(std::move(readFd), std::move(writeFd), orvrpc::DefaultOptions());
//   orvcom::ComPtr<IFoo> foo;
//   channel->CreateObject(CLSID_Foo, IFoo::iid, foo.PutVoid());  // a class the peer serves
//   foo->Bar(...);                                                // a call into the peer
//
// - Objects cross as references in both directions (VARIANT arguments, results and out values).
//   An object sent to the peer is exported: the channel holds it while the peer holds a reference,
//   counting one per reference sent, and lets it go with the peer's last Release (RELEASE carries
//   the number of references the peer drops). There is one proxy per remote object, so pointer
//   comparison and QueryInterface(IUnknown) give one identity across processes; an object that
//   comes back to its owner arrives as itself.
// - A proxy is free-threaded. IDispatch calls go to the remote object's own IDispatch;
//   QueryInterface and ISupportErrorInfo are answered by the exporter. Other interfaces travel
//   through their dispatch description (DispatchTraits): the exporter serves them with
//   DispatchInterface::Invoke, and a typed proxy (RpcProxy.h) forwards each method.
// - A call carries its arguments in DISPPARAMS order with named arguments; by-reference arguments
//   go out with their values and come back with what the member wrote. The reply carries the
//   HRESULT, the result, the argument error position, the EXCEPINFO (when the caller gave one) and
//   the thread's error information of the member, which is set on the calling thread.
// - One thread reads the stream at a time: a caller waiting for its reply while nobody else reads
//   (it reads until its reply and the frames read with it are handled, then leaves the role to a
//   pool thread standing by, else to another waiting caller), else a thread of the pool, which
//   reads on while callers wait. So a call's reply usually reaches its caller with no switch of
//   threads. The reading thread, one pool thread standing by, and a caller whose reply another
//   thread reads spin before they sleep, at most as long as a wake-up costs the processor (as the
//   process measures it: long on an idle machine, short on a busy one). On a stream that is not a
//   socket only the channel's reader thread reads.
// - A calling thread has a stream of its own to the peer where both sides allow it
//   (maxThreadStreams), from its first call made while another call of this side waits on the
//   channel's stream (a thread calling alone reads its own reply there, which costs no more): a
//   socket pair, one end passed to the peer over the channel's stream, closed when the thread ends
//   or the channel closes. Its calls and their
//   replies travel there with no other thread involved: the caller writes and then reads its
//   reply, and on the peer a thread of that stream serves the calls one after the other. A call
//   that the served one makes back goes out on the serving thread's own stream, so nested callbacks
//   get through as on the shared stream. One-way calls, releases and Flush keep to the channel's
//   stream, in their order. A thread whose stream the peer refuses (it has as many as it takes,
//   or it is across ssh) shares the channel's stream, as all do where streams are not allowed.
// - Incoming calls run on a pool of threads that grows while calls wait, so a nested callback or a
//   second call gets through while a call of the same process waits. A pool thread that read calls
//   serves them itself, one after the other, once another pool thread stands by to read, so a
//   call usually costs no hand-over between threads on the serving side either; should one of
//   them take long, a watch hands the others to the pool within a fraction of a millisecond. A
//   call that arrives while maxServeThreads calls are being served, or incoming calls that hold
//   more than maxQueuedBytes before they are handled, close the channel with an error: a peer
//   cannot exhaust this process. One-way
//   calls (members so registered) and the peer's releases are handled one at a time, in arrival
//   order, on a thread of their own; replies never wait behind them, and the reading thread never
//   runs an object's last Release. Flush returns once the peer handled every one-way call sent
//   before it.
// - Failures: a call in flight when the stream breaks fails with 0x800706BE; a call on a proxy of a
//   closed channel, or to an object the exporter no longer holds, with RPC_E_DISCONNECTED. A frame
//   over maxFrameSize is refused with 0x800706F7 and error information, on either side, and the
//   channel stays open. A malformed frame or a greeting of another protocol version closes the
//   channel: the reason is kept (CloseReason) and written as one line on standard error, pending
//   calls fail, and every object exported to the peer is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComDispatch.h"
#include "RpcIo.h"
#include "RpcWire.h"

namespace orvrpc {

struct ChannelOptions {
    uint64_t maxFrameSize = uint64_t{256} << 20;
    uint32_t maxServeThreads = 256;
    uint64_t maxQueuedBytes = uint64_t{512} << 20;  // of incoming calls not yet handled
    // Ends the stream (for the peer: its end) once no proxy and no export is left; for channels a
    // client opened to reach one object.
    bool closeWhenUnused = false;
    std::string peerName = "peer";  // in error lines
    // Calling threads with a stream of their own to the peer, at most this many each way (each
    // one the peer opens holds a thread here while it lasts); 0: every call shares the channel's
    // stream. Needs a Unix socket to a peer of this build on this machine (it passes the streams).
    uint32_t maxThreadStreams = 0;
};

// The options with the settings of the registry store (SOFTWARE\Vorn\Flowline\ORV\2.3\Remoting:
// MaxFrameSize, MaxServeThreads, user keys before machine keys) over the defaults above, and
// streams of their own for up to 64 calling threads.
ChannelOptions DefaultOptions();

// Creates an object of a class this process serves, for the peer's CreateObject.
using ClassSource = std::function<HRESULT(REFCLSID clsid, REFIID riid, void** ppv)>;

class Proxy;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    // `prepare` (may be empty) runs before the peer can reach this side, to set the handlers below.
    static std::shared_ptr<Channel> Open(UniqueFd in, UniqueFd out, ChannelOptions options,
                                         const std::function<void(Channel&)>& prepare = {});
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // A new object of a class the peer serves.
    HRESULT CreateObject(REFCLSID clsid, REFIID riid, void** ppv);
    // Returns once the peer has handled the one-way calls sent before.
    HRESULT Flush();
    // Closes the stream; pending calls fail with 0x800706BE.
    void Close(const std::string& reason);

    bool IsOpen() const;
    std::string CloseReason() const;
    // Waits for the peer's greeting; false when the channel closed or `timeoutMs` passed first.
    bool WaitGreeting(int timeoutMs) const;
    // Waits for the channel to close; false when `timeoutMs` (negative: no limit) passed first.
    bool WaitClosed(int timeoutMs = -1) const;
    size_t ExportCount() const;
    size_t ProxyCount() const;

    // Set before the peer can call: the classes CreateObject of the peer reaches (default: the
    // class objects and library classes of this process's ClassRegistry).
    void SetClassSource(ClassSource source);
    void SetOnClosed(std::function<void(const std::string& reason)> handler);
    void SetOnLastExportReleased(std::function<void()> handler);
    // Kept alive with the channel (the process record of a started server).
    void Attach(std::shared_ptr<void> attachment);
    std::shared_ptr<void> Attachment() const;

    // ---- for proxies -----------------------------------------------------------------------------
    HRESULT Call(uint64_t object, REFIID iid, DISPID dispid, uint16_t flags, LCID lcid, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr, bool oneWay);
    HRESULT Query(uint64_t object, REFIID iid);
    HRESULT SupportsErrorInfo(uint64_t object, REFIID iid);
    HRESULT GetIDsOfNames(uint64_t object, const OLECHAR* const* names, uint32_t count, LCID lcid,
                          DISPID* ids);
    void ProxyGone(Proxy* proxy);

private:
    Channel(UniqueFd in, UniqueFd out, ChannelOptions options);
    struct Marshaler;
    struct Pending;
    struct Worker;
    struct Lane;
    struct ThreadLanes;
    // A frame as received, its payload from kFrameHeadSize on: room that is neither cleared before
    // the bytes are read into it nor copied byte by byte when it grows.
    class FrameBuffer {
    public:
        FrameBuffer() = default;
        FrameBuffer(FrameBuffer&& o) noexcept { swap(o); }
        FrameBuffer& operator=(FrameBuffer&& o) noexcept {
            FrameBuffer gone(std::move(*this));
            swap(o);
            return *this;
        }
        uint8_t* data() { return data_.get(); }
        const uint8_t* data() const { return data_.get(); }
        size_t size() const { return size_; }
        size_t capacity() const { return capacity_; }
        uint8_t operator[](size_t i) const { return data_[i]; }
        // Keeps the first bytes; what lies beyond them is not set.
        void resize(size_t size);
        void assign(const uint8_t* from, const uint8_t* to) {
            size_ = 0;
            resize(static_cast<size_t>(to - from));
            std::memcpy(data_.get(), from, size_);
        }
        void swap(FrameBuffer& o) noexcept {
            data_.swap(o.data_);
            std::swap(size_, o.size_);
            std::swap(capacity_, o.capacity_);
        }

    private:
        std::unique_ptr<uint8_t[]> data_;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };
    struct Task {
        FrameKind kind;
        uint64_t id;
        FrameBuffer frame;     // the whole frame
        bool held = false;     // counted in heldBytes_ (and, for a call, in serving_)
        Lane* lane = nullptr;  // the calling thread's stream it came on, where its reply goes

        const uint8_t* Payload() const { return frame.data() + kFrameHeadSize; }
        size_t PayloadSize() const { return frame.size() - kFrameHeadSize; }
    };
    // A reply's frame; its room goes back to the thread's own stream it was read from, or to the
    // channel.
    struct Reply {
        FrameBuffer frame;
        std::shared_ptr<Lane> lane;
        Channel* channel = nullptr;
        Reply() = default;
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        ~Reply();
        const uint8_t* Payload() const { return frame.data() + kFrameHeadSize; }
        size_t PayloadSize() const { return frame.size() > kFrameHeadSize ? frame.size() - kFrameHeadSize : 0; }
    };
    // Where frames are read from, through a buffer.
    struct Inbound {
        int fd = -1;
        std::vector<uint8_t> buffer;
        size_t start = 0;
        size_t end = 0;
        bool spin = false;          // the holder of the read role spins for bytes before it sleeps
        bool takesStreams = false;  // descriptors passed with the bytes are kept for Lane frames
        std::vector<UniqueFd> passed;
    };
    // Decides whether a thread about to sleep spins a little first, and spins: at most as long as a
    // wake-up costs the processor.
    struct SpinGate {
        // Whether this wait may spin: not on one processor, nor after a few spins in a row that found
        // nothing, but for an occasional probe.
        bool Open();
        // Spins until `ready()` or the bound, once Open said yes; false when it did not pay.
        template <class Ready>
        bool SpinOpened(Ready ready);
        template <class Ready>
        bool Spin(Ready ready) {
            return Open() && SpinOpened(ready);
        }
        std::atomic<uint32_t> misses{0};   // spins in a row that found nothing
        std::atomic<uint32_t> skipped{0};  // waits since, for the occasional probe
    };
    struct Export {
        orvcom::ComPtr<IUnknown> object;
        uint64_t refs = 0;
    };

    void Start();
    // The channel's own reader thread.
    void ReaderLoop();
    // Waits, standing by, until this pool thread may take the read role; false once the channel
    // closed.
    bool AwaitReadRole();
    // The spin of one thread standing by: while no caller of this side waits (none is kept from
    // reading its own reply), it takes the free role and watches the socket itself, sparing the
    // wake-up of a thread by the next bytes; true when it holds the role and bytes came. Else it
    // spins on `polled` (the poller).
    template <class Polled>
    bool SpinStandingBy(Polled polled);
    // A pool thread: reads with the role (`holding` it already, else once it gets it) until the
    // role went on (Passed), a call is left in `serveHere` for this thread (Serve), or the channel
    // closed (Closed).
    enum class RoleEnd { Passed, Serve, Closed };
    RoleEnd ReadAsPoolThread(bool holding, std::optional<Task>& serveHere, FrameBuffer& frame);
    // Passes the read role on when a pool thread stands by for it; false when none does.
    bool PassToStandingBy();
    // The holder of the read role, at a frame boundary: lets it go for a pool thread standing by,
    // or hands it to a waiting caller; a `poolThread` holding it keeps it while bytes are buffered
    // or callers wait with nobody standing by. False when the holder keeps it.
    bool PassReadRole(bool poolThread);
    void ArmPoller(bool armed);
    // A caller waiting for `mine`, reading frames itself once it holds the read role (`lead`).
    void AwaitReply(Pending& mine, bool lead);
    // Reads and handles one frame (read role only); false when reading must stop. Incoming calls
    // for the pool are counted against the bounds and left in `calls`, if given, for the reading
    // thread to serve or hand on.
    bool ReadAndHandleFrame(FrameBuffer& frame, std::vector<Task>* calls = nullptr);
    IoStatus ReadFrame(Inbound& in, FrameBuffer& frame, bool& skipped);
    IoStatus ReadExact(Inbound& in, void* data, size_t size);  // through its buffer
    IoStatus ReadSomeOf(Inbound& in, void* data, size_t size, size_t* got);
    bool FrameBuffered() const;  // a whole frame is in the channel's stream's buffer
    // Hands a reply to its waiting caller; false when no call waits for `id`.
    bool Complete(uint64_t id, HRESULT failure, FrameBuffer* reply);
    // False when the frame closed the channel.
    bool Dispatch(Task task);
    bool Enqueue(Task task, bool oneWay);
    // Queues calls[from..] for the thread that read them, without waking a thread: it serves them
    // after its own, unless the watch sees them wait and hands them to the pool.
    void Defer(std::vector<Task>& calls, size_t from);
    void WatchLoop();
    // Counts a call served by the thread that read it against the bounds; false (the channel
    // closed) past them.
    bool Admit(Task& task);
    // Under queueMutex_: counts an incoming call against the bounds, or says which it would pass.
    std::string Hold(Task& task, bool oneWay);
    // Calls served by the pool (the others go to the one-way thread, or are replies).
    static bool ForThePool(FrameKind kind);
    // The task no longer holds its bytes; a call's thread is free for the next.
    void Handled(Task& task);
    // A thread of the pool; `holding` the read role at first (the reader thread).
    void Work(Worker& me, bool holding);
    void OneWayLoop();
    void Serve(Task& task);
    void ServeCall(Task& task, bool oneWay);
    void ServeCreate(Task& task);
    void ServeQuery(Task& task, bool supportsErrorInfo);
    void ServeGetIDs(Task& task);
    void ReleaseExport(uint64_t id, uint64_t count);
    void Shutdown(const std::string& reason, bool error);
    void CheckUnused();

    // A request: sends it and waits for the reply, on the calling thread's own stream where it has
    // one (or gets one now), else on the channel's.
    HRESULT Request(FrameKind kind, WireWriter& frame, Marshaler* sent, Reply& reply);
    // A request on the channel's stream, passing the descriptor `passed` when it is not -1.
    HRESULT SharedRequest(FrameKind kind, WireWriter& frame, Marshaler* sent, Reply& reply, int passed = -1);
    HRESULT LaneRequest(const std::shared_ptr<Lane>& lane, FrameKind kind, WireWriter& frame, Marshaler* sent,
                        Reply& reply);
    // A request whose reply is an HRESULT alone.
    HRESULT RequestResult(FrameKind kind, WireWriter& frame);
    // On `lane`, or on the channel's stream when null.
    HRESULT Send(FrameKind kind, uint64_t id, WireWriter& frame, Marshaler* sent, Lane* lane = nullptr,
                 int passed = -1);
    // Writes a whole frame, or leaves it to the thread that writes; fails once a write failed. A
    // frame that refers to blocks in place, or passes a descriptor, is written by this thread.
    IoStatus Write(WireWriter& frame, int passed = -1);

    // The calling thread's own stream to the peer, opened now when `open`; null when it shares the
    // channel's.
    std::shared_ptr<Lane> LaneOfThisThread(bool open);
    std::shared_ptr<Lane> OpenLane();
    // The peer's Lane frame: serves the stream passed with it on a thread of its own.
    void AcceptLane(uint64_t id);
    void ServeLane(const std::shared_ptr<Lane>& lane);
    // A thread's stream that ended, whichever side opened it.
    void DropLane(const std::shared_ptr<Lane>& lane);
    static ThreadLanes& LanesOfThisThread();
    // The room of large frames handled is kept for the next ones, a few of them up to a bound, so
    // that a large frame costs no fresh memory each time.
    void KeepRoom(FrameBuffer&& frame);
    // Room for `size` bytes into `frame`, when some is kept.
    void TakeRoom(FrameBuffer& frame, size_t size);
    static constexpr size_t kKeptRoomFrom = 64 * 1024;
    static constexpr size_t kKeptRoomUpTo = size_t{16} << 20;
    static constexpr size_t kRoomsKept = 2;
    // Sends the reply to `task` (replaced by a refusal when it exceeds the frame bound).
    void Answer(Task& task, WireWriter& frame, Marshaler* sent);
    static WireWriter NewFrame();
    // A call's reply carrying only a failure and the thread's error information.
    static WireWriter Refusal(HRESULT hr);
    // The object exported under `id`, or null.
    orvcom::ComPtr<IUnknown> Exported(uint64_t id) const;

    const ChannelOptions options_;
    UniqueFd in_;
    UniqueFd out_;

    // One thread writes at a time; frames sent meanwhile wait for it and go out with its next
    // write, so that threads sending at once do not wait for each other.
    std::mutex writeMutex_;
    std::condition_variable writeRoom_;
    bool writing_ = false;
    std::vector<std::vector<uint8_t>> waiting_;
    size_t waitingBytes_ = 0;
    IoStatus writeFailure_;

    // Owned by the holder of the read role.
    Inbound inbound_;
    // The reader thread waits on `poller_` for `in_` (armed while nobody reads) and for `wake_`.
    UniqueFd poller_;
    UniqueFd wake_;
    bool callersRead_ = false;  // a socket, polled: waiting callers may read
    SpinGate readSpin_;     // the holder of the read role, for bytes
    SpinGate standBySpin_;  // a pool thread standing by, for the role
    std::atomic<bool> standBySpinning_{false};  // one at a time

    // Objects and the channel's state.
    mutable std::mutex mutex_;
    mutable std::condition_variable closed_;
    bool open_ = true;
    bool greeted_ = false;
    bool everUsed_ = false;
    std::string reason_;
    uint64_t nextObject_ = 1;
    std::unordered_map<uint64_t, Export> exports_;
    std::unordered_map<IUnknown*, uint64_t> exportIds_;
    std::unordered_map<uint64_t, Proxy*> proxies_;

    // Calls waiting for their replies, each on its own condition, and the read role.
    std::mutex pendingMutex_;
    bool pendingOpen_ = true;
    uint64_t nextCall_ = 1;
    std::unordered_map<uint64_t, std::shared_ptr<Pending>> pending_;
    bool reading_ = true;        // someone holds the read role (first the reader thread)
    bool roleToReader_ = false;  // handed to a standing-by pool thread with bytes buffered
    uint32_t standingBy_ = 0;    // pool threads waiting for the read role
    std::atomic<uint32_t> standingByHint_{0};  // the same, read without the lock
    std::vector<std::shared_ptr<Pending>> followers_;  // callers waiting without the role
    // A caller whose reply another thread reads.
    SpinGate replySpin_;

    // Incoming calls waiting for a thread.
    std::mutex queueMutex_;
    bool queueOpen_ = true;
    std::deque<Task> tasks_;        // for the threads returning from a call
    std::deque<Task> deferred_;     // read together with a call its reader serves (Defer)
    std::vector<std::unique_ptr<Worker>> workers_;  // one per thread ever started
    std::vector<Worker*> idleWorkers_;
    std::atomic<uint64_t> heldBytes_{0};  // of incoming calls not yet handled
    std::atomic<uint32_t> returning_{0};  // threads whose call is answered, back soon
    std::atomic<uint32_t> serving_{0};    // incoming calls not yet answered (maxServeThreads)
    std::condition_variable oneWayWork_;
    std::deque<Task> oneWay_;
    bool oneWayThread_ = false;
    bool watching_ = false;     // the watch thread runs
    bool watchAsleep_ = false;  // and waits for a deferred call
    std::condition_variable watchWake_;

    // The calling threads' own streams, opened and accepted, shut with the channel.
    const uint64_t serial_;  // tells this channel from any other, also from one made where it lay
    bool lanesAllowed_ = false;
    std::atomic<bool> lanesRefused_{false};  // the peer takes none: every thread shares the stream
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> sharedCalls_{0};  // requests of this side waiting on the shared stream
    std::mutex lanesMutex_;
    std::vector<std::shared_ptr<Lane>> lanes_;
    uint32_t acceptedLanes_ = 0;
    bool lanesOpen_ = true;

    std::mutex roomMutex_;
    std::vector<FrameBuffer> room_;

    ClassSource classSource_;
    std::function<void(const std::string&)> onClosed_;
    std::function<void()> onLastExport_;
    std::shared_ptr<void> attachment_;
};

// The channel of a proxy, or null for an object of this process.
std::shared_ptr<Channel> ChannelOf(IUnknown* object);

}  // namespace orvrpc
