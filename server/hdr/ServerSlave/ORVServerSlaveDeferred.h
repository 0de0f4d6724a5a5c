// Deferred actions: rows of ORV_DEFERREDACTION naming objects of one class couple of one instance
// couple to transfer again. The slave reads and deletes them through the main's repository connection
// (its class object "ORV_DEFERREDACTION"); rows are only ever added through the main's callback.
//
//   DeferredActionSet before;
//   CheckDeferred(LoadDeferredActions(table, coupleId, classCoupleId, before));
//   ... the transfer pass ...
//   ReplayDeferredActions(slave, algorithm, source, destination, table, couple, before, mode, transfer);
//
// - A read finds the four columns it needs by name once per process; a table that lacks one fails the
//   read naming it (nothing is deleted then).
// - Nothing is deleted before a pass: a slave that dies leaves every row that was there.
//   After a good full pass the rows read before it are deleted by id; after a fatal or aborted full
//   or CRC pass only the rows the pass added are, so the table is as it was, ids included.
// - The replay: error rows of a full or CRC pass are not replayed, nor, after net change, the error
//   rows the pass itself recorded; a row replayed to the end without a logged failure is deleted.
#pragma once

#include <cstdint>
#include <map>

#include "ComBase.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "com/ORVComInterfaces.h"
#include "engine/ORVAlgorithm.h"
#include "status/ORVStatus.h"

class ORVClass;
class ORVServerSlave;

struct DeferredAction {
    int32_t status = 0;  // ORVUEActionStatusEnum
    KXString condition;
    KXString note;
};

// By DEFERREDACTIONID, ascending.
using DeferredActionSet = std::map<int32_t, DeferredAction>;

// The couple's rows. A failing call's HRESULT; a missing column throws its fatal status.
ORV_SERVER_API HRESULT LoadDeferredActions(IORVClass* table, int32_t instanceCoupleId, int32_t classCoupleId,
                                           DeferredActionSet& set);
ORV_SERVER_API HRESULT DeleteDeferredActionById(IORVClass* table, int32_t id);

// A failed repository call as the exception the transfer action reports.
ORV_SERVER_API void CheckDeferred(HRESULT hr);

// The couple whose rows a transfer reads.
struct DeferredActionCouple {
    int32_t instanceCoupleId = 0;
    int32_t classCoupleId = 0;
};

// After a fatal or aborted pass of mode full or CRC: the rows not in the before-set go.
ORV_SERVER_API void DropRowsAddedByThePass(IORVClass* table, const DeferredActionCouple& couple,
                                           const DeferredActionSet& before);

// After a good pass: the before-set's rows of a full pass go, then what is left to replay is
// replayed (the algorithm in replay mode); its result and the library's pending error join the
// pass's status. The before-set is cleared.
ORV_SERVER_API void ReplayDeferredActions(ORVServerSlave& slave, ORVAlgorithm& algorithm, ORVClass& source,
                                          ORVClass& destination, IORVClass* table, const DeferredActionCouple& couple,
                                          DeferredActionSet& before, ORVAlgorithm::DataTransferMode mode,
                                          ORVStatus& transfer);
