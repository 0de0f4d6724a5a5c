/*
 * Checks an iterator whose worker thread reads objects ahead into a bounded queue while the test
 * takes them out. Each test wraps it in an ORVIterator and reads until status 3051, the end.
 * Between them they cover the bound, failures, restarts, switching the worker off and destruction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "ProcessThreads.h"
#include "ShopModel.h"
#include "model/ORVAsynchronousIterator.h"

using namespace shop;

namespace {

class ReadAhead : public Shop {
protected:
    void SetUp() override {
        Shop::SetUp();
        for (int i = 0; i < 10; ++i) {
            Class(u"Line").Insert({ORVData(i)});
        }
    }
    // The pointer goes to an ORVIterator, whose end also destroys the object; the tests keep it
    // only to query or switch it meanwhile.
    ORVAsynchronousIterator* Make(uint32_t batchSize) {
        return new ORVAsynchronousIterator(Class(u"Line").GetIterator(0), batchSize);
    }
};

}  // namespace

TEST_F(ReadAhead, TheQueueNeverHoldsMoreThanTheBatch) {
    ORVAsynchronousIterator* ahead = Make(4);
    ORVIterator iterator(ahead);
    std::vector<int32_t> numbers;
    ORVStatus step;
    while ((step = iterator.GetNext()).IsOk()) {
        numbers.push_back(iterator.GetData(u"Number").AsInteger());
        // The pause lets the worker get ahead of the reader, so that the bound is put to the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(step.Is(3051));
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_LE(ahead->GetHighestQueueLength(), 4u);
    EXPECT_TRUE(iterator.GetNext().Is(3051));
}

TEST_F(ReadAhead, AFailureComesAfterTheObjectsBeforeItNeverAsTheEnd) {
    // Two reads succeed and the third fails, so the error must wait behind the two queued objects.
    Connection().Fail(Operation::GetNext, ORVErrorFromMessage(3011), 2, 1);
    ORVIterator iterator(Make(4));
    EXPECT_TRUE(iterator.GetNext().IsOk());
    EXPECT_TRUE(iterator.GetNext().IsOk());
    const ORVStatus failed = iterator.GetNext();
    EXPECT_TRUE(failed.Is(3011) && !failed.Is(3051)) << TextOf(failed);
    EXPECT_TRUE(iterator.GetNext().Is(3051));
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3011));
}

TEST_F(ReadAhead, AnEmptyReaderEndsAtOnce) {
    ORVIterator iterator(new ORVAsynchronousIterator(Class(u"Company").GetIterator(0), 4));
    EXPECT_TRUE(iterator.GetNext().Is(3051));
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
}

TEST_F(ReadAhead, AResetWithAFullQueueStartsAgainFromTheFirst) {
    ORVAsynchronousIterator* ahead = Make(3);
    ORVIterator iterator(ahead);
    // Waiting for a full queue makes sure that Reset has objects 0 to 2 to discard; otherwise they
    // would be read twice.
    ASSERT_TRUE(Eventually([&] { return ahead->GetHighestQueueLength() == 3; }));
    EXPECT_TRUE(iterator.Reset().IsOk());
    for (int32_t expected = 0; expected < 10; ++expected) {
        ASSERT_TRUE(iterator.GetNext().IsOk());
        EXPECT_EQ(iterator.GetData(0u).AsInteger(), expected);
    }
    EXPECT_TRUE(iterator.GetNext().Is(3051));
}

TEST_F(ReadAhead, PassThroughLeavesNoWorker) {
    // Counted before Make, which may start the worker.
    const size_t before = ThreadsOfProcess();
    ORVAsynchronousIterator* ahead = Make(2);
    ORVIterator iterator(ahead);
    EXPECT_TRUE(ahead->SetAsynchronous(false).IsOk());
    // A thread that was joined may still be listed for a moment, here or in `before`.
    EXPECT_TRUE(Eventually([&] { return ThreadsOfProcess() <= before; }))
        << ThreadsOfProcess() << " threads, " << before << " before";
    for (int32_t expected = 0; expected < 10; ++expected) {
        ASSERT_TRUE(iterator.GetNext().IsOk());
        EXPECT_EQ(iterator.GetObject().GetData(0u).AsInteger(), expected);
    }
    EXPECT_TRUE(iterator.GetNext().Is(3051));
    // Switching back after the end starts again from the first object.
    EXPECT_TRUE(ahead->SetAsynchronous(true).IsOk());
    EXPECT_TRUE(iterator.GetNext().IsOk());
    EXPECT_EQ(iterator.GetData(0u).AsInteger(), 0);
}

TEST_F(ReadAhead, DestroyingItWhileTheWorkerWaitsForRoomReturns) {
    ORVAsynchronousIterator* ahead = Make(2);
    {
        ORVIterator iterator(ahead);
        ASSERT_TRUE(Eventually([&] { return ahead->GetHighestQueueLength() == 2; }));
    }
    // Reaching this line is the check: a worker left waiting would block the destructor.
    SUCCEED();
}
