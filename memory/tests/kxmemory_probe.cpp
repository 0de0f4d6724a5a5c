// Child program of the memory tests: runs one scenario under the switches its environment sets and
// prints what it saw as key=value lines. Uses only stdio so that it holds no pooled block of its own.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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

// Resident bytes of the 64 KB blocks from `low` up to `high`: what the pools keep of memory they
// handed out there, whatever the sanitizers map elsewhere.
long long ResidentBytes(uintptr_t low, uintptr_t high) {
    long long total = 0;
    unsigned char pages[16];
    for (uintptr_t block = low & ~uintptr_t{0xFFFF}; block < high; block += 0x10000) {
        if (mincore(reinterpret_cast<void*>(block), 0x10000, pages) == 0) {
            for (unsigned char page : pages) {
                total += (page & 1) * 4096;
            }
        }
    }
    return total;
}

// Threads of the process named as the pools' preparer names itself; the names of all of them go to
// standard error when there is none, for the test's message.
int Preparers(int looks = 1) {
    char names[1024] = "";
    // A listing that stands on a thread just joined, when the kernel lets it go, ends early: looked
    // at again after a pause, a preparer it skipped is found.
    for (int look = 0; look < looks; ++look) {
        DIR* tasks = opendir("/proc/self/task");
        int count = 0;
        names[0] = '\0';
        while (const dirent* entry = readdir(tasks)) {
            char path[300], name[32] = "";
            std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
            if (FILE* comm = entry->d_name[0] != '.' ? std::fopen(path, "r") : nullptr) {
                if (std::fgets(name, sizeof name, comm)) {
                    count += std::strcmp(name, "kx-pages\n") == 0;
                    std::strncat(names, name, sizeof names - std::strlen(names) - 1);
                }
                std::fclose(comm);
            }
        }
        closedir(tasks);
        if (count > 0) {
            return count;
        }
        if (look + 1 < looks) {
            usleep(20000);
        }
    }
    std::fprintf(stderr, "threads without a preparer:\n%s", names);
    return 0;
}

// Cells of the largest class (63 to a chunk), filled and chained through their first word.
constexpr size_t kCell = 1024;
constexpr size_t kCellsPerChunk = 65524 / kCell;

void* Grow(void* chain, size_t bytes, unsigned char fill) {
    for (size_t made = 0; made < bytes; made += kCell) {
        void* cell = KMMemoryPool::New(kCell);
        std::memset(cell, fill, kCell);
        std::memcpy(cell, &chain, sizeof chain);
        chain = cell;
    }
    return chain;
}

// Frees the chain; false when a cell lost its filling.
bool FreeChain(void* chain, unsigned char fill) {
    bool intact = true;
    while (chain) {
        const auto* bytes = static_cast<const unsigned char*>(chain);
        intact = intact && bytes[sizeof(void*)] == fill && bytes[kCell - 1] == fill;
        void* next;
        std::memcpy(&next, chain, sizeof next);
        KMMemoryPool::Delete(chain);
        chain = next;
    }
    return intact;
}

long long Megabytes(long long bytes) {
    return bytes / (1 << 20);
}

// A process that allocates little starts no preparer. A thread that grows to 112 MB, gives it all
// back and ends leaves resident no more than the bounds: the shared cache of emptied chunks (4 MB),
// the rest of its heap's reservation (at most 4 MB) and the prepared reservations (8 MB), and after
// a compress all but the shared cache.
void GrowAndEnd() {
    KMMemoryPool::Delete(KMMemoryPool::New(1));
    FreeChain(Grow(nullptr, size_t{2} << 20, 1), 1);
    Print("preparers_while_small", Preparers());
    uintptr_t low = UINTPTR_MAX, high = 0;
    long long peak = 0;
    bool intact = false;
    std::thread([&] {
        void* chain = nullptr;
        for (size_t made = 0; made < (size_t{112} << 20); made += kCell) {
            chain = Grow(chain, kCell, 2);
            low = std::min(low, reinterpret_cast<uintptr_t>(chain));
            high = std::max(high, reinterpret_cast<uintptr_t>(chain) + kCell);
        }
        peak = ResidentBytes(low, high);
        intact = FreeChain(chain, 2);
    }).join();
    Print("intact", intact);
    Print("preparers_after_growth", Preparers(5));
    Print("grown_mb", Megabytes(peak));
    Print("kept_mb", Megabytes(ResidentBytes(low, high)));
    KXBaseFactory::CompressAllFactories();
    Print("kept_after_compress_mb", Megabytes(ResidentBytes(low, high)));
}

// Children forked while the preparer makes reservations for the parent grow themselves (without a
// preparer: a forked child starts no thread), free their cells and those the parent made just before,
// and exit through the exit handlers.
void ForkWhilePreparing() {
    // A fork costs the thread sanitizer much more: fewer children still meet the preparer at work.
#if defined(__SANITIZE_THREAD__)
    constexpr int kChildren = 4;
#else
    constexpr int kChildren = 12;
#endif
    void* rounds[kChildren + 1] = {Grow(nullptr, size_t{8} << 20, 3)};
    int clean = 0;
    for (int child = 1; child <= kChildren; ++child) {
        rounds[child] =
            Grow(nullptr, size_t{4} << 20, 3);  // takes a reservation: the preparer makes the next
        const pid_t pid = fork();
        if (pid == 0) {
            void* own = Grow(nullptr, size_t{16} << 20, 4);
            const bool noThread = Preparers() == 0;
            const bool intact = FreeChain(own, 4) && FreeChain(rounds[child], 3);
            std::exit(!noThread ? 4 : !intact ? 3 : 0);
        }
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++clean;
        }
    }
    Print("children", kChildren);
    Print("children_clean", clean);
    bool intact = true;
    for (void* round : rounds) {
        intact = FreeChain(round, 3) && intact;
    }
    Print("intact", intact);
}

// Chunks emptied at once: those within the bounds (32 in the thread's cache, 1024 more kept by the
// thread, 64 shared) are kept and serve the next allocations; the rest go back to the system, and a
// compress gives back all but the thread's cache.
void ChunkCache() {
    constexpr size_t kChunks = 1500, kAgain = 1000;
    static void* firstCells[kChunks];  // each chunk's first cell, the highest
    // Mapped and still holding what the cells were filled with: a block given back to the system and
    // mapped afresh meanwhile (the preparer maps reservations) reads zero.
    auto kept = [] {
        size_t count = 0;
        unsigned char residency[16];
        for (void* cell : firstCells) {
            const bool mapped = mincore(KXFactoryChunk::Of(cell)->Base(), 65536, residency) == 0;
            const unsigned char fill = mapped ? static_cast<unsigned char*>(cell)[kCell / 2] : 0;
            count += fill == 5 || fill == 6;
        }
        return count;
    };
    auto isOneOfThem = [](void* cell) {
        return std::find(firstCells, firstCells + kChunks, cell) != firstCells + kChunks;
    };
    KMMemoryPool::Delete(KMMemoryPool::New(1));
    void* chain = nullptr;
    size_t chunks = 0;
    for (size_t made = 0; chunks < kChunks; ++made) {
        chain = Grow(chain, kCell, 5);
        if (made % kCellsPerChunk == 0) {
            firstCells[chunks++] = chain;
        }
    }
    FreeChain(chain, 5);
    Print("kept_after_free", kept());
    chain = nullptr;
    size_t reused = 0;
    for (size_t made = 0; made < kAgain * kCellsPerChunk; ++made) {
        chain = Grow(chain, kCell, 6);
        reused += made % kCellsPerChunk == 0 && isOneOfThem(chain);
    }
    Print("reused", reused);
    FreeChain(chain, 6);
    KXBaseFactory::CompressAllFactories();
    Print("kept_after_compress", kept());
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
        std::fprintf(stderr,
                     "usage: kxmemory_probe switches|overhead|exit|exit_threads|oom|grow_and_end|\n"
                     "       fork_while_preparing|chunk_cache\n");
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
    } else if (!std::strcmp(scenario, "grow_and_end")) {
        GrowAndEnd();
    } else if (!std::strcmp(scenario, "fork_while_preparing")) {
        ForkWhilePreparing();
    } else if (!std::strcmp(scenario, "chunk_cache")) {
        ChunkCache();
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario);
        return 2;
    }
    return 0;
}
