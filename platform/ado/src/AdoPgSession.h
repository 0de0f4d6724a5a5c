// The layer's own PostgreSQL client over libpq: the session behind a Connection whose connection
// string names the PostgreSQL driver (unless it says "Native=No"). Statements run with the extended
// protocol; the caller's statements inside a transaction are wrapped in savepoints sent in the same
// round trip, so that a failed one undoes itself only. The command time-out is kept by the client:
// at the limit the statement is cancelled, and a server that does not answer the cancel within a
// short grace loses the connection. Batches travel in pipelines of bounded pieces, plain inserts as
// COPY. Schema rowsets come from the ODBC driver on a second session, connected at the first.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <string>

#include "AdoInternal.h"

namespace orvado::detail {

struct PgResult {
    std::vector<ColumnInfo> columns;
    std::deque<std::vector<Value>> rows;
    bool hasColumns = false;
    int64_t affected = -1;
};

struct PgPrepared {
    std::string name;
    std::vector<Oid> parameterTypes;
    uint64_t generation = 0;
};

// One row of a batch for the native session: the statement (by its number) and its values.
struct PgBatchStatement {
    PgPrepared prepared;
    // "insert into T (c, ...) values (?, ...)" with nothing but marks: the COPY that stands for it.
    std::string copy;
};

class PgSession {
public:
    PgSession(ConnectionState& cs, PGconn* conn);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // The caller's SQL text, without parameters.
    PgResult Execute(std::u16string_view sql, const std::vector<Value>& values = {});
    // The layer's own SQL: no savepoint, not recorded.
    PgResult ExecuteInternal(std::u16string_view sql, const std::vector<Value>& values = {});
    PgPrepared Prepare(std::u16string_view sql);
    PgResult ExecutePrepared(const PgPrepared& prepared, const std::vector<Value>& values);
    void Deallocate(const PgPrepared& prepared) noexcept;
    // Runs rows of a batch in order inside the transaction that is open; one result per row.
    std::vector<BatchResult> ExecuteBatch(
        const std::vector<PgBatchStatement>& statements,
        const std::vector<std::pair<size_t, const std::vector<Value>*>>& rows);
    // Ends the call running now; any thread, any time.
    void Cancel() noexcept;
    std::u16string Password() const;

private:
    friend class PgPipeline;
    using Clock = std::chrono::steady_clock;

    void Send(bool ok);
    void Flush(Clock::time_point deadline);
    // Waits until a result can be read without blocking.
    void AwaitResult(Clock::time_point deadline);
    Clock::time_point Deadline() const;
    [[noreturn]] void RaiseResult(const PGresult* result);
    [[noreturn]] void RaiseConnection(int32_t number, std::u16string_view description);
    [[noreturn]] void Abandon();
    void StartCall();
    void SendCancel();
    PgResult Run(const std::string& sql, const PgPrepared* prepared, const std::vector<Value>& values,
                 bool guard);

    ConnectionState& cs_;
    PGconn* conn_;
    int wake_ = -1;  // eventfd that Cancel writes to
    bool cancelSent_ = false;
    bool timedOut_ = false;
    Clock::time_point abandonAt_ = Clock::time_point::max();
    uint64_t nextName_ = 0;
};

// ODBC SQL type of a PostgreSQL type, as the PostgreSQL driver reports it.
SQLSMALLINT SqlTypeOfPgType(Oid type);

}  // namespace orvado::detail
