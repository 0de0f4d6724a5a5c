/*
 * Keeps the repository's key pair and turns its plain secure values into sealed ones. MakeKeys
 * settles which key file and public key belong together and stores the public key in the system
 * parameter table; SealPlainValues needs that stored key, so it refuses until MakeKeys has run.
 * Both read the parameter through PublicKey, where a missing row is an error but an empty value
 * only means that no pair exists yet. Database and key failures leave here as ORVRepositoryError,
 * whose kind tells the caller what went wrong.
 */
#include "ORVRepositorySecrets.h"

#include "AdoCommand.h"
#include "ORVRepositorySchema.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"

namespace {

using Schema = ORVRepositorySchema;
using orvado::Value;

[[noreturn]] void Refuse(ORVRepositoryError::Kind kind, const std::string& text) {
    throw ORVRepositoryError(kind, orvado::FromUtf8(text));
}

[[noreturn]] void Refused(const orvado::DbError& e) {
    throw ORVRepositoryError(ORVRepositoryError::Kind::Database, e.Description());
}

orvado::Recordset Query(orvado::Connection& connection, const std::u16string& sql, const std::vector<Value>& values) {
    orvado::Command command(connection, sql);
    for (size_t i = 0; i < values.size(); ++i) {
        command.SetParameter(i, values[i]);
    }
    return command.Execute();
}

// For statements whose result does not matter: the recordset that Query answers is dropped.
void Change(orvado::Connection& connection, const std::u16string& sql, const std::vector<Value>& values) {
    Query(connection, sql, values);
}

// A null, or a value that is not text, reads as the empty string, which the callers treat as
// "nothing held".
std::u16string Text(const Value& v) {
    return v.Kind() == orvado::ValueKind::Text ? v.AsText() : std::u16string();
}

// One secure value of the repository as it is stored.
struct Stored {
    std::u16string row;  // what the output names it by
    std::u16string value;
    // The first mark is the new value; the marks after it take `key` in order.
    std::u16string update;
    // For a connect parameter the first entry is the instance's id, which SealPlainValues also
    // uses to mark the instance changed.
    std::vector<Value> key;
    // The declared length of the VALUE column that the row lives in.
    size_t width;
    bool ofInstance;  // a connect parameter: its instance is marked changed
};

// The conditions must match those of the two queries in SealPlainValues, or CountSealed would
// count other rows than those that get sealed. UNION ALL keeps equal values apart, so that two
// rows with the same text count as two.
constexpr char16_t kSecureValues[] =
    u"SELECT VALUE FROM ORV_CONNECTPARAM WHERE upper(NAME) = 'PASSWORD' UNION ALL SELECT VALUE FROM ORV_PROPERTIES "
    u"WHERE PASSWORD = 1";

}  // namespace

// The connection is held by reference and must outlive this object. The name serves only to find
// the key file.
ORVRepositorySecrets::ORVRepositorySecrets(orvado::Connection& connection, std::u16string repositoryName)
    : connection_(connection), repositoryName_(std::move(repositoryName)) {}

std::u16string ORVRepositorySecrets::PublicKey() {
    try {
        orvado::Recordset rs = Query(connection_, u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = ?",
                                     {Value(Schema::kSecretPublicKeyParameter)});
        // No row means a repository that has not been upgraded, which differs from a row with an
        // empty or null value: that one is answered as an empty string.
        if (rs.Eof()) {
            Refuse(ORVRepositoryError::Kind::Incomplete,
                   "The repository lacks system parameter SECRET_PUBLIC_KEY: upgrade adds it.");
        }
        return Text(rs[0].GetValue());
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
}

int64_t ORVRepositorySecrets::CountSealed() {
    int64_t count = 0;
    for (orvado::Recordset rs = connection_.Execute(kSecureValues); !rs.Eof(); rs.MoveNext()) {
        count += orvsecret::IsSealed(orvado::ToUtf8(Text(rs[0].GetValue()))) ? 1 : 0;
    }
    return count;
}

ORVRepositorySecrets::Keys ORVRepositorySecrets::MakeKeys() {
    Keys keys;
    const std::u16string held = PublicKey();
    try {
        keys.keyFile = orvsecret::KeyFilePath(orvado::ToUtf8(repositoryName_));
        try {
            const orvsecret::SecretKey key = orvsecret::ReadKeyFile(keys.keyFile);
            keys.publicKey = orvado::FromUtf8(key.PublicKey());
            // Only reading has happened up to here, so the refusal leaves both the file and the
            // parameter as they were. An empty `held` cannot disagree with the file; the file's
            // key is then adopted.
            if (!held.empty() && held != keys.publicKey) {
                Refuse(ORVRepositoryError::Kind::Keys,
                       "The key file " + keys.keyFile +
                           " holds another key than the repository's SECRET_PUBLIC_KEY; name the right one with "
                           "ORV_SECRET_KEY_FILE, or move it away to make a new pair. Nothing was changed.");
            }
            keys.adopted = held.empty();
        } catch (const orvsecret::SecretError& e) {
            // Only an absent file leads to a new pair. Other failures to read it go on to the
            // outer handler and become a Keys error, so that an existing file that cannot be read
            // is not taken for a missing one.
            if (e.GetKind() != orvsecret::SecretError::Kind::NoKeyFile) {
                throw;
            }
            const orvsecret::SecretKey key = orvsecret::SecretKey::Make();
            // The secret key is on disk before the public key reaches the database; if writing the
            // file fails, SECRET_PUBLIC_KEY keeps its former value.
            orvsecret::WriteKeyFile(keys.keyFile, key);
            keys.publicKey = orvado::FromUtf8(key.PublicKey());
            keys.made = true;
        }
    } catch (const orvsecret::SecretError& e) {
        Refuse(ORVRepositoryError::Kind::Keys, e.what());
    }
    // The file and the parameter already agree, so nothing is written and `orphaned` stays 0.
    if (keys.publicKey == held) {
        return keys;
    }
    try {
        // A key held here is one that a new pair replaces, since a file with a different key was
        // refused above. With a held key, no key file and three sealed values, `orphaned` becomes
        // 3; with an empty parameter nothing is counted.
        keys.orphaned = held.empty() ? 0 : CountSealed();
        Change(connection_, u"UPDATE ORV_SYSPARAM SET PARAMVALUE = ? WHERE PARAMNUMBER = ?",
               {Value(keys.publicKey), Value(Schema::kSecretPublicKeyParameter)});
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
    return keys;
}

ORVRepositorySecrets::Sealing ORVRepositorySecrets::SealPlainValues() {
    const std::string publicKey = orvado::ToUtf8(PublicKey());
    if (publicKey.empty()) {
        Refuse(ORVRepositoryError::Kind::Keys,
               "The repository holds no public key (SECRET_PUBLIC_KEY): orv-repository keys makes a pair.");
    }
    const bool sqlite = connection_.GetDialect().Kind() == orvado::DialectKind::SQLite;
    // An SQL expression that is joined into the statement text, not bound as a value, because the
    // database has to evaluate it. Both forms give local time in whole seconds.
    const std::u16string now = sqlite ? u"datetime('now', 'localtime')" : u"LOCALTIMESTAMP(0)";
    Sealing out;
    try {
        connection_.BeginTrans();
        // Both queries are read to their end into this list before the first update, so no row
        // changes under an open recordset.
        std::vector<Stored> plain;
        // The LEFT JOIN keeps a parameter whose instance row is missing; its instance name is then
        // empty in the output.
        for (orvado::Recordset rs = connection_.Execute(
                 u"SELECT p.COMPINSTANCEID, p.NAME, p.VALUE, i.NAME FROM ORV_CONNECTPARAM p LEFT JOIN ORV_COMPINSTANCE "
                 u"i ON i.COMPINSTANCEID = p.COMPINSTANCEID WHERE upper(p.NAME) = 'PASSWORD' ORDER BY "
                 u"p.COMPINSTANCEID, p.NAME");
             !rs.Eof(); rs.MoveNext()) {
            const Value instance = rs[0].GetValue();
            plain.push_back({u"the connect parameter " + Text(rs[1].GetValue()) + u" of instance " + instance.ToText() +
                                 u" (" + Text(rs[3].GetValue()) + u")",
                             Text(rs[2].GetValue()),
                             u"UPDATE ORV_CONNECTPARAM SET VALUE = ? WHERE COMPINSTANCEID = ? AND NAME = ?",
                             {instance, rs[1].GetValue()},
                             275,
                             true});
        }
        for (orvado::Recordset rs = connection_.Execute(
                 u"SELECT PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE FROM ORV_PROPERTIES WHERE PASSWORD = 1 ORDER "
                 u"BY PROPERTIESID");
             !rs.Eof(); rs.MoveNext()) {
            // A property without a table name belongs to no record and is named as a user
            // parameter; otherwise the owner is the table's name and the record's id.
            const std::u16string owner = rs[1].GetValue().IsNull()
                                             ? std::u16string(u"a user parameter")
                                             : Text(rs[1].GetValue()) + u" " + rs[2].GetValue().ToText();
            plain.push_back({u"the property " + rs[0].GetValue().ToText() + u" " + Text(rs[3].GetValue()) + u" of " +
                                 owner,
                             Text(rs[4].GetValue()),
                             u"UPDATE ORV_PROPERTIES SET VALUE = ?, MODIFICATIONDATE = " + now +
                                 u" WHERE PROPERTIESID = ?",
                             {rs[0].GetValue()},
                             2000,
                             false});
        }
        for (Stored& s : plain) {
            std::string value = orvado::ToUtf8(s.value);
            // Skipped rows are not reported and not marked changed, so a second run over the same
            // data changes nothing, the counter below included.
            if (value.empty() || orvsecret::IsSealed(value)) {
                orvsecret::Wipe(value);
                continue;
            }
            const std::string sealed = orvsecret::Seal(value, publicKey);
            orvsecret::Wipe(value);
            // SQLite does not enforce a VARCHAR's length, so the check is made here for both
            // databases. A sealed text of 300 bytes is refused for a connect parameter (275) but
            // fits a property (2000). The exception reaches the handler below, which also rolls
            // back the rows sealed before this one.
            if (sealed.size() > s.width) {
                Refuse(ORVRepositoryError::Kind::Keys,
                       "The sealed value of " + orvado::ToUtf8(s.row) + " would be " + std::to_string(sealed.size()) +
                           " characters, more than its column's " + std::to_string(s.width) +
                           ". Nothing was sealed.");
            }
            std::vector<Value> values{Value(orvado::FromUtf8(sealed))};
            values.insert(values.end(), s.key.begin(), s.key.end());
            Change(connection_, s.update, values);
            if (s.ofInstance) {
                Change(connection_, u"UPDATE ORV_COMPINSTANCE SET MODIFICATIONDATE = " + now + u" WHERE COMPINSTANCEID = ?",
                       {s.key[0]});
            }
            out.sealed.push_back(s.row);
        }
        // The counter is kept as text, hence the two casts: '41' becomes '42'. It rises by one per
        // run, however many values were sealed.
        if (!out.sealed.empty()) {
            Change(connection_,
                   u"UPDATE ORV_SYSPARAM SET PARAMVALUE = CAST(CAST(PARAMVALUE AS INTEGER) + 1 AS VARCHAR(250)) WHERE "
                   u"PARAMNUMBER = ?",
                   {Value(Schema::kSchemaVersionParameter)});
        }
        connection_.CommitTrans();
    } catch (...) {
        // The failure may have closed the connection or ended the transaction already, so a
        // rollback is tried only while one is open.
        if (connection_.IsOpen() && connection_.InTransaction()) {
            try {
                connection_.RollbackTrans();
            } catch (const orvado::DbError&) {
                // The first error is the one to report.
            }
        }
        // Rethrows the first error to sort it by type: database and key errors are converted,
        // while others, such as the refusal of an overlong value, pass on unchanged.
        try {
            throw;
        } catch (const orvado::DbError& e) {
            Refused(e);
        } catch (const orvsecret::SecretError& e) {
            Refuse(ORVRepositoryError::Kind::Keys, e.what());
        }
    }
    return out;
}
