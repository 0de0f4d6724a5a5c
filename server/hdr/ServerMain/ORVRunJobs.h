// The main's part that keeps the job rows of its runs: the run log of the loaded configuration, the
// open jobs by profile key (-1 for the server's own job), the open job actions by output id, and the
// user written into new jobs. It guards them with jobLock, and the header and opening of one job
// action at a time with openJobActionLock, in the main's lock order. It waits for the writer's rows
// of a job or job action outside jobLock, and raises the run's error level as a job ends.
//
//   jobs.Open(repository);                               // a new run log: the server's job reopened
//   ORVLogJob* job = jobs.StartJob(profile, -1, nullptr);
//   jobs.OpenAction(1, record, 0);                       // output id 1 runs the record
//   jobs.EndAction(1, 0);                                // waits for its rows, then closes
//   jobs.EndJob(profile->id, 2, runStatus);
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "KXString.h"
#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVExecutionAction.h"
#include "status/ORVStatus.h"

class ORVConnection;
class ORVLogJob;
class ORVLogJobAction;
class ORVLogJobList;
class ORVRunState;
class ORVServerMain;
class ORVServerOutput;

class ORV_SERVER_API ORVRunJobs {
public:
    ORVRunJobs(ORVServerMain& main, ORVServerOutput& output, ORVRunState& runState) noexcept;
    ~ORVRunJobs();
    ORVRunJobs(const ORVRunJobs&) = delete;
    ORVRunJobs& operator=(const ORVRunJobs&) = delete;

    // A new run log on the connection; the server's own job of the run log before is reopened.
    void Open(ORVConnection* connection);
    // The run log deleted (flushed), every job and job action forgotten; the server job's id is kept
    // for the next Open.
    void Close();
    void SetUserId(const KXString& userId);

    // profile null: the server's own job (key -1, message 5140, status 1/1, exec state 1). Written at
    // once; null without a run log.
    ORVLogJob* StartJob(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent);
    // Waits until the writer holds none of the job's rows, then writes exec state, end and the run
    // status into the job (adding 5162 to a status it recorded) and raises the error level.
    void EndJob(int32_t profileKey, int32_t execState, ORVStatus& runStatus);
    // Key -1 makes the server's own job when it is missing.
    ORVLogJob* FindJob(int32_t profileKey);
    // Raises the job's status (under jobLock).
    void RaiseJobStatus(ORVLogJob& job, int32_t status, int32_t category);
    ORVLogJob* ServerJob();
    // -1 without one.
    int32_t ServerJobId();
    void FlushServerJob();

    ORVLogJobAction* StartAction(int32_t outputId, ServerCfg::Action& action);
    // Prints the header of the record's execution (verbose mode) and opens its job action.
    void OpenAction(int32_t outputId, const ExecutionAction& record, int32_t index);
    ORVLogJobAction* FindAction(int32_t outputId);
    // kind 0 ended, 1 fatal turned into an error, 2 error, 3 fatal; waits for the action's rows first.
    void EndAction(int32_t outputId, int32_t kind);
    // Raises the job action of the output id to 4 (category 0).
    void MarkActionFatal(int32_t outputId);

private:
    ORVLogJob* StartJobLocked(ServerCfg::Profile* profile, int32_t jobId, ORVLogJob* parent);
    ORVLogJobAction* FindActionLocked(int32_t outputId) const;

    ORVServerMain& main_;
    ORVServerOutput& output_;
    ORVRunState& runState_;
    ORVOrderedLock openActionLock_{ORVLockPlace::OpenJobAction, "openJobActionLock"};
    ORVOrderedLock lock_{ORVLockPlace::Jobs, "jobLock"};
    std::map<int32_t, ORVLogJob*> jobs_;
    std::map<int32_t, ORVLogJobAction*> actions_;
    std::unique_ptr<ORVLogJobList> runLog_;
    ORVLogJob* serverJob_ = nullptr;
    int32_t serverJobToReopen_ = -1;
    KXString userId_;
};
