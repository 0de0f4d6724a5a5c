/*
 * Runs callbacks on threads in two ways. The pool keeps a fixed set of children that take jobs
 * from a post, the shared queue or an optional job source, and otherwise wait on their own event
 * among the idle ones; lock_ guards these lists and the shutdown mark. The server takes whole
 * threads in the order added, and its loop thread starts each one once fewer than maxRunning_ are
 * running. Both destructors end their loops and join the threads before the members go.
 */
#include "KXThreadPool.h"

#include <cxxabi.h>

#include <utility>

namespace {

// Calls the job; what it throws is swallowed.
void CallSwallowing(const KXSmartPtr<KXCallback>& job) {
    try {
        job->Call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

// Starts the thread; false when it did not start, whether it said so or threw.
bool StartThread(KXThread& thread) {
    try {
        return thread.Start(0).Good();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Thread pool

KXThreadPool::KXThreadPool(int count, JobSource jobSource, void* userData, bool lazyStart,
                           bool dropJobsOnShutdown, int priority)
    : priority_(priority),
      jobSource_(jobSource),
      userData_(userData),
      dropJobs_(dropJobsOnShutdown),
      allDone_(KXString(), true) {
    // Children started here block on lock_ in ChildThread until the lists are complete. StartChild
    // may call ChildEnded, which takes lock_ again on this thread, so the lock has to allow nested
    // entry.
    CriticalSectionScope scope(&lock_);
    for (int i = 0; i < count; ++i) {
        KXSmartPtr<ChildThreadInfo> child(new ChildThreadInfo);
        KXSmartPtr<KXCallback> body(new KXCallbackMeth<KXThreadPool, ChildThreadInfo*>(
            this, &KXThreadPool::ChildThread, KXString(), child.GetPtr()));
        child->thread = new KXThread(body);
        if (lazyStart) {
            unstarted_.push_back(child);
        } else {
            StartChild(child);
        }
        children_.push_back(child);
    }
}

KXThreadPool::~KXThreadPool() {
    Shutdown();
    allDone_.Wait();
    // A child's thread holds its callback, which holds the child: let go of the thread here, after
    // waiting for it to end.
    for (const KXSmartPtr<ChildThreadInfo>& child : children_) {
        const KXSmartPtr<KXThread> thread = std::exchange(child->thread, KXSmartPtr<KXThread>());
        // ChildEnded posts allDone_ while still holding lock_, so only Join shows that the thread
        // has left this object. For a child that never started it returns at once.
        thread->Join();
    }
    CriticalSectionScope scope(&lock_);
    idle_.clear();
    unstarted_.clear();
    jobs_.clear();
    children_.clear();
}

// An idle child gets the job directly, else an unstarted child is started with it, else it is
// queued. With two lazy children and long jobs, the first two posts start a child each and the
// third waits in jobs_.
bool KXThreadPool::Post(KXSmartPtr<KXCallback> job) {
    KXSmartPtr<ChildThreadInfo> woken;
    {
        CriticalSectionScope scope(&lock_);
        if (shuttingDown_) {
            job = 0;
            return false;
        }
        if (!idle_.empty()) {
            woken = idle_.front();
            idle_.pop_front();
            woken->job = job;
        } else if (!unstarted_.empty()) {
            const KXSmartPtr<ChildThreadInfo> child = unstarted_.front();
            unstarted_.pop_front();
            child->job = job;
            StartChild(child);
        } else {
            jobs_.push_back(job);
        }
    }
    if (woken) {
        woken->wake.Post();
    }
    return true;
}

void KXThreadPool::Shutdown() {
    std::deque<KXSmartPtr<ChildThreadInfo>> woken;
    // Declared outside the locked scope, so that the dropped callbacks are destroyed after lock_
    // has been left.
    std::deque<KXSmartPtr<KXCallback>> dropped;
    {
        CriticalSectionScope scope(&lock_);
        if (shuttingDown_) {
            return;
        }
        shuttingDown_ = true;
        if (dropJobs_) {
            dropped.swap(jobs_);
        }
        woken.swap(idle_);
    }
    // Each finds no job and ends.
    for (const KXSmartPtr<ChildThreadInfo>& child : woken) {
        child->wake.Post();
    }
}

void KXThreadPool::GetThreadIds(std::vector<KXThread_t>& ids) const {
    CriticalSectionScope scope(&lock_);
    for (const KXSmartPtr<ChildThreadInfo>& child : children_) {
        if (!child->thread || !child->thread->IsStarted() || !child->thread->Exists()) {
            break;
        }
        ids.push_back(child->thread->GetThreadId());
    }
}

// Needs lock_ held by the caller. A failed KXThread::Start leaves the thread object unstarted,
// which is why the same child can go back to unstarted_ and be tried again.
void KXThreadPool::StartChild(const KXSmartPtr<ChildThreadInfo>& child) {
    ChildStarted();
    if (StartThread(*child->thread)) {
        return;
    }
    // Nothing is lost: a later post tries the child again, and its job waits in the queue.
    ChildEnded();
    unstarted_.push_front(child);
    if (child->job) {
        jobs_.push_front(std::exchange(child->job, KXSmartPtr<KXCallback>()));
    }
}

KXSmartPtr<KXCallback> KXThreadPool::TakeQueuedJob() {
    if (jobs_.empty()) {
        return KXSmartPtr<KXCallback>();
    }
    KXSmartPtr<KXCallback> job = jobs_.front();
    jobs_.pop_front();
    return job;
}

void KXThreadPool::ChildStarted() {
    // The event is reset on the step from 0 to 1 and posted on the step back to 0. A single child
    // that fails to start goes 0, 1, 0, so the destructor's wait still returns.
    if (started_++ == 0) {
        allDone_.Reset();
    }
}

void KXThreadPool::ChildEnded() {
    CriticalSectionScope scope(&lock_);
    if (--started_ == 0) {
        allDone_.Post();
    }
}

void KXThreadPool::ChildThread(ChildThreadInfo* child) {
    KXThread::SetThreadPriority(KXThread::GetCurrentThreadID(), priority_);
    const KXSmartPtr<ChildThreadInfo> self(child);
    KXSmartPtr<KXCallback> job;
    {
        CriticalSectionScope scope(&lock_);
        job = std::exchange(child->job, KXSmartPtr<KXCallback>());
    }
    // Under the lock: a queued job into `job`; else true when the child is to end, or else (when
    // `idle`) the child waits among the idle ones.
    const auto nextOrEnd = [&](bool idle) {
        // The look at the queue and the joining of the idle ones share one hold of the lock;
        // otherwise a post in between would queue its job while this child went to sleep.
        CriticalSectionScope scope(&lock_);
        job = TakeQueuedJob();
        if (job) {
            return false;
        }
        if (shuttingDown_) {
            return true;
        }
        if (idle) {
            idle_.push_back(self);
        }
        return false;
    };
    for (;;) {
        {
            CriticalSectionScope scope(&lock_);
            if (shuttingDown_) {
                break;
            }
        }
        if (job) {
            CallSwallowing(job);
            job = 0;
            continue;
        }
        // With a job source the child stays out of idle_ for now, since it is about to call the
        // source rather than wait. The second look below catches jobs queued while the source ran.
        if (nextOrEnd(!jobSource_)) {
            break;
        }
        if (job) {
            continue;
        }
        if (jobSource_) {
            try {
                job = jobSource_(child->thread->GetThreadId(), userData_);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
            }
            if (job) {
                continue;
            }
            if (nextOrEnd(true)) {
                break;
            }
            if (job) {
                continue;
            }
        }
        // Whoever took the child out of idle_ stored its job before posting, and nobody posts
        // again until it is back there, so the reset loses no wake-up.
        child->wake.Wait();
        child->wake.Reset();
        {
            CriticalSectionScope scope(&lock_);
            job = std::exchange(child->job, KXSmartPtr<KXCallback>());
        }
        if (!job) {
            break;
        }
    }
    ChildEnded();
}

// -------------------------------------------------------------------------------------------------
// Thread server

KXThreadServer::KXThreadServer(int maxRunning)
    : maxRunning_(maxRunning < 1 ? 1 : maxRunning),
      loopThread_(new KXThread(new KXCallbackMethVoid<KXThreadServer>(this, &KXThreadServer::DoLoop))),
      doneCallback_(new KXCallbackMethVoid<KXThreadServer>(this, &KXThreadServer::ThreadDone)) {
    // Posted from the start, so that Join returns at once on a server whose loop was never
    // started.
    loopEvent_.Post();
}

KXThreadServer::~KXThreadServer() {
    Stop();
    Join();
    loopThread_->Join();
}

void KXThreadServer::AddThread(const KXSmartPtr<KXThread>& thread) {
    if (!thread) {
        return;  // null is the stop mark
    }
    queueLock_.Lock();
    thread->AddExitFunction(doneCallback_);
    pending_.push_back(thread);
    queueLock_.PostUnlock();
}

void KXThreadServer::Start() {
    // Under the queue lock, so that two starts never both think they start the loop.
    queueLock_.Lock();
    struct Unlock {
        KXSynchronizedCriticalSection& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{queueLock_};
    if (loopThread_->IsStarted()) {
        return;
    }
    loopEvent_.Reset();
    loopStarted_.Reset();
    if (!StartThread(*loopThread_)) {
        loopEvent_.Post();
        return;
    }
    // DoLoop posts this before it takes any lock; otherwise waiting here with the queue lock held
    // would block both threads.
    loopStarted_.Wait();
}

void KXThreadServer::Stop() {
    // The mark queues behind the threads added earlier, which are therefore still started.
    queueLock_.Lock();
    pending_.push_back(KXSmartPtr<KXThread>());
    queueLock_.PostUnlock();
}

void KXThreadServer::Join() {
    // Once the loop has started, this returns only after a Stop. From then on the loop adds
    // nothing more to started_.
    loopEvent_.Wait();
    queueLock_.Lock();
    while (!started_.empty()) {
        started_.front()->Join();
        started_.pop_front();
    }
    queueLock_.Unlock();
}

void KXThreadServer::DoLoop() {
    loopStarted_.Post();
    for (;;) {
        countLock_.Lock();
        // With maxRunning_ 2 and two threads running, 2 >= 2 holds the third back until ThreadDone
        // makes it 1. The stop mark, too, is read only once a slot is free.
        while (running_ >= maxRunning_) {
            countLock_.UnlockWait();
            countLock_.Lock();
        }
        countLock_.Unlock();

        queueLock_.Lock();
        while (pending_.empty()) {
            queueLock_.UnlockWait();
            queueLock_.Lock();
        }
        KXSmartPtr<KXThread> thread = pending_.front();
        pending_.pop_front();
        if (!thread) {
            queueLock_.Unlock();
            break;
        }
        countLock_.Lock();
        // Counted before the start, as a short thread may call ThreadDone before StartThread
        // returns.
        ++running_;
        countLock_.Unlock();
        started_.push_back(thread);
        queueLock_.Unlock();

        // A thread that does not start never ends either: its slot comes back at once.
        if (!StartThread(*thread)) {
            ThreadDone();
        }
    }
    // The last touch of this object: Join may destroy it as soon as the event is posted.
    loopEvent_.Post();
}

void KXThreadServer::ThreadDone() {
    countLock_.Lock();
    --running_;
    countLock_.PostUnlock();
}
