/*
 * Turns the cell counts of the pool's factories into byte figures, either returned as sums or
 * printed as a line per factory with a closing total. GetStats() and DisplayStats() ask
 * PoolIsSetUp() before they touch a factory, and without a pool give zeros or print nothing.
 * GetOtherStats() reads global counters and needs no such check.
 */
#include "KXMemoryPool.h"

#include <ostream>

#include "KMMemoryPool.h"
#include "KXLockedCOUT.h"
#include "KXString.h"

namespace {

// The acquire load has to stay first: the reads of the flag and of factoryP_ after it cannot move
// ahead of it.
bool PoolIsSetUp() {
    return KMMemoryPool::initialized_.load(std::memory_order_acquire) && KMUseMemoryPool_ &&
           KMMemoryPool::factoryP_ != nullptr;
}

}  // namespace

// Adds to the sums without clearing them, so the caller zeroes them first. With 32-byte cells, 100
// allocated and 40 available, total grows by 3200, used by 1920 and loss by 1280.
void KXMemoryPool::AddStats(const KXBaseFactory& factory, uint64_t& total, uint64_t& used, uint64_t& loss) {
    const uint64_t cell = factory.size();
    const uint64_t allocated = factory.totalAllocated();
    const uint64_t available = factory.available();
    total += allocated * cell;
    used += (allocated - available) * cell;
    loss += available * cell;
}

void KXMemoryPool::GetStats(uint64_t& total, uint64_t& used, uint64_t& loss, bool poolOnly) {
    total = used = loss = 0;
    if (!PoolIsSetUp()) {
        return;
    }
    if (poolOnly) {
        for (unsigned j = 0; j < KMMemoryPool::numberOfFactorys_; ++j) {
            AddStats(KMMemoryPool::factoryP_[j], total, used, loss);
        }
        return;
    }
    KXBaseFactory* factory = nullptr;
    // The iterator gets the address of `factory`, and Next() repoints it before each pass of the
    // loop.
    KXFactoryItr all(&factory);
    while (all.Next()) {
        AddStats(*factory, total, used, loss);
    }
}

void KXMemoryPool::GetOtherStats(uint32_t& chunks, uint64_t& chunkBytes, uint32_t& rawBlocks, uint64_t& rawBytes) {
    chunks = KMPoolAllocNb.load(std::memory_order_relaxed);
    // Widened before the multiplication, so that the product does not wrap in 32 bits.
    chunkBytes = uint64_t{chunks} * KXFactoryChunks::kChunkSize;
    rawBlocks = KMAllocNb.load();
    rawBytes = KMAllocSize.load();
}

void KXMemoryPool::DisplayStats(std::wostream& out) {
    if (!PoolIsSetUp()) {
        return;
    }
    uint64_t totalUsed = 0;
    uint64_t totalLoss = 0;
    KXString line;
    for (unsigned j = 0; j < KMMemoryPool::numberOfFactorys_; ++j) {
        const KXBaseFactory& factory = KMMemoryPool::factoryP_[j];
        // One snapshot per line, so that its figures agree with one another.
        const uint64_t cell = factory.size();
        const uint64_t allocated = factory.totalAllocated();
        const uint64_t available = factory.available();
        const uint64_t used = (allocated - available) * cell;
        const uint64_t loss = available * cell;
        line.Format(u"Factory : %4d Bytes: Total Alloc/Avail/maxUsed : %13d / %13d / %13d "
                    u"Used/Loss/Total : %13d / %13d / %13d Bytes",
                    cell, allocated, available, uint64_t{factory.maxUsed()}, used, loss, used + loss);
        out << line << std::endl;
        totalUsed += used;
        totalLoss += loss;
    }
    line.Format(u"Total Used/Loss/Allocated : %13I64u / %13I64u / %13I64u Bytes", totalUsed, totalLoss,
                totalUsed + totalLoss);
    out << line << std::endl;
}

void KXMemoryPool::DisplayStats() {
    DisplayStats(KXConsoleOut());
}
