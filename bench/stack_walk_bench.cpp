// Stack walks: capturing the current stack (which the core does in every exception constructor, so
// threads must not wait for one another), symbolising it cold and warm, and capturing another
// thread's stack through the capture signal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "WinStackWalk.h"

namespace {

constexpr size_t kMaxFrames = 1000;

// A few frames of the system's own between the benchmark loop and the capture.
__attribute__((noinline)) size_t CaptureAtDepth(int depth, uintptr_t* frames) {
    const size_t count =
        depth == 0 ? orvwin::CaptureStack(frames, kMaxFrames) : CaptureAtDepth(depth - 1, frames);
    benchmark::DoNotOptimize(count);
    return count;
}

void BM_CaptureStack(benchmark::State& state) {
    std::vector<uintptr_t> frames(kMaxFrames);
    size_t count = 0;
    for (auto _ : state) {
        count = CaptureAtDepth(static_cast<int>(state.range(0)), frames.data());
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CaptureStack)->Arg(0)->Arg(20)->Threads(1)->Threads(8)->UseRealTime();

void BM_SymbolizeCold(benchmark::State& state) {
    std::vector<uintptr_t> frames(kMaxFrames);
    const size_t count = CaptureAtDepth(10, frames.data());
    for (auto _ : state) {
        orvwin::StackSymbolizer symbolizer;  // reads every module afresh
        benchmark::DoNotOptimize(symbolizer.Symbolize(frames.data(), count));
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_SymbolizeCold)->Unit(benchmark::kMillisecond);

void BM_SymbolizeWarm(benchmark::State& state) {
    std::vector<uintptr_t> frames(kMaxFrames);
    const size_t count = CaptureAtDepth(10, frames.data());
    auto& symbolizer = orvwin::StackSymbolizer::Process();
    symbolizer.Symbolize(frames.data(), count);
    for (auto _ : state) {
        benchmark::DoNotOptimize(symbolizer.Symbolize(frames.data(), count));
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_SymbolizeWarm)->Threads(1)->Threads(8)->UseRealTime();

// A new address each time, so that every look-up reads the line tables of modules already read.
void BM_SymbolizeNewAddresses(benchmark::State& state) {
    std::vector<uintptr_t> frames(kMaxFrames);
    CaptureAtDepth(0, frames.data());
    const uintptr_t first = frames[0];
    auto symbolizer = std::make_unique<orvwin::StackSymbolizer>();
    symbolizer->Symbolize(first);
    uintptr_t address = first;
    for (auto _ : state) {
        benchmark::DoNotOptimize(symbolizer->Symbolize(++address));
        if (address == first + 4096) {
            state.PauseTiming();
            address = first;
            symbolizer = std::make_unique<orvwin::StackSymbolizer>();
            symbolizer->Symbolize(first);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SymbolizeNewAddresses);

void BM_CaptureOtherThread(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::atomic<pid_t> tid{0};
    std::thread target([&] {
        tid = gettid();
        while (!stop.load()) {
            usleep(1000);
        }
    });
    while (tid.load() == 0) {
        std::this_thread::yield();
    }
    std::vector<uintptr_t> frames(kMaxFrames);
    size_t count = 0;
    for (auto _ : state) {
        if (orvwin::CaptureThreadStack(tid.load(), frames.data(), frames.size(), count,
                                       std::chrono::seconds(1)) != orvwin::ThreadStackResult::Captured) {
            state.SkipWithError("capture failed");
            break;
        }
    }
    stop = true;
    target.join();
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CaptureOtherThread)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
