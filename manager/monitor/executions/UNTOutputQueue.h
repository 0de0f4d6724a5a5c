// The hand-over of a run's output from the thread that receives the server's events to the window
// thread: a bounded queue. The receiving thread puts each text in and waits while the queue is full,
// which holds the server's output back as long as the window is behind; the window thread takes
// what is there, at most a batch at a time, and never waits.
//
//   TOutputQueue queue([&] { post "drain" to the window thread; });
//   queue.Push({id, kind, text});              // receiving thread; false once closed
//   for (const TOutputText& t : queue.Take()) { ... }  // window thread, in its "drain"
//   queue.WaitUntilEmpty();                    // the run's end: every text has been taken
//
// - The wake-up is called (on the pushing thread) when a text arrives and no drain is due yet; the
//   consumer's Take leaves a drain due while texts remain, so it calls Take again later (and should
//   let its event loop run first): one wake-up per batch, not per text.
// - Close makes Push drop its text and return false at once, also for a thread waiting in it, and
//   ends WaitUntilEmpty; what was queued can still be taken.
#pragma once

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct TOutputText {
    int32_t channel = 0;
    int32_t kind = 0;
    QString text;
};

class TOutputQueue {
public:
    static constexpr size_t kCapacity = 1000;
    static constexpr size_t kBatch = 1000;

    explicit TOutputQueue(std::function<void()> wake, size_t capacity = kCapacity)
        : wake_(std::move(wake)), capacity_(capacity) {}

    bool Push(TOutputText text);
    // Takes up to `most` texts in their order; a drain stays due when some are left.
    std::vector<TOutputText> Take(size_t most = kBatch);
    // Whether a drain is due (texts were pushed since the last Take that emptied the queue).
    bool DrainDue() const;
    void WaitUntilEmpty();
    void Close();
    bool Closed() const;
    size_t Size() const;

private:
    std::function<void()> wake_;
    const size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TOutputText> texts_;
    bool drainDue_ = false;
    bool closed_ = false;
};
