// Profiles, profile groups and actions: what a user runs.
//
//   ServerCfg::Profile* daily = cfg.GetProfileP(5);             // profile 5; group 5 is key -5
//   for (const KXSmartPtr<ServerCfg::Action>& action :
//   static_cast<ServerCfg::ProfileAction*>(daily)->actions)
//       OutStream << action->GetDisplayName() << std::endl;
//
// - A profile's key in the configuration is its PROFILEID, a group's the negated PROFGROUPID.
// - AttachMember refuses a group as its own member (fatal 5034, context 5019 = its name) and a
//   member that already contains the group directly (fatal 5036, contexts 5019 = the member, 5020 =
//   the group); a profile takes no members (5032) and a group no actions (5033). Deeper cycles pass:
//   the runs guard against them.
// - An action is one record however many profiles name it; it keeps the position, flag and profile
//   of the last that attached it.
// - Display names (the context of run errors): a data transfer "<name> - <name> (<source>::<class>
//   --> <destination>::<class>)" with the instances of a couple, or the class couple's component
//   types without one; a script or service action "<name>: <name>[: <source>][ (<destination>)]".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ServerConfig/ServerCfgRecords.h"
#include "data/ORVCollection.h"

namespace ServerCfg {

class Action;

class ORV_SERVER_API Profile : public Counted<Profile> {
public:
    Profile(int32_t id, const KXString& name) : id(id), name(name) {}
    virtual ~Profile();

    virtual bool IsGroup() const = 0;
    virtual void Print(std::wostream& stream, const KXString& indent, bool detailed) const = 0;
    // Throws fatal 5032 with the name.
    virtual void AddMember(Profile* member);
    // Throws fatal 5033 with the name.
    virtual void AddAction(Action* action);

    void AttachMember(Profile* member);
    void AttachAction(Action* action, bool enabled);

    int32_t id;
    KXString name;
    // The groups that hold this one directly.
    std::vector<Profile*> parents;
};

// A runnable profile.
class ORV_SERVER_API ProfileAction : public Profile {
public:
    enum Flags : uint32_t { OptimizeProcess = 1, ErrTemplate = 2 };

    ProfileAction(int32_t id, const KXString& name, bool optimizeProcess, int32_t logLevelType,
                  bool errTemplate);

    bool IsGroup() const override { return false; }
    void Print(std::wostream& stream, const KXString& indent, bool detailed) const override;
    void AddAction(Action* action) override;

    uint32_t flags = 0;
    int32_t logLevelType = 0;                 // type table 4
    std::vector<KXSmartPtr<Action>> actions;  // RANK order
    std::vector<KXSmartPtr<CompInstCouple>> instanceCouples;
    std::vector<KXSmartPtr<CompInstance>> instances;
};

class ORV_SERVER_API ProfileGroup : public Profile {
public:
    ProfileGroup(int32_t groupId, const KXString& name, int32_t execFlowType);

    bool IsGroup() const override { return true; }
    // A member group that is already being printed further up (a ring of groups) is named only.
    void Print(std::wostream& stream, const KXString& indent, bool detailed) const override;
    void AddMember(Profile* member) override;

    int32_t execFlowType = 0;                  // type table 9: 1 one after another, 2 side by side
    std::vector<KXSmartPtr<Profile>> members;  // RANK order

private:
    void Print(std::wostream& stream, const KXString& indent, bool detailed,
               std::vector<const ProfileGroup*>& path) const;
};

class ORV_SERVER_API Action : public Counted<Action> {
public:
    enum Type : int32_t { ScriptActionType = 1, ServiceActionType = 2, DataTransferType = 3 };

    Action() = default;
    virtual ~Action();

    virtual KXString GetName() const = 0;
    // Message 5114, 5157 or 5158.
    virtual KXString GetTypeText() const = 0;
    virtual int32_t GetType() const = 0;
    virtual KXString GetDisplayName(const CompInstCouple& couple) const;
    virtual KXString GetDisplayName(const CompInstance& instance) const;
    virtual KXString GetDisplayName() const;
    // The couple's instance on the source side, and the other; none in the base.
    virtual CompInstance* SourceInstance(const CompInstCouple& couple) const;
    virtual CompInstance* DestinationInstance(const CompInstCouple& couple) const;
    virtual void Print(std::wostream& stream, const KXString& indent, bool detailed) const = 0;

    int32_t position = 0;  // in its profile's actions
    bool enabled = true;
    ProfileAction* profile = nullptr;
};

// An ORV_DataTransfer row.
class ORV_SERVER_API DataTfrAction : public Action {
public:
    DataTfrAction(ClassCouple* classCouple, int32_t transferType, int32_t deleteType, int32_t matchType)
        : classCouple(classCouple),
          transferType(transferType),
          deleteType(deleteType),
          matchType(matchType) {}

    KXString GetName() const override;
    KXString GetTypeText() const override;
    int32_t GetType() const override { return DataTransferType; }
    using Action::GetDisplayName;
    KXString GetDisplayName(const CompInstCouple& couple) const override;
    KXString GetDisplayName() const override;
    CompInstance* SourceInstance(const CompInstCouple& couple) const override;
    CompInstance* DestinationInstance(const CompInstCouple& couple) const override;
    void Print(std::wostream& stream, const KXString& indent, bool detailed) const override;

    ClassCouple* classCouple;
    int32_t transferType;  // type table 2
    int32_t deleteType;    // type table 1
    int32_t matchType;     // type table 3
};

// What script and service actions share: their names and sides.
class ORV_SERVER_API NamedAction : public Action {
public:
    KXString GetDisplayName(const CompInstCouple& couple) const override;
    KXString GetDisplayName(const CompInstance& instance) const override;
    KXString GetDisplayName() const override;
    CompInstance* SourceInstance(const CompInstCouple& couple) const override;
    CompInstance* DestinationInstance(const CompInstCouple& couple) const override;

protected:
    // The component type whose instance is the source side.
    virtual const CompType* SourceType() const = 0;
    KXString DisplayName(const CompInstance* source, const CompInstance* destination) const;
};

// An ORV_ScriptAction row.
class ORV_SERVER_API ScriptAction : public NamedAction {
public:
    ScriptAction(Script* script, CompType* dependentType1, CompType* dependentType2, int32_t runType)
        : script(script), dependentType1(dependentType1), dependentType2(dependentType2), runType(runType) {}

    KXString GetName() const override;
    KXString GetTypeText() const override;
    int32_t GetType() const override { return ScriptActionType; }
    void Print(std::wostream& stream, const KXString& indent, bool detailed) const override;

    Script* script;
    CompType* dependentType1;
    CompType* dependentType2;
    int32_t runType;  // type table 6

protected:
    const CompType* SourceType() const override { return dependentType1; }
};

// An ORV_Service row with its ORV_ServiceParam rows.
class ORV_SERVER_API ServiceAction : public NamedAction {
public:
    ServiceAction(const KXString& name, CompType* componentType, CompType* dependentType, int32_t runType)
        : name(name), componentType(componentType), dependentType(dependentType), runType(runType) {}

    KXString GetName() const override { return name; }
    KXString GetTypeText() const override;
    int32_t GetType() const override { return ServiceActionType; }
    void Print(std::wostream& stream, const KXString& indent, bool detailed) const override;

    KXString name;
    CompType* componentType;
    CompType* dependentType;
    int32_t runType;  // type table 6
    // String values, flags 3, no caption; the first row of a name wins.
    ORVPropertyCollection parameters;

protected:
    const CompType* SourceType() const override { return componentType; }
};

}  // namespace ServerCfg
