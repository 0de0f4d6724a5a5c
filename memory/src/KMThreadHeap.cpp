#include "KMThreadHeap.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "KMInternal.h"
#include "KMMemoryPool.h"

thread_local KMThreadHeap* KMThreadHeap::current_ = nullptr;

namespace {

// Set once the calling thread has given its heap up or could get none: it allocates from the shared
// factories from then on.
thread_local bool tlsWithoutHeap = false;

constinit KMCriticalSection gHeapsLock;
KMThreadHeap* gLeftHeaps = nullptr;  // guarded by gHeapsLock
std::atomic<uint32_t> gHeapCount{0};
std::atomic<KMThreadHeap*> gHeaps[4096]{};  // by id; 0 is no heap
pthread_once_t gProcessOnce = PTHREAD_ONCE_INIT;
pthread_key_t gHeapKey;
bool gExpeditedBarrier = false;

// Emptied chunks that threads keep beyond their caches of 32, all threads together: up to 64 MB, so
// that memory a thread gave back in one phase of a program serves it in the next without page
// faults and without unmapping and mapping it again. Each thread keeps its own, so that one
// thread's chunks stay apart from another's (their entries in the chunk table share cache lines).
// Beyond that bound chunks go to the shared cache of 64 and then back to the system.
constexpr uint32_t kSpilledChunksKept = (uint32_t{64} << 20) >> 16;
std::atomic<uint32_t> gSpilledChunks{0};

// Room for one more kept chunk within that bound, or false; GiveSpillRoom gives it back.
bool TakeSpillRoom() noexcept {
    if (gSpilledChunks.fetch_add(1, std::memory_order_relaxed) < kSpilledChunksKept) {
        return true;
    }
    gSpilledChunks.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void GiveSpillRoom() noexcept {
    gSpilledChunks.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

void KMThreadHeap::SetUpProcess() {
    // The destructor of the key runs when a thread ends, after its thread_local destructors.
    pthread_key_create(&gHeapKey, Leave);
    gExpeditedBarrier = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    KMSetUpPreparer();
}

KMThreadHeap::KMThreadHeap(uint32_t id)
    : id_(id), ownerBase_(id << kClassBits), factories_(KMMemoryPool::factoryP_) {
    for (unsigned j = 0; j < kSizeClasses; ++j) {
        new (&Class(j)) KXCellStore(factories_[j].size(), factories_[j].GetCellsPerChunk());
    }
}

KMThreadHeap* KMThreadHeap::Create() {
    static_assert(sizeof gHeaps / sizeof gHeaps[0] == kMaxHeaps);
    const uint32_t id = gHeapCount.load(std::memory_order_relaxed) + 1;
    if (id >= kMaxHeaps) {
        return nullptr;
    }
    void* memory =
        mmap(nullptr, sizeof(KMThreadHeap), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    KMThreadHeap* heap = new (memory) KMThreadHeap(id);
    gHeaps[id].store(heap, std::memory_order_release);
    gHeapCount.store(id, std::memory_order_release);
    return heap;
}

KMThreadHeap* KMThreadHeap::Attach() {
    if (tlsWithoutHeap) {
        return nullptr;
    }
    pthread_once(&gProcessOnce, SetUpProcess);
    KMThreadHeap* heap;
    {
        KMLock heaps(gHeapsLock);
        heap = gLeftHeaps;
        if (heap) {
            gLeftHeaps = heap->nextLeft_;
        } else {
            heap = Create();
        }
    }
    if (!heap || pthread_setspecific(gHeapKey, heap) != 0) {
        if (heap) {
            Leave(heap);
        }
        tlsWithoutHeap = true;
        return nullptr;
    }
    {
        KMLock own(heap->lock_);
        heap->state_.store(kOwned);
        heap->Drain();
    }
    current_ = heap;
    return heap;
}

void KMThreadHeap::Leave(void* p) {
    auto* heap = static_cast<KMThreadHeap*>(p);
    current_ = nullptr;
    tlsWithoutHeap = true;
    // The heap's next thread starts with nothing gathered, and statistics with nothing held back.
    heap->HandOverAll();
    {
        KMLock own(heap->lock_);
        heap->state_.store(kLeft);
        heap->Drain();
    }
    while (heap->cachedChunks_) {
        KMReleaseChunk(heap->chunkCache_[--heap->cachedChunks_]);
    }
    while (void* chunk = heap->TakeSpilled()) {
        KMReleaseChunk(chunk);
    }
    KMLock heaps(gHeapsLock);
    heap->nextLeft_ = gLeftHeaps;
    gLeftHeaps = heap;
}

void KMThreadHeap::Delete(uint32_t ownerId, void* cell, KXChunkEntry& entry) {
    const uint32_t id = ownerId >> kClassBits;
    KMThreadHeap* heap = current_;
    if (heap && heap->id_ == id) [[likely]] {
        heap->Class(ownerId & kClassMask).Delete(cell, entry);
        return;
    }
    KMThreadHeap* owner = gHeaps[id].load(std::memory_order_acquire);
    // A heap that its thread left has nobody to drain it later: its cells go back at once.
    if (heap && owner->state_.load(std::memory_order_relaxed) == kOwned) {
        heap->Gather(ownerId, cell);
    } else {
        owner->FreeRemote(ownerId & kClassMask, cell, cell, 1);
    }
}

void KMThreadHeap::Gather(uint32_t ownerId, void* cell) {
    static_assert(kGatherSlots == 16);
    Gathered& chain = gathered_[(ownerId * 0x9E3779B1u) >> 28];
    if (chain.ownerId != ownerId && chain.count) {
        HandOver(chain);
    }
    if (!chain.count) {
        chain.ownerId = ownerId;
        chain.oldest = cell;
    }
    KXCellStore::WriteLink(cell, chain.newest);
    chain.newest = cell;
    std::atomic<uint32_t>& counted = gatheredCells_[ownerId & kClassMask];
    counted.store(counted.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (++chain.count == kGatherBound) {
        HandOver(chain);
    }
}

void KMThreadHeap::HandOver(Gathered& chain) {
    const unsigned sizeClass = chain.ownerId & kClassMask;
    // Uncounted here before the owner counts them: for a moment the cells count as handed out,
    // never as returned twice.
    std::atomic<uint32_t>& counted = gatheredCells_[sizeClass];
    counted.store(counted.load(std::memory_order_relaxed) - chain.count, std::memory_order_relaxed);
    gHeaps[chain.ownerId >> kClassBits]
        .load(std::memory_order_acquire)
        ->FreeRemote(sizeClass, chain.newest, chain.oldest, chain.count);
    chain.count = 0;
    chain.newest = chain.oldest = nullptr;
}

void KMThreadHeap::HandOverGathered() noexcept {
    if (KMThreadHeap* heap = current_) {
        heap->HandOverAll();
    }
}

void KMThreadHeap::HandOverAll() {
    for (Gathered& chain : gathered_) {
        if (chain.count) {
            HandOver(chain);
        }
    }
}

void KMThreadHeap::FreeRemote(unsigned sizeClass, void* newest, void* oldest, uint32_t count) {
    // Counted first, so that the sums never show a cell returned twice.
    remoteFreed_[sizeClass].fetch_add(count, std::memory_order_relaxed);
    void* head = inbox_.load(std::memory_order_relaxed);
    do {
        KXCellStore::WriteLink(oldest, head);
    } while (
        !inbox_.compare_exchange_weak(head, newest, std::memory_order_seq_cst, std::memory_order_relaxed));
    // Either the leaving owner's last drain saw the cells, or this sees that it left (both seq_cst).
    if (state_.load() == kLeft) {
        KMLock own(lock_);
        if (state_.load(std::memory_order_relaxed) == kLeft) {
            Drain();
        }
    }
}

// By the owner, or under the lock while no thread owns the heap.
void KMThreadHeap::Drain() {
    for (void* cell = inbox_.exchange(nullptr); cell;) {
        void* next = KXCellStore::ReadLink(cell);
        KXChunkEntry& entry = gChunks.EntryOfChunk(cell);
        const unsigned sizeClass = entry.ownerId.load(std::memory_order_relaxed) & kClassMask;
        Class(sizeClass).Delete(cell, entry);
        remoteFreed_[sizeClass].fetch_sub(1, std::memory_order_relaxed);
        cell = next;
    }
}

bool KMThreadHeap::NoneHandingOut() {
    // Every running thread of the process executes a full barrier: a hand-out that began before the
    // exit flag was set shows its flag now, and any later one sees the exit flag.
    static const bool fenced =
        syscall(__NR_membarrier, gExpeditedBarrier ? MEMBARRIER_CMD_PRIVATE_EXPEDITED : MEMBARRIER_CMD_GLOBAL,
                0, 0) == 0;
    if (!fenced) {
        return false;
    }
    const uint32_t count = gHeapCount.load(std::memory_order_acquire);
    for (uint32_t id = 1; id <= count; ++id) {
        const KMThreadHeap* heap = gHeaps[id].load(std::memory_order_acquire);
        if (heap && heap->handingOut_.load(std::memory_order_acquire)) {
            return false;
        }
    }
    return true;
}

void KMThreadHeap::AddCounts(unsigned sizeClass, unsigned& allocated, unsigned& used, unsigned& maxUsed,
                             int32_t& chunks) {
    // Summed over all heaps at once: a cell that one thread holds gathered belongs to another's.
    int64_t handedOut = 0;
    const uint32_t count = gHeapCount.load(std::memory_order_acquire);
    for (uint32_t id = 1; id <= count; ++id) {
        KMThreadHeap* heap = gHeaps[id].load(std::memory_order_acquire);
        if (!heap) {
            continue;
        }
        const KXCellStore& store = heap->Class(sizeClass);
        handedOut += int64_t{store.used()} - heap->remoteFreed_[sizeClass].load(std::memory_order_relaxed) -
                     heap->gatheredCells_[sizeClass].load(std::memory_order_relaxed);
        allocated += store.allocated();
        maxUsed += store.maxUsed();
        chunks += store.chunkCount();
    }
    used += handedOut > 0 ? static_cast<unsigned>(handedOut) : 0;
}

void* KMThreadHeap::TakeChunk() noexcept {
    KMThreadHeap* heap = current_;
    if (!heap) {
        return nullptr;
    }
    if (heap->cachedChunks_) {
        return heap->chunkCache_[--heap->cachedChunks_];
    }
    return heap->TakeChunkBeyondCache();
}

void* KMThreadHeap::TakeChunkBeyondCache() noexcept {
    if (void* chunk = TakeSpilled()) {
        return chunk;
    }
    // Memory touched before costs no page faults: the shared cache comes before fresh reservations.
    if (void* chunk = KMTakeReleasedChunk()) {
        return chunk;
    }
    if (reservedNext_ == reservedEnd_) {
        // A heap that has used up a reservation keeps growing: its next ones come prepared when the
        // preparer has one ready.
        const bool again = reservations_ > 0;
        void* reservation = again ? KMTakePreparedReservation() : nullptr;
        if (!reservation) {
            reservation = KMReserveChunks(again);
        }
        if (!reservation) {
            return nullptr;
        }
        ++reservations_;
        reservedNext_ = reinterpret_cast<uintptr_t>(reservation);
        reservedEnd_ = reservedNext_ + kChunkReservation;
    }
    void* chunk = reinterpret_cast<void*>(reservedNext_);
    reservedNext_ += KXFactoryChunks::kChunkSize;
    return chunk;
}

bool KMThreadHeap::KeepChunk(void* chunk) noexcept {
    KMThreadHeap* heap = current_;
    if (!heap) {
        return false;
    }
    if (heap->cachedChunks_ < kCachedChunks) {
        heap->chunkCache_[heap->cachedChunks_++] = chunk;
        return true;
    }
    return heap->Spill(chunk);
}

bool KMThreadHeap::Spill(void* chunk) noexcept {
    if (!TakeSpillRoom()) {
        return false;
    }
    // The chunk holds no live cell: its first word is free for the link.
    std::memcpy(chunk, &spilledChunks_, sizeof(void*));
    spilledChunks_ = chunk;
    return true;
}

void* KMThreadHeap::TakeSpilled() noexcept {
    void* chunk = spilledChunks_;
    if (chunk) {
        std::memcpy(&spilledChunks_, chunk, sizeof(void*));
        GiveSpillRoom();
    }
    return chunk;
}

void KMThreadHeap::TrimSpilledChunks() noexcept {
    if (KMThreadHeap* heap = current_) {
        while (void* chunk = heap->TakeSpilled()) {
            munmap(chunk, KXFactoryChunks::kChunkSize);
        }
    }
}
