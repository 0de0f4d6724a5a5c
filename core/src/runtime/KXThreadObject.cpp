/*
 * Builds a thread whose body is this object's Run and whose exit function, called after Run, is
 * OnThreadExit.
 */
#include "KXThreadObject.h"

#include "KXCallback.h"

KXThreadObject::KXThreadObject() {
    thread_ = new KXThread(
        KXSmartPtr<KXCallback>(new KXCallbackMethVoid<KXThreadObject>(this, &KXThreadObject::Run)));
    thread_->AddExitFunction(
        KXSmartPtr<KXCallback>(new KXCallbackMethVoid<KXThreadObject>(this, &KXThreadObject::OnThreadExit)));
}

KXThreadObject::~KXThreadObject() = default;
