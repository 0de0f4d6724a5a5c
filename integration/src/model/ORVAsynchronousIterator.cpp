/*
 * Puts a read-ahead queue in front of another iterator. A worker thread runs Fill, which steps the
 * wrapped iterator and queues its objects, while vGetNext takes them out and vGetData and
 * vGetObject answer from the object taken last. The queue, the flags and the current object are
 * shared under lock_; the wrapped iterator is not, so vReset and SetAsynchronous stop the worker
 * before they touch it. With read-ahead off, calls pass straight to the wrapped iterator.
 */
#include "model/ORVAsynchronousIterator.h"

#include <algorithm>
#include <exception>

#include "KXException.h"
#include "engine/ORVAdapter.h"
#include "status/ORVExceptions.h"

namespace {

// Runs the call; an exception becomes its status.
template <class Call>
ORVStatus Guarded(const Call& call) {
    // Fill runs on its own thread, and an exception leaving a thread's function would end the
    // process.
    ORVStatus status;
    try {
        status = call();
    } catch (ORVStatus& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StatusException, &e, status);
    } catch (ORVCOMExceptionWithStack& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::ComErrorWithStack, &e, status);
    } catch (orvcom::ComError& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::ComError, &e, status);
    } catch (KXException& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::CoreException, &e, status);
    } catch (std::exception& e) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StdException, &e, status);
    } catch (...) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::OtherException, nullptr, status);
    }
    return status;
}

}  // namespace

ORVAsynchronousIterator::ORVAsynchronousIterator(ORVInternalIterator* wrapped, uint32_t batchSize)
    : ORVInternalIterator(wrapped->GetClass()), wrapped_(wrapped), batchSize_(batchSize) {
    StartWorker();
}

ORVAsynchronousIterator::ORVAsynchronousIterator(ORVIterator&& wrapped, uint32_t batchSize)
    : ORVAsynchronousIterator(wrapped.cursor_, batchSize) {
    // The source gives up the cursor so that it is not held twice.
    wrapped.cursor_ = nullptr;
}

ORVAsynchronousIterator::~ORVAsynchronousIterator() {
    StopWorker();
}

void ORVAsynchronousIterator::StartWorker() {
    if (readAhead_) {
        worker_ = std::thread([this] { Fill(); });
    }
}

void ORVAsynchronousIterator::StopWorker() {
    if (worker_.joinable()) {
        {
            // Set under the lock so that the worker cannot miss it between testing its wait
            // condition and going to sleep.
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        room_.notify_all();
        worker_.join();
    }
    // The worker has ended, so the state is reset for another start. highest_ is left alone and
    // covers earlier runs.
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = false;
    finished_ = false;
    failure_.Clear();
    queue_.clear();
    current_ = ORVObject();
}

void ORVAsynchronousIterator::Fill() {
    for (;;) {
        ORVObject object;
        const ORVStatus step = Guarded([&] {
            ORVStatus next = wrapped_->vGetNext();
            if (next.IsOk()) {
                object = wrapped_->vGetObject();
            }
            return next;
        });
        // Locked only after the fetch, so the consumer can take objects meanwhile. A worker woken
        // by a stop fetches once more before it sees stop_ here, and drops that object.
        std::unique_lock<std::mutex> guard(lock_);
        if (!step.IsOk() || stop_) {
            if (!step.IsOk() && !step.Is(ORVStatusNumber::EndOfIteration)) {
                failure_ = step;
                ORVAdapter::gAddError(step);
            }
            finished_ = true;
            guard.unlock();
            itemReady_.notify_all();
            return;
        }
        queue_.push_back(std::move(object));
        highest_ = std::max(highest_, queue_.size());
        itemReady_.notify_all();
        // With a batch size of 10 the worker sleeps at 10 queued objects and goes on at 5, which
        // avoids a wake-up for every object taken. Size 0 sets no limit.
        if (batchSize_ != 0 && queue_.size() >= batchSize_) {
            room_.wait(guard, [this] { return stop_ || queue_.size() <= batchSize_ / 2; });
        }
    }
}

ORVStatus ORVAsynchronousIterator::vGetNext() {
    if (!readAhead_) {
        return wrapped_->vGetNext();
    }
    std::unique_lock<std::mutex> guard(lock_);
    itemReady_.wait(guard, [this] { return !queue_.empty() || finished_; });
    // Queued objects are handed out before a failure that came after them. The failure is returned
    // once; later calls give EndOfIteration.
    if (!queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        const bool roomMade = queue_.size() <= batchSize_ / 2;
        guard.unlock();
        if (roomMade) {
            room_.notify_all();
        }
        return ORVStatus();
    }
    current_ = ORVObject();
    if (!failure_.IsOk()) {
        ORVStatus failure = failure_;
        failure_.Clear();
        return failure;
    }
    return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
}

ORVData ORVAsynchronousIterator::vGetData(uint32_t index) {
    if (!readAhead_) {
        return wrapped_->vGetData(index);
    }
    std::lock_guard<std::mutex> guard(lock_);
    return current_.GetInternalObjectP() ? current_.GetData(index, 0, 0xFFFFFFFF) : ORVData();
}

ORVObject ORVAsynchronousIterator::vGetObject() {
    if (!readAhead_) {
        return wrapped_->vGetObject();
    }
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

ORVStatus ORVAsynchronousIterator::vReset() {
    StopWorker();
    const ORVStatus reset = wrapped_->vReset();
    StartWorker();
    return reset;
}

ORVStatus ORVAsynchronousIterator::SetAsynchronous(bool readAhead) {
    StopWorker();
    readAhead_ = readAhead;
    return vReset();
}

size_t ORVAsynchronousIterator::GetHighestQueueLength() const {
    std::lock_guard<std::mutex> guard(lock_);
    return highest_;
}
