/*
 * Answers lookups on a loaded configuration: records by id, by name, by connection and by pairs of
 * instances. The getters by id share Lookup, which throws where a record is missing, while the
 * Find functions report a miss with null or false. To get from two classes to their class couple,
 * the path runs from the connections of the classes to their instances, from these to the instance
 * couple, and from there to the couple of the component types. The maps own the records, so a raw
 * pointer handed out is good only while the Cfg holds its record.
 */
#include "ServerConfig/ServerCfg.h"

#include <type_traits>

#include "ORVServer/ORVServerMessage.h"
#include "SecretSeal.h"
#include "engine/ORVAdapter.h"

namespace ServerCfg {

namespace {

// The record of the id: none for id 0 unless it must exist; a missing one throws fatal 5025.
template <class Map>
auto* Lookup(const Map& map, int32_t id, const char16_t* kind, bool mustExist) {
    using Record = std::remove_reference_t<decltype(*map.begin()->second.GetPtr())>;
    // Id 0 stands for a reference left empty. With mustExist it goes on to the search like other
    // ids and ends in error 5025 unless the map holds a record 0.
    if (!mustExist && id == 0) {
        return static_cast<Record*>(nullptr);
    }
    const auto found = map.find(id);
    if (found == map.end()) {
        KXString text;
        // For a missing profile 7 the text ends in "Profile(7)".
        text.Format(u"%s %s(%d)", ORVServerText(5025), KXString(kind), id);
        throw ORVErrorCondition(ORV::Fatal, 5025, __FILE__, __LINE__, text);
    }
    return found->second.GetPtr();
}

}  // namespace

Cfg::Cfg() = default;
Cfg::~Cfg() {
    // Groups that hold each other through deeper members (which the load lets pass) would keep one
    // another alive.
    for (const auto& [key, profile] : profiles) {
        // IsGroup makes the cast valid. The map still holds a reference to each profile during the
        // loop, so clearing the members of one group destroys no profile that is yet to be
        // visited.
        if (profile->IsGroup()) {
            static_cast<ProfileGroup&>(*profile).members.clear();
        }
    }
}

// Getters without the final P take id 0 as no record and return null; those with it demand a
// record. Both kinds throw for another id that is missing.
KXSmartPtr<Script> Cfg::GetScript(int32_t id) const {
    return Lookup(scripts, id, u"GlobalScript", false);
}
Script* Cfg::GetScriptP(int32_t id) const {
    return Lookup(scripts, id, u"GlobalScript", true);
}
KXSmartPtr<CompType> Cfg::GetCompType(int32_t id) const {
    return Lookup(compTypes, id, u"CompType", false);
}
CompType* Cfg::GetCompTypeP(int32_t id) const {
    return Lookup(compTypes, id, u"CompType", true);
}
CompTypeCouple* Cfg::GetCompTypeCoupleP(int32_t id) const {
    return Lookup(compTypeCouples, id, u"CompTypeCpl", true);
}
KXSmartPtr<CompInstance> Cfg::GetCompInstance(int32_t id) const {
    return Lookup(compInstances, id, u"CompInst", false);
}
CompInstance* Cfg::GetCompInstanceP(int32_t id) const {
    return Lookup(compInstances, id, u"CompInst", true);
}
KXSmartPtr<CompInstCouple> Cfg::GetCompInstCouple(int32_t id) const {
    return Lookup(compInstCouples, id, u"CompInstCpl", false);
}
ClassCouple* Cfg::GetClassCoupleP(int32_t id) const {
    return Lookup(classCouples, id, u"ClassCpl", true);
}
// Groups share this map under negated ids: profile 3 has key 3, group 3 has key -3.
KXSmartPtr<Profile> Cfg::GetProfile(int32_t id) const {
    return Lookup(profiles, id, u"Profile", false);
}
Profile* Cfg::GetProfileP(int32_t id) const {
    return Lookup(profiles, id, u"Profile", true);
}

// Does not throw; on a miss the caller's profile keeps what it held.
bool Cfg::FindProfile(int32_t id, KXSmartPtr<Profile>& profile) const {
    const auto found = profiles.find(id);
    if (found == profiles.end()) {
        return false;
    }
    profile = found->second;
    return true;
}

Profile* Cfg::FindProfileByName(const KXString& name) const {
    std::vector<Profile*> found;
    // Goes through the whole map instead of stopping at the first hit, since a second hit makes
    // the name ambiguous.
    for (const auto& [key, profile] : profiles) {
        if (ORVNoCaseEqual(profile->name, name)) {
            found.push_back(profile.GetPtr());
        }
    }
    if (found.size() == 1) {
        return found.front();
    }
    if (found.empty()) {
        ORVAdapter::gAddError(ORVServerStatus(ORV::Fatal, 5089, __FILE__, __LINE__, name));
        return nullptr;
    }
    // A repository made before its triggers kept the names apart: which one the user meant is not
    // for the server to guess.
    KXString rows;
    for (size_t i = 0; i < found.size(); ++i) {
        const Profile& p = *found[i];
        // The id of a group is negated back for the message, so key -3 is shown as 3.
        rows += (i == 0 ? KXString() : KXString(u", ")) +
                (p.IsGroup() ? ORVServerText(5282, -p.id, p.name) : ORVServerText(5281, p.id, p.name));
    }
    ORVAdapter::gAddError(ORVServerStatus(ORV::Fatal, 5280, __FILE__, __LINE__, name, rows));
    return nullptr;
}

CompInstance* Cfg::FindCompInstanceByConnection(const ORVConnection& repositoryConnection) const {
    const auto found = compInstancesByName.find(repositoryConnection.GetName());
    return found == compInstancesByName.end() ? nullptr : found->second;
}

// The order of a and b does not matter, because the loader stores each couple under both orders.
CompInstCouple* Cfg::FindCompInstCouple(const CompInstance* a, const CompInstance* b) const {
    const auto found = compInstCouplesByInstances.find({a, b});
    return found == compInstCouplesByInstances.end() ? nullptr : found->second;
}

ClassCouple* Cfg::FindClassCouple(const ORVClass& source, const ORVClass& destination) const {
    const ORVConnection* sourceConnection = source.GetConnectionP();
    const ORVConnection* destinationConnection = destination.GetConnectionP();
    if (!sourceConnection || !destinationConnection) {
        return nullptr;
    }
    const CompInstance* sourceInstance = FindCompInstanceByConnection(*sourceConnection);
    const CompInstance* destinationInstance = FindCompInstanceByConnection(*destinationConnection);
    if (!sourceInstance || !destinationInstance) {
        return nullptr;
    }
    const CompInstCouple* couple = FindCompInstCouple(sourceInstance, destinationInstance);
    if (!couple) {
        return nullptr;
    }
    // The last argument tells which way the couple is used: with A as instance1 and B as
    // instance2, a source on B gives false.
    return couple->typeCouple->FindClassCouple(source.GetName(), destination.GetName(),
                                               sourceInstance == couple->instance1);
}

KXSmartPtr<ORVPropertyCollection> Cfg::GetProperties(const KXString& tableName, int32_t recordId) const {
    // A record without rows gets an empty collection, not null.
    KXSmartPtr<ORVPropertyCollection> collection = new ORVPropertyCollection;
    for (const KXSmartPtr<PropertyRow>& row : properties) {
        if (row->recordId == recordId && ORVNoCaseEqual(row->tableName, tableName)) {
            collection->SetValue(row->name, row->value);
        }
    }
    return collection;
}

}  // namespace ServerCfg

const ServerCfg::SysParam* FindSystemParameter(const ServerCfg::Cfg& config, const KXString& typeName) {
    for (const auto& [id, parameter] : config.sysParams) {
        // The name comes out of the type tables, so they have to be loaded before this search can
        // match.
        if (ServerCfg::TypeNameText(ServerCfg::SysParamTypeTable, parameter->paramNumber) == typeName) {
            return parameter.GetPtr();
        }
    }
    return nullptr;
}

bool SystemParameterFlag(const ORVData& value) {
    // A text other than these three counts as false, an empty one too.
    const KXString text = value.AsString();
    return ORVNoCaseEqual(text, u"true") || ORVNoCaseEqual(text, u"yes") || text == u"1";
}
