/*
 * Allocates tables of 2 MiB and more on huge page boundaries and smaller ones with plain new;
 * freeing needs the same byte count, since it selects the matching release.
 */
#include "util/ORVHugeTable.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* ORVAllocateHugeTable(size_t bytes) {
    if (bytes < kHugePage) {
        return ::operator new(bytes);
    }
    // The size is rounded up to whole huge pages: 3 MiB becomes 4 MiB.
    void* table = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (!table) {
        throw std::bad_alloc();
    }
    madvise(table, bytes, MADV_HUGEPAGE);
    return table;
}

void ORVFreeHugeTable(void* table, size_t bytes) noexcept {
    if (bytes < kHugePage) {
        ::operator delete(table);
    } else {
        std::free(table);
    }
}
