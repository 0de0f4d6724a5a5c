// What the script import and export dialog needs without a window: the server's command, the folder
// the tree goes to, whether the server runs on this computer, and the options it keeps.
//
//   ImportExportCommand(true, true, u"/srv/scripts"_s, true)   // /IMPORTSCRIPT:"/srv/scripts" /FORCE
//   NearestExistingFolder(u"/srv/scripts/gone/deeper"_s, false) // /srv/scripts
//
// - The folder goes to the server between double quotes with every double quote inside doubled, as
//   the server's command line reads a word back, so that no folder name adds switches of its own.
// - Paths are POSIX: the nearest existing folder cuts the path at its last "/" until it names a
//   folder; an empty path becomes "/".
#pragma once

#include <QString>

#include <optional>

#include "Ado.h"

// "/IMPORTSCRIPT" in compact mode; advanced: "/IMPORTSCRIPT:" or "/EXPORTSCRIPT:" with the quoted
// folder, and " /FORCE" for an import that forces.
QString ImportExportCommand(bool advanced, bool import, const QString& folder, bool force);
QString QuotedCommandWord(const QString& word);

// With `up`, the last element is cut first (a folder's parent, or further up).
QString NearestExistingFolder(const QString& path, bool up);

// Whether the remote server name (upper-cased; empty: none) names this computer: its name, its part
// before the first ".", or "LOCALHOST".
bool IsThisComputer(const QString& remoteName, const QString& thisComputerName);

// This computer's name, upper-cased; nullopt with the system's error code when it cannot be read.
std::optional<QString> ThisComputerName(int& error);

// The PARAMVALUE of the system parameter SERVERNAME_REMOTE, upper-cased; "" when it is null or
// missing.
QString RemoteServerName(orvado::Connection& connection);

// The options under "…\2.3\Options" that a successful run stores; a value missing or not readable is
// nullopt.
struct TImportExportOptions {
    std::optional<QString> LastDirectory;
    std::optional<bool> ForceImport;
    std::optional<bool> ActionImport;
};
TImportExportOptions LoadImportExportOptions();
// Registry errors are not the run's: they are dropped.
void SaveImportExportOptions(const QString& lastDirectory, bool forceImport, bool actionImport);
