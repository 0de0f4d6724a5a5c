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
    uint16_t reserved;
    // The owner's chunks, newest first, linked by 64 KB block number (0 for none) both ways, so
    // that a chunk given back leaves the list at once.
    uint32_t newerBlock;
    uint32_t olderBlock;

    void* Base() const {
        return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(this) & ~uintptr_t{0xFFFF});
    }
    uint32_t Block() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 16); }
    static KXFactoryChunk* Of(const void* p) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{0xFFFF};
        return reinterpret_cast<KXFactoryChunk*>(base + 0x10000 - sizeof(KXFactoryChunk));
    }
    static KXFactoryChunk* FromBlock(uint32_t block);
};
static_assert(sizeof(KXFactoryChunk) == 12);

// The chunk table's entry for one 64 KB block. Only the chunk's owner writes it. Every field is an
// atomic although no access races: a chunk's memory may go back to the system and return from it
// at the same address for another thread, an order that the thread sanitizer cannot see. Relaxed
// order costs nothing over plain fields.
struct KXChunkEntry {
    std::atomic<KXBaseFactory*> factory;  // null for a block that is no chunk
    // 0: the factory owns the chunk; else the owning thread heap (see KMThreadHeap). Written before
    // the factory is published, fixed for the chunk's life.
    std::atomic<uint32_t> ownerId;
    std::atomic<uint16_t> liveCells;  // cells handed out and not yet returned
    uint16_t reserved;
    // The chunk's own free cells, last freed first. Each chunk keeps its own, so that giving an
    // empty chunk back touches no other chunk's cells.
    std::atomic<void*> freeCells;
    // Links of the owner's list of chunks with free cells, by block number (0 for none).
    std::atomic<uint32_t> previousWithFree;
    std::atomic<uint32_t> nextWithFree;

    // The live count after adding delta.
    unsigned AddLiveCells(int delta) noexcept {
        const auto now = static_cast<uint16_t>(liveCells.load(std::memory_order_relaxed) + delta);
        liveCells.store(now, std::memory_order_relaxed);
        return now;
    }
};
static_assert(sizeof(KXChunkEntry) == 32);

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

    // Takes a chunk from the system, tags it and enters it in the table for `factory` and `ownerId`
    // with no live and no free cell.
    KXFactoryChunk* Allocate(KXBaseFactory* factory, uint32_t ownerId);
    // Takes the chunk out of the table and gives it back to the system.
    void Free(KXFactoryChunk* chunk);
    // The entry of the block holding p, or null when no chunk was ever there.
    KXChunkEntry* EntryOf(const void* p) const noexcept {
        const uintptr_t block = reinterpret_cast<uintptr_t>(p) >> kBlockShift;
        if (block >> (kRootBits + kLeafBits)) {
            return nullptr;
        }
        Leaf* leaf = root_[block >> kLeafBits].load(std::memory_order_acquire);
        return leaf ? &leaf->entries[block & (kLeafSize - 1)] : nullptr;
    }
    // The entry of a block known to be a chunk.
    KXChunkEntry& EntryOfBlock(uintptr_t block) const noexcept {
        return root_[block >> kLeafBits].load(std::memory_order_relaxed)->entries[block & (kLeafSize - 1)];
    }
    // The entry of the chunk holding p, known to be one.
    KXChunkEntry& EntryOfChunk(const void* p) const noexcept {
        return EntryOfBlock(reinterpret_cast<uintptr_t>(p) >> kBlockShift);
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

// The cells of one size held by one owner, in normal mode: a factory, under its lock, or a thread
// heap, by its own thread. Cells are handed out from one current chunk: its freed cells first, last
// freed first, then the cells not yet carved of a fresh chunk, highest first. When it has none left,
// a chunk with free cells takes its place, or a new one is carved. A chunk goes back (KXPoolFree) as
// soon as its last live cell returns; each chunk keeps its own free cells, so that costs the same
// however many cells the owner holds. The counters have one writer at a time and are read without
// a lock by statistics.
class KXCellStore {
public:
    KXCellStore(unsigned cellSize, unsigned cellsPerChunk) noexcept
        : cellSize_(cellSize), cellsPerChunk_(cellsPerChunk) {}
    KXCellStore(const KXCellStore&) = delete;
    KXCellStore& operator=(const KXCellStore&) = delete;

    // One cell, carving a chunk for `factory` and `ownerId` when none is free. Its first bytes are
    // zero.
    void* New(KXBaseFactory* factory, uint32_t ownerId) {
        void* cell = current_ ? current_->freeCells.load(std::memory_order_relaxed) : nullptr;
        if (cell) {
            void* const next = ReadLink(cell);
            current_->freeCells.store(next, std::memory_order_relaxed);
            // Freed cells are cold by the time they return: the next hand-out's link is fetched now.
            __builtin_prefetch(next, 1);
        } else if (uncarvedNext_) {
            cell = TakeUncarved();
        } else {
            cell = NewFromAnotherChunk(factory, ownerId);
        }
        WriteLink(cell, nullptr);
        current_->AddLiveCells(1);
        CountHandOut();
        return cell;
    }
    // Takes back a cell of one of the store's chunks, whose table entry is `entry`, and gives the
    // chunk back when it was its last live cell.
    void Delete(void* cell, KXChunkEntry& entry) {
        void* const head = entry.freeCells.load(std::memory_order_relaxed);
        WriteLink(cell, head);
        entry.freeCells.store(cell, std::memory_order_relaxed);
        CountReturn();
        if (!head && &entry != current_) {
            LinkWithFree(BlockOf(cell), entry);
        }
        if (entry.AddLiveCells(-1) == 0) {
            ReleaseEmptyChunk(BlockOf(cell), entry);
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
    friend class KXBaseFactory;

    static uint32_t BlockOf(const void* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> KXFactoryChunks::kBlockShift);
    }
    void* TakeUncarved() {
        char* cell = uncarvedNext_;
        uncarvedNext_ = cell == uncarvedLowest_ ? nullptr : cell - cellSize_;
        return cell;
    }
    void* NewFromAnotherChunk(KXBaseFactory* factory, uint32_t ownerId);
    void LinkWithFree(uint32_t block, KXChunkEntry& entry);
    void UnlinkWithFree(KXChunkEntry& entry);
    void ReleaseEmptyChunk(uint32_t block, KXChunkEntry& entry);
    void Release(KXFactoryChunk* chunk, KXChunkEntry& entry);

    void CountHandOut() {
        const unsigned now = used() + 1;
        used_.store(now, std::memory_order_relaxed);
        if (now > maxUsed()) {
            maxUsed_.store(now, std::memory_order_relaxed);
        }
    }
    void CountReturn() { used_.store(used() - 1, std::memory_order_relaxed); }
    void AddCells(int32_t delta) {
        allocated_.store(allocated() + static_cast<unsigned>(delta), std::memory_order_relaxed);
    }
    void ForgetCells() {
        allocated_.store(0, std::memory_order_relaxed);
        used_.store(0, std::memory_order_relaxed);
    }

    const unsigned cellSize_;
    const unsigned cellsPerChunk_;
    KXChunkEntry* current_ = nullptr;  // the chunk that hands out, or null
    char* uncarvedNext_ = nullptr;     // the current chunk's next cell never handed out, or null
    char* uncarvedLowest_ = nullptr;   // lowest cell of that chunk
    uint32_t withFree_ = 0;            // first of the other chunks with free cells, by block number
    KXFactoryChunk* newestChunk_ = nullptr;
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
    // Cells carved and held, handed out or free. A chunk whose cells another thread freed stays held,
    // here and in GetChunkCount, until the thread heap that handed them out takes them back
    // (KMThreadHeap: the freeing thread may gather them first).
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
    void* overheadFree_ = nullptr;  // overhead mode: every free cell, last freed first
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
