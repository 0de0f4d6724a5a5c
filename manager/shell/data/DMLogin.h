// The user check of the login, on the repository connection.
//
//   TLoginDM login(connection, sequence);
//   if (login.CheckUser(u"administrator"_s, typed)) { ... login.AccessLevel() ... }
//
// - EnsureAdminAccount: in a repository whose ORV_USER has no row at all, the built-in account
//   "administrator" (access level 1) with the initial password in its protected form and the next
//   id of ORV_USER. A repository that has users gets none, whatever their logins; an account made
//   meanwhile by another manager is taken as it is.
// - CheckUser: EnsureAdminAccount, then ADOQueryUser with the login upper-cased (a login over 128
//   characters finds no row); the check passes when the row's password matches the typed one
//   (UNTPassword.h). A password still in the older plain form is replaced by its hash, only while
//   the row still holds it. The access level is the row's after a pass, 0 after a failure.
// - The initial password is the machine's setting "AdminInitialPassword" (REG_SZ, Install key),
//   "quillfeatherz" when it is absent; the manager never writes it.
// - Database errors pass through. Window thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "Ado.h"
#include "DMSequence.h"
#include "Dataset.h"
#include "SqlStatement.h"

inline constexpr char16_t kAdminLogin[] = u"administrator";
inline constexpr char16_t kDefaultAdminPassword[] = u"quillfeatherz";
inline constexpr int kMaxLoginLength = 128;

class TLoginDM {
public:
    TLoginDM(orvado::Connection connection, TSequenceDM& sequence);

    void EnsureAdminAccount();
    bool CheckUser(const QString& login, const QString& password);
    int32_t AccessLevel() const { return accessLevel_; }
    // The access level of the login's row, looked up again; nullopt without one.
    std::optional<int32_t> LookUpAccessLevel(const QString& login);

    static QString AdminInitialPassword();

private:
    // Opens ADOQueryUser on the login; false when no row can match it.
    bool QueryUser(const QString& login);
    void ReplacePlainPassword(const QString& login, const QString& stored, const QString& password);

    orvado::Connection connection_;
    TSequenceDM& sequence_;
    Dataset ADOQueryUser;
    SqlStatement countUsers_;
    SqlStatement addAdmin_;
    SqlStatement findPlain_;
    SqlStatement replacePlain_;
    int32_t accessLevel_ = 0;
};
