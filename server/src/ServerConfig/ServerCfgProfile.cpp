/*
 * Reads profiles, groups and their actions into a Cfg, and holds the behaviour of these objects:
 * attaching, naming and printing. Cfg::LoadProfiles first makes profiles and groups, then links
 * the members, then gathers actions in a temporary table by id and type, from which the profiles
 * take theirs. AttachMember and AttachAction do the checks and keep the links back to the owner,
 * while AddMember and AddAction only store or refuse. Actions work out source and destination from
 * an instance couple, which gives the names they display.
 */
#include "ServerConfig/ServerCfgProfile.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <utility>

#include "ORVServer/ORVServerMessage.h"
#include "ServerCfgRows.h"
#include "ServerConfig/ServerCfg.h"

namespace ServerCfg {

namespace {

KXString NameOf(const CompInstance* instance) {
    // Takes null, so that a display name can be built for a couple lacking an instance; the name
    // is then empty.
    return instance ? instance->name : KXString();
}

// An error of the load's running status: "<text>: <id>", or the text alone.
ORVStatus RowError(int32_t number, const char* file, uint32_t line) {
    return ORVServerStatus(ORV::Error, number, file, line);
}
ORVStatus RowError(int32_t number, int32_t id, const char* file, uint32_t line) {
    return ORVErrorCondition(ORV::Error, number, file, line, u"%s: %ld", ORVServerText(number), id);
}

KXString TransferDisplayName(const DataTfrAction& action, const KXString& source,
                             const KXString& destination) {
    const ClassCouple& couple = *action.classCouple;
    // An action "Orders" from class A to class B, between X and Y, gives "Orders - Orders (X::A
    // --> Y::B)". X and Y are names of instances or of component types, depending on the caller.
    return action.GetName() + u" - " + action.GetName() + u" (" + source + u"::" + couple.sourceClass +
           u" --> " + destination + u"::" + couple.destinationClass + u")";
}

// The actions read so far, by id and action type, until the profiles take them.
using ActionKey = std::pair<int32_t, int32_t>;
using ActionsRead = std::map<ActionKey, KXSmartPtr<Action>>;

// An id given twice for one action type is error 5045, and the action of the second row is dropped.
void AddReadAction(ActionsRead& actions, int32_t id, int32_t type, const KXSmartPtr<Action>& action,
                   ORVStatus& status) {
    // The key joins id and type because each kind of action has its own table: a transfer 4 and a
    // script action 4 can stand side by side. emplace does not replace, so the first action stays.
    if (!actions.emplace(ActionKey(id, type), action).second) {
        status.Add(RowError(5045, id, __FILE__, __LINE__));
    }
}

// The profiles.
void LoadProfileRows(Cfg& cfg) {
    using C = ProfileColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        const int32_t logLevel = rows.Int(C::LogLevelType);
        // Called for its check of the log level alone; the record it finds is not used.
        CfgRecordById(LogLevelTypeTable, logLevel);
        if (!Known(cfg.profiles, id)) {
            cfg.profiles.emplace(id, new ProfileAction(id, rows.Text(C::Name), rows.Flag(C::OptimizeProcess),
                                                       logLevel, rows.Flag(C::ErrTemplate)));
        }
    }
}

// The profile groups, by the negative of their ids beside the profiles.
void LoadProfileGroups(Cfg& cfg) {
    using C = ProfGroupColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t groupId = rows.Int(C::Id);
        const int32_t flow = rows.Int(C::ExecFlowType);
        CfgRecordById(ExecFlowTypeTable, flow);
        // Negated so that group 3 and profile 3 can share one map, as keys -3 and 3. The
        // constructor takes the positive id and negates it itself.
        if (!Known(cfg.profiles, -groupId)) {
            cfg.profiles.emplace(-groupId, new ProfileGroup(groupId, rows.Text(C::Name), flow));
        }
    }
}

// The members of the groups: a row naming both a profile and a group, or neither, is error 5025;
// a row that fails adds its error, and the load goes on.
void LoadGroupMembers(Cfg& cfg, ORVStatus& status) {
    using C = ProfGroupMembrColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        // The try is inside the loop, so a refused member costs only its own row. A failure of
        // rows.Next() lies outside it and ends the load of the profiles.
        try {
            const int32_t memberGroup = rows.Int(C::MembrProfGroupId);
            const int32_t memberProfile = rows.Int(C::MembrProfileId);
            // Equal answers mean both ids are set or both are 0. Group 4 with profile 0 passes; 4
            // with 9, or 0 with 0, is the error.
            if ((memberGroup != 0) == (memberProfile != 0)) {
                status.Add(RowError(5025, __FILE__, __LINE__));
                continue;
            }
            // A profile is found under its own id, a group under the negative one: profile 9 as 9,
            // group 4 as -4. Both must exist by now, so the members are read after all profiles
            // and groups.
            Profile* member = cfg.GetProfileP(memberProfile != 0 ? memberProfile : -memberGroup);
            cfg.GetProfileP(-rows.Int(C::ProfGroupId))->AttachMember(member);
        } catch (const ORVStatus& thrown) {
            status.Add(thrown);
        }
    }
}

// The data-transfer actions; an id given twice is error 5045.
void LoadDataTransfers(Cfg& cfg, ActionsRead& actionTable, ORVStatus& status) {
    using C = DataTransferColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        const int32_t transferType = rows.Int(C::TransferType);
        const int32_t deleteType = rows.Int(C::DeleteType);
        const int32_t matchType = rows.Int(C::MatchType);
        CfgRecordById(DeleteTypeTable, deleteType);
        CfgRecordById(TransferTypeTable, transferType);
        CfgRecordById(MatchTypeTable, matchType);
        // An unknown class couple throws and is not caught in this function, unlike the repeated
        // id below, which only adds an error.
        ClassCouple* couple = cfg.GetClassCoupleP(rows.Int(C::ClassCoupleId));
        AddReadAction(actionTable, id, Action::DataTransferType,
                      new DataTfrAction(couple, transferType, deleteType, matchType), status);
    }
}

// The script actions; one without a script is error 5025, an id given twice 5045.
void LoadScriptActions(Cfg& cfg, ActionsRead& actionTable, ORVStatus& status) {
    using C = ScriptActionColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        const int32_t scriptId = rows.Int(C::ScriptId);
        // Tested before GetScriptP, which would throw for id 0 and stop the load; this way the row
        // is reported and the next one read.
        if (scriptId == 0) {
            status.Add(RowError(5025, __FILE__, __LINE__));
            continue;
        }
        const int32_t runType = rows.Int(C::RunType);
        CfgRecordById(RunTypeTable, runType);
        // Both dependent types are optional: id 0 gives null, an unknown id throws. cfg.compTypes
        // keeps the types alive behind the raw pointers.
        CompType* dependent2 = cfg.GetCompType(rows.Int(C::CompTypeDep2Id)).GetPtr();
        CompType* dependent1 = cfg.GetCompType(rows.Int(C::CompTypeDep1Id)).GetPtr();
        Script* script = cfg.GetScriptP(scriptId);
        AddReadAction(actionTable, id, Action::ScriptActionType,
                      new ScriptAction(script, dependent1, dependent2, runType), status);
    }
}

// The service actions; an id given twice is error 5045.
void LoadServices(Cfg& cfg, ActionsRead& actionTable, ORVStatus& status) {
    using C = ServiceColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        const int32_t runType = rows.Int(C::RunType);
        CfgRecordById(RunTypeTable, runType);
        CompType* dependent = cfg.GetCompType(rows.Int(C::CompTypeDepId)).GetPtr();
        // The offering type is required, so 0 throws here, while the dependent type above may be
        // left out.
        CompType* offering = cfg.GetCompTypeP(rows.Int(C::CompTypeId));
        AddReadAction(actionTable, id, Action::ServiceActionType,
                      new ServiceAction(rows.Text(C::Name), offering, dependent, runType), status);
    }
}

// The parameters of the service actions: 5046 for an unknown service, 5047 for an action of
// another type.
void LoadServiceParams(Cfg& cfg, ActionsRead& actionTable, ORVStatus& status) {
    using C = ServiceParamColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t serviceId = rows.Int(C::ServiceId);
        // Searched under the service type, so a transfer or script action with the same id is not
        // taken for the service.
        const auto found = actionTable.find(ActionKey(serviceId, Action::ServiceActionType));
        if (found == actionTable.end()) {
            status.Add(RowError(5046, serviceId, __FILE__, __LINE__));
        } else if (found->second->GetType() != Action::ServiceActionType) {
            status.Add(RowError(5047, serviceId, __FILE__, __LINE__));
        } else {
            // A name given twice keeps its first value: the collection refuses the second.
            static_cast<ServiceAction*>(found->second.GetPtr())
                ->parameters.Add(
                    ORVProperty(rows.Text(C::Name), ORVData(rows.Text(C::Value)), 3, KXString()));
        }
    }
}

// The actions of each profile, enabled or not; an unknown action is error 5046.
void LoadProfileActions(Cfg& cfg, ActionsRead& actionTable, ORVStatus& status) {
    using C = ActionColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const auto profile = cfg.profiles.find(rows.Int(C::ProfileId));
        // A row for an unknown profile is passed over without an error, whereas an unknown action
        // further down is reported.
        if (profile == cfg.profiles.end()) {
            continue;
        }
        const int32_t id = rows.Int(C::Id);
        const int32_t type = rows.Int(C::ActionType);
        CfgRecordById(ActionTypeTable, type);
        // Id and type together have to match the table the action was read from: id 4 with the
        // script type does not find transfer 4.
        const auto found = actionTable.find(ActionKey(id, type));
        if (found == actionTable.end()) {
            status.Add(RowError(5046, id, __FILE__, __LINE__));
            continue;
        }
        // The profile now shares the action with the table, so the action outlives the table at
        // the end of the load.
        profile->second->AttachAction(found->second.GetPtr(), rows.Flag(C::ActionEnable));
    }
}

// The instance couples and instances each profile runs on.
void LoadProfileInstances(Cfg& cfg) {
    using C = CompInstProfColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const auto found = cfg.profiles.find(rows.Int(C::ProfileId));
        // Only a ProfileAction has instance lists, so groups are skipped before the cast that
        // relies on it.
        if (found == cfg.profiles.end() || found->second->IsGroup()) {
            continue;
        }
        ProfileAction* profile = static_cast<ProfileAction*>(found->second.GetPtr());
        // The two ids are independent: a row may give a couple, an instance, both or neither, and
        // 0 means not given.
        if (const int32_t coupleId = rows.Int(C::CompInstCoupleId); coupleId != 0) {
            profile->instanceCouples.push_back(cfg.GetCompInstCouple(coupleId));
        }
        if (const int32_t instanceId = rows.Int(C::CompInstanceId); instanceId != 0) {
            profile->instances.push_back(cfg.GetCompInstance(instanceId));
        }
    }
}

}  // namespace

// ---- Profiles and groups ---------------------------------------------------------------------------

Profile::~Profile() = default;

// The default refuses. ProfileGroup overrides it, so attaching a member to a plain profile ends in
// fatal 5032.
void Profile::AddMember(Profile*) {
    throw ORVServerStatus(ORV::Fatal, 5032, __FILE__, __LINE__, name);
}

// The counterpart for actions: ProfileAction overrides it, and a profile without its own version
// refuses with 5033.
void Profile::AddAction(Action*) {
    throw ORVServerStatus(ORV::Fatal, 5033, __FILE__, __LINE__, name);
}

// Makes member a part of this group and notes the group among the member's parents. The checks
// come before the first change, so a refused call leaves both sides as they were.
void Profile::AttachMember(Profile* member) {
    if (member == this) {
        ORVStatus refused = ORVServerStatus(ORV::Fatal, 5034, __FILE__, __LINE__);
        refused.SetContext(ORVServerText(5019), ORVData(name));
        throw refused;
    }
    // Catches a ring of two: if A is already in B, then B is among the parents of A, and adding B
    // to A is refused. Only direct parents are looked at, so longer rings get through, and Print
    // and ~Cfg have to cope with them.
    if (std::find(parents.begin(), parents.end(), member) != parents.end()) {
        ORVStatus refused = ORVServerStatus(ORV::Fatal, 5036, __FILE__, __LINE__);
        refused.SetContext(ORVServerText(5019), ORVData(member->name));
        refused.SetContext(ORVServerText(5020), ORVData(name));
        throw refused;
    }
    // AddMember has to come first: it throws for a profile that takes no members, and the member
    // must not then have a parent it is not part of.
    AddMember(member);
    member->parents.push_back(this);
}

void Profile::AttachAction(Action* action, bool enabled) {
    // This call also guards the cast below: for a profile that takes no actions it throws before
    // this is treated as a ProfileAction.
    AddAction(action);
    ProfileAction* self = static_cast<ProfileAction*>(this);
    // The action is already in the list, so the last index is size minus one: the first action
    // gets 0, the third 2. This is the order the rows were read in.
    action->position = static_cast<int32_t>(self->actions.size()) - 1;
    action->enabled = enabled;
    action->profile = self;
}

ProfileAction::ProfileAction(int32_t id, const KXString& name, bool optimizeProcess, int32_t logLevelType,
                             bool errTemplate)
    : Profile(id, name),
      flags((optimizeProcess ? OptimizeProcess : 0u) | (errTemplate ? ErrTemplate : 0u)),
      logLevelType(logLevelType) {}

void ProfileAction::AddAction(Action* action) {
    actions.emplace_back(action);
}

ProfileGroup::ProfileGroup(int32_t groupId, const KXString& name, int32_t execFlowType)
    : Profile(-groupId, name), execFlowType(execFlowType) {}

void ProfileGroup::AddMember(Profile* member) {
    members.emplace_back(member);
}

// ---- Actions -----------------------------------------------------------------------------------------

Action::~Action() = default;

// The defaults say "nothing to show" with an empty name, or null for the instances. An action kind
// that works between instances has to override them.
KXString Action::GetDisplayName(const CompInstCouple&) const {
    return KXString();
}
KXString Action::GetDisplayName(const CompInstance&) const {
    return KXString();
}
KXString Action::GetDisplayName() const {
    return KXString();
}
CompInstance* Action::SourceInstance(const CompInstCouple&) const {
    return nullptr;
}
CompInstance* Action::DestinationInstance(const CompInstCouple&) const {
    return nullptr;
}

KXString DataTfrAction::GetName() const {
    return classCouple->name;
}

KXString DataTfrAction::GetTypeText() const {
    return ORVServerText(5158);
}

KXString DataTfrAction::GetDisplayName(const CompInstCouple& couple) const {
    // Names the two instances of this couple, in the direction of the transfer.
    return TransferDisplayName(*this, NameOf(SourceInstance(couple)), NameOf(DestinationInstance(couple)));
}

KXString DataTfrAction::GetDisplayName() const {
    // Without a couple there are no instances to name, so the component types stand in; the
    // printed listing uses this form.
    return TransferDisplayName(*this, classCouple->sourceType->name, classCouple->destinationType->name);
}

CompInstance* DataTfrAction::SourceInstance(const CompInstCouple& couple) const {
    // With direction set the data flows from instance1 to instance2, otherwise the other way.
    // DestinationInstance must stay the exact mirror, or source and destination could be the same
    // instance.
    return classCouple->direction ? couple.instance1 : couple.instance2;
}

CompInstance* DataTfrAction::DestinationInstance(const CompInstCouple& couple) const {
    return classCouple->direction ? couple.instance2 : couple.instance1;
}

void DataTfrAction::Print(std::wostream& stream, const KXString& indent, bool) const {
    stream << indent << GetDisplayName() << L", " << TypeDescriptionText(TransferTypeTable, transferType)
           << L", " << TypeDescriptionText(MatchTypeTable, matchType) << L", "
           << TypeDescriptionText(DeleteTypeTable, deleteType);
}

KXString NamedAction::DisplayName(const CompInstance* source, const CompInstance* destination) const {
    // For the name "Sync" the text is "Sync: Sync", with a source X "Sync: Sync: X", and with a
    // destination Y as well "Sync: Sync: X (Y)".
    KXString text = GetName() + u": " + GetName();
    if (source) {
        text += u": " + source->name;
    }
    if (destination) {
        text += u" (" + destination->name + u")";
    }
    return text;
}

KXString NamedAction::GetDisplayName(const CompInstCouple& couple) const {
    return DisplayName(SourceInstance(couple), DestinationInstance(couple));
}

KXString NamedAction::GetDisplayName(const CompInstance& instance) const {
    // An action run on a single instance has it as its source and shows no destination.
    return DisplayName(&instance, nullptr);
}

KXString NamedAction::GetDisplayName() const {
    return DisplayName(nullptr, nullptr);
}

CompInstance* NamedAction::SourceInstance(const CompInstCouple& couple) const {
    // The source is the instance whose type is SourceType(). If both have that type instance1 is
    // taken; if instance1 does not have it, instance2 is the answer without a further test.
    return couple.instance1->compType == SourceType() ? couple.instance1 : couple.instance2;
}

CompInstance* NamedAction::DestinationInstance(const CompInstCouple& couple) const {
    // Takes whichever instance the source is not, so the two differ as long as the couple holds
    // two different instances.
    return SourceInstance(couple) == couple.instance1 ? couple.instance2 : couple.instance1;
}

KXString ScriptAction::GetName() const {
    return script->name;
}

KXString ScriptAction::GetTypeText() const {
    return ORVServerText(5114);
}

void ScriptAction::Print(std::wostream& stream, const KXString& indent, bool) const {
    stream << indent << TypeDescriptionText(ActionTypeTable, ScriptActionType) << L": " << script->name;
}

KXString ServiceAction::GetTypeText() const {
    return ORVServerText(5157);
}

void ServiceAction::Print(std::wostream& stream, const KXString& indent, bool) const {
    stream << indent << TypeDescriptionText(ActionTypeTable, ServiceActionType) << L": " << name;
}

// ---- Prints of profiles and groups -----------------------------------------------------------------

void ProfileAction::Print(std::wostream& stream, const KXString& indent, bool detailed) const {
    stream << indent << name;
    // The settings are shown for a profile listed on its own; inside a group only name, actions
    // and instances appear.
    if (detailed) {
        if (flags & OptimizeProcess) {
            stream << L", " << ORVServerText(5042);
        }
        if (flags & ErrTemplate) {
            stream << L", " << ORVServerText(5044);
        }
        stream << L", " << TypeDescriptionText(LogLevelTypeTable, logLevelType);
    }
    // Headings, actions and instances all stand at this one level, two blanks deeper than the
    // name.
    const KXString inner = indent + u"  ";
    stream << L'\n' << inner << ORVServerText(5040) << L':';
    for (const KXSmartPtr<Action>& action : actions) {
        stream << L'\n';
        action->Print(stream, inner, true);
    }
    // The empty line is written only after a list with entries; an empty list leaves just its
    // heading.
    if (!actions.empty()) {
        stream << L'\n';
    }
    stream << L'\n' << inner << ORVServerText(5041) << L':';
    for (const KXSmartPtr<CompInstCouple>& couple : instanceCouples) {
        stream << L'\n' << inner << couple->instance1->name << L" <--> " << couple->instance2->name;
    }
    for (const KXSmartPtr<CompInstance>& instance : instances) {
        stream << L'\n' << inner << instance->name;
    }
    if (!instanceCouples.empty() || !instances.empty()) {
        stream << L'\n';
    }
}

void ProfileGroup::Print(std::wostream& stream, const KXString& indent, bool detailed) const {
    // Each outer call starts with an empty path; the overload below fills it on the way down.
    std::vector<const ProfileGroup*> path;
    Print(stream, indent, detailed, path);
}

void ProfileGroup::Print(std::wostream& stream, const KXString& indent, bool detailed,
                         std::vector<const ProfileGroup*>& path) const {
    stream << indent << name;
    if (detailed) {
        stream << L", " << TypeDescriptionText(ExecFlowTypeTable, execFlowType);
    }
    // Groups in a ring (A in B in C in A) pass the loader: a group met again on the way down is
    // named only, once.
    path.push_back(this);
    for (const KXSmartPtr<Profile>& member : members) {
        stream << L'\n';
        // Null for a plain profile. The group pointer is needed to call the overload with the
        // path, since the Print of Profile would start a new one and lose track of a ring.
        const auto* group = member->IsGroup() ? static_cast<const ProfileGroup*>(member.GetPtr()) : nullptr;
        if (!group) {
            member->Print(stream, indent + u"  ", false);
        } else if (std::find(path.begin(), path.end(), group) != path.end()) {
            // For A in B, B in C and C in A, printing C gives C, B, A and then the bare name C,
            // where the descent stops.
            stream << indent + u"  " << group->name;
        } else {
            group->Print(stream, indent + u"  ", false, path);
        }
    }
    // Removed on the way up, so the path holds only the groups above the current one. A group that
    // is a member in two separate branches is thus printed in full in both.
    path.pop_back();
    if (!members.empty()) {
        stream << L'\n';
    }
}

// ---- The load -------------------------------------------------------------------------------------

ORVStatus Cfg::LoadProfiles() {
    // Holds the actions only during the load. Those that no profile takes are released with this
    // table when the function returns.
    ActionsRead actionTable;
    ORVStatus status;
    try {
        // The order is needed: members look up profiles and groups, service parameters look up
        // services, and the actions of profiles look up the three action tables read before them.
        LoadProfileRows(*this);
        LoadProfileGroups(*this);
        LoadGroupMembers(*this, status);
        LoadDataTransfers(*this, actionTable, status);
        LoadScriptActions(*this, actionTable, status);
        LoadServices(*this, actionTable, status);
        LoadServiceParams(*this, actionTable, status);
        LoadProfileActions(*this, actionTable, status);
        LoadProfileInstances(*this);
    } catch (const ORVStatus& thrown) {
        // Added, not assigned, so the row errors gathered up to the throw are reported along with
        // it.
        status.Add(thrown);
    }
    return status;
}

}  // namespace ServerCfg
