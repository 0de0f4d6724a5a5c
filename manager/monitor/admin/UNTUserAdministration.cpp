/*
 * Holds the rules for the manager's users apart from any window: how a full name is put together,
 * what a user entry must satisfy, and which account is built in. TUserQuery applies them to the
 * rows of ORV_USER, computing FullName for each row through UserFullName and testing the current
 * row with IsBuiltInAccount. The entry check stops at the first rule broken and answers the
 * message to show, or nothing when the entry may be stored.
 */
#include "UNTUserAdministration.h"

#include "SqlStatement.h"
#include "UNTLanguage.h"
#include "UNTPassword.h"

namespace {

// String resources.
constexpr int32_t kPasswordMismatch = 2016;
constexpr int32_t kLoginName = 2023;
constexpr int32_t kPasswordName = 2024;
constexpr int32_t kFieldRequired = 2030;
constexpr int32_t kPasswordTooLong = 2240;

constexpr char16_t kBuiltInLogin[] = u"ADMINISTRATOR";

TUserEntryRefusal Required(int32_t field) {
    return {kFieldRequired, FormatLanguageString(kFieldRequired, {GetLanguageString(field)}), true};
}

}  // namespace

QString UserFullName(const QString& login, const QString& lastName, const QString& firstName) {
    QString name = login;
    if (!lastName.isEmpty()) {
        name += QStringLiteral(" - (") + lastName;
        if (!firstName.isEmpty()) {
            name += QStringLiteral(", ") + firstName;
        }
        name += u')';
    }
    return name;
}

bool IsBuiltInAccount(const QString& login) { return login.toUpper() == QString::fromUtf16(kBuiltInLogin); }

std::optional<TUserEntryRefusal> CheckUserEntry(bool newUser, const QString& login, const QString& password,
                                                const QString& confirmation) {
    if (login.isEmpty()) {
        return Required(kLoginName);
    }
    // An existing user may leave the password empty and still pass; only a new one must have it.
    if (newUser && password.isEmpty()) {
        return Required(kPasswordName);
    }
    // Also catches an empty password with a filled confirmation, which the length check below
    // would let through.
    if (password != confirmation) {
        return TUserEntryRefusal{kPasswordMismatch, GetLanguageString(kPasswordMismatch), false};
    }
    if (!password.isEmpty() && !PasswordFitsHash(password)) {
        return TUserEntryRefusal{kPasswordTooLong, GetLanguageString(kPasswordTooLong), false};
    }
    return std::nullopt;
}

// Query is declared before connection_ and so initialised first, while the parameter is still
// intact. Swapping the two members in the header would hand Query a moved-from connection.
TUserQuery::TUserQuery(orvado::Connection connection) : Query(connection), connection_(std::move(connection)) {
    Query.setSql(kSql);
    Query.declareField({u"USERID", FieldType::Integer});
    Query.declareField({u"LOGIN", FieldType::Text, 64});
    Query.declareField({u"FIRSTNAME", FieldType::Text, 64});
    Query.declareField({u"LASTNAME", FieldType::Text, 64});
    Query.declareField({u"PASSWORD", FieldType::Text, 64});
    Query.declareField({u"ACCESSLEVEL", FieldType::Integer});
    Query.declareCalculatedField({u"FullName", FieldType::Text, 200});
    Query.onCalcFields = [](CalcRow& row) {
        const auto text = [&](std::u16string_view field) {
            // A null column becomes empty text, which UserFullName then leaves out.
            const orvado::Value& value = row.value(field);
            return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
        };
        // Three columns of 64 characters and the 7 of punctuation make 199, within the 200
        // declared; the cut holds longer values to that size.
        row.set(u"FullName",
                UserFullName(text(u"LOGIN"), text(u"LASTNAME"), text(u"FIRSTNAME")).left(200).toStdU16String());
    };
    Query.setUpdateTable(u"ORV_USER");
    Query.setKeyFields({u"USERID"});
}

bool TUserQuery::LoginUsedByAnother(const QString& login, int64_t userId) {
    SqlStatement used(connection_,
                      u"SELECT COUNT(*) FROM ORV_USER WHERE upper(LOGIN) = upper(:LOGIN) AND USERID <> :ID");
    used.setParam(u"LOGIN", login.toStdU16String());
    used.setParam(u"ID", userId);
    orvado::Recordset rows = used.open();
    const orvado::Value& count = rows[0].GetValue();
    // The count is compared as text; a null count reads as "not used".
    return !count.IsNull() && count.ToText() != u"0";
}

// A closed or empty query has no current row to read, so the answer is false before any field is
// touched.
bool TUserQuery::CurrentIsBuiltIn() const {
    if (!Query.isOpen() || Query.isEmpty()) {
        return false;
    }
    const orvado::Value& login = Query.value(u"LOGIN");
    return !login.IsNull() && IsBuiltInAccount(QString::fromStdU16String(login.ToText()));
}
