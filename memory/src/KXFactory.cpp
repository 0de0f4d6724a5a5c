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

constinit KXFactoryChunks gChunks;

namespace {

constinit KMCriticalSection gRegistryLock;
KXBaseFactory* gLastFactory = nullptr;  // registry head, newest first; guarded by gRegistryLock
std::atomic<uint32_t> gNextFactoryId{1};

// A free cell links to the next one through its first pointer-sized bytes. Cells in overhead mode
// are only 2-aligned, so the link is copied, never dereferenced in place.
void* ReadLink(const void* cell) {
    void* next;
    std::memcpy(&next, cell, sizeof next);
    return next;
}

void WriteLink(void* cell, void* next) {
    std::memcpy(cell, &next, sizeof next);
}

template <typename T>
void Add(std::atomic<T>& counter, T delta) {
    counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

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

}  // namespace

KXFactoryChunk* KXFactoryChunk::Of(const void* p) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{0xFFFF};
    return reinterpret_cast<KXFactoryChunk*>(base + KXFactoryChunks::kUsableBytes);
}

KXFactoryChunk* KXFactoryChunk::FromBlock(uint32_t block) {
    if (block == 0) {
        return nullptr;
    }
    const uintptr_t base = uintptr_t{block} << KXFactoryChunks::kBlockShift;
    return reinterpret_cast<KXFactoryChunk*>(base + KXFactoryChunks::kUsableBytes);
}

// ---------------------------------------------------------------------------------------------
// Chunk table

void KXFactoryChunks::SetOwner(uintptr_t block, KXBaseFactory* owner) {
    Leaf* leaf = root_[block >> kLeafBits].load(std::memory_order_relaxed);
    leaf->owner[block & (kLeafSize - 1)].store(owner, std::memory_order_release);
}

KXFactoryChunk* KXFactoryChunks::Allocate(KXBaseFactory* factory) {
    void* base = KXPoolAlloc(kChunkSize);
    const uintptr_t block = reinterpret_cast<uintptr_t>(base) >> kBlockShift;
    {
        KMLock table(lock_);
        if (block >> (kRootBits + kLeafBits)) {
            KXPoolFree(base);
            KMReportOutOfMemory("KXPoolAlloc", kChunkSize);
        }
        std::atomic<Leaf*>& slot = root_[block >> kLeafBits];
        if (!slot.load(std::memory_order_relaxed)) {
            // Zero pages from the kernel: a fresh leaf knows no chunk. Leaves stay for the process's life.
            void* leaf =
                mmap(nullptr, sizeof(Leaf), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (leaf == MAP_FAILED) {
                KXPoolFree(base);
                KMReportOutOfMemory("KXPoolAlloc", sizeof(Leaf));
            }
            slot.store(static_cast<Leaf*>(leaf), std::memory_order_release);
        }
        chunkCount_.fetch_add(1, std::memory_order_relaxed);
        factory->chunkCount_.fetch_add(1, std::memory_order_relaxed);
        SetOwner(block, factory);
    }
    KXFactoryChunk* chunk = KXFactoryChunk::Of(base);
    chunk->tag = KXFactoryChunk::kTag;
    chunk->liveCells = 0;
    chunk->ownerId = factory->id_;
    chunk->nextBlock =
        factory->firstChunk_
            ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(factory->firstChunk_->Base()) >> kBlockShift)
            : 0;
    factory->firstChunk_ = chunk;
    return chunk;
}

void KXFactoryChunks::Free(KXFactoryChunk* chunk) {
    void* base = chunk->Base();
    KXBaseFactory* owner = GetFactoryPFromPtr(base);
    {
        KMLock table(lock_);
        chunkCount_.fetch_sub(1, std::memory_order_relaxed);
        owner->chunkCount_.fetch_sub(1, std::memory_order_relaxed);
        // Only a chunk whose last cell came back was counted as empty.
        if (chunk->liveCells == 0) {
            emptyChunkCount_.fetch_sub(1, std::memory_order_relaxed);
            owner->emptyChunkCount_.fetch_sub(1, std::memory_order_relaxed);
        }
        SetOwner(reinterpret_cast<uintptr_t>(base) >> kBlockShift, nullptr);
    }
    KXPoolFree(base);
}

void KXFactoryChunks::RegisterEmpty(KXFactoryChunk* chunk) {
    KXBaseFactory* owner = GetFactoryPFromPtr(chunk);
    {
        KMLock table(lock_);
        emptyChunkCount_.fetch_add(1, std::memory_order_relaxed);
        owner->emptyChunkCount_.fetch_add(1, std::memory_order_relaxed);
    }
    ShowCompressInTitle();
    owner->CompressLocked();
}

// ---------------------------------------------------------------------------------------------
// Factory

KXBaseFactory::KXBaseFactory(unsigned cellSize, unsigned /*count*/, unsigned overhead, bool /*flag*/)
    : cellSize_((cellSize + alignment_ - 1) / alignment_ * alignment_),
      overhead_(overhead),
      id_(gNextFactoryId.fetch_add(1, std::memory_order_relaxed)) {
    KMInitVar();
    if (KMUseOverhead_) {
        cellsPerChunk_ = overhead_ ? (KXFactoryChunks::kChunkSize - 4) / cellSize_
                                   : KXFactoryChunks::kChunkSize / cellSize_;
    } else {
        cellsPerChunk_ = KXFactoryChunks::kUsableBytes / cellSize_;
    }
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

void KXBaseFactory::PushFree(void* cell) {
    WriteLink(cell, freeList_);
    freeList_ = cell;
}

// The free list is the linked cells followed by the uncarved cells of the newest chunk, highest
// first: the same order as carving every cell at once, without touching a page before it is used.
void* KXBaseFactory::PopFree() {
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

void KXBaseFactory::AddCells(int32_t delta) {
    Add(allocated_, static_cast<unsigned>(delta));
    Add(available_, static_cast<unsigned>(delta));
}

template <typename Predicate>
void KXBaseFactory::UnlinkFreeCells(Predicate remove) {
    void* previous = nullptr;
    for (void* cell = freeList_; cell;) {
        void* next = ReadLink(cell);
        if (remove(cell)) {
            if (previous) {
                WriteLink(previous, next);
            } else {
                freeList_ = next;
            }
        } else {
            previous = cell;
        }
        cell = next;
    }
}

void KXBaseFactory::Carve() {
    char* first;
    if (KMUseOverhead_) {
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
        first = base + (overhead_ ? 4 : 0);
        AddCells(static_cast<int32_t>(cellsPerChunk_));
        // Pushed in ascending order, so the highest address is handed out first.
        for (unsigned i = 0; i < cellsPerChunk_; ++i) {
            PushFree(first + size_t{i} * cellSize_);
        }
    } else {
        first = static_cast<char*>(gChunks.Allocate(this)->Base());
        AddCells(static_cast<int32_t>(cellsPerChunk_));
        uncarvedLowest_ = first;
        uncarvedNext_ = first + size_t{cellsPerChunk_ - 1} * cellSize_;
    }
}

void* KXBaseFactory::New(size_t size) {
    if (!KMUseFactory_) {
        return KXAlloc(size);
    }
    KMLock own(lock_);
    if (!freeList_ && !uncarvedNext_) {
        Carve();
    }
    void* cell = PopFree();
    Add(available_, -1u);
    if (!KMUseOverhead_) {
        ++KXFactoryChunk::Of(cell)->liveCells;
    }
    const unsigned used = totalAllocated() - available();
    if (used > maxUsed()) {
        maxUsed_.store(used, std::memory_order_relaxed);
    }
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
    KMLock own(lock_);
    PushFree(p);
    Add(available_, 1u);
    if (!KMUseOverhead_) {
        KXFactoryChunk* chunk = KXFactoryChunk::Of(p);
        if (--chunk->liveCells == 0) {
            gChunks.RegisterEmpty(chunk);
        }
    }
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
    if (available() == totalAllocated()) {
        FreeList();
    } else if (KMUseOverhead_) {
        CompressOverheadBlocks();
    } else {
        CompressChunks();
    }
}

void KXBaseFactory::CompressChunks() {
    UnlinkFreeCells([](void* cell) { return KXFactoryChunk::Of(cell)->liveCells == 0; });
    if (uncarvedNext_ && KXFactoryChunk::Of(uncarvedNext_)->liveCells == 0) {
        uncarvedNext_ = uncarvedLowest_ = nullptr;
    }
    KXFactoryChunk* previous = nullptr;
    for (KXFactoryChunk* chunk = firstChunk_; chunk;) {
        KXFactoryChunk* next = KXFactoryChunk::FromBlock(chunk->nextBlock);
        if (chunk->liveCells == 0) {
            if (previous) {
                previous->nextBlock = chunk->nextBlock;
            } else {
                firstChunk_ = next;
            }
            gChunks.Free(chunk);
            AddCells(-static_cast<int32_t>(cellsPerChunk_));
        } else {
            previous = chunk;
        }
        chunk = next;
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
    for (void* cell = freeList_; cell; cell = ReadLink(cell)) {
        Record* r = find(cell);
        if (r && ++r->freeCells == r->cells) {
            r->fullyFree = true;
            ++fullyFree;
        }
    }
    if (fullyFree > 0) {
        UnlinkFreeCells([&](void* cell) {
            Record* r = find(cell);
            if (!r || !r->fullyFree) {
                return false;
            }
            --r->freeCells;
            AddCells(-1);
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
    if (KMUseOverhead_) {
        while (OverheadBlock* b = overheadBlocks_) {
            overheadBlocks_ = b->next;
            KXPoolFree(b->base);
            KXFree(b);
        }
    } else {
        while (KXFactoryChunk* chunk = firstChunk_) {
            firstChunk_ = KXFactoryChunk::FromBlock(chunk->nextBlock);
            gChunks.Free(chunk);
        }
    }
    allocated_.store(0, std::memory_order_relaxed);
    available_.store(0, std::memory_order_relaxed);
    freeList_ = nullptr;
    uncarvedNext_ = uncarvedLowest_ = nullptr;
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
