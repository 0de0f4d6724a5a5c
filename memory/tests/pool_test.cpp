/*
 * Exercises the pool inside the test process: its size classes and look-up tables, cell alignment,
 * usage counters, the raw allocators underneath and the global new and delete operators.
 * CellSizeOf is the common probe: it looks a pointer up in gChunks and so tells a pooled cell from
 * a raw block. Pool and counters belong to the whole process, so a test that checks a counter
 * reads it first and compares against that value, not against zero. Tests of the global operators
 * are skipped or relaxed when a sanitizer supplies its own.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KMMemoryPool.h"

namespace {

// Under a sanitizer its own allocation operators take precedence over the pool's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlobalNewIsPooled = false;
#else
constexpr bool kGlobalNewIsPooled = true;
#endif

// Gives 0 when no factory owns the pointer, which the tests take as the sign of a raw block.
unsigned CellSizeOf(const void* p) {
    const KXBaseFactory* factory = gChunks.GetFactoryPFromPtr(p);
    return factory ? factory->size() : 0;
}

TEST(Pool, RequestsGoToTheSmallestClassThatHoldsThem) {
    struct Case {
        size_t request;
        unsigned cellSize;  // 0: a raw block
    };
    // Classes rise by 4 bytes from 8 to 128 and by 16 from there to 1024: 9 goes to 12, 129 to
    // 144, 1000 to 1008. Anything above 1024 is raw.
    for (const Case& c :
         {Case{0, 8}, Case{1, 8}, Case{8, 8}, Case{9, 12}, Case{100, 100}, Case{128, 128}, Case{129, 144},
          Case{1000, 1008}, Case{1024, 1024}, Case{1025, 0}, Case{70000, 0}}) {
        void* p = KMMemoryPool::New(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(CellSizeOf(p), c.cellSize) << c.request;
        // A raw block may report more than was asked for, so the exact size is checked for cells
        // only.
        EXPECT_GE(KMMemoryPool::GetSize(p), c.request);
        if (c.cellSize) {
            EXPECT_EQ(KMMemoryPool::GetSize(p), c.cellSize);
        }
        std::memset(p, 0xAB, c.request);
        KMMemoryPool::Delete(p);
    }
}

TEST(Pool, SizeTableAndFactoryLookUp) {
    KMMemoryPool::Delete(KMMemoryPool::New(1));  // sets the pool up
    // 31 classes from 8 to 128 in steps of 4, then 56 from 144 to 1024 in steps of 16, make 87;
    // index 30 is therefore the 128-byte class and index 86 the last.
    ASSERT_EQ(KMMemoryPool::numberOfFactorys_, 87u);
    EXPECT_EQ(KMMemoryPool::factoryIdFirstChunk_, 30u);
    for (int n : {0, 8}) {
        EXPECT_EQ(KMMemoryPool::factorysId_[n], 0);
    }
    EXPECT_EQ(KMMemoryPool::factorysId_[9], 1);
    EXPECT_EQ(KMMemoryPool::factorysId_[129], 31);
    EXPECT_EQ(KMMemoryPool::factorysId_[1024], 86);
    EXPECT_EQ(KMMemoryPool::factoryP_[30].size(), 128u);
    EXPECT_EQ(KMMemoryPool::factoryP_[31].size(), 144u);
    EXPECT_EQ(KMMemoryPool::GetFactory(0), &KMMemoryPool::factoryP_[0]);
    EXPECT_EQ(KMMemoryPool::GetFactory(129), &KMMemoryPool::factoryP_[31]);
    EXPECT_EQ(KMMemoryPool::GetFactory(1025), nullptr);
}

TEST(Pool, CellsKeepTheAlignmentTheirSizeNeeds) {
    for (size_t size : {8u, 16u, 24u, 32u, 48u, 64u, 96u, 128u, 144u, 160u, 1024u}) {
        std::vector<void*> blocks;
        // All 50 blocks stay live together, so the check sees different cells and not one that is
        // handed out again and again.
        for (int i = 0; i < 50; ++i) {
            blocks.push_back(KMMemoryPool::New(size));
            // Neighbouring 24-byte cells cannot all start on a multiple of 16, so only sizes
            // divisible by 16, such as 48 or 144, are held to it.
            const size_t alignment = size % 16 == 0 ? 16 : 8;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back()) % alignment, 0u) << size;
        }
        for (void* p : blocks) {
            KMMemoryPool::Delete(p);
        }
    }
}

TEST(Pool, UsedMemoryCountsLiveCells) {
    const size_t before = KMMemoryPool::GetUsedMemory();
    void* a = KMMemoryPool::New(100);
    void* b = KMMemoryPool::New(2000);
    EXPECT_EQ(KMMemoryPool::GetUsedMemory(), before + 100) << "raw blocks are not counted";
    KMMemoryPool::Delete(a);
    KMMemoryPool::Delete(b);
    EXPECT_EQ(KMMemoryPool::GetUsedMemory(), before);
}

TEST(Pool, ReallocKeepsTheContent) {
    char* p = static_cast<char*>(KMMemoryPool::New(10));
    std::memcpy(p, "abcdefghi", 10);
    EXPECT_EQ(KMMemoryPool::Realloc(p, 12), p) << "the 12-byte cell already holds 12 bytes";
    // 5000 bytes exceed the largest class, so the content moves from the cell to a raw block; from
    // here on only q is valid and freed.
    char* q = static_cast<char*>(KMMemoryPool::Realloc(p, 5000));
    EXPECT_STREQ(q, "abcdefghi");
    EXPECT_EQ(CellSizeOf(q), 0u);
    KMMemoryPool::Delete(q);
}

TEST(RawAllocation, CountersReturnToWhereTheyWere) {
    const uint32_t blocks = KMAllocNb.load(), bytes = KMAllocSize.load();
    std::vector<void*> raw;
    for (size_t size : {1u, 17u, 1000u, 4097u, 100000u}) {
        raw.push_back(KXAlloc(size));
        EXPECT_GE(KXGetSize(raw.back()), size);
    }
    EXPECT_EQ(KMAllocNb.load(), blocks + 5);
    // Only growth is checked, because a block may take more bytes than requested; the exact check
    // comes after the frees.
    EXPECT_GT(KMAllocSize.load(), bytes);
    for (void* p : raw) {
        KXFree(p);
    }
    EXPECT_EQ(KMAllocNb.load(), blocks);
    EXPECT_EQ(KMAllocSize.load(), bytes);
}

TEST(RawAllocation, PoolBlocksAre64KAligned) {
    const uint32_t before = KMPoolAllocNb.load();
    void* p = KXPoolAlloc(65536);
    // With this alignment, clearing the low 16 bits of any address inside the block yields its
    // start.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 65536, 0u);
    std::memset(p, 1, 65536);
    EXPECT_EQ(KMPoolAllocNb.load(), before + 1);
    KXPoolFree(p);
    EXPECT_EQ(KMPoolAllocNb.load(), before);
}

TEST(RawAllocation, ExhaustedMemoryThrowsNamingTheAllocator) {
    try {
        KXAlloc(size_t{1} << 62);
        FAIL() << "no exception";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "KXAlloc: Out of memory.");
    }
    try {
        KXPoolAlloc(size_t{1} << 62);
        FAIL() << "no exception";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "KXPoolAlloc: Out of memory.");
    }
}

TEST(GlobalOperators, NewAndDeleteUseThePool) {
    if (!kGlobalNewIsPooled) {
        GTEST_SKIP() << "the sanitizer's operators replace the pool's";
    }
    // A char array needs no stored element count, so exactly 9 bytes are requested and the 12-byte
    // class serves them.
    auto small = std::make_unique<char[]>(9);
    EXPECT_EQ(CellSizeOf(small.get()), 12u);
    // 200 characters and the terminator need 201 bytes, too many for the string's internal buffer,
    // and land in the 208-byte class.
    std::string text(200, 'x');
    EXPECT_EQ(CellSizeOf(text.data()), 208u);
    void* zero = ::operator new(0);
    EXPECT_EQ(CellSizeOf(zero), 8u) << "a zero-byte request gets a unique cell";
    void* zero2 = ::operator new(0);
    EXPECT_NE(zero, zero2);
    ::operator delete(zero);
    ::operator delete(zero2);
}

TEST(GlobalOperators, ABlockFromALoadedLibraryIsFreedByTheProgram) {
    void* module = dlopen(KXMEMORY_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto alloc = reinterpret_cast<char* (*)(size_t)>(dlsym(module, "kxmemory_test_module_alloc"));
    ASSERT_NE(alloc, nullptr);
    // Read after dlopen, since loading a library can itself allocate.
    const size_t used = KMMemoryPool::GetUsedMemory();
    char* block = alloc(100);
    if (kGlobalNewIsPooled) {
        EXPECT_EQ(CellSizeOf(block), 100u);
        // The counter is the program's own, so its rise by 100 shows that the library allocated
        // from this same pool.
        EXPECT_EQ(KMMemoryPool::GetUsedMemory(), used + 100);
    }
    EXPECT_EQ(block[99], 99);
    delete[] block;
    EXPECT_EQ(KMMemoryPool::GetUsedMemory(), used);
    dlclose(module);
}

TEST(GlobalOperators, ExhaustionThrowsAfterTheNewHandlerHadItsChance) {
    if (!kGlobalNewIsPooled) {
        GTEST_SKIP() << "the sanitizer's operators replace the pool's";
    }
    EXPECT_EQ(::operator new (size_t{1} << 62, std::nothrow), nullptr);
    static int calls = 0;
    std::set_new_handler([] {
        // operator new calls the handler and tries again until none is installed. The handler
        // removes itself, so the second failure throws; left in place, it would make the loop
        // endless.
        ++calls;
        std::set_new_handler(nullptr);
    });
    EXPECT_THROW((void)::operator new (size_t{1} << 62), std::bad_alloc);
    EXPECT_EQ(calls, 1);
}

TEST(Pool, ManyThreadsMixedSizes) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            std::vector<std::pair<unsigned char*, size_t>> held;
            unsigned seed = 12345u + t;
            for (int i = 0; i < 50000; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Sizes run from 1 to 1400, so roughly a quarter exceed 1024 and mix raw blocks
                // with pooled cells.
                const size_t size = 1 + (seed >> 8) % 1400;
                auto* p = static_cast<unsigned char*>(KMMemoryPool::New(size));
                // The thread's number marks both ends of the block; if two threads were given
                // overlapping memory, a check below could find the other's number.
                p[0] = p[size - 1] = static_cast<unsigned char>(t);
                held.emplace_back(p, size);
                if (held.size() > 64) {
                    for (auto [q, n] : held) {
                        ASSERT_EQ(q[0], t);
                        ASSERT_EQ(q[n - 1], t);
                        KMMemoryPool::Delete(q);
                    }
                    held.clear();
                }
            }
            // Batches are released at 65 blocks, so 50000 rounds leave 15 to free here.
            for (auto [q, n] : held) {
                KMMemoryPool::Delete(q);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

}  // namespace
