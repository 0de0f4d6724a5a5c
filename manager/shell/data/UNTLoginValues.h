// The values of the repository login that the whole run reads: kept by the login window after a
// user passed the check, cleared when the program ends, never logged.
//
//   LoginValues() = MakeLoginValues(kind, connectionString);
//   if (LoginValues().Kind == ProviderKind::SqlServer) { ... LoginValues().InitialCatalog ... }
//
// - SQL Server: user id and password are the string's "User ID" and "Password" unless it holds
//   "Integrated Security" (both empty then), the catalog its "Initial Catalog".
// - Oracle: user id and password as SQL Server's, no catalog.
// - SQL Server and Oracle: the data source is the string's "Data Source".
// - PostgreSQL and SQLite: user id UID (or "User ID"), password PWD (or "Password"); the data source
//   is Servername (PostgreSQL) or Database (the SQLite file), the catalog Database (PostgreSQL) or
//   empty.
// - ConnectionString is the string without its UID, PWD, "User ID" and "Password" attributes, for the
//   server's initialisation string, which carries the password only inside the channel.
#pragma once

#include <QString>

#include "ORVManagerDialect.h"

struct TLoginValues {
    ProviderKind Kind = ProviderKind::Unknown;
    QString UserId{};
    QString Password{};
    QString InitialCatalog{};
    QString DataSource{};
    QString ConnectionString{};
};

TLoginValues MakeLoginValues(ProviderKind kind, const QString& connectionString);

// The run's values. Window thread only.
TLoginValues& LoginValues();
// Forgets every value.
void ClearLoginValues();
