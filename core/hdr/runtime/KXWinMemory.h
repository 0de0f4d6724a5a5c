// A three-line report of the process heap for diagnosis, from the C library's allocator statistics.
#pragma once

#include <iosfwd>

class KXWinMemory {
public:
    // "Normal Block": the blocks the program holds from the C library's allocator and the bytes in
    // use there; "All Memory": those blocks and the allocator's free ones, with their bytes;
    // "All Memory+Overhead": the same blocks and the bytes the heap and the memory pools took from
    // the system.
    static void PrintMemInfo(std::wostream& stream);
    // To the console at level 1, under the console lock.
    static void PrintMemInfo();
};
