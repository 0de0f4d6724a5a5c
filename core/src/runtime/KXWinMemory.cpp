#include "KXWinMemory.h"

#include <malloc.h>

#include <ostream>

#include "KMMemoryPool.h"
#include "KXLockedCOUT.h"

void KXWinMemory::PrintMemInfo(std::wostream& stream) {
    const struct mallinfo2 heap = mallinfo2();
    // The C library counts free blocks but not those in use: the memory pools count the blocks they
    // took from it.
    const size_t usedBlocks = KMAllocNb.load();
    const size_t allBlocks = usedBlocks + heap.ordblks + heap.smblks;
    const size_t usedBytes = heap.uordblks + heap.hblkhd;
    const size_t poolBytes = size_t{KMPoolAllocNb.load()} * KXFactoryChunks::kChunkSize;
    stream << L"Normal Block        : " << usedBlocks << L"(" << usedBytes << L")" << std::endl;
    stream << L"All Memory          : " << allBlocks << L"(" << usedBytes + heap.fordblks << L")"
           << std::endl;
    stream << L"All Memory+Overhead : " << allBlocks << L"(" << heap.arena + heap.hblkhd + poolBytes << L")"
           << std::endl;
}

void KXWinMemory::PrintMemInfo() {
    KXLockedCOUT lock;
    PrintMemInfo(KXLockedCOUT::GetCout(1));
}
