// What a plug-in built on this code fixes for its connections and classes, handed over to each
// connection it makes (OleDBConnection). The database adapter's are OleDBDatabaseRules(); another
// plug-in (the ERP adapter) hands over its own, and may make classes of its own kind.
//
//   OleDBConnection* c = new OleDBConnection(OleDBDatabaseRules(), adapter, name, given, table);
//
// - The rules outlive every connection made with them: each plug-in keeps its own for the process.
#pragma once

#include "KXSmartPtr.h"
#include "OleDBConnectString.h"
#include "OleDBSchema.h"
#include "data/ORVCollection.h"
#include "status/ORVStatus.h"

namespace orvoledb {

class OleDBClass;
class OleDBConnection;

struct OleDBRules {
    // The plug-in's catalogue of messages 6001 and 6002 (OleDBCatalogue.h).
    const char16_t* catalogue;
    // The source that failures the plug-in words itself carry ("ORVA10-OleDB").
    const char16_t* source;
    // Switches the Read and Write bits of the connect properties per provider: the check of the given
    // properties evaluates its copy with it after setting a Dynamic one.
    ORVStatus (*evaluate)(ORVPropertyCollection& properties);
    // The collection of the text form "/Provider:Other /ConnectionString:...".
    KXSmartPtr<ORVPropertyCollection> (*fromText)(const KXString& text);
    // How the provider's connection string is written (OleDBConnectString.h).
    OleDBPlanStyle plan;
    // The classes of the catalogue's tables; null: each table and view is the class of its name.
    const OleDBNaming* naming;
    // Unique indexes as keys and foreign keys from the catalogue; a class is locked once built.
    bool catalogueKeys;
    // Names quoted in the database's way (OleDBSqlText.h); else written as the catalogue spells them.
    bool quoteNames;
    // A NULL of a String column of an Oracle connection reads as the empty text; else as Null.
    bool emptyOracleNullTexts;
    // The class of a discovered table.
    OleDBClass* (*newClass)(OleDBConnection& connection, const OleDBTable& table);
};

const OleDBRules& OleDBDatabaseRules();

}  // namespace orvoledb
