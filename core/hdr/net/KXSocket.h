// One blocking IPv4 TCP socket: listening, accepting, connecting with retries, and sending and
// receiving with time-outs in milliseconds, byte by byte or as whole KXSocketBuffer frames. A frame
// whose reception stops early keeps its bytes, and the next Receive of a frame resumes it.
//
// Every operation returns 0 or a Winsock error code: the system's callers test these codes, so the
// socket layer's errors are translated by the table of KXWinsock::FromErrno below.
//
// A socket object is used by one thread at a time.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "KXBlob.h"
#include "KXSocketBuffer.h"
#include "KXString.h"

namespace KXWinsock {

// The codes that callers meet, by their Winsock names.
inline constexpr int32_t WSAEINTR = 10004;
inline constexpr int32_t WSAEBADF = 10009;
inline constexpr int32_t WSAEACCES = 10013;
inline constexpr int32_t WSAEFAULT = 10014;
inline constexpr int32_t WSAEINVAL = 10022;
inline constexpr int32_t WSAEMFILE = 10024;
inline constexpr int32_t WSAEWOULDBLOCK = 10035;
inline constexpr int32_t WSAEINPROGRESS = 10036;
inline constexpr int32_t WSAEALREADY = 10037;
inline constexpr int32_t WSAENOTSOCK = 10038;
inline constexpr int32_t WSAEDESTADDRREQ = 10039;
inline constexpr int32_t WSAEMSGSIZE = 10040;
inline constexpr int32_t WSAEPROTOTYPE = 10041;
inline constexpr int32_t WSAENOPROTOOPT = 10042;
inline constexpr int32_t WSAEPROTONOSUPPORT = 10043;
inline constexpr int32_t WSAESOCKTNOSUPPORT = 10044;
inline constexpr int32_t WSAEOPNOTSUPP = 10045;
inline constexpr int32_t WSAEPFNOSUPPORT = 10046;
inline constexpr int32_t WSAEAFNOSUPPORT = 10047;
inline constexpr int32_t WSAEADDRINUSE = 10048;
inline constexpr int32_t WSAEADDRNOTAVAIL = 10049;
inline constexpr int32_t WSAENETDOWN = 10050;
inline constexpr int32_t WSAENETUNREACH = 10051;
inline constexpr int32_t WSAENETRESET = 10052;
inline constexpr int32_t WSAECONNABORTED = 10053;
inline constexpr int32_t WSAECONNRESET = 10054;
inline constexpr int32_t WSAENOBUFS = 10055;
inline constexpr int32_t WSAEISCONN = 10056;
inline constexpr int32_t WSAENOTCONN = 10057;
inline constexpr int32_t WSAESHUTDOWN = 10058;
inline constexpr int32_t WSAETOOMANYREFS = 10059;
inline constexpr int32_t WSAETIMEDOUT = 10060;
inline constexpr int32_t WSAECONNREFUSED = 10061;
inline constexpr int32_t WSAELOOP = 10062;
inline constexpr int32_t WSAENAMETOOLONG = 10063;
inline constexpr int32_t WSAEHOSTDOWN = 10064;
inline constexpr int32_t WSAEHOSTUNREACH = 10065;
inline constexpr int32_t WSASYSCALLFAILURE = 10107;
inline constexpr int32_t WSATYPE_NOT_FOUND = 10109;
inline constexpr int32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr int32_t WSATRY_AGAIN = 11002;
inline constexpr int32_t WSANO_RECOVERY = 11003;
inline constexpr int32_t WSANO_DATA = 11004;

// errno to Winsock, the one table of the core library:
//
//   EINTR 10004          EBADF 10009            EACCES, EPERM 10013     EFAULT 10014
//   EINVAL 10022         EMFILE, ENFILE 10024   EAGAIN 10035            EINPROGRESS 10036
//   EALREADY 10037       ENOTSOCK 10038         EDESTADDRREQ 10039      EMSGSIZE 10040
//   EPROTOTYPE 10041     ENOPROTOOPT 10042      EPROTONOSUPPORT 10043   ESOCKTNOSUPPORT 10044
//   EOPNOTSUPP 10045     EPFNOSUPPORT 10046     EAFNOSUPPORT 10047      EADDRINUSE 10048
//   EADDRNOTAVAIL 10049  ENETDOWN 10050         ENETUNREACH 10051       ENETRESET 10052
//   ECONNABORTED 10053   ECONNRESET, EPIPE 10054  ENOBUFS, ENOMEM 10055  EISCONN 10056
//   ENOTCONN 10057       ESHUTDOWN 10058        ETOOMANYREFS 10059      ETIMEDOUT 10060
//   ECONNREFUSED 10061   ELOOP 10062            ENAMETOOLONG 10063      EHOSTDOWN 10064
//   EHOSTUNREACH 10065   anything else, 0 included, 10107
//
// A send or receive whose SO_SNDTIMEO or SO_RCVTIMEO runs out gives EAGAIN on Linux; the socket
// reports it as 10060, as Winsock does.
int32_t FromErrno(int error) noexcept;

// getaddrinfo and getnameinfo results: EAI_NONAME 11001, EAI_AGAIN 11002, EAI_FAIL 11003,
// EAI_NODATA and EAI_ADDRFAMILY 11004, EAI_MEMORY 10055, EAI_FAMILY 10047, EAI_SOCKTYPE 10044,
// EAI_SERVICE 10109, EAI_BADFLAGS 10022, EAI_OVERFLOW 10014, EAI_SYSTEM the errno given; anything
// else 11003.
int32_t FromAddrInfo(int result, int error) noexcept;

}  // namespace KXWinsock

class KXSocket {
public:
    // The time-out that means no limit.
    static constexpr int32_t kInfinite = 0x7FFFFFFF;
    // The default of the largest frame Receive takes from a peer, header included.
    static constexpr uint32_t kDefaultMaxFrameSize = 64 * 1024 * 1024;

    // The port is the local port for Listen; the default time-out is handed on to accepted sockets.
    explicit KXSocket(uint16_t port = 0, int32_t defaultTimeout = kInfinite);
    KXSocket(const KXSocket&) = delete;
    KXSocket& operator=(const KXSocket&) = delete;
    // Closes the connection when there is one, then drops any handle still held.
    ~KXSocket();

    // Binds to every local address at the port and listens with a backlog of 5. With port 0 the
    // system chooses the port, which GetPort then tells. 10056 when connected.
    int32_t Listen();
    // Hands the next connection to `connection` (which gives up any handle it held). Unless the
    // time-out is kInfinite, waits for one with ReadyToRead first and returns its result when not 0.
    // 10056 when this socket is connected.
    int32_t Accept(KXSocket& connection, int32_t timeout);
    // Up to `attempts` tries (0 means 65536), 250 ms apart; the last attempt's error when all fail.
    // A host that is empty or begins with a letter is looked up by name (an empty one names this
    // machine); any other is read as a dotted address, and one that does not read gives 11001.
    int32_t Connect(const char* host, uint16_t port, uint16_t attempts);
    // The host in UTF-8.
    int32_t Connect(const KXString& host, uint16_t port, uint16_t attempts);
    // Shuts down both directions and closes. 10057 when not connected.
    int32_t Close();

    // One send or receive of at most `length` bytes; `length` becomes the count moved. A time-out
    // that differs from the last one is set on the socket first; 0 or less means no limit, as for
    // Winsock's options. A receive that finds the connection closed by the peer gives 10057, one
    // whose time runs out 10060. 10057 when not connected.
    int32_t Send(const void* bytes, uint32_t& length, int32_t timeout);
    int32_t Receive(void* bytes, uint32_t& length, int32_t timeout);

    // The whole frame within the time-out, measured from the start; 10060 when the time runs out,
    // also for a time-out of 0 or less.
    int32_t Send(const KXSocketBuffer& buffer, int32_t timeout);
    // One whole frame into the buffer, positioned at its first payload byte. The header's bytes are
    // each awaited for the whole time-out, the payload within the time-out from the header on; time-
    // outs below 1 ms count as 1 ms. When the time runs out (10060), the peer closes (10057) or
    // another error stops the frame, the bytes received so far are kept and the next Receive resumes
    // the frame from them; the buffer is left empty. A header whose used length is below 8 or above
    // its allocated size, or above GetMaxFrameSize, gives 10040 and is dropped: the bytes that follow
    // no longer start a frame, so the connection is best closed.
    int32_t Receive(KXSocketBuffer& buffer, int32_t timeout);

    // 0 when data or a connection waits, 10035 when the time-out (0 or more) runs out first.
    int32_t ReadyToRead(int32_t timeout);

    // The peer's address as "%03d.%03d.%03d.%03d". 10057 when not connected.
    int32_t GetPeerAddr(KXString& address) const;
    // The peer's host name by reverse look-up. 10057 when not connected.
    int32_t GetPeerName(KXString& name) const;

    bool IsConnected() const noexcept { return connected_; }
    uint16_t GetPort() const noexcept { return port_; }
    // The bytes of a frame whose reception stopped early; empty after a complete frame.
    const KXBlob& GetLastRecvBeginning() const noexcept { return lastRecvBeginning_; }

    // The largest frame Receive accepts from a peer, header included, for every socket of the
    // process: a peer's header never makes Receive allocate more.
    static void SetMaxFrameSize(uint32_t size) noexcept;
    static uint32_t GetMaxFrameSize() noexcept;

protected:
    static constexpr int kInvalidSocket = -1;

    // Creates the socket when there is none.
    int32_t Init();
    // Closes any handle without waiting for unsent data.
    void CleanUp();
    static int32_t CloseSocketNow(int handle);
    void SetData(int handle, uint16_t port, bool connected, const sockaddr_in& address,
                 int32_t defaultTimeout);
    static int32_t BuildRemoteAddr(sockaddr_in& address, const char* host, uint16_t port);

private:
    // Sets the send or receive time-out option when it differs from the one set before.
    int32_t SetTimeout(int option, int32_t timeout, int32_t& last);
    // Stores bytes of an unfinished frame for the next Receive.
    void KeepBeginning(const unsigned char* header, const unsigned char* payload, uint32_t payloadLength);
    // The first connected socket gives the size of the payload pieces that Receive asks for.
    void SetReceiveChunkSize() const;

    static constexpr int32_t kTimeoutNotSet = static_cast<int32_t>(0x80000001);

    int handle_ = kInvalidSocket;
    uint16_t port_;
    bool connected_ = false;
    sockaddr_in remoteAddr_{};
    int32_t defaultTimeout_;
    int32_t lastSendTimeout_ = kTimeoutNotSet;
    int32_t lastRecvTimeout_ = kTimeoutNotSet;
    KXBlob lastRecvBeginning_;

    static std::atomic<uint32_t> receiveChunkSize_;
    static std::atomic<uint32_t> maxFrameSize_;
};
