/*
 * Opens a database from connection properties and returns the connection together with its schema.
 * The given values are first tried on a copy of the adapter's property table, then turned into a
 * plan, which Connect carries out. Failures inside are thrown and end in OleDBOpen, which is
 * noexcept and turns them into entries of the result's errors. A caller has to look at the
 * result's open flag before using the connection.
 */
#include "OleDBOpen.h"

#include "OleDBCatalogue.h"
#include "OleDBError.h"
#include "OleDBProperties.h"
#include "OleDBRules.h"
#include "status/ORVExceptions.h"

namespace orvoledb {

namespace {

// Wipes the secrets of a plan and of the values it came from on every way out.
struct SecretsGuard {
    OleDBConnectValues& values;
    OleDBConnectPlan& plan;
    ~SecretsGuard() {
        values.Wipe();
        plan.Wipe();
    }
};

// Applies the given values to a copy of the adapter's table; false when one was refused.
bool Validate(const OleDBRules& rules, const ORVPropertyCollection& adapterProperties,
              const ORVPropertyCollection& given, OleDBOpened& opened) {
    // Works on a copy, so trying out values leaves the adapter's own table unchanged.
    ORVPropertyCollection copy(adapterProperties);
    ORVStatus collected;
    for (const ORVProperty& property : given) {
        ORVProperty* entry = copy.Find(property.Name());
        // A property that the table lacks or that is read-only is passed over without an error.
        if (entry == nullptr || !entry->IsWritable()) {
            continue;
        }
        // After the first refusal the remaining values are not tried, so one refusal is reported.
        if (collected.IsError()) {
            continue;
        }
        const ORVStatus set = entry->Set(property.Value());
        if (!set.IsOk()) {
            collected.Add(set);
        }
        // A dynamic property may change the others, so the table is evaluated again before the
        // next value is set. A failing evaluation is noted but does not make the result false.
        if (!collected.IsError() && entry->IsDynamic()) {
            const ORVStatus evaluated = rules.evaluate(copy);
            if (!evaluated.IsOk()) {
                opened.errors.push_back(evaluated);
            }
        }
    }
    if (collected.IsError()) {
        opened.errors.push_back(collected);
        return false;
    }
    return true;
}

void Connect(const OleDBRules& rules, OleDBConnectPlan& plan, OleDBOpened& opened) {
    if (plan.kind == OleDBProviderKind::None) {
        OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider, rules.catalogue).Throw();
    }
    if (plan.checkVersion && KXString(orvado::Connection::Version()) < KXString(u"2.1")) {
        OleDBMessageError(__FILE__, __LINE__, OleDBMessage::OldDataAccess, rules.catalogue).Throw();
    }
    opened.connection.Open(plan.connectionString, plan.openUser, plan.openPassword);
    // The secrets are wiped as soon as the open has used them. The cursor, kind and bracket
    // settings are read further down, so Wipe must leave those alone.
    plan.Wipe();
    if (plan.clientCursor) {
        opened.connection.SetCursorLocation(orvado::CursorLocation::Client);
    }
    OleDBSchemaScope scope = OleDBScopeOf(plan, opened.connection);
    scope.loadKeys = rules.catalogueKeys;
    scope.naming = rules.naming;
    opened.schema = OleDBDiscoverSchema(opened.connection, scope);
    opened.schemaOwner = scope.owner;
    opened.bracketTableNames = plan.bracketTableNames;
    opened.kind = plan.kind;
    // Set last: an exception in schema discovery leaves it false, and OleDBOpen then closes the
    // connection again.
    opened.open = true;
}

}  // namespace

OleDBOpened OleDBOpen(const ORVPropertyCollection& adapterProperties, const ORVPropertyCollection& given) noexcept {
    return OleDBOpen(OleDBDatabaseRules(), adapterProperties, given);
}

OleDBOpened OleDBOpen(const OleDBRules& rules, const ORVPropertyCollection& adapterProperties,
                      const ORVPropertyCollection& given) noexcept {
    OleDBOpened opened;
    try {
        if (!Validate(rules, adapterProperties, given, opened)) {
            return opened;
        }
        // Look-ups by name build the collection's index.
        ORVPropertyCollection readable(given);
        // Read from the given properties, not from the copy that Validate filled.
        OleDBConnectValues values = OleDBValuesOf(readable);
        OleDBConnectPlan plan = OleDBPlanConnection(values, rules.plan);
        // Declared after values and plan, so it is destroyed before them and wipes them while they
        // still exist.
        const SecretsGuard guard{values, plan};
        Connect(rules, plan, opened);
    } catch (const orvado::DbError& e) {
        opened.errors.push_back(OleDBTranslateError(e, __FILE__, __LINE__));
    } catch (const ORVStatus& s) {
        opened.errors.push_back(s);
    } catch (...) {
        ORVStatus status;
        ORVExceptionHandler(__FILE__, __LINE__, ORV::OtherException, nullptr, status);
        opened.errors.push_back(status);
    }
    // Covers failures after the database was opened too, such as in discovery, so no live
    // connection or partial schema is returned.
    if (!opened.open) {
        opened.connection.Close();
        opened.schema = OleDBSchema{};
    } else {
        // Only an evaluation can have failed, which did not stop the open: left in the accumulated
        // error, it would be the next caller's failure.
        opened.errors.clear();
    }
    return opened;
}

}  // namespace orvoledb
