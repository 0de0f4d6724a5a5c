// The thread pool and the thread server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "KXCallback.h"
#include "KXLock.h"
#include "KXThread.h"
#include "KXThreadPool.h"

namespace {

using namespace std::chrono_literals;

// A job or thread body that runs a function and tells when it is destroyed.
class Job : public KXCallback {
public:
    explicit Job(std::function<void()> run, std::atomic<int>* destroyed = nullptr)
        : run_(std::move(run)), destroyed_(destroyed) {}
    ~Job() override {
        if (destroyed_) {
            ++*destroyed_;
        }
    }
    void Call(void*) override { run_(); }

private:
    std::function<void()> run_;
    std::atomic<int>* destroyed_;
};

TEST(KXThreadPool, RunsEveryJobAndSwallowsFailures) {
    std::atomic<int> ran{0};
    {
        KXThreadPool pool(3);
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(pool.Post(new Job([&, i] {
                if (i % 10 == 0) {
                    throw std::runtime_error("job failed");
                }
                ++ran;
            })));
        }
        ASSERT_TRUE(Eventually([&] { return ran == 180; }));
        std::vector<KXThread_t> ids;
        pool.GetThreadIds(ids);
        EXPECT_EQ(ids.size(), 3u);
    }
    EXPECT_EQ(ran, 180);
}

TEST(KXThreadPool, LazyChildrenStartOnlyWhenNeeded) {
    KXEventSemaphore release;
    std::atomic<int> ran{0};
    {
        KXThreadPool pool(4, nullptr, nullptr, true);
        std::vector<KXThread_t> ids;
        pool.GetThreadIds(ids);
        EXPECT_TRUE(ids.empty());

        pool.Post(new Job([&] {
            release.Wait();
            ++ran;
        }));
        pool.GetThreadIds(ids);
        EXPECT_EQ(ids.size(), 1u);

        for (int i = 0; i < 5; ++i) {
            pool.Post(new Job([&] {
                release.Wait();
                ++ran;
            }));
        }
        ids.clear();
        pool.GetThreadIds(ids);
        EXPECT_EQ(ids.size(), 4u);  // never more than its children; the rest waits in the queue
        release.Post();
        EXPECT_TRUE(Eventually([&] { return ran == 6; }));
    }
    // A lazy pool that never had a job ends at once.
    const auto started = std::chrono::steady_clock::now();
    { KXThreadPool idle(4, nullptr, nullptr, true); }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(KXThreadPool, ShutdownRefusesJobsAndDropsTheQueue) {
    KXEventSemaphore busy;
    KXEventSemaphore release;
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    KXThreadPool pool(1);
    pool.Post(new Job([&] {
        busy.Post();
        release.Wait();
        ++ran;
    }));
    busy.Wait();
    pool.Post(new Job([&] { ++ran; }, &destroyed));  // queued behind the busy child
    pool.Shutdown();
    EXPECT_EQ(destroyed, 1);  // dropped at shutdown, never run

    EXPECT_FALSE(pool.Post(new Job([&] { ++ran; }, &destroyed)));
    EXPECT_EQ(destroyed, 2);  // its last reference went at once
    release.Post();
    EXPECT_TRUE(Eventually([&] { return ran == 1; }));
}

struct Source {
    std::mutex lock;
    int remaining = 0;
    int calls = 0;
    std::atomic<int> ran{0};

    static KXSmartPtr<KXCallback> Next(KXThread_t, void* data) {
        Source* self = static_cast<Source*>(data);
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->calls;
        if (self->remaining == 0) {
            return KXSmartPtr<KXCallback>();
        }
        --self->remaining;
        return new Job([self] { ++self->ran; });
    }
};

TEST(KXThreadPool, JobSourceFeedsChildrenThatRunOutOfWork) {
    Source source;
    source.remaining = 50;
    {
        KXThreadPool pool(2, &Source::Next, &source);
        EXPECT_TRUE(Eventually([&] { return source.ran == 50; }));
        // Each child asked until the source was empty, then waits: no busy asking.
        std::this_thread::sleep_for(50ms);
        std::lock_guard<std::mutex> guard(source.lock);
        EXPECT_EQ(source.calls, 52);
    }
    // A woken child that ran its job and found the queue empty asks again.
    {
        std::lock_guard<std::mutex> guard(source.lock);
        source.calls = 0;
        source.remaining = 3;
    }
    {
        KXThreadPool pool(1, &Source::Next, &source, true);
        pool.Post(new Job([&] { ++source.ran; }));
        EXPECT_TRUE(Eventually([&] { return source.ran == 54; }));
    }
}

// Threads that record how many of them ran at once, the order they began their work in, and whether
// every thread made before one had been started when that one began.
struct Recorder {
    Recorder() { made.reserve(16); }  // never moved while the threads read it

    std::mutex lock;
    std::vector<int> order;
    std::vector<KXThread*> made;
    int running = 0;
    int most = 0;
    int startedOutOfOrder = 0;

    KXSmartPtr<KXThread> Thread(int number, std::chrono::milliseconds duration) {
        const size_t position = made.size();
        KXSmartPtr<KXThread> thread(new KXThread(new Job([this, number, duration, position] {
            {
                std::lock_guard<std::mutex> guard(lock);
                order.push_back(number);
                most = std::max(most, ++running);
                startedOutOfOrder += static_cast<int>(
                    std::count_if(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(position),
                                  [](const KXThread* earlier) { return !earlier->IsStarted(); }));
            }
            std::this_thread::sleep_for(duration);
            std::lock_guard<std::mutex> guard(lock);
            --running;
        })));
        made.push_back(thread.GetPtr());
        return thread;
    }
};

TEST(KXThreadServer, RunsAtMostItsMaximumInOrder) {
    for (const int maximum : {1, 2}) {
        SCOPED_TRACE(maximum);
        Recorder recorder;
        std::vector<KXSmartPtr<KXThread>> threads;
        {
            KXThreadServer server(maximum);
            for (int i = 0; i < 5; ++i) {
                threads.push_back(recorder.Thread(i, 30ms));
                server.AddThread(threads.back());
            }
            server.Start();
            server.Stop();
            server.Join();
            for (const KXSmartPtr<KXThread>& thread : threads) {
                EXPECT_TRUE(thread->IsStarted());
                EXPECT_FALSE(thread->Exists());
            }
        }
        EXPECT_EQ(recorder.most, maximum);
        EXPECT_EQ(recorder.startedOutOfOrder, 0);
        // Threads started together may begin their work in either order.
        std::vector<int> sorted = recorder.order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
        for (size_t i = 0; i < recorder.order.size(); ++i) {
            EXPECT_LT(std::abs(recorder.order[i] - static_cast<int>(i)), maximum) << i;
        }
    }
}

TEST(KXThreadServer, GivesTheSlotBackWhenAThreadDoesNotStart) {
    Recorder recorder;
    // Started and ended before: starting it again fails.
    const KXSmartPtr<KXThread> spent = recorder.Thread(-1, 0ms);
    ASSERT_TRUE(spent->Start().Good());
    spent->Join();

    const std::vector<KXSmartPtr<KXThread>> threads{spent, recorder.Thread(1, 0ms), recorder.Thread(2, 0ms)};
    KXThreadServer server(1);
    for (const KXSmartPtr<KXThread>& thread : threads) {
        server.AddThread(thread);
    }
    server.Start();
    server.Stop();
    auto joined = std::async(std::launch::async, [&] { server.Join(); });
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(recorder.order, (std::vector<int>{-1, 1, 2}));
    EXPECT_EQ(recorder.startedOutOfOrder, 0);
}

TEST(KXThreadServer, EndsWhateverItWasAskedBefore) {
    // Never started: Join returns at once, and the queued threads are only released.
    Recorder recorder;
    {
        KXThreadServer server(1);
        server.AddThread(recorder.Thread(1, 0ms));
        server.Join();
    }
    EXPECT_TRUE(recorder.order.empty());

    // Stopped before it started: the loop may end before Start has returned; Join still returns.
    for (int i = 0; i < 50; ++i) {
        KXThreadServer server(0);  // taken as 1
        server.Stop();
        server.Start();
        server.Start();  // once only
        auto joined = std::async(std::launch::async, [&] { server.Join(); });
        ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << i;
    }
}

}  // namespace
