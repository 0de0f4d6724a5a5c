// A base for objects that run their own body on a thread of their own.
#pragma once

#include <atomic>

#include "KXSmartPtr.h"
#include "KXThread.h"

class KXThreadObject {
public:
    KXThreadObject(const KXThreadObject&) = delete;
    KXThreadObject& operator=(const KXThreadObject&) = delete;

protected:
    // Makes the thread, not started, whose body is Run and whose end calls OnThreadExit.
    KXThreadObject();
    // Not virtual, and it does not stop the thread: a derived class ends its thread in its own
    // destructor, while Run can still reach the whole object.
    ~KXThreadObject();

    virtual void Run() = 0;
    // Called on the thread when it ends.
    virtual void OnThreadExit() {}

    KXSmartPtr<KXThread> thread_;
    // True while the thread is not meant to run.
    std::atomic<bool> stop_{true};
};
