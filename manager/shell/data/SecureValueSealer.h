// Secret values as the manager stores them: sealed with the repository's public key (system
// parameter SECRET_PUBLIC_KEY), so that only the server's main, holding the secret key file, opens
// them. The manager never opens one.
//
//   SecureValueSealer sealer(SecureValueSealer::ReadPublicKey(connection));
//   if (!sealer.HasKey()) { ... warn: stored as typed ... }
//   const QString stored = sealer.Seal(typed);        // "sealed:..." (an empty value stays empty)
//
// - Without a key Seal answers the value as typed; a value already sealed stays as it is.
// - A SECRET_PUBLIC_KEY that is not a key throws orvsecret::SecretError (BadPublicKey).
#pragma once

#include <QString>

#include <string>

#include "Ado.h"

class SecureValueSealer {
public:
    explicit SecureValueSealer(std::string publicKey) : publicKey_(std::move(publicKey)) {}

    // The repository's SECRET_PUBLIC_KEY; empty when it has none.
    static std::string ReadPublicKey(orvado::Connection connection);
    static bool IsSealed(const QString& value);

    bool HasKey() const { return !publicKey_.empty(); }
    QString Seal(const QString& value) const;

private:
    std::string publicKey_;
};
