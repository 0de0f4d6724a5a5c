// The argument line that the manager gives the server's Init: the repository's connection as the
// server's repository adapter reads it, then the manager's own switches from its command line.
//
//   const QString line = BuildInitString(LoginValues()) + ManagerSwitches(arguments);
//
// BuildInitString, by the login's provider kind:
//   SQL Server  " /provider:SQLServer /user:U /password:P /server:DS /database:CAT", or with no user
//               " /provider:SQLServer /trustedconnection:yes /server:DS /database:CAT"
//   Oracle      " /provider:Oracle /user:U /password:P /datasource:DS"
//   PostgreSQL, SQLite (any other kind too)
//               " /provider:Other /connectionstring:CS" with CS the connection string without its user
//               and password, then " /user:U" and " /password:P", each only when not empty (without a
//               password the server's driver finds one where it looks by itself, a password file)
// A value's double quotes are doubled, and a value holding a blank or a tab is put in double quotes,
// as the server's argument parser reads it back: a password "a /x:y" stays one value. An empty value
// stays empty ("/password:"), since the parser reads "" as one double quote.
//
// ManagerSwitches reads the arguments after the program name (switch characters "-" and "/", names
// without regard to case): " /NAME" for each of CONSOLE, CONSOLETOFILE, DEBUG, IMPORTSCRIPT,
// EXPORTSCRIPT, FORCE and DATABASEEDIT given alone, in that order; then for each argument holding
// "/EXPORTSCRIPT:" the text after its first 14 characters as " /EXPORTSCRIPT:"TEXT"" (" /EXPORTSCRIPT:"
// alone when there is none) and for each holding "/IMPORTSCRIPT:" " /IMPORTSCRIPT:"TEXT"" (" /IMPORTSCRIPT:"
// alone for an empty text: the server's default folder), inner quotes doubled; then " " + each argument holding "/VERBOSE:" as typed,
// then each holding "/CONNECTIONTIMEOUT:".
//
// The line holds the password: it travels only inside the server's Init call, never on a command
// line, in an environment, a box or the log.
#pragma once

#include <QString>
#include <QStringList>

#include "UNTLoginValues.h"

// `value` as one word of an argument line.
QString InitStringValue(const QString& value);

QString BuildInitString(const TLoginValues& login);

QString ManagerSwitches(const QStringList& arguments);

// Whether `name` is given alone as a switch ("-PURGE", "/purge").
bool HasManagerSwitch(const QStringList& arguments, const QString& name);
