// The locale of the core library's number parsing and formatting, and the computer's name.
#pragma once

#include "KXString.h"

// Sets, for the whole process, the locale whose decimal point KXString::AsDouble and KXString::Format
// use. The name is a POSIX locale name ("C", "de_DE.UTF-8"); the empty name takes the one the
// environment gives (LC_ALL, LC_NUMERIC, LANG). Returns the name of the locale now in force, or the
// empty string when the name is refused, the old locale staying. A null name only asks for the name.
// The C library's own locale (setlocale) is left alone, so other libraries of the process keep theirs.
KXString KXSetLocale(const char16_t* localeName);

// The computer's name as the system reports it (gethostname, not changed in case); empty when it
// cannot be read.
KXString KXGetHostName();
