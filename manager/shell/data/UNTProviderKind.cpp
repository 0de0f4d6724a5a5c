/*
 * Tells the database product behind a connection string from its text alone, by looking for known
 * fragments first in Provider, then in Driver. The lookups share ConnectionAttribute, and what
 * matches nothing ends as Unknown. A string that only names a DSN cannot be settled this way, so
 * one query singles it out and another maps the DBMS name reported once a connection is open.
 */
#include "UNTProviderKind.h"

#include "Ado.h"

namespace {

// An absent attribute counts as not containing the part, so callers need no test of their own.
bool Contains(const std::optional<QString>& value, QLatin1StringView part) {
    return value && value->contains(part, Qt::CaseInsensitive);
}

}  // namespace

std::optional<QString> ConnectionAttribute(const QString& connectionString,
                                           std::initializer_list<std::u16string_view> keys) {
    // The order of the keys decides, not the order of the attributes in the string.
    for (std::u16string_view key : keys) {
        if (const std::optional<std::u16string> value = orvado::ConnectionStringAttribute(connectionString.toStdU16String(), key)) {
            return QString::fromStdU16String(*value);
        }
    }
    return std::nullopt;
}

ProviderKind GetProviderKind(const QString& connectionString) {
    const std::optional<QString> provider = ConnectionAttribute(connectionString, {u"Provider"});
    if (Contains(provider, QLatin1StringView("SQLOLEDB"))) {
        return ProviderKind::SqlServer;
    }
    if (Contains(provider, QLatin1StringView("MSDAORA"))) {
        return ProviderKind::Oracle;
    }
    // Reached also when a Provider is present but unrecognised:
    // "Provider=MSDASQL;Driver={SQLite3}" gives SQLite.
    const std::optional<QString> driver = ConnectionAttribute(connectionString, {u"Driver"});
    if (Contains(driver, QLatin1StringView("POSTGRES"))) {
        return ProviderKind::PostgreSQL;
    }
    if (Contains(driver, QLatin1StringView("SQLITE"))) {
        return ProviderKind::SQLite;
    }
    return ProviderKind::Unknown;
}

bool KindNeedsDataSource(const QString& connectionString) {
    // An unrecognised Provider or Driver also makes this false; such a string stays Unknown.
    return !ConnectionAttribute(connectionString, {u"Provider"}) && !ConnectionAttribute(connectionString, {u"Driver"}) &&
           ConnectionAttribute(connectionString, {u"DSN"});
}

ProviderKind ProviderKindOfDbms(std::u16string_view dbmsName) {
    switch (orvado::Dialect::FromDbmsName(dbmsName).Kind()) {
        case orvado::DialectKind::PostgreSQL: return ProviderKind::PostgreSQL;
        case orvado::DialectKind::SQLite: return ProviderKind::SQLite;
        default: return ProviderKind::Unknown;
    }
}

std::optional<QString> SQLiteDatabaseFile(const QString& connectionString) {
    if (GetProviderKind(connectionString) != ProviderKind::SQLite) {
        return std::nullopt;
    }
    const std::optional<QString> file = ConnectionAttribute(connectionString, {u"Database"});
    if (!file || *file == QLatin1StringView(":memory:")) {
        return std::nullopt;
    }
    return file;
}
