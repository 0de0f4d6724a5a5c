/*
 * Composes the argument line for the server out of two independent parts: the login's connection
 * options and the switches passed on from the manager's command line. Each option starts with a
 * blank, so the parts can be joined as they are. Quoting is done in one place for login values,
 * while script folders are quoted whenever they are not empty.
 */
#include "UNTInitString.h"

namespace {

QString Doubled(const QString& value) { return QString(value).replace(QStringLiteral("\""), QStringLiteral("\"\"")); }

QString Quoted(const QString& value) { return u'"' + Doubled(value) + u'"'; }

}  // namespace

// The value a"b becomes a""b, without outer quotes; the value a "b holds a blank and becomes "a
// ""b".
QString InitStringValue(const QString& value) {
    return value.contains(u' ') || value.contains(u'\t') ? Quoted(value) : Doubled(value);
}

QString BuildInitString(const TLoginValues& login) {
    const auto option = [](const char* name, const QString& value) {
        return QStringLiteral(" /") + QLatin1StringView(name) + u':' + InitStringValue(value);
    };
    switch (login.Kind) {
        case ProviderKind::SqlServer:
            // No user name selects the trusted connection, and a password is then left out.
            if (login.UserId.isEmpty()) {
                return QStringLiteral(" /provider:SQLServer /trustedconnection:yes") + option("server", login.DataSource) +
                       option("database", login.InitialCatalog);
            }
            return QStringLiteral(" /provider:SQLServer") + option("user", login.UserId) +
                   option("password", login.Password) + option("server", login.DataSource) +
                   option("database", login.InitialCatalog);
        case ProviderKind::Oracle:
            return QStringLiteral(" /provider:Oracle") + option("user", login.UserId) +
                   option("password", login.Password) + option("datasource", login.DataSource);
        // These kinds leave the switch and share the general form below.
        case ProviderKind::PostgreSQL:
        case ProviderKind::SQLite:
        case ProviderKind::Unknown:
            break;
    }
    QString line = QStringLiteral(" /provider:Other") + option("connectionstring", login.ConnectionString);
    // User and password are tested separately, so either can appear without the other.
    if (!login.UserId.isEmpty()) {
        line += option("user", login.UserId);
    }
    if (!login.Password.isEmpty()) {
        line += option("password", login.Password);
    }
    return line;
}

// Compares the whole rest of the argument: "-force" matches FORCE, "/FORCE:1" does not.
bool HasManagerSwitch(const QStringList& arguments, const QString& name) {
    for (const QString& argument : arguments) {
        if ((argument.startsWith(u'-') || argument.startsWith(u'/')) &&
            QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString ManagerSwitches(const QStringList& arguments) {
    QString line;
    // The order of this list decides the output, not that of the command line, and a switch given
    // twice appears once.
    for (const char* name : {"CONSOLE", "CONSOLETOFILE", "DEBUG", "IMPORTSCRIPT", "EXPORTSCRIPT", "FORCE", "DATABASEEDIT"}) {
        if (HasManagerSwitch(arguments, QLatin1StringView(name))) {
            line += QStringLiteral(" /") + QLatin1StringView(name);
        }
    }
    constexpr qsizetype kScriptOptionLength = 14;  // "/EXPORTSCRIPT:", "/IMPORTSCRIPT:"
    for (const QString& argument : arguments) {
        const QString upper = argument.toUpper();
        // Cut from the argument itself, not from its upper-case copy, so the folder keeps its
        // case: "/exportscript:My dir" gives /EXPORTSCRIPT:"My dir". The cut counts from the
        // argument's start.
        const QString text = argument.mid(kScriptOptionLength);
        if (upper.contains(QLatin1StringView("/EXPORTSCRIPT:"))) {
            line += QStringLiteral(" /EXPORTSCRIPT:") + (text.isEmpty() ? QString() : Quoted(text));
        }
        if (upper.contains(QLatin1StringView("/IMPORTSCRIPT:"))) {
            // Bare when empty: the server reads "" as one quote, not as an empty folder.
            line += QStringLiteral(" /IMPORTSCRIPT:") + (text.isEmpty() ? QString() : Quoted(text));
        }
    }
    // The outer loop runs over the options, so all verbose arguments precede the timeouts, and
    // repeated ones are all kept.
    for (const char* option : {"/VERBOSE:", "/CONNECTIONTIMEOUT:"}) {
        for (const QString& argument : arguments) {
            if (argument.toUpper().contains(QLatin1StringView(option))) {
                line += u' ' + argument;
            }
        }
    }
    return line;
}
