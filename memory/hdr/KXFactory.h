// Fixed-size cell factories over 64 KB chunks, and the process-wide chunk table that finds the
// factory owning any pooled address.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The pools' lock: glibc's adaptive mutex spins briefly before it sleeps. Constant-initialised and
// never destroyed, so a lock with static storage works before the first and after the last static
// constructor of the process.
class KMCriticalSection {
public:
    constexpr KMCriticalSection() noexcept = default;
    KMCriticalSection(const KMCriticalSection&) = delete;
    KMCriticalSection& operator=(const KMCriticalSection&) = delete;

    void lock() noexcept { pthread_mutex_lock(&mutex_); }
    void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

class KMLock {
public:
    explicit KMLock(KMCriticalSection& cs) noexcept : cs_(cs) { cs_.lock(); }
    ~KMLock() { cs_.unlock(); }
    KMLock(const KMLock&) = delete;
    KMLock& operator=(const KMLock&) = delete;

private:
    KMCriticalSection& cs_;
};

class KXBaseFactory;

// Header of a chunk in normal mode. It occupies the last 12 bytes of the 64 KB chunk, so that cells
// start on the chunk's 64 KB boundary and keep the natural alignment of their size, while a chunk
// still holds 65524 / cell size cells. What changes with every cell handed out or returned is kept
// in the chunk table instead (KXChunkEntry): headers all sit at one offset from a 64 KB boundary,
// so they share a few cache sets and would keep evicting one another.
struct KXFactoryChunk {
    static constexpr uint16_t kTag = 0x4B43;

    uint16_t tag;  // written when the chunk is carved; nothing reads it
    uint16_t reserved[3];
    uint32_t nextBlock;  // 64 KB block number of the owner's next (older) chunk, 0 for none

    void* Base() const {
        return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(this) & ~uintptr_t{0xFFFF});
    }
    static KXFactoryChunk* Of(const void* p) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{0xFFFF};
        return reinterpret_cast<KXFactoryChunk*>(base + 0x10000 - sizeof(KXFactoryChunk));
    }
    static KXFactoryChunk* FromBlock(uint32_t block);
};
static_assert(sizeof(KXFactoryChunk) == 12);

// The chunk table's entry for one 64 KB block.
struct KXChunkEntry {
    std::atomic<KXBaseFactory*> factory;  // null for a block that is no chunk
    // 0: the factory owns the chunk; else the owning thread heap (see KMThreadHeap). Written before
    // the factory is published, fixed for the chunk's life. Atomic although no access races: a
    // chunk's memory may go back to the system and return from it at the same address, an order
    // that the thread sanitizer cannot see.
    std::atomic<uint32_t> ownerId;
    std::atomic<uint16_t> liveCells;  // cells handed out and not yet returned; written by the owner only
    uint16_t reserved;

    // By the owner: the live count after adding delta.
    unsigned AddLiveCells(int delta) noexcept {
        const auto now = static_cast<uint16_t>(liveCells.load(std::memory_order_relaxed) + delta);
        liveCells.store(now, std::memory_order_relaxed);
        return now;
    }
};
static_assert(sizeof(KXChunkEntry) == 16);

class KXCellStore;

// The chunk table: a two-level radix table over the 47-bit user address space, one entry per 64 KB
// block. Leaves are published atomically and never freed, and an entry is written only by the
// owner of its chunk, so neither a look-up nor carving or releasing a chunk takes a lock.
class KXFactoryChunks {
public:
    static constexpr unsigned kBlockShift = 16;
    static constexpr size_t kChunkSize = size_t{1} << kBlockShift;
    static constexpr unsigned kUsableBytes = kChunkSize - sizeof(KXFactoryChunk);  // 65524

    constexpr KXFactoryChunks() noexcept = default;
    KXFactoryChunks(const KXFactoryChunks&) = delete;
    KXFactoryChunks& operator=(const KXFactoryChunks&) = delete;

    // Carves a new chunk for the store, entering `factory` in the table as its factory; links it at
    // the store's head.
    KXFactoryChunk* Allocate(KXCellStore& store, KXBaseFactory* factory, uint32_t ownerId);
    // Takes the chunk out of the table and gives it back to the system; the store has unlinked it.
    void Free(KXCellStore& store, KXFactoryChunk* chunk);
    // The entry of the block holding p, or null when no chunk was ever there.
    KXChunkEntry* EntryOf(const void* p) const noexcept {
        const uintptr_t block = reinterpret_cast<uintptr_t>(p) >> kBlockShift;
        if (block >> (kRootBits + kLeafBits)) {
            return nullptr;
        }
        Leaf* leaf = root_[block >> kLeafBits].load(std::memory_order_acquire);
        return leaf ? &leaf->entries[block & (kLeafSize - 1)] : nullptr;
    }
    // The entry of the chunk holding p, known to be one.
    KXChunkEntry& EntryOfChunk(const void* p) const noexcept {
        const uintptr_t block = reinterpret_cast<uintptr_t>(p) >> kBlockShift;
        return root_[block >> kLeafBits].load(std::memory_order_relaxed)->entries[block & (kLeafSize - 1)];
    }
    // The factory owning the chunk that holds p, or null for any address that is no chunk.
    KXBaseFactory* GetFactoryPFromPtr(const void* p) const noexcept {
        const KXChunkEntry* entry = EntryOf(p);
        return entry ? entry->factory.load(std::memory_order_acquire) : nullptr;
    }
    // Live cells of the chunk holding p, 0 for an address that is no chunk.
    unsigned GetLiveCells(const void* p) const noexcept {
        const KXChunkEntry* entry = EntryOf(p);
        return entry && entry->factory.load(std::memory_order_acquire)
                   ? entry->liveCells.load(std::memory_order_relaxed)
                   : 0;
    }

private:
    static constexpr unsigned kLeafBits = 16;
    static constexpr unsigned kRootBits = 47 - kBlockShift - kLeafBits;
    static constexpr size_t kLeafSize = size_t{1} << kLeafBits;
    struct Leaf {
        KXChunkEntry entries[kLeafSize];
    };

    Leaf* LeafOf(uintptr_t block);

    std::atomic<Leaf*> root_[size_t{1} << kRootBits]{};
};

extern KXFactoryChunks gChunks;

// The cells of one size held by one owner: a factory, under its lock, or a thread heap, by its own
// thread. Freed cells go on a LIFO list; a chunk goes back to the system as soon as its last live
// cell returns. The counters have one writer at a time and are read without a lock by statistics.
class KXCellStore {
public:
    KXCellStore(unsigned cellSize, unsigned cellsPerChunk) noexcept
        : cellSize_(cellSize), cellsPerChunk_(cellsPerChunk) {}
    KXCellStore(const KXCellStore&) = delete;
    KXCellStore& operator=(const KXCellStore&) = delete;

    // Normal mode: one cell, carving a chunk for `factory` and `ownerId` when none is free. Its
    // first bytes are zero.
    void* New(KXBaseFactory* factory, uint32_t ownerId) {
        if (!freeList_ && !uncarvedNext_) {
            Carve(factory, ownerId);
        }
        void* cell = PopFree();
        gChunks.EntryOfChunk(cell).AddLiveCells(1);
        CountHandOut();
        return cell;
    }
    // Normal mode: takes a cell back and gives its chunk back when it was the chunk's last live cell.
    void Delete(void* cell) {
        PushFree(cell);
        used_.store(used() - 1, std::memory_order_relaxed);
        if (gChunks.EntryOfChunk(cell).AddLiveCells(-1) == 0) {
            ReleaseEmptyChunks();
        }
    }
    // Gives back every chunk without a live cell.
    void Compress();
    // Gives back every chunk and forgets every cell.
    void FreeAll();

    // A free cell links to the next one through its first pointer-sized bytes. Cells in overhead mode
    // are only 2-aligned, so the link is copied, never dereferenced in place.
    static void* ReadLink(const void* cell) {
        void* next;
        std::memcpy(&next, cell, sizeof next);
        return next;
    }
    static void WriteLink(void* cell, void* next) { std::memcpy(cell, &next, sizeof next); }

    unsigned allocated() const { return allocated_.load(std::memory_order_relaxed); }
    unsigned used() const { return used_.load(std::memory_order_relaxed); }
    unsigned maxUsed() const { return maxUsed_.load(std::memory_order_relaxed); }
    int32_t chunkCount() const { return chunkCount_.load(std::memory_order_relaxed); }

private:
    friend class KXFactoryChunks;
    friend class KXBaseFactory;

    void Carve(KXBaseFactory* factory, uint32_t ownerId);
    void ReleaseEmptyChunks();
    void PushFree(void* cell) {
        WriteLink(cell, freeList_);
        freeList_ = cell;
    }
    // The free list is the linked cells followed by the uncarved cells of the newest chunk, highest
    // first: the same order as carving every cell at once, without touching a page before it is used.
    // (The cells a thread keeps using thus lie at the top of its chunks, and a chunk that one class
    // gives back is warm where the next class to carve it starts.)
    void* PopFree() {
        char* cell;
        if (freeList_) {
            cell = static_cast<char*>(freeList_);
            freeList_ = ReadLink(cell);
        } else {
            cell = uncarvedNext_;
            uncarvedNext_ = cell == uncarvedLowest_ ? nullptr : cell - cellSize_;
        }
        WriteLink(cell, nullptr);
        return cell;
    }
    void CountHandOut() {
        const unsigned now = used() + 1;
        used_.store(now, std::memory_order_relaxed);
        if (now > maxUsed()) {
            maxUsed_.store(now, std::memory_order_relaxed);
        }
    }
    void AddCells(int32_t delta) {
        allocated_.store(allocated() + static_cast<unsigned>(delta), std::memory_order_relaxed);
    }
    template <typename Predicate>
    void UnlinkFreeCells(Predicate remove);

    const unsigned cellSize_;
    const unsigned cellsPerChunk_;
    void* freeList_ = nullptr;
    char* uncarvedNext_ = nullptr;    // next cell of the newest chunk not yet handed out, or null
    char* uncarvedLowest_ = nullptr;  // lowest cell of that chunk
    KXFactoryChunk* firstChunk_ = nullptr;
    std::atomic<unsigned> allocated_{0};  // cells carved and held
    std::atomic<unsigned> used_{0};       // cells handed out and not returned
    std::atomic<unsigned> maxUsed_{0};
    std::atomic<int32_t> chunkCount_{0};
};

// Hands out cells of one fixed size. Its own cells come from its store under its lock. The pool's
// factories (one per size class, see KMMemoryPool) also stand for the cells that thread heaps hold
// in their class: their counters are then sums over all threads.
class KXBaseFactory {
public:
    static constexpr int alignment_ = 4;

    // count and flag are kept for callers' sake and have no effect.
    KXBaseFactory(unsigned cellSize, unsigned count, unsigned overhead, bool flag);
    ~KXBaseFactory();
    KXBaseFactory(const KXBaseFactory&) = delete;
    KXBaseFactory& operator=(const KXBaseFactory&) = delete;

    void* New(size_t size);
    void Delete(void* p);
    void Compress();
    static void CompressAllFactories();
    void SetChunks(unsigned, bool) {}
    static int GetAlignment() { return alignment_; }

    unsigned size() const { return cellSize_; }
    // Cells carved and held, handed out or free.
    unsigned totalAllocated() const;
    // Cells free for hand-out (a cell freed by another thread counts as soon as it is freed).
    unsigned available() const;
    // An upper bound of the most cells handed out at once: the sum over the factory and every thread
    // heap of the most each has handed out at once. Exact for a factory that no thread heap serves.
    // Never falls.
    unsigned maxUsed() const;
    // Cells handed out now.
    unsigned GetAllocated() const { return totalAllocated() - available(); }
    unsigned GetCellsPerChunk() const { return cellsPerChunk_; }
    unsigned GetOverhead() const { return overhead_; }
    int32_t GetChunkCount() const;

private:
    friend class KXFactoryItr;
    friend class KMMemoryPool;

    struct OverheadBlock {
        OverheadBlock* next;
        char* base;
        size_t size;
    };
    struct Counts {
        unsigned allocated, used, maxUsed;
        int32_t chunks;
    };

    Counts Sum() const;
    void CarveOverheadBlock();
    void CompressLocked();
    void CompressOverheadBlocks();
    void FreeList();

    const unsigned cellSize_;
    OverheadBlock* overheadBlocks_ = nullptr;
    const unsigned overhead_;
    unsigned cellsPerChunk_;
    int sizeClass_ = -1;  // the pool's size class this factory stands for, -1 for any other
    KXCellStore store_;
    KXBaseFactory* nextFactory_ = nullptr;
    KMCriticalSection lock_;
};

// Walks the registry of all factories, newest first, holding the registry lock for its whole life.
class KXFactoryItr {
public:
    explicit KXFactoryItr(KXBaseFactory** out);
    ~KXFactoryItr();
    KXFactoryItr(const KXFactoryItr&) = delete;
    KXFactoryItr& operator=(const KXFactoryItr&) = delete;

    bool Next();

private:
    KXBaseFactory** out_;
    KXBaseFactory* next_;
};
