// ORVObjectsStatus: one result per pair of objects handled together (source and target of a transfer,
// the objects of a write transaction), keyed by the pair.
//
//   ORVObjectsStatus results;
//   results.AddStatus(source, target, status, ORV::Update);
//   for (const auto& [pair, record] : results.Get()) log(record.targetName, record.status);
//
// - An empty name is replaced by the object's unique key text ("-" between the key values).
// - A pair recorded again nests the new status under the record's status; its action replaces the
//   record's unless it is Insert; the names stay.
// - The pair compares the two bodies' addresses: records without source, or without either object,
//   share one key each.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "KXString.h"
#include "ORVLibExport.h"
#include "model/ORVObject.h"
#include "status/ORVStatus.h"

namespace ORV {
enum ActionType : int32_t { Insert = 0, Update = 1, Delete = 2, NoAction = 3 };
}  // namespace ORV

class ORV_LIB_API ORVObjectsStatus {
public:
    struct ObjectStatus {
        ORVObject source;
        KXString sourceName;
        ORVObject target;
        KXString targetName;
        ORVStatus status;
        ORV::ActionType action;
    };
    using Key = std::pair<const ORVInternalObject*, const ORVInternalObject*>;
    using Map = std::map<Key, ObjectStatus>;

    void AddStatus(const ORVObject& source, const KXString& sourceName, const ORVObject& target,
                   const KXString& targetName, const ORVStatus& status, ORV::ActionType action);
    void AddStatus(const ORVObject& source, const ORVObject& target, const ORVStatus& status, ORV::ActionType action) {
        AddStatus(source, KXString(), target, KXString(), status, action);
    }
    void AddStatusTarget(const ORVObject& target, const ORVStatus& status, ORV::ActionType action) {
        AddStatus(ORVObject(), KXString(), target, KXString(), status, action);
    }
    const Map& Get() const noexcept { return records_; }
    // For the writers that add to every record (a failed commit).
    Map& Get() noexcept { return records_; }
    void Clear() { records_.clear(); }

private:
    Map records_;
};
