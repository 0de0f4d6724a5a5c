// The scope of one call into user-exit code, shared by the engine's sources.
#pragma once

#include "ServerUserExit/ORVServerUserExit.h"

// Around every call that may run script code: a call made while a procedure of this host runs (a
// hook the library fires for it) keeps the state of the call around it apart, converts what it
// left itself and gives the outer state back.
class ORVServerUserExit::CallScope {
public:
    explicit CallScope(ORVServerUserExit& host) : host_(host), nested_(host.IsRunning()) {
        if (nested_) {
            outer_ = host_.GetLogMsg().GetState();
            host_.GetLogMsg().Reset();
        }
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope() {
        if (nested_) {
            host_.GetLogMsg().SetState(outer_);
        }
    }

    ORVStatus Finish(ORVStatus status) {
        if (nested_ && host_.GetLogMsg().GetKind() != KXScriptLogMsg::None) {
            host_.AppendLogMsgToStatus(status);
        }
        return status;
    }

private:
    ORVServerUserExit& host_;
    const bool nested_;
    KXScriptLogMsg::State outer_;
};

template <class Body>
ORVStatus ORVServerUserExit::InCall(Body&& body) {
    CallScope scope(*this);
    return scope.Finish(body());
}
