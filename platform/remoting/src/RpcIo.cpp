/*
 * Carries bytes and file descriptors over Unix sockets and pipes with blocking calls, and turns
 * failures into IoStatus values that map to an HRESULT. Reads go through one retry loop that
 * treats a zero-byte read as the peer's close. Writes consume an array of buffers until nothing is
 * left, and a descriptor can travel with the first of those bytes. Sockets are made by a shared
 * helper and handed to the caller only once the connect or listen has succeeded. UniqueFd owns
 * descriptors throughout, so an early return closes them.
 */
#include "RpcIo.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstring>

namespace orvrpc {

// Takes the errno value as an argument, so the allocations and strerror below cannot change it. A
// status without state means success, which is why each failure allocates one.
IoStatus IoStatus::FromErrno(std::string_view context, int error) {
    IoStatus s;
    auto state = std::make_shared<State>();
    state->error = error;
    state->text = std::string(context) + ": " + std::strerror(error);
    s.state_ = std::move(state);
    return s;
}

// Sets the closed flag instead of an errno, so that a caller can tell the end of the stream from a
// fault.
IoStatus IoStatus::Closed(std::string_view context) {
    IoStatus s;
    auto state = std::make_shared<State>();
    state->closed = true;
    state->text = std::string(context) + ": the peer closed the connection";
    s.state_ = std::move(state);
    return s;
}

// ToHresult hands back this hr unchanged, unless it is S_OK, in which case the errno mapping
// decides.
IoStatus IoStatus::Failure(std::string_view context, HRESULT hr) {
    IoStatus s;
    auto state = std::make_shared<State>();
    state->hr = hr;
    state->text = std::string(context);
    s.state_ = std::move(state);
    return s;
}

const std::string& IoStatus::Text() const {
    static const std::string ok = "OK";
    return state_ ? state_->text : ok;
}

HRESULT IoStatus::ToHresult() const {
    if (!state_)
        return S_OK;
    // An explicit HRESULT wins over the errno mapping.
    if (state_->hr != S_OK)
        return state_->hr;
    switch (state_->error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
    // Connecting to a socket path that does not exist gives ENOENT, so it counts as an absent
    // server, like a refused connection.
    case ENOENT:
        return RPC_S_SERVER_UNAVAILABLE_HR;
    case EACCES:
    case EPERM:
        return E_ACCESSDENIED;
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return RPC_S_CALL_FAILED_HR;
    }
}

// The new descriptor is stored before the old one is closed. Do not pass the descriptor already
// held: it would be closed and still kept.
void UniqueFd::Reset(int fd) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0)
        close(old);  // retrying after EINTR could close a descriptor another thread just opened
}

namespace {

// Reads once through `once` (read's answer, and errno), again after an interruption.
template <class Once>
IoStatus ReadRetrying(size_t* got, Once once) {
    *got = 0;
    for (;;) {
        const ssize_t n = once();
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return {};
        }
        // A read of size 0 also returns 0 and would be reported as closed, so callers must ask for
        // at least one byte.
        if (n == 0)
            return IoStatus::Closed("read");
        if (errno != EINTR)
            return IoStatus::FromErrno("read", errno);
    }
}

// Moves `parts` past the `done` bytes written.
void Advance(iovec*& parts, size_t& count, size_t done) {
    // Changes the caller's array in place; done must not exceed the bytes left in it. With parts
    // of 4 and 10 bytes and done = 6, the first step uses up the 4-byte part, and the second moves
    // the next part on by 2, leaving 8.
    while (done > 0) {
        const size_t step = std::min(done, parts->iov_len);
        parts->iov_base = static_cast<char*>(parts->iov_base) + step;
        parts->iov_len -= step;
        done -= step;
        if (parts->iov_len == 0) {
            ++parts;
            --count;
        }
    }
}

}  // namespace

IoStatus ReadSome(int fd, void* buffer, size_t size, size_t* got) {
    return ReadRetrying(got, [&] { return read(fd, buffer, size); });
}

ssize_t ReceiveOnce(int fd, void* buffer, size_t size, std::vector<UniqueFd>& passed, size_t room, int flags) {
    constexpr size_t kMostAtOnce = 4;
    // Room for four descriptors, aligned because the kernel lays cmsghdr structures in it.
    alignas(cmsghdr) char control[CMSG_SPACE(kMostAtOnce * sizeof(int))];
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The flag sets close-on-exec as the descriptors arrive, so a program started by another
    // thread in between cannot inherit them.
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
    if (n < 0)
        return n;
    // Closing surplus descriptors below may change errno, so it is put back before the return.
    const int error = errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too: for two 4-byte descriptors, CMSG_LEN(8) - CMSG_LEN(0) is
        // 8, and 8 / 4 gives 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passedFd;
            std::memcpy(&passedFd, CMSG_DATA(c) + i * sizeof(int), sizeof passedFd);
            // Owned before the room check, so a descriptor beyond room is closed at the end of
            // this pass instead of leaking.
            UniqueFd owned(passedFd);
            if (passed.size() < room)
                passed.push_back(std::move(owned));
        }
    }
    errno = error;
    return n;
}

IoStatus ReceiveSome(int fd, void* buffer, size_t size, size_t* got, std::vector<UniqueFd>& passed, size_t room) {
    return ReadRetrying(got, [&] { return ReceiveOnce(fd, buffer, size, passed, room, 0); });
}

// Succeeds only with all size bytes. On a failure the buffer may hold a part of them, and the
// count is not reported. Size 0 succeeds without touching fd.
IoStatus ReadAll(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        size_t got = 0;
        IoStatus s = ReadSome(fd, p, size, &got);
        if (!s.ok())
            return s;
        p += got;
        size -= got;
    }
    return {};
}

IoStatus WriteAll(int fd, const void* data, size_t size) {
    // The cast is sound because sending only reads the data.
    iovec one{const_cast<void*>(data), size};
    return WriteAll(fd, &one, 1);
}

// Uses up parts: the entries are moved forward as bytes go out, so the caller cannot reuse the
// array afterwards.
IoStatus WriteAll(int fd, iovec* parts, size_t count) {
    bool socket = true;
    while (count > 0) {
        // Empty parts are skipped first; a send of nothing but empty parts could return 0, which
        // below counts as an error.
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        // The kernel rejects more than IOV_MAX parts in one call; the rest go in later rounds.
        const size_t now = std::min<size_t>(count, IOV_MAX);
        ssize_t n;
        if (socket) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = now;
            // With MSG_NOSIGNAL a vanished peer yields EPIPE instead of a signal. writev has no
            // such flag, so pipes depend on SIGPIPE being ignored, as Serve does.
            n = sendmsg(fd, &message, MSG_NOSIGNAL);
        } else {
            n = writev(fd, parts, static_cast<int>(now));
        }
        // ENOTSOCK means that nothing was sent, so the same parts can go again through writev.
        if (n < 0 && errno == ENOTSOCK && socket) {
            socket = false;  // a pipe (a program started with --stdio)
            continue;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return IoStatus::FromErrno("write", errno);
        }
        if (n == 0)
            return IoStatus::FromErrno("write", EIO);
        Advance(parts, count, static_cast<size_t>(n));
    }
    return {};
}

IoStatus WriteAllPassing(int fd, iovec* parts, size_t count, int passed) {
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    // On a stream socket a descriptor must accompany at least one byte of data, so an empty
    // message is refused.
    if (count == 0)
        return IoStatus::FromErrno("write", EINVAL);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = std::min<size_t>(count, IOV_MAX);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
    ssize_t n;
    // An interrupted sendmsg has sent nothing, so repeating it does not pass the descriptor twice.
    // The caller still owns passed, as the receiver gets its own duplicate.
    do {
        n = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return IoStatus::FromErrno("write", n < 0 ? errno : EIO);
    // The descriptor went with the first byte; the rest is plain bytes.
    Advance(parts, count, static_cast<size_t>(n));
    return WriteAll(fd, parts, count);
}

IoStatus MakeSocketPair(UniqueFd& a, UniqueFd& b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return IoStatus::FromErrno("socketpair", errno);
    a.Reset(fds[0]);
    b.Reset(fds[1]);
    return {};
}

namespace {

IoStatus UnixSocket(const std::string& path, sockaddr_un* addr, UniqueFd* fd) {
    *addr = {};
    // Equality is refused too, since the terminating zero needs a place: with a sun_path of 108
    // bytes, the longest path has 107.
    if (path.size() >= sizeof addr->sun_path)
        return IoStatus::FromErrno(path, ENAMETOOLONG);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    fd->Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!*fd)
        return IoStatus::FromErrno("socket", errno);
    return {};
}

}  // namespace

IoStatus ConnectUnix(const std::string& path, UniqueFd* out) {
    sockaddr_un addr;
    UniqueFd fd;
    IoStatus s = UnixSocket(path, &addr, &fd);
    if (!s.ok())
        return s;
    while (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINTR)
            return IoStatus::FromErrno("connecting to " + path, errno);
    }
    *out = std::move(fd);
    return {};
}

IoStatus ListenUnix(const std::string& path, UniqueFd* out) {
    sockaddr_un addr;
    UniqueFd fd;
    IoStatus s = UnixSocket(path, &addr, &fd);
    if (!s.ok())
        return s;
    // bind fails with EADDRINUSE if the path exists, even when it is a socket file left by an
    // ended server.
    unlink(path.c_str());
    // Mask 0177 leaves the socket file at most mode 0600, for its owner alone. The mask belongs to
    // the whole process, so it is restored right after bind.
    const mode_t old = umask(0177);
    const int rc = bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0)
        return IoStatus::FromErrno("binding " + path, errno);
    if (listen(fd.Get(), 64) != 0)
        return IoStatus::FromErrno("listen", errno);
    *out = std::move(fd);
    return {};
}

}  // namespace orvrpc
