// Ids of the rows the server adds to the repository (ORV_JOB, ORV_JOBACTION, ORV_TRANSACTION,
// ORV_SCRIPT), drawn from ORV_SEQUENCE: one row per upper-case table name whose CURVAL is the last id
// handed out. The server reserves a block per repository transaction and hands the ids out from
// memory; the manager and other server processes draw from the same rows.
//
//   ServerCfg::Cfg::ReserveId scripts(connection, 3);   // the script import: 3 ids at once
//   int32_t first = scripts.Next(), second = scripts.Next(), third = scripts.Next();
//
//   int32_t before = ReserveIdChunk(receiver, u"ORV_SCRIPT", 3);   // the same, by hand:
//                                                                  // before + 1 .. before + 3 are ours
//
// ReserveIdChunk (key, n), under RepositoryLock, in a repository transaction "ReserveIDChunk":
// - reads the key's row with a row lock (on SQLite the transaction holds the database's write lock
//   from its begin; on PostgreSQL the read is SELECT ... FOR UPDATE), so a second process waits for
//   the first one's commit and then reads the raised CURVAL: blocks of processes never overlap;
// - a key without a row makes the row with CURVAL 0; CURVAL becomes CURVAL + n; answers the CURVAL
//   the row held before;
// - a repository without ORV_SEQUENCE (5232), or a save or commit that fails, is FatalLogFailure
//   (ORVLogObject.h): the process ends with exit code 4, never with ids that another process may hand
//   out too. Warnings are printed on OutStream and the ids are used.
//
// NextJobId, NextJobActionId and NextTransactionId hand out the next id of the process's reserve of
// that table (blocks of 1, 5 and 100), reserving a new block when the last one is used up. Each reserve
// has a lock of its own, taken before RepositoryLock.
//
// ReserveTransactionIds (n) readies the next n transaction ids for a group of rows: the blocks of 100
// the reserve lacks for them are reserved together, in one "ReserveIDChunk" (CURVAL rises by their
// sum), nothing when it holds n already. The ids are those the blocks one at a time would give, in
// the same order, unless another process reserves in between: then the rest of the reserve comes
// first, and the new blocks start after the other's.
#pragma once

#include <cstdint>

#include "KXLock.h"
#include "ORVServer/ORVOrderedLock.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ServerConfig/ORVLogObject.h"
#include "ServerConfig/ServerCfg.h"

// The process-wide lock around the repository connection "ORVConfig": its session serves one thread
// at a time, so every read, save, transaction and service call through it holds this lock. Lock
// order: an id reserve's lock, then run-log row locks, then this one; nobody waits for a row lock, a
// stream's output or ServerLock while holding it.
ORV_SERVER_API ORVOrderedLock& RepositoryLock();

ORV_SERVER_API int32_t ReserveIdChunk(const ORVLogObject& receiver, const KXString& key, int32_t count);

ORV_SERVER_API int32_t NextJobId(const ORVLogObject& receiver);
ORV_SERVER_API int32_t NextJobActionId(const ORVLogObject& receiver);
ORV_SERVER_API int32_t NextTransactionId(const ORVLogObject& receiver);
ORV_SERVER_API void ReserveTransactionIds(const ORVLogObject& receiver, int32_t count);

// Drops the ids left in the process's reserves (they are never used): the next id of each table
// reserves a new block. For a change of repository, whose sequence the old blocks do not belong to.
ORV_SERVER_API void ForgetReservedIds();

// The ids of scripts that an import adds: `count` ids of "ORV_SCRIPT" reserved at construction (none
// for a count of 0), handed out in order by Next.
class ORV_SERVER_API ServerCfg::Cfg::ReserveId : public ORVLogObject {
public:
    ReserveId(ORVConnection* connection, int32_t count);

    ORVConnection* GetConnection() const override { return connection_; }
    ORVServerMain* GetMain() const override { return nullptr; }

    // The next reserved id; past the block it would be another's: the caller asks for no more than
    // `count`.
    int32_t Next() { return ++lastId_; }
    int32_t LastId() const noexcept { return lastId_; }

private:
    ORVConnection* connection_;
    int32_t lastId_ = 0;
};
