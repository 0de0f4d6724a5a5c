// Positional insertion of argument texts into a message text, so that a translation may order the
// arguments differently from the English text.
//
// A mark is a percent sign followed by anything up to the first of the letters s d f u a t m; "%%" is
// one percent sign. The text between the percent sign and a colon in the mark is the argument's index
// (no colon: index 0; not a number: 0); widths and flags in the mark are ignored. An index beyond the
// arguments takes the first argument (unconverted), or nothing when there are none. The letter decides
// how the argument text is converted:
// - s, d, f: unchanged;
// - m: read as a number and written as "%6.2f";
// - u: read as seconds and written as a duration ("1 days, 01:01:01");
// - a, t: read as a date-time in the default format and the local zone and written as its date ("%x";
//   "%B %d, %Y" after an l) or time ("%H:%M:%S"; "%X" after an l).
// A text that does not read as the number or date-time that u, a or t expect is inserted unchanged. A
// percent sign with no such letter after it is copied with the rest of the text.
#pragma once

#include <span>

#include "KXString.h"

KXString KXPrintf(const KXString& format, std::span<const KXString> arguments);
