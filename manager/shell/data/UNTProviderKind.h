// The provider kind of a repository connection string, as the login keeps it.
//
//   GetProviderKind(u"Provider=SQLOLEDB.1;Data Source=s"_s)          // ProviderKind::SqlServer
//   GetProviderKind(u"Driver={PostgreSQL Unicode};Servername=h"_s)   // ProviderKind::PostgreSQL
//
// - A Provider attribute (its value compared without regard to case) that contains "SQLOLEDB" gives
//   SQL Server, one that contains "MSDAORA" Oracle; else a Driver that contains "POSTGRES" gives
//   PostgreSQL and one that contains "SQLITE" SQLite, whatever the provider; anything else is
//   Unknown, the kind the login refuses.
// - A string with neither attribute but a DSN names a data source whose database decides: the login
//   opens it and asks ProviderKindOfDbms.
#pragma once

#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

#include "ORVManagerDialect.h"

ProviderKind GetProviderKind(const QString& connectionString);
// Whether only the database behind the string's data source name can tell its kind.
bool KindNeedsDataSource(const QString& connectionString);
// PostgreSQL or SQLite by the DBMS name a connection reports; Unknown for any other.
ProviderKind ProviderKindOfDbms(std::u16string_view dbmsName);

// The file that an SQLite string names (its Database), nullopt for other strings and for an
// in-memory database.
std::optional<QString> SQLiteDatabaseFile(const QString& connectionString);

// The value of the string's first attribute of one of those keys (without regard to case), braces
// taken off; nullopt when it has none.
std::optional<QString> ConnectionAttribute(const QString& connectionString, std::initializer_list<std::u16string_view> keys);
