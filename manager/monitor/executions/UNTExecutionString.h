// The command line of a run, as the execution dialog gives it to the server's Execute:
//
//   /profile:"Daily" /verbose:1  /userid:"jdoe"  /instances:"ERP,Stock"
//
// "/profile:" with the profile's or group's name in double quotes, " ", the detail option
// (/verbose:0, 1 or 2), " ", "/ConsoleToFile" or nothing, " ", "/userid:" with the manager user's
// login in double quotes, two blanks, "/instances:" with the checked instances joined by "," in
// double quotes. Double quotes inside the name and the login are doubled, as the server's argument
// parser reads them back.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

QString BuildExecutionString(const QString& name, int32_t verbose, bool outputToFile, const QString& login,
                             const QStringList& instances);

// Whether an instance name can go into the instances option: no comma, no blank at either end.
bool PassableInstanceName(const QString& name);
