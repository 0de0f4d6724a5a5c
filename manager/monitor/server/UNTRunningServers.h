// Whether a profile runs on this repository in a server other than the manager's own: the user's
// instance manager lists the servers that run a profile, each by the name of its repository.
//
//   if (!RunsElsewhere(RepositoryServerName(LoginValues()))) { ... reset the jobs left running ... }
//
// - RepositoryServerName is the name a server on this login shows (as the server's ServerName): the
//   catalog for SQL Server, the data source for Oracle, the connection string's database (its
//   Database attribute, else its DSN) for the other kinds.
// - RunsElsewhere asks the user's instance manager (registered, or the orv-instance-manager beside
//   the program, started on demand) and compares names without regard to case. No instance manager
//   (none registered and none beside), or one that does not answer: false. It waits on another
//   process: call it away from the window thread. Runs of other users and hosts are not seen.
#pragma once

#include <QString>

#include "UNTLoginValues.h"

QString RepositoryServerName(const TLoginValues& login);

bool RunsElsewhere(const QString& repositoryName);
