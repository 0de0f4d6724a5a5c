// The execution plan of a profile: its records, their instances and what they wait for.
#include <algorithm>
#include <map>
#include <mutex>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVExecutionAction.h"

namespace {

using namespace ServerCfg;

// "<text> <kind>": the record that the plan needs and the configuration lacks.
[[noreturn]] void ThrowMissingInstance(const char16_t* kind) {
    throw ORVErrorCondition(ORV::Fatal, 5025, __FILE__, __LINE__, ORVServerText(5025) + u" " + kind);
}

bool Listed(const ORVInstanceFilter& filter, const CompInstance* instance) {
    return instance && filter.count(instance->name) != 0;
}

// The couples of the profile on that type couple; with a filter, those whose both instances it names.
std::vector<CompInstCouple*> Candidates(const ProfileAction& profile, const CompTypeCouple* typeCouple,
                                        const ORVInstanceFilter& filter) {
    std::vector<CompInstCouple*> candidates;
    if (!typeCouple) {
        return candidates;
    }
    for (const KXSmartPtr<CompInstCouple>& couple : profile.instanceCouples) {
        if (couple->typeCouple != typeCouple) {
            continue;
        }
        if (!filter.empty() && !(Listed(filter, couple->instance1) && Listed(filter, couple->instance2))) {
            continue;
        }
        candidates.push_back(couple.GetPtr());
    }
    return candidates;
}

// The couple may be stored under either order of the two types, so both are looked up; null when
// neither is there.
const CompTypeCouple* FindTypeCouple(const Cfg& config, const CompType* a, const CompType* b) {
    for (const auto& key : {std::make_pair(a, b), std::make_pair(b, a)}) {
        const auto found = config.compTypeCouplesByTypes.find(key);
        if (found != config.compTypeCouplesByTypes.end()) {
            return found->second;
        }
    }
    return nullptr;
}

// The done event starts with one sharer, the record itself, so a single Post releases its waiters.
// Run type 2 later swaps in an event shared by several records.
ExecutionAction NewRecord(Action& action, CompInstCouple* couple, CompInstance* instance) {
    ExecutionAction record;
    record.action = &action;
    record.instanceCouple = couple;
    record.instance = instance;
    record.doneEvent = new ORVDoneEvent;
    record.doneEvent->AddSharer();
    return record;
}

void AddWait(ExecutionAction& record, const KXSmartPtr<ORVDoneEvent>& event) {
    if (std::find(record.waits.begin(), record.waits.end(), event) == record.waits.end()) {
        record.waits.push_back(event);
    }
}

// Two records must keep their plan order when one writes an instance the other reads or writes;
// shared reads do not count. Transfers A to B and A to C may overlap, while B to C after A to B
// conflicts because it reads what the first writes. A record for which TouchesNothing holds is a
// barrier: it conflicts with every other record.
bool Conflicts(const ExecutionAction& later, const ExecutionAction& earlier) {
    if (later.TouchesNothing() || earlier.TouchesNothing()) {
        return true;
    }
    const auto touches = [](const ExecutionAction& record, const CompInstance* instance) {
        return record.reads == instance ||
               std::find(record.writes.begin(), record.writes.end(), instance) != record.writes.end();
    };
    for (const CompInstance* written : later.writes) {
        if (touches(earlier, written)) {
            return true;
        }
    }
    return later.reads &&
           std::find(earlier.writes.begin(), earlier.writes.end(), later.reads) != earlier.writes.end();
}

ORVStatus NothingPlanned(int32_t message, const ProfileAction& profile, const Action& action) {
    ORVStatus status = ORVServerStatus(ORV::Fatal, message, __FILE__, __LINE__);
    status.SetContext(profile.name, ORVData(action.GetDisplayName()));
    return status;
}

// Scripts and services: the records of the action on its component types. False when nothing was
// added; a run type that cannot be told adds fatal 5039 to the status and nothing to the plan.
bool AddActionExecutions(ProfileAction& profile, Action& action, const CompType* first,
                         const CompType* second, int32_t runType, const Cfg& config,
                         ExecutionActionVWithRefCount& plan, const ORVInstanceFilter& filter,
                         ORVStatus& status) {
    if (!first) {
        std::swap(first, second);
    }
    if (first && second) {
        const std::vector<CompInstCouple*> candidates =
            Candidates(profile, FindTypeCouple(config, first, second), filter);
        if (candidates.empty()) {
            return false;
        }
        // Checked only once there are couples to run on. Returning true keeps the caller from
        // adding its nothing-planned error to the 5039.
        if (runType != 1 && runType != 2) {
            status.Add(
                ORVServerStatus(ORV::Fatal, 5039, __FILE__, __LINE__, KXString(u"ORV_RunType"), runType));
            return true;
        }
        std::vector<ExecutionAction> records;
        // The records are built before any of them joins the plan, so they wait for records
        // already planned but not for one another.
        for (CompInstCouple* couple : candidates) {
            ExecutionAction record = NewRecord(action, couple, nullptr);
            AddOrderingConstraints(plan, record);
            records.push_back(std::move(record));
        }
        if (runType == 1) {
            ExecutionAction& last = records.back();
            // One execution stands for all couples: the last record is kept and takes over the
            // waits of the others. The loop meets last itself too, but AddWait finds those waits
            // already listed and leaves the vector unchanged while it is walked.
            for (const ExecutionAction& record : records) {
                for (const KXSmartPtr<ORVDoneEvent>& wait : record.waits) {
                    AddWait(last, wait);
                }
            }
            plan.records.push_back(std::move(last));
        } else if (runType == 2) {
            // One record per distinct pair of source and destination, all finishing through one
            // event, so a later record that waits for one of them waits for all. Three couples,
            // two of them on the same pair, give two records and two sharers, and the event is
            // posted at the second Post.
            const KXSmartPtr<ORVDoneEvent> shared = new ORVDoneEvent;
            std::map<std::pair<const CompInstance*, const CompInstance*>, size_t> pairs;
            for (ExecutionAction& record : records) {
                const CompInstance* source = action.SourceInstance(*record.instanceCouple);
                const CompInstance* destination = action.DestinationInstance(*record.instanceCouple);
                if (!source || !destination) {
                    ThrowMissingInstance(u"CompInstance");
                }
                // The mapped value is the index the record will take in the plan. A duplicate pair
                // finds it there and only hands over its waits; it adds no sharer, since it will
                // never post.
                const auto [at, added] =
                    pairs.emplace(std::make_pair(source, destination), plan.records.size());
                if (!added) {
                    for (const KXSmartPtr<ORVDoneEvent>& wait : record.waits) {
                        AddWait(plan.records[at->second], wait);
                    }
                    continue;
                }
                record.doneEvent = shared;
                shared->AddSharer();
                plan.records.push_back(std::move(record));
            }
        }
        return true;
    }
    if (first) {
        bool added = false;
        for (const KXSmartPtr<CompInstance>& instance : profile.instances) {
            if (instance->compType != first || (!filter.empty() && !Listed(filter, instance.GetPtr()))) {
                continue;
            }
            ExecutionAction record = NewRecord(action, nullptr, instance.GetPtr());
            AddOrderingConstraints(plan, record);
            plan.records.push_back(std::move(record));
            added = true;
        }
        return added;
    }
    ExecutionAction record = NewRecord(action, nullptr, nullptr);
    AddOrderingConstraints(plan, record);
    plan.records.push_back(std::move(record));
    return true;
}

}  // namespace

// ---- ORVDoneEvent -------------------------------------------------------------------------------------

void ORVDoneEvent::AddSharer() {
    const std::lock_guard<KXCriticalSection> hold(lock_);
    ++sharers_;
}

// Each sharer must post exactly once: the event goes off when the last one has, and a second Post
// for the same record would count for one still running.
void ORVDoneEvent::Post() {
    const std::lock_guard<KXCriticalSection> hold(lock_);
    if (--sharers_ <= 0) {
        event_.Post();
    }
}

void ORVDoneEvent::Wait() {
    // Waits without taking lock_, since holding it would keep other threads out of Post.
    event_.Wait();
}

bool ORVDoneEvent::IsPosted() const {
    return event_.Posted();
}

// ---- Planning -------------------------------------------------------------------------------------------

void AddOrderingConstraints(const ExecutionActionVWithRefCount& plan, ExecutionAction& record) {
    // The plan must hold only the records that come before this one. Reads and writes are rebuilt
    // first because Conflicts compares them; waits are not cleared.
    const Action* action = record.action.GetPtr();
    CompInstCouple* couple = record.instanceCouple;
    record.reads = nullptr;
    record.writes.clear();
    if (action && action->GetType() == Action::DataTransferType) {
        CompInstance* source = couple ? action->SourceInstance(*couple) : nullptr;
        CompInstance* destination = couple ? action->DestinationInstance(*couple) : nullptr;
        if (!source || !destination) {
            ThrowMissingInstance(u"CompInstCouple");
        }
        record.reads = source;
        record.writes.push_back(destination);
        record.executionInstance = destination;
    } else if (record.instance) {
        record.writes.push_back(record.instance);
        record.executionInstance = record.instance;
    } else if (couple) {
        if (!couple->instance1 || !couple->instance2) {
            ThrowMissingInstance(u"CompInstCouple");
        }
        // Anything but a data transfer is taken to change both instances, so it also waits for
        // records that only read one of them.
        record.writes = {couple->instance1, couple->instance2};
        record.executionInstance = couple->instance1;
    }
    // Example: A to B posts e1; B to C waits for e1 and posts e2. A script on the couple of B and
    // C first gets e1, then meets the second record, drops e1 as already covered and waits for e2
    // alone.
    for (const ExecutionAction& earlier : plan.records) {
        if (!Conflicts(record, earlier)) {
            continue;
        }
        // The nearest conflicting predecessor stands for the ones it waits for itself.
        std::erase_if(record.waits, [&](const KXSmartPtr<ORVDoneEvent>& wait) {
            return std::find(earlier.waits.begin(), earlier.waits.end(), wait) != earlier.waits.end();
        });
        // A record waiting for its own event would never get to post it.
        if (earlier.doneEvent != record.doneEvent) {
            AddWait(record, earlier.doneEvent);
        }
    }
}

ORVStatus AddDataTransferExecutions(ProfileAction& profile, DataTfrAction& action, const Cfg&,
                                    ExecutionActionVWithRefCount& plan, const ORVInstanceFilter& filter) {
    const CompTypeCouple* typeCouple = action.classCouple ? action.classCouple->typeCouple : nullptr;
    bool added = false;
    // Each record joins the plan before the next is checked, so two transfers into the same
    // destination are chained: the second waits for the first.
    for (CompInstCouple* couple : Candidates(profile, typeCouple, filter)) {
        ExecutionAction record = NewRecord(action, couple, nullptr);
        AddOrderingConstraints(plan, record);
        plan.records.push_back(std::move(record));
        added = true;
    }
    // With a filter an empty result is accepted, as the filter may simply leave out this action's
    // couples. A missing class couple ends here too, since Candidates returns nothing for it.
    if (!added && filter.empty()) {
        return NothingPlanned(5116, profile, action);
    }
    return ORVStatus();
}

ORVStatus AddScriptExecutions(ProfileAction& profile, ScriptAction& action, const Cfg& config,
                              ExecutionActionVWithRefCount& plan, const ORVInstanceFilter& filter) {
    ORVStatus status;
    // With both types null the script still gets one record, so 5094 arises only when a type is
    // given and the profile has no matching instance or couple.
    if (!AddActionExecutions(profile, action, action.dependentType1, action.dependentType2, action.runType,
                             config, plan, filter, status) &&
        filter.empty()) {
        status.Add(NothingPlanned(5094, profile, action));
    }
    return status;
}

ORVStatus AddServiceExecutions(ProfileAction& profile, ServiceAction& action, const Cfg& config,
                               ExecutionActionVWithRefCount& plan, const ORVInstanceFilter& filter) {
    // Checked up front because AddActionExecutions would otherwise put the dependent type in its
    // place or, with both null, plan a record without an instance.
    if (!action.componentType) {
        ThrowMissingInstance(u"CompType");
    }
    ORVStatus status;
    if (!AddActionExecutions(profile, action, action.componentType, action.dependentType, action.runType,
                             config, plan, filter, status) &&
        filter.empty()) {
        status.Add(NothingPlanned(5093, profile, action));
    }
    return status;
}

// Parts come in the order their instances first appear, and records keep their plan order within a
// part: instances X, Y, X give one part with the first and third records and one with the second.
// The copies refer to the same done events as the plan, so waits still reach across parts.
std::vector<KXSmartPtr<ExecutionActionVWithRefCount>> SplitByExecutionInstance(
    const ExecutionActionVWithRefCount& plan) {
    std::vector<KXSmartPtr<ExecutionActionVWithRefCount>> parts;
    std::map<const CompInstance*, ExecutionActionVWithRefCount*> byInstance;
    for (const ExecutionAction& record : plan.records) {
        ExecutionActionVWithRefCount*& part = byInstance[record.executionInstance];
        if (!part) {
            parts.push_back(new ExecutionActionVWithRefCount);
            part = parts.back().GetPtr();
        }
        part->records.push_back(record);
    }
    return parts;
}
