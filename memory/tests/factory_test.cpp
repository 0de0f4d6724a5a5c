/*
 * Checks the factories' cell layout, counters, chunk release, registry order and behaviour under
 * threads. Most tests build a factory of their own, so its counters start at zero, and compare
 * them with cells the test tracks itself. Chunk membership is judged in two ways: by rounding an
 * address down to 64 KB and by asking the global chunk table. Chunks that went back are looked up
 * only by address, since their memory may no longer be touched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "KMMemoryPool.h"
#include "KXFactory.h"

namespace {

// Chunks are 64 KB and aligned to their size, so clearing the low 16 bits gives the base:
// 0x12345678 becomes 0x12340000.
char* ChunkBase(const void* p) {
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{0xFFFF});
}

TEST(Factory, CellsPerChunkFollowTheCellSize) {
    struct Case {
        unsigned asked, cellSize, cellsPerChunk;
    };
    // The counts show the room that the chunk's header takes: 64 cells of 1024 bytes would fill
    // all 65536 bytes, so only 63 fit, and 8190 * 8 = 65520 leaves 16 bytes over.
    for (const Case& c : {Case{8, 8, 8190}, Case{6, 8, 8190}, Case{12, 12, 5460}, Case{1024, 1024, 63},
                          Case{1022, 1024, 63}}) {
        KXBaseFactory factory(c.asked, 0, 0, true);
        EXPECT_EQ(factory.size(), c.cellSize) << c.asked;
        EXPECT_EQ(factory.GetCellsPerChunk(), c.cellsPerChunk) << c.asked;
        EXPECT_EQ(factory.totalAllocated(), 0u);
        EXPECT_EQ(factory.GetChunkCount(), 0);
    }
}

TEST(Factory, FirstCellIsTheHighestOfAFreshChunkAndStartsZeroed) {
    KXBaseFactory factory(24, 0, 0, true);
    char* cell = static_cast<char*>(factory.New(24));
    const unsigned n = factory.GetCellsPerChunk();
    // With 2730 cells per chunk the offset is 2729 * 24 = 65496, a multiple of 8 like the base,
    // which is why the alignment check below holds.
    EXPECT_EQ(cell, ChunkBase(cell) + size_t{n - 1} * 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cell) % 8, 0u) << "a 24-byte cell keeps 8-byte alignment";
    uint64_t head;
    std::memcpy(&head, cell, sizeof head);
    EXPECT_EQ(head, 0u);
    EXPECT_EQ(factory.totalAllocated(), n);
    EXPECT_EQ(factory.available(), n - 1);
    EXPECT_EQ(factory.GetAllocated(), 1u);

    // The next hand-out is the cell just below; a returned cell is the next one handed out.
    char* second = static_cast<char*>(factory.New(24));
    EXPECT_EQ(second, cell - 24);
    factory.Delete(second);
    EXPECT_EQ(factory.New(24), second);
    factory.Delete(second);
    factory.Delete(cell);
}

TEST(Factory, ChunkGoesBackWhenItsLastCellReturns) {
    KXBaseFactory factory(16, 0, 0, true);
    // The counter is shared by the whole process, so the test compares it with its value
    // beforehand rather than with zero.
    const uint32_t chunksBefore = KMPoolAllocNb.load();
    void* cell = factory.New(16);
    char* base = ChunkBase(cell);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(cell), &factory);
    // The chunk's last byte lies behind the cells, yet the table answers for the whole 64 KB.
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(base + 65535), &factory);
    EXPECT_EQ(factory.GetChunkCount(), 1);
    EXPECT_EQ(KXFactoryChunk::Of(cell)->tag, KXFactoryChunk::kTag);
    EXPECT_EQ(gChunks.GetLiveCells(cell), 1u);

    factory.Delete(cell);
    EXPECT_EQ(factory.GetChunkCount(), 0);
    EXPECT_EQ(factory.totalAllocated(), 0u);
    EXPECT_EQ(factory.available(), 0u);
    EXPECT_EQ(factory.maxUsed(), 1u) << "max used never falls";
    // Only the table is asked here; the chunk's own header may be gone with its memory.
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(base), nullptr);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(base + 40000), nullptr);
    EXPECT_EQ(KMPoolAllocNb.load(), chunksBefore);

    // The next hand-out carves a new chunk.
    void* again = factory.New(16);
    EXPECT_EQ(factory.GetChunkCount(), 1);
    factory.Delete(again);
}

TEST(Factory, EmptiedChunksAmongLiveOnesAreReleasedAndTheirCellsForgotten) {
    KXBaseFactory factory(1024, 0, 0, true);
    const unsigned n = factory.GetCellsPerChunk();
    std::vector<void*> cells;
    // With 63 cells per chunk this makes 189 hand-outs that fill three chunks one after another,
    // so cells[63] to cells[125] are the middle chunk.
    for (unsigned i = 0; i < 3 * n; ++i) {
        cells.push_back(factory.New(1024));
    }
    EXPECT_EQ(factory.GetChunkCount(), 3);
    EXPECT_EQ(factory.maxUsed(), 3 * n);
    // Empty the middle chunk completely and the others partly.
    std::set<char*> middle;
    for (unsigned i = n; i < 2 * n; ++i) {
        middle.insert(ChunkBase(cells[i]));
        factory.Delete(cells[i]);
    }
    // Confirms that those cells really shared one chunk, on which the checks below depend.
    ASSERT_EQ(middle.size(), 1u);
    factory.Delete(cells[0]);
    factory.Delete(cells[2 * n]);
    EXPECT_EQ(factory.GetChunkCount(), 2);
    EXPECT_EQ(factory.totalAllocated(), 2 * n);
    EXPECT_EQ(factory.available(), 2u);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(*middle.begin()), nullptr);
    // No cell of the released chunk is ever handed out again.
    std::vector<void*> reused{factory.New(1024), factory.New(1024)};
    for (void* p : reused) {
        EXPECT_EQ(middle.count(ChunkBase(p)), 0u);
    }
    EXPECT_EQ(factory.maxUsed(), 3 * n);
    for (void* p : reused) {
        factory.Delete(p);
    }
    // Starts at 1 because cells[0] went back earlier; the next loop leaves out cells[2 * n] for
    // the same reason.
    for (unsigned i = 1; i < n; ++i) {
        factory.Delete(cells[i]);
    }
    for (unsigned i = 2 * n + 1; i < 3 * n; ++i) {
        factory.Delete(cells[i]);
    }
    EXPECT_EQ(factory.GetChunkCount(), 0) << "a factory whose cells all came back holds no chunk";
}

// Cells freed in any order: each chunk goes back the moment its last cell returns, the cells of the
// chunks still held are handed out again before any chunk is carved, and the counters stay exact at
// every step.
TEST(Factory, ChunksEmptiedInAnyOrderGoBackAtOnceAndTheirNeighboursCellsAreReused) {
    struct Case {
        const char* order;
        void (*arrange)(std::vector<char*>&);
    };
    const Case cases[] = {
        {"allocation order", [](std::vector<char*>&) {}},
        {"reverse order", [](std::vector<char*>& cells) { std::reverse(cells.begin(), cells.end()); }},
        {"random order",
         [](std::vector<char*>& cells) { std::shuffle(cells.begin(), cells.end(), std::mt19937(7)); }},
        {"one cell of each chunk in turn",
         [](std::vector<char*>& cells) {
             // Sorts by offset within the chunk, so the lowest cell of each chunk comes first,
             // then the second lowest. The chunks then empty side by side and all stay partly
             // filled until near the end.
             std::stable_sort(cells.begin(), cells.end(), [](const char* a, const char* b) {
                 return (reinterpret_cast<uintptr_t>(a) & 0xFFFF) < (reinterpret_cast<uintptr_t>(b) & 0xFFFF);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        KXBaseFactory factory(64, 0, 0, true);
        const unsigned n = factory.GetCellsPerChunk();
        std::map<char*, unsigned> live;  // chunk base -> live cells, as the test counts them
        std::set<char*> cells;
        auto take = [&] {
            auto* cell = static_cast<char*>(factory.New(64));
            EXPECT_TRUE(cells.insert(cell).second) << "a live cell handed out again";
            EXPECT_EQ(gChunks.GetFactoryPFromPtr(cell), &factory);
            // Marks the whole cell while it is live; `give` looks at its last byte to notice a
            // write by the factory or through another cell.
            std::memset(cell, 0x5A, 64);
            ++live[ChunkBase(cell)];
        };
        auto give = [&](char* cell) {
            EXPECT_EQ(cell[63], 0x5A) << "a live cell was written over";
            cells.erase(cell);
            factory.Delete(cell);
            char* base = ChunkBase(cell);
            // The test's own count says when a chunk must be gone, and the table is asked at that
            // very moment.
            if (--live[base] == 0) {
                live.erase(base);
                EXPECT_EQ(gChunks.GetFactoryPFromPtr(base), nullptr) << "an empty chunk stays";
            }
        };
        // Compares the factory's figures with the test's: whole chunks for the allocated cells,
        // the set's size for those in use.
        auto countersAreExact = [&] {
            EXPECT_EQ(factory.GetChunkCount(), static_cast<int32_t>(live.size()));
            EXPECT_EQ(factory.totalAllocated(), live.size() * n);
            EXPECT_EQ(factory.GetAllocated(), cells.size());
        };

        // Fills six chunks exactly: 6 * 1023 = 6138 cells of 64 bytes.
        for (unsigned i = 0; i < 6 * n; ++i) {
            take();
        }
        // The set yields the cells by ascending address, so a case that leaves the order alone
        // frees them from the lowest address upwards.
        std::vector<char*> order(cells.begin(), cells.end());
        c.arrange(order);
        // Half is 3069 cells. Freed by ascending address they empty three whole chunks; taken from
        // each chunk in turn they leave all six about half full.
        const size_t half = order.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            give(order[i]);
            if (i % 97 == 0) {
                countersAreExact();
            }
        }
        countersAreExact();
        const size_t chunksHeld = live.size();
        // Read once before the loop, because each hand-out lowers it.
        const unsigned freeCells = factory.available();
        for (unsigned i = 0; i < freeCells; ++i) {
            take();
        }
        EXPECT_EQ(live.size(), chunksHeld) << "a chunk was carved while free cells remained";
        EXPECT_EQ(factory.available(), 0u);
        // No free cell is left, so this one hand-out has to carve a new chunk.
        take();
        EXPECT_EQ(live.size(), chunksHeld + 1);
        countersAreExact();

        order.assign(cells.begin(), cells.end());
        c.arrange(order);
        for (char* cell : order) {
            give(cell);
        }
        countersAreExact();
        EXPECT_EQ(factory.GetChunkCount(), 0);
        // The peak depends on the order: if all six chunks were still held, refilling them and
        // taking one more gives 6139; if only three were, 3070 stays below the first peak of 6138.
        EXPECT_EQ(factory.maxUsed(), std::max<size_t>(6 * n, chunksHeld * n + 1)) << "max used never falls";
    }
}

TEST(Factory, AddressesOutsideChunksFindNoFactory) {
    int onStack = 0;
    // Ordinary allocated memory belongs to no factory chunk, so the table must not claim it.
    void* raw = KXAlloc(100);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(&onStack), nullptr);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(raw), nullptr);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(nullptr), nullptr);
    EXPECT_EQ(gChunks.GetFactoryPFromPtr(reinterpret_cast<void*>(~uintptr_t{0})), nullptr);
    KXFree(raw);
}

TEST(Factory, RegistryListsFactoriesNewestFirst) {
    KXBaseFactory older(40, 0, 0, true);
    KXBaseFactory newer(48, 0, 0, true);
    std::vector<KXBaseFactory*> seen;
    {
        KXBaseFactory* f = nullptr;
        KXFactoryItr it(&f);
        while (it.Next()) {
            seen.push_back(f);
        }
    }
    // Other factories may be registered as well, so only the two newest entries are fixed.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], &newer);
    EXPECT_EQ(seen[1], &older);

    void* cell = newer.New(48);
    KXBaseFactory::CompressAllFactories();
    EXPECT_EQ(newer.GetChunkCount(), 1) << "a chunk with a live cell stays";
    newer.Delete(cell);
}

TEST(Factory, ThreadsShareOneFactoryWithoutLosingCells) {
    KXBaseFactory factory(32, 0, 0, true);
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&factory, t] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < kRounds; ++i) {
                auto* p = static_cast<unsigned char*>(factory.New(32));
                // Each thread writes its own number, so a cell handed to two threads at once would
                // show a foreign byte in the check before it is freed.
                std::memset(p, t, 32);
                held.push_back(p);
                // Every seventh round empties the list, so cells keep returning while other
                // threads take new ones, and chunks can empty and be carved again under
                // contention.
                if (held.size() > 300 || i % 7 == 0) {
                    for (unsigned char* q : held) {
                        for (int k = 0; k < 32; ++k) {
                            ASSERT_EQ(q[k], t);
                        }
                        factory.Delete(q);
                    }
                    held.clear();
                }
            }
            for (unsigned char* q : held) {
                factory.Delete(q);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Read after all threads have joined, when nothing changes the counters any more; a lost or
    // doubly counted cell would leave them off zero.
    EXPECT_EQ(factory.GetAllocated(), 0u);
    EXPECT_EQ(factory.GetChunkCount(), 0);
}

}  // namespace
