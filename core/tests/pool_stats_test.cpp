// The memory pool statistics: sums over the size classes, the lines they print, and what they say
// while the pools are off.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KMMemoryPool.h"
#include "KXMemoryPool.h"

namespace {

// The line of the 16-byte size class, or an empty text.
std::wstring LineOf16(const std::wstring& lines) {
    std::wistringstream in(lines);
    std::wstring line;
    while (std::getline(in, line)) {
        if (line.rfind(L"Factory :   16 Bytes", 0) == 0) {
            return line;
        }
    }
    return {};
}

}  // namespace

ORV_CHILD_SCENARIO(pool_stats_switched_off) {
    KMMemoryPool::Delete(KMMemoryPool::New(1));  // sets the pools up, or decides they stay off
    uint64_t total = 1, used = 1, loss = 1;
    KXMemoryPool::GetStats(total, used, loss);
    std::printf("pool=%d\ntotal=%llu\nused=%llu\nloss=%llu\n", KMUseMemoryPool_ ? 1 : 0,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(used),
                static_cast<unsigned long long>(loss));
    std::wostringstream out;
    KXMemoryPool::DisplayStats(out);
    std::printf("output=%zu\n", out.str().size());
    return 0;
}

TEST(KXMemoryPool, SwitchedOffPoolsGiveZerosAndNoOutput) {
    const auto values = orvtest::RunScenario("pool_stats_switched_off", {"KX_NO_MEMPOOL=1"}).Values();
    EXPECT_EQ(values.at("pool"), "0");
    EXPECT_EQ(values.at("total"), "0");
    EXPECT_EQ(values.at("used"), "0");
    EXPECT_EQ(values.at("loss"), "0");
    EXPECT_EQ(values.at("output"), "0");
}

// The pools untouched by anything but the scenario: the global operators come from the C library's
// heap (the sanitizer's own in that build, a preloaded library in the other).
std::vector<std::string> FreshPoolEnvironment() {
#if defined(__SANITIZE_ADDRESS__)
    return {"-KX_NO_MEMPOOL"};
#else
    return {"-KX_NO_MEMPOOL", std::string("LD_PRELOAD=") + KXMALLOC_OPERATORS};
#endif
}

ORV_CHILD_SCENARIO(pool_stats_one_block) {
    uint64_t total = 1, used = 1, loss = 1;
    KXMemoryPool::GetStats(total, used, loss);
    std::printf("before=%llu/%llu/%llu\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(used), static_cast<unsigned long long>(loss));
    void* block = KMMemoryPool::New(16);
    std::wostringstream out;
    KXMemoryPool::DisplayStats(out);
    KXMemoryPool::GetStats(total, used, loss);
    std::printf("line=%ls\nafter=%llu/%llu/%llu\n", LineOf16(out.str()).c_str(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(used),
                static_cast<unsigned long long>(loss));
    uint32_t chunks = 0, rawBlocks = 0;
    uint64_t chunkBytes = 0, rawBytes = 0;
    KXMemoryPool::GetOtherStats(chunks, chunkBytes, rawBlocks, rawBytes);
    std::printf("chunks=%u\nchunk_bytes=%llu\n", chunks, static_cast<unsigned long long>(chunkBytes));
    KMMemoryPool::Delete(block);
    return 0;
}

TEST(KXMemoryPool, OneBlockFromAFreshPool) {
    const auto values = orvtest::RunScenario("pool_stats_one_block", FreshPoolEnvironment()).Values();
    EXPECT_EQ(values.at("before"), "0/0/0");
    // 65524 / 16 cells in one chunk, one of them handed out.
    EXPECT_EQ(values.at("line"),
              "Factory :   16 Bytes: Total Alloc/Avail/maxUsed :          4095 /          4094 /             1 "
              "Used/Loss/Total :            16 /         65504 /         65520 Bytes");
    EXPECT_EQ(values.at("after"), "65520/16/65504");
    EXPECT_EQ(values.at("chunks"), "1");
    EXPECT_EQ(values.at("chunk_bytes"), "65536");
}
