// "ORVMANAGER.LOG", the manager's own log: texts too long for a box, and what the manager did on its
// own (a purge at the start). It lies in $XDG_STATE_HOME/orv23 (default ~/.local/state/orv23), since
// the program's folder is not writable; the folder is made 0700 and the file 0600.
//
//   WriteManagerLog(description);       // appends one record
//
// A record, every line ending in CR LF, UTF-8:
//   ------------------------------------------------------      (54 "-")
//   - <the local date in the short and the time in the long format>
//   ------------------------------------------------------
//   <the text>
// Passwords are masked first (MaskSecrets: PWD=, Password= and /password: values). A failure to
// make the folder or to write throws std::runtime_error naming the file. Any thread.
#pragma once

#include <QString>

// The file's path (the folder is not made here).
QString ManagerLogPath();

void WriteManagerLog(const QString& text);
