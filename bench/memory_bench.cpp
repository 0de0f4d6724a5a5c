// Allocation throughput through the global operators. The same binary measures the pools and,
// with KX_NO_MEMPOOL set, the C library's malloc behind the pools' front, or mimalloc when
// bench/memory.sh preloads its shim. bench/memory.sh runs the three side by side.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "KMMemoryPool.h"

namespace {

// What served the blocks, asked after the first allocation has read the switches.
const char* Allocator() {
    if (KMUseMemoryPool_) {
        return "pools";
    }
    return dlsym(RTLD_DEFAULT, "orv_mimalloc_shim") ? "mimalloc" : "glibc";
}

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
    state.SetLabel(Allocator());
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
    state.SetLabel(Allocator());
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
    state.SetLabel(Allocator());
}
BENCHMARK(ChurnInLiveChunk);

}  // namespace

BENCHMARK_MAIN();
