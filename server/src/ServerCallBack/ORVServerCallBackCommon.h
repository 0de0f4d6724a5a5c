// What the hook objects share: the trace lines' keys and the call of an exit on the cache's host.
#pragma once

#include "ORVServer/ORVServerMessage.h"
#include "ServerCache/UserExitCache.h"
#include "ServerCallBack/ORVServerCallBack.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "model/ORVClass.h"
#include "model/ORVObject.h"
#include "output/ORVOutStream.h"

namespace callback {

// A status that holds an error other than 3088: a step a hook took care of is no failure, so the
// exits after it still run.
inline bool Failed(const ORVStatus& status) {
    if (!status.IsError()) {
        return false;
    }
    if (!status.IsContainer()) {
        return status.GetVal() != ORVStatusNumber::HookHandled;
    }
    // Read member by member: a copy shares the members, so deleting from one would change both.
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        if (Failed(status.Get(static_cast<int32_t>(i)))) {
            return true;
        }
    }
    return false;
}

inline bool Verbose2() {
    return ORVCurrentVerboseMode == 2;
}

// The text of an object's first key ("-" between the values), after `lead`; empty without keys.
inline KXString KeyText(const ORVObject& object, const char16_t* lead) {
    const ORVClass* cls = object.GetClassP();
    if (!cls || cls->GetNbKey() == 0) {
        return KXString();
    }
    return KXString(lead) + object.GetUniqueKey(0, u"-");
}

// Whether a hook goes on to its exit: the status holds no failure. At verbose 2 its trace line is
// written first: the message, then the key of `keyed` when one is given (read only for the line).
inline bool HookRuns(const ORVStatus& status, int32_t message, const ORVObject* keyed = nullptr) {
    if (Failed(status)) {
        return false;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(message) << (keyed ? KeyText(*keyed, u": ") : KXString()) << std::endl;
    }
    return true;
}

// An after-hook: as HookRuns, and on a failure the flag its before-hook recorded for `object` goes,
// since no after-exit will take it.
inline bool AfterHookRuns(UserExitCache& owner, const ORVStatus& status, int32_t beforeRow, const ORVObject& object,
                          int32_t message, const ORVObject* keyed = nullptr) {
    if (Failed(status)) {
        if (const KXSmartPtr<ORVServerUserExit> host = owner.GetUserExit()) {
            host->ForgetIsNew(beforeRow, object);
        }
        return false;
    }
    return HookRuns(status, message, keyed);
}

}  // namespace callback

template <class Call>
void ORVServerCallBackBase::Invoke(ORVStatus& status, const Call& call) {
    if (callback::Failed(status)) {
        return;
    }
    const KXSmartPtr<ORVServerUserExit> host = owner_.GetUserExit();
    if (!host) {
        return;
    }
    const ORVStatus result = call(*host);
    if (!result.IsOk()) {
        status.Add(result);
    }
}
