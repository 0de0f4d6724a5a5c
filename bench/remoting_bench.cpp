// Object RPC against raw sockets between two processes: small round-trip calls per second (one
// calling thread and eight) against a socketpair ping-pong of the same bytes, and a call carrying a
// 1 MB byte array in and out against a raw 1 MB transfer each way. Rounds are interleaved and the
// medians printed with their ratios. Usage: remoting_bench [rounds] [1|8|mb: only that phase;
// rpc1|rpc8|rpcmb: only that phase's calls, without the anchor, for profiling]
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RpcActivation.h"
#include "RpcChannel.h"
#include "RpcTestInterfaces.h"

RPC_TEST_REGISTER_INTERFACES();

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A child that answers each message of `request` bytes with `reply` bytes, until the stream ends.
pid_t StartEcho(int fd, size_t request, size_t reply) {
    std::vector<char> in(request), out(reply, 'r');
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing else of ours stays open here, or our ends would never see the stream end.
        if (fd > 3)
            close_range(3, static_cast<unsigned>(fd) - 1, 0);
        close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
        while (orvrpc::ReadAll(fd, in.data(), in.size()).ok() && orvrpc::WriteAll(fd, out.data(), out.size()).ok()) {
        }
        _exit(0);
    }
    return pid;
}

// Round trips per second over raw socketpairs, one per thread.
double RawRoundTrips(int threads, size_t request, size_t reply, int perThread) {
    std::vector<orvrpc::UniqueFd> ours(threads);
    std::vector<pid_t> children;
    for (int t = 0; t < threads; ++t) {
        orvrpc::UniqueFd theirs;
        orvrpc::MakeSocketPair(ours[t], theirs);
        children.push_back(StartEcho(theirs.Get(), request, reply));
    }
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<char> out(request, 'q'), in(reply);
            for (int i = 0; i < perThread; ++i) {
                orvrpc::WriteAll(ours[t].Get(), out.data(), out.size());
                orvrpc::ReadAll(ours[t].Get(), in.data(), in.size());
            }
        });
    }
    for (auto& w : workers)
        w.join();
    const double rate = threads * perThread / Seconds(start);
    ours.clear();
    for (pid_t p : children)
        waitpid(p, nullptr, 0);
    return rate;
}

double RpcRoundTrips(IRpcTestService* service, int threads, int perThread) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            int32_t r = 0;
            for (int i = 0; i < perThread; ++i)
                service->Twice(t + i, &r);
        });
    }
    for (auto& w : workers)
        w.join();
    return threads * perThread / Seconds(start);
}

double RawMegabyte(int count) {
    orvrpc::UniqueFd ours, theirs;
    orvrpc::MakeSocketPair(ours, theirs);
    const pid_t child = StartEcho(theirs.Get(), 1 << 20, 1 << 20);
    theirs.Reset();
    std::vector<char> out(1 << 20, 'm'), in(1 << 20);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::thread writer([&] { orvrpc::WriteAll(ours.Get(), out.data(), out.size()); });
        orvrpc::ReadAll(ours.Get(), in.data(), in.size());
        writer.join();
    }
    const double perSecond = count / Seconds(start);
    ours.Reset();
    waitpid(child, nullptr, 0);
    return perSecond;
}

double RpcMegabyte(IRpcTestService* service, int count) {
    orvcom::Variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 1 << 20);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        orvcom::Variant back;
        service->Echo(bytes, &back);
    }
    return count / Seconds(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string only = argc > 2 ? argv[2] : "";
    const bool anchor = !only.starts_with("rpc");
    if (!anchor)
        only.erase(0, 3);
    if (!only.empty() && only != "1" && only != "8" && only != "mb") {
        std::fprintf(stderr, "usage: remoting_bench [rounds] [1|8|mb|rpc1|rpc8|rpcmb]\n");
        return 2;
    }
    const auto runs = [&](const char* phase) { return only.empty() || only == phase; };
    const auto median = [](const std::vector<double>& v) { return v.empty() ? 0.0 : Median(v); };
    signal(SIGPIPE, SIG_IGN);
    // The server of the tests, on a channel of our own: no registry needed.
    orvrpc::UniqueFd ours, theirs;
    orvrpc::MakeSocketPair(ours, theirs);
    const pid_t server = fork();
    if (server == 0) {
        dup2(theirs.Get(), 3);
        close_range(4, ~0u, 0);
        execl(RPC_TEST_SERVER, RPC_TEST_SERVER, "-Embedding", "--rpc-fd", "3", static_cast<char*>(nullptr));
        _exit(127);
    }
    theirs.Reset();
    orvrpc::UniqueFd out(dup(ours.Get()));
    auto channel = orvrpc::Channel::Open(std::move(ours), std::move(out), orvrpc::ChannelOptions{});
    orvcom::ComPtr<IRpcTestService> service;
    if (FAILED(channel->CreateObject(CLSID_RpcTestService, IRpcTestService::iid, service.PutVoid()))) {
        std::fprintf(stderr, "remoting_bench: the test server did not answer\n");
        return 1;
    }
    // The bytes of one small call and its reply, for the raw ping-pong.
    constexpr size_t kRequest = 13 + 8 + 16 + 4 + 2 + 4 + 1 + 8 + 2 + 4;
    constexpr size_t kReply = 13 + 4 + 4 + 1 + 2 + 4 + 4 + 1 + 1;
    std::vector<double> raw1, rpc1, raw8, rpc8, rawMb, rpcMb;
    RpcRoundTrips(service.Get(), 1, 2000);  // warm up
    for (int r = 0; r < rounds; ++r) {
        if (runs("1")) {
            if (anchor)
                raw1.push_back(RawRoundTrips(1, kRequest, kReply, 50000));
            rpc1.push_back(RpcRoundTrips(service.Get(), 1, 50000));
        }
        if (runs("8")) {
            if (anchor)
                raw8.push_back(RawRoundTrips(kThreads, kRequest, kReply, 25000));
            rpc8.push_back(RpcRoundTrips(service.Get(), kThreads, 25000));
        }
        if (runs("mb")) {
            if (anchor)
                rawMb.push_back(RawMegabyte(200));
            rpcMb.push_back(RpcMegabyte(service.Get(), 200));
        }
    }
    std::printf("medians of %d interleaved rounds\n", rounds);
    if (runs("1"))
        std::printf("small calls, 1 thread:  rpc %9.0f/s  raw ping-pong %9.0f/s  ratio %.2f\n", Median(rpc1),
                    median(raw1), median(raw1) > 0 ? Median(rpc1) / median(raw1) : 0.0);
    if (runs("8"))
        std::printf("small calls, 8 threads: rpc %9.0f/s  raw ping-pong %9.0f/s  ratio %.2f\n", Median(rpc8),
                    median(raw8), median(raw8) > 0 ? Median(rpc8) / median(raw8) : 0.0);
    if (runs("mb"))
        std::printf("1 MB in and out:        rpc %9.1f/s  raw transfer  %9.1f/s  ratio %.2f\n", Median(rpcMb),
                    median(rawMb), median(rawMb) > 0 ? Median(rpcMb) / median(rawMb) : 0.0);
    service.Reset();
    channel->Close("done");
    waitpid(server, nullptr, 0);
    return 0;
}
