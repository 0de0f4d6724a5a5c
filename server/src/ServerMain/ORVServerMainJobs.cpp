// The job and job-action rows as the main opens, finds and closes them, and the phase timer.
#include <mutex>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVLogObject.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVServerMain.h"
#include "util/ORVNoCase.h"

namespace {

using Guard = ORVOrderedGuard;

ORVData Now() {
    return ORVData(KXDateTime::GetCurrentDateTime(false));
}

// "<component type>.<instance>", the name a job action gives an instance.
KXString InstanceName(const ServerCfg::CompInstance* instance) {
    if (!instance) {
        return KXString();
    }
    return (instance->compType ? instance->compType->name : KXString()) + u"." + instance->name;
}

bool Verbose() {
    return ORVCurrentVerboseMode != 0;
}

}  // namespace

ORVLogJob* ORVServerMain::StartLogJob(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent) {
    const Guard jobs(jobLock_);
    return StartLogJobLocked(profile, jobId, parent);
}

ORVLogJob* ORVServerMain::StartLogJobLocked(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent) {
    if (!runLog_) {
        return nullptr;
    }
    auto* job = new ORVLogJob(*runLog_, jobId, parent);  // the run log's from here
    int32_t execState;
    if (profile) {
        jobs_.emplace(profile->id, job);
        job->SetColumn(ORVLogColumn::ProfileName, ORVData(profile->name));
        job->SetColumn(ORVLogColumn::UserId, ORVData(userId_));
        job->RaiseStatus(0, 0);
        execState = 0;
    } else {
        jobs_[-1] = job;
        job->SetColumn(ORVLogColumn::ProfileName, ORVData(ORVServerText(5140)));
        job->RaiseStatus(1, 1);
        execState = 1;
    }
    job->SetColumn(ORVLogColumn::JobExecStatus, ORVData(execState));
    job->SetColumn(ORVLogColumn::JobStart, Now());
    job->Flush();
    return job;
}

void ORVServerMain::EndLogJob(int32_t profileKey, int32_t execState, ORVStatus& runStatus) {
    int32_t jobId = -1;
    {
        const Guard jobs(jobLock_);
        const auto found = jobs_.find(profileKey);
        if (found != jobs_.end()) {
            jobId = found->second->GetJobId();
        }
    }
    // Outside jobLock: the writer needs the job's rows to drain.
    if (jobId != -1) {
        output_.WaitForTransactionsOf(jobId);
    }
    const Guard jobs(jobLock_);
    const auto found = jobs_.find(profileKey);
    if (found == jobs_.end()) {
        return;
    }
    ORVLogJob* job = found->second;
    job->SetColumn(ORVLogColumn::JobExecStatus, ORVData(execState));
    job->SetColumn(ORVLogColumn::JobEnd, Now());
    if (!runStatus.IsOk()) {
        const KXString text = ORVStatusText(runStatus);
        if (!text.IsNull()) {
            job->AppendNote(text);
        }
        // The job holds it: whoever reports the run leaves it out.
        runStatus.Add(ORVServerStatus(ORV::Error, 5162, __FILE__, __LINE__));
    }
    const int32_t status = job->GetJobStatus();
    const int32_t level = status == 2 ? 1 : status == 3 ? 2 : status == 4 ? 3 : 0;
    runState_.RaiseErrorLevel(level);
    job->Flush();
    jobs_.erase(found);
}

ORVLogJob* ORVServerMain::FindLogJob(int32_t profileKey) {
    const Guard jobs(jobLock_);
    const auto found = jobs_.find(profileKey);
    if (found != jobs_.end()) {
        return found->second;
    }
    if (profileKey == -1) {
        serverJob_ = StartLogJobLocked(nullptr, -1, nullptr);
        return serverJob_;
    }
    return nullptr;
}

ORVLogJob* ORVServerMain::GetServerJob() {
    const Guard jobs(jobLock_);
    return serverJob_;
}

ORVLogJobAction* ORVServerMain::StartLogJobAction(int32_t outputId, ServerCfg::Action& action) {
    const Guard jobs(jobLock_);
    const auto job = action.profile ? jobs_.find(action.profile->id) : jobs_.end();
    if (job == jobs_.end()) {
        return nullptr;
    }
    auto* jobAction = new ORVLogJobAction(*job->second);  // the job's from here
    jobActions_[outputId] = jobAction;
    jobAction->SetColumn(ORVLogColumn::JobActionStart, Now());
    jobAction->SetColumn(ORVLogColumn::ActionType, ORVData(action.GetType()));
    return jobAction;
}

ORVLogJobAction* ORVServerMain::FindLogJobActionLocked(int32_t outputId) const {
    const auto found = jobActions_.find(outputId);
    return found == jobActions_.end() ? nullptr : found->second;
}

ORVLogJobAction* ORVServerMain::FindLogJobAction(int32_t outputId) {
    const Guard jobs(jobLock_);
    return FindLogJobActionLocked(outputId);
}

void ORVServerMain::OpenJobAction(int32_t outputId, const ExecutionAction& record, int32_t index) {
    // Header lines of concurrent executions never mix.
    const Guard header(openJobActionLock_);
    const bool verbose = Verbose();
    if (verbose) {
        OutStream << ORVServerText(5145) << u" #" << outputId;
        if (record.executionInstance && !record.executionInstance->server.IsNull()) {
            OutStream << u" (" << record.executionInstance->server << u")";
        }
        OutStream << u" / " << ORVServerText(5146) << u" " << (index + 1) << u": ";
    }
    ServerCfg::Action* action = record.action.GetPtr();
    if (!action) {
        if (verbose) {
            OutStream << ORVServerText(5182) << (record.instance ? record.instance->name : KXString()) << std::endl;
        }
        return;
    }
    ORVLogJobAction* jobAction = nullptr;
    if (action->enabled) {
        jobAction = StartLogJobAction(outputId, *action);
    } else if (verbose) {
        OutStream << ORVServerText(5101) << u": ";
    }
    if (jobAction) {
        jobAction->SetColumn(ORVLogColumn::Name, ORVData(action->GetName()));
        // Where its slave runs, when that is another host.
        const KXString host = record.executionInstance ? record.executionInstance->server : KXString();
        if (!host.IsNull() && !ORVNoCaseEqual(host, LocalHostName())) {
            jobAction->SetNote(ORVServerText(5264, host));
        }
    }
    if (const ServerCfg::CompInstCouple* couple = record.instanceCouple) {
        if (verbose) {
            OutStream << action->GetDisplayName(*couple);
        }
        if (jobAction) {
            // The execution instance is the destination; the couple's other instance the source.
            const ServerCfg::CompInstance* execution = record.executionInstance;
            const ServerCfg::CompInstance* other = couple->instance1 == execution ? couple->instance2 : couple->instance1;
            jobAction->SetColumn(ORVLogColumn::CompInstSrcName, ORVData(InstanceName(other)));
            jobAction->SetColumn(ORVLogColumn::CompInstDstName, ORVData(InstanceName(execution)));
            if (const auto* transfer = dynamic_cast<const ServerCfg::DataTfrAction*>(action);
                transfer && transfer->classCouple) {
                jobAction->SetColumn(ORVLogColumn::ClassSrcName, ORVData(transfer->classCouple->sourceClass));
                jobAction->SetColumn(ORVLogColumn::ClassDstName, ORVData(transfer->classCouple->destinationClass));
            }
        }
    } else if (const ServerCfg::CompInstance* instance = record.instance) {
        if (verbose) {
            OutStream << action->GetDisplayName(*instance);
        }
        if (jobAction) {
            jobAction->SetColumn(ORVLogColumn::CompInstSrcName, ORVData(InstanceName(instance)));
        }
    } else if (verbose) {
        OutStream << action->GetDisplayName();
    }
    if (verbose) {
        OutStream << std::endl;
    }
    if (jobAction) {
        const Guard jobs(jobLock_);
        jobAction->Flush();
    }
}

void ORVServerMain::EndLogJobAction(int32_t outputId, int32_t kind) {
    ORVLogJobAction* waitFor = FindLogJobAction(outputId);
    // Outside jobLock: the writer needs the action's row to drain.
    if (waitFor) {
        output_.WaitForTransactionsOf(*waitFor);
    }
    const Guard jobs(jobLock_);
    if (ORVLogJobAction* jobAction = FindLogJobActionLocked(outputId)) {
        jobAction->SetColumn(ORVLogColumn::JobActionEnd, Now());
        switch (kind) {
            case 1:
                jobAction->DowngradeFatalStatus();
                break;
            case 2:
                jobAction->RaiseStatus(3, 1);
                break;
            case 3:
                jobAction->RaiseStatus(4, 1);
                break;
            default:
                break;
        }
        jobAction->Flush();
        jobAction->MergeSummaryTransaction();
    }
    jobActions_.erase(outputId);
}

void ORVServerMain::MarkJobActionFatal(int32_t outputId) {
    {
        const Guard jobs(jobLock_);
        if (ORVLogJobAction* jobAction = FindLogJobActionLocked(outputId)) {
            jobAction->RaiseStatus(4, 0);
        }
    }
    // Released first: a slave that forwards output meanwhile needs jobLock to be let through.
    AbortAllSlaves();
}

void ORVServerMain::FailRunLog(const ORVStatus& status) {
    FatalLogFailure(this, status);
}

// ---- PhaseTimer -------------------------------------------------------------------------------------

PhaseTimer::PhaseTimer(const KXString& name) : watch_(true), name_(name) {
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
