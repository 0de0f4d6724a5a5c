/*
 * Offers blocking TCP over POSIX sockets, with failures returned as Winsock codes and 0 for
 * success. Listen or Connect creates the handle through Init; Accept hands a new handle to another
 * KXSocket through SetData. The raw Send and Receive move some bytes per call, and the overloads
 * for KXSocketBuffer repeat them until a whole frame has passed. A frame starts with its allocated
 * and used sizes. When a receive stops halfway, the bytes so far stay in lastRecvBeginning_ and
 * the next one continues from them, so that the stream keeps in step.
 */
#include "KXSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "KXError.h"
#include "KXResolve.h"

// -------------------------------------------------------------------------------------------------
// Error codes

int32_t KXWinsock::FromErrno(int error) noexcept {
    switch (error) {
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAEBADF;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        // EWOULDBLOCK is the same number on Linux, so a label of its own would not compile. The
        // raw Send and Receive turn this error into a time-out before they get here.
        case EAGAIN:
            return WSAEWOULDBLOCK;
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EDESTADDRREQ:
            return WSAEDESTADDRREQ;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EPROTOTYPE:
            return WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENETRESET:
            return WSAENETRESET;
        case ECONNABORTED:
            return WSAECONNABORTED;
        // Sending to a peer that has gone gives EPIPE here and a reset on Winsock.
        case ECONNRESET:
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETOOMANYREFS:
            return WSAETOOMANYREFS;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case ELOOP:
            return WSAELOOP;
        case ENAMETOOLONG:
            return WSAENAMETOOLONG;
        case EHOSTDOWN:
            return WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            // Never 0: the call failed.
            return WSASYSCALLFAILURE;
    }
}

// Expects a failed result, since 0 would fall into the default. The errno value counts only for
// EAI_SYSTEM, so callers must pass it before anything else can change it.
int32_t KXWinsock::FromAddrInfo(int result, int error) noexcept {
    switch (result) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_FAIL:
            return WSANO_RECOVERY;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
        case EAI_MEMORY:
            return WSAENOBUFS;
        case EAI_FAMILY:
            return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE:
            return WSAESOCKTNOSUPPORT;
        case EAI_SERVICE:
            return WSATYPE_NOT_FOUND;
        case EAI_BADFLAGS:
            return WSAEINVAL;
        case EAI_OVERFLOW:
            return WSAEFAULT;
        case EAI_SYSTEM:
            return FromErrno(error);
        default:
            return WSANO_RECOVERY;
    }
}

int32_t KXResolveIPv4(const char* host, in_addr& address) {
    std::string name = host ? host : "";
    if (name.empty()) {
        // The last byte stays 0 because gethostname need not terminate a name it cuts short.
        char own[256] = {};
        if (gethostname(own, sizeof own - 1) != 0) {
            return KXWinsock::FromErrno(errno);
        }
        name = own;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or getaddrinfo would list each address once per type. The family above is
    // what makes the cast to sockaddr_in valid.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found); result != 0) {
        return KXWinsock::FromAddrInfo(result, errno);
    }
    // Copied out before the list that holds it is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

// -------------------------------------------------------------------------------------------------
// Socket

using namespace KXWinsock;

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so setting the system time does not disturb a time-out. The cap
// keeps the cast to 32 bits from overflowing.
int32_t ElapsedMs(Clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<int32_t>(std::min<int64_t>(ms, KXSocket::kInfinite));
}

// What remains of a time-out, 0 when it has run out.
int32_t Remaining(int32_t timeout, Clock::time_point start) {
    return std::max(timeout - ElapsedMs(start), 0);
}

// Copies the bytes because they need not be aligned for a uint32_t. The word is taken in this
// machine's byte order, which the sender must share.
uint32_t ReadWord(const unsigned char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

// Shared by all sockets; 0 means that the system has not been asked yet.
std::atomic<uint32_t> KXSocket::receiveChunkSize_{0};
std::atomic<uint32_t> KXSocket::maxFrameSize_{KXSocket::kDefaultMaxFrameSize};

KXSocket::KXSocket(uint16_t port, int32_t defaultTimeout) : port_(port), defaultTimeout_(defaultTimeout) {}

// Close fails early if the shutdown fails, and a listening socket is never connected; CleanUp
// releases the handle in both cases.
KXSocket::~KXSocket() {
    if (connected_) {
        Close();
    }
    CleanUp();
}

// The header counts towards the size, so a smaller limit would refuse even a frame without
// payload.
void KXSocket::SetMaxFrameSize(uint32_t size) noexcept {
    maxFrameSize_.store(std::max(size, KXSocketBuffer::kHeaderSize), std::memory_order_relaxed);
}

uint32_t KXSocket::GetMaxFrameSize() noexcept {
    return maxFrameSize_.load(std::memory_order_relaxed);
}

// An existing handle is kept, so Listen or Connect can be called again after a failure without
// leaking the first one.
int32_t KXSocket::Init() {
    if (handle_ != kInvalidSocket) {
        return 0;
    }
    // Not inherited by the processes the server starts.
    handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return handle_ == kInvalidSocket ? FromErrno(errno) : 0;
}

void KXSocket::CleanUp() {
    if (handle_ != kInvalidSocket) {
        CloseSocketNow(handle_);
        handle_ = kInvalidSocket;
    }
    connected_ = false;
}

int32_t KXSocket::CloseSocketNow(int handle) {
    // Lingering off: close returns at once and the system sends what is left in the background.
    const linger noLinger{0, 0};
    int32_t result = 0;
    if (setsockopt(handle, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger) != 0) {
        result = FromErrno(errno);
    }
    // The handle is closed even if the option could not be set; the first error is the one
    // reported.
    if (close(handle) != 0 && result == 0) {
        result = FromErrno(errno);
    }
    return result;
}

// Asks for the receive buffer's size once per process. Should two sockets get here together, the
// exchange lets the first value stand. A failed query gives the minimum of 128.
void KXSocket::SetReceiveChunkSize() const {
    if (receiveChunkSize_.load(std::memory_order_relaxed) != 0) {
        return;
    }
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) {
        size = 0;
    }
    uint32_t unset = 0;
    receiveChunkSize_.compare_exchange_strong(unset, std::max<uint32_t>(size > 0 ? size : 0, 128));
}

// Takes ownership of the handle, after letting go of the one held before.
void KXSocket::SetData(int handle, uint16_t port, bool connected, const sockaddr_in& address,
                       int32_t defaultTimeout) {
    if (connected_) {
        Close();
    }
    CleanUp();
    handle_ = handle;
    port_ = port;
    connected_ = connected;
    remoteAddr_ = address;
    defaultTimeout_ = defaultTimeout;
    // The new handle has no time-outs set. With the old values remembered, SetTimeout would take
    // them as already in force and skip the system call.
    lastSendTimeout_ = lastRecvTimeout_ = kTimeoutNotSet;
    // A half-received frame belongs to the old connection and must not be joined to bytes from the
    // new one.
    lastRecvBeginning_ = KXBlob();
    SetReceiveChunkSize();
}

int32_t KXSocket::Listen() {
    if (connected_) {
        return WSAEISCONN;
    }
    if (const int32_t result = Init()) {
        return result;
    }
    // A server that restarts finds its port at once, not after the old connections' wait.
    const int on = 1;
    setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port_);
    if (bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(handle_, 5) != 0) {
        return FromErrno(errno);
    }
    // Port 0 lets the system choose, so the real number is read back into port_; accepted
    // connections get it as well.
    if (port_ == 0) {
        socklen_t length = sizeof local;
        if (getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            port_ = ntohs(local.sin_port);
        }
    }
    return 0;
}

// The wait is done by ReadyToRead, whose WSAEWOULDBLOCK reports that nobody came in time. With
// kInfinite accept4 itself blocks. A connection that the argument already holds is closed by
// SetData.
int32_t KXSocket::Accept(KXSocket& connection, int32_t timeout) {
    if (connected_) {
        return WSAEISCONN;
    }
    if (timeout != kInfinite) {
        if (const int32_t result = ReadyToRead(timeout)) {
            return result;
        }
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int handle;
    do {
        handle = accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (handle == kInvalidSocket && errno == EINTR);
    if (handle == kInvalidSocket) {
        // An infinite wait skips ReadyToRead and its check of the handle, so a socket without one
        // is recognised here.
        return handle_ == kInvalidSocket ? WSAENOTSOCK : FromErrno(errno);
    }
    remoteAddr_ = peer;
    connection.SetData(handle, port_, true, peer, defaultTimeout_);
    return 0;
}

// A leading letter means a host name, and a null or empty host means this machine. Everything else
// must be dotted text, so a host name that starts with a digit is not looked up.
int32_t KXSocket::BuildRemoteAddr(sockaddr_in& address, const char* host, uint16_t port) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const char first = host ? host[0] : '\0';
    if (first == '\0' || (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
        return KXResolveIPv4(host, address.sin_addr);
    }
    // inet_addr cannot tell 255.255.255.255 from a text it rejects; neither can be connected to.
    const in_addr_t value = inet_addr(host);
    if (value == INADDR_NONE) {
        return WSAHOST_NOT_FOUND;
    }
    address.sin_addr.s_addr = value;
    return 0;
}

int32_t KXSocket::Connect(const KXString& host, uint16_t port, uint16_t attempts) {
    // The temporary UTF-8 string lives until the call returns, which keeps the pointer valid
    // throughout.
    return Connect(host.AsUTF8().c_str(), port, attempts);
}

// Retries after any connect error and returns the last one; errors from Init or the look-up return
// at once.
int32_t KXSocket::Connect(const char* host, uint16_t port, uint16_t attempts) {
    if (connected_) {
        return WSAEISCONN;
    }
    if (const int32_t result = Init()) {
        return result;
    }
    if (const int32_t result = BuildRemoteAddr(remoteAddr_, host, port)) {
        return result;
    }
    // 0 attempts stands for 65536, whose pauses alone add up to about four and a half hours (65535
    // times 250 ms).
    const uint32_t tries = attempts == 0 ? 65536 : attempts;
    int32_t result = 0;
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        int done = connect(handle_, reinterpret_cast<const sockaddr*>(&remoteAddr_), sizeof remoteAddr_);
        if (done != 0 && errno == EINTR) {
            // The connection goes on without us: wait for its outcome.
            pollfd waiting{handle_, POLLOUT, 0};
            while (poll(&waiting, 1, -1) < 0 && errno == EINTR) {
            }
            // Writable only says that the attempt is over; SO_ERROR tells how it ended. It goes
            // into errno so that the common path below can translate it.
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length);
            done = error == 0 ? 0 : -1;
            errno = error;
        }
        if (done == 0) {
            SetReceiveChunkSize();
            connected_ = true;
            lastRecvBeginning_ = KXBlob();
            return 0;
        }
        result = FromErrno(errno);
    }
    return result;
}

int32_t KXSocket::Close() {
    if (!connected_) {
        return WSAENOTCONN;
    }
    if (shutdown(handle_, SHUT_RDWR) != 0) {
        // Not connected means that the peer has already gone, and the handle still has to be
        // closed. After any other error the socket stays open and connected.
        if (const int32_t result = FromErrno(errno); result != WSAENOTCONN) {
            return result;
        }
    }
    // The handle is gone after close, whatever it answers.
    const int32_t result = close(handle_) == 0 ? 0 : FromErrno(errno);
    handle_ = kInvalidSocket;
    connected_ = false;
    lastSendTimeout_ = lastRecvTimeout_ = kTimeoutNotSet;
    lastRecvBeginning_ = KXBlob();
    return result;
}

// Remembers the last value set, which saves a system call when the time-out repeats. 2500 ms
// becomes 2 s and 500000 us. The system takes 0 as no limit, so 0 and negative values wait without
// end.
int32_t KXSocket::SetTimeout(int option, int32_t timeout, int32_t& last) {
    if (timeout == last) {
        return 0;
    }
    const int32_t ms = std::max(timeout, 0);
    const timeval value{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(handle_, SOL_SOCKET, option, &value, sizeof value) != 0) {
        return FromErrno(errno);
    }
    // Only after success, or the next call would skip an option that was never set.
    last = timeout;
    return 0;
}

// On entry length is the number of bytes offered, on success the number taken, which may be
// smaller.
int32_t KXSocket::Send(const void* bytes, uint32_t& length, int32_t timeout) {
    if (!connected_) {
        return WSAENOTCONN;
    }
    if (const int32_t result = SetTimeout(SO_SNDTIMEO, timeout, lastSendTimeout_)) {
        return result;
    }
    ssize_t sent;
    do {
        // A peer that has gone must give an error here, not end the process with SIGPIPE.
        sent = send(handle_, bytes, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // The socket blocks, so EAGAIN can only mean that SO_SNDTIMEO ran out.
        return errno == EAGAIN ? WSAETIMEDOUT : FromErrno(errno);
    }
    length = static_cast<uint32_t>(sent);
    return 0;
}

// On success length becomes the number of bytes that came, possibly fewer than asked for; on
// failure it is unchanged.
int32_t KXSocket::Receive(void* bytes, uint32_t& length, int32_t timeout) {
    if (!connected_) {
        return WSAENOTCONN;
    }
    // recv would answer 0 here, which below stands for a closed connection.
    if (length == 0) {
        return 0;
    }
    if (const int32_t result = SetTimeout(SO_RCVTIMEO, timeout, lastRecvTimeout_)) {
        return result;
    }
    ssize_t received;
    do {
        received = recv(handle_, bytes, length, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return errno == EAGAIN ? WSAETIMEDOUT : FromErrno(errno);
    }
    // The peer has ended its side. connected_ stays true, so the handle still needs Close.
    if (received == 0) {
        return WSAENOTCONN;
    }
    length = static_cast<uint32_t>(received);
    return 0;
}

int32_t KXSocket::ReadyToRead(int32_t timeout) {
    if (handle_ == kInvalidSocket) {
        return WSAENOTSOCK;
    }
    if (timeout < 0) {
        return WSAEINVAL;
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        pollfd waiting{handle_, POLLIN, 0};
        // Computed anew in each round, so that signals cannot stretch the wait.
        const int ready = poll(&waiting, 1, Remaining(timeout, start));
        if (ready > 0) {
            // A hang-up or error also counts as ready; the read that follows then reports it.
            return waiting.revents & POLLNVAL ? WSAENOTSOCK : 0;
        }
        if (ready == 0) {
            return WSAEWOULDBLOCK;
        }
        if (errno != EINTR) {
            return FromErrno(errno);
        }
    }
}

// The time-out covers the whole frame: each piece gets only what the earlier ones left over.
int32_t KXSocket::Send(const KXSocketBuffer& buffer, int32_t timeout) {
    const Clock::time_point start = Clock::now();
    const unsigned char* frame = buffer.Block();
    const uint32_t total = buffer.SizeUsed();
    uint32_t sent = 0;
    while (sent < total) {
        const int32_t remaining = Remaining(timeout, start);
        // A remaining time of 0 must not reach the raw Send, where it would mean no limit.
        if (remaining == 0) {
            return WSAETIMEDOUT;
        }
        uint32_t length = total - sent;
        if (const int32_t result = Send(frame + sent, length, remaining)) {
            return result;
        }
        sent += length;
    }
    return 0;
}

// Stores the header and the payload so far as one block, the layout from which the next Receive
// picks up. It is a copy because the caller's buffer is cleared then, or may be another one.
void KXSocket::KeepBeginning(const unsigned char* header, const unsigned char* payload,
                             uint32_t payloadLength) {
    KXBlob kept(KXSocketBuffer::kHeaderSize + payloadLength, nullptr);
    std::memcpy(kept.GetDataP(), header, KXSocketBuffer::kHeaderSize);
    if (payloadLength > 0) {
        std::memcpy(kept.GetDataP() + KXSocketBuffer::kHeaderSize, payload, payloadLength);
    }
    lastRecvBeginning_ = kept;
}

// Reads one whole frame: header, size checks, then payload. After a time-out or a lost read,
// calling again resumes where this call stopped.
int32_t KXSocket::Receive(KXSocketBuffer& buffer, int32_t timeout) {
    constexpr uint32_t kHeader = KXSocketBuffer::kHeaderSize;
    buffer.Clear();
    if (!connected_) {
        return WSAENOTCONN;
    }
    // Without a limit a socket option of 0 would wait for ever.
    timeout = std::max(timeout, 1);
    if (timeout != kInfinite && ReadyToRead(timeout) != 0) {
        return WSAETIMEDOUT;
    }

    // The header, first from what an interrupted receive kept.
    unsigned char header[kHeader];
    const uint32_t kept = lastRecvBeginning_.GetLength();
    // More than a header is kept if the payload had begun; that part is copied once the block is
    // ready.
    uint32_t have = std::min(kept, kHeader);
    std::memcpy(header, lastRecvBeginning_.GetDataP(), have);
    while (have < kHeader) {
        uint32_t length = kHeader - have;
        if (const int32_t result = Receive(header + have, length, timeout)) {
            // header also contains the bytes kept earlier, so nothing is lost over several
            // interruptions.
            lastRecvBeginning_ = KXBlob(have, header);
            return result;
        }
        have += length;
    }

    // The peer's sizes decide nothing before they are checked.
    const uint32_t allocated = ReadWord(header);
    const uint32_t used = ReadWord(header + 4);
    // used - got below relies on the first test; the other two make sure that a block of the size
    // chosen next can hold the frame.
    if (used < kHeader || allocated < used || used > GetMaxFrameSize()) {
        lastRecvBeginning_ = KXBlob();
        return WSAEMSGSIZE;
    }
    if (buffer.SizeAllocated() < used) {
        buffer.ReplaceBlock(std::min(allocated, GetMaxFrameSize()));
    }
    // Fetched only now, since ReplaceBlock may have changed the block.
    unsigned char* frame = buffer.Block();
    // The payload gets the full time-out from here; each header read had it too.
    const Clock::time_point start = Clock::now();

    uint32_t got = kHeader;
    if (kept > kHeader) {
        // With 60 bytes kept, header included, and a used size of 100, got becomes 60 and the loop
        // asks for the other 40. The minimum keeps the copy inside the frame.
        const uint32_t n = std::min(kept, used) - kHeader;
        std::memcpy(frame + kHeader, lastRecvBeginning_.GetDataP() + kHeader, n);
        got += n;
    }
    const uint32_t chunk = std::max<uint32_t>(receiveChunkSize_.load(std::memory_order_relaxed), 128);
    while (got < used) {
        const int32_t remaining = Remaining(timeout, start);
        // This value stands if no time remains and Receive is not called.
        int32_t result = WSAETIMEDOUT;
        if (remaining > 0) {
            uint32_t length = std::min(chunk, used - got);
            result = Receive(frame + got, length, remaining);
            if (result == 0) {
                got += length;
                continue;
            }
        }
        KeepBeginning(header, frame + kHeader, got - kHeader);
        return result;
    }
    // Set only when the frame is complete; reading then starts right behind the header.
    buffer.SetSizeUsed(used);
    buffer.position_ = kHeader;
    buffer.readFailed_ = false;
    // Otherwise the next call would take this frame's beginning for its own.
    lastRecvBeginning_ = KXBlob();
    return 0;
}

int32_t KXSocket::GetPeerAddr(KXString& address) const {
    if (!connected_) {
        return WSAENOTCONN;
    }
    // The address is in network order, so its bytes in memory already follow the dotted order on
    // any machine.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&remoteAddr_.sin_addr.s_addr);
    address.Format(u"%03d.%03d.%03d.%03d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return 0;
}

// Asks the resolver, so it can block, and no time-out applies.
int32_t KXSocket::GetPeerName(KXString& name) const {
    if (!connected_) {
        return WSAENOTCONN;
    }
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name an error; otherwise the numeric text would be
    // returned as if it were the name.
    const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&remoteAddr_), sizeof remoteAddr_, host,
                                   sizeof host, nullptr, 0, NI_NAMEREQD);
    if (result != 0) {
        return FromAddrInfo(result, errno);
    }
    name.SetFromUTF8(host);
    return 0;
}
