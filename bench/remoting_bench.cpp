// Object RPC against raw sockets between two processes: small round-trip calls per second (one
// calling thread and eight) against a socketpair ping-pong of the same bytes, and a call carrying a
// 1 MB byte array in and out against a raw 1 MB transfer each way. Beside each rate, the processor
// time per call of both processes (the caller's and the peer's, all their threads). Rounds are
// interleaved; each round prints its figures with the load average, then the medians and ranges are
// printed with their ratios. Usage: remoting_bench [rounds] [1|8|mb: only that phase;
// rpc1|rpc8|rpcmb: only that phase's calls, without the anchor, for profiling]
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// The processor time a process has used so far, all its threads (0: this process).
double CpuSeconds(pid_t pid) {
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid != 0 && clock_getcpuclockid(pid, &clock) != 0)
        return 0;
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// What one phase measured: calls per second, and processor time per call of both sides.
struct Rate {
    double perSecond = 0;
    double cpuUs = 0;
};

// Counts the processor time of this process and of `peers` from construction to Stop.
class CpuMeter {
public:
    explicit CpuMeter(std::vector<pid_t> peers) : peers_(std::move(peers)), start_(Total()) {}
    double Stop() const { return Total() - start_; }

private:
    double Total() const {
        double total = CpuSeconds(0);
        for (pid_t peer : peers_)
            total += CpuSeconds(peer);
        return total;
    }
    std::vector<pid_t> peers_;
    double start_;
};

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

// Round trips over raw socketpairs, one per thread.
Rate RawRoundTrips(int threads, size_t request, size_t reply, int perThread) {
    std::vector<orvrpc::UniqueFd> ours(threads);
    std::vector<pid_t> children;
    for (int t = 0; t < threads; ++t) {
        orvrpc::UniqueFd theirs;
        orvrpc::MakeSocketPair(ours[t], theirs);
        children.push_back(StartEcho(theirs.Get(), request, reply));
    }
    const CpuMeter cpu(children);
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
    const double calls = static_cast<double>(threads) * perThread;
    const Rate rate{calls / Seconds(start), cpu.Stop() / calls * 1e6};  // before the children end
    ours.clear();
    for (pid_t p : children)
        waitpid(p, nullptr, 0);
    return rate;
}

Rate RpcRoundTrips(IRpcTestService* service, pid_t server, int threads, int perThread) {
    const CpuMeter cpu({server});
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
    const double calls = static_cast<double>(threads) * perThread;
    return {calls / Seconds(start), cpu.Stop() / calls * 1e6};
}

Rate RawMegabyte(int count) {
    orvrpc::UniqueFd ours, theirs;
    orvrpc::MakeSocketPair(ours, theirs);
    const pid_t child = StartEcho(theirs.Get(), 1 << 20, 1 << 20);
    theirs.Reset();
    std::vector<char> out(1 << 20, 'm'), in(1 << 20);
    const CpuMeter cpu({child});
    const auto start = Clock::now();
    // The child reads the whole request before it answers, as the RPC's server does: so this one
    // thread writes, then reads (a thread started per transfer would cost more than the transfer
    // on a busy machine).
    for (int i = 0; i < count; ++i) {
        orvrpc::WriteAll(ours.Get(), out.data(), out.size());
        orvrpc::ReadAll(ours.Get(), in.data(), in.size());
    }
    const Rate rate{count / Seconds(start), cpu.Stop() / count * 1e6};
    ours.Reset();
    waitpid(child, nullptr, 0);
    return rate;
}

Rate RpcMegabyte(IRpcTestService* service, pid_t server, int count) {
    orvcom::Variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 1 << 20);
    const CpuMeter cpu({server});
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        orvcom::Variant back;
        service->Echo(bytes, &back);
    }
    return {count / Seconds(start), cpu.Stop() / count * 1e6};
}

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The load average of the last minute.
double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

// The rounds of one phase, ours beside the anchor's.
struct Phase {
    const char* title;
    const char* anchorName;
    std::vector<Rate> rpc = {}, raw = {};

    // One round: rates, processor time per call, and the ratios where the anchor ran.
    void PrintRound(size_t r) const {
        std::printf("  %-22s rpc %9.1f/s %7.1f us/call", title, rpc[r].perSecond, rpc[r].cpuUs);
        if (r < raw.size())
            std::printf("   %s %9.1f/s %7.1f us/call   rate %.2f  cpu %.2f", anchorName, raw[r].perSecond,
                        raw[r].cpuUs, rpc[r].perSecond / raw[r].perSecond, rpc[r].cpuUs / raw[r].cpuUs);
        std::printf("\n");
    }
    static std::vector<double> Of(const std::vector<Rate>& rates, double Rate::*field) {
        std::vector<double> v;
        for (const Rate& rate : rates)
            v.push_back(rate.*field);
        return v;
    }
    static std::vector<double> Ratios(const std::vector<Rate>& a, const std::vector<Rate>& b, double Rate::*field) {
        std::vector<double> v;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            v.push_back(a[i].*field / b[i].*field);
        return v;
    }
    static void PrintFigure(const char* what, const char* format, const std::vector<double>& v) {
        if (v.empty())
            return;
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        std::printf("    %-26s median ", what);
        std::printf(format, Median(v));
        std::printf("  range ");
        std::printf(format, *low);
        std::printf(" .. ");
        std::printf(format, *high);
        std::printf("\n");
    }
    void PrintSummary() const {
        std::printf("%s\n", title);
        PrintFigure("rpc calls/s", "%.1f", Of(rpc, &Rate::perSecond));
        PrintFigure("rpc us of cpu per call", "%.1f", Of(rpc, &Rate::cpuUs));
        if (raw.empty())
            return;
        const std::string anchor = anchorName;
        PrintFigure((anchor + " calls/s").c_str(), "%.1f", Of(raw, &Rate::perSecond));
        PrintFigure((anchor + " us of cpu per call").c_str(), "%.1f", Of(raw, &Rate::cpuUs));
        PrintFigure("rate ratio rpc/anchor", "%.2f", Ratios(rpc, raw, &Rate::perSecond));
        PrintFigure("cpu ratio rpc/anchor", "%.2f", Ratios(rpc, raw, &Rate::cpuUs));
    }
};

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
    // As activation opens a channel to a program of this machine.
    orvrpc::ChannelOptions options;
    options.maxThreadStreams = orvrpc::DefaultOptions().maxThreadStreams;
    auto channel = orvrpc::Channel::Open(std::move(ours), std::move(out), options);
    orvcom::ComPtr<IRpcTestService> service;
    if (FAILED(channel->CreateObject(CLSID_RpcTestService, IRpcTestService::iid, service.PutVoid()))) {
        std::fprintf(stderr, "remoting_bench: the test server did not answer\n");
        return 1;
    }
    // The bytes of one small call and its reply, for the raw ping-pong.
    constexpr size_t kRequest = 13 + 8 + 16 + 4 + 2 + 4 + 1 + 8 + 2 + 4;
    constexpr size_t kReply = 13 + 4 + 4 + 1 + 2 + 4 + 4 + 1 + 1;
    Phase one{"small calls, 1 thread", "raw ping-pong"};
    Phase eight{"small calls, 8 threads", "raw ping-pong"};
    Phase megabyte{"1 MB in and out", "raw transfer"};
    RpcRoundTrips(service.Get(), server, 1, 2000);  // warm up
    for (int r = 0; r < rounds; ++r) {
        const double load = LoadAverage();
        if (runs("1")) {
            if (anchor)
                one.raw.push_back(RawRoundTrips(1, kRequest, kReply, 50000));
            one.rpc.push_back(RpcRoundTrips(service.Get(), server, 1, 50000));
        }
        if (runs("8")) {
            if (anchor)
                eight.raw.push_back(RawRoundTrips(kThreads, kRequest, kReply, 25000));
            eight.rpc.push_back(RpcRoundTrips(service.Get(), server, kThreads, 25000));
        }
        if (runs("mb")) {
            if (anchor)
                megabyte.raw.push_back(RawMegabyte(200));
            megabyte.rpc.push_back(RpcMegabyte(service.Get(), server, 200));
        }
        std::printf("round %d, load average %.1f .. %.1f\n", r + 1, load, LoadAverage());
        for (const Phase* phase : {&one, &eight, &megabyte})
            if (!phase->rpc.empty())
                phase->PrintRound(static_cast<size_t>(r));
        std::fflush(stdout);
    }
    std::printf("medians and ranges of %d interleaved rounds (cpu: both processes, per call)\n", rounds);
    for (const Phase* phase : {&one, &eight, &megabyte})
        if (!phase->rpc.empty())
            phase->PrintSummary();
    service.Reset();
    channel->Close("done");
    waitpid(server, nullptr, 0);
    return 0;
}
