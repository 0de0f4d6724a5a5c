// Allocation throughput through the global operators. The same binary measures the pools and,
// with KX_NO_MEMPOOL set, the C library's malloc.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "KMMemoryPool.h"

namespace {

// Mixed sizes from 8 to 1024 bytes, with a window of live blocks so that frees interleave.
void MixedSizes(benchmark::State& state) {
    constexpr size_t kWindow = 256;
    std::vector<char*> window(kWindow, nullptr);
    unsigned seed = 7u + static_cast<unsigned>(state.thread_index());
    size_t slot = 0;
    for (auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        const size_t size = 8 + (seed >> 8) % 1017;
        delete[] window[slot];
        window[slot] = new char[size];
        window[slot][0] = 1;
        benchmark::DoNotOptimize(window[slot]);
        slot = (slot + 1) % kWindow;
    }
    for (char* p : window) {
        delete[] p;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(KMUseMemoryPool_ ? "pools" : "malloc");
}
BENCHMARK(MixedSizes)->Threads(1)->Threads(8)->Threads(15)->UseRealTime();

// One object allocated and freed over and over in an otherwise empty size class: each round
// carves a chunk and gives it back.
void ChurnAtChunkBoundary(benchmark::State& state) {
    for (auto _ : state) {
        char* p = new char[600];
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(KMUseMemoryPool_ ? "pools" : "malloc");
}
BENCHMARK(ChurnAtChunkBoundary);

// The same with one neighbour kept alive, so the chunk stays.
void ChurnInLiveChunk(benchmark::State& state) {
    char* keep = new char[600];
    benchmark::DoNotOptimize(keep);
    for (auto _ : state) {
        char* p = new char[600];
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
    delete[] keep;
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(KMUseMemoryPool_ ? "pools" : "malloc");
}
BENCHMARK(ChurnInLiveChunk);

}  // namespace

BENCHMARK_MAIN();
