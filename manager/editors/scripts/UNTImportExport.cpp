/*
 * Builds the command text for a script import or export and supplies what the dialog needs around
 * it. The path and name helpers work on strings and the file system, the remote name comes from a
 * database query, and the options go through the registry. Missing or unreadable options come back
 * as nullopt, so the caller chooses its own defaults.
 */
#include "UNTImportExport.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "Dataset.h"
#include "UNTRegistry.h"

QString QuotedCommandWord(const QString& word) {
    QString quoted = word;
    // Inner quotes are doubled before the outer ones are added, so a"b becomes "a""b"; the other
    // order would double the outer pair too.
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString ImportExportCommand(bool advanced, bool import, const QString& folder, bool force) {
    // Compact mode ignores the other three arguments.
    if (!advanced) {
        return QStringLiteral("/IMPORTSCRIPT");
    }
    QString command = (import ? QStringLiteral("/IMPORTSCRIPT:") : QStringLiteral("/EXPORTSCRIPT:")) +
                      QuotedCommandWord(folder);
    if (import && force) {
        command += QStringLiteral(" /FORCE");
    }
    return command;
}

namespace {

void CutLastElement(QString& path) {
    // "/srv/a" becomes "/srv", while "/srv" and "srv" both become empty, which ends the loop in
    // NearestExistingFolder.
    const qsizetype slash = path.lastIndexOf(u'/');
    path.truncate(slash < 0 ? 0 : slash);
}

template <class T>
std::optional<T> ReadIfPresent(const TORVRegistry& registry, const QString& name,
                               T (TORVRegistry::*read)(const QString&) const) {
    if (!registry.ValueExists(name)) {
        return std::nullopt;
    }
    try {
        return (registry.*read)(name);
    } catch (const ERegistryException&) {
        // A value that exists but cannot be read counts as missing, so it does not stop the
        // remaining options from being read.
        return std::nullopt;
    }
}

}  // namespace

QString NearestExistingFolder(const QString& path, bool up) {
    QString folder = path;
    // Without this, going up from "/srv/a/" would cut only the slash and stay in the same folder.
    // The size test keeps a lone "/".
    while (folder.size() > 1 && folder.endsWith(u'/')) {
        folder.chop(1);
    }
    if (up) {
        CutLastElement(folder);
    }
    // Each cut shortens the path, so the loop ends. If only "/srv" exists, "/srv/gone/deeper" goes
    // to "/srv/gone" and then "/srv".
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        CutLastElement(folder);
    }
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

bool IsThisComputer(const QString& remoteName, const QString& thisComputerName) {
    const QString remote = remoteName.toUpper();
    const QString self = thisComputerName.toUpper();
    // The short form is matched one way only: "HOST" names the computer "HOST.LAN", but "HOST.LAN"
    // does not name the computer "HOST".
    return remote.isEmpty() || remote == QStringLiteral("LOCALHOST") || remote == self ||
           remote == self.section(u'.', 0, 0);
}

std::optional<QString> ThisComputerName(int& error) {
    // The call is told of one byte less than the buffer holds, so the last byte stays zero and the
    // name is terminated even if it was cut short.
    std::vector<char> name(HOST_NAME_MAX + 2, '\0');
    if (gethostname(name.data(), name.size() - 1) != 0) {
        // Taken at once, before another call can overwrite errno.
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return QString::fromLocal8Bit(name.data()).toUpper();
}

QString RemoteServerName(orvado::Connection& connection) {
    Dataset query(connection);
    query.setSql(u"SELECT p.PARAMVALUE FROM ORV_SYSPARAM p JOIN ORV_SYSPARAMTYPE t ON p.PARAMNUMBER = t.TYPENUMBER "
                 u"WHERE t.TYPENAME = :name");
    query.setParam(u"name", orvado::Value(u"SERVERNAME_REMOTE"));
    query.open();
    if (query.isEmpty()) {
        return QString();
    }
    return QString::fromStdU16String(query.field(0).asText()).toUpper();
}

TImportExportOptions LoadImportExportOptions() {
    TImportExportOptions options;
    try {
        TORVRegistry registry;
        if (!registry.OpenKey(QString::fromStdU16String(kORVOptionsKey), true)) {
            return options;
        }
        options.LastDirectory = ReadIfPresent<QString>(registry, QStringLiteral("ImportExport.LastDirectory"),
                                                       &TORVRegistry::ReadString);
        options.ForceImport = ReadIfPresent<bool>(registry, QStringLiteral("ImportExport.ForceImport"), &TORVRegistry::ReadBool);
        options.ActionImport = ReadIfPresent<bool>(registry, QStringLiteral("ImportExport.ActionImport"), &TORVRegistry::ReadBool);
    } catch (const ERegistryException&) {
    }
    return options;
}

void SaveImportExportOptions(const QString& lastDirectory, bool forceImport, bool actionImport) {
    try {
        TORVRegistry registry;
        if (registry.OpenKey(QString::fromStdU16String(kORVOptionsKey), true)) {
            // The writes are separate: if one throws, those before it stay and those after it are
            // skipped.
            registry.WriteBool(QStringLiteral("ImportExport.ForceImport"), forceImport);
            registry.WriteBool(QStringLiteral("ImportExport.ActionImport"), actionImport);
            registry.WriteString(QStringLiteral("ImportExport.LastDirectory"), lastDirectory);
        }
    } catch (const ERegistryException&) {
    }
}
