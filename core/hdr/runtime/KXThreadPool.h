// Two ways of running many pieces of work on a bounded set of threads:
//
// KXThreadPool keeps a fixed number of worker threads, its children, that take jobs (callbacks) from
// a queue. Children start at construction or only when work first needs them; a job source may feed
// children that run out of work. What a job or the job source throws is swallowed.
//
// KXThreadServer runs whole KXThread objects handed to it one by one, at most a given number at once,
// starting the next as soon as one ends, in the order they were added.
#pragma once

#include <deque>
#include <list>
#include <vector>

#include "KXCallback.h"
#include "KXLock.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXThread.h"

class KXThreadPool : public KXCountedImpl<KXRefCountI> {
public:
    // Asked by an idle child for more work; null when there is none. Called outside the pool's lock.
    using JobSource = KXSmartPtr<KXCallback> (*)(KXThread_t child, void* userData);

    // `priority` is the Windows priority of the children. With `lazyStart` a child starts only when a
    // job is posted and no started child is idle. With `dropJobsOnShutdown` Shutdown releases the
    // queued jobs at once, else the destructor does.
    KXThreadPool(int count, JobSource jobSource = nullptr, void* userData = nullptr, bool lazyStart = false,
                 bool dropJobsOnShutdown = true, int priority = 0);
    // Shuts down and waits until every started child has ended.
    ~KXThreadPool() override;
    KXThreadPool(const KXThreadPool&) = delete;
    KXThreadPool& operator=(const KXThreadPool&) = delete;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // False, the job released, once the pool is shutting down.
    bool Post(KXSmartPtr<KXCallback> job);
    // Takes no more jobs: idle children end, busy ones after their current job; queued jobs are not
    // run any more and unstarted children never start.
    void Shutdown();
    // Appends the ids of the children in creation order, up to the first one not started or ended.
    void GetThreadIds(std::vector<KXThread_t>& ids) const;

private:
    struct ChildThreadInfo : KXCallbackArgs {
        KXSmartPtr<KXThread> thread;
        KXEventSemaphore wake;
        KXSmartPtr<KXCallback> job;
    };

    void ChildThread(ChildThreadInfo* child);
    // Starts an unstarted child that was handed `job`; the pool's lock is held. A child that cannot
    // start goes back to the unstarted queue and its job to the front of the job queue.
    void StartChild(const KXSmartPtr<ChildThreadInfo>& child);
    // Under the lock: the first queued job, or null.
    KXSmartPtr<KXCallback> TakeQueuedJob();
    void ChildStarted();
    void ChildEnded();

    int priority_;
    std::vector<KXSmartPtr<ChildThreadInfo>> children_;
    std::deque<KXSmartPtr<ChildThreadInfo>> idle_;
    std::deque<KXSmartPtr<ChildThreadInfo>> unstarted_;
    std::deque<KXSmartPtr<KXCallback>> jobs_;
    JobSource jobSource_;
    void* userData_;
    bool dropJobs_;
    bool shuttingDown_ = false;
    KXEventSemaphore allDone_;
    int32_t started_ = 0;
    mutable KXCriticalSection lock_;
};

class KXThreadServer {
public:
    // At most `maxRunning` (at least 1) of the added threads run at once.
    explicit KXThreadServer(int maxRunning);
    // Stop, then Join; threads added but never started are only released.
    ~KXThreadServer();
    KXThreadServer(const KXThreadServer&) = delete;
    KXThreadServer& operator=(const KXThreadServer&) = delete;

    // Queues a thread that has not been started; it starts when its turn comes.
    void AddThread(const KXSmartPtr<KXThread>& thread);
    // Starts the loop that starts the queued threads and returns once it runs; nothing when it was
    // started before.
    void Start();
    // The threads added before are still started; those added after are not.
    void Stop();
    // Waits until the loop has ended (at once when it never started), then for every thread it
    // started, in start order.
    void Join();

private:
    void DoLoop();
    void ThreadDone();

    // Posted while the loop is not running: before Start and after it ended.
    KXEventSemaphore loopEvent_;
    KXEventSemaphore loopStarted_;
    KXSynchronizedCriticalSection queueLock_;
    KXSynchronizedCriticalSection countLock_;
    int32_t maxRunning_;
    int32_t running_ = 0;
    KXSmartPtr<KXThread> loopThread_;
    KXSmartPtr<KXCallback> doneCallback_;
    // A null entry is the stop mark.
    std::list<KXSmartPtr<KXThread>> pending_;
    std::list<KXSmartPtr<KXThread>> started_;
};
