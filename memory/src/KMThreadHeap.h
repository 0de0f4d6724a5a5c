// The cells of the pool's size classes that one thread hands out. A thread allocates from its own
// heap and frees into it without a lock or an atomic operation; a cell freed by another thread goes
// onto the heap's inbox, which the owner drains at its next hand-out. A thread with a heap of its own
// gathers the cells it frees for another running heap, a chain per owner and class, and hands a chain
// over with one exchange when it holds kGatherBound cells, when another chain needs its slot, when
// it ends, at CompressAllFactories and at exit: at most kGatherSlots * kGatherBound cells wait so.
// A cell of a heap whose thread has ended is handed over at once. A thread that ends leaves its
// heap, with the chunks that still hold live cells, to the next thread that starts; until then
// whoever frees into it drains the inbox under the heap's lock. Heaps are never unmapped, so a
// stale pointer to one stays safe to use.
#pragma once

#include <atomic>
#include <cstdint>

#include "KXFactory.h"

class __attribute__((visibility("hidden"))) KMThreadHeap {
public:
    static constexpr unsigned kSizeClasses = 87;

    // The calling thread's heap, or null while it has none.
    static KMThreadHeap* Current() noexcept { return current_; }
    // Gives the calling thread a heap: a fresh one or one that an ended thread left. Null when it
    // cannot have one (it is ending, or the heap table is full); it then uses the shared factories.
    static KMThreadHeap* Attach();

    // A cell of the size class for the owning thread.
    void* New(unsigned sizeClass) {
        if (inbox_.load(std::memory_order_relaxed)) [[unlikely]] {
            Drain();
        }
        return Class(sizeClass).New(factories_ + sizeClass, ownerBase_ | sizeClass);
    }
    // Takes back a cell of a chunk whose table entry names the heap by ownerId, from any thread.
    static void Delete(uint32_t ownerId, void* cell, KXChunkEntry& entry);

    // While set, the owner is inside a hand-out: KMMemoryPool::Exit keeps the tables it may read.
    class HandOut {
    public:
        explicit HandOut(KMThreadHeap& heap) noexcept : heap_(heap) {
            heap_.handingOut_.store(true, std::memory_order_relaxed);
            // Ordered against the caller's later look at the exit flag by the barrier that
            // NoneHandingOut makes every running thread execute; the compiler must not reorder it.
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        ~HandOut() { heap_.handingOut_.store(false, std::memory_order_release); }
        HandOut(const HandOut&) = delete;
        HandOut& operator=(const HandOut&) = delete;

    private:
        KMThreadHeap& heap_;
    };
    // Called after the exit flag was set: true when no thread is inside a hand-out, so that none
    // will read the pool's tables again. False too when the system offers no process-wide barrier.
    static bool NoneHandingOut();

    // Adds the figures of every heap for a size class. Cells freed by other threads count as
    // returned at once, also while their freeing thread holds them gathered; until their owner
    // drains them, they and their chunks still count as carved (allocated, chunks).
    static void AddCounts(unsigned sizeClass, unsigned& allocated, unsigned& used, unsigned& maxUsed,
                          int32_t& chunks);

    // The calling thread's chunks: from its cache of empty ones (32, and beyond them those it keeps
    // within 64 MB for all threads), else from the shared cache of chunks given back, else cut from
    // its own reservation, so that the chunk table's entries of one thread's chunks mostly share
    // cache lines with no other thread. A heap's first reservation has small pages; later ones ask
    // for huge pages and come with their pages faulted in by the preparer when it has one ready
    // (KMTakePreparedReservation). A heap that its thread left keeps the unused rest of its
    // reservation (at most 4 MB) for the thread that takes it over. Take yields null when the thread
    // has no heap or no memory is left, Keep false when the cache is full and the 64 MB are taken, or
    // the thread has no heap.
    static void* TakeChunk() noexcept;
    static bool KeepChunk(void* chunk) noexcept;
    // Gives the calling thread's kept chunks beyond its cache of 32 back to the system.
    static void TrimSpilledChunks() noexcept;
    // Hands the cells that the calling thread gathered for other heaps over to their owners.
    static void HandOverGathered() noexcept;

private:
    static constexpr unsigned kMaxHeaps = 4096;  // heaps alive at once; more threads share factories
    static constexpr unsigned kClassBits = 8;
    static constexpr uint32_t kClassMask = (1u << kClassBits) - 1;
    static constexpr unsigned kCachedChunks = 32;
    static constexpr unsigned kGatherSlots = 16;
    static constexpr unsigned kGatherBound = 32;
    enum State : int { kOwned, kLeft };

    // Cells freed by this heap's thread for one class of another heap, linked newest first.
    struct Gathered {
        uint32_t ownerId = 0;  // heap and class, as in the chunk table
        uint32_t count = 0;    // 0: empty, whatever ownerId says
        void* newest = nullptr;
        void* oldest = nullptr;
    };

    explicit KMThreadHeap(uint32_t id);
    static KMThreadHeap* Create();
    static void Leave(void* heap);
    static void SetUpProcess();

    KXCellStore& Class(unsigned sizeClass) { return reinterpret_cast<KXCellStore*>(classes_)[sizeClass]; }
    void Drain();
    // Puts a chain of `count` cells of one class, from `newest` linked to `oldest`, onto the inbox.
    void FreeRemote(unsigned sizeClass, void* newest, void* oldest, uint32_t count);
    void Gather(uint32_t ownerId, void* cell);
    void HandOver(Gathered& chain);
    void HandOverAll();
    // One of the chunks kept beyond the cache, or null.
    void* TakeSpilled() noexcept;
    // Out of line, so that taking from and keeping in the cache stay as short as they were.
    __attribute__((noinline)) void* TakeChunkBeyondCache() noexcept;
    __attribute__((noinline)) bool Spill(void* chunk) noexcept;

    static thread_local KMThreadHeap* current_;

    // Used by the owner on every hand-out.
    const uint32_t id_;
    const uint32_t ownerBase_;  // id_ << kClassBits
    KXBaseFactory* const factories_;
    std::atomic<bool> handingOut_{false};
    unsigned cachedChunks_ = 0;
    void* chunkCache_[kCachedChunks]{};
    uintptr_t reservedNext_ = 0;  // the unused rest of the heap's reservation
    uintptr_t reservedEnd_ = 0;
    unsigned reservations_ = 0;
    alignas(KXCellStore) unsigned char classes_[kSizeClasses * sizeof(KXCellStore)];
    // Kept beyond the cache, linked through their first word; here, in the room before the next
    // cache line, so that the stores of the size classes keep their offsets.
    void* spilledChunks_ = nullptr;

    // Written by other threads.
    alignas(64) std::atomic<void*> inbox_{nullptr};
    std::atomic<uint32_t> remoteFreed_[kSizeClasses]{};  // cells in the inbox, per class

    // Read by every thread that frees a cell of the heap; written when a thread takes or leaves it.
    alignas(64) std::atomic<State> state_{kOwned};
    KMCriticalSection lock_;  // guards a heap that its thread left
    KMThreadHeap* nextLeft_ = nullptr;

    // Used by the owner when it frees cells of other heaps; read by statistics.
    alignas(64) Gathered gathered_[kGatherSlots];
    std::atomic<uint32_t> gatheredCells_[kSizeClasses]{};  // cells held in gathered_, per class
};
