// Sessions of the layer's own over a database's client library, behind the same Connection, Command,
// Recordset and Batch as ODBC sessions: PostgreSQL over libpq (AdoPgSession.h), SQLite over
// libsqlite3 (AdoSqliteSession.cpp). Values go as the database's own. Results are read whole, except
// the rows of a SELECT that SQLite steps as its recordset moves (NativeCursor).
#pragma once

#include "AdoInternal.h"

namespace orvado::detail {

// Rows that a session steps as their recordset moves. Any other statement on the session first reads
// the rows left into memory, so that what the cursor answers never changes; closing the session ends
// the cursor.
class NativeCursor {
public:
    virtual ~NativeCursor() = default;
    // The next row into `row`, whose storage is reused; false after the last. A step that fails throws
    // here, at the move that meets it, and ends the rows.
    virtual bool Next(std::vector<Value>& row) = 0;
};

// What a statement of a native session gave.
struct NativeResult {
    std::vector<ColumnInfo> columns;
    std::deque<std::vector<Value>> rows;
    std::unique_ptr<NativeCursor> cursor;  // rows after `rows`, still to be stepped
    bool hasColumns = false;
    int64_t affected = -1;
};

// A prepared statement of a native session.
struct NativeStatement {
    std::string name;
    size_t parameterCount = 0;
    std::vector<uint32_t> parameterTypes;  // the database's own types, where it tells them
    std::vector<SQLSMALLINT> sqlTypes;     // the same as ODBC types, or empty
    uint64_t generation = 0;
};

// A statement of a batch on the native session.
struct NativeBatchStatement {
    const NativeStatement* prepared;
    std::u16string text;
};

// A row of a batch: its statement's number and its values.
struct NativeBatchRow {
    size_t statement;
    const std::vector<Value>* values;
};

class NativeSession {
public:
    virtual ~NativeSession() = default;
    // The caller's SQL; a failed statement inside a transaction undoes itself only.
    virtual NativeResult Execute(std::u16string_view sql, const std::vector<Value>& values = {}) = 0;
    // The layer's own SQL.
    virtual NativeResult ExecuteInternal(std::u16string_view sql, const std::vector<Value>& values = {}) = 0;
    virtual NativeStatement Prepare(std::u16string_view sql) = 0;
    virtual NativeResult ExecutePrepared(const NativeStatement& statement,
                                         const std::vector<Value>& values) = 0;
    // The same for a recordset: the session may give its rows as a cursor.
    virtual NativeResult Open(std::u16string_view sql) { return Execute(sql); }
    virtual NativeResult OpenPrepared(const NativeStatement& statement, const std::vector<Value>& values) {
        return ExecutePrepared(statement, values);
    }
    virtual void Deallocate(const NativeStatement& statement) noexcept = 0;
    // Runs the rows of a batch in order inside the open transaction; one result per row.
    virtual std::vector<BatchResult> ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                                  const std::vector<NativeBatchRow>& rows) = 0;
    // Ends the call running now; any thread, any time.
    virtual void Cancel() noexcept = 0;
    // The password the session was opened with, for its ODBC twin that lists the schema.
    virtual std::u16string Password() const { return {}; }
};

// A command's statement on the native session, prepared if it is not yet (AdoCommand.cpp).
const NativeStatement& NativeStatementOf(CommandState& command);

}  // namespace orvado::detail
