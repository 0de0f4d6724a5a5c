// Allocation throughput through the global operators. The same binary measures the pools and,
// with KX_NO_MEMPOOL set, the C library's malloc behind the pools' front, or mimalloc when
// bench/memory.sh preloads its shim. bench/memory.sh runs the three side by side.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <random>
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

// Many cells of one object size handed out, then all freed, in the order they were handed out or in
// random order: how a transfer lets go of its objects. The pools' run calls the pool's front; the
// other runs call the C library's malloc and free directly, with no front in between.
void ManyCells(benchmark::State& state) {
    constexpr size_t kObjectSize = 48;
    const auto count = static_cast<size_t>(state.range(0));
    const bool randomOrder = state.range(1) != 0;
    KMMemoryPool::Delete(KMMemoryPool::New(1));  // reads the switches
    const bool pooled = KMUseMemoryPool_;
    std::vector<void*> cells(count);
    std::mt19937_64 random(42);
    for (auto _ : state) {
        for (void*& cell : cells) {
            cell = pooled ? KMMemoryPool::New(kObjectSize) : std::malloc(kObjectSize);
            static_cast<char*>(cell)[0] = 1;
        }
        if (randomOrder) {
            state.PauseTiming();
            std::shuffle(cells.begin(), cells.end(), random);
            state.ResumeTiming();
        }
        for (void* cell : cells) {
            if (pooled) {
                KMMemoryPool::Delete(cell);
            } else {
                std::free(cell);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
    // bench/memory.sh reports processor time per cell from this.
    state.counters["cells_per_round"] = static_cast<double>(count);
    state.SetLabel(Allocator());
}
BENCHMARK(ManyCells)->ArgNames({"cells", "random"})->ArgsProduct({{1000000, 4000000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
