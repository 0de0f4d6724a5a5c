/*
 * Hashes passwords with bcrypt through the crypt library and checks typed ones against a stored
 * value. Hashing and checking share the same preparation, upper case and then UTF-8, so letter
 * case does not matter and both must change together. A stored value without the shape of a bcrypt
 * hash is compared as text instead.
 */
#include "UNTPassword.h"

#include <crypt.h>

#include <QByteArray>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// The exponent of bcrypt's work: 12 means 2^12 = 4096 rounds, and each step up doubles the time.
constexpr int kCost = 12;

// The bytes that are hashed; nullopt for what bcrypt cannot take whole.
std::optional<QByteArray> HashedBytes(const QString& password) {
    // The limit applies to the converted bytes, not the characters: "é" takes two bytes, and "ß"
    // becomes "SS" in upper case.
    QByteArray bytes = password.toUpper().toUtf8();
    if (bytes.size() > kMaxPasswordBytes || bytes.contains('\0')) {
        return std::nullopt;
    }
    return bytes;
}

QByteArray Crypt(const QByteArray& bytes, const char* setting) {
    // crypt_data is large; the heap keeps it off small thread stacks.
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_rn(bytes.constData(), setting, data.get(), sizeof(crypt_data));
    // A failed call answers null, or a text beginning with "*".
    const QByteArray result = hashed != nullptr && hashed[0] != '*' ? QByteArray(hashed) : QByteArray();
    // The result is already a copy, because the returned text may lie in the memory wiped here.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return result;
}

// Goes through all bytes instead of stopping at the first difference, so the time does not tell
// where it lies.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace

bool PasswordFitsHash(const QString& password) { return HashedBytes(password).has_value(); }

QString HashPassword(const QString& password) {
    const std::optional<QByteArray> bytes = HashedBytes(password);
    if (!bytes) {
        throw std::invalid_argument("a password is at most 72 bytes long and holds no zero character");
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With null and 0 for the random bytes, the library obtains them itself.
    if (crypt_gensalt_rn("$2b$", kCost, nullptr, 0, salt, sizeof salt) == nullptr) {
        throw std::runtime_error("no salt for a password hash could be made");
    }
    const QByteArray hashed = Crypt(*bytes, salt);
    // A bcrypt hash has 7 characters of prefix and cost, 22 of salt and 31 of digest, 60 together;
    // a failed Crypt gives 0.
    if (hashed.size() != 60) {
        throw std::runtime_error("the password could not be hashed");
    }
    return QString::fromLatin1(hashed);
}

bool IsPasswordHash(const QString& stored) {
    return stored.size() == 60 &&
           (stored.startsWith(QLatin1StringView("$2a$")) || stored.startsWith(QLatin1StringView("$2b$")) ||
            stored.startsWith(QLatin1StringView("$2y$")));
}

bool PasswordMatches(const QString& typed, const QString& stored) {
    if (!IsPasswordHash(stored)) {
        return typed.toUpper() == stored.toUpper();
    }
    const std::optional<QByteArray> bytes = HashedBytes(typed);
    if (!bytes) {
        return false;
    }
    const QByteArray setting = stored.toLatin1();
    // The stored hash serves as the setting, since it begins with its own cost and salt. A failed
    // Crypt answers empty bytes, which cannot match 60.
    return SameBytes(Crypt(*bytes, setting.constData()), setting);
}
