#include "KXFactory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KMInternal.h"
#include "KMMemoryPool.h"
#include "KMThreadHeap.h"

constinit KXFactoryChunks gChunks;

namespace {

constinit KMCriticalSection gRegistryLock;
KXBaseFactory* gLastFactory = nullptr;  // registry head, newest first; guarded by gRegistryLock

// KX_SHOW_COMPRESS_INFO_IN_TITLE: each chunk given back rewrites the terminal's title to the
// program name in 30 columns followed by "RC <n>". Only when standard output is a terminal.
void ShowCompressInTitle() {
    static const bool wanted = std::getenv("KX_SHOW_COMPRESS_INFO_IN_TITLE") != nullptr;
    static std::atomic<int> counter{0};
    if (!wanted || !isatty(STDOUT_FILENO)) {
        return;
    }
    char title[64];
    const int n =
        std::snprintf(title, sizeof title, "\033]0;%-30.30sR%c %d\007", program_invocation_short_name, 'C',
                      counter.fetch_add(1, std::memory_order_relaxed));
    if (n > 0) {
        [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, title, std::min<size_t>(n, sizeof title - 1));
    }
}

// By the owner of the chunk holding p.
unsigned LiveCells(const void* p) {
    return gChunks.EntryOfChunk(p).liveCells.load(std::memory_order_relaxed);
}

}  // namespace

KXFactoryChunk* KXFactoryChunk::FromBlock(uint32_t block) {
    if (block == 0) {
        return nullptr;
    }
    const uintptr_t base = uintptr_t{block} << KXFactoryChunks::kBlockShift;
    return reinterpret_cast<KXFactoryChunk*>(base + KXFactoryChunks::kUsableBytes);
}

// ---------------------------------------------------------------------------------------------
// Chunk table

KXFactoryChunks::Leaf* KXFactoryChunks::LeafOf(uintptr_t block) {
    std::atomic<Leaf*>& slot = root_[block >> kLeafBits];
    Leaf* leaf = slot.load(std::memory_order_acquire);
    if (leaf) {
        return leaf;
    }
    // Zero pages from the kernel: a fresh leaf knows no chunk. Leaves stay for the process's life; of
    // two threads that map one at once, the loser unmaps its own.
    void* fresh = mmap(nullptr, sizeof(Leaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) {
        return nullptr;
    }
    if (slot.compare_exchange_strong(leaf, static_cast<Leaf*>(fresh), std::memory_order_acq_rel)) {
        return static_cast<Leaf*>(fresh);
    }
    munmap(fresh, sizeof(Leaf));
    return leaf;
}

KXFactoryChunk* KXFactoryChunks::Allocate(KXCellStore& store, KXBaseFactory* factory, uint32_t ownerId) {
    void* base = KXPoolAlloc(kChunkSize);
    const uintptr_t block = reinterpret_cast<uintptr_t>(base) >> kBlockShift;
    Leaf* leaf = block >> (kRootBits + kLeafBits) ? nullptr : LeafOf(block);
    if (!leaf) {
        KXPoolFree(base);
        KMReportOutOfMemory("KXPoolAlloc", kChunkSize);
    }
    KXFactoryChunk* chunk = KXFactoryChunk::Of(base);
    chunk->tag = KXFactoryChunk::kTag;
    chunk->nextBlock =
        store.firstChunk_
            ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(store.firstChunk_->Base()) >> kBlockShift)
            : 0;
    store.firstChunk_ = chunk;
    store.chunkCount_.store(store.chunkCount() + 1, std::memory_order_relaxed);
    KXChunkEntry& entry = leaf->entries[block & (kLeafSize - 1)];
    entry.ownerId.store(ownerId, std::memory_order_relaxed);
    entry.liveCells.store(0, std::memory_order_relaxed);
    // Published last: whoever finds the chunk's factory in the table sees the rest of its entry.
    entry.factory.store(factory, std::memory_order_release);
    return chunk;
}

void KXFactoryChunks::Free(KXCellStore& store, KXFactoryChunk* chunk) {
    void* base = chunk->Base();
    EntryOfChunk(base).factory.store(nullptr, std::memory_order_release);
    store.chunkCount_.store(store.chunkCount() - 1, std::memory_order_relaxed);
    KXPoolFree(base);
}

// ---------------------------------------------------------------------------------------------
// Cell store

template <typename Predicate>
void KXCellStore::UnlinkFreeCells(Predicate remove) {
    void* previous = nullptr;
    for (void* cell = freeList_; cell;) {
        void* next = KXCellStore::ReadLink(cell);
        if (remove(cell)) {
            if (previous) {
                KXCellStore::WriteLink(previous, next);
            } else {
                freeList_ = next;
            }
        } else {
            previous = cell;
        }
        cell = next;
    }
}

void KXCellStore::Carve(KXBaseFactory* factory, uint32_t ownerId) {
    char* first = static_cast<char*>(gChunks.Allocate(*this, factory, ownerId)->Base());
    AddCells(static_cast<int32_t>(cellsPerChunk_));
    uncarvedLowest_ = first;
    uncarvedNext_ = first + size_t{cellsPerChunk_ - 1} * cellSize_;
}

void KXCellStore::ReleaseEmptyChunks() {
    ShowCompressInTitle();
    // Most often the store's only chunk emptied, and its free cells go with it.
    if (used() == 0) {
        FreeAll();
    } else {
        Compress();
    }
}

void KXCellStore::Compress() {
    UnlinkFreeCells([](void* cell) { return LiveCells(cell) == 0; });
    if (uncarvedNext_ && LiveCells(uncarvedNext_) == 0) {
        uncarvedNext_ = uncarvedLowest_ = nullptr;
    }
    KXFactoryChunk* previous = nullptr;
    for (KXFactoryChunk* chunk = firstChunk_; chunk;) {
        KXFactoryChunk* next = KXFactoryChunk::FromBlock(chunk->nextBlock);
        if (LiveCells(chunk) == 0) {
            if (previous) {
                previous->nextBlock = chunk->nextBlock;
            } else {
                firstChunk_ = next;
            }
            gChunks.Free(*this, chunk);
            AddCells(-static_cast<int32_t>(cellsPerChunk_));
        } else {
            previous = chunk;
        }
        chunk = next;
    }
}

void KXCellStore::FreeAll() {
    while (KXFactoryChunk* chunk = firstChunk_) {
        firstChunk_ = KXFactoryChunk::FromBlock(chunk->nextBlock);
        gChunks.Free(*this, chunk);
    }
    allocated_.store(0, std::memory_order_relaxed);
    used_.store(0, std::memory_order_relaxed);
    freeList_ = nullptr;
    uncarvedNext_ = uncarvedLowest_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Factory

namespace {

unsigned RoundedCellSize(unsigned cellSize) {
    return (cellSize + KXBaseFactory::alignment_ - 1) / KXBaseFactory::alignment_ * KXBaseFactory::alignment_;
}

unsigned CellsPerChunk(unsigned cellSize, unsigned overhead) {
    KMInitVar();
    if (KMUseOverhead_) {
        return overhead ? (KXFactoryChunks::kChunkSize - 4) / cellSize
                        : KXFactoryChunks::kChunkSize / cellSize;
    }
    return KXFactoryChunks::kUsableBytes / cellSize;
}

}  // namespace

KXBaseFactory::KXBaseFactory(unsigned cellSize, unsigned /*count*/, unsigned overhead, bool /*flag*/)
    : cellSize_(RoundedCellSize(cellSize)),
      overhead_(overhead),
      cellsPerChunk_(CellsPerChunk(cellSize_, overhead)),
      store_(cellSize_, cellsPerChunk_) {
    KMLock registry(gRegistryLock);
    nextFactory_ = gLastFactory;
    gLastFactory = this;
}

KXBaseFactory::~KXBaseFactory() {
    KMLock registry(gRegistryLock);
    {
        KMLock own(lock_);
        FreeList();
    }
    for (KXBaseFactory** link = &gLastFactory; *link; link = &(*link)->nextFactory_) {
        if (*link == this) {
            *link = nextFactory_;
            break;
        }
    }
}

KXBaseFactory::Counts KXBaseFactory::Sum() const {
    Counts counts{store_.allocated(), store_.used(), store_.maxUsed(), store_.chunkCount()};
    if (sizeClass_ >= 0) {
        KMThreadHeap::AddCounts(static_cast<unsigned>(sizeClass_), counts.allocated, counts.used,
                                counts.maxUsed, counts.chunks);
    }
    return counts;
}

unsigned KXBaseFactory::totalAllocated() const {
    return Sum().allocated;
}

unsigned KXBaseFactory::available() const {
    // Summed without a lock while threads work, used may run ahead of allocated for a moment.
    const Counts counts = Sum();
    return counts.allocated > counts.used ? counts.allocated - counts.used : 0;
}

unsigned KXBaseFactory::maxUsed() const {
    return Sum().maxUsed;
}

int32_t KXBaseFactory::GetChunkCount() const {
    return Sum().chunks;
}

void KXBaseFactory::CarveOverheadBlock() {
    char* base = static_cast<char*>(KXPoolAlloc(KXFactoryChunks::kChunkSize));
    OverheadBlock* node;
    try {
        node = static_cast<OverheadBlock*>(KXAlloc(sizeof(OverheadBlock)));
    } catch (...) {
        KXPoolFree(base);
        throw;
    }
    *node = {overheadBlocks_, base, KXFactoryChunks::kChunkSize};
    overheadBlocks_ = node;
    char* first = base + (overhead_ ? 4 : 0);
    store_.AddCells(static_cast<int32_t>(cellsPerChunk_));
    // Pushed in ascending order, so the highest address is handed out first.
    for (unsigned i = 0; i < cellsPerChunk_; ++i) {
        store_.PushFree(first + size_t{i} * cellSize_);
    }
}

void* KXBaseFactory::New(size_t size) {
    if (!KMUseFactory_) {
        return KXAlloc(size);
    }
    KMLock own(lock_);
    if (!KMUseOverhead_) {
        return store_.New(this, 0);
    }
    if (!store_.freeList_) {
        CarveOverheadBlock();
    }
    void* cell = store_.PopFree();
    store_.CountHandOut();
    return cell;
}

void KXBaseFactory::Delete(void* p) {
    if (!p) {
        return;
    }
    if (!KMUseFactory_) {
        KXFree(p);
        return;
    }
    if (!KMUseOverhead_) {
        if (const uint32_t heap = gChunks.EntryOfChunk(p).ownerId.load(std::memory_order_relaxed)) {
            // A cell of the pool's size class that a thread heap handed out.
            KMThreadHeap::Delete(heap, p);
            return;
        }
        KMLock own(lock_);
        store_.Delete(p);
        return;
    }
    KMLock own(lock_);
    store_.PushFree(p);
    store_.used_.store(store_.used() - 1, std::memory_order_relaxed);
}

void KXBaseFactory::Compress() {
    KMLock own(lock_);
    CompressLocked();
}

void KXBaseFactory::CompressAllFactories() {
    KMLock registry(gRegistryLock);
    for (KXBaseFactory* f = gLastFactory; f; f = f->nextFactory_) {
        f->Compress();
    }
}

void KXBaseFactory::CompressLocked() {
    if (store_.used() == 0) {
        FreeList();
    } else if (KMUseOverhead_) {
        CompressOverheadBlocks();
    } else {
        store_.Compress();
    }
}

void KXBaseFactory::CompressOverheadBlocks() {
    struct Record {
        uintptr_t base, end;
        size_t freeCells, cells;
        bool fullyFree;
    };
    size_t blocks = 0;
    for (OverheadBlock* b = overheadBlocks_; b; b = b->next) {
        ++blocks;
    }
    if (blocks <= 1) {
        return;
    }
    Record* records = static_cast<Record*>(KXAlloc(blocks * sizeof(Record)));
    size_t n = 0;
    for (OverheadBlock* b = overheadBlocks_; b; b = b->next) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(b->base);
        records[n++] = {base, base + b->size, 0, (overhead_ ? b->size - 4 : b->size) / cellSize_, false};
    }
    std::sort(records, records + n, [](const Record& a, const Record& b) { return a.base < b.base; });
    auto find = [&](const void* p) -> Record* {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        Record* r = std::upper_bound(records, records + n, a,
                                     [](uintptr_t value, const Record& rec) { return value < rec.base; });
        return (r != records && a < (r - 1)->end) ? r - 1 : nullptr;
    };
    size_t fullyFree = 0;
    for (void* cell = store_.freeList_; cell; cell = KXCellStore::ReadLink(cell)) {
        Record* r = find(cell);
        if (r && ++r->freeCells == r->cells) {
            r->fullyFree = true;
            ++fullyFree;
        }
    }
    if (fullyFree > 0) {
        store_.UnlinkFreeCells([&](void* cell) {
            Record* r = find(cell);
            if (!r || !r->fullyFree) {
                return false;
            }
            --r->freeCells;
            store_.AddCells(-1);
            return true;
        });
        for (OverheadBlock** link = &overheadBlocks_; *link;) {
            OverheadBlock* b = *link;
            Record* r = find(b->base);
            if (r && r->fullyFree) {
                *link = b->next;
                KXPoolFree(b->base);
                KXFree(b);
            } else {
                link = &b->next;
            }
        }
    }
    KXFree(records);
}

void KXBaseFactory::FreeList() {
    if (!KMUseOverhead_) {
        store_.FreeAll();
        return;
    }
    while (OverheadBlock* b = overheadBlocks_) {
        overheadBlocks_ = b->next;
        KXPoolFree(b->base);
        KXFree(b);
    }
    store_.allocated_.store(0, std::memory_order_relaxed);
    store_.used_.store(0, std::memory_order_relaxed);
    store_.freeList_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registry walk

KXFactoryItr::KXFactoryItr(KXBaseFactory** out) : out_(out) {
    gRegistryLock.lock();
    next_ = gLastFactory;
}

KXFactoryItr::~KXFactoryItr() {
    gRegistryLock.unlock();
}

bool KXFactoryItr::Next() {
    if (!next_) {
        return false;
    }
    *out_ = next_;
    next_ = next_->nextFactory_;
    return true;
}
