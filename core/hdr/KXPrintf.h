// Positional insertion of argument texts into a message text, so that a translation may order the
// arguments differently from the English text.
//
// A mark is a percent sign followed by anything up to the first of the letters s d f u a t m; "%%" is
// one percent sign. The text between the percent sign and a colon in the mark is the argument's index
// (no colon: index 0; not a number: 0); widths and flags in the mark are ignored. An index beyond the
// arguments takes the first argument, or nothing when there are none. The letter decides how the
// argument text is converted: m reads it as a number and writes it as "%6.2f"; s, d and f insert it
// unchanged, and so do for now u (a duration) and a and t (a date-time), whose forms come with the
// date types. A percent sign with no such letter after it is copied with the rest of the text.
#pragma once

#include <span>

#include "KXString.h"

KXString KXPrintf(const KXString& format, std::span<const KXString> arguments);
