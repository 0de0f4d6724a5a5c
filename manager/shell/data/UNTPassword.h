// The protected form of the users' passwords in ORV_USER.PASSWORD, and the check of a typed one.
//
//   user.field(u"PASSWORD").setValue(HashPassword(typed).toStdU16String());
//   if (PasswordMatches(typed, stored)) { ... }
//
// - The protected form is bcrypt ("$2b$", cost 12, a salt of its own each time: 60 characters) of the
//   UTF-8 of the upper-cased password, so that the check ignores case as it always has.
// - bcrypt reads no more than 72 bytes: HashPassword refuses a longer password (or one holding a zero
//   character) with std::invalid_argument, and PasswordMatches never lets such a one match a hash.
// - A stored value that is not a 60-character "$2a$", "$2b$" or "$2y$" hash is the older plain form:
//   it matches a typed password equal to it without regard to case (the login then replaces it by
//   its hash).
#pragma once

#include <QString>

inline constexpr int kMaxPasswordBytes = 72;

QString HashPassword(const QString& password);
// Whether HashPassword takes the password: at most 72 bytes and no zero character, upper-cased.
bool PasswordFitsHash(const QString& password);
bool PasswordMatches(const QString& typed, const QString& stored);
// Whether the stored value is in the protected form.
bool IsPasswordHash(const QString& stored);
