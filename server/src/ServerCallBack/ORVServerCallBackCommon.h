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

// Whether a hook goes on to its exit: the status holds no failure. At verbose 2 its trace line
// (the message, then `detail`) is written first.
inline bool HookRuns(const ORVStatus& status, int32_t message, const KXString& detail = KXString()) {
    if (Failed(status)) {
        return false;
    }
    if (Verbose2()) {
        OutStream << ORVServerText(message) << detail << std::endl;
    }
    return true;
}

// The text of an object's first key ("-" between the values), after `lead`; empty without keys.
inline KXString KeyText(const ORVObject& object, const char16_t* lead) {
    const ORVClass* cls = object.GetClassP();
    if (!cls || cls->GetNbKey() == 0) {
        return KXString();
    }
    return KXString(lead) + object.GetUniqueKey(0, u"-");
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
