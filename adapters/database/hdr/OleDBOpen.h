// Opening a database for a connection of the adapter: the given connect properties are checked on a
// working copy of the adapter's table, the provider's connection is planned and opened through the
// data-access layer, and its schema is discovered.
//
//   OleDBOpened opened = OleDBOpen(*adapterProperties, *given);
//   for (const ORVStatus& e : opened.errors) ORVAdapter::gAddError(e);
//   if (opened.open) { ...opened.connection, opened.schema... }
//
// - Each given property whose name the adapter's table holds writable is set on the copy, in the
//   given order, until one fails; after a Dynamic one (Provider) the copy is evaluated again. A failed
//   set ends the open before the database is reached; a failed evaluation does not, and is reported
//   only when the open fails.
// - The rules (OleDBRules.h) are the plug-in's: its evaluation, catalogue, plan style and discovery;
//   without them the database adapter's.
// - The provider named by the given "Provider" decides the plan (OleDBConnectString.h): an unknown one
//   gives the free-text error of 6002, a data-access layer older than "2.1" that of 6001 (not for
//   Other). Failures of the layer are translated (OleDBError.h).
// - An unreachable server or a refused login ends within the layer's login time-out.
// - Never throws. Passwords are wiped from the plan once the layer has them.
#pragma once

#include <vector>

#include "Ado.h"
#include "OleDBConnectString.h"
#include "OleDBSchema.h"
#include "data/ORVCollection.h"
#include "status/ORVStatus.h"

namespace orvoledb {

struct OleDBOpened {
    // In the order they arose; each goes to the accumulated error.
    std::vector<ORVStatus> errors;
    bool open = false;
    orvado::Connection connection;
    OleDBProviderKind kind = OleDBProviderKind::None;
    std::u16string schemaOwner;
    bool bracketTableNames = false;
    OleDBSchema schema;
};

struct OleDBRules;

OleDBOpened OleDBOpen(const ORVPropertyCollection& adapterProperties, const ORVPropertyCollection& given) noexcept;
OleDBOpened OleDBOpen(const OleDBRules& rules, const ORVPropertyCollection& adapterProperties,
                      const ORVPropertyCollection& given) noexcept;

}  // namespace orvoledb
