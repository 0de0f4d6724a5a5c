/*
 * Offers the database's stored procedures as services. The connection lists the procedures into a
 * cache, loads the parameters of one when they are first asked for, and creates service instances
 * from the cached entry. An instance builds its call command once; starting it binds the current
 * parameter values by position and runs the call to its end. Database errors and other exceptions
 * are turned into statuses in the listing, describing and starting steps.
 */
#include "OleDBService.h"

#include <ctime>

#include "OleDBError.h"
#include "OleDBModel.h"
#include "engine/ORVAdapter.h"
#include "status/ORVExceptions.h"

namespace orvoledb {

namespace {

// The call escape every ODBC driver understands, one marker per parameter.
std::u16string CallText(const KXString& name, size_t parameters) {
    // Two parameters on a procedure P give {call P(?, ?)}, and none give {call P()}.
    std::u16string text = u"{call " + static_cast<std::u16string>(name) + u"(";
    for (size_t i = 0; i < parameters; ++i) {
        text += i == 0 ? u"?" : u", ?";
    }
    return text + u")}";
}

// The seconds as the calendar time in UTC, which callers of these procedures have always received.
orvado::Value UtcTimestamp(const KXDateTime& moment) {
    const time_t seconds = static_cast<time_t>(moment.GetTime_t());
    tm parts{};
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 mean January 2024.
    // Years below 100 are refused together with invalid moments.
    if (!moment.IsValid() || gmtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 < 100) {
        return orvado::Value();  // outside the dates a procedure call can carry
    }
    return orvado::Timestamp{parts.tm_year + 1900,
                             static_cast<uint32_t>(parts.tm_mon + 1),
                             static_cast<uint32_t>(parts.tm_mday),
                             static_cast<uint32_t>(parts.tm_hour),
                             static_cast<uint32_t>(parts.tm_min),
                             static_cast<uint32_t>(parts.tm_sec),
                             0};
}

ORVStatus Unexpected(const char* file, uint32_t line) {
    ORVStatus status;
    ORVExceptionHandler(file, line, ORV::OtherException, nullptr, status);
    return status;
}

// Sets just what selects the procedures; the remaining members of the scope keep their defaults.
OleDBSchemaScope ProcedureScope(const OleDBConnection& connection, const orvado::Connection& database) {
    OleDBSchemaScope scope;
    scope.kind = connection.Kind();
    scope.owner = connection.SchemaOwner();
    scope.dialect = database.GetDialect().Kind();
    return scope;
}

}  // namespace

// Converts by the type the value holds. The arguments -1, -1.0, the minimum date and 0 are the
// defaults handed to the conversions, and types without a case become an empty Value, which is
// distinct from Null.
orvado::Value OleDBParameterValue(const ORVData& value) {
    switch (value.GetType()) {
        case ORV::Boolean:
            return value.AsBoolean();
        case ORV::Integer:
        case ORV::ValueList:
            return value.AsInteger(-1);
        case ORV::Float:
            return value.AsFloat(-1.0);
        case ORV::DateTime:
            return UtcTimestamp(value.AsDateTime(KXDateTime(KXDateTime::minimum)));
        case ORV::Duration:
            return value.AsDuration(0);
        case ORV::String:
            return static_cast<std::u16string>(value.AsString());
        case ORV::Null:
            return orvado::Value::Null();
        default:
            return orvado::Value();
    }
}

// ---- Service instances ----------------------------------------------------------------------------

OleDBService::OleDBService(OleDBConnection& connection, const KXString& name,
                           const ORVParameterCollection& parameters)
    : ORVService(name, &connection),
      connection_(connection),
      declared_(parameters),
      command_(connection.Database(), CallText(name, parameters.size())) {
    // The caller may change this working copy; declared_ keeps the original, so that vStart can
    // notice a changed number of parameters.
    Parameters() = parameters;
    command_.SetPrepared(true);
}

ORVStatus OleDBService::vStart(bool asynchronous) {
    if (asynchronous) {
        return ORVErrorAt(__FILE__, __LINE__, 3067);
    }
    try {
        const ORVParameterCollection& values = Parameters();
        // Values are bound by position, so the count must agree with both the declaration and the
        // markers in the call text. This is checked before queued writes are sent.
        if (values.size() != declared_.size() || values.size() != command_.GetParameters().Count()) {
            return ORVErrorAt(__FILE__, __LINE__, 3033);
        }
        for (size_t i = 0; i < values.size(); ++i) {
            command_.SetParameter(i, OleDBParameterValue(values[i].Value()));
        }
        // The procedure must see the saves of the batch that came before it.
        connection_.SendQueuedWrites();
        // A procedure may write anything.
        ORVConnection::gCountWrite();
        // Runs after the write was counted, so a procedure that fails halfway has been counted as
        // well.
        command_.Execute();
        return ORVStatus();
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__, &connection_);
    } catch (...) {
        return Unexpected(__FILE__, __LINE__);
    }
}

// Stopping is refused because a start is synchronous: when vStart returns, the call is already
// over.
ORVStatus OleDBService::vStop() {
    return ORVErrorAt(__FILE__, __LINE__, 3066);
}

// ---- The connection's services --------------------------------------------------------------------

ORVStatus OleDBConnection::vListService(std::vector<KXString>& names) const {
    try {
        // The list is read once and then served from the cache. A database without procedures
        // leaves the cache empty and is asked again on each call.
        if (procedures_.IsEmpty()) {
            // A copy, since database_ is const inside this const method.
            orvado::Connection database = database_;
            procedures_.Fill(database, ProcedureScope(*this, database));
        }
        names = procedures_.Names();
        return ORVStatus();
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__);
    } catch (...) {
        return Unexpected(__FILE__, __LINE__);
    }
}

// Fills the cache if needed, then describes one procedure. An unknown name gives 3033, and a
// failed listing gives the listing's own error.
ORVStatus OleDBConnection::vGetServiceInfo(const KXString& name, bool& asynchronous,
                                           ORVParameterCollection& defaults) const {
    if (procedures_.IsEmpty()) {
        std::vector<KXString> names;
        const ORVStatus listed = vListService(names);
        if (listed.IsError()) {
            return listed;
        }
    }
    OleDBProcedureCache::Entry* entry = procedures_.Find(name);
    if (entry == nullptr) {
        return ORVErrorAt(__FILE__, __LINE__, 3033);
    }
    // Parameters are loaded per procedure on first use, so listing many procedures does not cost a
    // query for each.
    if (!entry->loaded) {
        try {
            orvado::Connection database = database_;
            const ORVStatus loaded =
                OleDBProcedureCache::Load(database, ProcedureScope(*this, database), *entry);
            if (!loaded.IsOk()) {
                return loaded;
            }
        } catch (const orvado::DbError& e) {
            return OleDBTranslateError(e, __FILE__, __LINE__);
        } catch (...) {
            return Unexpected(__FILE__, __LINE__);
        }
    }
    // Matches vStart, which refuses an asynchronous start.
    asynchronous = false;
    defaults = entry->parameters;
    return ORVStatus();
}

KXSmartPtr<ORVService> OleDBConnection::vCreateServiceInstance(const KXString& name) {
    bool asynchronous = false;
    ORVParameterCollection parameters;
    const ORVStatus described = vGetServiceInfo(name, asynchronous, parameters);
    // Looked up after vGetServiceInfo, because that call may be the one that fills the cache.
    const OleDBProcedureCache::Entry* entry = procedures_.Find(name);
    if (entry == nullptr) {
        ORVAdapter::gAddError(described);  // 3033, or why the procedures could not be listed
        return KXSmartPtr<ORVService>();
    }
    // A procedure that could not be described is still offered, without parameters.
    return KXSmartPtr<ORVService>(new OleDBService(*this, entry->name, entry->parameters));
}

}  // namespace orvoledb
