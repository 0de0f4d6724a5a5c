// What orv-manager does with its command line before any window: `--help`, and `--add-connection
// NAME`, which stores the connection string read from standard input as the user's connection NAME
// and selects it for the next login (UNTConnections.h: StoreUserConnection), without a window.
//
//   if (const std::optional<int> done = RunCommandLine(arguments, std::cin, std::cout, std::cerr)) {
//       return *done;                     // no display was needed
//   }
//
// `arguments` are those after the program's name. Any other line (the switches passed on to the
// server) answers nullopt: the manager runs with its windows.
//
// --add-connection reads the whole input, its trailing blanks and line ends taken off, and refuses
// (exit code 2, the reason on `err`, nothing stored): no name or more words after it, a blank name
// or "Default Connection", an empty string or one of several lines, one longer than the store keeps
// (4096 bytes), a string of a kind the login would refuse, and a string holding a password (PWD= or
// Password=, whatever their case): the user's list is no place for one; PostgreSQL finds it in
// libpq's password file. A store that refuses the write answers 1. Success answers 0, silently.
#pragma once

#include <QStringList>

#include <iosfwd>
#include <optional>

// The text of --help.
QString ManagerUsage();

std::optional<int> RunCommandLine(const QStringList& arguments, std::istream& in, std::ostream& out, std::ostream& err);
