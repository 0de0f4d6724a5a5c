// Net-change values: the delta properties of a data transfer, kept in ORV_CLASSCOMPINST as one row per
// name and value for each pair of class couple and component-instance couple.
//
//   ORVPropertyCollection values;
//   ORVStatus read = LoadDeltaProperties(repository, classCouple, instanceCouple, values);
//   ...                                                  // the transfer moves them on
//   ORVStatus saved = SaveDeltaProperties(repository, classCouple, instanceCouple, values);
//
// - Both hold RepositoryLock and select the pair's rows by "CLASSCOUPLEID=<id> AND
//   COMPINSTCOUPLEID=<id>"; a pair's rows never touch another pair's.
// - Load replaces the collection by the rows (Name and Value as stored, attributes 3): OK for no
//   rows, else the first read error with the properties read before it.
// - Save, in a repository transaction "SaveDeltaProperties": deletes the pair's rows, then inserts
//   one per property in order; it commits only when every step was OK, else everything of it is
//   rolled back. The result is every step's status.
// - A missing connection or couple is error 5084, a repository without ORV_CLASSCOMPINST error 5025;
//   nothing is read or written.
#pragma once

#include "ORVServerExport.h"
#include "ServerConfig/ServerCfgRecords.h"
#include "data/ORVCollection.h"
#include "model/ORVConnection.h"
#include "status/ORVStatus.h"

ORV_SERVER_API ORVStatus LoadDeltaProperties(ORVConnection* connection, const ServerCfg::ClassCouple* classCouple,
                                             const ServerCfg::CompInstCouple* instanceCouple,
                                             ORVPropertyCollection& collection);
ORV_SERVER_API ORVStatus SaveDeltaProperties(ORVConnection* connection, const ServerCfg::ClassCouple* classCouple,
                                             const ServerCfg::CompInstCouple* instanceCouple,
                                             const ORVPropertyCollection& collection);
