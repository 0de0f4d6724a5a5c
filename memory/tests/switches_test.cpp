// The environment switches are read once per process, so each case runs in a child.
#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace {

using orvtest::RunChild;

// Runs one scenario of the probe program in a child and returns its key=value output as a map.
// Values are strings, and a key the child never printed reads as empty, so comparing it with an
// expected number fails.
std::map<std::string, std::string> Probe(const char* scenario, std::vector<std::string> env) {
    // The pools must be on unless a case switches them off; the sanitizer's own settings stay.
    for (const char* name : {"KX_NO_MEMPOOL", "KX_NO_FACTORY", "KX_USE_OVERHEAD", "KX_MEMDIALOG"}) {
        bool given = false;
        for (const auto& e : env) {
            // Matches only at the start of the entry and includes the equals sign, so a longer
            // name with the same beginning does not count.
            given |= e.rfind(std::string(name) + "=", 0) == 0;
        }
        if (!given) {
            env.push_back(std::string("-") + name);
        }
    }
    const auto result = RunChild(KXMEMORY_PROBE, {scenario}, env);
    // A fatal assertion cannot be used in a function that returns a value, so a failed child is
    // recorded here and the caller still goes on with what was printed.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.Values();
}

TEST(Switches, PoolsOnByDefault) {
    auto v = Probe("switches", {});
    EXPECT_EQ(v["pool"], "1");
    EXPECT_EQ(v["raw_blocks_for_16"], "0");
    EXPECT_EQ(v["cell_size_of_16"], "16");
    EXPECT_NE(v["used_memory"], "0");
    EXPECT_EQ(v["factory_for_0"], "1");
    EXPECT_EQ(v["own_factory_raw_blocks"], "0");
}

TEST(Switches, NoMemPoolAndNoFactoryMakeEveryBlockRaw) {
    for (const char* sw : {"KX_NO_MEMPOOL=", "KX_NO_FACTORY=1"}) {
        auto v = Probe("switches", {sw});
        EXPECT_EQ(v["pool"], "0") << sw;
        EXPECT_EQ(v["raw_blocks_for_16"], "1") << sw;
        EXPECT_EQ(v["cell_size_of_16"], "0") << sw;
        EXPECT_EQ(v["used_memory"], "0") << sw;
        EXPECT_EQ(v["factory_for_0"], "0") << sw;
    }
    // KX_NO_MEMPOOL affects only KMMemoryPool, while KX_NO_FACTORY also turns a separately built
    // KXBaseFactory to raw blocks.
    EXPECT_EQ(Probe("switches", {"KX_NO_MEMPOOL=1"})["own_factory_raw_blocks"], "0")
        << "factories of other code stay on without KX_NO_FACTORY";
    EXPECT_EQ(Probe("switches", {"KX_NO_FACTORY=1"})["own_factory_raw_blocks"], "1");
}

TEST(Switches, OverheadModeMarksEveryBlock) {
    auto v = Probe("overhead", {"KX_USE_OVERHEAD=1"});
    EXPECT_EQ(v["marker_1022"], "238");
    // The two bytes before each block count towards its class: 1022 + 2 fills the 1024-byte class,
    // index 86, while 1023 + 2 fits none and gets 87, one past the last index.
    EXPECT_EQ(v["index_1022"], "86");
    EXPECT_EQ(v["marker_1023"], "238");
    EXPECT_EQ(v["index_1023"], "87");
    EXPECT_EQ(v["factory_for_1022"], "1024");
    EXPECT_EQ(v["size_1022"], "1022");
    EXPECT_GE(std::stoul(v["size_1023"]), 1023u);
    EXPECT_EQ(v["factory_of_cell"], "0") << "the chunk table is not used in overhead mode";
    EXPECT_EQ(v["cells_per_block_8"], "8191");
    EXPECT_EQ(v["index_1_after_neighbour_freed"], v["index_1"]);
    EXPECT_EQ(v["marker_1_after_neighbour_freed"], "238");
    // The child zeroes a marker, expects Delete to throw, then restores it and frees the block
    // normally.
    EXPECT_EQ(v["damaged_marker"], "Alignment error");
}

TEST(Switches, AfterExitNewBlocksAreRawAndTheLastCellReleasesTheFactories) {
    auto v = Probe("exit", {});
    EXPECT_EQ(v["cell_before_exit"], "16");
    // A cell taken before Exit keeps the tables alive; freeing it releases them, although the raw
    // block taken after Exit is still held.
    EXPECT_EQ(v["tables_after_exit_with_live_cell"], "1");
    EXPECT_EQ(v["cell_after_exit"], "0");
    EXPECT_EQ(v["tables_after_last_cell"], "0");
    EXPECT_EQ(v["factories_after_last_cell"], "0");
}

TEST(Switches, MemDialogReportsOnStandardError) {
    // Without this option AddressSanitizer would end the child on so large a request instead of
    // letting the allocator see a failure.
    const std::vector<std::string> env{"ASAN_OPTIONS=allocator_may_return_null=1"};
    auto quiet = RunChild(KXMEMORY_PROBE, {"oom"}, {env[0], "-KX_MEMDIALOG"});
    EXPECT_EQ(quiet.Values()["exception"], "KXAlloc: Out of memory.");
    EXPECT_EQ(quiet.err.find("Failed to allocate"), std::string::npos) << quiet.err;
    auto loud = RunChild(KXMEMORY_PROBE, {"oom"}, {env[0], "KX_MEMDIALOG=1"});
    EXPECT_EQ(loud.Values()["exception"], "KXAlloc: Out of memory.");
    // The number is 2 to the power of 62, the size the oom scenario requests.
    EXPECT_NE(loud.err.find("KXAlloc: Failed to allocate: 4611686018427387904 bytes in \"KXAlloc\". Used: "),
              std::string::npos)
        << loud.err;
}

}  // namespace
