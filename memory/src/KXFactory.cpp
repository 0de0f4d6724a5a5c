/*
 * Hands out fixed-size cells cut from chunks and gives a chunk back once no cell of it is live. A
 * factory takes its lock and asks its cell store for a cell; the store uses its current chunk,
 * then one with returned cells, and only then has the chunk table allocate another. On the way
 * back the table leads from a cell's address to its chunk's entry, whose owner id decides between
 * a thread heap and the locked store. In overhead mode the factory bypasses chunks and table and
 * keeps one free list across plain blocks. The registry lock is taken before a factory's own lock
 * wherever both are held.
 */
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

// Constant-initialised, so a factory used by another file's static initialiser already finds the
// table ready.
constinit KXFactoryChunks gChunks;

namespace {

constinit KMCriticalSection gRegistryLock;
KXBaseFactory* gLastFactory = nullptr;  // registry head, newest first; guarded by gRegistryLock

// KX_SHOW_COMPRESS_INFO_IN_TITLE: each chunk given back rewrites the terminal's title to the
// program name in 30 columns followed by "RC <n>". Only when standard output is a terminal.
void ShowCompressInTitle() {
    // Read once, at the first chunk given back on this path; a later change of the environment has
    // no effect.
    static const bool wanted = std::getenv("KX_SHOW_COMPRESS_INFO_IN_TITLE") != nullptr;
    static std::atomic<int> counter{0};
    if (!wanted || !isatty(STDOUT_FILENO)) {
        return;
    }
    // The longest title needs 50 bytes: 4 for the escape prefix, 30 for the name, 3 for "RC ", up
    // to 11 for the number, the bell and the terminating null.
    char title[64];
    const int n =
        std::snprintf(title, sizeof title, "\033]0;%-30.30sR%c %d\007", program_invocation_short_name, 'C',
                      counter.fetch_add(1, std::memory_order_relaxed));
    if (n > 0) {
        [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, title, std::min<size_t>(n, sizeof title - 1));
    }
}

}  // namespace

// Turns a block number back into the chunk's header, which sits behind the cells at kUsableBytes
// from the chunk's base. Block 0 stands for "no chunk" and ends the lists that link chunks by
// number.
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
    // On failure the exchange loads the winner's leaf into `leaf`, which is what the losing thread
    // returns after unmapping its own.
    if (slot.compare_exchange_strong(leaf, static_cast<Leaf*>(fresh), std::memory_order_acq_rel)) {
        return static_cast<Leaf*>(fresh);
    }
    munmap(fresh, sizeof(Leaf));
    return leaf;
}

KXFactoryChunk* KXFactoryChunks::Allocate(KXBaseFactory* factory, uint32_t ownerId) {
    void* base = KXPoolAlloc(kChunkSize);
    const uintptr_t block = reinterpret_cast<uintptr_t>(base) >> kBlockShift;
    // An address whose block number needs more bits than root and leaf together is refused like a
    // leaf that could not be mapped, as it would index past the root. The report must not return,
    // because the leaf is dereferenced below.
    Leaf* leaf = block >> (kRootBits + kLeafBits) ? nullptr : LeafOf(block);
    if (!leaf) {
        KXPoolFree(base);
        KMReportOutOfMemory("KXPoolAlloc", kChunkSize);
    }
    KXFactoryChunk* chunk = KXFactoryChunk::Of(base);
    *chunk = {KXFactoryChunk::kTag, 0, 0, 0};
    KXChunkEntry& entry = leaf->entries[block & (kLeafSize - 1)];
    entry.ownerId.store(ownerId, std::memory_order_relaxed);
    entry.liveCells.store(0, std::memory_order_relaxed);
    entry.freeCells.store(nullptr, std::memory_order_relaxed);
    entry.previousWithFree.store(0, std::memory_order_relaxed);
    entry.nextWithFree.store(0, std::memory_order_relaxed);
    // Published last: whoever finds the chunk's factory in the table sees the rest of its entry.
    entry.factory.store(factory, std::memory_order_release);
    return chunk;
}

void KXFactoryChunks::Free(KXFactoryChunk* chunk) {
    void* base = chunk->Base();
    // The entry is cleared while the chunk is still ours. After KXPoolFree another thread may
    // receive the same address and publish its own factory there, which a later store would wipe
    // out.
    EntryOfChunk(base).factory.store(nullptr, std::memory_order_release);
    KXPoolFree(base);
}

// ---------------------------------------------------------------------------------------------
// Cell store

void* KXCellStore::NewFromAnotherChunk(KXBaseFactory* factory, uint32_t ownerId) {
    // The current chunk, if any, is full now and belongs to no list until one of its cells returns.
    if (withFree_) {
        // A chunk is in this list only while it holds a returned cell, so freeCells is not null
        // here. The chunk leaves the list because the current chunk must not be in it; Release
        // relies on that.
        KXChunkEntry& entry = gChunks.EntryOfBlock(withFree_);
        UnlinkWithFree(entry);
        current_ = &entry;
        void* cell = entry.freeCells.load(std::memory_order_relaxed);
        entry.freeCells.store(ReadLink(cell), std::memory_order_relaxed);
        return cell;
    }
    KXFactoryChunk* chunk = gChunks.Allocate(factory, ownerId);
    chunk->olderBlock = newestChunk_ ? newestChunk_->Block() : 0;
    if (newestChunk_) {
        newestChunk_->newerBlock = chunk->Block();
    }
    newestChunk_ = chunk;
    chunkCount_.store(chunkCount() + 1, std::memory_order_relaxed);
    // The whole chunk counts as allocated from now on, though its cells are carved one by one.
    AddCells(static_cast<int32_t>(cellsPerChunk_));
    current_ = &gChunks.EntryOfChunk(chunk);
    char* first = static_cast<char*>(chunk->Base());
    uncarvedLowest_ = first;
    // Carving starts at the highest cell and moves down. With 24-byte cells a chunk holds 2730, so
    // the first one lies at 2729 * 24 = 65496 bytes from the base.
    uncarvedNext_ = first + size_t{cellsPerChunk_ - 1} * cellSize_;
    return TakeUncarved();
}

// Pushes the chunk at the head, so the chunk linked last is the next to become current. Both links
// are overwritten, whatever an earlier stay in the list left in them.
void KXCellStore::LinkWithFree(uint32_t block, KXChunkEntry& entry) {
    entry.previousWithFree.store(0, std::memory_order_relaxed);
    entry.nextWithFree.store(withFree_, std::memory_order_relaxed);
    if (withFree_) {
        gChunks.EntryOfBlock(withFree_).previousWithFree.store(block, std::memory_order_relaxed);
    }
    withFree_ = block;
}

// The list is doubly linked so that a chunk that empties can leave from the middle without a
// search. The entry keeps its old links, so it must not be unlinked twice.
void KXCellStore::UnlinkWithFree(KXChunkEntry& entry) {
    const uint32_t previous = entry.previousWithFree.load(std::memory_order_relaxed);
    const uint32_t next = entry.nextWithFree.load(std::memory_order_relaxed);
    if (previous) {
        gChunks.EntryOfBlock(previous).nextWithFree.store(next, std::memory_order_relaxed);
    } else {
        withFree_ = next;
    }
    if (next) {
        gChunks.EntryOfBlock(next).previousWithFree.store(previous, std::memory_order_relaxed);
    }
}

// Only this path updates the title; chunks that Compress or FreeAll give back do not count there.
void KXCellStore::ReleaseEmptyChunk(uint32_t block, KXChunkEntry& entry) {
    ShowCompressInTitle();
    Release(KXFactoryChunk::FromBlock(block), entry);
}

// The chunk has no live cell: it is the current chunk or one with free cells.
void KXCellStore::Release(KXFactoryChunk* chunk, KXChunkEntry& entry) {
    // The current chunk is in no list, and unlinking it by its stale links would damage withFree_.
    // Its uncarved rest goes with it, so the range is cleared to stop carving from a chunk that is
    // gone.
    if (&entry == current_) {
        current_ = nullptr;
        uncarvedNext_ = uncarvedLowest_ = nullptr;
    } else {
        UnlinkWithFree(entry);
    }
    // The header lies inside the chunk, so the neighbours are read and mended before the chunk is
    // freed.
    KXFactoryChunk* newer = KXFactoryChunk::FromBlock(chunk->newerBlock);
    KXFactoryChunk* older = KXFactoryChunk::FromBlock(chunk->olderBlock);
    if (newer) {
        newer->olderBlock = chunk->olderBlock;
    } else {
        newestChunk_ = older;
    }
    if (older) {
        older->newerBlock = chunk->newerBlock;
    }
    gChunks.Free(chunk);
    chunkCount_.store(chunkCount() - 1, std::memory_order_relaxed);
    AddCells(-static_cast<int32_t>(cellsPerChunk_));
}

void KXCellStore::Compress() {
    for (KXFactoryChunk* chunk = newestChunk_; chunk;) {
        // Fetched first, because Release may free the chunk that holds this link.
        KXFactoryChunk* older = KXFactoryChunk::FromBlock(chunk->olderBlock);
        KXChunkEntry& entry = gChunks.EntryOfChunk(chunk);
        if (entry.liveCells.load(std::memory_order_relaxed) == 0) {
            Release(chunk, entry);
        }
        chunk = older;
    }
}

// Gives back every chunk without looking at live cells, so cells still handed out become invalid.
// The neighbours' links need no mending, since all chunks go.
void KXCellStore::FreeAll() {
    while (KXFactoryChunk* chunk = newestChunk_) {
        newestChunk_ = KXFactoryChunk::FromBlock(chunk->olderBlock);
        gChunks.Free(chunk);
    }
    chunkCount_.store(0, std::memory_order_relaxed);
    ForgetCells();
    current_ = nullptr;
    uncarvedNext_ = uncarvedLowest_ = nullptr;
    withFree_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Factory

namespace {

// Rounds up to a multiple of the alignment, which is 4: 6 becomes (6 + 3) / 4 * 4 = 8, while 12
// stays 12.
unsigned RoundedCellSize(unsigned cellSize) {
    return (cellSize + KXBaseFactory::alignment_ - 1) / KXBaseFactory::alignment_ * KXBaseFactory::alignment_;
}

// For 8-byte cells in a 64 KB chunk this gives 8190 in the normal mode, where the header takes the
// tail. Overhead mode gives 8192, or 8191 when `overhead` is set and the first 4 bytes are left
// out.
unsigned CellsPerChunk(unsigned cellSize, unsigned overhead) {
    KMInitVar();
    if (KMUseOverhead_) {
        return overhead ? (KXFactoryChunks::kChunkSize - 4) / cellSize
                        : KXFactoryChunks::kChunkSize / cellSize;
    }
    return KXFactoryChunks::kUsableBytes / cellSize;
}

}  // namespace

// Takes no chunk; the first hand-out does. The cell count follows from the rounded size, not from
// the size asked for.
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
    // Held until the factory is out of the list, so that a walk in another thread cannot reach it
    // while its memory is being freed.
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
    // A factory that stands for one of the pool's size classes also reports the cells that thread
    // heaps hand out for that class; others have a negative sizeClass_.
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
    // An unsigned difference would wrap to a huge number in that moment, so it is cut off at 0.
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
        // The record lives outside the block, which leaves the block's bytes to cells. If its
        // allocation throws, nothing refers to the block yet, so it is freed before the exception
        // goes on.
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
        void* cell = first + size_t{i} * cellSize_;
        KXCellStore::WriteLink(cell, overheadFree_);
        overheadFree_ = cell;
    }
}

// `size` counts only when factories are switched off; otherwise the caller gets a cell of
// cellSize_ bytes and must not need more.
void* KXBaseFactory::New(size_t size) {
    if (!KMUseFactory_) {
        return KXAlloc(size);
    }
    KMLock own(lock_);
    if (!KMUseOverhead_) {
        // Owner id 0 marks the chunk as the shared factory's own, which Delete tells from a thread
        // heap's chunk.
        return store_.New(this, 0);
    }
    if (!overheadFree_) {
        CarveOverheadBlock();
    }
    void* cell = overheadFree_;
    overheadFree_ = KXCellStore::ReadLink(cell);
    // Clears the link word, so the caller does not find the next free cell's address there. The
    // rest of the cell keeps its contents.
    KXCellStore::WriteLink(cell, nullptr);
    store_.CountHandOut();
    return cell;
}

// The mode flags must be the same as when the cell was handed out, since they alone choose how it
// is taken back. Null is ignored.
void KXBaseFactory::Delete(void* p) {
    if (!p) {
        return;
    }
    if (!KMUseFactory_) {
        KXFree(p);
        return;
    }
    if (!KMUseOverhead_) {
        KXChunkEntry& entry = gChunks.EntryOfChunk(p);
        // Such a cell was never counted in store_, so it goes to its heap without the factory's
        // lock.
        if (const uint32_t heap = entry.ownerId.load(std::memory_order_relaxed)) {
            // A cell of the pool's size class that a thread heap handed out.
            KMThreadHeap::Delete(heap, p, entry);
            return;
        }
        KMLock own(lock_);
        store_.Delete(p, entry);
        return;
    }
    // Here a block stays even when its last cell returns; Compress has to find it.
    KMLock own(lock_);
    KXCellStore::WriteLink(p, overheadFree_);
    overheadFree_ = p;
    store_.CountReturn();
}

void KXBaseFactory::Compress() {
    KMLock own(lock_);
    CompressLocked();
}

void KXBaseFactory::CompressAllFactories() {
    // The cells the caller freed for other threads reach them, so that their chunks may go back.
    KMThreadHeap::HandOverGathered();
    {
        // Keeps factories from being destroyed during the walk, and is released before the caches
        // are trimmed.
        KMLock registry(gRegistryLock);
        for (KXBaseFactory* f = gLastFactory; f; f = f->nextFactory_) {
            f->Compress();
        }
    }
    // Asked to give memory back: the chunks kept for reuse go too, those of the shared cache and those
    // the calling thread keeps beyond its cache.
    KMTrimReleasedChunks();
    KMThreadHeap::TrimSpilledChunks();
}

void KXBaseFactory::CompressLocked() {
    // Runs under lock_. With no cell in use the lists can be dropped whole, without checking chunk
    // by chunk.
    if (store_.used() == 0) {
        FreeList();
    } else if (KMUseOverhead_) {
        CompressOverheadBlocks();
    } else {
        store_.Compress();
    }
}

// Gives back the blocks whose cells are all on the free list. It counts the free cells of each
// block, takes the cells of full counts off the list, then frees those blocks. A 64 KB block of
// 1024-byte cells without overhead goes once 64 of its cells are found.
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
    // The caller comes here only with a cell in use, so a single block must hold it and cannot go.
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
        // upper_bound yields the first block that starts above the address, so the candidate is
        // the one before it; the end check rejects addresses in a gap between blocks.
        Record* r = std::upper_bound(records, records + n, a,
                                     [](uintptr_t value, const Record& rec) { return value < rec.base; });
        return (r != records && a < (r - 1)->end) ? r - 1 : nullptr;
    };
    size_t fullyFree = 0;
    for (void* cell = overheadFree_; cell; cell = KXCellStore::ReadLink(cell)) {
        Record* r = find(cell);
        if (r && ++r->freeCells == r->cells) {
            r->fullyFree = true;
            ++fullyFree;
        }
    }
    if (fullyFree > 0) {
        void* previous = nullptr;
        // The links are stored in the cells themselves, so cells leave the list before their
        // blocks are freed. `previous` moves only past cells that stay.
        for (void* cell = overheadFree_; cell;) {
            void* next = KXCellStore::ReadLink(cell);
            Record* r = find(cell);
            if (r && r->fullyFree) {
                --r->freeCells;
                store_.AddCells(-1);
                if (previous) {
                    KXCellStore::WriteLink(previous, next);
                } else {
                    overheadFree_ = next;
                }
            } else {
                previous = cell;
            }
            cell = next;
        }
        for (OverheadBlock** link = &overheadBlocks_; *link;) {
            OverheadBlock* b = *link;
            // A block's base lies within its own range, so the same search finds its record.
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

// Frees everything regardless of live cells: CompressLocked calls it only with none in use, the
// destructor in any case.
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
    store_.ForgetCells();
    overheadFree_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Registry walk

KXFactoryItr::KXFactoryItr(KXBaseFactory** out) : out_(out) {
    // Held for the iterator's whole life, so other threads that create or destroy a factory wait
    // until the walk is over.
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
    // Moves on before returning, so next_ already names the factory for the following call. At the
    // end of the list *out_ keeps its last value.
    next_ = next_->nextFactory_;
    return true;
}
