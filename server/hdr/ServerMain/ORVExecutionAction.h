// The execution plan of a profile run: one record per planned execution of an action, with the
// records it waits for, and the planning that makes them.
//
//   ExecutionActionVWithRefCount plan;
//   ORVStatus status = AddDataTransferExecutions(*profile, *transfer, plan, filter);
//   for (const auto& part : SplitByExecutionInstance(plan)) ...   // one thread each
//
// Ordering: a record reads and writes instances (a transfer reads its source and writes its
// destination; a script or service writes its instance, else both of its couple). A new record
// waits for every earlier record it conflicts with: one of the two touches no instance, or what the
// new one writes is read or written by the earlier one, or what it reads is written by the earlier
// one; two readers of one instance do not conflict. It waits only for the nearest of a chain.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "KXLock.h"
#include "KXSmartPtr.h"
#include "ORVServerExport.h"
#include "ServerConfig/ServerCfgProfile.h"
#include "ServerConfig/ServerCfgRecords.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

namespace ServerCfg {
class Cfg;
}

// Set once every record that shares it has been executed or skipped: the records of one action
// that runs once per pair of instances share one, and whoever waits for that action waits for all.
class ORV_SERVER_API ORVDoneEvent : public ServerCfg::Counted<ORVDoneEvent> {
public:
    // One more record posts it.
    void AddSharer();
    // A record is done; the last one sets the event.
    void Post();
    void Wait();
    bool IsPosted() const;

private:
    KXCriticalSection lock_;
    int32_t sharers_ = 0;
    KXEventSemaphore event_;
};

struct ExecutionAction {
    // None for a record that only names its instance.
    KXSmartPtr<ServerCfg::Action> action;
    ServerCfg::CompInstCouple* instanceCouple = nullptr;
    ServerCfg::CompInstance* instance = nullptr;
    // The host of the slave (its `server`) and the part of a parallel plan.
    ServerCfg::CompInstance* executionInstance = nullptr;
    KXSmartPtr<ORVDoneEvent> doneEvent;
    std::vector<KXSmartPtr<ORVDoneEvent>> waits;

    // What the record reads (a transfer's source) and writes.
    const ServerCfg::CompInstance* reads = nullptr;
    std::vector<const ServerCfg::CompInstance*> writes;
    bool TouchesNothing() const noexcept { return !reads && writes.empty(); }
};

// A plan shared by the thread that made it and the threads that run its parts.
class ORV_SERVER_API ExecutionActionVWithRefCount : public ServerCfg::Counted<ExecutionActionVWithRefCount> {
public:
    std::vector<ExecutionAction> records;
};

// Names of instances, without regard to case; empty means every instance.
using ORVInstanceFilter = std::set<KXString, ORVNoCase>;

// Each planning step answers OK, or the faults it met (fatal 5116, 5093, 5094 with the context
// "profile name" = action text, when nothing could be planned without a filter). A record whose
// couple lacks an instance throws fatal 5025.
ORV_SERVER_API ORVStatus AddDataTransferExecutions(ServerCfg::ProfileAction& profile,
                                                   ServerCfg::DataTfrAction& action,
                                                   const ServerCfg::Cfg& config,
                                                   ExecutionActionVWithRefCount& plan,
                                                   const ORVInstanceFilter& filter);
ORV_SERVER_API ORVStatus AddScriptExecutions(ServerCfg::ProfileAction& profile,
                                             ServerCfg::ScriptAction& action, const ServerCfg::Cfg& config,
                                             ExecutionActionVWithRefCount& plan,
                                             const ORVInstanceFilter& filter);
ORV_SERVER_API ORVStatus AddServiceExecutions(ServerCfg::ProfileAction& profile,
                                              ServerCfg::ServiceAction& action, const ServerCfg::Cfg& config,
                                              ExecutionActionVWithRefCount& plan,
                                              const ORVInstanceFilter& filter);
// Sets the record's instances, execution instance and waits against the plan (not appended).
ORV_SERVER_API void AddOrderingConstraints(const ExecutionActionVWithRefCount& plan, ExecutionAction& record);
// The plan in parts by execution instance (records without one form one part), parts and records
// in plan order.
ORV_SERVER_API std::vector<KXSmartPtr<ExecutionActionVWithRefCount>> SplitByExecutionInstance(
    const ExecutionActionVWithRefCount& plan);
