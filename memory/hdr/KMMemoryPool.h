// The process-wide front of the memory pools: size classes up to 1024 bytes from factories, larger
// requests from the raw allocator. The global allocation operators of every deliverable lead here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "KXFactory.h"

// Switches, read once per process from the environment by KMInitVar.
extern bool KMInitVar_;
extern bool KMDetectMemLeaks_;  // KXDUMPLEAKS
extern bool KMUseMemoryPool_;   // not KX_NO_MEMPOOL; cleared at set-up when factories are off
extern bool KMUseFactory_;      // not KX_NO_FACTORY
extern bool KMUseOverhead_;     // KX_USE_OVERHEAD

// A process-wide counter that every allocation changes. One atomic shared by all threads would make
// each allocation fight for its cache line; each thread adds to a shard of its own instead, and a
// reader sums the shards. Sums wrap like the unsigned type, so a block counted up in one thread and
// down in another still nets to 0.
template <typename T>
class KMShardedCounter {
public:
    constexpr KMShardedCounter() noexcept = default;
    KMShardedCounter(const KMShardedCounter&) = delete;
    KMShardedCounter& operator=(const KMShardedCounter&) = delete;

    void fetch_add(T value) noexcept;
    void fetch_sub(T value) noexcept;
    // Read like a std::atomic: the order is accepted for that sake, each shard is read in full order.
    T load(std::memory_order = std::memory_order_seq_cst) const noexcept;

private:
    static constexpr size_t kShards = 64;
    struct alignas(64) Shard {
        std::atomic<T> value{0};
    };
    Shard shards_[kShards]{};
};

// Raw blocks and chunks outstanding. KMAllocSize counts each block by its usable size both ways,
// so it returns to 0 when every block is freed.
extern KMShardedCounter<uint32_t> KMAllocNb;
extern KMShardedCounter<uint32_t> KMAllocSize;
// 64 KB chunks and blocks from KXPoolAlloc not yet given back with KXPoolFree.
extern KMShardedCounter<uint32_t> KMPoolAllocNb;

// Thrown when the system refuses memory; what() is "KXAlloc: Out of memory." or
// "KXPoolAlloc: Out of memory.".
class KMOutOfMemory : public std::bad_alloc {
public:
    explicit KMOutOfMemory(const char* what) noexcept : what_(what) {}
    const char* what() const noexcept override { return what_; }

private:
    const char* what_;
};

void KMInitVar();

void* KXAlloc(size_t size);
void KXFree(void* p);
size_t KXGetSize(const void* p);
// 64 KB-aligned blocks from the virtual-memory allocator. The size given back must be the size asked
// for; the pools only ever use 64 KB. A 64 KB block given back is kept for reuse by its thread (32,
// and beyond them up to 64 MB kept by all threads together), else in a shared cache of 64, and
// unmapped beyond; CompressAllFactories unmaps the shared ones and those its caller keeps beyond 32.
void* KXPoolAlloc(size_t size);
void KXPoolFree(void* p, size_t size = KXFactoryChunks::kChunkSize);
long KXGetAvailableMemory();

class KMMemoryPool {
public:
    static void* New(size_t size);
    static void Delete(void* p);
    static void* Realloc(void* p, size_t size);
    static size_t GetSize(const void* p);
    static KXBaseFactory* GetFactory(size_t size);
    static size_t GetUsedMemory();
    static void Exit();

    static constexpr uint8_t kMarker = 0xEE;

    static unsigned alignment_;
    static unsigned allocationSize_;
    static unsigned minSize_;
    static unsigned firstChunkSize_;
    static unsigned firstLimit_;
    static unsigned secondChunkSize_;
    static unsigned secondLimit_;
    static unsigned factoryIdFirstChunk_;
    static unsigned numberOfFactorys_;
    static KXBaseFactory* factoryP_;
    static int* factorysId_;
    static std::atomic<bool> initialized_;
    static std::atomic<bool> exit_;
    // Threads inside a hand-out from a shared factory (those without a heap of their own, see
    // KMThreadHeap; in overhead mode all) or taking a heap.
    static KMShardedCounter<long> usingFactory_;

protected:
    static void Init();
    static void Free();

private:
    static void SetUp();
    static void* NewSlow(size_t size);
    static bool AttachHeap();
    static void* NewCell(size_t size);
    static void DeleteOverhead(void* p);
};
