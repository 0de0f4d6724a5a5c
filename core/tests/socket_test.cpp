// TCP sockets on loopback: frames exchanged between a listener's connection and a client, resumed
// receives, refused and retried connections, malformed frames, and random bytes from a peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KXDateEx.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDuration.h"
#include "KXSocket.h"
#include "KXStringPrint.h"

namespace {

using namespace KXWinsock;
using Bytes = std::vector<unsigned char>;

// An upper bound for calls that should succeed, which return as soon as they are done. Tests that
// expect a time-out pass 50 or 150 instead, because they wait for the full span.
constexpr int32_t kWait = 5000;

class OpenBuffer : public KXSocketBuffer {
public:
    using KXSocketBuffer::KXSocketBuffer;
    uint32_t Allocated() const { return SizeAllocated(); }
};

// A client connected to a listener's accepted socket.
struct Connection {
    KXSocket listener;
    KXSocket client;
    KXSocket server;

    // The order matters: GetPort() has a port to give only after Listen(), and the client connects
    // before Accept. One thread can do both, because the system completes the connection from the
    // listener's queue. The checks are EXPECT, since ASSERT returns from the function and can't be
    // used in a constructor.
    Connection() {
        EXPECT_EQ(listener.Listen(), 0);
        EXPECT_EQ(client.Connect("127.0.0.1", listener.GetPort(), 1), 0);
        EXPECT_EQ(listener.Accept(server, kWait), 0);
    }
};

// Sends raw bytes, all of them.
void SendBytes(KXSocket& socket, const Bytes& bytes) {
    // Send may take fewer bytes than offered and writes the number taken back into length, so the
    // loop goes on from there. Empty input sends nothing. ASSERT_EQ leaves only this function; the
    // calling test runs on.
    uint32_t sent = 0;
    while (sent < bytes.size()) {
        uint32_t length = bytes.size() - sent;
        ASSERT_EQ(socket.Send(bytes.data() + sent, length, kWait), 0);
        sent += length;
    }
}

// Builds the 8-byte header and the payload just as given, without checking that they agree, so
// that tests can send headers that lie. Frame(40, 40, five bytes) claims 40 bytes and is 13 long.
// In a true frame, used counts the header too.
Bytes Frame(uint32_t allocated, uint32_t used, const Bytes& payload = {}) {
    Bytes frame(8 + payload.size());
    std::memcpy(frame.data(), &allocated, 4);
    std::memcpy(frame.data() + 4, &used, 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        frame[8 + i] = payload[i];
    }
    return frame;
}

Bytes ToBytes(const KXBlob& blob) {
    return Bytes(blob.GetDataP(), blob.GetDataP() + blob.GetLength());
}

// The process-wide frame limit for one test.
class MaxFrameSize {
public:
    // The old limit is read in the initializer, before the body sets the new one. The destructor
    // puts it back also when an ASSERT leaves the test early; otherwise later tests would run with
    // this limit.
    explicit MaxFrameSize(uint32_t size) : old_(KXSocket::GetMaxFrameSize()) {
        KXSocket::SetMaxFrameSize(size);
    }
    ~MaxFrameSize() { KXSocket::SetMaxFrameSize(old_); }

private:
    uint32_t old_;
};

// A socket bound to a loopback port without listening: connections to it are refused.
class BoundPort {
public:
    // The port is left 0, so the system picks a free one, and getsockname then tells which.
    // Keeping the socket bound holds the port, so no other program can start listening on it
    // during the test.
    BoundPort() : handle_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(handle_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~BoundPort() { close(handle_); }
    uint16_t Port() const { return port_; }
    // Turns the refused port into one that accepts. Nothing calls accept on it, but connections
    // complete from the queue of up to five.
    void Listen() { EXPECT_EQ(listen(handle_, 5), 0); }

private:
    int handle_;
    uint16_t port_ = 0;
};

// A type that streams itself. The payload carries no field names or tags, so Read has to take the
// fields in the order in which Write puts them.
struct Point : KXSocketBuffer::Streamable {
    int32_t x = 0;
    int32_t y = 0;
    KXString label;
    void Write(KXSocketBuffer& buffer) const override { buffer << x << y << label; }
    void Read(KXSocketBuffer& buffer) override { buffer >> x >> y >> label; }
};

TEST(KXSocket, FramesOfEveryKindTravelBothWays) {
    Connection c;
    const unsigned char bytes[] = {0, 0xFF, 0x80};
    // The array has five units and only the first four are sent; the last is a terminator.
    const char16_t units[] = {u'a', 0, 0xD83D, 0xDE00, 0};  // a 0 unit and a surrogate pair
    Point point;
    point.x = -7;
    point.y = 1 << 30;
    point.label = KXString(u"p\u00e9");
    // This date and the stamp below lie before 1970, so their signs have to survive the trip.
    const KXDateEx date(1969, 12, 31);
    const KXTimeEx time(23, 59, 58, 999);
    const KXDateTime stamp(-86400);
    const KXDateTimeEx both(int64_t{0x000FA622} << 32 | 0x02932E01);
    const KXDurationEx duration(-3, KXDurationEx::Week);

    // Starts with room for 4 bytes, so writing the values below makes the block grow.
    OpenBuffer out(4);
    out << 'c' << static_cast<unsigned char>(0xFE) << true << false << int16_t{-300} << uint16_t{65000}
        << int32_t{-123456789} << uint32_t{4000000000u} << int64_t{-1} << uint64_t{0x8000000000000001} << 1.5f
        << -2.25e300 << KXDouble(3.125) << KXString() << KXString().Assign(units, 4) << KXBlob()
        << KXBlob(3, bytes) << point << date << time << stamp << both << duration;
    ASSERT_EQ(c.client.Send(out, kWait), 0);

    OpenBuffer in;
    ASSERT_EQ(c.server.Receive(in, kWait), 0);
    EXPECT_EQ(in.GetLength(), out.GetLength());
    // Nothing is kept on the socket once a frame has come through whole.
    EXPECT_TRUE(c.server.GetLastRecvBeginning().GetLength() == 0);
    char ch;
    unsigned char uch;
    bool yes, no;
    int16_t s;
    uint16_t us;
    int32_t i;
    uint32_t ui;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    KXDouble kd;
    // empty and noBytes start with contents, so an empty value that left its target alone would be
    // noticed.
    KXString empty(u"x"), text;
    KXBlob noBytes(3, bytes), blob;
    Point back;
    KXDateEx dateBack;
    KXTimeEx timeBack;
    KXDateTime stampBack;
    KXDateTimeEx bothBack;
    KXDurationEx durationBack;
    in >> ch >> uch >> yes >> no >> s >> us >> i >> ui >> i64 >> u64 >> f >> d >> kd >> empty >> text >>
        noBytes >> blob >> back >> dateBack >> timeBack >> stampBack >> bothBack >> durationBack;
    EXPECT_EQ(ch, 'c');
    EXPECT_EQ(uch, 0xFE);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    EXPECT_EQ(s, -300);
    EXPECT_EQ(us, 65000);
    EXPECT_EQ(i, -123456789);
    EXPECT_EQ(ui, 4000000000u);
    EXPECT_EQ(i64, -1);
    EXPECT_EQ(u64, 0x8000000000000001u);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25e300);
    EXPECT_EQ(kd.GetValue(), 3.125);
    EXPECT_EQ(empty.Length(), 0u);
    // Fatal on purpose: the next line reads four units from the text whatever its length is.
    ASSERT_EQ(text.Length(), 4u);
    // The length is given explicitly, because the text holds a 0 unit and would otherwise end
    // after "a".
    EXPECT_EQ(std::u16string(text.c_str(), 4), std::u16string(units, 4));
    EXPECT_EQ(noBytes.GetLength(), 0u);
    EXPECT_EQ(ToBytes(blob), Bytes(bytes, bytes + 3));
    EXPECT_EQ(back.x, -7);
    EXPECT_EQ(back.y, 1 << 30);
    EXPECT_EQ(back.label, point.label);
    EXPECT_EQ(dateBack, date);
    EXPECT_EQ(timeBack, time);
    EXPECT_EQ(stampBack, stamp);
    EXPECT_EQ(bothBack, both);
    EXPECT_EQ(durationBack, duration);
    // The reads took exactly what the writes put in, neither short of the end nor past it.
    EXPECT_TRUE(in.EndOfStream());
    EXPECT_FALSE(in.ReadFailed());

    // The answer, into a buffer too small for it, and one frame after the other.
    OpenBuffer answer;
    answer << int32_t{42};
    // Appends the whole payload of in, although in has been read to its end.
    answer.Write(in);
    ASSERT_EQ(c.server.Send(answer, kWait), 0);
    answer.Clear();
    answer << KXString(u"second");
    // Sent before the client has read the first answer. Both frames lie back to back in the
    // stream, so a receive has to stop where its own frame ends.
    ASSERT_EQ(c.server.Send(answer, kWait), 0);
    OpenBuffer small(0);
    ASSERT_EQ(c.client.Receive(small, kWait), 0);
    EXPECT_EQ(small.GetLength(), 4 + out.GetLength());
    small >> i;
    EXPECT_EQ(i, 42);
    // small was read only as far as its first int. Receiving replaces the rest and starts at
    // position 0 again, so the next read gives the new text.
    ASSERT_EQ(c.client.Receive(small, kWait), 0);
    small >> text;
    EXPECT_EQ(text, KXString(u"second"));
}

TEST(KXSocket, FrameOnTheWire) {
    Connection c;
    const unsigned char two[] = {7, 8};
    KXSocketBuffer frame;
    frame << int32_t{-2} << KXString(u"abc") << KXBlob(2, two);
    ASSERT_EQ(c.client.Send(frame, kWait), 0);

    Bytes wire(64);
    uint32_t have = 0;
    // TCP may deliver the 28 bytes in pieces. The raw Receive takes what has arrived, up to
    // length, and writes the number back.
    while (have < 28) {
        uint32_t length = wire.size() - have;
        ASSERT_EQ(c.server.Receive(wire.data() + have, length, kWait), 0);
        have += length;
    }
    wire.resize(have);
    // The header holds the sender's block size, 8 2 0 0 = 0x208 = 520, and the used length with
    // the header included: 8 + 4 + (4 + 6) + (4 + 2) = 28.
    EXPECT_EQ(wire, (Bytes{8, 2, 0,   0, 28,  0, 0,   0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0,
                           0, 0, 'a', 0, 'b', 0, 'c', 0, 2,    0,    0,    0,    7, 8}));
}

TEST(KXSocket, ReceiveResumesAfterATimeOut) {
    Connection c;
    KXSocketBuffer frame;
    // The payload is 4 + (4 + 14) + 8 = 30 bytes and the frame 38. The cut at 13 below therefore
    // falls inside the count of the string, and the last cut is at 37.
    frame << int32_t{0x01020304} << KXString(u"resumed") << 2.5;
    Bytes wire(8 + frame.GetLength());
    // Sends the frame once and captures its bytes, so that the loop cuts a real frame and not one
    // built by hand.
    ASSERT_EQ(c.client.Send(frame, kWait), 0);
    uint32_t length = wire.size();
    ASSERT_EQ(c.server.Receive(wire.data(), length, kWait), 0);
    ASSERT_EQ(length, wire.size());

    // Cut inside the header, after it, inside the payload; 0 bytes: nothing was there to keep.
    for (const uint32_t cut : {0u, 3u, 8u, 13u, static_cast<uint32_t>(wire.size()) - 1}) {
        Connection pair;
        SendBytes(pair.client, Bytes(wire.begin(), wire.begin() + cut));
        OpenBuffer in;
        in << int32_t{99};
        // A short wait, as this has to run out. The 99 put in before is gone afterwards: a receive
        // that fails leaves the buffer empty and not with old or partial contents.
        EXPECT_EQ(pair.server.Receive(in, 150), WSAETIMEDOUT) << cut;
        EXPECT_TRUE(in.IsEmpty()) << cut;
        // The partial frame is kept by the socket and not by the caller's buffer, so the next
        // receive may use another buffer but must use the same socket.
        EXPECT_EQ(ToBytes(pair.server.GetLastRecvBeginning()), Bytes(wire.begin(), wire.begin() + cut))
            << cut;

        // Only the rest is sent. Had the first part been dropped, the header would now be taken
        // from the middle of the frame.
        SendBytes(pair.client, Bytes(wire.begin() + cut, wire.end()));
        ASSERT_EQ(pair.server.Receive(in, kWait), 0) << cut;
        int32_t number;
        KXString text;
        double d;
        in >> number >> text >> d;
        EXPECT_EQ(number, 0x01020304);
        EXPECT_EQ(text, KXString(u"resumed"));
        EXPECT_EQ(d, 2.5);
        EXPECT_EQ(pair.server.GetLastRecvBeginning().GetLength(), 0u);
    }
}

TEST(KXSocket, PeerClosingMidFrame) {
    Connection c;
    // The header promises 40 bytes and 13 arrive, header included.
    const Bytes part = Frame(40, 40, {1, 2, 3, 4, 5});
    SendBytes(c.client, part);
    EXPECT_EQ(c.client.Close(), 0);
    KXSocketBuffer in;
    // A peer that closes in mid-frame gives "not connected" and not a time-out. What did arrive
    // stays available through GetLastRecvBeginning().
    EXPECT_EQ(c.server.Receive(in, kWait), WSAENOTCONN);
    EXPECT_TRUE(in.IsEmpty());
    EXPECT_EQ(ToBytes(c.server.GetLastRecvBeginning()), part);
    EXPECT_EQ(c.server.Receive(in, kWait), WSAENOTCONN);

    // Sending to the peer that has gone fails; it never ends the process.
    int32_t result = 0;
    KXSocketBuffer big(1 << 16);
    big.Write(Bytes(1 << 16).data(), 1 << 16);
    // The first sends may still succeed, as the system only queues the bytes; the failure shows
    // once the peer's side has answered with a reset. Hence the loop, with a bound so that it
    // can't run on for ever. On POSIX systems such a send can also raise SIGPIPE, which ends a
    // process by default.
    for (int i = 0; i < 100 && result == 0; ++i) {
        result = c.server.Send(big, kWait);
    }
    EXPECT_EQ(result, WSAECONNRESET);

    // Closing drops what was kept.
    EXPECT_EQ(c.server.Close(), 0);
    EXPECT_EQ(c.server.GetLastRecvBeginning().GetLength(), 0u);
}

TEST(KXSocket, MalformedHeadersAreRefusedAndDropped) {
    MaxFrameSize limit(4096);
    // One header and the answer expected for it. WSAEMSGSIZE means that the header was refused,
    // and 0 that the frame is delivered.
    struct Case {
        const char* what;
        uint32_t allocated;
        uint32_t used;
        int32_t expected;
    };
    // Each refused header is meant to break one rule. 4 is less than the 8 bytes of the header
    // itself; 5000 and 4097 agree with each other, but 4097 is one more than the limit.
    const Case cases[] = {
        {"used below the header", 100, 4, WSAEMSGSIZE},
        {"used above allocated", 10, 20, WSAEMSGSIZE},
        {"beyond the limit", 5000, 4097, WSAEMSGSIZE},
        {"beyond 4 GB", 0xFFFFFFFF, 0xFFFFFFFF, WSAEMSGSIZE},
        // The sender's block size is not ours to allocate.
        {"huge block, small frame", 0xFFFFFFFF, 12, 0},
        {"at the limit", 4096, 4096, 0},
    };
    for (const Case& c : cases) {
        Connection pair;
        // A refused header is sent alone, and an accepted one with its full payload: 12 gives 4
        // bytes and 4096 gives 4088. Refusing drops just the 8 header bytes, so the good frame
        // that follows starts right after them.
        SendBytes(pair.client, Frame(c.allocated, c.used, Bytes(c.expected == 0 ? c.used - 8 : 0, 0xAB)));
        OpenBuffer good;
        good << int32_t{5};
        ASSERT_EQ(pair.client.Send(good, kWait), 0);

        // Starts with no room for payload, so the size checked below comes from Receive and shows
        // how far it trusted the header.
        OpenBuffer in(0);
        EXPECT_EQ(pair.server.Receive(in, kWait), c.expected) << c.what;
        EXPECT_LE(in.Allocated(), 4096u) << c.what;
        EXPECT_EQ(pair.server.GetLastRecvBeginning().GetLength(), 0u) << c.what;
        // Not stuck on the bad header: the next frame comes through.
        ASSERT_EQ(pair.server.Receive(in, kWait), 0) << c.what;
        int32_t value;
        in >> value;
        EXPECT_EQ(value, 5) << c.what;
    }
}

TEST(KXSocket, ConnectRetriesUntilRefusedOrAccepted) {
    BoundPort closed;
    KXSocket client;
    const auto start = std::chrono::steady_clock::now();
    // The last argument is the number of attempts and not of retries.
    EXPECT_EQ(client.Connect("127.0.0.1", closed.Port(), 3), WSAECONNREFUSED);
    // Two pauses of 250 ms between the three attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(client.IsConnected());

    // The same socket object, and the port starts listening during the attempts.
    std::thread later([&closed] {
        // Longer than one pause of 250 ms, so the first attempt below is normally refused. The 40
        // attempts leave almost ten seconds for the port to open.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        closed.Listen();
    });
    EXPECT_EQ(client.Connect(KXString(u"localhost"), closed.Port(), 40), 0);
    // Joined before closed goes out of scope, as the thread uses it by reference.
    later.join();
    EXPECT_TRUE(client.IsConnected());
    // A connected socket refuses a second connect; it has to be closed first.
    EXPECT_EQ(client.Connect("127.0.0.1", closed.Port(), 1), WSAEISCONN);
}

TEST(KXSocket, StateAndLookUpErrors) {
    KXSocket unconnected;
    KXString text;
    uint32_t length = 1;
    char byte = 0;
    KXSocketBuffer frame;
    EXPECT_EQ(unconnected.Close(), WSAENOTCONN);
    EXPECT_EQ(unconnected.Send(&byte, length, kWait), WSAENOTCONN);
    EXPECT_EQ(unconnected.Receive(&byte, length, kWait), WSAENOTCONN);
    EXPECT_EQ(unconnected.Send(frame, kWait), WSAENOTCONN);
    EXPECT_EQ(unconnected.Receive(frame, kWait), WSAENOTCONN);
    EXPECT_EQ(unconnected.GetPeerAddr(text), WSAENOTCONN);
    EXPECT_EQ(unconnected.GetPeerName(text), WSAENOTCONN);
    // The readiness check answers with another code than the calls above, so callers can't test
    // for WSAENOTCONN alone.
    EXPECT_EQ(unconnected.ReadyToRead(0), WSAENOTSOCK);

    // A name that no resolver can hold (a label longer than 63), and texts that are no address.
    const std::string unresolvable(70, 'q');
    for (const std::string& host : {unresolvable, std::string("1.2.3.x"), std::string("255.255.255.255")}) {
        EXPECT_EQ(unconnected.Connect(host.c_str(), 1, 1), WSAHOST_NOT_FOUND) << host;
    }

    Connection c;
    // A socket has one role at a time: once connected, it can neither listen nor accept.
    EXPECT_EQ(c.server.Listen(), WSAEISCONN);
    KXSocket other;
    EXPECT_EQ(c.server.Accept(other, 0), WSAEISCONN);
    // Nothing waits: 10035 for the readiness check, 10060 for a frame.
    EXPECT_EQ(c.listener.Accept(other, 50), WSAEWOULDBLOCK);
    EXPECT_EQ(c.server.ReadyToRead(50), WSAEWOULDBLOCK);
    EXPECT_EQ(c.server.Receive(frame, 50), WSAETIMEDOUT);
    // A wait of 0 counts as run out at once, whether or not the socket could take the bytes.
    EXPECT_EQ(c.server.Send(frame, 0), WSAETIMEDOUT);

    EXPECT_EQ(c.server.GetPeerAddr(text), 0);
    EXPECT_EQ(text, KXString(u"127.000.000.001"));
    EXPECT_EQ(c.server.GetPeerName(text), 0);
    // The name comes from the machine's own configuration and may carry a domain, so only a part
    // of it is checked.
    EXPECT_NE(text.Find(u"localhost"), KXString::npos) << text.AsUTF8();

    EXPECT_EQ(c.client.Close(), 0);
    EXPECT_EQ(c.client.Close(), WSAENOTCONN);
    EXPECT_FALSE(c.client.IsConnected());
}

// Random bytes, random headers and valid frames with random payloads from a peer: every receive
// ends with a frame or an error, within the frame limit, and every read of a frame stays inside it.
TEST(KXSocket, RandomBytesFromAPeerGiveErrorsOnly) {
    constexpr uint32_t kLimit = 4096;
    MaxFrameSize limit(kLimit);
    // A fixed seed makes a failure repeatable, but only with the same compiler and library: the
    // distribution's results and the order in which the arguments of Frame are evaluated are left
    // open by the language.
    std::mt19937 random(20240613);
    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest value.
    auto below = [&random](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
    auto randomBytes = [&](uint32_t n) {
        Bytes bytes(n);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(below(256));
        }
        return bytes;
    };
    // Sizes on both sides of the 8-byte header and of the limit, and two large ones that would go
    // wrong in signed or overflowing arithmetic.
    const uint32_t sizes[] = {0, 1, 7, 8, 9, 12, 100, kLimit, kLimit + 1, 0x7FFFFFFF, 0xFFFFFFFF};

    KXSocket listener;
    ASSERT_EQ(listener.Listen(), 0);
    int frames = 0;
    int errors = 0;
    for (int round = 0; round < 60; ++round) {
        Bytes stream;
        for (uint32_t piece = below(8) + 1; piece > 0; --piece) {
            Bytes bytes;
            // Three kinds of input: plain noise, a header whose sizes have nothing to do with the
            // bytes after it, and a valid frame of 8 to 407 bytes.
            switch (below(3)) {
                case 0:
                    bytes = randomBytes(below(300));
                    break;
                case 1:
                    bytes = Frame(sizes[below(std::size(sizes))], sizes[below(std::size(sizes))],
                                  randomBytes(below(64)));
                    break;
                default: {
                    const uint32_t used = 8 + below(400);
                    // The claimed block may be up to about 2 MB larger than the frame. That is
                    // still valid, as only the used length is held to the limit.
                    bytes = Frame(used + below(3) * below(1 << 20), used, randomBytes(used - 8));
                }
            }
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        KXSocket client;
        ASSERT_EQ(client.Connect("127.0.0.1", listener.GetPort(), 1), 0);
        // Everything is sent before the server accepts, so it has to fit into the system's
        // buffers. Eight pieces of at most 407 bytes make 3256 bytes; much larger streams could
        // block here.
        SendBytes(client, stream);
        // Closing gives the receive loop its end: after the last whole frame the server gets
        // WSAENOTCONN instead of waiting.
        EXPECT_EQ(client.Close(), 0);

        KXSocket server;
        ASSERT_EQ(listener.Accept(server, kWait), 0);
        OpenBuffer in(below(64));
        // Each turn takes at least a header from the stream or ends the loop, so 3256 bytes allow
        // about 407 turns. The bound is reached only if a receive stops making progress.
        for (int receive = 0; receive < 1000; ++receive) {
            const int32_t result = server.Receive(in, kWait);
            // The block may start at up to 63 + 8 = 71 bytes, hence the 72. Beyond that the limit
            // holds, whatever the header claims.
            EXPECT_LE(in.Allocated(), std::max(kLimit, 72u));
            EXPECT_LE(server.GetLastRecvBeginning().GetLength(), kLimit);
            if (result == WSAENOTCONN) {
                break;
            }
            if (result != 0) {
                EXPECT_EQ(result, WSAEMSGSIZE);
                ++errors;
                // After a refused header the stream goes on in the middle of whatever followed, so
                // the next 8 bytes are tried as a header.
                continue;
            }
            ++frames;
            // Read the payload as whatever comes to mind.
            for (int step = 0; step < 10000 && !in.EndOfStream(); ++step) {
                switch (below(8)) {
                    case 0: {
                        bool b;
                        in >> b;
                        break;
                    }
                    case 1: {
                        int16_t v;
                        in >> v;
                        break;
                    }
                    case 2: {
                        int32_t v;
                        in >> v;
                        break;
                    }
                    case 3: {
                        double v;
                        in >> v;
                        break;
                    }
                    case 4: {
                        KXString v;
                        in >> v;
                        // The count in the payload may claim far more than is there. The text can
                        // hold only units that were really in the frame, at two bytes each.
                        EXPECT_LE(v.Length() * 2, in.GetLength());
                        break;
                    }
                    case 5: {
                        KXBlob v;
                        in >> v;
                        EXPECT_LE(v.GetLength(), in.GetLength());
                        break;
                    }
                    case 6: {
                        unsigned char raw[16];
                        // 0 to 16 bytes, so the array can be filled but not overrun. The frame may
                        // have fewer left.
                        in.Read(raw, below(17));
                        break;
                    }
                    default:
                        // Reaches up to 7 bytes past the end, which MoveToPos has to cut back. The
                        // + 8 also keeps the argument of below from being 0.
                        in.MoveToPos(below(in.GetLength() + 8));
                        break;
                }
            }
        }
    }
    // Both ways of ending were met.
    EXPECT_GT(frames, 0);
    EXPECT_GT(errors, 0);
}

}  // namespace
