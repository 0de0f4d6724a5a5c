// A read-only window on the memory pools: how much the size-class factories hold, use and leave
// free, and how many chunks and raw blocks are outstanding. The counters are read without the
// factories' locks, so the figures are a snapshot.
#pragma once

#include <cstdint>
#include <iosfwd>

class KXBaseFactory;

class KXMemoryPool {
public:
    // Bytes held by the factories (total), handed out (used) and free in their chunks (loss); all 0
    // while the pools are not set up or switched off. With `poolOnly` false every registered factory
    // counts, those made by other code too.
    static void GetStats(uint64_t& total, uint64_t& used, uint64_t& loss, bool poolOnly = true);
    static void GetOtherStats(uint32_t& chunks, uint64_t& chunkBytes, uint32_t& rawBlocks, uint64_t& rawBytes);
    // One line per size class of the pool and a line of totals; nothing while the pools are not set up.
    static void DisplayStats(std::wostream& out);
    static void DisplayStats();

private:
    static void AddStats(const KXBaseFactory& factory, uint64_t& total, uint64_t& used, uint64_t& loss);
};
