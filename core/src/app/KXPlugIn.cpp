/*
 * Implements reference counting and interface lookup for plug-ins, and runs a plug-in on a thread
 * of its own. StartThread wraps the plug-in in a ThreadBody and hands that to a KXThread, which
 * ends up in RunInThread around the plug-in's Run. The flags running_ and started_ change under
 * lock_, and each change is announced through changed_, which StartThread, RequestExit and
 * WaitUntilFinished wait on.
 */
#include "KXPlugIn.h"

#include "KXCallback.h"
#include "KXThread.h"

// The count is kept in a local because count_ no longer exists once the object has deleted itself.
uint32_t KXPlugIn::Release() const {
    const uint32_t n = --count_;
    if (n == 0) {
        delete this;
    }
    return n;
}

// Each class answers its own id with itself and hands every other id to its base.
KXSmartPtr<KXObjectI> KXPlugIn::QueryInterface(int id) const {
    return id == KXIUID::PlugIn ? const_cast<KXPlugIn*>(this) : KXObjectI::QueryInterface(id);
}

KXSmartPtr<KXObjectI> KXRunPlugIn::QueryInterface(int id) const {
    return id == KXIUID::RunPlugIn ? const_cast<KXRunPlugIn*>(this) : KXPlugIn::QueryInterface(id);
}

KXSmartPtr<KXObjectI> KXThreadedRunPlugIn::QueryInterface(int id) const {
    return id == KXIUID::ThreadedRunPlugIn ? const_cast<KXThreadedRunPlugIn*>(this) : KXRunPlugIn::QueryInterface(id);
}

KXSmartPtr<KXObjectI> KXPlugInContainer::QueryInterface(int id) const {
    return id == KXIUID::PlugInContainer ? const_cast<KXPlugInContainer*>(this) : KXPlugIn::QueryInterface(id);
}

// ---------------------------------------------------------------------------------------------

KXThreadedRunPlugIn::KXThreadedRunPlugIn() = default;

KXThreadedRunPlugIn::~KXThreadedRunPlugIn() = default;

bool KXThreadedRunPlugIn::IsRunning() const {
    std::lock_guard hold(lock_);
    return running_;
}

void KXThreadedRunPlugIn::RunInThread() {
    {
        std::lock_guard hold(lock_);
        running_ = true;
        started_ = true;
        SetStatus(Running);
    }
    changed_.notify_all();
    Run();
    {
        std::lock_guard hold(lock_);
        running_ = false;
        SetStatus(Finished);
    }
    changed_.notify_all();
}

// Holds the plug-in until its run step has returned, so that it lives as long as its thread needs it.
class KXThreadedRunPlugIn::ThreadBody : public KXCallback {
public:
    explicit ThreadBody(KXThreadedRunPlugIn* plugIn) : plugIn_(plugIn) {}
    void Call(void*) override {
        const KXSmartPtr<KXThreadedRunPlugIn> plugIn = std::move(plugIn_);
        plugIn->RunInThread();
    }

private:
    KXSmartPtr<KXThreadedRunPlugIn> plugIn_;
};

// Returns only once the new thread has entered RunInThread. The wait is on started_, which stays
// true, and not on running_, which a short Run may already have set back to false.
void KXThreadedRunPlugIn::StartThread() {
    thread_ = new KXThread(KXSmartPtr<KXCallback>(new ThreadBody(this)));
    thread_->Start(0);
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return started_; });
}

// IsRunning has released lock_ before OnExitRequest is called, so the hook may itself ask for the
// state.
void KXThreadedRunPlugIn::RequestExit(bool wait) {
    if (IsRunning()) {
        OnExitRequest();
    }
    if (wait) {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return !running_; });
    }
}

// False means the time ran out with Run still going. True does not mean that the thread has ended;
// JoinThread waits for that.
bool KXThreadedRunPlugIn::WaitUntilFinished(uint32_t milliseconds) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return !running_; });
}

// Before StartThread there is no thread, and nothing to join.
void KXThreadedRunPlugIn::JoinThread() {
    if (!thread_.IsNull()) {
        thread_->Join();
    }
}
