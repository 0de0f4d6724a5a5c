/*
 * Turns a connection string into the builder's fields and the fields back into a string. Reading
 * picks a branch by provider kind, lifts the known attributes into fields and keeps the rest as
 * text in Others, which writing appends after the fields. Both directions must agree on the keys:
 * an attribute that is read into a field but left in Others would be written twice. Restoring
 * masked secrets works apart from the fields, on the split parts of two strings.
 */
#include "UNTConnectionFields.h"

#include <vector>

#include "Ado.h"
#include "UNTProviderKind.h"
#include "UNTSecrets.h"

namespace {

using Parts = std::vector<orvado::ConnectionStringPart>;

bool SameKey(std::u16string_view a, std::u16string_view b) {
    return QStringView(a).compare(QStringView(b), Qt::CaseInsensitive) == 0;
}

bool IsKey(const orvado::ConnectionStringPart& part, std::initializer_list<std::u16string_view> keys) {
    for (std::u16string_view key : keys) {
        if (SameKey(part.key, key)) {
            return true;
        }
    }
    return false;
}

// The attributes of the string that are none of those keys.
QString Without(const QString& connectionString, std::initializer_list<std::u16string_view> keys) {
    Parts kept;
    for (orvado::ConnectionStringPart& part : orvado::SplitConnectionString(connectionString.toStdU16String())) {
        if (!IsKey(part, keys)) {
            kept.push_back(std::move(part));
        }
    }
    return QString::fromStdU16String(orvado::JoinConnectionString(kept));
}

QString Value(const QString& value) { return QString::fromStdU16String(orvado::ConnectionStringValue(value.toStdU16String())); }

// The separator is added only when something follows it, so an empty Others leaves no trailing
// ";".
QString WithOthers(QString connectionString, const QString& others) {
    return others.isEmpty() ? connectionString : connectionString + u';' + others;
}

bool IsSecret(const orvado::ConnectionStringPart& part) { return IsKey(part, {u"PWD", u"Password"}); }

}  // namespace

TConnectionFields ReadConnectionFields(const QString& connectionString) {
    TConnectionFields fields;
    const auto attribute = [&](std::initializer_list<std::u16string_view> keys) {
        return ConnectionAttribute(connectionString, keys).value_or(QString());
    };
    // A blank string never reaches the provider test; it answers the defaults, an SQLite
    // connection without a file and port 5432.
    if (connectionString.trimmed().isEmpty()) {
        return fields;
    }
    switch (GetProviderKind(connectionString)) {
        case ProviderKind::SQLite:
            // Kind is not set here because SQLite is its default.
            fields.File = attribute({u"Database"});
            fields.Others = Without(connectionString, {u"Driver", u"Database"});
            break;
        case ProviderKind::PostgreSQL: {
            fields.Kind = TConnectionKind::PostgreSQL;
            fields.Host = attribute({u"Servername", u"Server", u"Host"});
            bool ok = false;
            const int32_t port = attribute({u"Port"}).toInt(&ok);
            // Text that is no number, a missing port and a number outside 1 to 65535 all fall
            // back: "6543" gives 6543, while "0", "70000" and "abc" give 5432.
            fields.Port = ok && port > 0 && port < 65536 ? port : kPostgreSQLPort;
            fields.Database = attribute({u"Database"});
            fields.User = attribute({u"UID", u"User ID"});
            // Kept as an optional because the attribute's presence, not its text, decides whether
            // saving is allowed.
            const std::optional<QString> password = ConnectionAttribute(connectionString, {u"PWD", u"Password"});
            fields.Password = password.value_or(QString());
            fields.AllowSavingPassword = password.has_value();
            // Every spelling goes, not just the one that was read; otherwise a string with both
            // Servername and Server would keep the second beside the Servername written from Host.
            // Driver goes because writing supplies its own.
            fields.Others = Without(connectionString, {u"Driver", u"Servername", u"Server", u"Host", u"Port", u"Database",
                                                       u"UID", u"User ID", u"PWD", u"Password"});
            break;
        }
        default:
            fields.Kind = TConnectionKind::Odbc;
            fields.OdbcString = connectionString;
            break;
    }
    return fields;
}

QString WriteConnectionString(const TConnectionFields& fields) {
    switch (fields.Kind) {
        case TConnectionKind::SQLite:
            return WithOthers(QStringLiteral("Driver=SQLite3;Database=") + Value(fields.File), fields.Others);
        case TConnectionKind::PostgreSQL: {
            QString text = QStringLiteral("Driver={PostgreSQL Unicode};Servername=") + Value(fields.Host) +
                           QStringLiteral(";Port=") + QString::number(fields.Port) + QStringLiteral(";Database=") +
                           Value(fields.Database) + QStringLiteral(";UID=") + Value(fields.User);
            if (fields.AllowSavingPassword && !fields.Password.isEmpty()) {
                text += QStringLiteral(";PWD=") + Value(fields.Password);
            }
            return WithOthers(text, fields.Others);
        }
        case TConnectionKind::Odbc:
            break;
    }
    return fields.OdbcString;
}

QString RestoreMaskedSecrets(const QString& edited, const QString& original) {
    // Without a mask the text is returned exactly as typed, not split and joined again.
    if (!edited.contains(QString::fromUtf16(kMaskedSecret))) {
        return edited;
    }
    const Parts before = orvado::SplitConnectionString(original.toStdU16String());
    Parts parts = orvado::SplitConnectionString(edited.toStdU16String());
    bool restored = false;
    for (orvado::ConnectionStringPart& part : parts) {
        // The whole value must equal the mask; a longer value that merely contains it counts as
        // newly typed and stays.
        if (!IsSecret(part) || part.value != kMaskedSecret) {
            continue;
        }
        for (const orvado::ConnectionStringPart& old : before) {
            // Keys must match apart from case, so a masked PWD takes the old PWD and not an old
            // Password. The first match wins; without one the mask stays.
            if (IsSecret(old) && SameKey(old.key, part.key)) {
                part.value = old.value;
                // The brace flag travels with the value, since it describes how that value was
                // written.
                part.braced = old.braced;
                restored = true;
                break;
            }
        }
    }
    return restored ? QString::fromStdU16String(orvado::JoinConnectionString(parts)) : edited;
}
