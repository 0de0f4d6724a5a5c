// The job and job-action rows as the main's runs open, find and close them.
#include "ServerMain/ORVRunJobs.h"

#include <mutex>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVLogObject.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVRunState.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerOutput/ORVServerOutput.h"
#include "util/ORVNoCase.h"

namespace {

using Guard = ORVOrderedGuard;

ORVData Now() {
    return ORVData(KXDateTime::GetCurrentDateTime(false));
}

// "<component type>.<instance>", the name a job action gives an instance.
KXString InstanceName(const ServerCfg::CompInstance* instance) {
    // A missing instance gives a default-constructed string, so callers need no check of their
    // own: OpenAction() passes a couple's other side just as it finds it.
    if (!instance) {
        return KXString();
    }
    return (instance->compType ? instance->compType->name : KXString()) + u"." + instance->name;
}

bool Verbose() {
    return ORVCurrentVerboseMode != 0;
}

}  // namespace

ORVRunJobs::ORVRunJobs(ORVServerMain& main, ORVServerOutput& output, ORVRunState& runState) noexcept
    : main_(main), output_(output), runState_(runState) {}

ORVRunJobs::~ORVRunJobs() = default;

// Needs an empty slate, which Close() leaves behind: a fresh run log is created and takes
// ownership of the jobs started from here on.
void ORVRunJobs::Open(ORVConnection* connection) {
    const Guard jobs(lock_);
    runLog_ = std::make_unique<ORVLogJobList>(connection, &main_);
    // Close() remembered the id of a server job that was still open. Starting the job with that id
    // lets it go on across a change of configuration; -1 means there is nothing to continue, and
    // resetting it keeps a later Open() from using the id twice.
    if (serverJobToReopen_ != -1) {
        serverJob_ = StartJobLocked(nullptr, serverJobToReopen_, nullptr);
        serverJobToReopen_ = -1;
    }
}

// Splits the work in two. Under the lock the log and the lookups become unreachable, then the log
// is destroyed with the lock free. Once runLog_ is null, StartJobLocked() answers null until the
// next Open().
void ORVRunJobs::Close() {
    std::unique_ptr<ORVLogJobList> runLog;
    {
        const Guard jobs(lock_);
        if (serverJob_) {
            serverJobToReopen_ = serverJob_->GetJobId();
        }
        // Out of reach first: what its last flush prints cannot open a job in it.
        runLog = std::move(runLog_);
        // The maps and serverJob_ hold plain pointers to objects the run log owns. They are
        // emptied in the same locked step that takes the log away, otherwise a lookup could return
        // a job about to be destroyed.
        jobs_.clear();
        actions_.clear();
        serverJob_ = nullptr;
    }
    // Destroyed after lock_ is released, so that output printed by the last flush may come back
    // into FindJob() and take the lock itself.
    runLog.reset();
}

void ORVRunJobs::SetUserId(const KXString& userId) {
    const Guard jobs(lock_);
    userId_ = userId;
}

ORVLogJob* ORVRunJobs::StartJob(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent) {
    const Guard jobs(lock_);
    return StartJobLocked(profile, jobId, parent);
}

// The caller holds lock_. Answers null while no run log is open. A job with a profile is filed
// under the profile's id and starts in execution state 0; one without is the server's own, filed
// under -1 and starting in state 1.
ORVLogJob* ORVRunJobs::StartJobLocked(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent) {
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

// Runs as two locked steps with an unlocked wait between them: note the job's id, wait for its
// transactions, then close the row. A key without a job returns early and leaves both runStatus
// and the error level as they were.
void ORVRunJobs::EndJob(int32_t profileKey, int32_t execState, ORVStatus& runStatus) {
    int32_t jobId = -1;
    {
        const Guard jobs(lock_);
        const auto found = jobs_.find(profileKey);
        if (found != jobs_.end()) {
            jobId = found->second->GetJobId();
        }
    }
    // Outside jobLock: the writer needs the job's rows to drain.
    if (jobId != -1) {
        output_.WaitForTransactionsOf(jobId);
    }
    const Guard jobs(lock_);
    // Looked up afresh, because Close() may have emptied the map and destroyed the job while the
    // lock was free. Neither the iterator nor the pointer of the first lookup may be used here.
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
    // Job status 2, 3 and 4 become error level 1, 2 and 3, and other values become 0. As
    // RaiseErrorLevel() keeps the higher value, a job in status 3 lifts a run from level 1 to 2,
    // while a job in status 0 leaves it at 1.
    const int32_t level = status == 2 ? 1 : status == 3 ? 2 : status == 4 ? 3 : 0;
    runState_.RaiseErrorLevel(level);
    job->Flush();
    // Only the lookup entry goes; the job object stays with the run log.
    jobs_.erase(found);
}

// The key -1 stands for the server's job, which is created on first demand when it has no entry.
// Profile jobs are not created here: without an earlier StartJob() the answer is null. The key -1
// also gives null while no run log is open.
ORVLogJob* ORVRunJobs::FindJob(int32_t profileKey) {
    const Guard jobs(lock_);
    const auto found = jobs_.find(profileKey);
    if (found != jobs_.end()) {
        return found->second;
    }
    if (profileKey == -1) {
        serverJob_ = StartJobLocked(nullptr, -1, nullptr);
        return serverJob_;
    }
    return nullptr;
}

ORVLogJob* ORVRunJobs::ServerJob() {
    const Guard jobs(lock_);
    return serverJob_;
}

void ORVRunJobs::RaiseJobStatus(ORVLogJob& job, int32_t status, int32_t category) {
    const Guard jobs(lock_);
    job.RaiseStatus(status, category);
}

// Unlike FindJob(-1), asking for the id does not create the job; -1 says there is none.
int32_t ORVRunJobs::ServerJobId() {
    const Guard jobs(lock_);
    return serverJob_ ? serverJob_->GetJobId() : -1;
}

void ORVRunJobs::FlushServerJob() {
    const Guard jobs(lock_);
    if (serverJob_) {
        serverJob_->Flush();
    }
}

// Answers null when the action has no profile or its profile has no open job, and OpenAction()
// then carries on without a row. The entry under outputId is what FindAction(), EndAction() and
// MarkActionFatal() later look up.
ORVLogJobAction* ORVRunJobs::StartAction(int32_t outputId, ServerCfg::Action& action) {
    const Guard jobs(lock_);
    const auto job = action.profile ? jobs_.find(action.profile->id) : jobs_.end();
    if (job == jobs_.end()) {
        return nullptr;
    }
    auto* jobAction = new ORVLogJobAction(*job->second);  // the job's from here
    actions_[outputId] = jobAction;
    jobAction->SetColumn(ORVLogColumn::JobActionStart, Now());
    jobAction->SetColumn(ORVLogColumn::ActionType, ORVData(action.GetType()));
    return jobAction;
}

// The caller holds lock_, and the pointer may be used only as long as the lock is held or the run
// log is known to stay open.
ORVLogJobAction* ORVRunJobs::FindActionLocked(int32_t outputId) const {
    const auto found = actions_.find(outputId);
    return found == actions_.end() ? nullptr : found->second;
}

ORVLogJobAction* ORVRunJobs::FindAction(int32_t outputId) {
    const Guard jobs(lock_);
    return FindActionLocked(outputId);
}

// Does two independent things with one record: prints a header line when verbose, and fills a
// job-action row when the action is enabled and its profile has an open job. Either happens
// without the other. The row's columns are gathered first and flushed once at the end.
void ORVRunJobs::OpenAction(int32_t outputId, const ExecutionAction& record, int32_t index) {
    // Header lines of concurrent executions never mix.
    const Guard header(openActionLock_);
    const bool verbose = Verbose();
    if (verbose) {
        OutStream << ORVServerText(5145) << u" #" << outputId;
        if (record.executionInstance && !record.executionInstance->server.IsNull()) {
            OutStream << u" (" << record.executionInstance->server << u")";
        }
        // The index counts from zero and is printed from one, so index 0 appears as 1.
        OutStream << u" / " << ORVServerText(5146) << u" " << (index + 1) << u": ";
    }
    ServerCfg::Action* action = record.action.GetPtr();
    if (!action) {
        if (verbose) {
            OutStream << ORVServerText(5182) << (record.instance ? record.instance->name : KXString())
                      << std::endl;
        }
        return;
    }
    ORVLogJobAction* jobAction = nullptr;
    if (action->enabled) {
        jobAction = StartAction(outputId, *action);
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
            // For a couple of A and B executed on B, instance1 is not the execution instance, so A
            // is the source; executed on A, the source is B. An execution instance that is neither
            // side leaves instance1 as the source.
            const ServerCfg::CompInstance* other =
                couple->instance1 == execution ? couple->instance2 : couple->instance1;
            jobAction->SetColumn(ORVLogColumn::CompInstSrcName, ORVData(InstanceName(other)));
            jobAction->SetColumn(ORVLogColumn::CompInstDstName, ORVData(InstanceName(execution)));
            // Only a data transfer that names a class couple has source and destination classes to
            // record; for other actions these columns stay unset.
            if (const auto* transfer = dynamic_cast<const ServerCfg::DataTfrAction*>(action);
                transfer && transfer->classCouple) {
                jobAction->SetColumn(ORVLogColumn::ClassSrcName, ORVData(transfer->classCouple->sourceClass));
                jobAction->SetColumn(ORVLogColumn::ClassDstName,
                                     ORVData(transfer->classCouple->destinationClass));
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
        // lock_ is taken here, and in StartAction(), while openActionLock_ is held. Code that took
        // the two in the opposite order could deadlock.
        const Guard jobs(lock_);
        jobAction->Flush();
    }
}

// Follows the pattern of EndJob(): wait unlocked, then look up again, since Close() may have
// removed the row meanwhile. Kind 1 downgrades a fatal status, 2 raises the status to 3 and 3
// raises it to 4; other kinds leave it alone.
void ORVRunJobs::EndAction(int32_t outputId, int32_t kind) {
    ORVLogJobAction* waitFor = FindAction(outputId);
    // Outside jobLock: the writer needs the action's row to drain.
    if (waitFor) {
        output_.WaitForTransactionsOf(*waitFor);
    }
    const Guard jobs(lock_);
    if (ORVLogJobAction* jobAction = FindActionLocked(outputId)) {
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
    // Also reached without a row, where erasing an unknown id does nothing.
    actions_.erase(outputId);
}

// Raises the same status 4 as EndAction() with kind 3, but in category 0 and without ending the
// row, which stays registered. An id without a row is ignored.
void ORVRunJobs::MarkActionFatal(int32_t outputId) {
    const Guard jobs(lock_);
    if (ORVLogJobAction* jobAction = FindActionLocked(outputId)) {
        jobAction->RaiseStatus(4, 0);
    }
}
