// The side of a program that activation starts (RpcActivation.h).
//
//   int main(int argc, char** argv) {
//       CoRegisterClassObject(...);                     // the classes it serves
//       if (orvrpc::IsServerCommandLine(argc, argv))
//           return orvrpc::Serve(argc, argv);
//       ...
//   }
//
// Switches: "--rpc-fd N" (the channel is descriptor N), "--stdio" (the channel is standard input
// and output, moved off 0 and 1 at once: 0 then reads /dev/null and 1 writes to standard error, so
// console output cannot corrupt the channel), "--rpc-listen PATH [--rpc-ready-fd N]" (a shared
// server: listens on the Unix socket PATH, drops a peer of another user, and writes one byte to N
// once it listens).
//
// Serve returns 0 once the process is done: its channel closed, or (ServeOptions::endWhenUnused)
// the last object exported to the peer was released. A shared server is done when its last channel
// closed (and, with ServeOptions::idleLingerMs, no client came within that time after, or within
// that time after its start when none ever came). 2 for a command line it cannot use.
#pragma once

#include <functional>
#include <memory>

#include "RpcChannel.h"

namespace orvrpc {

struct ServeOptions {
    bool endWhenUnused = true;
    ClassSource classSource;  // default: the ClassRegistry of this process
    // Told of each channel once it is open (before the peer's first call).
    std::function<void(const std::shared_ptr<Channel>&)> onChannel;
    // Told after a channel of a shared server closed (its client left or died), before the server
    // may end for it.
    std::function<void()> onChannelClosed;
    // How long a shared server whose last channel closed waits for a new client before it ends.
    int idleLingerMs = 0;
};

bool IsServerCommandLine(int argc, char** argv);
int Serve(int argc, char** argv, ServeOptions options = {});

// Accepts connections on a listening Unix socket, checking each peer's uid; for shared servers
// and their tests. Returns when `Stop` is called or, with `endWhenIdle`, once the last channel
// closed, or once the linger time after the start passed without a client (and no connection is
// waiting, checked under the lock file `lockPath`).
class SharedListener {
public:
    SharedListener(UniqueFd listener, std::string path, std::string lockPath, ServeOptions options);
    void Run(bool endWhenIdle);
    void Stop();

private:
    void Accept();
    // Waits up to the linger time for a client; true when one is connected.
    bool Linger();
    UniqueFd listener_;
    UniqueFd wake_[2];
    std::string path_;
    std::string lockPath_;
    ServeOptions options_;
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t channels_ = 0;
};

}  // namespace orvrpc
