/*
 * Extracts the login values from a connection string by provider kind and holds one set of them
 * for the run. MakeLoginValues only builds a set; it takes effect when a caller assigns it through
 * the reference that LoginValues returns, and clearing assigns a default set in the same way.
 */
#include "UNTLoginValues.h"

#include "Ado.h"
#include "UNTProviderKind.h"

namespace {

QString Attribute(const QString& connectionString, std::initializer_list<std::u16string_view> keys) {
    return ConnectionAttribute(connectionString, keys).value_or(QString());
}

}  // namespace

TLoginValues MakeLoginValues(ProviderKind kind, const QString& connectionString) {
    TLoginValues values;
    values.Kind = kind;
    switch (kind) {
        case ProviderKind::SqlServer:
        case ProviderKind::Oracle:
            // Looks for the text alone, whatever value follows it; Oracle strings are not tested
            // and always have their user and password read.
            if (kind == ProviderKind::Oracle || !connectionString.contains(QLatin1StringView("Integrated Security"))) {
                values.UserId = Attribute(connectionString, {u"User ID"});
                values.Password = Attribute(connectionString, {u"Password"});
            }
            if (kind == ProviderKind::SqlServer) {
                values.InitialCatalog = Attribute(connectionString, {u"Initial Catalog"});
            }
            values.DataSource = Attribute(connectionString, {u"Data Source"});
            break;
        case ProviderKind::PostgreSQL:
        case ProviderKind::SQLite:
            values.UserId = Attribute(connectionString, {u"UID", u"User ID"});
            values.Password = Attribute(connectionString, {u"PWD", u"Password"});
            if (kind == ProviderKind::PostgreSQL) {
                values.DataSource = Attribute(connectionString, {u"Servername"});
                values.InitialCatalog = Attribute(connectionString, {u"Database"});
            } else {
                values.DataSource = Attribute(connectionString, {u"Database"});
            }
            break;
        case ProviderKind::Unknown:
            break;
    }
    // Done for every kind, so even an Unknown string loses these four attributes.
    values.ConnectionString = QString::fromStdU16String(
        orvado::ConnectionStringWithout(connectionString.toStdU16String(), {u"UID", u"PWD", u"User ID", u"Password"}));
    return values;
}

// The set is created on the first call. Callers share this one object, so a reference kept across
// ClearLoginValues sees the emptied values.
TLoginValues& LoginValues() {
    static TLoginValues values;
    return values;
}

void ClearLoginValues() {
    LoginValues() = TLoginValues();
}
