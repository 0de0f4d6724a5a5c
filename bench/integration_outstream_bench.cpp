// OutStream against its anchor: 4 threads write 250,000 short lines each, through OutStream to a
// handler that counts what it is handed, and into one std::u16string under one std::mutex. The ratio
// (ours / anchor, real time) is printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "output/ORVOutStream.h"

namespace {

// Both benchmarks run the same thread harness, RunThreads, and differ only in the write they pass
// to it. Counter is attached to the global OutStream for the whole benchmark and adds up the
// length of the text it receives, while the anchor appends to a string under a lock.
constexpr int kThreads = 4;
constexpr int kLines = 250000;
constexpr char16_t kLine[] = u"Object 4711 of class Customer written\n";

class Counter : public ORVOutStream::Handler {
public:
    // Attaching in the body and detaching in the destructor's body keeps the handler registered
    // only while it is a complete Counter.
    explicit Counter(ORVOutStream& stream) : Handler(stream) { AttachToStream(); }
    ~Counter() override { DetachFromStream(); }
    void OnOutput(const char16_t* text) override { units += std::char_traits<char16_t>::length(text); }
    size_t units = 0;
};

// The threads hold write by reference, so they must all be joined before this returns. Starting
// and joining them is part of the measured time.
template <class Write>
void RunThreads(const Write& write) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&write] {
            for (int i = 0; i < kLines; ++i) {
                write();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

void OutStreamLines(benchmark::State& state) {
    Counter counter(OutStream);
    const KXString line(kLine);
    for (auto _ : state) {
        RunThreads([&] { OutStream << line; });
        // Runs after all writers have joined and inside the timed loop, so the cost of flushing
        // counts.
        OutStream.flush();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kLines);
    benchmark::DoNotOptimize(counter.units);
}
BENCHMARK(OutStreamLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void MutexStringLines(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex lock;
        // Starts empty in each iteration, so its growth to 1,000,000 lines of 38 units is timed as
        // well.
        std::u16string text;
        RunThreads([&] {
            std::lock_guard<std::mutex> guard(lock);
            text += kLine;
        });
        benchmark::DoNotOptimize(text.size());
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kLines);
}
BENCHMARK(MutexStringLines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return orvbench::RunWithRatios(argc, argv, {{"OutStreamLines/real_time", "MutexStringLines/real_time"}});
}
