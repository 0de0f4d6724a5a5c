// ORVHugeTableAllocator: the memory of large hash tables, in huge pages where the system offers them.
//
//   std::vector<Slot, ORVHugeTableAllocator<Slot>> slots(size_t{1} << 20);
//
// - Blocks below 2 MB come from the global allocator. Larger ones are aligned to 2 MB and advised for
//   huge pages: a probe per object over a table of many megabytes otherwise misses the TLB as well as
//   the cache. Only advice: without huge pages the table works the same.
#pragma once

#include <cstddef>

#include "ORVLibExport.h"

ORV_LIB_API void* ORVAllocateHugeTable(size_t bytes);
ORV_LIB_API void ORVFreeHugeTable(void* table, size_t bytes) noexcept;

template <class T>
struct ORVHugeTableAllocator {
    using value_type = T;
    ORVHugeTableAllocator() noexcept = default;
    template <class U>
    ORVHugeTableAllocator(const ORVHugeTableAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return static_cast<T*>(ORVAllocateHugeTable(count * sizeof(T))); }
    void deallocate(T* table, size_t count) noexcept { ORVFreeHugeTable(table, count * sizeof(T)); }
    bool operator==(const ORVHugeTableAllocator&) const noexcept = default;
};
