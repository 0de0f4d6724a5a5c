// The main's part that numbers the output ids of a run and keeps their names, which the clients read
// through get_ThreadName. It guards both with threadNamesLock (a leaf but for RepositoryLock, in the
// main's lock order).
//
//   ids.Reset(ORVServerText(5098));        // a new run: id 0 is the main's own
//   const int32_t id = ids.NewId();        // 1, 2, ... for the slaves of the run
//   ids.SetName(id, u"Orders@host");
#pragma once

#include <cstdint>
#include <map>

#include "KXString.h"
#include "ORVServer/ORVOrderedLock.h"
#include "ORVServerExport.h"

class ORV_SERVER_API ORVOutputIds {
public:
    int32_t NewId();
    void SetName(int32_t id, const KXString& name);
    // Empty for an id without a name.
    KXString Name(int32_t id);
    // Forgets every id and name; id 0 is made anew with `mainName`.
    void Reset(const KXString& mainName);

private:
    ORVOrderedLock lock_{ORVLockPlace::ThreadNames, "threadNamesLock"};
    int32_t nextId_ = 0;
    std::map<int32_t, KXString> names_;
};
