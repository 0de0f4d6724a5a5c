// The pool's cells across threads: each thread hands out from a heap of its own, and any thread may
// free any block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "KMMemoryPool.h"

namespace {

// The thread sanitizer runs these cases some twenty times slower: a tenth of the blocks still
// gives it every path.
#if defined(__SANITIZE_THREAD__)
constexpr int kScale = 10;
#else
constexpr int kScale = 1;
#endif

// A block that knows its size and its maker. Its first and last bytes carry the maker's mark: a
// cell handed out twice, or a link of a free list written into a live cell, shows there.
struct Block {
    unsigned char* data;
    size_t size;

    static Block Make(size_t size, unsigned char mark) {
        auto* data = static_cast<unsigned char*>(KMMemoryPool::New(size));
        std::memset(data, mark, std::min<size_t>(size, 16));
        std::memset(data + size - std::min<size_t>(size, 16), mark, std::min<size_t>(size, 16));
        return {data, size};
    }
    bool Intact(unsigned char mark) const {
        for (size_t i = 0; i < std::min<size_t>(size, 16); ++i) {
            if (data[i] != mark || data[size - 1 - i] != mark) {
                return false;
            }
        }
        return true;
    }
};

size_t NextSize(unsigned& seed) {
    seed = seed * 1103515245u + 12345u;
    // Mostly cells of every class, a few raw blocks.
    return 1 + (seed >> 8) % 1100;
}

// Live cells of each size class, for comparing the pool's sums before and after. Not a vector: it
// would count itself.
using ClassCounts = std::array<unsigned, 87>;

ClassCounts LiveCellsPerClass() {
    ClassCounts live{};
    for (unsigned j = 0; j < KMMemoryPool::numberOfFactorys_; ++j) {
        live[j] = KMMemoryPool::factoryP_[j].GetAllocated();
    }
    return live;
}

class ThreadHeaps : public ::testing::Test {
protected:
    void SetUp() override { KMMemoryPool::Delete(KMMemoryPool::New(1)); }
};

// Every thread makes blocks and mails them to the next thread, which checks and frees them; threads
// end while blocks they made are still on their way.
TEST_F(ThreadHeaps, BlocksFreedByOtherThreadsAreNeitherLostNorDamaged) {
    constexpr int kThreads = 8, kBlocksPerThread = 250000 / kScale;
    const size_t usedBefore = KMMemoryPool::GetUsedMemory();
    const ClassCounts liveBefore = LiveCellsPerClass();
    {
        struct Mailbox {
            std::mutex lock;
            std::vector<std::pair<Block, unsigned char>> blocks;
        };
        std::vector<Mailbox> mailboxes(kThreads);
        std::atomic<int> damaged{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                unsigned seed = 31u * (t + 1);
                std::vector<std::pair<Block, unsigned char>> batch, received;
                auto check = [&] {
                    for (auto& [block, mark] : received) {
                        damaged += block.Intact(mark) ? 0 : 1;
                        KMMemoryPool::Delete(block.data);
                    }
                    received.clear();
                };
                for (int i = 0; i < kBlocksPerThread; ++i) {
                    const auto mark = static_cast<unsigned char>(t * 16 + i % 16);
                    batch.emplace_back(Block::Make(NextSize(seed), mark), mark);
                    if (batch.size() == 64) {
                        Mailbox& next = mailboxes[(t + 1) % kThreads];
                        std::lock_guard lock(next.lock);
                        next.blocks.insert(next.blocks.end(), batch.begin(), batch.end());
                        batch.clear();
                    }
                    if (i % 256 == 0) {
                        std::lock_guard lock(mailboxes[t].lock);
                        received.swap(mailboxes[t].blocks);
                    }
                    check();
                }
                std::lock_guard lock(mailboxes[(t + 1) % kThreads].lock);
                mailboxes[(t + 1) % kThreads].blocks.insert(mailboxes[(t + 1) % kThreads].blocks.end(),
                                                            batch.begin(), batch.end());
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (Mailbox& mailbox : mailboxes) {
            for (auto& [block, mark] : mailbox.blocks) {
                damaged += block.Intact(mark) ? 0 : 1;
                KMMemoryPool::Delete(block.data);
            }
        }
        EXPECT_EQ(damaged.load(), 0);
    }
    EXPECT_EQ(LiveCellsPerClass(), liveBefore);
    EXPECT_EQ(KMMemoryPool::GetUsedMemory(), usedBefore);
}

// After the threads joined, the sums over all heaps give exactly the cells still handed out, each
// class on its own; freeing them on another thread brings the sums back.
TEST_F(ThreadHeaps, StatisticsAddUpOverAllThreads) {
    constexpr int kThreads = 8, kRounds = 40000 / kScale;
    // The containers hold their storage for the whole case, and it is counted before.
    std::vector<std::vector<Block>> kept(kThreads);
    for (auto& blocks : kept) {
        blocks.reserve(kRounds);
    }
    std::mutex sharedLock;
    std::vector<Block> shared;
    shared.reserve(64);
    const ClassCounts liveBefore = LiveCellsPerClass();
    const size_t usedBefore = KMMemoryPool::GetUsedMemory();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                unsigned seed = 7u * (t + 1);
                for (int i = 0; i < kRounds; ++i) {
                    Block block = Block::Make(NextSize(seed), 1);
                    switch (i % 3) {
                        case 0:
                            kept[t].push_back(block);
                            break;
                        case 1:
                            KMMemoryPool::Delete(block.data);
                            break;
                        default: {
                            // Freed by whichever thread comes next.
                            std::lock_guard lock(sharedLock);
                            shared.push_back(block);
                            if (shared.size() == 64) {
                                KMMemoryPool::Delete(shared.front().data);
                                shared.erase(shared.begin());
                            }
                        }
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    ClassCounts expected = liveBefore;
    ClassCounts maxUsedNow{};
    for (const auto& blocks : kept) {
        for (const Block& block : blocks) {
            if (block.size <= 1024) {
                ++expected[KMMemoryPool::factorysId_[block.size]];
            }
        }
    }
    for (const Block& block : shared) {
        if (block.size <= 1024) {
            ++expected[KMMemoryPool::factorysId_[block.size]];
        }
    }
    EXPECT_EQ(LiveCellsPerClass(), expected);
    for (unsigned j = 0; j < KMMemoryPool::numberOfFactorys_; ++j) {
        const KXBaseFactory& factory = KMMemoryPool::factoryP_[j];
        EXPECT_EQ(factory.totalAllocated() - factory.available(), factory.GetAllocated());
        EXPECT_GE(factory.maxUsed(), factory.GetAllocated()) << factory.size();
        EXPECT_GE(factory.totalAllocated(), factory.GetChunkCount() > 0 ? factory.GetCellsPerChunk() : 0u);
        maxUsedNow[j] = factory.maxUsed();
    }
    for (const auto& blocks : kept) {
        for (const Block& block : blocks) {
            KMMemoryPool::Delete(block.data);
        }
    }
    for (const Block& block : shared) {
        KMMemoryPool::Delete(block.data);
    }
    EXPECT_EQ(LiveCellsPerClass(), liveBefore);
    EXPECT_EQ(KMMemoryPool::GetUsedMemory(), usedBefore);
    for (unsigned j = 0; j < KMMemoryPool::numberOfFactorys_; ++j) {
        EXPECT_GE(KMMemoryPool::factoryP_[j].maxUsed(), maxUsedNow[j]) << "max used never falls";
    }
}

// A chunk goes back as soon as its last live cell returns, also when another thread frees that cell:
// while the owner runs, at its next hand-out once the freeing thread has handed the cell over (at a
// compress at the latest); once the owner has ended, at once.
TEST_F(ThreadHeaps, AChunkGoesBackWhenAnotherThreadFreesItsLastCell) {
    constexpr size_t kSize = 1000;  // a class that nothing else here uses
    for (const bool ownerEndsFirst : {false, true}) {
        SCOPED_TRACE(ownerEndsFirst ? "owner ended" : "owner running");
        const uint32_t chunksBefore = KMPoolAllocNb.load();
        void* cell = nullptr;
        std::latch made(1), freed(1);
        std::thread owner([&] {
            cell = KMMemoryPool::New(kSize);
            made.count_down();
            if (!ownerEndsFirst) {
                freed.wait();
                KMMemoryPool::Delete(KMMemoryPool::New(kSize));
            }
        });
        made.wait();
        if (ownerEndsFirst) {
            owner.join();
        }
        ASSERT_EQ(gChunks.GetLiveCells(cell), 1u) << "the cell is alone in its chunk";
        ASSERT_NE(gChunks.GetFactoryPFromPtr(cell), nullptr);
        EXPECT_EQ(KMPoolAllocNb.load(), chunksBefore + 1);
        KMMemoryPool::Delete(cell);
        if (!ownerEndsFirst) {
            KXBaseFactory::CompressAllFactories();
        }
        freed.count_down();
        if (!ownerEndsFirst) {
            owner.join();
        }
        EXPECT_EQ(gChunks.GetFactoryPFromPtr(cell), nullptr);
        EXPECT_EQ(KMPoolAllocNb.load(), chunksBefore);
        EXPECT_EQ(KMMemoryPool::GetFactory(kSize)->GetChunkCount(), 0);
    }
}

// A thread that frees cells of another thread's heap gathers them before it hands them over: they
// count as returned at once, and whichever of the two threads ends first, every cell reaches its
// owner and the chunks go back. The owner never allocates again after making them.
TEST_F(ThreadHeaps, CellsGatheredForAnotherThreadReachItWhicheverEndsFirst) {
    constexpr size_t kSize = 968;  // a class that nothing else here uses
    constexpr int kCells = 60;     // in one chunk: a chain handed over, and the rest held back
    KXBaseFactory& factory = *KMMemoryPool::GetFactory(kSize);
    for (const bool ownerEndsFirst : {false, true}) {
        SCOPED_TRACE(ownerEndsFirst ? "owner ends first" : "freeing thread ends first");
        std::array<void*, kCells> cells{};
        std::latch made(1), freed(1), ownerMayEnd(1), freerMayEnd(1);
        std::thread owner([&] {
            for (void*& cell : cells) {
                cell = KMMemoryPool::New(kSize);
            }
            made.count_down();
            ownerMayEnd.wait();
        });
        std::thread freer([&] {
            KMMemoryPool::Delete(KMMemoryPool::New(8));  // a heap of its own
            made.wait();
            for (void* cell : cells) {
                KMMemoryPool::Delete(cell);
            }
            freed.count_down();
            freerMayEnd.wait();
        });
        freed.wait();
        EXPECT_EQ(factory.GetAllocated(), 0u);
        EXPECT_EQ(factory.totalAllocated() - factory.available(), 0u);
        EXPECT_EQ(factory.totalAllocated(), factory.GetCellsPerChunk()) << "the chunk waits for its owner";
        std::latch& first = ownerEndsFirst ? ownerMayEnd : freerMayEnd;
        std::latch& second = ownerEndsFirst ? freerMayEnd : ownerMayEnd;
        std::thread& firstThread = ownerEndsFirst ? owner : freer;
        std::thread& secondThread = ownerEndsFirst ? freer : owner;
        first.count_down();
        firstThread.join();
        EXPECT_EQ(factory.GetAllocated(), 0u);
        second.count_down();
        secondThread.join();
        EXPECT_EQ(gChunks.GetFactoryPFromPtr(cells.front()), nullptr);
        EXPECT_EQ(factory.GetChunkCount(), 0);
        EXPECT_EQ(factory.totalAllocated(), 0u);
    }
}

// A thread's cells outlive it: they stay intact and are freed later, by others, while new threads
// take over the heaps that ended threads left.
TEST_F(ThreadHeaps, CellsOutliveTheThreadThatMadeThem) {
    const size_t usedBefore = KMMemoryPool::GetUsedMemory();
    for (int generation = 0; generation < 20; ++generation) {
        std::vector<std::pair<Block, unsigned char>> left;
        std::mutex lock;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                unsigned seed = 101u * (generation * 4 + t + 1);
                std::vector<std::pair<Block, unsigned char>> mine;
                for (int i = 0; i < 2000; ++i) {
                    const auto mark = static_cast<unsigned char>(generation * 4 + t);
                    mine.emplace_back(Block::Make(NextSize(seed), mark), mark);
                }
                std::lock_guard guard(lock);
                left.insert(left.end(), mine.begin(), mine.end());
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        std::vector<std::thread> freers;
        for (int t = 0; t < 2; ++t) {
            freers.emplace_back([&, t] {
                for (size_t i = t; i < left.size(); i += 2) {
                    EXPECT_TRUE(left[i].first.Intact(left[i].second));
                    KMMemoryPool::Delete(left[i].first.data);
                }
            });
        }
        for (auto& thread : freers) {
            thread.join();
        }
    }
    EXPECT_EQ(KMMemoryPool::GetUsedMemory(), usedBefore);
}

// Threads go on allocating, handing blocks to one another and freeing them while the process exits.
TEST(ThreadHeapsAtExit, ThreadsAllocatingWhileTheProcessExits) {
    for (int run = 0; run < 10; ++run) {
        const auto result = orvtest::RunChild(KXMEMORY_PROBE, {"exit_threads"},
                                              {"-KX_NO_MEMPOOL", "-KX_NO_FACTORY", "-KX_USE_OVERHEAD"});
        ASSERT_EQ(result.exitCode, 0) << "run " << run << " signal " << result.signal << "\n" << result.err;
        EXPECT_EQ(result.Values().at("exiting"), "1");
    }
}

// The probe's values; its standard error goes to `err` when asked for.
std::map<std::string, std::string> Probe(const char* scenario, std::vector<std::string> environment = {},
                                         std::string* err = nullptr) {
    environment.insert(environment.end(), {"-KX_NO_MEMPOOL", "-KX_NO_FACTORY", "-KX_USE_OVERHEAD"});
    const auto result = orvtest::RunChild(KXMEMORY_PROBE, {scenario}, environment);
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << "\n" << result.err;
    if (err) {
        *err = result.err;
    }
    return result.Values();
}

// The preparer starts only once a thread keeps growing, and what a grown thread leaves behind when it
// ends stays within the bounds: the shared cache of 64 emptied chunks (4 MB), the rest of its heap's
// reservation (4 MB at most) and 8 MB prepared; a compress gives back the shared cache.
TEST(PreparedReservations, AThreadThatGrewAndEndedLeavesNoMoreThanTheBounds) {
    std::string err;
    auto v = Probe("grow_and_end", {}, &err);
    EXPECT_EQ(v["intact"], "1");
    EXPECT_EQ(v["preparers_while_small"], "0");
    EXPECT_EQ(v["preparers_after_growth"], "1") << err;
    EXPECT_GE(std::stoi(v["grown_mb"]), 112);
    EXPECT_LE(std::stoi(v["kept_mb"]), 4 + 4 + 8);
    EXPECT_LE(std::stoi(v["kept_after_compress_mb"]), 4 + 8);
}

// Children forked while the preparer works for the parent allocate without starting a thread, free
// the parent's cells and their own, and exit through the exit handlers.
TEST(PreparedReservations, ChildrenForkedWhileThePreparerWorksAllocateAndExitCleanly) {
    // The address sanitizer's leak check at the exit of a child forked from a process with threads
    // may wait forever for a lock of the sanitizer's own allocator that was held at the fork.
    auto v = Probe("fork_while_preparing", {"ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0"});
    EXPECT_EQ(v["children_clean"], v["children"]);
    EXPECT_NE(v["children"], "0");
    EXPECT_EQ(v["intact"], "1");
}

// Chunks emptied at once: 32 stay in the thread's cache, 1024 (64 MB) beyond them with the thread
// and 64 in the shared cache, kept, and serve the next allocations without faulting fresh memory; the others
// go back to the system, and a compress gives back the shared ones too.
TEST(ChunkCache, EmptiedChunksAreReusedWithinTheBoundAndGivenBackBeyondIt) {
    auto v = Probe("chunk_cache");
    EXPECT_EQ(v["kept_after_free"], "1120");
    EXPECT_EQ(v["reused"], "1000");
    EXPECT_EQ(v["kept_after_compress"], "32");
}

}  // namespace
