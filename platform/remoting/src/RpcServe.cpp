/*
 * Runs the server side of remoting, in the mode chosen by the command line. Serve either opens one
 * channel on inherited descriptors or standard input and output and waits until it closes, or
 * listens on a socket path and hands over to SharedListener. The listener accepts clients of its
 * own user, opens a channel for each and counts them under a mutex. When a channel closes, its
 * callback lowers the count and writes to a wake pipe, which brings Run out of poll to decide
 * whether the server is idle. An idle server may linger for a new client before it removes its
 * socket and ends.
 */
#include "RpcServe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "RpcActivation.h"

namespace orvrpc {

namespace {

const char* SwitchValue(int argc, char** argv, const char* name) {
    // Stops one short of the end, so a switch in last place has no value and gives null. The first
    // match wins, and the result points into argv.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

bool HasSwitch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// Writes to stderr because stdout may be the channel itself; the 2 becomes Serve's result.
int Usage(const char* text) {
    std::fprintf(stderr, "ORV remoting: %s\n", text);
    return 2;
}

// Sets a channel up before the peer can call: its classes and, when asked, its end once the peer
// released everything.
std::function<void(Channel&)> Preparation(const ServeOptions& options) {
    // Captures the options by value, so the returned function does not depend on the caller's
    // object.
    return [options](Channel& channel) {
        if (options.classSource)
            channel.SetClassSource(options.classSource);
        if (options.endWhenUnused) {
            channel.SetOnLastExportReleased([&channel] { channel.Close("the peer released every object"); });
        }
        if (options.onChannel)
            options.onChannel(channel.shared_from_this());
    };
}

}  // namespace

bool IsServerCommandLine(int argc, char** argv) {
    return SwitchValue(argc, argv, "--rpc-fd") || HasSwitch(argc, argv, "--stdio") ||
           SwitchValue(argc, argv, "--rpc-listen");
}

SharedListener::SharedListener(UniqueFd listener, std::string path, std::string lockPath, ServeOptions options)
    : listener_(std::move(listener)), path_(std::move(path)), lockPath_(std::move(lockPath)),
      options_(std::move(options)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        wake_[0].Reset(fds[0]);
        wake_[1].Reset(fds[1]);
    }
}

// Writes one byte to the wake pipe. Under Run(false) that ends the loop; under Run(true) it only
// prompts another look at the channel count.
void SharedListener::Stop() {
    const char byte = 0;
    (void)!write(wake_[1].Get(), &byte, 1);
}

void SharedListener::Accept() {
    UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd)
        return;
    uid_t uid = 0;
    // A peer whose user cannot be determined is refused as well; uid then prints as whatever
    // PeerUid left in it, initially 0.
    if (!PeerUid(fd.Get(), &uid).ok() || uid != geteuid()) {
        std::fprintf(stderr, "ORV remoting: refused a connection of user %u\n", static_cast<unsigned>(uid));
        return;  // dropped: the peer sees the stream end
    }
    // The channel takes separate owners for reading and writing, so the socket is duplicated;
    // otherwise two owners would close the same number.
    UniqueFd out(fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!out)
        return;
    ChannelOptions options = DefaultOptions();
    options.peerName = "a client";
    {
        std::lock_guard lock(mutex_);
        // Counted before Open, since the channel may close at once and its callback would
        // otherwise lower a count not yet raised.
        ++channels_;
    }
    ServeOptions perChannel = options_;
    perChannel.endWhenUnused = false;  // a shared server keeps a client's channel until it ends
    const auto prepare = Preparation(perChannel);
    Channel::Open(std::move(fd), std::move(out), options, [&](Channel& channel) {
        prepare(channel);
        channel.SetOnClosed([this](const std::string&) {
            if (options_.onChannelClosed)
                options_.onChannelClosed();
            // Under the lock, so that Run cannot return before this wake-up is written.
            std::lock_guard lock(mutex_);
            --channels_;
            // Two kinds of waiter need this: the final wait in Run sleeps on idle_, while the
            // loops sleep in poll and need the pipe.
            idle_.notify_all();
            Stop();
        });
    });
}

// Returns true once a client has a channel, and false when the time is up or poll fails. The
// deadline is fixed at entry, so refused peers and interruptions do not extend it.
bool SharedListener::Linger() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.idleLingerMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_[0].Get(), POLLIN, 0}};
        const int rc = poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc <= 0)
            continue;
        // Leftover wake bytes are drained, or poll would return at once on every pass.
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            (void)!read(wake_[0].Get(), buffer, sizeof buffer);
        }
        if (fds[0].revents & POLLIN)
            Accept();
        std::lock_guard lock(mutex_);
        if (channels_ > 0)
            return true;  // a refused peer does not count: the wait goes on
    }
}

void SharedListener::Run(bool endWhenIdle) {
    // With a linger time a server that no client reaches ends as one whose last client left.
    bool idle = endWhenIdle && options_.idleLingerMs > 0;
    for (;;) {
        // Skipped on the first pass when a linger time is set, so the wait for the first client is
        // bounded too.
        if (!idle) {
            pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_[0].Get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents & POLLIN)
                Accept();
            if (!(fds[1].revents & POLLIN))
                continue;
            char buffer[64];
            (void)!read(wake_[0].Get(), buffer, sizeof buffer);
            if (!endWhenIdle)
                break;
            // A wake byte may come from one of several clients, so the server goes on while others
            // remain.
            std::lock_guard lock(mutex_);
            if (channels_ > 0)
                continue;
        }
        idle = false;
        if (options_.idleLingerMs > 0 && Linger())
            continue;
        // Idle: end under the exclusive lock, once no connection waits.
        UniqueFd lockFd(open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // Only an interruption repeats the wait for the lock. If the lock file cannot be opened,
        // the loop is skipped.
        while (lockFd && flock(lockFd.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        pollfd pending{listener_.Get(), POLLIN, 0};
        // A zero timeout only looks: a client that connected after the last wait is served, and
        // lockFd gives up the lock on continue.
        if (poll(&pending, 1, 0) > 0) {
            Accept();
            continue;
        }
        // The path goes before the listener closes, both while lockFd is still in scope, so others
        // who take this lock do not see a half-finished shutdown.
        unlink(path_.c_str());
        listener_.Reset();
        break;
    }
    std::unique_lock lock(mutex_);
    if (!endWhenIdle)
        return;
    // The channels' callbacks use this object, so Run(true) does not return while one is still
    // counted.
    idle_.wait(lock, [&] { return channels_ == 0; });
}

// If several modes are given, --rpc-listen wins over --rpc-fd, and that over --stdio. Returns 0
// after serving and 2 if no channel could be set up.
int Serve(int argc, char** argv, ServeOptions options) {
    signal(SIGPIPE, SIG_IGN);
    UniqueFd in, out;
    if (const char* listenPath = SwitchValue(argc, argv, "--rpc-listen")) {
        const std::string path = listenPath;
        const std::string lockPath = RendezvousLockPath(path);
        UniqueFd listener;
        IoStatus s = ListenUnix(path, &listener);
        if (!s.ok())
            return Usage(s.Text().c_str());
        // Reported after ListenUnix has succeeded, so whoever waits for the byte can connect at
        // once. readyFd closes at the end of the block.
        if (const char* ready = SwitchValue(argc, argv, "--rpc-ready-fd")) {
            UniqueFd readyFd(std::atoi(ready));
            const char byte = 1;
            (void)!write(readyFd.Get(), &byte, 1);
        }
        SharedListener shared(std::move(listener), path, lockPath, std::move(options));
        shared.Run(true);
        return 0;
    }
    if (const char* fdText = SwitchValue(argc, argv, "--rpc-fd")) {
        const int fd = std::atoi(fdText);
        if (fd < 3)
            return Usage("--rpc-fd needs a descriptor above 2");
        in.Reset(fd);
        // An inherited descriptor arrives without close-on-exec; setting it keeps the channel out
        // of programs started from here.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        out.Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    } else if (HasSwitch(argc, argv, "--stdio")) {
        // The minimum of 3 keeps the copies clear of the standard descriptors, which are
        // redirected next.
        in.Reset(fcntl(0, F_DUPFD_CLOEXEC, 3));
        out.Reset(fcntl(1, F_DUPFD_CLOEXEC, 3));
        const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull >= 0) {
            dup2(devnull, 0);
            close(devnull);
        }
        // With input from /dev/null and stdout sent to stderr, stray reads and prints in the
        // program cannot disturb the channel's bytes.
        dup2(2, 1);
    } else {
        return Usage("no channel on the command line");
    }
    // A failed fcntl gives -1, so a descriptor that was not open is caught here.
    if (!in || !out)
        return Usage("the channel's descriptor is not open");
    ChannelOptions channelOptions = DefaultOptions();
    channelOptions.peerName = "the client";
    if (HasSwitch(argc, argv, "--stdio"))
        channelOptions.maxThreadStreams = 0;  // behind ssh: no stream passes
    std::shared_ptr<Channel> channel =
        Channel::Open(std::move(in), std::move(out), channelOptions, Preparation(options));
    // Blocks until the channel ends, be it by the peer or, with endWhenUnused, when the last
    // export is released.
    channel->WaitClosed();
    return 0;
}

}  // namespace orvrpc
