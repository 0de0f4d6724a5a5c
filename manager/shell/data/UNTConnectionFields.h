// The fields of the connection-string builder, read from a string and written back to one.
//
//   TConnectionFields fields = ReadConnectionFields(u"Driver=SQLite3;Database=/srv/orv/repo.db"_s);
//   fields.File = u"/srv/orv/other.db"_s;
//   WriteConnectionString(fields);     // "Driver=SQLite3;Database=/srv/orv/other.db"
//
// - SQLite (a Driver naming SQLite, or an empty string): the database file.
// - PostgreSQL (a Driver naming PostgreSQL): host (Servername, Server or Host), port (5432 when the
//   string has none), database, user (UID or "User ID") and password (PWD or "Password"); saving the
//   password is allowed when the string holds one. Written as "Driver={PostgreSQL Unicode};
//   Servername=..;Port=..;Database=..;UID=.." with ";PWD=.." only when saving it is allowed.
// - ODBC: any other string, as it stands.
// - Values are written in braces where they hold ";", "{" or "}" or begin or end with a blank. The
//   attributes of an SQLite or PostgreSQL string that no field holds are kept, after the fields.
#pragma once

#include <QString>

#include <cstdint>

enum class TConnectionKind { SQLite, PostgreSQL, Odbc };

inline constexpr int32_t kPostgreSQLPort = 5432;

struct TConnectionFields {
    TConnectionKind Kind = TConnectionKind::SQLite;
    QString File{};
    QString Host{};
    int32_t Port = kPostgreSQLPort;
    QString Database{};
    QString User{};
    QString Password{};
    bool AllowSavingPassword = false;
    QString OdbcString{};
    // The attributes no field holds, as a connection string.
    QString Others{};

    // A password was typed that the string will not hold.
    bool PasswordLeftOut() const {
        return Kind == TConnectionKind::PostgreSQL && !Password.isEmpty() && !AllowSavingPassword;
    }
};

TConnectionFields ReadConnectionFields(const QString& connectionString);
QString WriteConnectionString(const TConnectionFields& fields);

// The string as an edit shows it (MaskSecrets), and the string that an edited copy of that stands
// for: each PWD or Password value that is still "********" takes the value of `original` again.
QString RestoreMaskedSecrets(const QString& edited, const QString& original);
