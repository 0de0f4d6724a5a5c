#include "engine/ORVObjectsStatus.h"

void ORVObjectsStatus::AddStatus(const ORVObject& source, const KXString& sourceName, const ORVObject& target,
                                 const KXString& targetName, const ORVStatus& status, ORV::ActionType action) {
    const Key key(source.GetInternalObjectP(), target.GetInternalObjectP());
    const auto found = records_.lower_bound(key);
    if (found != records_.end() && found->first == key) {
        ObjectStatus& record = found->second;
        record.status.Add(status);
        if (action != ORV::Insert) {
            record.action = action;
        }
        return;
    }
    auto nameOf = [](const ORVObject& object, const KXString& name) {
        return !name.IsNull() ? name : object.IsValid() ? object.GetUniqueKey(u"-") : KXString();
    };
    records_.emplace_hint(found, key, ObjectStatus{source, nameOf(source, sourceName), target, nameOf(target, targetName), status, action});
}
