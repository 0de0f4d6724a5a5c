/*
 * Keeps the stored procedures of a database by name and learns their parameters on request. Fill
 * lists the names and makes entries that are not yet loaded; Load later fetches the parameter rows
 * of one entry, and Describe turns them into a list ordered by position. Both queries are
 * restricted to the owner in the scope.
 */
#include "OleDBProcedures.h"

namespace orvoledb {

namespace {

using orvado::Recordset;
using orvado::Restrictions;
using orvado::SchemaKind;

// PARAMETER_TYPE of a return value, which is no parameter a caller passes.
constexpr int64_t kReturnValue = 4;

// Slot 0 of these schema queries is the catalogue, slot 1 the schema and slot 2 the procedure
// name. Oracle, and PostgreSQL under kind Other, get the owner as schema; the rest get it as
// catalogue. At least two slots are needed.
Restrictions OwnerRestricted(size_t slots, const OleDBSchemaScope& scope) {
    Restrictions r(slots);
    const bool inSchemaSlot =
        scope.kind == OleDBProviderKind::Oracle ||
        (scope.kind == OleDBProviderKind::Other && scope.dialect == orvado::DialectKind::PostgreSQL);
    r[inSchemaSlot ? 1 : 0] = scope.owner;
    return r;
}

Recordset ParameterRowset(orvado::Connection& connection, const OleDBSchemaScope& scope,
                          const KXString& name) {
    Restrictions r = OwnerRestricted(3, scope);
    r[2] = static_cast<std::u16string>(name);
    Recordset rs = connection.OpenSchema(SchemaKind::ProcedureParameters, r);
    // An empty first answer leads to a second query: for GetX it asks for "GetX.GetX". That second
    // rowset is returned even if it is empty too, which Describe takes as a procedure without
    // parameters.
    if (!rs.Eof()) {
        return rs;
    }
    // Some providers list a procedure's parameters under "name.name".
    r[2] = static_cast<std::u16string>(name + u"." + name);
    return connection.OpenSchema(SchemaKind::ProcedureParameters, r);
}

// The data-model type of a parameter's DATA_TYPE; Undefined for a code without one.
ORV::DataType ParameterTypeOf(int32_t dbType) {
    namespace t = orvado::dbtype;
    switch (dbType) {
        case t::I2:
        case t::I4:
        case t::I1:
        case t::UI1:
        case t::UI2:
        case t::UI4:
        case t::I8:
        case t::UI8:
            return ORV::Integer;
        case t::R4:
        case t::R8:
        case t::Decimal:
        case t::Numeric:
        case 139:  // VARNUMERIC
            return ORV::Float;
        case t::Date:
        case t::DbDate:
        case t::DbTimestamp:
            return ORV::DateTime;
        case t::BStr:
        case t::Str:
        case t::WStr:
            return ORV::String;
        case t::Bool:
            return ORV::Boolean;
        default:
            return ORV::Undefined;
    }
}

}  // namespace

void OleDBProcedureCache::Fill(orvado::Connection& connection, const OleDBSchemaScope& scope) {
    try {
        Recordset rs = connection.OpenSchema(SchemaKind::Procedures, OwnerRestricted(4, scope));
        AddListed(rs);
    } catch (const orvado::DbError& e) {
        // A provider that has no list of procedures is no failure; the cache simply gains nothing.
        // Other errors empty the cache, so that no partial list remains, and go on to the caller.
        if (e.Number() == orvado::hresult::FeatureNotAvailable) {
            return;
        }
        entries_.clear();
        throw;
    }
}

void OleDBProcedureCache::AddListed(Recordset& rowset) {
    for (; !rowset.Eof(); rowset.MoveNext()) {
        std::u16string name = OleDBTextAt(rowset, u"PROCEDURE_NAME");
        // Drops a one-character suffix after a semicolon: "GetX;1" becomes "GetX". The size test
        // makes sure that something is left of the name.
        if (name.size() > 2 && name[name.size() - 2] == u';') {
            name.resize(name.size() - 2);
        }
        const KXString key(name);
        // The first entry of a name stays: "GetX;1" and "GetX;2" share one, and an entry that is
        // already loaded keeps its parameters.
        entries_.try_emplace(key, Entry{key, false, {}});
    }
}

std::vector<KXString> OleDBProcedureCache::Names() const {
    std::vector<KXString> names;
    names.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) {
        names.push_back(entry.name);
    }
    return names;
}

// Null for an unknown name. The pointer leads into entries_, so it must not be used after a
// failing Fill has cleared them.
OleDBProcedureCache::Entry* OleDBProcedureCache::Find(const KXString& name) {
    const auto found = entries_.find(name);
    return found == entries_.end() ? nullptr : &found->second;
}

// Does not look at entry.loaded, so each call queries the database again.
ORVStatus OleDBProcedureCache::Load(orvado::Connection& connection, const OleDBSchemaScope& scope,
                                    Entry& entry) {
    Recordset rowset = ParameterRowset(connection, scope, entry.name);
    return Describe(rowset, entry);
}

// Builds the list aside and moves it into entry at the end. An unsupported type returns early and
// leaves the entry's parameters and loaded flag as they were.
ORVStatus OleDBProcedureCache::Describe(Recordset& rowset, Entry& entry) {
    ORVParameterCollection parameters;
    for (; !rowset.Eof(); rowset.MoveNext()) {
        if (OleDBIntAt(rowset, u"PARAMETER_TYPE") == kReturnValue) {
            continue;
        }
        const int64_t position = OleDBIntAt(rowset, u"ORDINAL_POSITION");
        if (position < 1) {
            continue;  // no place in the call's list
        }
        const KXString name(OleDBTextAt(rowset, u"PARAMETER_NAME"));
        const int32_t dbType = static_cast<int32_t>(OleDBIntAt(rowset, u"DATA_TYPE"));
        const ORV::DataType type = ParameterTypeOf(dbType);
        if (type == ORV::Undefined) {
            ORVStatus unsupported = ORVErrorAt(__FILE__, __LINE__, 3062);
            unsupported.SetContext(u"Procedure", ORVData(entry.name));
            unsupported.SetContext(u"Parameter", ORVData(name));
            unsupported.SetContext(u"DATA_TYPE", ORVData(KXString(OleDBTypeName(dbType))));
            return unsupported;
        }
        // Rows may come in any order. If position 3 comes first, the list grows to three, with
        // unnamed Undefined parameters in places 1 and 2 until their own rows arrive. Positions
        // count from 1, hence the - 1 below.
        if (parameters.size() < static_cast<size_t>(position)) {
            parameters.resize(static_cast<size_t>(position),
                              ORVParameter(KXString(), ORVData(), ORV::Undefined, ORVParameter::Input));
        }
        parameters[static_cast<size_t>(position - 1)] =
            ORVParameter(name, ORVData(), type, ORVParameter::Input);
    }
    entry.parameters = std::move(parameters);
    entry.loaded = true;
    return ORVStatus();
}

}  // namespace orvoledb
