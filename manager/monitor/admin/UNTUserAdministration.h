// The manager's users without a window: the query of ORV_USER with its calculated FullName, the
// checks of the user dialog's OK, and the built-in account's rules.
//
//   TUserQuery users(connection);
//   users.Query.open();                                 // by login
//   users.LoginUsedByAnother(u"ADMIN2", 7);             // the login upper-cased, on another row
//   if (auto box = CheckUserEntry(true, login, password, confirmation)) { ... show it ... }
//
// - FullName: the login, then " - (" + the last name when that is not empty, then ", " + the first
//   name when that is not empty, then ")": the first name and the ")" belong to the parenthesis the
//   last name opens ("Admin2", "Admin2 - (Smith)", "Admin2 - (Smith, Ann)").
// - CheckUserEntry, in this order: the login (2023) and, for a new user, the password (2024) are
//   required (2030, in a box titled 2087); the password and its confirmation must be equal (2016);
//   the password must fit the hash (2240): bcrypt reads 72 bytes and a longer one is never cut.
// - The built-in account is the row whose login, upper-cased, is "ADMINISTRATOR": never deleted,
//   its names and login read-only, its access level 1.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "Dataset.h"

inline constexpr int32_t kAccessLevelNormal = 0;
inline constexpr int32_t kAccessLevelAdministrator = 1;

QString UserFullName(const QString& login, const QString& lastName, const QString& firstName);
bool IsBuiltInAccount(const QString& login);

// A box the user dialog shows in place of closing: its string and how it is formatted.
struct TUserEntryRefusal {
    int32_t text = 0;
    QString message;
    // True: the box "Information" (2087); false: titled with the dialog's caption.
    bool informationTitle = true;
};
std::optional<TUserEntryRefusal> CheckUserEntry(bool newUser, const QString& login, const QString& password,
                                                const QString& confirmation);

class TUserQuery {
public:
    static constexpr char16_t kSql[] = u"select * \r\nfrom orv_user\r\norder by login";

    explicit TUserQuery(orvado::Connection connection);

    // QueryUser: USERID, LOGIN, FIRSTNAME, LASTNAME, PASSWORD, ACCESSLEVEL and the calculated
    // FullName, written back to ORV_USER by USERID.
    Dataset Query;

    // Whether another row than `userId` (none: -1) has the login, upper-cased.
    bool LoginUsedByAnother(const QString& login, int64_t userId);
    bool CurrentIsBuiltIn() const;

private:
    orvado::Connection connection_;
};
