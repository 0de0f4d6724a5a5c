/*
 * Reads the repository's public key and seals typed secrets with it before they are stored.
 */
#include "SecureValueSealer.h"

#include "SecretSeal.h"
#include "SqlStatement.h"

namespace {

// PARAMNUMBER of SECRET_PUBLIC_KEY.
constexpr int64_t kSecretPublicKeyParameter = 14;

}  // namespace

std::string SecureValueSealer::ReadPublicKey(orvado::Connection connection) {
    SqlStatement read(connection, u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = :NUMBER");
    read.setParam(u"NUMBER", kSecretPublicKeyParameter);
    orvado::Recordset rows = read.open();
    if (rows.Eof() || rows[0].GetValue().IsNull()) {
        return {};
    }
    std::string key = orvado::ToUtf8(rows[0].GetValue().ToText());
    // Blanks around the stored key, such as a line break at its end, are not part of it. A value
    // of blanks alone becomes empty, so HasKey() is false.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!key.empty() && blank(key.back())) {
        key.pop_back();
    }
    while (!key.empty() && blank(key.front())) {
        key.erase(key.begin());
    }
    return key;
}

bool SecureValueSealer::IsSealed(const QString& value) {
    return orvsecret::IsSealed(value.toStdString());
}

QString SecureValueSealer::Seal(const QString& value) const {
    // Sealing a sealed value again would leave a seal inside the seal after opening.
    if (value.isEmpty() || !HasKey() || IsSealed(value)) {
        return value;
    }
    std::string typed = value.toStdString();
    const std::string sealed = orvsecret::Seal(typed, publicKey_);
    // The plain copy is overwritten as soon as the sealed text exists.
    orvsecret::Wipe(typed);
    return QString::fromStdString(sealed);
}
