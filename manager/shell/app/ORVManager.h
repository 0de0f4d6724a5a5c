// The manager's run, as main starts it (in a QApplication that the caller made).
//
//   int main(int argc, char** argv) { QApplication application(argc, argv); return RunORVManager(); }
//
// The title "ORV Manager"; the login window (TADOLoginFRM), shown again until a user logs in and a
// main window starts or the user cancels; for each login the connecting splash while TMainFRM
// starts; then the main window with the user's access level, until it closes. A main window that
// does not start is freed and the login window comes back; after one has run the manager ends. The
// connection is closed after each attempt and the login values are cleared at the end.
//
// Answers the exit code: 0, or 1 when the repository lacks the parameters the main window needs or the
// server refuses its initialisation. A broken server connection ends the program with 4 at once.
//
// The login window's Administration link shows the user administration (ShowUserAdministration)
// modally on the login's connection.
#pragma once

class TADOLoginFRM;

int RunORVManager();
void ShowUserAdministration(TADOLoginFRM& login);
