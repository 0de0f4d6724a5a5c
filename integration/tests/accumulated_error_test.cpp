/*
 * Checks the error that ORVAdapter accumulates for the whole process: gAddError appends a status,
 * gGetError(false) reads the list and gGetError(true) takes it and leaves it empty. Since all
 * tests share that one list, the fixture takes it before and after each of them. The
 * single-threaded cases fix what an add returns and what a reader holds; the last one adds, reads
 * and takes from several threads at once and then accounts for every number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "engine/ORVAdapter.h"

namespace {

class AccumulatedError : public ::testing::Test {
protected:
    void SetUp() override { ORVAdapter::gGetError(true); }
    void TearDown() override { ORVAdapter::gGetError(true); }
};

}  // namespace

TEST_F(AccumulatedError, TakesReturnWhatWasAddedAndLeaveNothing) {
    // With nothing accumulated there is no internal list at all, rather than an empty one.
    EXPECT_EQ(ORVAdapter::gGetError(true).GetInternal(), nullptr);
    ORVAdapter::gAddError(ORVStatus(ORV::Warning, 1));
    EXPECT_TRUE(ORVAdapter::gGetError(false).IsWarning());
    ORVAdapter::gAddError(ORVStatus(ORV::Error, 2));
    const ORVStatus peeked = ORVAdapter::gGetError(false);
    EXPECT_TRUE(peeked.IsError());
    EXPECT_EQ(peeked.GetNbStatus(), 2u);

    const ORVStatus taken = ORVAdapter::gGetError(true);
    EXPECT_EQ(taken.GetNbStatus(), 2u);
    // The number is that of the Error, although the Warning 1 was added before it and is still in
    // the list.
    EXPECT_EQ(taken.GetVal(), 2);
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
    EXPECT_EQ(ORVAdapter::gGetError(true).GetNbStatus(), 0u);
}

TEST_F(AccumulatedError, AddsReturnTheStatusAdded) {
    const ORVStatus byNumber = ORVAdapter::gAddError(3030);
    EXPECT_EQ(byNumber.GetVal(), 3030);
    EXPECT_TRUE(byNumber.IsError());
    const ORVStatus positioned = ORVAdapter::gAddError("adapter.cpp", 7, 3029);
    EXPECT_EQ(positioned.GetVal(), 3029);
    EXPECT_EQ(positioned.GetLine(), 7u);
    const ORVStatus plain(ORV::Fatal, 5);
    // The same internal pointer: the status returned shares the list of the one passed in.
    EXPECT_EQ(ORVAdapter::gAddError(plain).GetInternal(), plain.GetInternal());
    const ORVStatus all = ORVAdapter::gGetError(true);
    EXPECT_TRUE(all.Is(3030));
    EXPECT_TRUE(all.Is(3029));
    EXPECT_TRUE(all.IsFatal());
}

TEST_F(AccumulatedError, AReaderHoldsItsOwnList) {
    ORVAdapter::gAddError(ORVStatus(ORV::Warning, 1));
    const ORVStatus peeked = ORVAdapter::gGetError(false);
    ORVAdapter::gAddError(ORVStatus(ORV::Error, 2));
    // Still one status after the second add, so an add must not change a list that a reader
    // already holds.
    EXPECT_EQ(peeked.GetNbStatus(), 1u);
    EXPECT_TRUE(peeked.IsWarning());
}

TEST_F(AccumulatedError, EveryStatusIsTakenExactlyOnceAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kAdds = 2000;
    std::vector<std::vector<int32_t>> takenBy(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &takenBy] {
            for (int i = 0; i < kAdds; ++i) {
                // Gives each add a number of its own: thread 0 adds 1 to 2000, thread 7 adds 14001
                // to 16000.
                ORVAdapter::gAddError(ORVStatus(ORV::Error, t * kAdds + i + 1));
                if (i % 7 == 0) {
                    ORVAdapter::gGetError(false);
                }
                if (i % 5 == 0) {
                    const ORVStatus taken = ORVAdapter::gGetError(true);
                    for (uint32_t m = 0; m < taken.GetNbStatus(); ++m) {
                        // Each thread writes only to its own vector, and the outer one was sized
                        // before the threads began, so no lock is needed.
                        takenBy[t].push_back(taken.Get(static_cast<int32_t>(m)).GetVal());
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int32_t> all;
    for (const auto& numbers : takenBy) {
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    // A thread takes for the last time at i = 1995, so what it adds at 1996 to 1999 may still be
    // waiting here.
    const ORVStatus rest = ORVAdapter::gGetError(true);
    for (uint32_t m = 0; m < rest.GetNbStatus(); ++m) {
        all.push_back(rest.Get(static_cast<int32_t>(m)).GetVal());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kAdds));
    // Sorted, position i must hold i + 1; a status lost or taken twice would break the size or
    // this sequence.
    for (int32_t i = 0; i < kThreads * kAdds; ++i) {
        ASSERT_EQ(all[static_cast<size_t>(i)], i + 1);
    }
}
