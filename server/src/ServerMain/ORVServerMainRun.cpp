// Runs of profiles and groups: the instance filter, group flows and the plans with their parallel parts.
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "KXThreadPool.h"
#include "ORVServer/ORVServerGuarded.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVManagerRegistration.h"
#include "ServerMain/ORVServerMain.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"

namespace {

using Guard = ORVOrderedGuard;
using namespace ServerCfg;

// Lets a thread run a std::function. The callback owns the body, and with it whatever the lambda
// captured by value, so those copies live as long as the callback. The argument of the second form
// is ignored.
class FunctionCallback : public KXCallback {
public:
    explicit FunctionCallback(std::function<void()> body) : body_(std::move(body)) {}
    void Call() override { body_(); }
    void Call(void*) override { body_(); }

private:
    std::function<void()> body_;
};

KXSmartPtr<KXThread> NewThread(std::function<void()> body) {
    return KXSmartPtr<KXThread>(new KXThread(KXSmartPtr<KXCallback>(new FunctionCallback(std::move(body)))));
}

// The job status of a status's severity: 2 warning, 3 error, 4 fatal.
int32_t JobStatusOf(const ORVStatus& status) {
    // Other severities give 0. EndJobWith raises a job to this value, so a job whose status is an
    // error gets 3.
    switch (status.GetSeverity()) {
        case ORV::Warning:
            return 2;
        case ORV::Error:
            return 3;
        case ORV::Fatal:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

// ---- Registered runs ----------------------------------------------------------------------------------

ORVStatus ORVServerMain::RunProfileRegistered(const KXString& name, const KXString& argument,
                                              const KXString& instances) {
    runState_.ResetAbortCount();
    if (HasRunningProfile()) {
        return ORVServerStatus(ORV::Fatal, 5112, __FILE__, __LINE__);
    }
    if (ORVCurrentVerboseMode == 2 && !argument.IsNull()) {
        OutStream << u"\n" << ORVServerText(5175, argument) << u"\n" << std::endl;
    }
    Profile* profile = GetConfig() ? GetConfig()->FindProfileByName(name) : nullptr;
    if (!profile) {
        SetErrorLevel(3);
        // The pending adapter error tells why the profile was not found. Without a configuration
        // there was nothing to search, so 5088 is added to say so.
        ORVStatus missing = ORVAdapter::gGetError(true);
        if (!GetConfig()) {
            missing.Add(ORVServerStatus(ORV::Fatal, 5088, __FILE__, __LINE__));
        }
        return missing;
    }
    ORVInstanceFilter filter;
    // An unknown instance name ends the run here, before it is registered and before a job is
    // started.
    const ORVStatus parsed = ParseInstanceList(instances, filter);
    if (parsed.IsError()) {
        return parsed;
    }
    // Held until the return, so the registration covers the whole run below.
    const ORVManagerRegistration registration(static_cast<IORVServerInstance*>(this));
    {
        // The block ends the guard right after the assignment, so the server lock is not held
        // during the run.
        const Guard state(ServerLock());
        runArgument_ = argument;
    }
    return ExecuteProfileGroup(*profile, filter, nullptr);
}

// Splits the list at commas, trims blanks and ignores empty parts: "A, B ,,C" gives A, B and C.
// Each unknown name adds its own 5207, so one status shows them together. Without a configuration
// no name is known. An empty text gives an empty filter and no error.
ORVStatus ORVServerMain::ParseInstanceList(const KXString& text, ORVInstanceFilter& filter) {
    ORVStatus status;
    const std::u16string list(text.c_str(), text.Length());
    size_t start = 0;
    // The comparison includes the size so that the part after the last comma is read too. For "A"
    // of length 1, end becomes 1 and start 2, which ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(u',', start);
        if (end == std::u16string::npos) {
            end = list.size();
        }
        size_t first = start;
        size_t last = end;
        while (first < last && list[first] == u' ') {
            ++first;
        }
        while (last > first && list[last - 1] == u' ') {
            --last;
        }
        if (last > first) {
            const KXString name(list.substr(first, last - first));
            bool known = false;
            if (GetConfig()) {
                for (const auto& [id, instance] : GetConfig()->compInstances) {
                    // The comparison ignores case, but the filter receives the name as the caller
                    // typed it.
                    if (ORVNoCaseEqual(instance->name, name)) {
                        known = true;
                        break;
                    }
                }
            }
            if (known) {
                filter.insert(name);
            } else {
                status.Add(ORVServerStatus(ORV::Fatal, 5207, __FILE__, __LINE__, name));
            }
        }
        start = end + 1;
    }
    return status;
}

// ---- Groups and profiles ------------------------------------------------------------------------------

ORVStatus ORVServerMain::ExecuteProfileGroup(Profile& profile, const ORVInstanceFilter& filter,
                                             ORVLogJob* parent) {
    // A run that starts here has no group above it, so the chain is empty.
    return ExecuteProfileGroupOn(profile, filter, parent, {});
}

// Runs one profile or group and calls itself, through RunGroupMembers, for the members of a group.
// The chain lists the groups from the outermost down to the one that holds this profile. It is
// passed by value, so each member extends a copy of its own, and a profile that stands in two
// branches is not taken for a cycle.
ORVStatus ORVServerMain::ExecuteProfileGroupOn(Profile& profile, const ORVInstanceFilter& filter,
                                               ORVLogJob* parent, std::vector<const Profile*> chain) {
    std::unique_ptr<PhaseTimer> timer;
    // Asked before the count is raised, so a member that runs inside a group gets no timer of its
    // own.
    if (!HasRunningProfile()) {
        timer = std::make_unique<PhaseTimer>(ORVServerText(5159));
    }
    ChangeRunningCount(true);
    // Lowers the count on each way out, the early returns included. Declared after the timer, it
    // is destroyed before it.
    struct Lower {
        ORVServerMain& main;
        ~Lower() { main.ChangeRunningCount(false); }
    } lower{*this};

    ORVStatus status;
    // The chain is asked before the running scope, because the outer call of the same profile
    // still holds that scope. With A holding B and B holding A, the chain is A, B when A comes
    // again: the status is 5036 and names A as the profile and B as the group that holds it.
    if (std::find(chain.begin(), chain.end(), &profile) != chain.end()) {
        status = ORVServerStatus(ORV::Fatal, 5036, __FILE__, __LINE__);
        status.SetContext(ORVServerText(5019), ORVData(profile.name));
        status.SetContext(ORVServerText(5020), ORVData(chain.back()->name));
        return status;
    }
    const ORVRunningProfiles::Scope running(runningProfiles_, profile.id);
    if (!running.Entered()) {
        status = ORVServerStatus(ORV::Fatal, 5112, __FILE__, __LINE__);
        status.SetContext(ORVServerText(5019), ORVData(profile.name));
        return status;
    }
    // Added only after both checks. The last entry is therefore the direct group of whatever
    // member gets this chain.
    chain.push_back(&profile);

    // What is thrown inside ends up in status, so the caller gets a status to read in that case
    // too.
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        if (!GetConfig()) {
            status = ORVServerStatus(ORV::Fatal, 5088, __FILE__, __LINE__);
            return;
        }
        if (ORVCurrentVerboseMode > 0) {
            OutStream << u"\n" << ORVServerText(5016) << u": " << profile.name << std::endl;
        }
        if (!profile.IsGroup()) {
            status = ExecuteProfile(static_cast<ProfileAction&>(profile), filter, parent);
            return;
        }
        auto& group = static_cast<ProfileGroup&>(profile);
        ORVLogJob* job = StartLogJob(&group, -1, parent);
        RunGroupMembers(group, filter, job, chain, status);
        EndJobWith(job, group.id, IsAbortRequested() ? 1 : 2, status);
    });
    return status;
}

// Flow 1 runs the members one after the other on this thread, under the group's job, and collects
// their statuses. Flow 2 gives each member a thread and no parent job, and a member's error is
// printed there rather than added to status.
void ORVServerMain::RunGroupMembers(ProfileGroup& group, const ORVInstanceFilter& filter, ORVLogJob* job,
                                    const std::vector<const Profile*>& chain, ORVStatus& status) {
    if (group.members.empty()) {
        ErrStream << ORVServerText(5050) << u" " << group.name << std::endl;
        return;
    }
    if (group.execFlowType != 1 && group.execFlowType != 2) {
        // A flow that cannot be told runs no member.
        status.Add(ORVServerStatus(ORV::Fatal, 5039, __FILE__, __LINE__, KXString(u"ORV_ExecFlowType"),
                                   group.execFlowType));
        return;
    }
    // Used by flow 2 only; in flow 1 no thread is added or started.
    KXThreadServer threads(static_cast<int>(group.members.size()));
    for (const KXSmartPtr<Profile>& member : group.members) {
        if (IsAbortRequested()) {
            break;
        }
        if (group.execFlowType == 1) {
            ORVStatus ran = ExecuteProfileGroupOn(*member, filter, job, chain);
            // The member's job holds its mark; the group's own end sets the group's.
            ran.DeleteNumber(5162);
            if (!ran.IsOk()) {
                status.Add(ran);
            }
            // An error stops the sequence, a warning does not. If the first member warns and the
            // second fails, status holds both and the third is not run.
            if (status.IsError()) {
                return;
            }
            continue;
        }
        // The thread gets its own reference to the member and its own copies of the filter and the
        // chain, so it does not depend on the loop's variables.
        KXSmartPtr<Profile> held = member;
        threads.AddThread(NewThread([this, held, filter, chain] {
            ORVStatus memberStatus;
            ORVServerGuarded(__FILE__, __LINE__, memberStatus, *this,
                             [&] { memberStatus = ExecuteProfileGroupOn(*held, filter, nullptr, chain); });
            if (memberStatus.IsError()) {
                PrintUnlessRecorded(memberStatus);
            }
        }));
    }
    if (group.execFlowType == 2) {
        // The threads were only added in the loop; they start together here, and the group waits
        // for them before its job is ended.
        threads.Start();
        threads.Stop();
        threads.Join();
    }
}

void ORVServerMain::EndJobWith(ORVLogJob* job, int32_t profileKey, int32_t kind, ORVStatus& status) {
    // Before the end, so that the row and the error level show the status.
    if (job && !status.IsOk()) {
        jobs_.RaiseJobStatus(*job, JobStatusOf(status), status.Is(3121) ? 1 : 0);
    }
    EndLogJob(profileKey, kind, status);
}

// Plans the actions first and runs them afterwards. Planning goes on after a failed action, so
// status collects the faults of the whole profile, and an error among them stops the run before
// anything is executed.
ORVStatus ORVServerMain::ExecuteProfile(ProfileAction& profile, const ORVInstanceFilter& filter,
                                        ORVLogJob* parent) {
    ORVStatus status;
    ORVLogJob* job = nullptr;
    bool ended = false;
    ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] {
        job = StartLogJob(&profile, -1, parent);
        const KXSmartPtr<ExecutionActionVWithRefCount> plan = new ExecutionActionVWithRefCount;
        for (const KXSmartPtr<Action>& action : profile.actions) {
            ORVStatus planned;
            switch (action->GetType()) {
                case Action::ScriptActionType:
                    planned = AddScriptExecutions(profile, static_cast<ScriptAction&>(*action), *GetConfig(),
                                                  *plan, filter);
                    break;
                case Action::ServiceActionType:
                    planned = AddServiceExecutions(profile, static_cast<ServiceAction&>(*action),
                                                   *GetConfig(), *plan, filter);
                    break;
                case Action::DataTransferType:
                    planned = AddDataTransferExecutions(profile, static_cast<DataTfrAction&>(*action),
                                                        *GetConfig(), *plan, filter);
                    break;
                // An action of another type adds nothing to the plan.
                default:
                    break;
            }
            if (!planned.IsOk()) {
                status.Add(planned);
            }
        }
        if (status.IsError() || IsAbortRequested()) {
            ended = true;
            EndJobWith(job, profile.id, 1, status);
            return;
        }
        if (plan->records.empty()) {
            ErrStream << ORVServerText(5050) << u" " << profile.name << std::endl;
            if (job) {
                // An empty plan marks the job with 4, the value JobStatusOf gives for a fatal
                // status, but leaves the returned status as it is.
                jobs_.RaiseJobStatus(*job, 4, 0);
            }
        } else if (profile.flags & ProfileAction::OptimizeProcess) {
            KXThreadServer threads(static_cast<int>(plan->records.size()));
            StartParallelActionThreads(threads, *plan);
            threads.Start();
            threads.Stop();
            threads.Join();
        } else {
            ExecuteActionsWithReplay(*plan);
        }
        // Set before the call: if EndJobWith throws, the code after the guard does not end the job
        // a second time.
        ended = true;
        EndJobWith(job, profile.id, IsAbortRequested() ? 1 : 2, status);
    });
    if (!ended) {
        // After an exception: the job ends with what was caught.
        EndJobWith(job, profile.id, status.IsError() ? 1 : 2, status);
    }
    return status;
}

// Adds one thread for each part but starts none; the caller does that. Each thread holds a
// reference to its part, and its status goes to the output streams, not back to ExecuteProfile.
void ORVServerMain::StartParallelActionThreads(KXThreadServer& server,
                                               const ExecutionActionVWithRefCount& plan) {
    for (const KXSmartPtr<ExecutionActionVWithRefCount>& part : SplitByExecutionInstance(plan)) {
        server.AddThread(NewThread([this, part] {
            ORVStatus status;
            ORVServerGuarded(__FILE__, __LINE__, status, *this, [&] { ExecuteActionsWithReplay(*part); });
            if (!status.IsOk()) {
                ORVStreamStatus(status);
            }
        }));
    }
}
