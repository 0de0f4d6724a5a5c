// Errors of the data-access layer: the records the driver reported (the Errors collection of a
// connection) and the exception that carries them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvado {

// One record of the Errors collection.
struct ErrorRecord {
    int32_t number = 0;          // HRESULT mapped from the SQL state
    std::u16string description;  // the driver's message
    std::u16string source;       // "<DBMS> ODBC" ("ODBC" before the DBMS is known), or "<DBMS> native"
    std::u16string sqlState;     // five characters
    int32_t nativeError = 0;     // the database's own error number
};

// Thrown by every failing operation. Errors the layer raises itself (a closed object, a nested
// begin, a field that does not exist) carry no records; driver failures carry the driver's records,
// and the exception's number, description and source are those of the first record. Passwords never
// appear in the texts.
class DbError : public std::runtime_error {
public:
    DbError(int32_t number, std::u16string description, std::u16string source,
            std::vector<ErrorRecord> records = {});

    int32_t Number() const { return number_; }
    const std::u16string& Description() const { return description_; }
    const std::u16string& Source() const { return source_; }
    const std::vector<ErrorRecord>& Errors() const { return records_; }
    // The SQL state of the first record, or an empty text.
    std::u16string SqlState() const;
    // The session's connection is gone (a lost connection, a database file removed): every later call
    // on it fails with the same error; only a new connection goes on.
    bool LostConnection() const { return SqlState().starts_with(u"08"); }

private:
    int32_t number_;
    std::u16string description_;
    std::u16string source_;
    std::vector<ErrorRecord> records_;
};

}  // namespace orvado
