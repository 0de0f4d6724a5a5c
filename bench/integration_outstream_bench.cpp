// OutStream against its anchor: 4 threads write 250,000 short lines each, through OutStream to a
// handler that counts what it is handed, and into one std::u16string under one std::mutex. The ratio
// (ours / anchor, real time) is printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/ORVOutStream.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLines = 250000;
constexpr char16_t kLine[] = u"Object 4711 of class Customer written\n";

class Counter : public ORVOutStream::Handler {
public:
    explicit Counter(ORVOutStream& stream) : Handler(stream) { AttachToStream(); }
    ~Counter() override { DetachFromStream(); }
    void OnOutput(const char16_t* text) override { units += std::char_traits<char16_t>::length(text); }
    size_t units = 0;
};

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
        OutStream.flush();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kLines);
    benchmark::DoNotOptimize(counter.units);
}
BENCHMARK(OutStreamLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void MutexStringLines(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex lock;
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.times.find("OutStreamLines/real_time");
    const auto anchor = reporter.times.find("MutexStringLines/real_time");
    if (ours != reporter.times.end() && anchor != reporter.times.end() && anchor->second > 0) {
        std::printf("ratio OutStreamLines / MutexStringLines = %.2f\n", ours->second / anchor->second);
    }
    return 0;
}
