// ORVAsynchronousIterator: reads ahead of its consumer. A worker thread takes the objects of the
// wrapped iterator into a bounded queue while the consumer works on the ones before.
//
//   ORVIterator ahead(new ORVAsynchronousIterator(customers->GetIterator(1000), 64));
//   while (ahead.GetNext().IsOk()) ...          // 3051 at the end, or the reader's failure
//
// - The queue holds at most the batch size (0: no bound); a full queue parks the worker until the
//   consumer has taken it down to half. Nothing polls: both sides wait on condition variables.
// - A failure of the wrapped iterator (or an exception on the worker, turned into a status) reaches
//   the consumer after the objects queued before it, in place of the end; later steps answer 3051.
//   It also goes to the accumulated error. A failed read never looks like the end.
// - vReset, SetAsynchronous and the destructor stop the worker without waiting for room: a worker
//   parked on a full queue leaves at once, one inside the wrapped iterator when that call returns.
//   A reset reads again from the wrapped iterator's start.
// - SetAsynchronous(false) passes every call straight to the wrapped iterator, with no worker.
// - The consumer is one thread at a time; the objects are made on the worker thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "ORVLibExport.h"
#include "model/ORVIterator.h"

class ORV_LIB_API ORVAsynchronousIterator : public ORVInternalIterator {
public:
    // Owns the wrapped cursor; starts reading at once.
    ORVAsynchronousIterator(ORVInternalIterator* wrapped, uint32_t batchSize);
    // Takes the cursor of a valid iterator, which is left invalid.
    ORVAsynchronousIterator(ORVIterator&& wrapped, uint32_t batchSize);
    ~ORVAsynchronousIterator() override;

    ORVStatus SetAsynchronous(bool readAhead);
    // The most objects the queue has held at once.
    size_t GetHighestQueueLength() const;

    using ORVInternalIterator::vGetData;
    ORVStatus vGetNext() override;
    ORVData vGetData(uint32_t index) override;
    ORVObject vGetObject() override;
    ORVStatus vReset() override;

private:
    void StartWorker();
    void StopWorker();
    void Fill();

    std::unique_ptr<ORVInternalIterator> wrapped_;
    uint32_t batchSize_;
    bool readAhead_ = true;
    mutable std::mutex lock_;
    std::condition_variable itemReady_;
    std::condition_variable room_;
    std::deque<ORVObject> queue_;
    ORVObject current_;
    ORVStatus failure_;
    bool finished_ = false;
    bool stop_ = false;
    size_t highest_ = 0;
    std::thread worker_;
};
