// The integration library's values against their plain anchors, run side by side:
// - returning an OK ORVStatus against returning an int32_t code, with the allocations per return;
// - building, copying and reading a scalar ORVData against a plain struct;
// - ORVCrc64::Update over 1 MB against zlib's crc32 over the same bytes.
// The ratios (ours / anchor, real time) are printed at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "data/ORVData.h"
#include "status/ORVStatus.h"
#include "util/ORVCrc64.h"

namespace {
std::atomic<uint64_t> glbAllocations{0};
}  // namespace

// Every allocation of the process is counted (in place of the memory pools for this program). Kept
// out of line, so that the compiler never pairs an inlined free with an operator new.
[[gnu::noinline]] void* operator new(size_t size) {
    glbAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

namespace {

[[gnu::noinline]] ORVStatus ReturnOk(int32_t input) {
    benchmark::DoNotOptimize(input);
    return ORVStatus();
}

[[gnu::noinline]] int32_t ReturnCode(int32_t input) {
    benchmark::DoNotOptimize(input);
    return 0;
}

void StatusReturnOk(benchmark::State& state) {
    const uint64_t before = glbAllocations.load();
    int32_t i = 0;
    for (auto _ : state) {
        ORVStatus status = ReturnOk(i++);
        benchmark::DoNotOptimize(status.IsOk());
    }
    state.counters["allocs_per_return"] =
        static_cast<double>(glbAllocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(StatusReturnOk);

void StatusReturnCode(benchmark::State& state) {
    int32_t i = 0;
    for (auto _ : state) {
        int32_t code = ReturnCode(i++);
        benchmark::DoNotOptimize(code == 0);
    }
}
BENCHMARK(StatusReturnCode);

struct PlainValue {
    int32_t type;
    int32_t value;
};

void DataScalar(benchmark::State& state) {
    const uint64_t before = glbAllocations.load();
    int32_t i = 0;
    for (auto _ : state) {
        ORVData value(i++);
        benchmark::DoNotOptimize(value);
        ORVData copy = value;
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(copy.AsInteger(0));
    }
    state.counters["allocs_per_value"] =
        static_cast<double>(glbAllocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(DataScalar);

void DataPlainStruct(benchmark::State& state) {
    int32_t i = 0;
    for (auto _ : state) {
        PlainValue value{2, i++};
        benchmark::DoNotOptimize(value);
        PlainValue copy = value;
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(copy.type == 2 ? copy.value : 0);
    }
}
BENCHMARK(DataPlainStruct);

const std::vector<unsigned char>& Megabyte() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(1 << 20);
        uint32_t x = 12345;
        for (auto& byte : made) {
            x = x * 1103515245 + 12345;
            byte = static_cast<unsigned char>(x >> 16);
        }
        return made;
    }();
    return bytes;
}

void Crc64Megabyte(benchmark::State& state) {
    const auto& bytes = Megabyte();
    for (auto _ : state) {
        ORVCrc64 crc;
        crc.Update(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc.GetValue());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Crc64Megabyte);

void ZlibCrc32Megabyte(benchmark::State& state) {
    const auto& bytes = Megabyte();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ZlibCrc32Megabyte);

// Keeps each benchmark's time per iteration for the ratios.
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
    const std::pair<const char*, const char*> pairs[] = {{"StatusReturnOk", "StatusReturnCode"},
                                                         {"DataScalar", "DataPlainStruct"},
                                                         {"Crc64Megabyte", "ZlibCrc32Megabyte"}};
    for (const auto& [ours, anchor] : pairs) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(anchor);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0) {
            std::printf("ratio %s / %s = %.2f\n", ours, anchor, a->second / b->second);
        }
    }
    return 0;
}
