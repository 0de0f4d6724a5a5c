// Passwords never reach the screen or a log: every text the manager shows in a box, or writes to its
// log, goes through MaskSecrets first.
//
//   MaskSecrets("Driver=X;PWD=s3cret;pwd={a;b}")  ==  "Driver=X;PWD=********;pwd=********"
//
// The value of each "PWD=" and "Password=" attribute, in any case and wherever it stands (a key is
// found only where a word begins, and may have blanks around its "="), becomes "********": a braced
// value up to its closing brace ("}}" inside it is a brace), any other up to the next ";". So does the
// value of a "/password:" (or "-password:") switch of an argument line, up to the next blank or tab
// outside double quotes.
#pragma once

#include <QString>

inline constexpr char16_t kMaskedSecret[] = u"********";

QString MaskSecrets(const QString& text);
