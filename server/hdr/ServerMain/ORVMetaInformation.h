// The meta information of one component instance: its connection opened through its adapter, the
// classes and services it offers described in an ORVMetaInfo (ORVServerMetaInfo.h), the connection
// closed again. The main object's GetMetaInformation and GetMetaInformationByName answer with it.
//
//   KXSmartPtr<ServerCfg::Cfg> configuration = ...;   // taken under the lock that guards its holder
//   ORVMetaInfo info;
//   ORVStatus status = BuildMetaInformation(configuration, instanceId, info, handleException);
//
// - The configuration is held for the whole call: a reload by another client frees nothing read
//   here. Null, or not loaded: fatal 5088. An unknown instance id: error 5096; an unknown name
//   (looked up as "<type>.<instance>", without regard to case): error 5096.
// - The connection opens without user exits. When it does not open, the answer is fatal 3018 of the
//   library's catalogue followed by the adapter's pending errors (taken out); what the open itself
//   said is dropped.
// - Classes: the connection's list (scope 3) in name order (code units), without internal classes
//   and views (types 8 and 16). The class array is there, possibly empty, whenever the connection
//   listed a class. Write keys: the nodes of the class's target tree (depth 5) before its first
//   attributes group. Services in the connection's order. Lists and descriptions that fail are
//   left empty and not reported.
// - A lost connection (ORVCommFailureException) answers its status; the connection it names is
//   closed and the recorded failure cleared. Any other exception goes to `onException` (the main's
//   handler, which also aborts its slaves), else to ORVExceptionHandler; what was filled in before
//   stays in `result`.
// - Two calls for one instance share its connection object (the configuration's record).
#pragma once

#include <cstdint>
#include <functional>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ORVServerMetaInfo.h"
#include "ServerConfig/ServerCfg.h"
#include "status/ORVExceptions.h"
#include "status/ORVStatus.h"

// Called inside the catch clause with the kind and the exception (ORVExceptionHandler's arguments).
using ORVMetaExceptionHandler = std::function<void(const char* file, uint32_t line, ORV::ExceptionType kind,
                                                   const void* exception, ORVStatus& status)>;

ORV_SERVER_API ORVStatus BuildMetaInformation(KXSmartPtr<ServerCfg::Cfg> configuration, int32_t instanceId,
                                              ORVMetaInfo& result,
                                              const ORVMetaExceptionHandler& onException = {});
ORV_SERVER_API ORVStatus BuildMetaInformationByName(KXSmartPtr<ServerCfg::Cfg> configuration,
                                                    const KXString& instanceName, ORVMetaInfo& result,
                                                    const ORVMetaExceptionHandler& onException = {});
