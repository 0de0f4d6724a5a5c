// Descriptors and the status of system calls, for the object RPC and whoever else talks to the
// operating system through descriptors.
//
// - `UniqueFd` owns one descriptor and closes it once; it moves, it does not copy.
// - `ReadAll` / `WriteAll` move exactly the bytes asked for, retrying interrupted calls; a stream
//   that ends first gives a status with `IsClosed()`. Writes to sockets never raise SIGPIPE.
// - `IoStatus` is OK (allocating nothing) or an errno with one "context: reason" text. It is the one
//   place where errno becomes a status and where a status becomes an HRESULT (`ToHresult`).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ComBase.h"

namespace orvrpc {

// Results of the transport, as clients of a remote object see them.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = static_cast<HRESULT>(0x800706BAu);  // host unreachable
inline constexpr HRESULT RPC_S_CALL_FAILED_HR = static_cast<HRESULT>(0x800706BEu);         // broken during a call
inline constexpr HRESULT RPC_X_BAD_STUB_DATA_HR = static_cast<HRESULT>(0x800706F7u);       // a frame refused

class IoStatus {
public:
    IoStatus() = default;  // OK
    static IoStatus FromErrno(std::string_view context, int error);
    // The peer ended the stream before the bytes asked for arrived.
    static IoStatus Closed(std::string_view context);
    // A failure that has no errno (a refused peer, a malformed greeting).
    static IoStatus Failure(std::string_view context, HRESULT hr);

    bool ok() const { return !state_; }
    bool IsClosed() const { return state_ && state_->closed; }
    int Errno() const { return state_ ? state_->error : 0; }
    const std::string& Text() const;
    // ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT and ENOENT (nobody listens): 0x800706BA;
    // EACCES, EPERM: E_ACCESSDENIED; ENOMEM: E_OUTOFMEMORY; an ended stream, EPIPE, ECONNRESET and
    // anything else: 0x800706BE.
    HRESULT ToHresult() const;

private:
    struct State {
        int error = 0;
        bool closed = false;
        HRESULT hr = S_OK;
        std::string text;
    };
    std::shared_ptr<const State> state_;
};

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

IoStatus ReadAll(int fd, void* buffer, size_t size);
// Reads what is there, at least one byte, retrying interrupted calls; `got` 0 never comes back OK.
IoStatus ReadSome(int fd, void* buffer, size_t size, size_t* got);
// ReadSome on a Unix socket that also takes the descriptors the peer passed along with the bytes
// (close-on-exec): they are appended to `passed` while it holds fewer than `room`, and closed beyond.
IoStatus ReceiveSome(int fd, void* buffer, size_t size, size_t* got, std::vector<UniqueFd>& passed, size_t room);
// One receive of ReceiveSome, with recv's `flags` (MSG_DONTWAIT): recv's answer, and errno.
ssize_t ReceiveOnce(int fd, void* buffer, size_t size, std::vector<UniqueFd>& passed, size_t room, int flags);
IoStatus WriteAll(int fd, const void* data, size_t size);
// Writes the parts in order, as one stream of bytes; `parts` is used up.
IoStatus WriteAll(int fd, iovec* parts, size_t count);
// WriteAll on a Unix socket, passing the descriptor `passed` to the peer with the first bytes.
IoStatus WriteAllPassing(int fd, iovec* parts, size_t count, int passed);

// A connected pair of stream sockets, both close-on-exec.
IoStatus MakeSocketPair(UniqueFd& a, UniqueFd& b);
// A stream socket connected to the Unix socket `path`.
IoStatus ConnectUnix(const std::string& path, UniqueFd* out);
// A stream socket listening on `path` (replacing a stale socket there), mode 0600.
IoStatus ListenUnix(const std::string& path, UniqueFd* out);

}  // namespace orvrpc
