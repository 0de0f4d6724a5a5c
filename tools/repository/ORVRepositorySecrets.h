// The repository's key pair and its sealed secure values (SecretSeal.h): what orv-repository create,
// keys and seal do beyond the schema.
//
//   ORVRepositorySecrets secrets(connection, u"/data/repository.db");   // the repository's name
//   const ORVRepositorySecrets::Keys keys = secrets.MakeKeys();          // create, keys
//   for (const std::u16string& line : secrets.SealPlainValues().sealed) ...   // seal
//
// - The secure values are the connect parameters named Password (any case: the database adapters'
//   Secure property) and the ORV_PROPERTIES rows whose PASSWORD is 1. An empty or null value is no
//   secret and stays as it is; a value already sealed too.
// - MakeKeys: the key file lies where KeyFilePath names it for the repository's name. With no key
//   file a new pair is made, its secret key written to the file (mode 0600) and its public key to
//   SECRET_PUBLIC_KEY (`made`; `orphaned` counts the sealed values that an earlier, lost key
//   sealed, which nothing opens now). A key file that is there is kept: its public key goes to an
//   empty SECRET_PUBLIC_KEY (`adopted`), or agrees with it; a key file of another key is refused
//   (ORVRepositoryError::Keys) and nothing changes.
// - SealPlainValues seals every plain secure value with SECRET_PUBLIC_KEY in place, in one
//   transaction that also marks the rows changed (MODIFICATIONDATE of the property or of the
//   instance) and adds one to SCHEMA_VERSION; it answers one line per value, naming the row, never
//   the value. No public key, or a sealed value longer than its column, refuses the whole (Keys,
//   and the value's row named); a database failure is rolled back (Database).
// - A repository without the parameter row (an older revision) is refused: Incomplete.
#pragma once

#include <string>
#include <vector>

#include "AdoConnection.h"
#include "ORVRepositoryBuilder.h"

class ORVRepositorySecrets {
public:
    struct Keys {
        std::string keyFile;
        std::u16string publicKey;
        bool made = false;     // a new pair
        bool adopted = false;  // the key file's, now in SECRET_PUBLIC_KEY
        int64_t orphaned = 0;
    };
    struct Sealing {
        std::vector<std::u16string> sealed;  // "the connect parameter Password of instance 2 (ShopTarget)"
    };

    ORVRepositorySecrets(orvado::Connection& connection, std::u16string repositoryName);

    Keys MakeKeys();
    Sealing SealPlainValues();

private:
    // The parameter's value; throws Incomplete without its row.
    std::u16string PublicKey();
    int64_t CountSealed();

    orvado::Connection& connection_;
    std::u16string repositoryName_;
};
