// Where the server keeps the files it writes beside its program: the error log, the default folder
// of console logs and the net-change CRC files.
//
// - The program's folder when it can be written; an installed program's folder cannot, so then the
//   folder "orv23" of $XDG_STATE_HOME (default ~/.local/state), made 0700 when missing.
// - The answer ends with a "/".
#pragma once

#include "KXString.h"
#include "ORVServerExport.h"

ORV_SERVER_API KXString ORVServerFilesFolder();
