// Fixed-size cell factories over 64 KB chunks, and the process-wide chunk table that finds the
// factory owning any pooled address.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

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
// still holds 65524 / cell size cells.
struct KXFactoryChunk {
    static constexpr uint16_t kTag = 0x4B43;

    uint16_t tag;
    uint16_t liveCells;  // cells of this chunk handed out and not yet returned
    uint32_t ownerId;    // serial number of the owning factory
    uint32_t nextBlock;  // 64 KB block number of the factory's next (older) chunk, 0 for none

    void* Base() const {
        return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(this) & ~uintptr_t{0xFFFF});
    }
    static KXFactoryChunk* Of(const void* p);
    static KXFactoryChunk* FromBlock(uint32_t block);
};
static_assert(sizeof(KXFactoryChunk) == 12);

// The chunk table: a two-level radix table over the 47-bit user address space, one entry per 64 KB
// block. Leaves are published atomically and never freed, so a look-up needs no lock.
class KXFactoryChunks {
public:
    static constexpr unsigned kBlockShift = 16;
    static constexpr size_t kChunkSize = size_t{1} << kBlockShift;
    static constexpr unsigned kUsableBytes = kChunkSize - sizeof(KXFactoryChunk);  // 65524

    constexpr KXFactoryChunks() noexcept = default;
    KXFactoryChunks(const KXFactoryChunks&) = delete;
    KXFactoryChunks& operator=(const KXFactoryChunks&) = delete;

    // Carves a new chunk for a factory whose lock the caller holds; links it at the factory's head.
    KXFactoryChunk* Allocate(KXBaseFactory* factory);
    // Gives a chunk back to the system; the owner's lock is held by the caller.
    void Free(KXFactoryChunk* chunk);
    // A chunk's live count fell to 0: count it and let its factory give it back.
    void RegisterEmpty(KXFactoryChunk* chunk);
    // The factory owning the chunk that holds p, or null for any address that is no chunk.
    KXBaseFactory* GetFactoryPFromPtr(const void* p) const noexcept {
        const uintptr_t block = reinterpret_cast<uintptr_t>(p) >> kBlockShift;
        if (block >> (kRootBits + kLeafBits)) {
            return nullptr;
        }
        const Leaf* leaf = root_[block >> kLeafBits].load(std::memory_order_acquire);
        return leaf ? leaf->owner[block & (kLeafSize - 1)].load(std::memory_order_acquire) : nullptr;
    }

    int32_t GetChunkCount() const { return chunkCount_.load(std::memory_order_relaxed); }
    int32_t GetEmptyChunkCount() const { return emptyChunkCount_.load(std::memory_order_relaxed); }

private:
    static constexpr unsigned kLeafBits = 16;
    static constexpr unsigned kRootBits = 47 - kBlockShift - kLeafBits;
    static constexpr size_t kLeafSize = size_t{1} << kLeafBits;
    struct Leaf {
        std::atomic<KXBaseFactory*> owner[kLeafSize];
    };

    void SetOwner(uintptr_t block, KXBaseFactory* owner);

    std::atomic<Leaf*> root_[size_t{1} << kRootBits]{};
    std::atomic<int32_t> chunkCount_{0};
    std::atomic<int32_t> emptyChunkCount_{0};
    KMCriticalSection lock_;
};

extern KXFactoryChunks gChunks;

// Hands out cells of one fixed size. Freed cells go on a LIFO list; a chunk goes back to the system
// as soon as its last live cell returns.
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
    unsigned totalAllocated() const { return allocated_.load(std::memory_order_relaxed); }
    unsigned available() const { return available_.load(std::memory_order_relaxed); }
    unsigned maxUsed() const { return maxUsed_.load(std::memory_order_relaxed); }
    unsigned GetAllocated() const { return totalAllocated() - available(); }
    unsigned GetCellsPerChunk() const { return cellsPerChunk_; }
    unsigned GetOverhead() const { return overhead_; }
    int32_t GetChunkCount() const { return chunkCount_.load(std::memory_order_relaxed); }
    uint32_t GetId() const { return id_; }

private:
    friend class KXFactoryChunks;
    friend class KXFactoryItr;

    struct OverheadBlock {
        OverheadBlock* next;
        char* base;
        size_t size;
    };

    void Carve();
    void CompressLocked();
    void CompressChunks();
    void CompressOverheadBlocks();
    void FreeList();
    template <typename Predicate>
    void UnlinkFreeCells(Predicate remove);
    void PushFree(void* cell);
    void* PopFree();
    void AddCells(int32_t delta);

    const unsigned cellSize_;
    OverheadBlock* overheadBlocks_ = nullptr;
    const unsigned overhead_;
    KXFactoryChunk* firstChunk_ = nullptr;
    std::atomic<int32_t> chunkCount_{0};
    std::atomic<int32_t> emptyChunkCount_{0};
    unsigned cellsPerChunk_;
    // Counters are written under lock_ and read without it by statistics.
    std::atomic<unsigned> allocated_{0};
    std::atomic<unsigned> available_{0};
    std::atomic<unsigned> maxUsed_{0};
    void* freeList_ = nullptr;
    char* uncarvedNext_ = nullptr;    // next cell of the newest chunk not yet handed out, or null
    char* uncarvedLowest_ = nullptr;  // lowest cell of that chunk
    KXBaseFactory* nextFactory_ = nullptr;
    uint32_t id_;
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
