// The stored procedures of a connection's schema, kept by name for the services the connection offers
// (OleDBService.h): filled from the procedures rowset on first use, each one's parameters described
// from the procedure-parameters rowset once.
//
//   OleDBProcedureCache cache;
//   cache.Fill(connection, scope);                  // once; the names stay for the connection's life
//   OleDBProcedureCache::Entry* e = cache.Find(u"upd_user");
//   if (e && !e->loaded) status = cache.Load(connection, scope, *e);
//
// - Names compare without regard to case, in the model's name order (ORVNoCase); a name listed twice is
//   one entry. A listed name whose last but one character is ';' (a numbered version, "UPD_USER;1")
//   is kept without that suffix.
// - Restrictions: the schema owner goes in the schema slot for Oracle and for a PostgreSQL database
//   (the connection's default schema), else in the catalogue slot.
// - Fill: a DBMS that cannot list procedures (FeatureNotAvailable) ends the listing quietly with
//   what was read; any other failure throws the layer's error and leaves the cache empty, so that a
//   later listing tries again.
// - Load: the parameters by ordinal position (return values left out), each an input parameter with
//   an empty value; positions the rowset skips become placeholders (empty name, Undefined). A type
//   without a data-model counterpart answers 3062 (its context names the procedure, the parameter and
//   the DATA_TYPE) and leaves the entry unloaded and without parameters. Throws the layer's error.
#pragma once

#include <map>
#include <vector>

#include "Ado.h"
#include "KXString.h"
#include "OleDBSchema.h"
#include "data/ORVCollection.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

namespace orvoledb {

class OleDBProcedureCache {
public:
    struct Entry {
        KXString name;  // as the database lists it
        bool loaded = false;
        ORVParameterCollection parameters;  // index = ordinal position - 1
    };

    bool IsEmpty() const noexcept { return entries_.empty(); }
    void Fill(orvado::Connection& connection, const OleDBSchemaScope& scope);
    // The listing rule applied to a rowset with a PROCEDURE_NAME column.
    void AddListed(orvado::Recordset& rowset);
    std::vector<KXString> Names() const;
    // Null when the name is not cached.
    Entry* Find(const KXString& name);
    static ORVStatus Load(orvado::Connection& connection, const OleDBSchemaScope& scope, Entry& entry);
    // The description rule applied to a procedure-parameters rowset.
    static ORVStatus Describe(orvado::Recordset& rowset, Entry& entry);

private:
    std::map<KXString, Entry, ORVNoCase> entries_;
};

}  // namespace orvoledb
