#include "KMMemoryPool.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "KMInternal.h"
#include "KMThreadHeap.h"

bool KMInitVar_ = false;
bool KMDetectMemLeaks_ = false;
bool KMUseMemoryPool_ = true;
bool KMUseFactory_ = true;
bool KMUseOverhead_ = false;

namespace {

std::atomic<unsigned> gNextShard{0};

// The shard of the calling thread, chosen round-robin at its first use.
unsigned ShardOfThread() noexcept {
    static thread_local unsigned shard = 0;  // index + 1; 0 while not chosen
    if (shard == 0) {
        shard = gNextShard.fetch_add(1, std::memory_order_relaxed) % 64 + 1;
    }
    return shard - 1;
}

}  // namespace

template <typename T>
void KMShardedCounter<T>::fetch_add(T value) noexcept {
    shards_[ShardOfThread()].value.fetch_add(value);
}

template <typename T>
void KMShardedCounter<T>::fetch_sub(T value) noexcept {
    shards_[ShardOfThread()].value.fetch_sub(value);
}

template <typename T>
T KMShardedCounter<T>::load(std::memory_order) const noexcept {
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned sum = 0;
    for (const Shard& shard : shards_) {
        sum += static_cast<Unsigned>(shard.value.load());
    }
    return static_cast<T>(sum);
}

template class KMShardedCounter<uint32_t>;
template class KMShardedCounter<long>;

constinit KMShardedCounter<uint32_t> KMAllocNb;
constinit KMShardedCounter<uint32_t> KMAllocSize;
constinit KMShardedCounter<uint32_t> KMPoolAllocNb;

unsigned KMMemoryPool::alignment_ = 4;
unsigned KMMemoryPool::allocationSize_ = 8192;
unsigned KMMemoryPool::minSize_ = 8;
unsigned KMMemoryPool::firstChunkSize_ = 4;
unsigned KMMemoryPool::firstLimit_ = 128;
unsigned KMMemoryPool::secondChunkSize_ = 16;
unsigned KMMemoryPool::secondLimit_ = 1024;
unsigned KMMemoryPool::factoryIdFirstChunk_ = 0;
unsigned KMMemoryPool::numberOfFactorys_ = 0;
KXBaseFactory* KMMemoryPool::factoryP_ = nullptr;
int* KMMemoryPool::factorysId_ = nullptr;
std::atomic<bool> KMMemoryPool::initialized_{false};
std::atomic<bool> KMMemoryPool::exit_{false};
constinit KMShardedCounter<long> KMMemoryPool::usingFactory_;

namespace {

constexpr unsigned kFactoryCount = 87;
constexpr size_t kLargestCell = 1024;
// In overhead mode a free cell holds an 8-byte link, and the last 2 bytes of every cell are the
// marker of the cell after it: a cell of at least 12 bytes keeps the two apart.
constexpr size_t kOverheadSmallestRequest = 10;

constinit KMCriticalSection gSetUpLock;
constinit KMCriticalSection gExitLock;
pthread_once_t gSwitchesOnce = PTHREAD_ONCE_INIT;

void ReadSwitches() {
    KMDetectMemLeaks_ = std::getenv("KXDUMPLEAKS") != nullptr;
    KMUseFactory_ = std::getenv("KX_NO_FACTORY") == nullptr;
    KMUseMemoryPool_ = std::getenv("KX_NO_MEMPOOL") == nullptr && KMUseFactory_;
    KMUseOverhead_ = std::getenv("KX_USE_OVERHEAD") != nullptr;
    KMInitVar_ = true;
}

struct UsingFactory {
    UsingFactory() { KMMemoryPool::usingFactory_.fetch_add(1); }
    ~UsingFactory() { KMMemoryPool::usingFactory_.fetch_sub(1); }
};

}  // namespace

void KMInitVar() {
    pthread_once(&gSwitchesOnce, ReadSwitches);
}

// ---------------------------------------------------------------------------------------------
// Raw allocation

void KMReportOutOfMemory(const char* allocator, size_t size) {
    static thread_local bool reporting = false;
    if (!reporting) {
        reporting = true;
        const size_t used = KMMemoryPool::GetUsedMemory() + KMAllocSize.load();
        if (std::getenv("KX_MEMDIALOG")) {
            char line[256];
            const int n = std::snprintf(line, sizeof line,
                                        "%s: Failed to allocate: %zu bytes in \"%s\". Used: %zu bytes.\n",
                                        allocator, size, allocator, used);
            if (n > 0) {
                [[maybe_unused]] ssize_t written =
                    write(STDERR_FILENO, line, std::min<size_t>(n, sizeof line - 1));
            }
        }
        syslog(LOG_USER | LOG_ERR, "%.99s : Out of memory (%zu bytes in %s)", program_invocation_short_name,
               size, allocator);
        reporting = false;
    }
    throw KMOutOfMemory(std::strcmp(allocator, "KXPoolAlloc") == 0 ? "KXPoolAlloc: Out of memory."
                                                                   : "KXAlloc: Out of memory.");
}

void* KXAlloc(size_t size) {
    // KXDUMPLEAKS asks for the run-time heap, where leak checkers see the blocks; on this platform
    // every raw block already comes from it.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        KMReportOutOfMemory("KXAlloc", size);
    }
    KMAllocNb.fetch_add(1);
    KMAllocSize.fetch_add(static_cast<uint32_t>(malloc_usable_size(p)));
    return p;
}

void KXFree(void* p) {
    if (!p) {
        return;
    }
    KMAllocNb.fetch_sub(1);
    KMAllocSize.fetch_sub(static_cast<uint32_t>(malloc_usable_size(p)));
    std::free(p);
}

size_t KXGetSize(const void* p) {
    return p ? malloc_usable_size(const_cast<void*>(p)) : 0;
}

namespace {

// Chunks for threads without a heap of their own, and the shared cache of chunks given back: kept up
// to 64 for reuse, so that a size class whose last cell comes and goes does not map and unmap a
// chunk each time. Threads with a heap keep theirs themselves (KMThreadHeap, within 64 MB) and
// cut new ones from their own reservations.
class ChunkSource {
public:
    void* Take() {
        KMLock lock(lock_);
        if (count_) {
            return chunks_[--count_];
        }
        if (next_ == end_ && !Reserve()) {
            return nullptr;
        }
        void* chunk = reinterpret_cast<void*>(next_);
        next_ += KXFactoryChunks::kChunkSize;
        return chunk;
    }
    // A chunk given back, or null.
    void* TakeGivenBack() {
        KMLock lock(lock_);
        return count_ ? chunks_[--count_] : nullptr;
    }
    void Give(void* chunk) {
        {
            KMLock lock(lock_);
            if (count_ < kCapacity) {
                chunks_[count_++] = chunk;
                return;
            }
        }
        munmap(chunk, KXFactoryChunks::kChunkSize);
    }
    void Trim() {
        for (;;) {
            void* chunk = TakeGivenBack();
            if (!chunk) {
                return;
            }
            munmap(chunk, KXFactoryChunks::kChunkSize);
        }
    }

private:
    static constexpr size_t kCapacity = 64;

    bool Reserve() {
        void* raw = KMReserveChunks(reservations_++ > 0);
        if (!raw) {
            return false;
        }
        next_ = reinterpret_cast<uintptr_t>(raw);
        end_ = next_ + kChunkReservation;
        return true;
    }

    KMCriticalSection lock_;
    void* chunks_[kCapacity]{};
    size_t count_ = 0;
    uintptr_t next_ = 0;  // the unused rest of the current reservation
    uintptr_t end_ = 0;
    unsigned reservations_ = 0;
};

constinit ChunkSource gChunkSource;

}  // namespace

void* KMMapAligned(size_t length, size_t alignment) noexcept {
    // Map one alignment more than asked and trim the unaligned head and tail.
    void* raw = mmap(nullptr, length + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t end = start + length + alignment;
    if (end > aligned + length) {
        munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    }
    return reinterpret_cast<void*>(aligned);
}

void* KMReserveChunks(bool again) noexcept {
    constexpr size_t kHugePage = size_t{2} << 20;
    static_assert(kChunkReservation % kHugePage == 0);
    void* reservation = KMMapAligned(kChunkReservation, kHugePage);
    if (reservation && again) {
        // Only advice: without huge pages the chunks work the same.
        madvise(reservation, kChunkReservation, MADV_HUGEPAGE);
    }
    return reservation;
}

void KMReleaseChunk(void* chunk) noexcept {
    gChunkSource.Give(chunk);
}

void* KMTakeReleasedChunk() noexcept {
    return gChunkSource.TakeGivenBack();
}

void KMTrimReleasedChunks() noexcept {
    gChunkSource.Trim();
}

void* KXPoolAlloc(size_t size) {
    constexpr size_t kAlign = KXFactoryChunks::kChunkSize;
    void* block;
    if (size == kAlign) {
        block = KMThreadHeap::TakeChunk();
        if (!block) {
            block = gChunkSource.Take();
        }
    } else {
        block = size > SIZE_MAX - 2 * kAlign ? nullptr : KMMapAligned((size + kAlign - 1) & ~(kAlign - 1));
    }
    if (!block) {
        KMReportOutOfMemory("KXPoolAlloc", size);
    }
    KMPoolAllocNb.fetch_add(1);
    return block;
}

void KXPoolFree(void* p, size_t size) {
    if (!p) {
        return;
    }
    constexpr size_t kAlign = KXFactoryChunks::kChunkSize;
    KMPoolAllocNb.fetch_sub(1);
    if (size != kAlign) {
        munmap(p, (size + kAlign - 1) & ~(kAlign - 1));
    } else if (!KMThreadHeap::KeepChunk(p)) {
        gChunkSource.Give(p);
    }
}

long KXGetAvailableMemory() {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Pool front

void KMMemoryPool::SetUp() {
    KMLock setUp(gSetUpLock);
    if (initialized_.load(std::memory_order_relaxed)) {
        return;
    }
    KMInitVar();
    if (KMUseMemoryPool_ && KMUseFactory_) {
        Init();
    } else {
        KMUseMemoryPool_ = false;
    }
    initialized_.store(true, std::memory_order_release);
}

void KMMemoryPool::Init() {
    alignment_ = 4;
    allocationSize_ = 8192;
    minSize_ = 8;
    firstChunkSize_ = 4;
    firstLimit_ = 128;
    secondChunkSize_ = 16;
    secondLimit_ = 1024;
    factoryIdFirstChunk_ = (firstLimit_ - minSize_) / firstChunkSize_;
    numberOfFactorys_ = (secondLimit_ - firstLimit_) / secondChunkSize_ + factoryIdFirstChunk_ + 1;
    std::atexit(Exit);

    factorysId_ = static_cast<int*>(KXAlloc((kLargestCell + 1) * sizeof(int)));
    factoryP_ = static_cast<KXBaseFactory*>(KXAlloc(kFactoryCount * sizeof(KXBaseFactory)));
    size_t filled = 0;
    unsigned cell = minSize_;
    for (unsigned j = 0; j < numberOfFactorys_; ++j) {
        new (&factoryP_[j]) KXBaseFactory(cell, allocationSize_ / cell, KMUseOverhead_ ? 2 : 0, true);
        factoryP_[j].sizeClass_ = static_cast<int>(j);
        for (; filled <= cell; ++filled) {
            factorysId_[filled] = static_cast<int>(j);
        }
        cell += cell < firstLimit_ ? firstChunkSize_ : secondChunkSize_;
    }
}

void* KMMemoryPool::New(size_t size) {
    if (size <= kLargestCell) [[likely]] {
        if (KMThreadHeap* heap = KMThreadHeap::Current()) [[likely]] {
            KMThreadHeap::HandOut handOut(*heap);
            if (!exit_.load(std::memory_order_relaxed)) [[likely]] {
                return heap->New(static_cast<unsigned>(factorysId_[size]));
            }
        }
    }
    return NewSlow(size);
}

// Everything but a hand-out from the calling thread's heap: set-up, the switches, a thread without
// a heap yet, exit begun, raw blocks.
void* KMMemoryPool::NewSlow(size_t size) {
    if (!initialized_.load(std::memory_order_acquire)) {
        SetUp();
    }
    if (!KMUseMemoryPool_) {
        return KXAlloc(size);
    }
    if (KMUseOverhead_) {
        if (size + 2 <= kLargestCell && !exit_.load(std::memory_order_relaxed)) {
            if (void* cell = NewCell(std::max(size + 2, kOverheadSmallestRequest))) {
                return cell;
            }
        }
        unsigned char* block = static_cast<unsigned char*>(KXAlloc(size + 4));
        block[2] = kMarker;
        block[3] = kFactoryCount;
        return block + 4;
    }
    if (size <= kLargestCell && !exit_.load(std::memory_order_relaxed)) {
        if (!KMThreadHeap::Current() && AttachHeap()) {
            return New(size);
        }
        if (void* cell = NewCell(size)) {
            return cell;
        }
    }
    return KXAlloc(size);
}

// A new heap reads the factories, so Exit must not destroy them meanwhile.
bool KMMemoryPool::AttachHeap() {
    UsingFactory using_;
    return !exit_.load() && KMThreadHeap::Attach();
}

// A cell of the class for `size` from the shared factory, for a thread without a heap; null when exit
// began meanwhile. Announcing the hand-out before looking at the exit flag again keeps Exit from
// destroying the factories underneath it.
void* KMMemoryPool::NewCell(size_t size) {
    UsingFactory using_;
    if (exit_.load()) {
        return nullptr;
    }
    const int index = factorysId_[size];
    unsigned char* cell = static_cast<unsigned char*>(factoryP_[index].New(size));
    if (KMUseOverhead_) {
        cell[-2] = kMarker;
        cell[-1] = static_cast<unsigned char>(index);
    }
    return cell;
}

void KMMemoryPool::DeleteOverhead(void* p) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    if (bytes[-2] == kMarker && bytes[-1] == kFactoryCount) {
        KXFree(static_cast<unsigned char*>(p) - 4);
    } else if (bytes[-2] == kMarker && bytes[-1] < kFactoryCount && factoryP_) {
        factoryP_[bytes[-1]].Delete(p);
    } else {
        throw std::runtime_error("Alignment error");
    }
}

void KMMemoryPool::Delete(void* p) {
    if (!p) {
        return;
    }
    if (!KMUseMemoryPool_) {
        KXFree(p);
    } else if (KMUseOverhead_) {
        DeleteOverhead(p);
    } else {
        KXChunkEntry* entry = gChunks.EntryOf(p);
        KXBaseFactory* factory = entry ? entry->factory.load(std::memory_order_acquire) : nullptr;
        if (!factory) {
            KXFree(p);
        } else if (const uint32_t heap = entry->ownerId.load(std::memory_order_relaxed)) {
            KMThreadHeap::Delete(heap, p, *entry);
        } else {
            factory->Delete(p);
        }
    }
    if (exit_.load(std::memory_order_relaxed)) [[unlikely]] {
        Exit();
    }
}

size_t KMMemoryPool::GetSize(const void* p) {
    if (!p) {
        return 0;
    }
    if (!KMUseMemoryPool_) {
        return KXGetSize(p);
    }
    if (KMUseOverhead_) {
        const unsigned char* bytes = static_cast<const unsigned char*>(p);
        if (bytes[-1] < kFactoryCount && factoryP_) {
            return factoryP_[bytes[-1]].size() - 2;
        }
        return KXGetSize(bytes - 4) - 4;
    }
    if (KXBaseFactory* factory = gChunks.GetFactoryPFromPtr(p)) {
        return factory->size();
    }
    return KXGetSize(p);
}

void* KMMemoryPool::Realloc(void* p, size_t size) {
    if (!p) {
        return New(size);
    }
    const size_t have = GetSize(p);
    if (have >= size) {
        return p;
    }
    void* q = New(size);
    std::memcpy(q, p, have);
    Delete(p);
    return q;
}

KXBaseFactory* KMMemoryPool::GetFactory(size_t size) {
    if (!initialized_.load(std::memory_order_acquire) || !KMUseMemoryPool_ || !factoryP_) {
        return nullptr;
    }
    const size_t wanted = KMUseOverhead_ ? size + 2 : size;
    for (unsigned j = 0; j < numberOfFactorys_; ++j) {
        if (factoryP_[j].size() >= wanted) {
            return &factoryP_[j];
        }
    }
    return nullptr;
}

size_t KMMemoryPool::GetUsedMemory() {
    if (!initialized_.load(std::memory_order_acquire) || !KMUseMemoryPool_ || !factoryP_) {
        return 0;
    }
    size_t used = 0;
    for (unsigned j = 0; j < numberOfFactorys_; ++j) {
        used += size_t{factoryP_[j].GetAllocated()} * factoryP_[j].size();
    }
    return used;
}

void KMMemoryPool::Exit() {
    // From exit on, what the caller frees for other threads goes on at once.
    KMThreadHeap::HandOverGathered();
    KMLock exitLock(gExitLock);
    exit_.store(true);
    // The thread that set the pool up may not be this one.
    if (!initialized_.load(std::memory_order_acquire) || !factoryP_) {
        return;
    }
    // Every free after exit began comes here: while the class last seen with live cells still has
    // some, a pass over all classes (each summed over all thread heaps) would find nothing new.
    static unsigned liveClass = 0;  // guarded by gExitLock
    if (factoryP_[liveClass].GetAllocated() != 0) {
        return;
    }
    // Hand-outs first: once none is under way, no cell can become live again.
    const bool quiet = usingFactory_.load() == 0 && KMThreadHeap::NoneHandingOut();
    bool live = false;
    for (unsigned j = 0; j < numberOfFactorys_; ++j) {
        if (factoryP_[j].GetAllocated() == 0) {
            factoryP_[j].Compress();
        } else if (!live) {
            live = true;
            liveClass = j;
        }
    }
    if (quiet && !live) {
        Free();
    }
}

void KMMemoryPool::Free() {
    for (unsigned j = 0; j < numberOfFactorys_; ++j) {
        factoryP_[j].~KXBaseFactory();
    }
    KXFree(factoryP_);
    KXFree(factorysId_);
    factoryP_ = nullptr;
    factorysId_ = nullptr;
    numberOfFactorys_ = 0;
}
