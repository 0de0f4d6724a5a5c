// Child program of the memory tests: runs one scenario under the switches its environment sets and
// prints what it saw as key=value lines. Uses only stdio so that it holds no pooled block of its own.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "KMMemoryPool.h"

namespace {

void Print(const char* key, unsigned long long value) {
    std::printf("%s=%llu\n", key, value);
}

int CellSizeOf(const void* p) {
    const KXBaseFactory* f = gChunks.GetFactoryPFromPtr(p);
    return f ? static_cast<int>(f->size()) : 0;
}

void Switches() {
    KMMemoryPool::Delete(KMMemoryPool::New(1));  // set-up takes the pool's tables from the raw allocator
    const uint32_t rawBefore = KMAllocNb.load();
    void* p = KMMemoryPool::New(16);
    Print("pool", KMUseMemoryPool_);
    Print("factories", KMUseFactory_);
    Print("overhead", KMUseOverhead_);
    Print("raw_blocks_for_16", KMAllocNb.load() - rawBefore);
    Print("cell_size_of_16", CellSizeOf(p));
    Print("used_memory", KMMemoryPool::GetUsedMemory());
    Print("factory_for_0", KMMemoryPool::GetFactory(0) != nullptr);

    KXBaseFactory own(16, 0, 0, true);
    const uint32_t rawBeforeOwn = KMAllocNb.load();
    void* cell = own.New(16);
    Print("own_factory_raw_blocks", KMAllocNb.load() - rawBeforeOwn);
    own.Delete(cell);
    KMMemoryPool::Delete(p);
}

void Overhead() {
    auto* a = static_cast<unsigned char*>(KMMemoryPool::New(1022));
    auto* b = static_cast<unsigned char*>(KMMemoryPool::New(1023));
    auto* c = static_cast<unsigned char*>(KMMemoryPool::New(1));
    auto* d = static_cast<unsigned char*>(KMMemoryPool::New(1));
    Print("marker_1022", a[-2]);
    Print("index_1022", a[-1]);
    Print("marker_1023", b[-2]);
    Print("index_1023", b[-1]);
    Print("index_1", c[-1]);
    Print("size_1022", KMMemoryPool::GetSize(a));
    Print("size_1023", KMMemoryPool::GetSize(b));
    Print("factory_of_cell", gChunks.GetFactoryPFromPtr(a) != nullptr);
    Print("factory_for_1022", KMMemoryPool::GetFactory(1022) ? KMMemoryPool::GetFactory(1022)->size() : 0);
    KXBaseFactory withOverhead(8, 0, 2, true);
    Print("cells_per_block_8", withOverhead.GetCellsPerChunk());

    // Freeing a neighbour must leave the markers of live cells intact.
    KMMemoryPool::Delete(c);
    Print("index_1_after_neighbour_freed", d[-1]);
    Print("marker_1_after_neighbour_freed", d[-2]);
    KMMemoryPool::Delete(d);

    a[-2] = 0;
    try {
        KMMemoryPool::Delete(a);
        std::printf("damaged_marker=accepted\n");
    } catch (const std::exception& e) {
        std::printf("damaged_marker=%s\n", e.what());
    }
    a[-2] = KMMemoryPool::kMarker;
    KMMemoryPool::Delete(a);
    KMMemoryPool::Delete(b);
}

void Exit() {
    void* cell = KMMemoryPool::New(16);
    Print("cell_before_exit", CellSizeOf(cell));
    KMMemoryPool::Exit();
    Print("tables_after_exit_with_live_cell", KMMemoryPool::factoryP_ != nullptr);
    void* after = KMMemoryPool::New(16);
    Print("cell_after_exit", CellSizeOf(after));
    KMMemoryPool::Delete(cell);
    Print("tables_after_last_cell", KMMemoryPool::factoryP_ != nullptr);
    Print("factories_after_last_cell", KMMemoryPool::numberOfFactorys_);
    KMMemoryPool::Delete(after);
}

// Threads hand blocks to one another through shared slots, and go on doing so while the main thread
// leaves the process: pooled cells first, then, once the exit handler ran, raw blocks, while the
// cells still in the slots are freed, the last of them releasing the pool's tables. A block
// carries its size and a filling derived from it; a damaged one ends the process with status 3.
void ExitWhileThreadsAllocate() {
    constexpr int kThreads = 8, kSlots = 64;
    static std::atomic<unsigned char*> slots[kSlots];
    static std::atomic<long> rounds{0};
    for (int t = 0; t < kThreads; ++t) {
        std::thread([t] {
            unsigned seed = 977u * (t + 1);
            for (;;) {
                seed = seed * 1103515245u + 12345u;
                const size_t size = 2 + (seed >> 8) % 1100;
                auto* p = static_cast<unsigned char*>(KMMemoryPool::New(size));
                p[0] = static_cast<unsigned char>(size);
                p[1] = static_cast<unsigned char>(size >> 8);
                std::memset(p + 2, static_cast<int>(size * 7), size - 2);
                if (unsigned char* old = slots[(seed >> 20) % kSlots].exchange(p)) {
                    const size_t oldSize = old[0] | size_t{old[1]} << 8;
                    for (size_t i = 2; i < oldSize; ++i) {
                        if (old[i] != static_cast<unsigned char>(oldSize * 7)) {
                            std::_Exit(3);
                        }
                    }
                    KMMemoryPool::Delete(old);
                }
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
        }).detach();
    }
    while (rounds.load(std::memory_order_relaxed) < 200000) {
        std::this_thread::yield();
    }
    Print("exiting", 1);
    std::fflush(stdout);
    std::exit(0);
}

void OutOfMemory() {
    try {
        KXAlloc(size_t{1} << 62);
    } catch (const std::bad_alloc& e) {
        std::printf("exception=%s\n", e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxmemory_probe switches|overhead|exit|exit_threads|oom\n");
        return 2;
    }
    const char* scenario = argv[1];
    if (!std::strcmp(scenario, "switches")) {
        Switches();
    } else if (!std::strcmp(scenario, "overhead")) {
        Overhead();
    } else if (!std::strcmp(scenario, "exit")) {
        Exit();
    } else if (!std::strcmp(scenario, "exit_threads")) {
        ExitWhileThreadsAllocate();
    } else if (!std::strcmp(scenario, "oom")) {
        OutOfMemory();
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario);
        return 2;
    }
    return 0;
}
