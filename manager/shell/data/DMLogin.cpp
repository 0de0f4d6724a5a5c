/*
 * Checks a typed login against ORV_USER and keeps the access level of the last check. A check
 * makes sure the table has an account, reads the login's row through the shared ADOQueryUser,
 * copies out what it needs and closes the query before comparing passwords. A plain password that
 * matched is then replaced by its hash, on condition that the row still holds the old text.
 */
#include "DMLogin.h"

#include "UNTPassword.h"
#include "UNTRegistry.h"

namespace {

std::u16string Wide(const QString& text) { return text.toStdU16String(); }

int32_t Level(const orvado::Value& value) {
    return value.IsNull() || value.IsEmpty() ? 0 : static_cast<int32_t>(value.AsInt());
}

}  // namespace

TLoginDM::TLoginDM(orvado::Connection connection, TSequenceDM& sequence)
    : connection_(connection),
      sequence_(sequence),
      ADOQueryUser(connection),
      countUsers_(connection, u"SELECT COUNT(*) FROM ORV_USER"),
      addAdmin_(connection, u"INSERT INTO ORV_USER (USERID, LOGIN, PASSWORD, ACCESSLEVEL) "
                            u"VALUES (:ID, :LOGIN, :PASSWORD, 1)"),
      findPlain_(connection, u"SELECT USERID FROM ORV_USER WHERE upper(LOGIN) = :LOGIN AND PASSWORD = :OLD"),
      replacePlain_(connection, u"UPDATE ORV_USER SET PASSWORD = :NEW WHERE USERID = :ID AND PASSWORD = :OLD") {
    // The database upper-cases the column, so the bound login must be upper case too; QueryUser
    // sees to that.
    ADOQueryUser.setSql(u"select password, accesslevel from orv_user where upper(login) = :login");
    ADOQueryUser.declareField(FieldDef{u"password", FieldType::Text, 64});
    ADOQueryUser.declareField(FieldDef{u"accesslevel", FieldType::Integer, 0});
}

QString TLoginDM::AdminInitialPassword() {
    // Reading needs no rights to change the machine's keys, which ordinary users do not have.
    TLocalMachineRegistry registry;
    if (registry.OpenKeyReadOnly(QString::fromUtf16(kORVInstallKey))) {
        try {
            // A value of another registry type is passed over, and control falls through to the
            // built-in default.
            if (registry.ValueType(QStringLiteral("AdminInitialPassword")) == orvwin::REG_SZ) {
                return registry.ReadString(QStringLiteral("AdminInitialPassword"));
            }
        } catch (const ERegistryException&) {
            // unreadable: the delivered password
        }
    }
    return QString::fromUtf16(kDefaultAdminPassword);
}

void TLoginDM::EnsureAdminAccount() {
    const auto hasUsers = [this] {
        orvado::Recordset rs = countUsers_.open();
        return orvado::Value(rs[0].GetValue()).AsInt() > 0;
    };
    if (hasUsers()) {
        return;
    }
    // Hashed before an id is drawn, so that a failure to hash uses up no id.
    const QString password = HashPassword(AdminInitialPassword());
    addAdmin_.setParam(u"ID", sequence_.NextId(u"ORV_USER"));
    addAdmin_.setParam(u"LOGIN", kAdminLogin);
    addAdmin_.setParam(u"PASSWORD", Wide(password));
    // A duplicate key counts as success only when a second count finds users; with the table still
    // empty the error goes on to the caller.
    try {
        addAdmin_.execute();
    } catch (const orvado::DbError& e) {
        // Another manager starting on the same new repository made it first.
        if (!IsDuplicateKey(e) || !hasUsers()) {
            throw;
        }
    }
}

// On true the query stays open on the found row, for the caller to read and close.
bool TLoginDM::QueryUser(const QString& login) {
    ADOQueryUser.close();
    if (login.size() > kMaxLoginLength) {
        return false;
    }
    ADOQueryUser.setParam(u"login", Wide(login.toUpper()));
    ADOQueryUser.open();
    return !ADOQueryUser.isEmpty();
}

bool TLoginDM::CheckUser(const QString& login, const QString& password) {
    // Cleared first, so that each early return and each exception leaves level 0.
    accessLevel_ = 0;
    EnsureAdminAccount();
    if (!QueryUser(login)) {
        return false;
    }
    const QString stored = QString::fromStdU16String(ADOQueryUser.field(u"password").asText());
    const int32_t level = Level(ADOQueryUser.field(u"accesslevel").value());
    ADOQueryUser.close();
    if (!PasswordMatches(password, stored)) {
        return false;
    }
    if (!IsPasswordHash(stored)) {
        ReplacePlainPassword(login, stored, password);
    }
    accessLevel_ = level;
    return true;
}

void TLoginDM::ReplacePlainPassword(const QString& login, const QString& stored, const QString& password) {
    QString hashed;
    try {
        hashed = HashPassword(password);
    } catch (const std::invalid_argument&) {
        return;  // a password bcrypt cannot take whole stays as it is
    }
    findPlain_.setParam(u"LOGIN", Wide(login.toUpper()));
    findPlain_.setParam(u"OLD", Wide(stored));
    // No row means that the password or the account changed since it was read, and nothing is
    // replaced.
    orvado::Recordset rows = findPlain_.open();
    if (rows.Eof()) {
        return;
    }
    const orvado::Value id(rows[0].GetValue());
    rows.Close();
    replacePlain_.setParam(u"NEW", Wide(hashed));
    replacePlain_.setParam(u"ID", id);
    replacePlain_.setParam(u"OLD", Wide(stored));
    replacePlain_.execute();
}

// Leaves accessLevel_ as the last CheckUser set it, and creates no account.
std::optional<int32_t> TLoginDM::LookUpAccessLevel(const QString& login) {
    if (!QueryUser(login)) {
        return std::nullopt;
    }
    const int32_t level = Level(ADOQueryUser.field(u"accesslevel").value());
    ADOQueryUser.close();
    return level;
}
