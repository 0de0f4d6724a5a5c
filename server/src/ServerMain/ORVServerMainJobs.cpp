// The main's job rows, kept by its part ORVRunJobs, and the phase timer.
#include <mutex>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVLogObject.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVServerMain.h"

namespace {

// Job and action calls on the main pass straight to its member jobs_, which keeps the rows and
// finds them again by profile key or output id. The main adds a step of its own when an action
// turns fatal: it then aborts all slaves. PhaseTimer works by scope: its constructor starts the
// watch, and its destructor prints the name and the elapsed time unless the verbose mode is 0.
bool Verbose() {
    return ORVCurrentVerboseMode != 0;
}

}  // namespace

ORVLogJob* ORVServerMain::StartLogJob(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent) {
    return jobs_.StartJob(profile, jobId, parent);
}

void ORVServerMain::EndLogJob(int32_t profileKey, int32_t execState, ORVStatus& runStatus) {
    jobs_.EndJob(profileKey, execState, runStatus);
}

ORVLogJob* ORVServerMain::FindLogJob(int32_t profileKey) {
    return jobs_.FindJob(profileKey);
}

ORVLogJob* ORVServerMain::GetServerJob() {
    return jobs_.ServerJob();
}

ORVLogJobAction* ORVServerMain::StartLogJobAction(int32_t outputId, ServerCfg::Action& action) {
    return jobs_.StartAction(outputId, action);
}

ORVLogJobAction* ORVServerMain::FindLogJobAction(int32_t outputId) {
    return jobs_.FindAction(outputId);
}

void ORVServerMain::OpenJobAction(int32_t outputId, const ExecutionAction& record, int32_t index) {
    jobs_.OpenAction(outputId, record, index);
}

void ORVServerMain::EndLogJobAction(int32_t outputId, int32_t kind) {
    jobs_.EndAction(outputId, kind);
}

void ORVServerMain::MarkJobActionFatal(int32_t outputId) {
    jobs_.MarkActionFatal(outputId);
    // Released first: a slave that forwards output meanwhile needs jobLock to be let through.
    AbortAllSlaves();
}

void ORVServerMain::FailRunLog(const ORVStatus& status) {
    FatalLogFailure(this, status);
}

// ---- PhaseTimer -------------------------------------------------------------------------------------

PhaseTimer::PhaseTimer(const KXString& name) : watch_(true), name_(name) {
    // The mode is read here and again in the destructor, while the watch runs in either case. A
    // phase that starts at mode 0 and ends at mode 1 therefore still prints its full duration,
    // just without the opening row of 40 stars.
    if (Verbose()) {
        OutStream << u"\n" << KXString(u'*', 40) << u"\n";
    }
}

PhaseTimer::~PhaseTimer() {
    if (Verbose()) {
        OutStream << u"\n" << KXString(u'*', 40) << u"\n" << name_ << u"\n" << ORVServerText(5137) << u": "
                  << KXPrintDuration(watch_.Elapsed()).c_str() << std::endl;
    }
}
