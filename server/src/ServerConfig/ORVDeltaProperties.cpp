/*
 * Reads and replaces the name and value rows kept for one class couple and component instance
 * couple. Both operations hold the repository lock for the whole call and check their arguments
 * and the class before they touch a row. Saving is a full replacement in one transaction: the
 * stored rows are deleted, the collection is inserted, and a name that the collection lacks is
 * gone after the commit.
 */
#include "ServerConfig/ORVDeltaProperties.h"

#include <mutex>
#include <vector>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "model/ORVClass.h"
#include "model/ORVIterator.h"
#include "model/ORVTransaction.h"

namespace {

// The class of the pair's rows, or the error that stops the call.
ORVStatus PairClass(ORVConnection* connection, const ServerCfg::ClassCouple* classCouple,
                    const ServerCfg::CompInstCouple* instanceCouple, ORVClass*& cls) {
    // A missing argument gives 5084, a class that is not found 5025. The callers use cls only
    // after an OK status, since it can be null otherwise.
    if (!connection || !classCouple || !instanceCouple) {
        return ORVServerStatus(ORV::Error, 5084, __FILE__, __LINE__);
    }
    cls = connection->GetClassP(u"ORV_CLASSCOMPINST");
    return cls ? ORVStatus() : ORVServerStatus(ORV::Error, 5025, __FILE__, __LINE__);
}

KXString PairCondition(const ServerCfg::ClassCouple& classCouple, const ServerCfg::CompInstCouple& instanceCouple) {
    KXString condition;
    // Ids 7 and 12 give "CLASSCOUPLEID=7 AND COMPINSTCOUPLEID=12".
    condition.Format(u"CLASSCOUPLEID=%d AND COMPINSTCOUPLEID=%d", classCouple.id, instanceCouple.id);
    return condition;
}

// Each object of the iteration in turn; the first status other than OK, the end 3051 left out.
template <class Each>
ORVStatus ForEachObject(ORVClass& cls, const KXString& condition, Each&& each) {
    ORVIterator rows = cls.GetIterator(condition, KXString(), 0);
    for (;;) {
        // The step comes before the object is used, so a condition without rows never calls each
        // and returns OK.
        ORVStatus step = rows.GetNext();
        if (!step.IsOk()) {
            step.DeleteNumber(ORVStatusNumber::EndOfIteration);
            return step;
        }
        each(rows.GetObject());
    }
}

}  // namespace

ORVStatus LoadDeltaProperties(ORVConnection* connection, const ServerCfg::ClassCouple* classCouple,
                              const ServerCfg::CompInstCouple* instanceCouple, ORVPropertyCollection& collection) {
    const ORVOrderedGuard repository(RepositoryLock());
    ORVClass* cls = nullptr;
    if (ORVStatus refused = PairClass(connection, classCouple, instanceCouple, cls); !refused.IsOk()) {
        return refused;
    }
    // Cleared only after the checks: a refused call leaves the collection as it was, while a read
    // that fails halfway leaves the rows read so far.
    collection.clear();
    return ForEachObject(*cls, PairCondition(*classCouple, *instanceCouple), [&](const ORVObject& row) {
        collection.push_back(ORVProperty(row.GetData(u"Name").AsString(), row.GetData(u"Value"),
                                         ORVProperty::Read | ORVProperty::Write));
    });
}

ORVStatus SaveDeltaProperties(ORVConnection* connection, const ServerCfg::ClassCouple* classCouple,
                              const ServerCfg::CompInstCouple* instanceCouple, const ORVPropertyCollection& collection) {
    const ORVOrderedGuard repository(RepositoryLock());
    ORVClass* cls = nullptr;
    if (ORVStatus refused = PairClass(connection, classCouple, instanceCouple, cls); !refused.IsOk()) {
        return refused;
    }
    ORVStatus running;
    // Not committed, it rolls back as it ends: the deletes go with the inserts.
    ORVTransaction save(u"SaveDeltaProperties", connection, ORV::Rollback, &running);
    if (!save.IsActive()) {
        running.Add(ORVAdapter::gGetError(true));
        return running;
    }
    // Read to the end before the first delete: the rows are not deleted under an open read.
    std::vector<ORVObject> stored;
    running.Add(ForEachObject(*cls, PairCondition(*classCouple, *instanceCouple),
                              [&](const ORVObject& row) { stored.push_back(row); }));
    for (ORVObject& row : stored) {
        // Tested before each delete, so a failed read or an earlier failed delete leaves the
        // remaining rows alone.
        if (!running.IsOk()) {
            break;
        }
        running.Add(row.Delete());
    }
    // The inserts do not stop at a failure. Their statuses gather in running, and the test before
    // the commit decides for all of them.
    for (const ORVProperty& property : collection) {
        ORVObject row = cls->NewObject();
        running.Add(row.SetData(u"CLASSCOUPLEID", ORVData(classCouple->id)));
        running.Add(row.SetData(u"COMPINSTCOUPLEID", ORVData(instanceCouple->id)));
        running.Add(row.SetData(u"NAME", ORVData(property.Name())));
        running.Add(row.SetData(u"VALUE", property.Value()));
        running.Add(row.Save());
    }
    // A warning is enough to withhold the commit, and then the old rows stay.
    if (running.IsOk()) {
        running.Add(save.Commit());
    }
    return running;
}
