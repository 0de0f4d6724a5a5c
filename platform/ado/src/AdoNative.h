// Sessions of the layer's own over a database's client library, behind the same Connection, Command,
// Recordset and Batch as ODBC sessions: PostgreSQL over libpq (AdoPgSession.h), SQLite over
// libsqlite3 (AdoSqliteSession.cpp). Values go as the database's own. Results are read whole, except
// the rows of a SELECT that SQLite steps as its recordset moves and the rows of a streamed read on
// PostgreSQL (NativeCursor).
#pragma once

#include <exception>
#include <mutex>
#include <span>
#include <utility>

#include "AdoInternal.h"
#include "AdoPrefetch.h"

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
    // The next rows into `rows` from the first on, as Next would take them one by one; fewer than
    // `rows` only after the last. A step that fails once rows were taken ends the call, and the next
    // call throws it; one that fails first throws at once.
    virtual size_t NextRows(std::span<std::vector<Value>> rows) = 0;
};

// A cursor over a statement its session steps: rows read into memory ahead of the moves (when the
// session had to run something else) come first, then a failure met meanwhile, then the statement's
// next rows. Its moves take the connection's mutex, as the session's calls do.
class SteppedCursor : public NativeCursor {
public:
    explicit SteppedCursor(ConnectionState& cs) : cs_(cs) {}

    bool Next(std::vector<Value>& row) override {
        const std::lock_guard lock(cs_.nativeMutex);
        return NextLocked(row);
    }

    size_t NextRows(std::span<std::vector<Value>> rows) override {
        const std::lock_guard lock(cs_.nativeMutex);
        size_t taken = 0;
        try {
            for (; taken < rows.size(); ++taken) {
                // The rows' storage was last touched by the thread that took the rows before.
                PrefetchAhead<true>(
                    taken, rows.size(), [&](size_t at) -> const std::vector<Value>& { return rows[at]; }, true);
                if (!NextLocked(rows[taken])) {
                    break;
                }
            }
        } catch (...) {
            if (taken == 0) {
                throw;
            }
            failure_ = std::current_exception();
        }
        return taken;
    }

protected:
    // The statement's next row into `row`; false after the last. Called with the mutex held.
    virtual bool Step(std::vector<Value>& row) = 0;

    ConnectionState& cs_;
    std::deque<std::vector<Value>> drained_;  // read ahead of the moves
    std::exception_ptr failure_;              // for the move after the rows drained
    bool detached_ = false;                   // the session closed under the cursor

private:
    bool NextLocked(std::vector<Value>& row) {
        if (!drained_.empty()) {
            row = std::move(drained_.front());
            drained_.pop_front();
            return true;
        }
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
        if (detached_) {
            Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.",
                  u"ADODB.Recordset");
        }
        return Step(row);
    }
};

// What a statement of a native session gave.
struct NativeResult {
    std::vector<ColumnInfo> columns;
    std::deque<std::vector<Value>> rows;
    std::unique_ptr<NativeCursor> cursor;  // rows after `rows`, still to be stepped
    std::shared_ptr<TextRepairs> repairs;  // texts that were not UTF-8, counted as the rows are read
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

// Values the layer holds, seen as a batch's row.
class ValuesRow final : public BatchRowValues {
public:
    explicit ValuesRow(const std::vector<Value>& values) : values_(values) {}
    size_t Count() const override { return values_.size(); }
    ValueView At(size_t column, std::u16string&) const override { return values_[column]; }

private:
    const std::vector<Value>& values_;
};

// A row of a batch: its statement's number and its values.
struct NativeBatchRow {
    size_t statement;
    const BatchRowValues* values;
};

class NativeSession;

// A batch whose rows a session sends while the caller makes the next ones, before the batch executes.
// The rows run as if the batch ran them at its Execute; any other call on the session first ends
// what is sent and reads its results into `results`.
struct NativeBatchStream {
    std::vector<NativeBatchStatement> statements;
    std::vector<NativeBatchRow> rows;  // every row added so far; the values stay with the batch
    std::vector<BatchResult> results;  // of rows [0, settled)
    size_t settled = 0;                // rows that have run
    size_t sent = 0;                   // rows handed to the session: [settled, sent) are on their way
    bool stopped = false;              // a row the session cannot send ahead: the rest waits for Execute
    std::optional<DbError> failure;    // the batch as a whole failed while its rows ran ahead
    NativeSession* session = nullptr;  // the session holding rows of this stream on their way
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
    // A recordset whose rows are read as it moves, a few at a time, where the session can.
    virtual NativeResult OpenStreamed(std::u16string_view sql) { return Open(sql); }
    // Whether a statement starting now on a twin session sees the rows one here would see.
    virtual bool TwinSeesTheSame() { return !HoldsTransaction(); }
    virtual void Deallocate(const NativeStatement& statement) noexcept = 0;
    // Runs the rows of a batch in order inside the open transaction; one result per row.
    virtual std::vector<BatchResult> ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                                  const std::vector<NativeBatchRow>& rows) = 0;
    // Rows were added to `stream`: the session may send some of them now. Never throws: a failure
    // goes to `stream.failure`.
    virtual void Stream(NativeBatchStream&) noexcept {}
    // Ends the rows of `stream` on their way: after it, `settled` equals `sent`.
    virtual void Settle(NativeBatchStream&) noexcept {}
    // The batch is gone without executing: what it sent and did not settle is undone.
    virtual void Forget(NativeBatchStream&) noexcept {}
    // Commits the open transaction and begins the next in one go, where the session can; false, with
    // nothing done, where it cannot. Throws when the commit fails; `notBegun` takes the begin's
    // failure after a commit that stands.
    virtual bool CommitAndBegin(std::optional<DbError>& notBegun) {
        (void)notBegun;
        return false;
    }
    // Ends the call running now; any thread, any time.
    virtual void Cancel() noexcept = 0;
    // Whether the database keeps a transaction open on the session: after a refused COMMIT,
    // PostgreSQL has ended it and SQLite has not.
    virtual bool HoldsTransaction() const noexcept = 0;
    // The password the session was opened with, for its ODBC twin that lists the schema.
    virtual std::u16string Password() const { return {}; }
};

// A command's statement on the native session, prepared if it is not yet (AdoCommand.cpp).
const NativeStatement& NativeStatementOf(CommandState& command);

}  // namespace orvado::detail
